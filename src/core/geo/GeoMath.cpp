/*
 * Gives out-of-line callable forms of the inline routines in geo_detail; each forwards its
 * arguments unchanged, so callers outside the inline header get identical bits.
 */
#include "GeoMath.h"

#include "GeoMathInline.h"

namespace pelmora {

void GeoSinCos(double x, double& sine, double& cosine) noexcept { geo_detail::SinCos(x, sine, cosine); }
double GeoAtan2(double y, double x) noexcept { return geo_detail::Atan2(y, x); }
double GeoLog(double x) noexcept { return geo_detail::Log(x); }
double GeoAtanh(double x) noexcept { return geo_detail::Atanh(x); }
double GeoSinhSmall(double x) noexcept { return geo_detail::SinhSmall(x); }

}  // namespace pelmora
