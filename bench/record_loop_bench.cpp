// The per-record work of a run, apart from the I/O: the record loop over a source held in
// memory, writing to /dev/null and /dev/zero through large buffers, with a window that does
// nothing. Prints nanoseconds per record for both layouts and both coordinate modes, and
// per number for the reading of the coordinates alone.
//
//   pelmora_bench_record_loop [google benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "NullWindow.h"
#include "Csv.h"
#include "Encoding.h"
#include "Projection.h"
#include "Source.h"
#include "Survey.h"
#include "SysUtils.h"
#include "conversion.h"

namespace {

using namespace pelmora;
using bench::TNullWindow;

constexpr int kRecords = 200000;
constexpr std::size_t kBuffer = 1 << 20;
constexpr std::size_t kCliBlock = std::size_t{2} << 20;  // the blocks the command line streams


// A generated source of kRecords records in `layout`, made once per layout by the project's
// generator in a temporary folder and read back with the run's own loader.
const TSourceLines& Source(const std::string& layout) {
  static TSourceLines current;
  static TSourceLines original;
  TSourceLines& lines = layout == "current" ? current : original;
  if (lines.Count() == 0) {
    char folder[] = "/tmp/pelmora-bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    const std::string file = std::string(folder) + "/src.csv";
    const std::string command = std::string(PELMORA_GEN_SOURCE) + " --records " +
                                std::to_string(kRecords) + " --layout " + layout + " -o " + file;
    if (std::system(command.c_str()) != 0) std::abort();
    lines = LoadSourceLines(file);
    unlink(file.c_str());
    rmdir(folder);
  }
  return lines;
}

// Reads every byte of `text` once, as cheaply as a pass over it can.
std::uint64_t ReadText(std::string_view text) {
  std::uint64_t sum = 0;
  for (std::size_t at = 0; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    sum |= word;
  }
  return sum;
}

// What a filter row tests on each record. The generated records all pass it, so that the
// row writes what the row without a filter writes and the difference is the filter's own cost.
enum class TFilterRow { none, passAll, common };

// The record loop on one thread: each record formatted, then written and stepped, as the
// window's loop would do it without its format-ahead thread (whose time the benchmark's
// clock of the calling thread would not see).
void OneThreadLoop(const TSourceLines& lines, const TSourceLayout& layout, TCoordMode mode, TTextFile& mif,
                   TTextFile& mid, IConversionWindow& window, TRecordChecks* checks, const TRecordFilter* filter,
                   const TPlanePoints* plane, bool blockChecked = false, TLineText lineText = TLineText::raw) {
  TRecordFormatter formatter(layout, mode, filter, nullptr, plane);
  formatter.SetLineText(lineText);
  const std::string_view text = lines.Text();
  TLineWalker walker(text);
  std::string_view line;
  // With `blockChecked`, the text is checked as the command line checks it: its blocks are
  // whole lines of at most its block size, each checked by itself right before its lines
  // are formatted, while its bytes are in cache.
  std::size_t checkedTo = 0;
  auto checkUpTo = [&](std::string_view upTo) {
    const auto end = static_cast<std::size_t>(upTo.data() + upTo.size() - text.data());
    while (blockChecked && checkedTo < end) {
      std::string_view block = text.substr(checkedTo, kCliBlock);
      const std::size_t lastEnd = block.find_last_of('\n');
      if (checkedTo + block.size() < text.size() && lastEnd != std::string_view::npos) block = block.substr(0, lastEnd + 1);
      benchmark::DoNotOptimize(TCp932Checker::Find(block).line);
      checkedTo += block.size();
    }
  };
  walker.Next(line);  // the header
  checkUpTo(line);
  for (std::int64_t number = 2; walker.Next(line); ++number) {
    checkUpTo(line);
    if (formatter.Format(line)) {
      mif.WriteLine(formatter.PointLine());
      mid.WriteLine(formatter.MidRow());
      if (checks != nullptr) {
        ++checks->kept;
        formatter.Tally(*checks, number);
      }
    } else if (checks != nullptr) {
      ++checks->dropped;
    }
    window.StepProgress();
  }
}

// What a plane row does beyond the window's run: nothing, the command line's check of each
// record's X/Y against its latitude/longitude, or that and --reproject into zone 9.
enum class TPlaneRow { none, checkXY, reproject };

// `checked` adds the command line's checks of the records, under a zone to compare with;
// `filterRow` the command line's filter: `passAll` tests 代表フラグ against 0 and 1 and
// 更新前履歴フラグ against 3, `common` is --where 代表フラグ=1 --where-not 更新前履歴フラグ=3.
// A text checked by either way is split as checked text; `leadFree` splits it so unchecked.
void RecordLoop(benchmark::State& state, const std::string& layoutName, TCoordMode mode, bool checked,
                TFilterRow filterRow = TFilterRow::none, TPlaneRow planeRow = TPlaneRow::none,
                bool textChecked = false, bool textRead = false, bool blockChecked = false, bool leadFree = false) {
  const TLineText lineText = textChecked || blockChecked || leadFree ? TLineText::checked : TLineText::raw;
  const TSourceLines& lines = Source(layoutName);
  const TSourceLayout& layout = DetectSourceLayout(lines.Line(0));
  TNullWindow window;
  TTextFile mif;
  TTextFile mid;
  // Two discarding devices, since one file cannot be open for writing twice.
  mif.Create("/dev/null", kBuffer);
  mid.Create("/dev/zero", kBuffer);
  const auto records = static_cast<double>(lines.Count() - 1);
  // Fields 12 and 13 of today's layout.
  TRecordFilter filter;
  filter.Add(12, filterRow == TFilterRow::passAll ? std::vector<std::string>{"0", "1"} : std::vector<std::string>{"1"},
             true);
  filter.Add(13, {"3"}, false);
  const TRecordFilter* used = filterRow == TFilterRow::none ? nullptr : &filter;
  TPlanePoints plane;
  plane.zone = 9;
  plane.checkXY = planeRow != TPlaneRow::none;
  plane.reproject = planeRow == TPlaneRow::reproject;
  for (auto _ : state) {
    // The check every text read as code page 932 passes as it is read, which the loader
    // already did once outside the clock.
    if (textChecked) TCp932Checker("src.csv").Check(lines.Text(), true);
    // Or a pass that only reads the text, the least any check that goes over it first costs.
    if (textRead) benchmark::DoNotOptimize(ReadText(lines.Text()));
    TRecordChecks checks;
    // Projected points are all in the zone: the command line compares no zone then.
    checks.expectedZone = plane.reproject ? 0 : 9;
    OneThreadLoop(lines, layout, mode, mif, mid, window, checked ? &checks : nullptr, used, &plane, blockChecked,
                  lineText);
    benchmark::DoNotOptimize(checks.otherZone.count);
  }
  mif.Close();
  mid.Close();
  state.counters["ns/record"] =
      benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
}

// The command line's --report on a checked text: each record formatted, tallied and
// surveyed into its block's survey, which is made ready again every block of the size the
// command line streams, as its formatting threads do; the collector's merge, the duplicate
// check and the picture, on threads of their own, are not in it. Without `survey`, the same
// loop as a run without --report does it.
void SurveyedLoop(benchmark::State& state, bool survey) {
  const TSourceLines& lines = Source("current");
  const TSourceLayout& layout = DetectSourceLayout(lines.Line(0));
  const TSurveyFields fields = TSurveyFields::Of(layout);
  TTextFile mif;
  TTextFile mid;
  mif.Create("/dev/null", kBuffer);
  mid.Create("/dev/zero", kBuffer);
  TRecordFormatter formatter(layout, cmLatLong, nullptr, nullptr, nullptr);
  formatter.SetLineText(TLineText::checked);
  if (survey) formatter.SplitAtLeast(fields.fieldsNeeded);
  TSurveyor surveyor(fields);
  TBlockSurvey block;
  const std::string_view text = lines.Text();
  for (auto _ : state) {
    TRecordChecks checks;
    TLineWalker walker(text);
    std::string_view line;
    walker.Next(line);  // the header
    const char* blockStart = line.data();
    std::int64_t number = 0;
    block.Reset(fields.valueFields.size());
    block.Reserve(kCliBlock);
    while (walker.Next(line)) {
      if (static_cast<std::size_t>(line.data() - blockStart) >= kCliBlock) {
        benchmark::DoNotOptimize(block.keys.data());
        block.Reset(fields.valueFields.size());
        blockStart = line.data();
        number = 0;
      }
      ++number;
      if (!formatter.Format(line)) continue;
      mif.WriteLine(formatter.PointLine());
      mid.WriteLine(formatter.MidRow());
      formatter.Tally(checks, number);
      if (survey) surveyor.Survey(formatter.Fields(), number, block);
    }
    benchmark::DoNotOptimize(checks.kept);
  }
  mif.Close();
  mid.Close();
  state.counters["ns/record"] = benchmark::Counter(static_cast<double>(lines.Count() - 1),
                                                   benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The four numbers of each record (緯度, 経度, X, Y) read to their nearest double, as the
// record loop and the survey read them: each text where it lies in its line, with the line's
// bytes before it readable. Prints nanoseconds per number.
void PlainDecimals(benchmark::State& state) {
  const TSourceLines& lines = Source("current");
  const TSourceLayout& layout = DetectSourceLayout(lines.Line(0));
  struct TText {
    std::string_view text;
    std::size_t readableBefore;
  };
  std::vector<TText> texts;
  TCsvSplitter splitter;
  const int fields[] = {layout.latLongYField, layout.latLongXField, layout.planeYField, layout.planeXField};
  TLineWalker walker(lines.Text());
  std::string_view line;
  walker.Next(line);  // the header
  while (walker.Next(line)) {
    splitter.Split(line, ",", INT_MAX, TLineText::checked);
    for (const int field : fields) texts.push_back({splitter.Field(field), splitter.ReadableBefore(field)});
  }
  for (auto _ : state) {
    double sum = 0;
    for (const TText& t : texts) {
      double value = 0;
      if (ReadPlainDecimalExactly(t.text, t.readableBefore, value)) sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns/number"] = benchmark::Counter(static_cast<double>(texts.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(PlainDecimals)->Unit(benchmark::kMicrosecond);

// The same four texts of one record, read over and over where they lie in its line: the
// reading's own cost, with the line in the nearest cache.
void PlainDecimalsCached(benchmark::State& state) {
  static const std::string line =
      R"("大阪府","豊能郡能勢町","地黄","","1","6","34.504838","135.352615","-165674.2","-59446.9","0","0","1","0")";
  std::vector<std::pair<std::string_view, std::size_t>> texts;
  for (const std::string_view number : {"34.504838", "135.352615", "-165674.2", "-59446.9"}) {
    std::string quoted(1, '"');
    quoted.append(number).push_back('"');
    const std::size_t at = line.find(quoted) + 1;
    texts.emplace_back(std::string_view(line).substr(at, number.size()), at);
  }
  constexpr int kRounds = 1000;
  for (auto _ : state) {
    double sum = 0;
    for (int round = 0; round < kRounds; ++round) {
      for (const auto& [text, readableBefore] : texts) {
        double value = 0;
        if (ReadPlainDecimalExactly(text, readableBefore, value)) sum += value;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns/number"] = benchmark::Counter(static_cast<double>(kRounds * texts.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(PlainDecimalsCached)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(RecordLoop, current_latlong, "current", cmLatLong, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SurveyedLoop, without, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SurveyedLoop, surveyed, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecordLoop, current_latlong_text_checked, "current", cmLatLong, false, TFilterRow::none,
                  TPlaneRow::none, true)
    ->Unit(benchmark::kMillisecond);
// The check as the command line runs it, on each block of the text before its records.
BENCHMARK_CAPTURE(RecordLoop, current_latlong_block_checked, "current", cmLatLong, false, TFilterRow::none,
                  TPlaneRow::none, false, false, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecordLoop, current_latlong_text_read, "current", cmLatLong, false, TFilterRow::none,
                  TPlaneRow::none, false, true)
    ->Unit(benchmark::kMillisecond);
// The split of checked text alone, without the check: what the split saves.
BENCHMARK_CAPTURE(RecordLoop, current_latlong_lead_free, "current", cmLatLong, false, TFilterRow::none,
                  TPlaneRow::none, false, false, false, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecordLoop, current_zone9, "current", cmPlane, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecordLoop, original_latlong, "original", cmLatLong, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecordLoop, original_zone9, "original", cmPlane, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecordLoop, current_zone9_checked, "current", cmPlane, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecordLoop, current_zone9_checked_xy, "current", cmPlane, true, TFilterRow::none, TPlaneRow::checkXY)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecordLoop, current_zone9_reproject, "current", cmPlane, true, TFilterRow::none, TPlaneRow::reproject)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecordLoop, current_zone9_checked_filtered, "current", cmPlane, true, TFilterRow::passAll)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecordLoop, current_latlong_filtered, "current", cmLatLong, false, TFilterRow::passAll)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecordLoop, current_latlong_common_filter, "current", cmLatLong, false, TFilterRow::common)
    ->Unit(benchmark::kMillisecond);

// The code page 932 check alone over today's source, and beside it one pass that only reads
// the same bytes: the floor of any pass over a text this size.
void Cp932Check(benchmark::State& state) {
  const TSourceLines& lines = Source("current");
  for (auto _ : state) {
    const TCp932Fault fault = TCp932Checker::Find(lines.Text());
    benchmark::DoNotOptimize(fault.line);
  }
  state.counters["ns/record"] = benchmark::Counter(static_cast<double>(lines.Count() - 1),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * lines.Text().size()));
}

BENCHMARK(Cp932Check)->Unit(benchmark::kMillisecond);

// The same with the quick pass of 16 bytes at a time, as on a processor without AVX2.
void Cp932CheckSse2(benchmark::State& state) {
  TCp932Checker::UsePath(TCp932Checker::TPath::sse2);
  Cp932Check(state);
  TCp932Checker::UsePath(TCp932Checker::TPath::best);
}

BENCHMARK(Cp932CheckSse2)->Unit(benchmark::kMillisecond);

// The same on the first 256 KiB alone, which stay in the processor's cache: the check's own
// work, without the reading of memory.
void Cp932CheckCached(benchmark::State& state) {
  const TSourceLines& lines = Source("current");
  // Cut after a line end: a text cut inside a character would be refused, and the refusal
  // counts the lines before it.
  std::string_view text = lines.Text().substr(0, 256 * 1024);
  text = text.substr(0, text.find_last_of('\n') + 1);
  for (auto _ : state) {
    const TCp932Fault fault = TCp932Checker::Find(text);
    benchmark::DoNotOptimize(fault.line);
  }
  const double records = static_cast<double>(lines.Count() - 1) * static_cast<double>(text.size()) /
                         static_cast<double>(lines.Text().size());
  state.counters["ns/record"] =
      benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * text.size()));
}

BENCHMARK(Cp932CheckCached)->Unit(benchmark::kMicrosecond);

void ReadPass(benchmark::State& state) {
  const TSourceLines& lines = Source("current");
  const std::string_view text = lines.Text();
  for (auto _ : state) benchmark::DoNotOptimize(ReadText(text));
  state.counters["ns/record"] = benchmark::Counter(static_cast<double>(lines.Count() - 1),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * text.size()));
}

BENCHMARK(ReadPass)->Unit(benchmark::kMillisecond);

// The split alone of the lines in today's source's first 256 KiB, which stay in the
// processor's cache, as the formatter splits them: raw bytes, or checked text.
void SplitCached(benchmark::State& state, TLineText lineText) {
  const TSourceLines& lines = Source("current");
  std::string_view text = lines.Text().substr(0, 256 * 1024);
  text = text.substr(0, text.find_last_of('\n') + 1);
  std::vector<std::string_view> split = SplitSourceLines(text);
  TCsvSplitter fields;
  for (auto _ : state) {
    for (const std::string_view line : split) {
      fields.Split(line, kSourceDelimiter, 14, lineText);
      benchmark::DoNotOptimize(fields.At(1).data);
    }
  }
  state.counters["ns/record"] = benchmark::Counter(static_cast<double>(split.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(SplitCached, raw, TLineText::raw)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SplitCached, checked, TLineText::checked)->Unit(benchmark::kMicrosecond);

// The projection alone on one thread: latitudes and longitudes of zone 9 and its
// neighbours, 4 degrees either side of the meridian, projected into zone 9.
void Projection(benchmark::State& state) {
  constexpr int kPoints = 4096;
  std::vector<double> latitudes(kPoints);
  std::vector<double> longitudes(kPoints);
  std::uint64_t seed = 9;
  for (int i = 0; i < kPoints; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    latitudes[static_cast<std::size_t>(i)] = 33 + static_cast<double>(seed >> 40) * 0x1p-24 * 6;
    longitudes[static_cast<std::size_t>(i)] = 135.8 + static_cast<double>((seed >> 16) & 0xFFFFFF) * 0x1p-24 * 8;
  }
  const TPlaneProjection zone9(9);
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t i = 0; i < kPoints; ++i) {
      const TPlanePoint p = zone9.Project(latitudes[i], longitudes[i]);
      sum += p.X + p.Y;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns/record"] =
      benchmark::Counter(kPoints, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(Projection)->Unit(benchmark::kMicrosecond);

// The projection alone over the generated source's own points, all of Japan, into zone 9 as
// zone9_reproject projects them: a third of them lie 6 to 13 degrees from its meridian.
void ProjectionOfTheSource(benchmark::State& state) {
  const TSourceLines& lines = Source("current");
  const TSourceLayout& layout = DetectSourceLayout(lines.Line(0));
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  TCsvSplitter fields;
  TLineWalker walker(lines.Text());
  std::string_view line;
  walker.Next(line);  // the header
  while (walker.Next(line)) {
    fields.Split(line, ",");
    long double latitude = 0;
    long double longitude = 0;
    if (!TryStrToFloat(fields.Field(layout.latLongYField), latitude) ||
        !TryStrToFloat(fields.Field(layout.latLongXField), longitude)) {
      std::abort();
    }
    latitudes.push_back(static_cast<double>(latitude));
    longitudes.push_back(static_cast<double>(longitude));
  }
  const TPlaneProjection zone9(9);
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t i = 0; i < latitudes.size(); ++i) {
      const TPlanePoint p = zone9.Project(latitudes[i], longitudes[i]);
      sum += p.X + p.Y;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns/record"] = benchmark::Counter(static_cast<double>(latitudes.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

BENCHMARK(ProjectionOfTheSource)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
