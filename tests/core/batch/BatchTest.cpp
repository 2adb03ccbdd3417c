/*
 * Tests the batch layer of the converter. Temporary output names are derived beside the final name
 * and shortened when the leaf would be too long, source names are sorted and folders expanded,
 * first lines are classified as headers or records, and output pairs are opened, committed or
 * abandoned without losing an earlier output. The tests also cover merges of several sources,
 * which must equal one conversion of their joined records, and the process-wide list of files to
 * remove when a signal arrives. Each test works in its own TTempDir and checks the folder listing
 * afterwards, so a stray temporary file fails the test.
 */
#include "batch.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Errors.h"
#include "TestSupport.h"

namespace pelmora {
namespace {

using test::kOriginalHeader;

using test::kCurrentHeader;

using test::CrLfLines;
using test::ReadBytes;
using test::TRecordingWindow;
using test::TTempDir;
using test::WriteBytes;

namespace fs = std::filesystem;


// The names in `dir`, sorted, so that a leftover temporary file shows.
std::vector<std::string> Listing(const TTempDir& dir) {
  // Only the leaf names are kept, so the expected lists stay the same whatever temporary folder
  // the test runs in.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Records the index of each source as it begins and the count of short records it ended with, so a
// merge's per-source order and tallies can be compared as plain vectors.
class TNoObserver : public IBatchObserver {
public:
  void SourceBegins(std::size_t index) override { begun.push_back(index); }
  void SourceEnds(std::size_t, const TRecordChecks& checks) override { shortRecords.push_back(checks.shortRecords.count); }
  std::vector<std::size_t> begun;
  std::vector<std::int64_t> shortRecords;
};

// Every table row checks the same three things: the name starts with the expected prefix, exactly
// six characters follow it, and a different seed gives a different name.
TEST(BatchTest, TemporaryNamesStandBesideTheFinalNameAndAreHidden) {
  struct Row {
    const char* name;
    const char* finalName;
    const char* expectedPrefix;
  };
#ifdef _WIN32
  const Row rows[] = {{"folder", "C:\\data\\out.mif", "C:\\data\\.out.mif.part-"},
                      {"drive only", "C:out.mif", "C:.out.mif.part-"},
                      {"0x5C second byte", "\x95\x5c\\out.mif", "\x95\x5c\\.out.mif.part-"},
                      {"bare", "out.mif", ".out.mif.part-"}};
#else
  // On POSIX a backslash is an ordinary byte, so "a\\b.mif" is a bare leaf in the current folder
  // and the dot goes before the whole of it.
  const Row rows[] = {{"folder", "/data/out.mif", "/data/.out.mif.part-"},
                      {"relative", "a/b.mid", "a/.b.mid.part-"},
                      {"bare", "out", ".out.part-"},
                      {"backslash is a byte", "a\\b.mif", ".a\\b.mif.part-"}};
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = TemporaryNameFor(row.finalName, 123456789);
    ASSERT_EQ(name.rfind(row.expectedPrefix, 0), 0u) << name;
    // For example, "/data/out.mif" has the 20-byte prefix "/data/.out.mif.part-", so the whole
    // name must be 26 bytes.
    EXPECT_EQ(name.size(), std::strlen(row.expectedPrefix) + 6);
    // The seed alone makes the names differ, so two runs started for the same final name do not
    // collide.
    EXPECT_NE(name, TemporaryNameFor(row.finalName, 987654321));
  }
}

// The usual form adds a dot and ".part-" plus six characters to the leaf; once that no longer
// fits, a shorter fixed form is used, and every result must pass platform::IsNameTooLong.
TEST(BatchTest, LongLeavesTakeAShortTemporaryNameThatTheSystemAccepts) {
  struct Row {
    const char* name;
    std::string finalName;
    std::string expectedPrefix;
    std::size_t expectedSize;
  };
#ifdef _WIN32
  // A path of 259 bytes, the longest the system takes, with a long leaf and with a short one.
  const std::string folder = "C:\\" + std::string(240, 'f') + "\\";
  // In the deep-folder row the final name is 244 + 14 = 258 bytes, and the temporary name keeps
  // the folder and uses a 14-byte leaf starting with "~", so it stays at 258 bytes.
  const Row rows[] = {
      {"a short name", "C:\\data\\out.mif", "C:\\data\\.out.mif.part-", 28},
      {"a long leaf", "C:\\" + std::string(251, 'n') + ".mif", "C:\\.pelmora-", 23},
      {"a short leaf in a deep folder", folder + std::string(10, 'n') + ".mif", folder + "~", folder.size() + 14},
  };
#else
  const std::string leaf255 = std::string(251, 'n') + ".mif";
  // A 238-byte stem gives the leaf "." + 238 + ".mif.part-" + 6 = 255 bytes, total 258; one more
  // stem byte makes a 256-byte leaf, and the name falls back to "/d/.pelmora-" plus 11 characters,
  // 23 bytes.
  const Row rows[] = {
      {"a short name", "/data/out.mif", "/data/.out.mif.part-", 26},
      {"the longest leaf that takes the usual form", "/d/" + std::string(238, 'n') + ".mif",
       "/d/." + std::string(238, 'n') + ".mif.part-", 258},
      {"one byte more", "/d/" + std::string(239, 'n') + ".mif", "/d/.pelmora-", 23},
      {"a leaf of 255 bytes", "/d/" + leaf255, "/d/.pelmora-", 23},
  };
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = FittingTemporaryName(row.finalName, 123456789);
    EXPECT_EQ(name.rfind(row.expectedPrefix, 0), 0u) << name;
    EXPECT_EQ(name.size(), row.expectedSize) << name;
    EXPECT_FALSE(platform::IsNameTooLong(name));
    EXPECT_NE(name, FittingTemporaryName(row.finalName, 987654321));
  }
}

// Sorting compares names by their code page 932 bytes, not by the bytes the file system gives, so
// the order of a batch is the same on Windows and POSIX.
TEST(BatchTest, NamesSortAsCodePage932OnBothSystems) {
#ifdef _WIN32
  // The names are the ANSI code page's bytes already.
  const std::vector<std::string> cp932Names = {"\x8b\x9e\x93\x73.csv", "\x91\xe5\x8d\xe3.csv",
                                               "\x93\x8c\x8b\x9e.csv", "\x96\x6b\x8a\x43\x93\xb9.csv"};
  // ASCII names come first and in byte order, so the upper-case "Z.csv" sorts ahead of "a.csv".
  std::vector<std::string> names = {cp932Names[3], cp932Names[2], "Z.csv", cp932Names[0], cp932Names[1], "a.csv"};
  SortByNameOrder(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Z.csv", "a.csv", cp932Names[0], cp932Names[1], cp932Names[2],
                                              cp932Names[3]}));
#else
  // UTF-8 names: their own byte order would be 京都, 北海道, 大阪, 東京.
  std::vector<std::string> names = {"北海道.csv", "東京.csv", "\xf0\x9f\x98\x80.csv", "Z.csv", "京都.csv",
                                    "\xff.csv", "大阪.csv", "a.csv", "ｱ.csv"};
  SortByNameOrder(names);
  // Half-width katakana is one byte in code page 932, above the first lead bytes; names
  // without a code page 932 form (an emoji, a byte that is no UTF-8) come last, by their own
  // bytes.
  EXPECT_EQ(names, (std::vector<std::string>{"Z.csv", "a.csv", "京都.csv", "大阪.csv", "東京.csv", "北海道.csv",
                                              "ｱ.csv", "\xf0\x9f\x98\x80.csv", "\xff.csv"}));
  // The expected key is one zero byte followed by the name's code page 932 form, nine bytes in
  // all.
  EXPECT_EQ(NameOrderKey("京都.csv"), std::string("\0\x8b\x9e\x93\x73.csv", 9));
#endif
}

// ExpandSource with its folder flag set turns a folder into its files whose extension is "csv" in
// any case, sorted by byte order, and reports folders whose names match the pattern in the skipped
// list. A plain file, and a name that is not there, come back unchanged as a one-entry list.
TEST(BatchTest, AFolderStandsForItsCsvFilesInByteOrder) {
  TTempDir dir;
#ifdef _WIN32
  // The test's own file helpers do not create names in the ANSI code page: a byte above 0x7F
  // is shown by a name that is ASCII but sorts last.
  const std::string kana = "~.csv";
  const char separator = '\\';
#else
  const std::string kana = "\xe3\x81\x82.csv";  // あ.csv in UTF-8
  const char separator = '/';
#endif
  // The entries "notes.txt", "csv" and "x.csv.bak" check that only a final ".csv" extension
  // counts, with no partial or inner match.
  for (const std::string name : {"b.csv", "a.CSV", "C.Csv", "notes.txt", "csv", "x.csv.bak"}) {
    WriteBytes(dir.File(name), "h\r\n");
  }
  WriteBytes(dir.File(kana), "h\r\n");
  // "sub.csv" matches the pattern but is a folder, so it is reported as skipped; "folder" does not
  // match and goes unreported.
  fs::create_directory(dir.Path() / "sub.csv");
  fs::create_directory(dir.Path() / "folder");
  const std::string folder = dir.Path().string();
  for (const std::string& given : {folder, folder + "/"}) {
    SCOPED_TRACE(given);
    // A trailing slash given by the caller is kept as it is, so no doubled separator appears in
    // the names returned.
    const std::string prefix = given.back() == '/' ? given : given + separator;
    std::vector<std::string> skipped;
    EXPECT_EQ(ExpandSource(given, true, &skipped), (std::vector<TSourceName>{prefix + "C.Csv", prefix + "a.CSV",
                                                                              prefix + "b.csv", prefix + kana}));
    // Only what matches the pattern is told.
    EXPECT_EQ(skipped, std::vector<std::string>{prefix + "sub.csv"});
  }
  EXPECT_EQ(ExpandSource(dir.File("b.csv")), std::vector<TSourceName>{dir.File("b.csv")});
  EXPECT_EQ(ExpandSource(dir.File("missing")), std::vector<TSourceName>{dir.File("missing")});
}

#ifndef _WIN32
// Links and devices as POSIX has them.
TEST(BatchTest, SameFilesAreFoundWhateverNameReachesThem) {
  // FindSameFiles returns groups of indices into its list, one group for each file reached by more
  // than one name; names that reach distinct files form no group, so the first row expects an
  // empty result.
  TTempDir dir;
  WriteBytes(dir.File("a.mif"), "x");
  WriteBytes(dir.File("b.mif"), "x");
  fs::create_hard_link(dir.File("a.mif"), dir.File("hard.mif"));
  fs::create_symlink(dir.File("a.mif"), dir.File("soft.mif"));
  fs::create_directory(dir.Path() / "sub");
  using Groups = std::vector<std::vector<std::size_t>>;
  struct Row {
    const char* name;
    std::vector<std::string> names;
    Groups expected;
  };
  // Names that do not exist yet are compared by spelling after "sub/.." is resolved, so
  // "sub/../new.mif" matches "new.mif" while "sub/new.mif" stays apart; "x/y.mif" is grouped even
  // though its folder does not exist.
  const Row rows[] = {
      {"distinct", {dir.File("a.mif"), dir.File("b.mif"), dir.File("new.mif")}, {}},
      {"hard and soft links", {dir.File("hard.mif"), dir.File("b.mif"), dir.File("soft.mif"), dir.File("a.mif")}, {{0, 2, 3}}},
      {"a new name spelt twice", {dir.File("new.mif"), dir.File("sub/../new.mif"), dir.File("sub/new.mif")}, {{0, 1}}},
      {"the same text twice", {dir.File("x/y.mif"), dir.File("x/y.mif")}, {{0, 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FindSameFiles(row.names), row.expected);
  }
}

#endif

// ClassifyHeader sorts a first line into the known headers, a data record, a header with known
// names out of order (hkReordered), one with known names misplaced or renamed (hkMisplaced), or
// anything else; hasLine tells an empty file apart from a blank first line.
TEST(BatchTest, FirstLinesAreClassified) {
  struct Row {
    const char* name;
    std::string line;
    bool hasLine;
    THeaderKind expected;
  };
  // The exchange rows cut kCurrentHeader by byte counts: its first quoted name takes bytes 0 to
  // 11, the second bytes 13 to 24, and the rest starts at the comma at 25; substr(29) drops the
  // first two bytes of the third name, which "x" replaces.
  const Row rows[] = {
      {"today's header", kCurrentHeader, true, THeaderKind::hkCurrent},
      {"original header", kOriginalHeader, true, THeaderKind::hkOriginal},
      {"empty file", "", false, THeaderKind::hkNone},
      {"district header", test::kDistrictHeader, true, THeaderKind::hkDistrict},
      {"record of today's layout", "\"\x8b\x9e\",\"a\",\"b\",\"\",\"45\",\"6\",\"-5\",\"5\",\"34.8\",\"135.7\",\"1\",\"1\",\"0\",\"0\"", true,
       THeaderKind::hkRecord},
      {"record of the original layout", "a,b,c,d,9,-350,-60.5,35.5,139,1,0", true, THeaderKind::hkRecord},
      {"a word", "header", true, THeaderKind::hkOther},
      {"CP932 text that is no header", "\x93\x73\x93\xb9,\x8e\x73", true, THeaderKind::hkOther},
      {"blank first line", "", true, THeaderKind::hkOther},
      {"座標系番号 fifth, the rest unknown", "a,b,c,d,\x8d\xc0\x95\x57\x8c\x6e\x94\xd4\x8d\x86,x,y,lat,lon,f1,f2", true,
       THeaderKind::hkOther},
      {"today's names, 都道府県名 and 市区町村名 exchanged",
       kCurrentHeader.substr(13, 12) + "," + kCurrentHeader.substr(0, 12) + kCurrentHeader.substr(25), true,
       THeaderKind::hkReordered},
      {"today's names out of place, one renamed",
       kCurrentHeader.substr(13, 12) + "," + kCurrentHeader.substr(0, 12) + ",\"x" + kCurrentHeader.substr(29), true,
       THeaderKind::hkMisplaced},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ClassifyHeader(row.line, row.hasLine), row.expected);
  }
  // A first record outside Japan is a record when it has the shape of the next line's layout.
  const std::string next = "a,b,c,d,9,-350,-60.5,35.5,139,1,0";
  // Coordinates of 0,0 do not look like a record by themselves, so the third argument, the next
  // line, decides: with a numeric fifth field the line has the next line's shape, but "zone" there
  // makes it hkOther.
  EXPECT_EQ(ClassifyHeader("a,b,c,d,9,-350,-60.5,0,0,1,0", true, next), THeaderKind::hkRecord);
  EXPECT_EQ(ClassifyHeader("a,b,c,d,zone,-350,-60.5,0,0,1,0", true, next), THeaderKind::hkOther);
}

// ReadSourceHead returns whether the source has a first and a second line and the text of each,
// without line ends; CR alone, LF alone and CR LF all end a line.
TEST(BatchTest, TheHeadIsTheFirstTwoLinesHoweverLong) {
  TTempDir dir;
  // 200000 bytes is far longer than any single read, so the header must be gathered across several
  // reads.
  const std::string longHeader(200000, 'h');
  struct Row {
    const char* name;
    std::string bytes;
    TSourceHead expected;
  };
  const Row rows[] = {
      {"empty", "", {false, false, "", ""}},
      {"header only, no line end", "h", {true, false, "h", ""}},
      {"three lines", "h\r\nr1\nr2\r\n", {true, true, "h", "r1"}},
      {"a header beyond the first read", longHeader + "\r\n,,,,9\r\nmore", {true, true, longHeader, ",,,,9"}},
      {"CR alone", "h\rr1\r", {true, true, "h", "r1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteBytes(dir.File("s.csv"), row.bytes);
    const TSourceHead head = ReadSourceHead(dir.File("s.csv"));
    EXPECT_EQ(head.hasHeader, row.expected.hasHeader);
    EXPECT_EQ(head.hasRecord, row.expected.hasRecord);
    EXPECT_EQ(head.header, row.expected.header);
    EXPECT_EQ(head.record, row.expected.record);
  }
  // Both a missing file and a folder given as a source fail to open with EFOpenError.
  EXPECT_THROW(ReadSourceHead(dir.File("missing.csv")), EFOpenError);
  EXPECT_THROW(ReadSourceHead(dir.Path().string()), EFOpenError);
}

// Open creates the two temporary files at once, but the final names keep their old contents until
// Commit renames both into place; each WriteLine ends its line with CR LF.
TEST(BatchTest, ACommittedPairReplacesTheEarlierOneAndLeavesNoTemporaryFile) {
  TTempDir dir;
  WriteBytes(dir.File("out.mif"), "old mif");
  WriteBytes(dir.File("out.mid"), "old mid");
  // The MIF gets unusual permissions so the test can show that Commit carries over the permissions
  // of the file it replaces.
  fs::permissions(dir.File("out.mif"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::perms midPermissions = fs::status(dir.File("out.mid")).permissions();
  TOutputPair pair;
  // A buffer of only 7 bytes makes the lines reach the temporary files before Commit.
  pair.Open(dir.File("out.mif"), 7, {});
  EXPECT_EQ(Listing(dir).size(), 4u);  // two temporary files beside the two old ones
  pair.Mif().WriteLine("new mif");
  pair.Mid().WriteLine("new mid");
  EXPECT_EQ(ReadBytes(dir.File("out.mif")), "old mif");
  pair.Commit();
  EXPECT_EQ(ReadBytes(dir.File("out.mif")), "new mif\r\n");
  EXPECT_EQ(ReadBytes(dir.File("out.mid")), "new mid\r\n");
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"out.mid", "out.mif"}));
#ifndef _WIN32
  // Who may read the files stays as it was.
  EXPECT_EQ(fs::status(dir.File("out.mif")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(fs::status(dir.File("out.mid")).permissions(), midPermissions);
#else
  (void)midPermissions;
#endif
}

// Abandon must remove both temporary files, whether the final name already exists ("old.mif") or
// not ("new.mif"), and leave any earlier pair untouched.
TEST(BatchTest, APairGivenUpLeavesTheEarlierOneOrNothing) {
  TTempDir dir;
  WriteBytes(dir.File("old.mif"), "old mif");
  WriteBytes(dir.File("old.mid"), "old mid");
  for (const char* name : {"old.mif", "new.mif"}) {
    SCOPED_TRACE(name);
    TOutputPair pair;
    pair.Open(dir.File(name), TTextFile::kBufferSize, {});
    // The 1000 bytes are written but never committed, so the old MIF must still read "old mif"
    // afterwards.
    pair.Mif().WriteLine(std::string(1000, 'x'));
    pair.Abandon();
  }
  EXPECT_EQ(ReadBytes(dir.File("old.mif")), "old mif");
  EXPECT_EQ(ReadBytes(dir.File("old.mid")), "old mid");
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"old.mid", "old.mif"}));
}

#ifndef _WIN32
// Links and devices as POSIX has them.
TEST(BatchTest, RefusalsComeBeforeAnythingIsReplaced) {
  // Every refused Open throws EInOutError with code 32 before any file is created or replaced, so
  // afterwards the listing shows only what the test made, with no "x.mid" and no temporary file.
  TTempDir dir;
  WriteBytes(dir.File("src.csv"), "h\r\n");
  WriteBytes(dir.File("other.csv"), "h\r\n");
  // The source's identity is passed to Open, so a destination that reaches the source through any
  // name is refused.
  platform::TFileIdentity source;
  ASSERT_TRUE(platform::GetFileIdentity(dir.File("src.csv"), source));
  fs::create_hard_link(dir.File("src.csv"), dir.File("hard.mid"));
  WriteBytes(dir.File("hard.mif"), "old mif");
  fs::create_symlink(dir.File("src.csv"), dir.File("soft.mif"));
  WriteBytes(dir.File("held.mif"), "held");
  // An open TTextFile on "held.mid" stands for another writer; the pair for "held.mif" is refused
  // because its MID is held.
  TTextFile holder;  // another run writing the same destination
  holder.Create(dir.File("held.mid"));
  struct Row {
    const char* name;
    const char* dest;
  };
  // For "x.mid" the MIF and the MID would be the same file, which is why it is refused.
  const Row rows[] = {{"the MID is the MIF", "x.mid"},
                      {"the MID is a hard link of the source", "hard.mif"},
                      {"the MIF is a link to the source", "soft.mif"},
                      {"the MIF is the source itself", "src.csv"},
                      {"the MID is held by another writer", "held.mif"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TOutputPair pair;
    try {
      pair.Open(dir.File(row.dest), TTextFile::kBufferSize, {source});
      ADD_FAILURE() << "not refused";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.ErrorCode(), 32);
      EXPECT_EQ(error.Message(), "I/O エラー (32)");
    }
  }
  EXPECT_EQ(ReadBytes(dir.File("hard.mif")), "old mif");
  EXPECT_EQ(ReadBytes(dir.File("held.mif")), "held");
  EXPECT_EQ(ReadBytes(dir.File("src.csv")), "h\r\n");
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"hard.mid", "hard.mif", "held.mid", "held.mif", "other.csv",
                                                     "soft.mif", "src.csv"}));
  holder.Close();
}

#endif

// While the first pair is open, its names are claimed: a second pair for the same MIF and a plain
// TTextFile creating its MID are both refused with code 32. The MID, written nothing, ends empty
// after the commit.
TEST(BatchTest, AClaimedNameRefusesASecondPairAndTheWindowsWriter) {
  TTempDir dir;
  TOutputPair first;
  first.Open(dir.File("out.mif"), TTextFile::kBufferSize, {});
  TOutputPair second;
  EXPECT_THROW(second.Open(dir.File("out.mif"), TTextFile::kBufferSize, {}), EInOutError);
  TTextFile window;
  try {
    window.Create(dir.File("out.mid"));
    ADD_FAILURE() << "not refused";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.ErrorCode(), 32);
  }
  first.Mif().WriteLine("a");
  first.Commit();
  EXPECT_EQ(ReadBytes(dir.File("out.mif")), "a\r\n");
  EXPECT_EQ(ReadBytes(dir.File("out.mid")), "");
}

#ifndef _WIN32
// Commit writes through a link and leaves the link itself in place; the MID is named from the
// link's target, so it lands in "real" beside the MIF it goes with.
TEST(BatchTest, ALinkAsTheDestinationHasItsTargetReplaced) {
  TTempDir dir;
  fs::create_directory(dir.Path() / "real");
  WriteBytes(dir.File("real/t.mif"), "old");
  fs::create_symlink(dir.File("real/t.mif"), dir.File("link.mif"));
  TOutputPair pair;
  pair.Open(dir.File("link.mif"), TTextFile::kBufferSize, {});
  pair.Mif().WriteLine("new");
  pair.Commit();
  EXPECT_TRUE(fs::is_symlink(dir.File("link.mif")));
  EXPECT_EQ(ReadBytes(dir.File("real/t.mif")), "new\r\n");
  // The MID lands beside the MIF it belongs to, not beside the link.
  EXPECT_EQ(pair.MidName(), dir.File("real/t.mid"));
  EXPECT_TRUE(fs::exists(dir.File("real/t.mid")));
  EXPECT_FALSE(fs::exists(dir.File("link.mid")));
  // A link to a file not there yet has the file made where it leads.
  fs::create_symlink("real/new.mif", dir.File("ahead.mif"));
  TOutputPair ahead;
  ahead.Open(dir.File("ahead.mif"), TTextFile::kBufferSize, {});
  ahead.Mif().WriteLine("made");
  ahead.Commit();
  EXPECT_TRUE(fs::is_symlink(dir.File("ahead.mif")));
  EXPECT_EQ(ReadBytes(dir.File("real/new.mif")), "made\r\n");
  EXPECT_TRUE(fs::exists(dir.File("real/new.mid")));
  EXPECT_FALSE(fs::exists(dir.File("ahead.mid")));
}

// A FIFO cannot be replaced by a rename, so the pair writes straight into it and makes no
// temporary file; even after Abandon the bytes already written stay written.
TEST(BatchTest, APipeIsWrittenDirectly) {
  TTempDir dir;
  // A pipe of our own, since a device such as /dev/null is shared with every other run.
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  // The reader is opened first and without blocking; opening a FIFO for writing with no reader
  // would block or fail.
  const int reader = open(dir.File("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  TOutputPair pair;
  pair.Open(dir.File("pipe"), TTextFile::kBufferSize, {});
  pair.Mif().WriteLine("through");
  EXPECT_EQ(pair.MidName(), dir.File("pipe.mid"));
  // Abandon leaves no MID behind, as the final listing holds only the pipe.
  pair.Abandon();
  char bytes[16] = {};
  // Nine bytes: the seven letters of "through" plus CR LF.
  EXPECT_EQ(read(reader, bytes, sizeof bytes), 9);
  EXPECT_EQ(std::string(bytes, 9), "through\r\n");
  close(reader);
  EXPECT_TRUE(fs::is_fifo(dir.File("pipe")));
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"pipe"});
}
#endif

// Prefixes today's header to the given records, so each merge source has that layout.
std::string MergeSource(const std::string& records) { return kCurrentHeader + "\r\n" + records; }

// A merge of the four sources must give the same MIF and MID as one conversion of "all.csv", which
// holds every record under one header, in both coordinate modes and with one thread or two.
TEST(BatchTest, AMergeIsTheRunOfItsSourcesRecordsUnderOneHeader) {
  TTempDir dir;
  const std::string r1 = "\"a\",\"b\",\"c\",\"\",\"1\",\"9\",\"-1\",\"2\",\"35.5\",\"139\",\"1\",\"0\",\"0\",\"0\"\r\n";
  const std::string r2 = "\"d\",\"e\",\"f\",\"g\",\"2\",\"9\",\"-3\",\"4\",\"36\",\"140\",\"0\",\"1\",\"0\",\"0\"\r\n";
  // r3 has only eight fields, so it is a short record of the second source, and the observer's
  // counts read {0, 1, 0, 0}.
  const std::string r3 = ",,,,,9,1,2\r\n";
  WriteBytes(dir.File("1.csv"), MergeSource(r1));
  WriteBytes(dir.File("2.csv"), MergeSource(r2 + r3));
  // A header with no records and a wholly empty file must add nothing to the merged output.
  WriteBytes(dir.File("3.csv"), MergeSource(""));
  WriteBytes(dir.File("4.csv"), "");
  WriteBytes(dir.File("all.csv"), MergeSource(r1 + r2 + r3));
  const std::vector<TSourceName> sources = {dir.File("1.csv"), dir.File("2.csv"), dir.File("3.csv"), dir.File("4.csv")};
  const TSourceLayout& layout = DetectSourceLayout(kCurrentHeader);
  for (const TCoordMode mode : {cmLatLong, cmPlane}) {
    SCOPED_TRACE(mode == cmLatLong ? "latlong" : "plane");
    TRecordingWindow alone;
    RunConversion(dir.File("all.csv"), dir.File("alone.mif"), mode, 9, alone);
    // One thread, and two threads over blocks of a few bytes, give the same run.
    for (const unsigned threads : {0u, 2u}) {
      SCOPED_TRACE(threads);
      TRecordingWindow merged;
      TNoObserver observer;
      TRunOptions options;
      options.bufferSize = 1 << 20;
      TStreamOptions stream;
      stream.threads = threads;
      // A 16-byte block cuts every record across blocks, so the threaded reader must join the
      // pieces in the right order.
      if (threads != 0) stream.blockSize = 16;
      // The zero before the window is passed in every call to RunMerge in this file.
      RunMerge(sources, dir.File("merged.mif"), layout, mode, 9, 0, merged, observer, options, stream);
      EXPECT_EQ(ReadBytes(dir.File("merged.mif")), ReadBytes(dir.File("alone.mif")));
      EXPECT_EQ(ReadBytes(dir.File("merged.mid")), ReadBytes(dir.File("alone.mid")));
      EXPECT_EQ(observer.begun, (std::vector<std::size_t>{0, 1, 2, 3}));
      EXPECT_EQ(observer.shortRecords, (std::vector<std::int64_t>{0, 1, 0, 0}));
      // A streamed source's records are counted as they come, with no maximum beforehand.
      EXPECT_EQ(merged.calls, (std::vector<std::string>{"BeginWait", "ShowProgress(0)", "ShowProgress(0)",
                                                        "ShowProgress(0)", "ShowProgress(0)", "HideProgress", "EndWait",
                                                        "ShowCompletion", "ProcessPendingMessages"}));
      EXPECT_EQ(merged.position, 0);  // the last source has no record
    }
  }
}

// Each row fails in the second source, so the first source has begun and ended, yet the earlier
// output must survive whole and the listing must hold only the five files the test wrote.
TEST(BatchTest, AMergeThatFailsLeavesTheEarlierOutputAndNoTemporaryFile) {
  TTempDir dir;
  WriteBytes(dir.File("1.csv"), "h\r\n,,,,9,1,2,35,139\r\n");
  // A value followed by 400 zeros is far beyond any number's range, so reading the second record
  // fails.
  WriteBytes(dir.File("2.csv"), "h\r\n,,,,9,1,2,35,139\r\n,,,,9,1,2,35,1" + std::string(400, '0') + "\r\n");
  WriteBytes(dir.File("3.csv"), kCurrentHeader + "\r\n");
  WriteBytes(dir.File("out.mif"), "old mif");
  WriteBytes(dir.File("out.mid"), "old mid");
  // The layout is taken from the header "h", so "3.csv", whose header is today's, is a source of
  // another layout.
  const TSourceLayout& layout = DetectSourceLayout("h");
  struct Row {
    const char* name;
    std::vector<TSourceName> sources;
  };
  const Row rows[] = {{"a number beyond the range in the second source", {dir.File("1.csv"), dir.File("2.csv")}},
                      {"a missing source", {dir.File("1.csv"), dir.File("missing.csv")}},
                      {"a source of another layout", {dir.File("1.csv"), dir.File("3.csv")}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TRecordingWindow window;
    TNoObserver observer;
    EXPECT_THROW(RunMerge(row.sources, dir.File("out.mif"), layout, cmLatLong, 0, 0, window, observer, {}), EPelmoraError);
    // Sources are begun in order and the run stops at the failing one, so no third index appears.
    EXPECT_EQ(observer.begun, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(window.calls.back(), "ProcessPendingMessages");
    EXPECT_EQ(std::count(window.calls.begin(), window.calls.end(), "ShowCompletion"), 0);
    EXPECT_EQ(ReadBytes(dir.File("out.mif")), "old mif");
    EXPECT_EQ(ReadBytes(dir.File("out.mid")), "old mid");
    // The five files are the three sources and the old MIF and MID; a sixth entry would be a
    // temporary file left behind.
    EXPECT_EQ(Listing(dir).size(), 5u);
  }
}

// TRemovalList is one instance for the whole process: Add returns an index for a name to remove or
// -1 when the name is too long, Drop takes an entry back, and RemoveAll deletes what is still
// held. Between BeginCommit and EndCommit a signal is deferred rather than acted on.
TEST(BatchTest, TheRemovalListRemovesWhatItHolds) {
  TTempDir dir;
  TRemovalList& list = TRemovalList::Instance();
  // A pair committed by an earlier test of this process (one process runs them all on
  // Windows) leaves signals deferred until its run is told to have ended.
  list.TakeLateSignal();
  WriteBytes(dir.File("a"), "a");
  WriteBytes(dir.File("b"), "b");
  // Indices of zero or more mean the name fits the list; -1 would mean it was not added.
  const int a = list.Add(dir.File("a"));
  const int b = list.Add(dir.File("b"));
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  list.Drop(b);
  // A name of kNameBytes bytes is already too long for the list, so it is not added.
  EXPECT_EQ(list.Add(std::string(TRemovalList::kNameBytes, 'x')), -1);
  // Only "a" is removed, as "b" was dropped; dropping "a" after RemoveAll just frees its entry.
  list.RemoveAll();
  list.Drop(a);
  EXPECT_FALSE(fs::exists(dir.File("a")));
  EXPECT_TRUE(fs::exists(dir.File("b")));
  // Outside a commit DeferSignal returns false, so the signal is handled at once.
  EXPECT_FALSE(list.DeferSignal(15));
  list.BeginCommit();
  EXPECT_TRUE(list.DeferSignal(15));
  // EndCommit(false) hands back the deferred signal once, then 0, and ends the deferral.
  EXPECT_EQ(list.EndCommit(false), 15);
  EXPECT_EQ(list.EndCommit(false), 0);
  EXPECT_FALSE(list.DeferSignal(15));
  // A pair written keeps the first signal since its renames began, and defers the later
  // ones, until the run has ended.
  list.BeginCommit();
  EXPECT_TRUE(list.DeferSignal(15));
  // EndCommit(true) holds the first signal and keeps deferring later ones such as 2 until
  // TakeLateSignal, which returns the first one, 15, and ends the deferral.
  EXPECT_EQ(list.EndCommit(true), 0);
  EXPECT_TRUE(list.DeferSignal(2));
  EXPECT_EQ(list.TakeLateSignal(), 15);
  EXPECT_FALSE(list.DeferSignal(15));
  EXPECT_EQ(list.TakeLateSignal(), 0);
}

#ifndef _WIN32
// A fresh tmpfs of `bytes` at `dir`; the test is skipped where mounting needs root we lack.
class BatchDiskTest : public testing::Test {
protected:
  // Returns false if mount fails, so the caller skips the test; only a mount that succeeded is
  // remembered for TearDown.
  bool Mount(const std::string& dir, std::size_t bytes) {
    fs::create_directory(dir);
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounted_ = dir;
    return true;
  }
  void TearDown() override {
    // A detaching unmount succeeds even while files on the tmpfs are still open; TearDown runs
    // before dir_ is destroyed, so the folder is removed after the unmount.
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
  }
  TTempDir dir_;
  std::string mounted_;
};

// A 64 KiB tmpfs already holds 40000 bytes of old output, and 2000 records cannot fit beside them.
// At both buffer sizes the run must fail with code 101, and leave the old MIF and MID whole with
// no temporary file.
TEST_F(BatchDiskTest, AFullDiskLeavesTheEarlierOutputWholeAtBothBufferSizes) {
  const std::string disk = dir_.File("disk");
  // errno still holds the reason mount failed, since nothing in Mount runs after that call.
  if (!Mount(disk, 64 * 1024)) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  const std::string oldMif = std::string(20000, 'm');
  const std::string oldMid = std::string(20000, 'd');
  WriteBytes(disk + "/out.mif", oldMif);
  WriteBytes(disk + "/out.mid", oldMid);
  WriteBytes(dir_.File("src.csv"), "h\r\n" + [] {
    std::string records;
    for (int i = 0; i < 2000; ++i) records += ",,,,9,1,2,35.123456,139.123456\r\n";
    return records;
  }());
  // The small buffer fills the disk during writes, while the 1 MiB buffer holds all the output and
  // fills it only when the buffer is flushed, so both paths to the failure are tested.
  for (const std::size_t buffer : {TTextFile::kBufferSize, std::size_t{1} << 20}) {
    SCOPED_TRACE(buffer);
    TRecordingWindow window;
    TNoObserver observer;
    TRunOptions options;
    options.bufferSize = buffer;
    try {
      RunMerge({dir_.File("src.csv")}, disk + "/out.mif", DetectSourceLayout("h"), cmLatLong, 0, 0, window, observer,
               options);
      ADD_FAILURE() << "the disk did not fill";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.ErrorCode(), 101);
    }
    EXPECT_EQ(ReadBytes(disk + "/out.mif"), oldMif);
    EXPECT_EQ(ReadBytes(disk + "/out.mid"), oldMid);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(disk)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"out.mid", "out.mif"}));
  }
}
#endif

}  // namespace
}  // namespace pelmora
