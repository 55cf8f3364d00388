// kiv2ExprsInfo: by-name access to script data for host code. TProgramInfo
// resolves names; the IInfo accessors read and write cells, follow records,
// arrays and objects, and call script functions and methods by building call
// nodes as the compiler would.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "kiv2Connectors.h"
#include "kiv2Exprs.h"
#include "kiv2ExprsCalls.h"
#include "kiv2ExprsConnectors.h"
#include "kiv2ExprsCore.h"
#include "kiv2Functions.h"
#include "kiv2RunControl.h"

// Host code starts from a name: the program info looks it up in its symbol table and hands back an
// accessor, which is a cell pointer, an offset and, for values that must be fetched, a data
// master. Stepping into a record member or array element makes another accessor over the same
// cells with a moved offset. With a master the cells are only a buffer, filled before a read and
// sent on after a write. Calls, including those the masters make, build a call node, append
// constant or variable arguments, prepare it and then run it. An accessor belongs to the program
// run it was made in.
static constexpr const char *NotPossibleMessage = "Operation \"IInfo.%s\" not possible on a symbol of type \"%s\"!";
static constexpr const char *VariableNotFoundMessage = "Variable \"%s\" not found";
static constexpr const char *VarsCantHandleMessage =
    ".Vars[] can't handle this symbol: \"%s\". Use .Func[] or .Method[] instead";
static constexpr const char *FunctionNotFoundMessage = "Function/Method \"%s\" not found";
static constexpr const char *FuncCantHandleMessage = ".Func[] can't handle this symbol: \"%s\". Use .Vars[] instead";
static constexpr const char *ComplexReadMessage = "To read a value of complex type \"%s\" use .Data!";
static constexpr const char *ComplexWriteMessage = "To write values of type \"%s\" use .Data!";
static constexpr const char *DataSizeMessage = "Input data of invalid size: %d instead of %d";
static constexpr const char *MasterSizeMessage = "Use the .Data property of the type \"%s\" instead of \"%s\"";
static constexpr const char *NoRecordMemberMessage = "No member \"%s\" found in record \"%s\"";
static constexpr const char *NotAnArrayMessage = "\"%s\" is not an array!";
static constexpr const char *IndexBoundsMessage = "Index %d out of bounds (value: %d range: %d..%d)";
static constexpr const char *NotAClassMessage = "\"%s\" is not a class and has no method \"%s\"";
static constexpr const char *MethodNotFoundMessage = "Method \"%s\" not found in class \"%s\"";
static constexpr const char *NotAMemberMessage = "\"%s\" isn't a member of class \"%s\"";
static constexpr const char *NoParameterMessage = "No parameter \"%s\" found in function \"%s\"";
static constexpr const char *ParamCountMessage = "Invalid number of parameters (%d instead of %d) to call function %s";
static constexpr const char *UseParameterMessage = "Use 'Parameter' property to set paramter \"%s\" of Function \"%s\"";
static constexpr const char *InvalidObjectMessage = "Invalid object reference";
static constexpr const char *ReadOnlyPropertyMessage = "Can't set a value for a read-only property!";
static constexpr const char *WriteOnlyPropertyMessage = "Can't read a write only property!";
static constexpr const char *NoCellsMessage = "The data of \"%s\" is not reachable now";

// The cast makes a negative index huge, so a range check has to come before it, as Vars tests a
// level for being at least 0 first.
static std::size_t Cell(std::int32_t index) { return static_cast<std::size_t>(index); }

// Fresh cells holding the initial value of `type`.
static std::shared_ptr<TData> InitialCells(TSymbol *type) {
  // The block is shared because an accessor keeps both a raw pointer into it and the shared
  // pointer as its keeper; the pointer stays valid as long as the keeper does.
  auto cells = std::make_shared<TData>(Cell(type->Size));
  type->InitializeCells(*cells, 0);
  return cells;
}

// ---------------------------------------------------------------------------
// TProgramInfo

TProgramInfo::TProgramInfo(TSymbolTable *table, TProgram *caller) : Caller(caller), Table(table) {}

// Binds the info to a function, or to the main program when null, and collects the variables that
// OwnFrameCell can reach without building an accessor. Level becomes 1 for a function and 0
// otherwise, and only symbols of that level are collected.
void TProgramInfo::SetFuncSym(TFuncSymbol *funcSym) {
  FuncSym = funcSym;
  Level = funcSym ? 1 : 0;
  OwnCells.clear();
  // Remembers which table the list was built from. If Table is exchanged later, OwnFrameCell sees
  // the difference and leaves the lookup to Vars.
  ResolvedTable = Table;
  if (!funcSym || !Table) return;
  for (std::int32_t i = 0; i < Table->Count(); ++i) {
    auto *data = SymbolCast<TDataSymbol>(Table->GetSymbol(i));
    // A single Variant can stand only for a one-cell base type. Var parameters are left out
    // because their cell holds the index of other data, not the value itself.
    if (data && data->Level == Level && SymbolCast<TBaseSymbol>(data->Typ) && data->Typ->Size == 1 &&
        !SymbolCast<TVarParamSymbol>(data))
      OwnCells.push_back(data);
  }
}

// The kind of symbol found decides where the accessor points: stack cells, a constant's data, the
// object's fields, or a fresh buffer for an external variable. Functions are refused with a hint
// to use Func.
IInfoPtr TProgramInfo::Vars(const std::string &name) {
  TSymbol *sym = Table->Lookup(name);
  if (!sym) throw std::runtime_error(Format(VariableNotFoundMessage, name));

  if (auto *data = SymbolCast<TDataSymbol>(sym)) {
    if (!Caller) throw std::runtime_error(Format(NoCellsMessage, data->Name));
    TStack &stack = *Caller->Stack;
    // The frame of the function this info serves is the current one; data of
    // any other level lives in the frame its level's display entry records
    // (the main program's globals at 0).
    std::int32_t base;
    // For the served function the base pointer is used directly. A symbol of another level needs
    // an entry in LevelBases; without one its data has no known place and the lookup fails.
    if (FuncSym && data->Level == Level)
      base = stack.BasePointer;
    else if (data->Level >= 0 && Cell(data->Level) < stack.LevelBases.size())
      base = stack.LevelBases[Cell(data->Level)];
    else
      throw std::runtime_error(Format(NoCellsMessage, data->Name));
    std::int32_t addr = base + data->StackAddr;
    const std::int32_t size = data->Typ ? data->Typ->Size : 1;
    // A range counts as reachable when it ends at or below the stack pointer. With a stack pointer
    // of 10, two cells at 8 pass (8 + 2 = 10) and three fail. The sum is made in 64 bits so that
    // it cannot wrap.
    auto reachable = [&](std::int32_t a, std::int32_t n) {
      return a >= 0 && static_cast<std::int64_t>(a) + n <= static_cast<std::int64_t>(stack.StackPointer);
    };
    // One cell is checked first, since for a var parameter that cell is about to be read for the
    // real index.
    if (!reachable(addr, 1)) throw std::runtime_error(Format(NoCellsMessage, data->Name));
    // A var parameter's cell holds the index of the data it refers to.
    if (SymbolCast<TVarParamSymbol>(data)) addr = stack[addr].ToInteger();
    // Checked again with the full size, because the address may now come from a var parameter's
    // cell, and because the first test covered a single cell only.
    if (!reachable(addr, size)) throw std::runtime_error(Format(NoCellsMessage, data->Name));
    // No keeper is passed, as the cells belong to the stack. The accessor holds an absolute index,
    // so it sees what the cell contains when it is used, not when it was made.
    return TInfo::CreateChildInfo(this, data->Typ, nullptr, addr, stack.Cells, nullptr);
  }
  if (auto *constant = SymbolCast<TConstSymbol>(sym))
    return TInfo::CreateChildInfo(this, constant->Typ, nullptr, 0, constant->Data.data(), nullptr);
  if (auto *field = SymbolCast<TFieldSymbol>(sym)) {
    if (!ScriptObj) throw std::runtime_error(InvalidObjectMessage);
    return TInfo::CreateChildInfo(this, field->Typ, nullptr, field->Offset, ScriptObj->Data.data(), nullptr);
  }
  if (auto *external = SymbolCast<TExternalVarSymbol>(sym)) {
    // The cells are only a buffer with the type's initial value. The external's read function is
    // not called here but when the accessor is asked for its value.
    std::shared_ptr<TData> cells = InitialCells(external->Typ);
    auto master = std::make_shared<TExternalVarDataMaster>(Caller, external);
    return TInfo::CreateChildInfo(this, external->Typ, master, 0, cells->data(), cells);
  }
  if (!SymbolCast<TTypeSymbol>(sym)) throw std::runtime_error(Format(VarsCantHandleMessage, sym->DisplayName()));

  // Follows a chain of aliases to the type behind it, so an alias of a class is treated as the
  // class. An alias without a type ends the walk.
  while (auto *alias = SymbolCast<TAliasSymbol>(sym)) {
    if (!alias->Typ) break;
    sym = alias->Typ;
  }
  // A class name gives access to the class's methods and constructors
  // through a reference to no object.
  if (SymbolCast<TClassSymbol>(sym)) {
    auto cells = std::make_shared<TData>(1, Variant(0));
    return std::make_shared<TInfoClassObj>(this, sym, cells->data(), 0, nullptr, cells);
  }
  // The name of a type that is not a class yields a null accessor, not an exception.
  return nullptr;
}

// A shortcut for one-cell variables of the current frame. Null means only that the shortcut does
// not apply; the caller then goes through Vars, which handles the other kinds of symbol and raises
// the errors. The pointer leads into the live stack and is meant for immediate use.
Variant *TProgramInfo::OwnFrameCell(const std::string &name) {
  if (!FuncSym || !Caller || Table != ResolvedTable) return nullptr;
  // Newest first, as the table finds names.
  auto own = std::find_if(OwnCells.rbegin(), OwnCells.rend(),
                          [&](const TDataSymbol *d) { return SameName(d->Name, name); });
  if (own == OwnCells.rend()) return nullptr;
  TDataSymbol *data = *own;
  TStack &stack = *Caller->Stack;
  const std::int32_t addr = stack.BasePointer + data->StackAddr;
  // A cell outside the part of the stack in use is not handed out; Vars then repeats the check and
  // reports it.
  if (addr < 0 || addr >= stack.StackPointer) return nullptr;
  return &stack[addr];
}

// Tries the frame cell first, which saves allocating an accessor for a plain local variable or
// parameter.
Variant TProgramInfo::ReadValue(const std::string &name) {
  if (Variant *cell = OwnFrameCell(name)) return *cell;
  return Vars(name)->GetValue();
}

void TProgramInfo::WriteValue(const std::string &name, const Variant &value) {
  if (Variant *cell = OwnFrameCell(name)) {
    *cell = value;
    return;
  }
  Vars(name)->SetValue(value);
}

// When the info serves an object, that object and its class go along, so a method found by name
// runs on it. Without one both are null, and CreateHostCall falls back on the class that declares
// the method.
IInfoPtr TProgramInfo::Func(const std::string &name) {
  TSymbol *sym = Table->Lookup(name);
  if (!sym) throw std::runtime_error(Format(FunctionNotFoundMessage, name));
  auto *func = SymbolCast<TFuncSymbol>(sym);
  if (!func) throw std::runtime_error(Format(FuncCantHandleMessage, sym->DisplayName()));
  return std::make_shared<TInfoFunc>(this, func, ScriptObj ? ScriptObj->ClassSym : nullptr, ScriptObj);
}

// ---------------------------------------------------------------------------
// TInfo

TInfo::TInfo(TProgramInfo *programInfo, TSymbol *typeSym, Variant *cells, std::int32_t offset,
             IDataMasterPtr dataMaster, std::shared_ptr<void> keeper)
    : Caller(programInfo->Caller),
      Cells(cells),
      Offset(offset),
      ProgramInfo(programInfo),
      DataMaster(std::move(dataMaster)),
      TypeSym(typeSym),
      Keeper(std::move(keeper)) {
  // Records the run the accessor belongs to. The shift drops the low bits of State and keeps the
  // generation, so a change in those low bits alone does not invalidate the accessor. Without a
  // caller there is no Control, and CheckAlive lets everything pass.
  if (Caller) {
    Control = Caller->Root->RunControl;
    Run = Control->State.load() >> TRunControl::GenerationShift;
    MadeInRun = Caller->Root->IsRunning;
  }
}

void TInfo::CheckAlive() const {
  if (!Control) return;
  // The order matters: ProgramAlive is tested before Caller is followed, so a program that has
  // gone is not touched. The last test separates accessors made while the program was running from
  // those made while it was not, even within one generation.
  if (!Control->ProgramAlive.load() || (Control->State.load() >> TRunControl::GenerationShift) != Run ||
      Caller->Root->IsRunning != MadeInRun)
    throw std::logic_error("The program is no longer running");
}

// Picks the accessor class by the kind of type, and passes cells, offset, master and keeper on. A
// function type is the exception: its accessor takes none of these, as it has no cells of its own.
IInfoPtr TInfo::CreateChildInfo(TProgramInfo *programInfo, TSymbol *typeSym, IDataMasterPtr dataMaster,
                                std::int32_t offset, Variant *cells, std::shared_ptr<void> keeper) {
  if (SymbolCast<TBaseSymbol>(typeSym))
    return std::make_shared<TInfoData>(programInfo, typeSym, cells, offset, std::move(dataMaster), std::move(keeper));
  if (auto *func = SymbolCast<TFuncSymbol>(typeSym))
    return std::make_shared<TInfoFunc>(programInfo, func, nullptr, nullptr);
  if (SymbolCast<TRecordSymbol>(typeSym))
    return std::make_shared<TInfoRecord>(programInfo, typeSym, cells, offset, std::move(dataMaster), std::move(keeper));
  if (SymbolCast<TArraySymbol>(typeSym))
    return std::make_shared<TInfoArray>(programInfo, typeSym, cells, offset, std::move(dataMaster), std::move(keeper));
  if (SymbolCast<TClassSymbol>(typeSym))
    return std::make_shared<TInfoClassObj>(programInfo, typeSym, cells, offset, std::move(dataMaster),
                                           std::move(keeper));
  if (SymbolCast<TClassOfSymbol>(typeSym))
    return std::make_shared<TInfoClassOf>(programInfo, typeSym, cells, offset, std::move(dataMaster),
                                          std::move(keeper));
  if (SymbolCast<TConnectorSymbol>(typeSym))
    return std::make_shared<TInfoConnector>(programInfo, typeSym, cells, offset, std::move(dataMaster),
                                            std::move(keeper));
  throw std::logic_error(Format("Assertion failure: no accessor for the type \"%s\" (kiv2ExprsInfo)",
                                typeSym ? typeSym->DisplayName() : std::string("Void")));
}

void TInfo::RaiseNotPossible(const char *operation) const {
  throw std::runtime_error(Format(NotPossibleMessage, operation, TypeSym ? TypeSym->DisplayName() : std::string()));
}

// These are the defaults for operations that a kind of accessor does not support; derived
// accessors override those they do. RaiseNotPossible ends by throwing, so none of them returns a
// value.
TData TInfo::GetData() { RaiseNotPossible("Data"); }
std::shared_ptr<void> TInfo::GetExternalObject() { RaiseNotPossible("ExternalObject"); }
IInfoPtr TInfo::GetMember(const std::string &) { RaiseNotPossible("Member"); }
IInfoPtr TInfo::GetMethod(const std::string &) { RaiseNotPossible("Method"); }
TScriptObj *TInfo::GetObj() { RaiseNotPossible("Obj"); }
IInfoPtr TInfo::GetParameter(const std::string &) { RaiseNotPossible("Parameter"); }
Variant TInfo::GetValue() { RaiseNotPossible("Value"); }
void TInfo::SetData(const TData &) { RaiseNotPossible("Data"); }
void TInfo::SetExternalObject(std::shared_ptr<void>) { RaiseNotPossible("ExternalObject"); }
void TInfo::SetValue(const Variant &) { RaiseNotPossible("Value"); }
IInfoPtr TInfo::Call() { RaiseNotPossible("Call"); }
IInfoPtr TInfo::Call(const std::vector<Variant> &) { RaiseNotPossible("Call"); }
IInfoPtr TInfo::Element(const std::vector<std::int32_t> &) { RaiseNotPossible("Element"); }
IInfoPtr TInfo::GetConstructor(const std::string &, std::shared_ptr<void>) { RaiseNotPossible("GetConstructor"); }

// ---------------------------------------------------------------------------
// TInfoData

TData TInfoData::GetData() {
  CheckAlive();
  // The master fills the buffer from its first cell, not from Offset. For a member of a
  // record-valued property the whole record is fetched, and Offset then selects the member's
  // cells.
  if (DataMaster) DataMaster->Read(Cells);
  const Variant *first = Cells + Offset;
  return TData(first, first + TypeSym->Size);
}

Variant TInfoData::GetValue() {
  CheckAlive();
  if (DataMaster) DataMaster->Read(Cells);
  if (TypeSym->Size != 1) throw std::runtime_error(Format(ComplexReadMessage, TypeSym->DisplayName()));
  return Cells[Offset];
}

void TInfoData::SetData(const TData &data) {
  CheckAlive();
  const std::int32_t size = TypeSym->Size;
  if (static_cast<std::int64_t>(data.size()) != size)
    throw std::runtime_error(Format(DataSizeMessage, static_cast<std::int64_t>(data.size()), size));
  std::copy(data.begin(), data.end(), Cells + Offset);
  if (DataMaster) {
    // A master can only write its complete value. An accessor for a part of it, say a two-cell
    // member of a five-cell property, has a different size and is refused, with the message naming
    // the type whose Data should be used.
    if (DataMaster->Size() != size)
      throw EScriptError(Format(MasterSizeMessage, DataMaster->Caption(), TypeSym->DisplayName()));
    DataMaster->Write(Cells);
  }
}

void TInfoData::SetValue(const Variant &value) {
  CheckAlive();
  if (TypeSym->Size != 1) throw std::runtime_error(Format(ComplexWriteMessage, TypeSym->DisplayName()));
  Cells[Offset] = value;
  if (DataMaster) DataMaster->Write(Cells);
}

// ---------------------------------------------------------------------------
// Records and arrays

IInfoPtr TInfoRecord::GetMember(const std::string &name) {
  CheckAlive();
  auto *record = static_cast<TRecordSymbol *>(TypeSym);
  auto *member = SymbolCast<TMemberSymbol>(record->Members->LookupHere(name));
  if (!member) throw std::runtime_error(Format(NoRecordMemberMessage, name, record->DisplayName()));
  // The child shares cells, master and keeper with the record, and only the offset moves: a member
  // at 2 in a record at 4 is found at 6. Sharing the keeper keeps the buffer alive when the
  // record's accessor is dropped.
  return CreateChildInfo(ProgramInfo, member->Typ, DataMaster, Offset + member->Offset, Cells, Keeper);
}

// Each index strips one dimension. For an array [1..3] of arrays [0..1] of one-cell values, the
// indices 2 and 1 add (2 - 1) * 2 and (1 - 0) * 1, giving cell 3. Fewer indices than dimensions
// give an accessor for a sub-array; one too many fails because the element is no array.
IInfoPtr TInfoArray::Element(const std::vector<std::int32_t> &indices) {
  CheckAlive();
  TSymbol *type = TypeSym;
  std::int32_t position = Offset;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    auto *array = SymbolCast<TArraySymbol>(type);
    if (!array) throw std::runtime_error(Format(NotAnArrayMessage, type->DisplayName()));
    const std::int32_t index = indices[i];
    if (index < array->LowBound || index > array->HighBound)
      throw std::runtime_error(Format(IndexBoundsMessage, static_cast<std::int64_t>(i), index, array->LowBound,
                                      array->HighBound));
    // The type moves on to the element before the multiplication, since the distance between
    // neighbours is the element's size, not the array's.
    type = array->Typ;
    position += (index - array->LowBound) * type->Size;
  }
  return CreateChildInfo(ProgramInfo, type, DataMaster, position, Cells, Keeper);
}

// ---------------------------------------------------------------------------
// Objects and classes

IInfoPtr TInfoClass::GetMethod(const std::string &name) {
  CheckAlive();
  auto *cls = SymbolCast<TClassSymbol>(TypeSym);
  // This is reached with a class reference whose name did not lead to a class, as TInfoClassOf
  // then keeps the reference type.
  if (!cls) throw std::runtime_error(Format(NotAClassMessage, TypeSym->DisplayName(), name));
  auto *method = SymbolCast<TMethodSymbol>(cls->Members->Lookup(name));
  if (!method) throw std::runtime_error(Format(MethodNotFoundMessage, name, cls->DisplayName()));
  // Without an object the call is made through the class: a constructor then
  // creates a new object.
  if (ScriptObj) return std::make_shared<TInfoFunc>(ProgramInfo, method, ScriptObj->ClassSym, ScriptObj);
  return std::make_shared<TInfoFunc>(ProgramInfo, method, cls, nullptr);
}

IInfoPtr TInfoClass::GetConstructor(const std::string &name, std::shared_ptr<void> externalObject) {
  CheckAlive();
  // The host object is only stored in the method's accessor here; RunCall moves it into the
  // constructor's node when the call is made.
  IInfoPtr method = GetMethod(name);
  method->SetExternalObject(std::move(externalObject));
  return method;
}

TInfoClassObj::TInfoClassObj(TProgramInfo *programInfo, TSymbol *typeSym, Variant *cells, std::int32_t offset,
                             IDataMasterPtr dataMaster, std::shared_ptr<void> keeper)
    : TInfoClass(programInfo, typeSym, cells, offset, std::move(dataMaster), std::move(keeper)) {
  // An empty cell counts as id 0. The object is looked up once, here, so storing another reference
  // in the cell later does not change the object this accessor works on.
  const Variant &ref = Cells[Offset];
  ScriptObj = Caller ? Caller->FindObject(ref.IsEmpty() ? 0 : ref.ToInteger()) : nullptr;
}

IInfoPtr TInfoClassObj::GetMember(const std::string &name) {
  CheckAlive();
  auto *cls = static_cast<TClassSymbol *>(TypeSym);
  TSymbol *member = cls->Members->LookupHere(name);
  auto *field = SymbolCast<TFieldSymbol>(member);
  auto *property = SymbolCast<TPropertySymbol>(member);
  // The name is checked before the object, so an unknown member is reported as such even on a
  // reference to no object.
  if (!field && !property) throw std::runtime_error(Format(NotAMemberMessage, name, cls->DisplayName()));
  if (!ScriptObj) throw std::runtime_error(InvalidObjectMessage);
  // A field is read and written directly in the object's data, so the master of the reference
  // itself is not passed on.
  if (field) return CreateChildInfo(ProgramInfo, field->Typ, nullptr, field->Offset, ScriptObj->Data.data(), nullptr);
  std::shared_ptr<TData> cells = InitialCells(property->Typ);
  // A property gets a buffer and a master, as an external variable does; its read method runs only
  // when the value is asked for.
  auto master = std::make_shared<TPropertyDataMaster>(Caller, ScriptObj, property);
  return CreateChildInfo(ProgramInfo, property->Typ, master, 0, cells->data(), cells);
}

TInfoClassOf::TInfoClassOf(TProgramInfo *programInfo, TSymbol *typeSym, Variant *cells, std::int32_t offset,
                           IDataMasterPtr dataMaster, std::shared_ptr<void> keeper)
    : TInfoClass(programInfo, typeSym, cells, offset, std::move(dataMaster), std::move(keeper)) {
  // A class reference holds the class's name; an empty or unknown name leaves
  // the reference type, whose Method then reports that it is no class.
  const std::string name = Cells[Offset].ToString();
  if (!name.empty() && Caller && Caller->Table) {
    if (auto *cls = SymbolCast<TClassSymbol>(Caller->Table->Lookup(name))) TypeSym = cls;
  }
}

// ---------------------------------------------------------------------------
// Calling functions and methods

TTempParam::TTempParam(std::string name, TSymbol *typ, bool isVarParam)
    : TParamSymbol(std::move(name), typ), Data(Cell(typ->Size)), IsVarParam(isVarParam) {
  // A parameter the host does not set is therefore passed with its type's initial value.
  typ->InitializeCells(Data, 0);
}

// The function symbol itself serves as TypeSym, which is why the methods below can cast it back
// without a check. There are no cells, hence the null pointer and offset 0.
TInfoFunc::TInfoFunc(TProgramInfo *programInfo, TFuncSymbol *func, TClassSymbol *classSym, TScriptObj *scriptObj)
    : TInfo(programInfo, func, nullptr, 0, nullptr, nullptr),
      ClassSym(classSym),
      ScriptObj(scriptObj),
      Params(func->Params.get()),
      ParamSize(func->ParamCells()) {}

// The cells a parameter takes when the host hands it over: a var parameter's
// data has the size of the type it refers to.
static std::int32_t ParamDataSize(TParamSymbol *param) { return param->Typ->Size; }

// Must run once per accessor, as it appends to TempParams and adds to UsedSize; Initialized guards
// that. It is put off until a parameter is named or Call is used without arguments.
void TInfoFunc::InitTempParams() {
  auto *func = static_cast<TFuncSymbol *>(TypeSym);
  const std::int32_t count = func->ParamCount();
  for (std::int32_t i = 0; i < count; ++i) {
    TParamSymbol *param = func->ParamAt(i);
    const bool isVar = SymbolCast<TVarParamSymbol>(param) != nullptr;
    auto temp = std::make_unique<TTempParam>(param->Name, param->Typ, isVar);
    if (isVar) {
      // Where its data goes in the block of var-parameter cells of a call.
      temp->StackAddr = UsedSize;
      // The running sum gives each var parameter its place: sizes of 1, 3 and 2 cells yield the
      // offsets 0, 1 and 4, and a total of 6.
      UsedSize += ParamDataSize(param);
    }
    TempParams.push_back(std::move(temp));
  }
  Initialized = true;
}

IInfoPtr TInfoFunc::GetParameter(const std::string &name) {
  CheckAlive();
  if (!Initialized) InitTempParams();
  for (auto &temp : TempParams) {
    // The cells live inside this function accessor, so it is passed as the keeper: the parameter's
    // accessor stays valid even if the host lets go of the function. What is written through it is
    // what Call passes.
    if (SameName(temp->Name, name))
      return CreateChildInfo(ProgramInfo, temp->Typ, nullptr, 0, temp->Data.data(), shared_from_this());
  }
  throw std::runtime_error(Format(NoParameterMessage, name, TypeSym->DisplayName()));
}

IInfoPtr TInfoFunc::Call() {
  CheckAlive();
  if (!Initialized) InitTempParams();
  std::vector<TData> values;
  values.reserve(TempParams.size());
  // RunCall works on copies and overwrites those of var parameters. If the call throws, the stored
  // parameters keep the values they had before it.
  for (auto &temp : TempParams) values.push_back(temp->Data);
  IInfoPtr result = RunCall(values);
  // Parameter[name] shows what the script left in the var parameters.
  for (std::size_t i = 0; i < TempParams.size(); ++i)
    if (TempParams[i]->IsVarParam) TempParams[i]->Data = std::move(values[i]);
  return result;
}

// Passes one Variant for each parameter, in order, and the count must match exactly. What the
// script leaves in var parameters is not handed back, since the values are local to this call;
// Parameter with the other form of Call gives access to it.
IInfoPtr TInfoFunc::Call(const std::vector<Variant> &args) {
  CheckAlive();
  auto *func = static_cast<TFuncSymbol *>(TypeSym);
  const std::int32_t count = func->ParamCount();
  if (static_cast<std::int64_t>(args.size()) != count)
    throw std::runtime_error(
        Format(ParamCountMessage, static_cast<std::int64_t>(args.size()), count, func->DisplayName()));
  std::vector<TData> values;
  values.reserve(args.size());
  for (std::int32_t i = 0; i < count; ++i) {
    TParamSymbol *param = func->ParamAt(i);
    // One Variant cannot fill several cells, so a larger parameter has to be set through
    // Parameter.
    if (ParamDataSize(param) > 1)
      throw std::runtime_error(Format(UseParameterMessage, param->DisplayName(), func->DisplayName()));
    values.push_back(TData(1, args[Cell(i)]));
  }
  return RunCall(values);
}

// Releases the var-parameter cells of a host call in every case.
class TVarCellsGuard {
public:
  // Reserving in the constructor and releasing in the destructor also covers the paths where
  // RunCall throws. Copying is forbidden because a copy would release the same cells a second
  // time.
  TVarCellsGuard(TStack &stack, std::int32_t count) : Stack(stack), Count(count) { Stack.Push(count); }
  ~TVarCellsGuard() { Stack.Pop(Count); }
  TVarCellsGuard(const TVarCellsGuard &) = delete;
  TVarCellsGuard &operator=(const TVarCellsGuard &) = delete;

private:
  TStack &Stack;
  std::int32_t Count;
};

// Makes the call with one block of cells per parameter and returns an accessor for the result, or
// null for a procedure. On success the blocks of var parameters are overwritten with what the
// script left in them.
IInfoPtr TInfoFunc::RunCall(std::vector<TData> &values) {
  auto *func = static_cast<TFuncSymbol *>(TypeSym);
  const std::int32_t count = func->ParamCount();
  TProgram *caller = Caller;
  TStack &stack = *caller->Stack;

  // Var parameters refer to cells reserved on the data stack for the call,
  // above everything in use, reached as variables of the current frame.
  std::int32_t varCells = 0;
  // An offset of -1 marks a parameter passed by value; both loops over the parameters below rely
  // on it.
  std::vector<std::int32_t> varOffsets(Cell(count), -1);
  for (std::int32_t i = 0; i < count; ++i) {
    TParamSymbol *param = func->ParamAt(i);
    if (!SymbolCast<TVarParamSymbol>(param)) continue;
    varOffsets[Cell(i)] = varCells;
    varCells += ParamDataSize(param);
  }
  // Has to be read before the guard reserves its cells, as this is the index of the first of them.
  const std::int32_t varBase = stack.StackPointer;
  TVarCellsGuard guard(stack, varCells);
  // Declared before the node because the variable nodes point to these symbols. Destruction runs
  // in reverse order, so the node goes first, then the symbols, then the reserved cells.
  std::vector<std::unique_ptr<TDataSymbol>> varSlots;

  TNodePtr<TFuncExpr> node = CreateHostCall(caller, func, ScriptObj, ClassSym);
  // A host object handed over belongs to the one object this call makes: the
  // accessor gives it up, so it goes when that object goes.
  if (auto *ctor = dynamic_cast<TConstructorStaticExpr *>(node.get())) ctor->ExternalObject = std::move(ExternalObject);
  // If the node is neither kind of constructor call, the host object stays with the accessor.
  if (auto *ctor = dynamic_cast<TConstructorVirtualExpr *>(node.get())) ctor->ExternalObject = std::move(ExternalObject);

  for (std::int32_t i = 0; i < count; ++i) {
    TParamSymbol *param = func->ParamAt(i);
    const TData &value = values[Cell(i)];
    const std::int32_t offset = varOffsets[Cell(i)];
    if (offset < 0) {
      // Several cells go in as a block, a single one as a plain constant; an empty value becomes
      // an empty Variant.
      if (value.size() > 1)
        node->AppendArgument(std::make_unique<TConstBlockExpr>(caller, NoPos, param->Typ, value.data(), value.size()));
      else
        node->AppendArgument(std::make_unique<TConstValueExpr>(caller, NoPos, param->Typ, value.empty() ? Variant() : value[0]));
      continue;
    }
    const std::int32_t addr = varBase + offset;
    for (std::size_t k = 0; k < value.size(); ++k) stack.Cells[addr + static_cast<std::ptrdiff_t>(k)] = value[k];
    auto slot = std::make_unique<TDataSymbol>(param->Name, param->Typ);
    slot->Level = caller->Level();
    // The symbol's address is relative to the current frame, while addr is absolute. With a base
    // pointer of 20 and addr 36 it becomes 16, which leads back to 36 when the base is added.
    slot->StackAddr = addr - stack.BasePointer;
    node->AppendArgument(std::make_unique<TVarExpr>(caller, NoPos, param->Typ, slot.get()));
    varSlots.push_back(std::move(slot));
  }

  // Comes after the last argument has been appended, as preparing works on the complete call.
  node->Prepare();
  IInfoPtr result;
  if (node->Typ) {
    // The accessor outlives the node: it gets its own copy of the result.
    const Variant *first = node->Ref();
    // A null reference means that the script raised; ThrowRaised passes this on to the host as a
    // C++ exception, and the guard still releases the cells.
    if (!first) caller->ThrowRaised();
    auto cells = std::make_shared<TData>(first, first + node->Typ->Size);
    result = CreateChildInfo(ProgramInfo, node->Typ, nullptr, 0, cells->data(), cells);
  } else if (node->Execute() == TFlow::Raise) {
    caller->ThrowRaised();
  }
  // The results must be fetched now, while the guard still holds the cells; they are released when
  // this method returns.
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t offset = varOffsets[Cell(i)];
    if (offset < 0) continue;
    TData &value = values[Cell(i)];
    for (std::size_t k = 0; k < value.size(); ++k) value[k] = stack.Cells[varBase + offset + static_cast<std::ptrdiff_t>(k)];
  }
  return result;
}

// Chooses among three forms: a plain function call, a method call on an object, given as a
// constant holding its id, and a method call through a class, given as a constant holding the
// class's name. Arguments are appended by the caller, which must also prepare the node before
// running it.
TNodePtr<TFuncExpr> CreateHostCall(TProgram *caller, TFuncSymbol *func, TScriptObj *obj, TClassSymbol *cls) {
  TNodePtr<TFuncExpr> node;
  auto *method = SymbolCast<TMethodSymbol>(func);
  if (!method) {
    node = std::make_unique<TFuncExpr>(caller, NoPos, func, false);
  } else if (obj) {
    auto base = std::make_unique<TConstValueExpr>(caller, NoPos, obj->ClassSym, Variant(obj->Id));
    node = CreateMethodExpr(caller, method, std::move(base), rkObject, false, NoPos);
  } else {
    // Reached when a method is called with neither object nor class, as Func does for an info that
    // serves no object.
    if (!cls) cls = method->DeclaringClass;
    // A class reference is the class's name.
    auto base = std::make_unique<TConstValueExpr>(caller, NoPos, cls->ClassOf.get(), Variant(cls->Name));
    node = CreateMethodExpr(caller, method, std::move(base), rkClassOf, false, NoPos);
  }
  node->HostCall = true;
  return node;
}

// ---------------------------------------------------------------------------
// Data masters

// Runs a prepared host call node and copies `size` cells of its result.
static void ReadCallResult(TFuncExpr &node, Variant *cells, std::int32_t size) {
  // The node must come without missing arguments, as it is prepared at once. The result is copied
  // out because it is reached through the node, which the callers drop right after.
  node.Prepare();
  const Variant *result = node.Ref();
  if (!result) node.Prog->ThrowRaised();
  for (std::int32_t k = 0; k < size; ++k) cells[k] = result[k];
}

// Runs a host call node with the cells as its single argument.
static void WriteThroughCall(TProgram *caller, TNodePtr<TFuncExpr> node, TSymbol *type, const Variant *cells) {
  // The value goes in as one block whatever its size, so records and single values take the same
  // path. Execute is used since a result, if there is one, is not needed.
  node->AppendArgument(std::make_unique<TConstBlockExpr>(caller, NoPos, type, cells, static_cast<std::size_t>(type->Size)));
  node->Prepare();
  if (node->Execute() == TFlow::Raise) caller->ThrowRaised();
}

void TExternalVarDataMaster::Read(Variant *cells) {
  auto *external = static_cast<TExternalVarSymbol *>(Symbol);
  // The temporary node lives until the end of this statement, so the result has been copied into
  // the cells before it is destroyed.
  ReadCallResult(*CreateHostCall(Caller, external->ReadFunc, nullptr, nullptr), cells, external->Typ->Size);
}

void TExternalVarDataMaster::Write(const Variant *cells) {
  auto *external = static_cast<TExternalVarSymbol *>(Symbol);
  WriteThroughCall(Caller, CreateHostCall(Caller, external->WriteFunc, nullptr, nullptr), external->Typ, cells);
}

// The symbol behind the property decides: a method is called on the object, a field's cells are
// copied without running any script, and with neither the property is write-only. ScriptObj is not
// null here, as GetMember refuses a property without an object.
void TPropertyDataMaster::Read(Variant *cells) {
  auto *property = static_cast<TPropertySymbol *>(Symbol);
  const std::int32_t size = property->Typ->Size;
  if (auto *method = SymbolCast<TMethodSymbol>(property->ReadSymbol)) {
    ReadCallResult(*CreateHostCall(Caller, method, ScriptObj, ScriptObj->ClassSym), cells, size);
  } else if (auto *field = SymbolCast<TFieldSymbol>(property->ReadSymbol)) {
    for (std::int32_t k = 0; k < size; ++k) cells[k] = ScriptObj->Data[Cell(field->Offset + k)];
  } else {
    throw std::runtime_error(WriteOnlyPropertyMessage);
  }
}

// Mirrors Read with the write symbol: a method receives the whole value as its argument, a field
// takes the cells directly, and with neither the property is read-only.
void TPropertyDataMaster::Write(const Variant *cells) {
  auto *property = static_cast<TPropertySymbol *>(Symbol);
  const std::int32_t size = property->Typ->Size;
  if (auto *method = SymbolCast<TMethodSymbol>(property->WriteSymbol)) {
    WriteThroughCall(Caller, CreateHostCall(Caller, method, ScriptObj, ScriptObj->ClassSym), property->Typ, cells);
  } else if (auto *field = SymbolCast<TFieldSymbol>(property->WriteSymbol)) {
    for (std::int32_t k = 0; k < size; ++k) ScriptObj->Data[Cell(field->Offset + k)] = cells[k];
  } else {
    throw std::runtime_error(ReadOnlyPropertyMessage);
  }
}
