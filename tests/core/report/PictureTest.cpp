#include "Picture.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace pelmora {
namespace {

std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<unsigned char>(bytes[at + 3]);
}

// A PNG read back by its chunks and zlib, as a viewer reads it.
struct TDecoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // palette indexes
  std::size_t paletteSize = 0;
};

TDecoded DecodePng(const std::string& png) {
  TDecoded decoded;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string data;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = BigEndian(png, at);
    const std::string type = png.substr(at + 4, 4);
    const std::string body = png.substr(at + 8, length);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
    EXPECT_EQ(BigEndian(png, at + 8 + length), crc) << type;
    if (type == "IHDR") {
      decoded.width = BigEndian(body, 0);
      decoded.height = BigEndian(body, 4);
      EXPECT_EQ(body[8], 8);   // bits
      EXPECT_EQ(body[9], 3);   // palette
    } else if (type == "PLTE") {
      decoded.paletteSize = length / 3;
    } else if (type == "IDAT") {
      data += body;
    }
    at += 12 + length;
  }
  std::vector<std::uint8_t> rows((decoded.width + 1) * decoded.height);
  uLongf size = static_cast<uLongf>(rows.size());
  EXPECT_EQ(uncompress(rows.data(), &size, reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size())), Z_OK);
  EXPECT_EQ(size, rows.size());
  for (std::uint32_t y = 0; y < decoded.height; ++y) {
    EXPECT_EQ(rows[y * (decoded.width + 1)], 0);  // no filter
    decoded.pixels.insert(decoded.pixels.end(), rows.begin() + y * (decoded.width + 1) + 1,
                          rows.begin() + (y + 1) * (decoded.width + 1));
  }
  return decoded;
}

// Tokyo's wards in a grid of points, and one faulty record among them.
TRunPoints TokyoPoints() {
  TRunPoints points;
  std::vector<TSurveyPoint> block;
  for (int i = 0; i <= 40; ++i) {
    for (int j = 0; j <= 40; ++j) block.push_back({35.55f + 0.005f * static_cast<float>(i), 139.60f + 0.006f * static_cast<float>(j)});
  }
  // Many records on one spot: the darkest step.
  for (int k = 0; k < 500; ++k) block.push_back({35.70f, 139.70f});
  block.push_back({35.65f, 139.75f});  // a faulty record
  points.Add(block, {static_cast<std::uint32_t>(block.size() - 1)});
  return points;
}

TEST(PictureTest, TheRasterCoversTheRecordsWithTheirPixelsWhereTheySay) {
  const TRaster raster = DrawRaster(TokyoPoints());
  EXPECT_FALSE(raster.japan);
  EXPECT_LE(raster.width, kRasterMaxWidth);
  EXPECT_LE(raster.height, kRasterMaxHeight);
  EXPECT_TRUE(raster.width == kRasterMaxWidth || raster.height == kRasterMaxHeight);
  // The extent holds the points with a margin, and its pixels are square on the ground:
  // 0.2 degrees of latitude and 0.24 of longitude at 35.65 degrees north.
  EXPECT_LT(raster.latitudeMin, 35.55);
  EXPECT_GT(raster.latitudeMax, 35.75);
  EXPECT_NEAR(static_cast<double>(raster.width) / raster.height, 0.24 * 0.8125 / 0.2, 0.01);

  const TDecoded png = DecodePng(EncodePng(raster));
  EXPECT_EQ(png.width, static_cast<std::uint32_t>(raster.width));
  EXPECT_EQ(png.height, static_cast<std::uint32_t>(raster.height));
  EXPECT_EQ(png.paletteSize, kPicturePalette.size());
  const std::set<std::uint8_t> colours(png.pixels.begin(), png.pixels.end());
  EXPECT_GE(colours.size(), 3u);
  const auto at = [&](double latitude, double longitude) {
    // Where the point lies as a fraction of the extent, north at the top.
    const double across = (longitude - raster.longitudeMin) / (raster.longitudeMax - raster.longitudeMin);
    const double down = (raster.latitudeMax - latitude) / (raster.latitudeMax - raster.latitudeMin);
    const auto column = static_cast<std::size_t>(across * png.width);
    const auto row = static_cast<std::size_t>(down * png.height);
    return png.pixels[row * png.width + column];
  };
  EXPECT_EQ(at(35.70f, 139.70f), pcDensity1 + 7);
  EXPECT_NE(at(35.55f, 139.60f), pcEmpty);  // the south-west corner of the grid
  EXPECT_NE(at(35.75f, 139.84f), pcEmpty);  // the north-east corner
  EXPECT_EQ(at(35.6525f, 139.6030f), pcEmpty);  // between the grid's points
  EXPECT_EQ(at(35.65f, 139.75f), pcFault);
  EXPECT_EQ(raster.outside, 0);
}

TEST(PictureTest, ManyPointsBinnedOnSeveralThreadsCountAsOnOne) {
  // Enough points to be binned on several threads, over rows taken apart where the points are
  // dense, with a line of single points through every row between the two cities.
  TRunPoints points;
  std::vector<TSurveyPoint> block;
  for (int i = 0; i < 300000; ++i) {
    block.push_back(i % 2 == 0 ? TSurveyPoint{35.68f, 139.76f} : TSurveyPoint{43.06f, 141.35f});
  }
  constexpr int kLine = 5000;
  for (int i = 0; i < kLine; ++i) {
    const float t = static_cast<float>(i) / kLine;
    block.push_back({35.68f + t * (43.06f - 35.68f), 139.76f + t * (141.35f - 139.76f)});
  }
  for (int i = 0; i < 7; ++i) block.push_back({10.0f, 100.0f});  // outside Japan: not drawn
  block.push_back({std::nanf(""), 139.76f});  // no number: not drawn either
  points.Add(block, {});
  const TRaster raster = DrawRaster(points);
  EXPECT_EQ(raster.outside, 8);
  const auto pixel = [&](const TSurveyPoint& point) {
    int column = 0;
    int row = 0;
    EXPECT_TRUE(raster.PixelOf(point.latitude, point.longitude, column, row));
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(raster.width) + static_cast<std::size_t>(column);
  };
  // Both cities hold the most records of any pixel, half each.
  EXPECT_EQ(raster.pixels[pixel(block[0])], pcDensity1 + 7);
  EXPECT_EQ(raster.pixels[pixel(block[1])], pcDensity1 + 7);
  std::set<std::size_t> lit;
  for (int i = 0; i < 300000 + kLine; ++i) lit.insert(pixel(block[static_cast<std::size_t>(i)]));
  for (std::size_t i = 0; i < raster.pixels.size(); ++i) {
    ASSERT_EQ(raster.pixels[i] != pcEmpty, lit.count(i) != 0) << "pixel " << i;
  }
  EXPECT_GT(lit.size(), static_cast<std::size_t>(raster.height) / 2);
  // The same points in another order are drawn alike.
  std::reverse(block.begin(), block.end());
  TRunPoints reversed;
  reversed.Add(block, {});
  EXPECT_EQ(DrawRaster(reversed).pixels, raster.pixels);
}

TEST(PictureTest, TooManyRecordsAreDrawnOverJapan) {
  TRunPoints points;
  points.overflow = true;
  points.StartGrid();
  points.Bin({43.06f, 141.35f});  // Sapporo
  points.Bin({26.21f, 127.68f});  // Naha
  const TRaster raster = DrawRaster(points);
  EXPECT_TRUE(raster.japan);
  int column = 0;
  int row = 0;
  ASSERT_TRUE(raster.PixelOf(43.06, 141.35, column, row));
  EXPECT_NE(raster.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(raster.width) + static_cast<std::size_t>(column)], pcEmpty);
  ASSERT_TRUE(raster.PixelOf(26.21, 127.68, column, row));
  EXPECT_NE(raster.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(raster.width) + static_cast<std::size_t>(column)], pcEmpty);
  EXPECT_FALSE(raster.PixelOf(10, 100, column, row));
}

TEST(PictureTest, TheSvgCarriesTheMapAndItsTexts) {
  TPictureCaption caption{"13000-22.0a.zip", 1234567, {{"重複した住所", 12}}};
  const std::string svg = PictureSvg(DrawRaster(TokyoPoints()), caption);
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  for (const char* part : {"13000-22.0a.zip", "1,234,567 件", "重複した住所 12 件", "data:image/png;base64,iVBORw0KGgo", " km</text>", "</svg>\n"}) {
    EXPECT_NE(svg.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(svg.find("http://", svg.find("<image")), std::string::npos);  // nothing fetched
}

TEST(PictureTest, Base64AndTheCosineAreTheStandardOnes) {
  const std::pair<const char*, const char*> rows[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [text, encoded] : rows) EXPECT_EQ(Base64(text), encoded) << text;
  EXPECT_EQ(PortableCos(0), 1.0);
  EXPECT_NEAR(PortableCos(3.14159265358979323846 / 3), 0.5, 1e-15);
  EXPECT_NEAR(PortableCos(46 * 3.14159265358979323846 / 180), 0.69465837045899725, 1e-15);
}

}  // namespace
}  // namespace pelmora
