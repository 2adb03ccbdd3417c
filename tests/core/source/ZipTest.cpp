#include "Zip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Errors.h"
#include "Platform.h"
#include "Source.h"
#include "TestSupport.h"
#include "ZipWriter.h"
#include "batch.h"
#include "conversion.h"

namespace pelmora {
namespace {

using test::kOriginalHeader;

using test::MakeZip;
using test::ReadBytes;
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
        EXPECT_NE(error.Message().find(platform::TSourceFile::Open(dir.File("in.zip")).FullName()), std::string::npos);
      }
    }
    EXPECT_EQ(ReadBytes(dir.File("old.mif")), "old mif");
    EXPECT_EQ(ReadBytes(dir.File("old.mid")), "old mid");
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.mif")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.mid")));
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
    const platform::TFileBytes text = source.Drain();
    EXPECT_EQ(std::string(text.data.get(), text.size), csv);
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
