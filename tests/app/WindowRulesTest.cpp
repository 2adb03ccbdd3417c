#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Errors.h"
#include "Messages.h"
#include "Platform.h"
#include "TestSupport.h"
#include "WindowRules.h"

using namespace pelmora;
using namespace pelmora::test;

namespace {

// Builds a source of a header and one CRLF-ended record whose fifth field is `zoneField`,
// unquoted; the other fields are fixed.
std::string OneRecordSource(std::string_view zoneField) {
  return "pref,city,district,block,zone,x,y,lat,lon,residence,representative\r\n"
         "\"a\",\"b\",\"c\",\"1\"," + std::string(zoneField) + ",-1.5,2.5,35.5,139.5,1,1\r\n";
}

// Each search resumes after the inserted text, so a `with` that contains `what` is not replaced
// again.
std::string Replaced(std::string text, std::string_view what, std::string_view with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

}  // namespace

// Blanks and control bytes, including 0x7F, are trimmed at both ends, but the CP932 full-width
// space 0x81 0x40 counts as a name. The destination is only checked for being non-empty, so a
// missing folder still enables the command.
TEST(WindowRulesTest, IsConvertEnabled) {
  TTempDir dir;
  const std::string file = dir.File("source.csv");
  WriteBytes(file, OneRecordSource("9"));
  const std::string folder = dir.Path().string();
  // <file> stands for an existing file, <dir> for the test's folder.
  struct Row {
    const char* name;
    std::string source;
    std::string dest;
    bool enabled;
  };
  const Row rows[] = {
      {"existing file", "<file>", "out.mif", true},
      {"blanks and tabs around the names", " \t<file>\t ", "\t out.mif ", true},
      {"control bytes around the names", "\x01\x1f<file>\r\n", "\x20out.mif\x7f", true},
      {"folder", "<dir>", "out.mif", false},
      {"missing file", "<dir>/missing.csv", "out.mif", false},
      {"empty source", "", "out.mif", false},
      {"blanks-only source", " \t ", "out.mif", false},
      {"blanks-only destination", "<file>", "   ", false},
      {"empty destination", "<file>", "", false},
      {"full-width space is a name", "<file>", "\x81\x40", true},
      {"missing destination folder is a name", "<file>", "<dir>/no-such-folder/out.mif", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string source = Replaced(Replaced(row.source, "<file>", file), "<dir>", folder);
    const std::string dest = Replaced(row.dest, "<dir>", folder);
    EXPECT_EQ(IsConvertEnabled(source, dest), row.enabled);
  }
}

// Only a dot in the last path component starts an extension, which .mif replaces; without one,
// .mif is appended, as the dotted folder "a.d" shows.
TEST(WindowRulesTest, ProposeDestName) {
  EXPECT_EQ(ProposeDestName("/data/13101.csv"), "/data/13101.mif");
  EXPECT_EQ(ProposeDestName("/data/13101"), "/data/13101.mif");
  EXPECT_EQ(ProposeDestName("/data/a.b.csv"), "/data/a.b.mif");
  EXPECT_EQ(ProposeDestName(""), ".mif");
#ifdef _WIN32
  // A second byte of 0x5C is no separator: the dot after it still decides.
  EXPECT_EQ(ProposeDestName("C:\\\x95\x5c.csv"), "C:\\\x95\x5c.mif");
  EXPECT_EQ(ProposeDestName("C:\\a.d\\13101"), "C:\\a.d\\13101.mif");
#else
  EXPECT_EQ(ProposeDestName("/a.d/13101"), "/a.d/13101.mif");
#endif
}

// Only ASCII decimal digits, with leading zeros allowed, naming 1..19 replace the last position 5.
// Signs, blanks, commas, full-width digits and an overlong number keep it.
TEST(WindowRulesTest, ReadUpDownPosition) {
  struct Row {
    const char* text;
    std::int16_t expected;
  };
  // The last position is 5.
  const Row rows[] = {
      {"12", 12},  {"1", 1},     {"19", 19},   {"09", 9},    {"0019", 19},
      {"20", 5},   {"0", 5},     {"", 5},      {"x", 5},     {"1x", 5},
      {" 7", 5},   {"7 ", 5},    {"-3", 5},    {"+3", 5},    {"1,2", 5},
      {"99999999999999999999", 5}, {"\x82\x4f\x82\x56", 5},  // ０７ in full-width digits
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ReadUpDownPosition(row.text, 5, kZoneRange), row.expected);
  }
  // Both bounds are inclusive: 0 and 100 are taken in 0..100, while 101 keeps 50.
  EXPECT_EQ(ReadUpDownPosition("0", 50, TUpDownRange{0, 100}), 0);
  EXPECT_EQ(ReadUpDownPosition("100", 50, TUpDownRange{0, 100}), 100);
  EXPECT_EQ(ReadUpDownPosition("101", 50, TUpDownRange{0, 100}), 50);
}

// The value is cut to its low 16 bits with sign, then clamped to 1..19. So 65553 (0x10011) gives
// 17, 32768 becomes -32768 and then 1, and -65536+12 gives 12.
TEST(WindowRulesTest, UpDownPositionFor) {
  struct Row {
    int value;
    std::int16_t expected;
  };
  const Row rows[] = {
      {7, 7},      {1, 1},       {19, 19},     {0, 1},      {-5, 1},       {25, 19},
      {65537, 1},  {65553, 17},  {65536, 1},   {65535, 1},  {-65536 + 12, 12},
      {32767, 19}, {32768, 1},   {2147483647, 1}, {-2147483647 - 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(UpDownPositionFor(row.value, kZoneRange), row.expected);
  }
}

// One step each way, held at the bounds 1 and 19 rather than wrapping.
TEST(WindowRulesTest, StepUpDownPosition) {
  EXPECT_EQ(StepUpDownPosition(1, +1, kZoneRange), 2);
  EXPECT_EQ(StepUpDownPosition(1, -1, kZoneRange), 1);
  EXPECT_EQ(StepUpDownPosition(19, +1, kZoneRange), 19);
  EXPECT_EQ(StepUpDownPosition(18, +1, kZoneRange), 19);
  EXPECT_EQ(StepUpDownPosition(19, -1, kZoneRange), 18);
}

// An existing folder is taken as typed, with or without its separator. Otherwise the text up to
// the last separator is used when that folder exists. Anything else, a path through a file
// included, gives empty.
TEST(WindowRulesTest, DialogStartFolder) {
  TTempDir dir;
  const std::string folder = dir.Path().string();
  std::filesystem::create_directory(dir.Path() / "sub");
  WriteBytes(dir.File("source.csv"), "x");
  struct Row {
    const char* name;
    std::string box;  // <dir> stands for the test's folder
    std::string folder;
  };
#ifdef _WIN32
  const char sep = '\\';
#else
  const char sep = '/';
#endif
  const std::string s(1, sep);
  const Row rows[] = {
      {"an existing file", "<dir>" + s + "source.csv", "<dir>" + s},
      {"a missing file in an existing folder", "<dir>" + s + "new.mif", "<dir>" + s},
      {"blanks around the name", " \t<dir>" + s + "new.mif\t ", "<dir>" + s},
      {"a folder", "<dir>" + s + "sub", "<dir>" + s + "sub"},
      {"a folder with its separator", "<dir>" + s + "sub" + s, "<dir>" + s + "sub" + s},
      {"a missing folder", "<dir>" + s + "none" + s + "new.mif", ""},
      {"a file taken for a folder", "<dir>" + s + "source.csv" + s + "x.mif", ""},
      {"a name without a folder", "new.mif", ""},
      {"an empty box", "", ""},
      {"blanks only", " \t ", ""},
#ifdef _WIN32
      // 表 ends in 0x5C: no separator, so the folder is the one before it.
      {"a name ending in a second byte of 0x5C", "<dir>\\\x95\x5c", "<dir>\\"},
#else
      {"the root", "/new.mif", "/"},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DialogStartFolder(Replaced(row.box, "<dir>", folder)), Replaced(row.folder, "<dir>", folder));
  }
}

// A plane run refuses every text but decimal digits naming 1..19 by throwing EPelmoraError with
// the fixed message; a zone of 0 in a row marks a refusal.
TEST(WindowRulesTest, PlaneRunZoneTakesOnlyAZoneTheBoxNames) {
  struct Row {
    const char* text;
    std::int16_t zone;  // 0: refused
  };
  const Row rows[] = {
      {"1", 1},   {"9", 9},    {"19", 19},  {"09", 9},   {"0019", 19},
      {"", 0},    {"0", 0},    {"20", 0},   {"25", 0},   {"x", 0},     {" 7", 0},
      {"7 ", 0},  {"-3", 0},   {"+3", 0},   {"1.0", 0},  {"99999999999999999999", 0},
      {"\x82\x58", 0},           // ９ in full width, CP932
      {"\xef\xbc\x99", 0},       // ９ in full width, UTF-8
  };
  const std::string message = platform::PlatformText("座標系番号には 1 から 19 までの整数を指定してください");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    if (row.zone != 0) {
      EXPECT_EQ(PlaneRunZone(row.text), row.zone);
      continue;
    }
    try {
      PlaneRunZone(row.text);
      ADD_FAILURE() << "no failure";
    } catch (const EPelmoraError& error) {
      EXPECT_EQ(error.Message(), message);
      // The report shows it as the house's messages end: with a full stop.
      EXPECT_EQ(FailureReportText(std::current_exception()), message + ".");
    }
  }
}

// The first record's zone field gives what UpDownPositionFor gives. Letters, an empty field or no
// record keep the last position 5, and a missing file throws EFOpenError.
TEST(WindowRulesTest, ProposeZonePosition) {
  TTempDir dir;
  struct Row {
    const char* name;
    std::string source;
    std::int16_t expected;
  };
  const Row rows[] = {
      {"7 gives 7", OneRecordSource("7"), 7},
      {"0 gives 1", OneRecordSource("0"), 1},
      {"25 gives 19", OneRecordSource("25"), 19},
      {"65537 reads as 1 in 16 bits", OneRecordSource("65537"), 1},
      {"65553 reads as 17 in 16 bits", OneRecordSource("65553"), 17},
      {"letters leave the zone", OneRecordSource("abc"), 5},
      {"empty field leaves the zone", OneRecordSource(""), 5},
      {"no record leaves the zone", "header\r\n", 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = dir.File("source.csv");
    WriteBytes(file, row.source);
    EXPECT_EQ(ProposeZonePosition(file, 5, kZoneRange), row.expected);
  }
  EXPECT_THROW(ProposeZonePosition(dir.File("missing.csv"), 5, kZoneRange), EFOpenError);
}

// A full stop is added unless the last character already ends the text. Japanese characters,
// letters and '/' get one; '.', '!', ')', a blank, a control byte and an empty message stay as
// they are.
TEST(WindowRulesTest, FailureReportText) {
  const std::string cannotOpen = MsgCannotOpen("/data/a.csv", "reason");
  struct Row {
    const char* name;
    std::exception_ptr failure;
    std::string expected;
  };
  const Row rows[] = {
      {"Japanese last character", std::make_exception_ptr(EInOutError(2, MsgInOutError(2))),
       MsgInOutError(2) + "."},
      {"cannot-open text", std::make_exception_ptr(EFOpenError(cannotOpen)), cannotOpen + "."},
      {"closing parenthesis", std::make_exception_ptr(EInOutError(32, MsgInOutError(32))),
       MsgInOutError(32)},
      {"full stop", std::make_exception_ptr(EConvertError("done.")), "done."},
      {"exclamation mark", std::make_exception_ptr(EConvertError("stop!")), "stop!"},
      {"trailing blank", std::make_exception_ptr(EConvertError("abc ")), "abc "},
      {"slash, just above the full stop", std::make_exception_ptr(EConvertError("a/")), "a/."},
      {"control character", std::make_exception_ptr(EConvertError("a\x01")), "a\x01"},
      {"empty message", std::make_exception_ptr(EConvertError("")), ""},
      {"memory exhausted", std::make_exception_ptr(std::bad_alloc()), MsgOutOfMemory() + "."},
      {"other standard failure", std::make_exception_ptr(std::runtime_error("broken")), "broken."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FailureReportText(row.failure), row.expected);
  }
  // A thrown value of a type no rule knows still gives some text.
  EXPECT_FALSE(FailureReportText(std::make_exception_ptr(42)).empty());
}
