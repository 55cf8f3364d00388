// kiv2MathFunctions: the math library of the "Internal" unit. Elementary
// functions, rounding, powers and logarithms, angle conversion and the
// process-wide pseudo-random generator.
//
// The computations live in TMathLib so that a host function's Execute, its
// dedicated node and compile-time folding all share one implementation. They
// work in extended precision and raise EFloatError with the engine's texts
// when a result is invalid, infinite by a division by zero, or overflows.
#pragma once

#include <cstdint>

#include "kiv2LibraryFunctions.h"

class TMathLib {
public:
  static double Sin(double a);
  static double Sinh(double a);
  static double Cos(double a);
  static double Cosh(double a);
  static double Tan(double a);
  static double Tanh(double a);
  static double ArcSin(double v);
  static double ArcSinh(double v);
  static double ArcCos(double v);
  static double ArcCosh(double v);
  static double ArcTan(double v);   // the angle of the point (1, v)
  static double ArcTanh(double v);
  static double Cotan(double a);
  static double Hypot(double x, double y);
  static double Abs(double v);
  static double Exp(double v);
  static double Ln(double v);
  static double Log2(double v);
  static double Log10(double v);
  static double LogN(double n, double x);
  static double Sqrt(double v);
  static double Sqr(double v);
  static double Int(double v);      // toward zero, as a float
  static double Frac(double v);     // v - Int(v)
  // Both go through a 64-bit integer and keep its low 32 bits.
  static std::int32_t Trunc(double v);
  static std::int32_t Round(double v); // ties to the even neighbour
  static double Power(double base, double exponent);
  static double DegToRad(double a);
  static double RadToDeg(double a);
  static double Max(double v1, double v2);
  static double Min(double v1, double v2);
  static double Pi();
};

// The random generator: one 32-bit seed for the whole process, 0 at start.
// Every draw first advances the seed with the linear congruential step
// seed := seed * 134775813 + 1 (mod 2^32), so a given seed always yields the
// same sequence.
class TRandomGenerator {
public:
  static constexpr std::uint32_t Multiplier = 134775813;

  static std::uint32_t NextSeed(std::uint32_t seed) { return seed * Multiplier + 1u; }

  static std::int32_t Seed();              // read as signed 32-bit
  static void SetSeed(std::int32_t seed);  // the argument's 32 bits
  // [0, 1): the new seed times 2^-32.
  static double Random();
  // The upper 32 bits of new seed * range (both unsigned 32-bit).
  static std::int32_t RandomInt(std::int32_t range);
  // Seeds from the high-resolution clock.
  static void Randomize();
  // Normally distributed (polar method).
  static double RandG(double mean, double stdDev);

private:
  static std::uint32_t Advance();
};

// ---------------------------------------------------------------------------
// Host functions and their dedicated nodes

// One-parameter Float functions with a dedicated node and folding.
#define KIV2_MATH_NODE(Name) KIV2_UNARY_FUNCTION(Name, FloatOfFloat<TMathLib::Name>)
KIV2_MATH_NODE(Sin)
KIV2_MATH_NODE(Sinh)
KIV2_MATH_NODE(Cos)
KIV2_MATH_NODE(Cosh)
KIV2_MATH_NODE(Tan)
KIV2_MATH_NODE(Tanh)
KIV2_MATH_NODE(ArcSin)
KIV2_MATH_NODE(ArcSinh)
KIV2_MATH_NODE(ArcCos)
KIV2_MATH_NODE(ArcCosh)
KIV2_MATH_NODE(ArcTan)
KIV2_MATH_NODE(ArcTanh)
KIV2_MATH_NODE(Cotan)
KIV2_MATH_NODE(Abs)
KIV2_MATH_NODE(Exp)
KIV2_MATH_NODE(Ln)
KIV2_MATH_NODE(Log2)
KIV2_MATH_NODE(Log10)
KIV2_MATH_NODE(Sqrt)
KIV2_MATH_NODE(Sqr)
KIV2_MATH_NODE(Int)
KIV2_MATH_NODE(Frac)
KIV2_MATH_NODE(DegToRad)
KIV2_MATH_NODE(RadToDeg)
#undef KIV2_MATH_NODE

// Pi and Randomize: calls always become their nodes.
Variant PiValue();
Variant RandomizeNow();  // seeds the generator; no value

KIV2_NULLARY_FUNCTION(Pi, PiValue)
KIV2_NULLARY_FUNCTION(Randomize, RandomizeNow)

// The functions without a dedicated node.
KIV2_HOST_FUNCTION(Hypot)
KIV2_HOST_FUNCTION(LogN)
KIV2_HOST_FUNCTION(Trunc)
KIV2_HOST_FUNCTION(Round)
KIV2_HOST_FUNCTION(Power)
KIV2_HOST_FUNCTION(Max)
KIV2_HOST_FUNCTION(Min)
KIV2_HOST_FUNCTION(Random)
KIV2_HOST_FUNCTION(RandomInt)
KIV2_HOST_FUNCTION(RandG)
KIV2_HOST_FUNCTION(RandSeed)
KIV2_HOST_FUNCTION(SetRandSeed)

// Registers the 38 math functions with the "Internal" unit; called once at
// start-up.
void RegisterMathFunctions();
