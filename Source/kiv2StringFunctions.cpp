// kiv2StringFunctions: computations of the string library and its host
// functions.
#include "kiv2StringFunctions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "kiv2Errors.h"
#include "kiv2RunContext.h"
#include "kiv2Variant.h"

// ---------------------------------------------------------------------------
// Conversions

std::string TStringLib::IntToStr(std::int32_t i) { return ::IntToStr(i); }

std::int32_t TStringLib::StrToInt(std::string_view str) {
  std::int32_t v;
  if (!TryStrToInt(str, v))
    throw EConvertError(Format("'%s' is not a valid integer value", str));
  return v;
}

std::int32_t TStringLib::StrToIntDef(std::string_view str, std::int32_t def) {
  std::int32_t v;
  return TryStrToInt(str, v) ? v : def;
}

std::string TStringLib::IntToHex(std::int32_t v, std::int32_t digits) {
  static const char HexDigits[] = "0123456789ABCDEF";
  auto u = static_cast<std::uint32_t>(v);
  char buf[8];
  int n = 0;
  do {
    buf[7 - n++] = HexDigits[u & 0xFu];
    u >>= 4;
  } while (u != 0);
  if (digits > MaxHexDigits)
    throw EConvertError(Format("Too many digits for IntToHex: %d (at most %d)", digits, MaxHexDigits));
  std::string result;
  if (digits > n)
    result.assign(static_cast<std::size_t>(digits - n), '0');
  result.append(buf + 8 - n, static_cast<std::size_t>(n));
  return result;
}

std::string TStringLib::FloatToStr(double f) { return ::FloatToStr(f); }

double TStringLib::StrToFloat(std::string_view str) {
  double v;
  if (!TryStrToFloat(str, v))
    throw EConvertError(Format("'%s' is not a valid floating point value", str));
  return v;
}

double TStringLib::StrToFloatDef(std::string_view str, double def) {
  try {
    return StrToFloat(str);
  } catch (const std::exception &) {
    return def;
  }
}

// ---------------------------------------------------------------------------
// A copy of `str`, made piece by piece.
static std::string CopyOut(std::string_view str) {
  std::string out;
  out.reserve(str.size());
  for (std::size_t at = 0; at < str.size(); at += PollPiece) {
    if (at != 0) PollStop();
    out.append(str.substr(at, PollPiece));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Substrings. Positions are 1-based; all arithmetic is done in 64 bits so
// that no combination of 32-bit arguments can wrap around.

std::string TStringLib::Copy(std::string_view str, std::int32_t pos, std::int32_t len) {
  const auto n = static_cast<std::int64_t>(str.size());
  std::int64_t start = pos < 1 ? 1 : pos;
  if (str.empty() || start > n || len < 0)
    return std::string();
  const std::int64_t count = std::min<std::int64_t>(len, n - start + 1);
  return CopyOut(str.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count)));
}

void TStringLib::Delete(std::string &s, std::int32_t index, std::int32_t len) {
  const auto n = static_cast<std::int64_t>(s.size());
  if (index < 1 || index > n || len <= 0)
    return;
  const std::int64_t count = std::min<std::int64_t>(len, n - index + 1);
  const std::string_view text(s);
  std::string rest = CopyOut(text.substr(static_cast<std::size_t>(index - 1 + count)));
  s.resize(static_cast<std::size_t>(index - 1));
  s += rest;
}

void TStringLib::Insert(std::string_view src, std::string &s, std::int32_t index) {
  if (src.empty())
    return;
  const auto n = static_cast<std::int64_t>(s.size());
  std::int64_t at = index < 1 ? 1 : index;
  if (at > n + 1)
    at = n + 1;
  std::string rest = CopyOut(std::string_view(s).substr(static_cast<std::size_t>(at - 1)));
  s.resize(static_cast<std::size_t>(at - 1));
  s += CopyOut(src);
  s += rest;
}

// Patterns up to this long are searched by the library's search, whose worst
// case (a compare of the whole pattern at every place) stays within this many
// times the text's length; longer ones by Knuth-Morris-Pratt, linear whatever
// the bytes are.
static constexpr std::size_t ShortPatternLength = 64;

// Knuth-Morris-Pratt: each byte of the text is looked at a bounded number of
// times; the table holds, for each prefix of the pattern, the length of its
// longest proper border.
static std::size_t FindLinear(std::string_view pattern, std::string_view text) {
  const std::size_t m = pattern.size();
  std::vector<std::size_t> border(m, 0);
  for (std::size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
    if (i % PollPiece == 0 && i != 0) PollStop();
    while (k > 0 && text[i] != pattern[k]) k = border[k - 1];
    if (text[i] == pattern[k] && ++k == m) return i + 1 - m;
  }
  return std::string_view::npos;
}

std::int32_t TStringLib::Pos(std::string_view subStr, std::string_view str) {
  if (subStr.empty() || subStr.size() > str.size())
    return 0;
  if (subStr.size() > ShortPatternLength) {
    const std::size_t at = FindLinear(subStr, str);
    return at == std::string_view::npos ? 0 : static_cast<std::int32_t>(at + 1);
  }
  // Piece by piece; consecutive pieces overlap by the pattern's length less one.
  for (std::size_t start = 0; start + subStr.size() <= str.size(); start += PollPiece) {
    if (start != 0) PollStop();
    const std::size_t at = str.substr(start, PollPiece + subStr.size() - 1).find(subStr);
    if (at != std::string_view::npos) return static_cast<std::int32_t>(start + at + 1);
  }
  return 0;
}

std::int32_t TStringLib::Length(std::string_view str) { return static_cast<std::int32_t>(str.size()); }

static bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string TStringLib::TrimLeft(std::string_view str) {
  std::size_t i = 0;
  while (i < str.size() && IsBlank(str[i]))
    ++i;
  return CopyOut(str.substr(i));
}

std::string TStringLib::TrimRight(std::string_view str) {
  std::size_t n = str.size();
  while (n > 0 && IsBlank(str[n - 1]))
    --n;
  return CopyOut(str.substr(0, n));
}

std::string TStringLib::Trim(std::string_view str) { return TrimLeft(TrimRight(str)); }

bool TStringLib::IsDelimiter(std::string_view delims, std::string_view s, std::int32_t index) {
  if (index < 1 || static_cast<std::int64_t>(index) > static_cast<std::int64_t>(s.size()))
    return false;
  return delims.find(s[static_cast<std::size_t>(index - 1)]) != std::string_view::npos;
}

std::int32_t TStringLib::LastDelimiter(std::string_view delims, std::string_view s) {
  // One look-up per byte, however long the set of delimiters.
  std::array<bool, 256> isDelimiter{};
  for (char c : delims) isDelimiter[static_cast<unsigned char>(c)] = true;
  for (std::size_t i = s.size(); i > 0; --i) {
    if (isDelimiter[static_cast<unsigned char>(s[i - 1])]) return static_cast<std::int32_t>(i);
    if (i % PollPiece == 0) PollStop();
  }
  return 0;
}

std::string TStringLib::QuotedStr(std::string_view str) {
  std::string result;
  result.reserve(str.size() + 2);
  result += '\'';
  for (std::size_t i = 0; i < str.size(); ++i) {
    if (str[i] == '\'')
      result += '\'';
    result += str[i];
    if ((i + 1) % PollPiece == 0) PollStop();
  }
  result += '\'';
  return result;
}

// ---------------------------------------------------------------------------
// ASCII case and byte comparisons

static char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
static char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The result grows piece by piece too: even its first writing of fresh
// memory is work a stop must not wait for.
template <class Map>
static std::string MapBytes(std::string_view str, Map map) {
  std::string r;
  r.reserve(str.size());
  for (std::size_t at = 0; at < str.size(); at += PollPiece) {
    if (at != 0) PollStop();
    const std::size_t from = r.size();
    r.append(str.substr(at, PollPiece));
    std::transform(r.begin() + static_cast<std::ptrdiff_t>(from), r.end(), r.begin() + static_cast<std::ptrdiff_t>(from), map);
  }
  return r;
}

std::string TStringLib::LowerCase(std::string_view str) { return MapBytes(str, AsciiLower); }
std::string TStringLib::UpperCase(std::string_view str) { return MapBytes(str, AsciiUpper); }

// Difference of the first differing bytes (after `map`), else of the lengths,
// kept within 32 bits.
template <class Map>
static std::int32_t CompareBytes(std::string_view a, std::string_view b, Map map) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int ca = static_cast<unsigned char>(map(a[i]));
    const int cb = static_cast<unsigned char>(map(b[i]));
    if (ca != cb)
      return ca - cb;
  }
  const auto d = static_cast<std::int64_t>(a.size()) - static_cast<std::int64_t>(b.size());
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, INT32_MIN, INT32_MAX));
}

std::int32_t TStringLib::CompareText(std::string_view str1, std::string_view str2) {
  return CompareBytes(str1, str2, AsciiUpper);
}

std::int32_t TStringLib::CompareStr(std::string_view str1, std::string_view str2) {
  return CompareBytes(str1, str2, [](char c) { return c; });
}

// ---------------------------------------------------------------------------
// UTF-8 and the simple case mapping

// Reads one code point at s[i]. Returns its length in bytes, or 0 when the
// bytes there are not well-formed UTF-8 (overlong forms, surrogates and values
// beyond U+10FFFF included).
static std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t &cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2; cp = b0 & 0x1Fu; min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3; cp = b0 & 0x0Fu; min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4; cp = b0 & 0x07u; min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < len)
    return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80)
      return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

static void EncodeUtf8(char32_t cp, std::string &out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A run of code points where upper and lower case alternate in pairs: the
// capital is the code point with parity `upperParity` (0 even, 1 odd) and its
// small letter follows it.
struct TCasePairRun {
  char32_t First, Last;
  char32_t UpperParity;
};

static const TCasePairRun CasePairRuns[] = {
    {0x0100, 0x012F, 0}, {0x0132, 0x0137, 0}, {0x0139, 0x0148, 1}, {0x014A, 0x0177, 0}, {0x0179, 0x017E, 1},
    {0x01CD, 0x01DC, 1}, {0x01DE, 0x01EF, 0}, {0x01F4, 0x01F5, 0}, {0x01F8, 0x021F, 0}, {0x0222, 0x0233, 0},
    {0x0246, 0x024F, 0}, {0x0370, 0x0373, 0}, {0x0376, 0x0377, 0}, {0x03D8, 0x03EF, 0}, {0x0460, 0x0481, 0},
    {0x048A, 0x04BF, 0}, {0x04C1, 0x04CE, 1}, {0x04D0, 0x052F, 0}, {0x1E00, 0x1E95, 0}, {0x1EA0, 0x1EFF, 0},
};

// A block of capitals whose small letters lie at a fixed distance.
struct TCaseShift {
  char32_t First, Last;  // capitals
  char32_t Delta;        // small letter = capital + Delta
};

static const TCaseShift CaseShifts[] = {
    {'A', 'Z', 32},        {0x00C0, 0x00D6, 32},  {0x00D8, 0x00DE, 32}, {0x0388, 0x038A, 37},
    {0x038E, 0x038F, 63},  {0x0391, 0x03A1, 32},  {0x03A3, 0x03AB, 32}, {0x03FD, 0x03FF, static_cast<char32_t>(-130)},
    {0x0400, 0x040F, 80},  {0x0410, 0x042F, 32},
};

// Single capitals and their small letters, where neither rule above applies.
struct TCaseSingle {
  char32_t Upper, Lower;
};

static const TCaseSingle CaseSingles[] = {
    {0x0178, 0x00FF}, {0x0386, 0x03AC}, {0x038C, 0x03CC}, {0x037F, 0x03F3}, {0x03CF, 0x03D7},
    {0x03F7, 0x03F8}, {0x03F9, 0x03F2}, {0x03FA, 0x03FB}, {0x04C0, 0x04CF},
};

// Capitals whose small letter maps back to another capital (or to none).
static const TCaseSingle LowerOnlySingles[] = {
    {0x0130, 'i'},     // capital I with dot
    {0x03F4, 0x03B8},  // capital theta symbol
    {0x1E9E, 0x00DF},  // capital sharp s; the small sharp s has no one-letter capital
};

// Small letters whose capital is not found by inverting the rules above.
static const TCaseSingle UpperOnlySingles[] = {
    {0x039C, 0x00B5},  // micro sign
    {'I', 0x0131},     // dotless i
    {'S', 0x017F},     // long s
    {0x03A3, 0x03C2},  // final sigma
    {0x0392, 0x03D0}, {0x0398, 0x03D1}, {0x03A6, 0x03D5}, {0x03A0, 0x03D6},
    {0x039A, 0x03F0}, {0x03A1, 0x03F1}, {0x0395, 0x03F5},
};

char32_t TStringLib::LowerCodePoint(char32_t c) {
  for (const auto &s : CaseShifts)
    if (c >= s.First && c <= s.Last)
      return c + s.Delta;
  for (const auto &r : CasePairRuns)
    if (c >= r.First && c <= r.Last)
      return (c & 1u) == r.UpperParity ? c + 1 : c;
  for (const auto &s : CaseSingles)
    if (c == s.Upper)
      return s.Lower;
  for (const auto &s : LowerOnlySingles)
    if (c == s.Upper)
      return s.Lower;
  return c;
}

char32_t TStringLib::UpperCodePoint(char32_t c) {
  for (const auto &s : CaseShifts)
    if (c >= s.First + s.Delta && c <= s.Last + s.Delta)
      return c - s.Delta;
  for (const auto &r : CasePairRuns)
    if (c >= r.First && c <= r.Last)
      return (c & 1u) != r.UpperParity ? c - 1 : c;
  for (const auto &s : CaseSingles)
    if (c == s.Lower)
      return s.Upper;
  for (const auto &s : UpperOnlySingles)
    if (c == s.Lower)
      return s.Upper;
  return c;
}

// Applies a code-point mapping to the well-formed UTF-8 sequences of str.
template <class Map>
static std::string MapUtf8(std::string_view str, Map map) {
  std::string out;
  out.reserve(str.size());
  for (std::size_t i = 0, nextPoll = PollPiece; i < str.size();) {
    if (i >= nextPoll) {
      PollStop();
      nextPoll += PollPiece;
    }
    char32_t cp;
    const std::size_t len = DecodeUtf8(str, i, cp);
    if (len == 0) {
      out += str[i++];
      continue;
    }
    EncodeUtf8(map(cp), out);
    i += len;
  }
  return out;
}

std::string TStringLib::AnsiLowerCase(std::string_view str) { return MapUtf8(str, LowerCodePoint); }
std::string TStringLib::AnsiUpperCase(std::string_view str) { return MapUtf8(str, UpperCodePoint); }

// The key of a character for comparisons: its code point, or for a byte that
// is not valid UTF-8 a value above every code point (ordered by the byte).
static char32_t NextKey(std::string_view s, std::size_t &i) {
  char32_t cp;
  const std::size_t len = DecodeUtf8(s, i, cp);
  if (len == 0)
    return 0x110000 + static_cast<unsigned char>(s[i++]);
  i += len;
  return cp;
}

// Case folding: the small letter of the capital, so that final sigma, the
// micro sign and the long s meet their ordinary forms.
static char32_t Fold(char32_t c) {
  return c > 0x10FFFF ? c : TStringLib::LowerCodePoint(TStringLib::UpperCodePoint(c));
}

static std::int32_t Sign(std::int64_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

std::int32_t TStringLib::AnsiCompareText(std::string_view str1, std::string_view str2) {
  std::size_t i = 0, j = 0;
  while (i < str1.size() && j < str2.size()) {
    const char32_t a = Fold(NextKey(str1, i));
    const char32_t b = Fold(NextKey(str2, j));
    if (a != b)
      return Sign(static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b));
  }
  return Sign(static_cast<std::int64_t>(i < str1.size()) - static_cast<std::int64_t>(j < str2.size()));
}

std::int32_t TStringLib::AnsiCompareStr(std::string_view str1, std::string_view str2) {
  if (const std::int32_t primary = AnsiCompareText(str1, str2))
    return primary;
  // Same letters: the first difference in case decides, small before capital.
  std::size_t i = 0, j = 0;
  while (i < str1.size() && j < str2.size()) {
    const char32_t a = NextKey(str1, i);
    const char32_t b = NextKey(str2, j);
    if (a != b)
      return a == Fold(a) ? -1 : (b == Fold(b) ? 1 : Sign(static_cast<std::int64_t>(a) - b));
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Host functions

Variant IntToStrOf(const Variant &arg) { return Variant(TStringLib::IntToStr(arg.ToInteger())); }
Variant StrToIntOf(const Variant &arg) { return Variant(TStringLib::StrToInt(arg.ToString())); }
Variant FloatToStrOf(const Variant &arg) { return Variant(TStringLib::FloatToStr(arg.ToFloat())); }
Variant StrToFloatOf(const Variant &arg) { return Variant(TStringLib::StrToFloat(arg.ToString())); }
Variant LengthOf(const Variant &arg) { return Variant(TStringLib::Length(arg.ToString())); }

void TStrToIntDefFunc::Invoke(TCallArgs &args) {
  const std::string str = args[0].ToString();
  args.Result(Variant(TStringLib::StrToIntDef(str, args[1].ToInteger())));
}

void TIntToHexFunc::Invoke(TCallArgs &args) {
  const std::int32_t v = args[0].ToInteger();
  args.Result(Variant(TStringLib::IntToHex(v, args[1].ToInteger())));
}

void TStrToFloatDefFunc::Invoke(TCallArgs &args) {
  const std::string str = args[0].ToString();
  args.Result(Variant(TStringLib::StrToFloatDef(str, args[1].ToFloat())));
}

// The texts are read in place (a String argument is not copied): the
// functions work on texts of any size in pieces that a stop can interrupt.
void TCopyFunc::Invoke(TCallArgs &args) {
  std::string held;
  const std::string_view str = TextOf(args[0], held);
  const std::int32_t pos = args[1].ToInteger();
  const std::int32_t len = args[2].ToInteger();
  Variant result(TStringLib::Copy(str, pos, len));
  args.Result(std::move(result));
}

void TDeleteFunc::Invoke(TCallArgs &args) {
  std::string held;
  std::string s = CopyOut(TextOf(args[0], held));
  const std::int32_t index = args[1].ToInteger();
  const std::int32_t len = args[2].ToInteger();
  TStringLib::Delete(s, index, len);
  args.Cell(0) = Variant(s);
}

void TInsertFunc::Invoke(TCallArgs &args) {
  std::string heldSrc, held;
  const std::string_view src = TextOf(args[0], heldSrc);
  std::string s = CopyOut(TextOf(args[1], held));
  TStringLib::Insert(src, s, args[2].ToInteger());
  args.Cell(1) = Variant(s);
}

void TPosFunc::Invoke(TCallArgs &args) {
  std::string heldSub, held;
  const std::string_view subStr = TextOf(args[0], heldSub);
  args.Result(Variant(TStringLib::Pos(subStr, TextOf(args[1], held))));
}

// The four comparisons read their two texts and write the outcome.
static void WriteComparison(TCallArgs &args, std::int32_t (*compare)(std::string_view, std::string_view)) {
  const std::string str1 = args[0].ToString();
  args.Result(Variant(compare(str1, args[1].ToString())));
}

void TCompareTextFunc::Invoke(TCallArgs &args) { WriteComparison(args, TStringLib::CompareText); }
void TAnsiCompareTextFunc::Invoke(TCallArgs &args) { WriteComparison(args, TStringLib::AnsiCompareText); }
void TCompareStrFunc::Invoke(TCallArgs &args) { WriteComparison(args, TStringLib::CompareStr); }
void TAnsiCompareStrFunc::Invoke(TCallArgs &args) { WriteComparison(args, TStringLib::AnsiCompareStr); }

void TIsDelimiterFunc::Invoke(TCallArgs &args) {
  const std::string delims = args[0].ToString();
  const std::string s = args[1].ToString();
  args.Result(Variant(TStringLib::IsDelimiter(delims, s, args[2].ToInteger())));
}

void TLastDelimiterFunc::Invoke(TCallArgs &args) {
  std::string heldDelims, held;
  const std::string_view delims = TextOf(args[0], heldDelims);
  args.Result(Variant(TStringLib::LastDelimiter(delims, TextOf(args[1], held))));
}

void RegisterStringFunctions() {
  const std::string I = "Integer", F = "Float", S = "String", B = "Boolean";
  RegisterInternalFunction<TIntToStrFunc>("IntToStr", {"i", I}, S);
  RegisterInternalFunction<TStrToIntFunc>("StrToInt", {"str", S}, I);
  RegisterInternalFunction<TStrToIntDefFunc>("StrToIntDef", {"str", S, "def", I}, I);
  RegisterInternalFunction<TIntToHexFunc>("IntToHex", {"v", I, "digits", I}, S);
  RegisterInternalFunction<TFloatToStrFunc>("FloatToStr", {"f", F}, S);
  RegisterInternalFunction<TStrToFloatFunc>("StrToFloat", {"str", S}, F);
  RegisterInternalFunction<TStrToFloatDefFunc>("StrToFloatDef", {"str", S, "def", F}, F);
  RegisterInternalFunction<TCopyFunc>("Copy", {"str", S, "pos", I, "len", I}, S);
  RegisterInternalFunction<TDeleteFunc>("Delete", {"@S", S, "Index", I, "Len", I}, "");
  RegisterInternalFunction<TInsertFunc>("Insert", {"src", S, "@S", S, "Index", I}, "");
  RegisterInternalFunction<TLowerCaseFunc>("LowerCase", {"str", S}, S);
  RegisterInternalFunction<TAnsiLowerCaseFunc>("AnsiLowerCase", {"str", S}, S);
  RegisterInternalFunction<TUpperCaseFunc>("UpperCase", {"str", S}, S);
  RegisterInternalFunction<TAnsiUpperCaseFunc>("AnsiUpperCase", {"str", S}, S);
  RegisterInternalFunction<TPosFunc>("Pos", {"subStr", S, "str", S}, I);
  RegisterInternalFunction<TLengthFunc>("Length", {"str", S}, I);
  RegisterInternalFunction<TTrimLeftFunc>("TrimLeft", {"str", S}, S);
  RegisterInternalFunction<TTrimRightFunc>("TrimRight", {"str", S}, S);
  RegisterInternalFunction<TTrimFunc>("Trim", {"str", S}, S);
  RegisterInternalFunction<TCompareTextFunc>("CompareText", {"str1", S, "str2", S}, I);
  RegisterInternalFunction<TAnsiCompareTextFunc>("AnsiCompareText", {"str1", S, "str2", S}, I);
  RegisterInternalFunction<TCompareStrFunc>("CompareStr", {"str1", S, "str2", S}, I);
  RegisterInternalFunction<TAnsiCompareStrFunc>("AnsiCompareStr", {"str1", S, "str2", S}, I);
  RegisterInternalFunction<TIsDelimiterFunc>("IsDelimiter", {"delims", S, "s", S, "index", I}, B);
  RegisterInternalFunction<TLastDelimiterFunc>("LastDelimiter", {"delims", S, "s", S}, I);
  RegisterInternalFunction<TQuotedStrFunc>("QuotedStr", {"str", S}, S);
}
