// kiv2Functions: functions and methods implemented by host code, the
// process-wide "Internal" unit they register with, script units, and the
// by-name access to script data (TProgramInfo and IInfo) that host code uses.
//
// A host function reads its arguments and writes its result by position
// through the TCallArgs of the call:
//
//   class TTwiceFunc : public TInternalFunction {
//   public:
//     void Invoke(TCallArgs &args) override { args.Result(args.Int(0) * 2); }
//   };
//   RegisterInternalFunction<TTwiceFunc>("Twice", {"x", "Integer"}, "Integer");
//
// or, without a class of its own:
//
//   RegisterHostFunction(table, "Twice", {"x", "Integer"}, "Integer",
//                        [](TCallArgs &args) { args.Result(args.Int(0) * 2); });
//
// Reading and writing by name through TProgramInfo (Execute, and host
// functions taking a TProgramInfo&) works as well and reaches any script data
// by name; it costs a name lookup per access.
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
  // The Size() cells of the private copy, from cell 0.
  virtual void Read(Variant *cells) = 0;
  virtual void Write(const Variant *cells) = 0;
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
  Variant ReadValue(const std::string &name);
  void WriteValue(const std::string &name, const Variant &value);
  void WriteResult(const Variant &value) { WriteValue("Result", value); }

  TProgram *Caller = nullptr;
  TFuncSymbol *FuncSym = nullptr;
  std::int32_t Level = 0;
  TScriptObj *ScriptObj = nullptr;
  TSymbolTable *Table;

private:
  // The cell of a one-cell value (parameter, local or Result) of the call
  // this info serves, found without building an accessor; nullptr for every
  // other kind of data, which goes through Vars.
  Variant *OwnFrameCell(const std::string &name);

  // The one-cell values of FuncSym's own table, resolved once when the info
  // is bound to the function (and read only afterwards).
  TSymbolTable *ResolvedTable = nullptr;
  std::vector<TDataSymbol *> OwnCells;
};

// Builds the call node the host uses to call `func` (on `obj`, or through
// class `cls` without an object), at NoPos. It is no statement of the script:
// a stop request is seen by the statements of the function it calls. The
// caller owns the node and prepares it before evaluating it.
TNodePtr<TFuncExpr> CreateHostCall(TProgram *caller, TFuncSymbol *func, TScriptObj *obj, TClassSymbol *cls);

// ---------------------------------------------------------------------------
// The IInfo implementations, one per kind of data. Every operation a kind
// does not offer raises "Operation "IInfo.%s" not possible on a symbol of
// type "%s"!". Errors are std::runtime_error with the message, except the
// data-master size mismatch of SetData (EScriptError).

class TInfo : public IInfo, public std::enable_shared_from_this<TInfo> {
public:
  // `cells` holds the datum from cell `offset` on; `keeper` keeps it alive when
  // it is a private copy (the accessor refers to the cells, not to a copy).
  TInfo(TProgramInfo *programInfo, TSymbol *typeSym, Variant *cells, std::int32_t offset,
        IDataMasterPtr dataMaster, std::shared_ptr<void> keeper);

  // The accessor for data of type `typeSym`, chosen by the type's class.
  static IInfoPtr CreateChildInfo(TProgramInfo *programInfo, TSymbol *typeSym, IDataMasterPtr dataMaster,
                                  std::int32_t offset, Variant *cells, std::shared_ptr<void> keeper);

  IInfoPtr Call() override;
  IInfoPtr Call(const std::vector<Variant> &args) override;
  IInfoPtr Element(const std::vector<std::int32_t> &indices) override;
  IInfoPtr GetConstructor(const std::string &name, std::shared_ptr<void> externalObject) override;
  TData GetData() override;
  std::shared_ptr<void> GetExternalObject() override;
  IInfoPtr GetMember(const std::string &name) override;
  IInfoPtr GetMethod(const std::string &name) override;
  TScriptObj *GetObj() override;
  IInfoPtr GetParameter(const std::string &name) override;
  TSymbol *GetTypeSym() override { return TypeSym; }
  Variant GetValue() override;
  void SetData(const TData &data) override;
  void SetExternalObject(std::shared_ptr<void> externalObject) override;
  void SetValue(const Variant &value) override;

  TProgram *Caller;
  Variant *Cells;
  std::int32_t Offset;
  TProgramInfo *ProgramInfo;
  IDataMasterPtr DataMaster;
  TSymbol *TypeSym;
  std::shared_ptr<void> Keeper;

protected:
  [[noreturn]] void RaiseNotPossible(const char *operation) const;
  // The cells an accessor refers to belong to the run (or the time between
  // runs) it was made in: used later, or after the program was freed, it
  // throws std::logic_error "The program is no longer running".
  void CheckAlive() const;

private:
  std::shared_ptr<TRunControl> Control;
  std::uint64_t Run = 0;
  bool MadeInRun = false;
};

// A datum of cells: Data, Value.
class TInfoData : public TInfo {
public:
  using TInfo::TInfo;
  TData GetData() override;
  Variant GetValue() override;
  void SetData(const TData &data) override;
  void SetValue(const Variant &value) override;
};

class TInfoRecord : public TInfoData {
public:
  using TInfoData::TInfoData;
  IInfoPtr GetMember(const std::string &name) override;
};

class TInfoArray : public TInfoData {
public:
  using TInfoData::TInfoData;
  IInfoPtr Element(const std::vector<std::int32_t> &indices) override;
};

// An object or class reference: its methods and constructors.
class TInfoClass : public TInfoData {
public:
  using TInfoData::TInfoData;
  IInfoPtr GetMethod(const std::string &name) override;
  TScriptObj *GetObj() override { return ScriptObj; }
  IInfoPtr GetConstructor(const std::string &name, std::shared_ptr<void> externalObject) override;

  TScriptObj *ScriptObj = nullptr;
};

// An object reference; finds the object when created.
class TInfoClassObj : public TInfoClass {
public:
  TInfoClassObj(TProgramInfo *programInfo, TSymbol *typeSym, Variant *cells, std::int32_t offset,
                IDataMasterPtr dataMaster, std::shared_ptr<void> keeper);
  IInfoPtr GetMember(const std::string &name) override;
};

// A class reference; finds the class it names when created.
class TInfoClassOf : public TInfoClass {
public:
  TInfoClassOf(TProgramInfo *programInfo, TSymbol *typeSym, Variant *cells, std::int32_t offset,
               IDataMasterPtr dataMaster, std::shared_ptr<void> keeper);
};

// The host's copy of one parameter of a function it calls.
class TTempParam : public TParamSymbol {
public:
  TTempParam(std::string name, TSymbol *typ, bool isVarParam);

  TData Data;  // the parameter type's cells, initialised by the type
  bool IsVarParam;
};

// A function or method to call.
class TInfoFunc : public TInfo {
public:
  // `func` is also the accessor's type symbol; `classSym` and `scriptObj` say
  // through which class and on which object a method is called.
  TInfoFunc(TProgramInfo *programInfo, TFuncSymbol *func, TClassSymbol *classSym, TScriptObj *scriptObj);

  std::shared_ptr<void> GetExternalObject() override { return ExternalObject; }
  void SetExternalObject(std::shared_ptr<void> externalObject) override { ExternalObject = std::move(externalObject); }
  IInfoPtr GetParameter(const std::string &name) override;
  IInfoPtr Call() override;
  IInfoPtr Call(const std::vector<Variant> &args) override;

  TClassSymbol *ClassSym;
  std::shared_ptr<void> ExternalObject;
  TScriptObj *ScriptObj;
  TSymbolTable *Params;
  std::int32_t ParamSize;
  std::vector<std::unique_ptr<TTempParam>> TempParams;
  std::int32_t UsedSize = 0;  // cells of the var parameters
  bool Initialized = false;

private:
  void InitTempParams();
  // Calls with one cell run per parameter; var parameters get cells on the
  // data stack for the call and `values` receives their new contents.
  IInfoPtr RunCall(std::vector<TData> &values);
};

// Moves nothing; the base of the data masters.
class TDataMaster : public IDataMaster {
public:
  TDataMaster(TProgram *caller, TSymbol *symbol) : Caller(caller), Symbol(symbol) {}
  std::string Caption() override { return Symbol->DisplayName(); }
  std::int32_t Size() override { return Symbol->Size; }
  void Read(Variant *) override {}
  void Write(const Variant *) override {}

  TProgram *Caller;
  TSymbol *Symbol;
};

// A host variable read and written through its two functions.
class TExternalVarDataMaster : public TDataMaster {
public:
  TExternalVarDataMaster(TProgram *caller, TExternalVarSymbol *symbol) : TDataMaster(caller, symbol) {}
  void Read(Variant *cells) override;
  void Write(const Variant *cells) override;
};

// A property of one script object, read and written through its field or
// method.
class TPropertyDataMaster : public TDataMaster {
public:
  TPropertyDataMaster(TProgram *caller, TScriptObj *scriptObj, TPropertySymbol *property)
      : TDataMaster(caller, property), ScriptObj(scriptObj) {}
  void Read(Variant *cells) override;
  void Write(const Variant *cells) override;

  TScriptObj *ScriptObj;
};

// ---------------------------------------------------------------------------
// Positional access: the frame of one call of a host function

// Where a host function finds one parameter in a call's frame; worked out
// once, when the function is bound.
struct TParamSlot {
  std::int32_t Addr = 0;    // cell offset from the frame base
  bool IsVar = false;       // the cell holds the index of the caller's cell
  TSymbol *Type = nullptr;  // the parameter's type
};

// The arguments, result and receiver of one call of a host function, read and
// written by position: Int(0) is the first parameter as an Integer. It refers
// to the call's own cells, is made afresh for every call (so host functions
// are re-entrant through it) and is valid only while the call runs.
class TCallArgs {
public:
  TCallArgs(TProgram *caller, TFuncSymbol *func, const std::vector<TParamSlot> &paramSlots, Variant *frame)
      : Caller_(caller), Func_(func), Slots_(paramSlots), Frame_(frame) {}

  int Count() const { return static_cast<int>(Slots_.size()); }
  // The value of parameter i; for a var parameter the caller's cell, which
  // the function may change through Cell.
  const Variant &operator[](int i) const { return const_cast<TCallArgs *>(this)->Cell(i); }
  Variant &Cell(int i);
  // Parameter i as the type asked for, converted the way scripts convert. An
  // index beyond the parameters, or a parameter whose declared type is not
  // the one asked for (nor Variant; Float also takes Integer and DateTime),
  // is an error (std::out_of_range, std::invalid_argument).
  std::int32_t Int(int i) const {
    const Variant *v = ValueCell(i, Caller_->IntegerType());
    return v && v->IsIntegerKind() ? v->RawInt() : IntSlow(i);
  }
  double Float(int i) const {
    const Variant *v = ValueCell(i, Caller_->FloatType());
    return v && v->IsFloat() ? v->RawDouble() : FloatSlow(i);
  }
  std::string Str(int i) const;
  bool Bool(int i) const;
  // The function's result cell (a procedure has none: std::logic_error).
  Variant &ResultCell() { return Func_->Result ? Frame_[Func_->Result->StackAddr] : NoResult(); }
  void Result(const Variant &value) { ResultCell() = value; }
  void Result(Variant &&value) { ResultCell() = std::move(value); }
  // The receiving object of a method; nullptr for a class method or nil.
  TScriptObj *Self() const;
  // Self as the cell holds it: an object's Id, or a class's name.
  const Variant &SelfValue() const;
  TProgram *Caller() const { return Caller_; }
  TFuncSymbol *Function() const { return Func_; }

private:
  const TParamSlot &SlotAt(int i, const char *asked, bool accepts(const TSymbol *type, const TProgram *prog)) const;
  // The cell of value parameter i when it is declared of `type`; nullptr
  // sends the caller the way that checks and converts.
  const Variant *ValueCell(int i, const TSymbol *type) const {
    if (static_cast<std::size_t>(i) >= Slots_.size()) return nullptr;
    const TParamSlot &slot = Slots_[static_cast<std::size_t>(i)];
    return slot.Type == type && !slot.IsVar ? &Frame_[slot.Addr] : nullptr;
  }
  std::int32_t IntSlow(int i) const;
  double FloatSlow(int i) const;
  [[noreturn]] Variant &NoResult() const;

  TProgram *Caller_;
  TFuncSymbol *Func_;
  const std::vector<TParamSlot> &Slots_;
  Variant *Frame_;
};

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
  virtual TExprPtr OptimizeCallNode(TFuncExpr *callExpr);

  void InitializeFor(TFuncSymbol *) override {}
  TExprPtr OptimizeCall(TFuncExpr *callExpr) override;

  // The by-name access of Execute; its Caller (and for methods ScriptObj) is
  // the one of the call under way, restored when a nested call ends.
  std::unique_ptr<TProgramInfo> Info;
  // The parameters' places, for TCallArgs.
  std::vector<TParamSlot> Slots;

protected:
  // Works out Slots and Info for the bound symbol.
  void BindTo(TFuncSymbol *symbol);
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
  // The function's work, reading its arguments by position. The default
  // runs Execute, which reads them by name.
  virtual void Invoke(TCallArgs &args);
  // The function's work, reading its arguments by name through Info.
  virtual void Execute() {}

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
  // The method's work by position; the default runs Execute (by name).
  virtual void Invoke(TCallArgs &args, std::shared_ptr<void> &externalObject);
  virtual void Execute(std::shared_ptr<void> &externalObject) { (void)externalObject; }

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
  TExprPtr OptimizeCall(TFuncExpr *) override;
  TFlow Call(TProgram *, TFuncSymbol *) override { return TFlow::Normal; }
};

// Host functions and methods from C++ callables, reading their arguments by
// position (TCallArgs) or by name (TProgramInfo):
//
//   RegisterHostFunction(table, "Twice", {"x", "Integer"}, "Integer",
//                        [](TCallArgs &args) { args.Result(args.Int(0) * 2); });
using THostCall = std::function<void(TCallArgs &args)>;
using THostMethodCall = std::function<void(TCallArgs &args, std::shared_ptr<void> &externalObject)>;
using THostFunction = std::function<void(TProgramInfo &info)>;
using THostMethod = std::function<void(TProgramInfo &info, std::shared_ptr<void> &externalObject)>;

TFuncSymbol *RegisterHostFunction(TSymbolTable *table, const std::string &name,
                                  const std::vector<std::string> &params, const std::string &resultType,
                                  THostCall body);
TFuncSymbol *RegisterHostFunction(TSymbolTable *table, const std::string &name,
                                  const std::vector<std::string> &params, const std::string &resultType,
                                  THostFunction body);
TMethodSymbol *RegisterHostMethod(TClassSymbol *cls, TSymbolTable *table, std::int32_t methodKind,
                                  std::int32_t methodDirective, const std::string &name,
                                  const std::vector<std::string> &params, const std::string &resultType,
                                  THostMethodCall body);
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
