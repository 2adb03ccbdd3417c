#include "Zip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "Errors.h"
#include "Platform.h"
#include "Source.h"
#include "TestSupport.h"
#include "ZipWriter.h"
#include "batch.h"
#include "conversion.h"

namespace pelmora {
namespace {

using test::Deflate;
using test::kOriginalHeader;
using test::MakeZip;
using test::ReadBytes;
using test::TMemoryArchive;
using test::TRecordingWindow;
using test::TTempDir;
using test::TZipItem;
using test::WriteBytes;

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

const std::string kOriginalSource = kOriginalHeader + "\r\n\"\x93\x8c\x8b\x9e\",b,c,1,9,-1.5,2.25,35.5,139.75,1,0\r\n"
                                                      ",,,,9,3,4,35.25,139.125,0,1\r\n";

std::string Sample() { return ReadBytes(PELMORA_TEST_DATA_DIR "/sample.csv"); }

// An archive as the publisher ships one: a folder, the CSV in it with an upper-case
// extension, the format sheet and the metadata beside it, and a resource file of another
// system that is no source.
std::string PublisherArchive(const std::string& csv, std::uint16_t method) {
  return MakeZip({{"13000-22.0a/", "", 0},
                  {"13000-22.0a/13_2023.CSV", csv, method},
                  {"13000-22.0a/format.2023.html", "<html></html>", method},
                  {"13000-22.0a/md_13_2023.xml", "<xml/>", method},
                  {"__MACOSX/13000-22.0a/._13_2023.CSV", "\0\5\26\7", 0}});
}

TEST(ZipTest, APublisherArchiveConvertsAsItsExtractedCsv) {
  struct Row {
    const char* name;
    std::string csv;
    std::uint16_t method;
  };
  const Row rows[] = {{"today's layout, deflated", Sample(), 8},
                      {"today's layout, stored", Sample(), 0},
                      {"the original layout, deflated", kOriginalSource, 8},
                      {"the original layout, stored", kOriginalSource, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TTempDir dir;
    WriteBytes(dir.File("13_2023.CSV"), row.csv);
    WriteBytes(dir.File("13000-22.0a.zip"), PublisherArchive(row.csv, row.method));
    for (const TCoordMode mode : {cmLatLong, cmPlane}) {
      TRecordingWindow plain;
      RunConversion(dir.File("13_2023.CSV"), dir.File("plain.mif"), mode, 9, plain);
      TRecordingWindow zipped;
      RunConversion(dir.File("13000-22.0a.zip"), dir.File("zipped.mif"), mode, 9, zipped);
      EXPECT_EQ(ReadBytes(dir.File("zipped.mif")), ReadBytes(dir.File("plain.mif")));
      EXPECT_EQ(ReadBytes(dir.File("zipped.mid")), ReadBytes(dir.File("plain.mid")));
      EXPECT_EQ(zipped.calls, plain.calls);
    }
    EXPECT_EQ(ProposeZone(dir.File("13000-22.0a.zip"), 0), ProposeZone(dir.File("13_2023.CSV"), 0));
    // Block by block, as the command line reads it, with blocks far smaller than the text.
    TSourceText source = TSourceText::Open(dir.File("13000-22.0a.zip"));
    EXPECT_TRUE(source.IsArchive());
    EXPECT_EQ(source.DisplayName(),
              source.File().FullName() + kSeparator + platform::PlatformText("13000-22.0a/13_2023.CSV"));
    TLineReader reader(source.Stream(), source.DisplayName(), 64);
    std::string joined;
    for (auto* lines = &reader.NextLines(); !lines->empty(); lines = &reader.NextLines()) {
      for (const std::string_view line : *lines) joined.append(line).append("\r\n");
    }
    EXPECT_EQ(joined, row.csv);
  }
}

TEST(ZipTest, DamagedOrUnreadableArchivesAreRefusedBeforeAnyOutputExists) {
  const std::string csv = Sample();
  std::string flipped = MakeZip({{"a/13.csv", csv, 0}});
  flipped[30 + 8 + 500] ^= 0x20;  // a byte of the stored text, after its local header and name
  const std::string whole = MakeZip({{"a/13.csv", csv, 8}});
  // A length beyond four bytes needs the ZIP64 fields.
  const std::string hugeClaim = MakeZip({{"13.csv", csv, 8, 0, std::uint64_t{1} << 40}}, true);
  struct Row {
    const char* name;
    std::string archive;
    std::string message;  // a part of the message, in UTF-8
  };
  const Row rows[] = {
      {"no CSV entry", MakeZip({{"a/format.html", "<html/>"}, {"a/md.xml", "<xml/>"}}), "CSV ファイル (*.csv) を含まない"},
      {"an empty archive", MakeZip({}), "CSV ファイル (*.csv) を含まない"},
      {"two CSV entries", MakeZip({{"a/2.csv", csv}, {"a/1.CSV", csv}}), "CSV ファイルを 2 個含む zip ファイルのため、どれを読み込むか決められません (a/1.CSV, a/2.csv)"},
      {"seven CSV entries", MakeZip({{"1.csv", "h"}, {"2.csv", "h"}, {"3.csv", "h"}, {"4.csv", "h"}, {"5.csv", "h"},
                                     {"6.csv", "h"}, {"7.csv", "h"}}),
       "7 個含む zip ファイルのため、どれを読み込むか決められません (1.csv, 2.csv, 3.csv, 4.csv, 5.csv ほか)"},
      {"a flipped byte", flipped, "CRC が zip ファイルの記録と一致しない"},
      {"another CRC in the directory", MakeZip({{"13.csv", csv, 8, 0, std::nullopt, 0x12345678}}), "CRC が zip ファイルの記録と一致しない"},
      {"cut in half", whole.substr(0, whole.size() / 2), "途中で切れているか壊れている zip ファイル"},
      {"cut before its end record", whole.substr(0, whole.size() - 5), "途中で切れているか壊れている zip ファイル"},
      {"a bomb: less declared than its data gives", MakeZip({{"13.csv", csv, 8, 0, 1000}}), "(1000 バイト) を超える"},
      {"a stored bomb", MakeZip({{"13.csv", csv, 0, 0, 1000}}), "(1000 バイト) を超える"},
      {"more declared than its data gives", MakeZip({{"13.csv", csv, 8, 0, csv.size() + 1}}), "大きさが zip ファイルの記録"},
      {"more declared than deflate can give", hugeClaim, "大きさが zip ファイルの記録"},
      {"an encrypted entry", MakeZip({{"13.csv", csv, 8, 0x0001}}), "暗号化されている"},
      {"bzip2", MakeZip({{"13.csv", csv, 12}}), "対応していない圧縮方式 (bzip2)"},
      {"Deflate64", MakeZip({{"13.csv", csv, 9}}), "対応していない圧縮方式 (Deflate64)"},
      {"LZMA", MakeZip({{"13.csv", csv, 14}}), "対応していない圧縮方式 (LZMA)"},
      {"a method without a name", MakeZip({{"13.csv", csv, 77}}), "対応していない圧縮方式 (方式 77)"},
      {"a NUL in the text", MakeZip({{"a/13.csv", std::string("h\r\nx\0y\r\n", 8)}}), "13.csv\" は 2 行目に NUL バイト"},
      {"a control byte in the name", MakeZip({{"a/\x1b]0;x\x07.csv", csv}}), "の \"a/\\x1b]0;x\\x07.csv\" は名前に制御文字を含む"},
      {"no bytes", "", "は zip ファイルとして読めません"},
      {"three bytes of a local header", "PK\x03", "は zip ファイルとして読めません"},
      {"a program without an archive", std::string("MZ\x90\0\3\0\0\0", 8) + std::string(200, '\0'), "は zip ファイルとして読めません"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TTempDir dir;
    WriteBytes(dir.File("in.zip"), row.archive);
    WriteBytes(dir.File("old.mif"), "old mif");
    WriteBytes(dir.File("old.mid"), "old mid");
    for (const char* dest : {"old.mif", "new.mif"}) {
      TRecordingWindow window;
      try {
        RunConversion(dir.File("in.zip"), dir.File(dest), cmLatLong, 0, window);
        ADD_FAILURE() << "converted";
      } catch (const EFOpenError& error) {
        EXPECT_NE(error.Message().find(platform::PlatformText(row.message)), std::string::npos) << error.Message();
        EXPECT_EQ(error.Message().find('\x1b'), std::string::npos);
        EXPECT_NE(error.Message().find(platform::TSourceFile::Open(dir.File("in.zip")).FullName()), std::string::npos);
      }
    }
    EXPECT_EQ(ReadBytes(dir.File("old.mif")), "old mif");
    EXPECT_EQ(ReadBytes(dir.File("old.mid")), "old mid");
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.mif")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.mid")));
  }
}

// The inflaters this build has; the rest of a table's rows are read by each of them.
std::vector<TInflaterKind> Inflaters() {
  std::vector<TInflaterKind> kinds;
  for (const TInflaterKind kind : {TInflaterKind::kZlib, TInflaterKind::kIsal}) {
    if (HasInflater(kind)) kinds.push_back(kind);
  }
  return kinds;
}

// What reading the first entry of `archive` whole, `block` bytes at a time, comes to: "text:"
// and its text, or "refused:" and the message.
std::string ReadFirstEntry(const std::string& archive, TInflaterKind kind, std::size_t block) {
  TMemoryArchive bytes(archive);
  try {
    const std::vector<TZipEntry> entries = ReadZipDirectory(bytes, "in.zip");
    TZipEntryStream stream(bytes, entries.at(0), "in.zip/13.csv", kind);
    std::string text;
    std::vector<char> buffer(block);
    while (const std::size_t got = stream.Read(buffer.data(), buffer.size())) text.append(buffer.data(), got);
    return "text:" + text;
  } catch (const EFOpenError& error) {
    return "refused:" + error.Message();
  }
}

// A text that deflates no better than the publisher's own: numbers that do not repeat, several
// times the reader's input chunk once packed.
std::string RecordLikeText(std::size_t lines) {
  std::string text = "a,b,c,d,e,x,y,lat,lon,f1,f2\r\n";
  std::uint64_t seed = 88172645463325252u;
  auto next = [&]() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (std::size_t i = 0; i < lines; ++i) {
    text += std::to_string(next() % 48) + ",\x93\x8c\x8b\x9e," + std::to_string(next() % 100000) + ",9," +
            std::to_string(next() % 2000000) + "," + std::to_string(next() % 1000000) + ".5,35." +
            std::to_string(next() % 100000000) + ",139." + std::to_string(next() % 100000000) + ",1,0\r\n";
  }
  return text;
}

TEST(ZipTest, EveryInflaterGivesTheSameText) {
  const std::string sample = Sample();
  const std::string large = RecordLikeText(25000);
  std::string noise(300000, '\0');
  std::uint32_t state = 1;
  for (char& c : noise) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  struct Row {
    const char* name;
    std::string text;
    std::string packed;  // raw deflate data
  };
  const Row rows[] = {
      {"the sample", sample, Deflate(sample)},
      {"the sample in UTF-8", ReadBytes(PELMORA_TEST_DATA_DIR "/sample-utf8.csv"),
       Deflate(ReadBytes(PELMORA_TEST_DATA_DIR "/sample-utf8.csv"))},
      {"the district-level sample", ReadBytes(PELMORA_TEST_DATA_DIR "/district.csv"),
       Deflate(ReadBytes(PELMORA_TEST_DATA_DIR "/district.csv"))},
      {"the original layout", kOriginalSource, Deflate(kOriginalSource)},
      {"an empty text", "", Deflate("")},
      {"records over several input chunks", large, Deflate(large)},
      {"records, fastest level", large, Deflate(large, 1)},
      {"records, best level", large, Deflate(large, 9)},
      {"records in stored blocks", large, Deflate(large, 0)},
      {"Huffman codes only", sample, Deflate(sample, 6, Z_HUFFMAN_ONLY)},
      {"runs only", sample, Deflate(sample, 6, Z_RLE)},
      {"the fixed codes", sample, Deflate(sample, 6, Z_FIXED)},
      {"noise, stored within the stream", noise, Deflate(noise)},
      {"bytes after the stream's end", sample, Deflate(sample) + "trailing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TZipItem item("13.csv", row.text);
    item.packed = row.packed;
    const std::string archive = MakeZip({item});
    for (const TInflaterKind kind : Inflaters()) {
      SCOPED_TRACE(kind == TInflaterKind::kIsal ? "ISA-L" : "zlib");
      for (const std::size_t block : {std::size_t{1}, std::size_t{1031}, std::size_t{4} << 20}) {
        if (block == 1 && row.text.size() > 40000) continue;
        SCOPED_TRACE(block);
        const std::string got = ReadFirstEntry(archive, kind, block);
        EXPECT_TRUE(got == "text:" + row.text) << got.substr(0, 200);
      }
    }
  }
}

TEST(ZipTest, EveryInflaterRefusesTheSameEntriesWithTheSameMessage) {
  const std::string csv = Sample();
  const std::string packed = Deflate(csv);
  auto with = [](std::string text, std::string data, std::optional<std::uint64_t> size = {}) {
    TZipItem item("13.csv", std::move(text), 8, 0, size);
    item.packed = std::move(data);
    return MakeZip({item});
  };
  struct Row {
    const char* name;
    std::string archive;
    std::string message;  // a part of the message, in UTF-8
  };
  const Row rows[] = {
      {"another CRC in the directory", MakeZip({{"13.csv", csv, 8, 0, std::nullopt, 0x12345678}}), "CRC が zip ファイルの記録と一致しない"},
      {"a bomb: less declared than its data gives", MakeZip({{"13.csv", csv, 8, 0, 1000}}), "(1000 バイト) を超える"},
      {"more declared than its data gives", MakeZip({{"13.csv", csv, 8, 0, csv.size() + 1}}), "大きさが zip ファイルの記録"},
      {"more declared than deflate can give", MakeZip({{"13.csv", csv, 8, 0, std::uint64_t{1} << 40}}, true), "大きさが zip ファイルの記録"},
      {"the data cut in half", with(csv, packed.substr(0, packed.size() / 2)), "途中で切れているか壊れている zip ファイル"},
      {"the data cut before its last byte", with(csv, packed.substr(0, packed.size() - 1)), "途中で切れているか壊れている zip ファイル"},
      {"no data at all", with("h", ""), "途中で切れているか壊れている zip ファイル"},
      {"a block of the reserved type", with("h", "\x07"), "途中で切れているか壊れている zip ファイル"},
      {"a stored block whose length is not confirmed", with("hello", std::string("\x01\x05\x00\x00\x00hello", 10)),
       "途中で切れているか壊れている zip ファイル"},
      {"a reference before the text's start", with(csv, Deflate(csv, 6, Z_DEFAULT_STRATEGY, csv)), "途中で切れているか壊れている zip ファイル"},
      {"a stream that ends before the declared length", with(csv, Deflate(csv.substr(0, 100))), "大きさが zip ファイルの記録"},
      {"two streams, the second never read", with(csv, Deflate(csv.substr(0, 100)) + Deflate(csv.substr(100))), "大きさが zip ファイルの記録"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const TInflaterKind kind : Inflaters()) {
      SCOPED_TRACE(kind == TInflaterKind::kIsal ? "ISA-L" : "zlib");
      const std::string got = ReadFirstEntry(row.archive, kind, 4096);
      EXPECT_EQ(got.rfind("refused:", 0), 0u) << got.substr(0, 200);
      EXPECT_NE(got.find(platform::PlatformText(row.message)), std::string::npos) << got.substr(0, 200);
      EXPECT_EQ(got, ReadFirstEntry(row.archive, TInflaterKind::kZlib, 4096));
    }
  }
  // Damage in the middle of the data: the bytes before it come out whatever the size of the
  // reads, so that a run reads as far into the text before the refusal however it reads.
  // The first damage from the middle on that the inflaters take for no deflate data at all.
  std::string damagedArchive;
  for (std::size_t at = packed.size() / 2; damagedArchive.empty() && at < packed.size(); ++at) {
    std::string middle = packed;
    middle[at] = static_cast<char>(middle[at] ^ 0x5a);
    const std::string archive = with(csv, middle);
    bool corrupt = true;
    for (const TInflaterKind kind : Inflaters()) {
      corrupt = corrupt && ReadFirstEntry(archive, kind, 4096).find(platform::PlatformText("途中で切れているか")) != std::string::npos;
    }
    if (corrupt) damagedArchive = archive;
  }
  ASSERT_FALSE(damagedArchive.empty());
  for (const TInflaterKind kind : Inflaters()) {
    SCOPED_TRACE(kind == TInflaterKind::kIsal ? "ISA-L" : "zlib");
    std::vector<std::size_t> handedOut;
    for (const std::size_t block : {std::size_t{1031}, std::size_t{4096}, std::size_t{1} << 20}) {
      TMemoryArchive bytes(damagedArchive);
      const std::vector<TZipEntry> entries = ReadZipDirectory(bytes, "in.zip");
      TZipEntryStream stream(bytes, entries.at(0), "in.zip/13.csv", kind);
      std::vector<char> buffer(block);
      std::size_t total = 0;
      try {
        while (const std::size_t got = stream.Read(buffer.data(), buffer.size())) total += got;
      } catch (const EFOpenError&) {
      }
      handedOut.push_back(total);
    }
    EXPECT_EQ(handedOut, std::vector<std::size_t>(3, handedOut.front()));
    EXPECT_LT(handedOut.front(), csv.size());  // refused inside the text, not by its CRC
  }
  // Any one byte of the data changed: both inflaters read the same text or both refuse it.
  // Where the damage lies decides which check finds it first, and each inflater finds some
  // damage at another place (a code table one takes as incomplete the other may read on
  // with), so the message of a refusal may differ: the cut-short one, the length or the CRC.
  const std::string head = csv.substr(0, 4000);
  const std::string headPacked = Deflate(head);
  for (std::size_t at = 0; at < headPacked.size(); ++at) {
    for (const char mask : {'\x01', '\x80'}) {
      std::string damaged = headPacked;
      damaged[at] = static_cast<char>(damaged[at] ^ mask);
      const std::string archive = with(head, damaged);
      const std::string reference = ReadFirstEntry(archive, TInflaterKind::kZlib, 1031);
      for (const TInflaterKind kind : Inflaters()) {
        const std::string got = ReadFirstEntry(archive, kind, 1031);
        if (reference.rfind("text:", 0) == 0 || got.rfind("text:", 0) == 0) {
          ASSERT_EQ(got, reference) << "byte " << at << " mask " << int(mask);
        }
      }
    }
  }
}

// Moves every offset of a one-entry archive by `by` bytes, as a tool that puts a program
// before an archive does.
std::string ShiftOffsets(std::string archive, std::uint32_t by) {
  auto at32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(archive[at + static_cast<std::size_t>(k)]);
    return v;
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) archive[at + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xff);
  };
  const std::size_t end = archive.size() - 22;
  const std::uint32_t directory = at32(end + 16);
  put32(directory + 42, at32(directory + 42) + by);
  put32(end + 16, directory + by);
  return archive;
}

// An archive with bytes before it, as a self-extracting download is, is found from its end
// record, its offsets moved with it or not; a file named .zip that is text is read as text.
TEST(ZipTest, AnArchiveWithBytesBeforeItIsReadAndANamedOneThatIsTextAsText) {
  const std::string csv = Sample();
  const std::string program = std::string("MZ\x90\0\3\0\0\0", 8) + std::string(5000, '\x01');
  const std::string archive = MakeZip({{"a/13.csv", csv, 8}, {"a/readme.txt", "x", 8}});
  const struct {
    const char* name;
    std::string bytes;
  } rows[] = {{"offsets as the archive alone has them", program + archive},
              {"offsets moved with it", program + ShiftOffsets(MakeZip({{"a/13.csv", csv, 8}}), 5008)},
              {"a CSV named .zip", csv}};
  TTempDir dir;
  WriteBytes(dir.File("13.csv"), csv);
  TRecordingWindow plain;
  RunConversion(dir.File("13.csv"), dir.File("plain.mif"), cmPlane, 9, plain);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteBytes(dir.File("in.zip"), row.bytes);
    TRecordingWindow window;
    RunConversion(dir.File("in.zip"), dir.File("in.mif"), cmPlane, 9, window);
    EXPECT_EQ(ReadBytes(dir.File("in.mif")), ReadBytes(dir.File("plain.mif")));
    EXPECT_EQ(ReadBytes(dir.File("in.mid")), ReadBytes(dir.File("plain.mid")));
  }
}

// Text that merely ends in the bytes of an end record is no archive: its directory must be
// where the record says, or right before it.
TEST(ZipTest, OnlyAnEndRecordWithItsDirectoryMakesAnArchiveOfAFileThatDoesNotBeginAsOne) {
  const std::string csv = Sample();
  const std::string archive = MakeZip({{"a/13.csv", csv, 8}});
  const std::string lookalike = "PK\x05\x06" + std::string(4, '\0') + "\x01\0\x01\0" + std::string(8, '\x10') + "\x02\0" + "xx";
  const struct {
    const char* name;
    std::string bytes;
    bool archive;
  } rows[] = {{"an archive after a program", "MZ" + std::string(300, '\x01') + archive, true},
              {"text ending in an end record's bytes", csv + lookalike, false},
              {"text", csv, false}};
  TTempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteBytes(dir.File("f.csv"), row.bytes);
    platform::TSourceFile file = platform::TSourceFile::Open(dir.File("f.csv"));
    TArchiveFile bytes(file);
    EXPECT_EQ(IsZipArchive(bytes, std::string_view(row.bytes).substr(0, 4), "f.csv"), row.archive);
  }
}

TEST(ZipTest, Zip64RecordsAndEntryNamesInBothEncodingsAreRead) {
  const std::string csv = Sample();
  const std::string utf8Name = "\xe6\x9d\xb1\xe4\xba\xac/13_\xe6\x9d\xb1\xe4\xba\xac.csv";  // 東京/13_東京.csv
  const std::string cp932Name = "\x93\x8c\x8b\x9e/13_\x95\x5c.csv";                         // 東京/13_表.csv
  const std::string cp932AsUtf8 = "\xe6\x9d\xb1\xe4\xba\xac/13_\xe8\xa1\xa8.csv";
  struct Row {
    const char* name;
    std::string archive;
    std::string shown;  // the entry's name in messages, in UTF-8
  };
  const Row rows[] = {
      {"ZIP64, deflated", MakeZip({{"a/13.csv", csv, 8}, {"a/x.xml", "<x/>"}}, true), "a/13.csv"},
      {"ZIP64, stored", MakeZip({{"a/13.csv", csv, 0}}, true), "a/13.csv"},
      {"a UTF-8 name", MakeZip({{utf8Name, csv, 8, 0x0800}}), utf8Name},
      // 0x5C as a second byte is no folder: the leaf keeps it.
      {"a code page 932 name", MakeZip({{cp932Name, csv, 8}}), cp932AsUtf8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TTempDir dir;
    WriteBytes(dir.File("in.zip"), row.archive);
    TSourceText source = TSourceText::Open(dir.File("in.zip"));
    EXPECT_EQ(source.DisplayName(), source.File().FullName() + kSeparator + platform::PlatformText(row.shown));
    TTextLines lines;
    const platform::TFileBytes text = source.Drain(lines);
    EXPECT_EQ(std::string(text.data.get(), text.size), csv);
    EXPECT_EQ(lines.count, CountSourceLines(csv));
  }
  TZipEntry entry;
  entry.name = cp932Name;
  EXPECT_EQ(EntryLeafName(entry), platform::PlatformText("13_\xe8\xa1\xa8.csv"));
  for (const char* name : {"a\\..\\..\\x.csv", "C:x.csv", "../x.csv"}) {
    entry.name = name;
    EXPECT_EQ(EntryLeafName(entry), "x.csv") << name;
  }
}

TEST(ZipTest, CommandLineSourcesOfAFolderTakeEachCsvOfAnArchiveThatHoldsSeveral) {
  TTempDir dir;
  const std::string folder = dir.File("dl");
  std::filesystem::create_directory(folder);
  const std::string csv = Sample();
  WriteBytes(dir.File("dl/a.zip"), MakeZip({{"x/2.csv", csv}, {"x/1.CSV", csv}, {"x/f.html", "<html/>"}}));
  WriteBytes(dir.File("dl/b.csv"), csv);
  WriteBytes(dir.File("dl/c.ZIP"), MakeZip({{"c/13.csv", csv}}));
  WriteBytes(dir.File("dl/d.zip"), "not an archive");
  WriteBytes(dir.File("dl/notes.txt"), "notes");
  const std::string in = folder + kSeparator;
  std::vector<TSourceName> expected = {in + "a.zip", in + "a.zip", in + "b.csv", in + "c.ZIP", in + "d.zip"};
  expected[0].entry = "x/1.CSV";
  expected[0].label = in + "a.zip" + kSeparator + "x/1.CSV";
  expected[0].leaf = "1.CSV";
  expected[1].entry = "x/2.csv";
  expected[1].label = in + "a.zip" + kSeparator + "x/2.csv";
  expected[1].leaf = "2.csv";
  EXPECT_EQ(ExpandSource(folder), expected);
  EXPECT_EQ(ExpandSource(folder, false),
            (std::vector<TSourceName>{in + "a.zip", in + "b.csv", in + "c.ZIP", in + "d.zip"}));
  EXPECT_EQ(DefaultDestination(expected[0]), in + "1.mif");
  EXPECT_EQ(DefaultDestination(expected[3]), in + "c.mif");
  // Each entry reads as its own source; the same entry twice is one source given twice.
  const TSourceHead head = ReadSourceHead(expected[1]);
  EXPECT_EQ(head.textSize, csv.size());
  EXPECT_EQ(FindSameSources({expected[0], expected[1], expected[0]}), (std::vector<std::vector<std::size_t>>{{0, 2}}));
}

// An archive's entries come in the byte order of their names as code page 932, whether they
// are stored in it or in UTF-8, as a folder's files do: 京都, 大阪, 東京, 北海道.
TEST(ZipTest, EntriesComeInTheOrderOfTheirCodePage932Names) {
  const std::string csv = Sample();
  const std::string kyoto = "\xe4\xba\xac\xe9\x83\xbd.csv";
  const std::string osaka = "\x91\xe5\x8d\xe3.csv";  // in code page 932
  const std::string tokyo = "\xe6\x9d\xb1\xe4\xba\xac.csv";
  const std::string hokkaido = "\xe5\x8c\x97\xe6\xb5\xb7\xe9\x81\x93.csv";
  TTempDir dir;
  WriteBytes(dir.File("cities.zip"), MakeZip({{hokkaido, csv, 8, 0x0800},
                                              {tokyo, csv, 8, 0x0800},
                                              {osaka, csv, 8},
                                              {kyoto, csv, 8, 0x0800}}));
  std::vector<std::string> entries;
  for (const TSourceName& source : ExpandSource(dir.File("cities.zip"))) entries.push_back(source.entry);
  EXPECT_EQ(entries, (std::vector<std::string>{kyoto, osaka, tokyo, hokkaido}));
}

#ifndef _WIN32
// Windows keeps writers off an open source; elsewhere a change is found when the text ends.
TEST(ZipTest, AnArchiveChangedWhileItsEntryIsReadIsRefused) {
  TTempDir dir;
  std::string csv = Sample();
  while (csv.size() < 1000000) csv += csv.substr(csv.find('\n') + 1);
  WriteBytes(dir.File("in.zip"), MakeZip({{"13.csv", csv, 8}}));
  TSourceText source = TSourceText::Open(dir.File("in.zip"));
  char buffer[4096];
  ASSERT_NE(source.Stream().Read(buffer, sizeof buffer), 0u);
  std::ofstream(dir.File("in.zip"), std::ios::binary | std::ios::app) << "more";
  try {
    while (source.Stream().Read(buffer, sizeof buffer) != 0) {
    }
    ADD_FAILURE() << "read to its end";
  } catch (const EFOpenError& error) {
    EXPECT_NE(error.Message().find("読み込み中に変更された"), std::string::npos) << error.Message();
  }
}
#endif

}  // namespace
}  // namespace pelmora
