#include "Streaming.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Errors.h"
#include "Messages.h"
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

// The records of `text` streamed into a file pair under `options`, in zone 9 plane mode.
TOutcome Stream(const TTempDir& dir, const std::string& text, const TStreamOptions& options) {
  TOutcome outcome;
  TMemoryTextStream stream(text);
  const TSourceLayout& layout = DetectSourceLayout(kHeader);
  TTextFile mif;
  TTextFile mid;
  mif.Create(dir.File("s.mif"), 1 << 20);
  mid.Create(dir.File("s.mid"), 1 << 20);
  TRecordingWindow window;
  outcome.checks.expectedZone = 9;
  try {
    StreamRecords(stream, "src.csv", layout, cmPlane, [&](std::string_view, std::string_view) { return TSourceFormat{&layout, false, {}, {}, 0}; }, mif, mid, window,
                  &outcome.checks, options);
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
// and lines longer than a block.
TEST(StreamingTest, BlocksAndThreadsGiveTheWholeTextsRun) {
  TTempDir dir;
  const std::string text = Corpus();
  const TOutcome want = Whole(dir, text);
  ASSERT_GT(want.checks.otherZone.count, 5);
  for (const unsigned threads : {0u, 1u, 2u, 3u}) {
    for (const std::size_t block : {std::size_t{7}, std::size_t{61}, std::size_t{4096}, std::size_t{2} << 20}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, blocks of " << block);
      TStreamOptions options;
      options.threads = threads;
      options.blockSize = block;
      ExpectSame(Stream(dir, text, options), want);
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
  struct TRow {
    const char* name;
    std::string text;
    std::string error;
  };
  const TRow rows[] = {
      {"numbers", withHuge, MsgNotFloat(huge + "1")},
      {"nul in the last block", nulLast, MsgNulInSource("src.csv", 3002)},
      {"numbers before a nul", both, MsgNotFloat(huge + "1")},
  };
  for (const TRow& row : rows) {
    for (const unsigned threads : {0u, 2u}) {
      for (const std::size_t block : {std::size_t{64}, std::size_t{4096}, std::size_t{2} << 20}) {
        SCOPED_TRACE(testing::Message() << row.name << ", " << threads << " threads, blocks of " << block);
        TStreamOptions options;
        options.threads = threads;
        options.blockSize = block;
        const std::string error = Stream(dir, row.text, options).error;
        EXPECT_EQ(error.size(), row.error.size());
        EXPECT_TRUE(error == row.error) << error.substr(0, 80);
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
  EXPECT_LE(byDefault, 4u);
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
