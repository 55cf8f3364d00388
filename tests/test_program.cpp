// Programs and their run, data nodes, operators and control flow, exercised
// through nodes built the way the compiler builds them.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "kiv2Comp.h"
#include "kiv2CompilerConfig.h"
#include "kiv2Exprs.h"
#include "kiv2ExprsControl.h"
#include "kiv2ExprsOps.h"
#include "program_runs.h"

namespace {

// A node that records how often it was evaluated.
class TProbeExpr : public TExpr {
public:
  // The counter is borrowed and must outlive the node. The type is set by hand, and a null one is
  // passed by the tests that use the probe as a whole program body.
  TProbeExpr(TProgram *prog, TSymbol *typ, Variant value, int *counter)
      : TExpr(prog, TSourcePos{1, 1, 1, nullptr}), Value(std::move(value)), Counter(counter) {
    Typ = typ;
  }
  bool Eval(Variant &out) override {
    ++*Counter;
    // Value is copied out, not moved, so a probe that is evaluated again gives the same answer; a
    // loop's bounds rely on that.
    out = Value;
    return true;
  }
  Variant Value;
  int *Counter;
};

// Fixture that owns one program and builds nodes for it by hand. The helpers go through P at the
// moment they are called, so symbols and nodes made before a MakeProgram belong to the program it
// replaced and must not be mixed with new ones.
class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override { MakeProgram(0); }

  // The new program is built before the assignment destroys the old one, and P is refreshed last.
  // The limit is given in bytes: 10 * 16 leaves room for ten cells of 16 bytes.
  void MakeProgram(std::int32_t maxDataSize) {
    Prog = std::make_unique<TProgram>(Config.SystemTable.get(), nullptr, maxDataSize);
    P = Prog.get();
  }

  // The outer two fields are the same for all positions made here, so places in the expected
  // messages differ just in line and column.
  static TSourcePos At(int line, int column) { return TSourcePos{1, line, column, nullptr}; }

  // Made with make_unique, so the literal is a heap node and not one of the program's arena; it
  // also holds its own value instead of sharing a literal cell.
  TExprPtr Int(std::int32_t v, TSourcePos pos = At(1, 1)) {
    return std::make_unique<TConstValueExpr>(P, pos, P->IntegerType(), Variant(v));
  }
  TExprPtr Flt(double v) { return std::make_unique<TConstValueExpr>(P, At(1, 1), P->FloatType(), Variant(v)); }
  TExprPtr Str(const char *v) { return std::make_unique<TConstValueExpr>(P, At(1, 1), P->StringType(), Variant(v)); }
  TExprPtr Bool(bool v) { return std::make_unique<TConstValueExpr>(P, At(1, 1), P->BooleanType(), Variant(v)); }
  TExprPtr Probe(TSymbol *typ, Variant v, int *counter) {
    return std::make_unique<TProbeExpr>(P, typ, std::move(v), counter);
  }

  // The table takes ownership and the returned pointer is a plain view of the symbol. Globals put
  // one after the other get neighbouring cells, which the var parameter test needs for its
  // two-cell record.
  TDataSymbol *Global(const char *name, TSymbol *typ) {
    return P->Table->Put(std::make_unique<TDataSymbol>(name, typ));
  }
  // Gives a new node at each call, since a node has a single owner: x := x + 1 needs two nodes for
  // the one symbol.
  std::unique_ptr<TVarExpr> Var(TDataSymbol *v, TSourcePos pos = At(1, 1)) {
    return std::make_unique<TVarExpr>(P, pos, v->Typ, v);
  }
  // Takes StackAddr as an index from the bottom of the stack, which fits globals but not a
  // parameter addressed relative to its frame. The tests use it between BeginRun and EndRun.
  Variant &Cell(TDataSymbol *v) { return (*P->Stack)[v->StackAddr]; }

  // The operator sits at column 5 while the operands default to column 1, so a message shows which
  // of them it blames. CheckTypes runs here, so a bad pair of operands throws out of this helper
  // before a node is returned.
  template <class T>
  TExprPtr Bin(TExprPtr l, TExprPtr r) {
    TExprPtr node = std::make_unique<T>(P, At(1, 5), std::move(l), std::move(r));
    node->CheckTypes();
    return node;
  }
  TExprPtr Rel(TComparison c, TExprPtr l, TExprPtr r) {
    TExprPtr node = std::make_unique<TRelOpExpr>(P, At(1, 5), std::move(l), std::move(r), c);
    node->CheckTypes();
    return node;
  }
  // CheckTypes may put a conversion around the value, so look at the node's Right afterwards and
  // not at the expression passed in. A Float for an Integer variable leaves a message but still
  // returns the node; a value without a type throws.
  std::unique_ptr<TAssignExpr> Assign(TDataSymbol *v, TExprPtr value, TSourcePos pos = At(1, 1)) {
    auto node = std::make_unique<TAssignExpr>(P, pos, Var(v), std::move(value));
    node->CheckTypes();
    return node;
  }
  std::unique_ptr<TBlockExpr> Block(std::vector<TExprPtr> statements) {
    auto block = std::make_unique<TBlockExpr>(P, At(1, 1));
    for (auto &s : statements) block->AppendStatement(std::move(s));
    return block;
  }

  std::vector<std::string> Messages() const { return MessageLines(*P->Msgs); }

  // Runs `body` as the program's main block.
  void Run(TExprPtr body) {
    // The program takes the body over, which lets a test call Execute again and rerun the same
    // tree. OptimizeNode is not called here, so no folding or increment rewrite comes between the
    // test's tree and the run.
    P->Expr = std::move(body);
    P->Expr->Prepare();
    P->Execute();
  }

  // Declared before Prog and so destroyed after it: the program is built on a bare pointer to this
  // configuration's system table.
  TConfiguration Config;
  std::unique_ptr<TProgram> Prog;
  // A view of Prog, valid until the next MakeProgram or Prog.reset().
  TProgram *P = nullptr;
};

// ---------------------------------------------------------------------------
// Node memory

// A node made for the program lives in its arena; a freed node's block serves
// the next node of the same size, and a node of another size gets another
// block. A node a host made on the heap is deleted as usual.
TEST_F(ProgramTest, NodesLiveInTheProgramsArena) {
  // ArenaUnits tells the two kinds of node apart: non-zero for one from the arena, zero for one
  // that a host allocated itself.
  TExprPtr a = TConstExpr::Make(P, At(1, 1), P->IntegerType(), Variant(1));
  EXPECT_NE(a->ArenaUnits, 0);
  const TExpr *first = a.get();
  // The first node has to go before the second is made, or its block would still be taken. From
  // here on its saved address serves for comparison and must not be dereferenced.
  a.reset();
  TExprPtr b = TConstExpr::Make(P, At(2, 1), P->IntegerType(), Variant(2));
  EXPECT_EQ(b.get(), first);
  EXPECT_EQ(b->Evaluate().ToInteger(), 2);
  TExprPtr c = MakeNode<TNullExpr>(P, At(3, 1));
  EXPECT_NE(c.get(), first);
  TExprPtr hosts = std::make_unique<TNullExpr>(P, At(4, 1));
  EXPECT_EQ(hosts->ArenaUnits, 0);
  // Many nodes fill several chunks and each keeps its value.
  std::vector<TExprPtr> many;
  for (int i = 0; i < 20000; ++i) many.push_back(TConstExpr::Make(P, At(5, 1), P->IntegerType(), Variant(i)));
  // Samples 21 of the nodes, 0, 997, 1994 and so on up to 19940, so that nodes from the whole
  // range of chunks are read back.
  for (int i = 0; i < 20000; i += 997) EXPECT_EQ(many[static_cast<std::size_t>(i)]->Evaluate().ToInteger(), i);
}

// Literals of one value share a cell; values of other kinds or bits do not,
// and once the arena keeps its most literal cells a node holds its own.
TEST_F(ProgramTest, LiteralsShareTheirCells) {
  // Hands out the address of the cell, so the checks below ask whether two nodes share storage and
  // not whether their values are equal.
  auto cellOf = [](const TNodePtr<TConstExpr> &node) { return node->Cells(); };
  auto one = TConstExpr::Make(P, At(1, 1), P->IntegerType(), Variant(1));
  auto again = TConstExpr::Make(P, At(2, 1), P->IntegerType(), Variant(1));
  EXPECT_EQ(cellOf(one), cellOf(again));
  // Chosen to be near misses: 1.0, true and '1' resemble the integer 1 but have other kinds, and
  // 0.0 and -0.0 compare equal as numbers but differ in the sign bit.
  const std::vector<Variant> others = {Variant(1.0), Variant(true), Variant(std::int32_t(2)), Variant("1"),
                                       Variant(0.0), Variant(-0.0)};
  std::set<const Variant *> cells = {cellOf(one)};
  // Each node dies at the end of its statement while its cell's address stays in the set. That
  // works because a shared cell outlives its node; a cell freed with it could give its address to
  // the next value and make the set too small.
  for (const Variant &v : others) cells.insert(cellOf(TConstExpr::Make(P, At(3, 1), P->VariantType(), v)));
  // Six other values and the integer 1 make seven distinct cells.
  EXPECT_EQ(cells.size(), others.size() + 1);
  EXPECT_EQ(cellOf(TConstExpr::Make(P, At(4, 1), P->StringType(), Variant("1"))),
            cellOf(TConstExpr::Make(P, At(5, 1), P->StringType(), Variant(std::string("1")))));

  std::vector<TNodePtr<TConstExpr>> many;
  // The bound is inclusive, so this makes MaxLiterals + 1 distinct values on top of those above,
  // and the last is sure to find the store full. Starting at 1000 keeps them clear of the 1 and 2
  // used before.
  for (std::size_t i = 0; i <= TNodeArena::MaxLiterals; ++i)
    many.push_back(TConstExpr::Make(P, At(6, 1), P->IntegerType(), Variant(static_cast<std::int32_t>(i) + 1000)));
  // Past the limit Make falls back to the node class that carries its own value; the result must
  // read the same either way.
  EXPECT_EQ(dynamic_cast<TConstValueExpr *>(many.back().get()), many.back().get());
  EXPECT_EQ(many.back()->Evaluate().ToInteger(), static_cast<std::int32_t>(TNodeArena::MaxLiterals) + 1000);
  EXPECT_EQ(many.front()->Evaluate().ToInteger(), 1000);
  // A value seen before keeps finding its cell.
  EXPECT_EQ(cellOf(TConstExpr::Make(P, At(7, 1), P->IntegerType(), Variant(1))), cellOf(one));
}

// ---------------------------------------------------------------------------
// Operators

TEST_F(ProgramTest, ArithmeticValuesAndKinds) {
  struct Case {
    const char *name;
    TExprPtr node;
    Variant expected;
  };
  // Filled by push_back because a Case owns its node and can't be copied, which a braced list of
  // cases would require.
  std::vector<Case> cases;
  cases.push_back({"1 + 2.5", Bin<TAddExpr>(Int(1), Flt(2.5)), Variant(3.5)});
  // The slash gives a Float value even for two integers, although the type check marks such a node
  // as Integer; see the next test.
  cases.push_back({"7 / 2", Bin<TDivideExpr>(Int(7), Int(2)), Variant(3.5)});
  // 2147483648 is one more than a 32-bit integer holds, so the sum becomes a Float instead of
  // wrapping to a negative number. The product 65536 * 65536, which is 2 to the power 32, and the
  // negated minint below follow the same rule.
  cases.push_back({"maxint + 1", Bin<TAddExpr>(Int(2147483647), Int(1)), Variant(2147483648.0)});
  cases.push_back({"3 - 5", Bin<TSubExpr>(Int(3), Int(5)), Variant(-2)});
  cases.push_back({"65536 * 65536", Bin<TMultExpr>(Int(65536), Int(65536)), Variant(4294967296.0)});
  // Division truncates toward zero, so the quotient is -3 and not -4. The remainder goes with it
  // and takes the sign of the dividend: -7 - (-3 * 2) = -1.
  cases.push_back({"-7 div 2", Bin<TDivExpr>(Int(-7), Int(2)), Variant(-3)});
  cases.push_back({"-7 mod 2", Bin<TModExpr>(Int(-7), Int(2)), Variant(-1)});
  // The one integer quotient that leaves the 32-bit range. The C++ division would be undefined
  // here, so it has to be caught before it is done on 32-bit operands.
  cases.push_back({"minint div -1", Bin<TDivExpr>(Int(INT32_MIN), Int(-1)), Variant(2147483648.0)});
  // In bits, 6 is 110 and 3 is 011: and gives 010, or gives 111, xor gives 101.
  cases.push_back({"6 and 3", Bin<TAndExpr>(Int(6), Int(3)), Variant(2)});
  cases.push_back({"6 or 3", Bin<TOrExpr>(Int(6), Int(3)), Variant(7)});
  cases.push_back({"6 xor 3", Bin<TXorExpr>(Int(6), Int(3)), Variant(5)});
  cases.push_back({"true xor true", Bin<TXorExpr>(Bool(true), Bool(true)), Variant(false)});
  cases.push_back({"'ab' + 'cd' + 'e'", Bin<TAddExpr>(Bin<TAddExpr>(Str("ab"), Str("cd")), Str("e")), Variant("abcde")});
  cases.push_back({"1.5 * 2", Bin<TMultExpr>(Flt(1.5), Int(2)), Variant(3.0)});
  cases.push_back({"-(5)", std::make_unique<TNegExpr>(P, At(1, 1), Int(5)), Variant(-5)});
  cases.push_back({"-(minint)", std::make_unique<TNegExpr>(P, At(1, 1), Int(INT32_MIN)), Variant(2147483648.0)});
  // On an integer, not flips the bits, so 0 becomes -1; on a Boolean it is the logical negation.
  cases.push_back({"not 0", std::make_unique<TNotExpr>(P, At(1, 1), Int(0)), Variant(-1)});
  cases.push_back({"not true", std::make_unique<TNotExpr>(P, At(1, 1), Bool(true)), Variant(false)});
  cases.push_back({"Float(2)", std::make_unique<TFloatExpr>(P, At(1, 1), Int(2)), Variant(2.0)});
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Variant v = c.node->Evaluate();
    // The kind is compared apart from the value, so that an Integer 3 can't pass where a Float 3.0
    // is expected.
    EXPECT_EQ(v.Kind(), c.expected.Kind());
    EXPECT_TRUE(VarEquals(v, c.expected)) << v.ToString();
  }
  EXPECT_EQ(Variant(TDateTimeExpr(P, At(1, 1), Int(2)).Evaluate()).Kind(), TVarKind::Date);
}

// These are the types fixed by CheckTypes, not the kinds of the values that come out: 7 / 2 is
// typed Integer here yet evaluates to 3.5. An Integer on the left wins over a Variant on the
// right, but gives way to a Float.
TEST_F(ProgramTest, OperatorTypesFollowTheLeftOperand) {
  EXPECT_EQ(Bin<TAddExpr>(Int(1), Flt(2.5))->Typ, P->FloatType());
  EXPECT_EQ(Bin<TDivideExpr>(Int(7), Int(2))->Typ, P->IntegerType());
  // Needed to build the probes; nothing is evaluated here, so it isn't checked.
  int n = 0;
  EXPECT_EQ(Bin<TAddExpr>(Int(1), Probe(P->VariantType(), Variant(1), &n))->Typ, P->IntegerType());
  EXPECT_EQ(Bin<TAddExpr>(Probe(P->VariantType(), Variant(1), &n), Int(1))->Typ, P->VariantType());
  EXPECT_EQ(Bin<TMultExpr>(Int(2), Probe(P->VariantType(), Variant(1), &n))->Typ, P->IntegerType());
  EXPECT_EQ(Rel(cmpLess, Int(1), Flt(2))->Typ, P->BooleanType());
}

TEST_F(ProgramTest, OperatorTypeErrorsStopAtTheNode) {
  struct Case {
    const char *name;
    // Building is deferred to a callable because the exception comes out of the construction
    // helpers, and has to arise inside EXPECT_THROW.
    std::function<void()> build;
    const char *message;
  };
  int n = 0;
  const std::vector<Case> cases = {
      {"'a' < 1", [&] { Rel(cmpLess, Str("a"), Int(1)); }, "Syntax Error: Invalid Operands [line: 1, column: 5]"},
      {"variant * 1", [&] { Bin<TMultExpr>(Probe(P->VariantType(), Variant(1), &n), Int(1)); },
       "Syntax Error: Invalid Operands [line: 1, column: 5]"},
      {"1 and true", [&] { Bin<TAndExpr>(Int(1), Bool(true)); }, "Syntax Error: Invalid Operands [line: 1, column: 5]"},
      {"'a' - 'b'", [&] { Bin<TSubExpr>(Str("a"), Str("b")); }, "Syntax Error: Invalid Operands [line: 1, column: 5]"},
      {"'a' + 1", [&] { Bin<TAddExpr>(Str("a"), Int(1)); }, "Syntax Error: Incompatible operands [line: 1, column: 5]"},
      {"-'a'",
       [&] {
         TNegExpr neg(P, At(2, 3), Str("a"));
         neg.CheckTypes();
       },
       "Syntax Error: Numerical operand expected [line: 2, column: 3]"},
      {"not 1.5",
       [&] {
         TNotExpr neg(P, At(2, 3), Flt(1.5));
         neg.CheckTypes();
       },
       "Syntax Error: Boolean or integer operand expected [line: 2, column: 3]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one program, so without this the messages of earlier cases would pile up and
    // the comparison with a single message would fail.
    P->Msgs->Clear();
    EXPECT_THROW(c.build(), EScriptError);
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
  }
}

TEST_F(ProgramTest, ComparisonsOfMixedKinds) {
  struct Case {
    TComparison cmp;
    Variant l, r;
    bool expected;
  };
  // The NaN rows fix an order that differs from plain C++: equality fails and inequality holds as
  // usual, but NaN > 1.0 is true where C++ says false. Putting the C++ operators straight in would
  // break that row.
  const double nan = std::nan("");
  // Other rows worth knowing: strings compare by character code, so 'B' (66) is less than 'a'
  // (97), and an empty variant equals the integer 0, as does a byte 0.
  const std::vector<Case> cases = {
      {cmpLess, Variant(1), Variant(2), true},          {cmpGreaterEqual, Variant(1), Variant(2), false},
      {cmpEqual, Variant::MakeByte(0), Variant(0), true}, {cmpLessEqual, Variant(2.5), Variant(2), false},
      {cmpNotEqual, Variant("a"), Variant("b"), true},   {cmpLess, Variant("B"), Variant("a"), true},
      {cmpEqual, Variant(nan), Variant(nan), false},     {cmpNotEqual, Variant(nan), Variant(1.0), true},
      {cmpGreater, Variant(nan), Variant(1.0), true},    {cmpLessEqual, Variant(nan), Variant(1.0), false},
      {cmpEqual, Variant(), Variant(0), true},
  };
  for (const auto &c : cases) {
    int n = 0;
    // Both operands are typed Variant and CheckTypes is left out, so the outcome rests on the
    // kinds of the values alone.
    TRelOpExpr node(P, At(1, 1), Probe(P->VariantType(), c.l, &n), Probe(P->VariantType(), c.r, &n), c.cmp);
    const Variant v = node.Evaluate();
    // Fatal on purpose: RawBool below should not be read from a value of another kind.
    ASSERT_TRUE(v.IsBoolean());
    EXPECT_EQ(v.RawBool(), c.expected) << c.l.ToString() << " op" << int(c.cmp) << " " << c.r.ToString();
  }
}

TEST_F(ProgramTest, BooleanOperatorsShortCircuitExceptXor) {
  // One counter serves the three probes on the right-hand side. It must still be 0 after the and
  // and the or, which is why it is checked before the xor, whose result depends on both sides,
  // raises it to 1.
  int right = 0;
  EXPECT_FALSE(Bin<TAndExpr>(Bool(false), Probe(P->BooleanType(), Variant(true), &right))->Evaluate().RawBool());
  EXPECT_TRUE(Bin<TOrExpr>(Bool(true), Probe(P->BooleanType(), Variant(false), &right))->Evaluate().RawBool());
  EXPECT_EQ(right, 0);
  EXPECT_TRUE(Bin<TXorExpr>(Bool(false), Probe(P->BooleanType(), Variant(true), &right))->Evaluate().RawBool());
  EXPECT_EQ(right, 1);
}

// A fault of the value model leaves the operator as a host error that
// carries the operator's place and the class an EOrlo object records.
TEST_F(ProgramTest, ValueModelFaultsAreHostErrors) {
  // Evaluating must throw and not return an infinity or a NaN. The integer and the floating-point
  // division by zero have different class names, which a handler can tell apart.
  struct Case {
    TExprPtr node;
    const char *className;
    const char *message;
  };
  // A plain array, since the cases own their nodes and can't be copied. In the last row the
  // product would be 1e600, far above the largest double of about 1.8e308.
  Case cases[] = {
      {Bin<TDivExpr>(Int(1), Int(0)), "EDivByZero", "Division by zero"},
      {Bin<TDivideExpr>(Flt(1), Flt(0)), "EZeroDivide", "Floating point division by zero"},
      {Bin<TMultExpr>(Flt(1e300), Flt(1e300)), "EOverflow", "Floating point overflow"},
  };
  for (Case &c : cases) {
    c.node->Pos = P->Positions->Encode(At(4, 7));
    try {
      c.node->Evaluate();
      // Reached just when Evaluate returns, which would otherwise let the case pass without a
      // check.
      ADD_FAILURE() << "no error";
    } catch (const EHostErrorAt &e) {
      EXPECT_EQ(e.ClassName, c.className);
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.Pos.Line, 4);
      EXPECT_EQ(e.Pos.Column, 7);
    }
  }
}

TEST_F(ProgramTest, ConstantFolding) {
  TExprPtr e = Bin<TAddExpr>(Bin<TMultExpr>(Int(2), Int(3)), Int(1));
  // OptimizeNode gets the owning pointer by reference and may put another node in it, so bare
  // pointers into the tree taken before the call can dangle. Here both levels fold: 2 * 3 to 6,
  // then 6 + 1 to 7.
  OptimizeNode(e);
  auto *c = dynamic_cast<TConstExpr *>(e.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Typ, P->IntegerType());
  EXPECT_EQ(c->Evaluate().RawInt(), 7);

  TDataSymbol *x = Global("x", P->IntegerType());
  // The variable keeps the sum from folding as a whole, but the optimiser still goes down into it
  // and turns the right side into a constant.
  e = Bin<TAddExpr>(Var(x), Bin<TMultExpr>(Int(2), Int(3)));
  OptimizeNode(e);
  auto *add = dynamic_cast<TAddExpr *>(e.get());
  ASSERT_NE(add, nullptr);
  EXPECT_NE(dynamic_cast<TConstExpr *>(add->Right.get()), nullptr);
}

// ---------------------------------------------------------------------------
// Assignment and data nodes

TEST_F(ProgramTest, AssignmentTypeRules) {
  TDataSymbol *i = Global("i", P->IntegerType());
  TDataSymbol *f = Global("f", P->FloatType());
  // This mismatch is reported without an exception, so the helper returns and compiling could go
  // on to find more errors. The untyped value further down throws instead.
  Assign(i, Flt(1.5), At(3, 4));
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Syntax Error: Incompatible types: Cannot assign \"Float\" to \"Integer\" [line: 3, column: 4]"});
  // An Integer is accepted for a Float variable by wrapping the value in a conversion node.
  auto assign = Assign(f, Int(2));
  EXPECT_NE(dynamic_cast<TFloatExpr *>(assign->Right.get()), nullptr);

  P->Msgs->Clear();
  // A node that is given no type shows up as "Void" in the message.
  TExprPtr untyped = std::make_unique<TNullExpr>(P, At(1, 1));
  TAssignExpr bad(P, At(5, 6), Var(i), std::move(untyped));
  EXPECT_THROW(bad.CheckTypes(), EScriptError);
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Syntax Error: Incompatible types: Cannot assign \"Void\" to \"Integer\" [line: 5, column: 6]"});
}

TEST_F(ProgramTest, IncrementRewriteNeedsTheSameVariable) {
  // x := x + e becomes an increment for a variable reached through a var
  // parameter; a plain variable keeps its sum, which preparing turns into
  // one node that adds in place. Both give the sum.
  TDataSymbol *x = Global("x", P->IntegerType());
  TDataSymbol *y = Global("y", P->IntegerType());
  // An ordinary variable standing in for a var parameter: its cell will hold the stack address of
  // x, and the TVarParamExpr nodes follow that address.
  TDataSymbol *ref = Global("ref", P->IntegerType());
  auto viaRef = [&] { return std::make_unique<TVarParamExpr>(P, At(1, 1), P->IntegerType(), ref); };
  auto increment = [&](TExprPtr sum) {
    TExprPtr node = std::make_unique<TAssignExpr>(P, At(1, 1), viaRef(), std::move(sum));
    node->CheckTypes();
    return node;
  };
  TExprPtr a = increment(Bin<TAddExpr>(viaRef(), Int(1)));
  OptimizeNode(a);
  EXPECT_NE(dynamic_cast<TIncrExpr *>(a.get()), nullptr);
  // The reference may stand on either side of the plus, as a sum gives the same result in both
  // orders.
  TExprPtr b = increment(Bin<TAddExpr>(Int(1), viaRef()));
  OptimizeNode(b);
  EXPECT_NE(dynamic_cast<TIncrExpr *>(b.get()), nullptr);
  // Target and summand are different variables here, so the rewrite would change the meaning and
  // must not happen.
  TExprPtr c = increment(Bin<TAddExpr>(Var(y), Int(1)));
  OptimizeNode(c);
  // typeid asks for the exact class; a dynamic_cast would also accept a class derived from
  // TAssignExpr.
  EXPECT_EQ(typeid(*c), typeid(TAssignExpr));
  TExprPtr d = Assign(x, Bin<TAddExpr>(Var(x), Int(1)));
  OptimizeNode(d);
  EXPECT_EQ(typeid(*d), typeid(TAssignExpr));

  PrepareNode(a);
  PrepareNode(b);
  PrepareNode(d);
  P->BeginRun();
  Cell(x) = Variant(5);
  // Without this the reference nodes would not lead to x. Two increments through ref and one plain
  // assignment then take x from 5 to 8.
  Cell(ref) = Variant(x->StackAddr);
  EXPECT_EQ(a->Execute(), TFlow::Normal);
  EXPECT_EQ(b->Execute(), TFlow::Normal);
  EXPECT_EQ(d->Execute(), TFlow::Normal);
  EXPECT_EQ(Cell(x).RawInt(), 8);
  P->EndRun();
}

TEST_F(ProgramTest, VarParameterNodesReachTheReferencedCells) {
  // A frame whose parameter cell refers to the caller's record (two cells).
  TDataSymbol *rec = Global("r", P->IntegerType());
  Global("r2", P->IntegerType());
  TVarParamSymbol param("p", P->IntegerType());
  // Negative addresses lie below the frame's base: -1 is the last cell pushed before OpenFrame,
  // where the caller's argument is.
  param.StackAddr = -1;
  P->BeginRun();
  // The order mirrors a call: reserve the argument's cell, store the record's address in it, then
  // open the frame. Opening the frame first would leave the argument out of reach at -1.
  P->Stack->Push(1);
  (*P->Stack)[P->Stack->StackPointer - 1] = Variant(rec->StackAddr);
  const std::int32_t saved = P->Stack->OpenFrame();
  TVarParamExpr member(P, At(1, 1), P->IntegerType(), &param);
  // The offset is added to the address found in the parameter cell, not to the parameter's own
  // address. With the record at address a, the assignment lands in a + 1 and the cell at a stays
  // empty.
  member.AddOffset(1);
  EXPECT_TRUE(member.Assign(Variant(42)));
  EXPECT_EQ((*P->Stack)[rec->StackAddr + 1].RawInt(), 42);
  EXPECT_TRUE((*P->Stack)[rec->StackAddr].IsEmpty());
  EXPECT_EQ(member.Evaluate().RawInt(), 42);
  // Undone in reverse order, with the value OpenFrame returned; the argument's cell goes last,
  // since it lies below the frame.
  P->Stack->CloseFrame(saved);
  P->Stack->Pop(1);
  P->EndRun();
}

TEST_F(ProgramTest, BlocksOptimiseAwayAndSwitchTheScope) {
  TExprPtr empty = Block({});
  OptimizeNode(empty);
  EXPECT_NE(dynamic_cast<TNullExpr *>(empty.get()), nullptr);

  TDataSymbol *x = Global("x", P->IntegerType());
  std::vector<TExprPtr> one;
  one.push_back(std::make_unique<TNullExpr>(P, At(1, 1)));
  one.push_back(Assign(x, Int(1)));
  // The empty statement is dropped, which leaves a single statement, and that one then takes the
  // place of the block.
  TExprPtr single = Block(std::move(one));
  OptimizeNode(single);
  EXPECT_NE(dynamic_cast<TAssignExpr *>(single.get()), nullptr);

  // The block's table is the current scope while it runs, also when an
  // error leaves it.
  std::vector<TExprPtr> failing;
  failing.push_back(Bin<TDivExpr>(Int(1), Int(0)));
  auto block = Block(std::move(failing));
  // Remembered before the run, as the division by zero leaves the block by an exception and the
  // scope has to be put back on that way out too.
  TSymbolTable *outer = P->Table;
  EXPECT_THROW(block->Execute(), EHostErrorAt);
  EXPECT_EQ(P->Table, outer);
}

// ---------------------------------------------------------------------------
// Runs

TEST_F(ProgramTest, RunResultsAndRepeatedRuns) {
  TDataSymbol *x = Global("x", P->IntegerType());
  std::vector<std::int32_t> ids;
  // Creates and registers one object each time it is evaluated and notes the identity given out.
  // The program owns the object; the node keeps the list of identities by a borrowed pointer.
  class TRegisterExpr : public TExpr {
  public:
    TRegisterExpr(TProgram *prog, TClassSymbol *cls, std::vector<std::int32_t> *ids)
        : TExpr(prog, NoPos), Cls(cls), Ids(ids) {}
    bool Eval(Variant &out) override {
      Ids->push_back(Prog->RegisterObject(std::make_unique<TScriptObj>(Cls)));
      // Cleared so that the statement leaves no value behind from an earlier use of the variant.
      out.Clear();
      return true;
    }
    TClassSymbol *Cls;
    std::vector<std::int32_t> *Ids;
  };
  std::vector<TExprPtr> body;
  body.push_back(Assign(x, Bin<TAddExpr>(Var(x), Int(41))));
  body.push_back(std::make_unique<TRegisterExpr>(P, P->ObjectType(), &ids));
  body.push_back(std::make_unique<TRegisterExpr>(P, P->ObjectType(), &ids));
  Run(Block(std::move(body)));
  TResult *first = P->GetResult();
  ASSERT_NE(first, nullptr);
  P->Execute();
  // Two objects per run, and the second run counts from 1 again: identities are unique within a
  // run, not across runs.
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 1, 2}));
  EXPECT_TRUE(Messages().empty());
  EXPECT_FALSE(P->IsRunning);
  // 0 stands for no object, so looking it up gives null.
  EXPECT_EQ(P->FindObject(0), nullptr);
  EXPECT_EQ(P->FindObject(1), nullptr);  // released at the end of the run
  // Releasing an identity that was not given out has to return quietly; there is no state to check
  // after it.
  P->ReleaseObject(12345);
}

TEST_F(ProgramTest, CompileErrorsRefuseTheRun) {
  int n = 0;
  // An error put in by hand stands for a failed compilation. The run then leaves the body alone,
  // keeps the earlier message and adds its own refusal behind it.
  P->Msgs->AddSyntaxError(At(1, 2), "x");
  Run(Probe(nullptr, Variant(), &n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Syntax Error: x [line: 1, column: 2]",
                                                   "Error: Script compiled with errors. Can't execute!"}));
}

TEST_F(ProgramTest, WarningsAreClearedByTheRun) {
  int n = 0;
  // Unlike an error, a warning does not hold the run back: the probe is evaluated once and the
  // message list is empty afterwards.
  P->Msgs->AddWarning(At(1, 2), "w");
  Run(Probe(nullptr, Variant(), &n));
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ProgramTest, WhatLeavesTheMainBlockBecomesMessages) {
  struct Case {
    const char *name;
    // A factory and not a finished node, because the loop makes a new program for every case and
    // the nodes must belong to that one. The lambdas read P when they are called.
    std::function<TExprPtr()> body;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"exit", [&] { return std::make_unique<TExitExpr>(P, At(1, 1)); }, {}},
      {"break", [&] { return std::make_unique<TBreakExpr>(P, At(1, 1)); },
       {"Info: break without for/while/repeat or case"}},
      {"continue", [&] { return std::make_unique<TContinueExpr>(P, At(1, 1)); },
       {"Info: continue without for/while/repeat or case"}},
      {"raise",
       [&] {
         auto r = std::make_unique<TRaiseExpr>(P, At(3, 5));
         // Identity 0 raises without an object, which gives the general text of the message
         // instead of one taken from an exception object.
         r->ExceptionValue = Int(0);
         return r;
       },
       {"Runtime Error: User defined exception! [line: 3, column: 5]"}},
      {"host error", [&] { return Bin<TDivExpr>(Int(1), Int(0)); },
       {"Runtime Error: Division by zero [line: 1, column: 5]"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh program keeps the cases apart. The last one is the host error, so the program left
    // after the loop is the one that failed, and the Execute behind it repeats that failure.
    MakeProgram(0);
    Run(c.body());
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_FALSE(P->IsRunning);
  }
  // A host error after a run stays a run message: the program runs again.
  P->Execute();
  EXPECT_EQ(Messages(), std::vector<std::string>{"Runtime Error: Division by zero [line: 1, column: 5]"});
}

TEST_F(ProgramTest, DataSizeLimitAtTheStartLeavesTheProgramRunnable) {
  MakeProgram(10 * 16);  // ten cells
  // Eleven globals against ten cells: the run fails before its body starts, so the probe's counter
  // stays 0 on both attempts.
  for (int i = 0; i < 11; ++i) Global(std::string("g").append(std::to_string(i)).c_str(), P->IntegerType());
  int n = 0;
  Run(Probe(nullptr, Variant(), &n));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Error: Maximal data size exceeded (10 Variants)"});
  EXPECT_FALSE(P->IsRunning);
  // The second attempt must give the same single message. A doubled one would mean that the first
  // was kept, and a compile refusal that it was taken for a compile error.
  P->Execute();
  EXPECT_EQ(Messages(), std::vector<std::string>{"Error: Maximal data size exceeded (10 Variants)"});
  EXPECT_EQ(n, 0);

  MakeProgram(10 * 16);
  // Exactly ten globals still fit, which shows that the limit itself is allowed. The counter goes
  // on from 0 and ends at 1.
  for (int i = 0; i < 10; ++i) Global(std::string("g").append(std::to_string(i)).c_str(), P->IntegerType());
  Run(Probe(nullptr, Variant(), &n));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(n, 1);
}

TEST_F(ProgramTest, TimeoutStopsAnEndlessLoopAtAStatementOfTheLoop) {
  TDataSymbol *x = Global("x", P->IntegerType());
  // Loop and body have different columns because the stop may be noticed at either statement,
  // depending on timing; the check accepts both places.
  auto loop = std::make_unique<TWhileExpr>(P, At(2, 1));
  loop->Condition = Bool(true);
  loop->Body = Assign(x, Bin<TAddExpr>(Var(x), Int(1)), At(2, 20));
  // The condition is constantly true, so nothing but the time-out ends this run.
  P->Timeout = 1;
  Run(std::move(loop));
  const auto messages = Messages();
  // Fatal, since the first message is read next and the list might be empty.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0] == "Runtime Error: Script was stopped. [line: 2, column: 1]" ||
              messages[0] == "Runtime Error: Script was stopped. [line: 2, column: 20]")
      << messages[0];
  // The watchdog has gone with the run: nobody but the program holds the
  // control block.
  EXPECT_EQ(P->RunControl.use_count(), 1);
  // The next run without a time-out is not stopped.
  P->Timeout = 0;
  // The endless loop has to be replaced before running without a time-out, or Execute would not
  // return.
  P->Expr = Assign(x, Int(1));
  P->Execute();
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ProgramTest, StopRequestedBeforeARunIsClearedByTheRun) {
  // A request made between runs must not carry over into the next one.
  P->Stop();
  auto s = std::make_unique<TNullExpr>(P, At(1, 1));
  Run(std::move(s));
  EXPECT_TRUE(Messages().empty());
  // A stop during the run ends it at the next statement step.
  P->BeginRun();
  P->Stop();
  TNullExpr stmt(P, At(4, 2));
  EXPECT_THROW(stmt.Execute(), EScriptError);
  P->EndRun();
  EXPECT_EQ(Messages(), std::vector<std::string>{"Runtime Error: Script was stopped. [line: 4, column: 2]"});
}

TEST_F(ProgramTest, FreeingProgramsAfterTimedRunsIsSafe) {
  for (int i = 0; i < 20; ++i) {
    MakeProgram(0);
    Global("x", P->IntegerType());
    // The body is done almost at once, so the run usually ends long before its time-out. What is
    // tested is that the watchdog is finished with when Execute returns, because the program is
    // destroyed a few lines later.
    P->Timeout = 1;
    Run(std::make_unique<TNullExpr>(P, At(1, 1)));
    EXPECT_TRUE(Messages().empty());
    P->ExecuteWithTimeout(5);
    // A count above 1 would mean that a watchdog still holds the control block although the run is
    // over.
    EXPECT_EQ(P->RunControl.use_count(), 1);
    // P dangles from here until MakeProgram sets it again at the top of the next round.
    Prog.reset();
  }
}

// ---------------------------------------------------------------------------
// Control flow

TEST_F(ProgramTest, ForLoopsRunWithFixedBounds) {
  TDataSymbol *i = Global("i", P->IntegerType());
  TDataSymbol *sum = Global("sum", P->IntegerType());
  struct Case {
    std::int32_t from, to;
    bool upward;
    std::int32_t sum, last;
  };
  // After a completed loop the variable stands one step past the bound: 1 to 3 sums to 6 and ends
  // at 4, 3 down to 1 ends at 0. When the range is empty the variable isn't touched and keeps its
  // 99.
  const std::vector<Case> cases = {
      {1, 3, true, 6, 4}, {1, 0, true, 0, 99}, {3, 1, false, 6, 0}, {0, 1, false, 0, 99}, {5, 5, true, 5, 6}};
  P->BeginRun();
  for (const auto &c : cases) {
    Cell(i) = Variant(99);
    Cell(sum) = Variant(0);
    int fromCount = 0, toCount = 0;
    TForExpr loop(P, At(1, 1));
    loop.LoopVariable = Var(i);
    loop.FromValue = Probe(P->IntegerType(), Variant(c.from), &fromCount);
    loop.ToValue = Probe(P->IntegerType(), Variant(c.to), &toCount);
    loop.IsUpward = c.upward;
    loop.Body = Assign(sum, Bin<TAddExpr>(Var(sum), Var(i)));
    loop.CheckTypes();
    EXPECT_EQ(loop.Execute(), TFlow::Normal);
    EXPECT_EQ(Cell(sum).RawInt(), c.sum) << c.from << ".." << c.to;
    EXPECT_EQ(Cell(i).RawInt(), c.last) << c.from << ".." << c.to;
    // The bounds are evaluated once to decide whether the loop runs and, if it does, once more.
    // The count is 2 for 1 to 3 and for 5 to 5 alike, so it does not grow with the number of
    // rounds.
    const bool runs = c.upward ? c.from <= c.to : c.from >= c.to;
    EXPECT_EQ(fromCount, runs ? 2 : 1);
    EXPECT_EQ(toCount, runs ? 2 : 1);
  }
  P->EndRun();
}

TEST_F(ProgramTest, BreakContinueAndExitInLoops) {
  TDataSymbol *i = Global("i", P->IntegerType());
  TDataSymbol *n = Global("n", P->IntegerType());
  P->BeginRun();
  // for i := 1 to 10 do begin n := n + 1; case i of 3: break end end
  {
    TForExpr loop(P, At(1, 1));
    loop.LoopVariable = Var(i);
    loop.FromValue = Int(1);
    loop.ToValue = Int(10);
    auto cs = std::make_unique<TCaseExpr>(P, At(1, 1));
    cs->CaseValue = Var(i);
    // The condition gets a bare pointer to the case value, which the case expression owns. The
    // value must therefore be in place before its conditions are made, and stay there.
    auto cond = std::make_unique<TCompareCaseCondition>(cs->CaseValue.get(), Int(3));
    cond->OwnsBranch = true;
    cond->OwnedBranch = std::make_unique<TBreakExpr>(P, At(1, 1));
    cs->Conditions.push_back(std::move(cond));
    std::vector<TExprPtr> body;
    body.push_back(Assign(n, Bin<TAddExpr>(Var(n), Int(1))));
    body.push_back(std::move(cs));
    loop.Body = Block(std::move(body));
    EXPECT_EQ(loop.Execute(), TFlow::Normal);
    // A break leaves the variable at the value of that round, 3, and not one past it. The counter
    // is raised before the case is reached, so it also shows 3; the break has passed through the
    // case and the block to get to the loop.
    EXPECT_EQ(Cell(i).RawInt(), 3);
    EXPECT_EQ(Cell(n).RawInt(), 3);
  }
  // repeat n := n + 1; continue; n := 100 until n >= 6
  {
    // Carries on with n = 3 from the loop above, so three rounds reach 6. The continue has to go
    // on to the until condition: skipping that check would loop forever, and ignoring the continue
    // would leave n at 100.
    TRepeatExpr loop(P, At(1, 1));
    std::vector<TExprPtr> body;
    body.push_back(Assign(n, Bin<TAddExpr>(Var(n), Int(1))));
    body.push_back(std::make_unique<TContinueExpr>(P, At(1, 1)));
    body.push_back(Assign(n, Int(100)));
    loop.Body = Block(std::move(body));
    loop.Condition = Rel(cmpGreaterEqual, Var(n), Int(6));
    EXPECT_EQ(loop.Execute(), TFlow::Normal);
    EXPECT_EQ(Cell(n).RawInt(), 6);
  }
  // while true do exit
  {
    TWhileExpr loop(P, At(1, 1));
    loop.Condition = Bool(true);
    // The loop consumes break and continue, but exit is handed on to the caller as TFlow::Exit.
    loop.Body = std::make_unique<TExitExpr>(P, At(1, 1));
    EXPECT_EQ(loop.Execute(), TFlow::Exit);
  }
  P->EndRun();
}

TEST_F(ProgramTest, ConditionTypeErrors) {
  TIfExpr cond(P, At(1, 1));
  cond.Condition = Int(1, At(2, 4));
  EXPECT_THROW(cond.CheckTypes(), EScriptError);
  TForExpr loop(P, At(1, 1));
  loop.FromValue = Int(1);
  loop.ToValue = Str("x");
  loop.ToValue->Pos = P->Positions->Encode(At(3, 9));
  EXPECT_THROW(loop.CheckTypes(), EScriptError);
  int n = 0;
  TWhileExpr w(P, At(1, 1));
  // A Variant condition passes the check and adds no message; whether it holds a Boolean is known
  // at run time.
  w.Condition = Probe(P->VariantType(), Variant(true), &n);
  w.CheckTypes();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Syntax Error: Boolean expected [line: 2, column: 4]",
                                                   "Syntax Error: Integer expression expected [line: 3, column: 9]"}));
}

TEST_F(ProgramTest, CaseLabelsAndSharedBranches) {
  TDataSymbol *f = Global("f", P->FloatType());
  TDataSymbol *r = Global("r", P->IntegerType());
  // case f of 1: r := 1; 2, 3..4: begin r := 2 end else r := 9 end
  TCaseExpr cs(P, At(1, 1));
  cs.CaseValue = Var(f);
  auto one = std::make_unique<TCompareCaseCondition>(cs.CaseValue.get(), Int(1));
  one->OwnsBranch = true;
  one->OwnedBranch = Assign(r, Int(1));
  auto two = std::make_unique<TCompareCaseCondition>(cs.CaseValue.get(), Int(2));
  two->OwnsBranch = true;
  std::vector<TExprPtr> shared;
  shared.push_back(Assign(r, Int(2)));
  two->OwnedBranch = Block(std::move(shared));
  auto range = std::make_unique<TRangeCaseCondition>(cs.CaseValue.get(), Int(3), Int(4));
  // Points to the owner's slot and not to the node in it, because optimising swaps the node for
  // another. The slot is inside the heap object that two points to, so it keeps its address when
  // two is moved into the vector below.
  range->SharedBranch = &two->OwnedBranch;
  cs.Conditions.push_back(std::move(one));
  cs.Conditions.push_back(std::move(two));
  cs.Conditions.push_back(std::move(range));
  cs.ElseBranch = Assign(r, Int(9));
  cs.CheckTypes();
  EXPECT_TRUE(Messages().empty());
  // The case value is a Float, so the integer label 1 gets a conversion around it when types are
  // checked.
  EXPECT_NE(dynamic_cast<TFloatExpr *>(static_cast<TCompareCaseCondition *>(cs.Conditions[0].get())->CompareValue.get()),
            nullptr);
  cs.Optimize();
  // The one-statement block has been replaced by its assignment, and the range condition must see
  // the new node through the shared slot.
  EXPECT_NE(dynamic_cast<TAssignExpr *>(cs.Conditions[1]->Branch()), nullptr);
  EXPECT_EQ(cs.Conditions[1]->Branch(), cs.Conditions[2]->Branch());
  cs.Prepare();

  P->BeginRun();
  // Both ends of 3..4 count, so 3.5 and 4.0 give 2. The values 1.5 and 4.5 lie between or past the
  // labels and go to the else branch.
  const std::vector<std::pair<double, int>> cases = {{1.0, 1}, {1.5, 9}, {2.0, 2}, {3.5, 2}, {4.0, 2}, {4.5, 9}};
  for (const auto &[value, expected] : cases) {
    Cell(f) = Variant(value);
    EXPECT_EQ(cs.Execute(), TFlow::Normal);
    EXPECT_EQ(Cell(r).RawInt(), expected) << value;
  }
  P->EndRun();

  TDataSymbol *i = Global("i", P->IntegerType());
  TCaseExpr bad(P, At(1, 1));
  bad.CaseValue = Var(i);
  auto label = std::make_unique<TCompareCaseCondition>(bad.CaseValue.get(), Str("a"));
  label->CompareValue->Pos = P->Positions->Encode(At(7, 3));
  bad.Conditions.push_back(std::move(label));
  auto badRange = std::make_unique<TRangeCaseCondition>(bad.CaseValue.get(), Int(1, At(8, 3)), Str("z"));
  bad.Conditions.push_back(std::move(badRange));
  bad.CheckTypes();
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{
                "Syntax Error: Incompatible types: \"Integer\" and \"String\" [line: 7, column: 3]",
                "Syntax Error: Range start and range stop are of incompatible types: Integer and String [line: 8, column: 3]"}));
}

// Adds a small class tree, with E2 derived from E1 and TOther unrelated to both. The classes
// belong to the fixture and survive a MakeProgram, while R belongs to the program and has to be
// made again.
class ExceptionTest : public ProgramTest {
protected:
  void SetUp() override {
    // Comes first because Global below needs the program.
    ProgramTest::SetUp();
    E1 = std::make_unique<TClassSymbol>("E1");
    E2 = std::make_unique<TClassSymbol>("E2");
    E2->DeriveFrom(E1.get());
    Other = std::make_unique<TClassSymbol>("TOther");
    R = Global("r", P->IntegerType());
  }
  // raise <the object id> at (line, 1)
  TExprPtr Raise(std::int32_t id, int line) {
    auto r = std::make_unique<TRaiseExpr>(P, At(line, 1));
    r->ExceptionValue = Int(id);
    return r;
  }
  // Builds an on clause that writes its mark into R, so that the tests can tell which handler ran.
  // The clause's variable is not put in a symbol table, so its cell is allocated by hand.
  std::unique_ptr<TExceptDoExpr> On(TClassSymbol *cls, std::int32_t mark) {
    auto clause = std::make_unique<TExceptDoExpr>(P, At(1, 1));
    clause->Variable = std::make_unique<TDataSymbol>("E", cls);
    clause->Variable->StackAddr = P->AddrGenerator->AllocateAddress(1);
    clause->DoBlock = Assign(R, Int(mark));
    return clause;
  }
  std::unique_ptr<TClassSymbol> E1, E2, Other;
  TDataSymbol *R = nullptr;
};

TEST_F(ExceptionTest, OnClausesMatchTheFirstAcceptingClass) {
  struct Case {
    TClassSymbol *raised;
    bool withElse;
    std::int32_t mark;
    bool released;
  };
  // The object goes when its handler ends; one that no clause takes goes on
  // to the handlers further out.
  const std::vector<Case> cases = {
      {E2.get(), false, 1, true}, {E1.get(), false, 1, true}, {Other.get(), true, 3, true}, {Other.get(), false, 0, false}};
  for (const auto &c : cases) {
    MakeProgram(0);
    R = Global("r", P->IntegerType());
    auto tryExpr = std::make_unique<TExceptExpr>(P, At(1, 1));
    auto onE1 = On(E1.get(), 1);
    // Kept before the clause is moved away, as the variable's address is needed after the run.
    TDataSymbol *var = onE1->Variable.get();
    tryExpr->OnClauses.push_back(std::move(onE1));
    tryExpr->OnClauses.push_back(On(E2.get(), 2));
    if (c.withElse) tryExpr->ElseBranch = Assign(R, Int(3));
    P->BeginRun();
    Cell(R) = Variant(0);
    // Registered inside the run; the raise needs the identity, so the try part is filled in after
    // this.
    const std::int32_t id = P->RegisterObject(std::make_unique<TScriptObj>(c.raised));
    tryExpr->TryBlock = Raise(id, 2);
    EXPECT_EQ(tryExpr->Execute(), c.mark == 0 ? TFlow::Raise : TFlow::Normal);
    EXPECT_EQ(Cell(R).RawInt(), c.mark);
    EXPECT_EQ(P->FindObject(id) == nullptr, c.released);
    if (c.mark == 1) {
      // The variable's cell still holds the identity after the handler, though the object behind
      // it has been released.
      EXPECT_EQ((*P->Stack)[var->StackAddr].RawInt(), id);
    }
    if (c.mark == 0) {
      // Fetches the pending exception, which shows that the unhandled object's identity travels
      // with it.
      EXPECT_EQ(P->TakeRaised().ObjectID, id);
    }
    P->EndRun();
  }
}

TEST_F(ExceptionTest, PlainHandlersReleaseAndRuntimeErrorsPass) {
  P->BeginRun();
  const std::int32_t id = P->RegisterObject(std::make_unique<TScriptObj>(E1.get()));
  TExceptExpr handled(P, At(1, 1));
  handled.TryBlock = Raise(id, 2);
  handled.HandlerBlock = Assign(R, Int(5));
  EXPECT_EQ(handled.Execute(), TFlow::Normal);
  EXPECT_EQ(Cell(R).RawInt(), 5);
  EXPECT_EQ(P->FindObject(id), nullptr);

  // A host error directly in the try part is handled like a raised
  // exception; a run-time error is not caught at all.
  TExceptExpr host(P, At(6, 3));
  host.TryBlock = Bin<TDivExpr>(Int(1), Int(0));
  host.HandlerBlock = Assign(R, Int(6));
  EXPECT_EQ(host.Execute(), TFlow::Normal);
  EXPECT_EQ(Cell(R).RawInt(), 6);
  TExceptExpr stopped(P, At(1, 1));
  stopped.TryBlock = std::make_unique<TNullExpr>(P, At(9, 9));
  stopped.HandlerBlock = Assign(R, Int(7));
  P->Stop();
  EXPECT_THROW(stopped.Execute(), EScriptError);
  EXPECT_EQ(Cell(R).RawInt(), 6);
  P->EndRun();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Runtime Error: Script was stopped. [line: 9, column: 9]"}));
}

TEST_F(ExceptionTest, FinallyRunsForExceptionsAndForExit) {
  P->BeginRun();
  Cell(R) = Variant(0);
  TFinallyExpr exiting(P, At(1, 1));
  exiting.TryBlock = std::make_unique<TExitExpr>(P, At(1, 1));
  exiting.HandlerBlock = Assign(R, Int(1));
  // The handler's normal end must not replace the flow that the try part left with; the same holds
  // for the raise below.
  EXPECT_EQ(exiting.Execute(), TFlow::Exit);
  EXPECT_EQ(Cell(R).RawInt(), 1);

  TFinallyExpr raising(P, At(1, 1));
  raising.TryBlock = Raise(0, 3);
  raising.HandlerBlock = Assign(R, Int(2));
  EXPECT_EQ(raising.Execute(), TFlow::Raise);
  EXPECT_EQ(Cell(R).RawInt(), 2);
  // The position is still that of the raise statement after the finally part has run. Taking the
  // exception also clears the way for the next statement.
  EXPECT_EQ(P->TakeRaised().Pos.Line, 3);

  TFinallyExpr normal(P, At(1, 1));
  normal.TryBlock = std::make_unique<TNullExpr>(P, At(1, 1));
  normal.HandlerBlock = Assign(R, Int(3));
  EXPECT_EQ(normal.Execute(), TFlow::Normal);
  EXPECT_EQ(Cell(R).RawInt(), 3);
  P->EndRun();
}

// The depth limit counts nested script calls: exactly MaxCallDepth of them
// run, one more stops the run, and the program runs again afterwards.
TEST(RecursionLimit, ExactlyTheLimitRunsAndOneMoreStops) {
  TKivendaII engine;
  std::unique_ptr<TProgram> prog = engine.Compile(
      "function Down(n: Integer): Integer;\n"
      "begin\n"
      "  if n = 0 then Result := 0 else Result := Down(n - 1) + 1;\n"
      "end;\n"
      "var x: Integer;\n"
      "x := Down(ParamCount - 1);\n"
      "PrintLn(x);\n");
  ASSERT_EQ(prog->Msgs->MsgCount(), 0);
  // With MaxCallDepth parameters the script calls Down(MaxCallDepth - 1), and counting down to 0
  // makes exactly MaxCallDepth nested calls. The result is one less than that, 49999 for a limit
  // of 50000.
  for (int i = 0; i < TProgram::MaxCallDepth; ++i) prog->Parameters.push_back(Variant(0));
  prog->Execute();
  EXPECT_EQ(prog->Msgs->MsgCount(), 0);
  EXPECT_EQ(prog->GetResult()->GetText(), "49999\r\n");
  prog->Parameters.push_back(Variant(0));
  prog->Execute();
  ASSERT_EQ(prog->Msgs->MsgCount(), 1);
  EXPECT_EQ(prog->Msgs->MsgAt(0)->FormattedText(),
            "Runtime Error: Maximal recursion depth exceeded [line: 3, column: 44]");
  EXPECT_FALSE(prog->IsRunning);
}

// The registry against a plain map: identities that share home slots (a
// long-lived object and much younger ones), removals in a scrambled order,
// growth on the way (with objects in the old and the new table at once);
// every live object is found, every removed one not.
TEST(ObjectRegistry, FindsWhatItHoldsWhateverTheOrder) {
  TConfiguration config;
  auto *objectClass = dynamic_cast<TClassSymbol *>(config.SystemTable->Lookup("TObject"));
  ASSERT_NE(objectClass, nullptr);
  TObjectRegistry registry;
  std::map<std::int32_t, TScriptObj *> live;
  // A fixed seed makes every run of the test go through the same sequence, so a failure can be
  // repeated. The upper bits are used below because the low bits of such a generator repeat after
  // short periods.
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  std::int32_t id = 0;
  for (int round = 0; round < 20000; ++round) {
    // Mostly consecutive identities, now and then a jump past the table.
    id += (next() >> 16) % 17 == 0 ? 64 + static_cast<std::int32_t>((next() >> 16) % 200) : 1;
    auto obj = std::make_unique<TScriptObj>(objectClass);
    // Set before Add, since the registry has to file the object under its identity. The bare
    // pointer is noted in the map before the object is moved away.
    obj->Id = id;
    live[id] = obj.get();
    registry.Add(std::move(obj));
    // About one round in three removes an object, so the number held keeps growing and the table
    // has to grow with it.
    if ((next() >> 16) % 3 == 0 && !live.empty()) {
      auto victim = live.begin();
      std::advance(victim, static_cast<long>((next() >> 16) % live.size()));
      // Copied out because erasing the entry invalidates the iterator, while the identity is still
      // needed for the lookup that must fail.
      const std::int32_t gone = victim->first;
      EXPECT_EQ(registry.Remove(gone).get(), victim->second);
      live.erase(victim);
      EXPECT_EQ(registry.Find(gone), nullptr) << gone;
    }
    // While a growth's objects move over, both tables answer.
    if (!live.empty()) {
      auto probe = live.begin();
      std::advance(probe, static_cast<long>((next() >> 16) % live.size()));
      EXPECT_EQ(registry.Find(probe->first), probe->second) << probe->first;
    }
  }
  EXPECT_EQ(registry.Count(), live.size());
  // Goes through every number up to the last identity, so those skipped by the jumps are looked up
  // as well as those removed, and must give null.
  for (std::int32_t i = 1; i <= id; ++i) {
    auto found = live.find(i);
    EXPECT_EQ(registry.Find(i), found == live.end() ? nullptr : found->second) << i;
  }
  // Taken before TakeAll, whose returned objects are destroyed at the end of the next statement;
  // the map's pointers are not to be used after that.
  const std::size_t count = live.size();
  EXPECT_EQ(registry.TakeAll().size(), count);
  EXPECT_EQ(registry.Count(), 0u);
  EXPECT_EQ(registry.Find(id), nullptr);
}

// A run that has used every object identity stops cleanly instead of
// wrapping around to identities that find no object; the next run starts
// from the first identity again.
TEST(ObjectIdentities, TheLastIdentityEndsTheRunCleanly) {
  TKivendaII engine;
  std::unique_ptr<TProgram> prog = engine.Compile(
      "var o: TObject;\n"
      "var i: Integer;\n"
      "for i := 1 to 5 do\n"
      "begin\n"
      "  o := TObject.Create;\n"
      "  o.Free;\n"
      "end;\n"
      "PrintLn('done');\n");
  ASSERT_EQ(prog->Msgs->MsgCount(), 0);
  // Leaves three identities. The loop frees each object at once, yet the fourth Create fails, so a
  // released identity is not handed out again within the run.
  prog->LastObjectID = TProgram::MaxObjectID - 3;
  prog->Execute();
  ASSERT_EQ(prog->Msgs->MsgCount(), 1);
  EXPECT_EQ(prog->Msgs->MsgAt(0)->FormattedText(),
            "Runtime Error: Too many objects created in one run (more than 2147483647) [line: 5, column: 5]");
  // The run stopped inside the loop and did not reach the PrintLn.
  EXPECT_EQ(prog->GetResult()->GetText(), "");
  // Starting anew resets the counter set by hand above, so the five objects fit and the script
  // runs to its end.
  prog->Execute();
  EXPECT_EQ(prog->Msgs->MsgCount(), 0);
  EXPECT_EQ(prog->GetResult()->GetText(), "done\r\n");
}

}  // namespace
