// kiv2Symbols: the symbol classes, their texts, cell initialisation, type
// compatibility and completion checks, function and method symbols built from
// host parameter lists, and script objects.
#include "kiv2Symbols.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "kiv2Errors.h"
#include "kiv2Exprs.h"
#include "kiv2ExprsCalls.h"

namespace {

// Throws in place of returning, so callers may rely on everything after a failed check being
// unreachable: the default branch of a switch can end with it and leave no half-set variable
// behind.
[[noreturn]] void Fail(const std::string &message) { throw std::runtime_error(message); }

// Folds the same range "a".."z" as SameName does, so "Free" and "FREE" give one key. Bytes beyond
// ASCII stay as they are, as they do in the symbol tables.
std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char &c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  return r;
}

// "Name: <type text>" of a value symbol. A class type shows its name only:
// its full declaration lists the class's members, which may lead back to the
// class itself.
std::string ValueDeclaration(const TSymbol &symbol) {
  if (!symbol.Typ) return symbol.Name;
  if (SymbolCast<const TClassSymbol>(symbol.Typ)) return symbol.Name + ": " + symbol.Typ->Name;
  return symbol.Name + ": " + symbol.Typ->DeclarationText();
}

// The member symbols of a record, in order.
template <class F>
void ForEachMember(const TSymbolTable &members, F &&f) {
  // Symbols of another kind in the table are passed over, so f receives a reference to a real
  // member and needs no null check.
  for (std::int32_t i = 0; i < members.Count(); ++i)
    if (auto *m = SymbolCast<TMemberSymbol>(members.GetSymbol(i))) f(*m);
}

}  // namespace

// ---------------------------------------------------------------------------
// TSymbol

TSymbol::TSymbol(std::string name, TSymbol *typ) : Name(std::move(name)), Size(typ ? typ->Size : 0), Typ(typ) {}

std::string TSymbol::DisplayName() const { return Name; }

// Falls back on DisplayName, so a symbol class that defines just that text shows it in
// declarations too.
std::string TSymbol::DeclarationText() const { return DisplayName(); }

// Writes nothing: a symbol class without its own initialisation leaves the cells as the caller
// prepared them.
void TSymbol::InitCells(Variant *) const {}

void TSymbol::Resolve() {}

// Identity is the strictest answer and the fallback for kinds without a rule of their own. A null
// `other` is refused, since it never equals this.
bool TSymbol::Accepts(const TSymbol *other) const { return other == this; }

// TSymbol reads Size from the type it is given at construction, so the aliased type should have
// its final size by then. A record that gains a member afterwards does not pass the new size on to
// the alias.
TAliasSymbol::TAliasSymbol(std::string name, TSymbol *aliased) : TNameSymbol(std::move(name), aliased) {}

// ---------------------------------------------------------------------------
// Base types

namespace {

// Whether a place of the first base type accepts a value of the second,
// indexed by the type numbers minus one (Integer, Float, String, Boolean,
// DateTime, Variant).
constexpr bool BaseTypeAccepts[6][6] = {
    {true, false, false, false, false, true},  // Integer
    {false, true, false, false, false, true},  // Float
    {false, false, true, false, false, true},  // String
    {false, false, false, true, false, true},  // Boolean
    {false, false, false, false, true, true},  // DateTime
    {true, true, true, true, true, true},      // Variant
};

// Guards the table below: an id outside this range would index BaseTypeAccepts beyond its six rows
// or columns.
bool ValidBaseTypeId(std::int32_t id) { return id >= btInteger && id <= btVariant; }

}  // namespace

TBaseSymbol::TBaseSymbol(std::string name, const Variant &defaultValue, std::int32_t id)
    : TNameSymbol(std::move(name), nullptr), Default(defaultValue), Id(id) {
  // There is no underlying type to take a size from, so the base constructor set 0. A base value
  // fills exactly one cell, which InitCells writes.
  Size = 1;
}

void TBaseSymbol::InitCells(Variant *cells) const { cells[0] = Default; }

// This symbol is the place and picks the row; `other` is the value and picks the column. A Float
// place asked about an Integer value reads row 1, column 0 and refuses; asked about a Variant it
// reads row 1, column 5 and accepts.
bool TBaseSymbol::Accepts(const TSymbol *other) const {
  auto *base = SymbolCast<const TBaseSymbol>(other);
  if (!base || !ValidBaseTypeId(Id) || !ValidBaseTypeId(base->Id)) return false;
  return BaseTypeAccepts[Id - 1][base->Id - 1];
}

// ---------------------------------------------------------------------------
// Values

std::string TValueSymbol::DisplayName() const {
  // Uses the type's display text, whereas DeclarationText below goes through ValueDeclaration,
  // which spells out the type's declaration unless it is a class.
  if (!Typ) return Name;
  return Name + ": " + Typ->DisplayName();
}

std::string TValueSymbol::DeclarationText() const { return ValueDeclaration(*this); }

// A single value is stored as a list of one cell, so that constants of one cell and of several are
// read the same way through Data.
TConstSymbol::TConstSymbol(std::string name, TSymbol *typ, const Variant &value)
    : TValueSymbol(std::move(name), typ), Data(1, value) {}

TConstSymbol::TConstSymbol(std::string name, TSymbol *typ, TData data)
    : TValueSymbol(std::move(name), typ), Data(std::move(data)) {}

std::string TConstSymbol::DisplayName() const { return "const " + TValueSymbol::DisplayName(); }

std::string TConstSymbol::DeclarationText() const {
  // Shows the first cell alone, also for a constant of several cells. Without any cell the text
  // ends after the equals sign; front() must not be called on an empty list, hence the test.
  std::string value = Data.empty() ? std::string() : Data.front().ToString();
  return "const " + TValueSymbol::DeclarationText() + " = " + value;
}

std::string TDataSymbol::DeclarationText() const {
  if (!Typ) return Name;
  // Gives the type by name and does not expand it, so a variable of a record type does not list
  // the record's members here.
  return Name + ": " + Typ->Name;
}

void TDataSymbol::InitCells(Variant *cells) const {
  // `cells` is the first cell of this variable, and the type writes its own cells from there. A
  // variable without a type is left untouched.
  if (Typ) Typ->InitCells(cells);
}

std::string TParamSymbol::DeclarationText() const {
  if (!Typ) return Name + ": ???";
  return Name + ": " + Typ->Name;
}

// The base constructor has taken the size of the referenced type, which is wrong for a reference:
// a record of three cells passed by reference still takes one. The size has to be right before the
// symbol enters a table, since PutSymbol reserves stack cells from it.
TVarParamSymbol::TVarParamSymbol(std::string name, TSymbol *typ) : TParamSymbol(std::move(name), typ) {
  Size = 1;  // the cell holds the stack index of the referenced data
}

std::string TVarParamSymbol::DeclarationText() const { return "var " + TValueSymbol::DisplayName(); }

// `cells` is already the member's own first cell; Offset is not added here, so a caller holding
// the start of the record has to add it.
void TMemberSymbol::InitCells(Variant *cells) const {
  if (Typ) Typ->InitCells(cells);
}

std::string TFieldSymbol::DeclarationText() const { return ValueDeclaration(*this); }

std::string TPropertySymbol::DisplayName() const { return "property " + TValueSymbol::DisplayName(); }

std::string TPropertySymbol::DeclarationText() const { return "property " + ValueDeclaration(*this); }

// ---------------------------------------------------------------------------
// Records

TRecordSymbol::TRecordSymbol(std::string name)
    : TTypeSymbol(std::move(name), nullptr), Members(std::make_unique<TSymbolTable>(nullptr, nullptr)) {}

TRecordSymbol::~TRecordSymbol() = default;

std::string TRecordSymbol::DisplayName() const {
  std::string text = "record";
  // Puts a space before the first member and a comma before the later ones: two members of types
  // Integer and Float give "record Integer, Float end".
  bool first = true;
  ForEachMember(*Members, [&](const TMemberSymbol &m) {
    text += first ? " " : ", ";
    text += m.Typ ? m.Typ->DisplayName() : std::string();
    first = false;
  });
  return text + " end";
}

std::string TRecordSymbol::DeclarationText() const {
  std::string text = "record";
  ForEachMember(*Members, [&](const TMemberSymbol &m) { text += " " + m.DeclarationText(); });
  return text + " end";
}

// `cells` is the start of the record and Offset counts from there. A nested record works the same
// way, because its own InitCells receives the shifted start as its zero point. Members without a
// type keep what the cells held.
void TRecordSymbol::InitCells(Variant *cells) const {
  ForEachMember(*Members, [&](const TMemberSymbol &m) {
    if (m.Typ) m.Typ->InitCells(cells + m.Offset);
  });
}

bool TRecordSymbol::Accepts(const TSymbol *other) const {
  auto *rec = SymbolCast<const TRecordSymbol>(other);
  if (!rec) return false;
  if (rec == this) return true;
  // With equal counts one index is valid in both member tables, which the loop below relies on.
  if (Members->Count() != rec->Members->Count()) return false;
  // Member names do not matter, only the member types position by position.
  for (std::int32_t i = 0; i < Members->Count(); ++i) {
    TSymbol *mine = Members->GetSymbol(i)->Typ;
    TSymbol *theirs = rec->Members->GetSymbol(i)->Typ;
    // The direction of the question is kept: a record with a member of an ancestor class accepts
    // one with a descendant at that position, but not the reverse. A member of ours without a type
    // makes the records incompatible.
    if (!mine || !mine->Accepts(theirs)) return false;
  }
  return true;
}

// The old size is the new member's offset, so members lie without gaps in the order they are
// added: sizes 1, 3 and 1 give offsets 0, 1 and 4 and a record of 5 cells. The member's type needs
// its final size now, because nothing recomputes the offsets later.
void TRecordSymbol::AppendMember(std::unique_ptr<TMemberSymbol> member) {
  member->Offset = Size;
  Size += member->Typ ? member->Typ->Size : 0;
  Members->PutSymbol(std::move(member));
}

// ---------------------------------------------------------------------------
// Arrays

TArraySymbol::TArraySymbol(std::string name, std::int32_t lowBound, std::int32_t highBound, TSymbol *elementType)
    : TTypeSymbol(std::move(name), elementType) {
  SetBounds(lowBound, highBound);
}

void TArraySymbol::SetBounds(std::int32_t low, std::int32_t high) {
  LowBound = low;
  HighBound = high;
  // Both bounds belong to the array: -1..3 has 3 - (-1) + 1 = 5 elements, and with elements of two
  // cells Size becomes 10. The element type's size is read at this moment, so it must be final.
  ElementCount = high - low + 1;
  Size = ElementCount * (Typ ? Typ->Size : 0);
}

std::string TArraySymbol::DisplayName() const {
  // A low bound of 0 is left out, so the number shown is the high bound and not the count: "array
  // [3]" has four elements, 0 to 3, while "array [1..3]" has three.
  std::string bounds = LowBound != 0 ? std::to_string(LowBound) + ".." + std::to_string(HighBound)
                                     : std::to_string(HighBound);
  return "array [" + bounds + "] of " + (Typ ? Typ->DisplayName() : std::string("???"));
}

std::string TArraySymbol::DeclarationText() const { return DisplayName(); }

void TArraySymbol::InitCells(Variant *cells) const {
  if (!Typ) return;
  const std::int32_t step = Typ->Size;
  if (step == 1) {
    // Elements of one cell: the first is initialised by its type, the rest
    // are copies of it.
    Typ->InitCells(cells);
    for (std::int32_t i = 1; i < ElementCount; ++i) cells[i] = cells[0];
    return;
  }
  // Elements of several cells lie one after another, so with records of three cells the element at
  // i = 2 starts at cell 6. Each is initialised in place, since copying one cell would not cover
  // it.
  for (std::int32_t i = 0; i < ElementCount; ++i) Typ->InitCells(cells + i * step);
}

bool TArraySymbol::Accepts(const TSymbol *other) const {
  auto *arr = SymbolCast<const TArraySymbol>(other);
  if (!arr) return false;
  if (arr == this) return true;
  // The number of elements decides, not the bounds: an array 0..4 accepts an array 1..5 if the
  // element types agree. An array without an element type accepts nothing but itself.
  return arr->ElementCount == ElementCount && Typ && Typ->Accepts(arr->Typ);
}

// ---------------------------------------------------------------------------
// Class references and nil

TClassOfSymbol::TClassOfSymbol(std::string name, TClassSymbol *cls) : TTypeSymbol(std::move(name), cls) { Size = 1; }

std::string TClassOfSymbol::DisplayName() const { return Typ ? "class of " + Typ->Name : "class of ???"; }

std::string TClassOfSymbol::DeclarationText() const { return DisplayName(); }

void TClassOfSymbol::InitCells(Variant *cells) const {
  cells[0] = Variant(std::string_view());  // the nil class reference
}

bool TClassOfSymbol::Accepts(const TSymbol *other) const {
  auto *ref = SymbolCast<const TClassOfSymbol>(other);
  // Leaves the decision to the class behind the reference, so a reference to an ancestor class
  // accepts one to a descendant.
  return ref && Typ && Typ->Accepts(ref->Typ);
}

TNilSymbol::TNilSymbol() : TTypeSymbol(std::string(), nullptr) { Size = 1; }

std::string TNilSymbol::DisplayName() const { return "nil"; }

std::string TNilSymbol::DeclarationText() const { return "nil"; }

// The counterpart of the nil test in TClassSymbol::Accepts: together they make nil and a class
// compatible whichever of the two is asked.
bool TNilSymbol::Accepts(const TSymbol *other) const {
  return SymbolCast<const TClassSymbol>(other) || SymbolCast<const TNilSymbol>(other);
}

// ---------------------------------------------------------------------------
// Classes

TClassSymbol::TClassSymbol(std::string name)
    : TTypeSymbol(std::move(name), nullptr), Members(std::make_unique<TSymbolTable>(nullptr, nullptr)) {
  // A variable of a class type holds just a reference. The cells of the object itself are counted
  // separately in InstanceCells.
  Size = 1;
  // The class reference type exists from the start because class methods use it as the type of
  // their Self. It takes the member Name, as the parameter has been moved from.
  ClassOf = std::make_unique<TClassOfSymbol>("class of " + Name, this);
}

TClassSymbol::~TClassSymbol() = default;

// Lists the members declared in this class itself; inherited ones show up only through the
// parent's name in the first line.
std::string TClassSymbol::DeclarationText() const {
  std::string text = Name + (Parent ? " = class (" + Parent->Name + ")" : std::string(" = class")) + "\r\n";
  for (std::int32_t i = 0; i < Members->Count(); ++i) text += "   " + Members->GetSymbol(i)->DeclarationText() + ";\r\n";
  return text + "end";
}

void TClassSymbol::InitCells(Variant *cells) const {
  cells[0] = Variant(std::int32_t{0});  // the nil object reference
}

void TClassSymbol::Resolve() {
  // A class that was announced but never completed may lack members, so this is reported before
  // any method is looked at.
  if (IsForward) Fail(Format("Class \"%s\" isn't defined completely", DisplayName()));
  for (std::int32_t i = 0; i < Members->Count(); ++i) {
    auto *method = SymbolCast<TMethodSymbol>(Members->GetSymbol(i));
    if (!method) continue;
    // A method with a body is prepared even if it is marked abstract; one without a body passes
    // only if it is abstract. Inherited methods are not visited, since the table holds this
    // class's own members.
    if (method->ExecutableRef)
      method->ExecutableRef->InitializeFor(method);
    else if (!method->IsAbstract)
      Fail(Format("Method \"%s\" of class \"%s\" not implemented", method->DisplayName(),
                  method->DeclaringClass ? method->DeclaringClass->DisplayName() : DisplayName()));
  }
}

bool TClassSymbol::Accepts(const TSymbol *other) const {
  // nil has to be tested first, because it is no class and the ancestor walk below would refuse
  // it.
  if (SymbolCast<const TNilSymbol>(other)) return true;
  auto *cls = SymbolCast<const TClassSymbol>(other);
  return cls && IsAncestorOf(cls);
}

// Climbs from cls towards the root, so a class counts as its own ancestor. A null cls ends the
// loop at once and gives false.
bool TClassSymbol::IsAncestorOf(const TClassSymbol *cls) const {
  for (; cls; cls = cls->Parent)
    if (cls == this) return true;
  return false;
}

void TClassSymbol::AppendField(std::unique_ptr<TFieldSymbol> field) {
  // The count so far includes the inherited cells: after a parent with two cells the first own
  // field gets offset 2. Offset must be read before the count grows.
  field->Offset = InstanceCells;
  InstanceCells += field->Typ ? field->Typ->Size : 0;
  field->DeclaringClass = this;
  Members->PutSymbol(std::move(field));
  ForgetCaches();
}

void TClassSymbol::AppendMethod(std::unique_ptr<TMethodSymbol> method) {
  TMethodSymbol *m = Members->Put(std::move(method));
  if (m->IsAbstract) {
    IsAbstract = true;
  } else if (m->IsOverride && m->ParentMethod && m->ParentMethod->IsAbstract) {
    // Only the class's own abstract methods keep it abstract.
    IsAbstract = false;
    for (std::int32_t i = 0; i < Members->Count(); ++i) {
      auto *own = SymbolCast<TMethodSymbol>(Members->GetSymbol(i));
      if (own && own->IsAbstract) {
        IsAbstract = true;
        break;
      }
    }
  }
  // The new method may hide one that ResolveVirtualMethod has cached under this name, or fill in
  // for a cached null. Descendants keep caches of their own, which this call does not touch.
  ForgetCaches();
}

void TClassSymbol::AppendProperty(std::unique_ptr<TPropertySymbol> property) {
  Members->PutSymbol(std::move(property));
  ForgetCaches();
}

void TClassSymbol::DeriveFrom(TClassSymbol *parent) {
  Members->LinkParent(parent->Members.get());
  // Overwrites the count, so this has to run before the class gets fields of its own, and after
  // the parent has all of its fields: a later parent field would take an offset already handed out
  // here.
  InstanceCells = parent->InstanceCells;
  Parent = parent;
  ForgetCaches();
}

// Finds the nearest method of that name, own members before inherited ones, and remembers the
// answer under the folded name. Null, for a name that is unknown or not a method, is remembered as
// well. Example: if B has a static Run that hides the virtual Run of its parent A, asking B gives
// the Run of A.
TMethodSymbol *TClassSymbol::ResolveVirtualMethod(const std::string &name) {
  std::string key = UpperAscii(name);
  auto it = VirtualCache.find(key);
  if (it != VirtualCache.end()) return it->second;
  auto *method = SymbolCast<TMethodSymbol>(Members->Lookup(name));
  // A static method that hides an inherited one is not part of the virtual
  // chain: the call goes to the method it hides.
  while (method && !method->IsVirtual && method->HidesInherited && method->ParentMethod)
    method = method->ParentMethod;
  VirtualCache.emplace(std::move(key), method);
  return method;
}

const TData &TClassSymbol::InitialInstanceData() {
  if (!HasInstanceTemplate) {
    // The template covers the inherited cells too, as InstanceCells includes them. Fields without
    // a type keep the empty Variant given here. Every class in the chain then fills its own range
    // of offsets, so the order of the walk makes no difference.
    InstanceTemplate.assign(static_cast<std::size_t>(InstanceCells), Variant());
    for (const TClassSymbol *cls = this; cls; cls = cls->Parent)
      for (std::int32_t i = 0; i < cls->Members->Count(); ++i)
        if (auto *field = SymbolCast<TFieldSymbol>(cls->Members->GetSymbol(i)))
          if (field->Typ) field->Typ->InitializeCells(InstanceTemplate, field->Offset);
    // Set last, so that a failure while the cells are filled leaves the template unfinished and
    // the next call starts again. The vector's emptiness could not serve as the mark, as a class
    // without fields has an empty template.
    HasInstanceTemplate = true;
  }
  // The reference is to the class's own template; ForgetCaches empties it, so it should not be
  // held across a change to the class.
  return InstanceTemplate;
}

void TClassSymbol::ForgetCaches() {
  VirtualCache.clear();
  InstanceTemplate.clear();
  HasInstanceTemplate = false;
}

// ---------------------------------------------------------------------------
// Functions

TFuncSymbol::TFuncSymbol(std::string name, TFuncKind kind, std::int32_t level)
    : TSymbol(std::move(name), nullptr),
      AddrGen(std::make_unique<TAddrGenerator>(level, TAddrSign::Negative, 0)),
      InternalParams(std::make_unique<TSymbolTable>(nullptr, AddrGen.get())),
      Kind(kind),
      Params(std::make_unique<TSymbolTable>(InternalParams.get(), AddrGen.get())),
      Level(level) {}

TFuncSymbol::~TFuncSymbol() {
  // The body goes before the parameter tables its scope refers to.
  ScriptBody = nullptr;
  ExecutableRef.reset();
}

// Builds the short form with types alone, for example "Find(Integer, String): Boolean". Without
// parameters the parentheses are left out too.
std::string TFuncSymbol::DisplayName() const {
  std::string text = Name;
  if (Params->Count() > 0) {
    text += "(";
    for (std::int32_t i = 0; i < Params->Count(); ++i) {
      if (i > 0) text += ", ";
      TSymbol *t = Params->GetSymbol(i)->Typ;
      text += t ? t->DisplayName() : std::string("???");
    }
    text += ")";
  }
  if (Typ) text += ": " + Typ->Name;
  return text;
}

// Unlike the display text this one names the parameters and separates them with semicolons, for
// example "function Find(a: Integer; var b: String): Boolean".
std::string TFuncSymbol::DeclarationText() const {
  std::string plist;
  if (Params->Count() > 0) {
    plist = "(";
    for (std::int32_t i = 0; i < Params->Count(); ++i) {
      if (i > 0) plist += "; ";
      plist += Params->GetSymbol(i)->DeclarationText();
    }
    plist += ")";
  }
  switch (Kind) {
    case fkFunction:
      return "function " + Name + plist + ": " + (Typ ? Typ->Name : std::string("???"));
    case fkProcedure:
      return "procedure " + Name + plist;
    case fkConstructor:
      return "constructor " + Name + plist;
    case fkDestructor:
      return "destructor " + Name + plist;
  }
  return Name + plist;
}

void TFuncSymbol::Resolve() {
  InternalParams->ResolveAll();
  // A forward declaration that was never completed has no body; the compiler
  // reports that where it sees it.
  if (ExecutableRef) ExecutableRef->InitializeFor(this);
}

// To be called once per function, since every call adds another "Result" symbol and reserves cells
// for it. The symbol sits in InternalParams, the parent scope of Params, so a parameter called
// Result would hide it.
void TFuncSymbol::SetResultType(TSymbol *type) {
  Typ = type;
  Result = InternalParams->Put(std::make_unique<TDataSymbol>("Result", type));
  InitialResult = Variant();
  // InitialResult is a single cell. A result type of several cells would write past it, so for
  // those it stays an empty Variant.
  if (type && type->Size == 1) type->InitCells(&InitialResult);
}

// Adding is also address allocation: Params and InternalParams share one address generator, so
// parameters must be added in declaration order.
void TFuncSymbol::AddParameter(std::unique_ptr<TParamSymbol> param) { Params->PutSymbol(std::move(param)); }

TExprPtr TFuncSymbol::ReplaceCallNode(TFuncExpr *callExpr) {
  // A function without an executable gives an empty pointer, meaning there is no replacement node
  // to offer.
  return ExecutableRef ? ExecutableRef->OptimizeCall(callExpr) : TExprPtr();
}

std::int32_t TFuncSymbol::ParamCount() const { return Params->Count(); }

// The cast is unchecked and holds because AddParameter accepts parameter symbols only; nothing
// else should be put into Params.
TParamSymbol *TFuncSymbol::ParamAt(std::int32_t i) const { return static_cast<TParamSymbol *>(Params->GetSymbol(i)); }

std::unique_ptr<TFuncSymbol> TFuncSymbol::CreateFromHostList(TSymbolTable *table, const std::string &name,
                                                             const TParamList &params,
                                                             const std::string &resultType) {
  std::unique_ptr<TFuncSymbol> func;
  if (!resultType.empty()) {
    func = std::make_unique<TFuncSymbol>(name, fkFunction, 1);
    TSymbol *typ = table->Lookup(resultType);
    if (!typ) Fail(Format("Type \"%s\" unknown", resultType));
    // Result gets its address before the parameters do, because the shared generator hands out
    // cells in the order of the calls. Swapping this with BuildHostParams would change the frame
    // layout.
    func->SetResultType(typ);
  } else {
    func = std::make_unique<TFuncSymbol>(name, fkProcedure, 1);
  }
  func->BuildHostParams(table, params);
  return func;
}

void TFuncSymbol::BuildHostParams(TSymbolTable *table, const TParamList &params) {
  for (const TParamRec &p : params) {
    TSymbol *typ = table->Lookup(p.ParamType);
    // Names the type, the parameter and the function, as the host list may be long. The exception
    // abandons the partly built symbol, which the caller's unique_ptr frees.
    if (!typ) Fail(Format("Type \"%s\" not found for parameter \"%s\" of function \"%s\"", p.ParamType, p.ParamName, Name));
    if (p.IsVarParam)
      AddParameter(std::make_unique<TVarParamSymbol>(p.ParamName, typ));
    else
      AddParameter(std::make_unique<TParamSymbol>(p.ParamName, typ));
  }
}

// ---------------------------------------------------------------------------
// Methods

TMethodSymbol::TMethodSymbol(std::string name, TFuncKind kind, TSymbol *declaringType)
    : TFuncSymbol(std::move(name), kind, 1) {
  if (auto *cls = SymbolCast<TClassSymbol>(declaringType)) {
    DeclaringClass = cls;
    // A body finds the parameters, then Result and Self, then the members.
    Params->LinkParent(cls->Members.get());
  } else if (auto *ref = SymbolCast<TClassOfSymbol>(declaringType)) {
    // A class method is declared on the class reference, so the class is taken from behind it. The
    // member table is not linked to its scope here, unlike for ordinary methods.
    DeclaringClass = SymbolCast<TClassSymbol>(ref->Typ);
  }
  // Self comes first and so lies right below the frame's other cells.
  SelfVariable = InternalParams->Put(std::make_unique<TDataSymbol>("Self", declaringType));
}

// Builds and checks the method but does not add it to the class: the caller receives ownership and
// passes it on, normally through AppendMethod. The class stays unchanged if a check fails.
std::unique_ptr<TMethodSymbol> TMethodSymbol::CreateFromHostList(TSymbolTable *table, TClassSymbol *cls,
                                                                 const std::string &resultType,
                                                                 const TParamList &params, const std::string &name,
                                                                 std::int32_t methodKind,
                                                                 std::int32_t methodDirective) {
  // The lookup includes the ancestors, so an inherited field or property of that name is refused
  // as well. A method is refused only if this very class declares it; one from an ancestor becomes
  // the hidden or overridden method further down.
  TSymbol *existing = cls->Members->Lookup(name);
  if (SymbolCast<TFieldSymbol>(existing)) Fail(Format("There is already a field with name \"%s\"", name));
  if (SymbolCast<TPropertySymbol>(existing)) Fail(Format("There is already a property with name \"%s\"", name));
  auto *inherited = SymbolCast<TMethodSymbol>(existing);
  if (inherited && inherited->DeclaringClass == cls) Fail(Format("There is already a method with name \"%s\"", name));

  std::unique_ptr<TMethodSymbol> method;
  switch (methodKind) {
    case mkProcedure: method = std::make_unique<TMethodSymbol>(name, fkProcedure, cls); break;
    case mkFunction: method = std::make_unique<TMethodSymbol>(name, fkFunction, cls); break;
    case mkConstructor: method = std::make_unique<TMethodSymbol>(name, fkConstructor, cls); break;
    case mkDestructor: method = std::make_unique<TMethodSymbol>(name, fkDestructor, cls); break;
    case mkClassProcedure: method = std::make_unique<TMethodSymbol>(name, fkProcedure, cls->ClassOf.get()); break;
    case mkClassFunction: method = std::make_unique<TMethodSymbol>(name, fkFunction, cls->ClassOf.get()); break;
    default: Fail(Format("Invalid method kind %d", methodKind));
  }
  // The kind alone cannot tell class methods apart, since they share fkProcedure and fkFunction
  // with ordinary methods.
  if (methodKind == mkClassProcedure || methodKind == mkClassFunction) method->IsClassMethod = true;

  if (!resultType.empty()) {
    if (method->Kind != fkFunction) Fail("No result type required");
    TSymbol *typ = table->Lookup(resultType);
    if (!typ) Fail(Format("Type \"%s\" unknown", resultType));
    method->SetResultType(typ);
  } else if (method->Kind == fkFunction) {
    // With the check above this makes the result type and the kind agree: functions must have one,
    // and procedures, constructors and destructors must not.
    Fail("Result type expected");
  }

  method->BuildHostParams(table, params);

  // Hiding is assumed first, whatever the directive. The override case depends on it:
  // HidesInherited tells it that an inherited method exists, and MarkOverriding then replaces the
  // state.
  if (inherited) method->MarkHiding(inherited);

  // Directive bits: 1 virtual, 2 override, 4 reintroduce (no effect), 8 abstract.
  switch (methodDirective) {
    case 0:
    case 4:
      break;
    case 1:
      method->IsVirtual = true;
      break;
    case 9:
      // 9 is virtual plus abstract (1 + 8). Abstract without virtual (8) and virtual with override
      // (3) match no case and are refused.
      method->IsVirtual = true;
      method->IsAbstract = true;
      break;
    case 2:
      if (!method->HidesInherited) Fail(Format("Method %s not found in parent class. Can't override!", method->Name));
      method->MarkOverriding(method->ParentMethod);
      break;
    default:
      Fail("Invalid argument combination");
  }
  return method;
}

// Hiding and overriding exclude each other, so both functions set the two flags together.
// IsVirtual is left alone here, and a hiding method that is not virtual is what
// ResolveVirtualMethod steps over.
void TMethodSymbol::MarkHiding(TMethodSymbol *method) {
  ParentMethod = method;
  IsOverride = false;
  HidesInherited = true;
}

void TMethodSymbol::MarkOverriding(TMethodSymbol *method) {
  ParentMethod = method;
  IsOverride = true;
  // An overriding method is virtual itself, so ResolveVirtualMethod stops at it and further
  // descendants can override it in turn.
  IsVirtual = true;
  HidesInherited = false;
}

// ---------------------------------------------------------------------------
// Units

TUnitSymbol::TUnitSymbol(std::string name, bool ownsTable, TSymbolTable *table)
    : TNameSymbol(std::move(name), nullptr), OwnsTable(ownsTable), Table(table) {
  if (ownsTable) OwnedTable.reset(table);  // taking over the table handed in
}

// Table must come before OwnedTable in the class, since members are initialised in declaration
// order and `table` is empty once it has been moved.
TUnitSymbol::TUnitSymbol(std::string name, std::unique_ptr<TSymbolTable> table)
    : TNameSymbol(std::move(name), nullptr), OwnsTable(true), Table(table.get()), OwnedTable(std::move(table)) {}

TUnitSymbol::~TUnitSymbol() = default;

// ---------------------------------------------------------------------------
// Script objects

TScriptObj::TScriptObj(TClassSymbol *cls)
    : ClassSym(cls), Data(cls->InitialInstanceData()), DestroyHandler(cls->DestroyHandler) {}

TScriptObj::~TScriptObj() {
  if (!DestroyHandler) return;
  try {
    // The handler runs while the object's members still exist, as they are destroyed after this
    // body, so it can still read the object's data.
    DestroyHandler(*this, ExternalObject);
  } catch (...) {
    // A destructor cannot pass the host's failure on; the object goes anyway.
  }
}
