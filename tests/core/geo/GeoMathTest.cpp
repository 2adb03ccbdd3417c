/*
 * Checks the module's own sine and cosine, atan2, log, atanh and small-argument sinh. It tests
 * exact results at special inputs and that the odd functions are odd to the bit, and, away from
 * Windows, that each stays within one ulp of the C library (atanh within two). UlpsApart measures
 * a gap in steps of the double spacing just above the reference's magnitude: with a reference of
 * 1.0, a difference of 2^-52 is 1 ulp.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "GeoMath.h"

namespace pelmora {
namespace {

// Units in the last place of `reference` between the two values.
double UlpsApart(double value, double reference) {
  // Equal values count as 0 apart before dividing, so +0 against -0, or equal infinities, give 0
  // and never NaN.
  if (value == reference) return 0;
  const double a = std::fabs(reference);
  // The divisor is the ulp on the upper side of |reference|; for a reference of 0 it is the
  // smallest subnormal, so any nonzero value counts as enormously far.
  return std::fabs(value - reference) / (std::nextafter(a, std::numeric_limits<double>::infinity()) - a);
}

TEST(GeoMathTest, ExactValues) {
  double s = 1;
  double c = 0;
  GeoSinCos(0.0, s, c);
  EXPECT_EQ(s, 0.0);
  EXPECT_EQ(c, 1.0);
  // Sine is odd, so -0.0 must come back as a negative zero.
  GeoSinCos(-0.0, s, c);
  EXPECT_TRUE(std::signbit(s));
  EXPECT_EQ(GeoAtan2(0, 1), 0.0);
  EXPECT_EQ(GeoAtan2(0, 0), 0.0);
  EXPECT_EQ(GeoAtan2(1, 0), 1.5707963267948966);
  EXPECT_EQ(GeoAtan2(-1, 0), -1.5707963267948966);
  EXPECT_EQ(GeoAtan2(1, 1), 0.78539816339744828);
  EXPECT_EQ(GeoAtan2(0, -1), 3.1415926535897931);
  EXPECT_EQ(GeoLog(1), 0.0);
  EXPECT_EQ(GeoLog(2), 0.69314718055994529);
  EXPECT_EQ(GeoAtanh(0), 0.0);
  EXPECT_EQ(GeoSinhSmall(0), 0.0);
  // Odd functions are odd to the bit.
  for (const double x : {1e-300, 1e-9, 0.1, 0.17157, 0.2, 0.5, 0.9, 0.999999}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(GeoAtanh(-x), -GeoAtanh(x));
    EXPECT_EQ(GeoAtan2(-x, 1), -GeoAtan2(x, 1));
    double s1, c1, s2, c2;
    GeoSinCos(x * 3, s1, c1);
    GeoSinCos(-x * 3, s2, c2);
    EXPECT_EQ(s1, -s2);
    EXPECT_EQ(c1, c2);
  }
}

#ifndef _WIN32
// Against the system's library, which is within an ulp of the true values on Linux. (The
// Windows runtime's functions are less exact, which is why the module has its own.)
TEST(GeoMathTest, WithinAnUlpOfTheSystemsLibrary) {
  std::uint64_t state = 7;
  auto next = [&state] {
    // A 64-bit linear congruential step from a fixed seed; the top 53 bits of the state become a
    // double in [0, 1), so every build draws the same inputs.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  double sine = 0, cosine = 0, atan2 = 0, log = 0, atanh = 0, sinh = 0;
  for (int i = 0; i < 200000; ++i) {
    const double x = -8 + 16 * next();
    double s, c;
    GeoSinCos(x, s, c);
    sine = std::max(sine, UlpsApart(s, std::sin(x)));
    cosine = std::max(cosine, UlpsApart(c, std::cos(x)));
    const double y = -3 + 6 * next();
    const double z = -3 + 6 * next();
    atan2 = std::max(atan2, UlpsApart(GeoAtan2(y, z), std::atan2(y, z)));
    // w spans roughly e^-700 to e^700, nearly the whole normal range of doubles.
    const double w = std::exp(-700 + 1400 * next());
    log = std::max(log, UlpsApart(GeoLog(w), std::log(w)));
    const double t = -0.9999 + 1.9998 * next();
    atanh = std::max(atanh, UlpsApart(GeoAtanh(t), std::atanh(t)));
    const double u = -0.01 + 0.02 * next();
    sinh = std::max(sinh, UlpsApart(GeoSinhSmall(u), std::sinh(u)));
  }
  EXPECT_LE(sine, 1);
  EXPECT_LE(cosine, 1);
  EXPECT_LE(atan2, 1);
  EXPECT_LE(log, 1);
  EXPECT_LE(atanh, 2);
  EXPECT_LE(sinh, 1);
  // Near the boundaries of the reductions, where a wrong constant shows first.
  for (const double x : {0.7853981633974483, 0.78539816339744839, 2.356194490192345, 3.141592653589793,
                         1.5707963267948966, 0.3, 0.29999999999999999, 0.78125}) {
    SCOPED_TRACE(x);
    double s, c;
    GeoSinCos(x, s, c);
    EXPECT_LE(UlpsApart(s, std::sin(x)), 1);
    EXPECT_LE(UlpsApart(c, std::cos(x)), 1);
  }
  for (const double x : {0.4375, 0.6875, 1.1875, 2.4375, 1e-10, 1e10, 1e300}) {
    SCOPED_TRACE(x);
    EXPECT_LE(UlpsApart(GeoAtan2(x, 1), std::atan2(x, 1.0)), 1);
  }
  for (const double x : {0.1715728752538099, 0.17157287525381, 0.5, 1e-300, 0.999999999}) {
    SCOPED_TRACE(x);
    EXPECT_LE(UlpsApart(GeoAtanh(x), std::atanh(x)), 2);
  }
  // Just above and just below 1, near the square roots of one half and of two, the smallest
  // subnormal, and near the largest double.
  for (const double x : {1.0 + 0x1p-52, 1.0 - 0x1p-53, 0.7071067811865476, 1.4142135623730951, 4.9e-324, 1.7e308}) {
    SCOPED_TRACE(x);
    EXPECT_LE(UlpsApart(GeoLog(x), std::log(x)), 1);
  }
}
#endif

}  // namespace
}  // namespace pelmora
