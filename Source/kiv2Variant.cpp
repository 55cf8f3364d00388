// kiv2Variant: conversions, arithmetic, logic and comparison of cells.
//
// Conversions:
//   to integer  integer kinds as they are; Float and Date rounded to the
//               nearest integer, ties to even, within 32 bits; Boolean True -1,
//               False 0; Empty 0; String read as an integer, else as a number
//               and rounded
//   to float    numbers widened, a date its day count; Boolean -1.0 / 0.0;
//               Empty 0.0; String read as a number
//   to boolean  numbers: non-zero; String "True"/"False" in any letter case,
//               or a number; Empty False
//   to string   Empty ""; integers in decimal; Float by FloatToStr; Date by
//               DateTimeToStr; Boolean "True"/"False"
//   to date     the number of the value; a String may also hold a date text
//
// Arithmetic (+ - *): two integer kinds, or an integer kind with Empty (0) or
// Boolean (-1 / 0), combine as 32-bit integers, redone in floating point when
// the exact result does not fit. Two Empty values give Empty. Two Strings
// concatenate under +, and a String plus Empty is the String. A Date with any
// other operand gives a Date under + and -, except that Date - Date is a Float
// number of days. Everything else is computed on the operands' Float values.
//
// Logic (and, or, xor): two integer kinds combine bit by bit; Boolean, String
// and Empty operands (not both Empty) combine as Booleans; two Empty values
// give Empty; any other mix combines the operands' integer values bit by bit.
#include "kiv2Variant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "kiv2DateUtils.h"
#include "kiv2Errors.h"
#include "kiv2RunContext.h"

TFormatSettings &FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

const char *VarKindName(TVarKind kind) noexcept {
  switch (kind) {
    case TVarKind::Empty: return "Empty";
    case TVarKind::Byte: return "Byte";
    case TVarKind::Word: return "Word";
    case TVarKind::Integer: return "Integer";
    case TVarKind::Float: return "Float";
    case TVarKind::Date: return "DateTime";
    case TVarKind::String: return "String";
    case TVarKind::Boolean: return "Boolean";
  }
  return "?";
}

namespace {

// Longest piece of a text quoted in a conversion error; the rest is cut.
constexpr std::size_t MaxQuotedTextLength = 60;

bool IsIntKind(TVarKind k) noexcept { return k >= TVarKind::Byte && k <= TVarKind::Integer; }
bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) noexcept {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The value as an error text names it: texts quoted, numbers as printed.
std::string DescribeValue(const Variant &v) {
  switch (v.Kind()) {
    case TVarKind::String: {
      std::string_view s = v.RawString();
      std::string text = "'";
      text.append(s.substr(0, MaxQuotedTextLength));
      if (s.size() > MaxQuotedTextLength) text += "...";
      return text + "'";
    }
    case TVarKind::Float:
    case TVarKind::Date: return FloatToStr(v.RawDouble());
    case TVarKind::Empty: return "Empty";
    default: return v.ToString();
  }
}

[[noreturn]] void RaiseConversionError(const Variant &v, TVarKind target) {
  throw EVariantError("Could not convert " + DescribeValue(v) + " to " + VarKindName(target));
}

[[noreturn]] void RaiseInvalidOperation() { throw EFloatError("Invalid floating point operation"); }

double RoundHalfEven(double v) noexcept {
  const double fl = std::floor(v);
  const double diff = v - fl;
  if (diff < 0.5) return fl;
  if (diff > 0.5) return fl + 1.0;
  return std::fmod(fl, 2.0) == 0.0 ? fl : fl + 1.0;
}

bool TryRoundToInteger(double v, std::int32_t &out) noexcept {
  const double r = RoundHalfEven(v);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
  out = static_cast<std::int32_t>(r);
  return true;
}

// Integer value of an operand in integer arithmetic: integer kinds, Boolean
// (-1 / 0) and Empty (0).
std::int32_t IntLikeValue(const Variant &v) noexcept {
  if (v.IsIntegerKind()) return v.RawInt();
  if (v.IsBoolean()) return v.RawBool() ? -1 : 0;
  return 0;
}

bool IsIntLike(TVarKind k) noexcept { return IsIntKind(k) || k == TVarKind::Empty || k == TVarKind::Boolean; }

enum class TArithOp { Add, Sub, Mul };

std::int64_t IntArith(TArithOp op, std::int64_t a, std::int64_t b) noexcept {
  switch (op) {
    case TArithOp::Add: return a + b;
    case TArithOp::Sub: return a - b;
    case TArithOp::Mul: return a * b;
  }
  return 0;
}

double FloatArith(TArithOp op, double a, double b) noexcept {
  switch (op) {
    case TArithOp::Add: return a + b;
    case TArithOp::Sub: return a - b;
    case TArithOp::Mul: return a * b;
  }
  return 0;
}

Variant Arith(const Variant &a, const Variant &b, TArithOp op) {
  const TVarKind ka = a.Kind(), kb = b.Kind();
  if (IsIntKind(ka) && IsIntKind(kb)) return Variant::FromInt64(IntArith(op, a.RawInt(), b.RawInt()));
  if (ka == TVarKind::Float && kb == TVarKind::Float) {
    const double x = a.RawDouble(), y = b.RawDouble();
    return Variant(CheckFloatOp(FloatArith(op, x, y), x, y));
  }
  if (ka == TVarKind::Empty && kb == TVarKind::Empty) return Variant();
  if ((IsIntKind(ka) || IsIntKind(kb)) && IsIntLike(ka) && IsIntLike(kb))
    return Variant::FromInt64(IntArith(op, IntLikeValue(a), IntLikeValue(b)));
  if (op == TArithOp::Add) {
    if (ka == TVarKind::String && kb == TVarKind::String) return Variant::Concat(a.RawString(), b.RawString());
    if (ka == TVarKind::String && kb == TVarKind::Empty) return a;
    if (ka == TVarKind::Empty && kb == TVarKind::String) return b;
  }
  const double x = a.ToFloat(), y = b.ToFloat();
  const double r = CheckFloatOp(FloatArith(op, x, y), x, y);
  if ((ka == TVarKind::Date || kb == TVarKind::Date) && op != TArithOp::Mul &&
      !(op == TArithOp::Sub && ka == TVarKind::Date && kb == TVarKind::Date))
    return Variant::MakeDate(r);
  return Variant(r);
}

enum class TLogicOp { And, Or, Xor };

bool IsBoolLike(TVarKind k) noexcept {
  return k == TVarKind::Boolean || k == TVarKind::String || k == TVarKind::Empty;
}

Variant Logic(const Variant &a, const Variant &b, TLogicOp op) {
  const TVarKind ka = a.Kind(), kb = b.Kind();
  if (!(IsIntKind(ka) && IsIntKind(kb))) {
    if (ka == TVarKind::Empty && kb == TVarKind::Empty) return Variant();
    if (IsBoolLike(ka) && IsBoolLike(kb)) {
      const bool x = a.ToBoolean(), y = b.ToBoolean();
      switch (op) {
        case TLogicOp::And: return Variant(x && y);
        case TLogicOp::Or: return Variant(x || y);
        case TLogicOp::Xor: return Variant(x != y);
      }
    }
  }
  const std::int32_t x = a.ToInteger(), y = b.ToInteger();
  switch (op) {
    case TLogicOp::And: return Variant(x & y);
    case TLogicOp::Or: return Variant(x | y);
    case TLogicOp::Xor: return Variant(x ^ y);
  }
  return Variant();
}

// Three-way comparison of numbers; unordered values (NaN) count as greater.
int CompareNumbers(double x, double y) noexcept {
  if (x < y) return -1;
  if (x == y) return 0;
  return 1;
}

int CompareInts(std::int64_t x, std::int64_t y) noexcept { return x < y ? -1 : (x > y ? 1 : 0); }

// The number a value stands for in a comparison with a number.
double CompareValue(const Variant &v) {
  switch (v.Kind()) {
    case TVarKind::Empty: return 0.0;
    case TVarKind::Boolean: return v.RawBool() ? -1.0 : 0.0;
    case TVarKind::Float:
    case TVarKind::Date: return v.RawDouble();
    case TVarKind::String: return v.ToFloat();
    default: return v.RawInt();
  }
}

// Integer digits of a number text that has passed the syntax check.
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

// ---------------------------------------------------------------------------
// Strings

// Bytes copied between two looks at the run's stop request: copying a text
// of a gigabyte must not delay a stop.
static constexpr std::size_t CopyPiece = std::size_t(1) << 20;

static void CopyPolling(char *to, const char *from, std::size_t n) {
  while (n > CopyPiece) {
    std::memcpy(to, from, CopyPiece);
    to += CopyPiece;
    from += CopyPiece;
    n -= CopyPiece;
    PollStop();
  }
  if (n != 0) std::memcpy(to, from, n);
}

// Every text a cell holds is made here: the one place that bounds its length
// and charges it to the run's memory meter.
Variant::StrRep *Variant::StrRep::Create(std::string_view s, std::size_t room) {
  if (room > MaxStringLength) throw EScriptError(StringTooLongMessage);
  const std::size_t bytes = sizeof(StrRep) + room + 1;
  const bool charged = ChargeMemory(bytes);
  void *memory;
  try {
    memory = ::operator new(bytes);
  } catch (...) {
    if (charged) RefundMemory(bytes);
    throw;
  }
  StrRep *rep = new (memory) StrRep{1, charged, s.size(), room};
  rep->Chars()[s.size()] = '\0';
  try {
    CopyPolling(rep->Chars(), s.data(), s.size());
  } catch (...) {
    Destroy(rep);
    throw;
  }
  return rep;
}

void Variant::StrRep::Destroy(StrRep *rep) noexcept {
  if (rep->Charged) RefundMemory(sizeof(StrRep) + rep->Room + 1);
  rep->~StrRep();
  ::operator delete(rep);
}

Variant::Variant(std::string_view s) : kind_(TVarKind::String) {
  u_.i64 = 0;
  u_.s = s.empty() ? nullptr : StrRep::Create(s, s.size());
}

Variant Variant::Concat(std::string_view a, std::string_view b) {
  Variant r;
  r.kind_ = TVarKind::String;
  r.u_.s = nullptr;
  const std::size_t length = a.size() + b.size();
  if (length == 0) return r;
  StrRep *rep = StrRep::Create(a, length);
  try {
    CopyPolling(rep->Chars() + a.size(), b.data(), b.size());
  } catch (...) {
    StrRep::Destroy(rep);
    throw;
  }
  rep->Length = length;
  rep->Chars()[length] = '\0';
  r.u_.s = rep;
  return r;
}

void Variant::AppendString(std::string_view s) {
  if (kind_ != TVarKind::String) *this = Variant(ToString());
  if (s.empty()) return;
  StrRep *rep = u_.s;
  const std::size_t length = (rep ? rep->Length : 0) + s.size();
  if (rep && rep->Refs == 1 && rep->Room >= length) {
    std::memcpy(rep->Chars() + rep->Length, s.data(), s.size());  // s may lie before Length, never after
    rep->Length = length;
    rep->Chars()[length] = '\0';
    return;
  }
  // Room grows geometrically so that repeated appends stay linear.
  const std::size_t room = rep ? std::max(length, std::min(2 * rep->Length, MaxStringLength)) : length;
  StrRep *grown = StrRep::Create(RawString(), room);
  try {
    CopyPolling(grown->Chars() + grown->Length, s.data(), s.size());
  } catch (...) {
    StrRep::Destroy(grown);
    throw;
  }
  grown->Length = length;
  grown->Chars()[length] = '\0';
  Release();
  u_.s = grown;
}

// ---------------------------------------------------------------------------
// Conversions

std::int32_t Variant::ToInteger() const {
  switch (kind_) {
    case TVarKind::Empty: return 0;
    case TVarKind::Byte:
    case TVarKind::Word:
    case TVarKind::Integer: return u_.i;
    case TVarKind::Float:
    case TVarKind::Date: {
      std::int32_t r;
      if (!TryRoundToInteger(u_.d, r)) RaiseConversionError(*this, TVarKind::Integer);
      return r;
    }
    case TVarKind::Boolean: return u_.b ? -1 : 0;
    case TVarKind::String: {
      std::int32_t r;
      double d;
      if (TryStrToInt(RawString(), r)) return r;
      if (TryStrToFloat(RawString(), d) && TryRoundToInteger(d, r)) return r;
      RaiseConversionError(*this, TVarKind::Integer);
    }
  }
  return 0;
}

double Variant::ToFloat() const {
  switch (kind_) {
    case TVarKind::Empty: return 0.0;
    case TVarKind::Byte:
    case TVarKind::Word:
    case TVarKind::Integer: return u_.i;
    case TVarKind::Float:
    case TVarKind::Date: return u_.d;
    case TVarKind::Boolean: return u_.b ? -1.0 : 0.0;
    case TVarKind::String: {
      double d;
      if (!TryStrToFloat(RawString(), d)) RaiseConversionError(*this, TVarKind::Float);
      return d;
    }
  }
  return 0.0;
}

bool Variant::ToBoolean() const {
  switch (kind_) {
    case TVarKind::Empty: return false;
    case TVarKind::Byte:
    case TVarKind::Word:
    case TVarKind::Integer: return u_.i != 0;
    case TVarKind::Float:
    case TVarKind::Date: return u_.d != 0.0;
    case TVarKind::Boolean: return u_.b;
    case TVarKind::String: {
      const std::string_view s = TrimBlanks(RawString());
      double d;
      if (EqualsNoCase(s, "True")) return true;
      if (EqualsNoCase(s, "False")) return false;
      if (TryStrToFloat(s, d)) return d != 0.0;
      RaiseConversionError(*this, TVarKind::Boolean);
    }
  }
  return false;
}

std::string Variant::ToString() const {
  switch (kind_) {
    case TVarKind::Empty: return std::string();
    case TVarKind::Byte:
    case TVarKind::Word:
    case TVarKind::Integer: return IntToStr(u_.i);
    case TVarKind::Float: return FloatToStr(u_.d);
    case TVarKind::Date: return DateTimeToStr(u_.d);
    case TVarKind::Boolean: return u_.b ? "True" : "False";
    case TVarKind::String: return std::string(RawString());
  }
  return std::string();
}

double Variant::ToDate() const {
  if (kind_ != TVarKind::String) return ToFloat();
  double d;
  if (TryStrToFloat(RawString(), d) || TryStrToDateTime(RawString(), d)) return d;
  RaiseConversionError(*this, TVarKind::Date);
}

Variant Variant::AsDate() const { return MakeDate(ToDate()); }

// ---------------------------------------------------------------------------
// Floating-point checks

double CheckFloat(double r) {
  if (std::isnan(r)) RaiseInvalidOperation();
  if (std::isinf(r)) throw EFloatError("Floating point overflow");
  return r;
}

double CheckFloatOp(double r, double a, double b) {
  if (std::isfinite(r) || !std::isfinite(a) || !std::isfinite(b)) return r;
  return CheckFloat(r);
}

double FloatDivide(double a, double b) {
  if (b == 0.0) {
    if (a == 0.0) RaiseInvalidOperation();
    if (!std::isnan(a)) throw EFloatError("Floating point division by zero");
  }
  return CheckFloatOp(a / b, a, b);
}

std::int32_t RoundToInteger(double v) {
  std::int32_t r;
  if (!TryRoundToInteger(v, r)) RaiseConversionError(Variant(v), TVarKind::Integer);
  return r;
}

// ---------------------------------------------------------------------------
// Operations

Variant VarAdd(const Variant &a, const Variant &b) { return Arith(a, b, TArithOp::Add); }
Variant VarSub(const Variant &a, const Variant &b) { return Arith(a, b, TArithOp::Sub); }
Variant VarMul(const Variant &a, const Variant &b) { return Arith(a, b, TArithOp::Mul); }

Variant VarDiv(const Variant &a, const Variant &b) {
  const double x = a.ToFloat(), y = b.ToFloat();
  return Variant(FloatDivide(x, y));
}

Variant VarIntDiv(const Variant &a, const Variant &b) {
  const std::int32_t x = a.ToInteger(), y = b.ToInteger();
  if (y == 0) throw EVariantError("Division by zero");
  if (y == -1) return Variant::FromInt64(-static_cast<std::int64_t>(x));  // -2147483648 div -1 does not fit
  return Variant(x / y);
}

Variant VarMod(const Variant &a, const Variant &b) {
  const std::int32_t x = a.ToInteger(), y = b.ToInteger();
  if (y == 0) throw EVariantError("Division by zero");
  if (y == -1) return Variant(0);
  return Variant(x % y);
}

Variant VarAnd(const Variant &a, const Variant &b) { return Logic(a, b, TLogicOp::And); }
Variant VarOr(const Variant &a, const Variant &b) { return Logic(a, b, TLogicOp::Or); }
Variant VarXor(const Variant &a, const Variant &b) { return Logic(a, b, TLogicOp::Xor); }

Variant VarNot(const Variant &a) {
  switch (a.Kind()) {
    case TVarKind::Boolean: return Variant(!a.RawBool());
    case TVarKind::String: {
      const std::string_view s = TrimBlanks(a.RawString());
      if (EqualsNoCase(s, "True")) return Variant(false);
      if (EqualsNoCase(s, "False")) return Variant(true);
      return Variant(~a.ToInteger());
    }
    default: return Variant(~a.ToInteger());
  }
}

Variant VarNeg(const Variant &a) {
  switch (a.Kind()) {
    case TVarKind::Empty: return Variant();
    case TVarKind::Byte:
    case TVarKind::Word:
    case TVarKind::Integer: return Variant::FromInt64(-static_cast<std::int64_t>(a.RawInt()));
    case TVarKind::Float: return Variant(-a.RawDouble());
    case TVarKind::Date: return Variant::MakeDate(-a.RawDouble());
    case TVarKind::Boolean: return Variant(a.RawBool() ? 1 : 0);
    case TVarKind::String: return Variant(-a.ToFloat());
  }
  return Variant();
}

int VarCompare(const Variant &a, const Variant &b) {
  const TVarKind ka = a.Kind(), kb = b.Kind();
  if (IsIntKind(ka) && IsIntKind(kb)) return CompareInts(a.RawInt(), b.RawInt());
  if (ka == kb) {
    switch (ka) {
      case TVarKind::Empty: return 0;
      case TVarKind::String: {
        const int c = a.RawString().compare(b.RawString());  // byte codes, unsigned
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
      }
      case TVarKind::Boolean: return CompareInts(a.RawBool(), b.RawBool());
      default: return CompareNumbers(a.RawDouble(), b.RawDouble());
    }
  }
  if (ka == TVarKind::String && kb == TVarKind::Empty) return a.RawString().empty() ? 0 : 1;
  if (ka == TVarKind::Empty && kb == TVarKind::String) return b.RawString().empty() ? 0 : -1;
  if (ka == TVarKind::String && kb == TVarKind::Boolean) return CompareInts(a.ToBoolean(), b.RawBool());
  if (ka == TVarKind::Boolean && kb == TVarKind::String) return CompareInts(a.RawBool(), b.ToBoolean());
  // Numbers, and Empty, Boolean or String against a number.
  return CompareNumbers(CompareValue(a), CompareValue(b));
}

bool VarEquals(const Variant &a, const Variant &b) {
  if (a.IsIntegerKind() && b.IsIntegerKind()) return a.RawInt() == b.RawInt();
  return VarCompare(a, b) == 0;
}

// ---------------------------------------------------------------------------
// Number text

std::string IntToStr(std::int64_t v) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof(buf), v);
  return std::string(buf, result.ptr);
}

std::string FloatToStr(double v) { return FloatToStr(v, FormatSettings()); }

std::string FloatToStr(double v, const TFormatSettings &settings) {
  // Significant digits of the general format.
  constexpr int Precision = 15;
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  if (v == 0.0) return "0";

  // "-d.dddddddddddddde-xx": the value rounded to 15 significant digits.
  char buf[40];
  const auto result = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific, Precision - 1);
  const char *p = buf;
  std::string out;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[Precision];
  int count = 0;
  while (*p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  ++p;
  int exponent = 0;
  std::from_chars(*p == '+' ? p + 1 : p, result.ptr, exponent);
  while (count > 1 && digits[count - 1] == '0') --count;

  const char sep = settings.DecimalSeparator;
  if (exponent >= -4 && exponent < Precision) {
    if (exponent >= 0) {
      for (int i = 0; i <= exponent; ++i) out += i < count ? digits[i] : '0';
      if (count > exponent + 1) {
        out += sep;
        out.append(digits + exponent + 1, static_cast<std::size_t>(count - exponent - 1));
      }
    } else {
      out += '0';
      out += sep;
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, static_cast<std::size_t>(count));
    }
  } else {
    out += digits[0];
    if (count > 1) {
      out += sep;
      out.append(digits + 1, static_cast<std::size_t>(count - 1));
    }
    out += 'E';
    out += IntToStr(exponent);
  }
  return out;
}

bool TryStrToInt(std::string_view s, std::int32_t &out) {
  s = TrimBlanks(s);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i < s.size() && s[i] == '$') {
    ++i;
    if (i == s.size()) return false;
    std::uint64_t v = 0;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return false;
      v = v * 16 + static_cast<std::uint64_t>(digit);
      if (v > 0xFFFFFFFFu) return false;
    }
    std::uint32_t bits = static_cast<std::uint32_t>(v);
    if (negative) bits = 0u - bits;
    out = static_cast<std::int32_t>(bits);
    return true;
  }
  if (i == s.size()) return false;
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return false;
    v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (v > 2147483648u) return false;
  }
  if (negative) {
    out = static_cast<std::int32_t>(-static_cast<std::int64_t>(v));
    return true;
  }
  if (v > 2147483647u) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

bool TryStrToFloat(std::string_view s, double &out) { return TryStrToFloat(s, out, FormatSettings()); }

bool TryStrToFloat(std::string_view s, double &out, const TFormatSettings &settings) {
  s = TrimBlanks(s);
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < n && s[i] == '$') {
    std::int32_t v;
    if (!TryStrToInt(s, v)) return false;
    out = v;
    return true;
  }
  // Syntax: digits [separator digits] | separator digits, then [e [sign] digits].
  const std::size_t intStart = i;
  while (i < n && IsDigit(s[i])) ++i;
  const std::size_t intDigits = i - intStart;
  std::size_t fracStart = i, fracDigits = 0;
  if (i < n && s[i] == settings.DecimalSeparator) {
    fracStart = ++i;
    while (i < n && IsDigit(s[i])) ++i;
    fracDigits = i - fracStart;
  }
  if (intDigits + fracDigits == 0) return false;
  std::int64_t exponent = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negativeExponent = s[i++] == '-';
    if (i == n || !IsDigit(s[i])) return false;
    for (; i < n && IsDigit(s[i]); ++i)
      if (exponent < 100000000) exponent = exponent * 10 + (s[i] - '0');
    if (negativeExponent) exponent = -exponent;
  }
  if (i != n) return false;

  // The same text with '.' as the separator, for the locale-free reader;
  // short texts (nearly all) are copied on the stack.
  constexpr std::size_t ShortText = 64;
  char shortCopy[ShortText];
  std::string longCopy;
  char *text = shortCopy;
  if (n > ShortText) {
    longCopy.assign(s);
    text = longCopy.data();
  } else {
    std::memcpy(shortCopy, s.data(), n);
  }
  if (fracStart > intStart + intDigits) text[fracStart - 1] = '.';
  const char *first = text + (text[0] == '+' ? 1 : 0);
  double v;
  const auto result = std::from_chars(first, text + n, v);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large, or too small for any double: decide by the decimal exponent
    // of the first significant digit.
    std::int64_t magnitude = static_cast<std::int64_t>(intDigits) - 1 + exponent;
    std::size_t k = intStart;
    for (; k < intStart + intDigits && s[k] == '0'; ++k) --magnitude;
    if (k == intStart + intDigits)
      for (std::size_t f = fracStart; f < fracStart + fracDigits && s[f] == '0'; ++f) --magnitude;
    if (magnitude >= 0) return false;
    v = s[0] == '-' ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || result.ptr != text + n) {
    return false;
  }
  out = v;
  return true;
}
