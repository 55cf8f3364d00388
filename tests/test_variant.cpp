// Variant cells: conversions, arithmetic and comparison across kinds, number
// text, and the sharing of string buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kiv2DateUtils.h"
#include "kiv2Variant.h"

namespace {

// "Integer 3", "Float 3.5", "String 'ab'", "Date 2.5", "Boolean True", "Empty".
std::string Show(const Variant &v) {
  // Reads the cell through the Raw accessors so that its stored kind shows. Going through ToString
  // would convert the value and make Integer 3 and Float 3 look alike.
  switch (v.Kind()) {
    case TVarKind::Empty: return "Empty";
    case TVarKind::Byte: return "Byte " + IntToStr(v.RawInt());
    case TVarKind::Word: return "Word " + IntToStr(v.RawInt());
    case TVarKind::Integer: return "Integer " + IntToStr(v.RawInt());
    // FloatToStr keeps 15 significant digits, so expected texts need not spell out binary rounding
    // noise: 0.1 + 0.2 shows as 0.3.
    case TVarKind::Float: return "Float " + FloatToStr(v.RawDouble());
    case TVarKind::Date: return "Date " + FloatToStr(v.RawDouble());
    case TVarKind::String: return "String '" + std::string(v.RawString()) + "'";
    case TVarKind::Boolean: return v.RawBool() ? "Boolean True" : "Boolean False";
  }
  return "?";
}

// Runs f and gives its result, or "error: <text>" / "float error: <text>".
std::string Outcome(const std::function<std::string()> &f) {
  // The two error families get different prefixes, so a table row fixes the type of the exception
  // as well as its text. Any other exception passes through and fails the test.
  try {
    return f();
  } catch (const EVariantError &e) {
    return std::string("error: ") + e.what();
  } catch (const EFloatError &e) {
    return std::string("float error: ") + e.what();
  }
}

// Temporarily changes the engine's settings.
class TSettingsGuard {
public:
  // Copies the settings whole when constructed, so the guard must be created before the first
  // change.
  TSettingsGuard() : Saved(FormatSettings()) {}
  // Runs however the scope is left, including a failed ASSERT or an exception, so later tests find
  // the settings as they were.
  ~TSettingsGuard() { FormatSettings() = Saved; }

private:
  // Held by value: a reference would follow the changes and leave nothing to restore.
  TFormatSettings Saved;
};

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(Variant, CellIsCompactAndDefaultsAreRight) {
  // Checked at compile time: the kind and its payload together must fit in 16 bytes.
  static_assert(sizeof(Variant) == 16);
  EXPECT_EQ(Show(Variant()), "Empty");
  EXPECT_EQ(Show(Variant::MakeByte(0)), "Byte 0");
  EXPECT_EQ(Show(Variant::MakeWord(65535)), "Word 65535");
  EXPECT_EQ(Show(Variant::MakeDate(0.0)), "Date 0");
  EXPECT_EQ(Show(Variant("")), "String ''");
  // The largest 32-bit integer stays an Integer. One more no longer fits, and the value becomes a
  // Float instead of wrapping round.
  EXPECT_EQ(Show(Variant::FromInt64(2147483647)), "Integer 2147483647");
  EXPECT_EQ(Show(Variant::FromInt64(2147483648)), "Float 2147483648");
  // A fresh Integer cell and nil (Byte 0) equal any other integer 0.
  EXPECT_TRUE(VarEquals(Variant::MakeByte(0), Variant(0)));
  EXPECT_TRUE(VarEquals(Variant(0), Variant::MakeWord(0)));
}

TEST(Variant, Conversions) {
  struct TCase {
    Variant In;
    char Target;  // I(nteger) F(loat) B(oolean) S(tring) D(ate)
    std::string Expected;
  };
  // Longer than an error message will quote: the rows expect its first 60 characters followed by
  // "...".
  const std::string longText(100, 'x');
  // The rows mark the edges of each conversion. Rounding comes before the range check, so
  // 2147483647.4 fits, while 2147483647.5 rounds to 2147483648 and fails; -2147483648.5 is a tie
  // that goes to the even -2147483648 and fits. True counts as -1. As text, $FFFFFFFF is a 32-bit
  // pattern and gives -1, but decimal 2147483648 is refused. Errors quote strings and leave
  // numbers bare.
  const std::vector<TCase> cases = {
      // Empty
      {Variant(), 'I', "0"}, {Variant(), 'F', "0"}, {Variant(), 'B', "False"}, {Variant(), 'S', ""}, {Variant(), 'D', "0"},
      // integer kinds
      {Variant::MakeByte(200), 'I', "200"}, {Variant::MakeWord(65535), 'S', "65535"}, {Variant(-7), 'F', "-7"},
      {Variant(-7), 'B', "True"}, {Variant(0), 'B', "False"}, {Variant(-2147483647 - 1), 'S', "-2147483648"},
      {Variant(3), 'D', "3"},
      // Float: ties to even, the 32-bit range
      {Variant(2.5), 'I', "2"}, {Variant(3.5), 'I', "4"}, {Variant(-2.5), 'I', "-2"}, {Variant(-3.5), 'I', "-4"},
      {Variant(2.4999), 'I', "2"}, {Variant(-0.5), 'I', "0"}, {Variant(2147483647.4), 'I', "2147483647"},
      {Variant(-2147483648.5), 'I', "-2147483648"},
      {Variant(2147483647.5), 'I', "error: Could not convert 2147483647.5 to Integer"},
      {Variant(3e10), 'I', "error: Could not convert 30000000000 to Integer"},
      {Variant(NaN), 'I', "error: Could not convert NAN to Integer"},
      {Variant(0.0), 'B', "False"}, {Variant(0.1), 'B', "True"}, {Variant(0.1 + 0.2), 'S', "0.3"},
      // Date
      {Variant::MakeDate(1.5), 'I', "2"}, {Variant::MakeDate(1.5), 'F', "1.5"}, {Variant::MakeDate(1.5), 'B', "True"},
      {Variant::MakeDate(1.5), 'S', "1899-12-31 12:00:00"}, {Variant::MakeDate(36926), 'S', "2001-02-04"},
      // Boolean
      {Variant(true), 'I', "-1"}, {Variant(false), 'I', "0"}, {Variant(true), 'F', "-1"}, {Variant(true), 'S', "True"},
      {Variant(false), 'S', "False"}, {Variant(true), 'D', "-1"},
      // String to Integer
      {Variant(" 42 "), 'I', "42"}, {Variant("+7"), 'I', "7"}, {Variant("$FF"), 'I', "255"}, {Variant("-$10"), 'I', "-16"},
      {Variant("$FFFFFFFF"), 'I', "-1"}, {Variant("-2147483648"), 'I', "-2147483648"}, {Variant("1.5"), 'I', "2"},
      {Variant("2.5"), 'I', "2"}, {Variant("1e3"), 'I', "1000"},
      {Variant("2147483648"), 'I', "error: Could not convert '2147483648' to Integer"},
      {Variant("$100000000"), 'I', "error: Could not convert '$100000000' to Integer"},
      {Variant("abc"), 'I', "error: Could not convert 'abc' to Integer"},
      {Variant(""), 'I', "error: Could not convert '' to Integer"},
      {Variant("1 2"), 'I', "error: Could not convert '1 2' to Integer"},
      {Variant(longText), 'I', "error: Could not convert '" + std::string(60, 'x') + "...' to Integer"},
      // String to Float
      {Variant("  -1.25E+2 "), 'F', "-125"}, {Variant(".5"), 'F', "0.5"}, {Variant("5."), 'F', "5"},
      {Variant("0." + std::string(70, '0') + "1"), 'F', "1E-71"}, {Variant("1" + std::string(70, '0') + ".5"), 'F', "1E70"},
      {Variant("$10"), 'F', "16"}, {Variant("1e-400"), 'F', "0"}, {Variant("0.000e-999999999999"), 'F', "0"},
      {Variant("3,5"), 'F', "error: Could not convert '3,5' to Float"},
      {Variant("1e"), 'F', "error: Could not convert '1e' to Float"},
      {Variant("+-1"), 'F', "error: Could not convert '+-1' to Float"},
      {Variant("."), 'F', "error: Could not convert '.' to Float"},
      {Variant("1e400"), 'F', "error: Could not convert '1e400' to Float"},
      {Variant("inf"), 'F', "error: Could not convert 'inf' to Float"},
      // String to Boolean
      {Variant("true"), 'B', "True"}, {Variant(" FALSE "), 'B', "False"}, {Variant("0"), 'B', "False"},
      {Variant("2.5"), 'B', "True"}, {Variant("yes"), 'B', "error: Could not convert 'yes' to Boolean"},
      // String to Date: a number, or a date text
      {Variant("36926.5"), 'D', "36926.5"}, {Variant("2001-02-04"), 'D', "36926"},
      {Variant("2001-02-04 06:00"), 'D', "36926.25"}, {Variant("soon"), 'D', "error: Could not convert 'soon' to DateTime"},
      {Variant("ab"), 'S', "ab"},
  };
  for (const TCase &c : cases) {
    // The return type is spelled out because the branches differ: the Boolean one yields a
    // character pointer and the others a std::string, which a deduced type would not accept.
    const std::string got = Outcome([&]() -> std::string {
      switch (c.Target) {
        case 'I': return IntToStr(c.In.ToInteger());
        case 'F': return FloatToStr(c.In.ToFloat());
        case 'B': return c.In.ToBoolean() ? "True" : "False";
        case 'S': return c.In.ToString();
        // Dates are compared as day numbers, so this branch checks the value itself and not the
        // date formatting.
        default: return FloatToStr(c.In.ToDate());
      }
    });
    EXPECT_EQ(got, c.Expected) << Show(c.In) << " to " << c.Target;
  }
  // AsDate gives a cell of kind Date, whereas ToDate gives the bare number.
  EXPECT_EQ(Show(Variant(2.5).AsDate()), "Date 2.5");
  EXPECT_EQ(Show(Variant("2001-02-04").AsDate()), "Date 36926");
}

TEST(Variant, FloatText) {
  // Text has at most 15 significant digits and switches to an exponent at 1E15 and below 0.0001.
  // The choice follows the rounded value: 999999999999999.9 rounds up to 1E15 and is written that
  // way, although the number itself is smaller. Negative zero loses its sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {1e15, "1E15"},
      {1.5e-7, "1.5E-7"},
      {100, "100"},
      {123456.789, "123456.789"},
      {-123456.789, "-123456.789"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {-2.5e-5, "-2.5E-5"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.9, "1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e300, "1E300"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {5e-324, "4.94065645841247E-324"},
      {0.0, "0"},
      {-0.0, "0"},
      {NaN, "NAN"},
      {Inf, "INF"},
      {-Inf, "-INF"},
  };
  for (const auto &[value, text] : cases) EXPECT_EQ(FloatToStr(value), text);
  for (const auto &[value, text] : cases) {
    double back;
    // Only nonzero values written without an exponent take the way back, which also leaves out NAN
    // and the infinities.
    if (std::isfinite(value) && value != 0 && std::fabs(value) > 1e-300 && text.find('E') == std::string::npos) {
      ASSERT_TRUE(TryStrToFloat(text, back)) << text;
      // Compares texts and not values, because 15 digits do not always identify one double:
      // 0.333333333333333 reads back as something slightly other than 1.0 / 3, yet prints the
      // same.
      EXPECT_EQ(FloatToStr(back), text);
    }
  }
}

TEST(Variant, SettingsDecimalSeparator) {
  // Settings passed as an argument act on that call alone; the engine's own settings stay as they
  // are until the second half of the test.
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  double d = 0;
  EXPECT_EQ(FloatToStr(1.5, comma), "1,5");
  EXPECT_EQ(FloatToStr(1.5e-7, comma), "1,5E-7");
  EXPECT_TRUE(TryStrToFloat(" 1,5 ", d, comma));
  EXPECT_EQ(d, 1.5);
  // The separator replaces the point and is not accepted beside it.
  EXPECT_FALSE(TryStrToFloat("1.5", d, comma));

  // Must come before the assignment below; it puts the old separator back when the test ends.
  TSettingsGuard guard;
  FormatSettings().DecimalSeparator = ',';
  // A Variant's conversions take no settings argument and follow the engine's, in both directions.
  EXPECT_EQ(Variant(2.5).ToString(), "2,5");
  EXPECT_EQ(Variant("2,5").ToFloat(), 2.5);
  EXPECT_EQ(Outcome([] { return FloatToStr(Variant("2.5").ToFloat()); }), "error: Could not convert '2.5' to Float");
}

TEST(Variant, Arithmetic) {
  using TOp = Variant (*)(const Variant &, const Variant &);
  // One binary operation per row. Operands are given as plain values and become cells through the
  // Variant constructors, so 7 is an Integer, 7.5 a Float and true a Boolean.
  struct TCase {
    const char *Name;
    // A plain function pointer, so a row names the operation directly and the loop needs no
    // switch.
    TOp Op;
    Variant A, B;
    std::string Expected;
  };
  // Empty acts as zero beside a number and as no text beside a string. Two Empty operands stay
  // Empty for + and "and", but fail for the three divisions, where the divisor counts as 0.
  const Variant e;
  // A Date plus or minus a number stays a Date. The difference of two dates is a span and
  // therefore a Float, and so is a product or quotient.
  const Variant d1 = Variant::MakeDate(1.5), d3 = Variant::MakeDate(3);
  // Integer results that do not fit in 32 bits are computed again as Float: 46340 squared is
  // 2147395600 and fits, 46341 squared is 2147488281 and does not. Two strings join with + but are
  // numbers for the other arithmetic. The div and mod rows round their operands first, so 7.5 div
  // 2 is 8 div 2 = 4, and 5 div 0.4 divides by 0. A remainder takes the sign of the dividend. True
  // beside an integer is the bit pattern -1, so true and 6 is 6.
  const std::vector<TCase> cases = {
      // + - * on integers, overflow redone in floating point
      {"int+int", VarAdd, 1, 2, "Integer 3"},
      {"byte+word", VarAdd, Variant::MakeByte(0), Variant::MakeWord(5), "Integer 5"},
      {"max+1", VarAdd, 2147483647, 1, "Float 2147483648"},
      {"min-1", VarSub, -2147483647 - 1, 1, "Float -2147483649"},
      {"big*big", VarMul, 65536, 65536, "Float 4294967296"},
      {"46341^2", VarMul, 46341, 46341, "Float 2147488281"},
      {"46340^2", VarMul, 46340, 46340, "Integer 2147395600"},
      {"empty+int", VarAdd, e, 5, "Integer 5"},
      {"int-empty", VarSub, 5, e, "Integer 5"},
      {"empty+empty", VarAdd, e, e, "Empty"},
      {"true+1", VarAdd, true, 1, "Integer 0"},
      {"1-true", VarSub, 1, true, "Integer 2"},
      {"true+true", VarAdd, true, true, "Float -2"},
      {"true+empty", VarAdd, true, e, "Float -1"},
      {"float+int", VarAdd, 1.5, 2, "Float 3.5"},
      {"int*float", VarMul, 2, 0.25, "Float 0.5"},
      // strings
      {"str+int", VarAdd, "1", 2, "Float 3"},
      {"int-str", VarSub, 10, " 2.5 ", "Float 7.5"},
      {"str+str", VarAdd, "ab", "cd", "String 'abcd'"},
      {"str*str", VarMul, "6", "7", "Float 42"},
      {"str-str", VarSub, "6", "7", "Float -1"},
      {"str+empty", VarAdd, "ab", e, "String 'ab'"},
      {"empty+str", VarAdd, e, "ab", "String 'ab'"},
      {"str-empty", VarSub, "3", e, "Float 3"},
      {"str+bad", VarAdd, 1, "x", "error: Could not convert 'x' to Float"},
      // dates
      {"date+int", VarAdd, d1, 1, "Date 2.5"},
      {"int+date", VarAdd, 1, d1, "Date 2.5"},
      {"date-int", VarSub, d3, 1, "Date 2"},
      {"date-float", VarSub, d3, 0.5, "Date 2.5"},
      {"date-date", VarSub, d3, d1, "Float 1.5"},
      {"date*int", VarMul, d3, 2, "Float 6"},
      {"date+str", VarAdd, d3, "1", "Date 4"},
      // floating-point faults
      {"overflow", VarMul, 1e308, 10, "float error: Floating point overflow"},
      {"overflow+", VarAdd, 1.7e308, 1.7e308, "float error: Floating point overflow"},
      // divide: always Float
      {"7/2", VarDiv, 7, 2, "Float 3.5"},
      {"6/3", VarDiv, 6, 3, "Float 2"},
      {"1/0", VarDiv, 1, 0, "float error: Floating point division by zero"},
      {"-1/0.0", VarDiv, -1, 0.0, "float error: Floating point division by zero"},
      {"0/0", VarDiv, 0, 0, "float error: Invalid floating point operation"},
      {"empty/empty", VarDiv, e, e, "float error: Invalid floating point operation"},
      {"str/int", VarDiv, "1", 4, "Float 0.25"},
      {"date/int", VarDiv, d3, 2, "Float 1.5"},
      {"tiny/huge", VarDiv, 1e-300, 1e300, "Float 0"},
      {"huge/tiny", VarDiv, 1e300, 1e-300, "float error: Floating point overflow"},
      // div and mod on 32-bit integers
      {"7 div 2", VarIntDiv, 7, 2, "Integer 3"},
      {"-7 div 2", VarIntDiv, -7, 2, "Integer -3"},
      {"7 mod -2", VarMod, 7, -2, "Integer 1"},
      {"-7 mod 2", VarMod, -7, 2, "Integer -1"},
      {"7.5 div 2", VarIntDiv, 7.5, 2, "Integer 4"},
      {"str div str", VarIntDiv, "9", "2", "Integer 4"},
      {"5 div 0", VarIntDiv, 5, 0, "error: Division by zero"},
      {"5 mod 0", VarMod, 5, 0, "error: Division by zero"},
      {"5 div 0.4", VarIntDiv, 5, 0.4, "error: Division by zero"},
      {"empty div empty", VarIntDiv, e, e, "error: Division by zero"},
      {"min div -1", VarIntDiv, -2147483647 - 1, -1, "Float 2147483648"},
      {"min mod -1", VarMod, -2147483647 - 1, -1, "Integer 0"},
      {"big div 2", VarIntDiv, 3e10, 2, "error: Could not convert 30000000000 to Integer"},
      // and, or, xor
      {"6 and 3", VarAnd, 6, 3, "Integer 2"},
      {"6 or 3", VarOr, 6, 3, "Integer 7"},
      {"6 xor 3", VarXor, 6, 3, "Integer 5"},
      {"T and F", VarAnd, true, false, "Boolean False"},
      {"T or str", VarOr, false, "true", "Boolean True"},
      {"str xor T", VarXor, "True", true, "Boolean False"},
      {"T and empty", VarAnd, true, e, "Boolean False"},
      {"str and str", VarAnd, "true", "1", "Boolean True"},
      {"T and 6", VarAnd, true, 6, "Integer 6"},
      {"float or int", VarOr, 2.0, 1, "Integer 3"},
      {"empty and empty", VarAnd, e, e, "Empty"},
      {"empty or int", VarOr, e, 4, "Integer 4"},
      {"T and bad", VarAnd, true, "maybe", "error: Could not convert 'maybe' to Boolean"},
  };
  // Show puts the kind into the compared text, so a right number in the wrong kind fails too.
  // Outcome turns the thrown errors into text that rows can list.
  for (const TCase &c : cases)
    EXPECT_EQ(Outcome([&] { return Show(c.Op(c.A, c.B)); }), c.Expected) << c.Name;
}

TEST(Variant, UnaryOperations) {
  // The same layout as for binary operations, with a single operand.
  struct TCase {
    Variant (*Op)(const Variant &);
    Variant A;
    std::string Expected;
  };
  // On numbers, not flips each bit, so 5 gives -6 and 0 gives -1. A string is taken as a Boolean
  // if it spells one and as a number otherwise: "true" gives False, "5" gives -6. Empty differs
  // between the two operations: not treats it as 0, while negation leaves it Empty. Negating the
  // smallest integer does not fit in 32 bits and becomes a Float.
  const std::vector<TCase> cases = {
      {VarNot, true, "Boolean False"},
      {VarNot, 0, "Integer -1"},
      {VarNot, 5, "Integer -6"},
      {VarNot, Variant::MakeByte(0), "Integer -1"},
      {VarNot, "true", "Boolean False"},
      {VarNot, "5", "Integer -6"},
      {VarNot, Variant(), "Integer -1"},
      {VarNeg, 5, "Integer -5"},
      {VarNeg, -2147483647 - 1, "Float 2147483648"},
      {VarNeg, 1.5, "Float -1.5"},
      {VarNeg, Variant::MakeDate(2), "Date -2"},
      {VarNeg, true, "Integer 1"},
      {VarNeg, Variant(), "Empty"},
      {VarNeg, "2.5", "Float -2.5"},
      {VarNeg, "x", "error: Could not convert 'x' to Float"},
  };
  for (const TCase &c : cases) EXPECT_EQ(Outcome([&] { return Show(c.Op(c.A)); }), c.Expected) << Show(c.A);
}

TEST(Variant, Comparison) {
  // Operands may be of different kinds; the rows fix which of the two decides how they are
  // compared.
  struct TCase {
    Variant A, B;
    std::string Expected;  // "-1", "0", "1" or an error
  };
  const Variant e;
  // Two Booleans order false before true, but beside a number or Empty, true counts as -1 and so
  // comes before 0. A string beside a number is read as a number: "10" is greater than 9, although
  // as text it would sort first. Two strings compare by unsigned bytes, so "a" follows "B" and
  // "\xE9" follows "z". With a NaN on either side the result is 1, so swapping the operands does
  // not change the sign.
  const std::vector<TCase> cases = {
      {1, 2, "-1"}, {Variant::MakeByte(0), 0, "0"}, {1, 1.0, "0"}, {2.5, 2, "1"}, {-3, 2.5, "-1"},
      {Variant::MakeDate(1), 1, "0"}, {Variant::MakeDate(1), 1.5, "-1"}, {Variant::MakeDate(2), Variant::MakeDate(1), "1"},
      {false, true, "-1"}, {true, true, "0"}, {true, 0, "-1"}, {false, 0, "0"}, {0.5, true, "1"},
      {"abc", "abd", "-1"}, {"a", "B", "1"}, {"ab", "abc", "-1"}, {"abc", "abc", "0"}, {"\xE9", "z", "1"},
      {"10", 9, "1"}, {"10", 10.0, "0"}, {" 2 ", 10, "-1"}, {3, "$3", "0"},
      {e, e, "0"}, {e, 0, "0"}, {e, -1, "1"}, {e, 0.5, "-1"}, {e, "", "0"}, {e, "a", "-1"}, {"a", e, "1"},
      {e, false, "0"}, {e, true, "1"},
      {"True", true, "0"}, {"0", true, "-1"}, {true, "false", "1"},
      {NaN, 1, "1"}, {1, NaN, "1"}, {NaN, NaN, "1"},
      {"x", 1, "error: Could not convert 'x' to Float"},
  };
  for (const TCase &c : cases) {
    EXPECT_EQ(Outcome([&] { return IntToStr(VarCompare(c.A, c.B)); }), c.Expected) << Show(c.A) << " vs " << Show(c.B);
    // Results are at most two characters long, so this leaves out the rows that expect an error.
    // For the rest, VarEquals must hold exactly when VarCompare gives 0, which makes NaN unequal
    // even to itself.
    if (c.Expected.size() <= 2) {
      EXPECT_EQ(VarEquals(c.A, c.B), c.Expected == "0") << Show(c.A) << " = " << Show(c.B);
    }
  }
}

TEST(Variant, StringsAreSharedValues) {
  Variant a("hello");
  Variant b = a;
  // Equal addresses, not just equal texts, show that copying shares the buffer.
  EXPECT_EQ(a.RawString().data(), b.RawString().data());  // one buffer
  // The buffer has two owners here, so b must get its own before it is changed; otherwise a would
  // change with it.
  b.AppendString(" world");
  EXPECT_EQ(a.RawString(), "hello");
  EXPECT_EQ(b.RawString(), "hello world");

  // A buffer of one owner grows in place.
  Variant c;
  // The first append turns the Empty cell into a string, and the others extend it: 1000 times two
  // characters make 2000.
  for (int i = 0; i < 1000; ++i) c.AppendString("ab");
  EXPECT_EQ(c.RawString().size(), 2000u);
  // Remembered to show that d's append leaves c's buffer where it was: the cell being changed
  // moves to a new buffer, and the other owner keeps the old one.
  const char *before = c.RawString().data();
  Variant d = c;
  d.AppendString("!");
  EXPECT_EQ(c.RawString().size(), 2000u);
  EXPECT_EQ(c.RawString().data(), before);
  // The appended view points into the very buffer that is growing. Its three characters must still
  // be readable if the buffer moves, or the tail would be garbage. The last four characters "abab"
  // followed by "aba" give the expected "abababa".
  c.AppendString(c.RawString().substr(0, 3));
  EXPECT_EQ(c.RawString().substr(1996), "abababa");

  Variant n(12);
  // A cell that is not a string is first turned into its text, so 12 becomes "12" and then "12x".
  n.AppendString("x");
  EXPECT_EQ(Show(n), "String '12x'");

  // Self-assignment, moves and clears keep the buffers sound.
  Variant &alias = a;
  // Giving up the old buffer before taking the new one would destroy the text here, since both are
  // the same.
  a = alias;
  EXPECT_EQ(a.RawString(), "hello");
  // A move hands the buffer over and leaves the source Empty, not as an empty string.
  Variant moved = std::move(a);
  EXPECT_TRUE(a.IsEmpty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.RawString(), "hello");
  // Overwriting a string cell with a number must change the kind and drop its hold on the text.
  moved = Variant(3);
  EXPECT_EQ(Show(moved), "Integer 3");
  b.Clear();
  EXPECT_TRUE(b.IsEmpty());

  // Any byte, 0 included, is part of a string.
  const Variant z(std::string_view("a\0b", 3));
  EXPECT_EQ(z.RawString().size(), 3u);
  // The comparison goes on past the zero byte. The first character is equal, and the longer string
  // is the greater one.
  EXPECT_EQ(VarCompare(z, Variant("a")), 1);
  // Joining two empty strings gives a String of length 0, which is a different kind from Empty.
  EXPECT_EQ(Show(Variant::Concat("", "")), "String ''");
  EXPECT_EQ(Show(Variant::Concat("x", "")), "String 'x'");

  // Growing to 1000 cells moves the existing ones to new storage, and the text shared by the first
  // two must survive that.
  TData cells(3);
  cells[0] = Variant("shared");
  cells[1] = cells[0];
  cells.resize(1000);
  EXPECT_EQ(cells[1].RawString(), "shared");
}

TEST(Variant, FloatChecks) {
  // A finite value passes through unchanged, so the check can be wrapped around any result.
  // Infinity is reported as overflow and NaN as an invalid operation.
  EXPECT_EQ(CheckFloat(1.5), 1.5);
  EXPECT_EQ(Outcome([] { return FloatToStr(CheckFloat(Inf)); }), "float error: Floating point overflow");
  EXPECT_EQ(Outcome([] { return FloatToStr(CheckFloat(NaN)); }), "float error: Invalid floating point operation");
  // Only results of finite operands are faults.
  EXPECT_TRUE(std::isinf(CheckFloatOp(Inf, Inf, 1)));
  // The first argument is the result and the other two are the operands. Both operands are finite
  // here, so the infinity arose in the operation and counts as overflow, unlike the case above
  // where it was put in.
  EXPECT_EQ(Outcome([] { return FloatToStr(CheckFloatOp(Inf, 1e308, 1e308)); }), "float error: Floating point overflow");
  // Ties go to the even neighbour, so -4.5 gives -4 and not -5.
  EXPECT_EQ(RoundToInteger(-4.5), -4);
  // One below the smallest 32-bit integer, which must be refused and not wrapped.
  EXPECT_EQ(Outcome([] { return IntToStr(RoundToInteger(-2147483649.0)); }),
            "error: Could not convert -2147483649 to Integer");
}

TEST(Variant, IntegerText) {
  std::int32_t v = 0;
  // Accepts outer blanks, one sign and a $ prefix for hexadecimal, but no fraction and no 0x. This
  // is stricter than a Variant's conversion to Integer, which also reads "1.5" and rounds it. The
  // negative limit is tried with its sign: -2147483648 fits although 2147483648 alone would not. A
  // sign or $ without digits fails.
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"0", "0"}, {" -12 ", "-12"}, {"+12", "12"}, {"$7fffffff", "2147483647"}, {"$80000000", "-2147483648"},
      {"2147483647", "2147483647"}, {"-2147483648", "-2147483648"}, {"-2147483649", "fail"}, {"99999999999999999999", "fail"},
      {"1.0", "fail"}, {"$", "fail"}, {"-", "fail"}, {"", "fail"}, {"0x10", "fail"}, {"$G", "fail"},
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(TryStrToInt(text, v) ? IntToStr(v) : std::string("fail"), expected) << text;
  // IntToStr takes 64-bit values, and the smallest one has no positive counterpart to format from.
  // It is written as a subtraction because 9223372036854775808 is too large for a signed literal.
  EXPECT_EQ(IntToStr(-9223372036854775807LL - 1), "-9223372036854775808");
}
