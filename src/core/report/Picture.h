#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Survey.h"

// The picture of a run: a density map of the written records' 緯度/経度 over their extent
// (over Japan's when they are too many to keep), the faulty records over it in a colour of
// their own, and SVG text for what was converted. No tiles and nothing from the network.

namespace pelmora {

/// The colours of the raster, as palette indexes of its PNG.
enum TPictureColour : std::uint8_t {
  pcEmpty = 0,   ///< no record
  pcDensity1 = 1,  ///< the least dense of eight steps, to pcDensity1 + 7
  pcFault = 9,     ///< a faulty record
};

/// The palette, as RGB: white, eight blues from light to dark, and the fault colour.
inline constexpr std::array<std::array<std::uint8_t, 3>, 10> kPicturePalette{{
    {255, 255, 255},
    {222, 235, 247}, {198, 219, 239}, {158, 202, 225}, {107, 174, 214},
    {66, 146, 198}, {33, 113, 181}, {8, 81, 156}, {8, 48, 107},
    {230, 0, 110},
}};

/// A raster over an extent of 緯度/経度: row 0 is the north edge.
struct TRaster {
  int width = 0;
  int height = 0;
  double latitudeMin = 0, latitudeMax = 0, longitudeMin = 0, longitudeMax = 0;
  bool japan = false;  ///< over Japan's whole extent
  std::vector<std::uint8_t> pixels;  ///< palette indexes, row by row
  std::int64_t outside = 0;  ///< records outside the raster's extent, not drawn

  /// Returns the pixel (column, row) of `latitude`/`longitude`, false when outside. Never fails.
  bool PixelOf(double latitude, double longitude, int& column, int& row) const noexcept {
    if (width == 0 || height == 0) return false;
    const double x = (longitude - longitudeMin) / (longitudeMax - longitudeMin) * width;
    const double y = (latitudeMax - latitude) / (latitudeMax - latitudeMin) * height;
    if (!(x >= 0 && y >= 0 && x <= width && y <= height)) return false;
    column = std::min(static_cast<int>(x), width - 1);
    row = std::min(static_cast<int>(y), height - 1);
    return true;
  }
};

/// The most pixels of a raster across and down.
inline constexpr int kRasterMaxWidth = 1000;
inline constexpr int kRasterMaxHeight = 1200;

/// Returns the raster of `points`: over the extent of the points within Japan's extent, or
/// over Japan's extent when the points were too many to keep. Throws std::bad_alloc.
TRaster DrawRaster(const TRunPoints& points);

/// Returns the raster as a PNG file (8-bit palette, zlib). Throws std::bad_alloc.
std::string EncodePng(const TRaster& raster);

/// What the picture says beside the map (UTF-8).
struct TPictureCaption {
  std::string title;  ///< the sources' names
  std::int64_t records = 0;
  std::vector<std::pair<std::string, std::int64_t>> faults;  ///< kind's text and count, those found
};

/// Returns the SVG document of the raster and its caption. Throws std::bad_alloc.
std::string PictureSvg(const TRaster& raster, const TPictureCaption& caption);

/// Returns `bytes` in base64. Throws std::bad_alloc.
std::string Base64(std::string_view bytes);

/// Returns cos(`radians`) for |radians| up to 1.6, from IEEE basic operations alone, so
/// that both builds give the same bits. Never fails.
double PortableCos(double radians) noexcept;

}  // namespace pelmora
