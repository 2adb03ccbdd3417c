#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Csv.h"
#include "Platform.h"

// What a source's written records hold, for a report a person can vouch for a layer by: the
// values of its flags and zones, its extent, the publisher's known faults and the repeated
// addresses. Gathered in the record loop only when a report is asked for; the bytes written
// never depend on it.

namespace pelmora {

struct TSourceLayout;

/// The known faults of the published data, in the order a report lists them.
enum class TFaultKind : std::uint8_t {
  fkOutsideJapan,         ///< 緯度/経度 are numbers outside Japan's extent (and not swapped)
  fkSwappedLatLong,       ///< 緯度 within 122 to 154 and 経度 within 20 to 46
  fkZoneNotOfPrefecture,  ///< a zone number that is none of its prefecture's zones
  fkXyFarFromLatLong,     ///< X/Y more than 1 m from 緯度/経度 projected into the record's zone
  fkBlockNumberNotPlain,  ///< 街区符号・地番 is no plain number (information, not a fault)
  fkDeletedFlag,          ///< 更新前履歴フラグ or 更新後履歴フラグ is 3 (deleted)
  fkRepeatedHeader,       ///< a header line among the records (files joined)
  fkDuplicateSamePoint,   ///< an address met before, at the first record's point
  fkDuplicateOtherPoint,  ///< an address met before, at another point
};

/// The number of fault kinds.
inline constexpr std::size_t kFaultKinds = 9;

/// Returns the fixed name of `kind` in a report ("outside_japan", ...). Never fails.
std::string_view FaultKindName(TFaultKind kind) noexcept;

/// How many records of one kind a survey met, and the first of their 1-based line numbers;
/// for a repeated address also the line of its first record.
struct TFaultTally {
  /// The number of line numbers kept.
  static constexpr std::size_t kKept = 10;
  std::int64_t count = 0;
  std::array<std::int64_t, kKept> lines{};
  std::array<std::int64_t, kKept> firstLines{};  ///< duplicates only: the first record's line

  /// Counts `line` (and `firstLine`, for a duplicate), keeping them while fewer than kKept
  /// are kept. Never fails.
  void Add(std::int64_t line, std::int64_t firstLine = 0) noexcept {
    if (count < static_cast<std::int64_t>(kKept)) {
      lines[static_cast<std::size_t>(count)] = line;
      firstLines[static_cast<std::size_t>(count)] = firstLine;
    }
    ++count;
  }
  /// Counts the lines of `part`, which all follow those counted so far, moved on by
  /// `offset`. Never fails.
  void AddAll(const TFaultTally& part, std::int64_t offset) noexcept;
};

/// The counts of each value of one field; a field of more distinct values than a report
/// lists counts the rest together.
class TValueCounts {
public:
  /// The most distinct values of more than one byte that are told apart.
  static constexpr std::size_t kMaxValues = 64;

  /// Counts `value`. Never fails except std::bad_alloc.
  void Add(std::string_view value) {
    if (value.size() == 1) {
      ++single_[static_cast<unsigned char>(value[0])];
    } else if (value.size() <= 7) {
      AddShort(Pack(value), 1);
    } else {
      AddOther(value, 1);
    }
  }
  /// Adds the counts of `part`. Throws std::bad_alloc only.
  void AddAll(const TValueCounts& part);
  /// Returns the values told apart with their counts, in the byte order of the values (code
  /// page 932). Throws std::bad_alloc only.
  std::vector<std::pair<std::string, std::int64_t>> Values() const;
  /// Returns the count of the values beyond kMaxValues, not told apart. Never fails.
  std::int64_t Others() const noexcept { return others_; }

private:
  // A value of up to seven bytes as one integer, its length in the top byte, so that the
  // usual values (zones "10" to "19", codes) are told apart without comparing texts.
  static std::uint64_t Pack(std::string_view value) noexcept {
    std::uint64_t key = static_cast<std::uint64_t>(value.size()) << 56;
    for (std::size_t i = 0; i < value.size(); ++i) key |= static_cast<std::uint64_t>(static_cast<unsigned char>(value[i])) << (8 * i);
    return key;
  }
  void AddShort(std::uint64_t key, std::int64_t count);
  void AddOther(std::string_view value, std::int64_t count);
  std::size_t Distinct() const noexcept { return short_.size() + longer_.size(); }
  std::array<std::int64_t, 256> single_{};
  std::vector<std::pair<std::uint64_t, std::int64_t>> short_;  // includes the empty value
  std::vector<std::pair<std::string, std::int64_t>> longer_;
  std::int64_t others_ = 0;
};

/// The least and greatest numeric 緯度 and 経度 of a source, each with its line (the first
/// line that has it).
struct TExtent {
  struct TEnd {
    double value = 0;
    std::int64_t line = 0;
  };
  bool any = false;  ///< some record had both numeric
  TEnd latitudeMin, latitudeMax, longitudeMin, longitudeMax;

  /// Takes the point (`latitude`, `longitude`) of line `line`. Never fails.
  void Add(double latitude, double longitude, std::int64_t line) noexcept;
  /// Takes the extent of `part`, whose lines follow these, moved on by `offset`. Never fails.
  void AddAll(const TExtent& part, std::int64_t offset) noexcept;
};

/// A written record's place, for the picture: single precision is some 2 m, below a pixel.
struct TSurveyPoint {
  float latitude;
  float longitude;
};

/// One written record as the duplicate check keeps it: 16 bytes.
struct TAddressKey {
  std::uint64_t address;  ///< hash of the address fields, never 0
  std::uint32_t point;    ///< hash of 緯度/経度
  std::uint32_t line;     ///< line in its block, then in its source
};

/// What the records of one block show, their lines counted from the block's first.
struct TBlockSurvey {
  std::vector<TValueCounts> values;  ///< by the survey's value fields
  TExtent extent;
  std::array<TFaultTally, kFaultKinds> faults;  ///< the duplicate kinds are left to the collector
  double farthest = 0;            ///< the largest X/Y distance met (metres)
  std::int64_t farthestLine = 0;  ///< its line
  std::vector<TAddressKey> keys;
  std::vector<TSurveyPoint> points;
  std::vector<std::uint32_t> faultPoints;  ///< the points of faulty records, by their index in `points`

  /// Makes it ready for the next block, keeping its storage. Never fails.
  void Reset(std::size_t valueFields) noexcept;
  /// Takes the storage the records of a block of `bytes` bytes usually need. Throws
  /// std::bad_alloc.
  void Reserve(std::size_t bytes);
};

/// Which fields of a layout a survey reads.
struct TSurveyFields {
  int prefectureName = 0;
  int prefectureCode = 0;  ///< the district level's 都道府県コード, else 0
  int zone = 0;
  int latitude = 0;
  int longitude = 0;
  int planeX = 0;  ///< northward
  int planeY = 0;  ///< eastward
  int block = 0;   ///< 街区符号・地番, 0 at the district level
  int addressLast = 0;  ///< the address is fields 1 to this one
  std::vector<int> history;  ///< 更新前履歴フラグ and 更新後履歴フラグ where the layout has them
  std::vector<int> valueFields;  ///< the fields whose values are counted
  std::vector<std::string_view> valueNames;  ///< their names as the publisher writes them (CP932)
  int fieldsNeeded = 0;  ///< the last field read

  /// Returns the fields of `layout`. Throws std::bad_alloc only.
  static TSurveyFields Of(const TSourceLayout& layout);
};

/// Surveys records one at a time into a block's survey; one for each formatting thread.
class TSurveyor {
public:
  /// Surveys records of `fields`' layout, which must outlive it.
  explicit TSurveyor(const TSurveyFields& fields) noexcept : fields_(fields) {}

  /// Takes the written record split into `record`, line `line` of its block, into `block`.
  /// Throws std::bad_alloc only.
  void Survey(const TCsvSplitter& record, std::int64_t line, TBlockSurvey& block);

private:
  const TSurveyFields& fields_;
  std::string_view lastPrefectureName_;
  const void* lastPrefecture_ = nullptr;
};

/// The duplicate check's memory: 16 bytes a record in a table kept below seven eighths full,
/// so some 2.3 million records, more than the largest prefecture has.
inline constexpr std::size_t kDuplicateBudgetDefault = std::size_t{40} << 20;

/// What a whole source's written records show.
struct TSourceSurvey {
  std::vector<std::string_view> valueNames;  ///< as TSurveyFields (CP932)
  std::vector<TValueCounts> values;
  TExtent extent;
  std::array<TFaultTally, kFaultKinds> faults;
  double farthest = 0;
  std::int64_t farthestLine = 0;
  bool xyChecked = false;          ///< the layout has X/Y to check
  std::size_t duplicateBudget = 0;  ///< bytes the duplicate check may take
  bool duplicatesStopped = false;   ///< the check stopped at its budget
  std::int64_t duplicatesStoppedAt = 0;  ///< the first line not checked
};

/// Points in storage taken once from the system at the most they may be, its pages paid for
/// as they are written, and handed back whole: a vector of 16 MB from the heap would, once
/// freed, leave the allocator keeping every smaller block of the run in its own pools.
class TPointStore {
public:
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const TSurveyPoint* begin() const noexcept { return data_; }
  const TSurveyPoint* end() const noexcept { return data_ + size_; }
  /// Appends `more`, taking the storage of `most` points first. Throws std::bad_alloc.
  void Append(const std::vector<TSurveyPoint>& more, std::size_t most);
  /// Frees the storage. Never fails.
  void Release() noexcept;

private:
  std::unique_ptr<char[], platform::TBytesRelease> memory_;
  TSurveyPoint* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

/// The written records' places of a whole run, for its picture: every point while they are
/// few enough, faulty ones up to a limit.
struct TRunPoints {
  /// The most points kept (8 bytes each); beyond, the picture is of Japan's whole extent.
  static constexpr std::size_t kMaxPoints = std::size_t{2} << 20;
  /// The most faulty points kept.
  static constexpr std::size_t kMaxFaultPoints = 100000;
  TPointStore points;
  bool overflow = false;  ///< more points came than kept: `grid` holds them all
  std::int64_t total = 0;  ///< written records with numeric 緯度/経度
  /// Counts over Japan's extent (緯度 20 to 46, 経度 122 to 154), kGridWidth × kGridHeight,
  /// filled once `overflow` is set: two bytes a cell, which few cells outgrow (some 3 km
  /// square), their counts past kGridCellMost kept in `gridBeyond` by cell. The cells are
  /// held in square tiles of kGridTile each way, row by row, a tile taken when its first
  /// point comes: most of the extent is sea.
  static constexpr int kGridWidth = 1000;
  static constexpr int kGridHeight = 1000;
  static constexpr int kGridTile = 20;
  static constexpr std::uint16_t kGridCellMost = 0xFFFF;
  std::vector<std::unique_ptr<std::uint16_t[]>> grid;
  std::unordered_map<std::uint32_t, std::uint32_t> gridBeyond;
  /// The extent of the points kept that lie within Japan's, as the picture takes it.
  bool anyWithinJapan = false;
  double latitudeMin = 0, latitudeMax = 0, longitudeMin = 0, longitudeMax = 0;
  std::vector<TSurveyPoint> faultPoints;  ///< the places of the first faulty records
  std::int64_t faultPointsLeft = 0;  ///< faulty records beyond kMaxFaultPoints

  /// Takes the points of one block, those of faulty records by their indexes in `more`.
  /// Throws std::bad_alloc only.
  void Add(const std::vector<TSurveyPoint>& more, const std::vector<std::uint32_t>& faults);
  /// Makes the grid ready to count, empty. Throws std::bad_alloc only.
  void StartGrid();
  /// Counts `point` in the grid, once it is ready. Throws std::bad_alloc only.
  void Bin(const TSurveyPoint& point);
  /// Returns the grid's counts in full, cell by cell. Throws std::bad_alloc.
  std::vector<std::uint32_t> GridCounts() const;
};

/// Gathers the block surveys of one source in record order on the writing thread; the
/// duplicate check runs on a thread of its own.
class TSurveyCollector {
public:
  /// Collects a source of `fields`' layout, whose checks may take `budget` bytes, its points
  /// into `points` when given; `expectedRecords` (0: unknown) sizes the duplicate check at
  /// once. Throws std::bad_alloc, std::system_error.
  TSurveyCollector(const TSurveyFields& fields, bool xyChecked, std::size_t budget, TRunPoints* points,
                   std::size_t expectedRecords = 0);
  ~TSurveyCollector();
  TSurveyCollector(const TSurveyCollector&) = delete;
  TSurveyCollector& operator=(const TSurveyCollector&) = delete;

  /// Takes `block`, whose first line is line `offset` + 1 of the source; its keys are handed
  /// to the duplicate check (the block keeps empty storage). Throws std::bad_alloc only.
  void Add(TBlockSurvey& block, std::int64_t offset);

  /// Waits for the duplicate check and returns the source's survey. Throws std::bad_alloc.
  TSourceSurvey Finish();

private:
  class TDuplicates;
  TSourceSurvey survey_;
  TRunPoints* points_;
  std::unique_ptr<TDuplicates> duplicates_;
};

/// Checks addresses for repeats within a budget: the duplicate check alone, on the calling
/// thread, for the collector's thread and for tests.
class TDuplicateTable {
public:
  /// A table that takes at most `budget` bytes.
  explicit TDuplicateTable(std::size_t budget) noexcept : budget_(budget) {}

  /// Takes `key` (its line a line of the source); returns false once the budget is spent, and
  /// takes nothing more. Tallies repeats into `same` and `other`. Throws std::bad_alloc.
  bool Add(const TAddressKey& key, TFaultTally& same, TFaultTally& other);

  /// Makes room for about `records` keys at once, within the budget, so that the table need
  /// not grow through every size on the way. Throws std::bad_alloc.
  void Reserve(std::size_t records);

  /// Hints the processor to fetch the slot where `address` begins its search. Never fails.
  void Prefetch(std::uint64_t address) const noexcept;

  /// Returns the bytes it holds. Never fails.
  std::size_t Bytes() const noexcept { return size_ * sizeof(TAddressKey); }

private:
  bool Grow(std::size_t size);
  std::size_t budget_;
  // Taken from the system as the streamed blocks are, in huge pages where it gives them, and
  // handed back whole when freed.
  std::unique_ptr<char[], platform::TBytesRelease> memory_;
  TAddressKey* slots_ = nullptr;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

}  // namespace pelmora
