// Symbols, type rules, symbol tables and address generators.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "kiv2Connectors.h"
#include "kiv2Exprs.h"
#include "kiv2ExprsCalls.h"
#include "kiv2Symbols.h"

namespace {

// A table holding the six base types, as the system table does.
struct TBaseTypes {
  // The table has no parent and no address generator, so it works alone. Put takes over each
  // symbol and returns a plain pointer to it. Each symbol carries a sample value of its kind,
  // which InitializeCells later reproduces: Integer starts as a Byte zero, Variant as an empty
  // value.
  TBaseTypes() : Table(nullptr, nullptr) {
    Boolean = Table.Put(std::make_unique<TBaseSymbol>("Boolean", Variant(false), btBoolean));
    DateTime = Table.Put(std::make_unique<TBaseSymbol>("DateTime", Variant::MakeDate(0.0), btDateTime));
    Float = Table.Put(std::make_unique<TBaseSymbol>("Float", Variant(0.0), btFloat));
    Integer = Table.Put(std::make_unique<TBaseSymbol>("Integer", Variant::MakeByte(0), btInteger));
    String = Table.Put(std::make_unique<TBaseSymbol>("String", Variant(std::string_view()), btString));
    Var = Table.Put(std::make_unique<TBaseSymbol>("Variant", Variant(), btVariant));
  }
  // Valid ids run from 1 to 6, because id - 1 indexes the array directly: ById(4) gives Boolean.
  // The array order has to stay in step with the rows and columns of the matrix in BaseTypeMatrix.
  TBaseSymbol *ById(int id) const {
    TBaseSymbol *all[] = {Integer, Float, String, Boolean, DateTime, Var};
    return all[id - 1];
  }

  TSymbolTable Table;
  // Borrowed from Table, which frees the symbols when it is destroyed, so these pointers must not
  // outlive the TBaseTypes object.
  TBaseSymbol *Boolean, *DateTime, *Float, *Integer, *String, *Var;
};

// Counts how the symbols use their executable.
class TProbeExecutable : public IExecutable {
public:
  // Appends on every call and keeps duplicates, so a probe shared by several functions shows both
  // the order of the calls and whether one came twice.
  void InitializeFor(TFuncSymbol *symbol) override { Initialized.push_back(symbol); }
  TExprPtr OptimizeCall(TFuncExpr *) override { return nullptr; }
  TFlow Call(TProgram *, TFuncSymbol *) override { return TFlow::Normal; }
  std::vector<TFuncSymbol *> Initialized;
};

// Records its destruction.
class TTracedSymbol : public TSymbol {
public:
  // The log is borrowed and written to in the destructor, so it has to outlive every symbol that
  // points at it. The tests declare it before the table or the smart pointer that holds the
  // symbol.
  TTracedSymbol(std::string name, std::vector<std::string> *log) : TSymbol(std::move(name), nullptr), Log(log) {}
  // Name belongs to the base class, whose members are destroyed only after this body has run, so
  // it can still be read here.
  ~TTracedSymbol() override { Log->push_back(Name); }
  std::vector<std::string> *Log;
};

// Symbols made here have no type, which is enough for tests that look only at names, order and
// identity.
std::unique_ptr<TSymbol> Named(const std::string &name) { return std::make_unique<TSymbol>(name, nullptr); }

// Only std::runtime_error is turned into text; any other exception leaves this function and fails
// the test. When nothing is thrown the marker text comes back, so a comparison with an expected
// message fails readably.
std::string ErrorOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "<no error>";
}

// A null parent leaves the class without an explicit ancestor. Otherwise it derives before it
// enters the table. Tests that count cells give the parent its fields first, since the child's own
// fields are placed behind them.
TClassSymbol *MakeClass(TSymbolTable &t, const std::string &name, TClassSymbol *parent) {
  auto cls = std::make_unique<TClassSymbol>(name);
  if (parent) cls->DeriveFrom(parent);
  return t.Put(std::move(cls));
}

// The virtual flag is set before the class receives the method, and the raw pointer is taken
// before the move empties m. The method is a procedure with no executable, so
// TClassSymbol::Resolve reports it as not implemented unless the test assigns ExecutableRef.
TMethodSymbol *AddMethod(TClassSymbol *cls, const std::string &name, bool isVirtual = false) {
  auto m = std::make_unique<TMethodSymbol>(name, fkProcedure, cls);
  m->IsVirtual = isVirtual;
  TMethodSymbol *raw = m.get();
  cls->AppendMethod(std::move(m));
  return raw;
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts

TEST(SymbolsText, DisplayAndDeclarationTexts) {
  TBaseTypes b;
  TSymbolTable &t = b.Table;

  auto *rec = t.Put(std::make_unique<TRecordSymbol>("TRec"));
  rec->AppendMember(std::make_unique<TMemberSymbol>("a", b.Integer));
  rec->AppendMember(std::make_unique<TMemberSymbol>("b", b.String));
  auto *emptyRec = t.Put(std::make_unique<TRecordSymbol>("TEmpty"));
  // A lower bound of 0 is left out of the text, so 0..9 reads "array [9]", which is the upper
  // bound and not the count of ten. Any other lower bound is written out, as in [1..9] and
  // [-2..2].
  auto *arr0 = t.Put(std::make_unique<TArraySymbol>("A0", 0, 9, b.Integer));
  auto *arr1 = t.Put(std::make_unique<TArraySymbol>("A1", 1, 9, b.Integer));
  auto *arrNeg = t.Put(std::make_unique<TArraySymbol>("AN", -2, 2, rec));
  auto *arr2d = t.Put(std::make_unique<TArraySymbol>("A2", 0, 1, arr1));

  auto *f = t.Put(std::make_unique<TFuncSymbol>("F", fkFunction, 1));
  f->AddParameter(std::make_unique<TParamSymbol>("a", b.Integer));
  f->AddParameter(std::make_unique<TVarParamSymbol>("b", b.String));
  f->SetResultType(b.Float);
  auto *p = t.Put(std::make_unique<TFuncSymbol>("P", fkProcedure, 1));
  auto *g = t.Put(std::make_unique<TFuncSymbol>("G", fkFunction, 1));
  auto *ctor = t.Put(std::make_unique<TFuncSymbol>("Make", fkConstructor, 1));
  ctor->AddParameter(std::make_unique<TParamSymbol>("r", rec));
  auto *dtor = t.Put(std::make_unique<TFuncSymbol>("Done", fkDestructor, 1));

  auto *node = t.Put(std::make_unique<TClassSymbol>("TNode"));
  auto *base = t.Put(std::make_unique<TClassSymbol>("TBase"));
  node->DeriveFrom(base);
  // The field refers back to its own class. The expected text mentions the class by name inside
  // its own declaration; expanding it there would never end.
  node->AppendField(std::make_unique<TFieldSymbol>("Next", node));
  node->AppendField(std::make_unique<TFieldSymbol>("Value", b.Integer));
  auto prop = std::make_unique<TPropertySymbol>("Link", node);
  // The pointer is saved before the move, because prop is null afterwards and the table of cases
  // still needs the symbol.
  auto *propRaw = prop.get();
  node->AppendProperty(std::move(prop));
  auto method = std::make_unique<TMethodSymbol>("Visit", fkFunction, node);
  method->AddParameter(std::make_unique<TParamSymbol>("depth", b.Integer));
  method->SetResultType(b.Boolean);
  node->AppendMethod(std::move(method));

  // These symbols live on the stack and belong to no table. They point to types owned by b or by
  // t, and being declared later they are destroyed first.
  TConstSymbol c("c", b.Integer, Variant(std::int32_t{5}));
  TConstSymbol s("s", b.String, Variant("hi"));
  TDataSymbol x("x", b.Integer), r("r", rec), untyped("u", nullptr);
  TParamSymbol pa("p", b.Float), pnone("q", nullptr);
  TVarParamSymbol vp("v", b.String);
  TMemberSymbol member("m", rec);
  TFieldSymbol field("fl", arr0);
  TNilSymbol nil;
  TClassOfSymbol noClass("", nullptr);

  struct TCase {
    const TSymbol *Sym;
    const char *Display;
    const char *Declaration;
  };
  // Records show the difference between the two texts. DisplayName expands them to their member
  // types without names. DeclarationText names the record for a variable or parameter ("r: TRec"),
  // but the member m spells it out with its member names.
  const TCase cases[] = {
      {b.Integer, "Integer", "Integer"},
      {rec, "record Integer, String end", "record a: Integer b: String end"},
      {emptyRec, "record end", "record end"},
      {arr0, "array [9] of Integer", "array [9] of Integer"},
      {arr1, "array [1..9] of Integer", "array [1..9] of Integer"},
      {arrNeg, "array [-2..2] of record Integer, String end", "array [-2..2] of record Integer, String end"},
      {arr2d, "array [1] of array [1..9] of Integer", "array [1] of array [1..9] of Integer"},
      {f, "F(Integer, String): Float", "function F(a: Integer; var b: String): Float"},
      {p, "P", "procedure P"},
      {g, "G", "function G: ???"},
      {ctor, "Make(record Integer, String end)", "constructor Make(r: TRec)"},
      {dtor, "Done", "destructor Done"},
      {&c, "const c: Integer", "const c: Integer = 5"},
      {&s, "const s: String", "const s: String = hi"},
      {&x, "x: Integer", "x: Integer"},
      {&r, "r: record Integer, String end", "r: TRec"},
      {&untyped, "u", "u"},
      {&pa, "p: Float", "p: Float"},
      {&pnone, "q", "q: ???"},
      {&vp, "v: String", "var v: String"},
      {&member, "m: record Integer, String end", "m: record a: Integer b: String end"},
      {&field, "fl: array [9] of Integer", "fl: array [9] of Integer"},
      {propRaw, "property Link: TNode", "property Link: TNode"},
      {&nil, "nil", "nil"},
      {node->ClassOf.get(), "class of TNode", "class of TNode"},
      {&noClass, "class of ???", "class of ???"},
      {base, "TBase", "TBase = class\r\nend"},
      {node, "TNode",
       "TNode = class (TBase)\r\n   Next: TNode;\r\n   Value: Integer;\r\n   property Link: TNode;\r\n"
       "   function Visit(depth: Integer): Boolean;\r\nend"},
  };
  // The expected display text labels both checks, so a failure tells which entry of the list it
  // came from.
  for (const TCase &tc : cases) {
    EXPECT_EQ(tc.Sym->DisplayName(), tc.Display) << tc.Display;
    EXPECT_EQ(tc.Sym->DeclarationText(), tc.Declaration) << tc.Display;
  }
}

// ---------------------------------------------------------------------------
// Sizes and cell initialisation

TEST(SymbolsCells, SizesInCells) {
  TBaseTypes b;
  TRecordSymbol rec("R");
  rec.AppendMember(std::make_unique<TMemberSymbol>("a", b.Integer));
  TArraySymbol inner("I", 1, 3, b.Float);
  rec.AppendMember(std::make_unique<TMemberSymbol>("b", &inner));
  rec.AppendMember(std::make_unique<TMemberSymbol>("c", b.String));
  TArraySymbol outer("O", 0, 4, &rec);
  TClassSymbol cls("C");
  TFuncSymbol f("f", fkFunction, 1);
  TUnitSymbol unit("U", false, &b.Table);

  // Sizes add up by member: one Integer cell, three cells for the inner array 1..3 and one String
  // cell make 5. The offsets are the running sums, 0, 1 and 4. Five such records give the outer
  // array 25 cells.
  EXPECT_EQ(rec.Size, 5);
  EXPECT_EQ(static_cast<TMemberSymbol *>(rec.Members->GetSymbol(1))->Offset, 1);
  EXPECT_EQ(static_cast<TMemberSymbol *>(rec.Members->GetSymbol(2))->Offset, 4);
  EXPECT_EQ(outer.Size, 25);
  EXPECT_EQ(outer.ElementCount, 5);
  EXPECT_EQ(TArraySymbol("A", 0, 9, b.Integer).Size, 10);
  // A var parameter takes one cell whatever its type, here a record of five cells, while a plain
  // parameter takes as many cells as its type. Frame layouts depend on this difference.
  EXPECT_EQ(TVarParamSymbol("v", &rec).Size, 1);
  EXPECT_EQ(TParamSymbol("p", &rec).Size, 5);
  EXPECT_EQ(TAliasSymbol("Alias", &rec).Size, 5);
  // An object variable takes a single cell however many fields its class has, because it holds a
  // reference. A class reference and nil also take one.
  EXPECT_EQ(cls.Size, 1);
  EXPECT_EQ(cls.ClassOf->Size, 1);
  EXPECT_EQ(cls.ClassOf->Name, "class of C");
  EXPECT_EQ(TNilSymbol().Size, 1);
  EXPECT_EQ(b.String->Size, 1);
  // Functions and units occupy no data cells themselves; a function's result and parameters have
  // cells of their own in its frame.
  EXPECT_EQ(f.Size, 0);
  EXPECT_EQ(unit.Size, 0);

  // Changing the bounds has to recompute the size: elements 1 and 2 at 5 cells each make 10. The
  // display text must follow the new bounds as well.
  outer.SetBounds(1, 2);
  EXPECT_EQ(outer.Size, 10);
  EXPECT_EQ(outer.DisplayName(), "array [1..2] of record Integer, array [1..3] of Float, String end");
}

TEST(SymbolsCells, InitializeCellsByType) {
  TBaseTypes b;
  TClassSymbol cls("C");
  TRecordSymbol rec("R");
  rec.AppendMember(std::make_unique<TMemberSymbol>("i", b.Integer));
  rec.AppendMember(std::make_unique<TMemberSymbol>("o", &cls));
  rec.AppendMember(std::make_unique<TMemberSymbol>("k", cls.ClassOf.get()));
  TArraySymbol arr("A", 1, 2, &rec);
  TDataSymbol var("v", &arr);

  // The variable needs six cells, two records of three, and is written from address 1, so it
  // covers cells 1 to 6. Cells 0 and 7 lie just outside and reveal a write that starts too early
  // or runs too far.
  TData data(8);
  data[7] = Variant("untouched");
  var.InitializeCells(data, 1);
  EXPECT_TRUE(data[0].IsEmpty());
  // Each record is three cells long, so e = 0 looks at cells 1, 2 and 3 and e = 1 at 4, 5 and 6.
  // Checking the second element shows that initialisation repeats for each element and descends
  // into each member.
  for (int e = 0; e < 2; ++e) {
    const Variant &i = data[static_cast<std::size_t>(1 + 3 * e)];
    EXPECT_EQ(i.Kind(), TVarKind::Byte);
    EXPECT_EQ(i.RawInt(), 0);
    const Variant &o = data[static_cast<std::size_t>(2 + 3 * e)];
    // The empty object reference is an Integer zero, whereas the Integer member before it is a
    // Byte zero and the class reference after it an empty string. The kind of a cell therefore
    // depends on its type, not only on its value.
    EXPECT_EQ(o.Kind(), TVarKind::Integer);
    EXPECT_EQ(o.RawInt(), 0);
    const Variant &k = data[static_cast<std::size_t>(3 + 3 * e)];
    EXPECT_TRUE(k.IsString());
    EXPECT_EQ(k.RawString(), "");
  }
  EXPECT_EQ(data[7].ToString(), "untouched");

  // The same cell is reused for three types in turn, so each call must replace the kind left by
  // the one before it, not just reset the value.
  TData one(1);
  b.DateTime->InitializeCells(one, 0);
  EXPECT_TRUE(one[0].IsDate());
  b.Var->InitializeCells(one, 0);
  EXPECT_TRUE(one[0].IsEmpty());
  b.Boolean->InitializeCells(one, 0);
  EXPECT_TRUE(one[0].IsBoolean());
}

// ---------------------------------------------------------------------------
// Type rules

TEST(SymbolsAccepts, BaseTypeMatrix) {
  TBaseTypes b;
  // Rows accept, columns offered: Integer, Float, String, Boolean, DateTime, Variant.
  const char *matrix[6] = {"100001", "010001", "001001", "000101", "000011", "111111"};
  // Ids start at 1 and the strings at 0, hence the subtraction. With to = 1 and from = 6 the
  // character is the last of "100001", so Integer accepts Variant; with from = 2 it is '0', so
  // Integer refuses Float.
  for (int to = 1; to <= 6; ++to)
    for (int from = 1; from <= 6; ++from)
      EXPECT_EQ(b.ById(to)->Accepts(b.ById(from)), matrix[to - 1][from - 1] == '1')
          << b.ById(to)->Name << " <- " << b.ById(from)->Name;
  TRecordSymbol rec("R");
  TNilSymbol nil;
  // Variant takes all six base types but no record. A null type is refused with false and must not
  // be dereferenced.
  EXPECT_FALSE(b.Var->Accepts(&rec));
  EXPECT_FALSE(b.Integer->Accepts(&nil));
  EXPECT_FALSE(b.Integer->Accepts(nullptr));
}

TEST(SymbolsAccepts, ClassesNilAndClassReferences) {
  TSymbolTable t(nullptr, nullptr);
  // A, B and C form a chain, each deriving from the one before, and Other stands apart. Testing A
  // against C therefore needs a walk over more than one step of ancestry.
  TClassSymbol *a = MakeClass(t, "A", nullptr);
  TClassSymbol *bcls = MakeClass(t, "B", a);
  TClassSymbol *c = MakeClass(t, "C", bcls);
  TClassSymbol *other = MakeClass(t, "Other", nullptr);
  TNilSymbol nil;

  EXPECT_TRUE(a->Accepts(a));
  EXPECT_TRUE(a->Accepts(c));
  EXPECT_FALSE(c->Accepts(a));
  EXPECT_FALSE(a->Accepts(other));
  EXPECT_TRUE(a->Accepts(&nil));
  // Nil and classes accept each other, but nil and class references do not, in either direction.
  EXPECT_TRUE(nil.Accepts(c));
  EXPECT_TRUE(nil.Accepts(&nil));
  EXPECT_FALSE(nil.Accepts(a->ClassOf.get()));
  EXPECT_FALSE(a->Accepts(a->ClassOf.get()));
  // Class references follow the ancestry of the classes they stand for: the reference to A takes
  // the one to C, not the reverse. A class and its reference never mix, even for the same class.
  EXPECT_TRUE(a->ClassOf->Accepts(c->ClassOf.get()));
  EXPECT_FALSE(c->ClassOf->Accepts(a->ClassOf.get()));
  EXPECT_FALSE(a->ClassOf->Accepts(a));
  EXPECT_FALSE(a->ClassOf->Accepts(&nil));
  EXPECT_TRUE(a->IsAncestorOf(c));
  EXPECT_FALSE(c->IsAncestorOf(a));
}

TEST(SymbolsAccepts, RecordsAndArraysByStructure) {
  TBaseTypes b;
  // A null t2 builds a record with one member, which gives a pair of records that differ in member
  // count only.
  auto makeRec = [&](const char *n1, TSymbol *t1, const char *n2, TSymbol *t2) {
    auto r = std::make_unique<TRecordSymbol>("R");
    r->AppendMember(std::make_unique<TMemberSymbol>(n1, t1));
    if (t2) r->AppendMember(std::make_unique<TMemberSymbol>(n2, t2));
    return r;
  };
  auto r1 = makeRec("a", b.Integer, "b", b.String);
  auto r2 = makeRec("x", b.Integer, "y", b.String);
  auto swapped = makeRec("a", b.String, "b", b.Integer);
  auto shorter = makeRec("a", b.Integer, "", nullptr);
  auto withVariant = makeRec("a", b.Var, "b", b.String);
  // Records are compared member by member in order and by type; names play no part, so a/b matches
  // x/y. The swapped record has the same types in another order and fails, and so does the shorter
  // one.
  EXPECT_TRUE(r1->Accepts(r2.get()));
  EXPECT_TRUE(r2->Accepts(r1.get()));
  EXPECT_FALSE(r1->Accepts(swapped.get()));
  EXPECT_FALSE(r1->Accepts(shorter.get()));
  EXPECT_TRUE(withVariant->Accepts(r1.get()));
  EXPECT_TRUE(r1->Accepts(withVariant.get()));  // Integer accepts Variant
  EXPECT_FALSE(r1->Accepts(b.Integer));

  TArraySymbol a04("A", 0, 4, b.Integer), a15("B", 1, 5, b.Integer), a05("C", 0, 5, b.Integer);
  TArraySymbol f04("F", 0, 4, b.Float), v04("V", 0, 4, b.Var);
  // Arrays match on element count and element type, not on bounds: 0..4 and 1..5 both hold five
  // elements, while 0..5 holds six and is refused.
  EXPECT_TRUE(a04.Accepts(&a15));
  EXPECT_TRUE(a15.Accepts(&a04));
  EXPECT_FALSE(a04.Accepts(&a05));
  EXPECT_FALSE(a04.Accepts(&f04));
  // The element types decide in the same direction as the arrays: Variant accepts Float, so the
  // Variant array accepts the Float array.
  EXPECT_TRUE(v04.Accepts(&f04));
  EXPECT_FALSE(f04.Accepts(r1.get()));

  // A symbol of the plain base class accepts only itself. Two separate objects with the same name
  // stay different types.
  TSymbol plain("X", nullptr), plain2("X", nullptr);
  EXPECT_TRUE(plain.Accepts(&plain));
  EXPECT_FALSE(plain.Accepts(&plain2));
}

// ---------------------------------------------------------------------------
// Address generators and frame layouts

TEST(SymbolsAddresses, GeneratorDirections) {
  // The first argument is the level that data symbols receive, the second the direction. Upwards,
  // a block starts at the current address, which then grows by the size. Downwards, the size is
  // subtracted first, so the returned address is again the lowest cell of the block.
  TAddrGenerator up(0, TAddrSign::Positive), down(1, TAddrSign::Negative);
  std::vector<std::int32_t> ups, downs;
  for (std::int32_t size : {1, 3, 1}) {
    ups.push_back(up.AllocateAddress(size));
    downs.push_back(down.AllocateAddress(size));
  }
  // For sizes 1, 3 and 1 the upward addresses are 0, 1 and 4. Downwards they are -1, -4 and -5,
  // where the block of three covers -4 to -2. The blocks touch without overlapping.
  EXPECT_EQ(ups, (std::vector<std::int32_t>{0, 1, 4}));
  EXPECT_EQ(downs, (std::vector<std::int32_t>{-1, -4, -5}));
  // The count is the sum of the sizes, 1 + 3 + 1, and stays positive for the downward generator
  // too.
  EXPECT_EQ(up.AllocatedCells(), 5);
  EXPECT_EQ(down.AllocatedCells(), 5);
}

TEST(SymbolsAddresses, TablesHandOutAddressesToDataOnly) {
  TBaseTypes b;
  TRecordSymbol rec("R");
  rec.AppendMember(std::make_unique<TMemberSymbol>("a", b.Integer));
  rec.AppendMember(std::make_unique<TMemberSymbol>("b", b.Integer));
  TAddrGenerator gen(2, TAddrSign::Positive);
  TSymbolTable locals(nullptr, &gen);
  TSymbolTable block(&locals, &gen);  // a block shares its scope's generator
  auto *x = locals.Put(std::make_unique<TDataSymbol>("x", b.Integer));
  locals.Put(std::make_unique<TConstSymbol>("k", b.Integer, Variant(std::int32_t{1})));
  auto *r = locals.Put(std::make_unique<TDataSymbol>("r", &rec));
  auto *y = block.Put(std::make_unique<TDataSymbol>("y", b.Integer));
  // x takes cell 0, the constant takes none, and r takes cells 1 and 2. Then y in the inner block
  // continues at 3 because both tables draw on one generator, so locals of a block never overlap
  // those around it.
  EXPECT_EQ(x->StackAddr, 0);
  EXPECT_EQ(r->StackAddr, 1);
  EXPECT_EQ(y->StackAddr, 3);
  // The level comes from the generator, created with level 2, and not from how deeply the tables
  // are nested.
  EXPECT_EQ(y->Level, 2);
  EXPECT_EQ(gen.AllocatedCells(), 4);

  // Without a generator a data symbol keeps address 0 and level 0, so those values alone do not
  // show that an address was allocated.
  TSymbolTable noGen(nullptr, nullptr);
  auto *z = noGen.Put(std::make_unique<TDataSymbol>("z", b.Integer));
  EXPECT_EQ(z->StackAddr, 0);
  EXPECT_EQ(z->Level, 0);
}

TEST(SymbolsAddresses, FunctionAndMethodFrames) {
  TBaseTypes b;
  // Each entry gives the var flag, the parameter name and the name of its type, which is looked up
  // in the table passed along.
  TParamList params = {{false, "a", "Integer"}, {false, "b", "Float"}};
  auto f = TFuncSymbol::CreateFromHostList(&b.Table, "F", params, "Integer");
  EXPECT_EQ(f->Kind, fkFunction);
  EXPECT_EQ(f->Level, 1);
  // Addresses run downwards in the order of allocation. Here the result comes first at -1, then a
  // at -2 and b at -3. ParamCells counts the result as well, which gives 3 cells for 2 parameters.
  EXPECT_EQ(f->Result->StackAddr, -1);
  EXPECT_EQ(f->ParamAt(0)->StackAddr, -2);
  EXPECT_EQ(f->ParamAt(1)->StackAddr, -3);
  EXPECT_EQ(f->ParamAt(1)->Level, 1);
  EXPECT_EQ(f->ParamCells(), 3);
  EXPECT_EQ(f->ParamCount(), 2);
  EXPECT_EQ(f->Typ, b.Integer);
  EXPECT_EQ(f->Size, 0);
  // Parameters are found before Result.
  EXPECT_EQ(f->Params->Lookup("Result"), f->Result);
  EXPECT_EQ(f->InternalParams->ParentCount(), 0);
  EXPECT_EQ(f->Params->ParentAt(0), f->InternalParams.get());

  TRecordSymbol rec("R");
  rec.AppendMember(std::make_unique<TMemberSymbol>("a", b.Integer));
  rec.AppendMember(std::make_unique<TMemberSymbol>("b", b.Integer));
  TClassSymbol cls("C");
  cls.AppendField(std::make_unique<TFieldSymbol>("Count", b.Integer));
  TMethodSymbol m("M", fkFunction, &cls);
  // The order of these calls fixes the frame. Self already holds -1. The record r takes two cells
  // and starts at -3, the var parameter takes one at -4, and the result, set last, takes two and
  // starts at -6. Moving SetResultType forward would shift every parameter.
  m.AddParameter(std::make_unique<TParamSymbol>("r", &rec));
  m.AddParameter(std::make_unique<TVarParamSymbol>("v", &rec));
  m.SetResultType(&rec);
  EXPECT_EQ(m.SelfVariable->StackAddr, -1);
  EXPECT_EQ(m.SelfVariable->Typ, &cls);
  EXPECT_EQ(m.ParamAt(0)->StackAddr, -3);
  EXPECT_EQ(m.ParamAt(1)->StackAddr, -4);
  EXPECT_EQ(m.Result->StackAddr, -6);
  EXPECT_EQ(m.ParamCells(), 6);
  EXPECT_EQ(m.Level, 1);
  EXPECT_EQ(m.DeclaringClass, &cls);
  // Parameters, then Result and Self, then the class members.
  EXPECT_EQ(m.Params->Lookup("self"), m.SelfVariable);
  EXPECT_NE(m.Params->Lookup("count"), nullptr);

  // Passing the class reference instead of the class makes a class method. Self then has the
  // reference type, and fields such as Count are out of reach of the lookup, since there is no
  // object to hold them. Self is the only cell of the frame.
  TMethodSymbol cm("CM", fkProcedure, cls.ClassOf.get());
  EXPECT_EQ(cm.DeclaringClass, &cls);
  EXPECT_EQ(cm.SelfVariable->Typ, cls.ClassOf.get());
  EXPECT_EQ(cm.Params->Lookup("Count"), nullptr);
  EXPECT_EQ(cm.ParamCells(), 1);
}

// ---------------------------------------------------------------------------
// Lookup

TEST(SymbolsTable, CaseFoldingIsAsciiOnly) {
  TSymbolTable t(nullptr, nullptr);
  TSymbol *count = t.Put(Named("Count"));
  // The escapes end where intended because t is not a hexadecimal digit; a letter from a to f
  // there would be read as part of the escape.
  TSymbol *accent = t.Put(Named("\xC3\xA9t\xC3\xA9"));  // "été" in UTF-8
  EXPECT_EQ(t.Lookup("COUNT"), count);
  EXPECT_EQ(t.Lookup("count"), count);
  EXPECT_EQ(t.Lookup("Coun"), nullptr);
  EXPECT_EQ(t.Lookup("\xC3\xA9T\xC3\xA9"), accent);
  EXPECT_EQ(t.Lookup("\xC3\x89T\xC3\x89"), nullptr);  // "ÉTÉ": no folding beyond ASCII
  EXPECT_TRUE(SameName("a_1Z", "A_1z"));
  // These two characters differ by the same single bit as an upper and a lower case letter, so
  // folding that merely sets the bit would wrongly treat them as equal.
  EXPECT_FALSE(SameName("[", "{"));  // only letters fold
  EXPECT_FALSE(SameName("ab", "abc"));
}

TEST(SymbolsTable, LatestDeclarationWins) {
  for (int filler : {0, 20}) {  // a small table and one big enough for the index
    TSymbolTable t(nullptr, nullptr);
    TSymbol *unrelated = t.Put(Named("other"));
    for (int i = 0; i < filler; ++i) t.Put(Named("f" + std::to_string(i)));
    TSymbol *first = t.Put(Named("X"));
    TSymbol *second = t.Put(Named("x"));
    EXPECT_EQ(t.Lookup("X"), second) << filler;
    EXPECT_EQ(t.Lookup("X"), second) << filler;  // asked again (the big table's cache answers)
    // A later symbol of a name found before is found at once.
    TSymbol *third = t.Put(Named("X"));
    EXPECT_EQ(t.Lookup("X"), third) << filler;
    // Removing an early symbol shifts the position of every later one. The answer for X must stay
    // the same object all the same.
    auto removed = t.RemoveSymbol(unrelated);
    EXPECT_EQ(removed.get(), unrelated);
    EXPECT_EQ(t.Lookup("X"), third) << filler;
    // A removed symbol is never found again; the one it hid comes back.
    auto gone3 = t.RemoveSymbol(third);
    EXPECT_EQ(gone3.get(), third);
    EXPECT_EQ(t.Lookup("X"), second) << filler;
    auto gone2 = t.RemoveSymbol(second);
    EXPECT_EQ(t.Lookup("X"), first) << filler;
    auto gone1 = t.RemoveSymbol(first);
    EXPECT_EQ(t.Lookup("X"), nullptr) << filler;
    EXPECT_EQ(t.RemoveSymbol(first), nullptr);  // not in the table any more
  }
}

// A big table's cache holds five names: asking for more names than that, in
// turns, over and over, always finds each name's newest symbol.
TEST(SymbolsTable, CachedLookupsFindTheNewestSymbol) {
  TSymbolTable t(nullptr, nullptr);
  for (int i = 0; i < 12; ++i) t.Put(Named("f" + std::to_string(i)));
  std::vector<TSymbol *> newest;
  for (int i = 0; i < 7; ++i) newest.push_back(t.Put(Named("n" + std::to_string(i))));
  // Seven names are asked for in a fixed cycle against a cache of five, so no round can be
  // answered from the cache alone and entries are replaced while the test runs.
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 7; ++i) EXPECT_EQ(t.Lookup("N" + std::to_string(i)), newest[static_cast<std::size_t>(i)]);
  // Only n0, n2, n4 and n6 are declared again, in upper case. Afterwards these must give their new
  // symbols, even where the cache held the old one, and n1, n3 and n5 must still give theirs.
  for (int i = 0; i < 7; i += 2) newest[static_cast<std::size_t>(i)] = t.Put(Named("N" + std::to_string(i)));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(t.Lookup("n" + std::to_string(i)), newest[static_cast<std::size_t>(i)]) << i;
}

TEST(SymbolsTable, ParentsDepthFirstInListOrder) {
  // The parents of t are p and then r, and p is empty but has q as its own parent. Finding the
  // name in q rather than in r proves that the search finishes one parent's ancestors before it
  // goes on to the next parent.
  TSymbolTable q(nullptr, nullptr), p(&q, nullptr), r(nullptr, nullptr), s(nullptr, nullptr);
  TSymbolTable t(&p, nullptr);
  t.LinkParent(&r);
  TSymbol *inQ = q.Put(Named("Name"));
  TSymbol *inR = r.Put(Named("Name"));
  TSymbol *onlyR = r.Put(Named("Other"));
  EXPECT_EQ(t.Lookup("NAME"), inQ);
  EXPECT_EQ(t.Lookup("other"), onlyR);
  EXPECT_EQ(t.LookupHere("Name"), nullptr);
  // Linking at position 0 inserts ahead of the existing parents and replaces none: the count
  // becomes 3 and r moves to position 2. A name in s now hides the one in q.
  t.LinkParentAt(0, &s);
  TSymbol *inS = s.Put(Named("Name"));
  EXPECT_EQ(t.Lookup("Name"), inS);
  EXPECT_EQ(t.ParentCount(), 3);
  EXPECT_EQ(t.ParentAt(2), &r);
  // The table's own symbols come before those of any parent, whatever the parents' order.
  TSymbol *here = t.Put(Named("Name"));
  EXPECT_EQ(t.Lookup("Name"), here);
  (void)inR;
}

// The index of a big table must answer exactly like the backward scan.
TEST(SymbolsTable, IndexAgreesWithLinearSearch) {
  // The seed is fixed and the raw numbers are used with a remainder only, so each run takes the
  // same steps and a failing step number can be reproduced.
  std::mt19937 rng(12345);
  TSymbolTable t(nullptr, nullptr);
  std::vector<TSymbol *> order;  // reference model: insertion order
  const char *names[] = {"Alpha", "ALPHA", "beta", "Beta", "gamma", "Delta", "delta", "EPS", "zeta", "eta",
                         "Theta", "iota", "KAPPA", "lambda", "mu"};
  // The reference answer: the newest symbol whose name matches without regard to case, or null. It
  // goes through the model from the back, as the table must appear to do.
  auto expected = [&](const std::string &name) -> TSymbol * {
    for (auto it = order.rbegin(); it != order.rend(); ++it)
      if (SameName((*it)->Name, name)) return *it;
    return nullptr;
  };
  // Removed symbols stay alive until the end, so a new symbol can never get the address of an old
  // one. A stale answer therefore cannot pass by chance as the right pointer.
  std::vector<std::unique_ptr<TSymbol>> removed;
  for (int step = 0; step < 580; ++step) {
    // Steps 199 and 399 clear the table. Otherwise 0 to 4 put a symbol and 5 to 7 remove one, a
    // gain of about two symbols in eight steps. The 180 steps after the last clear thus leave
    // about 45, well above the 20 demanded at the end.
    int action = step % 200 == 199 ? 9 : static_cast<int>(rng() % 8);  // the table grows, with a clear now and then
    bool cacheEmptied = false;
    if (action < 5 || order.empty()) {
      order.push_back(t.Put(Named(names[rng() % std::size(names)])));
    } else if (action < 8) {
      TSymbol *victim = order[rng() % order.size()];
      removed.push_back(t.RemoveSymbol(victim));
      order.erase(std::find(order.begin(), order.end(), victim));
      cacheEmptied = true;
    } else {
      // ClearSymbols lets go of the symbols without freeing them, so each one needs a new owner
      // here, and the clear has to follow before the table could free them too.
      for (int i = 0; i < t.Count(); ++i) removed.emplace_back(t.GetSymbol(i));  // take the borrowed symbols back
      t.ClearSymbols();
      order.clear();
      cacheEmptied = true;
    }
    // A put leaves older answers in the cache; a removal or clear empties it,
    // and from then on every answer must be the newest symbol of the name.
    if (cacheEmptied) {
      // ASSERT ends the test at the first difference, since later steps build on the same state
      // and would only repeat the failure.
      for (const char *n : names) ASSERT_EQ(t.LookupHere(n), expected(n)) << "step " << step << " " << n;
    }
  }
  EXPECT_EQ(t.Count(), static_cast<std::int32_t>(order.size()));
  EXPECT_GT(t.Count(), 20);
}

TEST(SymbolsTable, OwnershipAndDestructionOrder) {
  std::vector<std::string> log;
  {
    TSymbolTable t(nullptr, nullptr);
    t.Put(std::make_unique<TTracedSymbol>("first", &log));
    // A symbol on the destroy list is owned by the table but is not one of its entries: Count
    // gives 2 after middle has been removed, not 3.
    t.AddToDestroyList(std::make_unique<TTracedSymbol>("inline type", &log));
    TSymbol *middle = t.Put(std::make_unique<TTracedSymbol>("middle", &log));
    t.Put(std::make_unique<TTracedSymbol>("last", &log));
    std::unique_ptr<TSymbol> taken = t.RemoveSymbol(middle);
    EXPECT_EQ(t.Count(), 2);
    EXPECT_EQ(t.GetSymbol(1)->Name, "last");
    // Taking a symbol out gives the caller sole ownership, so it is destroyed right here. The log
    // is then cleared to leave only what the table's destructor writes.
    taken.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"middle"}));
    log.clear();
  }
  // Entries go in the order they were put, and the destroy list goes after them, although "inline
  // type" was added before "last". Symbols can therefore still refer to such types while they are
  // destroyed.
  EXPECT_EQ(log, (std::vector<std::string>{"first", "last", "inline type"}));

  // A table of borrowed symbols lets go of them without freeing.
  log.clear();
  auto owned = std::make_unique<TTracedSymbol>("borrowed", &log);
  {
    TSymbolTable borrowing(nullptr, nullptr);
    // For a moment two owners hold the same symbol. ClearSymbols must run before the scope ends,
    // because the table frees whatever it still contains and owned frees the symbol as well.
    borrowing.PutSymbol(std::unique_ptr<TSymbol>(owned.get()));
    EXPECT_EQ(borrowing.Lookup("borrowed"), owned.get());
    borrowing.ClearSymbols();
    EXPECT_EQ(borrowing.Count(), 0);
    EXPECT_EQ(borrowing.Lookup("borrowed"), nullptr);
  }
  EXPECT_TRUE(log.empty());
}

TEST(SymbolsTable, ResolveAllInOrderAndUnitTables) {
  TSymbolTable t(nullptr, nullptr);
  auto probe = std::make_shared<TProbeExecutable>();
  auto *f1 = t.Put(std::make_unique<TFuncSymbol>("one", fkProcedure, 1));
  auto *f2 = t.Put(std::make_unique<TFuncSymbol>("two", fkProcedure, 1));
  t.Put(std::make_unique<TFuncSymbol>("forward", fkProcedure, 1));  // no body: nothing to do
  f1->ExecutableRef = probe;
  f2->ExecutableRef = probe;
  t.ResolveAll();
  // Both functions share one probe, so its list shows that ResolveAll goes through the table in
  // the order of insertion and initialises each body once.
  EXPECT_EQ(probe->Initialized, (std::vector<TFuncSymbol *>{f1, f2}));

  auto owned = std::make_unique<TSymbolTable>(nullptr, nullptr);
  owned->Put(Named("inside"));
  // A unit given a unique_ptr owns its table, while the other constructor only borrows one. The
  // borrowing unit is declared later and so goes away before the table it points to.
  TUnitSymbol unit("U", std::move(owned));
  EXPECT_TRUE(unit.OwnsTable);
  EXPECT_NE(unit.Table->Lookup("INSIDE"), nullptr);
  TUnitSymbol borrowing("V", false, unit.Table);
  EXPECT_EQ(borrowing.Table, unit.Table);
}

// ---------------------------------------------------------------------------
// Host parameter lists

TEST(SymbolsHostList, FunctionsFromHostLists) {
  TBaseTypes b;
  // An empty result name makes a procedure without a Result symbol, and a true flag makes a var
  // parameter. Its two var parameters take one cell each, so ParamCells is 2.
  auto proc = TFuncSymbol::CreateFromHostList(&b.Table, "Swap", {{true, "a", "String"}, {true, "b", "String"}}, "");
  EXPECT_EQ(proc->Kind, fkProcedure);
  EXPECT_EQ(proc->Result, nullptr);
  EXPECT_NE(dynamic_cast<TVarParamSymbol *>(proc->ParamAt(0)), nullptr);
  EXPECT_EQ(proc->DeclarationText(), "procedure Swap(var a: String; var b: String)");
  EXPECT_EQ(proc->ParamCells(), 2);

  struct TCase {
    TParamList Params;
    const char *Result;
    const char *Message;
  };
  // An unknown result type is reported by the type name alone, an unknown parameter type together
  // with the parameter and the function. The last two cases show that parameters are checked with
  // a valid result type and with none.
  const TCase cases[] = {
      {{}, "Complex", "Type \"Complex\" unknown"},
      {{{false, "a", "Integer"}, {false, "z", "Complex"}}, "Integer",
       "Type \"Complex\" not found for parameter \"z\" of function \"Fn\""},
      {{{true, "v", "Nothing"}}, "", "Type \"Nothing\" not found for parameter \"v\" of function \"Fn\""},
  };
  for (const TCase &tc : cases)
    EXPECT_EQ(ErrorOf([&] { TFuncSymbol::CreateFromHostList(&b.Table, "Fn", tc.Params, tc.Result); }), tc.Message);
}

TEST(SymbolsHostList, MethodsFromHostLists) {
  TBaseTypes b;
  TSymbolTable &t = b.Table;
  TClassSymbol *base = MakeClass(t, "TBase", nullptr);
  base->AppendField(std::make_unique<TFieldSymbol>("Data", b.Integer));
  base->AppendProperty(std::make_unique<TPropertySymbol>("Prop", b.Integer));
  TMethodSymbol *run = AddMethod(base, "Run", true);
  TMethodSymbol *plain = AddMethod(base, "Plain");
  TClassSymbol *derived = MakeClass(t, "TDerived", base);
  AddMethod(derived, "Own");

  // The table and the class stay fixed, and the parameters are reordered for CreateFromHostList.
  // The method returned is not added to derived, so the same name can be tried again and again
  // without a clash.
  auto make = [&](const std::string &name, std::int32_t kind, std::int32_t directive, const std::string &result = "",
                  TParamList params = {}) {
    return TMethodSymbol::CreateFromHostList(&t, derived, result, params, name, kind, directive);
  };
  struct TCase {
    const char *Name;
    std::int32_t Kind, Directive;
    const char *Result;
    const char *Message;
  };
  // Fields and properties clash even when inherited and written in another case, and the message
  // repeats the caller's spelling. Methods clash only within the class itself, as with Own; an
  // inherited method name is allowed and is covered by the flags below.
  const TCase errors[] = {
      {"data", mkProcedure, 0, "", "There is already a field with name \"data\""},
      {"PROP", mkProcedure, 0, "", "There is already a property with name \"PROP\""},
      {"Own", mkProcedure, 0, "", "There is already a method with name \"Own\""},
      {"New", mkProcedure, 0, "Integer", "No result type required"},
      {"New", mkConstructor, 0, "Integer", "No result type required"},
      {"New", mkClassProcedure, 0, "Integer", "No result type required"},
      {"New", mkFunction, 0, "", "Result type expected"},
      {"New", mkClassFunction, 0, "", "Result type expected"},
      {"New", mkFunction, 0, "Complex", "Type \"Complex\" unknown"},
      {"New", mkProcedure, 2, "", "Method New not found in parent class. Can't override!"},
      {"New", mkProcedure, 3, "", "Invalid argument combination"},
      {"New", mkProcedure, 8, "", "Invalid argument combination"},
      {"New", mkProcedure, 10, "", "Invalid argument combination"},
      {"New", mkProcedure, -1, "", "Invalid argument combination"},
  };
  for (const TCase &tc : errors)
    EXPECT_EQ(ErrorOf([&] { make(tc.Name, tc.Kind, tc.Directive, tc.Result); }), tc.Message) << tc.Message;
  // Checked apart from the list because its entries have no column for parameters.
  EXPECT_EQ(ErrorOf([&] { make("New", mkProcedure, 0, "", {{false, "x", "Complex"}}); }),
            "Type \"Complex\" not found for parameter \"x\" of function \"New\"");

  struct TFlags {
    const char *Name;
    std::int32_t Kind, Directive;
    TFuncKind FuncKind;
    bool Virtual, Abstract, Override, Hides, ClassMethod;
    TMethodSymbol *Parent;
  };
  // Directive 1 makes a method virtual, 2 an override that is also virtual, and 9 virtual and
  // abstract. Reusing an inherited name without 2 hides the method, even when the new one is
  // virtual. ParentMethod is set for overriding and hiding alike, so it cannot tell them apart.
  const TFlags flags[] = {
      {"A", mkProcedure, 0, fkProcedure, false, false, false, false, false, nullptr},
      {"B", mkProcedure, 1, fkProcedure, true, false, false, false, false, nullptr},
      {"C", mkProcedure, 9, fkProcedure, true, true, false, false, false, nullptr},
      {"D", mkConstructor, 4, fkConstructor, false, false, false, false, false, nullptr},
      {"E", mkDestructor, 0, fkDestructor, false, false, false, false, false, nullptr},
      {"F", mkClassProcedure, 0, fkProcedure, false, false, false, false, true, nullptr},
      {"Run", mkProcedure, 2, fkProcedure, true, false, true, false, false, run},
      {"run", mkProcedure, 0, fkProcedure, false, false, false, true, false, run},
      {"Plain", mkProcedure, 4, fkProcedure, false, false, false, true, false, plain},
      {"Plain", mkProcedure, 1, fkProcedure, true, false, false, true, false, plain},
  };
  for (const TFlags &tc : flags) {
    auto m = make(tc.Name, tc.Kind, tc.Directive);
    EXPECT_EQ(m->Kind, tc.FuncKind) << tc.Name;
    EXPECT_EQ(m->IsVirtual, tc.Virtual) << tc.Name;
    EXPECT_EQ(m->IsAbstract, tc.Abstract) << tc.Name;
    EXPECT_EQ(m->IsOverride, tc.Override) << tc.Name;
    EXPECT_EQ(m->HidesInherited, tc.Hides) << tc.Name;
    EXPECT_EQ(m->IsClassMethod, tc.ClassMethod) << tc.Name;
    EXPECT_EQ(m->ParentMethod, tc.Parent) << tc.Name;
    EXPECT_EQ(m->DeclaringClass, derived) << tc.Name;
    // The two branches are pointers to different classes; the cast gives the conditional
    // expression a common type.
    EXPECT_EQ(m->SelfVariable->Typ, tc.ClassMethod ? static_cast<TSymbol *>(derived->ClassOf.get()) : derived);
  }

  auto fn = make("Calc", mkClassFunction, 0, "Float", {{false, "x", "Integer"}, {true, "y", "String"}});
  EXPECT_EQ(fn->Kind, fkFunction);
  EXPECT_EQ(fn->Typ, b.Float);
  EXPECT_EQ(fn->DisplayName(), "Calc(Integer, String): Float");
  // Self comes first at -1, the result next at -2, then x at -3 and y at -4. The host list places
  // the result before the parameters, unlike a method whose SetResultType is called after them.
  EXPECT_EQ(fn->SelfVariable->StackAddr, -1);
  EXPECT_EQ(fn->Result->StackAddr, -2);
  EXPECT_EQ(fn->ParamAt(1)->StackAddr, -4);
}

// ---------------------------------------------------------------------------
// Classes

TEST(SymbolsClass, FieldsOfDerivedClassesAndNewObjects) {
  TBaseTypes b;
  TSymbolTable &t = b.Table;
  TRecordSymbol pair("TPair");
  pair.AppendMember(std::make_unique<TMemberSymbol>("s", b.String));
  pair.AppendMember(std::make_unique<TMemberSymbol>("f", b.Float));
  TClassSymbol *base = MakeClass(t, "TBase", nullptr);
  base->AppendField(std::make_unique<TFieldSymbol>("Name", b.String));
  base->AppendField(std::make_unique<TFieldSymbol>("Pair", &pair));
  // Name takes one cell and Pair two, so an object of the base needs 3. The derived class starts
  // from those 3 cells, which puts Count at offset 3 and Link at 4 and brings its total to 5,
  // while the base stays at 3.
  EXPECT_EQ(base->InstanceCells, 3);
  TClassSymbol *derived = MakeClass(t, "TDerived", base);
  EXPECT_EQ(derived->InstanceCells, 3);
  derived->AppendField(std::make_unique<TFieldSymbol>("Count", b.Integer));
  derived->AppendField(std::make_unique<TFieldSymbol>("Link", derived));
  EXPECT_EQ(derived->InstanceCells, 5);
  auto *count = static_cast<TFieldSymbol *>(derived->Members->Lookup("count"));
  auto *link = static_cast<TFieldSymbol *>(derived->Members->Lookup("link"));
  EXPECT_EQ(count->Offset, 3);
  EXPECT_EQ(link->Offset, 4);
  EXPECT_EQ(link->DeclaringClass, derived);
  EXPECT_EQ(static_cast<TFieldSymbol *>(derived->Members->Lookup("Name"))->DeclaringClass, base);
  EXPECT_EQ(base->InstanceCells, 3);

  std::vector<std::string> destroyed;
  // The handler casts the external object to a string without any check, so it may run only for an
  // object that was given one. The result combines class name and text, as in "TDerived:host".
  derived->DestroyHandler = [&](TScriptObj &obj, std::shared_ptr<void> &ext) {
    destroyed.push_back(obj.GetClassSym()->Name + ":" + *std::static_pointer_cast<std::string>(ext));
  };
  {
    TScriptObj obj(derived);
    EXPECT_EQ(obj.Id, -1);
    EXPECT_EQ(obj.GetSelf(), &obj);
    const TData &d = obj.GetData();
    // ASSERT guards the indexing that follows. Cell 0 is Name, 1 and 2 are the members of Pair, 3
    // is Count and 4 is Link, inherited fields first.
    ASSERT_EQ(d.size(), 5u);
    EXPECT_TRUE(d[0].IsString());
    EXPECT_TRUE(d[1].IsString());
    EXPECT_TRUE(d[2].IsFloat());
    EXPECT_TRUE(d[3].IsIntegerKind());
    EXPECT_EQ(d[3].RawInt(), 0);
    EXPECT_EQ(d[4].Kind(), TVarKind::Integer);  // nil object reference
    EXPECT_EQ(d[4].RawInt(), 0);
    obj.GetData()[3] = Variant(std::int32_t{7});
    obj.ExternalObject = std::make_shared<std::string>("host");
    // A later object starts fresh.
    TScriptObj second(derived);
    EXPECT_EQ(second.GetData()[3].RawInt(), 0);
    // The second object has no external object, so the handler would dereference a null pointer.
    // Clearing the handler on this object alone leaves that of obj in place, which still has to
    // run.
    second.DestroyHandler = nullptr;
  }
  EXPECT_EQ(destroyed, (std::vector<std::string>{"TDerived:host"}));

  TScriptObj plainBase(base);  // no handler: nothing to call
  EXPECT_EQ(plainBase.GetData().size(), 3u);
  // SetData replaces the whole set of cells, length included, and does not hold it to the three
  // cells of the class.
  plainBase.SetData(TData(2));
  EXPECT_EQ(plainBase.GetData().size(), 2u);
}

TEST(SymbolsClass, AbstractnessFollowsOwnMethods) {
  TSymbolTable t(nullptr, nullptr);
  TClassSymbol *shape = MakeClass(t, "TShape", nullptr);
  auto area = std::make_unique<TMethodSymbol>("Area", fkProcedure, shape);
  // Both flags are set before the method is appended, because the class is expected to be abstract
  // as soon as it has the method.
  area->IsVirtual = area->IsAbstract = true;
  TMethodSymbol *areaRaw = area.get();
  shape->AppendMethod(std::move(area));
  EXPECT_TRUE(shape->IsAbstract);

  // Builds an override under the parent's name. It is marked before it is appended, so the class
  // receives it with its flags and its parent link complete.
  auto overrideOf = [&](TClassSymbol *cls, TMethodSymbol *parent) {
    auto m = std::make_unique<TMethodSymbol>(parent->Name, fkProcedure, cls);
    m->MarkOverriding(parent);
    cls->AppendMethod(std::move(m));
  };
  TClassSymbol *square = MakeClass(t, "TSquare", shape);
  EXPECT_FALSE(square->IsAbstract);  // inherited abstract methods alone do not count
  overrideOf(square, areaRaw);
  EXPECT_FALSE(square->IsAbstract);

  TClassSymbol *half = MakeClass(t, "THalf", shape);
  auto other = std::make_unique<TMethodSymbol>("Perimeter", fkProcedure, half);
  // The method is abstract but not virtual; the abstract flag alone is enough to make its class
  // abstract.
  other->IsAbstract = true;
  half->AppendMethod(std::move(other));
  overrideOf(half, areaRaw);
  EXPECT_TRUE(half->IsAbstract);  // its own abstract method remains
}

TEST(SymbolsClass, ResolveChecksCompleteness) {
  TSymbolTable t(nullptr, nullptr);
  auto probe = std::make_shared<TProbeExecutable>();
  TClassSymbol *fwd = MakeClass(t, "TFwd", nullptr);
  fwd->IsForward = true;
  EXPECT_EQ(ErrorOf([&] { fwd->Resolve(); }), "Class \"TFwd\" isn't defined completely");

  TClassSymbol *cls = MakeClass(t, "TImpl", nullptr);
  TMethodSymbol *done = AddMethod(cls, "Done");
  done->ExecutableRef = probe;
  auto abs = std::make_unique<TMethodSymbol>("Abs", fkProcedure, cls);
  abs->IsAbstract = true;
  cls->AppendMethod(std::move(abs));
  cls->Resolve();
  // Only Done reaches the probe. The abstract method has no executable and is accepted without
  // one, whereas Missing, added next, has neither a body nor the flag and makes Resolve throw.
  EXPECT_EQ(probe->Initialized, (std::vector<TFuncSymbol *>{done}));

  AddMethod(cls, "Missing");
  EXPECT_EQ(ErrorOf([&] { cls->Resolve(); }), "Method \"Missing\" of class \"TImpl\" not implemented");
}

TEST(SymbolsClass, VirtualResolutionFollowsOverridesAndHiding) {
  TSymbolTable t(nullptr, nullptr);
  // The chain sets up the cases below: A declares a virtual Foo, B overrides it, C hides it with a
  // static method of the same name, and D adds nothing at first.
  TClassSymbol *a = MakeClass(t, "A", nullptr);
  TMethodSymbol *aFoo = AddMethod(a, "Foo", true);
  TMethodSymbol *aBar = AddMethod(a, "Bar");
  a->AppendField(std::make_unique<TFieldSymbol>("Field", a));
  TClassSymbol *b = MakeClass(t, "B", a);
  auto bFoo = std::make_unique<TMethodSymbol>("Foo", fkProcedure, b);
  bFoo->MarkOverriding(aFoo);
  TMethodSymbol *bFooRaw = bFoo.get();
  b->AppendMethod(std::move(bFoo));
  TClassSymbol *c = MakeClass(t, "C", b);
  auto cFoo = std::make_unique<TMethodSymbol>("Foo", fkProcedure, c);  // reintroduced, static
  cFoo->MarkHiding(bFooRaw);
  c->AppendMethod(std::move(cFoo));
  TClassSymbol *d = MakeClass(t, "D", c);

  EXPECT_EQ(a->ResolveVirtualMethod("Foo"), aFoo);
  EXPECT_EQ(b->ResolveVirtualMethod("FOO"), bFooRaw);
  // The static Foo of C takes no part in the virtual chain, so C and D both get B's override. Bar
  // is not virtual at all and is still found, while a field or an unknown name gives null.
  EXPECT_EQ(c->ResolveVirtualMethod("foo"), bFooRaw);
  EXPECT_EQ(d->ResolveVirtualMethod("Foo"), bFooRaw);
  EXPECT_EQ(d->ResolveVirtualMethod("Foo"), bFooRaw);  // from the class's cache
  EXPECT_EQ(d->ResolveVirtualMethod("Bar"), aBar);
  EXPECT_EQ(d->ResolveVirtualMethod("Field"), nullptr);
  EXPECT_EQ(d->ResolveVirtualMethod("Nothing"), nullptr);

  // A method added later is seen: appending forgets what was cached.
  auto dFoo = std::make_unique<TMethodSymbol>("Foo", fkProcedure, d);
  dFoo->MarkOverriding(bFooRaw);
  TMethodSymbol *dFooRaw = dFoo.get();
  // The earlier queries left B's method in D's cache, so without the reset on appending, the last
  // check would still get the old answer.
  d->AppendMethod(std::move(dFoo));
  EXPECT_EQ(d->ResolveVirtualMethod("Foo"), dFooRaw);
}

TEST(SymbolsFunc, ResolveInitializesBodyAndParameters) {
  TBaseTypes b;
  auto probe = std::make_shared<TProbeExecutable>();
  TFuncSymbol f("f", fkFunction, 3);
  f.SetResultType(b.Integer);
  f.ExecutableRef = probe;
  EXPECT_EQ(f.Result->Level, 3);
  EXPECT_EQ(f.Result->Name, "Result");
  // Null is expected both here, where the probe's OptimizeCall returns null, and below for a
  // function with no executable.
  EXPECT_EQ(f.ReplaceCallNode(nullptr), nullptr);
  f.Resolve();
  EXPECT_EQ(probe->Initialized, (std::vector<TFuncSymbol *>{&f}));
  TFuncSymbol bodiless("g", fkProcedure, 1);
  EXPECT_EQ(bodiless.ReplaceCallNode(nullptr), nullptr);
  // A free function without a body resolves quietly, unlike a method, for which the Resolve of its
  // class throws.
  EXPECT_NO_THROW(bodiless.Resolve());
}

// SymbolCast answers as dynamic_cast does, for every pair of a symbol class
// and an instance of a symbol class, const or not.
TEST(SymbolsCast, AgreesWithDynamicCast) {
  TBaseTypes base;
  // Declared before the list because the class reference and the method in it point to this class,
  // which must outlive them.
  TClassSymbol cls("TThing");
  std::vector<std::unique_ptr<TSymbol>> all;
  all.push_back(std::make_unique<TSymbol>("s", nullptr));
  all.push_back(std::make_unique<TTypeSymbol>("t", nullptr));
  all.push_back(std::make_unique<TNameSymbol>("n", nullptr));
  all.push_back(std::make_unique<TAliasSymbol>("a", base.Integer));
  all.push_back(std::make_unique<TBaseSymbol>("b", Variant(0), btInteger));
  all.push_back(std::make_unique<TValueSymbol>("v", base.Integer));
  all.push_back(std::make_unique<TConstSymbol>("c", base.Integer, Variant(1)));
  all.push_back(std::make_unique<TDataSymbol>("d", base.Integer));
  all.push_back(std::make_unique<TParamSymbol>("p", base.Integer));
  all.push_back(std::make_unique<TVarParamSymbol>("vp", base.Integer));
  all.push_back(std::make_unique<TMemberSymbol>("m", base.Integer));
  all.push_back(std::make_unique<TFieldSymbol>("f", base.Integer));
  all.push_back(std::make_unique<TPropertySymbol>("pr", base.Integer));
  all.push_back(std::make_unique<TExternalVarSymbol>("x", base.Integer));
  all.push_back(std::make_unique<TRecordSymbol>("r"));
  all.push_back(std::make_unique<TArraySymbol>("arr", 1, 3, base.Integer));
  all.push_back(std::make_unique<TClassOfSymbol>("co", &cls));
  all.push_back(std::make_unique<TNilSymbol>());
  all.push_back(std::make_unique<TClassSymbol>("cl"));
  all.push_back(std::make_unique<TFuncSymbol>("fn", fkFunction, 0));
  all.push_back(std::make_unique<TMethodSymbol>("me", fkProcedure, &cls));
  all.push_back(std::make_unique<TUnitSymbol>("u", std::make_unique<TSymbolTable>(nullptr, nullptr)));
  all.push_back(std::make_unique<TConnectorSymbol>("con", nullptr));

  std::size_t matches = 0;
  // T appears in no parameter and cannot be deduced, which is why the calls below name operator()
  // explicitly. Both the plain and the const form are compared, and matches counts the plain casts
  // that succeed.
  auto check = [&]<class T>(TSymbol *s) {
    EXPECT_EQ(SymbolCast<T>(s), dynamic_cast<T *>(s)) << s->Name << " as " << typeid(T).name();
    const TSymbol *cs = s;
    EXPECT_EQ(SymbolCast<const T>(cs), dynamic_cast<const T *>(cs)) << s->Name;
    if (dynamic_cast<T *>(s)) ++matches;
  };
  // A new symbol class needs two additions to be covered in full: an instance in the list above
  // and a check line in this loop.
  for (const auto &symbol : all) {
    TSymbol *s = symbol.get();
    check.operator()<TTypeSymbol>(s);
    check.operator()<TNameSymbol>(s);
    check.operator()<TAliasSymbol>(s);
    check.operator()<TBaseSymbol>(s);
    check.operator()<TValueSymbol>(s);
    check.operator()<TConstSymbol>(s);
    check.operator()<TDataSymbol>(s);
    check.operator()<TParamSymbol>(s);
    check.operator()<TVarParamSymbol>(s);
    check.operator()<TMemberSymbol>(s);
    check.operator()<TFieldSymbol>(s);
    check.operator()<TPropertySymbol>(s);
    check.operator()<TExternalVarSymbol>(s);
    check.operator()<TRecordSymbol>(s);
    check.operator()<TArraySymbol>(s);
    check.operator()<TClassOfSymbol>(s);
    check.operator()<TNilSymbol>(s);
    check.operator()<TClassSymbol>(s);
    check.operator()<TFuncSymbol>(s);
    check.operator()<TMethodSymbol>(s);
    check.operator()<TUnitSymbol>(s);
    check.operator()<TConnectorSymbol>(s);
  }
  // Each instance is at least its own class; the chains add their bases.
  EXPECT_GE(matches, all.size() - 1);
  EXPECT_EQ(SymbolCast<TFuncSymbol>(static_cast<TSymbol *>(nullptr)), nullptr);
}
