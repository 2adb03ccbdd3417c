/*
 * Runs the converter named by PELMORA_CONVERT as a child process and checks, from outside, its
 * exit codes, the exact text of its stdout and stderr, and the MIF/MID pairs it writes. Most tests
 * go through RunProgram, which builds one shell command with every word single-quoted by Quote and
 * catches stdout and stderr in stdout.txt and stderr.txt inside the test's TTempDir, so a Listing
 * of that folder taken afterwards includes those two names. Tests that need a pid to signal, a
 * closed pipe or a terminal start the program with posix_spawn instead, through StartConvert or
 * directly, and wait with waitpid; the pseudo-terminal's bytes are turned back into what a user
 * would see by ScreenLines and ProgressFrames. Sources are cut from the sample by SampleLines,
 * SamplePart and ManyRecords, and results are mostly judged by comparing the bytes of two runs
 * that should agree.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TextFile.h"

#include "TestSupport.h"
#include "ZipWriter.h"

namespace pelmora {
namespace {

using test::kOriginalHeader;

using test::ReadBytes;
using test::TTempDir;
using test::WriteBytes;

// The district-level fixture: the real header and four records.
const std::string kDistrict = PELMORA_TEST_DATA_DIR "/district.csv";


// The outcome of one shell run: exitCode is the exit status when the wait status shows a normal
// exit and -1 otherwise; out and err hold everything the run wrote to stdout and stderr.
struct TResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Wraps `arg` in single quotes for the POSIX shell, inside which no byte is special except the
// quote itself; each embedded quote closes the string, adds a backslash-escaped quote and reopens
// it. Example: it's becomes 'it'\''s', which the shell reads back as the four bytes it's.
std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) {
    if (c == '\'') {
      quoted.append("'\\''");
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

// Runs `program` with `args` through the shell, with stdout and stderr caught in files.
TResult RunProgram(const TTempDir& dir, const std::string& program, const std::vector<std::string>& args) {
  // Every word, the program included, is quoted, so paths with blanks or Japanese names reach the
  // program as one argument each.
  std::string command = Quote(program);
  for (const auto& arg : args) command.append(" ").append(Quote(arg));
  const std::string out = dir.File("stdout.txt");
  const std::string err = dir.File("stderr.txt");
  // The redirections come after the arguments: stdout and stderr go to files in `dir`, truncated
  // by each run, so neither is a terminal and no progress line is drawn; stdin is /dev/null, so a
  // program that reads it meets end of file at once instead of waiting on the test's own input.
  command.append(" >").append(Quote(out)).append(" 2>").append(Quote(err)).append(" </dev/null");
  const int status = std::system(command.c_str());
  // std::system returns a wait status, so WEXITSTATUS is taken only when WIFEXITED holds; the two
  // files are read back only after the shell has finished.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(out), ReadBytes(err)};
}

// Runs the converter built as PELMORA_CONVERT with `args` through RunProgram, so its output files
// land in `dir`.
TResult Convert(const TTempDir& dir, const std::vector<std::string>& args) {
  return RunProgram(dir, PELMORA_CONVERT, args);
}

// With --plane auto the zone comes from the first record: stdout names it (6) after the source,
// then gives the completion line with the destination and its 300 records. The CoordSys line
// checked below carries the origin written for that zone, longitude 136 and latitude 36, with
// scale 0.9999.
TEST(CliTest, ConvertsTheSampleInTheZoneItsFirstRecordNames) {
  TTempDir dir;
  const std::string dest = dir.File("sample.mif");
  const TResult result = Convert(dir, {"--plane", "auto", "-o", dest, PELMORA_SAMPLE});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, std::string(PELMORA_SAMPLE) + ": 座標系 6\n変換しました。 " + dest +
                            " (300 件)\n");
  // No terminal, so no progress line; the sample's records lie in several zones, and their
  // made-up X/Y lie far from their latitude/longitude.
  EXPECT_EQ(result.err, "pelmora-convert: " + std::string(PELMORA_SAMPLE) +
                            ": 警告: 座標系番号が出力の座標系 (6) と異なるレコードが 250 件あります (行 3, 5, 6, 7, 8 ほか)\n"
                            "pelmora-convert: " + std::string(PELMORA_SAMPLE) +
                            ": 警告: 平面直角座標が緯度経度から 1 m 以上離れているレコードが 300 件あります "
                            "(行 2, 3, 4, 5, 6 ほか、最大 266411.3 m は行 295)\n");
  const std::string mif = ReadBytes(dest);
  EXPECT_NE(mif.find("CoordSys Earth Projection 8, 33, \"m\", 136, 36, 0.9999, 0, 0\r\n"),
            std::string::npos);
  // The MID takes the MIF's path with its own extension, here sample.mid beside sample.mif.
  EXPECT_EQ(ReadBytes(dir.File("sample.mid")).size() > 0, true);
}

TEST(CliTest, DestinationDefaultsBesideEachSourceAndFailuresDoNotStopTheRest) {
  TTempDir dir;
  // Eleven fields, as the original layout has them: four empty texts, zone 9, X 1, Y 2, latitude
  // 35.5, longitude 139 and two more numbers. Without -o each source gets its pair beside it under
  // its own stem.
  WriteBytes(dir.File("a.csv"), kOriginalHeader + "\r\n,,,,9,1,2,35.5,139,1,0\r\n");
  WriteBytes(dir.File("b.csv"), kOriginalHeader + "\r\n,,,,9,1,2,36,140,1,0\r\n");
  const TResult result =
      Convert(dir, {"--quiet", "--datum", "152", dir.File("a.csv"), dir.File("missing.csv"),
                    dir.File("b.csv")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  // The message names the file: it is named once.
  EXPECT_EQ(result.err, "pelmora-convert: ファイル \"" + dir.File("missing.csv") +
                            "\". 指定されたファイルが見つかりません は開けません.\n");
  // --datum 152 shows in the lat/long CoordSys line; b's Point is longitude before latitude, 140
  // 36 from latitude 36 and longitude 140.
  EXPECT_NE(ReadBytes(dir.File("a.mif")).find("CoordSys Earth Projection 1, 152\r\n"), std::string::npos);
  EXPECT_NE(ReadBytes(dir.File("b.mif")).find("Point 140.00000000 36.00000000\r\n"), std::string::npos);
  // Empty text fields are written as quoted empty strings and numbers bare, each MID row ending in
  // CRLF.
  EXPECT_EQ(ReadBytes(dir.File("a.mid")), "\"\",\"\",\"\",\"\",9,1,2,35.5,139,1,0\r\n");
}

TEST(CliTest, SeveralSourcesWithoutAMergeEndWithATotal) {
  TTempDir dir;
  WriteBytes(dir.File("a.csv"), kOriginalHeader + "\r\n,,,,9,1,2,35.5,139,1,0\r\n");
  WriteBytes(dir.File("b.csv"), kOriginalHeader + "\r\n,,,,9,1,2,36,140,1,0\r\n");
  std::filesystem::create_directories(dir.File("two"));
  std::filesystem::create_directories(dir.File("empty"));
  WriteBytes(dir.File("two/c.csv"), kOriginalHeader + "\r\n,,,,9,1,2,36,140,1,0\r\n");
  // The folder `two` holds one CSV and one archive of one CSV, so it stands for two sources;
  // `empty` holds neither and counts as one failed source in its row.
  WriteBytes(dir.File("two/d.zip"), test::MakeZip({{"d/d.csv", kOriginalHeader + "\r\n,,,,9,1,2,36,140,1,0\r\n"}}));
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string total;  // the last line on stdout; empty: no total
  };
  const Row rows[] = {
      {"all converted", {dir.File("a.csv"), dir.File("b.csv")}, 0, "2 個のファイルを変換しました (失敗 0)"},
      {"one missing", {dir.File("a.csv"), dir.File("missing.csv"), dir.File("b.csv")}, 1,
       "2 個のファイルを変換しました (失敗 1)"},
      {"a folder stands for its files", {dir.File("two")}, 0, "2 個のファイルを変換しました (失敗 0)"},
      {"a folder with nothing to convert fails", {dir.File("empty"), dir.File("a.csv")}, 1,
       "1 個のファイルを変換しました (失敗 1)"},
      {"one source has its completion only", {dir.File("a.csv")}, 0, ""},
      {"a merge is one pair", {"--merge", "-o", dir.File("m.mif"), dir.File("a.csv"), dir.File("b.csv")}, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TResult result = Convert(dir, row.args);
    EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
    // Stops the row when stdout is empty or does not end in a newline, since the search for the
    // last line below relies on a final newline.
    ASSERT_TRUE(result.out.ends_with("\n")) << result.out;
    // Finds the break before the last line: starting the search at size()-2 skips the final
    // newline. Example: "x\ny\n" has size 4, rfind from index 2 finds 1, and lastLine is "y\n";
    // with a single line rfind gives npos and the whole of stdout is the last line.
    const std::size_t last = result.out.rfind('\n', result.out.size() - 2);
    const std::string lastLine = result.out.substr(last == std::string::npos ? 0 : last + 1);
    if (row.total.empty()) {
      // rfind with position 0 is a prefix test: it returns 0 only when the last line starts with
      // the completion text.
      EXPECT_EQ(lastLine.rfind("変換しました。 ", 0), 0u) << result.out;
    } else {
      EXPECT_EQ(lastLine, row.total + "\n");
    }
  }
  // Quiet is quiet.
  EXPECT_EQ(Convert(dir, {"-q", dir.File("a.csv"), dir.File("missing.csv")}).out, "");
}

TEST(CliTest, AFailingSourceIsNamedOnceByItsFullName) {
  TTempDir dir;
  std::filesystem::create_directories(dir.File("sub"));
  std::filesystem::create_directories(dir.File("real/deep"));
  std::filesystem::create_directory_symlink(dir.File("real/deep"), dir.File("link"));
  WriteBytes(dir.File("damaged.zip"), "PK\x03\x04 not an archive");
  // 緯度 and 経度 exchanged, and 代表フラグ renamed, so that the names cannot be read either.
  const std::string sample = ReadBytes(PELMORA_SAMPLE);
  // `header` is the first CRLF-terminated line and `record` the second, both without their line
  // ends.
  const std::size_t headerEnd = sample.find("\r\n");
  std::string header = sample.substr(0, headerEnd);
  const std::string record = sample.substr(headerEnd + 2, sample.find("\r\n", headerEnd + 2) - headerEnd - 2);
  const std::string ido = "\"\x88\xdc\x93\x78\"";   // "緯度"
  const std::string keido = "\"\x8c\x6f\x93\x78\"";  // "経度"
  // The three replacements swap the two quoted names through a placeholder: the first becomes "@",
  // the second becomes the first, and "@" becomes the second, so each name stands where the other
  // belongs.
  header.replace(header.find(ido), ido.size(), "\"@\"");
  header.replace(header.find(keido), keido.size(), ido);
  header.replace(header.find("\"@\""), 3, keido);
  // Replaces the first three bytes of the flag's quoted name, starting at its opening quote, with
  // a quote and R, so the header can be matched neither by position nor by the names it holds.
  header.replace(header.find("\"\x91\xe3\x95\x5c"), 3, "\"R");
  WriteBytes(dir.File("misplaced.csv"), header + "\r\n" + record + "\r\n");
  const std::string missing = "\". 指定されたファイルが見つかりません は開けません.\n";
  const std::string damaged = "\" は途中で切れているか壊れている zip ファイルのため読み込めません.\n";
  struct Row {
    const char* name;
    std::string argument;
    std::string err;  // after "pelmora-convert: ファイル \""
  };
  const Row rows[] = {
      {"a folder and back", dir.File("sub/../missing.csv"), dir.File("missing.csv") + missing},
      {"a name from the current folder", "sub/./../missing.csv", dir.File("missing.csv") + missing},
      {"doubled slashes", dir.Path().string() + "//sub//../missing.csv", dir.File("missing.csv") + missing},
      // Back from a link is where the link leads, as the system goes.
      {"back from a link", dir.File("link/../missing.csv"), dir.File("real/missing.csv") + missing},
      {"back from a folder that is not there stays", dir.File("none/../missing.csv"),
       dir.File("none/../missing.csv") + missing},
      {"an archive that is damaged", "sub/../damaged.zip", dir.File("damaged.zip") + damaged},
      {"a header that is refused", "sub/../misplaced.csv",
       dir.File("misplaced.csv") + "\" のヘッダー行は項目の順序が公開元の形式と異なり、項目名でも読めないため"
                                   "変換できません (位置の異なる項目: 経度, 緯度)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The converter runs from inside `dir` through sh -c: $0 is the folder to enter and $@ the
    // converter with its arguments, so relative sources such as sub/./../missing.csv resolve
    // against the temporary folder, and exec makes the shell's exit code the converter's own.
    const TResult result = RunProgram(dir, "sh", {"-c", "cd \"$0\" && exec \"$@\"", dir.Path().string(),
                                                  PELMORA_CONVERT, "-q", row.argument});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "pelmora-convert: ファイル \"" + row.err);
  }
}

TEST(CliTest, PlaneZoneIsHandedToTheRunAsGiven) {
  TTempDir dir;
  // The one-word header "h" is not one the layouts have and is skipped; the record's X is -350 and
  // Y is -60.5, and the Point is written easting first, so -60.5 then -350. A given zone is used
  // even though the record names zone 9, and a leading + is accepted; only the CoordSys origin
  // changes with the zone.
  WriteBytes(dir.File("a.csv"), "h\r\n,,,,9,-350,-60.5\r\n");
  struct Row {
    const char* zone;
    const char* coordSys;
  };
  const Row rows[] = {{"7", "CoordSys Earth Projection 8, 33, \"m\", 137.166666, 36, 0.9999, 0, 0\r\n"},
                      {"1", "CoordSys Earth Projection 8, 33, \"m\", 129.5, 33, 0.9999, 0, 0\r\n"},
                      {"+19", "CoordSys Earth Projection 8, 33, \"m\", 154, 26, 0.9999, 0, 0\r\n"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.zone);
    const TResult result = Convert(dir, {"-q", "--plane", row.zone, dir.File("a.csv")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string mif = ReadBytes(dir.File("a.mif"));
    EXPECT_NE(mif.find(row.coordSys), std::string::npos);
    EXPECT_NE(mif.find("Point -60.50000000 -350.00000000\r\n"), std::string::npos);
  }
}

TEST(CliTest, UsageErrorsExitWithTwo) {
  TTempDir dir;
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"--plane"},
      {"--plane", "x", "a.csv"},
      {"--plane", "99999999999", "a.csv"},
      {"--datum", "1.5", "a.csv"},
      {"--datum", "0", "a.csv"},
      {"--datum", "-5", "a.csv"},
      {"--plane", "0", "a.csv"},
      {"--plane", "20", "a.csv"},
      {"--plane", "-3", "a.csv"},
      {"--merge", "a.csv", "b.csv"},
      {"--frobnicate", "a.csv"},
      {"-o", "x.mif", "a.csv", "b.csv"},
      {"-o", " ", "a.csv"},
  };
  for (const auto& args : rows) {
    SCOPED_TRACE(testing::PrintToString(args));
    const TResult result = Convert(dir, args);
    EXPECT_EQ(result.exitCode, 2);
    // The problem and where to read more; the help itself would scroll the problem away.
    const std::string hint = "\n詳しくは pelmora-convert --help を見てください。\n";
    EXPECT_EQ(result.err.rfind("pelmora-convert: ", 0), 0u) << result.err;
    // Guards the substr below, whose position would otherwise pass the end of a short stderr and
    // throw std::out_of_range.
    ASSERT_GE(result.err.size(), hint.size());
    EXPECT_EQ(result.err.substr(result.err.size() - hint.size()), hint);
    // Exactly two newlines: the problem fits on one line and nothing else, such as the whole help
    // text, was printed.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST(CliTest, HelpAndVersion) {
  TTempDir dir;
  const TResult help = Convert(dir, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("使い方: pelmora-convert", 0), 0u);
  const TResult version = Convert(dir, {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "pelmora-convert 0.3.0.0\n");
}

namespace fs = std::filesystem;

// The sample's header and its 300 records, as lines without their line ends.
std::vector<std::string> SampleLines() {
  // Splits on CRLF alone, stepping two bytes past each break, so lines[0] is the header and
  // lines[r] is record r.
  std::vector<std::string> lines;
  std::string text = ReadBytes(PELMORA_SAMPLE);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// A source of the sample's header and its records `from` to `to` (1-based, inclusive).
std::string SamplePart(int from, int to) {
  // Indexes `lines` by record number directly, since lines[0] is the header. Example:
  // SamplePart(11, 11) is the header and record 11, each followed by CRLF.
  const std::vector<std::string> lines = SampleLines();
  std::string text = lines[0] + "\r\n";
  for (int r = from; r <= to; ++r) text += lines[static_cast<std::size_t>(r)] + "\r\n";
  return text;
}

// Names of the entries directly inside the temporary folder, sorted so that listings compare as
// vectors whatever order the directory returns; entries inside subfolders do not appear.
std::vector<std::string> Listing(const TTempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CliMergeTest, AMergeEqualsTheConversionOfItsSourcesRecordsUnderOneHeader) {
  TTempDir dir;
  WriteBytes(dir.File("1.csv"), SamplePart(1, 10));
  WriteBytes(dir.File("2.csv"), SamplePart(11, 11));
  WriteBytes(dir.File("3.csv"), SamplePart(12, 300));
  WriteBytes(dir.File("all.csv"), SamplePart(1, 300));
  for (const char* mode : {"--latlong", "--plane"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> modeArgs = {mode};
    // The plane mode needs a fixed zone here, 7; in it the sample's records of other zones draw a
    // warning, which is why stderr is compared in the lat/long mode only.
    if (std::string(mode) == "--plane") modeArgs.push_back("7");
    auto args = modeArgs;
    args.insert(args.end(), {"-q", "-o", dir.File("alone.mif"), dir.File("all.csv")});
    ASSERT_EQ(Convert(dir, args).exitCode, 0);
    args = modeArgs;
    args.insert(args.end(), {"-q", "--merge", "-o", dir.File("merged.mif"), dir.File("1.csv"), dir.File("2.csv"),
                             dir.File("3.csv")});
    const TResult merged = Convert(dir, args);
    EXPECT_EQ(merged.exitCode, 0) << merged.err;
    // The sample's records lie in several zones: a fixed zone tells them.
    if (modeArgs.size() == 1) {
      EXPECT_EQ(merged.err, "");
    }
    EXPECT_EQ(ReadBytes(dir.File("merged.mif")), ReadBytes(dir.File("alone.mif")));
    EXPECT_EQ(ReadBytes(dir.File("merged.mid")), ReadBytes(dir.File("alone.mid")));
  }
  // A merge of one source is that source's conversion.
  ASSERT_EQ(Convert(dir, {"-q", "-o", dir.File("alone.mif"), dir.File("all.csv")}).exitCode, 0);
  // A merge of one source prints nothing but the completion line with its record count and writes
  // the same pair as converting that source alone.
  const TResult one = Convert(dir, {"--merge", "-o", dir.File("one.mif"), dir.File("all.csv")});
  EXPECT_EQ(one.out, "変換しました。 " + dir.File("one.mif") + " (300 件)\n");
  EXPECT_EQ(ReadBytes(dir.File("one.mif")), ReadBytes(dir.File("alone.mif")));
  EXPECT_EQ(ReadBytes(dir.File("one.mid")), ReadBytes(dir.File("alone.mid")));
}

TEST(CliMergeTest, AFolderStandsForItsCsvFilesInNameOrder) {
  TTempDir dir;
  fs::create_directory(dir.Path() / "in");
  WriteBytes(dir.File("in/b.csv"), SamplePart(101, 300));
  WriteBytes(dir.File("in/a.CSV"), SamplePart(1, 100));
  WriteBytes(dir.File("in/notes.txt"), "not a source");
  WriteBytes(dir.File("all.csv"), SamplePart(1, 300));
  ASSERT_EQ(Convert(dir, {"-q", "-o", dir.File("alone.mif"), dir.File("all.csv")}).exitCode, 0);
  const TResult merged = Convert(dir, {"-q", "--merge", "-o", dir.File("merged.mif"), dir.File("in")});
  EXPECT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(ReadBytes(dir.File("merged.mid")), ReadBytes(dir.File("alone.mid")));
  // One pair per source, beside each.
  const TResult each = Convert(dir, {"-q", dir.File("in")});
  // Without --merge a folder gives one pair beside each source inside it, so the top-level listing
  // gains nothing but stays as the merge left it.
  EXPECT_EQ(each.exitCode, 0) << each.err;
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"all.csv", "alone.mid", "alone.mif", "in", "merged.mid",
                                                     "merged.mif", "stderr.txt", "stdout.txt"}));
  EXPECT_TRUE(fs::exists(dir.File("in/a.mif")) && fs::exists(dir.File("in/a.mid")) && fs::exists(dir.File("in/b.mif")));
  fs::create_directory(dir.Path() / "empty");
  // A folder with neither a CSV nor a zip source fails the merge with exit 1 and a message naming
  // the folder.
  const TResult none = Convert(dir, {"-q", "--merge", "-o", dir.File("x.mif"), dir.File("empty")});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.err, "pelmora-convert: " + dir.File("empty") + ": フォルダーに CSV ファイル (*.csv) も zip ファイル (*.zip) もありません.\n");
}

// A publisher's download: the CSV in a folder of the archive, beside its format sheet.
std::string Download(const std::string& csv, std::uint16_t method) {
  // A zip with a folder entry (method 0, no data) and three files inside it, of which one is a
  // CSV; `method` sets the files' compression, 0 for stored and 8 for deflated as the zip format
  // numbers them.
  return test::MakeZip({{"13000-22.0a/", "", 0},
                        {"13000-22.0a/13_2023.CSV", csv, method},
                        {"13000-22.0a/format.2023.html", "<html></html>", method},
                        {"13000-22.0a/md_13_2023.xml", "<xml/>", method}});
}

TEST(CliArchiveTest, DownloadsConvertAndMergeAsTheirCsvFiles) {
  TTempDir dir;
  fs::create_directory(dir.Path() / "dl");
  fs::create_directory(dir.Path() / "csv");
  const std::string parts[] = {SamplePart(1, 100), SamplePart(101, 200), SamplePart(201, 300)};
  for (int i = 0; i < 3; ++i) WriteBytes(dir.File("csv/" + std::to_string(i + 1) + ".csv"), parts[i]);
  // The archive names sort as 01000, 02000, 03000, the order of 1.csv, 2.csv and 3.csv, so both
  // merged folders give their records in one order.
  WriteBytes(dir.File("dl/01000-22.0a.zip"), Download(parts[0], 8));
  WriteBytes(dir.File("dl/02000-22.0a.zip"), Download(parts[1], 0));
  // The third as another maker writes it, with ZIP64 fields.
  const std::string python =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('03000-22.0a/format.html', '<html/>')\n"
      "    with z.open('03000-22.0a/03_2023.csv', 'w', force_zip64=True) as f:\n"
      "        f.write(open(sys.argv[2], 'rb').read())\n";
  // The third archive is written by Python's zipfile with force_zip64, so its CSV entry carries
  // ZIP64 size fields while its other entry does not; python3 has to be on the path for the ASSERT
  // below to pass.
  const TResult made = RunProgram(dir, "python3", {"-c", python, dir.File("dl/03000-22.0a.zip"), dir.File("csv/3.csv")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  for (const char* mode : {"--latlong", "--plane"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {mode};
    if (std::string(mode) == "--plane") args.push_back("9");
    auto merge = args;
    merge.insert(merge.end(), {"-q", "--merge", "-o", dir.File("csv.mif"), dir.File("csv")});
    ASSERT_EQ(Convert(dir, merge).exitCode, 0);
    merge = args;
    merge.insert(merge.end(), {"-q", "--merge", "-o", dir.File("dl.mif"), dir.File("dl")});
    const TResult merged = Convert(dir, merge);
    EXPECT_EQ(merged.exitCode, 0) << merged.err;
    EXPECT_TRUE(ReadBytes(dir.File("dl.mif")) == ReadBytes(dir.File("csv.mif")));
    EXPECT_TRUE(ReadBytes(dir.File("dl.mid")) == ReadBytes(dir.File("csv.mid")));
    // One download alone writes beside itself under its own name.
    auto one = args;
    // A single archive without -o writes dl/03000-22.0a.mif and .mid, named by the archive's stem
    // and not by the CSV inside it.
    one.insert(one.end(), {"-q", dir.File("dl/03000-22.0a.zip")});
    ASSERT_EQ(Convert(dir, one).exitCode, 0);
    one = args;
    one.insert(one.end(), {"-q", "-o", dir.File("3.mif"), dir.File("csv/3.csv")});
    ASSERT_EQ(Convert(dir, one).exitCode, 0);
    EXPECT_TRUE(ReadBytes(dir.File("dl/03000-22.0a.mif")) == ReadBytes(dir.File("3.mif")));
    EXPECT_TRUE(ReadBytes(dir.File("dl/03000-22.0a.mid")) == ReadBytes(dir.File("3.mid")));
  }
}

// A folder of downloads, each converted beside itself, reads as it does on one thread: the
// same pairs, the same lines on the terminal, the damaged ones reported in their place.
TEST(CliArchiveTest, AFolderOfDownloadsConvertsAsOnOneThreadAtAnyThreadCount) {
  TTempDir dir;
  fs::create_directory(dir.Path() / "dl");
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    std::string name = std::to_string(i + 1);
    name.insert(0, "dl/0").append("000-22.0a.zip");
    const std::string csv = SamplePart(1 + 30 * i, 60 + 30 * i);
    // Each archive holds a window of 60 records, 1-60, 31-90 and so on to 211-270. For archive 3
    // the byte flipped lies 200 bytes past the end of the first occurrence of the CSV's 11-byte
    // name; archive 6 is cut to half its size, so its end is gone.
    std::string archive = Download(csv, 8);
    // The third damaged in its data, the sixth cut short: each is refused at its turn.
    if (i == 2) archive[archive.find("13_2023.CSV") + 11 + 200] ^= 0x55;
    if (i == 5) archive.resize(archive.size() / 2);
    WriteBytes(dir.File(name), archive);
    names.push_back(name);
  }
  TResult sequential;
  std::vector<std::string> pairs;
  for (const char* threads : {"1", "2", "4"}) {
    SCOPED_TRACE(threads);
    for (const std::string& name : names) {
      // The pairs of the previous thread count are removed first, so that what is read below was
      // written by this run.
      fs::remove(dir.File(name.substr(0, name.size() - 4) + ".mif"));
      fs::remove(dir.File(name.substr(0, name.size() - 4) + ".mid"));
    }
    // PELMORA_THREADS sets the thread count for this run alone; stdout and stderr are files, so no
    // progress line mixes into what is compared.
    const TResult result = RunProgram(dir, "sh",
                                      {"-c", std::string("PELMORA_THREADS=") + threads + " exec \"$0\" \"$@\"",
                                       PELMORA_CONVERT, "--plane", "auto", dir.File("dl")});
    std::vector<std::string> written;
    for (const std::string& name : names) {
      written.push_back(ReadBytes(dir.File(name.substr(0, name.size() - 4) + ".mif")) +
                        ReadBytes(dir.File(name.substr(0, name.size() - 4) + ".mid")));
    }
    // One thread is the reference: both damaged archives are named in stderr, their pairs are not
    // written, and archive 8, after them, still converts; every later count must reproduce this
    // run's exit code, stdout, stderr and pairs byte for byte.
    if (std::string(threads) == "1") {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_NE(result.err.find("03000-22.0a.zip"), std::string::npos) << result.err;
      EXPECT_NE(result.err.find("06000-22.0a.zip"), std::string::npos) << result.err;
      EXPECT_TRUE(written[2].empty() && written[5].empty() && !written[7].empty());
      sequential = result;
      pairs = written;
      continue;
    }
    EXPECT_EQ(result.exitCode, sequential.exitCode);
    EXPECT_EQ(result.out, sequential.out);
    EXPECT_EQ(result.err, sequential.err);
    EXPECT_TRUE(written == pairs);
  }
}

TEST(CliArchiveTest, AnArchiveOfSeveralCsvFilesStandsForEachOfThem) {
  TTempDir dir;
  WriteBytes(dir.File("1.csv"), SamplePart(1, 150));
  WriteBytes(dir.File("2.csv"), SamplePart(151, 300));
  WriteBytes(dir.File("two.zip"), test::MakeZip({{"x/2.csv", SamplePart(151, 300)}, {"x/1.CSV", SamplePart(1, 150)}}));
  ASSERT_EQ(Convert(dir, {"-q", "--merge", "-o", dir.File("csv.mif"), dir.File("1.csv"), dir.File("2.csv")}).exitCode, 0);
  const TResult merged = Convert(dir, {"-q", "--merge", "-o", dir.File("zip.mif"), dir.File("two.zip")});
  EXPECT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_TRUE(ReadBytes(dir.File("zip.mid")) == ReadBytes(dir.File("csv.mid")));
  // Each entry beside the archive, under its own last name; its messages name it within.
  WriteBytes(dir.File("1.mif"), "old");
  // An earlier 1.mif is overwritten without a question when the entry's pair is written; with
  // --plane auto the entry's zone line comes first on stdout.
  const TResult each = Convert(dir, {"--plane", "auto", dir.File("two.zip")});
  EXPECT_EQ(each.exitCode, 0) << each.err;
  // A message about an entry names it as the archive's path, a slash, and the entry's path inside
  // the archive.
  EXPECT_EQ(each.out.substr(0, each.out.find('\n')), dir.File("two.zip") + "/x/1.CSV: 座標系 6");
  EXPECT_NE(ReadBytes(dir.File("1.mif")), "old");
  ASSERT_EQ(Convert(dir, {"-q", "-o", dir.File("2c.mif"), dir.File("2.csv")}).exitCode, 0);
  EXPECT_TRUE(ReadBytes(dir.File("2.mid")) == ReadBytes(dir.File("2c.mid")));
  // One pair from it is refused: which of its CSV files is meant cannot be told.
  const TResult single = Convert(dir, {"-o", dir.File("single.mif"), dir.File("two.zip")});
  // -o asks for one pair, which an archive of two CSVs cannot give: exit 1, both entries listed in
  // name order, and no MIF written.
  EXPECT_EQ(single.exitCode, 1);
  EXPECT_EQ(single.err, "pelmora-convert: ファイル \"" + dir.File("two.zip") +
                            "\" は CSV ファイルを 2 個含む zip ファイルのため、どれを読み込むか決められません (x/1.CSV, x/2.csv)\n");
  EXPECT_FALSE(fs::exists(dir.File("single.mif")));
  // Two entries of one last name would write one pair.
  WriteBytes(dir.File("same.zip"), test::MakeZip({{"a/1.csv", SamplePart(1, 2)}, {"b/1.csv", SamplePart(1, 2)}}));
  // a/1.csv and b/1.csv would both be written as 1.mif beside the archive, a destination clash
  // refused with exit 2 and naming both entries in full.
  const TResult clash = Convert(dir, {"-q", dir.File("same.zip")});
  EXPECT_EQ(clash.exitCode, 2);
  EXPECT_NE(clash.err.find(dir.File("same.zip") + "/a/1.csv, " + dir.File("same.zip") + "/b/1.csv"), std::string::npos)
      << clash.err;
}

// Two entries of one name are one source that is refused as such, in a merge and each
// beside the archive; a name with a control byte is refused and shown escaped, and no file
// takes it. The other entries of the archive still convert where each goes alone.
TEST(CliArchiveTest, EntriesOfOneNameAndNamesWithControlBytesAreRefusedAsSuch) {
  // The archive holds a/1.csv twice and b/2.csv once. The merge is refused and the earlier old.mif
  // keeps its bytes; converted one by one, no 1.mif is written while b/2.csv still gives 2.mif,
  // and the run exits 1.
  TTempDir dir;
  const std::string twice = dir.File("twice.zip");
  WriteBytes(twice, test::MakeZip({{"a/1.csv", SamplePart(1, 2)}, {"a/1.csv", SamplePart(3, 4)}, {"b/2.csv", SamplePart(5, 6)}}));
  const std::string sameNames = "pelmora-convert: ファイル \"" + twice +
                                "\" は同じ名前 \"a/1.csv\" のファイルを 2 個含む zip ファイルのため、どれを読み込むか決められません.\n";
  WriteBytes(dir.File("old.mif"), "old mif");
  const TResult merged = Convert(dir, {"-q", "--merge", "-o", dir.File("old.mif"), twice});
  EXPECT_EQ(merged.exitCode, 1);
  EXPECT_EQ(merged.err, sameNames);
  EXPECT_EQ(ReadBytes(dir.File("old.mif")), "old mif");
  const TResult each = Convert(dir, {"-q", twice});
  EXPECT_EQ(each.exitCode, 1);
  EXPECT_EQ(each.err, sameNames);
  EXPECT_FALSE(fs::exists(dir.File("1.mif")));
  EXPECT_TRUE(fs::exists(dir.File("2.mif")));

  const std::string escaped = dir.File("esc.zip");
  // The entry's name holds an escape sequence and a line feed; the message shows them as \x1b and
  // \x0a, so the bytes never reach the terminal as they are.
  WriteBytes(escaped, test::MakeZip({{"a/\x1b[2J\n.csv", SamplePart(1, 2)}, {"b/2.csv", SamplePart(5, 6)}}));
  const TResult control = Convert(dir, {"-q", escaped});
  EXPECT_EQ(control.exitCode, 1);
  EXPECT_EQ(control.err, "pelmora-convert: ファイル \"" + escaped +
                             "\" の \"a/\\x1b[2J\\x0a.csv\" は名前に制御文字を含むため読み込めません.\n");
  // No name in the folder holds ESC, LF or a backslash, so neither the raw name nor its escaped
  // form was used for an output file.
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find_first_of("\x1b\n\\"), std::string::npos) << name;
  }
}

TEST(CliArchiveTest, ADamagedEntryIsNamedWithinItsArchive) {
  TTempDir dir;
  WriteBytes(dir.File("old.mif"), "old mif");
  // The expected message reports a CRC that does not match, naming the entry as archive path plus
  // entry path; the earlier MIF given with -o keeps its bytes and the run exits 1.
  WriteBytes(dir.File("in.zip"), test::MakeZip({{"a/13.csv", SamplePart(1, 300), 8, 0, std::nullopt, 7}}));
  const TResult result = Convert(dir, {"-q", "-o", dir.File("old.mif"), dir.File("in.zip")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "pelmora-convert: ファイル \"" + dir.File("in.zip") +
                            "/a/13.csv\" は展開した内容の CRC が zip ファイルの記録と一致しない (壊れている) ため読み込めません.\n");
  EXPECT_EQ(ReadBytes(dir.File("old.mif")), "old mif");
}

TEST(CliMergeTest, SourcesThatCannotBeMergedAreRefusedByNameBeforeAnythingIsWritten) {
  // Every refused merge names the source at fault and leaves neither out.mif nor out.mid. Layouts
  // of different field counts (14, 11, 10) and a missing source give exit 1; zones that differ and
  // one file given twice under two spellings are usage errors with exit 2. hdr.csv has no record,
  // so in the zone row z14.csv is compared with z9.csv.
  TTempDir dir;
  WriteBytes(dir.File("cur.csv"), SamplePart(1, 2));
  WriteBytes(dir.File("orig.csv"), kOriginalHeader + "\r\n,,,,6,1,2,35,139,1,0\r\n");
  WriteBytes(dir.File("z9.csv"), kOriginalHeader + "\r\n,,,,9,1,2,35,139,1,0\r\n,,,,9,1,2,35,139,1,0\r\n");
  WriteBytes(dir.File("z9b.csv"), kOriginalHeader + "\r\n,,,,9,1,2,35,139,1,0\r\n");
  WriteBytes(dir.File("z14.csv"), kOriginalHeader + "\r\n,,,,14,1,2,35,139,1,0\r\n");
  WriteBytes(dir.File("hdr.csv"), kOriginalHeader + "\r\n");
  const std::string prefix = "pelmora-convert: ";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const Row rows[] = {
      {"layouts differ", {dir.File("cur.csv"), dir.File("orig.csv")}, 1,
       prefix + dir.File("orig.csv") + ": ファイルの形式 (11 項目) が " + dir.File("cur.csv") +
           " の形式 (14 項目) と異なるため、まとめられません.\n"},
      {"block and district levels", {dir.File("cur.csv"), kDistrict}, 1,
       prefix + kDistrict + ": ファイルの形式 (10 項目) が " + dir.File("cur.csv") +
           " の形式 (14 項目) と異なるため、まとめられません.\n"},
      {"a source is missing", {dir.File("z9.csv"), dir.File("missing.csv")}, 1,
       prefix + "ファイル \"" + dir.File("missing.csv") +
           "\". 指定されたファイルが見つかりません は開けません.\n"},
      {"zones differ", {"--plane", "auto", dir.File("z9.csv"), dir.File("hdr.csv"), dir.File("z14.csv")}, 2,
       prefix + dir.File("z14.csv") + ": 最初のレコードの座標系番号 (14) が " + dir.File("z9.csv") +
           " の座標系番号 (9) と異なるため、一つの平面直角座標系のレイヤーにまとめられません.\n"},
      {"a source twice", {dir.File("z9.csv"), dir.File("z9b.csv"), dir.Path().string() + "/./z9.csv"}, 2,
       prefix + dir.File("z9.csv") + ": 同じファイルが二度指定されています: " + dir.File("z9.csv") + ", " +
           dir.Path().string() + "/./z9.csv.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"-q", "--merge", "-o", dir.File("out.mif")};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const TResult result = Convert(dir, args);
    EXPECT_EQ(result.exitCode, row.exitCode);
    EXPECT_EQ(result.err, row.err);
    EXPECT_FALSE(fs::exists(dir.File("out.mif")));
    EXPECT_FALSE(fs::exists(dir.File("out.mid")));
  }
  // Zones that agree merge, in the zone of the first record.
  const TResult agree = Convert(dir, {"--plane", "auto", "--merge", "-o", dir.File("out.mif"), dir.File("hdr.csv"),
                                      dir.File("z9.csv"), dir.File("z9b.csv")});
  // hdr.csv has no record, so the zone is taken from z9.csv, which stdout names with zone 9; its
  // two records and z9b.csv's one make 3, and 139.833333 is the origin longitude written for zone
  // 9.
  EXPECT_EQ(agree.exitCode, 0) << agree.err;
  EXPECT_EQ(agree.out, dir.File("z9.csv") + ": 座標系 9\n変換しました。 " + dir.File("out.mif") + " (3 件)\n");
  EXPECT_NE(ReadBytes(dir.File("out.mif")).find("139.833333, 36,"), std::string::npos);
}

TEST(CliMergeTest, AFailureInTheSecondSourceNamesItAndReplacesNothing) {
  TTempDir dir;
  WriteBytes(dir.File("1.csv"), kOriginalHeader + "\r\n,,,,9,1,2,35,139,1,0\r\n");
  // The longitude is 1 followed by 400 zeros, about 10^400, beyond the largest double; the merge
  // fails on the second source and leaves the old pair and no temporary file, as the listing
  // shows.
  WriteBytes(dir.File("2.csv"), kOriginalHeader + "\r\n,,,,9,1,2,35,1" + std::string(400, '0') + ",1,0\r\n");
  WriteBytes(dir.File("out.mif"), "old mif");
  WriteBytes(dir.File("out.mid"), "old mid");
  const TResult result = Convert(dir, {"-q", "--merge", "-o", dir.File("out.mif"), dir.File("1.csv"), dir.File("2.csv")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "pelmora-convert: " + dir.File("2.csv") + ": '1" + std::string(400, '0') +
                            "' は浮動小数点数ではありません.\n");
  EXPECT_EQ(ReadBytes(dir.File("out.mif")), "old mif");
  EXPECT_EQ(ReadBytes(dir.File("out.mid")), "old mid");
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"1.csv", "2.csv", "out.mid", "out.mif", "stderr.txt", "stdout.txt"}));
}

TEST(CliSafetyTest, DestinationsThatCollideAreRefusedBeforeWriting) {
  TTempDir dir;
  // m/all.csv and m/b.csv make folder m a merge source that contains the destination of one row;
  // every file holds records 1-3 of the sample.
  for (const char* name : {"dup.csv", "dup.txt", "a.csv", "src.csv", "b.mid", "m/all.csv", "m/b.csv"}) {
    fs::create_directories(fs::path(dir.File(name)).parent_path());
    WriteBytes(dir.File(name), SamplePart(1, 3));
  }
  WriteBytes(dir.File("src.mif"), "old mif");
  // src.mid is a hard link to src.csv, so writing the MID beside src.csv would write into the
  // source's own bytes.
  fs::create_hard_link(dir.File("src.csv"), dir.File("src.mid"));
  // link.mif points at a.csv, so a MIF written through it would land on a source of the merge.
  fs::create_symlink(dir.File("a.csv"), dir.File("link.mif"));
  const std::string same = ": 出力先が変換元と同じファイルです: ";
  const std::string prefix = "pelmora-convert: ";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const Row rows[] = {
      {"two sources, one destination", {dir.File("a.csv"), dir.File("dup.csv"), dir.File("dup.txt")}, 2,
       prefix + dir.File("dup.mif") + ": 出力先が同じになる変換元があります: " + dir.File("dup.csv") + ", " +
           dir.File("dup.txt") + ".\n"},
      {"one source twice", {dir.File("a.csv"), dir.File("a.csv")}, 2,
       prefix + dir.File("a.mif") + ": 出力先が同じになる変換元があります: " + dir.File("a.csv") + ", " +
           dir.File("a.csv") + ".\n"},
      {"the MID is a hard link of the source", {dir.File("src.csv")}, 2,
       prefix + dir.File("src.mid") + same + dir.File("src.csv") + ".\n"},
      {"the destination is a source of the merge", {"--merge", "-o", dir.File("a.csv"), dir.File("dup.csv"), dir.File("a.csv")}, 2,
       prefix + dir.File("a.csv") + same + dir.File("a.csv") + ".\n"},
      {"the destination is the one source of a merge, by another name", {"--merge", "-o", dir.File("m/all.csv"),
       dir.Path().string() + "/m/../m/all.csv"}, 2,
       prefix + dir.File("m/all.csv") + same + dir.Path().string() + "/m/../m/all.csv.\n"},
      {"the destination is a file of a folder merged", {"--merge", "-o", dir.File("m/all.csv"), dir.File("m")}, 2,
       prefix + dir.File("m/all.csv") + same + dir.File("m/all.csv") + ".\n"},
      {"the destination is a link to a source", {"--merge", "-o", dir.File("link.mif"), dir.File("a.csv")}, 2,
       prefix + dir.File("link.mif") + same + dir.File("a.csv") + ".\n"},
      {"a .mid source would be its own MID", {dir.File("dup.csv"), dir.File("b.mid"), dir.File("a.csv")}, 2,
       prefix + dir.File("b.mid") + same + dir.File("b.mid") + ".\n"},
      {"the MID is the MIF", {"-o", dir.File("a.mid"), dir.File("a.csv")}, 1,
       prefix + dir.File("a.csv") + " → " + dir.File("a.mid") + ": I/O エラー (32)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    // Only the last row is not refused before writing: with -o a.mid the MIF and the MID share one
    // path, the run fails while writing with exit 1, and the listing stays the same as for the
    // refused rows.
    const TResult result = Convert(dir, args);
    EXPECT_EQ(result.exitCode, row.exitCode);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"a.csv", "b.mid", "dup.csv", "dup.txt", "link.mif", "m", "src.csv",
                                                       "src.mid", "src.mif", "stderr.txt", "stdout.txt"}));
  }
  // The files that each refused row would have replaced keep their bytes.
  EXPECT_EQ(ReadBytes(dir.File("src.mif")), "old mif");
  EXPECT_EQ(ReadBytes(dir.File("m/all.csv")), SamplePart(1, 3));
  EXPECT_EQ(ReadBytes(dir.File("b.mid")), SamplePart(1, 3));
  // A destination not there yet is no source.
  EXPECT_EQ(Convert(dir, {"-q", "--merge", "-o", dir.File("m/new.csv"), dir.File("m")}).exitCode, 0);
  // m/new.csv did not exist before the merge, so it was no source although folder m is merged and
  // the name ends in .csv; src.csv, hard-linked to src.mid, keeps its bytes through all the rows.
  EXPECT_EQ(ReadBytes(dir.File("src.csv")), SamplePart(1, 3));
}

TEST(CliSafetyTest, ASecondWriterOnTheDestinationIsRefusedWith32) {
  TTempDir dir;
  WriteBytes(dir.File("a.csv"), SamplePart(1, 3));
  WriteBytes(dir.File("a.mid"), "old mid");
  TTextFile other;  // the window's run, writing the same MIF
  // Create opens a.mif for writing before the run starts, and the handle stays open until Close
  // below, so the converter meets a second writer on its MIF and leaves its MID untouched.
  other.Create(dir.File("a.mif"));
  other.WriteLine("being written");
  const TResult result = Convert(dir, {"-q", dir.File("a.csv")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "pelmora-convert: " + dir.File("a.csv") + " → " + dir.File("a.mif") + ": I/O エラー (32)\n");
  EXPECT_EQ(ReadBytes(dir.File("a.mid")), "old mid");
  other.Close();
  // WriteLine ends the line in CRLF; the converter wrote nothing into the other writer's file.
  EXPECT_EQ(ReadBytes(dir.File("a.mif")), "being written\r\n");
}

TEST(CliSafetyTest, OutputFailuresNameTheDestination) {
  TTempDir dir;
  WriteBytes(dir.File("a.csv"), SamplePart(1, 3));
  // An output error names the source and the destination joined by an arrow; here the
  // destination's folder does not exist.
  const TResult noFolder = Convert(dir, {"-q", "-o", dir.File("no/such.mif"), dir.File("a.csv")});
  EXPECT_EQ(noFolder.exitCode, 1);
  EXPECT_EQ(noFolder.err, "pelmora-convert: " + dir.File("a.csv") + " → " + dir.File("no/such.mif") +
                              ": ファイル名の指定が間違っています.\n");
  // A read-only file system refuses even root.
  const std::string disk = dir.File("ro");
  fs::create_directory(disk);
  // Mounting needs privilege; where it is not had, the read-only case is skipped rather than
  // failed.
  if (mount("tmpfs", disk.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  const TResult readOnly = Convert(dir, {"-q", "-o", disk + "/a.mif", dir.File("a.csv")});
  // Detached right after the run and before the checks, so the mount is gone whatever the
  // expectations find.
  umount2(disk.c_str(), MNT_DETACH);
  EXPECT_EQ(readOnly.exitCode, 1);
  EXPECT_EQ(readOnly.err, "pelmora-convert: " + dir.File("a.csv") + " → " + disk +
                              "/a.mif: ファイルへのアクセスが拒否されました.\n");
}

TEST(CliSafetyTest, AnInterruptLeavesTheEarlierOutputAndNoTemporaryFile) {
  TTempDir dir;
  {
    // Large enough that the run is still writing when the signal comes.
    const std::vector<std::string> lines = SampleLines();
    std::string text = lines[0] + "\r\n";
    // 2000 copies of the sample's 300 records, 600000 records in all, so the run is still writing
    // when the signal arrives.
    for (int copy = 0; copy < 2000; ++copy) {
      for (std::size_t r = 1; r < lines.size(); ++r) text.append(lines[r]).append("\r\n");
    }
    WriteBytes(dir.File("big.csv"), text);
  }
  WriteBytes(dir.File("big.mif"), "old mif");
  WriteBytes(dir.File("big.mid"), "old mid");
  struct Row {
    int signal;
    int exitCode;
  };
  // The exit code is 128 plus the signal's number as Linux numbers them: SIGHUP 1, SIGINT 2,
  // SIGQUIT 3, SIGTERM 15 and SIGXFSZ 25 give 129, 130, 131, 143 and 153. Row is copied per
  // iteration.
  for (const Row row : {Row{SIGTERM, 143}, Row{SIGINT, 130}, Row{SIGHUP, 129}, Row{SIGQUIT, 131}, Row{SIGXFSZ, 153}}) {
    SCOPED_TRACE(row.signal);
    const std::string program = PELMORA_CONVERT;
    const std::string source = dir.File("big.csv");
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("-q"),
                               const_cast<char*>(source.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stderr goes to /dev/null while stdout is inherited and kept empty by -q. The program is
    // spawned directly so the test has its pid, and no stdout.txt or stderr.txt appears in the
    // listing.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Wait until both temporary files exist, then a little into the records.
    bool writing = false;
    // Polls the folder once a millisecond, up to 2000 times, for the two temporary files whose
    // names contain .part-.
    for (int i = 0; i < 2000 && !writing; ++i) {
      int temps = 0;
      for (const std::string& name : Listing(dir)) temps += name.find(".part-") != std::string::npos;
      writing = temps == 2;
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(writing);
    // A little into the records, long before a run of this size can end.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    kill(pid, row.signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The program must turn each signal into an exit code of its own; dying by the signal would
    // fail here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.exitCode);
    EXPECT_EQ(ReadBytes(dir.File("big.mif")), "old mif");
    EXPECT_EQ(ReadBytes(dir.File("big.mid")), "old mid");
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"big.csv", "big.mid", "big.mif"}));
  }
}

// A source of the sample's records `copies` times over, under its header.
std::string ManyRecords(int copies) {
  // copies = 1 gives the sample itself, header and 300 records, each line ending in CRLF.
  const std::vector<std::string> lines = SampleLines();
  std::string text = lines[0] + "\r\n";
  for (int copy = 0; copy < copies; ++copy) {
    for (std::size_t r = 1; r < lines.size(); ++r) text.append(lines[r]).append("\r\n");
  }
  return text;
}

// Starts pelmora-convert with `args`, its stdout and stderr on the descriptors given, SIGPIPE
// as the system sets it by default.
pid_t StartConvert(const std::vector<std::string>& args, int out, int err) {
  // stdin is /dev/null and the given descriptors become 1 and 2 in the child; the caller keeps its
  // own copies and closes them after the spawn. SIGPIPE is reset to its default action in the
  // child whatever the test process has set, so a write to a pipe without a reader ends the
  // program unless it handles that itself. Returns -1 when posix_spawn fails.
  const std::string program = PELMORA_CONVERT;
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// Waits for `pid`; returns its exit code, or -1 when a signal ended it.
int ExitCodeOf(pid_t pid) {
  int status = 0;
  // A wait that returns anything but `pid` also gives -1.
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits until the run in `dir` has both of its temporary files; returns whether it did.
bool WaitUntilWriting(const TTempDir& dir) {
  // Up to 5000 polls a millisecond apart; the count is of names containing .part-, so exactly two
  // such files mean both temporary files of the pair exist.
  for (int i = 0; i < 5000; ++i) {
    int temps = 0;
    for (const std::string& name : Listing(dir)) temps += name.find(".part-") != std::string::npos;
    if (temps == 2) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// With stdout, stderr or both on a pipe whose reader has closed, every source of the batch still
// converts: each MID has a.mid's size, all three sources being alike, and c.mif, the last, is
// written. Only the missing source changes the exit code, to 1.
TEST(CliSafetyTest, AClosedOutputStreamNeverCutsABatchShort) {
  TTempDir dir;
  for (const char* name : {"a.csv", "b.csv", "c.csv"}) WriteBytes(dir.File(name), SamplePart(1, 20));
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  struct Row {
    const char* name;
    bool closeOut;
    bool closeErr;
    bool withMissing;
    int exitCode;
  };
  const Row rows[] = {{"stdout closed", true, false, false, 0},
                      {"stderr closed, a source missing", false, true, true, 1},
                      {"both closed, a source missing", true, true, true, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* name : {"a.mif", "a.mid", "b.mif", "b.mid", "c.mif", "c.mid"}) fs::remove(dir.File(name));
    // A pipe whose reader has gone, as after `| head -1`.
    int pipeEnds[2];
    // O_CLOEXEC keeps both pipe ends out of the child, except where dup2 puts the write end on
    // descriptor 1 or 2.
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    close(pipeEnds[0]);
    std::vector<std::string> args = {dir.File("a.csv")};
    if (row.withMissing) args.push_back(dir.File("missing.csv"));
    args.insert(args.end(), {dir.File("b.csv"), dir.File("c.csv")});
    const pid_t pid = StartConvert(args, row.closeOut ? pipeEnds[1] : devNull, row.closeErr ? pipeEnds[1] : devNull);
    // After the spawn the parent closes its write end, so the child holds the only writer and the
    // pipe has no reader at all.
    close(pipeEnds[1]);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ExitCodeOf(pid), row.exitCode);
    for (const char* name : {"a.mid", "b.mid", "c.mid"}) {
      EXPECT_EQ(ReadBytes(dir.File(name)).size(), ReadBytes(dir.File("a.mid")).size()) << name;
    }
    EXPECT_FALSE(ReadBytes(dir.File("c.mif")).empty());
  }
  close(devNull);
}

TEST(CliSafetyTest, AnInterruptOnATerminalEndsTheProgressLineAndSaysSo) {
  TTempDir dir;
  WriteBytes(dir.File("big.csv"), ManyRecords(2000));
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  struct Row {
    const char* name;
    std::vector<std::string> options;
    int signal;
    std::string expectedEnd;  // of all the terminal shows
  };
  const Row rows[] = {
      {"Ctrl-C during the progress line", {}, SIGINT, "件/秒\npelmora-convert: 中断しました\n"},
      {"SIGTERM during the progress line", {}, SIGTERM, "件/秒\npelmora-convert: 中断しました\n"},
      {"quiet", {"-q"}, SIGINT, "pelmora-convert: 中断しました\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Raw: the bytes arrive as written, without the terminal's CR before each LF.
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    std::vector<std::string> args = row.options;
    args.push_back(dir.File("big.csv"));
    // stdout goes to /dev/null and stderr to the terminal, so both the progress line and the
    // message arrive on the master side.
    const pid_t pid = StartConvert(args, devNull, slave);
    // Closing the parent's slave lets reads on the master fail once the child has gone.
    close(slave);
    ASSERT_GT(pid, 0);
    std::string shown;
    // Waits up to timeoutMs for bytes on the master and appends up to 4096 of them; returns false
    // on timeout, end or error, which ends the loops below.
    const auto readSome = [&](int timeoutMs) {
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, timeoutMs) <= 0) return false;
      char bytes[4096];
      const ssize_t n = read(master, bytes, sizeof bytes);
      if (n <= 0) return false;
      shown.append(bytes, static_cast<std::size_t>(n));
      return true;
    };
    ASSERT_TRUE(WaitUntilWriting(dir));
    // The first progress line is drawn once the source is read.
    if (row.options.empty()) {
      const std::string rate = "件/秒";
      // Reads in 10 ms steps, up to 500 of them, until the rate unit appears, then until the bytes
      // read end right after one, so the signal comes just after a whole frame.
      for (int i = 0; i < 500 && shown.find(rate) == std::string::npos; ++i) readSome(10);
      // The line drawn last ends in its rate; stop right after a whole one.
      for (int i = 0; i < 500 && !shown.ends_with(rate); ++i) readSome(10);
    }
    kill(pid, row.signal);
    // Drains the terminal until two seconds pass without bytes or the read fails after the child
    // has exited.
    while (readSome(2000)) {
    }
    EXPECT_EQ(ExitCodeOf(pid), 128 + row.signal);
    close(master);
    ASSERT_GE(shown.size(), row.expectedEnd.size()) << shown;
    EXPECT_EQ(shown.substr(shown.size() - row.expectedEnd.size()), row.expectedEnd) << shown;
    if (!row.options.empty()) {
      EXPECT_EQ(shown, row.expectedEnd);
    }
    // Only the source is left: no temporary file and no pair, since the destination was new.
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"big.csv"});
  }
  close(devNull);
}

// Exceeding the file size limit raises SIGXFSZ, which is handled as an interrupt: exit 153, 128
// plus 25, with the earlier pair kept as it was, or no pair at all for a new destination.
TEST(CliSafetyTest, AFileSizeLimitCleansUpAsAnInterruptDoes) {
  TTempDir dir;
  WriteBytes(dir.File("big.csv"), ManyRecords(20));
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "over an earlier pair" : "a new destination");
    if (earlier) {
      WriteBytes(dir.File("big.mif"), "old mif");
      WriteBytes(dir.File("big.mid"), "old mid");
    }
    // 64 blocks of 512 bytes: the first block of output passes it.
    const TResult result = RunProgram(dir, "sh", {"-c", "ulimit -f 64 && exec \"$0\" \"$@\"", PELMORA_CONVERT, "-q",
                                                  dir.File("big.csv")});
    EXPECT_EQ(result.exitCode, 153);
    EXPECT_EQ(ReadBytes(dir.File("big.mif")), earlier ? "old mif" : "");
    EXPECT_EQ(ReadBytes(dir.File("big.mid")), earlier ? "old mid" : "");
    std::vector<std::string> expected = {"big.csv", "big.mid", "big.mif", "stderr.txt", "stdout.txt"};
    // For a new destination neither file of the pair is left behind.
    if (!earlier) expected = {"big.csv", "stderr.txt", "stdout.txt"};
    EXPECT_EQ(Listing(dir), expected);
    fs::remove(dir.File("big.mif"));
    fs::remove(dir.File("big.mid"));
  }
}

// strace injects EIO into the first rename or renameat2 call of the traced process tree. Whichever
// of the pair's two renames fails, the earlier pair is there whole afterwards, or no pair for a
// new destination, and the message names the MIF with the injected error's number.
TEST(CliSafetyTest, AFailedSecondRenameLeavesTheEarlierPairOrNone) {
  TTempDir dir;
  // Skipped where strace cannot run.
  if (RunProgram(dir, "strace", {"-V"}).exitCode != 0) GTEST_SKIP() << "no strace";
  WriteBytes(dir.File("s.csv"), SamplePart(1, 20));
  struct Row {
    const char* name;
    bool earlier;      // an earlier pair is there
    const char* call;  // the system call that fails: the MID's rename, then the MIF's
  };
  // Going by the row names, the MIF is put in place with rename and the MID with renameat2; when=1
  // makes only the first such call fail.
  const Row rows[] = {{"the MIF's rename, over an earlier pair", true, "rename"},
                      {"the MIF's rename, for a new destination", false, "rename"},
                      {"the MID's rename", true, "renameat2"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(dir.File("s.mif"));
    fs::remove(dir.File("s.mid"));
    if (row.earlier) {
      WriteBytes(dir.File("s.mif"), "old mif");
      WriteBytes(dir.File("s.mid"), "old mid");
    }
    // The leak check of a sanitizer build stops under a tracer; the run is checked all the same.
    const TResult result = RunProgram(
        dir, "env", {"ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-o", "/dev/null", "-e",
                     "trace=rename,renameat2", "-e", std::string("inject=") + row.call + ":error=EIO:when=1",
                     PELMORA_CONVERT, "-q", dir.File("s.csv")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "pelmora-convert: " + dir.File("s.csv") + " → " + dir.File("s.mif") + ": I/O エラー (5)\n");
    std::vector<std::string> expected = {"s.csv", "s.mid", "s.mif", "stderr.txt", "stdout.txt"};
    // For a new destination nothing is left, so when the MIF's rename fails, a MID already put in
    // place is gone again.
    if (!row.earlier) expected = {"s.csv", "stderr.txt", "stdout.txt"};
    EXPECT_EQ(Listing(dir), expected);
    if (row.earlier) {
      EXPECT_EQ(ReadBytes(dir.File("s.mif")), "old mif");
      EXPECT_EQ(ReadBytes(dir.File("s.mid")), "old mid");
    }
  }
}

TEST(CliSafetyTest, LeavesOfUpTo255BytesAreWritten) {
  TTempDir dir;
  // A stem of 251 bytes plus .mif or .mid makes 255-byte leaves, the usual longest file name on
  // Linux file systems; the pair is written new and over an earlier pair, with no temporary file
  // left beside it.
  const std::string stem(251, 'n');
  WriteBytes(dir.File("a.csv"), SamplePart(1, 3));
  WriteBytes(dir.File(stem + ".csv"), SamplePart(1, 3));
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier pair" : "new");
    const TResult named = Convert(dir, {"-q", "-o", dir.File(stem + ".mif"), dir.File("a.csv")});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    const TResult beside = Convert(dir, {"-q", dir.File(stem + ".csv")});
    EXPECT_EQ(beside.exitCode, 0) << beside.err;
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"a.csv", stem + ".csv", stem + ".mid", stem + ".mif",
                                                       "stderr.txt", "stdout.txt"}));
    EXPECT_NE(ReadBytes(dir.File(stem + ".mif")).find("Point "), std::string::npos);
  }
}

TEST(CliWarningTest, PlaneAutoRefusesAFirstZoneThatNamesNone) {
  TTempDir dir;
  // With --plane auto the first record's zone must be an integer from 1 to 19: a blank record, 0,
  // 20, text, a full-width digit and 65545 are refused with exit 2, the value quoted as read, and
  // the earlier MIF stays. 65545 is 65536 + 9, so a zone cut to 16 bits would come out as 9.
  const std::string full = ",,,,9,1,2,35,139,1,0\r\n";
  struct Row {
    const char* name;
    std::string firstRecord;
    std::string value;  // as the message gives it
  };
  const Row rows[] = {
      {"a blank first record", "\r\n", ""},
      {"zone 0", ",,,,0,1,2,35,139,1,0\r\n", "0"},
      {"zone 20", ",,,,20,1,2,35,139,1,0\r\n", "20"},
      {"no number", ",,,,abc,1,2,35,139,1,0\r\n", "abc"},
      {"a full-width digit", ",,,,\x82\x58,1,2,35,139,1,0\r\n", "\x82\x58"},
      {"9 in the low 16 bits", ",,,,65545,1,2,35,139,1,0\r\n", "65545"},
  };
  const std::string source = dir.File("s.csv");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The doubtful record is first and a zone-9 record follows it, so only the first record
    // decides the zone.
    WriteBytes(source, kOriginalHeader + "\r\n" + row.firstRecord + full);
    WriteBytes(dir.File("s.mif"), "old mif");
    const TResult result = Convert(dir, {"--plane", "auto", source});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "pelmora-convert: " + source + ": 最初のレコードの座標系番号 '" + row.value +
                              "' が 1 から 19 までの整数ではないため、--plane auto では座標系を決められません.\n");
    EXPECT_EQ(ReadBytes(dir.File("s.mif")), "old mif");
  }
  // In a merge, the first record is the first source's that has one.
  WriteBytes(dir.File("hdr.csv"), kOriginalHeader + "\r\n");
  // hdr.csv has no record, so the merge's first record is s.csv's, which still holds 65545 from
  // the last row.
  const TResult merge = Convert(dir, {"-q", "--plane", "auto", "--merge", "-o", dir.File("m.mif"), dir.File("hdr.csv"), source});
  EXPECT_EQ(merge.exitCode, 2);
  EXPECT_EQ(merge.err.rfind("pelmora-convert: " + source + ": 最初のレコードの座標系番号 '65545' が", 0), 0u) << merge.err;
  EXPECT_FALSE(fs::exists(dir.File("m.mif")));
}

TEST(CliWarningTest, AFoldersEntriesThatAreNoFilesAreNamed) {
  TTempDir dir;
  // Entries whose names match the CSV pattern in any case but are not regular files are skipped
  // with one warning listing at most five names in sorted order; a folder whose name matches no
  // pattern is not mentioned. Under --strict the warning fails the run with exit 1 and no MIF is
  // written.
  const std::string few = dir.File("few");
  const std::string many = dir.File("many");
  for (const std::string& folder : {few, many}) {
    fs::create_directory(folder);
    WriteBytes(folder + "/a.csv", SamplePart(1, 3));
    fs::create_directory(folder + "/notes");  // matches no pattern: not told
  }
  // A folder named sub.csv, a FIFO named fifo.CSV and a link named gone.csv that leads nowhere:
  // three entries that match and cannot be read.
  fs::create_directory(few + "/sub.csv");
  ASSERT_EQ(mkfifo((few + "/fifo.CSV").c_str(), 0600), 0);
  fs::create_symlink(few + "/gone", few + "/gone.csv");
  for (const char* name : {"s1.csv", "s2.csv", "s3.csv", "s4.csv", "s5.csv", "s6.csv", "s7.csv"}) {
    fs::create_directory(many + "/" + name);
  }
  struct Row {
    const char* name;
    std::string folder;
    std::string warning;
  };
  const Row rows[] = {
      {"a folder, a pipe and a link that leads nowhere", few,
       "ファイルでないため読まなかった項目が 3 件あります (fifo.CSV, gone.csv, sub.csv)"},
      {"more than five", many,
       "ファイルでないため読まなかった項目が 7 件あります (s1.csv, s2.csv, s3.csv, s4.csv, s5.csv ほか)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(strict ? "--strict" : "without --strict");
      fs::remove(dir.File("m.mif"));
      std::vector<std::string> args = {"-q", "--merge", "-o", dir.File("m.mif"), row.folder};
      if (strict) args.insert(args.begin(), "--strict");
      const TResult result = Convert(dir, args);
      const std::string warning = "pelmora-convert: " + row.folder + ": 警告: " + row.warning + "\n";
      EXPECT_EQ(result.exitCode, strict ? 1 : 0);
      EXPECT_EQ(result.err, warning + (strict ? "pelmora-convert: " + row.folder +
                                                    ": 警告があるため出力しませんでした (--strict)\n"
                                              : std::string()));
      EXPECT_EQ(fs::exists(dir.File("m.mif")), !strict);
    }
  }
}

TEST(CliWarningTest, EachKindOfDoubtfulInputIsReportedAfterItsSource) {
  TTempDir dir;
  // X/Y agree with the latitude/longitude, so that a plane run has nothing to say of them.
  const std::string full = ",,,,9,-110621.4,-76066.8,35,139,1,0\r\n";
  // The row `full` has X -110621.4 and Y -76066.8, latitude 35 and longitude 139 in zone 9, so
  // checks of X/Y against latitude/longitude find nothing; `zone14` is the same point given in
  // zone 14.
  const std::string zone14 = ",,,,14,1001773.4,-273880.3,35,139,1,0\r\n";
  struct Row {
    const char* name;
    std::string source;
    std::vector<std::string> args;
    std::string warnings;  // after "pelmora-convert: SOURCE: 警告: ", one per line
  };
  const Row rows[] = {
      {"nothing to say", kOriginalHeader + "\r\n" + full, {}, ""},
      {"UTF-8 text, read as such", "\"都道府県名\",\"市区町村名\"\r\n" + full, {},
       "1 行目がどの形式のヘッダー行でもありません (ヘッダー行として読み飛ばしました)\n"},
      {"no header line: the first line is converted too", full + full, {}, ""},
      {"some other first line", "header\r\n" + full, {}, "1 行目がどの形式のヘッダー行でもありません (ヘッダー行として読み飛ばしました)\n"},
      {"an empty file", "", {}, "ファイルが空です\n"},
      {"short records", kOriginalHeader + "\r\n" + full + ",,,,9,1,2,35,139\r\n" + full + "x\r\n", {},
       "項目の数が足りないレコードが 2 件あります (行 3, 5)\n"
       "座標が数値でないレコード (座標は 0 としました)が 1 件あります (行 5)\n"},
      {"blank lines", kOriginalHeader + "\r\n" + full + "\r\n\r\n" + full + "\r\n", {},
       "空の行 (空のレコードとして書き出しました)が 3 件あります (行 3, 4, 6)\n"},
      {"coordinates that are no numbers",
       kOriginalHeader + "\r\n,,,,9,1,2,1.39767125e2,35,1,0\r\n,,,,9,1,2, 35.68,139,1,0\r\n" + full +
           ",,,,9,1,2,35,,1,0\r\n,,,,9,1,2,a,b,1,0\r\n,,,,9,1,2,a,b,1,0\r\n,,,,9,1,2,a,b,1,0\r\n"
           ",,,,9,1,2,\"35,68\",139,1,0\r\n",
       {}, "座標が数値でないレコード (座標は 0 としました)が 6 件あります (行 2, 5, 6, 7, 8 ほか)\n"},
      {"other zones", kOriginalHeader + "\r\n" + full + zone14 + ",,,,x,1,2,35,139,1,0\r\n",
       {"--plane", "auto"}, "座標系番号が出力の座標系 (9) と異なるレコードが 2 件あります (行 3, 4)\n"},
      {"other zones under a fixed zone",
       kOriginalHeader + "\r\n" + full + zone14 + ",,,,x,1,2,35,139,1,0\r\n" + full,
       {"--plane", "9"}, "座標系番号が出力の座標系 (9) と異なるレコードが 2 件あります (行 3, 4)\n"},
      {"no other zone under a fixed zone", kOriginalHeader + "\r\n" + full + full, {"--plane", "9"}, ""},
      // 0.9 m off is the publisher's rounding; 1.1 m and a sign lost are not. A record whose
      // zone names none, or whose numbers are missing, is not checked.
      {"X/Y far from the latitude/longitude",
       kOriginalHeader + "\r\n" + full + ",,,,9,-110620.5,-76066.8,35,139,1,0\r\n" +
           ",,,,9,-110621.4,-76065.7,35,139,1,0\r\n" + zone14 + ",,,,14,1001773.4,273880.3,35,139,1,0\r\n" +
           ",,,,0,1,2,35,139,1,0\r\n,,,,9,,-76066.8,35,139,1,0\r\n",
       {"--plane", "14"},
       "座標が数値でないレコード (座標は 0 としました)が 1 件あります (行 8)\n"
       "座標系番号が出力の座標系 (14) と異なるレコードが 5 件あります (行 2, 3, 4, 7, 8)\n"
       "平面直角座標が緯度経度から 1 m 以上離れているレコードが 2 件あります (行 4, 6、最大 547760.6 m は行 6)\n"},
      {"X/Y far from the latitude/longitude, in a lat/long run",
       kOriginalHeader + "\r\n" + ",,,,14,1001773.4,273880.3,35,139,1,0\r\n", {}, ""},
      {"X/Y far from the latitude/longitude, projected", kOriginalHeader + "\r\n" + ",,,,9,1,2,35,139,1,0\r\n",
       {"--plane", "9", "--reproject"},
       "平面直角座標が緯度経度から 1 m 以上離れているレコードが 1 件あります (行 2、最大 134252.6 m は行 2)\n"},
      {"empty lines before the header", "\r\n\n" + kOriginalHeader + "\r\n" + full, {},
       "ファイルの先頭の空の行 (読み飛ばしました) が 2 件あります (行 1, 2)\n"},
      {"empty lines before the header and after", "\r\n" + kOriginalHeader + "\r\n" + full + "\r\n" + full, {},
       "空の行が 2 件あります (行 1, 4。先頭の 1 件は読み飛ばし、ほかは空のレコードとして書き出しました)\n"},
      {"a filter that keeps no record", kOriginalHeader + "\r\n" + full + full, {"--where", "代表フラグ=１"},
       "条件に合うレコードがありません\n"},
      {"a first record outside Japan in the layout's shape", ",,,,9,1,2,0,0,1,0\r\n" + full, {}, ""},
      {"a first line of another shape", ",,,,9,1,2,0,0\r\n" + full, {},
       "1 行目がどの形式のヘッダー行でもありません (ヘッダー行として読み飛ばしました)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string source = dir.File("s.csv");
    WriteBytes(source, row.source);
    std::string expected;
    // Splits the row's warnings at each newline; every warning in the rows ends with one, so `end`
    // always finds it.
    for (std::size_t at = 0; at < row.warnings.size();) {
      const std::size_t end = row.warnings.find('\n', at);
      std::string line = row.warnings.substr(at, end - at);
      // The error report's full stop follows a last character above ".".
      const bool stop = static_cast<unsigned char>(line.back()) > '.';
      // Only the last byte decides the stop: ')' is 0x29, below '.', so a line ending in a
      // parenthesis gets none, while a line ending in a Japanese character, whose UTF-8 bytes are
      // 0x80 or more, gets one.
      expected += "pelmora-convert: " + source + ": 警告: " + line + (stop ? "." : "") + "\n";
      at = end + 1;
    }
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(strict ? "--strict" : "without --strict");
      WriteBytes(dir.File("s.mif"), "old mif");
      std::vector<std::string> args = {"-q"};
      if (strict) args.push_back("--strict");
      args.insert(args.end(), row.args.begin(), row.args.end());
      args.push_back(source);
      const TResult result = Convert(dir, args);
      // Every row runs twice; with --strict any warning fails the run with exit 1 and the old MIF
      // stays, otherwise the MIF is rewritten.
      const bool failed = strict && !expected.empty();
      EXPECT_EQ(result.exitCode, failed ? 1 : 0);
      EXPECT_EQ(result.err, expected + (failed ? "pelmora-convert: " + source +
                                                      ": 警告があるため出力しませんでした (--strict)\n"
                                                : std::string()));
      EXPECT_EQ(ReadBytes(dir.File("s.mif")) == "old mif", failed);
    }
  }
}

TEST(CliSafetyTest, ALineBeyondTheLimitIsRefusedWithinTheMemoryBound) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves its shadow memory up front, so no address-space "
                  "limit can be tried here";
#else
  // Lines of 30 MB of commas (as the header and as a record) and of 200 MB of text, plain and
  // in an archive of a few hundred kilobytes: each is refused at its line, under the run's
  // own bound of some 64 MB and each formatting thread's stack and blocks, whatever the line.
  // Held whole, the longest took four to five times its length. The earlier pair stays.
  const std::string commas(30u << 20, ',');
  // 30u << 20 is 30 MiB of commas and 200u << 20 is 200 MiB of text; these strings are held by the
  // test process, not by the limited child.
  const std::string wide(200u << 20, 'a');
  const struct {
    const char* name;
    std::string text;
    bool zipped;
    int line;
  } rows[] = {{"commas as a record", "h\r\n" + commas + "\r\n,,,,,,,35,139\r\n", false, 2},
              {"commas as the header", commas + "\r\n,,,,,,,35,139\r\n", false, 1},
              {"200 MB as the third line", "h\r\n,,,,,,,35,139\r\n" + wide + "\r\n", false, 3},
              {"200 MB in an archive", "h\r\n" + wide + "\r\n,,,,,,,35,139\r\n", true, 2}};
  for (const auto& row : rows) {
    TTempDir dir;
    const std::string source = dir.File(row.zipped ? "wide.zip" : "wide.csv");
    WriteBytes(source, row.zipped ? test::MakeZip({{"wide.csv", row.text}}) : row.text);
    // A line inside an archive is reported with the entry named as archive path, slash, entry
    // name.
    const std::string named = row.zipped ? source + "/wide.csv" : source;
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(row.name) + ", threads " + std::to_string(threads));
      WriteBytes(dir.File("wide.mif"), "old mif");
      // ((64 << 20) + threads × (12 << 20)) bytes, shifted right by 10 into KiB for ulimit -v: one
      // thread gives 79691776 >> 10 = 77824 KiB and four threads 117440512 >> 10 = 114688 KiB.
      const std::size_t limitKiB = ((64u << 20) + threads * (12u << 20)) >> 10;
      const TResult result = RunProgram(
          dir, "sh",
          {"-c",
           "ulimit -v " + std::to_string(limitKiB) + " && PELMORA_THREADS=" + std::to_string(threads) +
               " exec \"$0\" \"$@\"",
           PELMORA_CONVERT, "--quiet", "-o", dir.File("wide.mif"), source});
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_NE(result.err.find("ファイル \"" + named + "\" は " + std::to_string(row.line) +
                                " 行目が 1 行の上限 (1048576 バイト) より長いため読み込めません"),
                std::string::npos)
          << result.err;
      EXPECT_EQ(ReadBytes(dir.File("wide.mif")), "old mif");
    }
  }
#endif
}

// The command line streams its sources: a source larger than the address space it is given
// converts, on one thread and on several, to the same bytes.
TEST(CliSafetyTest, ASourceLargerThanTheMemoryAllowedConvertsByStreaming) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves its shadow memory up front, so no address-space "
                  "limit can be tried here";
#else
  TTempDir dir;
  const std::string source = dir.File("big.csv");
  // Generates 2,000,000 records in the current layout; the run is refused by this ASSERT if the
  // generator fails.
  ASSERT_EQ(RunProgram(dir, PELMORA_GEN_SOURCE, {"--records", "2000000", "--layout", "current", "-o", source}).exitCode, 0);
  const auto bytes = static_cast<std::uintmax_t>(std::filesystem::file_size(source));
  // Below the text, with room for each thread's stack and memory pool.
  const std::uintmax_t limitKiB = 200u << 10;
  // The limit is 200 << 10 = 204800 KiB, 200 MiB; the source must be larger, so it can only
  // convert by streaming.
  ASSERT_GT(bytes >> 10, limitKiB);
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    const TResult result = RunProgram(
        dir, "sh",
        {"-c", "ulimit -v " + std::to_string(limitKiB) + " && PELMORA_THREADS=" + threads + " exec \"$0\" \"$@\"",
         PELMORA_CONVERT, "--quiet", "--plane", "9", "-o", dir.File(std::string("t") + threads + ".mif"), source});
    EXPECT_EQ(result.exitCode, 0) << result.err;
  }
  EXPECT_TRUE(ReadBytes(dir.File("t1.mif")) == ReadBytes(dir.File("t2.mif")));
  EXPECT_TRUE(ReadBytes(dir.File("t1.mid")) == ReadBytes(dir.File("t2.mid")));
  // A MID of more than half the source's size shows that the records themselves were written.
  EXPECT_GT(std::filesystem::file_size(dir.File("t1.mid")), bytes / 2);
#endif
}

#ifndef _WIN32
// A formatting thread that cannot be had, for want of address space or of processes, leaves
// the work to the threads that started or to the calling thread: the same bytes, and no
// temporary or placeholder file is ever left behind.
TEST(CliSafetyTest, ThreadsThatCannotStartLeaveTheWorkToOthers) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves its shadow memory up front, so no address-space "
                  "limit can be tried here";
#else
  // Under an address-space limit of 30000 KiB, or a limit of 3 processes for a user that runs
  // nothing else, some formatting threads cannot start; every run must still exit 0 with an empty
  // stderr, give ref's exact bytes and leave only the new pair.
  TTempDir dir;
  // Writable by the user the process limit is tried as.
  fs::permissions(dir.File(""), fs::perms::all);
  // 300 copies of the sample's records, 90000 in all; dir.File("") is passed to permissions just
  // above so the other user can create files in the folder.
  WriteBytes(dir.File("s.csv"), ManyRecords(300));
  // An archive's readers ahead, and their blocks, give way as the formatting threads do.
  WriteBytes(dir.File("s.zip"), test::MakeZip({{"d/s.csv", ManyRecords(300)}}));
  ASSERT_EQ(Convert(dir, {"-q", "-o", dir.File("ref.mif"), dir.File("s.csv")}).exitCode, 0);
  struct Row {
    const char* name;
    std::string limit;
    bool asUser;    // the process limit holds for a user other than root
    bool archives;  // an archive fits: its readers ahead take 8 MiB each beyond the run's bound
  };
  const Row rows[] = {{"address space", "ulimit -v 30000", false, false}, {"processes", "ulimit -u 3", true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // setpriv can switch to user 54321 only as root; elsewhere the process row is skipped.
    if (row.asUser && geteuid() != 0) continue;  // only root may take on a user of no processes
    for (const char* threads : {"2", "4", "16"}) {
     for (const char* source : {"s.csv", "s.zip"}) {
      // The address-space row has no room for an archive's readers ahead, so it converts the CSV
      // alone.
      if (!row.archives && std::string(source) == "s.zip") continue;
      SCOPED_TRACE(std::string(threads) + " threads, " + source);
      const std::string dest = dir.File("new.mif");
      // A user id that runs nothing else, so that its count of processes is ours alone.
      std::vector<std::string> args = {"-c", row.limit + " && PELMORA_THREADS=" + threads + " exec \"$0\" \"$@\"",
                                       PELMORA_CONVERT, "-q", "-o", dest, dir.File(source)};
      // Prepends setpriv's options and bash, so the command becomes setpriv with the new ids
      // running bash -c on the same script; on Linux the process limit counts threads as well.
      if (row.asUser) args.insert(args.begin(), {"--reuid=54321", "--regid=54321", "--clear-groups", "bash"});
      const TResult result = RunProgram(dir, row.asUser ? "setpriv" : "bash", args);
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(ReadBytes(dir.File("new.mif")) == ReadBytes(dir.File("ref.mif")));
      EXPECT_TRUE(ReadBytes(dir.File("new.mid")) == ReadBytes(dir.File("ref.mid")));
      EXPECT_EQ(Listing(dir), (std::vector<std::string>{"new.mid", "new.mif", "ref.mid", "ref.mif", "s.csv", "s.zip",
                                                         "stderr.txt", "stdout.txt"}));
      fs::remove(dir.File("new.mif"));
      fs::remove(dir.File("new.mid"));
     }
    }
  }
#endif
}

// Whenever SIGTERM comes, exit 143 means the earlier pair is there whole, and any other end
// means the new pair is: a signal once the pair is being put in place lets it finish, and
// the run ends as its outcome says, telling that the signal came after.
TEST(CliSafetyTest, ASignalAtAnyMomentLeavesOnePairWhole) {
  // Sixty runs, each sent SIGTERM after run × 150 µs, 0 to 8850 µs. An end by the signal or with
  // exit 143 must leave the old pair and an empty stderr; any other end must be exit 0 with the
  // reference pair, and stderr empty or the note that the signal came after the outputs were
  // replaced.
  TTempDir dir;
  WriteBytes(dir.File("s.csv"), ManyRecords(20));
  ASSERT_EQ(Convert(dir, {"-q", "-o", dir.File("ref.mif"), dir.File("s.csv")}).exitCode, 0);
  const std::string refMif = ReadBytes(dir.File("ref.mif"));
  const std::string refMid = ReadBytes(dir.File("ref.mid"));
  const std::string program = PELMORA_CONVERT;
  const std::string dest = dir.File("d.mif");
  const std::string source = dir.File("s.csv");
  const std::string errors = dir.File("err.txt");
  for (int run = 0; run < 60; ++run) {
    SCOPED_TRACE(run);
    WriteBytes(dest, "old mif");
    WriteBytes(dir.File("d.mid"), "old mid");
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("-q"), const_cast<char*>("-o"),
                               const_cast<char*>(dest.c_str()), const_cast<char*>(source.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stderr goes to err.txt, created fresh for each run and removed after it, so the listing at
    // the end of the run matches.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Moments spread over the run, its end included.
    std::this_thread::sleep_for(std::chrono::microseconds(150 * run));
    // Sent whatever the run's progress; a signal before the handlers are set ends the process by
    // the signal itself.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Before its handlers are set, the signal ends the program before it has touched anything.
    ASSERT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM));
    const std::string err = ReadBytes(errors);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 143) {
      EXPECT_EQ(ReadBytes(dest), "old mif");
      EXPECT_EQ(ReadBytes(dir.File("d.mid")), "old mid");
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << err;
      EXPECT_TRUE(ReadBytes(dest) == refMif);
      EXPECT_TRUE(ReadBytes(dir.File("d.mid")) == refMid);
      EXPECT_TRUE(err.empty() || err == "pelmora-convert: " + dest +
                                             ": 中断の指示を受けたのは出力を置き換えた後でした (変換は完了しています)\n")
          << err;
    }
    fs::remove(errors);
    // stdout.txt and stderr.txt come from the reference Convert before the loop; the spawned runs
    // add none.
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"d.mid", "d.mif", "ref.mid", "ref.mif", "s.csv", "stderr.txt", "stdout.txt"}));
  }
}
#endif

// A PELMORA_THREADS that is no count from 0 to 64 is told, and the default taken.
TEST(CliTest, AThreadCountOutsideItsRangeIsToldAndTheDefaultTaken) {
  // -1, 1000, a number too large for an int, and text each draw one warning and the run goes on
  // with the default count and exit 0; the sample's lat/long run has no warning of its own, so
  // stderr is that line alone.
  TTempDir dir;
  for (const char* value : {"-1", "1000", "99999999999", "four"}) {
    SCOPED_TRACE(value);
    const TResult result = RunProgram(dir, "env", {std::string("PELMORA_THREADS=") + value, PELMORA_CONVERT, "-q", "-o",
                                                   dir.File("t.mif"), PELMORA_SAMPLE});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, std::string("pelmora-convert: 警告: PELMORA_THREADS の値 '") + value +
                              "' は 0 から 64 までの整数ではないため、既定のスレッド数を使います\n");
  }
}

// A real GIS reader takes what we write: GDAL's MapInfo driver, through ogrinfo.
TEST(GdalReadTest, OgrinfoReadsTheConvertedSample) {
  // ogrinfo -ro -al -so prints a read-only summary of every layer: 300 features, the JGD2000 datum
  // written for --datum 152, the origin longitude 139.833333 of zone 9, and text fields of width
  // 100.
  TTempDir dir;
  const std::string dest = dir.File("sample.mif");
  ASSERT_EQ(Convert(dir, {"-q", "--plane", "9", "--datum", "152", "-o", dest, PELMORA_SAMPLE}).exitCode, 0);
  const TResult summary = RunProgram(dir, "ogrinfo", {"-ro", "-al", "-so", dest});
  ASSERT_EQ(summary.exitCode, 0) << summary.err;
  EXPECT_NE(summary.out.find("Feature Count: 300\n"), std::string::npos);
  EXPECT_NE(summary.out.find("DATUM[\"JGD2000\""), std::string::npos);
  EXPECT_NE(summary.out.find("PARAMETER[\"Longitude of natural origin\",139.833333"), std::string::npos);
  EXPECT_NE(summary.out.find("都道府県名: String (100.0)"), std::string::npos);

  // -fid 1 dumps the first feature: Kyoto, zone 6, and a point in the published X/Y, which stays
  // as given although the layer is in zone 9.
  const TResult features = RunProgram(dir, "ogrinfo", {"-ro", "-al", "-fid", "1", dest});
  ASSERT_EQ(features.exitCode, 0) << features.err;
  EXPECT_NE(features.out.find("都道府県名 (String) = 京都府\n"), std::string::npos) << features.out;
  EXPECT_NE(features.out.find("座標系番号 (Integer) = 6\n"), std::string::npos);
  EXPECT_NE(features.out.find("POINT (53850.0 -53742.5)"), std::string::npos);
}

TEST(GdalReadTest, ALinkAsTheDestinationHasThePairLandTogether) {
  // A destination that is a link to real/target.mif stays a link and no link.mid appears beside
  // it; the new MID lands beside the link's target, so real/target.mid holds a row for record 300.
  TTempDir dir;
  fs::create_directory(dir.Path() / "real");
  WriteBytes(dir.File("few.csv"), SamplePart(1, 3));
  ASSERT_EQ(Convert(dir, {"-q", "-o", dir.File("real/target.mif"), dir.File("few.csv")}).exitCode, 0);
  fs::create_symlink("real/target.mif", dir.File("link.mif"));
  const TResult result = Convert(dir, {"-q", "-o", dir.File("link.mif"), PELMORA_SAMPLE});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(fs::is_symlink(dir.File("link.mif")));
  EXPECT_FALSE(fs::exists(dir.File("link.mid")));
  // The new MIF and MID stand together where the link leads: the last record has its row.
  const TResult last = RunProgram(dir, "ogrinfo", {"-ro", "-al", "-fid", "300", dir.File("real/target.mif")});
  ASSERT_EQ(last.exitCode, 0) << last.err;
  EXPECT_NE(last.out.find("座標系番号 (Integer) = 9\n"), std::string::npos) << last.out;
  EXPECT_NE(last.out.find("POINT (139.777127 35.886443)"), std::string::npos);
  // A pair of links, as one makes to a pair elsewhere, reads as the new pair by its name.
  fs::create_symlink("real/target.mid", dir.File("link.mid"));
  // With link.mid also a link, to real/target.mid, both names lead to the new 3-record pair, and
  // both links survive the replacement.
  ASSERT_EQ(Convert(dir, {"-q", "-o", dir.File("link.mif"), dir.File("few.csv")}).exitCode, 0);
  const TResult linked = RunProgram(dir, "ogrinfo", {"-ro", "-al", "-fid", "3", dir.File("link.mif")});
  ASSERT_EQ(linked.exitCode, 0) << linked.err;
  EXPECT_NE(linked.out.find("都道府県名 (String) = 京都府\n"), std::string::npos) << linked.out;
  EXPECT_NE(RunProgram(dir, "ogrinfo", {"-ro", "-al", "-so", dir.File("link.mif")}).out.find("Feature Count: 3\n"),
            std::string::npos);
  EXPECT_TRUE(fs::is_symlink(dir.File("link.mid")));
}

TEST(GdalReadTest, QuotesAndCommasInFieldsReadBackAsTheirTexts) {
  // "x""y" reads as x"y, "a,b" as a,b, and the quote inside the unquoted d"e stays as written.
  // Fields 5 to 11 hold 1 to 7, so the lat/long point is longitude 5, latitude 4, and the flag in
  // field 11 reads 7.
  TTempDir dir;
  WriteBytes(dir.File("q.csv"), "h\r\n\"x\"\"y\",\"a,b\",c,d\"e,1,2,3,4,5,6,7\r\n");
  ASSERT_EQ(Convert(dir, {"-q", dir.File("q.csv")}).exitCode, 0);
  const TResult features = RunProgram(dir, "ogrinfo", {"-ro", "-al", dir.File("q.mif")});
  ASSERT_EQ(features.exitCode, 0) << features.err;
  EXPECT_NE(features.out.find("都道府県名 (String) = x\"y\n"), std::string::npos) << features.out;
  EXPECT_NE(features.out.find("市区町村名 (String) = a,b\n"), std::string::npos);
  EXPECT_NE(features.out.find("大字町丁目 (String) = c\n"), std::string::npos);
  EXPECT_NE(features.out.find("街区符号地番 (String) = d\"e\n"), std::string::npos);
  EXPECT_NE(features.out.find("代表フラグ (Integer) = 7\n"), std::string::npos);
  EXPECT_NE(features.out.find("POINT (5 4)"), std::string::npos);
}

TEST(GdalReadTest, OgrinfoReadsAMergedLayer) {
  // Feature 1 of the merge is the first record of 1.csv and feature 300 the last of 2.csv; feature
  // 301 does not exist.
  TTempDir dir;
  WriteBytes(dir.File("1.csv"), SamplePart(1, 120));
  WriteBytes(dir.File("2.csv"), SamplePart(121, 300));
  ASSERT_EQ(Convert(dir, {"-q", "--merge", "-o", dir.File("m.mif"), dir.File("1.csv"), dir.File("2.csv")}).exitCode, 0);
  const TResult summary = RunProgram(dir, "ogrinfo", {"-ro", "-al", "-so", dir.File("m.mif")});
  ASSERT_EQ(summary.exitCode, 0) << summary.err;
  EXPECT_NE(summary.out.find("Feature Count: 300\n"), std::string::npos);
  const TResult first = RunProgram(dir, "ogrinfo", {"-ro", "-al", "-fid", "1", dir.File("m.mif")});
  EXPECT_NE(first.out.find("POINT (135.71218 34.843104)"), std::string::npos) << first.out;
  const TResult last = RunProgram(dir, "ogrinfo", {"-ro", "-al", "-fid", "300", dir.File("m.mif")});
  EXPECT_NE(last.out.find("POINT (139.777127 35.886443)"), std::string::npos) << last.out;
  EXPECT_EQ(RunProgram(dir, "ogrinfo", {"-ro", "-al", "-fid", "301", dir.File("m.mif")}).out.find("POINT"),
            std::string::npos);
}

TEST(GdalReadTest, OgrinfoReadsADistrictLevelLayer) {
  // A district-level file has ten fields and no X/Y; codes stay text, so the leading zero of 01
  // survives, and the point is the record's longitude and latitude.
  TTempDir dir;
  const std::string dest = dir.File("d.mif");
  ASSERT_EQ(Convert(dir, {"-q", "--datum", "152", "-o", dest, kDistrict}).exitCode, 0);
  const TResult summary = RunProgram(dir, "ogrinfo", {"-ro", "-al", "-so", dest});
  ASSERT_EQ(summary.exitCode, 0) << summary.err;
  EXPECT_NE(summary.out.find("Feature Count: 4\n"), std::string::npos);
  for (const char* column : {"都道府県コード: String (100.0)", "大字町丁目名: String (100.0)", "緯度: Real",
                             "経度: Real", "原典資料コード: Integer", "大字字丁目区分コード: Integer"}) {
    EXPECT_NE(summary.out.find(column), std::string::npos) << column << "\n" << summary.out;
  }
  const TResult features = RunProgram(dir, "ogrinfo", {"-ro", "-al", "-fid", "1", dest});
  ASSERT_EQ(features.exitCode, 0) << features.err;
  EXPECT_NE(features.out.find("都道府県コード (String) = 01\n"), std::string::npos) << features.out;
  EXPECT_NE(features.out.find("大字町丁目コード (String) = 011010001001\n"), std::string::npos);
  EXPECT_NE(features.out.find("大字町丁目名 (String) = 旭ケ丘一丁目\n"), std::string::npos);
  EXPECT_NE(features.out.find("POINT (141.319722 43.04223)"), std::string::npos);
}

// Every shape of the sample converts to the bytes of the code page 932 file with its header.
TEST(CliSourceTest, SourceShapesGiveTheBytesOfTheCodePage932FileWithItsHeader) {
  // Every shape SampleShapes makes must give the same pair as its reference file, in the lat/long
  // mode and in zone 9.
  TTempDir dir;
  const std::string sample = ReadBytes(PELMORA_SAMPLE);
  const std::string utf8 = ReadBytes(PELMORA_TEST_DATA_DIR "/sample-utf8.csv");
  for (const test::TSourceShape& shape : test::SampleShapes(sample, utf8)) {
    SCOPED_TRACE(shape.name);
    WriteBytes(dir.File("ref.csv"), shape.reference);
    WriteBytes(dir.File("shape.csv"), shape.bytes);
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"--latlong"}, {"--plane", "9"}}) {
      std::vector<std::string> args = mode;
      args.insert(args.end(), {"-q", "-o", dir.File("ref.mif"), dir.File("ref.csv")});
      ASSERT_EQ(Convert(dir, args).exitCode, 0);
      args = mode;
      args.insert(args.end(), {"-q", "-o", dir.File("shape.mif"), dir.File("shape.csv")});
      EXPECT_EQ(Convert(dir, args).exitCode, 0);
      EXPECT_EQ(ReadBytes(dir.File("shape.mif")), ReadBytes(dir.File("ref.mif")));
      EXPECT_EQ(ReadBytes(dir.File("shape.mid")), ReadBytes(dir.File("ref.mid")));
    }
  }
  // A source without its header is told so, as a note: nothing of it is lost.
  WriteBytes(dir.File("nh.csv"), sample.substr(sample.find("\r\n") + 2));
  // A copy without its header converts all 300 lines as records; the note about it goes to stdout
  // and is no warning, so --strict does not refuse and the exit code is 0.
  const TResult noHeader = Convert(dir, {"--strict", "-o", dir.File("nh.mif"), dir.File("nh.csv")});
  EXPECT_EQ(noHeader.exitCode, 0) << noHeader.err;
  EXPECT_EQ(noHeader.out, dir.File("nh.csv") + ": ヘッダー行がないため、1 行目もレコードとして変換しました\n変換しました。 " +
                              dir.File("nh.mif") + " (300 件)\n");
}

TEST(CliSourceTest, RefusedSourcesNameTheirLineAndWriteNothing) {
  // Each source is refused at the line it failed on and no pair is written; encoding faults and a
  // district file in a fixed zone give exit 1, --plane auto on a district file exit 2.
  TTempDir dir;
  struct Row {
    const char* name;
    std::string source;
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // after "pelmora-convert: ", and "SOURCE: " where it does not name the source
  };
  const std::string utf8Header = "\"都道府県名\",b\r\n,,,,9,1,2,35,139\r\n";
  const std::string district = ReadBytes(kDistrict);
  const Row rows[] = {
      {"a byte sequence that is no UTF-8", utf8Header + ",,,,9,1,2,35,\xff\r\n", {}, 1,
       "ファイル \"@\" は 3 行目に UTF-8 として正しくないバイト列を含むため読み込めません."},
      {"an emoji", utf8Header + utf8Header + "\xf0\x9f\x98\x80,,,,9,1,2,35,139\r\n", {}, 1,
       "ファイル \"@\" は 5 行目にシフト JIS (コードページ 932) で表せない文字 U+1F600 を含むため読み込めません."},
      {"a UTF-8 line after an English header", "pref,city\r\n,,,,9,1,2,35,139\r\n\xe6\x9d\xb1,,,,9,1,2,35,139\r\n", {}, 1,
       "ファイル \"@\" は 3 行目が UTF-8 で、シフト JIS (コードページ 932) の行と文字コードが混在しているため読み込めません."},
      {"a byte no code page 932 character holds", "h\r\n,,,,9,1,2,35,139\r\n\x80,,,,9,1,2,35,139\r\n", {}, 1,
       "ファイル \"@\" は 3 行目にシフト JIS (コードページ 932) の文字にならないバイト (0x80) を含むため読み込めません."},
      {"a lead byte at a line's end", "h\r\n\"\x93\x8c\",,,,9,1,2,35,139\x93\r\n", {}, 1,
       "ファイル \"@\" は 2 行目にシフト JIS (コードページ 932) の文字にならないバイト (0x93) を含むため読み込めません."},
      {"a district-level file in a plane zone", district, {"--plane", "9"}, 1,
       "ファイル \"@\" は大字・町丁目レベルの位置参照情報で平面直角座標を持たないため、緯度経度で出力するか、"
       "--reproject で緯度経度を平面直角座標系に投影してください."},
      {"a district-level file in the zone of its first record", district, {"--plane", "auto"}, 2,
       "大字・町丁目レベルの位置参照情報には座標系番号がないため、--plane auto は使えません "
       "(緯度経度か、--plane ZONE --reproject で出力できます)"},
      {"a district-level file projected into the zone of its first record", district,
       {"--plane", "auto", "--reproject"}, 2,
       "大字・町丁目レベルの位置参照情報には座標系番号がないため、--plane auto は使えません "
       "(緯度経度か、--plane ZONE --reproject で出力できます)"},
      // A point that cannot be projected fails its source at its line, as a bad coordinate does.
      {"a latitude that is no number, projected", kOriginalHeader + "\r\n,,,,9,1,2,35,139\r\n,,,,9,1,2,x,139\r\n",
       {"--plane", "9", "--reproject"}, 1,
       "ファイル \"@\" は 3 行目の緯度経度 (x, 139) が日本の範囲 (緯度 20～46 度、経度 122～154 度) の数値でないため、"
       "平面直角座標系に投影できません."},
      {"latitude and longitude swapped, projected", kOriginalHeader + "\r\n,,,,9,1,2,139,35\r\n",
       {"--plane", "9", "--reproject"}, 1,
       "ファイル \"@\" は 2 行目の緯度経度 (139, 35) が日本の範囲 (緯度 20～46 度、経度 122～154 度) の数値でないため、"
       "平面直角座標系に投影できません."},
      {"a district-level record without its longitude, projected",
       district.substr(0, district.find("\r\n") + 2) + "\"47\",\"a\",\"47201\",\"b\",\"472010035000\",\"c\",\"26.224155\",\"\",\"2\",\"1\"\r\n",
       {"--plane", "15", "--reproject"}, 1,
       "ファイル \"@\" は 2 行目の緯度経度 (26.224155, ) が日本の範囲 (緯度 20～46 度、経度 122～154 度) の数値でないため、"
       "平面直角座標系に投影できません."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string source = dir.File("s.csv");
    WriteBytes(source, row.source);
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-q", "-o", dir.File("out.mif"), source});
    const TResult result = Convert(dir, args);
    EXPECT_EQ(result.exitCode, row.exitCode);
    std::string message = row.message;
    // An '@' in the expected message is replaced by the source's path; a message without one gets
    // "source: " in front of it.
    if (const std::size_t at = message.find('@'); at != std::string::npos) {
      message.replace(at, 1, source);
    } else {
      message = source + ": " + message;
    }
    EXPECT_EQ(result.err, "pelmora-convert: " + message + "\n");
    EXPECT_FALSE(fs::exists(dir.File("out.mif")));
    EXPECT_FALSE(fs::exists(dir.File("out.mid")));
  }
}

// The generator's sources of both layouts, made as the publisher's are, pass the check of code
// page 932 text: real files are never refused by it.
TEST(CliSourceTest, GeneratedSourcesOfBothLayoutsAreRead) {
  // 50000 generated records in each layout must convert with exit 0 and an empty stderr.
  TTempDir dir;
  for (const char* layout : {"current", "original"}) {
    SCOPED_TRACE(layout);
    const std::string source = dir.File(std::string(layout) + ".csv");
    ASSERT_EQ(RunProgram(dir, PELMORA_GEN_SOURCE, {"--records", "50000", "--layout", layout, "-o", source}).exitCode, 0);
    const TResult result = Convert(dir, {"-q", "-o", dir.File("out.mif"), source});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
  }
}

// "-" reads standard input through a pipe as it comes, alone and in a merge, to the bytes
// of the file it carries; without -o it is a usage error, as a source under /dev is; an
// archive on it is refused, and so is a named pipe, as no regular file.
TEST(CliSourceTest, StandardInputIsReadAsItComes) {
  // The reference pair, converted from the sample by name.
  TTempDir dir;
  const std::string sample = PELMORA_SAMPLE;
  ASSERT_EQ(Convert(dir, {"-q", "-o", dir.File("file.mif"), sample}).exitCode, 0);
  // cat feeds the input file into a pipe on the converter's stdin: $0 is the file and $@ the
  // converter with its arguments, and exec makes the shell's exit code the converter's.
  const auto piped = [&](const std::string& input, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", "cat \"$0\" | exec \"$@\"", input, PELMORA_CONVERT};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(dir, "sh", all);
  };
  const TResult alone = piped(sample, {"-q", "-o", dir.File("piped.mif"), "-"});
  EXPECT_EQ(alone.exitCode, 0) << alone.err;
  EXPECT_TRUE(ReadBytes(dir.File("piped.mif")) == ReadBytes(dir.File("file.mif")));
  EXPECT_TRUE(ReadBytes(dir.File("piped.mid")) == ReadBytes(dir.File("file.mid")));
  WriteBytes(dir.File("copy.csv"), ReadBytes(sample));
  ASSERT_EQ(Convert(dir, {"-q", "--merge", "-o", dir.File("files.mif"), sample, dir.File("copy.csv")}).exitCode, 0);
  // In a merge "-" may follow named sources; copy.csv plus the piped sample must match the merge
  // of the two files.
  const TResult merged = piped(sample, {"-q", "--merge", "-o", dir.File("merged.mif"), dir.File("copy.csv"), "-"});
  EXPECT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_TRUE(ReadBytes(dir.File("merged.mid")) == ReadBytes(dir.File("files.mid")));

  WriteBytes(dir.File("in.zip"), test::MakeZip({{"a.csv", ReadBytes(sample)}}));
  const TResult zipped = piped(dir.File("in.zip"), {"-q", "-o", dir.File("zip.mif"), "-"});
  EXPECT_EQ(zipped.exitCode, 1);
  EXPECT_EQ(zipped.err, "pelmora-convert: -: 標準入力の zip ファイルは読めません (zip ファイルはファイル名で指定してください)\n");
  const TResult unnamed = piped(sample, {"-q", "-"});
  EXPECT_EQ(unnamed.exitCode, 2);
  EXPECT_EQ(unnamed.err.substr(0, unnamed.err.find('\n')),
            "pelmora-convert: 標準入力 (-) から変換するときは -o で出力ファイル名を指定してください");
  // Paths under /dev and /proc need -o as "-" does, exit 2 with the problem on the first line.
  const TResult device = Convert(dir, {"-q", "/dev/stdin"});
  EXPECT_EQ(device.exitCode, 2);
  EXPECT_EQ(device.err.substr(0, device.err.find('\n')),
            "pelmora-convert: /dev や /proc の下のファイルを変換するときは -o で出力ファイル名を指定してください: /dev/stdin");
  // A named pipe is no regular file and is refused with exit 1, naming the kind of file.
  ASSERT_EQ(mkfifo(dir.File("fifo.csv").c_str(), 0600), 0);
  const TResult fifo = Convert(dir, {"-q", "-o", dir.File("fifo.mif"), dir.File("fifo.csv")});
  EXPECT_EQ(fifo.exitCode, 1);
  EXPECT_EQ(fifo.err, "pelmora-convert: ファイル \"" + dir.File("fifo.csv") +
                          "\" は通常のファイルではない (パイプ) ため読み込めません.\n");
}

// A field of a source line with its quotes taken off.
std::string FieldOf(const std::string& line, int index) {
  // Returns the 1-based `index`th field by counting raw commas, so it suits lines whose quoted
  // fields hold no comma, and drops one pair of surrounding quotes. Example: on "a","b",c index 2
  // gives b.
  std::size_t start = 0;
  // For index 1 the loop does nothing and the field starts at 0.
  for (int i = 1; i < index; ++i) start = line.find(',', start) + 1;
  std::string field = line.substr(start, line.find(',', start) - start);
  if (field.size() >= 2 && field.front() == '"') field = field.substr(1, field.size() - 2);
  return field;
}

// A value in double quotes is one value, commas and doubled quotes in it, as the fields are
// read; a quote left open is a usage error.
TEST(CliFilterTest, AValueInQuotesMayHoldCommas) {
  // The source's four records start with "a,b", a, b and "q""" (q followed by a quote); each row
  // lists the kept records' first fields as the MID writes them, joined without separators. a,b
  // without quotes is two values, a and b.
  TTempDir dir;
  const std::string rest = ",x,y,z,9,1,2,35,139,1,0\r\n";
  WriteBytes(dir.File("s.csv"), kOriginalHeader + "\r\n\"a,b\"" + rest + "a" + rest + "b" + rest + "\"q\"\"\"" + rest);
  const struct {
    const char* condition;
    std::string rows;  // the 都道府県名 of the rows kept
  } rows[] = {{"都道府県名=\"a,b\"", "\"a,b\""},
              {"都道府県名=\"a,b\",a", "\"a,b\"\"a\""},
              {"都道府県名=b,\"a,b\"", "\"a,b\"\"b\""},
              {"都道府県名=\"q\"\"\"", "\"q\"\"\""},
              {"都道府県名=a,b", "\"a\"\"b\""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.condition);
    const TResult result = Convert(dir, {"-q", "--where", row.condition, "-o", dir.File("f.mif"), dir.File("s.csv")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string firsts;
    const std::string mid = ReadBytes(dir.File("f.mid"));
    // Steps row by row; each MID row's first field ends just before the comma and quote that open
    // the second field, x.
    for (std::size_t at = 0; at < mid.size(); at = mid.find("\r\n", at) + 2) {
      // The first field, quoted as the row writes it, ends at the quote before ",\"x\"".
      firsts += mid.substr(at, mid.find(",\"x\"", at) - at);
    }
    EXPECT_EQ(firsts, row.rows);
  }
  // A quote left open in the value is a usage error, exit 2.
  const TResult open = Convert(dir, {"-q", "--where", "都道府県名=\"a,b", "-o", dir.File("f.mif"), dir.File("s.csv")});
  EXPECT_EQ(open.exitCode, 2);
  EXPECT_EQ(open.err.substr(0, open.err.find('\n')),
            "pelmora-convert: --where の値の二重引用符が正しく閉じていません: 都道府県名=\"a,b");
}

TEST(CliFilterTest, OnlyTheRecordsWantedAreWritten) {
  // Every seventh record gets 3 in field 13; each filter's MID is compared with the rows of the
  // unfiltered MID whose records pass the lambda computed here with FieldOf.
  TTempDir dir;
  const std::vector<std::string> lines = SampleLines();
  // Flag 13 (更新前履歴フラグ) as the 令和3年度 edition holds it on some records.
  std::string source = lines[0] + "\r\n";
  std::vector<std::string> records;
  for (std::size_t r = 1; r < lines.size(); ++r) {
    std::string line = lines[r];
    // Replaces the last "0","0" of the line, 9 bytes, so the first of that pair, field 13, becomes
    // "3".
    if (r % 7 == 0) line.replace(line.rfind("\"0\",\"0\""), 9, "\"3\",\"0\"");
    records.push_back(line);
    source += line + "\r\n";
  }
  WriteBytes(dir.File("s.csv"), source);
  ASSERT_EQ(Convert(dir, {"-q", "-o", dir.File("all.mif"), dir.File("s.csv")}).exitCode, 0);
  std::vector<std::string> rows;
  const std::string all = ReadBytes(dir.File("all.mid"));
  // The unfiltered MID rows, one per record in order; the ASSERT checks they line up with
  // `records`.
  for (std::size_t at = 0; at < all.size(); at = all.find("\r\n", at) + 2) rows.push_back(all.substr(at, all.find("\r\n", at) - at));
  ASSERT_EQ(rows.size(), records.size());

  const std::string kyoto = "\x8b\x9e\x93\x73\x95\x7b";  // 京都府
  const std::string tokyo = "\x93\x8c\x8b\x9e\x93\x73";  // 東京都
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool (*keeps)(const std::string& line, const std::string& kyoto, const std::string& tokyo);
  };
  const Row rows2[] = {
      {"--where on the header's name", {"--where", "代表フラグ=1"},
       [](const std::string& l, const std::string&, const std::string&) { return FieldOf(l, 12) == "1"; }},
      {"--where-not on a field no column holds", {"--where-not", "更新前履歴フラグ=3"},
       [](const std::string& l, const std::string&, const std::string&) { return FieldOf(l, 13) != "3"; }},
      {"both: representative points without the deleted ones",
       {"--where", "代表フラグ=1", "--where-not", "更新前履歴フラグ=3"},
       [](const std::string& l, const std::string&, const std::string&) {
         return FieldOf(l, 12) == "1" && FieldOf(l, 13) != "3";
       }},
      {"several values, on an output column's name", {"--where", "都道府県名=東京都,京都府", "--where", "X座標=x"},
       [](const std::string&, const std::string&, const std::string&) { return false; }},
      {"several values", {"--where", "都道府県名=東京都,京都府"},
       [](const std::string& l, const std::string& k, const std::string& t) {
         return FieldOf(l, 1) == k || FieldOf(l, 1) == t;
       }},
  };
  for (const Row& row : rows2) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-o", dir.File("f.mif"), dir.File("s.csv")});
    const TResult result = Convert(dir, args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Keeps the rows whose records pass `keeps`, so the filtered MID must be exactly that subset
    // in the same order.
    std::string expected;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (!row.keeps(records[i], kyoto, tokyo)) continue;
      expected += rows[i] + "\r\n";
      ++kept;
    }
    EXPECT_EQ(ReadBytes(dir.File("f.mid")), expected);
    // stdout gives, per source, the kept and removed counts, then the completion line with the
    // kept count; two --where options combine, so X座標=x, matching nothing, keeps no record.
    EXPECT_EQ(result.out, dir.File("s.csv") + ": 条件に合う " + std::to_string(kept) + " 件を書き出し、" +
                              std::to_string(records.size() - kept) + " 件を除きました\n変換しました。 " +
                              dir.File("f.mif") + " (" + std::to_string(kept) + " 件)\n");
  }

  // A merge filters every source, and tells each one's counts.
  WriteBytes(dir.File("1.csv"), SamplePart(1, 100));
  WriteBytes(dir.File("2.csv"), SamplePart(101, 300));
  const TResult merged = Convert(dir, {"--where", "代表フラグ=1", "--merge", "-o", dir.File("m.mif"), dir.File("1.csv"),
                                       dir.File("2.csv")});
  EXPECT_EQ(merged.exitCode, 0) << merged.err;
  const TResult alone = Convert(dir, {"-q", "--where", "代表フラグ=1", "-o", dir.File("a.mif"), PELMORA_SAMPLE});
  EXPECT_EQ(alone.exitCode, 0) << alone.err;
  EXPECT_EQ(ReadBytes(dir.File("m.mid")), ReadBytes(dir.File("a.mid")));
  std::size_t first = 0;
  std::size_t second = 0;
  // Counts records with flag 1 in each part: records 1-100 are the first source and 101-300 the
  // second.
  for (int r = 1; r <= 300; ++r) (r <= 100 ? first : second) += FieldOf(lines[static_cast<std::size_t>(r)], 12) == "1";
  EXPECT_EQ(merged.out, dir.File("1.csv") + ": 条件に合う " + std::to_string(first) + " 件を書き出し、" +
                            std::to_string(100 - first) + " 件を除きました\n" + dir.File("2.csv") + ": 条件に合う " +
                            std::to_string(second) + " 件を書き出し、" + std::to_string(200 - second) +
                            " 件を除きました\n変換しました。 " + dir.File("m.mif") + " (" +
                            std::to_string(first + second) + " 件)\n");

  // A name the layout does not have is a usage error that lists the names it has.
  const TResult unknown = Convert(dir, {"-q", "--where", "代表=1", "-o", dir.File("u.mif"), kDistrict});
  // A name the district layout lacks is exit 2 listing the layout's names, and no MIF is written;
  // a --where without = is exit 2 with the pointer to --help.
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_EQ(unknown.err, "pelmora-convert: " + kDistrict +
                             ": 項目名 \"代表\" はこのファイルの形式にありません (--where 代表=1)。使える項目名: "
                             "都道府県コード, 都道府県名, 市区町村コード, 市区町村名, 大字町丁目コード, 大字町丁目名, 緯度, "
                             "経度, 原典資料コード, 大字・字・丁目区分コード, 大字字丁目区分コード.\n");
  EXPECT_FALSE(fs::exists(dir.File("u.mif")));
  const TResult malformed = Convert(dir, {"--where", "代表フラグ", PELMORA_SAMPLE});
  EXPECT_EQ(malformed.exitCode, 2);
  EXPECT_EQ(malformed.err, "pelmora-convert: --where は 項目名=値[,値…] の形で指定してください: 代表フラグ\n"
                           "詳しくは pelmora-convert --help を見てください。\n");
}


// What reached a terminal of `columns` columns from a run with `args`, stdout and stderr both
// on it, as a user at the terminal has it.
struct TTerminalRun {
  // exitCode stays -1 when the terminal cannot be opened, the spawn fails or the program ends by a
  // signal; bytes holds everything both streams wrote, in the order it arrived.
  int exitCode = -1;
  std::string bytes;
};

// Opens a pseudo-terminal of 24 rows by `columns`, puts it in raw mode, runs the converter with
// stdout and stderr both on it, reads the master until the read fails, then waits for the exit
// code.
TTerminalRun RunOnTerminal(const std::vector<std::string>& args, unsigned short columns) {
  TTerminalRun run;
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
  // Raw: the bytes arrive as written, without the terminal's CR before each LF.
  termios mode{};
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
  const pid_t pid = StartConvert(args, slave, slave);
  close(slave);
  if (pid > 0) {
    char bytes[65536];
    // The read fails with EIO once the program has gone and no one holds the terminal.
    for (ssize_t n; (n = read(master, bytes, sizeof bytes)) > 0;) run.bytes.append(bytes, static_cast<std::size_t>(n));
    run.exitCode = ExitCodeOf(pid);
  }
  close(master);
  return run;
}

// The columns `text` takes here: every Japanese character of these tests (three bytes of
// UTF-8) two, anything else one.
std::size_t Columns(std::string_view text) {
  // The lead byte gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three, else
  // four; sequences of three or more bytes count two columns. Example: 件/秒 is 3 + 1 + 3 bytes and
  // 2 + 1 + 2 = 5 columns.
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    columns += length >= 3 ? 2 : 1;
    at += length;
  }
  return columns;
}

// The lines that `bytes` leave on a terminal as wide as they need, without trailing blanks:
// CR goes back to the line's start, LF ends the line, and what is written over a line
// replaces it column by column.
std::vector<std::string> ScreenLines(std::string_view bytes) {
  // `cells` holds one string per column of the current line; text written over a longer line
  // replaces it cell by cell, so abc, CR, X leaves Xbc.
  std::vector<std::string> lines;
  std::vector<std::string> cells;  // a wide character's second column holds ""
  std::size_t column = 0;
  const auto endLine = [&] {
    std::string line;
    for (const std::string& cell : cells) line += cell;
    // For a line of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
    cells.clear();
    column = 0;
  };
  for (std::size_t at = 0; at < bytes.size();) {
    const char c = bytes[at];
    if (c == '\r' || c == '\n') {
      if (c == '\n') endLine();
      // CR only moves the column back and keeps the cells, so a shorter frame has to pad itself
      // with blanks to hide the longer one before it.
      column = 0;
      ++at;
      continue;
    }
    const auto lead = static_cast<unsigned char>(c);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string character(bytes.substr(at, length));
    const std::size_t width = Columns(character);
    // Writing past the line's current end pads with blanks up to the new column.
    if (cells.size() < column + width) cells.resize(column + width, " ");
    cells[column] = character;
    // The right half of a wide character is an empty cell, so joining the cells gives the
    // character once.
    if (width == 2) cells[column + 1] = "";
    column += width;
    at += length;
  }
  // A last line without LF still counts, as the terminal shows it.
  if (!cells.empty()) endLine();
  return lines;
}

// The progress lines among `bytes`: each text between two returns that gives a rate, with
// the blanks that cover a longer one before.
std::vector<std::string> ProgressFrames(const std::string& bytes) {
  // Cuts the bytes at every CR and LF; letting `at` reach size() takes the text after the last
  // break as well. A piece is a frame only if it holds the rate unit.
  std::vector<std::string> frames;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= bytes.size(); ++at) {
    if (at < bytes.size() && bytes[at] != '\r' && bytes[at] != '\n') continue;
    const std::string text = bytes.substr(start, at - start);
    if (text.find("件/秒") != std::string::npos) frames.push_back(text);
    start = at + 1;
  }
  return frames;
}

TEST(CliTerminalTest, TheProgressLineFitsTheTerminalAndGivesWayToEveryOtherLine) {
  // A 300001-record source whose last record is short, and a merge of three sources of 90000
  // records, run on terminals 80 and 60 columns wide; afterwards the screen holds only the
  // warnings and the completion line, and every frame fits, moves forward, and in a merge names
  // the source being read.
  TTempDir dir;
  // A record too short at the end: its warning comes while the progress line stands.
  WriteBytes(dir.File("big.csv"), ManyRecords(1000) + ",,\r\n");
  // A merge of sources in folders whose names are longer than the terminal, in kanji.
  const std::string folder = dir.File("街区レベル位置参照情報の公開元からのダウンロード/東京都の区市町村");
  fs::create_directories(folder);
  std::vector<std::string> parts;
  for (const char* name : {"/1.csv", "/2.csv", "/3.csv"}) {
    parts.push_back(folder + name);
    WriteBytes(parts.back(), ManyRecords(300));
  }
  // Group 2 is the percentage, 4 the optional merge part, 5 the source's number and 6 its path;
  // groups 1 and 3 are the thousands of the count and of the rate.
  const std::regex frame(R"(\d{1,3}(,\d{3})* 件 \((\d+)%\) \d{1,3}(,\d{3})* 件/秒( ([123])/3 (.*))?)");
  struct Row {
    const char* name;
    unsigned short columns;
    std::vector<std::string> args;
    std::vector<std::string> screen;  // all the terminal shows at the end
  };
  const std::string warning = "pelmora-convert: " + dir.File("big.csv") + ": 警告: ";
  const std::string warnings[] = {warning + "項目の数が足りないレコードが 1 件あります (行 300002)",
                                  warning + "座標が数値でないレコード (座標は 0 としました)が 1 件あります (行 300002)"};
  const std::string converted = "変換しました。 ";
  const Row rows[] = {
      {"one source, 80 columns", 80, {dir.File("big.csv")}, {warnings[0], warnings[1], converted + dir.File("big.mif") + " (300001 件)"}},
      {"one source, 60 columns", 60, {dir.File("big.csv")}, {warnings[0], warnings[1], converted + dir.File("big.mif") + " (300001 件)"}},
      {"a merge, 80 columns", 80, {"--merge", "-o", dir.File("m.mif"), parts[0], parts[1], parts[2]},
       {converted + dir.File("m.mif") + " (270000 件)"}},
      {"a merge, 60 columns", 60, {"--merge", "-o", dir.File("m.mif"), parts[0], parts[1], parts[2]},
       {converted + dir.File("m.mif") + " (270000 件)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TTerminalRun run = RunOnTerminal(row.args, row.columns);
    EXPECT_EQ(run.exitCode, 0) << run.bytes;
    // Nothing of a progress line is left in the lines that stay, nor glued to them.
    EXPECT_EQ(ScreenLines(run.bytes), row.screen) << run.bytes;
    const std::vector<std::string> frames = ProgressFrames(run.bytes);
    ASSERT_FALSE(frames.empty()) << run.bytes;
    const bool merge = row.args.front() == "--merge";
    int lastPercent = 0;
    std::string sourcesShown;
    for (const std::string& text : frames) {
      SCOPED_TRACE(text);
      // The last column stays free, so that no frame wraps onto a line of its own.
      EXPECT_LT(Columns(text), row.columns);
      // The blanks that cover a longer earlier frame are cut before matching.
      const std::string shown = text.substr(0, text.find_last_not_of(' ') + 1);
      std::smatch match;
      ASSERT_TRUE(std::regex_match(shown, match, frame));
      // No frame before there is something to show.
      EXPECT_NE(shown.rfind("0 件", 0), 0u);
      // By bytes over all sources: the share never falls back at a source's start.
      const int percent = std::stoi(match[2]);
      EXPECT_GE(percent, lastPercent);
      EXPECT_LT(percent, 100);
      lastPercent = percent;
      EXPECT_EQ(match[4].matched, merge);
      if (!merge) continue;
      sourcesShown += match[5].str();
      // A path too long is shortened in its middle, its end (the file's name) kept, to the
      // width that is left: a kanji that does not fit leaves one column at most.
      const std::string path = match[6];
      // The path keeps its start, the first 8 bytes of the temporary folder's path, and its end,
      // /N.csv, with ... between them.
      EXPECT_EQ(path.rfind(dir.Path().string().substr(0, 8), 0), 0u);
      EXPECT_NE(path.find("..."), std::string::npos);
      const std::string leaf = std::string("/").append(match[5].str()).append(".csv");
      EXPECT_TRUE(path.ends_with(leaf));
      // Shortening fills the line to within two columns of the width: one for the free last column
      // and one that a wide character may leave.
      EXPECT_GE(Columns(shown), row.columns - 2u);
    }
    if (merge) {
      EXPECT_NE(sourcesShown.find('1'), std::string::npos);
      EXPECT_NE(sourcesShown.find('3'), std::string::npos);
    }
  }
}

// The points of a MIF file's "Point E N" lines, in order.
std::vector<std::pair<double, double>> MifPoints(const std::string& mif) {
  // strtod reads the easting from 6 bytes past "Point " and stops at `end`, where the northing is
  // read; searching again from at + 1 moves on to the next Point.
  std::vector<std::pair<double, double>> points;
  for (std::size_t at = mif.find("Point "); at != std::string::npos; at = mif.find("Point ", at + 1)) {
    char* end = nullptr;
    const double east = std::strtod(mif.c_str() + at + 6, &end);
    points.emplace_back(east, std::strtod(end, nullptr));
  }
  return points;
}

// Fixture sources for the reprojection and plane-check tests, read from the test data folder.
const std::string kTokyoZones = PELMORA_TEST_DATA_DIR "/tokyo-zones.csv";
const std::string kPlaneCheck = PELMORA_TEST_DATA_DIR "/plane-check.csv";

TEST(CliReprojectTest, PointsAreTheLatitudeLongitudeProjectedIntoTheZone) {
  // With --reproject each point is the record's latitude and longitude projected into the chosen
  // zone, within 0.1 mm of the expected values; auto takes zone 9 from the first record, and
  // stderr stays empty.
  TTempDir dir;
  struct Row {
    const char* name;
    std::string source;
    std::vector<std::string> args;
    std::vector<std::pair<double, double>> points;  // easting, northing: PROJ 9.1, EPSG:4612 to the zone's
  };
  const Row rows[] = {
      // Shinjuku and Hachijo-jima in zone 9, Chichi-jima in 14, Minami-Torishima in 19.
      {"Tokyo's zones in zone 9", kTokyoZones, {"--plane", "9", "--reproject"},
       {{-12817.783531, -34440.632517}, {-4187.138340, -320245.357026},
        {233923.869389, -985185.792018}, {1445926.245502, -1223991.355675}}},
      {"Tokyo's zones in the zone of the first record", kTokyoZones, {"--plane", "auto", "--reproject"},
       {{-12817.783531, -34440.632517}, {-4187.138340, -320245.357026},
        {233923.869389, -985185.792018}, {1445926.245502, -1223991.355675}}},
      {"a district-level file in zone 12", kDistrict, {"--plane", "12", "--reproject"},
       {{-75796.451633, -105980.375233}, {-127761.846905, -247198.314199},
        {-224856.644238, -920695.965909}, {-1463884.479679, -1888608.011683}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-o", dir.File("out.mif"), row.source});
    const TResult result = Convert(dir, args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Every point is in the zone, so no record is of "another zone"; their X/Y agree.
    EXPECT_EQ(result.err, "");
    const auto points = MifPoints(ReadBytes(dir.File("out.mif")));
    ASSERT_EQ(points.size(), row.points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(points[i].first, row.points[i].first, 1e-4);
      EXPECT_NEAR(points[i].second, row.points[i].second, 1e-4);
    }
    // A projected layer keeps the plane CoordSys header, and ogrinfo counts every point as a
    // feature.
    EXPECT_NE(ReadBytes(dir.File("out.mif")).find("CoordSys Earth Projection 8, 33, \"m\", "), std::string::npos);
    const TResult info = RunProgram(dir, "ogrinfo", {"-ro", "-al", "-so", dir.File("out.mif")});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Feature Count: " + std::to_string(row.points.size()) + "\n"), std::string::npos)
        << info.out;
  }
  // The MID rows keep the published X/Y: they are the plain plane run's.
  ASSERT_EQ(Convert(dir, {"-q", "--plane", "9", "-o", dir.File("plain.mif"), kTokyoZones}).exitCode, 0);
  ASSERT_EQ(Convert(dir, {"-q", "--plane", "9", "--reproject", "-o", dir.File("projected.mif"), kTokyoZones}).exitCode, 0);
  EXPECT_EQ(ReadBytes(dir.File("projected.mid")), ReadBytes(dir.File("plain.mid")));
  EXPECT_NE(ReadBytes(dir.File("plain.mif")), ReadBytes(dir.File("projected.mif")));
  // Without --plane there is nothing to project into.
  const TResult latLong = Convert(dir, {"--reproject", "-o", dir.File("ll.mif"), kTokyoZones});
  EXPECT_EQ(latLong.exitCode, 2);
  EXPECT_NE(latLong.err.find("--reproject は --plane と一緒に指定してください"), std::string::npos) << latLong.err;
}

TEST(CliReprojectTest, AMergeOfPrefecturesLandsInOneZone) {
  TTempDir dir;
  // The two fixtures' first records name zones 9 and 2, so a plain plane merge is refused with
  // exit 2 and writes nothing, while --reproject puts all 13 points in zone 9, the first source's
  // zone.
  const std::string dest = dir.File("japan.mif");
  // Without --reproject the zones of the sources' first records (9 and 2) cannot share a layer.
  const TResult refused = Convert(dir, {"-q", "--merge", "--plane", "auto", "-o", dest, kTokyoZones, kPlaneCheck});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_FALSE(fs::exists(dest));
  const TResult result = Convert(dir, {"-q", "--merge", "--plane", "auto", "--reproject", "-o", dest, kTokyoZones, kPlaneCheck});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The second source's own X/Y disagreements are still told, as in any plane run.
  EXPECT_EQ(result.err, "pelmora-convert: " + kPlaneCheck +
                            ": 警告: 平面直角座標が緯度経度から 1 m 以上離れているレコードが 3 件あります "
                            "(行 5, 6, 9、最大 300000.0 m は行 6)\n");
  const auto points = MifPoints(ReadBytes(dest));
  ASSERT_EQ(points.size(), 13u);
  // Saga's block, 9.5 degrees west of zone 9's meridian (PROJ 9.1).
  EXPECT_NEAR(points[4].first, -890068.148502, 1e-4);
  EXPECT_NEAR(points[4].second, -264274.691500, 1e-4);
  const TResult info = RunProgram(dir, "ogrinfo", {"-ro", "-al", "-so", dest});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("Feature Count: 13\n"), std::string::npos) << info.out;
}

TEST(CliPlaneCheckTest, RecordsWhoseXYAndLatitudeLongitudeDisagreeAreTold) {
  TTempDir dir;
  // The fixture's records agree but for these: 0.5 m off in X (line 4), 1.5 m in Y (5),
  // 300 km in X (6), 0.5 m in both (8), Y's sign lost, as in a Saga block west of its
  // zone's meridian with a positive Y (9).
  const std::string dest = dir.File("out.mif");
  const std::string offWarning = "pelmora-convert: " + kPlaneCheck +
                                 ": 警告: 平面直角座標が緯度経度から 1 m 以上離れているレコードが 3 件あります "
                                 "(行 5, 6, 9、最大 300000.0 m は行 6)\n";
  const TResult plane = Convert(dir, {"-q", "--plane", "2", "-o", dest, kPlaneCheck});
  EXPECT_EQ(plane.exitCode, 0);
  EXPECT_EQ(plane.err, "pelmora-convert: " + kPlaneCheck +
                           ": 警告: 座標系番号が出力の座標系 (2) と異なるレコードが 6 件あります (行 3, 4, 5, 7, 8 ほか)\n" +
                           offWarning);
  // The points are the published X/Y all the same.
  EXPECT_NE(ReadBytes(dest).find("Point -55531.10000000 365630.00000000\r\n"), std::string::npos);
  WriteBytes(dest, "old mif");
  const TResult strict = Convert(dir, {"-q", "--strict", "--plane", "2", "-o", dest, kPlaneCheck});
  EXPECT_EQ(strict.exitCode, 1);
  EXPECT_NE(strict.err.find(offWarning), std::string::npos) << strict.err;
  EXPECT_EQ(ReadBytes(dest), "old mif");
  // Latitude/longitude runs do not check.
  for (const bool strictRun : {false, true}) {
    std::vector<std::string> args = {"-q", "--latlong", "-o", dest, kPlaneCheck};
    if (strictRun) args.insert(args.begin(), "--strict");
    const TResult latLong = Convert(dir, args);
    EXPECT_EQ(latLong.exitCode, 0);
    EXPECT_EQ(latLong.err, "");
  }
}

}  // namespace
}  // namespace pelmora
