#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace pelmora {
namespace {

using test::ReadBytes;
using test::TTempDir;
using test::WriteBytes;

struct TResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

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
  std::string command = Quote(program);
  for (const auto& arg : args) command.append(" ").append(Quote(arg));
  const std::string out = dir.File("stdout.txt");
  const std::string err = dir.File("stderr.txt");
  command.append(" >").append(Quote(out)).append(" 2>").append(Quote(err)).append(" </dev/null");
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(out), ReadBytes(err)};
}

TResult Convert(const TTempDir& dir, const std::vector<std::string>& args) {
  return RunProgram(dir, PELMORA_CONVERT, args);
}

TEST(CliTest, ConvertsTheSampleInTheZoneItsFirstRecordNames) {
  TTempDir dir;
  const std::string dest = dir.File("sample.mif");
  const TResult result = Convert(dir, {"--plane", "auto", "-o", dest, PELMORA_SAMPLE});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, std::string(PELMORA_SAMPLE) + ": 座標系 6\n変換しました。 " + dest +
                            " (300 件)\n");
  EXPECT_EQ(result.err, "");  // no terminal, so no progress line
  const std::string mif = ReadBytes(dest);
  EXPECT_NE(mif.find("CoordSys Earth Projection 8, 33, \"m\", 136, 36, 0.9999, 0, 0\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadBytes(dir.File("sample.mid")).size() > 0, true);
}

TEST(CliTest, DestinationDefaultsBesideEachSourceAndFailuresDoNotStopTheRest) {
  TTempDir dir;
  WriteBytes(dir.File("a.csv"), "h\r\n,,,,,,,35.5,139\r\n");
  WriteBytes(dir.File("b.csv"), "h\r\n,,,,,,,36,140\r\n");
  const TResult result =
      Convert(dir, {"--quiet", "--datum", "152", dir.File("a.csv"), dir.File("missing.csv"),
                    dir.File("b.csv")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "pelmora-convert: " + dir.File("missing.csv") + ": ファイル \"" +
                            dir.File("missing.csv") +
                            "\". 指定されたファイルが見つかりません は開けません.\n");
  EXPECT_NE(ReadBytes(dir.File("a.mif")).find("CoordSys Earth Projection 1, 152\r\n"), std::string::npos);
  EXPECT_NE(ReadBytes(dir.File("b.mif")).find("Point 140.00000000 36.00000000\r\n"), std::string::npos);
  EXPECT_EQ(ReadBytes(dir.File("a.mid")), "\"\",\"\",\"\",\"\",,,,35.5,139,,\r\n");
}

TEST(CliTest, PlaneZoneIsHandedToTheRunAsGiven) {
  TTempDir dir;
  WriteBytes(dir.File("a.csv"), "h\r\n,,,,9,-350,-60.5\r\n");
  struct Row {
    const char* zone;
    const char* coordSys;
  };
  const Row rows[] = {{"7", "CoordSys Earth Projection 8, 33, \"m\", 137.166666, 36, 0.9999, 0, 0\r\n"},
                      {"0", "CoordSys \r\n"},
                      {"20", "CoordSys \r\n"},
                      {"-2147483648", "CoordSys \r\n"}};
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
      {"--frobnicate", "a.csv"},
      {"-o", "x.mif", "a.csv", "b.csv"},
      {"-o", " ", "a.csv"},
  };
  for (const auto& args : rows) {
    SCOPED_TRACE(testing::PrintToString(args));
    const TResult result = Convert(dir, args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("使い方: pelmora-convert"), std::string::npos);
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
  EXPECT_EQ(version.out, "pelmora-convert 0.1.1.0\n");
}

// A real GIS reader takes what we write: GDAL's MapInfo driver, through ogrinfo.
TEST(GdalReadTest, OgrinfoReadsTheConvertedSample) {
  TTempDir dir;
  const std::string dest = dir.File("sample.mif");
  ASSERT_EQ(Convert(dir, {"-q", "--plane", "9", "--datum", "152", "-o", dest, PELMORA_SAMPLE}).exitCode, 0);
  const TResult summary = RunProgram(dir, "ogrinfo", {"-ro", "-al", "-so", dest});
  ASSERT_EQ(summary.exitCode, 0) << summary.err;
  EXPECT_NE(summary.out.find("Feature Count: 300\n"), std::string::npos);
  EXPECT_NE(summary.out.find("DATUM[\"JGD2000\""), std::string::npos);
  EXPECT_NE(summary.out.find("PARAMETER[\"Longitude of natural origin\",139.833333"), std::string::npos);
  EXPECT_NE(summary.out.find("都道府県名: String (100.0)"), std::string::npos);

  const TResult features = RunProgram(dir, "ogrinfo", {"-ro", "-al", "-fid", "1", dest});
  ASSERT_EQ(features.exitCode, 0) << features.err;
  EXPECT_NE(features.out.find("都道府県名 (String) = 京都府\n"), std::string::npos) << features.out;
  EXPECT_NE(features.out.find("座標系番号 (Integer) = 6\n"), std::string::npos);
  EXPECT_NE(features.out.find("POINT (53850.0 -53742.5)"), std::string::npos);
}

TEST(GdalReadTest, QuotesAndCommasInFieldsReadBackAsTheirTexts) {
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

}  // namespace
}  // namespace pelmora
