/*
 * Runs conversions and the file helpers against the real Windows API and checks what each refusal
 * gives: the EInOutError code and message for outputs, and the EFOpenError text naming the full
 * path and the system's own reason for sources. Every run goes through RunConversion with a
 * TRecordingWindow whose recorded calls show which UI steps ran before a failure. SystemText,
 * ListFolder, THeldFile and TCurrentFolder supply the system's message text, the folder contents,
 * a file held open elsewhere and a temporary current folder. Names are built as ANSI bytes so that
 * code page 932 names reach the system unchanged.
 */
#include "conversion.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Errors.h"
#include "TestSupport.h"
#include "batch.h"

// The file rules as the system itself enforces them: share modes, attributes, the path
// limit, full disks and ANSI (code page 932) names, through the real Windows file API.

namespace pelmora {
namespace {

using platform::IsExistingFile;
using platform::PlatformText;
using test::CrLfLines;
using test::ReadBytes;
using test::TRecordingWindow;
using test::TTempDir;
using test::WriteBytes;

// Two characters whose second byte is the code of the backslash.
const std::string kHyo = "\x95\x5c";  // 表
const std::string kSo = "\x83\x5c";   // ソ

// A lat/long conversion of this record gives kMif's point from its 139 and 35.5 fields, and kMid's
// line with the first four empty fields quoted and the fifth left bare.
const std::string kSource = "h\r\n,,,,,-350,-60.5,35.5,139,1,0\r\n";
const std::string kMif = [] {
  std::vector<std::string> lines = {"Version 300", "Charset \"WindowsJapanese\"", "Delimiter \",\"",
                                    "CoordSys Earth Projection 1, 33"};
  lines.insert(lines.end(), test::OriginalColumnLines().begin(), test::OriginalColumnLines().end());
  lines.push_back("Point 139.00000000 35.50000000");
  return CrLfLines(lines);
}();
const std::string kMid = CrLfLines({"\"\",\"\",\"\",\"\",,-350,-60.5,35.5,139,1,0"});

// This is the call sequence of a run that fails after progress was shown: no ShowCompletion, and
// ProcessPendingMessages last.
const std::vector<std::string> kFailedCalls = {"BeginWait", "ShowProgress(2)", "HideProgress",
                                               "EndWait", "ProcessPendingMessages"};

// The system's own text for `error`, as FormatMessageA gives it.
std::string SystemText(DWORD error) {
  char* buffer = nullptr;
  // ALLOCATE_BUFFER makes the system allocate the buffer, which must then go back through
  // LocalFree. IGNORE_INSERTS keeps any placeholders raw, and language 0 lets the system choose.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  std::string text(buffer, length);
  LocalFree(buffer);
  return text;
}

// The names a folder holds, as the system lists them.
std::set<std::string> ListFolder(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAA found;
  // The pattern "\\*" matches every entry. A folder that cannot be searched gives the empty set.
  const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.insert(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

// A file held open by someone else, with the access and sharing given.
class THeldFile {
public:
  // OPEN_ALWAYS creates the file when it is missing. The share flags decide which later opens by
  // the code under test are refused.
  THeldFile(const std::string& name, DWORD access, DWORD share)
      : handle_(CreateFileA(name.c_str(), access, share, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~THeldFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  THeldFile(const THeldFile&) = delete;
  THeldFile& operator=(const THeldFile&) = delete;
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
  HANDLE handle_;
};

// Makes the process's current folder `folder` until it goes out of scope.
class TCurrentFolder {
public:
  explicit TCurrentFolder(const std::string& folder) {
    char saved[MAX_PATH];
    // GetCurrentDirectoryA returns the number of characters copied without the NUL, and that is
    // the length saved here. The destructor restores this folder.
    saved_.assign(saved, GetCurrentDirectoryA(MAX_PATH, saved));
    SetCurrentDirectoryA(folder.c_str());
  }
  ~TCurrentFolder() { SetCurrentDirectoryA(saved_.c_str()); }
  TCurrentFolder(const TCurrentFolder&) = delete;
  TCurrentFolder& operator=(const TCurrentFolder&) = delete;

private:
  std::string saved_;
};

class WindowsFileTest : public testing::Test {
protected:
  // Names are put together as ANSI bytes: a path object would re-encode them.
  std::string In(const std::string& name) const { return dir_.Path().string() + "\\" + name; }
  // A name inside the folder that is exactly `bytes` long.
  std::string OfLength(std::size_t bytes) const {
    const std::string prefix = In("");
    // The result's whole length is bytes, so bytes must be at least the prefix length.
    return prefix + std::string(bytes - prefix.size(), 'n');
  }

  TTempDir dir_;
  TRecordingWindow window_;
};

// Each row's destination is refused by the system. The conversion must throw with the row's code
// and message, call the window as kFailedCalls says, and leave the untouched file's bytes as they
// were. Where the MIF was created before its MID failed, the MIF must remain, empty.
TEST_F(WindowsFileTest, OutputsTheSystemRefusesLeaveTheSourceAndOlderFilesWhole) {
  const std::string source = In("src.csv");
  const std::string midSource = In("src.mid");
  const std::string readOnly = In("ro.mif");
  WriteBytes(source, kSource);
  WriteBytes(midSource, kSource);
  WriteBytes(readOnly, "older");
  // The read-only attribute makes creating this destination fail with code 5. It is cleared again
  // at the end because a read-only file refuses deletion.
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  // The link is a second name for the source file, so writing to it while the source is open for
  // reading is a sharing violation (32) even though the names differ.
  ASSERT_TRUE(CreateHardLinkA(In("link.csv").c_str(), source.c_str(), nullptr));

  const std::string inUse = PlatformText("I/O エラー (32)");
  struct Row {
    const char* name;
    std::string source;
    std::string dest;
    int code;
    std::string message;
    std::string untouched;  // a file that must keep its bytes
    std::string emptyMif;   // the MIF created before the MID failed, or none
  };
  // Two rows make the pair collide: out.mid as MIF destination has itself as its .mid, and src.mif
  // has the source src.mid as its .mid.
  const Row rows[] = {
      {"the .mid destination clash", source, In("out.mid"), 32, inUse, source, In("out.mid")},
      {"the source as destination", source, source, 32, inUse, source, ""},
      {"a hard link to the source as destination", source, In("link.csv"), 32, inUse, source,
       ""},
      {"the source as the .mid", midSource, In("src.mif"), 32, inUse, midSource, In("src.mif")},
      {"a read-only destination", source, readOnly, 5,
       PlatformText("ファイルへのアクセスが拒否されました"), readOnly, ""},
      {"a missing folder", source, In("no\\such\\out.mif"), 3,
       PlatformText("ファイル名の指定が間違っています"), source, ""},
      {"a name over 259 bytes", source, OfLength(260), 3,
       PlatformText("ファイル名の指定が間違っています"), source, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string before = ReadBytes(row.untouched);
    // The window is reset so that each row's calls are recorded alone.
    window_ = {};
    try {
      RunConversion(row.source, row.dest, cmLatLong, 1, window_);
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.ErrorCode(), row.code);
      EXPECT_EQ(error.Message(), row.message);
    }
    EXPECT_EQ(window_.calls, kFailedCalls);
    EXPECT_EQ(ReadBytes(row.untouched), before);
    if (!row.emptyMif.empty()) {
      EXPECT_TRUE(IsExistingFile(row.emptyMif));
      EXPECT_EQ(ReadBytes(row.emptyMif), "");
    }
  }
  SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A refused source must give EFOpenError with the full path and the system's reason, without
// showing progress. ProposeZone must fail on it too, and no output file may be left behind.
TEST_F(WindowsFileTest, SourcesTheSystemRefusesNameTheirFullPathAndTheSystemsReason) {
  const std::string writing = In("writing.csv");
  // The writer shares only reading, so the converter's open of this file is expected to fail with
  // a sharing violation.
  const THeldFile writer(writing, GENERIC_WRITE, FILE_SHARE_READ);
  ASSERT_TRUE(writer.IsOpen());
  CreateDirectoryA(In("folder.csv").c_str(), nullptr);
  // The current folder is set here so that relative names and device names below resolve against
  // the temporary folder.
  const TCurrentFolder current(dir_.Path().string());

  struct Row {
    const char* name;
    std::string source;
    std::string fullName;
    DWORD error;
  };
  const Row rows[] = {
      {"missing", In("none.csv"), In("none.csv"), ERROR_FILE_NOT_FOUND},
      {"missing, named relative to the current folder", "none.csv", In("none.csv"),
       ERROR_FILE_NOT_FOUND},
      {"in a missing folder", In("no\\none.csv"), In("no\\none.csv"), ERROR_PATH_NOT_FOUND},
      {"a folder", In("folder.csv"), In("folder.csv"), ERROR_ACCESS_DENIED},
      {"open for writing elsewhere", writing, writing, ERROR_SHARING_VIOLATION},
      {"over 259 bytes", OfLength(260), OfLength(260), ERROR_FILENAME_EXCED_RANGE},
      // No disk file: a device has no whole text to read, and is refused before it is opened.
      {"the NUL device", "NUL", "\\\\.\\NUL", ERROR_ACCESS_DENIED},
      {"the NUL device in a folder", In("nul"), "\\\\.\\nul", ERROR_ACCESS_DENIED},
      {"the console", "CON", "\\\\.\\CON", ERROR_ACCESS_DENIED},
      {"a serial port", "COM1", "\\\\.\\COM1", ERROR_ACCESS_DENIED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The system's text ends in a full stop and a line end; the message keeps neither.
    std::string reason = SystemText(row.error);
    const std::string stop = PlatformText("。") + "\r\n";
    ASSERT_GT(reason.size(), stop.size());
    ASSERT_EQ(reason.substr(reason.size() - stop.size()), stop);
    reason.resize(reason.size() - stop.size());
    const std::string expected = PlatformText("ファイル \"") + row.fullName +
                                 PlatformText("\". ") + reason + PlatformText(" は開けません");
    window_ = {};
    try {
      RunConversion(row.source, In("out.mif"), cmLatLong, 1, window_);
      ADD_FAILURE() << "no error";
    } catch (const EFOpenError& error) {
      EXPECT_EQ(error.Message(), expected);
    }
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"BeginWait", "HideProgress", "EndWait",
                                                       "ProcessPendingMessages"}));
    EXPECT_THROW(ProposeZone(row.source, 1), EFOpenError);
  }
  // Only the two prepared entries remain, so no run created out.mif or its MID.
  EXPECT_EQ(ListFolder(dir_.Path().string()), (std::set<std::string>{"folder.csv", "writing.csv"}));
}

TEST_F(WindowsFileTest, DevicesNeverEnableTheConvertCommand) {
  // The system gives most of them the attributes of a file.
  for (const std::string& device : {std::string("NUL"), std::string("nul"), std::string("CON"),
                                    std::string("COM1"), In("NUL"), std::string("\\\\.\\NUL")}) {
    SCOPED_TRACE(device);
    EXPECT_FALSE(IsExistingFile(device));
  }
  WriteBytes(In("src.csv"), kSource);
  EXPECT_TRUE(IsExistingFile(In("src.csv")));
}

TEST_F(WindowsFileTest, TheNameLimitIs259Bytes) {
  // Wine itself takes longer names, so a source of 260 bytes can be made here and shown to
  // be refused all the same, as Windows refuses it.
  const std::string longest = OfLength(255) + ".mif";  // and its .mid: 259 bytes each
  const std::string tooLong = OfLength(256) + ".csv";
  WriteBytes(In("src.csv"), kSource);
  WriteBytes(tooLong, kSource);

  RunConversion(In("src.csv"), longest, cmLatLong, 1, window_);
  EXPECT_EQ(ReadBytes(longest), kMif);
  EXPECT_EQ(ReadBytes(OfLength(255) + ".mid"), kMid);
  EXPECT_TRUE(IsExistingFile(longest));
  EXPECT_FALSE(IsExistingFile(tooLong));
  // The source exists on disk, yet ProposeZone must refuse it as the conversion does.
  EXPECT_THROW(ProposeZone(tooLong, 1), EFOpenError);

  // Within the limit as typed, over it once the current folder is put before it.
  const TCurrentFolder current(dir_.Path().string());
  // The name is 255 bytes as typed, but once the folder path is prepended it passes 259. The run
  // must fail with code 3 and create nothing under that name.
  const std::string relative(255, 'r');
  try {
    RunConversion(In("src.csv"), relative, cmLatLong, 1, window_);
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.ErrorCode(), 3);
  }
  EXPECT_FALSE(IsExistingFile(In(relative)));
}

// Names whose second bytes are \x5c must reach the system whole, not split at what looks like a
// separator. An empty dest takes the source's name with .mif. A dest without an extension keeps
// its name and gets a .mid beside it, and each folder must end up holding exactly the listed
// files.
TEST_F(WindowsFileTest, NamesWithBackslashSecondBytesAreCreatedAndConvertedAsTheyAre) {
  struct Row {
    const char* name;
    std::string folder;
    std::string source;   // inside the folder
    std::string dest;     // inside the folder; empty: the proposed name
    std::set<std::string> files;
  };
  const Row rows[] = {
      {"ソ表\\表.csv, destination proposed", kSo + kHyo, kHyo + ".csv", "",
       {kHyo + ".csv", kHyo + ".mif", kHyo + ".mid"}},
      {"表\\out.表, destination proposed", kHyo, "out." + kHyo, "",
       {"out." + kHyo, "out.mif", "out.mid"}},
      {"表.d\\ソ as destination, without extension", kHyo + ".d", kSo + ".csv", kSo,
       {kSo + ".csv", kSo, kSo + ".mid"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string folder = In(row.folder);
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const std::string source = folder + "\\" + row.source;
    const std::string dest =
        row.dest.empty() ? ReplaceExtension(source, ".mif") : folder + "\\" + row.dest;
    WriteBytes(source, kSource);
    ASSERT_TRUE(IsExistingFile(source));

    window_ = {};
    RunConversion(source, dest, cmLatLong, 1, window_);
    EXPECT_EQ(window_.calls.back(), "ProcessPendingMessages");
    EXPECT_EQ(window_.completionText, PlatformText("変換しました。"));
    EXPECT_EQ(ReadBytes(dest), kMif);
    EXPECT_EQ(ReadBytes(ReplaceExtension(dest, ".mid")), kMid);
    EXPECT_EQ(ListFolder(folder), row.files);
    // ProposeZone must read the source by this name. It returns the 7 passed in.
    EXPECT_EQ(ProposeZone(source, 7), 7);
  }
}

TEST_F(WindowsFileTest, FoldersWhoseNamesEndInABackslashSecondByteAreListedWhole) {
  const std::string ju = "\x8f\x5c";   // 十
  const std::string nou = "\x94\x5c";  // 能
  for (const std::string& name : {kHyo, kSo, ju, nou, kHyo + kSo}) {
    SCOPED_TRACE(name);
    const std::string folder = In(name);
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    for (const std::string& file : {std::string("x.csv"), kHyo + "a.csv", std::string("y.csv")}) WriteBytes(folder + "\\" + file, kSource);
    // With the trailing separator, the folder name ends in \x5c\x5c, so the listing must tell the
    // separator apart from a second byte. The expected order puts x and y (0x78, 0x79) before the
    // name starting \x95.
    for (const std::string& given : {folder, folder + "\\"}) {
      EXPECT_EQ(ExpandSource(given), (std::vector<TSourceName>{folder + "\\x.csv", folder + "\\y.csv",
                                                                 folder + "\\" + kHyo + "a.csv"}));
    }
  }
}

// The files are written shuffled, so only sorting by bytes (0x8b, 0x91, 0x93, 0x96 first bytes)
// can give the expected order.
TEST_F(WindowsFileTest, AFoldersFilesComeInTheOrderOfTheirCodePage932Bytes) {
  const std::string folder = In("cities");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  const std::vector<std::string> ordered = {"\x8b\x9e\x93\x73.csv",           // 京都
                                            "\x91\xe5\x8d\xe3.csv",           // 大阪
                                            "\x93\x8c\x8b\x9e.csv",           // 東京
                                            "\x96\x6b\x8a\x43\x93\xb9.csv"};  // 北海道
  for (const std::string& name : {ordered[3], ordered[1], ordered[0], ordered[2]}) {
    WriteBytes(folder + "\\" + name, kSource);
  }
  std::vector<TSourceName> expected;
  for (const std::string& name : ordered) expected.emplace_back(folder + "\\" + name);
  EXPECT_EQ(ExpandSource(folder), expected);
}

TEST_F(WindowsFileTest, APairOfTheLongestPathsIsWrittenThroughTemporaryNamesThatFit) {
  // 259 bytes with a long leaf, and with a short leaf in a folder as deep as a folder may be.
  const std::string deep = In(std::string(247 - In("").size(), 'f'));
  ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr));
  struct Row {
    const char* name;
    std::string folder;
    std::string leaf;
  };
  const Row rows[] = {{"a long leaf", dir_.Path().string(), std::string(255 - In("").size(), 'n') + ".mif"},
                      {"a short leaf", deep, "abcdefg.mif"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string mif = row.folder + "\\" + row.leaf;
    ASSERT_EQ(mif.size(), 259u);
    // The pair is written twice so that the second commit must replace the first through temporary
    // names. The listing afterwards must then show only the pair, with no temporaries left over.
    for (const char* text : {"first", "second"}) {
      SCOPED_TRACE(text);
      TOutputPair pair;
      pair.Open(mif, TTextFile::kBufferSize, {});
      pair.Mif().WriteLine(text);
      pair.Mid().WriteLine(text);
      pair.Commit();
      EXPECT_EQ(ReadBytes(mif), std::string(text) + "\r\n");
      EXPECT_EQ(ReadBytes(ReplaceExtension(mif, ".mid")), std::string(text) + "\r\n");
    }
    std::set<std::string> names = ListFolder(row.folder);
    // The top folder also holds the deep folder, which is removed from the listing before
    // comparing.
    if (row.folder != deep) names.erase(std::string(247 - In("").size(), 'f'));
    EXPECT_EQ(names, (std::set<std::string>{row.leaf, ReplaceExtension(row.leaf, ".mid")}));
  }
}

TEST_F(WindowsFileTest, AFullDiskStopsTheRunWithTheSystemsCode) {
  // A small tmpfs that the test script mounts, reached through Wine's drive Z:.
  const char* fullDisk = std::getenv("PELMORA_FULL_DISK_DIR");
  if (fullDisk == nullptr || *fullDisk == '\0') GTEST_SKIP() << "PELMORA_FULL_DISK_DIR not set";

  std::string source = "h\r\n";
  for (int i = 0; i < 5000; ++i) source += "\"a\",\"b\",\"c\",\"1\",9,-350,-60.5,35.5,139,1,0\r\n";
  WriteBytes(In("src.csv"), source);
  // This first run, to an ordinary folder, gives the whole outputs that the partial ones are
  // compared with.
  RunConversion(In("src.csv"), In("whole.mif"), cmLatLong, 1, window_);
  const std::string wholeMif = ReadBytes(In("whole.mif"));
  const std::string wholeMid = ReadBytes(In("whole.mid"));

  const std::string dest = std::string(fullDisk) + "\\full.mif";
  const std::string mid = std::string(fullDisk) + "\\full.mid";
  window_ = {};
  try {
    RunConversion(In("src.csv"), dest, cmLatLong, 1, window_);
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& error) {
    // ERROR_DISK_FULL is 112, which is the number in the message.
    EXPECT_EQ(error.ErrorCode(), ERROR_DISK_FULL);
    EXPECT_EQ(error.Message(), PlatformText("I/O エラー (112)"));
  }
  EXPECT_EQ(std::count(window_.calls.begin(), window_.calls.end(), "ShowCompletion"), 0);
  EXPECT_EQ(window_.calls.back(), "ProcessPendingMessages");
  // What was written before the disk filled stays: the start of each whole file.
  const std::string mifKept = ReadBytes(dest);
  const std::string midKept = ReadBytes(mid);
  EXPECT_LT(mifKept.size() + midKept.size(), wholeMif.size() + wholeMid.size());
  EXPECT_EQ(wholeMif.substr(0, mifKept.size()), mifKept);
  EXPECT_EQ(wholeMid.substr(0, midKept.size()), midKept);
  // Both files are deleted so the small disk keeps nothing from this test.
  DeleteFileA(dest.c_str());
  DeleteFileA(mid.c_str());
}

}  // namespace
}  // namespace pelmora
