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
/// third flattening, within a micrometre of the exact projection 4 degrees either side of
/// the meridian and within 0.1 mm for 30 degrees. The same bits on every build.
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

}  // namespace pelmora
