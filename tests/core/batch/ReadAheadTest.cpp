#include "ReadAhead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "Errors.h"
#include "TestSupport.h"
#include "ZipWriter.h"
#include "batch.h"

namespace pelmora {
namespace {

using test::Deflate;
using test::MakeZip;
using test::ReadBytes;
using test::TRecordingWindow;
using test::TTempDir;
using test::TZipItem;
using test::WriteBytes;

// Records what a merge tells its observer, in order.
class TEventObserver : public IBatchObserver {
public:
  explicit TEventObserver(std::function<void(std::size_t)> onBegin) : onBegin_(std::move(onBegin)) {}
  void SourceBegins(std::size_t index) override {
    events.push_back("begins " + std::to_string(index));
    if (onBegin_) onBegin_(index);
  }
  void SourceProgress(std::size_t index, std::uint64_t done, std::uint64_t expected) override {
    events.push_back("progress " + std::to_string(index) + " " + std::to_string(done) + "/" + std::to_string(expected));
  }
  void SourceEnds(std::size_t index, const TRecordChecks& checks) override {
    events.push_back("ends " + std::to_string(index) + " short " + std::to_string(checks.shortRecords.count));
  }
  std::vector<std::string> events;

private:
  std::function<void(std::size_t)> onBegin_;
};

// Everything a merge shows: its output, its failure, its window's calls and its observer's.
struct TMergeSeen {
  std::string mif, mid, failure;
  std::vector<std::string> calls, events;
};

void ExpectSame(const TMergeSeen& got, const TMergeSeen& sequential) {
  EXPECT_EQ(got.failure, sequential.failure);
  EXPECT_TRUE(got.mif == sequential.mif) << "the MIF differs";
  EXPECT_TRUE(got.mid == sequential.mid) << "the MID differs";
  EXPECT_EQ(got.calls, sequential.calls);
  EXPECT_EQ(got.events, sequential.events);
}

class ReadAheadTest : public ::testing::Test {
protected:
  // A source of the sample's records `copies` times, with one record cut short in each copy,
  // so that every source tallies something of its own.
  std::string Source(int copies) const {
    const std::string sample = ReadBytes(PELMORA_TEST_DATA_DIR "/sample.csv");
    const std::size_t bodyStart = sample.find('\n') + 1;
    std::string text = sample.substr(0, bodyStart);
    for (int i = 0; i < copies; ++i) text += sample.substr(bodyStart) + "a,b,c\r\n";
    return text;
  }

  // Writes the 12 archives of a merge and returns them as its sources.
  std::vector<TSourceName> TwelveArchives(const std::function<std::string(int, const std::string&)>& archive) {
    std::vector<TSourceName> sources;
    for (int i = 0; i < 12; ++i) {
      std::string leaf = std::to_string(10 + i);  // a10.zip to a21.zip, in their order
      leaf.insert(0, 1, 'a').append(".zip");
      const std::string name = dir_.File(leaf);
      WriteBytes(name, archive(i, Source(1 + i % 4)));
      sources.emplace_back(name);
    }
    return sources;
  }

  // Merges `sources` with `threads` formatting threads and as many reading ahead, in blocks
  // small enough that each ring fills and waits.
  TMergeSeen Merge(const std::vector<TSourceName>& sources, unsigned threads,
                   const std::function<void(std::size_t)>& onBegin = {}) {
    const std::string dest = dir_.File("out.mif");
    WriteBytes(dest, "old mif");
    WriteBytes(dir_.File("out.mid"), "old mid");
    TRecordingWindow window;
    TEventObserver observer(onBegin);
    TStreamOptions stream;
    stream.threads = threads;
    stream.blockSize = 16 * 1024;
    TReadAhead readAhead(sources, threads, 4096);
    TMergeSeen seen;
    try {
      RunMerge(sources, dest, DetectSourceLayout(Source(0).substr(0, Source(0).find('\r'))), cmLatLong, 0, 0, window,
               observer, {}, stream, &readAhead);
    } catch (const EPelmoraError& error) {
      seen.failure = std::string(typeid(error).name()) + ": " + error.Message();
    }
    seen.mif = ReadBytes(dest);
    seen.mid = ReadBytes(dir_.File("out.mid"));
    seen.calls = window.calls;
    seen.events = observer.events;
    return seen;
  }

  TTempDir dir_;
};

TEST_F(ReadAheadTest, AMergeOfArchivesReadsAsASequentialRunAtAnyThreadCount) {
  auto whole = [](int, const std::string& text) { return MakeZip({{"d/13.csv", text}}); };
  auto damaged = [](int i, const std::string& text) {
    if (i == 6) {
      // Refused only at its end, by the CRC: after the sources behind it have failed.
      return MakeZip({{"d/13.csv", text, 8, 0, std::nullopt, 0x12345678}});
    }
    if (i == 8) {
      TZipItem item("d/13.csv", text);
      const std::string packed = Deflate(text);
      item.packed = packed.substr(0, packed.size() / 3);
      return MakeZip({item});
    }
    return MakeZip({{"d/13.csv", text}});
  };
  // A stored entry's CRC-32 too is checked on the run's side of the ring.
  auto storedWrongCrc = [](int i, const std::string& text) {
    if (i == 6) return MakeZip({{"d/13.csv", text, 0, 0, std::nullopt, 0x12345678}});
    return MakeZip({{"d/13.csv", text}});
  };
  auto damagedInside = [](int i, const std::string& text) {
    TZipItem item("d/13.csv", text);
    std::string packed = Deflate(text);
    if (i == 6) packed[packed.size() / 2] = static_cast<char>(packed[packed.size() / 2] ^ 0x5a);
    item.packed = packed;
    return MakeZip({item});
  };
  struct Row {
    const char* name;
    std::function<std::string(int, const std::string&)> archive;
    bool fails;
  };
  const Row rows[] = {
      {"every archive whole", whole, false},
      {"the 7th refused by its CRC, the 9th cut short", damaged, true},
      {"the 7th damaged in the middle of its data", damagedInside, true},
      {"the 7th stored, refused by its CRC", storedWrongCrc, true},
      {"archives with a stored entry", [](int i, const std::string& text) { return MakeZip({{"13.csv", text, static_cast<std::uint16_t>(i % 2 == 0 ? 0 : 8)}}); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<TSourceName> sources = TwelveArchives(row.archive);
    const TMergeSeen sequential = Merge(sources, 0);
    EXPECT_EQ(sequential.failure.empty(), !row.fails) << sequential.failure;
    if (row.fails) {
      EXPECT_NE(sequential.failure.find("a16.zip"), std::string::npos) << sequential.failure;
      EXPECT_EQ(sequential.mif, "old mif");
      EXPECT_EQ(sequential.mid, "old mid");
    }
    for (const unsigned threads : {1u, 2u, 4u}) {
      SCOPED_TRACE(threads);
      ExpectSame(Merge(sources, threads), sequential);
    }
  }
}

#ifndef _WIN32
// Windows keeps writers off an open source; elsewhere a source may change before its turn.
TEST_F(ReadAheadTest, AnArchiveChangedBeforeItsTurnIsReadAsItIsAtItsTurn) {
  const std::string other = MakeZip({{"d/13.csv", Source(2) + "1,2,3\r\n"}});
  struct Row {
    const char* name;
    std::function<void(const std::string&)> change;
  };
  const Row rows[] = {
      {"replaced by another archive under its name",
       [&](const std::string& name) {
         WriteBytes(name + ".new", other);
         std::filesystem::rename(name + ".new", name);
       }},
      {"written over in place with another archive", [&](const std::string& name) { WriteBytes(name, other); }},
      {"grown at its end", [&](const std::string& name) { WriteBytes(name, ReadBytes(name) + "more"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const unsigned threads : {1u, 2u, 4u}) {
      SCOPED_TRACE(threads);
      const std::vector<TSourceName> sources =
          TwelveArchives([](int, const std::string& text) { return MakeZip({{"d/13.csv", text}}); });
      // The 8th archive changes as the 6th's turn comes, when the 6th to the 9th are being read.
      auto change = [&](std::size_t index) {
        if (index != 5) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        row.change(sources[7].file);
      };
      const TMergeSeen ahead = Merge(sources, threads, change);
      const std::vector<TSourceName> again =
          TwelveArchives([](int, const std::string& text) { return MakeZip({{"d/13.csv", text}}); });
      ExpectSame(ahead, Merge(again, 0, change));
    }
  }
}
#endif

}  // namespace
}  // namespace pelmora
