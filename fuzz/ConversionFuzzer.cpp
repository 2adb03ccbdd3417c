// A whole run on any source bytes, into a temporary folder. A source read as UTF-8 is
// decoded to code page 932 first, or refused with the decoder's EFOpenError before any output
// exists. A source holding a NUL byte is refused with EFOpenError naming the line of the
// first, before any output exists; so is a plane run of a layout without plane coordinates,
// with EConvertError. A source without a header has its first line converted too. Otherwise
// either the run completes, with a MIF of the header and column block plus one point line
// per record and a MID of one row per record, or it stops with EConvertError at the first
// record whose coordinate passes the floating range, both files holding the records before
// it. The clean-up runs in order
// either way, no descriptor is left open, every point line holds its coordinates' values in
// the eight-decimal form, every MID row is its record's fields as the row rule writes them,
// and every MID row of well-formed text splits back into the fields it was built from.

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Csv.h"
#include "Encoding.h"
#include "Errors.h"
#include "MifUtils.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "conversion.h"

namespace {

std::string folder;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

int LowestFreeDescriptor() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  return fd;
}

void WriteFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot write the source");
  while (size != 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) Fail("cannot write the source");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string ReadFile(const std::string& name) {
  std::string bytes;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

// Splits a file's bytes into its CR LF lines; false when the bytes do not end with one.
bool CrLfLines(const std::string& bytes, std::vector<std::string_view>& lines) {
  lines.clear();
  std::string_view rest(bytes);
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    if (end == std::string_view::npos) return false;
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 2);
  }
  return true;
}

bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }

// Every lead byte has a trail byte of code page 932 after it.
bool IsWellFormed(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!IsLead(static_cast<unsigned char>(line[i]))) continue;
    if (i + 1 == line.size()) return false;
    const auto trail = static_cast<unsigned char>(line[++i]);
    if (trail < 0x40 || trail == 0x7f || trail > 0xfc) return false;
  }
  return true;
}

// The 1-based line of the first NUL, counted here on its own: CR LF, LF and a lone CR each
// end a line. 0 when there is none.
std::size_t NulLine(std::string_view text) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') return line;
    if (text[i] == '\n' || text[i] == '\r') ++line;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return 0;
}

bool Exists(const std::string& name) { return ::access(name.c_str(), F_OK) == 0; }

bool HasBlank(std::string_view text) {
  for (char c : text) {
    if (c != 0 && static_cast<unsigned char>(c) <= 0x20) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pelmora-fuzz-XXXXXX";
  const char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) Fail("no temporary folder");
  folder = made;
  std::atexit([] {
    for (const char* name : {"/src.csv", "/out.mif", "/out.mid"}) ::unlink((folder + name).c_str());
    ::rmdir(folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Byte 0 picks the coordinate choice and the zone; the rest is the source.
  const pelmora::TCoordMode mode = data[0] & 1 ? pelmora::cmPlane : pelmora::cmLatLong;
  const int zone = (data[0] >> 1) % 21;
  const std::string source = folder + "/src.csv";
  const std::string mifName = folder + "/out.mif";
  const std::string midName = folder + "/out.mid";
  WriteFile(source, data + 1, size - 1);

  std::string decoded(reinterpret_cast<const char*>(data + 1), size - 1);
  // The fuzzer's own helpers may open descriptors between runs; a run must leave none.
  const int lowestFreeDescriptor = LowestFreeDescriptor();
  pelmora::test::TRecordingWindow window;
  const std::vector<std::string> refusedCalls = {"BeginWait", "HideProgress", "EndWait", "ProcessPendingMessages"};
  // A refusal before any output: the message, the window calls, no file and no descriptor.
  auto expectRefusal = [&](auto* errorClass, const std::string& message) {
    using TError = std::remove_pointer_t<decltype(errorClass)>;
    ::unlink(mifName.c_str());
    ::unlink(midName.c_str());
    try {
      pelmora::RunConversion(source, mifName, mode, zone, window);
      Fail("completed where the source is refused");
    } catch (const TError& error) {
      if (error.Message() != message) Fail("message of a refused source");
    } catch (...) {
      Fail("another failure for a refused source");
    }
    if (window.calls != refusedCalls) Fail("window calls of a refused source");
    if (Exists(mifName) || Exists(midName)) Fail("an output file made for a refused source");
    if (LowestFreeDescriptor() != lowestFreeDescriptor) Fail("a descriptor left open");
    return 0;
  };

  if (pelmora::IsUtf8Source(std::string_view(decoded).substr(0, pelmora::kUtf8HeadBytes))) {
    try {
      decoded.resize(pelmora::DecodeUtf8InPlace(decoded.data(), decoded.size(), source));
    } catch (const pelmora::EFOpenError& error) {
      return expectRefusal(static_cast<pelmora::EFOpenError*>(nullptr), error.Message());
    }
  }
  const std::string_view text(decoded);

  if (const std::size_t nulLine = NulLine(text); nulLine != 0) {
    ::unlink(mifName.c_str());
    ::unlink(midName.c_str());
    try {
      pelmora::RunConversion(source, mifName, mode, zone, window);
      Fail("completed with a NUL in the source");
    } catch (const pelmora::EFOpenError& error) {
      const std::string expected = "ファイル \"" + source + "\" は " + std::to_string(nulLine) +
                                   " 行目に NUL バイト (0x00) を含むため読み込めません";
      if (error.Message() != expected) Fail("EFOpenError message of a NUL");
    } catch (...) {
      Fail("a failure other than EFOpenError for a NUL");
    }
    const std::vector<std::string> calls = {"BeginWait", "HideProgress", "EndWait",
                                            "ProcessPendingMessages"};
    if (window.calls != calls) Fail("window calls of a refused source");
    if (Exists(mifName) || Exists(midName)) Fail("an output file made for a refused source");
    if (LowestFreeDescriptor() != lowestFreeDescriptor) Fail("a descriptor left open");
    return 0;
  }

  const std::vector<std::string_view> lines = pelmora::SplitSourceLines(text);
  const std::size_t n = lines.size();
  const pelmora::TSourceFormat format = pelmora::DetectTextFormat(text);
  const pelmora::TSourceLayout& layout = *format.layout;
  if (!format.misplaced.empty()) {
    return expectRefusal(static_cast<pelmora::EConvertError*>(nullptr),
                         pelmora::HeaderMisplacedText(source, format.misplaced));
  }
  // A header read by name puts the layout's fields elsewhere in the line.
  auto sourceField = [&](int field) { return pelmora::SourceField(format.order, field); };
  if (mode == pelmora::cmPlane && !layout.HasPlane()) {
    return expectRefusal(static_cast<pelmora::EConvertError*>(nullptr),
                         "ファイル \"" + source + "\" は大字・町丁目レベルの位置参照情報で平面直角座標を持たないため、"
                         "緯度経度でのみ出力できます");
  }
  const std::size_t first = format.leadingBlank + (format.headerless ? 0 : 1);
  const int xField = sourceField(mode == pelmora::cmLatLong ? layout.latLongXField : layout.planeXField);
  const int yField = sourceField(mode == pelmora::cmLatLong ? layout.latLongYField : layout.planeYField);

  // The first record whose coordinate cannot be kept (counted from 1), and the message it
  // must give.
  std::size_t failingRecord = 0;
  std::string failingMessage;
  pelmora::TCsvSplitter fields;
  for (std::size_t r = first; r < n && failingRecord == 0; ++r) {
    fields.Split(lines[r], ",");
    for (const int field : {xField, yField}) {
      const std::string_view coordinate = fields.Field(field);
      bool beyond = false;
      try {
        beyond = std::isinf(static_cast<double>(pelmora::StrToFloatDefault(coordinate, 0)));
      } catch (const pelmora::EConvertError&) {
        beyond = true;
      }
      if (beyond) {
        failingRecord = r + 1 - first;
        failingMessage = "'" + std::string(coordinate) + "' は浮動小数点数ではありません";
        break;
      }
    }
  }
  const std::size_t written = failingRecord != 0 ? failingRecord - 1 : (n <= first ? 0 : n - first);

  try {
    pelmora::RunConversion(source, mifName, mode, zone, window);
    if (failingRecord != 0) Fail("completed where a coordinate is beyond the range");
  } catch (const pelmora::EConvertError& error) {
    if (failingRecord == 0) Fail("EConvertError without a coordinate beyond the range");
    if (error.Message() != failingMessage) Fail("EConvertError message");
  } catch (...) {
    Fail("a failure other than EConvertError");
  }

  std::vector<std::string> calls = {"BeginWait", "ShowProgress(" + std::to_string(n) + ")"};
  for (std::size_t r = 3000; r <= written; r += 3000) calls.push_back("RepaintWindow@" + std::to_string(r));
  calls.insert(calls.end(), {"HideProgress", "EndWait"});
  if (failingRecord == 0) calls.push_back("ShowCompletion");
  calls.push_back("ProcessPendingMessages");
  if (window.calls != calls) Fail("window calls");
  if (window.position != static_cast<std::int64_t>(written)) Fail("progress position");
  if (LowestFreeDescriptor() != lowestFreeDescriptor) Fail("a descriptor left open");

  const std::string mif = ReadFile(mifName);
  const std::string mid = ReadFile(midName);
  std::vector<std::string_view> mifLines;
  std::vector<std::string_view> midLines;
  if (!CrLfLines(mif, mifLines) || !CrLfLines(mid, midLines)) Fail("a file not ending in CR LF");
  const std::size_t headLines = 7 + layout.columns.size();
  if (mifLines.size() != headLines + written) Fail("MIF line count");
  if (midLines.size() != written) Fail("MID line count");
  if (mifLines[0] != "Version 300" || mifLines[headLines - 2] != "Data") Fail("MIF head");
  for (std::size_t i = headLines; i < mifLines.size(); ++i) {
    if (mifLines[i].substr(0, 6) != "Point ") Fail("point line");
  }

  // Every point is its two coordinates' values in the eight-decimal form, and every row is
  // the record's fields, quoted where the layout or their bytes ask, quotes doubled.
  for (std::size_t r = 1; r <= written; ++r) {
    fields.Split(lines[first + r - 1], ",");
    std::string point = "Point ";
    point += pelmora::MifFloatText(static_cast<double>(pelmora::StrToFloatDefault(fields.Field(xField), 0)));
    point += ' ';
    point += pelmora::MifFloatText(static_cast<double>(pelmora::StrToFloatDefault(fields.Field(yField), 0)));
    if (mifLines[headLines + r - 1] != point) Fail("point line text");
    std::string expected;
    for (int i = 1; i <= static_cast<int>(layout.columns.size()); ++i) {
      if (i > 1) expected += ',';
      const std::string_view field = fields.Field(sourceField(i));
      const bool special = field.find('"') != std::string_view::npos || field.find(',') != std::string_view::npos;
      if (i <= layout.quotedFields || special) {
        expected += '"';
        for (char c : field) expected += c == '"' ? std::string_view("\"\"") : std::string_view(&c, 1);
        expected += '"';
      } else {
        expected += field;
      }
    }
    if (midLines[r - 1] != expected) Fail("MID row text");
  }

  pelmora::TCsvSplitter row;
  const int columns = static_cast<int>(layout.columns.size());
  for (std::size_t r = 1; r <= written; ++r) {
    const std::string_view line = lines[first + r - 1];
    if (!IsWellFormed(line)) continue;
    fields.Split(line, ",");
    bool blankInBare = false;
    for (int i = layout.quotedFields + 1; i <= columns; ++i) {
      blankInBare = blankInBare || HasBlank(fields.Field(sourceField(i)));
    }
    // Our own splitter ends a bare field at a blank, where MID readers do not: such rows are
    // left out here.
    if (blankInBare) continue;
    row.Split(midLines[r - 1], ",");
    if (row.Count() != columns) Fail("MID row field count");
    for (int i = 1; i <= columns; ++i) {
      if (row.Field(i) != fields.Field(sourceField(i))) Fail("MID row does not read back");
    }
  }
  return 0;
}
