#pragma once

namespace pelmora {

/// A point of a plane rectangular zone in metres from the zone's origin: X northward and
/// Y eastward, as the publisher's Ｘ座標 and Ｙ座標 columns give them (the MIF point is (Y, X)).
struct TPlanePoint {
  double X = 0;
  double Y = 0;
};

/// The first and last plane rectangular zone numbers.
inline constexpr int kFirstPlaneZone = 1;
inline constexpr int kLastPlaneZone = 19;

/// Returns whether `zone` is a plane rectangular zone number, 1 to 19. Never fails.
constexpr bool IsPlaneZone(int zone) noexcept { return zone >= kFirstPlaneZone && zone <= kLastPlaneZone; }

/// Returns whether a latitude and longitude (degrees) lie in the box around Japan that a
/// projected record may come from: latitude 20 to 46, longitude 122 to 154, both ends in;
/// false for a value that is not finite. Never fails.
bool IsInJapanExtent(double latitude, double longitude) noexcept;

/// Gauss-Kruger projection of JGD2000 latitude/longitude (GRS 80) into one plane rectangular
/// zone, scale 0.9999 on the central meridian: Kruger's series to the sixth power of the
/// third flattening, within a micrometre of PROJ's 4 degrees either side of the meridian and
/// within 2 micrometres 30 degrees away. The same bits on every build.
class TPlaneProjection {
 public:
  /// Prepares zone `zone` (1..19); a zone outside that range is taken as zone 1, so callers
  /// check IsPlaneZone first. Never fails.
  explicit TPlaneProjection(int zone) noexcept;

  /// Returns the plane point of `latitude` and `longitude` in degrees. Any finite input
  /// gives a finite point within 90 degrees of the meridian; callers keep to
  /// IsInJapanExtent. Never fails.
  TPlanePoint Project(double latitude, double longitude) const noexcept;

  /// Returns the zone this projection was prepared for.
  int Zone() const noexcept { return zone_; }

 private:
  int zone_;
  double longitude0_;  // degrees
  double northing0_;   // metres from the equator to the origin's parallel, on the meridian
  double eccentricity_;
};

/// Returns the plane point of `latitude` and `longitude` (degrees) in zone `zone` (1..19,
/// else zone 1), as TPlaneProjection(zone).Project does, from projections prepared once.
/// Never fails.
TPlanePoint ProjectToPlane(int zone, double latitude, double longitude) noexcept;

/// Returns the distance in metres between the publisher's plane point (`x` northward, `y`
/// eastward, metres) and the projection of its latitude and longitude (degrees) in `zone`
/// (1..19, else zone 1). Never fails.
double PlaneDistance(int zone, double latitude, double longitude, double x, double y) noexcept;

/// The largest error PlaneDistanceAgainst allows its quick estimate, metres: twenty times the
/// estimate's own error at worst over its whole range, far below any tolerance.
inline constexpr double kPlaneEstimateMargin = 1e-3;

/// Returns in `point` the plane point of `latitude` and `longitude` (degrees) in zone `zone`
/// (1..19) by the classical power series in the longitude's difference, within 0.05 mm of
/// ProjectToPlane's, and true; false, and `point` unset, outside the series' range
/// (latitude 20 to 46, longitude within 4.5 degrees of the zone's meridian) or for a zone
/// outside 1..19. Not the same bits on every build: only for bounds. Never fails.
bool EstimateToPlane(int zone, double latitude, double longitude, TPlanePoint& point) noexcept;

/// Settles from a quick estimate what a check of the publisher's plane point (`x` northward,
/// `y` eastward) learns from PlaneDistance(zone, latitude, longitude, x, y): where the estimate
/// lies farther than kPlaneEstimateMargin from `tolerance` and is below `largest` by more, returns
/// true and in `distance` a stand-in on the same side of `tolerance` as the exact distance and
/// no greater than `largest`, as the exact distance is; else false, the exact distance needed.
/// The numbers may be read to within a few units in their last place. Never fails.
bool SettlePlaneDistance(double tolerance, double largest, int zone, double latitude, double longitude, double x,
                         double y, double& distance) noexcept;

/// Returns a stand-in for PlaneDistance(zone, latitude, longitude, x, y): less than, equal to
/// and greater than `tolerance` exactly when that distance is, greater than `largest` exactly
/// when it is, and then that distance itself. SettlePlaneDistance answers most points; the
/// exact projection the others. Never fails.
double PlaneDistanceAgainst(double tolerance, double largest, int zone, double latitude, double longitude,
                            double x, double y) noexcept;

}  // namespace pelmora
