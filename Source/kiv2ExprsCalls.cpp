// kiv2ExprsCalls: call nodes. The call protocol (frame, argument pushes,
// display switch, result copy), method dispatch by run-time class, object
// creation and destruction by constructor and destructor calls, and the
// conversion of host errors leaving a callee into script exceptions.
#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "kiv2Exprs.h"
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

TFuncExpr::TFuncExpr(TProgram *prog, const TSourcePos &pos, TFuncSymbol *function, bool isStatement)
    : TDataExpr(prog, pos, function->Typ),
      Function(function),
      IsStatement(isStatement),
      ParamCells(function->ParamCells()) {
  IsWritable = false;
  if (function->Typ && function->Result) {
    HasResult = true;
    ResultAddr = function->Result->StackAddr;
    const std::int32_t size = function->Typ->Size;
    ResultData.resize(static_cast<std::size_t>(size));
    TData initial(static_cast<std::size_t>(size));
    function->Typ->InitializeCells(initial, 0);
    InitialResult = std::make_unique<TConstExpr>(prog, pos, function->Typ, std::move(initial));
  }
}

void TFuncExpr::CheckTypes() {
  const std::int32_t paramCount = Function->ParamCount();
  if (Arguments.Count() > paramCount) Prog->Msgs->AddSyntaxStop(Pos, TooManyArgumentsMessage);
  if (Arguments.Count() < paramCount) Prog->Msgs->AddSyntaxStop(Pos, MoreArgumentsMessage);

  for (std::int32_t i = 0; i < paramCount; ++i) {
    TExpr *arg = Arguments.ExprAt(i);
    arg->CheckTypes();
    TParamSymbol *param = Function->ParamAt(i);
    TSymbol *paramType = param->Typ;
    // A var parameter refers to the caller's data itself, so it takes no
    // converted copy: its argument must have the parameter's type.
    const bool isVar = dynamic_cast<TVarParamSymbol *>(param) != nullptr;
    if (!isVar && paramType == Prog->FloatType && arg->Typ == Prog->IntegerType) {
      Arguments.ReplaceAt(i, std::make_unique<TFloatExpr>(Prog, arg->Pos, Arguments.Detach(i)));
      arg = Arguments.ExprAt(i);
    }
    if (!arg->Typ)
      Prog->Msgs->AddSyntaxError(arg->Pos, Format(ArgumentUntypedMessage, i, paramType->DisplayName()));
    else if (!paramType->Accepts(arg->Typ))
      Prog->Msgs->AddSyntaxError(arg->Pos,
                                 Format(ArgumentTypeMessage, i, paramType->DisplayName(), arg->Typ->DisplayName()));
  }
}

void TFuncExpr::Prepare() {
  for (auto &arg : Arguments.Items) arg->Prepare();
  BuildPushList();
  CallerLevel = Prog->Level();
}

void TFuncExpr::BuildPushList() {
  PushList.clear();
  const std::int32_t count = std::min(Arguments.Count(), Function->ParamCount());
  PushList.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    TExpr *arg = Arguments.ExprAt(i);
    TParamSymbol *param = Function->ParamAt(i);
    const bool isData = dynamic_cast<TDataExpr *>(arg) != nullptr;
    if (isData && dynamic_cast<TVarParamSymbol *>(param))
      PushList.push_back(std::make_unique<TPushAddrExpr>(Prog, arg->Pos, param->StackAddr, arg));
    else if (isData && param->Size >= 2)
      PushList.push_back(std::make_unique<TPushDataExpr>(Prog, arg->Pos, param->StackAddr, arg));
    else
      PushList.push_back(std::make_unique<TPushResultExpr>(Prog, arg->Pos, param->StackAddr, arg));
  }
  // The callee's Result starts from its type's initial value on every call:
  // CallFunction copies InitialResult's cells after the pushes.
}

TExprPtr TFuncExpr::Optimize() {
  if (!Function->ExecutableRef) return nullptr;
  return Function->ExecutableRef->OptimizeCall(this);
}

Variant TFuncExpr::Evaluate() {
  CallFunction(Function, SelfValue);
  return HasResult ? ResultData[static_cast<std::size_t>(Addr)] : Variant();
}

TFlow TFuncExpr::Execute() {
  Evaluate();
  return TFlow::Normal;
}

TData &TFuncExpr::GetDataArray() {
  Evaluate();
  return ResultData;
}

TScriptObj *TFuncExpr::RequireObject(const Variant &ref) {
  TScriptObj *obj = Prog->FindObject(ref.ToInteger());
  if (!obj) Prog->Msgs->AddRuntimeStop(Pos, InvalidObjectMessage);
  return obj;
}

void TFuncExpr::RaiseNotImplemented(TFuncSymbol *func) {
  if (IsMethod) Prog->Msgs->AddRuntimeStop(Pos, AbstractCallMessage);
  Prog->Msgs->AddRuntimeStop(Pos, Format(NoBodyMessage, func->Name));
}

void TFuncExpr::CallFunction(TFuncSymbol *func, const Variant &self) {
  if (IsStatement) Prog->Step(this);
  IExecutable *executable = func->ExecutableRef.get();
  if (!executable || (IsMethod && static_cast<TMethodSymbol *>(func)->IsAbstract)) RaiseNotImplemented(func);

  TProgram *root = Prog->Root;
  if (root->IsDebugging && root->Debugger) root->Debugger->FunctionEntered(Prog, this);
  Prog->EnterCall(Pos);

  TStack &stack = *Stack;
  try {
    stack.Push(ParamCells);
  } catch (const EScriptError &e) {
    Prog->LeaveCall();
    // The data-size limit reports itself through its text.
    if (*e.what()) Prog->Msgs->AddRuntimeStop(Pos, e.what());
    throw;
  }
  try {
    for (auto &push : PushList) push->PushArgument();
  } catch (...) {
    // An argument failed: give the reserved cells back so that a handler
    // further out finds the stack as it was.
    stack.Pop(ParamCells);
    Prog->LeaveCall();
    throw;
  }
  // Pushing may have moved the cells; index them only now.
  Variant *frame = stack.Data.data() + stack.StackPointer;
  if (InitialResult) {
    const TData &initial = InitialResult->Data;
    for (std::size_t k = 0; k < initial.size(); ++k) frame[ResultAddr + static_cast<std::ptrdiff_t>(k)] = initial[k];
  }
  if (IsMethod) frame[SelfAddr] = self;

  const std::int32_t savedBase = stack.OpenFrame();
  const std::int32_t callerFrame =
      HostCall ? stack.LevelBases[static_cast<std::size_t>(CallerLevel)] : savedBase;
  const std::int32_t savedLevelBase = stack.ExchangeLevelBase(CallerLevel, callerFrame);
  TFlow flow;
  try {
    flow = executable->Call(Prog, func);
  } catch (...) {
    FinishCall(savedBase, savedLevelBase);
    MapCalleeException(Prog, Pos);
    return;
  }
  FinishCall(savedBase, savedLevelBase);
  if (flow == TFlow::Break) Prog->Msgs->AddRuntimeStop(Pos, StrayBreakMessage);
  if (flow == TFlow::Continue) Prog->Msgs->AddRuntimeStop(Pos, StrayContinueMessage);
}

// Releases the frame of a call, normally or after an exception, and keeps the
// result.
void TFuncExpr::FinishCall(std::int32_t savedBase, std::int32_t savedLevelBase) {
  TStack &stack = *Stack;
  stack.CloseFrame(savedBase);
  stack.ExchangeLevelBase(CallerLevel, savedLevelBase);
  if (HasResult) {
    // The cells are cleared by Pop right after, so they may be moved out.
    Variant *cells = stack.Data.data() + stack.StackPointer + ResultAddr;
    for (std::size_t k = 0; k < ResultData.size(); ++k) ResultData[k] = std::move(cells[k]);
  }
  stack.Pop(ParamCells);
  Prog->LeaveCall();
  TProgram *root = Prog->Root;
  if (root->IsDebugging && root->Debugger) root->Debugger->FunctionLeft(Prog, this);
}

void MapCalleeException(TProgram *prog, const TSourcePos &pos) {
  try {
    throw;
  } catch (const EScriptException &) {
    throw;
  } catch (const EScriptError &e) {
    if (*e.what()) prog->Msgs->AddRuntimeStop(pos, e.what());
    throw;
  } catch (const EExit &) {
    return;
  } catch (const EBreak &) {
    prog->Msgs->AddRuntimeStop(pos, StrayBreakMessage);
  } catch (const EContinue &) {
    prog->Msgs->AddRuntimeStop(pos, StrayContinueMessage);
  } catch (const std::exception &e) {
    const std::string message = e.what();
    TScriptObj *obj = CreateHostExceptionObject(prog, HostExceptionClassName(e), message);
    throw EScriptException(message, pos, obj ? obj->Id : 0);
  }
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
  if (auto *cls = dynamic_cast<TClassSymbol *>(type)) return cls;
  if (auto *classOf = dynamic_cast<TClassOfSymbol *>(type)) return dynamic_cast<TClassSymbol *>(classOf->Typ);
  return nullptr;
}

TMethodStaticExpr::TMethodStaticExpr(TProgram *prog, const TSourcePos &pos, TMethodSymbol *method,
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
  BaseNode->Prepare();
}

Variant TMethodStaticExpr::Evaluate() {
  const Variant self = BaseNode->Evaluate();
  switch (SelfCheck) {
    case TSelfCheck::None:
      break;
    case TSelfCheck::NilOrObject:
      if (self.ToInteger() != 0) RequireObject(self);
      break;
    case TSelfCheck::Object:
      RequireObject(self);
      break;
  }
  TFuncSymbol *func = Function;
  CallFunction(func, self);
  if (func->Kind == fkConstructor) {
    ResultData[0] = self;
    return self;
  }
  return HasResult ? ResultData[static_cast<std::size_t>(Addr)] : Variant();
}

Variant TClassMethodStaticExpr::Evaluate() {
  CallFunction(Function, SelfValue);
  return HasResult ? ResultData[static_cast<std::size_t>(Addr)] : Variant();
}

TConstructorStaticExpr::TConstructorStaticExpr(TProgram *prog, const TSourcePos &pos, TMethodSymbol *method,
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

Variant TConstructorStaticExpr::Evaluate() {
  const Variant id(CreateObject(Prog, static_cast<TClassSymbol *>(Typ), ExternalObject));
  CallFunction(Function, id);
  ResultData[0] = id;
  return id;
}

Variant TDestructorStaticExpr::Evaluate() {
  const Variant self = BaseNode->Evaluate();
  const std::int32_t id = RequireObject(self)->Id;
  CallFunction(Function, self);
  Prog->ReleaseObject(id);
  return Variant();
}

// ---------------------------------------------------------------------------
// Virtual method calls

TMethodVirtualExpr::TMethodVirtualExpr(TProgram *prog, const TSourcePos &pos, TMethodSymbol *method,
                                       TExprPtr baseNode, bool isStatement)
    : TMethodStaticExpr(prog, pos, method, std::move(baseNode), isStatement), MethodName(method->Name) {}

void TMethodVirtualExpr::ResolveVirtualMethod(TClassSymbol *cls) {
  if (cls != CachedClass) {
    TMethodSymbol *method = cls->ResolveVirtualMethod(MethodName);
    if (!method) Prog->Msgs->AddRuntimeStop(Pos, Format(MethodNotFoundMessage, MethodName, cls->DisplayName()));
    // The frame is laid out for the method the call was compiled for; a
    // method found by name in an unrelated class (through a type cast) must
    // read its parameters, Result and Self at the same places.
    const bool sameLayout = method->ParamCells() == ParamCells &&
                            (!HasResult || (method->Result && method->Result->StackAddr == ResultAddr)) &&
                            method->SelfVariable && method->SelfVariable->StackAddr == SelfAddr;
    if (!sameLayout)
      Prog->Msgs->AddRuntimeStop(Pos, Format(MethodMismatchMessage, MethodName, cls->DisplayName()));
    CachedClass = cls;
    CachedMethod = method;
    CachedClassName = Variant(cls->Name);
  }
  Function = CachedMethod;
}

TClassSymbol *TMethodVirtualExpr::ClassNamed(const Variant &name) {
  const std::string text = name.ToString();
  TSymbolTable *table = Prog->Table;
  if (!NamedClass || table != NamedClassTable || !SameName(text, NamedClassKey)) {
    TClassSymbol *cls = text.empty() ? nullptr : dynamic_cast<TClassSymbol *>(table->Lookup(text));
    if (!cls) Prog->Msgs->AddRuntimeStop(Pos, Format(UnknownClassMessage, text));
    NamedClass = cls;
    NamedClassTable = table;
    NamedClassKey = text;
  }
  return NamedClass;
}

Variant TMethodVirtualExpr::Evaluate() {
  const Variant self = BaseNode->Evaluate();
  TScriptObj *obj = RequireObject(self);
  const std::int32_t id = obj->Id;
  ResolveVirtualMethod(obj->ClassSym);
  TFuncSymbol *func = Function;
  CallFunction(func, self);
  if (func->Kind == fkConstructor) {
    const Variant value(id);
    ResultData[0] = value;
    return value;
  }
  return HasResult ? ResultData[static_cast<std::size_t>(Addr)] : Variant();
}

Variant TClassMethodVirtualExpr::Evaluate() {
  const Variant name = BaseNode->Evaluate();
  ResolveVirtualMethod(ClassNamed(name));
  CallFunction(Function, name);
  return HasResult ? ResultData[static_cast<std::size_t>(Addr)] : Variant();
}

Variant TClassMethodObjVirtualExpr::Evaluate() {
  TScriptObj *obj = RequireObject(BaseNode->Evaluate());
  ResolveVirtualMethod(obj->ClassSym);
  CallFunction(Function, ResolvedClassName());
  return HasResult ? ResultData[static_cast<std::size_t>(Addr)] : Variant();
}

TConstructorVirtualExpr::TConstructorVirtualExpr(TProgram *prog, const TSourcePos &pos, TMethodSymbol *method,
                                                 TExprPtr baseNode, bool isStatement)
    : TMethodVirtualExpr(prog, pos, method, std::move(baseNode), isStatement) {
  Typ = ClassOfBaseType(BaseNode->Typ);
  HasResult = false;
  ResultData.assign(1, Variant());
}

Variant TConstructorVirtualExpr::Evaluate() {
  TClassSymbol *cls = ClassNamed(BaseNode->Evaluate());
  ResolveVirtualMethod(cls);
  TFuncSymbol *func = Function;
  const Variant id(CreateObject(Prog, cls, ExternalObject));
  CallFunction(func, id);
  ResultData[0] = id;
  return id;
}

Variant TDestructorVirtualExpr::Evaluate() {
  const Variant self = BaseNode->Evaluate();
  TScriptObj *obj = RequireObject(self);
  const std::int32_t id = obj->Id;
  ResolveVirtualMethod(obj->ClassSym);
  CallFunction(Function, self);
  Prog->ReleaseObject(id);
  return Variant();
}

// ---------------------------------------------------------------------------
// Choosing the node of a method call

std::unique_ptr<TFuncExpr> CreateMethodExpr(TProgram *prog, TMethodSymbol *method, TExprPtr baseNode,
                                            TRefKind refKind, bool isStatement, const TSourcePos &pos) {
  const bool throughClass = refKind == rkClassOf;
  const bool isVirtual = method->IsVirtual || method->IsOverride;
  switch (method->Kind) {
    case fkConstructor: {
      if (throughClass) {
        if (isVirtual)
          return std::make_unique<TConstructorVirtualExpr>(prog, pos, method, std::move(baseNode), isStatement);
        return std::make_unique<TConstructorStaticExpr>(prog, pos, method, std::move(baseNode), isStatement);
      }
      // Through an object the constructor runs on that object and yields it.
      TSymbol *baseType = baseNode->Typ;
      std::unique_ptr<TFuncExpr> node;
      if (isVirtual)
        node = std::make_unique<TMethodVirtualExpr>(prog, pos, method, std::move(baseNode), isStatement);
      else
        node = std::make_unique<TMethodStaticExpr>(prog, pos, method, std::move(baseNode), isStatement);
      node->Typ = baseType;
      return node;
    }
    case fkDestructor:
      if (throughClass) throw std::runtime_error(ClassMethodExpectedMessage);
      if (isVirtual)
        return std::make_unique<TDestructorVirtualExpr>(prog, pos, method, std::move(baseNode), isStatement);
      return std::make_unique<TDestructorStaticExpr>(prog, pos, method, std::move(baseNode), isStatement);
    default:
      if (method->IsClassMethod) {
        if (!isVirtual)
          return std::make_unique<TClassMethodStaticExpr>(prog, pos, method, std::move(baseNode), isStatement);
        if (throughClass)
          return std::make_unique<TClassMethodVirtualExpr>(prog, pos, method, std::move(baseNode), isStatement);
        return std::make_unique<TClassMethodObjVirtualExpr>(prog, pos, method, std::move(baseNode), isStatement);
      }
      if (throughClass) throw std::runtime_error(ClassMethodExpectedMessage);
      if (isVirtual)
        return std::make_unique<TMethodVirtualExpr>(prog, pos, method, std::move(baseNode), isStatement);
      return std::make_unique<TMethodStaticExpr>(prog, pos, method, std::move(baseNode), isStatement);
  }
}
