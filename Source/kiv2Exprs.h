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
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "kiv2Errors.h"
#include "kiv2IntegerHashtable.h"
#include "kiv2RunContext.h"
#include "kiv2Stack.h"
#include "kiv2Symbols.h"
#include "kiv2Variant.h"

class TProgram;
class TProcedure;
class TBlockExpr;
class TAssignExpr;

// How a specialised node reaches an operand (kiv2ExprsShapes.h): a variable
// of the frame or a global, a constant, or any other node.
enum class TShape : std::uint8_t { Var, Const, Node };
struct TOperand {
  TShape Shape = TShape::Node;
  Variant *const *Base = nullptr;  // Var: (*Base)[Addr]
  std::int32_t Addr = 0;           // Var
  const Variant *Cell = nullptr;   // Const
  TExpr *Node = nullptr;           // the operand's node (every shape)
};
class IDialogProvider;
class TTerminatorThread;
class TStackSegments;
class TScriptFunction;
class TGlobal;
// A run of a program, named before it starts (TProgram::NextRun).
struct TRunToken {
  std::uint64_t Run = 0;
};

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
//
// MaxText bounds the text a run may print (0: no bound); a result that
// passes it on instead of keeping it (an override of AddText) counts it
// through CountText all the same. Past the bound the run ends with the
// run-time error OutputLimitMessage. Kept text counts towards the run's
// memory budget.
class TStringResult : public TResult {
public:
  std::string GetText() const override { return Text; }
  virtual void AddText(const std::string &s);
  // Counts n more bytes of printed text; EScriptError past MaxText.
  void CountText(std::size_t n);

  std::string Text;
  std::function<void(const std::string &)> OnText;
  std::uint64_t MaxText = 0;  // bytes; 0 for no bound
  std::uint64_t Printed = 0;  // bytes counted so far
};

inline constexpr const char *OutputLimitMessage = "Output limit exceeded";

// Creates the result object of every run and may rewrite source text before
// it is compiled.
class IAdapter {
public:
  virtual ~IAdapter() = default;
  virtual std::unique_ptr<TResult> CreateResult() = 0;
  virtual std::string FilterSource(const std::string &text, TMsgs *msgs) = 0;
};
using IAdapterPtr = std::shared_ptr<IAdapter>;

// A host's debugger, attached through TProgram::Debugger before a run. All
// operations are called on the thread of the run: DebugStarted and
// DebugStopped at its start and end, DebugStep before every statement acts
// (a debugger that pauses the run blocks in it; a stop requested meanwhile
// takes effect when it returns), FunctionEntered and FunctionLeft around every
// call, with the calling program and the call node. kiv2Debug.h has a
// complete debugger.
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

  // Evaluates the node into `out`. False when a script exception is in flight
  // (the run holds it; `out` is then unspecified): the caller stops what it
  // was doing and passes the exception on. Statement nodes give an empty value.
  [[nodiscard]] virtual bool Eval(Variant &out) = 0;
  // Evaluates a condition. The default converts the value.
  [[nodiscard]] virtual bool EvalBool(bool &out);
  // The value in registers (RawRaise: a script exception is in flight): the
  // way specialised nodes pass values. The default evaluates into a cell.
  virtual TRaw EvalRaw();
  // Runs the node as a statement. The default evaluates and discards the value.
  virtual TFlow Execute();
  // Completes the node once the tree is final; children are prepared with
  // PrepareNode, which lets them give way to their specialised forms.
  virtual void Prepare() {}
  // Called after Prepare: a faster node doing the same for this node's
  // operand shapes and types (it takes the prepared children over), or
  // nullptr to keep this node.
  virtual TExprPtr Specialize() { return nullptr; }
  // A specialised node may take its parent's work over: the assignment of
  // its value to `target` (a variable), or the statement (if, while, repeat)
  // it is the condition of. nullptr keeps the parent as it is.
  virtual TExprPtr FuseAssignment(TAssignExpr &assign, const TOperand &target);
  virtual TExprPtr FuseCondition(TExpr &statement);
  // nullptr keeps this node; a returned node replaces it and the caller frees
  // this one (children the replacement took over were detached first).
  virtual TExprPtr Optimize() { return nullptr; }
  virtual void CheckTypes() {}

  // The node's value for host code and compile-time folding: a script
  // exception in flight leaves as EScriptException.
  Variant Evaluate();

  // Called by every statement before it acts: a stop request or a debugger
  // takes over here.
  void Step() {
    if ((Interrupt->load(std::memory_order_relaxed) & 3u) != 0) StepSlow();
  }

  TSourcePos Pos;
  TProgram *Prog;
  TSymbol *Typ = nullptr;

private:
  void StepSlow();
  // The run's stop and debugging bits (TRunControl::State).
  const std::atomic<std::uint64_t> *Interrupt;
};

// The evaluation of a statement node as an expression: true for a normal
// end, false for a raised exception; break, continue and exit leave as EBreak,
// EContinue and EExit.
bool StatementValue(TFlow flow, Variant &out);
// A type's display name, "Void" for no type.
std::string TypeDisplayName(const TSymbol *type);
// Whether `target` accepts `source`; never when either is missing.
inline bool TypeAccepts(const TSymbol *target, const TSymbol *source) {
  return target && source && target->Accepts(source);
}

// The value model's conversions with the common kind handled inline.
inline bool ValueAsBoolean(const Variant &v) { return v.IsBoolean() ? v.RawBool() : v.ToBoolean(); }
inline std::int32_t ValueAsInteger(const Variant &v) { return v.IsIntegerKind() ? v.RawInt() : v.ToInteger(); }

// Inside a catch handler: raises the exception being handled again, a host
// error as an EHostErrorAt carrying `pos` (unless it carries a place already);
// the engine's own exceptions pass unchanged.
[[noreturn]] void RethrowAt(const TSourcePos &pos);
// Runs `f`, a value-model operation or a library computation on the slow path
// of `node`: a host error it raises carries the node's position.
template <class F>
auto AtNode(const TExpr *node, F &&f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    RethrowAt(node->Pos);
  }
}

[[noreturn]] void RaiseDataNodeReplaced();
// Prepares `node` and puts its specialised form in its place (nothing for an
// empty slot).
void PrepareNode(TExprPtr &node);
// The same for a slot that must keep holding a T (a data node).
template <class T>
void PrepareDataNode(std::unique_ptr<T> &node) {
  if (!node) return;
  node->Prepare();
  TExprPtr replacement = node->Specialize();
  if (!replacement) return;
  T *typed = dynamic_cast<T *>(replacement.get());
  if (!typed) RaiseDataNodeReplaced();
  replacement.release();
  node.reset(typed);
}

// Replaces `node` by its optimised form (nothing for an empty slot).
void OptimizeNode(TExprPtr &node);
// The same for a slot that must keep holding a T (a data node); a replacement
// of another class is an internal error (std::logic_error).
template <class T>
void OptimizeDataNode(std::unique_ptr<T> &node);

// Data that has a place: Typ->Size cells in a row.
class TDataExpr : public TExpr {
public:
  TDataExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ);

  bool Eval(Variant &out) override;  // the first cell
  TRaw EvalRaw() override;
  // The datum's first cell, once everything its place depends on (indices,
  // the object holding it) is evaluated; nullptr when a script exception is
  // in flight. The pointer is valid only until further script code runs (an
  // object may be freed).
  [[nodiscard]] virtual Variant *Ref() = 0;
  // Stores a one-cell value; false when a script exception is in flight.
  [[nodiscard]] virtual bool Assign(const Variant &value);
  // Adds a record member's offset.
  virtual void AddOffset(std::int32_t n) { Addr += n; }
  // Whether the data lives in the data stack, so its place may be passed to a
  // var parameter.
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

// The script objects of a main program, found by identity. Identities are
// handed out from 1 upwards and not used again within a run, so the live ones
// are mostly a window of consecutive numbers: each sits in an open-addressed
// table at its identity modulo the table's size and is found at the first
// probe. The registry owns its objects.
class TObjectRegistry {
public:
  TObjectRegistry() : Slots(InitialSlots) {}
  TObjectRegistry(const TObjectRegistry &) = delete;
  TObjectRegistry &operator=(const TObjectRegistry &) = delete;

  // nullptr for nil (0) and for an identity without an object.
  TScriptObj *Find(std::int32_t id) const {
    if (id <= 0) return nullptr;
    const std::size_t mask = Slots.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(id) & mask;; i = (i + 1) & mask) {
      TScriptObj *obj = Slots[i].get();
      if (!obj || obj->Id == id) return obj;
    }
  }
  // Takes an object whose Id is set (and not in the registry yet).
  void Add(std::unique_ptr<TScriptObj> obj);
  // Gives the object up (nullptr when there is none).
  std::unique_ptr<TScriptObj> Remove(std::int32_t id);
  // Gives every object up at once (in no particular order); the registry is
  // empty afterwards. Linear in the table's size, however the objects lie.
  std::vector<std::unique_ptr<TScriptObj>> TakeAll();
  // Gives up the whole table, empty slots among the objects, in constant
  // time; the registry starts afresh.
  std::vector<std::unique_ptr<TScriptObj>> TakeSlots();
  std::vector<std::int32_t> Ids() const;
  std::size_t Count() const { return Used; }

private:
  static constexpr std::size_t InitialSlots = 64;  // a power of two
  void Grow();
  std::vector<std::unique_ptr<TScriptObj>> Slots;
  std::size_t Used = 0;
  // Objects not in their home slot. While there are none (the usual window
  // of consecutive identities), a removal moves nothing and looks at no
  // other slot.
  std::size_t Displaced = 0;
};

// The stop request of a main program: the only state the running thread
// shares with a watchdog. A watchdog holds the block through a shared_ptr, so
// it never touches the program itself, and it only stops the run it was
// started for: State holds the run generation (State >> GenerationShift,
// counted up by every run), the stop bit and the debugging bit; the watchdog
// sets the stop bit only while the generation is still its own. Every
// statement reads State once: any of the two low bits sends it the slow way.
// Lock, Wake and EndedGeneration only serve to wake a waiting watchdog when
// its run ends early. A debugger that holds the run at a statement says so
// through Pause and Resume: the time-out counts run time, so the watchdog
// adds the time the run spent paused to its deadline.
struct TRunControl {
  static constexpr std::uint64_t StopBit = RunStopBit;
  static constexpr std::uint64_t DebugBit = 2;
  static constexpr int GenerationShift = 2;
  std::atomic<std::uint64_t> State{0};
  // A run a host asked to stop before it began (Stop(TRunToken)): the run of
  // that generation starts stopped.
  std::atomic<std::uint64_t> StopBeforeStart{0};
  // Cleared when the program is freed: accessors that outlive it say so.
  std::atomic<bool> ProgramAlive{true};
  std::mutex Lock;
  std::condition_variable Wake;
  std::uint64_t EndedGeneration = 0;  // guarded by Lock
  bool Paused = false;                                  // guarded by Lock
  std::chrono::steady_clock::time_point PausedSince;    // guarded by Lock
  std::chrono::steady_clock::duration PausedTotal{0};   // guarded by Lock

  void Pause() {
    std::lock_guard<std::mutex> lock(Lock);
    Paused = true;
    PausedSince = std::chrono::steady_clock::now();
  }
  void Resume() {
    {
      std::lock_guard<std::mutex> lock(Lock);
      if (!Paused) return;
      Paused = false;
      PausedTotal += std::chrono::steady_clock::now() - PausedSince;
    }
    Wake.notify_all();
  }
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
  // Any thread may call it; the run under way stops at its next statement
  // step. When no run is under way it does nothing (a late stop must not hit
  // a later run); to stop a run that may not have started yet, take its
  // token with NextRun before starting it and stop that.
  virtual void Stop();
  // The run the next Execute starts. Stop(token), from any thread, stops that
  // run: at once when it is under way, at its first statement when it has
  // not started yet, and not at all once it is over.
  TRunToken NextRun() const;
  void Stop(TRunToken run);

  // Script functions and globals from the host, between runs or inside a
  // host function. Call and Global resolve the name at every use; a handle
  // from Function resolves it once. Values go in and come back as Variants.
  // Outside a run, they see the globals the last run left (or, before the
  // first run, freshly initialised ones); a run-time error of the called
  // code is thrown as std::runtime_error with its message, a script
  // exception nobody handled as EScriptException.
  Variant Call(const std::string &name, const std::vector<Variant> &args = {});
  TScriptFunction Function(const std::string &name);
  TGlobal Global(const std::string &name);

  std::int32_t Level() const { return AddrGenerator->Level; }
  void BeginRun();
  void EndRun();
  void ExecuteWithTimeout(std::int32_t seconds);

  // Called by every statement before it acts.
  void Step(TExpr *expr) {
    if ((StopState->load(std::memory_order_relaxed) & (TRunControl::StopBit | TRunControl::DebugBit)) != 0)
      StepSlow(expr);
  }
  void StepSlow(TExpr *expr);

  std::int32_t RegisterObject(std::unique_ptr<TScriptObj> obj);
  void ReleaseObject(std::int32_t id);
  TScriptObj *FindObject(std::int32_t id) { return Objects->Find(id); }
  void ReleaseAllObjects();
  // Frees objects that hold nothing shared and have no host parts on a
  // thread of their own (root only); the one before is waited for first.
  void FreeInBackground(std::vector<std::unique_ptr<TScriptObj>> objects);

  // Counts nested script calls and checks the native stack; a call that would
  // go too deep stops the script with a run-time error at `pos`.
  void EnterCall(const TSourcePos &pos);
  void LeaveCall() { --Root->CallDepth; }
  // EnterCall's test: false when the call would go too deep (nothing counted).
  bool TryEnterCall() {
    TProgram *root = Root;
    if (root->CallDepth >= root->CallDepthLimit ||
        reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < root->NativeStackFloor)
      return false;
    ++root->CallDepth;
    return true;
  }
  // Whether the native stack is too low for another script call here.
  bool NativeStackLow() const {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < Root->NativeStackFloor;
  }
  // Runs `body(arg)` on a fresh native stack segment of the same thread; the
  // run goes on there when the thread's stack is nearly used up. Stops the
  // run with "Maximal recursion depth exceeded" at `pos` when the call depth
  // is at its limit or no segment can be had.
  void ContinueOnNewStack(const TSourcePos &pos, void (*body)(void *), void *arg);
  template <class F>
  void ContinueOnNewStack(const TSourcePos &pos, F &&fn) {
    ContinueOnNewStack(pos, [](void *p) { (*static_cast<std::remove_reference_t<F> *>(p))(); }, &fn);
  }

  // The script exception in flight while statements return TFlow::Raise and
  // expressions false: the raised object, where it was raised, and for a host
  // error turned into an EOrlo object its message.
  struct TRaised {
    std::int32_t ObjectID = 0;
    TSourcePos Pos = NoPos;
    bool FromHost = false;
    std::string HostMessage;
  };
  // Makes `id` the exception in flight, raised at `pos`; returns Raise.
  TFlow RaiseObject(std::int32_t id, const TSourcePos &pos);
  // Inside a catch handler: the C++ exception being handled becomes the
  // exception in flight, at the place it carries or else at `pos`. A host
  // error becomes an EOrlo object; an EScriptException coming back from host
  // code is the exception it carries. Run-time errors and flow-control
  // exceptions are raised again unchanged.
  void RaiseCurrentException(const TSourcePos &pos);
  // Takes the exception in flight; the run holds none afterwards.
  TRaised TakeRaised();
  void RestoreRaised(TRaised raised) { Root->Raised = std::move(raised); }
  // Leaving to host code: the exception in flight as an EScriptException.
  [[noreturn]] void ThrowRaised();
  // The run-time message of an exception nobody handled.
  std::string UnhandledMessage(const TRaised &raised);

  IAdapterPtr Adapter;
  std::unique_ptr<TAddrGenerator> AddrGenerator;
  IDebuggerPtr Debugger;
  TExprPtr Expr;
  std::unique_ptr<TBlockExpr> InitExpr;
  bool IsDebugging = false;
  bool IsMainProgram = true;
  // Set while a run of this main program is under way; Execute claims it
  // first of all, so that a second Execute (from a host function of the run,
  // or from another thread) is refused before it touches the run.
  std::atomic<bool> IsRunning = false;
  TMsgs *Msgs = nullptr;
  std::int32_t LastObjectID = 0;
  TObjectRegistry *Objects = nullptr;
  TData Parameters;
  TProgram *Parent = nullptr;
  TProgram *Root;
  TSymbolTable *RootTable = nullptr;
  TStack *Stack = nullptr;
  TSymbolTable *Table = nullptr;
  std::int32_t Timeout = 0;    // seconds; 0 for none
  std::int32_t TimeoutMs = 0;  // milliseconds; when not 0 it stands for Timeout
  // The most memory a run may hold in strings, objects and kept output
  // (bytes; 0 for no bound) and the most text it may print (0: no bound).
  std::uint64_t MaxMemory = 0;
  std::uint64_t MaxOutput = 0;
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
  std::uintptr_t NativeStackFloor = 0;      // of the stack the run is on (root only)
  // Nested script calls a run may make (root only; from the configuration).
  std::int32_t CallDepthLimit = MaxCallDepth;
  std::unique_ptr<TStackSegments> StackSegments;  // made at the first switch (root only)
  std::thread ObjectFreeing;                      // see FreeInBackground (root only)
  // What the program uses of the component that compiled it (the system
  // table), kept alive so that the program may outlive the component.
  std::shared_ptr<const void> CompiledWith;
  TRaised Raised;                           // root only
  TRunContext RunContext;                   // of the run under way (root only)
  // Objects released so far (root only): who keeps a cell pointer into an
  // object across script code checks it did not change.
  std::uint64_t ReleasedObjects = 0;
  // Every statement the compiler read, in reading order (root only): where a
  // debugger may stop.
  std::vector<TSourcePos> StatementPositions;

  // Objects a run may create: identities are positive 32-bit numbers, the
  // form in which references are held in cells.
  static constexpr std::int32_t MaxObjectID = INT32_MAX;
  // Nested script calls a run may make by default. Each takes about 350
  // bytes of native stack in an optimised build: the thread's own stack
  // holds some 20,000 of them, a stack segment some 45,000 more.
  static constexpr std::int32_t MaxCallDepth = 50000;

protected:
  // A procedure body (TProcedure).
  explicit TProgram(TProgram *parent);

private:
  void RunGuarded(std::int32_t seconds);
  void FinishRun(std::unique_ptr<TTerminatorThread> &watchdog);

  friend class THostAccess;

  // The messages are those of a run (not of the compilation): compile errors
  // no longer refuse a run.
  bool RunMessages = false;
  // The globals stand on the stack: a run left them there, or host access
  // before the first run made them.
  bool GlobalsKept = false;
  std::unique_ptr<TMsgs> OwnedMsgs;
  std::unique_ptr<TStack> OwnedStack;
  std::unique_ptr<TObjectRegistry> OwnedObjects;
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
  bool Eval(Variant &out) override;
  TFlow Execute() override;
};

class TVarExpr : public TDataExpr {
public:
  TVarExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, TDataSymbol *variable);
  bool Eval(Variant &out) override;
  TRaw EvalRaw() override { return Stack->Frame[Addr].CopyRaw(); }
  Variant *Ref() override;
  bool Assign(const Variant &value) override;
  bool IsStackData() const override { return true; }

  TDataSymbol *Variable;
};

class TVarParentExpr : public TVarExpr {
public:
  TVarParentExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, TDataSymbol *variable);
  bool Eval(Variant &out) override;
  TRaw EvalRaw() override { return Ref()->CopyRaw(); }
  Variant *Ref() override;
  bool Assign(const Variant &value) override;

  std::int32_t Level;
};

class TVarParamExpr : public TVarExpr {
public:
  using TVarExpr::TVarExpr;
  bool Eval(Variant &out) override;
  TRaw EvalRaw() override { return Ref()->CopyRaw(); }
  Variant *Ref() override;
  bool Assign(const Variant &value) override;
  void AddOffset(std::int32_t n) override { MemberOffset += n; }

  std::int32_t MemberOffset = 0;
};

class TVarParamParentExpr : public TVarParamExpr {
public:
  TVarParamParentExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, TDataSymbol *variable);
  bool Eval(Variant &out) override;
  TRaw EvalRaw() override { return Ref()->CopyRaw(); }
  Variant *Ref() override;
  bool Assign(const Variant &value) override;

  std::int32_t Level;
};

class TConstExpr : public TDataExpr {
public:
  // One value (the data gets Typ.Size cells, cell 0 the value).
  TConstExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, const Variant &value);
  // Whole data of a structured constant.
  TConstExpr(TProgram *prog, const TSourcePos &pos, TSymbol *typ, TData data);
  bool Eval(Variant &out) override {
    out = Data[static_cast<std::size_t>(Addr)];
    return true;
  }
  TRaw EvalRaw() override { return Data[static_cast<std::size_t>(Addr)].CopyRaw(); }
  Variant *Ref() override { return Data.data() + Addr; }

  TData Data;
};

class TAssignExpr : public TExpr {
public:
  TAssignExpr(TProgram *prog, const TSourcePos &pos, TDataExprPtr left, TExprPtr right);
  bool Eval(Variant &out) override;
  TFlow Execute() override;
  void Prepare() override;
  TExprPtr Specialize() override;
  TExprPtr Optimize() override;  // the increment rewrite
  void CheckTypes() override;

  TDataExprPtr Left;
  TExprPtr Right;
  // Set by Prepare when the target is a variable of the running frame: the
  // value is then moved straight into its cell.
  bool TargetIsFrameVar = false;
};

// Gives a variable of the running frame its type's initial value, in place
// (the start of a program or procedure run).
class TInitVarExpr : public TExpr {
public:
  TInitVarExpr(TProgram *prog, const TSourcePos &pos, TDataSymbol *variable);
  bool Eval(Variant &out) override;
  TFlow Execute() override;

  TDataSymbol *Variable;
  TStack *Stack;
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
  bool Eval(Variant &out) override;
  TFlow Execute() override;
  void Prepare() override;
  TExprPtr Specialize() override;
  TExprPtr Optimize() override;
  void AppendStatement(TExprPtr node) { Statements.Append(std::move(node)); }

  TExprList Statements;
  std::unique_ptr<TSymbolTable> Table;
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
  bool Eval(Variant &out) override;  // value-model addition
  void Prepare() override;
  TExprPtr Optimize() override;  // folds two constant operands
  void CheckTypes() override;    // the Integer/Float conversion rule

  TExprPtr Left;
  TExprPtr Right;
};

enum TComparison : std::uint8_t { cmpEqual = 0, cmpNotEqual, cmpLess, cmpLessEqual, cmpGreater, cmpGreaterEqual };

class TRelOpExpr : public TBinaryOpExpr {
public:
  TRelOpExpr(TProgram *prog, const TSourcePos &pos, TExprPtr left, TExprPtr right, TComparison comparison);
  bool Eval(Variant &out) override;
  bool EvalBool(bool &out) override;
  TExprPtr Specialize() override;
  void CheckTypes() override;

  TComparison Comparison;
};

// = and <> on records and static arrays: the whole values, cell by cell.
class TDataCompareExpr : public TRelOpExpr {
public:
  using TRelOpExpr::TRelOpExpr;
  bool EvalBool(bool &out) override;
  TExprPtr Specialize() override { return nullptr; }
  void CheckTypes() override;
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
  bool Eval(Variant &out) override;
  TExprPtr Specialize() override;
};

class TSubExpr : public TNumberOpExpr {
public:
  using TNumberOpExpr::TNumberOpExpr;
  bool Eval(Variant &out) override;
  TExprPtr Specialize() override;
};

class TMultExpr : public TNumberOpExpr {
public:
  using TNumberOpExpr::TNumberOpExpr;
  bool Eval(Variant &out) override;
  TExprPtr Specialize() override;
};

class TDivideExpr : public TNumberOpExpr {
public:
  using TNumberOpExpr::TNumberOpExpr;
  bool Eval(Variant &out) override;
  TExprPtr Specialize() override;
};

class TDivExpr : public TNumberOpExpr {
public:
  using TNumberOpExpr::TNumberOpExpr;
  bool Eval(Variant &out) override;
  TExprPtr Specialize() override;
};

class TModExpr : public TNumberOpExpr {
public:
  using TNumberOpExpr::TNumberOpExpr;
  bool Eval(Variant &out) override;
  TExprPtr Specialize() override;
};

class TAndExpr : public TNumberBooleanOpExpr {
public:
  using TNumberBooleanOpExpr::TNumberBooleanOpExpr;
  bool Eval(Variant &out) override;
  bool EvalBool(bool &out) override;
};

class TOrExpr : public TNumberBooleanOpExpr {
public:
  using TNumberBooleanOpExpr::TNumberBooleanOpExpr;
  bool Eval(Variant &out) override;
  bool EvalBool(bool &out) override;
};

class TXorExpr : public TNumberBooleanOpExpr {
public:
  using TNumberBooleanOpExpr::TNumberBooleanOpExpr;
  bool Eval(Variant &out) override;
};

class TNegExpr : public TUnaryOpExpr {
public:
  using TUnaryOpExpr::TUnaryOpExpr;
  bool Eval(Variant &out) override;
  void CheckTypes() override;
};

class TNotExpr : public TUnaryOpExpr {
public:
  using TUnaryOpExpr::TUnaryOpExpr;
  bool Eval(Variant &out) override;
  void CheckTypes() override;
};

class TFloatExpr : public TUnaryOpExpr {
public:
  TFloatExpr(TProgram *prog, const TSourcePos &pos, TExprPtr operand);  // Typ := FloatType
  bool Eval(Variant &out) override;
  TRaw EvalRaw() override;
  TExprPtr Specialize() override;
};

class TDateTimeExpr : public TUnaryOpExpr {
public:
  TDateTimeExpr(TProgram *prog, const TSourcePos &pos, TExprPtr operand);  // Typ := DateTimeType
  bool Eval(Variant &out) override;
};

// ---------------------------------------------------------------------------
// Control flow and exceptions

class TIfExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
  TFlow Execute() override;
  void Prepare() override;
  TExprPtr Specialize() override;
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
  // Whether the value matches (in `match`; the branch does not run); false
  // when a script exception is in flight.
  [[nodiscard]] virtual bool Matches(const Variant &value, bool &match) = 0;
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
  bool Matches(const Variant &value, bool &match) override;
  void Optimize() override;
  void CheckTypes(TSymbol *caseType) override;

  TExprPtr CompareValue;
};

class TRangeCaseCondition : public TCaseCondition {
public:
  TRangeCaseCondition(TExpr *caseValue, TExprPtr rangeFrom, TExprPtr rangeTo);
  void Prepare() override;
  bool Matches(const Variant &value, bool &match) override;
  void Optimize() override;
  void CheckTypes(TSymbol *caseType) override;

  TExprPtr RangeFrom;
  TExprPtr RangeTo;
};

class TCaseExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
  TFlow Execute() override;
  void Prepare() override;
  TExprPtr Specialize() override;
  TExprPtr Optimize() override;
  void CheckTypes() override;

  std::vector<std::unique_ptr<TCaseCondition>> Conditions;
  TExprPtr ElseBranch;
  TExprPtr CaseValue;
};

class TForExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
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
  bool Eval(Variant &out) override;
  void Prepare() override;
  TExprPtr Specialize() override;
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
  bool Eval(Variant &out) override;
  TFlow Execute() override;
};

class TExitExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
  TFlow Execute() override;
};

class TContinueExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
  TFlow Execute() override;
};

class TRaiseExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
  TFlow Execute() override;
  void Prepare() override;
  void CheckTypes() override;

  TExprPtr ExceptionValue;
};

class TExceptionExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;

  TExprPtr TryBlock;
  TExprPtr HandlerBlock;
};

class TExceptDoExpr : public TExpr {
public:
  using TExpr::TExpr;
  bool Eval(Variant &out) override;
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
  // `pos` is the assignment's place, `sumPos` the place of the sum it replaces.
  TIncrExpr(TProgram *prog, const TSourcePos &pos, const TSourcePos &sumPos, TDataExprPtr target,
            TExprPtr increment);
  bool Eval(Variant &out) override;
  TFlow Execute() override;
  void Prepare() override;

  TSourcePos SumPos;
  TDataExprPtr Target;
  TExprPtr Increment;
};

// ---------------------------------------------------------------------------
// Calls

// How an argument reaches its parameter cells.
struct TArgument {
  enum class TPass : std::uint8_t {
    Value,   // the argument's value into the parameter's cell
    Data,    // all cells of the argument's data
    Address  // the place of the argument's data (a var parameter)
  };
  TPass Pass;
  TOperand Source;  // the argument, read by shape
  std::int32_t ParamAddr;
  std::int32_t Size;
};

// A call of a script or host function. The parameter layout and the result
// address are fixed at creation and the argument plan in Prepare, so a call
// only reserves cells, passes the arguments by shape and switches two
// frame-base values.
class TFuncExpr : public TDataExpr {
public:
  TFuncExpr(TProgram *prog, const TSourcePos &pos, TFuncSymbol *function, bool isStatement);
  bool Eval(Variant &out) override;
  TRaw EvalRaw() override;
  TFlow Execute() override;
  void Prepare() override;
  TExprPtr Optimize() override;
  TExprPtr Specialize() override;
  void CheckTypes() override;
  Variant *Ref() override;  // runs the call, returns ResultData

  void AppendArgument(TExprPtr node) { Arguments.Append(std::move(node)); }
  void BuildArguments();

  // Where a call leaves its result.
  enum class TResultUse : std::uint8_t {
    Discard,  // a call statement
    Value,    // the first cell (at Addr) as a TRaw
    Data      // every cell into ResultData
  };
  // The call protocol: frame, arguments (and `self` for methods), the
  // executable, result, frame release. Returns Normal, or Raise with the
  // exception in flight. A stray break or continue leaving the callee becomes
  // a run-time error, a host error a script exception of class EOrlo.
  TFlow CallFunction(TFuncSymbol *func, const Variant &self, TResultUse use, TRaw &result);
  // The call as this node makes it (method nodes find Self and the method
  // first). False when a script exception is in flight.
  [[nodiscard]] virtual bool Invoke(TResultUse use, TRaw &result);

  TExprList Arguments;
  bool HasResult = false;
  TFuncSymbol *Function;
  bool IsStatement;
  bool IsMethod = false;
  std::int32_t ParamCells;
  std::vector<TArgument> ArgPlan;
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
  bool CallFor(TFuncSymbol *func, const Variant &self, TResultUse use, TRaw &result) {
    return CallFunction(func, self, use, result) != TFlow::Raise;
  }

  Variant SelfValue;  // stored into the frame when IsMethod
  std::int32_t SelfAddr = 0;
  // The result type's initial value, when it is one cell (copied into the
  // result cell by every call).
  Variant InitialResult;
  bool ResultIsOneCell = true;

private:
  bool PassArguments(Variant *frame);
  [[noreturn]] void RaiseNotImplemented(TFuncSymbol *func);
  [[noreturn]] void RaiseTooDeep();
  [[noreturn]] void RaiseTooMuchData();
};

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
  bool Invoke(TResultUse use, TRaw &result) override;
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
  bool Invoke(TResultUse use, TRaw &result) override;
};

class TConstructorStaticExpr : public TMethodStaticExpr {
public:
  TConstructorStaticExpr(TProgram *prog, const TSourcePos &pos, TMethodSymbol *method, TExprPtr baseNode,
                         bool isStatement);
  bool Invoke(TResultUse use, TRaw &result) override;

  std::shared_ptr<void> ExternalObject;
};

class TDestructorStaticExpr : public TMethodStaticExpr {
public:
  using TMethodStaticExpr::TMethodStaticExpr;
  bool Invoke(TResultUse use, TRaw &result) override;
};

class TMethodVirtualExpr : public TMethodStaticExpr {
public:
  TMethodVirtualExpr(TProgram *prog, const TSourcePos &pos, TMethodSymbol *method, TExprPtr baseNode,
                     bool isStatement);
  bool Invoke(TResultUse use, TRaw &result) override;
  // Makes Function the method MethodName resolves to in `cls`.
  void ResolveVirtualMethod(TClassSymbol *cls);

  std::string MethodName;
  // The scope the call was written in: class names are looked up there.
  TSymbolTable *Scope;

protected:
  // The class a class-reference value names, looked up in the call's scope;
  // "Unknown class "%s"" at the call when there is none.
  TClassSymbol *ClassNamed(const Variant &name);
  // The name of the class ResolveVirtualMethod saw last, as a value.
  const Variant &ResolvedClassName() const { return CachedClassName; }

private:
  // The last classes seen and what they resolved to: a call site mostly sees
  // few classes, so dispatch costs a few pointer comparisons.
  static constexpr std::size_t SeenClasses = 4;
  struct TDispatch {
    TClassSymbol *Class = nullptr;
    TMethodSymbol *Method = nullptr;
    Variant ClassName;
  };
  TDispatch Seen[SeenClasses];
  std::size_t NextSeen = 0;
  Variant CachedClassName;
  // The last class name looked up, in which scope, and the class found.
  std::string NamedClassKey;
  TSymbolTable *NamedClassTable = nullptr;
  TClassSymbol *NamedClass = nullptr;
};

class TClassMethodVirtualExpr : public TMethodVirtualExpr {
public:
  using TMethodVirtualExpr::TMethodVirtualExpr;
  bool Invoke(TResultUse use, TRaw &result) override;
};

class TClassMethodObjVirtualExpr : public TMethodVirtualExpr {
public:
  using TMethodVirtualExpr::TMethodVirtualExpr;
  bool Invoke(TResultUse use, TRaw &result) override;
};

class TConstructorVirtualExpr : public TMethodVirtualExpr {
public:
  TConstructorVirtualExpr(TProgram *prog, const TSourcePos &pos, TMethodSymbol *method, TExprPtr baseNode,
                          bool isStatement);
  bool Invoke(TResultUse use, TRaw &result) override;

  std::shared_ptr<void> ExternalObject;
};

class TDestructorVirtualExpr : public TMethodVirtualExpr {
public:
  using TMethodVirtualExpr::TMethodVirtualExpr;
  bool Invoke(TResultUse use, TRaw &result) override;

protected:
  // Runs the most derived destructor on the object `self` refers to and
  // releases the object.
  bool Destroy(const Variant &self, TRaw &result);
};

// The node of x.Free (the method of TObject) for `call`: the object's most
// derived `destroy` runs; nothing happens for nil.
TExprPtr CreateFreeExpr(TMethodStaticExpr &call, TMethodSymbol *destroy);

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
  bool Eval(Variant &out) override;
  Variant *Ref() override;
  void Prepare() override;
  TExprPtr Specialize() override;
  bool IsStackData() const override { return BaseNode->IsStackData(); }
  void AppendIndex(TExprPtr node);

  TDataExprPtr BaseNode;
  TExprList IndexNodes;
  std::vector<TSymbol *> DimensionTypes;  // borrowed

protected:
  // The cell offset the indices select (bounds checked); false when raising.
  bool ElementOffset(std::int32_t &offset);
};

// A field of a script object.
class TFieldExpr : public TDataExpr {
public:
  TFieldExpr(TProgram *prog, const TSourcePos &pos, TExprPtr objectNode, TFieldSymbol *field, TSymbol *fieldType);
  bool Eval(Variant &out) override;
  Variant *Ref() override;
  void Prepare() override;
  TExprPtr Specialize() override;

  TExprPtr ObjectNode;
  TFieldSymbol *Field;
};

class TIsOpExpr : public TBinaryOpExpr {
public:
  TIsOpExpr(TProgram *prog, const TSourcePos &pos, TExprPtr left, TExprPtr right);
  bool Eval(Variant &out) override;
  void CheckTypes() override;

  // The class tested when the text names it; else the right operand, a
  // class-reference value, is read at run time.
  const TClassSymbol *FixedClass = nullptr;
};

class TAsOpExpr : public TBinaryOpExpr {
public:
  TAsOpExpr(TProgram *prog, const TSourcePos &pos, TExprPtr left, TExprPtr right);
  bool Eval(Variant &out) override;
  void CheckTypes() override;

  // The class tested when the text names it; else the right operand, a
  // class-reference value, is read at run time.
  const TClassSymbol *FixedClass = nullptr;
};
