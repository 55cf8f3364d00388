// kiv2CompilerConfig: the configuration a host compiles with, and the system
// table of base types, built-in classes and run-parameter functions.
#include "kiv2CompilerConfig.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "kiv2Errors.h"
#include "kiv2ExprsCalls.h"

// ---------------------------------------------------------------------------
// TConfiguration

TConfiguration::TConfiguration() : SystemTable(std::make_unique<TSymbolTable>(nullptr, nullptr)) {
  BuildSystemTable(SystemTable.get());
  Units.emplace_back("Internal", InternalUnit());
}

TConfiguration::~TConfiguration() = default;

void TConfiguration::Assign(const TConfiguration &source) {
  if (&source == this) return;
  CompilerOptions = source.CompilerOptions;
  MaxDataSize = source.MaxDataSize;
  ScriptPaths = source.ScriptPaths;  // already in stored form
  Timeout = source.Timeout;
  TimeoutMs = source.TimeoutMs;
  MaxMemory = source.MaxMemory;
  MaxOutput = source.MaxOutput;
  ConfineIncludes = source.ConfineIncludes;
  MaxIncludeSize = source.MaxIncludeSize;
  MaxRecursionDepth = source.MaxRecursionDepth;
}

void TConfiguration::SetScriptPaths(const std::vector<std::string> &paths) {
  ScriptPaths = paths;
  for (std::string &p : ScriptPaths)
    if (p.empty() || p.back() != '/') p += '/';
}

void TConfiguration::AddUnit(IUnitPtr unit) {
  std::string name = unit->UnitName();
  Units.emplace_back(std::move(name), std::move(unit));
}

bool TConfiguration::RemoveUnit(const IUnitPtr &unit) {
  auto it = std::find_if(Units.begin(), Units.end(), [&](const auto &entry) { return entry.second == unit; });
  if (it == Units.end()) return false;
  Units.erase(it);
  return true;
}

// ---------------------------------------------------------------------------
// Built-in methods and functions

namespace {

// TObject.Free: destroys the object through its most derived destructor; on
// nil it does nothing. A prepared call becomes a node that does this; the
// method itself serves host code calling it.
class TObjectFreeMethod : public TInternalMethod {
public:
  void Invoke(TCallArgs &args, std::shared_ptr<void> &) override {
    // The method is one instance for every program of an engine: the access
    // by name is made for this call alone.
    TProgramInfo info(Symbol->Params.get(), args.Caller());
    info.SetFuncSym(Symbol);
    info.ScriptObj = args.Self();
    IInfoPtr self = info.Vars("Self");
    if (!self || !self->GetObj()) return;
    self->GetMethod("Destroy")->Call();
  }
  TExprPtr SpecializeCall(TFuncExpr *call) override {
    auto *method = dynamic_cast<TMethodStaticExpr *>(call);
    auto *destroy = SymbolCast<TMethodSymbol>(Symbol->DeclaringClass->Members->LookupHere("Destroy"));
    if (!method || typeid(*method) != typeid(TMethodStaticExpr) || !method->BaseNode || !destroy) return nullptr;
    return CreateFreeExpr(*method, destroy);
  }
};

// Writes a field of the object a constructor runs on.
static void WriteField(TCallArgs &args, const char *name, const Variant &value) {
  TScriptObj *obj = args.Self();
  if (!obj) return;
  auto *field = SymbolCast<TFieldSymbol>(obj->ClassSym->Members->Lookup(name));
  if (field && static_cast<std::size_t>(field->Offset) < obj->Data.size())
    obj->Data[static_cast<std::size_t>(field->Offset)] = value;
}

// Exception.Create(Msg)
class TExceptionCreateMethod : public TInternalMethod {
public:
  void Invoke(TCallArgs &args, std::shared_ptr<void> &) override { WriteField(args, "Message", args[0]); }
};

// EOrlo.Create(Cls, Msg): the script object standing for a host error.
class TOrloExceptionCreateMethod : public TInternalMethod {
public:
  void Invoke(TCallArgs &args, std::shared_ptr<void> &) override {
    WriteField(args, "Message", args[1]);
    WriteField(args, "ExceptionClass", args[0]);
  }
};

// The run parameters a host stored in the main program, whichever procedure
// asks.
const TData &RunParameters(TCallArgs &args) { return args.Caller()->Root->Parameters; }

// The cell at the index asked for; an index outside the list is an error,
// never a read outside it.
const Variant &ParameterAt(TCallArgs &args) {
  const TData &params = RunParameters(args);
  std::int32_t index = args.Int(0);
  std::int32_t count = static_cast<std::int32_t>(params.size());
  if (index < 0 || index >= count)
    throw std::runtime_error(Format("Parameter index %d out of range (0..%d)", index, count - 1));
  return params[static_cast<std::size_t>(index)];
}

class TParamFunc : public TInternalFunction {
public:
  void Invoke(TCallArgs &args) override { args.Result(ParameterAt(args)); }
};

class TParamStrFunc : public TInternalFunction {
public:
  void Invoke(TCallArgs &args) override { args.Result(ParameterAt(args).ToString()); }
};

class TParamCountFunc : public TInternalFunction {
public:
  void Invoke(TCallArgs &args) override { args.Result(static_cast<std::int32_t>(RunParameters(args).size())); }
};

}  // namespace

// ---------------------------------------------------------------------------
// The system table

void BuildSystemTable(TSymbolTable *systemTable) {
  TSymbolTable *t = systemTable;

  t->Put(std::make_unique<TBaseSymbol>("Boolean", Variant(false), btBoolean));
  t->Put(std::make_unique<TBaseSymbol>("DateTime", Variant::MakeDate(0.0), btDateTime));
  t->Put(std::make_unique<TBaseSymbol>("Float", Variant(0.0), btFloat));
  t->Put(std::make_unique<TBaseSymbol>("Integer", Variant::MakeByte(0), btInteger));
  t->Put(std::make_unique<TBaseSymbol>("String", Variant(std::string_view()), btString));
  t->Put(std::make_unique<TBaseSymbol>("Variant", Variant(), btVariant));
  TSymbol *stringType = t->LookupHere("String");

  // TObject: empty constructor and virtual destructor, host-implemented Free.
  auto object = std::make_unique<TClassSymbol>("TObject");
  auto create = std::make_unique<TMethodSymbol>("Create", fkConstructor, object.get());
  create->ExecutableRef = std::make_shared<TEmptyFunc>();
  object->AppendMethod(std::move(create));
  auto destroy = std::make_unique<TMethodSymbol>("Destroy", fkDestructor, object.get());
  destroy->IsVirtual = true;
  destroy->ExecutableRef = std::make_shared<TEmptyFunc>();
  object->AppendMethod(std::move(destroy));
  CreateInternalMethod<TObjectFreeMethod>(mkProcedure, 0, "Free", {}, "", object.get(), t);
  TClassSymbol *objectClass = t->Put(std::move(object));

  auto exception = std::make_unique<TClassSymbol>("Exception");
  exception->DeriveFrom(objectClass);
  exception->AppendField(std::make_unique<TFieldSymbol>("Message", stringType));
  CreateInternalMethod<TExceptionCreateMethod>(mkConstructor, 0, "Create", {"Msg", "String"}, "", exception.get(), t);
  TClassSymbol *exceptionClass = t->Put(std::move(exception));

  auto orlo = std::make_unique<TClassSymbol>("EOrlo");
  orlo->DeriveFrom(exceptionClass);
  orlo->AppendField(std::make_unique<TFieldSymbol>("ExceptionClass", stringType));
  CreateInternalMethod<TOrloExceptionCreateMethod>(mkConstructor, 0, "Create", {"Cls", "String", "Msg", "String"}, "",
                                                   orlo.get(), t);
  t->Put(std::move(orlo));

  CreateInternalFunction<TParamFunc>(t, "Param", {"Index", "Integer"}, "Variant");
  CreateInternalFunction<TParamStrFunc>(t, "ParamStr", {"Index", "Integer"}, "String");
  CreateInternalFunction<TParamCountFunc>(t, "ParamCount", {}, "Integer");
}
