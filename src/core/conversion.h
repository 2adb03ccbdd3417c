#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "MifUtils.h"
#include "Platform.h"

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

/// A source file read whole, and its lines as views into that one buffer.
class TSourceLines {
public:
  TSourceLines() noexcept = default;
  /// Returns the number of lines.
  std::size_t Count() const noexcept { return lines_.size(); }
  /// Returns line `index` (0-based); the view lives until Release().
  std::string_view operator[](std::size_t index) const noexcept { return lines_[index]; }
  /// Frees the lines and the text and releases the file if it is still held. Never fails.
  void Release() noexcept;

private:
  friend TSourceLines LoadSourceLines(std::string_view fileName, TSourceHold hold);
  platform::TSourceFile file_;
  platform::TFileBytes text_;
  std::vector<std::string_view> lines_;
};

/// Returns the lines of `text`: each ends at CR, LF, CR LF or NUL; a NUL ends the text; a
/// line end at the very end adds no empty line. Throws std::bad_alloc only.
std::vector<std::string_view> SplitSourceLines(std::string_view text);

/// Reads `fileName` whole with one read and splits it into lines. Throws EFOpenError when it
/// cannot be opened or read, EOutOfMemory when memory runs out.
TSourceLines LoadSourceLines(std::string_view fileName,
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

/// The fields of one source layout and the table its run writes.
struct TSourceLayout {
  TSFColumns columns;     ///< the output table; its size is the number of MID fields
  int quotedFields = 0;   ///< MID fields 1..quotedFields are quoted, the rest bare
  int zoneField = 0;      ///< the field the zone proposal reads
  int latLongXField = 0;  ///< longitude
  int latLongYField = 0;  ///< latitude
  int planeXField = 0;    ///< plane Y (eastward)
  int planeYField = 0;    ///< plane X (northward)
};

/// Returns the layout of a source whose first line is `headerLine`: the current published
/// 14-field layout when its header says so, else the original 11-field one. Never fails
/// except std::bad_alloc.
const TSourceLayout& DetectSourceLayout(std::string_view headerLine);

/// Converts `sourceName` into the MIF file `destName` and its MID file, reporting to
/// `window`. Points are in latitude/longitude for cmLatLong, else in plane zone `zone`;
/// `datum` is the MapInfo datum number of the CoordSys clause. The clean-up always runs;
/// then the first failure is raised on: EFOpenError, EInOutError, EConvertError or EOutOfMemory.
void RunConversion(std::string_view sourceName, std::string_view destName, TCoordMode mode,
                   int zone, IConversionWindow& window, int datum = kMifDatumDefault);

/// Returns the zone number in field 5 of the first record of `sourceName` (the zone field
/// of its layout), or `zoneDefault` when there is no record or no integer there. Throws the
/// errors of LoadSourceLines. Calls no window operation.
int ProposeZone(std::string_view sourceName, int zoneDefault);

}  // namespace pelmora
