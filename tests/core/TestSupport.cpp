/*
 * Helpers shared by the tests. TTempDir is a temporary directory deleted with everything in it
 * when it goes out of scope. Other helpers read and write files byte for byte, join lines with
 * CRLF, and hold the expected column block of the original layout. SampleShapes derives variant
 * sources from one sample, each paired with the text it should match. The private line helpers
 * assume every line ends in CRLF and no field holds a comma.
 */
#include "TestSupport.h"

#include <random>

namespace pelmora::test {

TTempDir::TTempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("pelmora-test-" + std::to_string(random()));
    // create_directory returns false when the name already exists, so the loop tries another
    // random name. Other failures throw from std::filesystem.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing, and any failure to remove is
  // ignored.
  std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  // Binary mode with trunc writes the bytes unchanged and replaces any earlier content.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::vector<std::string>& OriginalColumnLines() {
  // "Columns 11" is followed by eleven column lines, then "Data" and an empty entry that CrLfLines
  // turns into a bare CRLF line.
  static const std::vector<std::string> lines = {
    "Columns 11",
    "\x93\x73\x93\xb9\x95\x7b\x8c\xa7\x96\xbc Char(100)",          // 都道府県名
    "\x8e\x73\x8b\xe6\x92\xac\x91\xba\x96\xbc Char(100)",          // 市区町村名
    "\x91\xe5\x8e\x9a\x92\xac\x92\x9a\x96\xda Char(100)",          // 大字町丁目
    "\x8a\x58\x8b\xe6\x95\x84\x8d\x86\x92\x6e\x94\xd4 Char(100)",  // 街区符号地番
    "\x8d\xc0\x95\x57\x8c\x6e\x94\xd4\x8d\x86 Integer",            // 座標系番号
    "\x58\x8d\xc0\x95\x57 Float",                                  // X座標
    "\x59\x8d\xc0\x95\x57 Float",                                  // Y座標
    "\x88\xdc\x93\x78 Float",                                      // 緯度
    "\x8c\x6f\x93\x78 Float",                                      // 経度
    "\x8f\x5a\x8b\x8f\x95\x5c\x8e\xa6\x83\x74\x83\x89\x83\x4f Integer",  // 住居表示フラグ
    "\x91\xe3\x95\x5c\x83\x74\x83\x89\x83\x4f Integer",                  // 代表フラグ
    "Data",
    "",
};
  return lines;
}

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

namespace {

std::string WithoutFirstLine(const std::string& text) { return text.substr(text.find("\r\n") + 2); }

// The sample's lines without field 4 (小字・通称名): the original layout. No field of the
// sample holds a comma.
std::string WithoutFourthField(const std::string& text) {
  std::string result;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end - at);
    std::size_t third = 0;
    // After the loop, third is the index just past the third comma, where field 4 starts. For
    // "a,b,c,d,e" it is 6, and the line becomes "a,b,c," + "e".
    for (int i = 0; i < 3; ++i) third = line.find(',', third) + 1;
    result += line.substr(0, third) + line.substr(line.find(',', third) + 1) + "\r\n";
    at = end + 2;
  }
  return result;
}

// The lines of `text` with their fields in the order `order` gives: field i of a line is
// field order[i] (0-based) of the line before.
std::string WithFieldsIn(const std::string& text, const std::vector<std::size_t>& order) {
  std::string result;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end - at);
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
      const std::size_t comma = line.find(',', from);
      // When no comma is left, find returns npos and substr takes the rest of the line as the last
      // field.
      fields.push_back(line.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    // order may list fewer fields than a line has, dropping the rest; the row without the history
    // flags keeps 12 of 14.
    for (std::size_t i = 0; i < order.size(); ++i) result += (i == 0 ? "" : ",") + fields[order[i]];
    result += "\r\n";
    at = end + 2;
  }
  return result;
}

}  // namespace

std::vector<TSourceShape> SampleShapes(const std::string& sample, const std::string& utf8) {
  const std::string original = WithoutFourthField(sample);
  // Every variant expects the sample itself, except the two original-layout rows. Those have 13
  // fields and expect the sample with field 4 removed.
  return {
      {"the sample", sample, sample},
      {"UTF-8 with the byte-order mark", "\xef\xbb\xbf" + utf8, sample},
      {"UTF-8 without the mark", utf8, sample},
      {"without its header", WithoutFirstLine(sample), sample},
      {"with an English header",
       "pref,city,oaza,koaza,block,zone,x,y,lat,lon,residence,representative,before,after\r\n" +
           WithoutFirstLine(sample),
       sample},
      {"the original layout without its header", WithoutFirstLine(original), original},
      {"with empty lines before its header", "\r\n\r\n" + sample, sample},
      // Columns a spreadsheet moved are read by their names.
      {"with 緯度 and 経度 exchanged", WithFieldsIn(sample, {0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 10, 11, 12, 13}), sample},
      {"with 都道府県名 and 市区町村名 exchanged", WithFieldsIn(sample, {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}),
       sample},
      {"with its columns in reverse order", WithFieldsIn(sample, {13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}),
       sample},
      {"without the history flags", WithFieldsIn(sample, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), sample},
      {"the original layout with 緯度 and 経度 exchanged",
       WithFieldsIn(original, {0, 1, 2, 3, 4, 5, 6, 8, 7, 9, 10, 11, 12}), original},
  };
}

}  // namespace pelmora::test
