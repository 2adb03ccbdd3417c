/*
 * Tests the address survey, which counts faults, distinct values, extents and repeated addresses
 * while records are streamed. The Survey helper detects the layout from a fixed CP932 header and
 * attaches a TSurveyCollector to StreamRecords through TStreamOptions. It writes throwaway MIF/MID
 * files into a temporary directory and returns collector.Finish() once the stream and both files
 * are closed. The main property checked is that any block size and thread count give the same
 * survey as one single-block walk. TDuplicateTable, TValueCounts and TRunPoints are also exercised
 * directly.
 */
#include "Survey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Encoding.h"
#include "Streaming.h"
#include "TestSupport.h"
#include "TextFile.h"
#include "conversion.h"

namespace pelmora {
namespace {

using test::TRecordingWindow;
using test::TTempDir;

// The CP932 bytes of a UTF-8 text of the test's.
std::string Cp932(const std::string& utf8) {
  std::string bytes;
  // EXPECT_TRUE rather than ASSERT_TRUE, so a failed conversion fails the test but still returns
  // whatever bytes were produced.
  EXPECT_TRUE(Utf8NameToCp932(utf8, bytes)) << utf8;
  return bytes;
}

// Built once, at static initialisation; every record from Record must match its fourteen columns,
// since Survey detects the layout from this header alone.
const std::string kHeader = Cp932(
    "\"都道府県名\",\"市区町村名\",\"大字・丁目名\",\"小字・通称名\",\"街区符号・地番\",\"座標系番号\",\"Ｘ座標\","
    "\"Ｙ座標\",\"緯度\",\"経度\",\"住居表示フラグ\",\"代表フラグ\",\"更新前履歴フラグ\",\"更新後履歴フラグ\"");

// A record of today's layout in Tokyo's zone 9.
std::string Record(const std::string& district, const std::string& block, const std::string& latitude,
                   const std::string& longitude, const std::string& zone = "9", const std::string& deleted = "0") {
  // The plane coordinates and the other flags are fixed. Only district, block, zone, latitude,
  // longitude and the thirteenth column vary.
  return Cp932("\"東京都\",\"千代田区\",\"" + district + "\",\"\",\"" + block + "\",\"" + zone +
               "\",\"-35363.2\",\"-5992.9\",\"" + latitude + "\",\"" + longitude + "\",\"0\",\"1\",\"" + deleted +
               "\",\"0\"");
}

// Surveys `text` streamed in blocks of `blockSize` bytes on `threads` threads.
TSourceSurvey Survey(const TTempDir& dir, const std::string& text, std::size_t blockSize, unsigned threads,
                     std::size_t budget = kDuplicateBudgetDefault, TRunPoints* points = nullptr) {
  // The layout comes from kHeader, not from the streamed text, so every call surveys with the same
  // fields.
  const TSourceLayout& layout = DetectSourceLayout(kHeader);
  const TSurveyFields fields = TSurveyFields::Of(layout);
  TSurveyCollector collector(fields, layout.HasPlane(), budget, points);
  TStreamOptions options;
  options.threads = threads;
  options.blockSize = blockSize;
  options.survey = &collector;
  options.surveyFields = &fields;
  TMemoryTextStream stream(text);
  TTextFile mif;
  TTextFile mid;
  mif.Create(dir.File("out.mif"));
  mid.Create(dir.File("out.mid"));
  TRecordingWindow window;
  TRecordChecks checks;
  // The format callback ignores both of its arguments and always returns the one detected layout.
  StreamRecords(stream, "src.csv", layout, cmLatLong,
                [&](std::string_view, std::string_view) { return TSourceFormat{&layout, false, {}, {}, 0}; }, mif, mid, window,
                &checks, options);
  mif.Close();
  mid.Close();
  return collector.Finish();
}

// A tally keeps at most kKept lines, so only the first min(count, kKept) entries are compared.
std::vector<std::int64_t> Lines(const TFaultTally& tally) {
  return {tally.lines.begin(), tally.lines.begin() + std::min<std::int64_t>(tally.count, TFaultTally::kKept)};
}

std::vector<std::int64_t> FirstLines(const TFaultTally& tally) {
  return {tally.firstLines.begin(), tally.firstLines.begin() + std::min<std::int64_t>(tally.count, TFaultTally::kKept)};
}

const TFaultTally& Fault(const TSourceSurvey& survey, TFaultKind kind) {
  return survey.faults[static_cast<std::size_t>(kind)];
}

// Many records over several blocks: every kind, and more of each than the lines kept.
std::string ManyRecords() {
  std::string text = kHeader + "\r\n";
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 6) {
      case 0: text += Record("丸の内" + n, n, "35.681236", "139.767125"); break;
      case 1: text += Record("丸の内" + std::to_string(i - 1), std::to_string(i - 1), "35.681236", "139.767125"); break;
      case 2: text += Record("丸の内" + std::to_string(i - 2), std::to_string(i - 2), "35.7", "139.8"); break;
      case 3: text += Record("大手町" + n, "南" + n, "139.767125", "35.681236", "14"); break;
      case 4: text += Record("内幸町" + n, n, "10." + n, "100.5", "9", "3"); break;
      case 5: text += kHeader; break;
    }
    text += "\r\n";
  }
  return text;
}

TEST(SurveyTest, BlocksAndThreadsGiveTheSurveyOfOneWalk) {
  const TTempDir dir;
  const std::string text = ManyRecords();
  // One block of 1 MiB holds the whole text, and threads 0 gives the reference walk that every
  // split run is compared against.
  const TSourceSurvey whole = Survey(dir, text, std::size_t{1} << 20, 0);
  ASSERT_EQ(Fault(whole, TFaultKind::fkDuplicateSamePoint).count, 50);
  ASSERT_EQ(Fault(whole, TFaultKind::fkDuplicateOtherPoint).count, 50);
  ASSERT_EQ(Fault(whole, TFaultKind::fkRepeatedHeader).count, 50);
  // Sizes of 200 and 777 bytes cut records mid-line, so records straddle block edges.
  for (const std::size_t blockSize : {std::size_t{200}, std::size_t{777}, std::size_t{4096}}) {
    for (const unsigned threads : {0u, 3u}) {
      SCOPED_TRACE(testing::Message() << "blocks of " << blockSize << " on " << threads << " threads");
      const TSourceSurvey parts = Survey(dir, text, blockSize, threads);
      for (std::size_t k = 0; k < kFaultKinds; ++k) {
        SCOPED_TRACE(FaultKindName(static_cast<TFaultKind>(k)));
        EXPECT_EQ(parts.faults[k].count, whole.faults[k].count);
        EXPECT_EQ(Lines(parts.faults[k]), Lines(whole.faults[k]));
        EXPECT_EQ(FirstLines(parts.faults[k]), FirstLines(whole.faults[k]));
      }
      for (std::size_t v = 0; v < whole.values.size(); ++v) EXPECT_EQ(parts.values[v].Values(), whole.values[v].Values());
      EXPECT_EQ(parts.extent.latitudeMin.line, whole.extent.latitudeMin.line);
      EXPECT_EQ(parts.extent.latitudeMax.line, whole.extent.latitudeMax.line);
      EXPECT_EQ(parts.extent.longitudeMin.line, whole.extent.longitudeMin.line);
      EXPECT_EQ(parts.extent.longitudeMax.line, whole.extent.longitudeMax.line);
      EXPECT_EQ(parts.farthestLine, whole.farthestLine);
    }
  }
  // The first lines of each kind, in the whole walk: line r + 1 holds record r.
  EXPECT_EQ(Lines(Fault(whole, TFaultKind::fkDuplicateSamePoint)), (std::vector<std::int64_t>{3, 9, 15, 21, 27, 33, 39, 45, 51, 57}));
  EXPECT_EQ(FirstLines(Fault(whole, TFaultKind::fkDuplicateSamePoint)), (std::vector<std::int64_t>{2, 8, 14, 20, 26, 32, 38, 44, 50, 56}));
  EXPECT_EQ(Lines(Fault(whole, TFaultKind::fkDuplicateOtherPoint))[0], 4);
  EXPECT_EQ(FirstLines(Fault(whole, TFaultKind::fkDuplicateOtherPoint))[0], 2);
  EXPECT_EQ(Lines(Fault(whole, TFaultKind::fkSwappedLatLong))[0], 5);
  EXPECT_EQ(Lines(Fault(whole, TFaultKind::fkOutsideJapan))[0], 6);
  EXPECT_EQ(Lines(Fault(whole, TFaultKind::fkDeletedFlag))[0], 6);
  EXPECT_EQ(Lines(Fault(whole, TFaultKind::fkRepeatedHeader))[0], 7);
  // Tokyo's zone 14 is one of its own.
  EXPECT_EQ(Fault(whole, TFaultKind::fkZoneNotOfPrefecture).count, 0);
  EXPECT_EQ(Fault(whole, TFaultKind::fkBlockNumberNotPlain).count, 50);
  EXPECT_FALSE(whole.duplicatesStopped);
}

TEST(SurveyTest, TheDuplicateCheckStopsAtItsBudgetAndSaysWhere) {
  const TTempDir dir;
  std::string text = kHeader + "\r\n";
  // 200 addresses, then each again: a table of 64 slots holds 56 of them.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 200; ++i) text += Record("丸の内", std::to_string(i), "35.681236", "139.767125") + "\r\n";
  }
  const TSourceSurvey within = Survey(dir, text, 512, 2);
  EXPECT_FALSE(within.duplicatesStopped);
  EXPECT_EQ(Fault(within, TFaultKind::fkDuplicateSamePoint).count, 200);
  EXPECT_EQ(Lines(Fault(within, TFaultKind::fkDuplicateSamePoint))[0], 202);
  EXPECT_EQ(FirstLines(Fault(within, TFaultKind::fkDuplicateSamePoint))[0], 2);

  const TSourceSurvey beyond = Survey(dir, text, 512, 2, 64 * sizeof(TAddressKey));
  EXPECT_TRUE(beyond.duplicatesStopped);
  EXPECT_EQ(beyond.duplicatesStoppedAt, 58);  // line 2 holds the first of 56 kept
  // Once the check has stopped, the second round's repeats are not reported at all.
  EXPECT_EQ(Fault(beyond, TFaultKind::fkDuplicateSamePoint).count, 0);
  EXPECT_EQ(beyond.duplicateBudget, 64 * sizeof(TAddressKey));
}

TEST(SurveyTest, DuplicateTableGrowingHoldsBothTablesWithinItsBudget) {
  // 3 MiB: the first table of 1 MiB grows to 2 MiB (3 MiB held while its keys move), and no
  // further, since a third of 3 MiB would hold 5 MiB at once beside the second.
  constexpr std::size_t kSlotsOfOneMiB = (std::size_t{1} << 20) / sizeof(TAddressKey);
  TDuplicateTable table(3 * kSlotsOfOneMiB * sizeof(TAddressKey));
  TFaultTally same;
  TFaultTally other;
  std::size_t kept = 0;
  // Multiplying by an odd constant and setting the low bit keeps every key field nonzero. Each key
  // carries line kept + 2, and the loop runs until Add refuses a key.
  while (table.Add({0x9e3779b97f4a7c15ULL * (kept + 1) | 1, 0, static_cast<std::uint32_t>(kept + 2)}, same, other)) {
    ++kept;
  }
  EXPECT_EQ(table.Bytes(), 2 * kSlotsOfOneMiB * sizeof(TAddressKey));
  // Seven eighths of the slots of the 2 MiB table: 2^20 / sizeof(TAddressKey) × 2 / 8 × 7.
  EXPECT_EQ(kept, 2 * kSlotsOfOneMiB / 8 * 7);
  EXPECT_EQ(same.count + other.count, 0);
}

TEST(SurveyTest, DuplicateTableTellsRepeatsApartByTheirPoint) {
  struct TRow {
    const char* name;
    TAddressKey second;
    std::int64_t same;
    std::int64_t other;
  };
  // Going by the rows, the first field tells addresses apart, the second tells points apart, and
  // the third is the line.
  const TAddressKey first{0x1234, 77, 2};
  const TRow rows[] = {
      {"the same address at the same point", {0x1234, 77, 5}, 1, 0},
      {"the same address at another point", {0x1234, 78, 5}, 0, 1},
      {"another address at the same point", {0x1235, 77, 5}, 0, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TDuplicateTable table(kDuplicateBudgetDefault);
    TFaultTally same;
    TFaultTally other;
    ASSERT_TRUE(table.Add(first, same, other));
    ASSERT_TRUE(table.Add(row.second, same, other));
    EXPECT_EQ(same.count, row.same);
    EXPECT_EQ(other.count, row.other);
    // The third row expects neither tally to be hit, so the line check is skipped for it.
    const TFaultTally& met = row.same != 0 ? same : other;
    if (met.count != 0) {
      EXPECT_EQ(met.lines[0], 5);
      EXPECT_EQ(met.firstLines[0], 2);
    }
  }
}

TEST(SurveyTest, ValuesAreCountedApartUpToTheirLimit) {
  TValueCounts counts;
  // Values come back in byte order with their counts, and the empty string is counted as a value
  // of its own.
  for (const char* value : {"1", "0", "1", "", "10", "10", "a long value of many bytes"}) counts.Add(value);
  const std::vector<std::pair<std::string, std::int64_t>> expected = {
      {"", 1}, {"0", 1}, {"1", 2}, {"10", 2}, {"a long value of many bytes", 1}};
  EXPECT_EQ(counts.Values(), expected);
  TValueCounts many;
  // These are kMaxValues + 10 distinct two-byte-or-longer values: the first kMaxValues are kept
  // and the last 10 fall into Others.
  for (std::size_t i = 0; i < TValueCounts::kMaxValues + 10; ++i) many.Add(std::to_string(i).append("v"));
  many.Add("1");  // one-byte values are always told apart
  EXPECT_EQ(many.Values().size(), TValueCounts::kMaxValues + 1);
  EXPECT_EQ(many.Others(), 10);
}

TEST(SurveyTest, PointsOfTheRunAreKeptUntilTheyAreTooManyThenBinnedOverJapan) {
  TRunPoints points;
  // Each Add passes a block of 1000 identical points.
  std::vector<TSurveyPoint> block(1000, TSurveyPoint{35.5f, 139.5f});
  points.Add(block, {});
  EXPECT_FALSE(points.overflow);
  EXPECT_EQ(points.points.size(), 1000u);
  // Adding continues past kMaxPoints, at which point the run switches to the grid and drops its
  // point list.
  for (std::size_t kept = 1000; kept <= TRunPoints::kMaxPoints; kept += block.size()) points.Add(block, {});
  ASSERT_TRUE(points.overflow);
  EXPECT_TRUE(points.points.empty());
  // All in one cell, far more than two bytes count: the grid's counts are whole all the same.
  std::uint64_t binned = 0;
  std::uint32_t most = 0;
  // All points share one cell, so the largest count must equal the total.
  for (const std::uint32_t count : points.GridCounts()) {
    binned += count;
    most = std::max(most, count);
  }
  EXPECT_EQ(static_cast<std::int64_t>(binned), points.total);
  EXPECT_EQ(static_cast<std::int64_t>(most), points.total);
  // Cells on the corners and on the edges of the grid's tiles are counted where they lie.
  TRunPoints edges;
  // StartGrid switches to binning at once, so Bin can be tested without first overflowing the
  // point list.
  edges.StartGrid();
  const std::pair<int, int> cells[] = {{0, 0}, {999, 999}, {19, 20}, {20, 19}, {0, 999}, {500, 501}};
  for (const auto& [row, column] : cells) {
    // The test takes rows southward from latitude 46 over 26 degrees and columns eastward from
    // longitude 122 over 32 degrees, 1000 cells each way. The + 0.5 puts each point at the cell's
    // centre, so cell (0, 0) gets 45.987, 122.016.
    edges.Bin({static_cast<float>(46 - (row + 0.5) * 26 / 1000), static_cast<float>(122 + (column + 0.5) * 32 / 1000)});
  }
  const std::vector<std::uint32_t> counts = edges.GridCounts();
  ASSERT_EQ(counts.size(), static_cast<std::size_t>(TRunPoints::kGridWidth) * TRunPoints::kGridHeight);
  std::uint32_t all = 0;
  for (const std::uint32_t count : counts) all += count;
  EXPECT_EQ(all, 6u);
  for (const auto& [row, column] : cells) {
    SCOPED_TRACE(std::to_string(row) + "," + std::to_string(column));
    // Counts are row-major: the cell index is row × kGridWidth + column.
    EXPECT_EQ(counts[static_cast<std::size_t>(row) * TRunPoints::kGridWidth + static_cast<std::size_t>(column)], 1u);
  }
}

}  // namespace
}  // namespace pelmora
