// kiv2Variant: the variant cell every piece of script data lives in, and the
// operations the engine performs on cells.
//
// A cell is 16 bytes: a kind tag and an 8-byte payload. Scalars are held
// inline; strings point to a shared, reference-counted byte buffer, so copying
// a cell never copies string bytes (strings still behave as values: a shared
// buffer is never written to). Cells belong to the thread that runs their
// program, so the count is not atomic. The empty string needs no buffer.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The kinds a cell can hold. Byte and Word are the 8-bit and 16-bit unsigned
// integer kinds: they behave exactly like Integer everywhere.
enum class TVarKind : std::uint8_t { Empty, Byte, Word, Integer, Float, Date, String, Boolean };

// The name of a kind as the error texts show it ("Integer", "DateTime", ...).
const char *VarKindName(TVarKind kind) noexcept;

// The variant library's conversion error (a value that cannot become the asked
// kind, an integer conversion out of 32-bit range, an integer division by zero).
// Texts: "Could not convert 'abc' to Integer", "Could not convert 3E10 to
// Integer", "Division by zero".
class EVariantError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Floating-point faults, detected by the engine since the platform does not trap
// them. Texts: "Floating point division by zero", "Invalid floating point
// operation", "Floating point overflow".
class EFloatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A text that is not a valid date, time or number for the text-to-value
// functions of the libraries, and the encoding of impossible dates and times.
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The engine's stand-in for the user's locale: one object with fixed defaults
// that a host may change. Results never depend on the machine's locale.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongDateFormat = "dddd, mmmm d, yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string LongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};
  std::string ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string LongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  // Reading a year written with one or two digits: it is placed in the hundred
  // years that start this many years before the current year (50 in 2025:
  // 1975..2074). 0 places it in the current century.
  int TwoDigitYearCenturyWindow = 50;
};

// The settings every conversion uses. Hosts change them before compiling or
// running; the engine only reads them.
TFormatSettings &FormatSettings();

// A cell's value as two machine words, so that it travels in registers
// between the specialised nodes of a prepared tree: the kind and the payload
// (an integer sign-free in the low 32 bits, a double's bits, a string's
// reference). Like a cell it owns its string reference; whoever receives one
// either stores it (Variant::AssignRaw, Variant::FromRaw) or frees it
// (FreeRaw). The kind RawRaise marks a script exception in flight.
struct TRaw {
  std::uint64_t Kind;
  std::uint64_t Bits;
};
inline constexpr std::uint64_t RawRaise = 0xFF;

class Variant {
public:
  Variant() noexcept : kind_(TVarKind::Empty) { u_.i64 = 0; }
  Variant(std::int32_t v) noexcept : kind_(TVarKind::Integer) { u_.i64 = 0; u_.i = v; }
  Variant(double v) noexcept : kind_(TVarKind::Float) { u_.d = v; }
  Variant(bool v) noexcept : kind_(TVarKind::Boolean) { u_.i64 = 0; u_.b = v; }
  Variant(std::string_view s);
  Variant(const std::string &s) : Variant(std::string_view(s)) {}
  Variant(const char *s) : Variant(std::string_view(s)) {}
  Variant(const Variant &o) noexcept : kind_(o.kind_), u_(o.u_) { if (kind_ == TVarKind::String) Retain(); }
  Variant(Variant &&o) noexcept : kind_(o.kind_), u_(o.u_) { o.kind_ = TVarKind::Empty; o.u_.i64 = 0; }
  ~Variant() { if (kind_ == TVarKind::String) Release(); }
  Variant &operator=(const Variant &o) noexcept {
    if (o.kind_ == TVarKind::String) o.Retain();  // first, so that v = v is safe
    if (kind_ == TVarKind::String) Release();
    kind_ = o.kind_;
    u_ = o.u_;
    return *this;
  }
  Variant &operator=(Variant &&o) noexcept {
    if (this != &o) {
      if (kind_ == TVarKind::String) Release();
      kind_ = o.kind_;
      u_ = o.u_;
      o.kind_ = TVarKind::Empty;
      o.u_.i64 = 0;
    }
    return *this;
  }

  static Variant MakeByte(std::uint8_t v) noexcept { return Variant(TVarKind::Byte, v); }
  static Variant MakeWord(std::uint16_t v) noexcept { return Variant(TVarKind::Word, v); }
  static Variant MakeDate(double days) noexcept { Variant r(days); r.kind_ = TVarKind::Date; return r; }
  // The Integer kind when v fits 32 bits, else the Float kind with v's value:
  // the result of integer arithmetic whose exact result may overflow.
  static Variant FromInt64(std::int64_t v) noexcept {
    if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<std::int32_t>(v));
    return Variant(static_cast<double>(v));
  }

  TVarKind Kind() const noexcept { return kind_; }
  bool IsEmpty() const noexcept { return kind_ == TVarKind::Empty; }
  bool IsIntegerKind() const noexcept { return kind_ >= TVarKind::Byte && kind_ <= TVarKind::Integer; }
  bool IsFloat() const noexcept { return kind_ == TVarKind::Float; }
  bool IsDate() const noexcept { return kind_ == TVarKind::Date; }
  bool IsString() const noexcept { return kind_ == TVarKind::String; }
  bool IsBoolean() const noexcept { return kind_ == TVarKind::Boolean; }
  // Integer kinds, Float and Date.
  bool IsNumeric() const noexcept { return kind_ >= TVarKind::Byte && kind_ <= TVarKind::Date; }

  // Raw payload access; the caller has checked the kind. An Empty cell's
  // payload is always zero, so RawInt of Empty is 0.
  std::int32_t RawInt() const noexcept { assert(IsIntegerKind() || IsEmpty()); return u_.i; }
  double RawDouble() const noexcept { assert(IsFloat() || IsDate()); return u_.d; }
  bool RawBool() const noexcept { assert(IsBoolean()); return u_.b; }
  std::string_view RawString() const noexcept {
    assert(IsString());
    return u_.s ? std::string_view(u_.s->Chars(), u_.s->Length) : std::string_view();
  }

  // Conversions of the variant library (the rules are listed in the .cpp).
  std::int32_t ToInteger() const;   // rounds ties to even, EVariantError outside 32 bits
  double ToFloat() const;
  bool ToBoolean() const;
  std::string ToString() const;     // empty gives ""
  double ToDate() const;            // the value's number taken as days since 1899-12-30
  Variant AsDate() const;           // change kind to date

  void Clear() noexcept { if (kind_ == TVarKind::String) Release(); kind_ = TVarKind::Empty; u_.i64 = 0; }

  // The value as a TRaw: a copy (a string gains a reference) or the value
  // itself (this cell becomes empty).
  TRaw CopyRaw() const noexcept {
    if (kind_ == TVarKind::String) Retain();
    return TRaw{static_cast<std::uint64_t>(kind_), static_cast<std::uint64_t>(u_.i64)};
  }
  TRaw TakeRaw() noexcept {
    const TRaw raw{static_cast<std::uint64_t>(kind_), static_cast<std::uint64_t>(u_.i64)};
    kind_ = TVarKind::Empty;
    u_.i64 = 0;
    return raw;
  }
  // The value's words without a reference of their own (valid while this
  // cell keeps its value).
  TRaw PeekRaw() const noexcept { return TRaw{static_cast<std::uint64_t>(kind_), static_cast<std::uint64_t>(u_.i64)}; }
  // Takes a TRaw over (not RawRaise).
  static Variant FromRaw(TRaw raw) noexcept {
    Variant v;
    v.kind_ = static_cast<TVarKind>(raw.Kind);
    v.u_.i64 = static_cast<std::int64_t>(raw.Bits);
    return v;
  }
  void AssignRaw(TRaw raw) noexcept {
    if (kind_ == TVarKind::String) Release();
    kind_ = static_cast<TVarKind>(raw.Kind);
    u_.i64 = static_cast<std::int64_t>(raw.Bits);
  }
  // A TRaw of its own for words that only peek at a cell's value.
  static TRaw ShareRaw(TRaw raw) noexcept {
    Variant borrowed = FromRaw(raw);
    const TRaw copy = borrowed.CopyRaw();
    borrowed.TakeRaw();
    return copy;
  }
  static void FreeRaw(TRaw raw) noexcept {
    if (raw.Kind == static_cast<std::uint64_t>(TVarKind::String)) FromRaw(raw);  // the temporary releases it
  }
  static TRaw RawInt(std::int32_t v) noexcept {
    return TRaw{static_cast<std::uint64_t>(TVarKind::Integer), static_cast<std::uint32_t>(v)};
  }
  static TRaw RawFloat(double v) noexcept {
    TRaw raw{static_cast<std::uint64_t>(TVarKind::Float), 0};
    __builtin_memcpy(&raw.Bits, &v, sizeof v);
    return raw;
  }
  static TRaw RawBool(bool v) noexcept { return TRaw{static_cast<std::uint64_t>(TVarKind::Boolean), v ? 1u : 0u}; }
  // The Integer kind when v fits 32 bits, else the Float kind with v's value.
  static TRaw RawInt64(std::int64_t v) noexcept {
    if (v >= INT32_MIN && v <= INT32_MAX) return RawInt(static_cast<std::int32_t>(v));
    return RawFloat(static_cast<double>(v));
  }
  static bool RawIsInteger(TRaw raw) noexcept {
    return raw.Kind - static_cast<std::uint64_t>(TVarKind::Byte) <=
           static_cast<std::uint64_t>(TVarKind::Integer) - static_cast<std::uint64_t>(TVarKind::Byte);
  }
  static std::int32_t RawIntOf(TRaw raw) noexcept { return static_cast<std::int32_t>(raw.Bits); }
  static double RawFloatOf(TRaw raw) noexcept {
    double v;
    __builtin_memcpy(&v, &raw.Bits, sizeof v);
    return v;
  }

  // The longest text a cell holds: positions and lengths are 32-bit
  // Integers. Longer texts raise EScriptError (StringTooLongMessage).
  static constexpr std::size_t MaxStringLength = 0x7FFFFFFF;
  // Appends to a String cell (an empty cell counts as ""); writes in place when
  // this cell is the only owner of its buffer and it has room, so building a
  // text piece by piece in one cell is linear.
  void AppendString(std::string_view s);
  // A String cell holding a followed by b, built with one allocation.
  static Variant Concat(std::string_view a, std::string_view b);

private:
  // The shared text: header followed by Length bytes and a terminating 0.
  struct StrRep {
    std::uint32_t Refs;
    std::uint32_t Charged;  // counted by the memory meter of a run
    std::size_t Length;
    std::size_t Room;  // bytes available for text, not counting the 0
    char *Chars() noexcept { return reinterpret_cast<char *>(this + 1); }
    static StrRep *Create(std::string_view s, std::size_t room);
    static void Destroy(StrRep *rep) noexcept;
  };
  Variant(TVarKind kind, std::int32_t v) noexcept : kind_(kind) { u_.i64 = 0; u_.i = v; }
  void Retain() const noexcept { if (u_.s) ++u_.s->Refs; }
  void Release() noexcept { if (u_.s && --u_.s->Refs == 0) StrRep::Destroy(u_.s); }
  TVarKind kind_;
  union {
    std::int32_t i;
    double d;
    bool b;
    StrRep *s;
    std::int64_t i64;
  } u_;
};

static_assert(sizeof(Variant) == 16, "a cell is 16 bytes");

// A growable array of cells with value semantics per cell.
using TData = std::vector<Variant>;

// Arithmetic and logic of the variant library. Integer kinds combine as 32-bit
// integers and are redone in floating point when the exact result does not fit;
// Float results are checked for overflow and invalid operations.
Variant VarAdd(const Variant &a, const Variant &b);
Variant VarSub(const Variant &a, const Variant &b);
Variant VarMul(const Variant &a, const Variant &b);
Variant VarDiv(const Variant &a, const Variant &b);      // always Float
Variant VarIntDiv(const Variant &a, const Variant &b);   // div
Variant VarMod(const Variant &a, const Variant &b);      // mod
Variant VarAnd(const Variant &a, const Variant &b);
Variant VarOr(const Variant &a, const Variant &b);
Variant VarXor(const Variant &a, const Variant &b);
Variant VarNot(const Variant &a);                        // boolean not, bitwise for integers
Variant VarNeg(const Variant &a);                        // unary minus

// Comparison: -1, 0 or 1 (a < b, a = b, a > b). Values without an order
// relation (a NaN) give 1: they are unequal, not less and not less or equal,
// but "greater" and "greater or equal" hold, which is exactly the outcome the
// comparison operators give to unordered values.
int VarCompare(const Variant &a, const Variant &b);
bool VarEquals(const Variant &a, const Variant &b);

// Checked float result: raises EFloatError for an infinite ("Floating point
// overflow") or NaN ("Invalid floating point operation") result. Used by every
// floating-point operation of the engine on finite operands.
double CheckFloat(double r);
// The same check for the result of an operation on a and b: a result that is
// not finite only counts as a fault when both operands were finite.
double CheckFloatOp(double r, double a, double b);
// a / b with the division faults: x / 0 with x <> 0 raises "Floating point
// division by zero", 0 / 0 "Invalid floating point operation".
double FloatDivide(double a, double b);

// Rounds to the nearest integer, ties to even, with the 32-bit range check
// (EVariantError naming the value otherwise).
std::int32_t RoundToInteger(double v);

// Number formatting and parsing of the engine, using FormatSettings().
// General format with at most 15 significant digits: plain notation for
// decimal exponents -5 < e < 15 ("0.0001", "123456.789"), else mantissa and
// exponent ("1E15", "1.5E-7", "-2.5E-5"); "NAN", "INF", "-INF".
std::string FloatToStr(double v);
std::string FloatToStr(double v, const TFormatSettings &settings);
// Blanks around, a sign, digits, the decimal separator, an exponent; also an
// integer in the forms TryStrToInt reads.
bool TryStrToFloat(std::string_view s, double &out);
bool TryStrToFloat(std::string_view s, double &out, const TFormatSettings &settings);
// Blanks around, a sign, decimal digits or '$' and up to 8 hexadecimal digits
// (taken as a 32-bit pattern: "$FFFFFFFF" is -1); the value must fit 32 bits.
bool TryStrToInt(std::string_view s, std::int32_t &out);
std::string IntToStr(std::int64_t v);
