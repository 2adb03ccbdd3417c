/*
 * Tests for TCsvSplitter and GetCsvField on code page 932 lines, where the second byte of a
 * two-byte character can equal a quote, a comma or a backslash. Most tables write lines through
 * Spell so quotes, blanks and two-byte characters stay readable. Fields collects what a splitter
 * finds, numbered from 1 up to Count().
 */
#include "Csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmora {
namespace {

// Spells a line the way the field table reads: Q a quote, _ a space, J one double-byte
// character (表, whose second byte is the backslash code).
std::string Spell(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Each letter has exactly one substitute and every other character passes through, so spelled
    // text cannot hold a literal Q, _ or J.
    if (c == 'Q') out += '"';
    else if (c == '_') out += ' ';
    else if (c == 'J') out += "\x95\x5c";
    else out += c;
  }
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  TCsvSplitter splitter;
  splitter.Split(line, ",");
  std::vector<std::string> fields;
  // Field numbers start at 1 and end at Count().
  for (int i = 1; i <= splitter.Count(); ++i) fields.emplace_back(splitter.Field(i));
  return fields;
}

TEST(CsvTest, SplitsEveryLineOfTheFieldTable) {
  struct Row {
    const char* line;
    std::vector<std::string> fields;
  };
  // Blanks and tabs around fields are dropped, and a blank inside an unquoted field splits it
  // ("a_b,c" gives a, b, c). A line of only blanks gives no field, and a comma followed only by
  // blanks adds none. A bare trailing comma adds an empty field. Inside quotes a doubled quote is
  // one quote, and an unclosed quote runs to the line's end. Text after a closing quote starts a
  // new field, while quotes inside an unquoted field are kept.
  const Row rows[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"QxQ,QyQ,,Q1Q", {"x", "y", "", "1"}},
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"a,", {"a", ""}},
      {"a,,", {"a", "", ""}},
      {"a,_", {"a"}},
      {",", {"", ""}},
      {"", {}},
      {"___", {}},
      {"a_,_b", {"a", "b"}},
      {"a_,_,_b", {"a", "", "b"}},
      {"a_b,c", {"a", "b", "c"}},
      {"a,\tb", {"a", "b"}},
      {"JJ_J,x", {Spell("JJ"), Spell("J"), "x"}},
      {"a_Qb_cQ", {"a", "b c"}},
      {"Qa,bQ,c", {"a,b", "c"}},
      {"QaQQbQ", {"a\"b"}},
      {"QQQQ", {"\""}},
      {"QQ,QQ", {"", ""}},
      {"QxQ__,__QyQ", {"x", "y"}},
      {"QabQcd,e", {"ab", "cd", "e"}},
      {"abQcdQ,e", {"ab\"cd\"", "e"}},
      {"Qabc", {"abc"}},
      {"QaQQb", {"a\"b"}},
      {"a,Q", {"a", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(Fields(Spell(row.line)), row.fields);
  }
}

TEST(CsvTest, GetCsvFieldGivesEmptyOutsideTheFieldList) {
  struct Row {
    const char* line;
    int index;
    const char* expected;
  };
  // Index 0, negative indexes, indexes past the count and both int extremes all give an empty
  // result, the same as an existing empty last field.
  const Row rows[] = {
      {"a,b,c", 0, ""},     {"a,b,c", -1, ""},     {"a,b,c", 4, ""},
      {"a,b,c", 3, "c"},    {"a,b,", 3, ""},       {"a,b,c", -2147483647 - 1, ""},
      {"a,b,c", 2147483647, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.line) + " #" + std::to_string(row.index));
    EXPECT_EQ(GetCsvField(row.line, row.index, ","), row.expected);
  }
}

TEST(CsvTest, SecondBytesAreNeverDelimitersBlanksOrQuotes) {
  // A tab delimiter sits in the same byte range as the blank rule; a lead byte followed by
  // the delimiter byte is one character, not a field end.
  struct Row {
    const char* name;
    std::string line;
    std::string delimiter;
    std::vector<std::string> fields;
  };
  // Lead-range bytes pair up from the start of their run. An even run of two is one character, but
  // a run of three leaves its last byte to swallow the comma or the quote after it. Only the
  // delimiter's first character counts, a two-byte delimiter is one character, an empty delimiter
  // never splits, and a NUL ends the line. The 300-byte row checks the splitter's longer path.
  const Row rows[] = {
      {"comma after a cut lead byte at the end", "a,\x95", ",", {"a", "\x95"}},
      {"quoted field with a double-byte char before the closing quote",
       "\"\x95\x5c\",b", ",", {"\x95\x5c", "b"}},
      {"a lead byte swallows the quote after it", "\"\x81\"\"x", ",", {"\x81\"", "x"}},
      {"a double-byte delimiter", "a\x81\x43" "b", "\x81\x43", {"a", "b"}},
      {"only the first character of the delimiter counts", "a;b,c", ";,", {"a", "b,c"}},
      {"no delimiter at all", "a,b", "", {"a,b"}},
      {"a NUL ends the line", std::string("a,b\0,c", 6), ",", {"a", "b"}},
      {"a NUL right after a lead byte", std::string("a,\x95\0,c", 6), ",", {"a", "\x95"}},
      {"a lead byte swallows the comma after it", "a\x81,b", ",", {"a\x81,b"}},
      {"a run of lead-range bytes pairs up from its start", "\x8b\xe6,a", ",", {"\x8b\xe6", "a"}},
      {"an odd run swallows the comma", "\xe6\x8b\xe6,a", ",", {"\xe6\x8b\xe6,a"}},
      {"an odd run swallows a closing quote", "\"\x8b\xe6\x81\",a\"", ",", {"\x8b\xe6\x81\",a"}},
      {"a line beyond the fast path's reach", std::string(300, 'a') + ",\"b\"", ",",
       {std::string(300, 'a'), "b"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TCsvSplitter splitter;
    splitter.Split(row.line, row.delimiter);
    std::vector<std::string> fields;
    for (int i = 1; i <= splitter.Count(); ++i) fields.emplace_back(splitter.Field(i));
    EXPECT_EQ(fields, row.fields);
  }
}

TEST(CsvTest, BoundedSplitKeepsTheFirstFieldsAndTellsWhichNeedQuotes) {
  struct Row {
    const char* line;
    int maxFields;
    std::vector<std::string> fields;
    std::vector<bool> special;  // holds a quote or a comma
  };
  // maxFields caps how many fields are kept, and 0 keeps none. HasSpecial is true only for fields
  // that held a quote or a comma, so such a field needs quoting if written out again.
  const Row rows[] = {
      {"QaQ,b,QcQ", 2, {"a", "b"}, {false, false}},
      {"a,b,", 3, {"a", "b", ""}, {false, false, false}},
      {"a,b,", 2, {"a", "b"}, {false, false}},
      {"Qa,bQ,aQb,QcQQdQ", 9, {"a,b", "aQb", "cQd"}, {true, true, true}},
      {"a,b,c", 0, {}, {}},
      {",,,,,,,,,,,,,,,,,,,,", 3, {"", "", ""}, {false, false, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const std::string line = Spell(row.line);
    TCsvSplitter splitter;
    splitter.Split(line, ",", row.maxFields);
    std::vector<std::string> fields;
    std::vector<bool> special;
    for (int i = 1; i <= splitter.Count(); ++i) {
      fields.emplace_back(splitter.Field(i));
      special.push_back(splitter.HasSpecial(i));
    }
    std::vector<std::string> expected;
    for (const std::string& field : row.fields) expected.push_back(Spell(field));
    EXPECT_EQ(fields, expected);
    EXPECT_EQ(special, row.special);
  }
}

// Fields 2 and 3 also contain doubled quotes that must be unescaped. All four fields are read
// after Split, so this checks that unescaping the later fields leaves the earlier fields' text
// intact.
TEST(CsvTest, SplitterViewsSurviveLaterQuotePairsOfTheSameLine) {
  TCsvSplitter splitter;
  splitter.Split("\"a\"\"1\",\"b\"\"2\",\"c\"\"3\",plain", ",");
  ASSERT_EQ(splitter.Count(), 4);
  EXPECT_EQ(splitter.Field(1), "a\"1");
  EXPECT_EQ(splitter.Field(2), "b\"2");
  EXPECT_EQ(splitter.Field(3), "c\"3");
  EXPECT_EQ(splitter.Field(4), "plain");
}

}  // namespace
}  // namespace pelmora
