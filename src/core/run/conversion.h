#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Csv.h"
#include "Errors.h"
#include "MifUtils.h"
#include "Platform.h"
#include "Projection.h"
#include "Source.h"
#include "Survey.h"
#include "TextFile.h"

namespace pelmora {

/// The coordinate choice of a run.
enum class TCoordMode { cmLatLong, cmPlane };
using enum TCoordMode;

/// The window operations a run calls, in the order its steps need them.
class IConversionWindow {
public:
  virtual ~IConversionWindow() = default;
  /// Shows the wait cursor.
  virtual void BeginWait() = 0;
  /// Sets the progress position to 0 and its maximum to `maximum` (may exceed 65535), then shows it.
  virtual void ShowProgress(std::int64_t maximum) = 0;
  /// Adds one to the progress position; called after every record.
  virtual void StepProgress() = 0;
  /// Adds `steps` to the progress position, as that many StepProgress calls do; called for a
  /// streamed block's records, never past a repaint.
  virtual void StepProgressBy(std::int64_t steps) {
    for (; steps > 0; --steps) StepProgress();
  }
  /// Repaints the window at once without taking input; called after every 3000th record.
  virtual void RepaintWindow() = 0;
  /// Hides the progress display.
  virtual void HideProgress() = 0;
  /// Shows the default cursor again.
  virtual void EndWait() = 0;
  /// Shows `text` in a modal information box and returns when it is closed.
  virtual void ShowCompletion(const std::string& text) = 0;
  /// Handles every waiting window message, then returns without waiting.
  virtual void ProcessPendingMessages() = 0;
};

/// Whether a loaded source keeps its file open (and shared for reading only) until released.
enum class TSourceHold { ReleaseAfterRead, KeepOpen };

/// A source file read whole, and the number of its lines; they are read with a TLineWalker
/// over Text(), never hold a NUL byte, and are checked text (TLineText::checked): the whole
/// text passed the code page 932 check, or the UTF-8 stage made it.
class TSourceLines {
public:
  TSourceLines() noexcept = default;
  /// Returns the number of lines.
  std::size_t Count() const noexcept { return count_; }
  /// Returns the whole text, which lives until Release().
  std::string_view Text() const noexcept { return {text_.data.get(), text_.size}; }
  /// Returns line `index` (0-based), or an empty view past the last, walking from the
  /// start: for the first lines. The view lives until Release(). Never fails.
  std::string_view Line(std::size_t index) const noexcept;
  /// Frees the text and releases the file if it is still held. Never fails.
  void Release() noexcept;

private:
  friend TSourceLines LoadSourceLines(const TSourceName& source, TSourceHold hold);
  TSourceText source_;
  platform::TFileBytes text_;
  std::size_t count_ = 0;
};

/// Reads the text of `source` whole (a plain file with one read, an archive's entry as it
/// inflates) and counts its lines,
/// none of which holds a NUL byte. Throws EFOpenError when it cannot be opened or read, is no
/// regular file, changed while it was read, its content is refused, or the text holds a NUL
/// (the message names the file and the 1-based line of the first); EOutOfMemory when memory
/// runs out.
TSourceLines LoadSourceLines(const TSourceName& source,
                             TSourceHold hold = TSourceHold::ReleaseAfterRead);

/// Returns `text` without its leading and trailing bytes of value 0x20 or less. Never fails.
std::string_view TrimName(std::string_view text) noexcept;

/// Returns `fileName` with its extension replaced by `ext` (which brings its own dot), or
/// with `ext` appended when it has none, by the Windows rules: the name is walked as code
/// page 932 characters and the last ".", "\" or ":" that is no second byte decides.
std::string ReplaceExtensionWin32(std::string_view fileName, std::string_view ext);

/// As ReplaceExtensionWin32, by the POSIX rules: "/" is the only separator and the name is
/// walked byte by byte.
std::string ReplaceExtensionPosix(std::string_view fileName, std::string_view ext);

/// Returns `fileName` with its extension replaced by `ext`, by the host's path rules.
std::string ReplaceExtension(std::string_view fileName, std::string_view ext);

/// The delimiter between the fields of a source line.
inline constexpr std::string_view kSourceDelimiter = ",";

/// The fields of one source layout and the table its run writes.
struct TSourceLayout {
  TSFColumns columns;     ///< the output table; its size is the number of MID fields
  int quotedFields = 0;   ///< MID fields 1..quotedFields are quoted, the rest bare
  int zoneField = 0;      ///< the field the zone proposal reads
  int latLongXField = 0;  ///< longitude
  int latLongYField = 0;  ///< latitude
  int planeXField = 0;    ///< plane Y (eastward)
  int planeYField = 0;    ///< plane X (northward); 0 with planeXField for a layout without plane coordinates
  int sourceFields = 0;   ///< the number of fields messages give for the layout
  std::vector<std::string_view> sourceNames;  ///< the header's field names as the publisher writes them (CP932)

  /// Returns whether the layout's records have plane coordinates. Never fails.
  bool HasPlane() const noexcept { return planeXField != 0; }
};

/// For a source read by name: the 1-based source field of each field of its layout, in the
/// layout's order (0 for a field its header lacks). Empty: read by position.
using TFieldOrder = std::vector<int>;

/// What a header line says of its layout.
struct THeaderMatch {
  /// The layout whose header it is: all of its names in its order, or the names it reads in
  /// another order and no name of another layout; null for any other line.
  const TSourceLayout* layout = nullptr;
  TFieldOrder order;  ///< where the header puts each field, when it is not in the layout's order
  /// For a line that is no layout's header: the names of the layout it resembles most that
  /// stand elsewhere than in that layout, so that it can be read neither by position nor by
  /// name (CP932).
  std::vector<std::string_view> misplaced;
};

/// Returns what `headerLine` says, comparing every name. Never fails except std::bad_alloc.
THeaderMatch MatchHeader(std::string_view headerLine);

/// Returns the layout of a source whose first line is `headerLine`: the layout whose header
/// it is (MatchHeader), else the original 11-field one. Never fails except std::bad_alloc.
const TSourceLayout& DetectSourceLayout(std::string_view headerLine);

/// How a source is read: by which layout, and whether its first line is a header.
struct TSourceFormat {
  const TSourceLayout* layout = nullptr;  ///< never null once detected
  bool headerless = false;                ///< the first line is a record, converted as one
  TFieldOrder order;                      ///< where the header puts each field; empty: by position
  /// Names out of place in a header that can be read neither by position nor by name: the
  /// source is to be refused (MsgHeaderMisplaced).
  std::vector<std::string_view> misplaced;
  std::size_t leadingBlank = 0;  ///< empty lines before the first line, passed over
};

/// Returns how a source whose first lines are `firstLine` and `secondLine` (empty when there
/// is none; both after any leading empty lines) is read. A layout's header names its layout
/// (MatchHeader). Otherwise a first line that reads as a record of exactly one layout, its
/// latitude and longitude numbers within Japan (20 to 46, 122 to 154), is a record of that
/// layout and the source has no header; else the layout is the one under which the second
/// line so reads, and the original layout when none or several do, and the first line is a
/// record too when it has that layout's field count and numbers for its zone and plane
/// coordinates. Never fails except std::bad_alloc.
TSourceFormat DetectSourceFormat(std::string_view firstLine, std::string_view secondLine);

/// Returns how the whole `text` of a source is read: DetectSourceFormat of its first two
/// lines after the empty lines it begins with, which leadingBlank counts. Never fails except
/// std::bad_alloc.
TSourceFormat DetectTextFormat(std::string_view text);

/// Returns the refusal of a source whose header names `misplaced` (CP932) are out of place,
/// for `fileName` as messages name it (MsgHeaderMisplaced). Throws std::bad_alloc only.
std::string HeaderMisplacedText(std::string_view fileName, const std::vector<std::string_view>& misplaced);

/// Returns field `field` of `layout` (1-based) as the source read by `order` holds it. Never
/// fails.
inline int SourceField(const TFieldOrder& order, int field) noexcept {
  if (order.empty() || field < 1) return field;
  return static_cast<std::size_t>(field) <= order.size() ? order[static_cast<std::size_t>(field) - 1] : 0;
}

/// Returns the 1-based field of `layout` named `name` (code page 932 bytes): a name of the
/// source's header as the publisher writes it, or an output column's name; 0 when it has
/// none. Never fails.
int FindSourceField(const TSourceLayout& layout, std::string_view name) noexcept;

/// Which records a run writes: each condition keeps the records whose field equals one of its
/// values, or drops them; a record is written when every condition holds.
class TRecordFilter {
public:
  /// Adds a condition on the 1-based `field`: with `keep`, only records whose field equals one
  /// of `values` pass it; without, those records fail it. Fields are compared without their
  /// quotes. Throws std::bad_alloc only.
  void Add(int field, std::vector<std::string> values, bool keep);

  /// Returns the last field a condition reads, 0 when there is none. Never fails.
  int FieldsRead() const noexcept { return fieldsRead_; }

  /// Returns whether the record split into `fields` passes every condition. Never fails.
  bool Keeps(const TCsvSplitter& fields) const noexcept;

private:
  struct TCondition {
    int field;
    bool keep;
    // One-byte values (the flags) are looked up by their byte, without a branch on the data.
    std::array<bool, 256> singles;
    std::vector<std::string> others;
  };
  std::vector<TCondition> conditions_;
  int fieldsRead_ = 0;
};

/// How many lines of one kind a run met, and the first few of their line numbers (1-based
/// lines of the file, the header being line 1).
struct TLineTally {
  /// The number of line numbers kept.
  static constexpr std::size_t kKept = 5;
  std::int64_t count = 0;
  std::array<std::int64_t, kKept> first{};

  /// Counts `line`, keeping its number while fewer than kKept are kept. Never fails.
  void Add(std::int64_t line) noexcept {
    if (count < static_cast<std::int64_t>(kKept)) first[static_cast<std::size_t>(count)] = line;
    ++count;
  }
  /// Counts the lines of `part`, which all follow those counted so far, their numbers moved
  /// on by `offset`. Never fails.
  void AddAll(const TLineTally& part, std::int64_t offset = 0) noexcept {
    const auto kept = static_cast<std::int64_t>(kKept);
    for (std::int64_t i = 0; i < part.count && i < kept; ++i) Add(part.first[static_cast<std::size_t>(i)] + offset);
    if (part.count > kept) count += part.count - kept;
  }
};

/// What the record loop notices in a source's records that may mean the input is not what
/// it looks like. The bytes written do not depend on it.
struct TRecordChecks {
  /// When not 0, records whose zone field does not read as this zone are tallied.
  int expectedZone = 0;
  TLineTally shortRecords;  ///< fewer fields than the layout reads
  TLineTally blankLines;    ///< lines with no field at all, written as empty records; no other tally counts them
  TLineTally nonNumeric;    ///< a coordinate that is no number by the number rule (written as 0)
  TLineTally otherZone;     ///< a zone field other than expectedZone
  TLineTally planeOff;      ///< X/Y 1 m or more from the record's latitude/longitude projected in its zone
  double planeOffLargest = 0;           ///< the largest such distance, in metres
  std::int64_t planeOffLargestLine = 0;  ///< the line of the largest (the first of equals)
  std::int64_t kept = 0;     ///< records the filter let through (all records without one)
  std::int64_t dropped = 0;  ///< records the filter held back, which no other tally counts

  /// Counts what `part` found in records that all follow those counted so far, its line
  /// numbers moved on by `offset`. Never fails.
  void AddAll(const TRecordChecks& part, std::int64_t offset = 0) noexcept {
    shortRecords.AddAll(part.shortRecords, offset);
    blankLines.AddAll(part.blankLines, offset);
    nonNumeric.AddAll(part.nonNumeric, offset);
    otherZone.AddAll(part.otherZone, offset);
    planeOff.AddAll(part.planeOff, offset);
    if (part.planeOffLargest > planeOffLargest) {
      planeOffLargest = part.planeOffLargest;
      planeOffLargestLine = part.planeOffLargestLine + offset;
    }
    kept += part.kept;
    dropped += part.dropped;
  }
};

/// How a plane run's points are made and checked beyond the window's run, which does neither.
struct TPlanePoints {
  /// Each point is the record's latitude/longitude projected into `zone`, not its X/Y.
  bool reproject = false;
  /// The zone (1..19) of the projected points.
  int zone = 0;
  /// Each record's X/Y is compared with its latitude/longitude projected in its own zone, for
  /// a layout with X/Y and zones; the planeOff tally counts those 1 m or more apart.
  bool checkXY = false;
};

/// The distance from which a record's X/Y and its projected latitude/longitude disagree: the
/// publisher rounds X/Y to 0.1 m and latitude/longitude to 10^-6 degrees (0.1 m or less).
inline constexpr double kPlaneOffDistance = 1.0;

/// A record's latitude or longitude is no number within Japan's extent, so its point cannot
/// be projected; the texts are the fields as the source has them.
class EPointNotProjectable : public EConvertError {
public:
  EPointNotProjectable(std::string latitude, std::string longitude)
      : EConvertError(std::string()), latitude_(std::move(latitude)), longitude_(std::move(longitude)) {}
  /// Returns the latitude field's text.
  const std::string& Latitude() const noexcept { return latitude_; }
  /// Returns the longitude field's text.
  const std::string& Longitude() const noexcept { return longitude_; }

private:
  std::string latitude_;
  std::string longitude_;
};

/// What a caller chooses beyond the window's arguments; the defaults are the window's run.
struct TRunOptions {
  int datum = kMifDatumDefault;                     ///< MapInfo datum number of the CoordSys clause
  std::size_t bufferSize = TTextFile::kBufferSize;  ///< write buffer of each output file, in bytes
  TRecordChecks* checks = nullptr;                  ///< filled by the record loop when given
  const TRecordFilter* filter = nullptr;            ///< the records to write; all without one
  bool survey = false;  ///< the streamed runs survey each source's written records for a report
  std::size_t duplicateBudget = kDuplicateBudgetDefault;  ///< bytes of a source's duplicate check
  TRunPoints* points = nullptr;  ///< where a survey puts the written records' places, when given
};

/// The work of one record apart from writing it: the split, the point line and the MID row,
/// kept in storage reused from one record to the next.
class TRecordFormatter {
public:
  /// Prepares for records read by `layout` in `mode` that `filter` keeps (every record
  /// without one), their fields where `order` puts them (by position without one, or while
  /// it is empty), their points made and checked by `plane` in a plane run (as the window's
  /// run without one); all must outlive the formatter, and `order` may be filled before the
  /// first Format.
  TRecordFormatter(const TSourceLayout& layout, TCoordMode mode, const TRecordFilter* filter = nullptr,
                   const TFieldOrder* order = nullptr, const TPlanePoints* plane = nullptr);

  /// Splits `line` and, when the filter keeps it, formats it; returns whether it did (the
  /// point line and the row are then the record's). Throws EConvertError for a coordinate
  /// beyond the range, EPointNotProjectable for a point to project whose latitude or
  /// longitude is no number within Japan's extent, and std::bad_alloc.
  bool Format(std::string_view line);

  /// Returns the point line of the last record, without its line end; it lives until the
  /// next Format.
  std::string_view PointLine() const noexcept { return {point_, pointSize_}; }
  /// Returns the MID row of the last record, without its line end; it lives until the next
  /// Format.
  std::string_view MidRow() const noexcept { return {row_.data(), rowSize_}; }
  /// Returns the fields of the last record.
  const TCsvSplitter& Fields() const noexcept { return fields_; }

  /// Splits at least the first `fields` fields of each record from now on, for a reader of
  /// Fields() beyond the layout's. Never fails.
  void SplitAtLeast(int fields) noexcept {
    if (fields > fieldsSplit_) fieldsSplit_ = fields;
  }

  /// Reads the records from now on as `text` says: TLineText::checked only where every line
  /// given to Format has passed the code page 932 check or was made by the UTF-8 stage,
  /// which lets the split pass over the lead bytes; raw, as at first, for any other. Never
  /// fails.
  void SetLineText(TLineText text) noexcept { lineText_ = text; }

  /// Counts in `checks` what the last record, line `line` of its file, shows. Never fails.
  void Tally(TRecordChecks& checks, std::int64_t line) const noexcept;

private:
  // Counts the last record in checks.planeOff when its X/Y and latitude/longitude disagree.
  void CheckXY(TRecordChecks& checks, std::int64_t line) const noexcept;
  std::string_view Reorder(std::string_view line);

  const TSourceLayout& layout_;
  const TRecordFilter* filter_;
  const TFieldOrder* order_;
  std::string reordered_;      // the last record's fields in the layout's order, when read by name
  bool sourceShort_ = false;   // that record lacked a field the layout reads
  int xField_;
  int yField_;
  int fieldsRead_;
  int fieldsSplit_;
  TCsvSplitter fields_;
  TLineText lineText_ = TLineText::raw;
  bool xNumeric_ = false;
  bool yNumeric_ = false;
  bool reproject_ = false;
  bool checkXY_ = false;
  TPlaneProjection projection_;  // into the run's zone, when reprojecting
  TPlanePoint projected_;        // the last record's projected point, when reprojecting
  double latitude_ = 0;          // the last record's, when reprojecting
  double longitude_ = 0;
  char point_[6 + 2 * kMifFloatMaxSize + 1];
  std::size_t pointSize_ = 0;
  std::string row_;
  std::size_t rowSize_ = 0;
  mutable char expectedZoneText_[12] = {};  // the expected zone as its usual text
  mutable std::size_t expectedZoneSize_ = 0;
  mutable int expectedZoneFor_ = 0;
};

/// The record loops repaint the window after every this many records.
inline constexpr std::size_t kRepaintInterval = 3000;

/// Writes one point line to `mif` and one row to `mid` for each record of `lines` (every
/// line from `firstRecord`, 0 for a source without a header) that `filter` keeps (every one
/// without a filter), read by `layout` in `mode` with its fields where `order` puts them
/// (by position without one), stepping `window` after each record, kept or
/// not, and repainting it after every 3000th; fills `checks` when given. Throws EConvertError
/// for a coordinate beyond the range and EInOutError when a line cannot be written. Records
/// are formatted ahead on a thread of its own where one can be had; the writes, the window's
/// calls and the failures come on the calling thread, in the order one loop would give them.
void ConvertRecords(const TSourceLines& lines, const TSourceLayout& layout, TCoordMode mode,
                    TTextFile& mif, TTextFile& mid, IConversionWindow& window,
                    TRecordChecks* checks = nullptr, std::size_t firstRecord = 1,
                    const TRecordFilter* filter = nullptr, const TFieldOrder* order = nullptr);

/// Converts `sourceName` into the MIF file `destName` and its MID file, reporting to
/// `window`. Points are in latitude/longitude for cmLatLong, else in plane zone `zone`; a
/// plane run of a source without plane coordinates (the district level) is refused with
/// EConvertError before any output is made. The clean-up always runs; then the first failure
/// is raised on: EFOpenError, EInOutError, EConvertError or EOutOfMemory.
void RunConversion(std::string_view sourceName, std::string_view destName, TCoordMode mode,
                   int zone, IConversionWindow& window, const TRunOptions& options = {});

/// Returns the zone number in the zone field of the first record of `sourceName` by its
/// layout, or `zoneDefault` when there is no record, no integer there or no zone field in
/// the layout (the district level). Throws the errors of LoadSourceLines. Calls no window
/// operation.
int ProposeZone(std::string_view sourceName, int zoneDefault);

}  // namespace pelmora
