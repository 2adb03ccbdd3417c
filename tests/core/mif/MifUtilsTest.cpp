/*
 * Tests the MIF writing helpers in three areas: the CoordSys clause chosen from the lat/long flag
 * and the zone, the fixed eight-decimal text of a double with its switch to exponent form, and a
 * shortcut that forms decimal text straight from its digits. The shortcut is checked against a
 * round trip through StrToFloatDefault and MifFloatText, so the two paths must agree byte for
 * byte. The file tests write through TTextFile to a temporary out.mif and compare the bytes read
 * back with CR LF lines.
 */
#include "MifUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "SysUtils.h"
#include "TestSupport.h"

namespace pelmora {
namespace {

using test::CrLfLines;
using test::ReadBytes;
using test::TTempDir;

// Lat/long ignores the zone. Projected output accepts zones 1 to 19 and gives the empty clause for
// 0, 20, -1 and INT_MIN. INT_MIN is written as -2147483647 - 1 because the literal 2147483648 does
// not fit an int.
TEST(MifUtilsTest, CoordSysClauseForEveryChoice) {
  struct Row {
    bool latLong;
    int zone;
    const char* clause;
  };
  const Row rows[] = {
      {true, 0, "Earth Projection 1, 33"},
      {true, 9, "Earth Projection 1, 33"},
      {true, -1, "Earth Projection 1, 33"},
      {false, 1, "Earth Projection 8, 33, \"m\", 129.5, 33, 0.9999, 0, 0"},
      {false, 2, "Earth Projection 8, 33, \"m\", 131, 33, 0.9999, 0, 0"},
      {false, 3, "Earth Projection 8, 33, \"m\", 132.166666, 36, 0.9999, 0, 0"},
      {false, 4, "Earth Projection 8, 33, \"m\", 133.5, 33, 0.9999, 0, 0"},
      {false, 5, "Earth Projection 8, 33, \"m\", 134.333333, 36, 0.9999, 0, 0"},
      {false, 6, "Earth Projection 8, 33, \"m\", 136, 36, 0.9999, 0, 0"},
      {false, 7, "Earth Projection 8, 33, \"m\", 137.166666, 36, 0.9999, 0, 0"},
      {false, 8, "Earth Projection 8, 33, \"m\", 138.5, 36, 0.9999, 0, 0"},
      {false, 9, "Earth Projection 8, 33, \"m\", 139.833333, 36, 0.9999, 0, 0"},
      {false, 10, "Earth Projection 8, 33, \"m\", 140.833333, 40, 0.9999, 0, 0"},
      {false, 11, "Earth Projection 8, 33, \"m\", 140.25, 44, 0.9999, 0, 0"},
      {false, 12, "Earth Projection 8, 33, \"m\", 142.25, 44, 0.9999, 0, 0"},
      {false, 13, "Earth Projection 8, 33, \"m\", 144.25, 44, 0.9999, 0, 0"},
      {false, 14, "Earth Projection 8, 33, \"m\", 142, 26, 0.9999, 0, 0"},
      {false, 15, "Earth Projection 8, 33, \"m\", 127.5, 26, 0.9999, 0, 0"},
      {false, 16, "Earth Projection 8, 33, \"m\", 124, 26, 0.9999, 0, 0"},
      {false, 17, "Earth Projection 8, 33, \"m\", 131, 26, 0.9999, 0, 0"},
      {false, 18, "Earth Projection 8, 33, \"m\", 136, 20, 0.9999, 0, 0"},
      {false, 19, "Earth Projection 8, 33, \"m\", 154, 26, 0.9999, 0, 0"},
      {false, 0, ""},
      {false, 20, ""},
      {false, -1, ""},
      {false, -2147483647 - 1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.latLong) + " zone " + std::to_string(row.zone));
    EXPECT_EQ(MifCoordSysClause(row.latLong, row.zone), row.clause);
  }
  // The third argument replaces the number that the two-argument calls above put second in both
  // forms, which is 33 in every row.
  EXPECT_EQ(MifCoordSysClause(true, 0, 152), "Earth Projection 1, 152");
  EXPECT_EQ(MifCoordSysClause(false, 9, 152),
            "Earth Projection 8, 152, \"m\", 139.833333, 36, 0.9999, 0, 0");
}

// The rows expect the following: the eighth decimal rounds halves away from zero, and anything
// that rounds to zero, negative zero included, prints with no sign. Digits beyond a double's
// precision print as the double holds them, as in 12345678901.234567 giving ...760. From 1e18 up
// the form has an exponent and at most 15 significant digits with trailing zeros dropped, so
// 9.99999999999999999e20 carries to 1E21.
TEST(MifUtilsTest, FixedEightDecimalForm) {
  struct Row {
    double value;
    const char* text;
  };
  const Row rows[] = {
      {0.0, "0.00000000"},
      {-0.0, "0.00000000"},
      {-0.000000004, "0.00000000"},
      {0.0000000049999, "0.00000000"},
      {-0.0000000051, "-0.00000001"},
      {0.000000005, "0.00000001"},
      {-0.000000005, "-0.00000001"},
      {0.00000001, "0.00000001"},
      {5e-324, "0.00000000"},
      {1.0 / 512, "0.00195313"},
      {-1.0 / 512, "-0.00195313"},
      {9.9999999951, "10.00000000"},
      {9.9999999949, "9.99999999"},
      {139.123456785, "139.12345679"},
      {139.123456784, "139.12345678"},
      {1234567.891234565, "1234567.89123457"},
      {35.5, "35.50000000"},
      {139.125, "139.12500000"},
      {-53821.1, "-53821.10000000"},
      {43705061.842846185, "43705061.84284619"},
      {12345678901.234567, "12345678901.23456760"},
      {123456789012.345678, "123456789012.34567300"},
      {1e17, "100000000000000000.00000000"},
      {999999999999999872.0, "999999999999999872.00000000"},
      {1e18, "1E18"},
      {-1.5e20, "-1.5E20"},
      {9.99999999999999999e20, "1E21"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {-1.7976931348623157e308, "-1.79769313486232E308"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(MifFloatText(row.value), row.text);
  }
}

// The form that the value of `text` takes when formed first: what the digits alone must give.
std::string FormedText(const std::string& text) {
  // This is the reference that the shortcut must match: StrToFloatDefault parses the text, falling
  // back to 0 when it cannot, and MifFloatText formats the result.
  return MifFloatText(static_cast<double>(StrToFloatDefault(text, 0)));
}

// FormatMifDecimalText of `text`, read to its end only or with more bytes of the line after
// it; returns the empty text when it leaves the value to be formed.
std::string DecimalText(const std::string& text, bool readOn, bool& numeric) {
  std::string line = text;
  // The view passed below covers only the field, while the length covers the whole line. With
  // readOn, record bytes follow the field directly, and the expected results must not change.
  if (readOn) line += "\",\"139.7\",\"1\"";  // the rest of a record
  // A returned size of 0 means the shortcut declined and left the value to be formed.
  char out[kMifFloatMaxSize];
  const std::size_t size = FormatMifDecimalText(std::string_view(line.data(), text.size()), line.size(), out, numeric);
  return std::string(out, size);
}

// byDigits is false where the digits alone cannot decide: more than seven integer digits, as in
// 12345678.5 and 99999999, or more than eight decimals. Leading zeros do not count toward the
// seven, so 0000000001234567.5 is still decided. Texts that are not numbers still get a form, and
// it must equal FormedText.
TEST(MifUtilsTest, DecimalTextsGiveTheFormOfTheirValue) {
  struct Row {
    const char* text;
    bool byDigits;  // told by the digits alone
  };
  const Row rows[] = {
      {"35.682345", true},     {"139.763456", true},   {"-5903.5", true},        {"0.5", true},
      {"-0.5", true},          {"0", true},            {"7", true},              {"+7.25", true},
      {".5", true},            {"5.", true},           {".", true},              {"-.", true},
      {"-0", true},            {"-0.000", true},       {"+0.0", true},           {"007.125", true},
      {"-00.00000001", true},  {"0.00000001", true},   {"9999999.99999999", true}, {"-9999999.99999999", true},
      {"1234567.12345678", true}, {"0000000001234567.5", true}, {"12345678.5", false}, {"0.000000001", false},
      {"1.000000000", false},  {"99999999", false},    {"", true},               {"-", true},
      {"+", true},             {"--5", true},          {"1.2.3", true},          {"1e5", true},
      {" 5", true},            {"5 ", true},           {"\x82\x54", true},       {"12,5", true},
      {"-+5", true},           {"1234567.1234567", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    for (const bool readOn : {false, true}) {
      SCOPED_TRACE(readOn);
      // numeric starts true so that the check below shows the call clearing it for texts that are
      // not numbers, rather than leaving it untouched.
      bool numeric = true;
      const std::string text = DecimalText(row.text, readOn, numeric);
      EXPECT_EQ(numeric, IsNumericStr(row.text));
      EXPECT_EQ(!text.empty(), row.byDigits);
      if (!text.empty()) {
        EXPECT_EQ(text, FormedText(row.text));
      }
    }
  }
}

TEST(MifUtilsTest, DecimalTextsOfEveryLengthGiveTheFormOfTheirValue) {
  // Texts of 0 to 7 integer digits and 0 to 8 decimals, digits drawn at random, nines and
  // zeros favoured: the carries and the halves of the eighth decimal lie there.
  std::uint64_t state = 12345;
  // This is a 64-bit linear congruential step with the fixed seed 12345, so each run draws the
  // same 40000 texts. It takes the high bits because the low bits of such a generator repeat
  // quickly.
  auto next = [&](std::uint64_t below) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % below;
  };
  // In this pool 9 appears 5 times and 0 appears 6 times among 19 characters. The terminating NUL
  // is excluded by sizeof digits - 1.
  const char digits[] = "0123456789999900000";
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    // Sign 0 adds nothing, 1 adds '-', 2 adds '+'.
    const std::uint64_t sign = next(3);
    if (sign == 1) text += '-';
    if (sign == 2) text += '+';
    // There are 0 to 7 integer digits, and 0 to 8 decimals below. The '.' is always present, so
    // ".", "-." and "+." all occur, and all of them must count as numeric.
    const std::uint64_t whole = next(8);
    for (std::uint64_t i = 0; i < whole; ++i) text += digits[next(sizeof digits - 1)];
    text += '.';
    const std::uint64_t decimals = next(9);
    for (std::uint64_t i = 0; i < decimals; ++i) text += digits[next(sizeof digits - 1)];
    SCOPED_TRACE(text);
    for (const bool readOn : {false, true}) {
      bool numeric = false;
      const std::string formed = DecimalText(text, readOn, numeric);
      ASSERT_TRUE(numeric);
      // FormedText is never empty, so the shortcut must decide every one of these texts.
      ASSERT_EQ(formed, FormedText(text));
    }
  }
}

class MifFileTest : public testing::Test {
protected:
  // Close comes before reading so that bytes still held in the buffer reach the file.
  std::string Write(void (*writer)(TTextFile&)) {
    TTextFile file;
    file.Create(path_);
    writer(file);
    file.Close();
    return ReadBytes(path_);
  }
  // dir_ is declared before path_ so that it is constructed first, because path_'s initializer
  // calls dir_.File.
  TTempDir dir_;
  std::string path_ = dir_.File("out.mif");
};

TEST_F(MifFileTest, HeaderLines) {
  EXPECT_EQ(Write([](TTextFile& f) { WriteMifHeader(f, MifCoordSysClause(true, 0)); }),
            CrLfLines({"Version 300", "Charset \"WindowsJapanese\"", "Delimiter \",\"",
                       "CoordSys Earth Projection 1, 33"}));
  // The empty clause from zone 20 leaves "CoordSys " with its trailing space.
  EXPECT_EQ(Write([](TTextFile& f) { WriteMifHeader(f, MifCoordSysClause(false, 20)); }),
            CrLfLines({"Version 300", "Charset \"WindowsJapanese\"", "Delimiter \",\"",
                       "CoordSys "}));
}

// Only Char carries its width. The unknown type 7 writes the name alone, names go out unquoted
// with commas and quotes kept, and the block ends with "Data" and an empty line.
TEST_F(MifFileTest, ColumnBlock) {
  EXPECT_EQ(Write([](TTextFile& f) { WriteMifColumns(f, {}); }),
            CrLfLines({"Columns 0", "Data", ""}));
  EXPECT_EQ(Write([](TTextFile& f) {
              WriteMifColumns(f, {{"\x8d\xc0\x95\x57\x8c\x6e\x94\xd4\x8d\x86", sfInteger, 100},
                                  {"name", sfChar, 0},
                                  {"odd", static_cast<TSFFieldType>(7), 100},
                                  {"d", sfDate, 1},
                                  {"l", sfLogical, 1},
                                  {"f, \"q\"", sfFloat, 1}});
            }),
            CrLfLines({"Columns 6", "\x8d\xc0\x95\x57\x8c\x6e\x94\xd4\x8d\x86 Integer",
                       "name Char(0)", "odd", "d Date", "l Logical", "f, \"q\" Float", "Data",
                       ""}));
}

// x comes before y, each in MifFloatText's form, so huge values take the exponent form.
TEST_F(MifFileTest, PointLines) {
  EXPECT_EQ(Write([](TTextFile& f) {
              WriteMifPoint(f, {0, 0});
              WriteMifPoint(f, {139.63586, 35.514716});
              WriteMifPoint(f, {-1.5e20, 1e18});
            }),
            "Point 0.00000000 0.00000000\r\n"
            "Point 139.63586000 35.51471600\r\n"
            "Point -1.5E20 1E18\r\n");
}

}  // namespace
}  // namespace pelmora
