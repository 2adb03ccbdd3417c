#include "Csv.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Encoding.h"

namespace pelmora {
namespace {

// Spells a line the way the field table reads: Q a quote, _ a space, J one double-byte
// character (表, whose second byte is the backslash code).
std::string Spell(std::string_view text) {
  std::string out;
  for (char c : text) {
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
  for (int i = 1; i <= splitter.Count(); ++i) fields.emplace_back(splitter.Field(i));
  return fields;
}

TEST(CsvTest, SplitsEveryLineOfTheFieldTable) {
  struct Row {
    const char* line;
    std::vector<std::string> fields;
  };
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

// Joins texts; a table of lines built from parts reads better this way.
std::string Join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& part : parts) out += part;
  return out;
}

std::string Repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The usual lines take a faster way than the byte walk; every line must give the same fields,
// the same need of quotes and the same place in the line by both.
// A field that lies in the line may be read together with the bytes before it; one whose
// quote pairs were undone lies elsewhere, and has none.
TEST(CsvTest, ReadableBeforeCountsTheLineBeforeAFieldThatLiesInIt) {
  const std::string line = "\"a\",12.5,\"x\"\"y\",\"-3.25\", 7";
  for (const bool walked : {false, true}) {
    SCOPED_TRACE(walked);
    TCsvSplitter splitter;
    if (walked) {
      splitter.SplitByWalk(line, ",");
    } else {
      splitter.Split(line, ",");
    }
    ASSERT_EQ(splitter.Count(), 5);
    for (const int field : {1, 2, 4, 5}) {
      SCOPED_TRACE(field);
      const std::size_t before = splitter.ReadableBefore(field);
      ASSERT_LE(before + splitter.Field(field).size(), line.size());
      EXPECT_EQ(line.substr(before, splitter.Field(field).size()), splitter.Field(field));
    }
    EXPECT_EQ(splitter.Field(3), "x\"y");
    EXPECT_EQ(splitter.ReadableBefore(3), 0u);
    EXPECT_EQ(splitter.ReadableBefore(0), 0u);
    EXPECT_EQ(splitter.ReadableBefore(6), 0u);
  }
}

TEST(CsvTest, UsualLinesSplitAsTheWalkSplitsThem) {
  const std::string q = "\"";
  const std::string ku = "\x8b\xe6";   // 区, whose second byte is in the lead byte range
  const std::string shi = "\x8e\x73";  // 市
  const std::string record =
      Join({q, shi, ku, q, ",\"a\",\"\",\"12\",\"-5903.5\",\"35.682345\",\"139.763456\",\"1\""});
  struct Row {
    const char* name;
    std::string line;
    bool usual;  // the faster way must take it
  };
  const Row rows[] = {
      {"a published record", record, true},
      {"empty quoted fields", "\"\",\"\",\"\"", true},
      {"one empty quoted field", "\"\"", true},
      {"a lone quote", "\"", false},
      {"two commas around one quote", "\"a\",\",\"b\"", false},
      {"a comma right after the opening quote", "\",a\",\"b\"", true},
      {"a comma right before the closing quote", "\"a\",\"b,\"", true},
      {"a comma inside quotes", "\"a,b\",\"c\"", true},
      {"a quote pair", "\"a\"\"b\",\"c\"", false},
      {"text after the closing quote", "\"a\"b,\"c\"", false},
      {"a quote left open", "\"a\",\"b", false},
      {"bare and quoted fields", "a,\"b\",,c,", true},
      {"bare fields with quotes inside", "a\"b,c\"\",d", true},
      {"a blank between fields", "\"a\", \"b\"", false},
      {"a tab inside a field", "\"a\tb\",\"c\"", false},
      {"a field ending in a lead-range second byte", Join({q, ku, "\",\"", ku, ku, "\",\"x\""}), true},
      {"an odd run swallows the closing quote", "\"\x81\",\"a\"", false},
      {"an odd run swallows a comma", "\"a\x81,b\",\"c\"", true},
      {"a cut lead byte at the end", "\"a\",\x81", true},
      {"a lead byte before the last quote", "\"a\",\"\x81\"", false},
      {"15 bytes", "\"abc\",\"defgh\",\"\"", true},
      {"16 bytes", "\"abc\",\"defghi\",\"\"", true},
      {"17 bytes", "\"abc\",\"defghij\",\"\"", true},
      {"comma at byte 63", Join({q, std::string(61, 'a'), "\",\"b\""}), true},
      {"comma at byte 64", Join({q, std::string(62, 'a'), "\",\"b\""}), true},
      {"quote at byte 64", Join({q, std::string(63, 'a'), "\",\"b\""}), true},
      {"a lead run across the word boundary", Join({q, std::string(58, 'a'), Repeat(shi + ku, 2), "\",\"b\""}), true},
      {"an odd lead run across the word boundary",
       Join({q, std::string(59, 'a'), Repeat(ku, 3), "\x81\",\"b\""}), false},
      {"an odd lead run before a comma across the word boundary",
       Join({"a", std::string(60, 'a'), Repeat(ku, 1), "\x81,b,c"}), true},
      {"two records' length", Join({record, ",", record}), true},
      {"a comma at the last byte", Join({record, ","}), true},
      {"64 bytes", Join({q, std::string(58, 'a'), "\",\"b\""}), true},
      {"80 bytes", Join({q, std::string(74, 'a'), "\",\"b\""}), true},
      {"128 bytes", Join({q, std::string(122, 'a'), "\",\"b\""}), true},
      {"256 bytes", Join({q, std::string(250, 'a'), "\",\"b\""}), true},
      {"257 bytes", Join({q, std::string(251, 'a'), "\",\"b\""}), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int maxFields : {INT_MAX, 1, 2, 5}) {
      SCOPED_TRACE(maxFields);
      TCsvSplitter fast;
      TCsvSplitter walk;
      fast.Split(row.line, ",", maxFields);
      walk.SplitByWalk(row.line, ",", maxFields);
      // A bound may stop the split before what sends a line to the walk.
      if (maxFields == INT_MAX) {
        EXPECT_EQ(!fast.Walked(), row.usual);
      }
      ASSERT_EQ(fast.Count(), walk.Count());
      // The published form: the line holds its fields, quotes and commas, as written back.
      if (fast.AllQuoted()) {
        for (int i = 1; i <= fast.Count(); ++i) {
          SCOPED_TRACE(i);
          EXPECT_TRUE(fast.At(i).enclosed && !fast.At(i).special);
          const char* expected = i == 1 ? row.line.data() + 1 : fast.At(i - 1).data + fast.At(i - 1).size + 3;
          EXPECT_EQ(fast.At(i).data, expected);
          if (i > 1) {
            EXPECT_EQ(fast.At(i).data[-2], ',');
          }
        }
      }
      for (int i = 1; i <= walk.Count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fast.Field(i), walk.Field(i));
        EXPECT_EQ(fast.HasSpecial(i), walk.HasSpecial(i));
        EXPECT_EQ(fast.At(i).enclosed, walk.At(i).enclosed);
        // A field that needs no quotes is a view into the line, at the same place.
        if (!walk.HasSpecial(i)) {
          EXPECT_EQ(fast.Field(i).data(), walk.Field(i).data());
        }
      }
    }
  }
}

// Text that passed the code page 932 check may be split without pairing its lead bytes: no
// second byte is a quote, a comma or a blank there, so both splits give the same fields, the
// same need of quotes, the same places in the line and the same way taken.
TEST(CsvTest, CheckedTextSplitsAsRawTextDoes) {
  const std::string q = "\"";
  const std::string hyo = "\x95\x5c";   // 表: its second byte is the backslash code
  const std::string po = "\x83\x7c";    // ポ: a vertical bar
  const std::string ku = "\x8b\xe6";    // 区: in the lead byte range
  const std::string shi = "\x8e\x73";   // 市
  const std::string kuu = "\x88\x81";   // 井: 0x81, a lead byte itself
  const std::string space = "\x81\x40"; // the ideographic space: an at sign
  const std::string record = Join({q, shi, ku, q, ",", q, hyo, po, q, ",\"\",\"12\",\"-5903.5\",\"35.682345\",\"139.763456\",\"1\""});
  struct Row {
    const char* name;
    std::string line;
  };
  const Row rows[] = {
      {"a published record", record},
      {"quoted fields ending in second bytes", Join({q, ku, "\",\"", hyo, "\",\"", po, "\",\"", kuu, q})},
      {"bare fields ending in second bytes", Join({ku, ",", hyo, ",", po, ",", kuu, ku})},
      {"bare and quoted fields", Join({ku, ",\"", hyo, "\",,", po, ",", q, q})},
      {"a run of lead-range bytes before a comma", Join({Repeat(ku, 3), ",", Repeat(kuu, 2), ",x"})},
      {"a run before a quote across the word boundary", Join({q, std::string(59, 'a'), Repeat(ku, 3), "\",\"b\""})},
      {"a run before a comma across the word boundary", Join({std::string(61, 'a'), Repeat(kuu, 2), ",b,", ku})},
      {"single-byte katakana and ideographic spaces", Join({"\"\xb1", ku, "\",", space, ",\"", space, q})},
      {"a quote inside a bare field", Join({ku, "\"", hyo, ",", po})},
      {"a comma inside quotes", Join({q, ku, ",", hyo, "\",", po})},
      {"a quote pair", Join({q, hyo, "\"\"", po, "\",", ku})},
      {"a blank between fields", Join({q, ku, "\", \"", hyo, q})},
      {"text after the closing quote", Join({q, ku, q, hyo, ",", po})},
      {"a quote left open", Join({q, ku, "\",\"", hyo})},
      {"two records' length", Join({record, ",", record})},
      {"a line beyond the fast way's reach", Join({Repeat(record + ",", 3), ku})},
      {"the empty line", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(TCp932Checker::Find(row.line).line, 0u);
    for (int maxFields : {INT_MAX, 1, 2, 5}) {
      SCOPED_TRACE(maxFields);
      TCsvSplitter raw;
      TCsvSplitter checked;
      raw.Split(row.line, ",", maxFields, TLineText::raw);
      checked.Split(row.line, ",", maxFields, TLineText::checked);
      EXPECT_EQ(checked.Walked(), raw.Walked());
      EXPECT_EQ(checked.AllQuoted(), raw.AllQuoted());
      ASSERT_EQ(checked.Count(), raw.Count());
      for (int i = 1; i <= raw.Count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(checked.Field(i), raw.Field(i));
        EXPECT_EQ(checked.HasSpecial(i), raw.HasSpecial(i));
        EXPECT_EQ(checked.At(i).enclosed, raw.At(i).enclosed);
        EXPECT_EQ(checked.ReadableBefore(i), raw.ReadableBefore(i));
      }
    }
  }
}

// A lead byte before a comma or a quote takes it with it in any text not known to be
// checked, as it always has; the check refuses such a line, so a checked split never sees it.
TEST(CsvTest, RawTextKeepsTheLeadBytesThatSwallowWhatFollows) {
  struct Row {
    const char* name;
    std::string line;
    std::vector<std::string> fields;
  };
  const Row rows[] = {
      {"a comma in a bare field", "a\x81,b", {"a\x81,b"}},
      {"a comma in a quoted field", "\"\x93,\",b", {"\x93,", "b"}},
      {"a quote in a bare field", "\x95\"x,y", {"\x95\"x", "y"}},
      {"an odd run and a closing quote", "\"\x8b\xe6\x81\",a\"", {"\x8b\xe6\x81\",a"}},
      {"a published record's field", "\"a\",\"\x8b\xe6\x81\",\"b\"", {"a", "\x8b\xe6\x81\",", "b\""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(TCp932Checker::Find(row.line).line, 0u);
    for (const bool byDefault : {true, false}) {
      TCsvSplitter splitter;
      if (byDefault) {
        splitter.Split(row.line, ",");
      } else {
        splitter.Split(row.line, ",", INT_MAX, TLineText::raw);
      }
      std::vector<std::string> fields;
      for (int i = 1; i <= splitter.Count(); ++i) fields.emplace_back(splitter.Field(i));
      EXPECT_EQ(fields, row.fields);
    }
  }
}

TEST(CsvTest, AllQuotedTellsThePublishedForm) {
  struct Row {
    const char* name;
    std::string line;
    bool allQuoted;
  };
  const Row rows[] = {
      {"quoted fields", "\"a\",\"\",\"12\"", true},
      {"a second byte that is a comma", "\"a\x81,\",\"b\"", false},
      {"a bare field", "\"a\",b", false},
      {"a blank between fields", "\"a\", \"b\"", false},
      {"a quote pair", "\"a\"\"\",\"b\"", false},
      {"the empty line", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TCsvSplitter splitter;
    splitter.Split(row.line, ",");
    EXPECT_EQ(splitter.AllQuoted(), row.allQuoted);
  }
}

TEST(CsvTest, EnclosedFieldsStandBetweenTheirOwnQuotes) {
  TCsvSplitter splitter;
  const std::string line = "\"a\",b,\"c\"\"d\",\"e\" ,\"f";
  splitter.Split(line, ",");
  ASSERT_EQ(splitter.Count(), 5);
  const bool expected[] = {true, false, false, true, false};
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(splitter.At(i).enclosed, expected[i - 1]);
    if (expected[i - 1]) {
      EXPECT_EQ(splitter.At(i).data[-1], '"');
      EXPECT_EQ(splitter.At(i).data[splitter.At(i).size], '"');
    }
  }
}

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
