/*
 * Table-driven tests for the console text helpers: column counts for UTF-8 and code page 932 text,
 * cutting text to a column budget from the middle or from the end, masking control bytes, and
 * comma grouping of integers. Each row carries a name or text for SCOPED_TRACE, so a failing row
 * is named in the test output.
 */
#include "ConsoleText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pelmora::cli {
namespace {

constexpr TTextRules kUtf8 = TTextRules::trUtf8;
constexpr TTextRules kCp932 = TTextRules::trCp932;

TEST(ConsoleTextTest, DisplayWidthCountsTheColumnsATerminalGives) {
  struct Row {
    const char* name;
    std::string text;
    TTextRules rules;
    std::size_t width;
  };
  // Wide characters such as kanji, full-width digits and the long vowel mark take two columns,
  // while half-width katakana and an accented letter take one. A combining mark adds nothing, so か
  // with its mark is 2. Each byte that is not UTF-8 counts one, so "\xff\xfe" is 2, and a
  // character cut short after "a" brings the line to 3. In code page 932 a two-byte character is
  // 2, even with a 0x5C second byte, and a lead byte left at the end counts 1.
  const Row rows[] = {
      {"ASCII", "abc/1.csv", kUtf8, 9},
      {"kanji and kana", "東京都のデータ", kUtf8, 14},
      {"full-width digits and the long vowel mark", "１３０００ー", kUtf8, 12},
      {"half-width katakana", "ｱｲｳ", kUtf8, 3},
      {"a Latin letter with its accent", "é", kUtf8, 1},
      {"a combining voiced mark", "か\u3099", kUtf8, 2},
      {"symbols of two bytes in code page 932", "…※○→", kUtf8, 8},
      {"an emoji", "\xf0\x9f\x98\x80", kUtf8, 2},
      {"bytes that are no UTF-8", "\xff\xfe", kUtf8, 2},
      {"a character cut short", "a\xe6\x9d", kUtf8, 3},
      {"code page 932 kanji", "\x93\x8c\x8b\x9e", kCp932, 4},  // 東京
      {"code page 932 second bytes of 0x5C", "\x95\x5c\x83\x5c", kCp932, 4},  // 表ソ
      {"code page 932 half-width katakana", "\xb1\xb2", kCp932, 2},  // ｱｲ
      {"a lead byte at the end", "a\x93", kCp932, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DisplayWidth(row.text, row.rules), row.width);
  }
}

TEST(ConsoleTextTest, FitMiddleKeepsTheStartAndTheEndInWholeCharacters) {
  struct Row {
    const char* name;
    std::string text;
    std::size_t columns;
    TTextRules rules;
    std::string fitted;
  };
  // The dots take three columns and the start gets the smaller half of the rest. With 10 columns,
  // 7 are left: "abc" gets 3 and "mnop" gets 4. With kanji and 9 columns, 6 are left and the
  // start's 3 hold only 東, so its spare column moves to the end, whose 4 columns take 田区. Below
  // three columns the result is empty.
  const Row rows[] = {
      {"fits as it is", "/data/13.csv", 12, kUtf8, "/data/13.csv"},
      {"ASCII, the end gets the odd column", "abcdefghijklmnop", 10, kUtf8, "abc...mnop"},
      {"ASCII, even", "abcdefghijklmnop", 11, kUtf8, "abcd...mnop"},
      {"kanji, the start's spare column goes to the end", "東京都千代田区", 9, kUtf8, "東...田区"},
      {"kanji, a column left over", "東京都千代田区", 8, kUtf8, "東...区"},
      {"only the dots fit", "東京都千代田区", 3, kUtf8, "..."},
      {"not even the dots fit", "東京都千代田区", 2, kUtf8, ""},
      {"no room at all", "abc", 0, kUtf8, ""},
      {"code page 932 by its characters", "\x95\x5c\x83\x5c" "abc", 6, kCp932, "...abc"},  // 表ソabc
      {"code page 932 kanji at both ends", "\x93\x8c\x8b\x9e\x93\x73\x93\x73", 7, kCp932, "\x93\x8c...\x93\x73"},  // 東京都都
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string fitted = FitMiddle(row.text, row.columns, row.rules);
    EXPECT_EQ(fitted, row.fitted);
    EXPECT_LE(DisplayWidth(fitted, row.rules), row.columns);
  }
}

// The longest prefix that fits is kept. With 4 columns, 件 would need a fifth. A two-byte code page
// 932 character in one column gives an empty result instead of a lone lead byte.
TEST(ConsoleTextTest, FitStartCutsAtAWholeCharacter) {
  EXPECT_EQ(FitStart("12 件 (3%)", 4, kUtf8), "12 ");
  EXPECT_EQ(FitStart("12 件 (3%)", 5, kUtf8), "12 件");
  EXPECT_EQ(FitStart("\x95\x5c" "a", 1, kCp932), "");
  EXPECT_EQ(FitStart("abc", 10, kUtf8), "abc");
}

TEST(ConsoleTextTest, ShownAsTextShowsControlBytesAsQuestionMarks) {
  // Newline, carriage return, escape and DEL each become '?'. The 0x5C second byte of a two-byte
  // character and UTF-8 kanji are left as they are.
  EXPECT_EQ(ShownAsText("a\nb\r\x1b[2J\x7f"), "a?b??[2J?");
  EXPECT_EQ(ShownAsText("\x95\x5c.csv"), "\x95\x5c.csv");
  EXPECT_EQ(ShownAsText("東京.csv"), "東京.csv");
}

TEST(ConsoleTextTest, GroupDigitsPutsACommaBetweenGroupsOfThree) {
  struct Row {
    std::uint64_t value;
    const char* text;
  };
  // Values under 1000 get no comma, and UINT64_MAX checks the longest value, 20 digits in seven
  // groups.
  const Row rows[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {999999, "999,999"}, {1937408, "1,937,408"},
                      {UINT64_MAX, "18,446,744,073,709,551,615"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(GroupDigits(row.value), row.text);
  }
}

}  // namespace
}  // namespace pelmora::cli
