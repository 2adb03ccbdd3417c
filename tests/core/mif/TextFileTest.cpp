#include "TextFile.h"

#include <gtest/gtest.h>

#include <string>

#include "Errors.h"
#include "TestSupport.h"

namespace pelmora {
namespace {

using test::ReadBytes;
using test::TTempDir;
using test::WriteBytes;

TEST(TextFileTest, WritesLinesWithCrLfAndEmptiesAnOlderLongerFile) {
  TTempDir dir;
  const std::string path = dir.File("out.txt");
  WriteBytes(path, std::string(1000, 'x'));
  TTextFile file;
  file.Create(path);
  EXPECT_EQ(ReadBytes(path), "");
  file.WriteLine("\x93\x73\x93\xb9");  // 都道
  file.WriteLine("");
  file.WriteLine(std::string(300, 'a'));
  file.Close();
  EXPECT_EQ(ReadBytes(path), "\x93\x73\x93\xb9\r\n\r\n" + std::string(300, 'a') + "\r\n");
  EXPECT_FALSE(file.IsOpen());
}

TEST(TextFileTest, HandsBytesOverInWholeBuffersUntilClose) {
  TTempDir dir;
  const std::string path = dir.File("out.txt");
  TTextFile file;
  file.Create(path);
  file.WriteLine(std::string(125, 'a'));  // 127 bytes: all still buffered
  EXPECT_EQ(ReadBytes(path).size(), 0u);
  file.WriteLine("b");  // 130 bytes: one whole buffer goes out
  EXPECT_EQ(ReadBytes(path).size(), TTextFile::kBufferSize);
  file.Close();
  EXPECT_EQ(ReadBytes(path).size(), 130u);
}

TEST(TextFileTest, HandsBytesOverInWholeBuffersOfTheChosenSize) {
  // The file holds exactly the whole buffers so far after each line, and the same bytes at
  // the end, whatever the size, and whether the line or the writer brings the CR LF, or lines
  // come made ahead as bytes (a buffer filled from them goes out with them, not copied).
  const std::string lines[] = {"", "a", std::string(125, 'b'), std::string(126, 'c'), "dd",
                               std::string(5000, 'e'), "f", std::string(4093, 'g'), std::string(300, 'h')};
  enum class TWay { kLine, kEndedLine, kBytes };
  for (const TWay way : {TWay::kLine, TWay::kEndedLine, TWay::kBytes}) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{3}, TTextFile::kBufferSize,
                                   std::size_t{131}, std::size_t{4096}, std::size_t{1} << 20}) {
      SCOPED_TRACE(testing::Message() << size << (way == TWay::kEndedLine ? ", lines with their ends"
                                                  : way == TWay::kBytes   ? ", bytes"
                                                                          : ""));
      TTempDir dir;
      const std::string path = dir.File("out.txt");
      TTextFile file;
      file.Create(path, size);
      std::string expected;
      for (const std::string& line : lines) {
        if (way == TWay::kEndedLine) {
          file.WriteEndedLine(line + "\r\n");
        } else if (way == TWay::kBytes) {
          file.WriteBytes(line + "\r\n");
        } else {
          file.WriteLine(line);
        }
        expected += line + "\r\n";
        EXPECT_EQ(ReadBytes(path), expected.substr(0, expected.size() / size * size));
      }
      file.Close();
      EXPECT_EQ(ReadBytes(path), expected);
    }
  }
}

TEST(TextFileTest, ASecondCreateOfAnOpenFileFailsAndLeavesItWhole) {
  TTempDir dir;
  const std::string path = dir.File("out.mif");
  TTextFile first;
  first.Create(path);
  first.WriteLine(std::string(200, 'a'));
  TTextFile second;
  try {
    second.Create(path);
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.ErrorCode(), 32);
    EXPECT_EQ(error.Message(), platform::PlatformText("I/O エラー (32)"));
  }
  first.Close();
  EXPECT_EQ(ReadBytes(path), std::string(200, 'a') + "\r\n");
}

#ifndef _WIN32
// A device keeps nothing that a second writer could spoil, and /dev/null is every process's:
// two writers of it at once (two runs, or two benchmarks) must both get it.
TEST(TextFileTest, TwoWritersOfADeviceBothGetIt) {
  TTextFile first;
  first.Create("/dev/null");
  first.WriteLine("a");
  TTextFile second;
  second.Create("/dev/null");
  second.WriteLine("b");
  second.Close();
  first.Close();
}
#endif

TEST(TextFileTest, CreateErrorsByMeaning) {
  TTempDir dir;
  struct Row {
    const char* name;
    std::string path;
    int code;
    const char* message;
  };
  const Row rows[] = {
      {"missing folder", dir.File("no/such/out.mif"), 3, "ファイル名の指定が間違っています"},
      {"a folder", dir.Path().string(), 5, "ファイルへのアクセスが拒否されました"},
      {"component over 255 bytes", dir.File(std::string(256, 'n')), 3,
       "ファイル名の指定が間違っています"},
      {"empty name", "", 3, "ファイル名の指定が間違っています"},
      {"a NUL inside the name", dir.File("a") + std::string(1, '\0') + "b", 3,
       "ファイル名の指定が間違っています"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TTextFile file;
    try {
      file.Create(row.path);
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.ErrorCode(), row.code);
      EXPECT_EQ(error.Message(), platform::PlatformText(row.message));
    }
    EXPECT_FALSE(file.IsOpen());
  }
}

TEST(TextFileTest, WriteToAFileNotOpenFails) {
  for (const bool ended : {false, true}) {
    TTextFile file;
    try {
      if (ended) {
        file.WriteEndedLine("x\r\n");
      } else {
        file.WriteLine("x");
      }
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.ErrorCode(), 103);
      EXPECT_EQ(error.Message(), platform::PlatformText("I/O エラー (103)"));
    }
    EXPECT_NO_THROW(file.Close());
  }
}

}  // namespace
}  // namespace pelmora
