#include "Projection.h"

#include <array>
#include <cmath>

#include "GeoMathInline.h"

namespace pelmora {

namespace {

using geo_detail::Atan2;
using geo_detail::Atanh;
using geo_detail::SinCos;
using geo_detail::SinhSmall;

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
  const double sigma = SinhSmall(e * Atanh(e * sinPhi));
  const double tau = (sinPhi * std::sqrt(1 + sigma * sigma) - sigma) / cosPhi;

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
  double b1r = 0;
  double b1i = 0;
  double b2r = 0;
  double b2i = 0;
  for (int j = 5; j >= 0; --j) {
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

}  // namespace pelmora
