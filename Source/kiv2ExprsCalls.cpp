// kiv2ExprsCalls: call nodes. The call protocol (frame, argument pushes,
// display switch, result copy), method dispatch by run-time class, object
// creation and destruction by constructor and destructor calls, and the
// conversion of host errors leaving a callee into script exceptions.
#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "kiv2Exprs.h"
#include "kiv2ExprsCalls.h"
#include "kiv2ExprsCallState.h"
#include "kiv2ExprsFlat.h"
#include "kiv2ExprsOps.h"
#include "kiv2ExprsShapes.h"
#include "kiv2Functions.h"

static constexpr const char *TooManyArgumentsMessage = "Too many arguments!";
static constexpr const char *MoreArgumentsMessage = "More arguments expected!";
static constexpr const char *ArgumentUntypedMessage = "Argument %d expects type \"%s\"";
static constexpr const char *ArgumentTypeMessage = "Argument %d expects type \"%s\" instead of \"%s\"";
static constexpr const char *StrayBreakMessage = "break without for/while/repeat or case";
static constexpr const char *StrayContinueMessage = "continue without for/while/repeat or case";
static constexpr const char *InvalidObjectMessage = "Invalid object reference";
static constexpr const char *AbstractCallMessage = "Can't call a method of an abstract class!";
static constexpr const char *NoBodyMessage = "Function \"%s\" has no implementation";
static constexpr const char *UnknownClassMessage = "Unknown class \"%s\"";
static constexpr const char *MethodNotFoundMessage = "Method \"%s\" not found in class \"%s\"";
static constexpr const char *MethodMismatchMessage =
    "Method \"%s\" of class \"%s\" does not match the parameters of the call";
static constexpr const char *ClassMethodExpectedMessage = "Classmethod or constructor expected";

// ---------------------------------------------------------------------------
// TFuncExpr

TFuncExpr::TFuncExpr(TProgram *prog, TNodePlace pos, TFuncSymbol *function, bool isStatement)
    : TDataExpr(prog, pos, function->Typ),
      Function(function),
      ParamCells(function->ParamCells()),
      IsStatement(isStatement) {
  IsWritable = false;
  if (function->Typ && function->Result) {
    HasResult = true;
    ResultAddr = function->Result->StackAddr;
    ResultIsOneCell = function->Typ->Size == 1;
  }
}

void TFuncExpr::CheckTypes() {
  const std::int32_t paramCount = Function->ParamCount();
  if (Arguments.Count() > paramCount) Prog->Msgs->AddSyntaxStop(SourcePos(), TooManyArgumentsMessage);
  if (Arguments.Count() < paramCount) Prog->Msgs->AddSyntaxStop(SourcePos(), MoreArgumentsMessage);

  for (std::int32_t i = 0; i < paramCount; ++i) {
    TExpr *arg = Arguments.ExprAt(i);
    arg->CheckTypes();
    TParamSymbol *param = Function->ParamAt(i);
    TSymbol *paramType = param->Typ;
    // A var parameter refers to the caller's data itself, so it takes no
    // converted copy: its argument must have the parameter's type.
    const bool isVar = SymbolCast<TVarParamSymbol>(param) != nullptr;
    if (!isVar && paramType == Prog->FloatType() && arg->Typ == Prog->IntegerType()) {
      Arguments.ReplaceAt(i, MakeNode<TFloatExpr>(Prog, arg->Pos, Arguments.Detach(i)));
      arg = Arguments.ExprAt(i);
    }
    if (!arg->Typ)
      Prog->Msgs->AddSyntaxError(arg->SourcePos(), Format(ArgumentUntypedMessage, i, paramType->DisplayName()));
    else if (!paramType->Accepts(arg->Typ))
      Prog->Msgs->AddSyntaxError(arg->SourcePos(),
                                 Format(ArgumentTypeMessage, i, paramType->DisplayName(), arg->Typ->DisplayName()));
  }
}

void TFuncExpr::Prepare() {
  for (auto &arg : Arguments.Items) PrepareNode(arg);
  BuildArguments();
  CallerLevel = Prog->Level();
  Direct = typeid(*this) == typeid(TFuncExpr);
  AllValues = std::all_of(ArgPlan.begin(), ArgPlan.end(),
                          [](const TArgument &arg) { return arg.Pass == TArgument::TPass::Value; });
}

void TFuncExpr::BuildArguments() {
  const std::int32_t count = std::min(Arguments.Count(), Function->ParamCount());
  ArgPlan.Reset(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    TExpr *arg = Arguments.ExprAt(i);
    TParamSymbol *param = Function->ParamAt(i);
    TArgument plan{TArgument::TPass::Value, ClassifyOperand(arg), param->StackAddr, 1};
    // Data that is not a plain value: a var parameter takes its place, a
    // parameter of several cells a copy of all of them.
    if (DataNode(arg)) {
      if (SymbolCast<TVarParamSymbol>(param)) {
        plan.Pass = TArgument::TPass::Address;
      } else if (param->Size >= 2) {
        plan.Pass = TArgument::TPass::Data;
        plan.Size = arg->Typ ? arg->Typ->Size : 1;
      }
    }
    ArgPlan.Add(plan);
  }
}

TExprPtr TFuncExpr::Optimize() {
  if (!Function->ExecutableRef) return nullptr;
  return Function->ExecutableRef->OptimizeCall(this);
}

// The Self of a call that is no method's.
static const Variant NoSelf;

bool TFuncExpr::Invoke(TResultUse use, TRaw &result) { return CallFor(Function, NoSelf, use, result); }

bool TFuncExpr::Eval(Variant &out) {
  TRaw result{0, 0};
  if (!Invoke(TResultUse::Value, result)) return false;
  out.AssignRaw(result);
  return true;
}

TRaw TFuncExpr::EvalRaw() {
  // A plain call is a tail call: no frame of the node's stays under the callee.
  if (Direct) return CallFunction(Function, NoSelf, TResultUse::Value);
  TRaw result{0, 0};
  if (!Invoke(TResultUse::Value, result)) return TRaw{RawRaise, 0};
  return result;
}

bool TFuncExpr::Flatten(TFlatBuilder &builder) { return builder.CallStatement(this); }

TFlow TFuncExpr::Execute() {
  if (Direct) return CallFunction(Function, NoSelf, TResultUse::Discard).Kind == RawRaise ? TFlow::Raise : TFlow::Normal;
  TRaw unused{0, 0};
  return Invoke(TResultUse::Discard, unused) ? TFlow::Normal : TFlow::Raise;
}

Variant *TFuncExpr::Ref() {
  TRaw unused{0, 0};
  if (!Invoke(TResultUse::Data, unused)) return nullptr;
  return ResultData.data() + Addr;
}

TScriptObj *TFuncExpr::RequireObject(const Variant &ref) {
  TScriptObj *obj = Prog->FindObject(ref.IsIntegerKind() ? ref.RawInt() : AtNode(this, [&] { return ref.ToInteger(); }));
  if (!obj) Prog->Msgs->AddRuntimeStop(SourcePos(), InvalidObjectMessage);
  return obj;
}

void TFuncExpr::RaiseNotImplemented(TFuncSymbol *func) {
  if (IsMethod) Prog->Msgs->AddRuntimeStop(SourcePos(), AbstractCallMessage);
  Prog->Msgs->AddRuntimeStop(SourcePos(), Format(NoBodyMessage, func->Name));
}

void TFuncExpr::RaiseTooDeep() { Prog->Msgs->AddRuntimeStop(SourcePos(), "Maximal recursion depth exceeded"); }

void TFuncExpr::RaiseTooMuchData() { Prog->Msgs->AddRuntimeStop(SourcePos(), Stack()->OverflowMessage()); }

// One argument passed as a value; false when a script exception is in flight.
[[gnu::always_inline]] static inline bool PassValue(const TArgument &arg, Variant &cell) {
  switch (arg.Source.Shape) {
    case TShape::Var: cell = (*arg.Source.Base)[arg.Source.Addr]; return true;
    case TShape::Const: cell = *arg.Source.Cell; return true;
    default: {
      const TRaw value = arg.Source.Node->EvalRaw();
      if (value.Kind == RawRaise) return false;
      cell.AssignRaw(value);
      return true;
    }
  }
}

bool TFuncExpr::PassValues(Variant *frame) {
  for (const TArgument &arg : ArgPlan)
    if (!PassValue(arg, frame[arg.ParamAddr])) return false;
  return true;
}

bool TFuncExpr::PassArguments(Variant *frame) {
  for (const TArgument &arg : ArgPlan) {
    Variant &cell = frame[arg.ParamAddr];
    switch (arg.Pass) {
      case TArgument::TPass::Value:
        if (!PassValue(arg, cell)) return false;
        break;
      case TArgument::TPass::Data: {
        const Variant *source = static_cast<TDataExpr *>(arg.Source.Node)->Ref();
        if (!source) return false;
        for (std::int32_t k = 0; k < arg.Size; ++k) (&cell)[k] = source[k];
        break;
      }
      case TArgument::TPass::Address: {
        const Variant *place = static_cast<TDataExpr *>(arg.Source.Node)->Ref();
        if (!place) return false;
        cell = Variant(static_cast<std::int32_t>(place - Stack()->Cells));
        break;
      }
    }
  }
  return true;
}

TRaw TFuncExpr::CallOnNewStack(TFuncSymbol *func, const Variant &self, TResultUse use) {
  // The call and all it calls go on on a fresh stack segment.
  TRaw result{0, 0};
  Prog->ContinueOnNewStack(SourcePos(), [&] { result = CallFunction(func, self, use); });
  return result;
}

void TFuncExpr::TakeResultData(TFuncSymbol *func, Variant *cells) {
  const std::size_t size = static_cast<std::size_t>(func->Typ->Size);
  ResultData.resize(size);
  for (std::size_t k = 0; k < size; ++k) ResultData[k] = std::move(cells[k]);
}

void TFuncExpr::RaiseStray(TFlow flow) {
  Prog->Msgs->AddRuntimeStop(SourcePos(), flow == TFlow::Break ? StrayBreakMessage : StrayContinueMessage);
}

TFlow TFuncExpr::EndWithCalleeError(const char *text) {
  // Reported already, or one that reports itself through its text: at the
  // callee's statement it was met in, else at the call (the data-size limit
  // met by the callee's locals, a limit met by a host function). From here
  // the run's end travels up as a status, not by unwinding every call above.
  const TExpr *noted = Prog->Root->Statement;
  if (*text) Prog->Msgs->AddRuntimeError(noted ? noted->SourcePos() : SourcePos(), text);
  return Prog->EndWithReportedError();
}

TRaw TFuncExpr::CallFunction(TFuncSymbol *func, const Variant &self, TResultUse use) {
  if (Prog->NativeStackLow()) [[unlikely]] return CallOnNewStack(func, self, use);
  if (IsStatement) Step();
  IExecutable *executable = func->ExecutableRef.get();
  if (!executable || (IsMethod && static_cast<TMethodSymbol *>(func)->IsAbstract)) RaiseNotImplemented(func);

  TProgram *root = Prog->Root;
  const bool debugging = root->IsDebugging;
  if (debugging && root->Debugger) root->Debugger->FunctionEntered(Prog, this);
  // The native stack was checked above.
  if (root->CallDepth >= root->CallDepthLimit) RaiseTooDeep();
  ++root->CallDepth;

  TStack &stack = *Stack();
  const std::int32_t top = stack.StackPointer;
  if (!stack.Fits(ParamCells)) {
    Prog->LeaveCall();
    RaiseTooMuchData();
  }
  stack.StackPointer = top + ParamCells;
  TCallFrame frame(this, top, debugging);
  // The callee's frame starts where the parameter cells end; the cells never
  // move, so they are filled in place while the arguments run code.
  Variant *cells = stack.Cells + top + ParamCells;
  if (!(AllValues ? PassValues(cells) : PassArguments(cells))) return TRaw{RawRaise, 0};
  if (HasResult) {
    if (ResultIsOneCell)
      cells[ResultAddr] = func->InitialResult;
    else
      func->Typ->InitCells(cells + ResultAddr);
  }
  if (IsMethod) cells[SelfAddr] = self;

  frame.OpenAt(top + ParamCells, CallerLevel, HostCall);
  TFlow flow;
  try {
    // A script body pushes its locals above the frame base; the frame
    // releases them.
    TProcedure *body = func->ScriptBody;
    if (!body)
      flow = executable->Call(Prog, func);
    else if (Prog->Root->CallDepth > FlatCallDepth && body->FlatForm()) [[unlikely]]
      flow = RunFlat(*body->FlatForm(), this);
    else if (TExpr *plain = body->PlainBody())
      flow = plain->Execute();
    else
      flow = body->RunInOpenFrame();
  } catch (const EExit &) {
    flow = TFlow::Normal;
  } catch (const EBreak &) {
    flow = TFlow::Break;
  } catch (const EContinue &) {
    flow = TFlow::Continue;
  } catch (const EScriptError &e) {
    flow = EndWithCalleeError(e.what());
  } catch (const std::bad_alloc &) {
    // Outside the callee's statements the caller's statement reports it.
    if (!frame.Noted()) throw;
    flow = EndWithCalleeError(OutOfMemoryMessage);
  } catch (...) {
    // A host error leaving the callee becomes an EOrlo object in flight.
    frame.Close();
    Prog->RaiseCurrentException(SourcePos());
    return TRaw{RawRaise, 0};
  }
  switch (flow) {
    case TFlow::Raise: return TRaw{RawRaise, 0};
    case TFlow::Break:
    case TFlow::Continue: RaiseStray(flow);
    default: break;
  }
  if (HasResult) {
    // The cells are cleared when the frame goes, so they may be moved out.
    Variant *cellsOfResult = cells + ResultAddr;
    if (use == TResultUse::Value) return cellsOfResult[Addr].TakeRaw();
    if (use == TResultUse::Data) TakeResultData(func, cellsOfResult);
  }
  return TRaw{0, 0};
}

// ---------------------------------------------------------------------------
// Host errors as script exceptions

std::string HostExceptionClassName(const std::exception &e) {
  if (dynamic_cast<const EFloatError *>(&e)) {
    const std::string_view text = e.what();
    if (text == "Floating point division by zero") return "EZeroDivide";
    if (text == "Invalid floating point operation") return "EInvalidOp";
    if (text == "Floating point overflow") return "EOverflow";
    return "EMathError";
  }
  if (dynamic_cast<const EVariantError *>(&e)) {
    if (std::string_view(e.what()) == "Division by zero") return "EDivByZero";
    return "EVariantError";
  }
  if (dynamic_cast<const EConvertError *>(&e)) return "EConvertError";
  if (dynamic_cast<const std::bad_alloc *>(&e)) return "EOutOfMemory";
  if (dynamic_cast<const std::out_of_range *>(&e) || dynamic_cast<const std::range_error *>(&e))
    return "ERangeError";
  if (dynamic_cast<const std::invalid_argument *>(&e)) return "EArgumentException";
  return "Exception";
}

// The system table's EOrlo, reached through the program-info layer like any
// host code would; looked up in the system table itself so that a script
// declaration named EOrlo cannot hide it.
TScriptObj *CreateHostExceptionObject(TProgram *prog, const std::string &className, const std::string &message) {
  TSymbolTable *table = prog->Root->RootTable;
  if (table && table->ParentCount() > 0) table = table->ParentAt(0);
  if (!table) table = prog->Table;
  TProgramInfo info(table, prog);
  IInfoPtr orlo = info.Vars("EOrlo");
  if (!orlo) throw std::runtime_error("Class \"EOrlo\" not found");
  IInfoPtr created = orlo->GetMethod("Create")->Call({Variant(className), Variant(message)});
  if (!created) return nullptr;
  return prog->FindObject(created->GetValue().ToInteger());
}

// ---------------------------------------------------------------------------
// Static method calls

// The class a base node's type denotes: the class of an object type, the
// referred class of a class-reference type.
static TClassSymbol *ClassOfBaseType(TSymbol *type) {
  if (auto *cls = SymbolCast<TClassSymbol>(type)) return cls;
  if (auto *classOf = SymbolCast<TClassOfSymbol>(type)) return SymbolCast<TClassSymbol>(classOf->Typ);
  return nullptr;
}

TMethodStaticExpr::TMethodStaticExpr(TProgram *prog, TNodePlace pos, TMethodSymbol *method,
                                     TExprPtr baseNode, bool isStatement)
    : TFuncExpr(prog, pos, method, isStatement), BaseNode(std::move(baseNode)) {
  IsMethod = true;
  if (method->SelfVariable) SelfAddr = method->SelfVariable->StackAddr;
  if (method->IsClassMethod)
    SelfCheck = TSelfCheck::None;
  else if (method->Kind == fkConstructor || method->Kind == fkDestructor)
    SelfCheck = TSelfCheck::Object;
  else
    SelfCheck = TSelfCheck::NilOrObject;
  // A constructor through an object yields the object.
  if (method->Kind == fkConstructor && ResultData.empty()) ResultData.resize(1);
  // Self of a static class method is the name of the class the base's type
  // denotes.
  if (method->IsClassMethod && BaseNode) {
    if (TClassSymbol *cls = ClassOfBaseType(BaseNode->Typ)) SelfValue = Variant(cls->Name);
  }
}

void TMethodStaticExpr::Prepare() {
  TFuncExpr::Prepare();
  PrepareNode(BaseNode);
}

// The Self value a method call runs with; false when evaluating it raised.
static bool EvalSelf(TMethodStaticExpr *node, Variant &self) { return node->BaseNode->Eval(self); }

bool TMethodStaticExpr::Invoke(TResultUse use, TRaw &result) {
  Variant self;
  if (!EvalSelf(this, self)) return false;
  switch (SelfCheck) {
    case TSelfCheck::None:
      break;
    case TSelfCheck::NilOrObject:
      if ((self.IsIntegerKind() ? self.RawInt() : AtNode(this, [&] { return self.ToInteger(); })) != 0)
        RequireObject(self);
      break;
    case TSelfCheck::Object:
      RequireObject(self);
      break;
  }
  TFuncSymbol *func = Function;
  if (func->Kind == fkConstructor) {
    if (!CallFor(func, self, TResultUse::Discard, result)) return false;
    ResultData.assign(1, self);
    result = self.CopyRaw();
    return true;
  }
  return CallFor(func, self, use, result);
}

bool TClassMethodStaticExpr::Invoke(TResultUse use, TRaw &result) { return CallFor(Function, SelfValue, use, result); }

TConstructorStaticExpr::TConstructorStaticExpr(TProgram *prog, TNodePlace pos, TMethodSymbol *method,
                                               TExprPtr baseNode, bool isStatement)
    : TMethodStaticExpr(prog, pos, method, std::move(baseNode), isStatement) {
  Typ = ClassOfBaseType(BaseNode->Typ);
  HasResult = false;
  ResultData.assign(1, Variant());
}

// Creates and registers a new object of `cls`; returns its Id.
static std::int32_t CreateObject(TProgram *prog, TClassSymbol *cls, const std::shared_ptr<void> &externalObject) {
  auto obj = std::make_unique<TScriptObj>(cls);
  obj->ExternalObject = externalObject;
  return prog->RegisterObject(std::move(obj));
}

bool TConstructorStaticExpr::Invoke(TResultUse, TRaw &result) {
  const Variant id(CreateObject(Prog, static_cast<TClassSymbol *>(Typ), ExternalObject));
  if (!CallFor(Function, id, TResultUse::Discard, result)) return false;
  ResultData[0] = id;
  result = id.CopyRaw();
  return true;
}

bool TDestructorStaticExpr::Invoke(TResultUse, TRaw &result) {
  Variant self;
  if (!EvalSelf(this, self)) return false;
  const std::int32_t id = RequireObject(self)->Id;
  if (!CallFor(Function, self, TResultUse::Discard, result)) return false;
  Prog->ReleaseObject(id);
  result = TRaw{0, 0};
  return true;
}

// ---------------------------------------------------------------------------
// Virtual method calls

TMethodVirtualExpr::TMethodVirtualExpr(TProgram *prog, TNodePlace pos, TMethodSymbol *method,
                                       TExprPtr baseNode, bool isStatement)
    : TMethodStaticExpr(prog, pos, method, std::move(baseNode), isStatement),
      MethodName(method->Name),
      Scope(prog->Table) {
  prog->NoteTableLink();
}

void TMethodVirtualExpr::ResolveVirtualMethod(TClassSymbol *cls) {
  // A call site mostly sees a few classes: the last ones seen and what they
  // resolved to are kept, so that dispatch costs a few pointer comparisons.
  for (const TDispatch &seen : Seen) {
    if (seen.Class == cls) {
      Function = seen.Method;
      CachedClassName = seen.ClassName;
      return;
    }
  }
  {
    TMethodSymbol *method = cls->ResolveVirtualMethod(MethodName);
    if (!method) Prog->Msgs->AddRuntimeStop(SourcePos(), Format(MethodNotFoundMessage, MethodName, cls->DisplayName()));
    // The frame is laid out for the method the call was compiled for; a
    // method found by name in an unrelated class (through a type cast) must
    // read its parameters, Result and Self at the same places.
    const bool sameLayout = method->ParamCells() == ParamCells &&
                            (!HasResult || (method->Result && method->Result->StackAddr == ResultAddr)) &&
                            method->SelfVariable && method->SelfVariable->StackAddr == SelfAddr;
    if (!sameLayout)
      Prog->Msgs->AddRuntimeStop(SourcePos(), Format(MethodMismatchMessage, MethodName, cls->DisplayName()));
    TDispatch &slot = Seen[NextSeen];
    NextSeen = (NextSeen + 1) % SeenClasses;
    slot.Class = cls;
    slot.Method = method;
    slot.ClassName = Variant(cls->Name);
    Function = method;
    CachedClassName = slot.ClassName;
  }
}

TClassSymbol *TMethodVirtualExpr::ClassNamed(const Variant &name) {
  const std::string text = name.ToString();
  TSymbolTable *table = Scope;
  if (!NamedClass || table != NamedClassTable || !SameName(text, NamedClassKey)) {
    TClassSymbol *cls = text.empty() ? nullptr : SymbolCast<TClassSymbol>(table->Lookup(text));
    if (!cls) Prog->Msgs->AddRuntimeStop(SourcePos(), Format(UnknownClassMessage, text));
    NamedClass = cls;
    NamedClassTable = table;
    NamedClassKey = text;
  }
  return NamedClass;
}

bool TMethodVirtualExpr::Invoke(TResultUse use, TRaw &result) {
  Variant self;
  if (!EvalSelf(this, self)) return false;
  TScriptObj *obj = RequireObject(self);
  const std::int32_t id = obj->Id;
  ResolveVirtualMethod(obj->ClassSym);
  TFuncSymbol *func = Function;
  if (func->Kind == fkConstructor) {
    if (!CallFor(func, self, TResultUse::Discard, result)) return false;
    const Variant value(id);
    ResultData.assign(1, value);
    result = value.CopyRaw();
    return true;
  }
  return CallFor(func, self, use, result);
}

bool TClassMethodVirtualExpr::Invoke(TResultUse use, TRaw &result) {
  Variant name;
  if (!BaseNode->Eval(name)) return false;
  ResolveVirtualMethod(ClassNamed(name));
  return CallFor(Function, name, use, result);
}

bool TClassMethodObjVirtualExpr::Invoke(TResultUse use, TRaw &result) {
  Variant ref;
  if (!BaseNode->Eval(ref)) return false;
  TScriptObj *obj = RequireObject(ref);
  ResolveVirtualMethod(obj->ClassSym);
  return CallFor(Function, ResolvedClassName(), use, result);
}

TConstructorVirtualExpr::TConstructorVirtualExpr(TProgram *prog, TNodePlace pos, TMethodSymbol *method,
                                                 TExprPtr baseNode, bool isStatement)
    : TMethodVirtualExpr(prog, pos, method, std::move(baseNode), isStatement) {
  Typ = ClassOfBaseType(BaseNode->Typ);
  HasResult = false;
  ResultData.assign(1, Variant());
}

bool TConstructorVirtualExpr::Invoke(TResultUse, TRaw &result) {
  Variant name;
  if (!BaseNode->Eval(name)) return false;
  TClassSymbol *cls = ClassNamed(name);
  ResolveVirtualMethod(cls);
  TFuncSymbol *func = Function;
  const Variant id(CreateObject(Prog, cls, ExternalObject));
  if (!CallFor(func, id, TResultUse::Discard, result)) return false;
  ResultData[0] = id;
  result = id.CopyRaw();
  return true;
}

bool TDestructorVirtualExpr::Invoke(TResultUse, TRaw &result) {
  Variant self;
  if (!EvalSelf(this, self)) return false;
  return Destroy(self, result);
}

bool TDestructorVirtualExpr::Destroy(const Variant &self, TRaw &result) {
  TScriptObj *obj = RequireObject(self);
  const std::int32_t id = obj->Id;
  ResolveVirtualMethod(obj->ClassSym);
  if (!CallFor(Function, self, TResultUse::Discard, result)) return false;
  Prog->ReleaseObject(id);
  result = TRaw{0, 0};
  return true;
}

// x.Free: nothing for nil; otherwise the object's most derived destructor
// runs and the object goes.
class TFreeExpr final : public TDestructorVirtualExpr {
public:
  using TDestructorVirtualExpr::TDestructorVirtualExpr;
  bool Invoke(TResultUse, TRaw &result) override {
    Variant self;
    if (!BaseNode->Eval(self)) return false;
    if ((self.IsIntegerKind() ? self.RawInt() : AtNode(this, [&] { return self.ToInteger(); })) == 0) {
      result = TRaw{0, 0};
      return true;
    }
    return Destroy(self, result);
  }
};

TExprPtr CreateFreeExpr(TMethodStaticExpr &call, TMethodSymbol *destroy) {
  auto node = MakeNode<TFreeExpr>(call.Prog, call.Pos, destroy, std::move(call.BaseNode), call.IsStatement);
  // The base node is prepared already, and Free has no arguments.
  node->CallerLevel = call.CallerLevel;
  return node;
}

// ---------------------------------------------------------------------------
// Choosing the node of a method call

TNodePtr<TFuncExpr> CreateMethodExpr(TProgram *prog, TMethodSymbol *method, TExprPtr baseNode,
                                            TRefKind refKind, bool isStatement, TNodePlace pos) {
  const bool throughClass = refKind == rkClassOf;
  const bool isVirtual = method->IsVirtual || method->IsOverride;
  switch (method->Kind) {
    case fkConstructor: {
      if (throughClass) {
        if (isVirtual)
          return MakeNode<TConstructorVirtualExpr>(prog, pos, method, std::move(baseNode), isStatement);
        return MakeNode<TConstructorStaticExpr>(prog, pos, method, std::move(baseNode), isStatement);
      }
      // Through an object the constructor runs on that object and yields it.
      TSymbol *baseType = baseNode->Typ;
      TNodePtr<TFuncExpr> node;
      if (isVirtual)
        node = MakeNode<TMethodVirtualExpr>(prog, pos, method, std::move(baseNode), isStatement);
      else
        node = MakeNode<TMethodStaticExpr>(prog, pos, method, std::move(baseNode), isStatement);
      node->Typ = baseType;
      return node;
    }
    case fkDestructor:
      if (throughClass) throw std::runtime_error(ClassMethodExpectedMessage);
      if (isVirtual)
        return MakeNode<TDestructorVirtualExpr>(prog, pos, method, std::move(baseNode), isStatement);
      return MakeNode<TDestructorStaticExpr>(prog, pos, method, std::move(baseNode), isStatement);
    default:
      if (method->IsClassMethod) {
        if (!isVirtual)
          return MakeNode<TClassMethodStaticExpr>(prog, pos, method, std::move(baseNode), isStatement);
        if (throughClass)
          return MakeNode<TClassMethodVirtualExpr>(prog, pos, method, std::move(baseNode), isStatement);
        return MakeNode<TClassMethodObjVirtualExpr>(prog, pos, method, std::move(baseNode), isStatement);
      }
      if (throughClass) throw std::runtime_error(ClassMethodExpectedMessage);
      if (isVirtual)
        return MakeNode<TMethodVirtualExpr>(prog, pos, method, std::move(baseNode), isStatement);
      return MakeNode<TMethodStaticExpr>(prog, pos, method, std::move(baseNode), isStatement);
  }
}

TExprPtr IExecutable::SpecializeCall(TFuncExpr *) { return nullptr; }

TExprPtr TFuncExpr::Specialize() {
  IExecutable *executable = Function->ExecutableRef.get();
  if (!executable || HostCall) return nullptr;
  return executable->SpecializeCall(this);
}
