// The string library's computations.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <string>

#include "kiv2Errors.h"
#include "kiv2RunContext.h"
#include "kiv2StringFunctions.h"
#include "kiv2Variant.h"

// Feeds fixed inputs to the static functions of TStringLib and compares the results, or the text
// of the thrown errors, with expected values. Most tests loop over a local table and stream the
// row's inputs, so a failure names its row. Positions count bytes from 1, and 0 means not found.
// Min32 and Max32 serve as extreme indexes and lengths, where a plain 32-bit sum of the two would
// overflow. The last test also covers Variant::Concat and installs a run context that is gone
// again when the test ends.
static const std::int32_t Min32 = INT32_MIN, Max32 = INT32_MAX;

// A start below 1 is moved to 1 without shortening the length: position -5 with length 2 still
// gives "ab". A start past the end or a length of 0 or less gives the empty string, and a length
// past the end is cut, so position 2 with Max32 gives "bc".
TEST(StringFuncs, CopyStaysInsideTheString) {
  struct {
    const char *str;
    std::int32_t pos, len;
    const char *result;
  } cases[] = {
      {"abc", 0, 2, "ab"},      {"abc", 3, 10, "c"},     {"abc", 4, 1, ""},       {"abc", 1, 3, "abc"},
      {"abc", 2, 1, "b"},       {"abc", -5, 2, "ab"},    {"abc", 2, -1, ""},      {"abc", 2, 0, ""},
      {"", 1, 1, ""},           {"abc", Min32, Max32, "abc"}, {"abc", Max32, Max32, ""}, {"abc", 2, Max32, "bc"},
      {"abc", Min32, Min32, ""}, {"abc", 3, Max32, "c"}, {"abc", Max32, Min32, ""},
  };
  for (auto &c : cases)
    EXPECT_EQ(TStringLib::Copy(c.str, c.pos, c.len), c.result) << c.str << " " << c.pos << " " << c.len;
}

// Unlike Copy, Delete does not clamp its start: an index below 1 or past the end leaves the string
// alone, even with length Max32. The length is cut at the end, so index 3 with Max32 leaves "ab".
TEST(StringFuncs, DeleteStaysInsideTheString) {
  struct {
    std::int32_t index, len;
    const char *result;
  } cases[] = {
      {0, 1, "abcde"},  {1, 1, "bcde"},     {2, 2, "ade"},      {5, 1, "abcd"},    {6, 1, "abcde"},
      {3, 0, "abcde"},  {3, -1, "abcde"},   {3, Max32, "ab"},   {Max32, Max32, "abcde"},
      {Min32, 2, "abcde"}, {1, Max32, ""},  {-1, Max32, "abcde"}, {1, Min32, "abcde"},
  };
  for (auto &c : cases) {
    // Delete changes its argument in place, so each row needs a fresh string.
    std::string s = "abcde";
    TStringLib::Delete(s, c.index, c.len);
    EXPECT_EQ(s, c.result) << c.index << " " << c.len;
  }
}

// The text goes in front of the character at the index, so index 2 turns "abc" into "aXYbc". An
// index below 1 means the front, and one past the end appends.
TEST(StringFuncs, InsertClampsItsIndex) {
  struct {
    const char *src;
    std::int32_t index;
    const char *result;
  } cases[] = {
      {"XY", 1, "XYabc"}, {"XY", 2, "aXYbc"}, {"XY", 4, "abcXY"}, {"XY", 100, "abcXY"}, {"XY", 0, "XYabc"},
      {"XY", Min32, "XYabc"}, {"XY", Max32, "abcXY"}, {"", 2, "abc"},
  };
  for (auto &c : cases) {
    std::string s = "abc";
    TStringLib::Insert(c.src, s, c.index);
    EXPECT_EQ(s, c.result) << c.src << " " << c.index;
  }
  // An empty target has no valid position, yet the text must still arrive.
  std::string empty;
  TStringLib::Insert("q", empty, 5);
  EXPECT_EQ(empty, "q");
}

// Long patterns take the linear search: its answers agree with a plain
// search on patterns with many borders, on matches at both ends and on near
// misses.
TEST(StringFuncs, LongPatternsFoundWhereAPlainSearchFindsThem) {
  // The pattern ab has 81 characters and begins and ends with the same 40 letters, so a failed
  // match must fall back to the right shorter prefix. In the row with "c", 80 characters match
  // before the mismatch, and the real match starts at position 82.
  const std::string a70(70, 'a'), ab = std::string(40, 'a') + "b" + std::string(40, 'a');
  struct {
    std::string sub, str;
  } cases[] = {
      {a70, std::string(69, 'a')},           {a70, a70},
      {a70 + "b", std::string(200, 'a') + "b"}, {a70 + "b", std::string(200, 'a')},
      {ab, "x" + ab + ab},                   {ab, std::string(40, 'a') + ab},
      {ab, ab.substr(0, 80) + "c" + ab},     {"x" + a70, a70 + "x" + a70 + "y"},
      {"x" + a70, a70 + "x" + std::string(69, 'a')},
  };
  for (auto &c : cases) {
    // find counts from 0 and reports npos, while Pos counts from 1 and reports 0. A match at the
    // very front is therefore 1. An empty pattern would not fit this conversion, because find
    // gives 0 for it, which becomes 1, while Pos gives 0.
    const std::size_t at = c.str.find(c.sub);
    const std::int32_t expected = at == std::string::npos ? 0 : static_cast<std::int32_t>(at + 1);
    EXPECT_EQ(TStringLib::Pos(c.sub, c.str), expected) << c.sub << " in " << c.str;
  }
}

TEST(StringFuncs, SearchAndDelimiters) {
  EXPECT_EQ(TStringLib::Pos("", "abc"), 0);
  EXPECT_EQ(TStringLib::Pos("bc", "abcbc"), 2);
  EXPECT_EQ(TStringLib::Pos("x", "abc"), 0);
  EXPECT_EQ(TStringLib::Pos("abcd", "abc"), 0);
  EXPECT_EQ(TStringLib::LastDelimiter(".", "a.b.c"), 4);
  // The first argument is a set of characters, not a substring: of the two backslashes and the
  // dot, the last one stands at position 6.
  EXPECT_EQ(TStringLib::LastDelimiter(".\\", "a\\b.c\\d"), 6);
  EXPECT_EQ(TStringLib::LastDelimiter("", "a.b"), 0);
  EXPECT_EQ(TStringLib::LastDelimiter(";", "a.b"), 0);
  EXPECT_TRUE(TStringLib::IsDelimiter(",;", "a;b", 2));
  EXPECT_FALSE(TStringLib::IsDelimiter(",;", "a;b", 1));
  // Valid indexes for "a;b" are 1 to 3; anything outside answers false instead of raising an
  // error.
  for (std::int32_t index : {0, 4, -1, Min32, Max32})
    EXPECT_FALSE(TStringLib::IsDelimiter(",;", "a;b", index)) << index;
  EXPECT_FALSE(TStringLib::IsDelimiter("", "", 1));
}

TEST(StringFuncs, TrimAndQuote) {
  // Control characters such as \x01 are trimmed like blanks, while the blank between the letters
  // stays.
  EXPECT_EQ(TStringLib::Trim(" \t\r\n a b \x01"), "a b");
  EXPECT_EQ(TStringLib::TrimLeft("  a "), "a ");
  EXPECT_EQ(TStringLib::TrimRight("  a "), "  a");
  EXPECT_EQ(TStringLib::Trim("   "), "");
  EXPECT_EQ(TStringLib::Trim("\xC3\xA4 "), "\xC3\xA4"); // bytes above 127 are no blanks
  EXPECT_EQ(TStringLib::QuotedStr("a'b"), "'a''b'");
  EXPECT_EQ(TStringLib::QuotedStr(""), "''");
  // Length counts bytes: two for the umlaut and one for x.
  EXPECT_EQ(TStringLib::Length("\xC3\xA4x"), 3);
}

TEST(StringFuncs, NumberConversions) {
  EXPECT_EQ(TStringLib::IntToStr(-42), "-42");
  EXPECT_EQ(TStringLib::IntToStr(Min32), "-2147483648");
  EXPECT_EQ(TStringLib::StrToInt("123"), 123);
  EXPECT_EQ(TStringLib::StrToIntDef("12x", 5), 5);
  EXPECT_EQ(TStringLib::StrToIntDef("-7", 5), -7);
  EXPECT_EQ(TStringLib::IntToHex(255, 4), "00FF");
  // The digit count is a minimum and does not cut the value. A negative number shows its 32-bit
  // two's complement form, so -1 takes eight digits although two were asked for.
  EXPECT_EQ(TStringLib::IntToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(TStringLib::IntToHex(0, 0), "0");
  EXPECT_EQ(TStringLib::IntToHex(0xABC, -5), "ABC");
  EXPECT_EQ(TStringLib::IntToHex(Min32, 1), "80000000");
  EXPECT_EQ(TStringLib::IntToHex(1, 12), "000000000001");
  EXPECT_EQ(TStringLib::IntToHex(1, 2000).size(), 2000u);
  // The limit itself is still accepted; one digit more must throw. The message below spells the
  // limit out, so a change of MaxHexDigits has to change that text too.
  EXPECT_EQ(TStringLib::IntToHex(1, TStringLib::MaxHexDigits).size(), static_cast<std::size_t>(TStringLib::MaxHexDigits));
  try {
    TStringLib::IntToHex(1, TStringLib::MaxHexDigits + 1);
    ADD_FAILURE();
  } catch (const EConvertError &e) {
    EXPECT_STREQ(e.what(), "Too many digits for IntToHex: 1000001 (at most 1000000)");
  }
  EXPECT_EQ(TStringLib::StrToFloat("2.5"), 2.5);
  EXPECT_EQ(TStringLib::StrToFloatDef("2,5x", -1), -1.0);
  EXPECT_EQ(TStringLib::FloatToStr(0.5), "0.5");

  try {
    // The same text gives the default in StrToIntDef above, but throws here. ADD_FAILURE is
    // reached when the call returns normally, and an exception of another type fails the test by
    // escaping.
    TStringLib::StrToInt("12x");
    ADD_FAILURE();
  } catch (const EConvertError &e) {
    EXPECT_STREQ(e.what(), "'12x' is not a valid integer value");
  }
  try {
    TStringLib::StrToFloat("abc");
    ADD_FAILURE();
  } catch (const EConvertError &e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
  }
}

// Reduces a comparison result to -1, 0 or 1, because CompareStr can return a byte difference
// rather than a bare sign.
static int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(StringFuncs, AsciiCaseAndComparisons) {
  EXPECT_EQ(TStringLib::LowerCase("AbC-\xC3\x84"), "abc-\xC3\x84"); // only ASCII letters change
  EXPECT_EQ(TStringLib::UpperCase("aBc-\xC3\xA4"), "ABC-\xC3\xA4");
  // The row "a" against "_" shows which case is folded to: 'A' (65) sorts before '_' (95), but 'a'
  // (97) sorts after it. Folding to small letters would turn the text column's -1 into 1.
  struct {
    const char *a, *b;
    int text, str;
  } cases[] = {
      {"abc", "ABC", 0, 1}, {"abc", "abd", -1, -1}, {"ab", "abc", -1, -1}, {"", "", 0, 0},
      {"b", "A", 1, 1},     {"a", "_", -1, 1}, // CompareText compares upper-case letters
  };
  for (auto &c : cases) {
    EXPECT_EQ(Sign(TStringLib::CompareText(c.a, c.b)), c.text) << c.a << " " << c.b;
    EXPECT_EQ(Sign(TStringLib::CompareStr(c.a, c.b)), c.str) << c.a << " " << c.b;
  }
  EXPECT_EQ(TStringLib::CompareStr("a", "c"), -2);
  // With signed bytes \xFF would count as -1 and sort before "a"; the expected difference is 255 -
  // 97 = 158.
  EXPECT_EQ(TStringLib::CompareStr("\xFF", "a"), 255 - 'a'); // bytes compare unsigned
}

TEST(StringFuncs, Utf8CaseMapping) {
  // Some literals are split, as in "\xB3" "d", because a hex escape takes in all hex digits that
  // follow; unsplit, the d would become part of the escape. Each pair is checked in both
  // directions, so a row must map one to one.
  struct {
    const char *lower, *upper;
  } pairs[] = {
      {"\xC3\xA4\xC3\xB6\xC3\xBC", "\xC3\x84\xC3\x96\xC3\x9C"},                 // äöü / ÄÖÜ
      {"\xC3\xA0\xC3\xA9\xC3\xBE", "\xC3\x80\xC3\x89\xC3\x9E"},                 // àéþ / ÀÉÞ
      {"\xC5\x82\xC3\xB3" "d\xC5\xBA", "\xC5\x81\xC3\x93" "D\xC5\xB9"},        // łódź / ŁÓDŹ
      {"\xC4\x8D\xC5\x99\xC5\xA1", "\xC4\x8C\xC5\x98\xC5\xA0"},                 // čřš / ČŘŠ
      {"\xC8\x99\xC8\x9B", "\xC8\x98\xC8\x9A"},                                 // șț / ȘȚ
      {"\xCE\xB1\xCE\xB2\xCE\xB3\xCF\x89", "\xCE\x91\xCE\x92\xCE\x93\xCE\xA9"}, // αβγω / ΑΒΓΩ
      {"\xCE\xAC\xCE\xAD\xCF\x8C\xCF\x8E", "\xCE\x86\xCE\x88\xCE\x8C\xCE\x8F"}, // άέόώ / ΆΈΌΏ
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2"}, // привет
      {"\xD1\x91\xD1\x97\xD1\x9E", "\xD0\x81\xD0\x87\xD0\x8E"},                 // ёїў / ЁЇЎ
      {"\xD2\x91\xD3\x99", "\xD2\x90\xD3\x98"},                                 // ґә / ҐӘ
      {"\xE1\xBA\xA1\xE1\xBB\x87", "\xE1\xBA\xA0\xE1\xBB\x86"},                 // ạệ / ẠỆ
      {"abc xyz 123", "ABC XYZ 123"},
  };
  for (auto &p : pairs) {
    EXPECT_EQ(TStringLib::AnsiUpperCase(p.lower), p.upper) << p.lower;
    EXPECT_EQ(TStringLib::AnsiLowerCase(p.upper), p.lower) << p.upper;
  }
  // Letters whose case changes across blocks or has no single-letter partner.
  EXPECT_EQ(TStringLib::AnsiUpperCase("\xC3\xBF"), "\xC5\xB8");      // ÿ -> Ÿ
  EXPECT_EQ(TStringLib::AnsiLowerCase("\xC5\xB8"), "\xC3\xBF");
  EXPECT_EQ(TStringLib::AnsiUpperCase("\xC3\x9F"), "\xC3\x9F");      // ß stays
  // Two small sigmas share one capital, so this mapping cannot be undone and has no place in the
  // pairs table.
  EXPECT_EQ(TStringLib::AnsiUpperCase("\xCF\x82"), "\xCE\xA3");      // final sigma -> Σ
  EXPECT_EQ(TStringLib::AnsiUpperCase("\xC2\xB5"), "\xCE\x9C");      // micro sign -> Μ
  // Two bytes become one here, so the result can be shorter than the input and its length must not
  // be taken from the source.
  EXPECT_EQ(TStringLib::AnsiUpperCase("\xC4\xB1"), "I");             // dotless i
  EXPECT_EQ(TStringLib::AnsiLowerCase("\xC4\xB0"), "i");             // İ
  EXPECT_EQ(TStringLib::AnsiUpperCase("\xC3\x97\xC3\xB7"), "\xC3\x97\xC3\xB7"); // × ÷ are no letters
  // Malformed UTF-8 passes through byte by byte; the letters around it change.
  EXPECT_EQ(TStringLib::AnsiUpperCase("a\xE4" "b\xC3"), "A\xE4" "B\xC3");
  // Decoded leniently, C0 A1 would be U+0021 and ED A0 80 would be U+D800. UTF-8 forbids both
  // forms, so the bytes come out unchanged while the x between them becomes X.
  EXPECT_EQ(TStringLib::AnsiUpperCase("\xC0\xA1x\xED\xA0\x80"), "\xC0\xA1X\xED\xA0\x80"); // overlong, surrogate
  EXPECT_EQ(TStringLib::AnsiUpperCase("\xF0\x9F\x98\x80z"), "\xF0\x9F\x98\x80Z");        // 4-byte sequence
}

TEST(StringFuncs, CaseMappingIsConsistent) {
  // Every capital's small letter maps back to it, except where two capitals
  // share one small letter (İ and I share i).
  for (char32_t c = 0; c < 0x2000; ++c) {
    const char32_t lower = TStringLib::LowerCodePoint(c);
    // The other two exceptions follow from Unicode as well: U+03F4 shares its small letter with
    // the ordinary capital theta, and the small letter of U+1E9E is the sharp s, which stays as it
    // is in upper case.
    if (lower != c && c != 0x130 && c != 0x3F4 && c != 0x1E9E) {
      EXPECT_EQ(TStringLib::UpperCodePoint(lower), c) << std::hex << static_cast<unsigned>(c);
    }
    const char32_t upper = TStringLib::UpperCodePoint(c);
    if (upper != c) {
      // This direction asks for less: the capital must have some small letter, not necessarily c.
      // Final sigma, for example, goes to the capital sigma, which cannot lead back to both small
      // forms.
      EXPECT_NE(TStringLib::LowerCodePoint(upper), upper) << std::hex << static_cast<unsigned>(c);
    }
  }
}

TEST(StringFuncs, AnsiComparisons) {
  // The results are compared directly, without Sign, so these functions must return exactly -1, 0
  // or 1. In the str column case decides when the letters are otherwise equal: "Abc" comes after
  // "abc", yet "a" comes before "B".
  struct {
    const char *a, *b;
    int text, str;
  } cases[] = {
      {"\xC3\xA4\xC3\xB6", "\xC3\x84\xC3\x96", 0, -1}, // äö vs ÄÖ: equal ignoring case; small first
      {"\xD0\xB0", "\xD0\x91", -1, -1},                // а < Б ignoring case
      {"a", "B", -1, -1},                              // dictionary order, not byte order
      {"B", "a", 1, 1},
      {"abc", "abc", 0, 0},
      {"Abc", "abc", 0, 1},
      {"abc", "ab", 1, 1},
      {"\xCF\x83", "\xCF\x82", 0, -1},                 // σ and ς fold together
      {"stra\xC3\x9F" "e", "STRA\xC3\x9F" "E", 0, -1},
  };
  for (auto &c : cases) {
    EXPECT_EQ(TStringLib::AnsiCompareText(c.a, c.b), c.text) << c.a << " " << c.b;
    EXPECT_EQ(TStringLib::AnsiCompareStr(c.a, c.b), c.str) << c.a << " " << c.b;
  }
}

// Under a run whose stop is requested, the functions that work through a
// long text give way between pieces of their work; short texts finish.
TEST(StringFuncs, LongWorkGivesWayToAStop) {
  // The stop bit is set before any work begins, so the first look at the state must end the call.
  // The state and the context are declared before the scope and so outlive it.
  std::atomic<std::uint64_t> state{RunStopBit};
  TRunContext context;
  context.StopState = &state;
  TRunContextScope scope(&context);
  // The 5 MiB hold no b, so the searches below cannot end early with a match. The one-letter and
  // the 100-letter pattern cover the short and the long search.
  const std::string huge(std::size_t(5) << 20, 'a');
  const std::string longPattern(100, 'b');
  // Failures report the index in this list, from 0 for UpperCase to 12 for Concat.
  const std::function<void()> works[] = {
      [&] { TStringLib::UpperCase(huge); },
      [&] { TStringLib::LowerCase(huge); },
      [&] { TStringLib::AnsiUpperCase(huge); },
      [&] { TStringLib::AnsiLowerCase(huge); },
      [&] { TStringLib::Copy(huge, 1, INT32_MAX); },
      [&] { TStringLib::Trim(huge); },
      [&] { TStringLib::QuotedStr(huge); },
      [&] { TStringLib::Pos("b", huge); },
      [&] { TStringLib::Pos(longPattern, huge); },
      [&] { TStringLib::LastDelimiter("b", huge); },
      [&] {
        // Insert needs a string it may change. Working at the front makes the whole text behind it
        // move.
        std::string s = huge;
        TStringLib::Insert("x", s, 1);
      },
      [&] {
        std::string s = huge;
        TStringLib::Delete(s, 1, 1);
      },
      [&] { Variant::Concat(huge, huge); },
  };
  for (std::size_t i = 0; i < std::size(works); ++i) {
    try {
      works[i]();
      ADD_FAILURE() << "work " << i << " ran to its end";
    } catch (const EScriptError &e) {
      EXPECT_STREQ(e.what(), StoppedMessage) << i;
    }
  }
  // The scope is still open and the stop still requested, so these calls show that short work
  // returns its normal result instead of throwing.
  EXPECT_EQ(TStringLib::UpperCase("abc"), "ABC");
  EXPECT_EQ(TStringLib::Pos("c", "abc"), 3);
}
