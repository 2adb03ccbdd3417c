/*
 * Tests for the MIF writing helpers: the CoordSys clause chosen from the lat/long flag and the
 * zone, the fixed eight-decimal number text, and the header, column and point lines written
 * through a TTextFile. The file tests write to a temporary out.mif through MifFileTest::Write and
 * compare the bytes read back. Each expected line ends in CRLF.
 */
#include "MifUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace pelmora {
namespace {

using test::CrLfLines;
using test::ReadBytes;
using test::TTempDir;

TEST(MifUtilsTest, CoordSysClauseForEveryChoice) {
  struct Row {
    bool latLong;
    int zone;
    const char* clause;
  };
  // With latLong set, the zone is ignored. Zones 1 to 19 each give a projection 8 clause with that
  // zone's own pair of origin values and scale 0.9999. Any other zone, including 0, 20 and
  // INT_MIN, gives an empty clause.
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
  // The optional third argument replaces 33 in both clause forms.
  EXPECT_EQ(MifCoordSysClause(true, 0, 152), "Earth Projection 1, 152");
  EXPECT_EQ(MifCoordSysClause(false, 9, 152),
            "Earth Projection 8, 152, \"m\", 139.833333, 36, 0.9999, 0, 0");
}

TEST(MifUtilsTest, FixedEightDecimalForm) {
  struct Row {
    double value;
    const char* text;
  };
  // Values round half away from zero at the eighth decimal: 1/512 = 0.001953125 becomes
  // 0.00195313. A negative value that rounds to zero prints without a minus, as -0.000000004 does,
  // while -0.000000005 becomes -0.00000001. Below 1e18 every integer digit is written, with
  // double's own trailing digits (12345678901.23456760). From 1e18 up the exponent form keeps at
  // most 15 significant digits and drops trailing zeros, giving 1E18 or 1.79769313486232E308.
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

class MifFileTest : public testing::Test {
protected:
  // Close runs before the read, so everything the writer wrote is in the file when its bytes are
  // read back.
  std::string Write(void (*writer)(TTextFile&)) {
    TTextFile file;
    file.Create(path_);
    writer(file);
    file.Close();
    return ReadBytes(path_);
  }
  TTempDir dir_;
  // Members initialize in declaration order, so dir_ exists before path_ names a file inside it.
  std::string path_ = dir_.File("out.mif");
};

TEST_F(MifFileTest, HeaderLines) {
  EXPECT_EQ(Write([](TTextFile& f) { WriteMifHeader(f, MifCoordSysClause(true, 0)); }),
            CrLfLines({"Version 300", "Charset \"WindowsJapanese\"", "Delimiter \",\"",
                       "CoordSys Earth Projection 1, 33"}));
  // An empty clause, here from zone 20, still writes "CoordSys " with its trailing space.
  EXPECT_EQ(Write([](TTextFile& f) { WriteMifHeader(f, MifCoordSysClause(false, 20)); }),
            CrLfLines({"Version 300", "Charset \"WindowsJapanese\"", "Delimiter \",\"",
                       "CoordSys "}));
}

TEST_F(MifFileTest, ColumnBlock) {
  EXPECT_EQ(Write([](TTextFile& f) { WriteMifColumns(f, {}); }),
            CrLfLines({"Columns 0", "Data", ""}));
  // The block is the column count, one line per column, then "Data" and an empty line. Char keeps
  // its width, even 0; Integer, Float, Date and Logical get no width. An unknown type, here 7,
  // writes only the name. Names are written unquoted, commas and quotes included.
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

TEST_F(MifFileTest, PointLines) {
  // Each point writes x then y in the same text as MifFloatText, so huge values take the exponent
  // form here too.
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
