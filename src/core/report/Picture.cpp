#include "Picture.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <zlib.h>

#include "Platform.h"

namespace pelmora {

namespace {

constexpr double kLatitudeMin = 20;
constexpr double kLatitudeMax = 46;
constexpr double kLongitudeMin = 122;
constexpr double kLongitudeMax = 154;
constexpr double kPi = 3.14159265358979323846;
// The least extent drawn, in degrees, so that one point or one street still makes a map.
constexpr double kLeastSpan = 0.01;
// Kilometres of one degree of latitude, and of longitude at the equator (GRS 80, rounded):
// enough for a scale bar.
constexpr double kKmPerDegree = 111.32;
constexpr int kMargin = 24;
constexpr int kHeaderHeight = 96;
constexpr int kFooterHeight = 72;
// Fewer written records than these are drawn as squares of 5 and of 3 pixels, so that they
// are seen; a faulty record's square is one pixel wider each way than a record's.
constexpr std::size_t kFewPoints = 10000;
constexpr std::size_t kSomePoints = 200000;
// From so many points on, they are binned on a few threads at once: the picture is drawn
// after the run, when every core is free.
constexpr std::size_t kBinApartFrom = 250000;
constexpr unsigned kMostBinThreads = 8;

int BitLength(std::uint32_t value) noexcept { return 32 - std::countl_zero(value); }

// The density step of `count` among counts up to `most`, by their bit lengths: integers
// alone, so both builds agree.
std::uint8_t DensityColour(std::uint32_t count, std::uint32_t most) noexcept {
  if (count == 0) return pcEmpty;
  const int top = BitLength(most);
  const int step = top <= 1 ? 7 : (BitLength(count) - 1) * 8 / top;
  return static_cast<std::uint8_t>(pcDensity1 + std::min(step, 7));
}

void AppendBigEndian(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value >> 24);
  out += static_cast<char>(value >> 16);
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value);
}

void AppendChunk(std::string& out, const char* type, std::string_view data) {
  AppendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
  AppendBigEndian(out, static_cast<std::uint32_t>(crc));
}

std::string Escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, result.ptr);
}

std::string Shortest(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string Grouped(std::int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

// Adds to `counts` (the raster's, zero in rows `top` to `bottom` - 1) the points from `first`
// to `last` over those rows, each over the square of `reach` pixels around its own; returns how
// many of the points lie within the raster in those rows. The rows are this call's alone: no
// other adds to them.
std::int64_t BinRows(const TRaster& raster, const TSurveyPoint* first, const TSurveyPoint* last, int reach, int top,
                     int bottom, std::uint32_t* counts) noexcept {
  const auto width = static_cast<std::size_t>(raster.width);
  // The latitudes of the rows a point's square may reach these rows from, widened by far more
  // than rounding can move a pixel: a point beyond them is passed over at one comparison, and
  // the pixel of any other is found as PixelOf finds it.
  const double span = raster.latitudeMax - raster.latitudeMin;
  const double perRow = span / raster.height;
  const double margin = span * 1e-9;
  const double north = raster.latitudeMax - (top - reach) * perRow + margin;
  const double south = raster.latitudeMax - (bottom + reach) * perRow - margin;
  std::int64_t within = 0;
  for (const TSurveyPoint* p = first; p != last; ++p) {
    const double latitude = p->latitude;
    if (!(latitude <= north && latitude >= south)) continue;
    int column = 0;
    int row = 0;
    if (!raster.PixelOf(latitude, p->longitude, column, row)) continue;
    const bool own = row >= top && row < bottom;
    within += own ? 1 : 0;
    if (reach == 0) {
      if (own) ++counts[static_cast<std::size_t>(row) * width + static_cast<std::size_t>(column)];
      continue;
    }
    for (int y = std::max(top, row - reach); y <= std::min(bottom - 1, row + reach); ++y) {
      for (int x = std::max(0, column - reach); x <= std::min(raster.width - 1, column + reach); ++x) {
        ++counts[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
      }
    }
  }
  return within;
}

// Returns the rows where each of `parts` parts of the raster begins, and last its height,
// chosen so that each part holds about as many of the points from `first` to `last`: most
// records lie in a few cities' rows. Every 16th point is enough to tell.
std::vector<int> PartRows(const TRaster& raster, const TSurveyPoint* first, const TSurveyPoint* last, unsigned parts) {
  constexpr std::size_t kStep = 16;
  std::vector<std::uint64_t> perRow(static_cast<std::size_t>(raster.height), 0);
  std::uint64_t sampled = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(last - first); i += kStep) {
    int column = 0;
    int row = 0;
    if (!raster.PixelOf(first[i].latitude, first[i].longitude, column, row)) continue;
    ++perRow[static_cast<std::size_t>(row)];
    ++sampled;
  }
  std::vector<int> rows{0};
  std::uint64_t seen = 0;
  for (int row = 0; row + 1 < raster.height && rows.size() < parts; ++row) {
    seen += perRow[static_cast<std::size_t>(row)];
    if (seen * parts >= sampled * rows.size()) rows.push_back(row + 1);
  }
  while (rows.size() <= parts) rows.push_back(raster.height);
  return rows;
}

// Sets the pixels `begin` to `end` - 1 from their counts, by the density step of each among
// counts up to `most`.
void Colour(const std::uint32_t* counts, std::uint32_t most, std::uint8_t* pixels, std::size_t begin,
            std::size_t end) noexcept {
  // The step depends on a count's bit length alone: one table of them spares a division for
  // each of a million pixels.
  std::array<std::uint8_t, 33> steps{};
  for (int length = 1; length <= 32; ++length) steps[static_cast<std::size_t>(length)] = DensityColour(std::uint32_t{1} << (length - 1), most);
  for (std::size_t i = begin; i < end; ++i) pixels[i] = steps[static_cast<std::size_t>(BitLength(counts[i]))];
}

// Counts `raster`'s pixels, each point counted over the square of `reach` pixels around its
// own, and colours them; sets its `outside`. Many points are binned on several threads at
// once, each over rows of its own, its counts cleared and coloured there too: the picture is
// drawn when the run's cores are free, and the counts are sums, the same however many threads.
void DrawPoints(TRaster& raster, const TSurveyPoint* first, const TSurveyPoint* last, int reach) {
  const auto width = static_cast<std::size_t>(raster.width);
  const std::size_t cells = width * static_cast<std::size_t>(raster.height);
  const auto total = static_cast<std::size_t>(last - first);
  unsigned parts = 1;
  if (total >= kBinApartFrom) {
    parts = std::clamp(std::thread::hardware_concurrency(), 1u, std::min(kMostBinThreads, static_cast<unsigned>(raster.height)));
  }
  // Left unset: each part clears its own rows, on its own thread.
  const std::unique_ptr<std::uint32_t[]> counts(new std::uint32_t[cells]);
  raster.pixels.resize(cells);
  std::vector<std::int64_t> within(parts, 0);
  std::vector<std::uint32_t> most(parts, 0);
  const std::vector<int> rows = PartRows(raster, first, last, parts);
  platform::RunInParts(parts, [&](std::size_t k) noexcept {
    std::uint32_t* const band = counts.get() + static_cast<std::size_t>(rows[k]) * width;
    const std::size_t size = static_cast<std::size_t>(rows[k + 1] - rows[k]) * width;
    std::fill_n(band, size, 0u);
    within[k] = BinRows(raster, first, last, reach, rows[k], rows[k + 1], counts.get());
    most[k] = size == 0 ? 0 : *std::max_element(band, band + size);
  });
  const std::uint32_t largest = *std::max_element(most.begin(), most.end());
  platform::RunInParts(parts, [&](std::size_t k) noexcept {
    Colour(counts.get(), largest, raster.pixels.data(), static_cast<std::size_t>(rows[k]) * width,
           static_cast<std::size_t>(rows[k + 1]) * width);
  });
  // Every point within the raster has one row, so lies within one part's.
  raster.outside = static_cast<std::int64_t>(total);
  for (const std::int64_t n : within) raster.outside -= n;
}

}  // namespace

double PortableCos(double radians) noexcept {
  // Taylor's series to x^22: below 1e-17 of error for |x| up to 1.6.
  const double x2 = radians * radians;
  double term = 1;
  double sum = 1;
  for (int k = 1; k <= 11; ++k) {
    term = -term * x2 / static_cast<double>((2 * k - 1) * (2 * k));
    sum += term;
  }
  return sum;
}

TRaster DrawRaster(const TRunPoints& points) {
  TRaster raster;
  int faultReach = 1;
  if (points.overflow) {
    raster.japan = true;
    raster.latitudeMin = kLatitudeMin;
    raster.latitudeMax = kLatitudeMax;
    raster.longitudeMin = kLongitudeMin;
    raster.longitudeMax = kLongitudeMax;
    raster.width = TRunPoints::kGridWidth;
    raster.height = TRunPoints::kGridHeight;
    const std::vector<std::uint32_t> counts = points.GridCounts();
    const std::uint32_t most = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    raster.pixels.resize(counts.size());
    Colour(counts.data(), most, raster.pixels.data(), 0, counts.size());
  } else {
    raster.latitudeMin = points.latitudeMin;
    raster.latitudeMax = points.latitudeMax;
    raster.longitudeMin = points.longitudeMin;
    raster.longitudeMax = points.longitudeMax;
    if (!points.anyWithinJapan) {
      raster.japan = true;
      raster.latitudeMin = kLatitudeMin;
      raster.latitudeMax = kLatitudeMax;
      raster.longitudeMin = kLongitudeMin;
      raster.longitudeMax = kLongitudeMax;
    }
    // A margin of a fiftieth on each side, and at least the least span.
    const auto widen = [](double& low, double& high) {
      double span = high - low;
      if (span < kLeastSpan) {
        const double middle = (low + high) / 2;
        low = middle - kLeastSpan / 2;
        high = middle + kLeastSpan / 2;
        span = kLeastSpan;
      }
      low -= span / 50;
      high += span / 50;
    };
    widen(raster.latitudeMin, raster.latitudeMax);
    widen(raster.longitudeMin, raster.longitudeMax);
    // Pixels of equal ground distance each way at the middle latitude.
    const double middle = (raster.latitudeMin + raster.latitudeMax) / 2;
    const double across = (raster.longitudeMax - raster.longitudeMin) * PortableCos(middle * kPi / 180);
    const double down = raster.latitudeMax - raster.latitudeMin;
    const double scale = std::min(kRasterMaxWidth / across, kRasterMaxHeight / down);
    raster.width = std::clamp(static_cast<int>(across * scale + 0.5), 1, kRasterMaxWidth);
    raster.height = std::clamp(static_cast<int>(down * scale + 0.5), 1, kRasterMaxHeight);
    // A few records would be lost as single pixels: each is drawn as a small square then.
    const int reach = points.points.size() < kFewPoints ? 2 : points.points.size() < kSomePoints ? 1 : 0;
    DrawPoints(raster, points.points.begin(), points.points.end(), reach);
    faultReach = reach + 1;
  }
  for (const TSurveyPoint& fault : points.faultPoints) {
    int column = 0;
    int row = 0;
    if (!raster.PixelOf(fault.latitude, fault.longitude, column, row)) continue;
    // The square, cut at the raster's edges, row by row.
    const int left = std::max(0, column - faultReach);
    const int right = std::min(raster.width - 1, column + faultReach);
    for (int y = std::max(0, row - faultReach); y <= std::min(raster.height - 1, row + faultReach); ++y) {
      std::memset(raster.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(raster.width) + static_cast<std::size_t>(left),
                  pcFault, static_cast<std::size_t>(right - left + 1));
    }
  }
  return raster;
}

std::string EncodePng(const TRaster& raster) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  AppendBigEndian(header, static_cast<std::uint32_t>(raster.width));
  AppendBigEndian(header, static_cast<std::uint32_t>(raster.height));
  header += '\x08';  // bit depth
  header += '\x03';  // palette
  header += std::string(3, '\0');
  AppendChunk(png, "IHDR", header);
  std::string palette;
  for (const auto& colour : kPicturePalette) {
    for (const std::uint8_t component : colour) palette += static_cast<char>(component);
  }
  AppendChunk(png, "PLTE", palette);
  // Each row is preceded by its filter byte, 0: none; the runs of one colour deflate well.
  std::string rows;
  rows.reserve(static_cast<std::size_t>(raster.width + 1) * static_cast<std::size_t>(raster.height));
  for (int y = 0; y < raster.height; ++y) {
    rows += '\0';
    rows.append(reinterpret_cast<const char*>(raster.pixels.data()) + static_cast<std::size_t>(y) * static_cast<std::size_t>(raster.width),
                static_cast<std::size_t>(raster.width));
  }
  // Runs of one colour are the whole of such a picture: run-length matching deflates them as
  // well as a full search does, in a fraction of the time.
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) throw std::bad_alloc();
  std::string deflated(deflateBound(&stream, static_cast<uLong>(rows.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(rows.data());
  stream.avail_in = static_cast<uInt>(rows.size());
  stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
  stream.avail_out = static_cast<uInt>(deflated.size());
  const int result = deflate(&stream, Z_FINISH);
  deflated.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::bad_alloc();
  AppendChunk(png, "IDAT", deflated);
  AppendChunk(png, "IEND", {});
  return png;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string PictureSvg(const TRaster& raster, const TPictureCaption& caption) {
  // The map is shown at most 800 pixels wide, so that a whole page fits a screen; the PNG
  // keeps its own pixels for a closer look.
  const double shown = std::min(1.0, 800.0 / raster.width);
  const double mapWidth = raster.width * shown;
  // Over Japan's extent the grid's pixels are not square: the map is drawn at its ground shape.
  const double middle = (raster.latitudeMin + raster.latitudeMax) / 2;
  const double cosine = PortableCos(middle * kPi / 180);
  const double mapHeight = raster.japan ? mapWidth * (raster.latitudeMax - raster.latitudeMin) /
                                              ((raster.longitudeMax - raster.longitudeMin) * cosine)
                                        : raster.height * shown;
  const double width = mapWidth + 2 * kMargin;
  // Three kinds to a line, so that the lines fit the map's width.
  std::vector<std::string> faultLines;
  for (std::size_t i = 0; i < caption.faults.size(); ++i) {
    if (i % 3 == 0) faultLines.emplace_back();
    if (i % 3 != 0) faultLines.back() += "、";
    faultLines.back() += caption.faults[i].first + " " + Grouped(caption.faults[i].second) + " 件";
  }
  if (faultLines.empty()) faultLines.emplace_back("既知の誤りは見つかりませんでした");
  const double height = mapHeight + kHeaderHeight + kFooterHeight + 16 * static_cast<double>(faultLines.size() - 1);
  const std::string font = "font-family=\"'IPAPGothic','IPAGothic','Noto Sans CJK JP','Hiragino Sans','Yu Gothic',"
                           "'Meiryo',sans-serif\"";
  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" + Fixed(width, 0) +
         "\" height=\"" + Fixed(height, 0) + "\" viewBox=\"0 0 " + Fixed(width, 0) + " " + Fixed(height, 0) + "\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  svg += "<g " + font + " fill=\"#1a1a1a\">\n";
  svg += "<text x=\"" + std::to_string(kMargin) + "\" y=\"30\" font-size=\"18\" font-weight=\"bold\">" +
         Escape(caption.title) + "</text>\n";
  svg += "<text x=\"" + std::to_string(kMargin) + "\" y=\"54\" font-size=\"14\">" +
         Escape("書き出したレコード " + Grouped(caption.records) + " 件") + "</text>\n";
  for (std::size_t i = 0; i < faultLines.size(); ++i) {
    svg += "<text x=\"" + std::to_string(kMargin) + "\" y=\"" + std::to_string(76 + 16 * i) +
           "\" font-size=\"12\" fill=\"#e6006e\">" + Escape(faultLines[i]) + "</text>\n";
  }
  const double top = kHeaderHeight - 8 + 16 * static_cast<double>(faultLines.size() - 1);
  // The map's extent in full, for a reader that places points on it.
  svg += "<image id=\"map\" data-latitude-min=\"" + Shortest(raster.latitudeMin) + "\" data-latitude-max=\"" +
         Shortest(raster.latitudeMax) + "\" data-longitude-min=\"" + Shortest(raster.longitudeMin) +
         "\" data-longitude-max=\"" + Shortest(raster.longitudeMax) + "\"";
  svg += " x=\"" + std::to_string(kMargin) + "\" y=\"" + Fixed(top, 0) + "\" width=\"" + Fixed(mapWidth, 2) +
         "\" height=\"" + Fixed(mapHeight, 2) +
         "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" xlink:href=\"data:image/png;base64," +
         Base64(EncodePng(raster)) + "\"/>\n";
  svg += "<rect x=\"" + std::to_string(kMargin) + "\" y=\"" + Fixed(top, 0) + "\" width=\"" + Fixed(mapWidth, 2) +
         "\" height=\"" + Fixed(mapHeight, 2) + "\" fill=\"none\" stroke=\"#808080\" stroke-width=\"1\"/>\n";
  // Lines of latitude and longitude at a round step, some three to ten across the map.
  const auto roundStep = [](double span) {
    double chosen = 10;
    for (const double candidate : {10.0, 5.0, 2.0, 1.0, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001}) {
      if (span / candidate <= 10) chosen = candidate;
    }
    return chosen;
  };
  const auto decimals = [](double spacing) { return spacing >= 1 ? 0 : spacing >= 0.1 ? 1 : spacing >= 0.01 ? 2 : 3; };
  const double latitudeStep = roundStep(raster.latitudeMax - raster.latitudeMin);
  const double longitudeStep = roundStep(raster.longitudeMax - raster.longitudeMin);
  svg += "<g stroke=\"#b0b0b0\" stroke-width=\"0.5\" stroke-dasharray=\"2,3\">";
  std::string labels;
  for (double k = std::ceil(raster.latitudeMin / latitudeStep); k * latitudeStep <= raster.latitudeMax; k += 1) {
    const double y = top + (raster.latitudeMax - k * latitudeStep) / (raster.latitudeMax - raster.latitudeMin) * mapHeight;
    svg += "<line x1=\"" + std::to_string(kMargin) + "\" y1=\"" + Fixed(y, 2) + "\" x2=\"" + Fixed(kMargin + mapWidth, 2) +
           "\" y2=\"" + Fixed(y, 2) + "\"/>";
    labels += "<text x=\"" + Fixed(kMargin + 3, 0) + "\" y=\"" + Fixed(y - 2, 2) + "\">" +
              Fixed(k * latitudeStep, decimals(latitudeStep)) + "°N</text>";
  }
  for (double k = std::ceil(raster.longitudeMin / longitudeStep); k * longitudeStep <= raster.longitudeMax; k += 1) {
    const double x = kMargin + (k * longitudeStep - raster.longitudeMin) / (raster.longitudeMax - raster.longitudeMin) * mapWidth;
    svg += "<line x1=\"" + Fixed(x, 2) + "\" y1=\"" + Fixed(top, 0) + "\" x2=\"" + Fixed(x, 2) + "\" y2=\"" +
           Fixed(top + mapHeight, 2) + "\"/>";
    labels += "<text x=\"" + Fixed(x + 2, 2) + "\" y=\"" + Fixed(top + mapHeight - 3, 2) + "\">" +
              Fixed(k * longitudeStep, decimals(longitudeStep)) + "°E</text>";
  }
  svg += "</g>\n<g font-size=\"10\" fill=\"#707070\">" + labels + "</g>\n";
  const double below = top + mapHeight;
  svg += "<text x=\"" + std::to_string(kMargin) + "\" y=\"" + Fixed(below + 20, 0) + "\" font-size=\"12\">" +
         Escape("範囲: 緯度 " + Fixed(raster.latitudeMin, 4) + "～" + Fixed(raster.latitudeMax, 4) + "、経度 " +
                Fixed(raster.longitudeMin, 4) + "～" + Fixed(raster.longitudeMax, 4) +
                (raster.japan ? " (日本全域)" : "") +
                (raster.outside != 0 ? "、範囲外 " + Grouped(raster.outside) + " 件" : "")) +
         "</text>\n";
  // A scale bar of 1, 2 or 5 times a power of ten kilometres, at most a quarter of the map.
  const double kmPerPixel = (raster.longitudeMax - raster.longitudeMin) * kKmPerDegree * cosine / mapWidth;
  double bar = 1e-3;
  for (double step = 1e-3; step <= 1e4; step *= 10) {
    for (const double factor : {1.0, 2.0, 5.0}) {
      if (step * factor / kmPerPixel <= mapWidth / 4) bar = step * factor;
    }
  }
  const double barPixels = bar / kmPerPixel;
  const double barY = below + 44;
  svg += "<g stroke=\"#1a1a1a\" stroke-width=\"2\"><line x1=\"" + std::to_string(kMargin) + "\" y1=\"" + Fixed(barY, 0) +
         "\" x2=\"" + Fixed(kMargin + barPixels, 2) + "\" y2=\"" + Fixed(barY, 0) + "\"/>" + "<line x1=\"" +
         std::to_string(kMargin) + "\" y1=\"" + Fixed(barY - 5, 0) + "\" x2=\"" + std::to_string(kMargin) + "\" y2=\"" +
         Fixed(barY + 5, 0) + "\"/>" + "<line x1=\"" + Fixed(kMargin + barPixels, 2) + "\" y1=\"" + Fixed(barY - 5, 0) +
         "\" x2=\"" + Fixed(kMargin + barPixels, 2) + "\" y2=\"" + Fixed(barY + 5, 0) + "\"/></g>\n";
  const std::string barText = bar >= 1 ? Fixed(bar, 0) + " km" : Fixed(bar * 1000, 0) + " m";
  svg += "<text x=\"" + Fixed(kMargin + barPixels + 8, 2) + "\" y=\"" + Fixed(barY + 4, 0) + "\" font-size=\"12\">" +
         barText + "</text>\n";
  svg += "<rect x=\"" + Fixed(width - kMargin - 190, 0) + "\" y=\"" + Fixed(barY - 6, 0) +
         "\" width=\"10\" height=\"10\" fill=\"#e6006e\"/>\n";
  svg += "<text x=\"" + Fixed(width - kMargin - 174, 0) + "\" y=\"" + Fixed(barY + 4, 0) + "\" font-size=\"12\">" +
         Escape("誤りのあるレコード") + "</text>\n";
  svg += "</g>\n</svg>\n";
  return svg;
}

}  // namespace pelmora
