#include "Projection.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "GeoMathInline.h"

namespace pelmora {

namespace {

using geo_detail::Atan2;
using geo_detail::Atanh;
using geo_detail::SinCos;

// GRS 80, the ellipsoid of JGD2000 and JGD2011.
constexpr double kSemiMajorAxis = 6378137.0;
constexpr double kFlattening = 1 / 298.257222101;
constexpr double kScale = 0.9999;
constexpr double kDegree = 3.14159265358979323846 / 180;

constexpr double kN = kFlattening / (2 - kFlattening);  // third flattening
constexpr double kN2 = kN * kN;
constexpr double kN3 = kN2 * kN;
constexpr double kN4 = kN3 * kN;
constexpr double kN5 = kN4 * kN;
constexpr double kN6 = kN5 * kN;

// The scaled radius of the rectifying sphere: metres of the plane per radian of the
// conformal sphere's transverse Mercator coordinates.
constexpr double kScaledRadius =
    kScale * kSemiMajorAxis / (1 + kN) * (1 + kN2 / 4 + kN4 / 64 + kN6 / 256);

// Kruger's coefficients from the conformal sphere to the ellipsoid's plane, to n^6.
constexpr double kAlpha[6] = {
    kN / 2 - 2 * kN2 / 3 + 5 * kN3 / 16 + 41 * kN4 / 180 - 127 * kN5 / 288 + 7891 * kN6 / 37800,
    13 * kN2 / 48 - 3 * kN3 / 5 + 557 * kN4 / 1440 + 281 * kN5 / 630 - 1983433 * kN6 / 1935360,
    61 * kN3 / 240 - 103 * kN4 / 140 + 15061 * kN5 / 26880 + 167603 * kN6 / 181440,
    49561 * kN4 / 161280 - 179 * kN5 / 168 + 6601661 * kN6 / 7257600,
    34729 * kN5 / 80640 - 3418889 * kN6 / 1995840,
    212378941 * kN6 / 319334400,
};

// The same sum as s P(c) with s = sin 2 zeta and c = cos 2 zeta: sin 2j zeta = s U_(j-1)(c), the
// Chebyshev polynomials of the second kind gathered by powers of c. The later coefficients are
// far smaller than the first, so gathering them loses nothing, and powers of c evaluate in parallel.
constexpr double kSumP[6] = {
    kAlpha[0] - kAlpha[2] + kAlpha[4], 2 * kAlpha[1] - 4 * kAlpha[3] + 6 * kAlpha[5], 4 * kAlpha[2] - 12 * kAlpha[4],
    8 * kAlpha[3] - 32 * kAlpha[5],    16 * kAlpha[4],                                 32 * kAlpha[5],
};

// The conformal latitude chi as functions of w = sin^2 phi: sin chi = sin phi H(w),
// cos chi = cos phi G(w), chi - phi = sin phi cos phi K(w). Each is analytic far beyond
// 0 <= w <= 1 (its nearest singularity lies at w = 1/e^2), so a polynomial of degree 5
// interpolating it at Chebyshev nodes of [0, 1] (computed at 50 digits) is within 3e-16 of it
// relative, at any latitude.
constexpr double kConformalH[6] = {0.993305619977099,      0.006634727059994289,   5.9094956608805184e-05,
                                   5.527063787738992e-07,  5.248270925146488e-09,  5.1647992021991386e-11};
constexpr double kConformalG[6] = {0.9999999999999998,     0.006671972660972769,   5.940337546795059e-05,
                                   5.554941427631858e-07,  5.274282717631096e-09,  5.1901501681346697e-11};
constexpr double kConformalK[6] = {-0.006694380022900787,  -3.7295602110491295e-05, -2.5925331164751697e-07,
                                   -1.96275157107444e-09,  -1.5562751538388658e-11, -1.3045540377278206e-13};

// ProjectInRange's ranges of the longitude's difference: within kNearSpan, where the records of
// a zone lie, shorter series of sin l, atanh and asin hold; within kWideSpan, a little beyond
// the 32 degrees between Japan's far ends and the farthest meridian (a merge into one zone),
// the tables' reductions and a longer series.
constexpr double kNearSpan = 6.0;
constexpr double kWideSpan = 35.0;

// asin(y) / 2 = y (1/2 + y^2 Q(y^2)) for 0 <= y <= 0.202, the largest sin(2 xi' - 2 chi) within
// kWideSpan: Q of degree 6 interpolating at Chebyshev nodes (computed at 40 digits), within
// 2e-18 of it.
constexpr double kHalfAsinQ[7] = {0.08333333333333348,  0.03749999999964406, 0.02232142871102596,
                                  0.015190951727944635, 0.011187508389391447, 0.008625505561639758,
                                  0.007869577901010496};

struct TZoneOrigin {
  double latitude;      // degrees
  double longitudeDeg;  // whole degrees
  double longitudeMin;  // minutes
};

// The 19 origins at full precision: 132 degrees 10 minutes is 132 + 10/60.
constexpr TZoneOrigin kOrigins[19] = {
    {33, 129, 30}, {33, 131, 0},  {36, 132, 10}, {33, 133, 30}, {36, 134, 20},
    {36, 136, 0},  {36, 137, 10}, {36, 138, 30}, {36, 139, 50}, {40, 140, 50},
    {44, 140, 15}, {44, 142, 15}, {44, 144, 15}, {26, 142, 0},  {26, 127, 30},
    {26, 124, 0},  {26, 131, 0},  {20, 136, 0},  {26, 154, 0},
};

// The estimate's range: latitudes of the whole-degree table, and the longitude's difference
// within which the power series' terms left out stay below 0.05 mm.
constexpr int kEstimateLatitudeMin = 20;
constexpr int kEstimateLatitudeMax = 46;
constexpr double kEstimateLongitudeSpan = 4.5;

constexpr double kEccentricity2 = kFlattening * (2 - kFlattening);
constexpr double kSecondEccentricity2 = kEccentricity2 / (1 - kEccentricity2);
// The meridian's arc from the equator, Helmert's series in n, to n^4.
constexpr double kArcScale = kScale * kSemiMajorAxis / (1 + kN) * (1 + kN2 / 4 + kN4 / 64);
constexpr double kArc2 = -(3 * kN / 2 - 9 * kN3 / 16);
constexpr double kArc4 = 15 * kN2 / 16 - 15 * kN4 / 32;
constexpr double kArc6 = -35 * kN3 / 48;
constexpr double kArc8 = 315 * kN4 / 512;

struct TEstimateTable {
  double sine[kEstimateLatitudeMax - kEstimateLatitudeMin + 1];  // of each whole degree
  double cosine[kEstimateLatitudeMax - kEstimateLatitudeMin + 1];
  double longitude0[19];
  double northing0[19];  // the estimate's own northing of each origin, so that it cancels
};

// The classical Gauss-Kruger series in the longitude's difference (to its eighth power),
// the latitude's sine and cosine from the nearest whole degree's by the angles' sum.
TPlanePoint EstimatePoint(const TEstimateTable& table, double latitude, double difference,
                          double northing0) noexcept {
  // Rounded as ProjectInRange rounds, without a conversion to an integer and back.
  constexpr double kRounding = 0x1.8p52;
  const double rounded = latitude + kRounding;
  const double whole = rounded - kRounding;
  const auto index = static_cast<std::size_t>((std::bit_cast<std::uint64_t>(rounded) & 0x7F) - kEstimateLatitudeMin);
  const double d = (latitude - whole) * kDegree;  // within half a degree
  const double d2 = d * d;
  const double sinD = d * (1 - d2 * (1.0 / 6) * (1 - d2 * (1.0 / 20)));
  const double cosD = (1 - d2 * 0.5) + (d2 * d2) * ((1.0 / 24) - d2 * (1.0 / 720));
  const double sinWhole = table.sine[index];
  const double cosWhole = table.cosine[index];
  const double s = sinWhole * cosD + cosWhole * sinD;
  const double c = cosWhole * cosD - sinWhole * sinD;

  const double sin2 = 2 * s * c;
  const double cos2 = c * c - s * s;
  const double sin4 = 2 * sin2 * cos2;
  const double cos4 = 1 - 2 * sin2 * sin2;
  const double sin6 = sin4 * cos2 + cos4 * sin2;
  const double sin8 = 2 * sin4 * cos4;
  const double arc = kArcScale * (latitude * kDegree + kArc2 * sin2 + kArc4 * sin4 + kArc6 * sin6 + kArc8 * sin8);

  // No division and no root: the radius of curvature by its series in e^2 sin^2, the
  // tangent's powers folded into the cosine's, so the divider is left to the exact path.
  const double w = kEccentricity2 * s * s;
  const double ww = w * w;
  const double radius = kScale * kSemiMajorAxis *
                        (((1 + w * 0.5) + ww * (0.375 + w * 0.3125)) + (ww * ww) * (0.2734375 + w * 0.24609375));  // k0 N
  const double s2 = s * s;
  const double c2 = c * c;
  const double c4 = c2 * c2;
  const double c6 = c4 * c2;
  const double e2 = kSecondEccentricity2;
  const double l = difference * kDegree;
  const double l2 = l * l;
  const double x4 = (5 * c2 - s2 + e2 * (9 * c4 + 4 * e2 * c6)) * (1.0 / 24);
  const double x6 = (61 * c4 - 58 * s2 * c2 + s2 * s2 + e2 * (270 * c6 - 330 * s2 * c4)) * (1.0 / 720);
  const double x8 = (1385 * c6 - 3111 * s2 * c4 + 543 * s2 * s2 * c2 - s2 * s2 * s2) * (1.0 / 40320);
  const double y3 = (c2 - s2 + e2 * c4) * (1.0 / 6);
  const double y5 = (5 * c4 - 18 * s2 * c2 + s2 * s2 + e2 * (14 * c6 - 58 * s2 * c4)) * (1.0 / 120);
  const double y7 = (61 * c6 - 479 * s2 * c4 + 179 * s2 * s2 * c2 - s2 * s2 * s2) * (1.0 / 5040);
  TPlanePoint point;
  const double l4 = l2 * l2;
  point.X = arc - northing0 + radius * s * c * l2 * ((0.5 + l2 * x4) + l4 * (x6 + l2 * x8));
  point.Y = radius * c * l * ((1 + l2 * y3) + l4 * (y5 + l2 * y7));
  return point;
}

const TEstimateTable& EstimateTable() noexcept {
  static const TEstimateTable table = [] {
    TEstimateTable t{};
    for (int degree = kEstimateLatitudeMin; degree <= kEstimateLatitudeMax; ++degree) {
      SinCos(degree * kDegree, t.sine[degree - kEstimateLatitudeMin], t.cosine[degree - kEstimateLatitudeMin]);
    }
    for (int zone = 0; zone < 19; ++zone) {
      t.longitude0[zone] = kOrigins[zone].longitudeDeg + kOrigins[zone].longitudeMin / 60;
      t.northing0[zone] = EstimatePoint(t, kOrigins[zone].latitude, 0, 0).X;
    }
    return t;
  }();
  return table;
}

// The whole degrees' sines, cosines and versines (1 - cos), 0 to 90 degrees, and atanh of
// every 32nd up to 20/32, for ProjectInRange's reductions.
struct TNearTables {
  double sine[91];
  double cosine[91];
  double versine[91];
  double atanh[21];
};

const TNearTables& NearTables() noexcept {
  static const TNearTables tables = [] {
    TNearTables t{};
    for (int degree = 0; degree <= 90; ++degree) {
      SinCos(degree * kDegree, t.sine[degree], t.cosine[degree]);
      double halfSine;
      double halfCosine;
      SinCos(degree * (kDegree / 2), halfSine, halfCosine);
      t.versine[degree] = 2 * (halfSine * halfSine);
    }
    for (int k = 0; k <= 20; ++k) t.atanh[k] = Atanh(k / 32.0);
    return t;
  }();
  return tables;
}

// Adding 1.5 * 2^52 to a number below 2^51 rounds it to a whole number, which then stands in
// the low bits of the sum: the table index without a conversion.
constexpr double kRound = 0x1.8p52;

struct TSinCosVers {
  double sine;
  double cosine;
  double versine;  // 1 - cos, without the cancellation
};

// The sine, cosine and versine of `degrees` (0 to 90) from the nearest whole degree's and
// the rest's series, at most half a degree: the sine within two units in its last place, the
// cosine and versine within two of the whole degree's.
inline TSinCosVers SinCosDegrees(const TNearTables& tables, double degrees) noexcept {
  const double rounded = degrees + kRound;
  const double whole = rounded - kRound;
  const auto index = static_cast<std::size_t>(std::bit_cast<std::uint64_t>(rounded) & 0x7F);
  const double d = (degrees - whole) * kDegree;
  const double d2 = d * d;
  const double d4 = d2 * d2;
  const double sinD = d + d * d2 * (-1.0 / 6 + d2 * (1.0 / 120));
  const double versD = 0.5 * d2 - d4 * (1.0 / 24 - d2 * (1.0 / 720));
  const double sinWhole = tables.sine[index];
  const double cosWhole = tables.cosine[index];
  // cos(whole) - cos(degrees), small: the cosine and versine move by it.
  const double fall = cosWhole * versD + sinWhole * sinD;
  TSinCosVers result;
  result.sine = sinWhole + (cosWhole * sinD - sinWhole * versD);
  result.cosine = cosWhole - fall;
  result.versine = tables.versine[index] + fall;
  return result;
}

// A polynomial of degree 5 by Estrin's scheme, given w^2 and w^4: three short chains of
// dependent operations in place of Horner's one long chain.
inline double Estrin5(const double (&c)[6], double w, double w2, double w4) noexcept {
  return ((c[0] + c[1] * w) + w2 * (c[2] + c[3] * w)) + w4 * (c[4] + c[5] * w);
}

// The projection for any latitude and longitude: the conformal latitude's tangent from
// sinh(e atanh(e sin phi)), then the transverse Mercator of the conformal sphere by atan2 and
// atanh and Kruger's series by Clenshaw's recurrence. X is counted from the equator.
TPlanePoint ProjectGeneral(double e, double latitude, double difference) noexcept {
  double sinPhi;
  double cosPhi;
  SinCos(latitude * kDegree, sinPhi, cosPhi);
  double sinLambda;
  double cosLambda;
  SinCos(difference * kDegree, sinLambda, cosLambda);

  // The conformal latitude's tangent, in the form that keeps its digits near the equator.
  // sigma = sinh(e atanh(e sin phi)) by the series of u = e atanh(e s) in (e s)^2, then sinh(u).
  const double es = e * sinPhi;
  const double z = es * es;
  const double u = e * es * (1 + z * (1.0 / 3 + z * (1.0 / 5 + z * (1.0 / 7 + z * (1.0 / 9 + z * (1.0 / 11 + z / 13))))));
  const double sigma = u + u * (u * u) * (1.0 / 6 + (u * u) * (1.0 / 120));
  // sqrt(1 + sigma^2) by its series: sigma is below 0.007, so sigma^8 is far below an ulp.
  const double sigma2 = sigma * sigma;
  const double root = 1 + sigma2 * (0.5 + sigma2 * (-0.125 + sigma2 * 0.0625));
  const double tau = (sinPhi * root - sigma) / cosPhi;

  // Transverse Mercator of the conformal sphere; the double angles follow algebraically.
  const double tau2 = tau * tau;
  const double secant2 = 1 + tau2;
  const double secant = std::sqrt(secant2);
  const double xi = Atan2(tau, cosLambda);
  const double eta = Atanh(sinLambda / secant);
  const double inverse = 1 / (tau2 + cosLambda * cosLambda);
  const double sin2Xi = 2 * tau * cosLambda * inverse;
  const double cos2Xi = (cosLambda * cosLambda - tau2) * inverse;
  const double sinh2Eta = 2 * sinLambda * secant * inverse;
  const double cosh2Eta = (secant2 + sinLambda * sinLambda) * inverse;

  // Sum of alpha_j sin(2j zeta) over the complex zeta = xi + i eta, by Clenshaw's recurrence.
  const double ar = 2 * cos2Xi * cosh2Eta;
  const double ai = -2 * sin2Xi * sinh2Eta;
  // The first two steps, whose b's are still zero or real, written out.
  double b2r = kAlpha[5];
  double b2i = 0;
  double b1r = kAlpha[4] + ar * kAlpha[5];
  double b1i = ai * kAlpha[5];
  for (int j = 3; j >= 0; --j) {
    const double b0r = kAlpha[j] + (ar * b1r - ai * b1i) - b2r;
    const double b0i = (ar * b1i + ai * b1r) - b2i;
    b2r = b1r;
    b2i = b1i;
    b1r = b0r;
    b1i = b0i;
  }
  const double sr = sin2Xi * cosh2Eta;
  const double si = cos2Xi * sinh2Eta;
  const double sumR = sr * b1r - si * b1i;
  const double sumI = sr * b1i + si * b1r;

  TPlanePoint point;
  point.X = kScaledRadius * (xi + sumR);
  point.Y = kScaledRadius * (eta + sumI);
  return point;
}

// The projection for a latitude of 0 to 90 degrees and a longitude within kWideSpan of the
// meridian (kNearSpan unless `kWide`), every record's case, by short chains of dependent
// operations: no atan2, no square root, and one division (two where wide). The conformal
// latitude's sine and cosine and chi - phi are polynomials in sin^2 phi; on the conformal
// sphere tanh eta' = cos chi sin l and xi' = chi + asin(sin(2 xi' - 2 chi)) / 2, whose
// argument has a form without cancellation. X is counted from the equator.
template <bool kWide>
TPlanePoint ProjectInRange(const TNearTables& tables, double latitude, double difference) noexcept {
  const TSinCosVers phi = SinCosDegrees(tables, latitude);
  const double s = phi.sine;
  const double c = phi.cosine;
  double sinL;
  double cosL;
  double versL;
  if constexpr (kWide) {
    // On the magnitude, the sine's sign put back: east and west mirror to the bit.
    const TSinCosVers lambda = SinCosDegrees(tables, geo_detail::Abs(difference));
    sinL = std::copysign(lambda.sine, difference);
    cosL = lambda.cosine;
    versL = lambda.versine;
  } else {
    // Their series, |l| <= 0.105, odd and even.
    const double l = difference * kDegree;
    const double l2 = l * l;
    const double l4 = l2 * l2;
    sinL = l + l * l2 * ((-1.0 / 6 + l2 * (1.0 / 120)) + l4 * (-1.0 / 5040 + l2 * (1.0 / 362880)));
    versL = l2 * ((0.5 - l2 * (1.0 / 24)) + l4 * (1.0 / 720 - l2 * (1.0 / 40320)));
    cosL = 1 - versL;
  }

  const double w = s * s;
  const double w2 = w * w;
  const double w4 = w2 * w2;
  const double sinChi = s * Estrin5(kConformalH, w, w2, w4);
  const double g = Estrin5(kConformalG, w, w2, w4);
  const double cosChi = c * g;
  const double chi = latitude * kDegree + s * c * Estrin5(kConformalK, w, w2, w4);

  // On the conformal sphere: tanh eta' = q, and the double angles over one reciprocal. q and
  // q^2 are gathered from factors known early, which shortens the chain to the division.
  const double cSinL = c * sinL;
  const double q = cSinL * g;
  const double q2 = (cSinL * cSinL) * (g * g);
  const double inverse = 1 / (1 - q2);
  const double sinCos = 2 * sinChi * cosChi;
  const double sin2Xi = sinCos * cosL * inverse;
  const double cos2Xi = (cosChi * cosChi * (cosL * cosL) - sinChi * sinChi) * inverse;
  const double sinh2Eta = 2 * q * inverse;
  const double cosh2Eta = (1 + q2) * inverse;

  double eta;
  if constexpr (kWide) {
    // eta' = atanh(q), |q| <= sin 35 degrees: atanh(q0) + atanh(t), t = (q - q0) / (1 - q q0),
    // for q0 the nearest 32nd, so that |t| < 0.025 and its series to t^9 suffices.
    const double a = geo_detail::Abs(q);
    const double scaled = a * 32 + kRound;
    const auto k = static_cast<std::size_t>(std::bit_cast<std::uint64_t>(scaled) & 0x1F);
    const double q0 = (scaled - kRound) * (1.0 / 32);
    const double t = (a - q0) / (1 - a * q0);
    const double t2 = t * t;
    const double atanhA =
        tables.atanh[k] + (t + t * t2 * ((1.0 / 3 + t2 * (1.0 / 5)) + (t2 * t2) * (1.0 / 7 + t2 * (1.0 / 9))));
    eta = std::copysign(atanhA, q);
  } else {
    // eta' = atanh(q), |q| <= 0.105: its series to q^15.
    const double q4 = q2 * q2;
    const double q8 = q4 * q4;
    eta = q + q * q2 * (((1.0 / 3 + q2 * (1.0 / 5)) + q4 * (1.0 / 7 + q2 * (1.0 / 9))) +
                        q8 * ((1.0 / 11 + q2 * (1.0 / 13)) + q4 * (1.0 / 15)));
  }

  // sin(2 xi' - 2 chi) = 2 sin chi cos chi (1 - cos l)(sin^2 chi + cos^2 chi cos l) / (1 - q^2),
  // at most 0.006 near, 0.202 wide.
  const double y = sinCos * versL * (sinChi * sinChi + cosChi * cosChi * cosL) * inverse;
  const double z = y * y;
  double halfAsin;
  if constexpr (kWide) {
    const double z2 = z * z;
    const double z4 = z2 * z2;
    halfAsin = ((kHalfAsinQ[0] + z * kHalfAsinQ[1]) + z2 * (kHalfAsinQ[2] + z * kHalfAsinQ[3])) +
               z4 * ((kHalfAsinQ[4] + z * kHalfAsinQ[5]) + z2 * kHalfAsinQ[6]);
  } else {
    halfAsin = 1.0 / 12 + z * (3.0 / 80 + z * (5.0 / 224));
  }
  const double xi = chi + y * (0.5 + z * halfAsin);

  // Kruger's sum as sin 2 zeta P(cos 2 zeta), complex, by Estrin's scheme in cos 2 zeta.
  const double cr = cos2Xi * cosh2Eta;
  const double ci = -(sin2Xi * sinh2Eta);
  const double sr = sin2Xi * cosh2Eta;
  const double si = cos2Xi * sinh2Eta;
  const double c2r = cr * cr - ci * ci;
  const double c2i = 2 * cr * ci;
  const double c4r = c2r * c2r - c2i * c2i;
  const double c4i = 2 * c2r * c2i;
  const double ar = kSumP[0] + kSumP[1] * cr;
  const double ai = kSumP[1] * ci;
  const double br = kSumP[2] + kSumP[3] * cr;
  const double bi = kSumP[3] * ci;
  const double er = kSumP[4] + kSumP[5] * cr;
  const double ei = kSumP[5] * ci;
  const double pr = (ar + (c2r * br - c2i * bi)) + (c4r * er - c4i * ei);
  const double pi = (ai + (c2r * bi + c2i * br)) + (c4r * ei + c4i * er);
  const double sumR = sr * pr - si * pi;
  const double sumI = sr * pi + si * pr;

  TPlanePoint point;
  point.X = kScaledRadius * (xi + sumR);
  point.Y = kScaledRadius * (eta + sumI);
  return point;
}

// Out of line, so that the near case's code stays compact where it is inlined.
[[gnu::noinline]] TPlanePoint ProjectWide(double latitude, double difference) noexcept {
  return ProjectInRange<true>(NearTables(), latitude, difference);
}

}  // namespace

bool IsInJapanExtent(double latitude, double longitude) noexcept {
  return latitude >= 20.0 && latitude <= 46.0 && longitude >= 122.0 && longitude <= 154.0;
}

TPlaneProjection::TPlaneProjection(int zone) noexcept
    : zone_(IsPlaneZone(zone) ? zone : kFirstPlaneZone),
      longitude0_(0),
      northing0_(0),
      eccentricity_(std::sqrt(kFlattening * (2 - kFlattening))) {
  const TZoneOrigin& origin = kOrigins[zone_ - 1];
  longitude0_ = origin.longitudeDeg + origin.longitudeMin / 60;
  northing0_ = Project(origin.latitude, longitude0_).X;
}

TPlanePoint TPlaneProjection::Project(double latitude, double longitude) const noexcept {
  const double difference = longitude - longitude0_;
  const double span = geo_detail::Abs(difference);
  // Written so that a value that is no number takes the general path.
  TPlanePoint point;
  if (latitude >= 0 && latitude <= 90 && span <= kNearSpan) [[likely]] {
    point = ProjectInRange<false>(NearTables(), latitude, difference);
  } else if (latitude >= 0 && latitude <= 90 && span <= kWideSpan) {
    point = ProjectWide(latitude, difference);
  } else {
    point = ProjectGeneral(eccentricity_, latitude, difference);
  }
  point.X -= northing0_;
  return point;
}

TPlanePoint ProjectToPlane(int zone, double latitude, double longitude) noexcept {
  static const std::array<TPlaneProjection, 19> projections = [] {
    return std::array<TPlaneProjection, 19>{
        TPlaneProjection(1),  TPlaneProjection(2),  TPlaneProjection(3),  TPlaneProjection(4),
        TPlaneProjection(5),  TPlaneProjection(6),  TPlaneProjection(7),  TPlaneProjection(8),
        TPlaneProjection(9),  TPlaneProjection(10), TPlaneProjection(11), TPlaneProjection(12),
        TPlaneProjection(13), TPlaneProjection(14), TPlaneProjection(15), TPlaneProjection(16),
        TPlaneProjection(17), TPlaneProjection(18), TPlaneProjection(19)};
  }();
  return projections[static_cast<unsigned>((IsPlaneZone(zone) ? zone : kFirstPlaneZone) - 1)].Project(latitude, longitude);
}

double PlaneDistance(int zone, double latitude, double longitude, double x, double y) noexcept {
  const TPlanePoint p = ProjectToPlane(zone, latitude, longitude);
  const double dx = x - p.X;
  const double dy = y - p.Y;
  return std::sqrt(dx * dx + dy * dy);
}

bool EstimateToPlane(int zone, double latitude, double longitude, TPlanePoint& point) noexcept {
  if (!IsPlaneZone(zone)) return false;
  const TEstimateTable& table = EstimateTable();
  const double difference = longitude - table.longitude0[zone - 1];
  // Written so that a value that is no number fails too.
  if (!(latitude >= kEstimateLatitudeMin && latitude <= kEstimateLatitudeMax &&
        geo_detail::Abs(difference) <= kEstimateLongitudeSpan)) {
    return false;
  }
  point = EstimatePoint(table, latitude, difference, table.northing0[zone - 1]);
  return true;
}

bool SettlePlaneDistance(double tolerance, double largest, int zone, double latitude, double longitude, double x,
                         double y, double& distance) noexcept {
  TPlanePoint estimate;
  if (!EstimateToPlane(zone, latitude, longitude, estimate)) return false;
  const double dx = x - estimate.X;
  const double dy = y - estimate.Y;
  const double square = dx * dx + dy * dy;
  // The exact distance lies within the margin of the estimate's (the triangle inequality);
  // squares compared, no root taken.
  const double below = (tolerance < largest ? tolerance : largest) - kPlaneEstimateMargin;
  if (below > 0 && square < below * below) {
    distance = largest < tolerance ? largest : tolerance - kPlaneEstimateMargin;
    return true;
  }
  const double above = tolerance + kPlaneEstimateMargin;
  const double under = largest - kPlaneEstimateMargin;
  if (above > 0 && under > above && square > above * above && square < under * under) {
    distance = largest;
    return true;
  }
  return false;
}

double PlaneDistanceAgainst(double tolerance, double largest, int zone, double latitude, double longitude,
                            double x, double y) noexcept {
  double distance;
  if (SettlePlaneDistance(tolerance, largest, zone, latitude, longitude, x, y, distance)) return distance;
  return PlaneDistance(zone, latitude, longitude, x, y);
}

}  // namespace pelmora
