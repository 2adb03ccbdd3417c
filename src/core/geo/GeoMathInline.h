#pragma once

// The bodies of GeoMath's functions, for the files of this folder only, so that the
// projection's loop has them inline. Every file that includes this one is compiled with
// floating-point contraction off, as the bits depend on it.

#include <bit>
#include <cmath>
#include <cstdint>

namespace pelmora {
namespace geo_detail {

// Minimax polynomials and split constants in the classic form of the freely distributable
// C mathematics libraries: each kernel is accurate to well under half a unit in the last
// place on its reduced interval, so the result is within one unit after the last rounding.
// The coefficients are those of Sun's library, whose notice LICENSE keeps:
//   Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//   Developed at SunPro, a Sun Microsystems, Inc. business. Permission to use, copy,
//   modify, and distribute this software is freely granted, provided that this notice
//   is preserved.

constexpr double kS1 = -1.66666666666666324348e-01;
constexpr double kS2 = 8.33333333332248946124e-03;
constexpr double kS3 = -1.98412698298579493134e-04;
constexpr double kS4 = 2.75573137070700676789e-06;
constexpr double kS5 = -2.50507602534068634195e-08;
constexpr double kS6 = 1.58969099521155010221e-10;

constexpr double kC1 = 4.16666666666666019037e-02;
constexpr double kC2 = -1.38888888888741095749e-03;
constexpr double kC3 = 2.48015872894767294178e-05;
constexpr double kC4 = -2.75573143513906633035e-07;
constexpr double kC5 = 2.08757232129817482790e-09;
constexpr double kC6 = -1.13596475577881948265e-11;

// pi/2 as three 33-bit parts and a tail, so that n times each part is exact for small n
// and an argument near a multiple of pi/2 keeps its digits (sin(pi) is 1.2e-16, not 0).
constexpr double kInvPio2 = 6.36619772367581382433e-01;
constexpr double kPio2Part1 = 1.57079632673412561417e+00;
constexpr double kPio2Part2 = 6.07710050630396597660e-11;
constexpr double kPio2Part2Tail = 2.02226624879595063154e-21;
constexpr double kPio2Part3 = 2.02226624871116645580e-21;
constexpr double kPio2Part3Tail = 8.47842766036889956997e-32;

constexpr double kAtanHi[] = {4.63647609000806093515e-01, 7.85398163397448278999e-01,
                              9.82793723247329054082e-01, 1.57079632679489655800e+00};
constexpr double kAtanLo[] = {2.26987774529616870924e-17, 3.06161699786838301793e-17,
                              1.39033110312309984516e-17, 6.12323399573676603587e-17};
constexpr double kAtanT[] = {
    3.33333333333329318027e-01,  -1.99999999998764832476e-01, 1.42857142725034663711e-01,
    -1.11111104054623557880e-01, 9.09088713343650656196e-02,  -7.69187620504482999495e-02,
    6.66107313738753120669e-02,  -5.83357013379057348645e-02, 4.97687799461593236017e-02,
    -3.65315727442169155270e-02, 1.62858201153657823623e-02,
};
constexpr double kPi = 3.1415926535897931160e+00;
constexpr double kPiLo = 1.2246467991473531772e-16;

constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kLg1 = 6.666666666666735130e-01;
constexpr double kLg2 = 3.999999999940941908e-01;
constexpr double kLg3 = 2.857142874366239149e-01;
constexpr double kLg4 = 2.222219843214978396e-01;
constexpr double kLg5 = 1.818357216161805012e-01;
constexpr double kLg6 = 1.531383769920937332e-01;
constexpr double kLg7 = 1.479819860511658591e-01;

// The largest |s| of the logarithm's kernel, (sqrt(2) - 1) / (sqrt(2) + 1).
constexpr double kLogKernelMax = 0.1715728752538099;

// The sign bit cleared: exact everywhere, and one instruction.
inline double Abs(double x) noexcept { return std::fabs(x); }

// sin(x + y) for |x + y| <= pi/4 (about), y the tail of the reduced argument.
inline double KernelSin(double x, double y) noexcept {
  const double z = x * x;
  const double v = z * x;
  const double r = kS2 + z * (kS3 + z * (kS4 + z * (kS5 + z * kS6)));
  return x - ((z * (0.5 * y - v * r) - y) - v * kS1);
}

inline double KernelCos(double x, double y) noexcept {
  const double z = x * x;
  const double r = z * (kC1 + z * (kC2 + z * (kC3 + z * (kC4 + z * (kC5 + z * kC6)))));
  const double ax = Abs(x);
  if (ax < 0.3) return 1.0 - (0.5 * z - (z * r - x * y));
  // 1 - z/2 is split as (1 - q) - (z/2 - q), q short enough that 1 - q is exact.
  double q = 0.28125;
  if (ax <= 0.78125) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(ax) - (std::uint64_t{2} << 52);
    q = std::bit_cast<double>(bits & 0xFFFFFFFF00000000ULL);
  }
  const double hz = 0.5 * z - q;
  const double a = 1.0 - q;
  return a - (hz - (z * r - x * y));
}

// The kernel of the logarithm: the part of log(1 + f) beyond f - f^2/2, through s = f/(2+f).
inline double LogKernelR(double s) noexcept {
  const double z = s * s;
  const double w = z * z;
  const double t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
  const double t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
  return t2 + t1;
}

// The exact product a * b as p + e (Dekker), with no fused operation.
inline void TwoProduct(double a, double b, double& p, double& e) noexcept {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  p = a * b;
  const double ca = kSplit * a;
  const double ah = ca - (ca - a);
  const double al = a - ah;
  const double cb = kSplit * b;
  const double bh = cb - (cb - b);
  const double bl = b - bh;
  e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}


// The kernels without a tail, for an argument that needed no reduction.
inline double KernelSin0(double x) noexcept {
  const double z = x * x;
  const double v = z * x;
  const double r = kS2 + z * (kS3 + z * (kS4 + z * (kS5 + z * kS6)));
  return x + v * (kS1 + z * r);
}

inline double KernelCos0(double x) noexcept {
  const double z = x * x;
  const double r = z * (kC1 + z * (kC2 + z * (kC3 + z * (kC4 + z * (kC5 + z * kC6)))));
  const double ax = Abs(x);
  if (ax < 0.3) return 1.0 - (0.5 * z - z * r);
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(ax) - (std::uint64_t{2} << 52);
  const double q = std::bit_cast<double>(bits & 0xFFFFFFFF00000000ULL);
  return (1.0 - q) - ((0.5 * z - q) - z * r);
}

inline void SinCos(double x, double& sine, double& cosine) noexcept {
  if (Abs(x) < 0x1p-27) {  // the sine is x to the bit, its sign kept
    sine = x;
    cosine = 1;
    return;
  }
  if (Abs(x) <= 0.7853981633974483) {
    sine = KernelSin0(x);
    cosine = KernelCos0(x);
    return;
  }
  double head = x;
  double tail = 0;
  int quadrant = 0;
  {
    const double q = x * kInvPio2;
    const double n = static_cast<double>(static_cast<std::int64_t>(q < 0 ? q - 0.5 : q + 0.5));
    double r = x - n * kPio2Part1;
    double t = r;
    double w = n * kPio2Part2;
    r = t - w;
    w = n * kPio2Part2Tail - ((t - r) - w);
    t = r;
    w = n * kPio2Part3;
    r = t - w;
    w = n * kPio2Part3Tail - ((t - r) - w);
    head = r - w;
    tail = (r - head) - w;
    quadrant = static_cast<int>(static_cast<std::int64_t>(n) & 3);
  }
  const double s = KernelSin(head, tail);
  const double c = KernelCos(head, tail);
  switch (quadrant) {
    case 0: sine = s; cosine = c; break;
    case 1: sine = c; cosine = -s; break;
    case 2: sine = -s; cosine = -c; break;
    default: sine = -c; cosine = s; break;
  }
}

// atan(t) for |t| < 7/16 reduced from interval `id` (-1 for none): the polynomial and the
// interval's constant.
inline double AtanReduced(double t, int id) noexcept {
  const double z = t * t;
  const double w = z * z;
  const double s1 = z * (kAtanT[0] + w * (kAtanT[2] + w * (kAtanT[4] + w * (kAtanT[6] + w * (kAtanT[8] + w * kAtanT[10])))));
  const double s2 = w * (kAtanT[1] + w * (kAtanT[3] + w * (kAtanT[5] + w * (kAtanT[7] + w * kAtanT[9]))));
  if (id < 0) return t - t * (s1 + s2);
  return kAtanHi[id] - ((t * (s1 + s2) - kAtanLo[id]) - t);
}

// atan(a / x) for a >= 0, x > 0, the interval's reduction taken from a and x themselves, so
// that one division does: atan(a/x) - atan(c) = atan((a - c x) / (x + c a)).
inline double AtanOfQuotient(double a, double x) noexcept {
  if (16 * a < 7 * x) return AtanReduced(a / x, -1);
  if (16 * a < 11 * x) return AtanReduced((2 * a - x) / (2 * x + a), 0);
  if (16 * a < 19 * x) return AtanReduced((a - x) / (a + x), 1);
  if (16 * a < 39 * x) return AtanReduced((2 * a - 3 * x) / (2 * x + 3 * a), 2);
  return AtanReduced(-x / a, 3);
}

inline double Atan2(double y, double x) noexcept {
  if (x > 0) {
    const double r = AtanOfQuotient(Abs(y), x);
    return y < 0 ? -r : r;
  }
  if (x < 0) {
    const double z = AtanOfQuotient(Abs(y), -x);
    const double r = kPi - (z - kPiLo);
    return y < 0 ? -r : r;
  }
  if (y == 0) return 0;
  return y < 0 ? -(kAtanHi[3] + kAtanLo[3]) : kAtanHi[3] + kAtanLo[3];
}

inline double Log(double x) noexcept {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  int k = 0;
  if (bits < (std::uint64_t{1} << 52)) {  // subnormal: scale into the normal range
    x *= 0x1p54;
    bits = std::bit_cast<std::uint64_t>(x);
    k = -54;
  }
  std::uint32_t hx = static_cast<std::uint32_t>(bits >> 32);
  k += static_cast<int>(hx >> 20) - 1023;
  hx &= 0x000FFFFF;
  // The mantissa is taken into [sqrt(2)/2, sqrt(2)), the exponent moved with it.
  const std::uint32_t i = (hx + 0x95F64) & 0x100000;
  const std::uint64_t mantissa = (static_cast<std::uint64_t>(hx | (i ^ 0x3FF00000)) << 32) | (bits & 0xFFFFFFFFULL);
  k += static_cast<int>(i >> 20);
  const double f = std::bit_cast<double>(mantissa) - 1.0;
  const double dk = static_cast<double>(k);
  if (f == 0) return dk * kLn2Hi + dk * kLn2Lo;
  const double s = f / (2.0 + f);
  const double r = LogKernelR(s);
  // Far from 1 the half square is taken out first; near it, f - s (f - R) loses less.
  const std::int32_t m = static_cast<std::int32_t>(hx);
  if (((m - 0x6147A) | (0x6B851 - m)) > 0) {
    const double hfsq = 0.5 * f * f;
    return dk * kLn2Hi - ((hfsq - (s * (hfsq + r) + dk * kLn2Lo)) - f);
  }
  return dk * kLn2Hi - ((s * (f - r) - dk * kLn2Lo) - f);
}

inline double Atanh(double x) noexcept {
  const double a = Abs(x);
  double r;
  if (a <= kLogKernelMax) {
    // log(1 + f) = 2s + s R(s) with s = f / (2 + f); atanh(s) is half of it.
    r = a + 0.5 * (a * LogKernelR(a));
  } else {
    // atanh(a) = log((1 + a) / (1 - a)) / 2, the sums and the quotient carried with their
    // rounding errors so that the logarithm's argument is known to far below an ulp.
    const double up = 1.0 + a;
    const double upError = (1.0 - up) + a;
    const double down = 1.0 - a;
    const double downError = (1.0 - down) - a;
    const double q = up / down;
    double p;
    double pe;
    TwoProduct(q, down, p, pe);
    const double residual = (up - p) - pe;
    r = 0.5 * (Log(q) + ((residual + upError) / up - downError / down));
  }
  return x < 0 ? -r : r;
}

}  // namespace geo_detail
}  // namespace pelmora
