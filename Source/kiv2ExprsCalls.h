// kiv2ExprsCalls: call nodes: script and host functions, static and
// virtual methods, constructors and destructors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kiv2ExprsNode.h"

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

// The plans of a call's arguments, made once when the call is prepared.
class TArgumentPlan {
public:
  void Reset(std::size_t count) {
    Items = count > 0 ? std::make_unique<TArgument[]>(count) : nullptr;
    End = Items.get();
  }
  void Add(const TArgument &plan) { *End++ = plan; }
  const TArgument *begin() const { return Items.get(); }
  const TArgument *end() const { return End; }

private:
  std::unique_ptr<TArgument[]> Items;
  TArgument *End = nullptr;
};

// A call of a script or host function. The parameter layout and the result
// address are fixed at creation and the argument plan in Prepare, so a call
// only reserves cells, passes the arguments by shape and switches two
// frame-base values.
class TFuncExpr : public TDataExpr {
public:
  TFuncExpr(TProgram *prog, TNodePlace pos, TFuncSymbol *function, bool isStatement);
  bool Eval(Variant &out) override;
  TRaw EvalRaw() override;
  TFlow Execute() override;
  void Prepare() override;
  TExprPtr Optimize() override;
  TExprPtr Specialize() override;
  void CheckTypes() override;
  Variant *Ref() override;  // runs the call, returns ResultData

  void AppendArgument(TExprPtr node) { Arguments.Append(std::move(node)); }
  bool Flatten(TFlatBuilder &builder) override;
  void BuildArguments();

  // Where a call leaves its result.
  enum class TResultUse : std::uint8_t {
    Discard,  // a call statement
    Value,    // the first cell (at Addr) as a TRaw
    Data      // every cell into ResultData
  };
  // The call protocol: frame, arguments (and `self` for methods), the
  // executable, result, frame release. Returns the result's first cell for
  // TResultUse::Value, else an empty TRaw; RawRaise with the exception in
  // flight. A stray break or continue leaving the callee becomes a run-time
  // error, a host error a script exception of class EOrlo.
  TRaw CallFunction(TFuncSymbol *func, const Variant &self, TResultUse use);
  // CallFunction on a fresh native stack segment; kept out of line so that
  // its frame does not widen every call's.
  [[gnu::noinline, gnu::cold]] TRaw CallOnNewStack(TFuncSymbol *func, const Variant &self, TResultUse use);
  // The call as this node makes it (method nodes find Self and the method
  // first). False when a script exception is in flight.
  [[nodiscard]] virtual bool Invoke(TResultUse use, TRaw &result);

  TExprList Arguments;
  TFuncSymbol *Function;
  TArgumentPlan ArgPlan;
  TData ResultData;
  std::int32_t ParamCells;
  std::int32_t ResultAddr = 0;
  // The level of Prog: the display entry a call points at the caller's frame.
  std::int32_t CallerLevel = 0;
  bool HasResult = false;
  bool IsStatement;
  bool IsMethod = false;
  // Made by host code (CreateHostCall). Such a call may run while a host
  // function's frame is open, so the caller's frame is the one its level's
  // display entry records, not the current frame base.
  bool HostCall = false;
  // A call of this very class, whose Invoke is CallFunction of Function:
  // evaluation goes there directly (set by Prepare).
  bool Direct = false;
  // Every argument is passed as a value (set by Prepare).
  bool AllValues = false;

protected:
  // A flat run makes a call as CallFunction does.
  friend class TFlatRun;
  friend bool IsFlatCall(const TExpr *node);

  // The registered object a reference denotes; "Invalid object reference" at
  // the call when there is none (nil or destroyed).
  TScriptObj *RequireObject(const Variant &ref);
  bool CallFor(TFuncSymbol *func, const Variant &self, TResultUse use, TRaw &result) {
    const TRaw raw = CallFunction(func, self, use);
    if (raw.Kind == RawRaise) return false;
    result = raw;
    return true;
  }

  bool ResultIsOneCell = true;
  std::int32_t SelfAddr = 0;

private:
  bool PassArguments(Variant *frame);
  // PassArguments when every argument is a value.
  bool PassValues(Variant *frame);
  [[gnu::noinline]] void TakeResultData(TFuncSymbol *func, Variant *cells);
  [[noreturn, gnu::noinline]] void RaiseStray(TFlow flow);
  // A run-ending error met in the callee, reported unless `text` is empty;
  // kept out of line so that its temporaries do not widen every call's frame.
  [[gnu::noinline, gnu::cold]] TFlow EndWithCalleeError(const char *text);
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
  TMethodStaticExpr(TProgram *prog, TNodePlace pos, TMethodSymbol *method, TExprPtr baseNode,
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
  // Self of a static class method: the name of the class (stored into the
  // frame with the arguments).
  Variant SelfValue;
};

class TClassMethodStaticExpr : public TMethodStaticExpr {
public:
  using TMethodStaticExpr::TMethodStaticExpr;
  bool Invoke(TResultUse use, TRaw &result) override;
};

class TConstructorStaticExpr : public TMethodStaticExpr {
public:
  TConstructorStaticExpr(TProgram *prog, TNodePlace pos, TMethodSymbol *method, TExprPtr baseNode,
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
  TMethodVirtualExpr(TProgram *prog, TNodePlace pos, TMethodSymbol *method, TExprPtr baseNode,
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
  TConstructorVirtualExpr(TProgram *prog, TNodePlace pos, TMethodSymbol *method, TExprPtr baseNode,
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
TNodePtr<TFuncExpr> CreateMethodExpr(TProgram *prog, TMethodSymbol *method, TExprPtr baseNode,
                                            TRefKind refKind, bool isStatement, TNodePlace pos);
