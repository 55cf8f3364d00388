// The math library's computations and its random generator.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kiv2MathFunctions.h"
#include "kiv2Variant.h"

// Checks the math library by value and by fault: inputs with known results go straight into
// TMathLib, and this helper turns a thrown EFloatError into its message so that faults can be
// compared as text. TRandomGenerator keeps one seed shared by all callers, so the random tests set
// it before they draw and set it again to replay a sequence. The last tests compile short scripts
// and inspect the resulting tree or symbol table, to see which library calls became special nodes
// or constants.
static std::string FloatErrorOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const EFloatError &e) {
    return e.what();
  }
  return "";
}

// The messages are compared in full, so a change of wording in the library breaks these tests. The
// fault table further down holds references to these strings, which works because they live as
// long as the program.
static const std::string ZeroDivide = "Floating point division by zero";
static const std::string InvalidOp = "Invalid floating point operation";
static const std::string Overflow = "Floating point overflow";

TEST(MathFuncs, ElementaryValues) {
  constexpr double Pi = 3.14159265358979323846;
  EXPECT_DOUBLE_EQ(TMathLib::Sin(Pi / 2), 1.0);
  EXPECT_DOUBLE_EQ(TMathLib::Cos(0), 1.0);
  EXPECT_DOUBLE_EQ(TMathLib::Tan(Pi / 4), 1.0);
  EXPECT_DOUBLE_EQ(TMathLib::Cotan(Pi / 4), 1.0);
  EXPECT_DOUBLE_EQ(TMathLib::Sinh(1), std::sinh(1.0));
  EXPECT_DOUBLE_EQ(TMathLib::Cosh(1), std::cosh(1.0));
  EXPECT_DOUBLE_EQ(TMathLib::Tanh(1), std::tanh(1.0));
  EXPECT_DOUBLE_EQ(TMathLib::ArcSin(1), Pi / 2);
  EXPECT_DOUBLE_EQ(TMathLib::ArcCos(-1), Pi);
  EXPECT_DOUBLE_EQ(TMathLib::ArcTan(1), Pi / 4);
  EXPECT_DOUBLE_EQ(TMathLib::ArcTan(-1e300), -Pi / 2);
  // The inverse hyperbolic functions are checked as round trips: sinh(2) goes in and 2 must come
  // back, within the few units in the last place that EXPECT_DOUBLE_EQ allows.
  EXPECT_DOUBLE_EQ(TMathLib::ArcSinh(std::sinh(2.0)), 2.0);
  EXPECT_DOUBLE_EQ(TMathLib::ArcCosh(std::cosh(2.0)), 2.0);
  EXPECT_DOUBLE_EQ(TMathLib::ArcTanh(std::tanh(0.5)), 0.5);
  EXPECT_DOUBLE_EQ(TMathLib::Hypot(3, 4), 5.0);
  EXPECT_DOUBLE_EQ(TMathLib::Exp(1), std::exp(1.0));
  EXPECT_DOUBLE_EQ(TMathLib::Ln(std::exp(2.0)), 2.0);
  EXPECT_DOUBLE_EQ(TMathLib::Log2(1024), 10.0);
  EXPECT_DOUBLE_EQ(TMathLib::Log10(1000), 3.0);
  EXPECT_DOUBLE_EQ(TMathLib::LogN(2, 8), 3.0);
  EXPECT_DOUBLE_EQ(TMathLib::Sqrt(2), std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(TMathLib::Sqr(-3), 9.0);
  EXPECT_EQ(TMathLib::Abs(-3), 3.0);
  EXPECT_EQ(TMathLib::Max(1.5, 2.5), 2.5);
  EXPECT_EQ(TMathLib::Min(1.5, 2.5), 1.5);
  EXPECT_EQ(TMathLib::Pi(), 3.14159265358979323846);
  EXPECT_EQ(TMathLib::DegToRad(180), TMathLib::Pi());
  EXPECT_EQ(TMathLib::RadToDeg(TMathLib::Pi()), 180.0);
}

TEST(MathFuncs, IntFracTruncRound) {
  EXPECT_EQ(TMathLib::Int(-2.5), -2.0);
  EXPECT_EQ(TMathLib::Frac(-2.5), -0.5);
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is tested separately. Plain truncation
  // of -0.5 would give -0.0, but Int has to return a positive zero.
  EXPECT_FALSE(std::signbit(TMathLib::Int(-0.5)));
  EXPECT_FALSE(std::signbit(TMathLib::Frac(-3.0)));
  EXPECT_EQ(TMathLib::Trunc(-2.7), -2);
  EXPECT_EQ(TMathLib::Trunc(2.7), 2);
  // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The values right beside a tie
  // catch rounding done by adding a half: 0.49999999999999994 + 0.5 is already 1.0 in double
  // arithmetic, which would give 1 instead of 0.
  struct { double v; std::int32_t r; } rounds[] = {
      {2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {0.5, 0}, {-0.5, 0}, {1.5, 2},
      {2.4999999999999996, 2}, {-0.5000000000000001, -1}, {0.49999999999999994, 0},
  };
  for (auto &c : rounds)
    EXPECT_EQ(TMathLib::Round(c.v), c.r) << c.v;
  // 64-bit results keep their low 32 bits.
  EXPECT_EQ(TMathLib::Trunc(4294967296.0 + 5), 5);
  // 2^31 has only bit 31 set, which reads as the smallest 32-bit integer. It is written as a
  // subtraction because 2147483648 does not fit an int literal.
  EXPECT_EQ(TMathLib::Trunc(2147483648.0), -2147483647 - 1);
  EXPECT_EQ(TMathLib::Round(-4294967297.0), -1);
  // 1e19 lies beyond the 64-bit range of about 9.22e18, so there is no 64-bit result whose low
  // half could be kept, and the call must fail instead of wrapping.
  EXPECT_EQ(FloatErrorOf([] { TMathLib::Trunc(1e19); }), InvalidOp);
  EXPECT_EQ(FloatErrorOf([] { TMathLib::Round(-1e19); }), InvalidOp);
}

TEST(MathFuncs, Power) {
  EXPECT_EQ(TMathLib::Power(0, 0), 1.0);
  EXPECT_EQ(TMathLib::Power(-5, 0), 1.0);
  EXPECT_EQ(TMathLib::Power(0, 2.5), 0.0);
  // A negative base is accepted with a whole exponent, whose parity decides the sign: 3 gives -8
  // and 4 gives 16.
  EXPECT_EQ(TMathLib::Power(-2, 3), -8.0);
  EXPECT_EQ(TMathLib::Power(-2, 4), 16.0);
  EXPECT_EQ(TMathLib::Power(2, -1), 0.5);
  EXPECT_EQ(TMathLib::Power(2, 10), 1024.0);
  EXPECT_EQ(TMathLib::Power(2, 0.5), std::sqrt(2.0));
  EXPECT_EQ(TMathLib::Power(2, -2147483647.0), 0.0); // underflow is no error
  EXPECT_EQ(TMathLib::Power(1, 2147483648.0), 1.0);  // beyond the integer path
  EXPECT_EQ(FloatErrorOf([] { TMathLib::Power(-8, 0.5); }), InvalidOp);
  // 1e10 is a whole number but does not fit a 32-bit integer, so with a negative base it is
  // refused just like the fractional exponent 0.5.
  EXPECT_EQ(FloatErrorOf([] { TMathLib::Power(-8, 1e10); }), InvalidOp);
  EXPECT_EQ(FloatErrorOf([] { TMathLib::Power(0, -1); }), ZeroDivide);
  EXPECT_EQ(FloatErrorOf([] { TMathLib::Power(0, -0.5); }), ZeroDivide);
  // One whole and one fractional exponent, so that overflow is reported the same way for both
  // kinds.
  EXPECT_EQ(FloatErrorOf([] { TMathLib::Power(10, 400); }), Overflow);
  EXPECT_EQ(FloatErrorOf([] { TMathLib::Power(10, 400.5); }), Overflow);
}

TEST(MathFuncs, FloatingPointFaults) {
  // A pole and a value outside the domain are different faults: Ln(0) reports a division by zero,
  // Ln(-1) an invalid operation. LogN follows its quotient of logarithms: base 1 makes the divisor
  // 0, so LogN(1, 5) divides a nonzero number by zero, while LogN(1, 1) is 0/0 and therefore
  // invalid.
  struct {
    const char *what;
    std::function<void()> f;
    const std::string &text;
  } cases[] = {
      {"Sqrt(-1)", [] { TMathLib::Sqrt(-1); }, InvalidOp},
      {"Ln(-1)", [] { TMathLib::Ln(-1); }, InvalidOp},
      {"Ln(0)", [] { TMathLib::Ln(0); }, ZeroDivide},
      {"Log2(0)", [] { TMathLib::Log2(0); }, ZeroDivide},
      {"Log10(-0.0)", [] { TMathLib::Log10(-0.0); }, ZeroDivide},
      {"Log10(-2)", [] { TMathLib::Log10(-2); }, InvalidOp},
      {"LogN(1, 5)", [] { TMathLib::LogN(1, 5); }, ZeroDivide},
      {"LogN(1, 1)", [] { TMathLib::LogN(1, 1); }, InvalidOp},
      {"LogN(2, 0)", [] { TMathLib::LogN(2, 0); }, ZeroDivide},
      {"ArcSin(1.5)", [] { TMathLib::ArcSin(1.5); }, InvalidOp},
      {"ArcCos(-2)", [] { TMathLib::ArcCos(-2); }, InvalidOp},
      {"ArcCosh(0.5)", [] { TMathLib::ArcCosh(0.5); }, InvalidOp},
      {"ArcTanh(1)", [] { TMathLib::ArcTanh(1); }, ZeroDivide},
      {"ArcTanh(2)", [] { TMathLib::ArcTanh(2); }, InvalidOp},
      {"Cotan(0)", [] { TMathLib::Cotan(0); }, ZeroDivide},
      {"Exp(1000)", [] { TMathLib::Exp(1000); }, Overflow},
      {"Exp(710)", [] { TMathLib::Exp(710); }, Overflow}, // finite in extended, not as a Float
      {"Sinh(-1000)", [] { TMathLib::Sinh(-1000); }, Overflow},
      {"Cosh(1000)", [] { TMathLib::Cosh(1000); }, Overflow},
      {"Sqr(1e200)", [] { TMathLib::Sqr(1e200); }, Overflow},
      {"RadToDeg(1e307)", [] { TMathLib::RadToDeg(1e307); }, Overflow},
      {"Hypot(1.5e308, 1.5e308)", [] { TMathLib::Hypot(1.5e308, 1.5e308); }, Overflow},
  };
  for (auto &c : cases)
    EXPECT_EQ(FloatErrorOf(c.f), c.text) << c.what;
  EXPECT_EQ(TMathLib::Exp(-1000), 0.0);
  // The squares would be 1e600, far past the largest double, yet the result of about 1.41e300
  // fits. Hypot may report overflow only when the result itself is too large.
  EXPECT_EQ(TMathLib::Hypot(1e300, 1e300), std::hypot(1e300, 1e300));
}

TEST(MathFuncs, RandomSequenceFollowsTheSeed) {
  TRandomGenerator::SetSeed(0);
  EXPECT_EQ(TRandomGenerator::Random(), 1.0 / 4294967296.0);
  // Reading the seed must not advance it: the next draw still starts from 1 and gives 1 *
  // 134775813 + 1, divided by 2^32.
  EXPECT_EQ(TRandomGenerator::Seed(), 1);
  EXPECT_EQ(TRandomGenerator::Random(), (134775813.0 + 1) / 4294967296.0);

  TRandomGenerator::SetSeed(0);
  EXPECT_EQ(TRandomGenerator::RandomInt(10), 0);
  TRandomGenerator::SetSeed(-1);
  EXPECT_EQ(TRandomGenerator::Seed(), -1);
  // -1 * 134775813 + 1 = -134775812 (mod 2^32)
  EXPECT_EQ(TRandomGenerator::RandomInt(0), 0);
  // A range of 0 can only give 0, but the draw still moves the seed on, so the numbers that follow
  // do not depend on the range.
  EXPECT_EQ(TRandomGenerator::Seed(), -134775812);

  // The same seed gives the same sequence; draws stay in range.
  TRandomGenerator::SetSeed(12345);
  std::vector<std::int32_t> first;
  for (int i = 0; i < 100; ++i)
    first.push_back(TRandomGenerator::RandomInt(7));
  TRandomGenerator::SetSeed(12345);
  for (int i = 0; i < 100; ++i) {
    const std::int32_t v = TRandomGenerator::RandomInt(7);
    EXPECT_EQ(v, first[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(v >= 0 && v < 7);
  }
  // A negative range draws the magnitude's number, negated: within (range, 0].
  struct {
    std::int32_t seed, range;
  } negatives[] = {{0x7FFFFFFF, -1}, {0x7FFFFFFF, -7}, {-5, -1000}, {12345, INT32_MIN}, {-1, INT32_MIN + 1}};
  for (auto &c : negatives) {
    const std::uint32_t next = TRandomGenerator::NextSeed(static_cast<std::uint32_t>(c.seed));
    // Negating in unsigned arithmetic also works for INT32_MIN, whose magnitude 2147483648 has no
    // positive int32 counterpart.
    const auto magnitude = 0u - static_cast<std::uint32_t>(c.range);
    // The product needs 64 bits, and its high half is the scaled draw. Seed -5 steps to
    // 3621088232; times 1000 and shifted right by 32 that is 843, so the range -1000 must give
    // -843.
    const auto expected = -static_cast<std::int64_t>((static_cast<std::uint64_t>(next) * magnitude) >> 32);
    TRandomGenerator::SetSeed(c.seed);
    const std::int32_t v = TRandomGenerator::RandomInt(c.range);
    EXPECT_EQ(v, expected) << c.seed << " " << c.range;
    EXPECT_TRUE(v <= 0 && v > c.range) << v;
  }
}

TEST(MathFuncs, RandGIsThePolarMethod) {
  TRandomGenerator::SetSeed(42);
  double expected;
  // The expected value is worked out by hand from the same draws: pairs in the square from -1 to 1
  // are rejected until one falls inside the unit circle, then the result is scaled by 3 and
  // shifted by 10. RandG has to draw in the same order to match.
  for (;;) {
    const double u1 = 2 * TRandomGenerator::Random() - 1;
    const double u2 = 2 * TRandomGenerator::Random() - 1;
    const double s = u1 * u1 + u2 * u2;
    if (s < 1) {
      expected = u1 * std::sqrt(-2 * std::log(s) / s) * 3 + 10;
      break;
    }
  }
  TRandomGenerator::SetSeed(42);
  EXPECT_NEAR(TRandomGenerator::RandG(10, 3), expected, 1e-12);

  TRandomGenerator::SetSeed(7);
  double sum = 0;
  for (int i = 0; i < 2000; ++i)
    sum += TRandomGenerator::RandG(5, 1);
  // The mean of 2000 draws with deviation 1 has a standard error of about 0.022, so 0.2 leaves
  // wide room. The fixed seed makes the outcome repeatable.
  EXPECT_NEAR(sum / 2000, 5.0, 0.2);
}

TEST(MathFuncs, RandomizeChangesTheSeed) {
  TRandomGenerator::SetSeed(0);
  TRandomGenerator::Randomize();
  // One reading may happen to give seed 0, so the test fails only if both this seed and the final
  // one are 0.
  const std::int32_t a = TRandomGenerator::Seed();
  TRandomGenerator::Randomize();
  TRandomGenerator::Randomize();
  // Two clock readings nanoseconds apart; equal seeds three times in a row
  // would mean the clock was not read.
  EXPECT_FALSE(a == 0 && TRandomGenerator::Seed() == 0);
}

// ---------------------------------------------------------------------------
// The optimisation hooks of all libraries, seen in compiled programs.

#include <memory>
#include <typeinfo>

#include "kiv2Comp.h"
#include "kiv2ExprsCalls.h"
#include "kiv2ExprsCore.h"
#include "kiv2StringFunctions.h"
#include "kiv2TimeFunctions.h"
#include "kiv2VCLGUIFunctionsNodes.h"

// The node that stands for the value assigned by the script's last statement
// (or the last statement itself when it is no assignment).
static TExpr *LastStatementValue(TProgram &prog) {
  // The returned pointer belongs to the program's tree and is valid only while prog lives. A root
  // that is not a block counts as the last statement itself.
  TExpr *last = prog.Expr.get();
  if (auto *block = dynamic_cast<TBlockExpr *>(last))
    last = block->Statements.Items.back().get();
  if (auto *assign = dynamic_cast<TAssignExpr *>(last))
    return assign->Right.get();
  return last;
}

TEST(LibraryHooks, CallsBecomeNodesOrConstants) {
  struct {
    const char *statement;
    const std::type_info &node;
    const char *constantValue;  // for folded calls
  } cases[] = {
      {"x := Sin(x)", typeid(TSinFuncExpr), nullptr},
      {"x := Sin(1.0)", typeid(TConstExpr), "0.841470984807897"},
      {"x := Cos(0)", typeid(TConstExpr), "1"},
      {"x := Sqrt(-(-4.0))", typeid(TConstExpr), "2"},
      {"x := Abs(i)", typeid(TAbsFuncExpr), nullptr},
      {"x := RadToDeg(x)", typeid(TRadToDegFuncExpr), nullptr},
      {"x := Pi", typeid(TPiFuncExpr), nullptr},
      {"Randomize", typeid(TRandomizeFuncExpr), nullptr},
      {"x := Power(2, 3)", typeid(TFuncExpr), nullptr},
      {"x := Hypot(3, 4)", typeid(TFuncExpr), nullptr},
      {"s := IntToStr(5)", typeid(TConstExpr), "5"},
      {"s := IntToStr(i)", typeid(TIntToStrFuncExpr), nullptr},
      {"i := Length('abc')", typeid(TConstExpr), "3"},
      {"i := StrToInt(s)", typeid(TStrToIntFuncExpr), nullptr},
      {"s := QuotedStr(s)", typeid(TQuotedStrFuncExpr), nullptr},
      {"s := Copy(s, 1, 2)", typeid(TFuncExpr), nullptr},
      {"d := Now", typeid(TNowFuncExpr), nullptr},
      {"d := Date", typeid(TDateFuncExpr), nullptr},
      {"d := Time", typeid(TTimeFuncExpr), nullptr},
      {"s := DateToStr(DateTime(0))", typeid(TConstExpr), "1899-12-30"},
      {"d := StrToDate(s)", typeid(TStrToDateFuncExpr), nullptr},
      {"i := DayOfWeek(d)", typeid(TDayOfWeekFuncExpr), nullptr},
      {"s := FormatDateTime('yyyy', d)", typeid(TFuncExpr), nullptr},
      {"ShowMessage('x')", typeid(TShowMessageFuncExpr), nullptr},
  };
  for (auto &c : cases) {
    TKivendaII engine;
    engine.Config().CompilerOptions.Optimize = true;
    std::unique_ptr<TProgram> prog =
        engine.Compile(std::string("var x: Float; var i: Integer; var s: String; var d: DateTime;\n") + c.statement +
                       ";");
    // The streamed message is evaluated only when the assertion fails, so MsgAt(0) is not reached
    // with an empty list.
    ASSERT_FALSE(prog->Msgs->HasErrors()) << c.statement << ": " << prog->Msgs->MsgAt(0)->FormattedText();
    TExpr *node = LastStatementValue(*prog);
    ASSERT_TRUE(node) << c.statement;
    // A plain call may be a class derived from TFuncExpr, hence the cast, which accepts
    // subclasses. The other cases demand the exact node class.
    if (c.node == typeid(TFuncExpr))  // a call, in whichever form the run prepares it
      EXPECT_NE(dynamic_cast<TFuncExpr *>(node), nullptr) << c.statement << " gave " << typeid(*node).name();
    else
      EXPECT_EQ(typeid(*node), c.node) << c.statement << " gave " << typeid(*node).name();
    if (c.constantValue && typeid(*node) == typeid(TConstExpr)) {
      EXPECT_EQ(node->Evaluate().ToString(), c.constantValue) << c.statement;
      EXPECT_TRUE(node->Typ) << c.statement;
    }
  }
}

TEST(LibraryHooks, FoldedConstantsCarryTheResultType) {
  TKivendaII engine;
  std::unique_ptr<TProgram> prog = engine.Compile(
      "const a = Cos(0); const b = IntToStr(5); const c = Length('ab'); const d = StrToDate('2001-02-03');\n"
      "const e = IsLeapYear(2000);");
  ASSERT_FALSE(prog->Msgs->HasErrors()) << prog->Msgs->MsgAt(0)->FormattedText();
  struct {
    const char *name;
    TSymbol *type;
    TVarKind kind;
  } consts[] = {{"a", prog->FloatType(), TVarKind::Float},   {"b", prog->StringType(), TVarKind::String},
                {"c", prog->IntegerType(), TVarKind::Integer}, {"d", prog->DateTimeType(), TVarKind::Date},
                {"e", prog->BooleanType(), TVarKind::Boolean}};
  for (auto &c : consts) {
    auto *sym = dynamic_cast<TConstSymbol *>(prog->Table->Lookup(c.name));
    ASSERT_TRUE(sym) << c.name;
    // Types are compared by symbol identity. Cos(0) is the whole number 1, yet the constant must
    // stay a Float in both its declared type and its stored value.
    EXPECT_EQ(sym->Typ, c.type) << c.name;
    EXPECT_EQ(sym->Data.at(0).Kind(), c.kind) << c.name;
  }
}
