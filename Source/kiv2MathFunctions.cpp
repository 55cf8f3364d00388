// kiv2MathFunctions: computations of the math library and its host functions.
#include "kiv2MathFunctions.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

#include "kiv2Variant.h"

// ---------------------------------------------------------------------------
// Floating-point faults. The platform does not trap, so every computation
// checks its own result: a pole (logarithm of zero, cotangent of zero) is a
// division by zero and is tested before computing; afterwards a NaN is an
// invalid operation and an infinity is an overflow. Underflow and loss of
// precision are not errors.

static const char *const ZeroDivideText = "Floating point division by zero";
static const char *const InvalidOpText = "Invalid floating point operation";
static const char *const OverflowText = "Floating point overflow";

// Both helpers are noreturn, so a caller can raise in the middle of a check and go on without an
// else branch or a dummy return value.
[[noreturn]] static void RaiseZeroDivide() { throw EFloatError(ZeroDivideText); }
[[noreturn]] static void RaiseInvalidOp() { throw EFloatError(InvalidOpText); }

// Rounds an extended result to a Float and checks it.
static double Checked(long double r) {
  // The narrowing comes before the tests, so a result that is finite in extended precision but too
  // large for a double has already become an infinity here. Exp(710) is about 2.2e308, above the
  // double limit of about 1.8e308, and is reported as an overflow.
  const double d = static_cast<double>(r);
  // Domain errors of the library functions arrive here as NaN, for example ArcSin(2) or Sqrt(-1).
  // A NaN argument passes through the computation and ends here too.
  if (std::isnan(d))
    RaiseInvalidOp();
  if (std::isinf(d))
    throw EFloatError(OverflowText);
  return d;
}

// Extended-precision pi.
static constexpr long double PiExt = 3.14159265358979323846264338327950288L;

double TMathLib::Sin(double a) { return Checked(std::sin(static_cast<long double>(a))); }
double TMathLib::Sinh(double a) { return Checked(std::sinh(static_cast<long double>(a))); }
double TMathLib::Cos(double a) { return Checked(std::cos(static_cast<long double>(a))); }
double TMathLib::Cosh(double a) { return Checked(std::cosh(static_cast<long double>(a))); }
double TMathLib::Tan(double a) { return Checked(std::tan(static_cast<long double>(a))); }
double TMathLib::Tanh(double a) { return Checked(std::tanh(static_cast<long double>(a))); }
double TMathLib::ArcSin(double v) { return Checked(std::asin(static_cast<long double>(v))); }
double TMathLib::ArcSinh(double v) { return Checked(std::asinh(static_cast<long double>(v))); }
double TMathLib::ArcCos(double v) { return Checked(std::acos(static_cast<long double>(v))); }
double TMathLib::ArcCosh(double v) { return Checked(std::acosh(static_cast<long double>(v))); }
double TMathLib::ArcTan(double v) { return Checked(std::atan2(static_cast<long double>(v), 1.0L)); }

double TMathLib::ArcTanh(double v) {
  // At its poles atanh gives an infinity, which Checked would report as an overflow, so they are
  // caught first. Arguments beyond them, such as 2, give a NaN and become an invalid operation.
  if (v == 1.0 || v == -1.0)
    RaiseZeroDivide();
  return Checked(std::atanh(static_cast<long double>(v)));
}

double TMathLib::Cotan(double a) {
  const long double t = std::tan(static_cast<long double>(a));
  // A zero tangent would make the quotient infinite and be reported as an overflow instead of a
  // division by zero.
  if (t == 0.0L)
    RaiseZeroDivide();
  return Checked(1.0L / t);
}

double TMathLib::Hypot(double x, double y) {
  // hypot scales internally, so squaring large sides does not overflow on the way: Hypot(1e200,
  // 1e200) gives about 1.41e200.
  return Checked(std::hypot(static_cast<long double>(x), static_cast<long double>(y)));
}

double TMathLib::Abs(double v) { return Checked(std::fabs(static_cast<long double>(v))); }
double TMathLib::Exp(double v) { return Checked(std::exp(static_cast<long double>(v))); }

// The natural logarithm with the pole at zero reported as a division by zero.
static long double LnExt(long double v) {
  // Negative zero compares equal to zero and takes this branch too. A NaN fails both comparisons,
  // passes through log and is raised by the caller's Checked.
  if (v == 0.0L)
    RaiseZeroDivide();
  if (v < 0.0L)
    RaiseInvalidOp();
  return std::log(v);
}

double TMathLib::Ln(double v) { return Checked(LnExt(v)); }

double TMathLib::Log2(double v) {
  // Called for its domain checks alone; the value is dropped. Without it Log2(0) would be minus
  // infinity and be reported as an overflow.
  LnExt(v);
  return Checked(std::log2(static_cast<long double>(v)));
}

double TMathLib::Log10(double v) {
  LnExt(v);
  return Checked(std::log10(static_cast<long double>(v)));
}

double TMathLib::LogN(double n, double x) {
  // x is examined before the base, so when both are bad the error is that of x: LogN(0, -1) is an
  // invalid operation, not a division by zero.
  const long double lx = LnExt(x);
  const long double ln = LnExt(n);
  // The logarithm of the base is zero for base 1. LogN(1, 5) is then a division by zero, while
  // LogN(1, 1) has no defined value.
  if (ln == 0.0L) {
    if (lx == 0.0L)
      RaiseInvalidOp(); // 0 / 0
    RaiseZeroDivide();
  }
  return Checked(lx / ln);
}

double TMathLib::Sqrt(double v) { return Checked(std::sqrt(static_cast<long double>(v))); }

double TMathLib::Sqr(double v) {
  const long double e = v;
  return Checked(e * e);
}

// +0.0 for a zero of either sign, so that Int(-0.5) does not print as "-0".
static double PositiveZero(double v) { return v == 0.0 ? 0.0 : v; }

double TMathLib::Int(double v) { return PositiveZero(Checked(std::trunc(v))); }
// The fraction keeps the sign of v: Frac(-2.75) is -0.75. For an infinity the subtraction gives a
// NaN, hence an invalid operation.
double TMathLib::Frac(double v) { return PositiveZero(Checked(v - std::trunc(v))); }

// The 64-bit integer of an already integral value, reduced to its low 32
// bits. A value outside the 64-bit range is an invalid operation.
static std::int32_t Low32(double integral) {
  constexpr double Limit = 9223372036854775808.0; // 2^63
  // The limits are not symmetric: 2^63 does not fit in the 64-bit integer but -2^63 does. NaN
  // fails both comparisons and needs its own test, because converting such values to an integer is
  // undefined.
  if (std::isnan(integral) || integral >= Limit || integral < -Limit)
    RaiseInvalidOp();
  const auto wide = static_cast<std::int64_t>(integral);
  // Going through unsigned types makes the reduction modulo 2^32. 4294967301 becomes 5, and
  // 3000000000 becomes -1294967296.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
}

std::int32_t TMathLib::Trunc(double v) { return Low32(std::trunc(v)); }

std::int32_t TMathLib::Round(double v) {
  if (std::isnan(v) || std::isinf(v))
    RaiseInvalidOp();
  double whole;
  // modf gives both parts the sign of v; the absolute value lets one test serve both signs.
  const double rest = std::fabs(std::modf(v, &whole)); // modf is exact
  // 2.5 stays at the even 2, 3.5 goes to 4 and -3.5 to -4. Comparing the exact fraction avoids
  // adding 0.5, which would round 0.49999999999999994 up to 1.
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0))
    whole += v < 0.0 ? -1.0 : 1.0;
  return Low32(whole);
}

double TMathLib::Power(double base, double exponent) {
  // This test comes first, so Power(0, 0) is 1, and so is any base, even NaN, with exponent zero.
  if (exponent == 0.0)
    return 1.0;
  // Without this, a fractional exponent such as in Power(0, 0.5) would reach LnExt and raise a
  // division by zero.
  if (base == 0.0 && exponent > 0.0)
    return 0.0;
  constexpr double MaxIntExponent = 2147483647.0;
  // Whole exponents avoid the logarithm, so negative bases work here: Power(-2, 3) is -8. The
  // bound keeps the conversion below within 32 bits and sends infinite exponents to the logarithm
  // path.
  if (std::trunc(exponent) == exponent && std::fabs(exponent) <= MaxIntExponent) {
    // Repeated squaring of the base.
    auto n = static_cast<std::uint32_t>(std::fabs(exponent));
    long double factor = base;
    long double result = 1.0L;
    while (n != 0) {
      // Each set bit of n multiplies in the matching power of the base. For 3^5, n is binary 101:
      // result becomes 3, factor goes to 9 and then 81, and the last bit gives 3 * 81 = 243.
      if (n & 1u)
        result *= factor;
      n >>= 1;
      if (n != 0)
        factor *= factor;
    }
    if (exponent < 0.0) {
      // Reached by a zero base, as in Power(0, -1), and also when the power of a tiny base has
      // underflowed to zero.
      if (result == 0.0L)
        RaiseZeroDivide();
      result = 1.0L / result;
    }
    return Checked(result);
  }
  // Only positive bases get through LnExt; a negative base with a fractional exponent is an
  // invalid operation.
  return Checked(std::exp(exponent * LnExt(base)));
}

double TMathLib::DegToRad(double a) { return Checked(a * (PiExt / 180.0L)); }
double TMathLib::RadToDeg(double a) { return Checked(a * (180.0L / PiExt)); }
// Max and Min skip Checked and raise nothing. A comparison with NaN is false, so v2 is returned:
// Max(NaN, 1) is 1, but Max(1, NaN) is NaN.
double TMathLib::Max(double v1, double v2) { return v1 > v2 ? v1 : v2; }
double TMathLib::Min(double v1, double v2) { return v1 < v2 ? v1 : v2; }
double TMathLib::Pi() { return static_cast<double>(PiExt); }

// ---------------------------------------------------------------------------
// The random generator. The seed is shared by every program of the process;
// it is atomic so that programs running on different threads never tear it,
// and each draw advances it exactly once.

static std::atomic<std::uint32_t> RandSeedState{0};

std::uint32_t TRandomGenerator::Advance() {
  std::uint32_t seed = RandSeedState.load(std::memory_order_relaxed);
  std::uint32_t next = NextSeed(seed);
  // A failed exchange, whether another thread drew first or the weak form failed by itself,
  // reloads seed with the current value, so next must be computed again. Relaxed order suffices
  // because the seed guards no other data.
  while (!RandSeedState.compare_exchange_weak(seed, next, std::memory_order_relaxed))
    next = NextSeed(seed);
  return next;
}

std::int32_t TRandomGenerator::Seed() {
  return static_cast<std::int32_t>(RandSeedState.load(std::memory_order_relaxed));
}

void TRandomGenerator::SetSeed(std::int32_t seed) {
  RandSeedState.store(static_cast<std::uint32_t>(seed), std::memory_order_relaxed);
}

double TRandomGenerator::Random() {
  constexpr double TwoPowMinus32 = 1.0 / 4294967296.0;
  // The largest seed gives (2^32 - 1) / 2^32, which a double holds exactly, so 1 is not reached.
  // From seed 0 the first draw is 2^-32.
  return static_cast<double>(Advance()) * TwoPowMinus32;
}

// A negative range draws from (range, 0]: the draw of its magnitude, negated,
// rather than a number far outside the range.
std::int32_t TRandomGenerator::RandomInt(std::int32_t range) {
  // Subtracting in unsigned arithmetic also gives the magnitude of the lowest integer, 2147483648,
  // where a signed negation would overflow.
  const std::uint32_t magnitude =
      range < 0 ? 0u - static_cast<std::uint32_t>(range) : static_cast<std::uint32_t>(range);
  // The seed acts as a fraction of 2^32: with a new seed of 2147483648 and range 10 the upper half
  // is 5. Range 0 yields 0 but still advances the seed.
  const std::uint64_t product = static_cast<std::uint64_t>(Advance()) * magnitude;
  const auto drawn = static_cast<std::int64_t>(product >> 32);
  return static_cast<std::int32_t>(range < 0 ? -drawn : drawn);
}

void TRandomGenerator::Randomize() {
  const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  RandSeedState.store(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks)), std::memory_order_relaxed);
}

double TRandomGenerator::RandG(double mean, double stdDev) {
  long double u1, s;
  do {
    // Maps a draw from [0, 1) to [-1, 1). Pairs outside the unit circle are thrown away, so one
    // call uses two or more draws and advances the seed by a varying, even number of steps.
    u1 = 2.0L * Random() - 1.0L;
    const long double u2 = 2.0L * Random() - 1.0L;
    s = u1 * u1 + u2 * u2;
  } while (s >= 1.0L);
  // s = 0 only when both draws were exactly 0.5, which the generator cannot
  // produce twice in a row; the check keeps the logarithm defined regardless.
  if (s == 0.0L)
    return mean;
  // With u1 = u2 = 0.5, s is 0.5 and the root about 1.665, giving a deviate of 0.833; mean 10 and
  // stdDev 2 then yield about 11.67.
  return Checked(u1 * std::sqrt(-2.0L * std::log(s) / s) * stdDev + mean);
}

// ---------------------------------------------------------------------------
// Host functions

Variant PiValue() { return Variant(TMathLib::Pi()); }

Variant RandomizeNow() {
  TRandomGenerator::Randomize();
  return Variant();
}

void THypotFunc::Invoke(TCallArgs &args) {
  // Reading the first argument into a local fixes the order of the conversions, since C++ leaves
  // the order in which a call's arguments are evaluated open. The other two-argument functions
  // below do the same.
  const double x = args[0].ToFloat();
  args.Result(Variant(TMathLib::Hypot(x, args[1].ToFloat())));
}

void TLogNFunc::Invoke(TCallArgs &args) {
  const double n = args[0].ToFloat();
  args.Result(Variant(TMathLib::LogN(n, args[1].ToFloat())));
}

void TTruncFunc::Invoke(TCallArgs &args) { args.Result(Variant(TMathLib::Trunc(args[0].ToFloat()))); }
void TRoundFunc::Invoke(TCallArgs &args) { args.Result(Variant(TMathLib::Round(args[0].ToFloat()))); }

void TPowerFunc::Invoke(TCallArgs &args) {
  const double base = args[0].ToFloat();
  args.Result(Variant(TMathLib::Power(base, args[1].ToFloat())));
}

void TMaxFunc::Invoke(TCallArgs &args) {
  const double v1 = args[0].ToFloat();
  args.Result(Variant(TMathLib::Max(v1, args[1].ToFloat())));
}

void TMinFunc::Invoke(TCallArgs &args) {
  const double v1 = args[0].ToFloat();
  args.Result(Variant(TMathLib::Min(v1, args[1].ToFloat())));
}

void TRandomFunc::Invoke(TCallArgs &args) { args.Result(Variant(TRandomGenerator::Random())); }

void TRandomIntFunc::Invoke(TCallArgs &args) {
  args.Result(Variant(TRandomGenerator::RandomInt(args[0].ToInteger())));
}

void TRandGFunc::Invoke(TCallArgs &args) {
  const double mean = args[0].ToFloat();
  args.Result(Variant(TRandomGenerator::RandG(mean, args[1].ToFloat())));
}

void TRandSeedFunc::Invoke(TCallArgs &args) { args.Result(Variant(TRandomGenerator::Seed())); }
void TSetRandSeedFunc::Invoke(TCallArgs &args) { TRandomGenerator::SetSeed(args[0].ToInteger()); }

void RegisterMathFunctions() {
  const std::string F = "Float", I = "Integer";
  // The braces list parameter names and types in pairs, followed by the result type. Their order
  // must match the args indexes in Invoke: for LogN, n is args[0] and x is args[1].
  RegisterInternalFunction<TSinFunc>("Sin", {"a", F}, F);
  RegisterInternalFunction<TSinhFunc>("Sinh", {"a", F}, F);
  RegisterInternalFunction<TCosFunc>("Cos", {"a", F}, F);
  RegisterInternalFunction<TCoshFunc>("Cosh", {"a", F}, F);
  RegisterInternalFunction<TTanFunc>("Tan", {"a", F}, F);
  RegisterInternalFunction<TTanhFunc>("Tanh", {"a", F}, F);
  RegisterInternalFunction<TArcSinFunc>("ArcSin", {"v", F}, F);
  RegisterInternalFunction<TArcSinhFunc>("ArcSinh", {"v", F}, F);
  RegisterInternalFunction<TArcCosFunc>("ArcCos", {"v", F}, F);
  RegisterInternalFunction<TArcCoshFunc>("ArcCosh", {"v", F}, F);
  RegisterInternalFunction<TArcTanFunc>("ArcTan", {"v", F}, F);
  RegisterInternalFunction<TArcTanhFunc>("ArcTanh", {"v", F}, F);
  RegisterInternalFunction<TCotanFunc>("Cotan", {"a", F}, F);
  RegisterInternalFunction<THypotFunc>("Hypot", {"x", F, "y", F}, F);
  RegisterInternalFunction<TAbsFunc>("Abs", {"v", F}, F);
  RegisterInternalFunction<TExpFunc>("Exp", {"v", F}, F);
  RegisterInternalFunction<TLnFunc>("Ln", {"v", F}, F);
  RegisterInternalFunction<TLog2Func>("Log2", {"v", F}, F);
  RegisterInternalFunction<TLog10Func>("Log10", {"v", F}, F);
  RegisterInternalFunction<TLogNFunc>("LogN", {"n", F, "x", F}, F);
  RegisterInternalFunction<TSqrtFunc>("Sqrt", {"v", F}, F);
  RegisterInternalFunction<TSqrFunc>("Sqr", {"v", F}, F);
  RegisterInternalFunction<TIntFunc>("Int", {"v", F}, F);
  RegisterInternalFunction<TFracFunc>("Frac", {"v", F}, F);
  RegisterInternalFunction<TTruncFunc>("Trunc", {"v", F}, I);
  RegisterInternalFunction<TRoundFunc>("Round", {"v", F}, I);
  RegisterInternalFunction<TPowerFunc>("Power", {"base", F, "exponent", F}, F);
  RegisterInternalFunction<TDegToRadFunc>("DegToRad", {"a", F}, F);
  RegisterInternalFunction<TRadToDegFunc>("RadToDeg", {"a", F}, F);
  RegisterInternalFunction<TMaxFunc>("Max", {"v1", F, "v2", F}, F);
  RegisterInternalFunction<TMinFunc>("Min", {"v1", F, "v2", F}, F);
  RegisterInternalFunction<TPiFunc>("Pi", {}, F);
  RegisterInternalFunction<TRandomFunc>("Random", {}, F);
  RegisterInternalFunction<TRandomIntFunc>("RandomInt", {"range", I}, I);
  RegisterInternalFunction<TRandomizeFunc>("Randomize", {}, "");
  RegisterInternalFunction<TRandGFunc>("RandG", {"mean", F, "stdDev", F}, F);
  RegisterInternalFunction<TRandSeedFunc>("RandSeed", {}, I);
  RegisterInternalFunction<TSetRandSeedFunc>("SetRandSeed", {"seed", I}, "");
}
