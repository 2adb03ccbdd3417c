#include "SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Errors.h"
#include "Platform.h"

namespace pelmora {
namespace {

TEST(SysUtilsTest, IsNumericStrAcceptsPlainSignedDecimalsOnly) {
  struct Row {
    const char* text;
    bool numeric;
  };
  const Row rows[] = {
      {"12", true},   {"-35.5", true}, {"+007", true}, {".5", true},   {"5.", true},
      {".", true},    {"", false},     {"-", false},   {"+-1", false}, {"--1", false},
      {"1.2.3", false}, {"1e5", false}, {" 1", false},  {"1 ", false},  {"1,5", false},
      {"\x82\x50", false},  // full-width 1
      {"-.", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(IsNumericStr(row.text), row.numeric);
  }
}

TEST(SysUtilsTest, StrToFloatDefaultReadsDigitByDigitInExtendedPrecision) {
  struct Row {
    const char* text;
    long double expected;
  };
  // Each expectation is the same steps done here in long double: a digit at a time, one
  // division by the power of ten.
  const Row rows[] = {
      {"35.514716", 35514716.0L / 1000000.0L},
      {"139.635860", 139635860.0L / 1000000.0L},
      {"-53821.1", -(538211.0L / 10.0L)},
      {"+5", 5.0L},
      {"5.", 5.0L},
      {".5", 0.5L},
      {".", 0.0L},
      {"", 0.0L},
      {"1e5", 0.0L},
      {" 1", 0.0L},
      {"1 ", 0.0L},
      {"\x82\x50", 0.0L},
      {"1,5", 0.0L},
      {"0000000000000000000000000000000000000001", 1.0L},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(StrToFloatDefault(row.text, 0), row.expected);
  }
  EXPECT_EQ(StrToFloatDefault("x", 2.5), 2.5L);
}

TEST(SysUtilsTest, StrToFloatDefaultGivesNegativeZeroForASignedZero) {
  for (const char* text : {"-.", "-0", "-0.000"}) {
    SCOPED_TRACE(text);
    const long double value = StrToFloatDefault(text, 1);
    EXPECT_EQ(value, 0.0L);
    EXPECT_TRUE(std::signbit(value));
  }
}

TEST(SysUtilsTest, StrToFloatDefaultRoundsAtEveryStep) {
  // 20 nines exceed the 64-bit significand, so the running value is rounded on the way;
  // one correctly rounded conversion of the whole text would give a different value.
  const long double stepwise = [] {
    long double value = 0;
    for (int i = 0; i < 25; ++i) value = value * 10 + 7;
    return value / 1e5L;
  }();
  EXPECT_EQ(StrToFloatDefault("77777777777777777777.77777", 0), stepwise);
}

TEST(SysUtilsTest, StrToFloatDefaultRaisesBeyondTheExtendedRange) {
  const std::string digits = "1" + std::string(4999, '0');
  for (const std::string& text : {digits, "0." + digits, "-" + digits}) {
    SCOPED_TRACE(text.substr(0, 4));
    try {
      (void)StrToFloatDefault(text, 0);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.Message(),
                platform::PlatformText("'" + text + "' は浮動小数点数ではありません"));
    }
  }
  EXPECT_EQ(StrToFloatDefault("0." + std::string(5000, '0'), 0), 0.0L);
  EXPECT_EQ(StrToFloatDefault(std::string(5000, '0') + "1", 0), 1.0L);
}

TEST(SysUtilsTest, StrToIntDefaultFollowsTheIntegerTextRules) {
  struct Row {
    const char* text;
    std::int32_t expected;
  };
  constexpr std::int32_t d = -77;  // the default
  const Row rows[] = {
      {"9", 9},          {" 9", 9},         {"   9", 9},        {"+9", 9},
      {"09", 9},         {"-9", -9},        {" -9", -9},       {"- 9", d},
      {"$13", 19},       {"x13", 19},       {"X13", 19},       {"0x13", 19},
      {"0X13", 19},      {"-0x10", -16},    {"$FFFFFFFF", -1}, {"$80000000", -2147483647 - 1},
      {"-$80000000", -2147483647 - 1},      {"$000000000012", 18},
      {"$123456789", d}, {"$", d},          {"0x", d},         {"-x", d},
      {"$1G", d},        {"2147483647", 2147483647},           {"-2147483648", -2147483647 - 1},
      {"2147483648", d}, {"-2147483649", d},                   {"99999999999999999999", d},
      {"9 ", d},         {"1.0", d},        {"", d},           {"-", d},
      {"+-9", d},        {"--9", d},        {"\t9", d},        {"0", 0},
      {"-0", 0},         {"00000000000000000000000009", 9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(StrToIntDefault(row.text, d), row.expected);
  }
}

// Sets which one-load reading of plain decimals is taken, for one scope.
class TShuffledDecimals {
public:
  explicit TShuffledDecimals(bool use) : before_(UseShuffledPlainDecimals(use)) {}
  ~TShuffledDecimals() { UseShuffledPlainDecimals(before_); }
  TShuffledDecimals(const TShuffledDecimals&) = delete;
  TShuffledDecimals& operator=(const TShuffledDecimals&) = delete;

private:
  bool before_;
};

// The quick reading of coordinates accepts exactly the plain decimals of at most 15 digits,
// whatever their length and wherever the point, and reads them within two units in the
// last place of the nearest double; every other text, bytes of code page 932 among them, is
// refused.
TEST(SysUtilsTest, ReadPlainDecimalNearlyAgreesWithTheExactReading) {
  // Both one-load readings, the shuffled one (where the processor has it) and SSE2 alone.
  for (const bool shuffled : {true, false}) {
    SCOPED_TRACE(shuffled ? "shuffled" : "SSE2 alone");
    const TShuffledDecimals setting(shuffled);
    const auto plain = [](const std::string& s) {
      std::size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
      std::size_t whole = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++whole;
      std::size_t decimals = 0;
      if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++decimals;
        if (decimals == 0) return false;
      }
      return i == s.size() && whole != 0 && whole + decimals <= 15;
    };
    const auto check = [&](const std::string& s) {
      SCOPED_TRACE(s);
      double value = 12345;
      const bool read = ReadPlainDecimalNearly(s, value);
      ASSERT_EQ(read, plain(s));
      // Read in the line it lies in, after bytes that are digits, a point and a minus, which
      // must not count: the same answer and the same value, to the bit.
      for (const std::size_t before : {std::size_t{0}, std::size_t{5}, std::size_t{16}}) {
        const std::string line = std::string("12-3.4567890123,").substr(16 - before) + s + ",9";
        double inLine = 54321;
        ASSERT_EQ(ReadPlainDecimalNearly(std::string_view(line).substr(before, s.size()), before, inLine), read)
            << before;
        if (read) {
          EXPECT_EQ(std::memcmp(&inLine, &value, sizeof value), 0) << before << " " << inLine << " " << value;
        }
      }
      double nearest = 54321;
      ASSERT_EQ(ReadPlainDecimalExactly(s, 0, nearest), read);
      if (!read) return;
      const double exact = std::strtod(s.c_str(), nullptr);
      EXPECT_EQ(nearest, exact);  // the nearest double, as strtod reads it
      EXPECT_LE(std::fabs(value - exact), 2 * std::fabs(std::nextafter(exact, HUGE_VAL) - exact) + 1e-300);
      EXPECT_EQ(std::signbit(value), s[0] == '-');
    };
    for (const char* s : {"35.689123", "139.691234", "-165674.2", "-59446.9", "1234.5", "0", "-0", "7",
                          "12345678", "-1234567", "123456789", "12345678.12345678", "1234567.12345678",
                          "123456789012345", "1234567890123456", "0.000000000000001", "99999999.9999999",
                          "", "-", ".", "-.5", "5.", "1..2", "1.2.3", "--12.5", "+12.5", "1e5", " 12.5",
                          "12.5 ", "35.68912a", "35.6891\x82\x60", "-35.689123", "-139.691234", "1234567.8"}) {
      check(s);
    }
    std::uint64_t state = 932;
    auto next = [&state](unsigned n) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<unsigned>(state >> 33) % n;
    };
    const char kBytes[] = "0123456789012345678901234567890123456789.-.\x82\x60 e";
    for (int i = 0; i < 200000; ++i) {
      std::string s;
      const unsigned length = next(19);
      // Mostly well-formed numbers, of every length and point; some with a byte spoilt.
      if (next(4) != 0) {
        if (next(2) == 0) s += '-';
        const unsigned whole = 1 + next(length > 1 ? length : 1);
        for (unsigned k = 0; k < whole; ++k) s += static_cast<char>('0' + next(10));
        if (next(4) != 0) {
          s += '.';
          for (unsigned k = 1 + next(9); k > 0; --k) s += static_cast<char>('0' + next(10));
        }
        if (next(8) == 0) s[next(static_cast<unsigned>(s.size()))] = kBytes[next(sizeof kBytes - 1)];
      } else {
        for (unsigned k = 0; k < length; ++k) s += kBytes[next(sizeof kBytes - 1)];
      }
      check(s);
      if (HasFailure()) break;
    }
  }
}

// The one load takes the 16 bytes that end with the text, so the bytes of the line just
// before it (a digit, a point, a minus) fall in its lanes and must not count, however
// few or many of them there are; sixteen bytes fill every lane, and a point or a minus
// may stand in the text's first lane.
TEST(SysUtilsTest, ReadPlainDecimalDigitsIgnoresTheLineBeforeTheText) {
  struct Row {
    const char* text;
    bool read;
    std::uint64_t digits;
    unsigned decimals;
    bool negative;
  };
  const Row rows[] = {
      {"5", true, 5, 0, false},
      {"-5", true, 5, 0, true},
      {"-0", true, 0, 0, true},
      {"-0.000", true, 0, 3, true},
      {"34.504838", true, 34504838, 6, false},
      {"-165674.2", true, 1656742, 1, true},
      {"-123456789012345", true, 123456789012345, 0, true},
      {"12345678.1234567", true, 123456781234567, 7, false},
      {"1.23456789012345", true, 123456789012345, 14, false},
      {"12345678901234.5", true, 123456789012345, 1, false},
      {"-1234567890.1234", true, 12345678901234, 4, true},
      {"999999999999999", true, 999999999999999, 0, false},
      {"1234567890123456", false, 0, 0, false},
      {"0000000000000000", false, 0, 0, false},
      {"123456789012345.", false, 0, 0, false},
      {".123456789012345", false, 0, 0, false},
      {"-.12345678901234", false, 0, 0, false},
      {"-12345678901234-", false, 0, 0, false},
      {"-", false, 0, 0, false},
      {"-.", false, 0, 0, false},
      {"-.5", false, 0, 0, false},
      {".5", false, 0, 0, false},
      {".", false, 0, 0, false},
      {"5.", false, 0, 0, false},
      {"1.2.3", false, 0, 0, false},
      {"5-", false, 0, 0, false},
      {"--5", false, 0, 0, false},
  };
  for (const bool shuffled : {true, false}) {
    const TShuffledDecimals setting(shuffled);
    for (const Row& row : rows) {
      const std::string text = row.text;
      // Nothing readable before, the text at the start of the 16 readable bytes, and more.
      for (const char* before : {"", "7", ".", "-", "3.", "-7", "1.2-3.4-5.6-7.8-", "0000000000000000"}) {
        for (const std::size_t more : {std::size_t{0}, std::size_t{1}}) {
          std::string prefix = before;
          const std::size_t length = text.size() + prefix.size();
          const std::size_t fill = prefix.empty() || length >= 16 ? 0 : 16 - length;
          prefix.insert(0, fill + (prefix.empty() ? 0 : more), '9');
          SCOPED_TRACE(std::string(shuffled ? "shuffled " : "SSE2 alone ") + "[" + prefix + "]" + text);
          const std::string line = prefix + text + "\"";
          const std::string_view inLine = std::string_view(line).substr(prefix.size(), text.size());
          std::uint64_t digits = 7;
          unsigned decimals = 7;
          bool negative = false;
          ASSERT_EQ(ReadPlainDecimalDigits(inLine, prefix.size(), digits, decimals, negative), row.read);
          if (!row.read) continue;
          EXPECT_EQ(digits, row.digits);
          EXPECT_EQ(decimals, row.decimals);
          EXPECT_EQ(negative, row.negative);
          double value = 0;
          ASSERT_TRUE(ReadPlainDecimalExactly(inLine, prefix.size(), value));
          EXPECT_EQ(std::signbit(value), row.negative);
          EXPECT_EQ(value, std::strtod(text.c_str(), nullptr));
        }
      }
    }
  }
}

}  // namespace
}  // namespace pelmora
