#include "Projection.h"

#include <array>
#include <cmath>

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
  const int whole = static_cast<int>(latitude + 0.5);
  const double d = (latitude - whole) * kDegree;  // within half a degree
  const double d2 = d * d;
  const double sinD = d * (1 - d2 * (1.0 / 6) * (1 - d2 * (1.0 / 20)));
  const double cosD = 1 - d2 * 0.5 * (1 - d2 * (1.0 / 12) * (1 - d2 * (1.0 / 30)));
  const double sinWhole = table.sine[whole - kEstimateLatitudeMin];
  const double cosWhole = table.cosine[whole - kEstimateLatitudeMin];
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
  const double radius = kScale * kSemiMajorAxis *
                        (1 + w * (0.5 + w * (0.375 + w * (0.3125 + w * (0.2734375 + w * 0.24609375)))));  // k0 N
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
  point.X = arc - northing0 + radius * s * c * l2 * (0.5 + l2 * (x4 + l2 * (x6 + l2 * x8)));
  point.Y = radius * c * l * (1 + l2 * (y3 + l2 * (y5 + l2 * y7)));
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
  double sinPhi;
  double cosPhi;
  SinCos(latitude * kDegree, sinPhi, cosPhi);
  double sinLambda;
  double cosLambda;
  SinCos((longitude - longitude0_) * kDegree, sinLambda, cosLambda);

  // The conformal latitude's tangent, in the form that keeps its digits near the equator.
  const double e = eccentricity_;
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
  point.X = kScaledRadius * (xi + sumR) - northing0_;
  point.Y = kScaledRadius * (eta + sumI);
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
