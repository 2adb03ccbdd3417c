/*
 * Checks the provenance pieces of a report: the edition read from the publisher's file and entry
 * names, the credit line built from it, SHA-256 digests of texts, files and archives, JSON text
 * escaping, ISO times and report file names. The digest checks run the same million bytes three
 * ways (a file through FileSha256, a file list through TFileHasher, blocks posted to TTextSha256),
 * so all three must agree with Sha256Hex. The file tests work in a temporary directory that is
 * removed with its TTempDir.
 */
#include "Provenance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Errors.h"
#include "Json.h"
#include "Report.h"
#include "Sha256.h"
#include "TestSupport.h"
#include "ZipWriter.h"

namespace pelmora {
namespace {

using test::TTempDir;
using test::WriteBytes;

TEST(ProvenanceTest, TheEditionIsReadFromThePublishersNames) {
  struct TRow {
    const char* file;
    const char* entry;
    std::optional<TEdition> edition;
  };
  // The rows with no edition show that the name must match as a whole: five digits, a dash, a
  // two-part number and exactly one letter, at the start of the last path part ("x13000" fails,
  // "/dl/13000-22.0a" passes even without ".zip"). The entry path is read only when the file name
  // itself yields no edition.
  const TRow rows[] = {
      {"13000-22.0a.zip", "", TEdition{"22.0a", 2023}},
      {"13101-22.0a.zip", "", TEdition{"22.0a", 2023}},
      {"01000-17.0b.zip", "", TEdition{"17.0b", 0}},  // the district level's letter: no year told
      {"/dl/13000-22.0a", "", TEdition{"22.0a", 2023}},
      {"downloads.zip", "13000-21.0a/13_2022.CSV", TEdition{"21.0a", 2022}},
      {"13000-22.0a.zip", "13000-21.0a/13_2022.CSV", TEdition{"22.0a", 2023}},  // the file's name first
      {"tokyo.csv", "", std::nullopt},
      {"13_2023.csv", "", std::nullopt},
      {"1300-22.0a.zip", "", std::nullopt},
      {"13000-22.0.zip", "", std::nullopt},
      {"13000-22.0ab.zip", "", std::nullopt},
      {"x13000-22.0a.zip", "", std::nullopt},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.file) + " " + row.entry);
    EXPECT_EQ(ParseEdition(row.file, row.entry), row.edition);
  }
}

TEST(ProvenanceTest, TheCreditLineNamesTheDataTheMinistryTheEditionAndTheFile) {
  EXPECT_EQ(CreditLine(false, TEdition{"22.0a", 2023}, "13000-22.0a.zip"),
            "街区レベル位置参照情報 国土交通省 22.0a (2023年度) 13000-22.0a.zip");
  // A true first argument switches to the district-level data name, and year 0 leaves out the
  // bracketed year while keeping the edition.
  EXPECT_EQ(CreditLine(true, TEdition{"17.0b", 0}, "01000-17.0b.zip"),
            "大字・町丁目レベル位置参照情報 国土交通省 17.0b 01000-17.0b.zip");
  // With no edition, only the data name, the ministry and the file name remain.
  EXPECT_EQ(CreditLine(false, std::nullopt, "tokyo.csv"), "街区レベル位置参照情報 国土交通省 tokyo.csv");
}

TEST(ProvenanceTest, Sha256OfTextsFilesAndArchives) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const TTempDir dir;
  // A CSV longer than the hasher's chunk: a million "a", the standard's long vector.
  WriteBytes(dir.File("a.csv"), std::string(1000000, 'a'));
  EXPECT_EQ(FileSha256(dir.File("a.csv")), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // An archive is hashed as the file it is, not as its entry's text.
  const std::string zip = test::MakeZip({test::TZipItem("13000-22.0a/13_2023.csv", "abc")});
  WriteBytes(dir.File("13000-22.0a.zip"), zip);
  TFileHasher hasher;
  // Results come back in the order the files were given; the missing file gives an empty string in
  // its place, not an exception.
  hasher.Start({dir.File("13000-22.0a.zip"), dir.File("missing.csv"), dir.File("a.csv")});
  const std::vector<std::string> hashes = hasher.Results();
  ASSERT_EQ(hashes.size(), 3u);
  EXPECT_EQ(hashes[0], Sha256Hex(zip));
  EXPECT_NE(hashes[0], Sha256Hex("abc"));
  EXPECT_EQ(hashes[1], "");
  EXPECT_EQ(hashes[2], "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // The same text handed over in blocks as a run reads them, each taken before it is reused.
  const std::string text(1000000, 'a');
  TTextSha256 blocks;
  std::uint64_t ticket = 0;
  // 1,000,000 bytes in 65536-byte blocks is 15 full blocks and a last block of 16,960 bytes, so
  // the short tail must be hashed too. Only the last ticket is waited on.
  for (std::size_t at = 0; at < text.size(); at += 65536) ticket = blocks.Post(std::string_view(text).substr(at, 65536));
  blocks.WaitTaken(ticket);
  EXPECT_EQ(blocks.Finish(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // More blocks in flight than its ring holds wait for room, and none is lost.
  std::vector<std::string> many(1000, "a");
  TTextSha256 waiting;
  // A thousand one-byte blocks are posted with no wait at all, so Finish itself must drain every
  // block still queued.
  for (const std::string& block : many) waiting.Post(block);
  EXPECT_EQ(waiting.Finish(), Sha256Hex(std::string(1000, 'a')));
}

TEST(ProvenanceTest, JsonTextsAreEscapedAndKeptUtf8) {
  struct TRow {
    const char* name;
    std::string text;
    std::string json;
  };
  // Each byte that is not valid UTF-8 becomes the same three-byte replacement sequence on its own:
  // two bad bytes give two, and the surrogate's three bytes give three. Every value ends with a
  // newline.
  const TRow rows[] = {
      {"plain", "abc", "\"abc\"\n"},
      {"Japanese", "東京都", "\"東京都\"\n"},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"\n"},
      {"controls", std::string("\t\n\x01", 3), "\"\\t\\n\\u0001\"\n"},
      {"no UTF-8", "\x93\x8c", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"\n"},
      {"a surrogate's bytes", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TJsonWriter json;
    json.String(row.text);
    EXPECT_EQ(json.Text(), row.json);
  }
  TJsonWriter nested;
  nested.BeginObject();
  nested.Key("lines");
  nested.IntArray({2, 3});
  nested.Key("extent");
  nested.Number(35.681236);
  nested.Key("none");
  nested.BeginObject();
  nested.EndObject();
  nested.EndObject();
  // Objects are indented by two spaces per level, an integer array stays on one line, and an empty
  // object is written as {} with no line break.
  EXPECT_EQ(nested.Text(), "{\n  \"lines\": [2, 3],\n  \"extent\": 35.681236,\n  \"none\": {}\n}\n");
}

TEST(ProvenanceTest, TimesAndReportNames) {
  // The argument is seconds since 1970 in UTC; 951782400 lands on the leap day of 2000, and -1
  // must step back into the previous day and year.
  EXPECT_EQ(IsoTime(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(IsoTime(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(IsoTime(1703980799), "2023-12-30T23:59:59Z");
  EXPECT_EQ(IsoTime(-1), "1969-12-31T23:59:59Z");
  struct TRow {
    const char* given;
    const char* json;
    const char* svg;
  };
  // A final ".json" is dropped whatever its case before both extensions are added ("REPORT.JSON"
  // gives "REPORT.json"); any other extension, such as ".report", is kept. A name that is only
  // ".json" keeps it and gives ".svg" beside it.
  const TRow rows[] = {
      {"report", "report.json", "report.svg"},
      {"report.json", "report.json", "report.svg"},
      {"REPORT.JSON", "REPORT.json", "REPORT.svg"},
      {"out/2023.report", "out/2023.report.json", "out/2023.report.svg"},
      {".json", ".json", ".svg"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.given);
    const auto [json, svg] = ReportFileNames(row.given);
    EXPECT_EQ(json, row.json);
    EXPECT_EQ(svg, row.svg);
  }
}

TEST(ProvenanceTest, AReportFileReplacesItsNameOnlyWhenWritten) {
  const TTempDir dir;
  const std::string name = dir.File("r.json");
  WriteBytes(name, "old");
  // The existing file's content is replaced whole.
  WriteFileAtomically(name, "{}\n");
  EXPECT_EQ(test::ReadBytes(name), "{}\n");
  // A missing directory makes the write throw EInOutError rather than create the directory.
  EXPECT_THROW(WriteFileAtomically(dir.File("missing/r.json"), "{}"), EInOutError);
  std::size_t files = 0;
  // Counting every entry after both calls shows neither the success nor the failure leaves a
  // temporary file behind.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file stays
}

}  // namespace
}  // namespace pelmora
