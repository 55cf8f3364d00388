// kiv2Exprs: the program object and its run, and the expression tree that
// the compiler builds and the program evaluates.
//
// Every statement and expression is a node. The compiler calls CheckTypes on
// each node as soon as it has built it; with optimisation on it replaces
// bodies by their Optimize results; after resolving the symbols it calls
// Prepare once; a run calls Evaluate (expressions) and Execute (statements).
// Statements report how control leaves them (TFlow) instead of throwing for
// break, continue and exit. Run-time errors are recorded in the program's
// message list and unwind as EScriptError; script exceptions as
// EScriptException.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kiv2Errors.h"
#include "kiv2IntegerHashtable.h"
#include "kiv2Stack.h"
#include "kiv2Symbols.h"
#include "kiv2Variant.h"

class TProgram;
class TProcedure;
class TBlockExpr;
class IDialogProvider;
class TTerminatorThread;

// ---------------------------------------------------------------------------
// Run output, adapters, debuggers

// The output object of one run.
class TResult {
public:
  virtual ~TResult() = default;
  virtual std::string GetText() const = 0;
};

// The result Print and PrintLn write to. A host may watch the text as it is
// produced through OnText (the command-line runner streams it this way).
class TStringResult : public TResult {
public:
  std::string GetText() const override { return Text; }
  virtual void AddText(const std::string &s);

  std::string Text;
  std::function<void(const std::string &)> OnText;
};

// Creates the result object of every run and may rewrite source text before
// it is compiled.
class IAdapter {
public:
  virtual ~IAdapter() = default;
  virtual std::unique_ptr<TResult> CreateResult() = 0;
  virtual std::string FilterSource(const std::string &text, TMsgs *msgs) = 0;
};
using IAdapterPtr = std::shared_ptr<IAdapter>;

class IDebugger {
public:
  virtual ~IDebugger() = default;
  virtual void DebugStarted(TProgram *mainProgram) = 0;
  virtual void DebugStep(TProgram *program, TExpr *statement) = 0;
  virtual void DebugStopped(TProgram *mainProgram) = 0;
  virtual void FunctionEntered(TProgram *program, TExpr *callExpr) = 0;
  virtual void FunctionLeft(TProgram *program, TExpr *callExpr) = 0;
};
using IDebuggerPtr = std::shared_ptr<IDebugger>;

// ---------------------------------------------------------------------------
// Node protocol

class TExpr {
public:
  TExpr(TProgram *prog, const TSourcePos &pos);
  virtual ~TExpr() = default;
  TExpr(const TExpr &) = delete;
  TExpr &operator=(const TExpr &) = delete;

  // The node's value. Statement nodes return an empty value.
  virtual Variant Evaluate() = 0;
  // Runs the node as a statement. The default evaluates and discards the value.
  virtual TFlow Execute() {
    Evaluate();
    return TFlow::Normal;
  }
  virtual void Prepare() {}
  // nullptr keeps this node; a returned node replaces it and the caller frees
  // this one (children the replacement took over were detached first).
  virtual TExprPtr Optimize() { return nullptr; }
  virtual void CheckTypes() {}

  TSourcePos Pos;
  TProgram *Prog;
  TSymbol *Typ = nullptr;
};

// The value of a statement evaluated as an expression: empty for a normal
// end; break, continue and exit leave as EBreak, EContinue and EExit.
Variant StatementValue(TFlow flow);
// A type's display name, "Void" for no type.
std::string TypeDisplayName(const TSymbol *type);
// Whether `target` accepts `source`; never when either is missing.
inline bool TypeAccepts(const TSymbol *target, const TSymbol *source) {
  return target && source && target->Accepts(source);
}

// The value model's conversions with the common kind handled inline.
inline bool ValueAsBoolean(const Variant &v) { return v.IsBoolean() ? v.RawBool() : v.ToBoolean(); }
inline std::int32_t ValueAsInteger(const Variant &v) { return v.IsIntegerKind() ? v.RawInt() : v.ToInteger(); }

// Replaces `node` by its optimised form (nothing for an empty slot).
void OptimizeNode(TExprPtr &node);
// The same for a slot that must keep holding a T (a data node); a replacement
// of another class is an internal error (std::logic_error).
template <class T>
void OptimizeDataNode(std::unique_ptr<T> &node);
[[noreturn]] void RaiseDataNodeReplaced();

// Data that has an address in a data array.
class TDataExpr : public TExpr {
public:
  TDataExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ);

  Variant Evaluate() override;  // the first cell
  virtual std::int32_t GetAddress() { return Addr; }
  virtual TData &GetDataArray() = 0;
  virtual void AssignValue(const Variant &value);
  // Adds a record member's offset.
  virtual void AddOffset(std::int32_t n) { Addr += n; }
  // Whether the data lives in the data stack, so its address may be passed to
  // a var parameter.
  virtual bool IsStackData() const { return false; }

  bool IsWritable = true;
  std::int32_t Addr = 0;
  TStack *Stack;
};
using TDataExprPtr = std::unique_ptr<TDataExpr>;

template <class T>
void OptimizeDataNode(std::unique_ptr<T> &node) {
  if (!node) return;
  TExprPtr replacement = node->Optimize();
  if (!replacement) return;
  T *typed = dynamic_cast<T *>(replacement.get());
  if (!typed) RaiseDataNodeReplaced();
  replacement.release();
  node.reset(typed);
}

class TExprList {
public:
  std::int32_t Count() const { return static_cast<std::int32_t>(Items.size()); }
  TExpr *ExprAt(std::int32_t i) const { return Items[static_cast<std::size_t>(i)].get(); }
  void ReplaceAt(std::int32_t i, TExprPtr node) { Items[static_cast<std::size_t>(i)] = std::move(node); }
  void Append(TExprPtr node) { Items.push_back(std::move(node)); }
  TExprPtr Detach(std::int32_t i) { return std::move(Items[static_cast<std::size_t>(i)]); }
  void Clear() { Items.clear(); }
  // Optimises every node from the last to the first; empty statements are
  // dropped.
  void OptimizeAll();

  std::vector<TExprPtr> Items;
};

// ---------------------------------------------------------------------------
// Programs

// The stop request of a main program: the only state the running thread
// shares with a watchdog. A watchdog holds the block through a shared_ptr, so
// it never touches the program itself, and it only stops the run it was
// started for: State holds the run generation (State >> 1, counted up by
// every run) and the stop bit (bit 0); the watchdog sets the bit only while
// the generation is still its own. Lock, Wake and EndedGeneration only serve
// to wake a waiting watchdog when its run ends early.
struct TRunControl {
  std::atomic<std::uint64_t> State{0};
  std::mutex Lock;
  std::condition_variable Wake;
  std::uint64_t EndedGeneration = 0;  // guarded by Lock
};

class TProgram {
public:
  // A main program.
  TProgram(TSymbolTable *systemTable, IAdapterPtr adapter, std::int32_t maxDataSize);
  virtual ~TProgram();
  TProgram(const TProgram &) = delete;
  TProgram &operator=(const TProgram &) = delete;

  virtual std::int32_t NewObjectID();
  virtual TResult *GetResult();
  virtual std::intptr_t GetHostData();
  virtual void SetResult(std::unique_ptr<TResult> result);
  virtual void SetHostData(std::intptr_t value);
  // A main program runs (ExecuteWithTimeout(0)); never throws for script
  // errors: the outcome is in Msgs and Result.
  virtual void Execute();
  // Any thread may call it; the run stops at its next statement step.
  virtual void Stop();

  std::int32_t Level() const { return AddrGenerator->Level; }
  void BeginRun();
  void EndRun();
  void ExecuteWithTimeout(std::int32_t seconds);

  // Called by every statement before it acts.
  void Step(TExpr *expr) {
    if ((StopState->load(std::memory_order_relaxed) & 1u) != 0 || Root->IsDebugging) StepSlow(expr);
  }

  std::int32_t RegisterObject(std::unique_ptr<TScriptObj> obj);
  void ReleaseObject(std::int32_t id);
  TScriptObj *FindObject(std::int32_t id) {
    return static_cast<TScriptObj *>(Objects->Get(id));
  }
  void ReleaseAllObjects();

  // Counts nested script calls and checks the native stack; a call that would
  // go too deep stops the script with a run-time error at `pos`.
  void EnterCall(const TSourcePos &pos);
  void LeaveCall() { --Root->CallDepth; }

  IAdapterPtr Adapter;
  std::unique_ptr<TAddrGenerator> AddrGenerator;
  IDebuggerPtr Debugger;
  TExprPtr Expr;
  std::unique_ptr<TBlockExpr> InitExpr;
  bool IsDebugging = false;
  bool IsMainProgram = true;
  bool IsRunning = false;
  TMsgs *Msgs = nullptr;
  std::int32_t LastObjectID = 0;
  TIntegerHashTable *Objects = nullptr;
  TData Parameters;
  TProgram *Parent = nullptr;
  TProgram *Root;
  TSymbolTable *RootTable = nullptr;
  TStack *Stack = nullptr;
  TSymbolTable *Table = nullptr;
  std::int32_t Timeout = 0;
  TSymbol *BooleanType = nullptr;
  TSymbol *DateTimeType = nullptr;
  TSymbol *FloatType = nullptr;
  TSymbol *IntegerType = nullptr;
  TNilSymbol *NilType = nullptr;
  TClassSymbol *ObjectType = nullptr;
  TSymbol *StringType = nullptr;
  TSymbol *VariantType = nullptr;
  std::intptr_t HostData = 0;
  // The host's dialog provider for the dialog functions (may be null).
  IDialogProvider *DialogProvider = nullptr;

  // The root's RunControl->State (generation << 1 | stop bit).
  std::atomic<std::uint64_t> *StopState = nullptr;
  std::shared_ptr<TRunControl> RunControl;  // of the main program
  std::int32_t CallDepth = 0;               // nested script calls (root only)

  // Nested script calls a run may make, whatever the native stack allows.
  static constexpr std::int32_t MaxCallDepth = 50000;

protected:
  // A procedure body (TProcedure).
  explicit TProgram(TProgram *parent);
  void StepSlow(TExpr *expr);

private:
  void RunGuarded(std::int32_t seconds);
  void FinishRun(std::unique_ptr<TTerminatorThread> &watchdog);

  // The messages are those of a run (not of the compilation): compile errors
  // no longer refuse a run.
  bool RunMessages = false;
  std::unique_ptr<TMsgs> OwnedMsgs;
  std::unique_ptr<TStack> OwnedStack;
  std::unique_ptr<TIntegerHashTable> OwnedObjects;
  std::unique_ptr<TSymbolTable> OwnedTable;
  std::unique_ptr<TNilSymbol> OwnedNilType;
  std::unique_ptr<TResult> OwnedResult;
};

// The body of a script procedure or function: shares the main program's stack,
// messages and registry, adds its own scope and body.
class TProcedure : public TProgram, public IExecutable, public std::enable_shared_from_this<TProcedure> {
public:
  explicit TProcedure(TProgram *parent);
  ~TProcedure() override;

  std::int32_t NewObjectID() override { return Root->NewObjectID(); }
  TResult *GetResult() override { return Root->GetResult(); }
  std::intptr_t GetHostData() override { return Root->GetHostData(); }
  void SetResult(std::unique_ptr<TResult> result) override { Root->SetResult(std::move(result)); }
  void SetHostData(std::intptr_t value) override { Root->SetHostData(value); }
  void Stop() override { Root->Stop(); }
  void Execute() override;  // runs the body for one call (status in LastFlow)
  // Runs the body for one call whose frame is open; how the body ended.
  TFlow ExecuteBody();

  // Makes the function's parameters the first parent of Table and binds this
  // body to the function symbol.
  void AttachTo(TFuncSymbol *func);

  void InitializeFor(TFuncSymbol *symbol) override;
  TExprPtr OptimizeCall(TFuncExpr *callExpr) override;
  TFlow Call(TProgram *caller, TFuncSymbol *func) override;

  TFuncSymbol *Func = nullptr;
  TFlow LastFlow = TFlow::Normal;

private:
  std::unique_ptr<TSymbolTable> OwnedProcTable;
};

// ---------------------------------------------------------------------------
// Data access, constants, assignment, blocks (expression core)

class TNullExpr : public TExpr {
public:
  using TExpr::TExpr;
  Variant Evaluate() override;
  TFlow Execute() override;
};

class TVarExpr : public TDataExpr {
public:
  TVarExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, TDataSymbol *variable);
  Variant Evaluate() override;
  std::int32_t GetAddress() override;
  TData &GetDataArray() override;
  void AssignValue(const Variant &value) override;
  bool IsStackData() const override { return true; }

  TDataSymbol *Variable;
};

class TVarParentExpr : public TVarExpr {
public:
  TVarParentExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, TDataSymbol *variable);
  Variant Evaluate() override;
  std::int32_t GetAddress() override;
  void AssignValue(const Variant &value) override;

  std::int32_t Level;
};

class TVarParamExpr : public TVarExpr {
public:
  using TVarExpr::TVarExpr;
  Variant Evaluate() override;
  std::int32_t GetAddress() override;
  void AssignValue(const Variant &value) override;
  void AddOffset(std::int32_t n) override { MemberOffset += n; }

  std::int32_t MemberOffset = 0;
};

class TVarParamParentExpr : public TVarParamExpr {
public:
  TVarParamParentExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, TDataSymbol *variable);
  Variant Evaluate() override;
  std::int32_t GetAddress() override;
  void AssignValue(const Variant &value) override;

  std::int32_t Level;
};

class TConstExpr : public TDataExpr {
public:
  // One value (the data gets Typ.Size cells, cell 0 the value).
  TConstExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, const Variant &value);
  // Whole data of a structured constant.
  TConstExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, TData data);
  Variant Evaluate() override { return Data[static_cast<std::size_t>(Addr)]; }
  TData &GetDataArray() override { return Data; }

  TData Data;
};

class TAssignExpr : public TExpr {
public:
  TAssignExpr(TProgram *prog, const TSourcePos &pos, TDataExprPtr left, TExprPtr right);
  Variant Evaluate() override;
  TFlow Execute() override;
  void Prepare() override;
  TExprPtr Optimize() override;  // the increment rewrite
  void CheckTypes() override;

  TDataExprPtr Left;
  TExprPtr Right;
  // Set by Prepare when the target is a variable of the running frame: the
  // value is then moved straight into its cell.
  bool TargetIsFrameVar = false;
};

// Assignment of data of more than one cell, copied cell by cell.
class TAssignDataExpr : public TAssignExpr {
public:
  TAssignDataExpr(TProgram *prog, const TSourcePos &pos, TDataExprPtr left, TDataExprPtr right);
  TFlow Execute() override;
  TExprPtr Optimize() override;

  std::int32_t Size;
};

class TBlockExpr : public TExpr {
public:
  TBlockExpr(TProgram *prog, const TSourcePos &pos);
  ~TBlockExpr() override;
  Variant Evaluate() override;
  TFlow Execute() override;
  void Prepare() override;
  TExprPtr Optimize() override;
  void AppendStatement(TExprPtr node) { Statements.Append(std::move(node)); }

  TExprList Statements;
  std::unique_ptr<TSymbolTable> Table;
};

// Push nodes copy one argument into the callee's parameter cells.
class TPushExpr : public TExpr {
public:
  TPushExpr(TProgram *prog, const TSourcePos &pos, std::int32_t stackAddr, TExpr *argument);
  Variant Evaluate() override;  // never called
  virtual void PushArgument() = 0;

  std::int32_t StackAddr;
  TExpr *Argument;  // owned by the call's argument list
  TDataExpr *DataArgument;  // Argument when it is a data node, else nullptr
  TStack *Stack;
};

class TPushAddrExpr : public TPushExpr {
public:
  using TPushExpr::TPushExpr;
  void PushArgument() override;
};

class TPushResultExpr : public TPushExpr {
public:
  using TPushExpr::TPushExpr;
  void PushArgument() override;
};

class TPushDataExpr : public TPushExpr {
public:
  TPushDataExpr(TProgram *prog, const TSourcePos &pos, std::int32_t stackAddr, TExpr *argument);
  void PushArgument() override;

  std::int32_t Size;
};

// ---------------------------------------------------------------------------
// Operators

class TUnaryOpExpr : public TExpr {
public:
  TUnaryOpExpr(TProgram *prog, const TSourcePos &pos, TExprPtr operand);
  void Prepare() override;
  TExprPtr Optimize() override;  // folds a constant operand

  TExprPtr Operand;
};

class TBinaryOpExpr : public TExpr {
public:
  TBinaryOpExpr(TProgram *prog, const TSourcePos &pos, TExprPtr left, TExprPtr right);
  Variant Evaluate() override;  // value-model addition
  void Prepare() override;
  TExprPtr Optimize() override;  // folds two constant operands
  void CheckTypes() override;    // the Integer/Float conversion rule

  TExprPtr Left;
  TExprPtr Right;

  // How the operators reach their operands once the tree is final (set by
  // Prepare): a variable of the running frame and a constant are read in
  // place instead of through a copy.
  enum class TOperandAccess : std::uint8_t { Node, FrameVar, Constant };
  struct TOperandRef {
    TOperandAccess Access = TOperandAccess::Node;
    std::int32_t Addr = 0;              // FrameVar: the variable's cell offset
    const Variant *Value = nullptr;     // Constant: the constant's cell
  };
  TOperandRef LeftRef;
  TOperandRef RightRef;
};

enum TComparison : std::uint8_t { cmpEqual = 0, cmpNotEqual, cmpLess, cmpLessEqual, cmpGreater, cmpGreaterEqual };

class TRelOpExpr : public TBinaryOpExpr {
public:
  TRelOpExpr(TProgram *prog, const TSourcePos &pos, TExprPtr left, TExprPtr right, TComparison comparison);
  Variant Evaluate() override;
  void CheckTypes() override;

  TComparison Comparison;
};

class TNumberOpExpr : public TBinaryOpExpr {
public:
  using TBinaryOpExpr::TBinaryOpExpr;
  void CheckTypes() override;
};

class TNumberBooleanOpExpr : public TBinaryOpExpr {
public:
  using TBinaryOpExpr::TBinaryOpExpr;
  void CheckTypes() override;

  bool IsIntegerOp = false;
};

class TNumberStringOpExpr : public TBinaryOpExpr {
public:
  using TBinaryOpExpr::TBinaryOpExpr;
  void CheckTypes() override;
};

class TAddExpr : public TNumberStringOpExpr {
public:
  using TNumberStringOpExpr::TNumberStringOpExpr;
  Variant Evaluate() override;
};

class TSubExpr : public TNumberOpExpr {
public:
  using TNumberOpExpr::TNumberOpExpr;
  Variant Evaluate() override;
};

class TMultExpr : public TNumberOpExpr {
public:
  using TNumberOpExpr::TNumberOpExpr;
  Variant Evaluate() override;
};

class TDivideExpr : public TNumberOpExpr {
public:
  using TNumberOpExpr::TNumberOpExpr;
  Variant Evaluate() override;
};

class TDivExpr : public TNumberOpExpr {
public:
  using TNumberOpExpr::TNumberOpExpr;
  Variant Evaluate() override;
};

class TModExpr : public TNumberOpExpr {
public:
  using TNumberOpExpr::TNumberOpExpr;
  Variant Evaluate() override;
};

class TAndExpr : public TNumberBooleanOpExpr {
public:
  using TNumberBooleanOpExpr::TNumberBooleanOpExpr;
  Variant Evaluate() override;
};

class TOrExpr : public TNumberBooleanOpExpr {
public:
  using TNumberBooleanOpExpr::TNumberBooleanOpExpr;
  Variant Evaluate() override;
};

class TXorExpr : public TNumberBooleanOpExpr {
public:
  using TNumberBooleanOpExpr::TNumberBooleanOpExpr;
  Variant Evaluate() override;
};

class TNegExpr : public TUnaryOpExpr {
public:
  using TUnaryOpExpr::TUnaryOpExpr;
  Variant Evaluate() override;
  void CheckTypes() override;
};

class TNotExpr : public TUnaryOpExpr {
public:
  using TUnaryOpExpr::TUnaryOpExpr;
  Variant Evaluate() override;
  void CheckTypes() override;
};

class TFloatExpr : public TUnaryOpExpr {
public:
  TFloatExpr(TProgram *prog, const TSourcePos &pos, TExprPtr operand);  // Typ := FloatType
  Variant Evaluate() override;
};

class TDateTimeExpr : public TUnaryOpExpr {
public:
  TDateTimeExpr(TProgram *prog, const TSourcePos &pos, TExprPtr operand);  // Typ := DateTimeType
  Variant Evaluate() override;
};

// ---------------------------------------------------------------------------
// Control flow and exceptions

class TIfExpr : public TExpr {
public:
  using TExpr::TExpr;
  Variant Evaluate() override;
  TFlow Execute() override;
  void Prepare() override;
  void CheckTypes() override;

  TExprPtr Condition;
  TExprPtr ElseBranch;
  TExprPtr ThenBranch;
};

class TCaseCondition {
public:
  explicit TCaseCondition(TExpr *caseValue) : CaseValue(caseValue) {}
  virtual ~TCaseCondition() = default;
  virtual void Prepare();
  virtual bool Matches(const Variant &value) = 0;  // does not run the branch
  virtual void Optimize();
  virtual void CheckTypes(TSymbol *caseType) = 0;

  // Conditions of one label list share one branch: the first owns it, the
  // others point at the owner's branch through SharedBranch.
  bool OwnsBranch = false;
  TExprPtr OwnedBranch;
  TExprPtr *SharedBranch = nullptr;
  TExpr *Branch() const { return OwnsBranch ? OwnedBranch.get() : (SharedBranch ? SharedBranch->get() : nullptr); }
  TExpr *CaseValue;
};

class TCompareCaseCondition : public TCaseCondition {
public:
  TCompareCaseCondition(TExpr *caseValue, TExprPtr compareValue);
  void Prepare() override;
  bool Matches(const Variant &value) override;
  void Optimize() override;
  void CheckTypes(TSymbol *caseType) override;

  TExprPtr CompareValue;
};

class TRangeCaseCondition : public TCaseCondition {
public:
  TRangeCaseCondition(TExpr *caseValue, TExprPtr rangeFrom, TExprPtr rangeTo);
  void Prepare() override;
  bool Matches(const Variant &value) override;
  void Optimize() override;
  void CheckTypes(TSymbol *caseType) override;

  TExprPtr RangeFrom;
  TExprPtr RangeTo;
};

class TCaseExpr : public TExpr {
public:
  using TExpr::TExpr;
  Variant Evaluate() override;
  TFlow Execute() override;
  void Prepare() override;
  TExprPtr Optimize() override;
  void CheckTypes() override;

  std::vector<std::unique_ptr<TCaseCondition>> Conditions;
  TExprPtr ElseBranch;
  TExprPtr CaseValue;
};

class TForExpr : public TExpr {
public:
  using TExpr::TExpr;
  Variant Evaluate() override;
  TFlow Execute() override;
  void Prepare() override;
  TExprPtr Optimize() override;
  void CheckTypes() override;

  TExprPtr Body;
  TExprPtr FromValue;
  TExprPtr ToValue;
  TDataExprPtr LoopVariable;
  bool IsUpward = true;
};

class TLoopExpr : public TExpr {
public:
  using TExpr::TExpr;
  Variant Evaluate() override;
  void Prepare() override;
  void CheckTypes() override;

  TExprPtr Condition;
  TExprPtr Body;
};

class TWhileExpr : public TLoopExpr {
public:
  using TLoopExpr::TLoopExpr;
  TFlow Execute() override;
};

class TRepeatExpr : public TLoopExpr {
public:
  using TLoopExpr::TLoopExpr;
  TFlow Execute() override;
};

class TBreakExpr : public TExpr {
public:
  using TExpr::TExpr;
  Variant Evaluate() override;
  TFlow Execute() override;
};

class TExitExpr : public TExpr {
public:
  using TExpr::TExpr;
  Variant Evaluate() override;
  TFlow Execute() override;
};

class TContinueExpr : public TExpr {
public:
  using TExpr::TExpr;
  Variant Evaluate() override;
  TFlow Execute() override;
};

class TRaiseExpr : public TExpr {
public:
  using TExpr::TExpr;
  Variant Evaluate() override;
  TFlow Execute() override;
  void Prepare() override;
  void CheckTypes() override;

  TExprPtr ExceptionValue;
};

class TExceptionExpr : public TExpr {
public:
  using TExpr::TExpr;
  Variant Evaluate() override;

  TExprPtr TryBlock;
  TExprPtr HandlerBlock;
};

class TExceptDoExpr : public TExpr {
public:
  using TExpr::TExpr;
  Variant Evaluate() override;
  TFlow Execute() override;
  void Prepare() override;

  std::unique_ptr<TDataSymbol> Variable;
  TExprPtr DoBlock;
};

class TExceptExpr : public TExceptionExpr {
public:
  using TExceptionExpr::TExceptionExpr;
  TFlow Execute() override;
  void Prepare() override;

  std::vector<std::unique_ptr<TExceptDoExpr>> OnClauses;
  TExprPtr ElseBranch;
};

class TFinallyExpr : public TExceptionExpr {
public:
  using TExceptionExpr::TExceptionExpr;
  TFlow Execute() override;
  void Prepare() override;
};

class TIncrExpr : public TExpr {
public:
  TIncrExpr(TProgram *prog, const TSourcePos &pos, TDataExprPtr target, TExprPtr increment);
  Variant Evaluate() override;
  TFlow Execute() override;
  void Prepare() override;

  TDataExprPtr Target;
  TExprPtr Increment;
};

// ---------------------------------------------------------------------------
// Calls

class TPushExpr;

// A call of a script or host function. The parameter layout and the result
// address are fixed at creation and the push nodes in Prepare, so a call only
// reserves cells, runs the push nodes and switches two frame-base values.
class TFuncExpr : public TDataExpr {
public:
  TFuncExpr(TProgram *prog, const TSourcePos &pos, TFuncSymbol *function, bool isStatement);
  Variant Evaluate() override;
  TFlow Execute() override;
  void Prepare() override;
  TExprPtr Optimize() override;
  void CheckTypes() override;
  TData &GetDataArray() override;  // runs the call, returns ResultData

  void AppendArgument(TExprPtr node) { Arguments.Append(std::move(node)); }
  void BuildPushList();
  // The call protocol for Function with SelfValue.
  void CallFunction() { CallFunction(Function, SelfValue); }
  // The call protocol: frame, pushes (and `self` for methods), the
  // executable's Call, result copy, frame release. A stray break or continue
  // leaving the callee becomes a run-time error, a host error a script
  // exception of class EOrlo.
  void CallFunction(TFuncSymbol *func, const Variant &self);

  TExprList Arguments;
  bool HasResult = false;
  TFuncSymbol *Function;
  std::unique_ptr<TConstExpr> InitialResult;
  bool IsStatement;
  bool IsMethod = false;
  std::int32_t ParamCells;
  std::vector<std::unique_ptr<TPushExpr>> PushList;
  std::int32_t ResultAddr = 0;
  TData ResultData;
  // The level of Prog: the display entry a call points at the caller's frame.
  std::int32_t CallerLevel = 0;
  // Made by host code (CreateHostCall). Such a call may run while a host
  // function's frame is open, so the caller's frame is the one its level's
  // display entry records, not the current frame base.
  bool HostCall = false;

protected:
  // The registered object a reference denotes; "Invalid object reference" at
  // the call when there is none (nil or destroyed).
  TScriptObj *RequireObject(const Variant &ref);

  Variant SelfValue;  // stored into the frame when IsMethod
  std::int32_t SelfAddr = 0;

private:
  void FinishCall(std::int32_t savedBase, std::int32_t savedLevelBase);
  [[noreturn]] void RaiseNotImplemented(TFuncSymbol *func);
};

// Called inside a handler for whatever left a callee (a script body, a host
// function, a connector's host call) at the call at `pos`: rethrows it mapped.
// Script errors and exceptions pass; stray break/continue become run-time
// errors; a host error becomes an EOrlo script exception. Returns normally
// only for an exit, which ends the call like its end.
void MapCalleeException(TProgram *prog, const TSourcePos &pos);

// A host error leaving a callee becomes a script object of class EOrlo.
TScriptObj *CreateHostExceptionObject(TProgram *prog, const std::string &className, const std::string &message);
// The class name an EOrlo object records for a host error (EVariantError,
// EConvertError, EZeroDivide, EInvalidOp, EOverflow, EOutOfMemory, ...;
// "Exception" for any other).
std::string HostExceptionClassName(const std::exception &e);

class TMethodStaticExpr : public TFuncExpr {
public:
  TMethodStaticExpr(TProgram *prog, const TSourcePos &pos, TMethodSymbol *method, TExprPtr baseNode,
                    bool isStatement);
  Variant Evaluate() override;
  void Prepare() override;

  TExprPtr BaseNode;

protected:
  // What the Self value must denote before the call.
  enum class TSelfCheck : std::uint8_t {
    None,          // a class name (class methods)
    NilOrObject,   // nil or a registered object (instance methods, as Free needs)
    Object         // a registered object (constructors and destructors through an object)
  };
  TSelfCheck SelfCheck = TSelfCheck::None;
};

class TClassMethodStaticExpr : public TMethodStaticExpr {
public:
  using TMethodStaticExpr::TMethodStaticExpr;
  Variant Evaluate() override;
};

class TConstructorStaticExpr : public TMethodStaticExpr {
public:
  TConstructorStaticExpr(TProgram *prog, const TSourcePos &pos, TMethodSymbol *method, TExprPtr baseNode,
                         bool isStatement);
  Variant Evaluate() override;

  std::shared_ptr<void> ExternalObject;
};

class TDestructorStaticExpr : public TMethodStaticExpr {
public:
  using TMethodStaticExpr::TMethodStaticExpr;
  Variant Evaluate() override;
};

class TMethodVirtualExpr : public TMethodStaticExpr {
public:
  TMethodVirtualExpr(TProgram *prog, const TSourcePos &pos, TMethodSymbol *method, TExprPtr baseNode,
                     bool isStatement);
  Variant Evaluate() override;
  // Makes Function the method MethodName resolves to in `cls`.
  void ResolveVirtualMethod(TClassSymbol *cls);

  std::string MethodName;

protected:
  // The class a class-reference value names, looked up in the current scope;
  // "Unknown class "%s"" at the call when there is none.
  TClassSymbol *ClassNamed(const Variant &name);
  // The name of the class ResolveVirtualMethod saw last, as a value.
  const Variant &ResolvedClassName() const { return CachedClassName; }

private:
  // The last class seen and what it resolved to: a call site mostly sees one
  // class, so dispatch costs a pointer comparison.
  TClassSymbol *CachedClass = nullptr;
  TMethodSymbol *CachedMethod = nullptr;
  Variant CachedClassName;
  // The last class name looked up, in which scope, and the class found.
  std::string NamedClassKey;
  TSymbolTable *NamedClassTable = nullptr;
  TClassSymbol *NamedClass = nullptr;
};

class TClassMethodVirtualExpr : public TMethodVirtualExpr {
public:
  using TMethodVirtualExpr::TMethodVirtualExpr;
  Variant Evaluate() override;
};

class TClassMethodObjVirtualExpr : public TMethodVirtualExpr {
public:
  using TMethodVirtualExpr::TMethodVirtualExpr;
  Variant Evaluate() override;
};

class TConstructorVirtualExpr : public TMethodVirtualExpr {
public:
  TConstructorVirtualExpr(TProgram *prog, const TSourcePos &pos, TMethodSymbol *method, TExprPtr baseNode,
                          bool isStatement);
  Variant Evaluate() override;

  std::shared_ptr<void> ExternalObject;
};

class TDestructorVirtualExpr : public TMethodVirtualExpr {
public:
  using TMethodVirtualExpr::TMethodVirtualExpr;
  Variant Evaluate() override;
};

enum TRefKind : std::uint8_t { rkObject = 0, rkClassOf = 1 };

// Chooses and creates the method-call node for `method` on `baseNode`.
// Throws std::runtime_error "Classmethod or constructor expected" for an
// instance method or destructor through a class reference.
std::unique_ptr<TFuncExpr> CreateMethodExpr(TProgram *prog, TMethodSymbol *method, TExprPtr baseNode,
                                            TRefKind refKind, bool isStatement, const TSourcePos &pos);

// ---------------------------------------------------------------------------
// Arrays, fields, is and as

// An element of a static array: all indices are evaluated and checked against
// their bounds before the base's address is taken.
class TArrayExpr : public TDataExpr {
public:
  TArrayExpr(TProgram *prog, const TSourcePos &pos, TDataExprPtr baseNode);
  Variant Evaluate() override;
  void AssignValue(const Variant &value) override;
  std::int32_t GetAddress() override;
  TData &GetDataArray() override;
  void Prepare() override;
  bool IsStackData() const override { return BaseNode->IsStackData(); }
  void AppendIndex(TExprPtr node);

  TDataExprPtr BaseNode;
  TExprList IndexNodes;
  std::vector<std::int32_t> Indices;      // zero-based positions of the last access
  std::vector<TSymbol *> DimensionTypes;  // borrowed
};

// A field of a script object.
class TFieldExpr : public TDataExpr {
public:
  TFieldExpr(TProgram *prog, const TSourcePos &pos, TExprPtr objectNode, TFieldSymbol *field, TSymbol *fieldType);
  Variant Evaluate() override;
  void AssignValue(const Variant &value) override;
  TData &GetDataArray() override;
  void Prepare() override;

  TExprPtr ObjectNode;
  TFieldSymbol *Field;
};

class TIsOpExpr : public TBinaryOpExpr {
public:
  TIsOpExpr(TProgram *prog, const TSourcePos &pos, TExprPtr left, TExprPtr right);
  Variant Evaluate() override;
  void CheckTypes() override;
};

class TAsOpExpr : public TBinaryOpExpr {
public:
  TAsOpExpr(TProgram *prog, const TSourcePos &pos, TExprPtr left, TExprPtr right);
  Variant Evaluate() override;
  void CheckTypes() override;
};
