#include "Streaming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Encoding.h"
#include "Errors.h"
#include "Messages.h"
#include "Projection.h"
#include "TestSupport.h"
#include "conversion.h"

namespace pelmora {
namespace {

const std::string& kHeader = test::kCurrentHeader;

using test::ReadBytes;
using test::TRecordingWindow;
using test::TTempDir;
using test::WriteBytes;


struct TOutcome {
  std::string mif;
  std::string mid;
  std::string error;
  std::int64_t steps = 0;
  std::vector<std::string> calls;
  TRecordChecks checks;
};

// A text that fails as a changed file does once `failAt` of its bytes are handed out, and
// whose header check may refuse it.
class TFailingStream : public ITextStream {
public:
  TFailingStream(std::string_view text, std::size_t failAt) noexcept : text_(text), failAt_(failAt) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    if (at_ >= failAt_) throw EFOpenError("changed at " + std::to_string(at_));
    const std::size_t n = std::min({size, failAt_ - at_, text_.size() - at_});
    std::copy_n(text_.data() + at_, n, buffer);
    at_ += n;
    return n;
  }
  std::uint64_t SizeHint() const noexcept override { return text_.size(); }

private:
  std::string_view text_;
  std::size_t failAt_;
  std::size_t at_ = 0;
};

// The records of `text` streamed into a file pair under `options`, in zone 9 plane mode; the
// text fails after `failAt` bytes, and `refuseHeader` refuses its first line.
TOutcome Stream(const TTempDir& dir, const std::string& text, const TStreamOptions& options,
                std::size_t failAt = std::string::npos, bool refuseHeader = false) {
  TOutcome outcome;
  TFailingStream stream(text, failAt);
  const TSourceLayout& layout = DetectSourceLayout(kHeader);
  TTextFile mif;
  TTextFile mid;
  mif.Create(dir.File("s.mif"), 1 << 20);
  mid.Create(dir.File("s.mid"), 1 << 20);
  TRecordingWindow window;
  outcome.checks.expectedZone = 9;
  try {
    StreamRecords(
        stream, "src.csv", layout, cmPlane,
        [&](std::string_view, std::string_view) {
          if (refuseHeader) throw EConvertError("refused");
          return TSourceFormat{&layout, false, {}, {}, 0};
        },
        mif, mid, window, &outcome.checks, options);
  } catch (const EPelmoraError& error) {
    outcome.error = error.Message();
  }
  mif.Close();
  mid.Close();
  outcome.mif = ReadBytes(dir.File("s.mif"));
  outcome.mid = ReadBytes(dir.File("s.mid"));
  outcome.steps = window.position;
  outcome.calls = window.calls;
  return outcome;
}

// The window's whole-text loop over the same text, as the reference.
TOutcome Whole(const TTempDir& dir, const std::string& text) {
  TOutcome outcome;
  WriteBytes(dir.File("w.csv"), text);
  TSourceLines lines = LoadSourceLines(dir.File("w.csv"));
  TTextFile mif;
  TTextFile mid;
  mif.Create(dir.File("w.mif"), 1 << 20);
  mid.Create(dir.File("w.mid"), 1 << 20);
  TRecordingWindow window;
  outcome.checks.expectedZone = 9;
  try {
    ConvertRecords(lines, DetectSourceLayout(kHeader), cmPlane, mif, mid, window, &outcome.checks);
  } catch (const EPelmoraError& error) {
    outcome.error = error.Message();
  }
  mif.Close();
  mid.Close();
  outcome.mif = ReadBytes(dir.File("w.mif"));
  outcome.mid = ReadBytes(dir.File("w.mid"));
  outcome.steps = window.position;
  outcome.calls = window.calls;
  return outcome;
}

std::string Record(int i, const char* zone = "9") {
  return "\"\x93\x8c\x8b\x9e\x93\x73\",\"\x95\x5c" + std::to_string(i) + "\",c,d,\"" + std::to_string(i) + "\"," +
         zone + ",-" + std::to_string(i) + ".5,12.25,35.6,139.7,1,0,0,0";
}

// A text whose lines end every way, with double-byte characters, blank and short lines, and
// records of another zone, many thousand lines long so that repaints and blocks both fall.
std::string Corpus() {
  std::string text = kHeader + "\r\n";
  const char* ends[] = {"\r\n", "\n", "\r", "\r\n"};
  for (int i = 0; i < 7000; ++i) {
    text += i % 97 == 0 ? std::string() : i % 89 == 0 ? std::string("x,y") : Record(i, i % 13 == 0 ? "8" : "9");
    text += ends[i % 4];
  }
  return text + Record(7000);  // the last line has no line end
}

void ExpectSame(const TOutcome& got, const TOutcome& want) {
  EXPECT_EQ(got.error, want.error);
  EXPECT_EQ(got.mif, want.mif);
  EXPECT_EQ(got.mid, want.mid);
  EXPECT_EQ(got.steps, want.steps);
  EXPECT_EQ(got.calls, want.calls);
  const TLineTally TRecordChecks::*tallies[] = {&TRecordChecks::shortRecords, &TRecordChecks::blankLines,
                                                &TRecordChecks::nonNumeric, &TRecordChecks::otherZone};
  for (const auto tally : tallies) {
    EXPECT_EQ((got.checks.*tally).count, (want.checks.*tally).count);
    EXPECT_EQ((got.checks.*tally).first, (want.checks.*tally).first);
  }
}

// Any block size and any number of threads give the bytes, steps, repaints and tallies of
// the whole-text loop: lines, CR LF pairs and double-byte characters cut between blocks,
// and lines longer than a block. The text read as raw bytes, checked block by block, or as
// its stage checked it, splits alike.
TEST(StreamingTest, BlocksAndThreadsGiveTheWholeTextsRun) {
  TTempDir dir;
  const std::string text = Corpus();
  const TOutcome want = Whole(dir, text);
  ASSERT_GT(want.checks.otherZone.count, 5);
  for (const unsigned threads : {0u, 1u, 2u, 3u}) {
    for (const std::size_t block : {std::size_t{7}, std::size_t{61}, std::size_t{4096}, std::size_t{2} << 20}) {
      for (const int checked : {0, 1, 2}) {
        for (const bool readThread : {false, true}) {
          SCOPED_TRACE(testing::Message() << threads << " threads, blocks of " << block << ", checked " << checked
                                          << (readThread ? ", read on a thread of its own" : ""));
          TStreamOptions options;
          options.threads = threads;
          options.blockSize = block;
          options.checkCp932 = checked == 1;
          options.stageChecked = checked == 2;
          options.readThread = readThread;
          ExpectSame(Stream(dir, text, options), want);
        }
      }
    }
  }
}

// A text that fails while it is read, and a first line refused, end the run with the failure
// one thread raises, wherever the reading stands. Read on a thread of its own, the text ends
// the run as read between the writes does: the same blocks before the failure are written,
// their records stepped and tallied, and a formatting failure before it comes first.
TEST(StreamingTest, AFailedReadIsRaisedAtItsTurnWhereverTheTextIsRead) {
  TTempDir dir;
  const std::string text = Corpus();
  const std::string huge(400, '9');
  std::string badEarly = kHeader + "\r\n" + Record(1) + "\r\n" + "a,b,c,d,e,9," + huge + ",1,1\r\n";
  for (int i = 0; i < 5000; ++i) badEarly += Record(i) + "\r\n";
  struct TRow {
    const char* name;
    const std::string& text;
    std::size_t failAt;
    bool refuseHeader;
  };
  const TRow rows[] = {
      {"at once", text, 0, false},
      {"in the first line", text, 100, false},
      {"in the middle", text, text.size() / 2, false},
      {"at the end", text, text.size(), false},
      {"a header refused", text, std::string::npos, true},
      {"after a bad number", badEarly, badEarly.size() - 100, false},
  };
  for (const TRow& row : rows) {
    for (const std::size_t block : {std::size_t{64}, std::size_t{4096}, std::size_t{2} << 20}) {
      TStreamOptions oneLoop;
      oneLoop.blockSize = block;
      const std::string error = Stream(dir, row.text, oneLoop, row.failAt, row.refuseHeader).error;
      EXPECT_FALSE(error.empty());
      for (const unsigned threads : {2u, 3u}) {
        SCOPED_TRACE(testing::Message() << row.name << ", " << threads << " threads, blocks of " << block);
        TStreamOptions options;
        options.threads = threads;
        options.blockSize = block;
        const TOutcome want = Stream(dir, row.text, options, row.failAt, row.refuseHeader);
        EXPECT_EQ(want.error, error);
        options.readThread = true;
        ExpectSame(Stream(dir, row.text, options, row.failAt, row.refuseHeader), want);
      }
    }
  }
}

// A block's output may be many times its text: short lines give full rows. The output storage
// then grows past its first size while it holds the block's earlier lines.
TEST(StreamingTest, OutputOutgrowingItsFirstStorageKeepsItsLines) {
  TTempDir dir;
  std::string text = kHeader + "\r\n";
  for (int i = 0; i < 300000; ++i) text += i % 1000 == 0 ? Record(i) + "\n" : std::string("x,y\n");
  const TOutcome want = Whole(dir, text);
  ASSERT_GT(want.mid.size(), std::size_t{4} << 20);  // in one block, past two growths
  for (const unsigned threads : {0u, 2u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    TStreamOptions options;
    options.threads = threads;
    options.blockSize = std::size_t{2} << 20;
    ExpectSame(Stream(dir, text, options), want);
  }
}

// The first failure in record order is the one raised, whatever the blocks and threads: a
// NUL in the last block, bad numbers in several records, and bad numbers before a NUL.
TEST(StreamingTest, TheFirstFailureInRecordOrderIsRaised) {
  TTempDir dir;
  const std::string huge(5000, '9');
  std::string badNumbers = kHeader + "\r\n";
  for (int i = 0; i < 3000; ++i) badNumbers += Record(i) + "\r\n";
  std::string withHuge = badNumbers + "a,b,c,d,e,9," + huge + "1,1,1\r\n";
  withHuge += "a,b,c,d,e,9,8" + huge + ",1,1\r\n";
  const std::string nulLast = badNumbers + std::string("x,\0y\r\n", 6);
  const std::string both = withHuge + std::string("\0", 1);
  const std::string beyond(kMaxLineBytes + 1, 'x');
  const std::string longLast = badNumbers + beyond + "\r\n" + Record(1) + "\r\n";
  struct TRow {
    const char* name;
    std::string text;
    std::string error;
  };
  const TRow rows[] = {
      {"numbers", withHuge, MsgNotFloat(huge + "1")},
      {"nul in the last block", nulLast, MsgNulInSource("src.csv", 3002)},
      {"numbers before a nul", both, MsgNotFloat(huge + "1")},
      {"a line too long", longLast, MsgLineTooLong("src.csv", 3002, kMaxLineBytes)},
      {"a line too long, then a nul", longLast + std::string("\0", 1), MsgLineTooLong("src.csv", 3002, kMaxLineBytes)},
      {"a line too long, last and unended", badNumbers + beyond, MsgLineTooLong("src.csv", 3002, kMaxLineBytes)},
      {"a line at the limit", badNumbers + std::string(kMaxLineBytes, 'x'), ""},
      {"numbers before a line too long", withHuge + beyond, MsgNotFloat(huge + "1")},
      {"a header too long", beyond + "\r\n" + Record(1), MsgLineTooLong("src.csv", 1, kMaxLineBytes)},
  };
  for (const TRow& row : rows) {
    for (const unsigned threads : {0u, 2u}) {
      for (const std::size_t block : {std::size_t{64}, std::size_t{4096}, std::size_t{2} << 20}) {
        for (const bool readThread : {false, true}) {
          SCOPED_TRACE(testing::Message() << row.name << ", " << threads << " threads, blocks of " << block
                                          << (readThread ? ", read on a thread of its own" : ""));
          TStreamOptions options;
          options.threads = threads;
          options.blockSize = block;
          options.readThread = readThread;
          const std::string error = Stream(dir, row.text, options).error;
          EXPECT_EQ(error.size(), row.error.size());
          EXPECT_TRUE(error == row.error) << error.substr(0, 80);
        }
      }
    }
  }
}

// The X/Y check and the projected points count lines of the whole text, whichever block or
// thread formats them: the tallies' lines, the largest distance's line, a failure's line.
TEST(StreamingTest, PlaneChecksAndProjectedPointsTellLinesOfTheWholeText) {
  TTempDir dir;
  const std::string agreeing = "a,b,c,d,e,9,-55420.6,-30240.2,35.5,139.5,1,0,0,0\r\n";
  std::string text = kHeader + "\r\n";
  for (int line = 2; line <= 3001; ++line) {
    if (line == 1502) {
      text += "a,b,c,d,e,9,-55415.6,-30240.2,35.5,139.5,1,0,0,0\r\n";  // 5 m north
    } else if (line == 2800) {
      text += "a,b,c,d,e,9,-55420.6,-30220.2,35.5,139.5,1,0,0,0\r\n";  // 20 m east
    } else {
      text += agreeing;
    }
  }
  const std::string badLatitude = text + "a,b,c,d,e,9,-55420.6,-30240.2,x,139.5,1,0,0,0\r\n";
  const TPlanePoint expected = ProjectToPlane(9, 35.5, 139.5);
  const std::string point = "Point " + MifFloatText(expected.Y) + " " + MifFloatText(expected.X) + "\r\n";
  for (const unsigned threads : {0u, 2u}) {
    for (const std::size_t block : {std::size_t{64}, std::size_t{4096}, std::size_t{2} << 20}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, blocks of " << block);
      TStreamOptions options;
      options.threads = threads;
      options.blockSize = block;
      options.plane.checkXY = true;
      const TOutcome checked = Stream(dir, text, options);
      EXPECT_EQ(checked.error, "");
      EXPECT_EQ(checked.checks.planeOff.count, 2);
      EXPECT_EQ(checked.checks.planeOff.first[0], 1502);
      EXPECT_EQ(checked.checks.planeOff.first[1], 2800);
      EXPECT_NEAR(checked.checks.planeOffLargest, 20, 0.1);
      EXPECT_EQ(checked.checks.planeOffLargestLine, 2800);
      EXPECT_EQ(checked.mif.substr(0, 31), "Point -30240.20000000 -55420.60");

      options.plane.reproject = true;
      options.plane.zone = 9;
      const TOutcome projected = Stream(dir, badLatitude, options);
      EXPECT_EQ(projected.error, MsgPointNotProjectable("src.csv", 3002, "x", "139.5"));
      EXPECT_EQ(projected.steps, 3000);
      EXPECT_EQ(projected.mif.substr(0, point.size()), point);
      EXPECT_EQ(projected.checks.planeOff.count, 2);
      EXPECT_EQ(projected.checks.planeOffLargestLine, 2800);
    }
  }
}

// The X/Y check settles most records from numbers read quickly and an estimate of the
// projection: its counts, first lines, largest distance and line are those of the exact
// distance, for records around the tolerance, far off, with the easting's sign swapped, in
// several zones, in forms the quick reading leaves to the exact one, and over many records.
TEST(StreamingTest, TheXYCheckGivesTheExactDistancesResults) {
  TTempDir dir;
  struct TPlace {
    int zone;
    double latitude;
    double longitude;
  };
  constexpr TPlace kPlaces[] = {{9, 35.689123, 139.691234}, {1, 33.249368, 130.298822}, {12, 43.062096, 141.354376},
                                {15, 26.212401, 127.680932}, {19, 24.283, 153.981},     {9, 35.6, 145.9}};
  constexpr double kOffsets[] = {0.05, 0.99, 0.999, 0.9999, 1.0001, 1.001, 1.01, 1.5, 300000};
  std::string text = kHeader + "\r\n";
  std::int64_t line = 1;
  std::int64_t count = 0;
  std::vector<std::int64_t> first;
  double largest = 0;
  std::int64_t largestLine = 0;
  char record[512];
  const auto add = [&](int zone, const char* x, const char* y, const char* latitude, const char* longitude) {
    std::snprintf(record, sizeof record, "a,b,c,d,e,%d,%s,%s,%s,%s,1,0,0,0\r\n", zone, x, y, latitude, longitude);
    text += record;
    ++line;
    const double d = PlaneDistance(zone, std::strtod(latitude, nullptr), std::strtod(longitude, nullptr),
                                   std::strtod(x, nullptr), std::strtod(y, nullptr));
    if (d < 1.0) return;
    if (count++ < static_cast<std::int64_t>(TLineTally::kKept)) first.push_back(line);
    if (d > largest) {
      largest = d;
      largestLine = line;
    }
  };
  char x[64];
  char y[64];
  char latitude[64];
  char longitude[64];
  for (const TPlace& place : kPlaces) {
    std::snprintf(latitude, sizeof latitude, "%.6f", place.latitude);
    std::snprintf(longitude, sizeof longitude, "%.6f", place.longitude);
    const TPlanePoint p = ProjectToPlane(place.zone, place.latitude, place.longitude);
    for (const double offset : kOffsets) {
      for (const double direction : {0.0, 1.0, -0.6}) {
        // The publisher's one decimal cannot carry these offsets: four decimals here.
        std::snprintf(x, sizeof x, "%.4f", p.X + offset * (direction == 0 ? 1 : direction));
        std::snprintf(y, sizeof y, "%.4f", p.Y + (direction == 0 ? 0 : offset * 0.8));
        add(place.zone, x, y, latitude, longitude);
      }
    }
    std::snprintf(x, sizeof x, "%.1f", p.X);
    std::snprintf(y, sizeof y, "%.1f", -p.Y);  // the Saga case
    add(place.zone, x, y, latitude, longitude);
    std::snprintf(y, sizeof y, "%.1f", p.Y);
    add(place.zone, x, y, latitude, longitude);
    // Forms only the exact reading takes: a plus sign, 16 digits, a point with no decimals.
    std::snprintf(y, sizeof y, p.Y + 1.0005 >= 0 ? "+%.1f" : "%.12f", p.Y + 1.0005);
    add(place.zone, x, y, latitude, longitude);
    std::snprintf(y, sizeof y, "%.10f", p.Y + 0.9995);
    add(place.zone, x, y, latitude, longitude);
  }
  std::uint64_t state = 26;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1p-53;
  };
  for (int i = 0; i < 20000; ++i) {
    const TPlace& place = kPlaces[i % 5];
    const double lat = place.latitude + next() - 0.5;
    const double lon = place.longitude + 3 * next() - 1.5;
    std::snprintf(latitude, sizeof latitude, "%.6f", lat);
    std::snprintf(longitude, sizeof longitude, "%.6f", lon);
    const TPlanePoint p = ProjectToPlane(place.zone, std::strtod(latitude, nullptr), std::strtod(longitude, nullptr));
    const double kind = next();
    const double offset = kind < 0.9 ? 0 : kind < 0.97 ? 0.95 + 0.1 * next() : 200000 * next();
    std::snprintf(x, sizeof x, "%.1f", p.X + offset);
    std::snprintf(y, sizeof y, "%.1f", p.Y);
    add(place.zone, x, y, latitude, longitude);
  }
  ASSERT_GT(count, 500);
  for (const unsigned threads : {0u, 2u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    TStreamOptions options;
    options.threads = threads;
    options.blockSize = 4096;
    options.plane.checkXY = true;
    const TOutcome checked = Stream(dir, text, options);
    EXPECT_EQ(checked.error, "");
    EXPECT_EQ(checked.checks.planeOff.count, count);
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(checked.checks.planeOff.first[i], first[i]) << i;
    EXPECT_EQ(checked.checks.planeOffLargest, largest);
    EXPECT_EQ(checked.checks.planeOffLargestLine, largestLine);
  }
}

// Code page 932 text checked block by block where the blocks are formatted refuses the source
// at the line the check of the whole text names, after the failures of the lines before it
// and before those after it, whatever the blocks and threads.
TEST(StreamingTest, TheCodePage932CheckOfEachBlockRefusesAtTheLineOfTheWholeText) {
  TTempDir dir;
  const std::string huge(5000, '9');
  std::string records = kHeader + "\r\n";
  for (int i = 0; i < 3000; ++i) records += Record(i) + (i % 3 == 0 ? "\n" : "\r\n");
  const std::string badNumber = "a,b,c,d,e,9," + huge + "1,1,1\r\n";
  const std::string utf8Line = "\xe6\x9d\xb1,b,c,d,e,9,1,2,35,139\r\n";
  const std::string loneByte = "a\x80,b,c,d,e,9,1,2,35,139\r\n";
  const std::string beyond(kMaxLineBytes + 1, 'x');
  struct TRow {
    const char* name;
    std::string text;
    std::string error;
  };
  const TRow rows[] = {
      {"a UTF-8 line late", records + utf8Line + Record(1), MsgMixedEncodings("src.csv", 3002)},
      {"a lone byte, then a bad number", records + loneByte + badNumber, MsgNoCp932Character("src.csv", 3002, "0x80")},
      {"a bad number, then a lone byte", records + badNumber + loneByte, MsgNotFloat(huge + "1")},
      {"in the header", "\x80" + kHeader + "\r\n" + Record(1), MsgNoCp932Character("src.csv", 1, "0x80")},
      {"in the first record", kHeader + "\r\n" + loneByte, MsgNoCp932Character("src.csv", 2, "0x80")},
      {"a lone byte, then a line too long", records + loneByte + beyond, MsgNoCp932Character("src.csv", 3002, "0x80")},
      {"a line too long, then a lone byte", records + beyond + "\r\n" + loneByte, MsgLineTooLong("src.csv", 3002, kMaxLineBytes)},
      {"a lone byte, then a NUL", records + loneByte + std::string("\0", 1), MsgNoCp932Character("src.csv", 3002, "0x80")},
      {"nothing wrong", records, ""},
  };
  for (const TRow& row : rows) {
    for (const unsigned threads : {0u, 2u}) {
      for (const std::size_t block : {std::size_t{64}, std::size_t{4096}, std::size_t{2} << 20}) {
        SCOPED_TRACE(testing::Message() << row.name << ", " << threads << " threads, blocks of " << block);
        TStreamOptions options;
        options.threads = threads;
        options.blockSize = block;
        options.checkCp932 = true;
        const std::string error = Stream(dir, row.text, options).error;
        EXPECT_EQ(error.size(), row.error.size());
        EXPECT_TRUE(error == row.error) << error.substr(0, 120);
      }
    }
  }
}

// The window's loop formats records ahead, some thousands at a time, on a thread of its own:
// a record that fails, early or late in such a run and at either edge of one, leaves the
// bytes, steps and repaints of a loop that formats each record just before its writes.
TEST(StreamingTest, TheWholeTextsLoopFailsWhereOneLoopDoes) {
  TTempDir dir;
  const std::string huge(400, '9');
  for (const int failing : {1, 2048, 2049, 4097, 6000}) {
    SCOPED_TRACE(failing);
    std::string text = kHeader + "\r\n";
    for (int i = 1; i < failing; ++i) text += Record(i, i % 7 == 0 ? "8" : "9") + "\r\n";
    text += "a,b,c,d,e,9," + huge + ",1,1\r\n";
    for (int i = 0; i < 100; ++i) text += Record(i) + "\r\n";
    TStreamOptions oneLoop;
    oneLoop.threads = 0;
    const TOutcome want = Stream(dir, text, oneLoop);
    ASSERT_EQ(want.error, MsgNotFloat(huge));
    ASSERT_EQ(want.steps, failing - 1);
    ExpectSame(Whole(dir, text), want);
  }
}

// Each thread holds blocks and a stack, so a machine of many cores must not multiply them
// unasked; PELMORA_THREADS sets the number, within its bounds.
TEST(StreamingTest, TheThreadCountIsBoundedUnlessSet) {
  const auto setThreads = [](const char* value) {
#if defined(_WIN32)
    // "NAME=" removes the variable.
    _putenv(("PELMORA_THREADS=" + std::string(value != nullptr ? value : "")).c_str());
#else
    if (value != nullptr) {
      setenv("PELMORA_THREADS", value, 1);
    } else {
      unsetenv("PELMORA_THREADS");
    }
#endif
  };
  const char* before = std::getenv("PELMORA_THREADS");
  const std::string saved = before != nullptr ? before : "";
  const bool wasSet = before != nullptr;

  setThreads(nullptr);
  const unsigned byDefault = DefaultStreamOptions().threads;
  EXPECT_LE(byDefault, 6u);
  EXPECT_NE(byDefault, 1u);  // one thread is the caller's own, without a pool
  const struct {
    const char* value;
    unsigned threads;
    bool rejected;
  } rows[] = {{"0", 0, false},          {"1", 0, false},           {"3", 3, false},
              {"16", 16, false},        {"64", 64, false},         {"064", 64, false},
              {"65", byDefault, true},  {"1000", byDefault, true}, {"-1", byDefault, true},
              {"99999999999", byDefault, true}, {"18446744073709551617", byDefault, true},
              {"x", byDefault, true},   {"4x", byDefault, true},   {" 4", byDefault, true},
              {"", byDefault, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    setThreads(row.value);
    const TStreamOptions options = DefaultStreamOptions();
    EXPECT_EQ(options.threads, row.threads);
    EXPECT_EQ(options.rejectedThreads != nullptr, row.rejected);
  }
  setThreads(wasSet ? saved.c_str() : nullptr);
}

}  // namespace
}  // namespace pelmora
