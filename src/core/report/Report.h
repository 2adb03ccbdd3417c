#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Picture.h"
#include "Provenance.h"
#include "Survey.h"

// The report of a command-line run: what each source was, what was written from it and what
// its records show, as JSON for scripts and as a picture for a person.

namespace pelmora {

/// The version of the report's JSON form; a change that a script would notice raises it.
inline constexpr int kReportSchema = 1;

/// One warning kind of a source, as the terminal tells it.
struct TReportWarning {
  std::string kind;  ///< a fixed name ("short_records", ...)
  std::string text;  ///< the terminal's text (UTF-8)
  std::int64_t count = 0;
  std::vector<std::int64_t> lines;  ///< the first lines the terminal shows
};

/// What a report says of one source. Texts are UTF-8.
struct TSourceReport {
  std::string name;                  ///< the file's absolute name
  std::optional<std::string> entry;  ///< the archive's entry, when the file is one
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> modified;  ///< seconds since 1970 (UTC)
  std::string sha256;                ///< empty when the file could not be hashed
  std::string layout;                ///< "original", "current" or "district"
  std::string encoding;              ///< "cp932", "utf-8" or "utf-8-bom"
  bool header = false;
  std::optional<TEdition> edition;
  std::string credit;
  std::string output;  ///< the MIF it goes into
  std::string status;  ///< "converted", "failed" or "not_converted"
  std::string failure;  ///< the message of its failure, if it failed
  bool counted = false;  ///< the counts below are known
  std::int64_t recordsRead = 0;
  std::int64_t recordsWritten = 0;
  std::int64_t recordsDropped = 0;
  std::vector<TReportWarning> warnings;
  std::optional<TSourceSurvey> survey;
};

/// The report of a whole run.
struct TRunReport {
  std::int64_t created = 0;  ///< seconds since 1970 (UTC)
  std::string program;       ///< name and version
  std::string mode;          ///< "latlong" or "plane"
  std::optional<int> zone;
  int datum = 0;
  bool merge = false;
  std::vector<std::string> where;  ///< the record conditions as given
  bool succeeded = false;
  std::vector<std::pair<std::string, std::string>> failures;  ///< what failed, and the message
  std::vector<TSourceReport> sources;
  TRunPoints points;
};

/// Returns the Japanese text of a fault kind, as the terminal and the picture say it.
std::string_view FaultKindText(TFaultKind kind) noexcept;

/// Returns the report as JSON text (UTF-8, LF line ends). Throws std::bad_alloc.
std::string ReportJson(const TRunReport& report);

/// Returns the report's picture as an SVG document. Throws std::bad_alloc.
std::string ReportSvg(const TRunReport& report);

/// The same, from `raster`, the picture's raster of `report.points` drawn already (by
/// DrawRaster, perhaps while the outputs were put in place). Throws std::bad_alloc.
std::string ReportSvg(const TRunReport& report, const TRaster& raster);

/// Returns the names FILE.json and FILE.svg for `name` given with or without ".json" (any
/// case). Never fails except std::bad_alloc.
std::pair<std::string, std::string> ReportFileNames(std::string_view name);

/// Writes `bytes` to `fileName` through a temporary file beside it that replaces it only once
/// written and closed. Throws EInOutError when it cannot be written; no temporary file stays.
void WriteFileAtomically(const std::string& fileName, std::string_view bytes);

/// Returns `seconds` since 1970 as "YYYY-MM-DDThh:mm:ssZ". Never fails except std::bad_alloc.
std::string IsoTime(std::int64_t seconds);

}  // namespace pelmora
