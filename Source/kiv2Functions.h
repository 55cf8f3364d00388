// kiv2Functions: functions and methods implemented by host code, the
// process-wide "Internal" unit they register with, script units, and the
// by-name access to script data (TProgramInfo and IInfo) that host code uses.
//
// A host function reads its arguments and writes its result by name through
// its TProgramInfo:
//
//   class TTwiceFunc : public TInternalFunction {
//   public:
//     using TInternalFunction::TInternalFunction;
//     void Execute() override { Info->WriteResult(Info->ReadValue("x").ToInteger() * 2); }
//   };
//   RegisterInternalFunction<TTwiceFunc>("Twice", {"x", "Integer"}, "Integer");
//
// or, without a class of its own:
//
//   RegisterHostFunction(table, "Twice", {"x", "Integer"}, "Integer",
//                        [](TProgramInfo &info) { info.WriteResult(info.ReadValue("x").ToInteger() * 2); });
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kiv2Exprs.h"
#include "kiv2Symbols.h"
#include "kiv2Variant.h"

class TProgramInfo;

// ---------------------------------------------------------------------------
// IInfo: an accessor to one piece of script data, chosen by the data's type.
// It refers to the cells it was made on and is meant to be used during the
// call in which it was obtained.

class IInfo;
using IInfoPtr = std::shared_ptr<IInfo>;

class IInfo {
public:
  virtual ~IInfo() = default;
  virtual IInfoPtr Call() = 0;                                  // with the values set through Parameter
  virtual IInfoPtr Call(const std::vector<Variant> &args) = 0;  // with these values
  virtual IInfoPtr Element(const std::vector<std::int32_t> &indices) = 0;
  virtual IInfoPtr GetConstructor(const std::string &name, std::shared_ptr<void> externalObject) = 0;
  virtual TData GetData() = 0;
  virtual std::shared_ptr<void> GetExternalObject() = 0;
  virtual IInfoPtr GetMember(const std::string &name) = 0;
  virtual IInfoPtr GetMethod(const std::string &name) = 0;
  virtual TScriptObj *GetObj() = 0;
  virtual IInfoPtr GetParameter(const std::string &name) = 0;
  virtual TSymbol *GetTypeSym() = 0;
  virtual Variant GetValue() = 0;
  virtual void SetData(const TData &data) = 0;
  virtual void SetExternalObject(std::shared_ptr<void> externalObject) = 0;
  virtual void SetValue(const Variant &value) = 0;

  // Property-style shorthands.
  IInfoPtr Member(const std::string &name) { return GetMember(name); }
  IInfoPtr Method(const std::string &name) { return GetMethod(name); }
  IInfoPtr Parameter(const std::string &name) { return GetParameter(name); }
  Variant Value() { return GetValue(); }
  TScriptObj *Obj() { return GetObj(); }
};

// Moves the private copy of data that does not live in cells (an external
// variable, a property, a connector member) from and to its real place.
class IDataMaster {
public:
  virtual ~IDataMaster() = default;
  virtual std::string Caption() = 0;
  virtual std::int32_t Size() = 0;
  virtual void Read(TData &data) = 0;
  virtual void Write(const TData &data) = 0;
};
using IDataMasterPtr = std::shared_ptr<IDataMaster>;

// Entry point of by-name access: resolves names in Table and hands out IInfo
// accessors.
class TProgramInfo {
public:
  TProgramInfo(TSymbolTable *table, TProgram *caller);
  void SetFuncSym(TFuncSymbol *funcSym);

  IInfoPtr Vars(const std::string &name);
  IInfoPtr Func(const std::string &name);
  Variant ReadValue(const std::string &name) { return Vars(name)->GetValue(); }
  void WriteValue(const std::string &name, const Variant &value) { Vars(name)->SetValue(value); }
  void WriteResult(const Variant &value) { WriteValue("Result", value); }

  TProgram *Caller = nullptr;
  TFuncSymbol *FuncSym = nullptr;
  std::int32_t Level = 0;
  TScriptObj *ScriptObj = nullptr;
  TSymbolTable *Table;
};

// Builds the call node the host uses to call `func` (on `obj`, or through
// class `cls` without an object).
TExprPtr CreateHostCall(TProgram *caller, TFuncSymbol *func, TScriptObj *obj, TClassSymbol *cls);

// ---------------------------------------------------------------------------
// Host functions

// Base of host implementations.
class TFunctionPrototype : public IExecutable {
public:
  TFunctionPrototype();
  ~TFunctionPrototype() override;
  // The optimisation hook: nullptr keeps the generic call node; a replacement
  // (a dedicated node or a folded constant) takes over and detaches the
  // argument nodes it keeps from the call node.
  virtual TExprPtr OptimizeCallNode(TFuncExpr *callExpr) { (void)callExpr; return nullptr; }

  void InitializeFor(TFuncSymbol *) override {}
  TExprPtr OptimizeCall(TFuncExpr *callExpr) override { return OptimizeCallNode(callExpr); }

  std::unique_ptr<TProgramInfo> Info;
};

// A function or procedure implemented by host code. The constructor creates
// the function symbol in `table` and binds the new instance to it; the symbol
// keeps the instance alive.
class TInternalFunction : public TFunctionPrototype, public std::enable_shared_from_this<TInternalFunction> {
public:
  TInternalFunction() = default;
  // Creates the symbol and binds `self` (the new instance) to it.
  static void Bind(const std::shared_ptr<TInternalFunction> &self, TSymbolTable *table, const std::string &funcName,
                   const std::vector<std::string> &funcParams, const std::string &funcType);
  TFlow Call(TProgram *caller, TFuncSymbol *func) override;
  virtual void Execute() = 0;

  TFuncSymbol *Symbol = nullptr;
};

// Creates an instance of T and binds it as function `funcName` in `table`.
template <class T>
TFuncSymbol *CreateInternalFunction(TSymbolTable *table, const std::string &funcName,
                                    const std::vector<std::string> &funcParams, const std::string &funcType) {
  auto f = std::make_shared<T>();
  TInternalFunction::Bind(f, table, funcName, funcParams, funcType);
  return f->Symbol;
}

// A method of a script class implemented by host code. Execute receives the
// host object attached to the receiving script object by reference, so a
// constructor can attach one.
class TInternalMethod : public TFunctionPrototype, public std::enable_shared_from_this<TInternalMethod> {
public:
  TInternalMethod() = default;
  static void Bind(const std::shared_ptr<TInternalMethod> &self, std::int32_t methodKind,
                   std::int32_t methodDirective, const std::string &methodName,
                   const std::vector<std::string> &methodParams, const std::string &methodType, TClassSymbol *cls,
                   TSymbolTable *table);
  TFlow Call(TProgram *caller, TFuncSymbol *func) override;
  virtual void Execute(std::shared_ptr<void> &externalObject) = 0;

  TMethodSymbol *Symbol = nullptr;
};

template <class T>
TMethodSymbol *CreateInternalMethod(std::int32_t methodKind, std::int32_t methodDirective,
                                    const std::string &methodName, const std::vector<std::string> &methodParams,
                                    const std::string &methodType, TClassSymbol *cls, TSymbolTable *table) {
  auto m = std::make_shared<T>();
  TInternalMethod::Bind(m, methodKind, methodDirective, methodName, methodParams, methodType, cls, table);
  return m->Symbol;
}

// An executable that does nothing (the bodies of TObject.Create and .Destroy).
class TEmptyFunc : public IExecutable {
public:
  void InitializeFor(TFuncSymbol *) override {}
  TExprPtr OptimizeCall(TFuncExpr *) override { return nullptr; }
  TFlow Call(TProgram *, TFuncSymbol *) override { return TFlow::Normal; }
};

// Host functions and methods from C++ callables.
using THostFunction = std::function<void(TProgramInfo &info)>;
using THostMethod = std::function<void(TProgramInfo &info, std::shared_ptr<void> &externalObject)>;

TFuncSymbol *RegisterHostFunction(TSymbolTable *table, const std::string &name,
                                  const std::vector<std::string> &params, const std::string &resultType,
                                  THostFunction body);
TMethodSymbol *RegisterHostMethod(TClassSymbol *cls, TSymbolTable *table, std::int32_t methodKind,
                                  std::int32_t methodDirective, const std::string &name,
                                  const std::vector<std::string> &params, const std::string &resultType,
                                  THostMethod body);

// Pairs of (name, type) strings; "@name" declares a var parameter.
TParamList ConvertFuncParams(const std::vector<std::string> &funcParams);

// ---------------------------------------------------------------------------
// Units

// A script unit: a table of symbols every compilation imports.
class IUnit {
public:
  virtual ~IUnit() = default;
  virtual std::string UnitName() = 0;
  // A new table holding the unit's symbols, normally with `systemTable` as
  // parent; the caller owns it.
  virtual std::unique_ptr<TSymbolTable> BuildUnitTable(TSymbolTable *systemTable, TSymbolTable *unitTable) = 0;
  virtual std::vector<std::string> Dependencies() = 0;
};
using IUnitPtr = std::shared_ptr<IUnit>;

// Creates a fresh instance of a registered function class in a table.
using TInternalFunctionFactory = std::function<void(TSymbolTable *table, const std::string &funcName,
                                                    const std::vector<std::string> &funcParams,
                                                    const std::string &funcType)>;

struct TRegisteredInternalFunction {
  TInternalFunctionFactory FuncClass;
  std::string FuncName;
  std::vector<std::string> FuncParams;
  std::string FuncType;
};

// The process-wide registry of host functions, unit "Internal". Filled during
// start-up (the libraries register through RegisterStandardLibraries), only
// read afterwards.
class TInternalUnit : public IUnit {
public:
  std::string UnitName() override { return "Internal"; }
  std::unique_ptr<TSymbolTable> BuildUnitTable(TSymbolTable *systemTable, TSymbolTable *unitTable) override;
  std::vector<std::string> Dependencies() override { return {}; }

  std::vector<TRegisteredInternalFunction> Functions;
};

// The registry; the standard libraries are registered the first time it is
// asked for.
std::shared_ptr<TInternalUnit> InternalUnit();

void RegisterInternalFunction(TInternalFunctionFactory funcClass, const std::string &funcName,
                              const std::vector<std::string> &funcParams, const std::string &funcType);

template <class T>
void RegisterInternalFunction(const std::string &funcName, const std::vector<std::string> &funcParams,
                              const std::string &funcType) {
  RegisterInternalFunction(
      [](TSymbolTable *table, const std::string &name, const std::vector<std::string> &params,
         const std::string &type) { CreateInternalFunction<T>(table, name, params, type); },
      funcName, funcParams, funcType);
}
