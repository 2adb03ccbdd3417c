/*
 * Turns a run's report into its two files: a JSON document of every source and their totals, and
 * an SVG picture with a caption. ReportJson writes each source through WriteSource, whose tallies,
 * extents and optional fields go through the small writers above it, then sums the counted sources
 * into "total". ReportSvg builds the caption from the same sources and hands it with a raster to
 * PictureSvg. ReportFileNames gives both file names from one name, and WriteFileAtomically writes
 * each file through a temporary that is renamed over the target.
 */
#include "Report.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "Errors.h"
#include "Json.h"
#include "Picture.h"
#include "Platform.h"

namespace pelmora {

namespace {

// Writes one fault kind's count and its kept line numbers; only the first min(count,
// TFaultKind::kKept) entries are written, so a count of 3 gives three lines however many slots
// exist, and lines and firstLines must hold at least that many entries.
void WriteTally(TJsonWriter& json, const TFaultTally& tally, bool withFirst) {
  json.BeginObject();
  json.Key("count");
  json.Int(tally.count);
  const auto kept = static_cast<std::size_t>(std::min<std::int64_t>(tally.count, TFaultTally::kKept));
  json.Key("lines");
  json.IntArray({tally.lines.begin(), tally.lines.begin() + static_cast<std::ptrdiff_t>(kept)});
  if (withFirst) {
    json.Key("first_lines");
    json.IntArray({tally.firstLines.begin(), tally.firstLines.begin() + static_cast<std::ptrdiff_t>(kept)});
  }
  json.EndObject();
}

// Writes one axis as min and max values, with the record line of each end only when `lines` is
// set.
void WriteExtentEnd(TJsonWriter& json, const char* name, const TExtent::TEnd& low, const TExtent::TEnd& high,
                    bool lines) {
  json.Key(name);
  json.BeginObject();
  json.Key("min");
  json.Number(low.value);
  if (lines) {
    json.Key("min_line");
    json.Int(low.line);
  }
  json.Key("max");
  json.Number(high.value);
  if (lines) {
    json.Key("max_line");
    json.Int(high.line);
  }
  json.EndObject();
}

// An extent that no record widened is written as null rather than as an object of zero values.
void WriteExtent(TJsonWriter& json, const TExtent& extent, bool lines) {
  if (!extent.any) {
    json.Null();
    return;
  }
  json.BeginObject();
  WriteExtentEnd(json, "latitude", extent.latitudeMin, extent.latitudeMax, lines);
  WriteExtentEnd(json, "longitude", extent.longitudeMin, extent.longitudeMax, lines);
  json.EndObject();
}

void WriteOptionalText(TJsonWriter& json, const std::optional<std::string>& text) {
  if (text) {
    json.String(*text);
  } else {
    json.Null();
  }
}

// Writes one source as an object whose keys come in a fixed order; a field the source lacks is
// written as null, never left out.
void WriteSource(TJsonWriter& json, const TSourceReport& source) {
  json.BeginObject();
  json.Key("name");
  json.String(source.name);
  json.Key("entry");
  WriteOptionalText(json, source.entry);
  json.Key("size");
  if (source.size) {
    json.Int(static_cast<std::int64_t>(*source.size));
  } else {
    json.Null();
  }
  json.Key("modified");
  if (source.modified) {
    json.String(IsoTime(*source.modified));
  } else {
    json.Null();
  }
  json.Key("sha256");
  if (source.sha256.empty()) {
    json.Null();
  } else {
    json.String(source.sha256);
  }
  json.Key("layout");
  json.String(source.layout);
  json.Key("encoding");
  json.String(source.encoding);
  json.Key("header");
  json.Bool(source.header);
  json.Key("edition");
  if (source.edition) {
    json.BeginObject();
    json.Key("version");
    json.String(source.edition->version);
    json.Key("fiscal_year");
    if (source.edition->fiscalYear != 0) {
      json.Int(source.edition->fiscalYear);
    } else {
      json.Null();
    }
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("credit");
  json.String(source.credit);
  json.Key("output");
  json.String(source.output);
  json.Key("status");
  json.String(source.status);
  json.Key("failure");
  if (source.failure.empty()) {
    json.Null();
  } else {
    json.String(source.failure);
  }
  // The three record counts are null together when the source was not counted, so a reader can
  // tell "not counted" from zero.
  for (const auto& [key, value] : {std::pair{"records_read", source.recordsRead},
                                   std::pair{"records_written", source.recordsWritten},
                                   std::pair{"records_dropped", source.recordsDropped}}) {
    json.Key(key);
    if (source.counted) {
      json.Int(value);
    } else {
      json.Null();
    }
  }
  json.Key("warnings");
  json.BeginArray();
  for (const TReportWarning& warning : source.warnings) {
    json.BeginObject();
    json.Key("kind");
    json.String(warning.kind);
    json.Key("text");
    json.String(warning.text);
    json.Key("count");
    json.Int(warning.count);
    json.Key("lines");
    json.IntArray(warning.lines);
    json.EndObject();
  }
  json.EndArray();
  json.Key("values");
  if (source.survey) {
    json.BeginObject();
    // valueNames and values are parallel, one name per surveyed column; names and values are CP932
    // text converted to UTF-8 keys.
    for (std::size_t i = 0; i < source.survey->values.size(); ++i) {
      json.Key(platform::Cp932ToUtf8(source.survey->valueNames[i]));
      json.BeginObject();
      json.Key("counts");
      json.BeginObject();
      for (const auto& [value, count] : source.survey->values[i].Values()) {
        json.Key(platform::Cp932ToUtf8(value));
        json.Int(count);
      }
      json.EndObject();
      json.Key("others");
      json.Int(source.survey->values[i].Others());
      json.EndObject();
    }
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("extent");
  if (source.survey) {
    WriteExtent(json, source.survey->extent, true);
  } else {
    json.Null();
  }
  json.Key("faults");
  if (source.survey) {
    json.BeginObject();
    for (std::size_t k = 0; k < kFaultKinds; ++k) {
      const auto kind = static_cast<TFaultKind>(k);
      json.Key(FaultKindName(kind));
      // Only the two duplicate kinds carry first_lines as well as lines.
      WriteTally(json, source.survey->faults[k],
                 kind == TFaultKind::fkDuplicateSamePoint || kind == TFaultKind::fkDuplicateOtherPoint);
    }
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("xy_check");
  if (source.survey && source.survey->xyChecked) {
    json.BeginObject();
    json.Key("tolerance_m");
    // The tolerance is fixed at 1 m, the same distance the fkXyFarFromLatLong text names.
    json.Number(1);
    json.Key("farthest_m");
    json.Number(source.survey->farthest);
    json.Key("farthest_line");
    // A farthest line of 0 means no record was measured and is written as null.
    if (source.survey->farthestLine != 0) {
      json.Int(source.survey->farthestLine);
    } else {
      json.Null();
    }
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("duplicate_check");
  if (source.survey) {
    json.BeginObject();
    json.Key("budget_bytes");
    json.Int(static_cast<std::int64_t>(source.survey->duplicateBudget));
    json.Key("complete");
    json.Bool(!source.survey->duplicatesStopped);
    json.Key("stopped_at_line");
    if (source.survey->duplicatesStopped) {
      json.Int(source.survey->duplicatesStoppedAt);
    } else {
      json.Null();
    }
    json.EndObject();
  } else {
    json.Null();
  }
  json.EndObject();
}

}  // namespace

// Returns the Japanese caption text of a fault kind; a value outside the enum gives an empty view.
std::string_view FaultKindText(TFaultKind kind) noexcept {
  switch (kind) {
    case TFaultKind::fkOutsideJapan: return "日本の範囲外の座標";
    case TFaultKind::fkSwappedLatLong: return "緯度と経度が入れ替わった座標";
    case TFaultKind::fkZoneNotOfPrefecture: return "都道府県の座標系でない座標系番号";
    case TFaultKind::fkXyFarFromLatLong: return "緯度経度から 1 m を超えて離れた平面直角座標";
    case TFaultKind::fkBlockNumberNotPlain: return "単純な番号でない街区符号・地番 (情報)";
    case TFaultKind::fkDeletedFlag: return "削除の履歴フラグ (3) のレコード";
    case TFaultKind::fkRepeatedHeader: return "途中にあるヘッダー行";
    case TFaultKind::fkDuplicateSamePoint: return "重複した住所 (同じ座標)";
    case TFaultKind::fkDuplicateOtherPoint: return "重複した住所 (異なる座標)";
  }
  return {};
}

std::string IsoTime(std::int64_t seconds) {
  // Days to a civil date (proleptic Gregorian), as H. Hinnant's algorithm.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const std::int64_t rest = seconds - days * 86400;
  // The days are shifted to count from 0000-03-01, so the leap day falls at the end of each year;
  // seconds 0 gives days 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // mp counts months from March: dayOfYear 306 gives mp 10, day 1, month 1, and year 369 + 1600 +
  // 1 = 1970, since January and February belong to the next civil year.
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

// Writes the whole report; the sources come first in their given order, then the totals computed
// over them.
std::string ReportJson(const TRunReport& report) {
  TJsonWriter json;
  json.BeginObject();
  json.Key("schema");
  json.Int(kReportSchema);
  json.Key("program");
  json.String(report.program);
  json.Key("created");
  json.String(IsoTime(report.created));
  json.Key("succeeded");
  json.Bool(report.succeeded);
  json.Key("failures");
  json.BeginArray();
  for (const auto& [about, message] : report.failures) {
    json.BeginObject();
    json.Key("about");
    json.String(about);
    json.Key("message");
    json.String(message);
    json.EndObject();
  }
  json.EndArray();
  json.Key("options");
  json.BeginObject();
  json.Key("mode");
  json.String(report.mode);
  json.Key("zone");
  if (report.zone) {
    json.Int(*report.zone);
  } else {
    json.Null();
  }
  json.Key("datum");
  json.Int(report.datum);
  json.Key("merge");
  json.Bool(report.merge);
  json.Key("where");
  // What BeginArray(true) changes is up to TJsonWriter; the filters are written as given.
  json.BeginArray(true);
  for (const std::string& where : report.where) json.String(where);
  json.EndArray();
  json.EndObject();

  json.Key("sources");
  json.BeginArray();
  for (const TSourceReport& source : report.sources) WriteSource(json, source);
  json.EndArray();

  // The sums over every source whose records were counted.
  std::int64_t read = 0, written = 0, dropped = 0;
  std::vector<std::pair<std::string, std::int64_t>> warnings;
  std::array<std::int64_t, kFaultKinds> faults{};
  TExtent extent;
  bool surveyed = false;
  // Sources not counted add nothing to the totals, not even their survey, while "sources" below
  // still counts every source.
  for (const TSourceReport& source : report.sources) {
    if (!source.counted) continue;
    read += source.recordsRead;
    written += source.recordsWritten;
    dropped += source.recordsDropped;
    for (const TReportWarning& warning : source.warnings) {
      // Warnings are merged by kind with a linear search, so the totals keep the order in which
      // each kind first appeared.
      auto found = std::find_if(warnings.begin(), warnings.end(), [&](const auto& w) { return w.first == warning.kind; });
      if (found == warnings.end()) {
        warnings.emplace_back(warning.kind, warning.count);
      } else {
        found->second += warning.count;
      }
    }
    if (source.survey) {
      surveyed = true;
      for (std::size_t k = 0; k < kFaultKinds; ++k) faults[k] += source.survey->faults[k].count;
      extent.AddAll(source.survey->extent, 0);
    }
  }
  json.Key("total");
  json.BeginObject();
  json.Key("sources");
  json.Int(static_cast<std::int64_t>(report.sources.size()));
  json.Key("records_read");
  json.Int(read);
  json.Key("records_written");
  json.Int(written);
  json.Key("records_dropped");
  json.Int(dropped);
  json.Key("warnings");
  json.BeginObject();
  for (const auto& [kind, count] : warnings) {
    json.Key(kind);
    json.Int(count);
  }
  json.EndObject();
  json.Key("extent");
  WriteExtent(json, extent, false);
  json.Key("faults");
  // Faults are null when no counted source was surveyed, so an all-zero object means a survey
  // found nothing.
  if (surveyed) {
    json.BeginObject();
    for (std::size_t k = 0; k < kFaultKinds; ++k) {
      json.Key(FaultKindName(static_cast<TFaultKind>(k)));
      json.BeginObject();
      json.Key("count");
      json.Int(faults[k]);
      json.EndObject();
    }
    json.EndObject();
  } else {
    json.Null();
  }
  json.EndObject();
  json.EndObject();
  return json.Text();
}

// Draws the raster from the run's points; the other overload lets a caller that already has the
// raster reuse it.
std::string ReportSvg(const TRunReport& report) { return ReportSvg(report, DrawRaster(report.points)); }

std::string ReportSvg(const TRunReport& report, const TRaster& raster) {
  TPictureCaption caption;
  for (const TSourceReport& source : report.sources) {
    const std::string leaf = FileLeaf(source.name);
    // The check comes before appending, so the title can pass 120 bytes by one leaf; once past,
    // the next source adds " ほか" and ends the list, while if the last source crosses the limit no
    // " ほか" follows.
    if (caption.title.size() > 120) {
      caption.title += " ほか";
      break;
    }
    if (!caption.title.empty()) caption.title += ", ";
    caption.title += source.entry ? leaf + "/" + FileLeaf(*source.entry) : leaf;
  }
  std::array<std::int64_t, kFaultKinds> faults{};
  // Unlike the JSON totals, the caption's faults include the surveys of sources that were not
  // counted; only the record count is limited to counted sources.
  for (const TSourceReport& source : report.sources) {
    if (source.counted) caption.records += source.recordsWritten;
    if (!source.survey) continue;
    for (std::size_t k = 0; k < kFaultKinds; ++k) faults[k] += source.survey->faults[k].count;
  }
  for (std::size_t k = 0; k < kFaultKinds; ++k) {
    // Only kinds with a nonzero count reach the caption, in the enum's order.
    if (faults[k] != 0) caption.faults.emplace_back(FaultKindText(static_cast<TFaultKind>(k)), faults[k]);
  }
  return PictureSvg(raster, caption);
}

// A trailing ".json" of any case is dropped before both suffixes are added: "run.JSON" and "run"
// both give run.json and run.svg, while "run.txt" gives run.txt.json and run.txt.svg.
std::pair<std::string, std::string> ReportFileNames(std::string_view name) {
  std::string base(name);
  if (base.size() >= 5) {
    std::string tail = base.substr(base.size() - 5);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (tail == ".json") base.resize(base.size() - 5);
  }
  return {base + ".json", base + ".svg"};
}

void WriteFileAtomically(const std::string& fileName, std::string_view bytes) {
  platform::TOutputHandle handle;
  std::string temporary;
  for (int attempt = 0; !handle.IsOpen(); ++attempt) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::uint64_t bits = platform::RandomBits();
    temporary = fileName + ".part-";
    for (int i = 0; i < 6; ++i, bits /= 36) temporary += kDigits[bits % 36];
    handle = platform::TOutputHandle::CreateNew(temporary);
    if (!handle.IsOpen() && attempt > 16) platform::ThrowInOutError(0, platform::TIoStep::Create);
  }
  // A write error wins over a close error, and the rename is tried only when both succeeded, so
  // the target is touched only by a rename of a complete file.
  int error = handle.Write(bytes.data(), bytes.size());
  const int closed = handle.Close();
  if (error == 0) error = closed;
  if (error == 0) error = platform::RenameReplacing(temporary, fileName);
  // On any failure, the rename included, the temporary is removed and the error is thrown as a
  // write step.
  if (error != 0) {
    platform::RemoveFileNow(temporary.c_str());
    platform::ThrowInOutError(error, platform::TIoStep::Write);
  }
}

}  // namespace pelmora
