// kiv2StringFunctions: the string library of the "Internal" unit. Conversions
// between numbers and text and the usual text operations.
//
// Script strings are byte strings; positions and lengths count bytes. The
// "Ansi" functions read the bytes as UTF-8 and change the case of letters
// beyond ASCII (Latin-1 Supplement, Latin Extended-A and -B, Latin Extended
// Additional, Greek and Cyrillic) with the engine's own simple case mapping;
// the machine's locale is never consulted. Bytes that are not valid UTF-8 are
// kept as they are.
//
// No operation reads outside its string, whatever the index or length (the
// 32-bit extremes included).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kiv2LibraryFunctions.h"

class TStringLib {
public:
  static std::string IntToStr(std::int32_t i);
  // EConvertError "'%s' is not a valid integer value".
  static std::int32_t StrToInt(std::string_view str);
  static std::int32_t StrToIntDef(std::string_view str, std::int32_t def);
  // Upper-case hexadecimal of v as an unsigned 32-bit value, padded with "0"
  // to at least `digits` characters. EConvertError "Too many digits for
  // IntToHex: %d (at most %d)" beyond MaxHexDigits.
  static std::string IntToHex(std::int32_t v, std::int32_t digits);
  static std::string FloatToStr(double f);
  // EConvertError "'%s' is not a valid floating point value".
  static double StrToFloat(std::string_view str);
  static double StrToFloatDef(std::string_view str, double def);

  static std::string Copy(std::string_view str, std::int32_t pos, std::int32_t len);
  static void Delete(std::string &s, std::int32_t index, std::int32_t len);
  static void Insert(std::string_view src, std::string &s, std::int32_t index);

  static std::string LowerCase(std::string_view str);
  static std::string UpperCase(std::string_view str);
  static std::string AnsiLowerCase(std::string_view str);
  static std::string AnsiUpperCase(std::string_view str);

  static std::int32_t Pos(std::string_view subStr, std::string_view str);
  static std::int32_t Length(std::string_view str);
  static std::string TrimLeft(std::string_view str);
  static std::string TrimRight(std::string_view str);
  static std::string Trim(std::string_view str);

  // Byte comparisons: the difference of the first differing bytes (after
  // mapping "a".."z" to upper case for CompareText), else of the lengths.
  static std::int32_t CompareText(std::string_view str1, std::string_view str2);
  static std::int32_t CompareStr(std::string_view str1, std::string_view str2);
  // -1, 0 or 1. AnsiCompareText compares the case-folded texts by code point.
  // AnsiCompareStr orders like a dictionary: by the case-folded texts first;
  // texts that differ only in letter case put the lower-case letter first.
  static std::int32_t AnsiCompareText(std::string_view str1, std::string_view str2);
  static std::int32_t AnsiCompareStr(std::string_view str1, std::string_view str2);

  static bool IsDelimiter(std::string_view delims, std::string_view s, std::int32_t index);
  static std::int32_t LastDelimiter(std::string_view delims, std::string_view s);
  static std::string QuotedStr(std::string_view str);

  // Simple (one code point to one code point) case mapping.
  static char32_t UpperCodePoint(char32_t c);
  static char32_t LowerCodePoint(char32_t c);

  // A 32-bit value needs at most 8 hexadecimal digits; padding is honoured up
  // to this many characters (a megabyte of text), so that a script cannot ask
  // for gigabytes of zeros.
  static constexpr std::int32_t MaxHexDigits = 1000000;
};

// ---------------------------------------------------------------------------
// Host functions and their dedicated nodes

// The text of a value: a String cell's own text (no copy), else its printing
// form kept in `held`.
inline std::string_view TextOf(const Variant &v, std::string &held) {
  if (v.IsString()) return v.RawString();
  held = v.ToString();
  return held;
}

template <std::string (*G)(std::string_view)>
Variant StringOfString(const Variant &arg) {
  std::string held;
  return Variant(G(TextOf(arg, held)));
}
Variant IntToStrOf(const Variant &arg);
Variant StrToIntOf(const Variant &arg);
Variant FloatToStrOf(const Variant &arg);
Variant StrToFloatOf(const Variant &arg);
Variant LengthOf(const Variant &arg);

KIV2_UNARY_FUNCTION(IntToStr, IntToStrOf)
KIV2_UNARY_FUNCTION(StrToInt, StrToIntOf)
KIV2_UNARY_FUNCTION(FloatToStr, FloatToStrOf)
KIV2_UNARY_FUNCTION(StrToFloat, StrToFloatOf)
KIV2_UNARY_FUNCTION(LowerCase, StringOfString<TStringLib::LowerCase>)
KIV2_UNARY_FUNCTION(AnsiLowerCase, StringOfString<TStringLib::AnsiLowerCase>)
KIV2_UNARY_FUNCTION(UpperCase, StringOfString<TStringLib::UpperCase>)
KIV2_UNARY_FUNCTION(AnsiUpperCase, StringOfString<TStringLib::AnsiUpperCase>)
KIV2_UNARY_FUNCTION(Length, LengthOf)
KIV2_UNARY_FUNCTION(TrimLeft, StringOfString<TStringLib::TrimLeft>)
KIV2_UNARY_FUNCTION(TrimRight, StringOfString<TStringLib::TrimRight>)
KIV2_UNARY_FUNCTION(Trim, StringOfString<TStringLib::Trim>)
KIV2_UNARY_FUNCTION(QuotedStr, StringOfString<TStringLib::QuotedStr>)

// The functions without a dedicated node.
KIV2_HOST_FUNCTION(StrToIntDef)
KIV2_HOST_FUNCTION(IntToHex)
KIV2_HOST_FUNCTION(StrToFloatDef)
KIV2_HOST_FUNCTION(Copy)
KIV2_HOST_FUNCTION(Delete)
KIV2_HOST_FUNCTION(Insert)
KIV2_HOST_FUNCTION(Pos)
KIV2_HOST_FUNCTION(CompareText)
KIV2_HOST_FUNCTION(AnsiCompareText)
KIV2_HOST_FUNCTION(CompareStr)
KIV2_HOST_FUNCTION(AnsiCompareStr)
KIV2_HOST_FUNCTION(IsDelimiter)
KIV2_HOST_FUNCTION(LastDelimiter)

// Registers the 26 string functions with the "Internal" unit; called once at
// start-up.
void RegisterStringFunctions();
