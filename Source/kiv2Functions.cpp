// kiv2Functions: host functions and methods, the "Internal" unit registry.
// The by-name data access (TProgramInfo, IInfo, CreateHostCall) lives in its
// own files.
#include "kiv2Functions.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "kiv2Errors.h"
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
// Host functions and methods

TFunctionPrototype::TFunctionPrototype() = default;
TFunctionPrototype::~TFunctionPrototype() = default;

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
  self->Info = std::make_unique<TProgramInfo>(raw->Params.get(), nullptr);
  self->Info->SetFuncSym(raw);
}

TFlow TInternalFunction::Call(TProgram *caller, TFuncSymbol *) {
  Info->Caller = caller;
  Execute();
  return TFlow::Normal;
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
  self->Info = std::make_unique<TProgramInfo>(raw->Params.get(), nullptr);
  self->Info->SetFuncSym(raw);
}

TFlow TInternalMethod::Call(TProgram *caller, TFuncSymbol *) {
  Info->Caller = caller;
  // The receiving object: none for a class method or a nil reference.
  IInfoPtr selfInfo = Info->Vars("Self");
  TScriptObj *obj = selfInfo ? selfInfo->GetObj() : nullptr;
  Info->ScriptObj = obj;
  if (!obj) {
    std::shared_ptr<void> none;
    Execute(none);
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
      if (Caller->FindObject(Id) == Obj && External != Obj->ExternalObject) Obj->ExternalObject = std::move(External);
    }
  } ref{caller, obj, obj->Id, obj->ExternalObject};
  Execute(ref.External);
  return TFlow::Normal;
}

// Host functions and methods whose body is a C++ callable.
class THostFunctionBody final : public TInternalFunction {
public:
  explicit THostFunctionBody(THostFunction body) : Body(std::move(body)) {}
  void Execute() override { Body(*Info); }

private:
  THostFunction Body;
};

class THostMethodBody final : public TInternalMethod {
public:
  explicit THostMethodBody(THostMethod body) : Body(std::move(body)) {}
  void Execute(std::shared_ptr<void> &externalObject) override { Body(*Info, externalObject); }

private:
  THostMethod Body;
};

TFuncSymbol *RegisterHostFunction(TSymbolTable *table, const std::string &name,
                                  const std::vector<std::string> &params, const std::string &resultType,
                                  THostFunction body) {
  auto f = std::make_shared<THostFunctionBody>(std::move(body));
  TInternalFunction::Bind(f, table, name, params, resultType);
  return f->Symbol;
}

TMethodSymbol *RegisterHostMethod(TClassSymbol *cls, TSymbolTable *table, std::int32_t methodKind,
                                  std::int32_t methodDirective, const std::string &name,
                                  const std::vector<std::string> &params, const std::string &resultType,
                                  THostMethod body) {
  auto m = std::make_shared<THostMethodBody>(std::move(body));
  TInternalMethod::Bind(m, methodKind, methodDirective, name, params, resultType, cls, table);
  return m->Symbol;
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
