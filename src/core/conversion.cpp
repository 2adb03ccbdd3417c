#include "conversion.h"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "CleanUp.h"
#include "Csv.h"
#include "Errors.h"
#include "Messages.h"
#include "SysUtils.h"

namespace pelmora {

namespace {

constexpr std::string_view kDelimiter = ",";
// Lines up to this length size the MID row buffer by their own length.
constexpr std::size_t kMeasuredLine = 4096;

// Column names as code page 932 bytes.
constexpr const char* kTodofukenMei = "\x93\x73\x93\xb9\x95\x7b\x8c\xa7\x96\xbc";  // 都道府県名
constexpr const char* kShikuchosonMei = "\x8e\x73\x8b\xe6\x92\xac\x91\xba\x96\xbc";  // 市区町村名
constexpr const char* kOazaChochome = "\x91\xe5\x8e\x9a\x92\xac\x92\x9a\x96\xda";  // 大字町丁目
constexpr const char* kKoazaTsushoMei = "\x8f\xac\x8e\x9a\x92\xca\x8f\xcc\x96\xbc";  // 小字通称名
constexpr const char* kGaikuFugoChiban =
    "\x8a\x58\x8b\xe6\x95\x84\x8d\x86\x92\x6e\x94\xd4";  // 街区符号地番
constexpr const char* kZahyokeiBango = "\x8d\xc0\x95\x57\x8c\x6e\x94\xd4\x8d\x86";  // 座標系番号
constexpr const char* kXZahyo = "\x58\x8d\xc0\x95\x57";  // X座標
constexpr const char* kYZahyo = "\x59\x8d\xc0\x95\x57";  // Y座標
constexpr const char* kIdo = "\x88\xdc\x93\x78";    // 緯度
constexpr const char* kKeido = "\x8c\x6f\x93\x78";  // 経度
constexpr const char* kJukyoHyojiFlag =
    "\x8f\x5a\x8b\x8f\x95\x5c\x8e\xa6\x83\x74\x83\x89\x83\x4f";  // 住居表示フラグ
constexpr const char* kDaihyoFlag = "\x91\xe3\x95\x5c\x83\x74\x83\x89\x83\x4f";  // 代表フラグ

// The names of today's 14-field header beyond the columns above.
constexpr const char* kHeaderOazaChomeMei = "\x91\xe5\x8e\x9a\x81\x45\x92\x9a\x96\xda\x96\xbc";  // 大字・丁目名
constexpr const char* kHeaderGaikuFugoChiban =
    "\x8a\x58\x8b\xe6\x95\x84\x8d\x86\x81\x45\x92\x6e\x94\xd4";  // 街区符号・地番
constexpr const char* kHeaderXZahyo = "\x82\x77\x8d\xc0\x95\x57";  // Ｘ座標
constexpr const char* kHeaderYZahyo = "\x82\x78\x8d\xc0\x95\x57";  // Ｙ座標
constexpr const char* kKoshinMaeRirekiFlag =
    "\x8d\x58\x90\x56\x91\x4f\x97\x9a\x97\xf0\x83\x74\x83\x89\x83\x4f";  // 更新前履歴フラグ
constexpr const char* kKoshinGoRirekiFlag =
    "\x8d\x58\x90\x56\x8c\xe3\x97\x9a\x97\xf0\x83\x74\x83\x89\x83\x4f";  // 更新後履歴フラグ

// The district-level layout's names.
constexpr const char* kTodofukenCode =
    "\x93\x73\x93\xb9\x95\x7b\x8c\xa7\x83\x52\x81\x5b\x83\x68";  // 都道府県コード
constexpr const char* kShikuchosonCode =
    "\x8e\x73\x8b\xe6\x92\xac\x91\xba\x83\x52\x81\x5b\x83\x68";  // 市区町村コード
constexpr const char* kOazaChochomeCode =
    "\x91\xe5\x8e\x9a\x92\xac\x92\x9a\x96\xda\x83\x52\x81\x5b\x83\x68";  // 大字町丁目コード
constexpr const char* kOazaChochomeMei = "\x91\xe5\x8e\x9a\x92\xac\x92\x9a\x96\xda\x96\xbc";  // 大字町丁目名
constexpr const char* kGentenShiryoCode =
    "\x8c\xb4\x93\x54\x8e\x91\x97\xbf\x83\x52\x81\x5b\x83\x68";  // 原典資料コード
constexpr const char* kKubunCode =
    "\x91\xe5\x8e\x9a\x8e\x9a\x92\x9a\x96\xda\x8b\xe6\x95\xaa\x83\x52\x81\x5b\x83\x68";  // 大字字丁目区分コード
constexpr const char* kHeaderKubunCode =
    "\x91\xe5\x8e\x9a\x81\x45\x8e\x9a\x81\x45\x92\x9a\x96\xda\x8b\xe6\x95\xaa\x83\x52\x81\x5b\x83\x68";  // 大字・字・丁目区分コード

// Japan's extent, in degrees: a record whose latitude and longitude lie within it is read
// by the right layout.
constexpr double kLatitudeMin = 20;
constexpr double kLatitudeMax = 46;
constexpr double kLongitudeMin = 122;
constexpr double kLongitudeMax = 154;

// Header fields 4 and 6 of the layout the publisher ships today.
constexpr std::string_view kHeaderKoazaTsushoMei =
    "\x8f\xac\x8e\x9a\x81\x45\x92\xca\x8f\xcc\x96\xbc";  // 小字・通称名
constexpr std::string_view kHeaderZahyokeiBango =
    "\x8d\xc0\x95\x57\x8c\x6e\x94\xd4\x8d\x86";  // 座標系番号

constexpr std::int32_t kColumnWidth = 100;

TSFColumn Column(const char* name, TSFFieldType type) { return TSFColumn{name, type, kColumnWidth}; }

// The original layout: 13 fields, of which the first 11 are read.
const TSourceLayout& OriginalLayout() {
  static const TSourceLayout layout{
      {Column(kTodofukenMei, sfChar), Column(kShikuchosonMei, sfChar),
       Column(kOazaChochome, sfChar), Column(kGaikuFugoChiban, sfChar),
       Column(kZahyokeiBango, sfInteger), Column(kXZahyo, sfFloat), Column(kYZahyo, sfFloat),
       Column(kIdo, sfFloat), Column(kKeido, sfFloat), Column(kJukyoHyojiFlag, sfInteger),
       Column(kDaihyoFlag, sfInteger)},
      /*quotedFields=*/4, /*zoneField=*/5,
      /*latLongXField=*/9, /*latLongYField=*/8,
      /*planeXField=*/7, /*planeYField=*/6, /*sourceFields=*/11,
      {kTodofukenMei, kShikuchosonMei, kHeaderOazaChomeMei, kHeaderGaikuFugoChiban,
       kZahyokeiBango, kHeaderXZahyo, kHeaderYZahyo, kIdo, kKeido, kJukyoHyojiFlag, kDaihyoFlag,
       kKoshinMaeRirekiFlag, kKoshinGoRirekiFlag}};
  return layout;
}

// Today's layout: 14 fields, 小字・通称名 inserted as field 4; the history flags 13 and 14
// are not read.
const TSourceLayout& CurrentLayout() {
  static const TSourceLayout layout{
      {Column(kTodofukenMei, sfChar), Column(kShikuchosonMei, sfChar),
       Column(kOazaChochome, sfChar), Column(kKoazaTsushoMei, sfChar),
       Column(kGaikuFugoChiban, sfChar), Column(kZahyokeiBango, sfInteger),
       Column(kXZahyo, sfFloat), Column(kYZahyo, sfFloat), Column(kIdo, sfFloat),
       Column(kKeido, sfFloat), Column(kJukyoHyojiFlag, sfInteger),
       Column(kDaihyoFlag, sfInteger)},
      /*quotedFields=*/5, /*zoneField=*/6,
      /*latLongXField=*/10, /*latLongYField=*/9,
      /*planeXField=*/8, /*planeYField=*/7, /*sourceFields=*/14,
      {kTodofukenMei, kShikuchosonMei, kHeaderOazaChomeMei, kHeaderKoazaTsushoMei.data(),
       kHeaderGaikuFugoChiban, kZahyokeiBango, kHeaderXZahyo, kHeaderYZahyo, kIdo, kKeido,
       kJukyoHyojiFlag, kDaihyoFlag, kKoshinMaeRirekiFlag, kKoshinGoRirekiFlag}};
  return layout;
}

// The district-level layout (大字・町丁目レベル): 10 fields, codes kept as text so that a
// leading zero stays; a point of latitude and longitude, no plane coordinates and no zone.
const TSourceLayout& DistrictLayout() {
  static const TSourceLayout layout{
      {Column(kTodofukenCode, sfChar), Column(kTodofukenMei, sfChar),
       Column(kShikuchosonCode, sfChar), Column(kShikuchosonMei, sfChar),
       Column(kOazaChochomeCode, sfChar), Column(kOazaChochomeMei, sfChar),
       Column(kIdo, sfFloat), Column(kKeido, sfFloat), Column(kGentenShiryoCode, sfInteger),
       Column(kKubunCode, sfInteger)},
      /*quotedFields=*/6, /*zoneField=*/0,
      /*latLongXField=*/8, /*latLongYField=*/7,
      /*planeXField=*/0, /*planeYField=*/0, /*sourceFields=*/10,
      {kTodofukenCode, kTodofukenMei, kShikuchosonCode, kShikuchosonMei, kOazaChochomeCode,
       kOazaChochomeMei, kIdo, kKeido, kGentenShiryoCode, kHeaderKubunCode}};
  return layout;
}

// Whether `text` is a number within [low, high].
bool IsNumberWithin(std::string_view text, double low, double high) {
  if (text.empty() || text.size() > 32 || !IsNumericStr(text)) return false;
  long double value = 0;
  return TryStrToFloat(text, value) && value >= low && value <= high;
}

// Whether `line` reads as a record of `layout`: its latitude and longitude lie in Japan.
bool ReadsAsRecord(std::string_view line, const TSourceLayout& layout) {
  TCsvSplitter fields;
  fields.Split(line, kDelimiter, layout.latLongXField);
  return IsNumberWithin(fields.Field(layout.latLongYField), kLatitudeMin, kLatitudeMax) &&
         IsNumberWithin(fields.Field(layout.latLongXField), kLongitudeMin, kLongitudeMax);
}

// The one layout of which `line` reads as a record, or null for none or several.
const TSourceLayout* RecordLayout(std::string_view line) {
  const TSourceLayout* found = nullptr;
  for (const TSourceLayout* layout : {&OriginalLayout(), &CurrentLayout(), &DistrictLayout()}) {
    if (!ReadsAsRecord(line, *layout)) continue;
    if (found != nullptr) return nullptr;
    found = layout;
  }
  return found;
}

// A coordinate as the point keeps it; `numeric` tells whether the text was a number. A text
// within the extended range but beyond the double range would make an infinite coordinate
// that no reader accepts, so it is refused as a number beyond the range.
double Coordinate(std::string_view text, bool& numeric) {
  long double extended = 0;
  numeric = TryStrToFloat(text, extended);
  const auto value = static_cast<double>(extended);
  if (std::isinf(value)) throw EConvertError(MsgNotFloat(text));
  return value;
}

// Room past a row's last byte for a copy of a whole sixteen-byte chunk.
constexpr std::size_t kCopySlack = 16;

// Copies the field text at `data` (`size` bytes, within the line that ends at `lineEnd`) to
// `out`, which has kCopySlack bytes of room past the text: a short text whose line goes on
// for sixteen bytes is moved as one chunk. Returns the end of the copy.
[[gnu::always_inline]] inline char* CopyText(char* out, const char* data, std::size_t size, const char* lineEnd) noexcept {
  if (size <= kCopySlack && lineEnd - data >= static_cast<std::ptrdiff_t>(kCopySlack)) {
    std::memcpy(out, data, kCopySlack);
  } else if (size > kCopySlack) {
    std::memcpy(out, data, size);
  } else if (size >= 8) {  // near the end of the line: two chunks that may overlap
    std::memcpy(out, data, 8);
    std::memcpy(out + size - 8, data + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(out, data, 4);
    std::memcpy(out + size - 4, data + size - 4, 4);
  } else if (size != 0) {  // an absent field is a view of no bytes at no address
    out[0] = data[0];
    out[size / 2] = data[size / 2];
    out[size - 1] = data[size - 1];
  }
  return out + size;
}

char* CopyDoublingQuotes(char* out, std::string_view text) noexcept {
  // A quote is one byte that is never the second byte of a character, so a byte walk is safe.
  for (char c : text) {
    *out++ = c;
    if (c == '"') *out++ = '"';
  }
  return out;
}

// The number of leading fields that the line holds exactly as the row writes them: each
// enclosed in its own quotes, needing no doubled quote, the first at the start of the line
// and each next one a comma after the one before.
int FieldsAsWritten(std::string_view line, const TCsvSplitter& fields, int quoted) noexcept {
  if (quoted > fields.Count()) quoted = fields.Count();
  if (quoted < 1 || fields.AllQuoted()) return quoted < 1 ? 0 : quoted;
  const TCsvSplitter::TField* field = &fields.At(1);
  if (!field->enclosed || field->special || field->data != line.data() + 1) return 0;
  int run = 1;
  for (; run < quoted; ++run) {
    const TCsvSplitter::TField& next = fields.At(run + 1);
    if (!next.enclosed || next.special || next.data != field->data + field->size + 3 || next.data[-2] != ',') break;
    field = &next;
  }
  return run;
}

// Builds the MID row of the split record into `row`, which grows to the longest row and is
// then reused, and returns its length. The row reads back as the texts it was built from:
// quotes inside quoted fields are doubled, and a bare field that holds the delimiter or a
// quote is quoted.
std::size_t BuildMidRow(std::string_view line, const TCsvSplitter& fields,
                        const TSourceLayout& layout, std::string& row) {
  const int count = static_cast<int>(layout.columns.size());
  // Every field text is a part of the line or shorter, so twice the line (quotes doubled)
  // and three bytes a field bound the row; only a very long line, whose row may be far
  // shorter, is measured field by field.
  std::size_t need = 2 * line.size() + 3 * static_cast<std::size_t>(count) + kCopySlack;
  if (line.size() > kMeasuredLine) {
    need = 3 * static_cast<std::size_t>(count) + kCopySlack;
    for (int i = 1; i <= count; ++i) need += 2 * fields.Field(i).size();
  }
  if (row.size() < need) row.resize(need);

  char* const begin = row.data();
  char* out = begin;
  const char* const lineEnd = line.data() + line.size();
  // The usual record's quoted fields stand in its line as the row writes them: one copy.
  const int asWritten = FieldsAsWritten(line, fields, layout.quotedFields);
  int i = 1;
  if (asWritten != 0) {
    const TCsvSplitter::TField& last = fields.At(asWritten);
    const auto size = static_cast<std::size_t>(last.data + last.size + 1 - line.data());
    std::memcpy(out, line.data(), size);
    out += size;
    i = asWritten + 1;
  }
  const int present = fields.Count() < count ? fields.Count() : count;
  for (; i <= present; ++i) {
    if (i > 1) *out++ = ',';
    const TCsvSplitter::TField& field = fields.At(i);
    if (i <= layout.quotedFields || field.special) {
      *out++ = '"';
      out = field.special ? CopyDoublingQuotes(out, {field.data, field.size})
                          : CopyText(out, field.data, field.size, lineEnd);
      *out++ = '"';
    } else {
      out = CopyText(out, field.data, field.size, lineEnd);
    }
  }
  // Fields the record lacks are empty, quoted where the layout quotes them.
  for (; i <= count; ++i) {
    if (i > 1) *out++ = ',';
    if (i <= layout.quotedFields) {
      *out++ = '"';
      *out++ = '"';
    }
  }
  return static_cast<std::size_t>(out - begin);
}

// Writes field `index` of the split `line`, a coordinate, in the fixed eight-decimal form to
// `out` and returns its length; `numeric` tells whether the text was a number. Most texts
// need no arithmetic.
std::size_t FormatCoordinate(std::string_view line, const TCsvSplitter& fields, int index, char* out, bool& numeric) {
  std::string_view text;
  std::size_t readable = 0;
  if (index >= 1 && index <= fields.Count()) {
    const TCsvSplitter::TField& field = fields.At(index);
    text = {field.data, field.size};
    // A field that needs no quotes is a part of the line, which may be read to its end.
    readable = field.special ? field.size : static_cast<std::size_t>(line.data() + line.size() - field.data);
  }
  if (const std::size_t size = FormatMifDecimalText(text, readable, out, numeric); size != 0) return size;
  return FormatMifFloat(Coordinate(text, numeric), out);
}

}  // namespace

std::string_view TSourceLines::Line(std::size_t index) const noexcept {
  TLineWalker walker(Text());
  std::string_view line;
  for (std::size_t i = 0; i <= index; ++i) {
    if (!walker.Next(line)) return {};
  }
  return line;
}

void TSourceLines::Release() noexcept {
  count_ = 0;
  text_ = {};
  source_.Close();
}

TSourceLines LoadSourceLines(const TSourceName& name, TSourceHold hold) {
  try {
    TSourceLines source;
    source.source_ = TSourceText::Open(name);
    source.text_ = source.source_.Drain();
    const std::string_view text(source.text_.data.get(), source.text_.size);
    // A NUL has no place in a text of this format: the file is refused rather than cut
    // there, which would drop every record after it unnoticed.
    if (const std::size_t line = NulLine(text); line != 0) {
      throw EFOpenError(MsgNulInSource(source.source_.DisplayName(), line));
    }
    if (hold == TSourceHold::ReleaseAfterRead) source.source_.Close();
    source.count_ = CountSourceLines(text);
    return source;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

std::string_view TrimName(std::string_view text) noexcept {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

std::string ReplaceExtensionWin32(std::string_view fileName, std::string_view ext) {
  std::size_t decisive = std::string_view::npos;
  for (std::size_t i = 0; i < fileName.size();) {
    const auto c = static_cast<unsigned char>(fileName[i]);
    if ((c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc)) {
      i += 2;  // a second byte of 0x5C is no backslash
      continue;
    }
    if (c == '.' || c == '\\' || c == ':') decisive = i;
    ++i;
  }
  std::string result(fileName);
  if (decisive != std::string_view::npos && fileName[decisive] == '.') result.resize(decisive);
  result += ext;
  return result;
}

std::string ReplaceExtensionPosix(std::string_view fileName, std::string_view ext) {
  const std::size_t decisive = fileName.find_last_of("./");
  std::string result(fileName);
  if (decisive != std::string_view::npos && fileName[decisive] == '.') result.resize(decisive);
  result += ext;
  return result;
}

std::string ReplaceExtension(std::string_view fileName, std::string_view ext) {
#ifdef _WIN32
  return ReplaceExtensionWin32(fileName, ext);
#else
  return ReplaceExtensionPosix(fileName, ext);
#endif
}

const TSourceLayout& DetectSourceLayout(std::string_view headerLine) {
  TCsvSplitter header;
  header.Split(headerLine, kDelimiter, 8);
  if (header.Field(4) == kHeaderKoazaTsushoMei && header.Field(6) == kHeaderZahyokeiBango) return CurrentLayout();
  if (header.Field(1) == kTodofukenCode && header.Field(5) == kOazaChochomeCode && header.Field(7) == kIdo &&
      header.Field(8) == kKeido) {
    return DistrictLayout();
  }
  return OriginalLayout();
}

TSourceFormat DetectSourceFormat(std::string_view firstLine, std::string_view secondLine) {
  const TSourceLayout& named = DetectSourceLayout(firstLine);
  if (&named != &OriginalLayout()) return {&named, false};
  if (const TSourceLayout* layout = RecordLayout(firstLine)) return {layout, true};
  const TSourceLayout* layout = RecordLayout(secondLine);
  return {layout != nullptr ? layout : &OriginalLayout(), false};
}

int FindSourceField(const TSourceLayout& layout, std::string_view name) noexcept {
  for (std::size_t i = 0; i < layout.sourceNames.size(); ++i) {
    if (layout.sourceNames[i] == name) return static_cast<int>(i) + 1;
  }
  for (std::size_t i = 0; i < layout.columns.size(); ++i) {
    if (layout.columns[i].Name == name) return static_cast<int>(i) + 1;
  }
  return 0;
}

void TRecordFilter::Add(int field, std::vector<std::string> values, bool keep) {
  TCondition condition{field, keep, {}, {}};
  for (std::string& value : values) {
    if (value.size() == 1) {
      condition.singles[static_cast<unsigned char>(value[0])] = true;
    } else {
      condition.others.push_back(std::move(value));
    }
  }
  conditions_.push_back(std::move(condition));
  if (field > fieldsRead_) fieldsRead_ = field;
}

bool TRecordFilter::Keeps(const TCsvSplitter& fields) const noexcept {
  for (const TCondition& condition : conditions_) {
    const std::string_view text = fields.Field(condition.field);
    bool equal = text.size() == 1 && condition.singles[static_cast<unsigned char>(text[0])];
    for (const std::string& value : condition.others) equal = equal || text == value;
    if (equal != condition.keep) return false;
  }
  return true;
}

TRecordFormatter::TRecordFormatter(const TSourceLayout& layout, TCoordMode mode, const TRecordFilter* filter)
    : layout_(layout),
      filter_(filter),
      xField_(mode == cmLatLong ? layout.latLongXField : layout.planeXField),
      yField_(mode == cmLatLong ? layout.latLongYField : layout.planeYField),
      fieldsRead_(static_cast<int>(layout.columns.size())),
      fieldsSplit_(filter != nullptr && filter->FieldsRead() > fieldsRead_ ? filter->FieldsRead() : fieldsRead_) {}

bool TRecordFormatter::Format(std::string_view line) {
  // Fields after the last one the layout and the filter read are never split, so an overlong
  // line costs no memory for them.
  fields_.Split(line, kDelimiter, fieldsSplit_);
  if (filter_ != nullptr && !filter_->Keeps(fields_)) return false;
  std::memcpy(point_, "Point ", 6);
  std::size_t size = 6;
  size += FormatCoordinate(line, fields_, xField_, point_ + size, xNumeric_);
  point_[size++] = ' ';
  size += FormatCoordinate(line, fields_, yField_, point_ + size, yNumeric_);
  pointSize_ = size;
  rowSize_ = BuildMidRow(line, fields_, layout_, row_);
  return true;
}

void TRecordFormatter::Tally(TRecordChecks& checks, std::int64_t line) const noexcept {
  // A blank line is told once, as such: its coordinates and zone are missing with it.
  if (fields_.Count() == 0) {
    checks.blankLines.Add(line);
    return;
  }
  if (fields_.Count() < fieldsRead_) checks.shortRecords.Add(line);
  if (!xNumeric_ || !yNumeric_) checks.nonNumeric.Add(line);
  if (checks.expectedZone == 0) return;
  if (expectedZoneFor_ != checks.expectedZone) {
    const auto result = std::to_chars(expectedZoneText_, expectedZoneText_ + sizeof expectedZoneText_,
                                      checks.expectedZone);
    expectedZoneSize_ = static_cast<std::size_t>(result.ptr - expectedZoneText_);
    expectedZoneFor_ = checks.expectedZone;
  }
  // A zone written in the usual way, digits with no leading zero, is the expected one exactly
  // when it reads as the expected text; only other texts need reading.
  if (layout_.zoneField == 0) return;  // a layout without zones has none to compare
  const std::string_view zone = fields_.Field(layout_.zoneField);
  bool usual = !zone.empty() && zone.size() <= 9 && (zone[0] != '0' || zone.size() == 1);
  for (std::size_t i = 0; i < zone.size() && usual; ++i) usual = zone[i] >= '0' && zone[i] <= '9';
  if (usual) {
    if (zone.size() != expectedZoneSize_ || std::memcmp(zone.data(), expectedZoneText_, expectedZoneSize_) != 0) {
      checks.otherZone.Add(line);
    }
  } else if (StrToIntDefault(zone, 0) != checks.expectedZone) {
    checks.otherZone.Add(line);
  }
}

namespace {

// Records of a chunk are formatted together, ahead of their writes.
constexpr std::size_t kChunkRecords = 2048;

// The point lines and rows of a run of records, and what formatting them gave.
struct TFormattedChunk {
  std::size_t begin = 0;  // the first record's index among the lines
  std::size_t count = 0;  // records formatted whole, kept or not
  std::string bytes;      // each kept record's point line, then its row, each with its CR LF
  // For each record, where its point line and its row end in `bytes`; a record held back has
  // both empty, and a kept one never has an empty point line.
  std::vector<std::size_t> ends;
  TRecordChecks checks;
  std::exception_ptr failure;  // formatting record `begin + count` failed
  bool ready = false;
};

// Formats the records of a whole text a chunk at a time on a thread of its own, while the
// caller writes the chunk before: the window's run makes a million small writes, and its
// formatting need not wait for them. Without a thread the caller formats each chunk itself.
// Either way the writes, the window's steps and the failures come as one loop gives them.
class TFormatAhead {
public:
  TFormatAhead(const TSourceLines& lines, const TSourceLayout& layout, TCoordMode mode, const TRecordFilter* filter,
               const TRecordChecks* checks, std::size_t firstRecord)
      : lines_(lines), walker_(lines.Text()), formatter_(layout, mode, filter), tally_(checks != nullptr),
        expectedZone_(checks != nullptr ? checks->expectedZone : 0), next_(firstRecord) {
    std::string_view skipped;
    for (std::size_t i = 0; i < firstRecord && walker_.Next(skipped); ++i) {
    }
    try {
      thread_ = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
      // No thread to be had: the chunks are formatted in turn with their writes.
    }
  }
  ~TFormatAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Returns the next chunk, or nullptr after the last record.
  TFormattedChunk* Next() {
    TFormattedChunk& chunk = chunks_[taken_ % 2];
    if (!thread_.joinable()) {
      if (!Fill(chunk)) return nullptr;
    } else {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return chunk.ready || finished_; });
      if (!chunk.ready) return nullptr;
    }
    ++taken_;
    return &chunk;
  }

  // Gives `chunk` back to be filled again.
  void Release(TFormattedChunk& chunk) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      chunk.ready = false;
    }
    changed_.notify_all();
  }

private:
  // Formats the records from next_ into `chunk`; returns false when none is left.
  bool Fill(TFormattedChunk& chunk) {
    const std::size_t count = lines_.Count();
    if (next_ >= count || failed_) return false;
    chunk.begin = next_;
    chunk.count = 0;
    chunk.bytes.clear();
    chunk.ends.clear();
    chunk.checks = TRecordChecks();
    chunk.checks.expectedZone = expectedZone_;
    chunk.failure = nullptr;
    const std::size_t end = count - next_ < kChunkRecords ? count : next_ + kChunkRecords;
    try {
      std::string_view line;
      for (std::size_t record = next_; record < end && walker_.Next(line); ++record) {
        const bool kept = formatter_.Format(line);
        if (kept) {
          // The line ends are put here, so that the writing thread copies each line once.
          chunk.bytes.append(formatter_.PointLine()).append("\r\n", 2);
          chunk.ends.push_back(chunk.bytes.size());
          chunk.bytes.append(formatter_.MidRow()).append("\r\n", 2);
          chunk.ends.push_back(chunk.bytes.size());
          if (tally_) {
            ++chunk.checks.kept;
            formatter_.Tally(chunk.checks, static_cast<std::int64_t>(record) + 1);
          }
        } else {
          chunk.ends.push_back(chunk.bytes.size());
          chunk.ends.push_back(chunk.bytes.size());
          if (tally_) ++chunk.checks.dropped;
        }
        ++chunk.count;
      }
    } catch (...) {
      chunk.failure = std::current_exception();
      failed_ = true;
    }
    next_ = end;
    return true;
  }

  void Work() {
    for (std::size_t filled = 0;; ++filled) {
      TFormattedChunk& chunk = chunks_[filled % 2];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !chunk.ready; });
        if (stopping_) return;
      }
      const bool more = Fill(chunk);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (more) {
          chunk.ready = true;
        } else {
          finished_ = true;
        }
      }
      changed_.notify_all();
      if (!more) return;
    }
  }

  const TSourceLines& lines_;
  TLineWalker walker_;  // at the line of record next_
  TRecordFormatter formatter_;
  const bool tally_;
  const int expectedZone_;
  std::size_t next_;      // the next record to format
  bool failed_ = false;   // a record failed: nothing after it is formatted
  TFormattedChunk chunks_[2];
  std::size_t taken_ = 0;  // chunks handed to the caller
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool finished_ = false;
  std::thread thread_;  // last: it starts once everything it reads is in place
};

}  // namespace

void ConvertRecords(const TSourceLines& lines, const TSourceLayout& layout, TCoordMode mode,
                    TTextFile& mif, TTextFile& mid, IConversionWindow& window,
                    TRecordChecks* checks, std::size_t firstRecord, const TRecordFilter* filter) {
  TFormatAhead ahead(lines, layout, mode, filter, checks, firstRecord);
  // The records come one after the other from firstRecord: every kRepaintInterval-th repaints.
  std::size_t untilRepaint = kRepaintInterval;
  while (TFormattedChunk* chunk = ahead.Next()) {
    const char* const bytes = chunk->bytes.data();
    const std::size_t* const ends = chunk->ends.data();
    std::size_t start = 0;
    for (std::size_t i = 0; i < chunk->count; ++i) {
      const std::size_t pointEnd = ends[2 * i];
      const std::size_t rowEnd = ends[2 * i + 1];
      if (pointEnd != start) {
        mif.WriteEndedLine(std::string_view(bytes + start, pointEnd - start));
        mid.WriteEndedLine(std::string_view(bytes + pointEnd, rowEnd - pointEnd));
      }
      start = rowEnd;
      window.StepProgress();
      if (--untilRepaint == 0) {
        untilRepaint = kRepaintInterval;
        window.RepaintWindow();
      }
    }
    if (checks != nullptr) checks->AddAll(chunk->checks);
    if (chunk->failure) std::rethrow_exception(chunk->failure);
    ahead.Release(*chunk);
  }
}

void RunConversion(std::string_view sourceName, std::string_view destName, TCoordMode mode,
                   int zone, IConversionWindow& window, const TRunOptions& options) {
  window.BeginWait();

  std::exception_ptr failure;
  TSourceLines lines;
  TTextFile mif;
  TTextFile mid;
  try {
    // The source stays open, shared for reading only, until the clean-up: an output that
    // names the source itself then fails to be created instead of emptying it.
    lines = LoadSourceLines(sourceName, TSourceHold::KeepOpen);
    const std::size_t count = lines.Count();
    const TSourceFormat format = DetectSourceFormat(lines.Line(0), lines.Line(1));
    const TSourceLayout& layout = *format.layout;
    if (mode == cmPlane && !layout.HasPlane()) throw EConvertError(MsgDistrictHasNoPlane(sourceName));
    window.ShowProgress(static_cast<std::int64_t>(count));

    mif.Create(destName, options.bufferSize);
    mid.Create(ReplaceExtension(destName, ".mid"), options.bufferSize);

    WriteMifHeader(mif, MifCoordSysClause(mode == cmLatLong, zone, options.datum));
    WriteMifColumns(mif, layout.columns);

    ConvertRecords(lines, layout, mode, mif, mid, window, options.checks, format.headerless ? 0 : 1,
                   options.filter);
  } catch (const std::bad_alloc&) {
    failure = std::make_exception_ptr(EOutOfMemory());
  } catch (...) {
    failure = std::current_exception();
  }

  // When a close fails after the run had already failed, the first failure is the one the
  // user sees: it is the cause, and the close failure usually follows from it.
  CleanUpStep(failure, [&] { lines.Release(); });
  CleanUpStep(failure, [&] { mif.Close(); });
  CleanUpStep(failure, [&] { mid.Close(); });
  CleanUpStep(failure, [&] { window.HideProgress(); });
  CleanUpStep(failure, [&] { window.EndWait(); });
  if (!failure) CleanUpStep(failure, [&] { window.ShowCompletion(MsgConverted()); });
  CleanUpStep(failure, [&] { window.ProcessPendingMessages(); });
  if (failure) std::rethrow_exception(failure);
}

int ProposeZone(std::string_view sourceName, int zoneDefault) {
  try {
    TSourceLines lines = LoadSourceLines(sourceName);
    const std::size_t count = lines.Count();
    const TSourceFormat format = DetectSourceFormat(lines.Line(0), lines.Line(1));
    const std::size_t record = format.headerless ? 0 : 1;
    const TSourceLayout& layout = *format.layout;
    if (record >= count || layout.zoneField == 0) return zoneDefault;
    TCsvSplitter fields;
    fields.Split(lines.Line(record), kDelimiter, layout.zoneField);
    return StrToIntDefault(fields.Field(layout.zoneField), zoneDefault);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

}  // namespace pelmora
