#include "Survey.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "Errors.h"
#include "Platform.h"
#include "SysUtils.h"
#include "Projection.h"
#include "ZoneTable.h"
#include "conversion.h"

namespace pelmora {

namespace {

constexpr std::string_view kTodofukenMei = "\x93\x73\x93\xb9\x95\x7b\x8c\xa7\x96\xbc";  // 都道府県名
constexpr std::string_view kTodofukenCode =
    "\x93\x73\x93\xb9\x95\x7b\x8c\xa7\x83\x52\x81\x5b\x83\x68";  // 都道府県コード
constexpr std::string_view kGaikuFugoChiban =
    "\x8a\x58\x8b\xe6\x95\x84\x8d\x86\x81\x45\x92\x6e\x94\xd4";  // 街区符号・地番
constexpr std::string_view kOazaChochomeMei = "\x91\xe5\x8e\x9a\x92\xac\x92\x9a\x96\xda\x96\xbc";  // 大字町丁目名
constexpr std::string_view kJukyoHyojiFlag =
    "\x8f\x5a\x8b\x8f\x95\x5c\x8e\xa6\x83\x74\x83\x89\x83\x4f";  // 住居表示フラグ
constexpr std::string_view kDaihyoFlag = "\x91\xe3\x95\x5c\x83\x74\x83\x89\x83\x4f";  // 代表フラグ
constexpr std::string_view kKoshinMaeRirekiFlag =
    "\x8d\x58\x90\x56\x91\x4f\x97\x9a\x97\xf0\x83\x74\x83\x89\x83\x4f";  // 更新前履歴フラグ
constexpr std::string_view kKoshinGoRirekiFlag =
    "\x8d\x58\x90\x56\x8c\xe3\x97\x9a\x97\xf0\x83\x74\x83\x89\x83\x4f";  // 更新後履歴フラグ
constexpr std::string_view kZahyokeiBango = "\x8d\xc0\x95\x57\x8c\x6e\x94\xd4\x8d\x86";  // 座標系番号
constexpr std::string_view kGentenShiryoCode =
    "\x8c\xb4\x93\x54\x8e\x91\x97\xbf\x83\x52\x81\x5b\x83\x68";  // 原典資料コード
constexpr std::string_view kKubunCode =
    "\x91\xe5\x8e\x9a\x81\x45\x8e\x9a\x81\x45\x92\x9a\x96\xda\x8b\xe6\x95\xaa\x83\x52\x81\x5b\x83\x68";  // 大字・字・丁目区分コード

// Japan's extent, in degrees, as the layout detection takes it.
constexpr double kLatitudeMin = 20;
constexpr double kLatitudeMax = 46;
constexpr double kLongitudeMin = 122;
constexpr double kLongitudeMax = 154;
// Farther than this from where its 緯度/経度 put it, a record's X/Y is no rounding.
constexpr double kXyTolerance = 1.0;

bool Within(double value, double low, double high) noexcept { return value >= low && value <= high; }

// Reads a number by the number rule. Plain decimals of up to 15 digits, as the publisher
// writes coordinates, are read exactly by one division (both operands are exact doubles, so
// the quotient is correctly rounded); anything else by the general reading.
bool ReadNumber(std::string_view text, std::size_t readableBefore, double& value) noexcept {
  if (ReadPlainDecimalExactly(text, readableBefore, value)) return true;
  // A decimal with no digit before its point (".5"), which the plain reading refuses, is read
  // by the same division.
  static constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  p += negative ? 1 : 0;
  const char* const start = p;
  std::uint64_t digits = 0;  // wraps past 19 digits, which the count below refuses
  while (p != end && static_cast<unsigned char>(*p - '0') < 10) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
  std::ptrdiff_t count = p - start;
  std::ptrdiff_t decimals = -1;
  if (p != end && *p == '.') {
    const char* const point = ++p;
    while (p != end && static_cast<unsigned char>(*p - '0') < 10) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
    decimals = p - point;
    count += decimals;
  }
  if (p == end && count != 0 && count <= 15 && decimals != 0) {
    double result = static_cast<double>(digits);
    if (decimals > 0) result /= kPowers[decimals];
    value = negative ? -result : result;
    return true;
  }
  try {
    long double extended = 0;
    if (!TryStrToFloat(text, extended)) return false;
    value = static_cast<double>(extended);
    return true;
  } catch (const EPelmoraError&) {
    return false;  // beyond every range: no number a map can place
  }
}

// Reads a zone number written as digits; false for anything else.
bool ReadZone(std::string_view text, int& zone) noexcept {
  if (text.empty() || text.size() > 3) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  zone = value;
  return true;
}

std::uint64_t Mix(std::uint64_t h) noexcept {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// A fast 64-bit hash of a field's bytes, eight at a time, its length mixed in so that the
// fields of an address cannot shift into each other; the caller mixes the sum once.
std::uint64_t HashBytes(std::uint64_t seed, std::string_view bytes) noexcept {
  constexpr std::uint64_t kOdd = 0x9e3779b97f4a7c15ULL;
  std::uint64_t h = (seed ^ bytes.size()) * kOdd;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kOdd;
    h ^= h >> 29;
    p += 8;
    left -= 8;
  }
  if (left != 0) {
    // The last bytes by two loads that may overlap, not byte by byte: the fields of an
    // address are mostly shorter than eight bytes. The length, mixed in above, tells apart
    // texts that would give the same word.
    std::uint64_t word;
    if (left >= 4) {
      std::uint32_t low;
      std::uint32_t high;
      std::memcpy(&low, p, 4);
      std::memcpy(&high, p + left - 4, 4);
      word = low | static_cast<std::uint64_t>(high) << 32;
    } else {
      word = static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) |
             static_cast<std::uint64_t>(static_cast<unsigned char>(p[left / 2])) << 8 |
             static_cast<std::uint64_t>(static_cast<unsigned char>(p[left - 1])) << 16;
    }
    h = (h ^ word) * kOdd;
    h ^= h >> 29;
  }
  return h;
}

std::uint64_t Bits(double value) noexcept {
  if (value == 0) value = 0;  // -0 is the same place as 0
  return std::bit_cast<std::uint64_t>(value);
}

bool IsPlainNumber(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string_view FaultKindName(TFaultKind kind) noexcept {
  switch (kind) {
    case TFaultKind::fkOutsideJapan: return "outside_japan";
    case TFaultKind::fkSwappedLatLong: return "swapped_latlong";
    case TFaultKind::fkZoneNotOfPrefecture: return "zone_not_of_prefecture";
    case TFaultKind::fkXyFarFromLatLong: return "xy_far_from_latlong";
    case TFaultKind::fkBlockNumberNotPlain: return "block_number_not_plain";
    case TFaultKind::fkDeletedFlag: return "deleted_flag";
    case TFaultKind::fkRepeatedHeader: return "repeated_header";
    case TFaultKind::fkDuplicateSamePoint: return "duplicate_same_point";
    case TFaultKind::fkDuplicateOtherPoint: return "duplicate_other_point";
  }
  return {};
}

void TFaultTally::AddAll(const TFaultTally& part, std::int64_t offset) noexcept {
  const auto kept = static_cast<std::int64_t>(kKept);
  for (std::int64_t i = 0; i < part.count && i < kept; ++i) {
    const auto k = static_cast<std::size_t>(i);
    Add(part.lines[k] + offset, part.firstLines[k] == 0 ? 0 : part.firstLines[k] + offset);
  }
  if (part.count > kept) count += part.count - kept;
}

void TValueCounts::AddShort(std::uint64_t key, std::int64_t count) {
  for (auto& [known, n] : short_) {
    if (known == key) {
      n += count;
      return;
    }
  }
  if (Distinct() < kMaxValues) {
    short_.emplace_back(key, count);
  } else {
    others_ += count;
  }
}

void TValueCounts::AddOther(std::string_view value, std::int64_t count) {
  for (auto& [text, n] : longer_) {
    if (text == value) {
      n += count;
      return;
    }
  }
  if (Distinct() < kMaxValues) {
    longer_.emplace_back(std::string(value), count);
  } else {
    others_ += count;
  }
}

void TValueCounts::AddAll(const TValueCounts& part) {
  for (std::size_t i = 0; i < single_.size(); ++i) single_[i] += part.single_[i];
  for (const auto& [key, n] : part.short_) AddShort(key, n);
  for (const auto& [text, n] : part.longer_) AddOther(text, n);
  others_ += part.others_;
}

std::vector<std::pair<std::string, std::int64_t>> TValueCounts::Values() const {
  std::vector<std::pair<std::string, std::int64_t>> values = longer_;
  for (const auto& [key, n] : short_) {
    std::string text(static_cast<std::size_t>(key >> 56), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>((key >> (8 * i)) & 0xFF);
    values.emplace_back(std::move(text), n);
  }
  for (std::size_t i = 0; i < single_.size(); ++i) {
    if (single_[i] != 0) values.emplace_back(std::string(1, static_cast<char>(i)), single_[i]);
  }
  std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
    return std::string_view(a.first) < std::string_view(b.first);
  });
  return values;
}

void TExtent::Add(double latitude, double longitude, std::int64_t line) noexcept {
  if (!any) {
    any = true;
    latitudeMin = latitudeMax = {latitude, line};
    longitudeMin = longitudeMax = {longitude, line};
    return;
  }
  if (latitude < latitudeMin.value) latitudeMin = {latitude, line};
  if (latitude > latitudeMax.value) latitudeMax = {latitude, line};
  if (longitude < longitudeMin.value) longitudeMin = {longitude, line};
  if (longitude > longitudeMax.value) longitudeMax = {longitude, line};
}

void TExtent::AddAll(const TExtent& part, std::int64_t offset) noexcept {
  if (!part.any) return;
  const auto moved = [offset](TEnd end) { return TEnd{end.value, end.line + offset}; };
  if (!any) {
    *this = part;
    latitudeMin = moved(part.latitudeMin);
    latitudeMax = moved(part.latitudeMax);
    longitudeMin = moved(part.longitudeMin);
    longitudeMax = moved(part.longitudeMax);
    return;
  }
  // Ties keep the earlier line, as one walk over the records would.
  if (part.latitudeMin.value < latitudeMin.value) latitudeMin = moved(part.latitudeMin);
  if (part.latitudeMax.value > latitudeMax.value) latitudeMax = moved(part.latitudeMax);
  if (part.longitudeMin.value < longitudeMin.value) longitudeMin = moved(part.longitudeMin);
  if (part.longitudeMax.value > longitudeMax.value) longitudeMax = moved(part.longitudeMax);
}

void TBlockSurvey::Reserve(std::size_t bytes) {
  // Some 108 bytes a record of today's layout: growing by doubling past a guess of 96 would
  // leave up to half of the storage unused in every block in flight.
  const std::size_t records = bytes / 96 + 64;
  if (keys.capacity() < records) keys.reserve(records);
  if (points.capacity() < records) points.reserve(records);
}

void TBlockSurvey::Reset(std::size_t valueFields) noexcept {
  values.assign(valueFields, TValueCounts());
  extent = TExtent();
  faults = {};
  farthest = 0;
  farthestLine = 0;
  keys.clear();
  points.clear();
  faultPoints.clear();
}

TSurveyFields TSurveyFields::Of(const TSourceLayout& layout) {
  TSurveyFields fields;
  fields.prefectureName = FindSourceField(layout, kTodofukenMei);
  fields.prefectureCode = FindSourceField(layout, kTodofukenCode);
  fields.zone = layout.zoneField;
  fields.latitude = layout.latLongYField;
  fields.longitude = layout.latLongXField;
  fields.planeX = layout.planeYField;
  fields.planeY = layout.planeXField;
  fields.block = FindSourceField(layout, kGaikuFugoChiban);
  fields.addressLast = fields.block != 0 ? fields.block : FindSourceField(layout, kOazaChochomeMei);
  for (const std::string_view name : {kKoshinMaeRirekiFlag, kKoshinGoRirekiFlag}) {
    if (const int field = FindSourceField(layout, name); field != 0) fields.history.push_back(field);
  }
  for (const std::string_view name : {kJukyoHyojiFlag, kDaihyoFlag, kKoshinMaeRirekiFlag, kKoshinGoRirekiFlag, kZahyokeiBango,
                           kGentenShiryoCode, kKubunCode}) {
    if (const int field = FindSourceField(layout, name); field != 0) {
      fields.valueFields.push_back(field);
      fields.valueNames.push_back(name);
    }
  }
  int last = std::max({fields.prefectureName, fields.prefectureCode, fields.zone, fields.latitude, fields.longitude,
                       fields.planeX, fields.planeY, fields.block, fields.addressLast});
  for (const int field : fields.valueFields) last = std::max(last, field);
  for (const int field : fields.history) last = std::max(last, field);
  fields.fieldsNeeded = last;
  return fields;
}

void TSurveyor::Survey(const TCsvSplitter& record, std::int64_t line, TBlockSurvey& block) {
  const TSurveyFields& f = fields_;
  if (record.Count() == 0) return;  // a blank line is a warning already, and no address

  // A faulty record's point, the last one taken, is marked once, whatever its faults.
  bool marked = false;
  auto fault = [&](TFaultKind kind, bool placed, double, double) {
    block.faults[static_cast<std::size_t>(kind)].Add(line);
    if (placed && !marked) {
      marked = true;
      block.faultPoints.push_back(static_cast<std::uint32_t>(block.points.size() - 1));
    }
  };

  const std::string_view first = record.Field(1);
  if (first == kTodofukenMei || first == kTodofukenCode) {
    fault(TFaultKind::fkRepeatedHeader, false, 0, 0);
    return;  // a header has no values, no address and no point
  }
  for (std::size_t i = 0; i < f.valueFields.size(); ++i) block.values[i].Add(record.Field(f.valueFields[i]));

  double latitude = 0;
  double longitude = 0;
  const bool placed = ReadNumber(record.Field(f.latitude), record.ReadableBefore(f.latitude), latitude) &&
                      ReadNumber(record.Field(f.longitude), record.ReadableBefore(f.longitude), longitude);
  if (placed) {
    block.extent.Add(latitude, longitude, line);
    block.points.push_back({static_cast<float>(latitude), static_cast<float>(longitude)});
    const bool swapped = Within(latitude, kLongitudeMin, kLongitudeMax) && Within(longitude, kLatitudeMin, kLatitudeMax);
    if (swapped) {
      fault(TFaultKind::fkSwappedLatLong, true, latitude, longitude);
    } else if (!Within(latitude, kLatitudeMin, kLatitudeMax) || !Within(longitude, kLongitudeMin, kLongitudeMax)) {
      fault(TFaultKind::fkOutsideJapan, true, latitude, longitude);
    }
  }

  if (f.zone != 0) {
    int zone = 0;
    if (ReadZone(record.Field(f.zone), zone)) {
      double x = 0;
      double y = 0;
      // The publisher's X/Y against its own 緯度/経度, in the record's own zone.
      if (placed && f.planeX != 0 && IsPlaneZone(zone) && IsInJapanExtent(latitude, longitude) &&
          ReadNumber(record.Field(f.planeX), record.ReadableBefore(f.planeX), x) &&
          ReadNumber(record.Field(f.planeY), record.ReadableBefore(f.planeY), y)) {
        // Exact only where it may reach the tolerance or the farthest so far.
        const double distance = PlaneDistanceAgainst(kXyTolerance, block.farthest, zone, latitude, longitude, x, y);
        if (distance > kXyTolerance) fault(TFaultKind::fkXyFarFromLatLong, true, latitude, longitude);
        if (distance > block.farthest) {
          block.farthest = distance;
          block.farthestLine = line;
        }
      }
      const std::string_view name = record.Field(f.prefectureName);
      if (name != lastPrefectureName_ || lastPrefecture_ == nullptr) {
        lastPrefecture_ = FindPrefecture(name);
        lastPrefectureName_ = lastPrefecture_ != nullptr ? static_cast<const TPrefectureZones*>(lastPrefecture_)->name
                                                         : std::string_view();
      }
      const auto* prefecture = static_cast<const TPrefectureZones*>(lastPrefecture_);
      if (prefecture != nullptr && !prefecture->HasZone(zone)) {
        fault(TFaultKind::fkZoneNotOfPrefecture, placed, latitude, longitude);
      }
    }
  }

  // A record too short to have the field is a warning already.
  if (f.block != 0 && record.Count() >= f.block && !IsPlainNumber(record.Field(f.block))) {
    block.faults[static_cast<std::size_t>(TFaultKind::fkBlockNumberNotPlain)].Add(line);
  }
  for (const int history : f.history) {
    if (record.Field(history) == "3") {
      fault(TFaultKind::fkDeletedFlag, placed, latitude, longitude);
      break;
    }
  }

  std::uint64_t address = 0x243f6a8885a308d3ULL;
  for (int i = 1; i <= f.addressLast; ++i) address = HashBytes(address, record.Field(i));
  address = Mix(address);
  if (address == 0) address = 1;
  std::uint64_t point;
  if (placed) {
    point = Mix(Bits(latitude) ^ Mix(Bits(longitude) + 0x9e3779b97f4a7c15ULL));
  } else {
    // Texts that are no numbers are the same point only as the same text.
    point = Mix(HashBytes(HashBytes(7, record.Field(f.latitude)), record.Field(f.longitude)));
  }
  block.keys.push_back({address, static_cast<std::uint32_t>(point ^ (point >> 32)), static_cast<std::uint32_t>(line)});
}

namespace {

// The slot of `address` in `size` slots, from the hash's high bits, for any size.
std::size_t SlotOf(std::uint64_t address, std::size_t size) noexcept {
  __extension__ using TWide = unsigned __int128;
  return static_cast<std::size_t>((static_cast<TWide>(address) * size) >> 64);
}

}  // namespace

bool TDuplicateTable::Grow(std::size_t size) {
  // The old slots are held until the new ones take them, so both count against the budget.
  const std::size_t limit = (budget_ - Bytes()) / sizeof(TAddressKey);
  if (size > limit) size = limit;
  if (size <= size_ || size < 16) return false;
  std::size_t bytes = size * sizeof(TAddressKey);
  std::unique_ptr<char[], platform::TBytesRelease> memory = platform::AllocateBytes(bytes);
  // Fresh mapped pages are zeros already; anything else is cleared.
  if (memory.get_deleter().mappedSize == 0) std::memset(memory.get(), 0, size * sizeof(TAddressKey));
  auto* slots = reinterpret_cast<TAddressKey*>(memory.get());
  for (std::size_t k = 0; k < size_; ++k) {
    const TAddressKey& key = slots_[k];
    if (key.address == 0) continue;
    std::size_t i = SlotOf(key.address, size);
    while (slots[i].address != 0) i = i + 1 == size ? 0 : i + 1;
    slots[i] = key;
  }
  memory_ = std::move(memory);
  slots_ = slots;
  size_ = size;
  return true;
}

void TDuplicateTable::Reserve(std::size_t records) {
  // Seven eighths full at most, in whole pages of slots.
  const std::size_t size = (records / 7 * 8 + 256) / 256 * 256;
  // The first keys land all over the table: its pages are had at once, not key by key.
  if (Grow(std::max(size, std::size_t{1} << 16))) platform::PrefaultBytes(memory_.get(), size_ * sizeof(TAddressKey));
}

void TDuplicateTable::Prefetch(std::uint64_t address) const noexcept {
  if (size_ != 0) __builtin_prefetch(&slots_[SlotOf(address, size_)]);
}

bool TDuplicateTable::Add(const TAddressKey& key, TFaultTally& same, TFaultTally& other) {
  // Linear probing stays short below seven eighths full; the table grows to its budget, and
  // past that the check stops rather than crawl or lose records silently.
  if ((used_ + 1) * 8 > size_ * 7 && !Grow(size_ == 0 ? std::size_t{1} << 16 : size_ * 2)) return false;
  std::size_t i = SlotOf(key.address, size_);
  for (;;) {
    TAddressKey& slot = slots_[i];
    if (slot.address == 0) {
      slot = key;
      ++used_;
      return true;
    }
    if (slot.address == key.address) {
      (slot.point == key.point ? same : other).Add(key.line, slot.line);
      return true;
    }
    i = i + 1 == size_ ? 0 : i + 1;
  }
}

void TPointStore::Append(const std::vector<TSurveyPoint>& more, std::size_t most) {
  if (more.empty()) return;
  if (size_ + more.size() > capacity_) {
    std::size_t bytes = std::max(most, size_ + more.size()) * sizeof(TSurveyPoint);
    std::unique_ptr<char[], platform::TBytesRelease> memory = platform::AllocateBytes(bytes);
    auto* data = reinterpret_cast<TSurveyPoint*>(memory.get());
    if (size_ != 0) std::memcpy(data, data_, size_ * sizeof(TSurveyPoint));
    memory_ = std::move(memory);
    data_ = data;
    capacity_ = bytes / sizeof(TSurveyPoint);
  }
  std::memcpy(data_ + size_, more.data(), more.size() * sizeof(TSurveyPoint));
  size_ += more.size();
}

void TPointStore::Release() noexcept {
  memory_.reset();
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

namespace {

constexpr std::size_t kTilesAcross = TRunPoints::kGridWidth / TRunPoints::kGridTile;
constexpr std::size_t kTilesDown = TRunPoints::kGridHeight / TRunPoints::kGridTile;
constexpr std::size_t kTileCells = static_cast<std::size_t>(TRunPoints::kGridTile) * TRunPoints::kGridTile;
static_assert(kTilesAcross * TRunPoints::kGridTile == TRunPoints::kGridWidth &&
              kTilesDown * TRunPoints::kGridTile == TRunPoints::kGridHeight);

}  // namespace

void TRunPoints::StartGrid() {
  grid.clear();
  grid.resize(kTilesAcross * kTilesDown);
  gridBeyond.clear();
}

void TRunPoints::Bin(const TSurveyPoint& point) {
  if (grid.empty()) return;
  const double x = (static_cast<double>(point.longitude) - kLongitudeMin) / (kLongitudeMax - kLongitudeMin) * kGridWidth;
  const double y = (kLatitudeMax - static_cast<double>(point.latitude)) / (kLatitudeMax - kLatitudeMin) * kGridHeight;
  if (!(x >= 0 && x < kGridWidth && y >= 0 && y < kGridHeight)) return;
  const auto column = static_cast<std::size_t>(static_cast<int>(x));
  const auto row = static_cast<std::size_t>(static_cast<int>(y));
  std::unique_ptr<std::uint16_t[]>& tile = grid[row / kGridTile * kTilesAcross + column / kGridTile];
  if (!tile) tile = std::make_unique<std::uint16_t[]>(kTileCells);
  std::uint16_t& count = tile[row % kGridTile * kGridTile + column % kGridTile];
  if (count != kGridCellMost) {
    ++count;
  } else {
    ++gridBeyond[static_cast<std::uint32_t>(row * kGridWidth + column)];
  }
}

std::vector<std::uint32_t> TRunPoints::GridCounts() const {
  std::vector<std::uint32_t> counts(grid.empty() ? 0 : static_cast<std::size_t>(kGridWidth) * kGridHeight, 0);
  for (std::size_t t = 0; t < grid.size(); ++t) {
    if (!grid[t]) continue;
    const std::size_t top = t / kTilesAcross * kGridTile;
    const std::size_t left = t % kTilesAcross * kGridTile;
    for (std::size_t r = 0; r < static_cast<std::size_t>(kGridTile); ++r) {
      for (std::size_t c = 0; c < static_cast<std::size_t>(kGridTile); ++c) {
        counts[(top + r) * kGridWidth + left + c] = grid[t][r * kGridTile + c];
      }
    }
  }
  for (const auto& [cell, beyond] : gridBeyond) counts[cell] += beyond;
  return counts;
}

void TRunPoints::Add(const std::vector<TSurveyPoint>& more, const std::vector<std::uint32_t>& faults) {
  total += static_cast<std::int64_t>(more.size());
  if (!overflow && points.size() + more.size() > kMaxPoints) {
    overflow = true;
    StartGrid();
    for (const TSurveyPoint& point : points) Bin(point);
    points.Release();
  }
  if (overflow) {
    for (const TSurveyPoint& point : more) Bin(point);
  } else {
    // Taken once at the most it may hold: pages never written cost nothing, and growing by
    // doubling would hold the old and the new storage at once.
    points.Append(more, kMaxPoints);
    // The picture's extent, gathered here while the records are formatted rather than in a
    // walk over every point once they are.
    for (const TSurveyPoint& p : more) {
      const double latitude = p.latitude;
      const double longitude = p.longitude;
      if (!(latitude >= kLatitudeMin && latitude <= kLatitudeMax && longitude >= kLongitudeMin &&
            longitude <= kLongitudeMax)) {
        continue;
      }
      if (!anyWithinJapan) {
        anyWithinJapan = true;
        latitudeMin = latitudeMax = latitude;
        longitudeMin = longitudeMax = longitude;
      }
      latitudeMin = std::min(latitudeMin, latitude);
      latitudeMax = std::max(latitudeMax, latitude);
      longitudeMin = std::min(longitudeMin, longitude);
      longitudeMax = std::max(longitudeMax, longitude);
    }
  }
  for (const std::uint32_t fault : faults) {
    if (faultPoints.size() < kMaxFaultPoints && fault < more.size()) {
      faultPoints.push_back(more[fault]);
    } else {
      ++faultPointsLeft;
    }
  }
}

// The duplicate check on a thread of its own: blocks of keys come in record order through a
// queue, and their storage goes back to the writer for the next blocks.
class TSurveyCollector::TDuplicates {
public:
  TDuplicates(std::size_t budget, std::size_t expectedRecords)
      : table_(budget), expected_(expectedRecords), thread_(platform::StartWorkerThread([this] { Work(); })) {}
  ~TDuplicates() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Takes `keys`, whose lines are moved on by `offset`, and leaves spare storage in their place.
  void Post(std::vector<TAddressKey>& keys, std::int64_t offset) {
    std::vector<TAddressKey> spare;
    {
      // A check that falls behind holds the writer back rather than the keys of the whole
      // source in memory.
      std::unique_lock<std::mutex> lock(mutex_);
      idle_.wait(lock, [&] { return queue_.size() < kMostQueued || finished_; });
      if (!spares_.empty()) {
        spare.swap(spares_.back());
        spares_.pop_back();
      }
      queue_.push_back({std::move(keys), offset});
    }
    wake_.notify_all();
    spare.clear();
    keys.swap(spare);
  }

  // Waits for every key posted and fills `survey`'s duplicate tallies.
  void Finish(TSourceSurvey& survey) {
    std::unique_lock<std::mutex> lock(mutex_);
    closing_ = true;
    wake_.notify_all();
    idle_.wait(lock, [&] { return finished_; });
    survey.faults[static_cast<std::size_t>(TFaultKind::fkDuplicateSamePoint)] = same_;
    survey.faults[static_cast<std::size_t>(TFaultKind::fkDuplicateOtherPoint)] = other_;
    survey.duplicatesStopped = stopped_;
    survey.duplicatesStoppedAt = stoppedAt_;
    if (failure_) std::rethrow_exception(failure_);
  }

private:
  struct TWork {
    std::vector<TAddressKey> keys;
    std::int64_t offset;
  };
  // Blocks of keys waiting at most: some 300 KB each. The check takes a block in about a
  // millisecond, so two keep it busy; more would only hold memory.
  static constexpr std::size_t kMostQueued = 2;

  void Work() {
    // The table is taken while the run's first blocks are read and formatted, not when
    // their keys come: a run would wait for its pages.
    try {
      table_.Reserve(expected_);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      failure_ = std::current_exception();
      stopped_ = true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) break;
      TWork work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        // The table is far larger than the caches: each key's slot is fetched a few keys
        // ahead, so that the misses overlap.
        constexpr std::size_t kAhead = 16;
        // Once stopped (the budget spent, or no table to be had) no key is looked at.
        for (std::size_t k = 0; k < work.keys.size() && !stopped_; ++k) {
          if (k + kAhead < work.keys.size()) table_.Prefetch(work.keys[k + kAhead].address);
          TAddressKey key = work.keys[k];
          const std::int64_t line = key.line + work.offset;
          if (line > static_cast<std::int64_t>(UINT32_MAX)) {
            stopped_ = true;
            stoppedAt_ = line;
            break;
          }
          key.line = static_cast<std::uint32_t>(line);
          if (!table_.Add(key, same_, other_)) {
            stopped_ = true;
            stoppedAt_ = line;
          }
        }
      } catch (...) {
        failure_ = std::current_exception();
        stopped_ = true;
      }
      lock.lock();
      spares_.push_back(std::move(work.keys));
      idle_.notify_all();
    }
    finished_ = true;
    idle_.notify_all();
  }

  TDuplicateTable table_;
  std::size_t expected_ = 0;
  TFaultTally same_;
  TFaultTally other_;
  bool stopped_ = false;
  std::int64_t stoppedAt_ = 0;
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<TWork> queue_;
  std::vector<std::vector<TAddressKey>> spares_;
  bool closing_ = false;
  bool finished_ = false;
  std::thread thread_;
};

TSurveyCollector::TSurveyCollector(const TSurveyFields& fields, bool xyChecked, std::size_t budget, TRunPoints* points,
                                   std::size_t expectedRecords)
    : points_(points), duplicates_(std::make_unique<TDuplicates>(budget, expectedRecords)) {
  // The blocks' keys and points, a few hundred KiB each, are taken and freed for every source.
  platform::KeepLargeBlocksReturned();
  survey_.valueNames = fields.valueNames;
  survey_.values.assign(fields.valueFields.size(), TValueCounts());
  survey_.xyChecked = xyChecked;
  survey_.duplicateBudget = budget;
}

TSurveyCollector::~TSurveyCollector() = default;

void TSurveyCollector::Add(TBlockSurvey& block, std::int64_t offset) {
  for (std::size_t i = 0; i < survey_.values.size() && i < block.values.size(); ++i) {
    survey_.values[i].AddAll(block.values[i]);
  }
  survey_.extent.AddAll(block.extent, offset);
  for (std::size_t k = 0; k < kFaultKinds; ++k) survey_.faults[k].AddAll(block.faults[k], offset);
  if (block.farthest > survey_.farthest) {
    survey_.farthest = block.farthest;
    survey_.farthestLine = block.farthestLine + offset;
  }
  if (points_ != nullptr) points_->Add(block.points, block.faultPoints);
  duplicates_->Post(block.keys, offset);
}

TSourceSurvey TSurveyCollector::Finish() {
  duplicates_->Finish(survey_);
  return survey_;
}

}  // namespace pelmora
