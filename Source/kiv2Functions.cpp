// kiv2Functions: host functions and methods, the "Internal" unit registry.
// The by-name data access (TProgramInfo, IInfo, CreateHostCall) lives in its
// own files.
#include "kiv2Functions.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "kiv2Errors.h"
#include "kiv2ExprsNode.h"
#include "kiv2MathFunctions.h"
#include "kiv2StringFunctions.h"
#include "kiv2TimeFunctions.h"
#include "kiv2VCLGUIFunctions.h"

// ---------------------------------------------------------------------------
// Host parameter lists

TParamList ConvertFuncParams(const std::vector<std::string> &funcParams) {
  TParamList result;
  result.reserve(funcParams.size() / 2);
  // Pairs of (name, type); a trailing unpaired string is ignored.
  for (std::size_t i = 0; i + 1 < funcParams.size(); i += 2) {
    const std::string &name = funcParams[i];
    TParamRec rec;
    rec.IsVarParam = !name.empty() && name[0] == '@';
    rec.ParamName = rec.IsVarParam ? name.substr(1) : name;
    rec.ParamType = funcParams[i + 1];
    result.push_back(std::move(rec));
  }
  return result;
}

// ---------------------------------------------------------------------------
// Positional access

static const char *const ArgumentIndexMessage = "Argument %d of \"%s\" does not exist (it has %d)";
static const char *const ArgumentTypeMessage = "Argument %d of \"%s\" is of type %s, not %s";

Variant &TCallArgs::Cell(int i) {
  if (i < 0 || i >= Count())
    throw std::out_of_range(Format(ArgumentIndexMessage, i, Func_->Name, Count()));
  const TParamSlot &slot = Slots_[static_cast<std::size_t>(i)];
  Variant &cell = Frame_[slot.Addr];
  if (!slot.IsVar) return cell;
  return Caller_->Stack->Cells[cell.IsIntegerKind() ? cell.RawInt() : cell.ToInteger()];
}

const TParamSlot &TCallArgs::SlotAt(int i, const char *asked,
                                    bool accepts(const TSymbol *type, const TProgram *prog)) const {
  if (i < 0 || i >= Count())
    throw std::out_of_range(Format(ArgumentIndexMessage, i, Func_->Name, Count()));
  const TParamSlot &slot = Slots_[static_cast<std::size_t>(i)];
  if (slot.Type != Caller_->VariantType() && !accepts(slot.Type, Caller_))
    throw std::invalid_argument(Format(ArgumentTypeMessage, i, Func_->Name, TypeDisplayName(slot.Type), asked));
  return slot;
}

std::int32_t TCallArgs::IntSlow(int i) const {
  SlotAt(i, "Integer", [](const TSymbol *t, const TProgram *p) { return t == p->IntegerType(); });
  const Variant &v = (*this)[i];
  return v.IsIntegerKind() ? v.RawInt() : v.ToInteger();
}

double TCallArgs::FloatSlow(int i) const {
  SlotAt(i, "Float", [](const TSymbol *t, const TProgram *p) {
    return t == p->FloatType() || t == p->IntegerType() || t == p->DateTimeType();
  });
  const Variant &v = (*this)[i];
  return v.IsFloat() ? v.RawDouble() : v.ToFloat();
}

std::string TCallArgs::Str(int i) const {
  SlotAt(i, "String", [](const TSymbol *t, const TProgram *p) { return t == p->StringType(); });
  return (*this)[i].ToString();
}

bool TCallArgs::Bool(int i) const {
  SlotAt(i, "Boolean", [](const TSymbol *t, const TProgram *p) { return t == p->BooleanType(); });
  const Variant &v = (*this)[i];
  return v.IsBoolean() ? v.RawBool() : v.ToBoolean();
}

Variant &TCallArgs::NoResult() const { throw std::logic_error(Format("\"%s\" has no result", Func_->Name)); }

const Variant &TCallArgs::SelfValue() const {
  static const Variant none;
  auto *method = SymbolCast<TMethodSymbol>(Func_);
  if (!method || !method->SelfVariable) return none;
  return Frame_[method->SelfVariable->StackAddr];
}

TScriptObj *TCallArgs::Self() const {
  auto *method = SymbolCast<TMethodSymbol>(Func_);
  if (!method || method->IsClassMethod) return nullptr;
  const Variant &self = SelfValue();
  if (!self.IsIntegerKind()) return nullptr;
  return Caller_->FindObject(self.RawInt());
}

// ---------------------------------------------------------------------------
// Host functions and methods

TFunctionPrototype::TFunctionPrototype() = default;
TExprPtr TFunctionPrototype::OptimizeCallNode(TFuncExpr *) { return nullptr; }
TExprPtr TFunctionPrototype::OptimizeCall(TFuncExpr *callExpr) { return OptimizeCallNode(callExpr); }


TFunctionPrototype::~TFunctionPrototype() = default;

TExprPtr TEmptyFunc::OptimizeCall(TFuncExpr *) { return nullptr; }

void TFunctionPrototype::BindTo(TFuncSymbol *symbol) {
  Info = std::make_unique<TProgramInfo>(symbol->Params.get(), nullptr);
  Info->SetFuncSym(symbol);
  Slots.clear();
  for (std::int32_t i = 0; i < symbol->ParamCount(); ++i) {
    TParamSymbol *param = symbol->ParamAt(i);
    Slots.push_back({param->StackAddr, SymbolCast<TVarParamSymbol>(param) != nullptr, param->Typ});
  }
}

void TInternalFunction::Bind(const std::shared_ptr<TInternalFunction> &self, TSymbolTable *table,
                             const std::string &funcName, const std::vector<std::string> &funcParams,
                             const std::string &funcType) {
  std::unique_ptr<TFuncSymbol> sym =
      TFuncSymbol::CreateFromHostList(table, funcName, ConvertFuncParams(funcParams), funcType);
  // Type names used later (by the info's lookups) stay resolvable from the
  // parameter table.
  sym->Params->LinkParent(table);
  sym->ExecutableRef = self;  // from now on the symbol keeps the instance alive
  TFuncSymbol *raw = table->Put(std::move(sym));
  self->Symbol = raw;
  self->BindTo(raw);
}

TFlow TInternalFunction::Call(TProgram *caller, TFuncSymbol *) {
  TCallArgs args(caller, Symbol, Slots, caller->Stack->Frame);
  Invoke(args);
  return TFlow::Normal;
}

// Info serves the call under way; a nested call of the same function (the
// function ran script code that called it again) gives it back as it was.
struct TInfoCaller {
  TProgramInfo &Info;
  TProgram *SavedCaller;
  TScriptObj *SavedObj;
  TInfoCaller(TProgramInfo &info, TProgram *caller, TScriptObj *obj)
      : Info(info), SavedCaller(info.Caller), SavedObj(info.ScriptObj) {
    info.Caller = caller;
    info.ScriptObj = obj;
  }
  ~TInfoCaller() {
    Info.Caller = SavedCaller;
    Info.ScriptObj = SavedObj;
  }
};

void TInternalFunction::Invoke(TCallArgs &args) {
  TInfoCaller serving(*Info, args.Caller(), nullptr);
  Execute();
}

void TInternalMethod::Bind(const std::shared_ptr<TInternalMethod> &self, std::int32_t methodKind,
                           std::int32_t methodDirective, const std::string &methodName,
                           const std::vector<std::string> &methodParams, const std::string &methodType,
                           TClassSymbol *cls, TSymbolTable *table) {
  std::unique_ptr<TMethodSymbol> sym = TMethodSymbol::CreateFromHostList(
      table, cls, methodType, ConvertFuncParams(methodParams), methodName, methodKind, methodDirective);
  sym->Params->LinkParent(table);
  sym->ExecutableRef = self;
  TMethodSymbol *raw = sym.get();
  cls->AppendMethod(std::move(sym));
  self->Symbol = raw;
  self->BindTo(raw);
}

TFlow TInternalMethod::Call(TProgram *caller, TFuncSymbol *) {
  TCallArgs args(caller, Symbol, Slots, caller->Stack->Frame);
  // The receiving object: none for a class method or a nil reference.
  TScriptObj *obj = args.Self();
  if (!obj) {
    std::shared_ptr<void> none;
    Invoke(args, none);
    return TFlow::Normal;
  }
  // The method works on its own reference to the host object: the object may
  // be destroyed while the method runs (a method that frees its Self), and the
  // host object then goes when the method is done with it. What the method
  // attached is stored back, also when it fails, while the object exists.
  struct THostObjectRef {
    TProgram *Caller;
    TScriptObj *Obj;
    std::int32_t Id;
    std::shared_ptr<void> External;
    ~THostObjectRef() {
      if (Caller->FindObject(Id) != Obj || External == Obj->ExternalObject) return;
      Obj->ExternalObject = std::move(External);
      if (Obj->ExternalObject) Caller->NoteHostParts(*Obj);
    }
  } ref{caller, obj, obj->Id, obj->ExternalObject};
  Invoke(args, ref.External);
  return TFlow::Normal;
}

void TInternalMethod::Invoke(TCallArgs &args, std::shared_ptr<void> &externalObject) {
  TInfoCaller serving(*Info, args.Caller(), args.Self());
  Execute(externalObject);
}

// Host functions and methods whose body is a C++ callable.
class THostCallBody final : public TInternalFunction {
public:
  explicit THostCallBody(THostCall body) : Body(std::move(body)) {}
  void Invoke(TCallArgs &args) override { Body(args); }

private:
  THostCall Body;
};

class THostFunctionBody final : public TInternalFunction {
public:
  explicit THostFunctionBody(THostFunction body) : Body(std::move(body)) {}
  void Execute() override { Body(*Info); }

private:
  THostFunction Body;
};

class THostMethodCallBody final : public TInternalMethod {
public:
  explicit THostMethodCallBody(THostMethodCall body) : Body(std::move(body)) {}
  void Invoke(TCallArgs &args, std::shared_ptr<void> &externalObject) override { Body(args, externalObject); }

private:
  THostMethodCall Body;
};

class THostMethodBody final : public TInternalMethod {
public:
  explicit THostMethodBody(THostMethod body) : Body(std::move(body)) {}
  void Execute(std::shared_ptr<void> &externalObject) override { Body(*Info, externalObject); }

private:
  THostMethod Body;
};

template <class TBody, class F>
static TFuncSymbol *RegisterFunctionBody(TSymbolTable *table, const std::string &name,
                                         const std::vector<std::string> &params, const std::string &resultType,
                                         F body) {
  auto f = std::make_shared<TBody>(std::move(body));
  TInternalFunction::Bind(f, table, name, params, resultType);
  return f->Symbol;
}

TFuncSymbol *RegisterHostFunction(TSymbolTable *table, const std::string &name,
                                  const std::vector<std::string> &params, const std::string &resultType,
                                  THostCall body) {
  return RegisterFunctionBody<THostCallBody>(table, name, params, resultType, std::move(body));
}

TFuncSymbol *RegisterHostFunction(TSymbolTable *table, const std::string &name,
                                  const std::vector<std::string> &params, const std::string &resultType,
                                  THostFunction body) {
  return RegisterFunctionBody<THostFunctionBody>(table, name, params, resultType, std::move(body));
}

template <class TBody, class F>
static TMethodSymbol *RegisterMethodBody(TClassSymbol *cls, TSymbolTable *table, std::int32_t methodKind,
                                         std::int32_t methodDirective, const std::string &name,
                                         const std::vector<std::string> &params, const std::string &resultType,
                                         F body) {
  auto m = std::make_shared<TBody>(std::move(body));
  TInternalMethod::Bind(m, methodKind, methodDirective, name, params, resultType, cls, table);
  return m->Symbol;
}

TMethodSymbol *RegisterHostMethod(TClassSymbol *cls, TSymbolTable *table, std::int32_t methodKind,
                                  std::int32_t methodDirective, const std::string &name,
                                  const std::vector<std::string> &params, const std::string &resultType,
                                  THostMethodCall body) {
  return RegisterMethodBody<THostMethodCallBody>(cls, table, methodKind, methodDirective, name, params, resultType,
                                                 std::move(body));
}

TMethodSymbol *RegisterHostMethod(TClassSymbol *cls, TSymbolTable *table, std::int32_t methodKind,
                                  std::int32_t methodDirective, const std::string &name,
                                  const std::vector<std::string> &params, const std::string &resultType,
                                  THostMethod body) {
  return RegisterMethodBody<THostMethodBody>(cls, table, methodKind, methodDirective, name, params, resultType,
                                             std::move(body));
}

// ---------------------------------------------------------------------------
// The "Internal" unit

std::unique_ptr<TSymbolTable> TInternalUnit::BuildUnitTable(TSymbolTable *systemTable, TSymbolTable *) {
  auto table = std::make_unique<TSymbolTable>(systemTable, nullptr);
  // Every compilation gets fresh instances: their Info state belongs to one
  // program.
  for (const TRegisteredInternalFunction &reg : Functions) {
    try {
      reg.FuncClass(table.get(), reg.FuncName, reg.FuncParams, reg.FuncType);
    } catch (const std::exception &e) {
      throw std::runtime_error(Format("AddInternalFunctions failed on %s\r\n%s", reg.FuncName, e.what()));
    }
  }
  return table;
}

// The registry itself, without the standard libraries: what they register
// with while they are being registered. It lives as long as the process.
static const std::shared_ptr<TInternalUnit> &Registry() {
  static const std::shared_ptr<TInternalUnit> unit = std::make_shared<TInternalUnit>();
  return unit;
}

// Set on the thread that registers the standard libraries, so that their
// registrations do not ask for the libraries again.
static thread_local bool RegisteringStandardLibraries = false;

// The standard libraries register once, before anything else is registered
// or the registry is read, so a host's own registration of a library name
// always comes later and wins.
static void EnsureStandardLibraries() {
  if (RegisteringStandardLibraries) return;
  static std::once_flag once;
  std::call_once(once, [] {
    struct TFlag {
      TFlag() { RegisteringStandardLibraries = true; }
      ~TFlag() { RegisteringStandardLibraries = false; }
    } flag;
    RegisterMathFunctions();
    RegisterStringFunctions();
    RegisterTimeFunctions();
    RegisterGUIFunctions();
  });
}

std::shared_ptr<TInternalUnit> InternalUnit() {
  EnsureStandardLibraries();
  return Registry();
}

void RegisterInternalFunction(TInternalFunctionFactory funcClass, const std::string &funcName,
                              const std::vector<std::string> &funcParams, const std::string &funcType) {
  EnsureStandardLibraries();
  Registry()->Functions.push_back({std::move(funcClass), funcName, funcParams, funcType});
}
