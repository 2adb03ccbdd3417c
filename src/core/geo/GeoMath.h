#pragma once

namespace pelmora {

// Elementary functions built from IEEE basic operations and sqrt alone, which round
// correctly on every build, so that a computed coordinate has the same bits everywhere.
// The system library's functions differ in their last bit from one runtime to the next.

/// Returns the sine and cosine of `x` (radians, |x| below 10^5) in `sine` and `cosine`, each
/// within one unit in the last place. Never fails.
void GeoSinCos(double x, double& sine, double& cosine) noexcept;

/// Returns the angle of the point (x, y) from the positive x axis in radians, in [-pi, pi],
/// within one unit in the last place for x > 0; atan2(0, 0) is 0. Never fails.
double GeoAtan2(double y, double x) noexcept;

/// Returns the natural logarithm of `x` (> 0, finite) within one unit in the last place.
/// Never fails.
double GeoLog(double x) noexcept;

/// Returns the inverse hyperbolic tangent of `x` (|x| < 1) within two units in the last
/// place. Never fails.
double GeoAtanh(double x) noexcept;

/// Returns the hyperbolic sine of `x` for |x| <= 0.01, within one unit in the last place.
/// Never fails.
double GeoSinhSmall(double x) noexcept;

}  // namespace pelmora
