/*
 * End-to-end tests of the conversion command's --report option. Each test copies a fixture CSV
 * into a fresh temporary directory and runs the converter binary through the shell with Convert.
 * It then checks the exit code, the captured stdout and stderr, and the JSON and SVG report
 * written beside them. One test compares the whole JSON with a stored expected report after Masked
 * blanks the machine's names and times; the others search the JSON for exact substrings such as
 * hashes, statuses and failure messages.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Report.h"
#include "Sha256.h"
#include "TestSupport.h"
#include "ZipWriter.h"

namespace pelmora {
namespace {

using test::ReadBytes;
using test::TTempDir;
using test::WriteBytes;

// A source with one of each known fault, and its report with names and times masked.
const std::string kFaults = PELMORA_TEST_DATA_DIR "/report-faults.csv";
const std::string kFaultsReport = PELMORA_TEST_DATA_DIR "/report-faults.json";

struct TResult {
  // Stays -1 when the process did not exit normally, for example when a signal killed it.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Wraps an argument in single quotes for the POSIX shell. Each embedded single quote becomes '\''
// (close, escaped quote, reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (const char c : arg) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs pelmora-convert with `args` in `dir`, stdout and stderr caught.
TResult Convert(const TTempDir& dir, const std::vector<std::string>& args) {
  // The command first changes into the directory, so relative source names and outputs such as
  // r.json resolve there.
  std::string command = std::string("cd ").append(Quote(dir.Path().string())).append(" && ").append(Quote(PELMORA_CONVERT));
  for (const std::string& arg : args) command.append(" ").append(Quote(arg));
  // Stdin comes from /dev/null, so the program cannot wait on the terminal. Its output goes to
  // files that are read back once it ends.
  command += " >stdout.txt 2>stderr.txt </dev/null";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, which WIFEXITED and WEXITSTATUS unpack into the exit code.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(dir.File("stdout.txt")), ReadBytes(dir.File("stderr.txt"))};
}

// The report with the values that name this machine's files and times replaced.
std::string Masked(const std::string& json) {
  // Group 1 keeps the key and the ": " after it. Only the quoted string that follows is replaced
  // with "…", so numbers and every other key stay for the comparison.
  static const std::regex kNamed(R"re(("(name|modified|created|output|program)": )"[^"]*")re");
  return std::regex_replace(json, kNamed, "$1\"…\"");
}

TEST(ReportTest, TheFaultFixturesReportIsTheExpectedOneAndItsFaultsAreTold) {
  const TTempDir dir;
  WriteBytes(dir.File("13000-22.0a.csv"), ReadBytes(kFaults));
  const TResult result = Convert(dir, {"--plane", "auto", "--report", "r", "13000-22.0a.csv"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(Masked(ReadBytes(dir.File("r.json"))), ReadBytes(kFaultsReport));
  // The run names the zone it picked for --plane auto, then the output with its record count, then
  // one line for each kind of fault with its count, and ends with the two report files.
  EXPECT_EQ(result.out,
            "13000-22.0a.csv: 座標系 9\n"
            "変換しました。 13000-22.0a.mif (13 件)\n"
            "日本の範囲外の座標: 1 件\n"
            "緯度と経度が入れ替わった座標: 1 件\n"
            "都道府県の座標系でない座標系番号: 1 件\n"
            "緯度経度から 1 m を超えて離れた平面直角座標: 1 件\n"
            "単純な番号でない街区符号・地番 (情報): 2 件\n"
            "削除の履歴フラグ (3) のレコード: 1 件\n"
            "途中にあるヘッダー行: 1 件\n"
            "重複した住所: 2 件 (座標の異なるもの 1 件)\n"
            "レポート: r.json, r.svg\n");
  EXPECT_NE(ReadBytes(dir.File("r.svg")).find("<svg"), std::string::npos);
  // --quiet keeps only the report's names; a name with .json gives the same pair.
  const TResult quiet = Convert(dir, {"-q", "--plane", "auto", "--report", "r.json", "13000-22.0a.csv"});
  EXPECT_EQ(quiet.out, "レポート: r.json, r.svg\n");
}

// The same source is converted with and without --report. The .mif and .mid bytes must match and
// stderr must be identical. The reported stdout must begin with the plain stdout, so the report
// adds lines only after it.
TEST(ReportTest, WithoutAReportTheOutputAndTheTerminalAreAsBefore) {
  const TTempDir dir;
  WriteBytes(dir.File("a.csv"), ReadBytes(kFaults));
  const TResult plain = Convert(dir, {"a.csv"});
  const std::string mif = ReadBytes(dir.File("a.mif"));
  const std::string mid = ReadBytes(dir.File("a.mid"));
  const TResult reported = Convert(dir, {"--report", "r", "a.csv"});
  EXPECT_EQ(ReadBytes(dir.File("a.mif")), mif);
  EXPECT_EQ(ReadBytes(dir.File("a.mid")), mid);
  EXPECT_EQ(reported.err, plain.err);
  EXPECT_EQ(reported.out.substr(0, plain.out.size()), plain.out);
  // The plain run prints no duplicate-address line; that count appears only when a report is asked
  // for.
  EXPECT_EQ(plain.out.find("重複"), std::string::npos);
}

TEST(ReportTest, AFailedRunStillWritesItsReportNamingTheFailure) {
  const TTempDir dir;
  WriteBytes(dir.File("a.csv"), ReadBytes(kFaults));
  struct TRow {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* failure;
  };
  // Exit code 1 covers a --strict warning and a missing source, and 2 covers an unknown --where
  // field. Each run must still write r.json with succeeded false and the failure text, a complete
  // SVG, and the report line.
  const TRow rows[] = {
      {"a warning under --strict", {"--strict", "--report", "r", "a.csv"}, 1, "警告があるため出力しませんでした (--strict)"},
      {"a source that is not there", {"--report", "r", "a.csv", "missing.csv"}, 1, "missing.csv"},
      {"an unknown field", {"--where", "x=1", "--report", "r", "a.csv"}, 2, "(--where x=1)"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Removing r.json before each row keeps the previous row's report from passing this row's
    // checks.
    std::filesystem::remove(dir.File("r.json"));
    const TResult result = Convert(dir, row.args);
    EXPECT_EQ(result.exitCode, row.exitCode);
    const std::string json = ReadBytes(dir.File("r.json"));
    EXPECT_NE(json.find("\"succeeded\": false"), std::string::npos) << json;
    const std::size_t failures = json.find("\"failures\": [");
    ASSERT_NE(failures, std::string::npos);
    // The search starts at the failures array, so the text must appear inside or after it, not
    // earlier in the report.
    EXPECT_NE(json.find(row.failure, failures), std::string::npos) << json;
    EXPECT_NE(ReadBytes(dir.File("r.svg")).find("</svg>"), std::string::npos);
    EXPECT_NE(result.out.find("レポート: r.json, r.svg"), std::string::npos);
  }
  // The source that failed under --strict is named failed, with its message.
  Convert(dir, {"--strict", "--report", "r", "a.csv"});
  const std::string json = ReadBytes(dir.File("r.json"));
  // The substring fixes the status and failure keys on consecutive lines with six-space indent, so
  // it checks the layout as well as the values.
  EXPECT_NE(json.find("\"status\": \"failed\",\n      \"failure\": \"警告があるため"), std::string::npos) << json;
}

TEST(ReportTest, AnArchiveIsHashedAsItsFileAndItsEntryNamed) {
  const TTempDir dir;
  // The archive holds the CSV and an XML entry. The report must hash and size the zip file as a
  // whole, name the CSV entry, and build the credit line from the archive name.
  const std::string zip = test::MakeZip({test::TZipItem("13000-22.0a/13_2023.csv", ReadBytes(kFaults)),
                                         test::TZipItem("13000-22.0a/13000-22.0a.xml", "<x/>")});
  WriteBytes(dir.File("13000-22.0a.zip"), zip);
  const TResult result = Convert(dir, {"-q", "--report", "r", "13000-22.0a.zip"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string json = ReadBytes(dir.File("r.json"));
  for (const std::string& part : {std::string("\"entry\": \"13000-22.0a/13_2023.csv\""), "\"sha256\": \"" + Sha256Hex(zip) + "\"",
                                  "\"size\": " + std::to_string(zip.size()),
                                  std::string("\"credit\": \"街区レベル位置参照情報 国土交通省 22.0a (2023年度) 13000-22.0a.zip\"")}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
}

TEST(ReportTest, EverySourceIsHashedAsItsFileHoweverFarItWasRead) {
  // A plain file read as code page 932 is hashed from the blocks the run reads (several of
  // them here), the others read again: UTF-8 text, an archive, a source the run stopped in
  // (a NUL near its end) and one it never came to.
  const TTempDir dir;
  const std::string faults = ReadBytes(kFaults);
  // header is the first line with its newline, and record is the second line with its newline.
  const std::string header = faults.substr(0, faults.find('\n') + 1);
  const std::string record = faults.substr(header.size(), faults.find('\n', header.size()) + 1 - header.size());
  std::string large = header;
  while (large.size() < (std::size_t{5} << 20)) large += record;
  std::string nul = large;
  // The NUL goes three bytes before the end, inside the last record, so the run stops in this
  // source close to its end.
  nul.insert(nul.size() - 3, 1, '\0');
  const std::string utf8 =
      "都道府県名,市区町村名,大字・丁目名,小字・通称名,街区符号・地番,座標系番号,Ｘ座標,Ｙ座標,緯度,経度,住居表示フラグ,代表フラグ,"
      "更新前履歴フラグ,更新後履歴フラグ\r\n東京都,千代田区,丸の内一丁目,,1,9,-35363.2,-5992.9,35.681236,139.767125,0,1,0,0\r\n";
  const std::string zip = test::MakeZip({test::TZipItem("13000-22.0a/13_2023.csv", faults)});
  // The order matters: after.csv follows nul.csv, so it is a source the run never reaches, yet it
  // must still be hashed.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"large.csv", large}, {"utf8.csv", utf8}, {"13000-22.0a.zip", zip}, {"nul.csv", nul}, {"after.csv", faults}};
  std::vector<std::string> args = {"-q", "--merge", "-o", "m.mif", "--report", "r"};
  for (const auto& [name, bytes] : files) {
    WriteBytes(dir.File(name), bytes);
    args.push_back(name);
  }
  const TResult result = Convert(dir, args);
  // Exit code 1 comes from the run stopping at the NUL. Each source's full-file SHA-256 must
  // appear in the report all the same.
  EXPECT_EQ(result.exitCode, 1) << result.err;
  const std::string json = ReadBytes(dir.File("r.json"));
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    EXPECT_NE(json.find("\"sha256\": \"" + Sha256Hex(bytes) + "\""), std::string::npos) << json;
  }
}

TEST(ReportTest, AReportThatCannotBeWrittenFailsTheCommand) {
  const TTempDir dir;
  WriteBytes(dir.File("a.csv"), ReadBytes(kFaults));
  // The report path points into a folder that does not exist, so the command must fail with exit
  // code 1. Stderr names r.json, and stdout prints no report line.
  const TResult result = Convert(dir, {"--report", "no/such/folder/r", "a.csv"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("no/such/folder/r.json: "), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("レポート:"), std::string::npos);
}

}  // namespace
}  // namespace pelmora
