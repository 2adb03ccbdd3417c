#include "conversion.h"

#include <algorithm>
#include <string_view>

#include "Csv.h"
#include "Messages.h"
#include "Platform.h"
#include "SysUtils.h"

// The layouts of the publisher's files, and how a source's first lines pick one.

namespace pelmora {

namespace {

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

// Field 4 of the header of the layout the publisher ships today.
constexpr std::string_view kHeaderKoazaTsushoMei =
    "\x8f\xac\x8e\x9a\x81\x45\x92\xca\x8f\xcc\x96\xbc";  // 小字・通称名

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
  fields.Split(line, kSourceDelimiter, layout.latLongXField);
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

// The layouts in the order a tie between them is decided.
constexpr int kLayouts = 3;
const TSourceLayout* const* Layouts() {
  static const TSourceLayout* const layouts[kLayouts] = {&OriginalLayout(), &CurrentLayout(), &DistrictLayout()};
  return layouts;
}

// The 1-based field of `layout` whose header name is `name`, or 0.
int NameIndex(const TSourceLayout& layout, std::string_view name) noexcept {
  for (std::size_t i = 0; i < layout.sourceNames.size(); ++i) {
    if (layout.sourceNames[i] == name) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Whether `name` is a header name of any layout.
bool IsKnownName(std::string_view name) noexcept {
  for (int l = 0; l < kLayouts; ++l) {
    if (NameIndex(*Layouts()[l], name) != 0) return true;
  }
  return false;
}

// Whether `header`'s fields are all of `layout`'s names, in its order.
bool IsExactHeader(const TCsvSplitter& header, const TSourceLayout& layout) noexcept {
  if (static_cast<std::size_t>(header.Count()) != layout.sourceNames.size()) return false;
  for (int i = 1; i <= header.Count(); ++i) {
    if (header.Field(i) != layout.sourceNames[static_cast<std::size_t>(i) - 1]) return false;
  }
  return true;
}

// Whether `line` has a field count of `layout`'s records and numbers where its records have
// them: the zone and the plane coordinates, or for a layout without them its latitude and
// longitude.
bool HasRecordShape(std::string_view line, const TSourceLayout& layout) {
  TCsvSplitter fields;
  fields.Split(line, kSourceDelimiter, static_cast<int>(layout.sourceNames.size()) + 1);
  const int count = fields.Count();
  if (count < static_cast<int>(layout.columns.size()) || count > static_cast<int>(layout.sourceNames.size())) {
    return false;
  }
  const auto isNumber = [&](int field) {
    const std::string_view text = fields.Field(field);
    return !text.empty() && text.size() <= 32 && IsNumericStr(text);
  };
  if (!layout.HasPlane()) return isNumber(layout.latLongYField) && isNumber(layout.latLongXField);
  return isNumber(layout.zoneField) && isNumber(layout.planeYField) && isNumber(layout.planeXField);
}

}  // namespace

THeaderMatch MatchHeader(std::string_view headerLine) {
  TCsvSplitter header;
  // A field more than the longest header tells that it is none of them.
  header.Split(headerLine, kSourceDelimiter, 64);
  THeaderMatch match;
  for (int l = 0; l < kLayouts; ++l) {
    if (IsExactHeader(header, *Layouts()[l])) {
      match.layout = Layouts()[l];
      return match;
    }
  }
  // The publisher's names in another order are read by name, when the header holds each name
  // the layout reads once, and no name of another layout.
  for (int l = 0; l < kLayouts; ++l) {
    const TSourceLayout& layout = *Layouts()[l];
    std::vector<int> order(layout.sourceNames.size(), 0);
    bool fits = true;
    bool inPlace = true;
    for (int i = 1; i <= header.Count() && fits; ++i) {
      const std::string_view name = header.Field(i);
      const int own = NameIndex(layout, name);
      if (own == 0) {
        fits = !IsKnownName(name);
        continue;
      }
      fits = order[static_cast<std::size_t>(own) - 1] == 0;
      order[static_cast<std::size_t>(own) - 1] = i;
      inPlace = inPlace && own == i;
    }
    for (std::size_t f = 0; f < layout.columns.size() && fits; ++f) fits = order[f] != 0;
    if (!fits) continue;
    match.layout = &layout;
    if (!inPlace) match.order = std::move(order);
    return match;
  }
  // Otherwise the layout whose names stand most in their places is the one meant: its names
  // elsewhere are out of place, and reading the source by position would take them wrongly.
  int best = -1;
  int bestInPlace = 0;
  int bestPresent = 0;
  for (int l = 0; l < kLayouts; ++l) {
    const TSourceLayout& layout = *Layouts()[l];
    int inPlace = 0;
    int present = 0;
    for (int i = 1; i <= header.Count(); ++i) {
      const int own = NameIndex(layout, header.Field(i));
      present += own != 0;
      inPlace += own == i;
    }
    if (present == 0) continue;
    if (best < 0 || inPlace > bestInPlace || (inPlace == bestInPlace && present > bestPresent)) {
      best = l;
      bestInPlace = inPlace;
      bestPresent = present;
    }
  }
  if (best < 0) return match;
  const TSourceLayout& layout = *Layouts()[best];
  for (int i = 1; i <= header.Count(); ++i) {
    const int own = NameIndex(layout, header.Field(i));
    if (own == 0 || own == i) continue;
    const std::string_view name = layout.sourceNames[static_cast<std::size_t>(own) - 1];
    if (std::find(match.misplaced.begin(), match.misplaced.end(), name) == match.misplaced.end()) {
      match.misplaced.push_back(name);
    }
  }
  return match;
}

const TSourceLayout& DetectSourceLayout(std::string_view headerLine) {
  const THeaderMatch match = MatchHeader(headerLine);
  return match.layout != nullptr ? *match.layout : OriginalLayout();
}

TSourceFormat DetectSourceFormat(std::string_view firstLine, std::string_view secondLine) {
  THeaderMatch match = MatchHeader(firstLine);
  TSourceFormat format;
  if (match.layout != nullptr) {
    format.layout = match.layout;
    format.order = std::move(match.order);
    return format;
  }
  if (!match.misplaced.empty()) {
    // Neither by position nor by name: the caller refuses the source.
    format.layout = &OriginalLayout();
    format.misplaced = std::move(match.misplaced);
    return format;
  }
  if (const TSourceLayout* layout = RecordLayout(firstLine)) {
    format.layout = layout;
    format.headerless = true;
    return format;
  }
  const TSourceLayout* layout = RecordLayout(secondLine);
  format.layout = layout != nullptr ? layout : &OriginalLayout();
  // A first record outside Japan, or damaged, is still a record when it has the layout's
  // shape; a first line without it is passed over as a header.
  format.headerless = HasRecordShape(firstLine, *format.layout);
  return format;
}

TSourceFormat DetectTextFormat(std::string_view text) {
  TLineWalker walker(text);
  std::string_view first;
  std::string_view second;
  std::size_t blank = 0;
  // Empty lines before the first line are no part of the layout's question.
  bool any = walker.Next(first);
  while (any && first.empty()) {
    ++blank;
    any = walker.Next(first);
  }
  if (any) walker.Next(second);
  TSourceFormat format = DetectSourceFormat(any ? first : std::string_view(), second);
  format.leadingBlank = blank;
  return format;
}

std::string HeaderMisplacedText(std::string_view fileName, const std::vector<std::string_view>& misplaced) {
  std::string names;
  for (const std::string_view name : misplaced) {
    if (!names.empty()) names += ", ";
    names += platform::PlatformTextFromCp932(name);
  }
  return MsgHeaderMisplaced(fileName, names);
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

}  // namespace pelmora
