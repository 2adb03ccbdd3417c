/*
 * Checks the conversion of address position CSV sources into a MIF file (a fixed header, the
 * column list and one Point line per record) and a MID file of rows beside it. The ConversionTest
 * fixture writes the source into a temporary directory, runs RunConversion with a
 * TRecordingWindow, and reads back out.mif and the out.mid that RunConversion derives from it, so
 * every test also checks the order of window calls. Other tests cover the pieces the run is built
 * from: TRecordFormatter's MID rows and zone check, ProposeZone, the line split and count, name
 * trimming, extension replacement, source encodings, district-level files and MatchHeader's
 * name-by-name header reading.
 */
#include "conversion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Errors.h"
#include "Platform.h"
#include "TestSupport.h"

namespace pelmora {
namespace {

using test::kCurrentHeader;

using test::CrLfLines;
using test::ReadBytes;
using test::TRecordingWindow;
using test::TTempDir;
using test::WriteBytes;
using namespace std::string_literals;
using namespace std::string_view_literals;

// The column lines of the original layout, used as MifHead's default.
const std::vector<std::string>& kOriginalColumns = test::OriginalColumnLines();

// Builds the expected MIF head: four fixed lines, then the column lines. An empty coordSys leaves
// "CoordSys " with its trailing space, which the zone test relies on.
std::vector<std::string> MifHead(const std::string& coordSys,
                                 const std::vector<std::string>& columns = kOriginalColumns) {
  std::vector<std::string> lines = {"Version 300", "Charset \"WindowsJapanese\"",
                                    "Delimiter \",\"", "CoordSys " + coordSys};
  lines.insert(lines.end(), columns.begin(), columns.end());
  return lines;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kCompletedCalls = {
    "BeginWait", "HideProgress", "EndWait", "ShowCompletion", "ProcessPendingMessages"};

// 神奈川県,横浜市鶴見区,上の宮二丁目, (no 小字), 6, zone 9, ...
const std::string kCurrentRecord =
    "\"\x90\x5f\x93\xde\x90\xec\x8c\xa7\",\"\x89\xa1\x95\x6c\x8e\x73\x92\xdf\x8c\xa9\x8b\xe6\","
    "\"\x8f\xe3\x82\xcc\x8b\x7b\x93\xf1\x92\x9a\x96\xda\",\"\",\"6\",\"9\",\"-53821.1\",\"-17911.6\","
    "\"35.514716\",\"139.635860\",\"1\",\"1\",\"0\",\"0\"";

// Each test gets its own directory with fixed source and destination paths; the .mid path is never
// passed in, so Mid checks where RunConversion put it.
class ConversionTest : public testing::Test {
protected:
  // Rewrites the same source file, so a loop over rows can reuse it.
  std::string Source(std::string_view bytes) {
    WriteBytes(source_, bytes);
    return source_;
  }
  void Run(TCoordMode mode = cmLatLong, int zone = 1) {
    RunConversion(source_, dest_, mode, zone, window_);
  }
  std::string Mif() const { return ReadBytes(dest_); }
  std::string Mid() const { return ReadBytes(dir_.File("out.mid")); }

  TTempDir dir_;
  std::string source_ = dir_.File("src.csv");
  std::string dest_ = dir_.File("out.mif");
  TRecordingWindow window_;
};

// The first record's twelfth field "extra" is dropped from its MID row. A Point is written
// longitude first with eight decimals, so 35.123456785 prints as 35.12345679. ShowProgress(3)
// counts the header among the lines, while the final position of 2 counts records only.
TEST_F(ConversionTest, ConvertsRecordsInLatitudeLongitude) {
  Source("header\r\n"
         "\"a\",\"b\",\"c\",\"1\",9,-350,-60.5,35.5,139,1,0,extra\r\n"
         "\"x\",\"y\",\"z\",\"2\",9,-1.25,2.5,35.123456785,139.7,0,1\r\n");
  Run();
  EXPECT_EQ(Mif(), CrLfLines(Concat(MifHead("Earth Projection 1, 33"),
                                    {"Point 139.00000000 35.50000000",
                                     "Point 139.70000000 35.12345679"})));
  EXPECT_EQ(Mid(), CrLfLines({"\"a\",\"b\",\"c\",\"1\",9,-350,-60.5,35.5,139,1,0",
                              "\"x\",\"y\",\"z\",\"2\",9,-1.25,2.5,35.123456785,139.7,0,1"}));
  EXPECT_EQ(window_.calls, Concat({"BeginWait", "ShowProgress(3)"},
                                  {"HideProgress", "EndWait", "ShowCompletion",
                                   "ProcessPendingMessages"}));
  EXPECT_EQ(window_.completionText, platform::PlatformText("変換しました。"));
  EXPECT_EQ(window_.position, 2);
}

// The zone passed in (9) sets the projection even though the record says 3. The Point takes the
// seventh field (-60.5) first and the sixth (-350) second.
TEST_F(ConversionTest, ConvertsRecordsInAPlaneZoneWhateverTheirOwnZone) {
  Source("h\n\"a\",\"b\",\"c\",\"1\",3,-350,-60.5,35.5,139,1,0\n");
  Run(cmPlane, 9);
  EXPECT_EQ(Mif(), CrLfLines(Concat(
                       MifHead("Earth Projection 8, 33, \"m\", 139.833333, 36, 0.9999, 0, 0"),
                       {"Point -60.50000000 -350.00000000"})));
}

TEST_F(ConversionTest, PlaneZoneOutsideTheSystemHasAnEmptyClause) {
  // Zones 0, 20 and -1 all leave the clause empty while the points are still written.
  for (int zone : {0, 20, -1}) {
    SCOPED_TRACE(zone);
    Source("h\n,,,,,-350,-60.5,35.5,139\n");
    Run(cmPlane, zone);
    EXPECT_EQ(Mif(), CrLfLines(Concat(MifHead(""), {"Point -60.50000000 -350.00000000"})));
  }
}

// Today's records have 14 fields, all quoted. In the MID row the first five stay quoted, the
// numbers lose their quotes and the last two fields are dropped; the MIF gains a fifth column and
// says "Columns 12".
TEST_F(ConversionTest, ConvertsTodaysPublishedLayout) {
  Source(kCurrentHeader + "\r\n" + kCurrentRecord + "\r\n");
  std::vector<std::string> columns = kOriginalColumns;
  columns[0] = "Columns 12";
  columns.insert(columns.begin() + 4, "\x8f\xac\x8e\x9a\x92\xca\x8f\xcc\x96\xbc Char(100)");  // 小字通称名
  const std::string mid =
      "\"\x90\x5f\x93\xde\x90\xec\x8c\xa7\",\"\x89\xa1\x95\x6c\x8e\x73\x92\xdf\x8c\xa9\x8b\xe6\","
      "\"\x8f\xe3\x82\xcc\x8b\x7b\x93\xf1\x92\x9a\x96\xda\",\"\",\"6\",9,-53821.1,-17911.6,"
      "35.514716,139.635860,1,1";

  Run();
  EXPECT_EQ(Mif(), CrLfLines(Concat(MifHead("Earth Projection 1, 33", columns),
                                    {"Point 139.63586000 35.51471600"})));
  EXPECT_EQ(Mid(), CrLfLines({mid}));

  Run(cmPlane, 9);
  EXPECT_EQ(Mif(), CrLfLines(Concat(
                       MifHead("Earth Projection 8, 33, \"m\", 139.833333, 36, 0.9999, 0, 0",
                               columns),
                       {"Point -17911.60000000 -53821.10000000"})));
  // The zone is read from this layout's sixth field, so the fallback 1 is not used.
  EXPECT_EQ(ProposeZone(source_, 1), 9);
}

TEST_F(ConversionTest, LineEndsBlankLinesAndShortRecords) {
  // LF CR is two line ends with an empty record between; a last line without a line end
  // is a record.
  Source("h\r\n,,,,,,,1,2\n\r\n\r"
         "\"q\"\"x\",a\"b,\"1,2\",\"4\",5\n"
         "7.5");
  // Splitting gives "h", ",,,,,,,1,2", an empty line after the LF, an empty line from the CR LF,
  // the quoted record and "7.5": six lines and five records. Only the first record has numbers in
  // fields 8 and 9, giving Point 2 1; the others fall back to 0 0.
  Run();
  EXPECT_EQ(Mif(), CrLfLines(Concat(MifHead("Earth Projection 1, 33"),
                                    {"Point 2.00000000 1.00000000", "Point 0.00000000 0.00000000",
                                     "Point 0.00000000 0.00000000", "Point 0.00000000 0.00000000",
                                     "Point 0.00000000 0.00000000"})));
  // The row of an empty record is 18 bytes; quotes are doubled and a bare field holding the
  // delimiter or a quote is quoted, so that every row reads back as its texts.
  EXPECT_EQ(Mid(), CrLfLines({"\"\",\"\",\"\",\"\",,,,1,2,,", "\"\",\"\",\"\",\"\",,,,,,,",
                              "\"\",\"\",\"\",\"\",,,,,,,",
                              "\"q\"\"x\",\"a\"\"b\",\"1,2\",\"4\",5,,,,,,",
                              "\"7.5\",\"\",\"\",\"\",,,,,,,"}));
  // Six lines, the header included.
  EXPECT_EQ(window_.calls[1], "ShowProgress(6)");
}

// The usual record's quoted fields go to the row as the line holds them; every other shape
// of those fields must still give the row their texts make.
TEST(RecordFormatterTest, MidRowOfEveryShapeOfTheQuotedFields) {
  // "h" is not a known header, so the original layout is returned.
  const TSourceLayout& layout = DetectSourceLayout("h");  // the original layout: 4 quoted of 11
  struct Row {
    const char* name;
    std::string line;
    std::string row;
  };
  // Across the rows, the first four fields are always quoted and fields from the fifth on are bare
  // unless they hold a comma or a quote. Missing fields are padded to eleven, and fields past the
  // eleventh are dropped.
  const Row rows[] = {
      {"a published record", "\"a\",\"b\",\"c\",\"d\",\"5\",\"x\",\"y\",\"1.5\",\"2.5\",\"1\",\"0\",\"0\",\"0\"",
       "\"a\",\"b\",\"c\",\"d\",5,x,y,1.5,2.5,1,0"},
      {"empty quoted fields", "\"\",\"\",\"\",\"\",\"\"", "\"\",\"\",\"\",\"\",,,,,,,"},
      {"a bare field among the quoted", "\"a\",b,\"c\",\"d\",5", "\"a\",\"b\",\"c\",\"d\",5,,,,,,"},
      {"a quote pair", "\"a\",\"b\",\"c\"\"q\",\"d\"", "\"a\",\"b\",\"c\"\"q\",\"d\",,,,,,,"},
      {"a blank between quoted fields", "\"a\" ,\"b\",\"c\",\"d\"", "\"a\",\"b\",\"c\",\"d\",,,,,,,"},
      {"a blank and no comma between quoted fields", "\"a\" \"b\",\"c\",\"d\"", "\"a\",\"b\",\"c\",\"d\",,,,,,,"},
      {"text after a closing quote", "\"a\"\"\"b\",\"c\"", "\"a\"\"\",\"b\"\"\",\"c\",\"\",,,,,,,"},
      {"quoted fields after a blank", " \"a\",\"b\",\"c\",\"d\",e", "\"a\",\"b\",\"c\",\"d\",e,,,,,,"},
      {"fewer fields than the quoted ones", "\"a\",\"b\"", "\"a\",\"b\",\"\",\"\",,,,,,,"},
      {"commas inside quoted fields", "\"a,b\",\"c\",\"d\",\"e\",\"x,y\"", "\"a,b\",\"c\",\"d\",\"e\",\"x,y\",,,,,,"},
      {"a quote in a bare field", "\"a\",\"b\",\"c\",\"d\",x\"y", "\"a\",\"b\",\"c\",\"d\",\"x\"\"y\",,,,,,"},
      {"a quote left open", "\"a\",\"b", "\"a\",\"b\",\"\",\"\",,,,,,,"},
      {"a blank line", "", "\"\",\"\",\"\",\"\",,,,,,,"},
      {"a long last bare field",
       "\"a\",\"b\",\"c\",\"d\",\"5\",\"x\",\"y\",\"1.5\",\"2.5\",\"1\",\"0123456789abcdefghij\"",
       "\"a\",\"b\",\"c\",\"d\",5,x,y,1.5,2.5,1,0123456789abcdefghij"},
  };
  // One formatter is reused; each Format replaces the record before it, so MidRow shows only the
  // latest line.
  TRecordFormatter formatter(layout, cmLatLong);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    formatter.Format(row.line);
    EXPECT_EQ(formatter.MidRow(), row.row);
  }
}

TEST(RecordFormatterTest, ZoneCheckReadsTheZoneAsTheZoneProposalDoes) {
  const TSourceLayout& layout = DetectSourceLayout("h");  // the zone is field 5
  struct Row {
    const char* zone;
    int expected;
    bool other;
  };
  // A zone is read past blanks, a plus sign, leading zeros, a "0x" or "$" prefix and quotes.
  // Empty, 0, trailing text, a minus sign, a decimal point, a value too large and any value
  // differing from the expected one each count as another zone.
  const Row rows[] = {
      {"9", 9, false},      {"09", 9, false},    {" 9", 9, false},       {"+9", 9, false},
      {"0x9", 9, false},    {"$9", 9, false},    {"\"9\"", 9, false},     {"12", 12, false},
      {"10", 9, true},      {"", 9, true},       {"9a", 9, true},        {"abc", 9, true},
      {"0", 9, true},       {"99", 9, true},     {"123456789", 9, true}, {"99999999999", 9, true},
      {"1", 12, true},      {"-9", 9, true},     {"9.0", 9, true},       {"1", 1, false},
  };
  TRecordFormatter formatter(layout, cmPlane);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.zone) + " for " + std::to_string(row.expected));
    const std::string line = std::string("a,b,c,d,") + row.zone + ",1,2,3,4,5,6";  // the fields are views into it
    formatter.Format(line);
    TRecordChecks checks;
    checks.expectedZone = row.expected;
    formatter.Tally(checks, 2);
    EXPECT_EQ(checks.otherZone.count, row.other ? 1 : 0);
  }
}

TEST_F(ConversionTest, HeaderOnlyAndEmptySources) {
  struct Row {
    const char* name;
    std::string source;
    const char* progress;
  };
  const Row rows[] = {{"header only", "h\r\n", "ShowProgress(1)"},
                      {"empty", "", "ShowProgress(0)"}};
  // window_ is cleared for each row because the recorded calls would otherwise pile up.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    window_ = {};
    Source(row.source);
    Run();
    // A source with no records still gets the full MIF head and an empty MID file.
    EXPECT_EQ(Mif(), CrLfLines(MifHead("Earth Projection 1, 33")));
    EXPECT_EQ(Mid(), "");
    EXPECT_EQ(window_.calls, Concat({"BeginWait", row.progress},
                                    {"HideProgress", "EndWait", "ShowCompletion",
                                     "ProcessPendingMessages"}));
  }
}

TEST_F(ConversionTest, RefusesASourceHoldingANulByteAndNamesItsLine) {
  struct Row {
    const char* name;
    std::string source;
    int line;
  };
  // Lines as the split counts them: CR LF, LF and a lone CR each end one; LF CR ends two.
  const Row rows[] = {
      {"first byte", "\0h\r\nx\r\n"s, 1},
      {"in the header", "he\0ad\r\n,,,,9\r\n"s, 1},
      {"in the middle of a record", "h\r\n,,,,9\r\n,,,\0,9\r\n,,,,9\r\n"s, 3},
      {"at the start of a record", "h\r\n,,,,9\r\n\0,,,,9\r\n"s, 3},
      {"after lone CRs and LFs", "h\ra\nb\rc\0"s, 4},
      {"after LF CR", "h\n\r\0"s, 3},
      {"after CR, before its LF", "h\r\0\n"s, 2},
      {"last byte, after the last line end", "h\r\nx\r\n\0"s, 3},
      {"only the first of several counts", "h\n\0\n\0"s, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Source(row.source);
    const std::string expected = platform::PlatformText("ファイル \"") + source_ +
                                 platform::PlatformText("\" は ") + std::to_string(row.line) +
                                 platform::PlatformText(" 行目に NUL バイト (0x00) を含むため読み込めません");
    window_ = {};
    try {
      Run();
      ADD_FAILURE() << "no error";
    } catch (const EFOpenError& error) {
      EXPECT_EQ(error.Message(), expected);
    }
    // The refusal comes before ShowProgress and ShowCompletion, yet HideProgress, EndWait and
    // ProcessPendingMessages still run, so the window is restored on failure.
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"BeginWait", "HideProgress", "EndWait",
                                                       "ProcessPendingMessages"}));
    // Neither output file is created when the source is refused.
    EXPECT_FALSE(std::filesystem::exists(dest_));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("out.mid")));
    // Browsing such a source reports the same, and the zone is not proposed.
    try {
      // ProposeZone refuses with the same message instead of returning the fallback.
      ProposeZone(source_, 1);
      ADD_FAILURE() << "no error from the zone proposal";
    } catch (const EFOpenError& error) {
      EXPECT_EQ(error.Message(), expected);
    }
  }
}

TEST_F(ConversionTest, RepaintsAfterEvery3000thRecord) {
  struct Row {
    int lines;
    std::vector<std::string> repaints;
  };
  // A repaint comes after each 3000th record, not line: 3000 lines are 2999 records and give none,
  // 3001 lines give one at record 3000, and 6002 lines (6001 records) give two.
  const Row rows[] = {{3000, {}}, {3001, {"RepaintWindow@3000"}},
                      {6002, {"RepaintWindow@3000", "RepaintWindow@6000"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lines);
    window_ = {};
    std::string text = "h\n";
    // Writes the header plus lines-1 records.
    for (int i = 1; i < row.lines; ++i) text += "a,b\n";
    Source(text);
    Run();
    std::vector<std::string> expected = {"BeginWait", "ShowProgress(" + std::to_string(row.lines) + ")"};
    expected = Concat(Concat(expected, row.repaints), {"HideProgress", "EndWait",
                                                       "ShowCompletion", "ProcessPendingMessages"});
    EXPECT_EQ(window_.calls, expected);
    EXPECT_EQ(window_.position, row.lines - 1);
  }
}

TEST_F(ConversionTest, DestinationNamesAndTheMidBesideThem) {
  Source("h\n");
  std::filesystem::create_directory(dir_.Path() / "maps.old");
  struct Row {
    std::string dest;
    std::string mid;
  };
  // A name without an extension gets ".mid" added, a dot in a directory name is not taken as an
  // extension, and only the last extension of "out.tar.mif" is replaced.
  const Row rows[] = {{dir_.File("plain"), dir_.File("plain.mid")},
                      {(dir_.Path() / "maps.old" / "out").string(),
                       (dir_.Path() / "maps.old" / "out.mid").string()},
                      {dir_.File("out.tar.mif"), dir_.File("out.tar.mid")}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dest);
    RunConversion(source_, row.dest, cmLatLong, 1, window_);
    EXPECT_EQ(ReadBytes(row.dest), CrLfLines(MifHead("Earth Projection 1, 33")));
    EXPECT_TRUE(std::filesystem::exists(row.mid));
  }
}

TEST_F(ConversionTest, ProposeZoneReadsTheFirstRecord) {
  struct Row {
    const char* name;
    std::string source;
    int expected;
  };
  // Only the first record is read: a blank first record gives the fallback -5 even though the next
  // record holds 9. A value over 16 bits is returned as read, a first line that is not a known
  // header is read as a record, and a district-level file gives the fallback because it has no
  // zone field.
  const Row rows[] = {
      {"zone 9", "h\n\"a\",\"b\",\"c\",\"1\",9,1,2\n\"a\",\"b\",\"c\",\"1\",3\n", 9},
      {"quoted zone", "h\n,,,,\"12\"\n", 12},
      {"header only", "h\n", -5},
      {"empty file", "", -5},
      {"blank first record", "h\n\n,,,,9\n", -5},
      {"empty zone field", "h\n,,,,,1\n", -5},
      {"letters", "h\n,,,,ab\n", -5},
      {"beyond 16 bits is the proposal's own value", "h\n,,,,65537\n", 65537},
      {"no header: the first line is the first record", ",,,,7,1,2,35.5,139.5\n,,,,3,1,2,35,139\n", 7},
      {"a district-level file has no zone", test::kDistrictHeader + "\n1,a,2,b,7,c,43.04,141.31,3,2\n", -5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Source(row.source);
    EXPECT_EQ(ProposeZone(source_, -5), row.expected);
  }
}

TEST(ConversionNamesTest, SplitSourceLines) {
  struct Row {
    std::string text;
    std::vector<std::string_view> lines;
  };
  // Rows to note: "a\n\rb" has an empty line between the LF and the CR, a final line end adds no
  // empty line ("a\n\n" is two lines), and sixteen LFs give sixteen empty lines.
  const Row rows[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\rc\r\n", {"a", "b", "c"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\n\n", {"a", ""}},
      {"\r\n", {""}},
      // A NUL is an ordinary byte to the split; loading refuses it before.
      {"a\nb\0c\nd"s, {"a", "b\0c"sv, "d"}},
      {"a\n\0"s, {"a", "\0"sv}},
      // Line ends on both sides of the sixteen-byte steps of the scan, a CR LF across one.
      {std::string(15, 'a') + "\r\n" + std::string(16, 'b') + "\n" + std::string(30, 'c') + "\r" + std::string(33, 'd'),
       {std::string_view("aaaaaaaaaaaaaaa"), "bbbbbbbbbbbbbbbb", "cccccccccccccccccccccccccccccc",
        "ddddddddddddddddddddddddddddddddd"}},
      {std::string(16, '\n'), std::vector<std::string_view>(16, "")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.text));
    EXPECT_EQ(SplitSourceLines(row.text), row.lines);
  }
  // Line ends at every place around the scan's 16- and 64-byte steps, against a split byte
  // by byte: CR, LF or CR LF ends a line.
  auto byteByByte = [](std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] != '\r' && text[i] != '\n') {
        ++i;
        continue;
      }
      lines.push_back(text.substr(start, i - start));
      i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? std::size_t{2} : std::size_t{1};
      start = i;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
  };
  for (const char* end : {"\n", "\r", "\r\n"}) {
    for (std::size_t first = 0; first <= 130; ++first) {
      // With first = 70 and CR LF, the text is 70 "a", CR LF, 129 - 6 = 123 "b", CR LF and "c". As
      // first runs from 0 to 130, both line ends move across every offset of the 16- and 64-byte
      // steps.
      const std::string text = std::string(first, 'a') + end + std::string(129 - first % 64u, 'b') + end + "c";
      SCOPED_TRACE(testing::Message() << first << " bytes before " << testing::PrintToString(std::string(end)));
      EXPECT_EQ(SplitSourceLines(text), byteByByte(text));
      // The count must match the split without building the lines.
      EXPECT_EQ(CountSourceLines(text), byteByByte(text).size());
    }
  }
}

TEST(ConversionNamesTest, TrimNameDropsControlBytesAndSpacesOnly) {
  // Spaces and control bytes are removed from both ends, \x01 and the final space among them,
  // while the inner space stays.
  EXPECT_EQ(TrimName(" \t\r\n a b \x01\x20"), "a b");
  EXPECT_EQ(TrimName("\x81\x40x\x81\x40"), "\x81\x40x\x81\x40");  // full-width spaces stay
  EXPECT_EQ(TrimName(" \t "), "");
  EXPECT_EQ(TrimName(""), "");
}

TEST(ConversionNamesTest, ReplaceExtensionByTheWindowsRules) {
  struct Row {
    const char* name;
    const char* expected;
  };
  // 地図 is 0x92 0x6E 0x90 0x7D; 表 is 0x95 0x5C, its second byte the backslash's code.
  const Row rows[] = {
      {"C:\\\x92\x6e\x90\x7d\\out.mif", "C:\\\x92\x6e\x90\x7d\\out.mid"},
      {"C:\\\x92\x6e\x90\x7d\\out", "C:\\\x92\x6e\x90\x7d\\out.mid"},
      {"C:\\\x92\x6e\x90\x7d.old\\out", "C:\\\x92\x6e\x90\x7d.old\\out.mid"},
      {"C:\\\x92\x6e\x90\x7d\\out.tar.mif", "C:\\\x92\x6e\x90\x7d\\out.tar.mid"},
      {"C:\\\x92\x6e\x90\x7d\\out.", "C:\\\x92\x6e\x90\x7d\\out.mid"},
      {"C:\\\x92\x6e\x90\x7d\\out.mid", "C:\\\x92\x6e\x90\x7d\\out.mid"},
      {"C:\\\x92\x6e\x90\x7d\\out.\x95\x5c", "C:\\\x92\x6e\x90\x7d\\out.mid"},
      {"C:out", "C:out.mid"},
      {"a.b:c", "a.b:c.mid"},
      {"", ".mid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReplaceExtensionWin32(row.name, ".mid"), row.expected);
  }
}

TEST(ConversionNamesTest, ReplaceExtensionByThePosixRules) {
  struct Row {
    const char* name;
    const char* expected;
  };
  // Only "/" separates path parts here; a backslash and a colon are ordinary bytes, and bytes are
  // not read as code page 932.
  const Row rows[] = {
      {"/home/u/out.mif", "/home/u/out.mid"},
      {"/home/u/out", "/home/u/out.mid"},
      {"/home/u/maps.old/out", "/home/u/maps.old/out.mid"},
      {"out.tar.mif", "out.tar.mid"},
      {"out.", "out.mid"},
      // あ.csv in UTF-8: its 0x82 would read as a CP932 lead byte and swallow the dot.
      {"\xe3\x81\x82.csv", "\xe3\x81\x82.mid"},
      {"dir\\name.csv", "dir\\name.mid"},
      {"a:b.csv", "a:b.mid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReplaceExtensionPosix(row.name, ".mid"), row.expected);
  }
}

// Every shape of the sample converts to the bytes of the code page 932 file with its header,
// in both modes.
TEST(ConversionSourceTest, SourceShapesGiveTheBytesOfTheCodePage932FileWithItsHeader) {
  // Each shape and its reference are converted in both modes with zone 9, and the MIF and MID
  // outputs must match byte for byte.
  TTempDir dir;
  const std::string sample = ReadBytes(PELMORA_TEST_DATA_DIR "/sample.csv");
  const std::string utf8 = ReadBytes(PELMORA_TEST_DATA_DIR "/sample-utf8.csv");
  for (const test::TSourceShape& shape : test::SampleShapes(sample, utf8)) {
    SCOPED_TRACE(shape.name);
    WriteBytes(dir.File("ref.csv"), shape.reference);
    WriteBytes(dir.File("shape.csv"), shape.bytes);
    for (const TCoordMode mode : {cmLatLong, cmPlane}) {
      TRecordingWindow window;
      RunConversion(dir.File("ref.csv"), dir.File("ref.mif"), mode, 9, window);
      RunConversion(dir.File("shape.csv"), dir.File("shape.mif"), mode, 9, window);
      EXPECT_EQ(ReadBytes(dir.File("shape.mif")), ReadBytes(dir.File("ref.mif")));
      EXPECT_EQ(ReadBytes(dir.File("shape.mid")), ReadBytes(dir.File("ref.mid")));
    }
  }
}

TEST(ConversionSourceTest, ARefusedUtf8SourceMakesNoOutput) {
  TTempDir dir;
  // The first line's character converts and the third line's four-byte character does not. The
  // message names that line and the character's code point.
  WriteBytes(dir.File("s.csv"), "\xe9\x83\xbd,b\r\n,,,,9,1,2,35,139\r\n\xf0\x9f\x98\x80,,,,9,1,2,35,139\r\n");
  TRecordingWindow window;
  try {
    RunConversion(dir.File("s.csv"), dir.File("out.mif"), cmLatLong, 1, window);
    ADD_FAILURE() << "not refused";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), platform::PlatformText("ファイル \"") + dir.File("s.csv") +
                                   platform::PlatformText("\" は 3 行目にシフト JIS (コードページ 932) で表せない文字 U+1F600 を含むため読み込めません"));
  }
  // The refusal comes before ShowProgress, and nothing is written.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"BeginWait", "HideProgress", "EndWait", "ProcessPendingMessages"}));
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.mif")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.mid")));
}

TEST(ConversionSourceTest, ADistrictLevelFileIsReadByItsOwnTenColumns) {
  TTempDir dir;
  TRecordingWindow window;
  // A district-level source is converted with its own ten columns, latitude and longitude as
  // Float.
  RunConversion(PELMORA_TEST_DATA_DIR "/district.csv", dir.File("d.mif"), cmLatLong, 1, window);
  const std::vector<std::string> head = {
      "Version 300", "Charset \"WindowsJapanese\"", "Delimiter \",\"", "CoordSys Earth Projection 1, 33",
      "Columns 10",
      "\x93\x73\x93\xb9\x95\x7b\x8c\xa7\x83\x52\x81\x5b\x83\x68 Char(100)",          // 都道府県コード
      "\x93\x73\x93\xb9\x95\x7b\x8c\xa7\x96\xbc Char(100)",                          // 都道府県名
      "\x8e\x73\x8b\xe6\x92\xac\x91\xba\x83\x52\x81\x5b\x83\x68 Char(100)",          // 市区町村コード
      "\x8e\x73\x8b\xe6\x92\xac\x91\xba\x96\xbc Char(100)",                          // 市区町村名
      "\x91\xe5\x8e\x9a\x92\xac\x92\x9a\x96\xda\x83\x52\x81\x5b\x83\x68 Char(100)",  // 大字町丁目コード
      "\x91\xe5\x8e\x9a\x92\xac\x92\x9a\x96\xda\x96\xbc Char(100)",                  // 大字町丁目名
      "\x88\xdc\x93\x78 Float",                                                  // 緯度
      "\x8c\x6f\x93\x78 Float",                                                  // 経度
      "\x8c\xb4\x93\x54\x8e\x91\x97\xbf\x83\x52\x81\x5b\x83\x68 Integer",            // 原典資料コード
      "\x91\xe5\x8e\x9a\x8e\x9a\x92\x9a\x96\xda\x8b\xe6\x95\xaa\x83\x52\x81\x5b\x83\x68 Integer",  // 大字字丁目区分コード
      "Data", ""};
  const std::vector<std::string> points = {
      "Point 141.31972200 43.04223000", "Point 140.71345200 41.76430500", "Point 139.76608400 35.68138200",
      "Point 127.69528300 26.22415500"};
  EXPECT_EQ(ReadBytes(dir.File("d.mif")), CrLfLines(Concat(head, points)));
  const std::string mid = ReadBytes(dir.File("d.mid"));
  // "01","北海道","01101","札幌市中央区","011010001001","旭ケ丘一丁目",43.042230,141.319722,3,2
  EXPECT_EQ(mid.substr(0, mid.find("\r\n")),
            "\"01\",\"\x96\x6b\x8a\x43\x93\xb9\",\"01101\",\"\x8e\x44\x96\x79\x8e\x73\x92\x86\x89\x9b\x8b\xe6\","
            "\"011010001001\",\"\x88\xae\x83\x50\x8b\x75\x88\xea\x92\x9a\x96\xda\",43.042230,141.319722,3,2");
}

TEST(ConversionSourceTest, APlaneRunOfADistrictLevelFileIsRefusedBeforeAnyOutput) {
  TTempDir dir;
  TRecordingWindow window;
  const std::string source = PELMORA_TEST_DATA_DIR "/district.csv";
  try {
    // Plane mode is refused with EConvertError because this layout has no plane coordinates, and
    // no output is created.
    RunConversion(source, dir.File("d.mif"), cmPlane, 9, window);
    ADD_FAILURE() << "not refused";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), platform::PlatformText("ファイル \"") + source +
                                   platform::PlatformText("\" は大字・町丁目レベルの位置参照情報で平面直角座標を持たないため、"
                                                          "緯度経度でのみ出力できます"));
  }
  EXPECT_EQ(window.calls, (std::vector<std::string>{"BeginWait", "HideProgress", "EndWait", "ProcessPendingMessages"}));
  EXPECT_FALSE(std::filesystem::exists(dir.File("d.mif")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("d.mid")));
}

// A header of the publisher's names that stand out of place, and that cannot be read by name
// either (a name it reads is renamed), is refused naming them: read by position it would
// exchange latitude and longitude unseen.
TEST(ConversionSourceTest, AHeaderWithNamesOutOfPlaceIsRefusedNamingThem) {
  TTempDir dir;
  TRecordingWindow window;
  std::string header = kCurrentHeader;
  // The two names change places through a "@" placeholder, so the second replacement does not find
  // the first one's result.
  const std::string ido = "\"\x88\xdc\x93\x78\"";   // "緯度"
  const std::string keido = "\"\x8c\x6f\x93\x78\"";  // "経度"
  header.replace(header.find(ido), ido.size(), "\"@\"");
  header.replace(header.find(keido), keido.size(), ido);
  header.replace(header.find("\"@\""), 3, keido);
  // Renaming the flag stops the header from being read by name, which is what makes the run refuse
  // rather than reorder.
  header.replace(header.find("\"\x91\xe3\x95\x5c"), 3, "\"R");  // "代表フラグ" renamed
  const std::string source = dir.File("s.csv");
  WriteBytes(source, header + "\r\n" + kCurrentRecord + "\r\n");
  try {
    RunConversion(source, dir.File("s.mif"), cmLatLong, 1, window);
    ADD_FAILURE() << "not refused";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), platform::PlatformText("ファイル \"") + source +
                                   platform::PlatformText("\" のヘッダー行は項目の順序が公開元の形式と異なり、項目名でも読めないため"
                                                          "変換できません (位置の異なる項目: 経度, 緯度)"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("s.mif")));
  // The zone proposal does not refuse this header; it returns the fallback 4.
  EXPECT_EQ(ProposeZone(source, 4), 4);
}

TEST(ConversionSourceTest, HeadersAreMatchedNameByName) {
  const TSourceLayout& original = DetectSourceLayout({});
  const TSourceLayout& current = DetectSourceLayout(kCurrentHeader);
  ASSERT_NE(&current, &original);
  struct Row {
    const char* name;
    std::string line;
    const TSourceLayout* layout;
    TFieldOrder order;
    std::vector<std::string_view> misplaced;
  };
  const std::string_view zone = "\x8d\xc0\x95\x57\x8c\x6e\x94\xd4\x8d\x86";  // 座標系番号
  const std::string_view koaza = "\x8f\xac\x8e\x9a\x81\x45\x92\xca\x8f\xcc\x96\xbc";  // 小字・通称名
  // The names as TCsvSplitter gives them, 1-based and without their quotes, so join can rebuild
  // headers in any order.
  const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    TCsvSplitter fields;
    fields.Split(kCurrentHeader, ",");
    for (int i = 1; i <= fields.Count(); ++i) list.emplace_back(fields.Field(i));
    return list;
  }();
  const auto join = [&](const std::vector<std::size_t>& order) {
    std::string line;
    for (const std::size_t i : order) line += (line.empty() ? "" : ",") + names[i];
    return line;
  };
  // order lists, for each field the layout reads, its 1-based position in the source, and stays
  // empty when all stand in place. With 緯度 and 経度 exchanged, the ninth field is read from position
  // 10 and the tenth from 9. 座標系番号 fifth is not misplaced, since fifth is its place in the
  // original layout. A name given twice is listed as misplaced.
  const Row rows[] = {
      {"today's header", kCurrentHeader, &current, {}, {}},
      {"the original header", test::kOriginalHeader, &original, {}, {}},
      {"today's names unquoted", join({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}), &current, {}, {}},
      {"the names the layout reads, in order", join({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), &current, {}, {}},
      {"the history flags exchanged", join({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 12}), &current,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 13}, {}},
      {"緯度 and 経度 exchanged", join({0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 10, 11, 12, 13}), &current,
       {1, 2, 3, 4, 5, 6, 7, 8, 10, 9, 11, 12, 13, 14}, {}},
      {"the history flags first", join({12, 13, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
       &current, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1, 2}, {}},
      // Nothing stands out of place: a header of the user's own, passed over with a warning.
      {"two names in their places, the rest unknown",
       "a,b,c," + std::string(koaza) + ",e," + std::string(zone) + ",g,h,i,j,k,l,m,n", nullptr, {}, {}},
      {"座標系番号 out of its place, the rest unknown",
       "a,b,c," + std::string(koaza) + "," + std::string(zone) + ",f,g,h,i,j,k,l,m,n", nullptr, {}, {zone}},
      {"座標系番号 fifth, the rest unknown", "a,b,c,d," + std::string(zone) + ",x,y,lat,lon,f1,f2", nullptr, {}, {}},
      {"a name twice", join({0, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}), nullptr, {},
       {"\x93\x73\x93\xb9\x95\x7b\x8c\xa7\x96\xbc"}},  // 都道府県名
      {"an English header", "pref,city,oaza,koaza,block,zone,x,y,lat,lon,r,d,b,a", nullptr, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // MatchHeader gives the layout, the order and the misplaced names; a null layout means the
    // header is not one of the publisher's.
    const THeaderMatch match = MatchHeader(row.line);
    EXPECT_EQ(match.layout, row.layout);
    EXPECT_EQ(match.order, row.order);
    EXPECT_EQ(match.misplaced, row.misplaced);
  }
}

}  // namespace
}  // namespace pelmora
