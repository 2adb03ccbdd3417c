// Numeric text on any bytes: IsNumericStr and StrToIntDefault agree with slow readings of
// their rules written here with string arithmetic; StrToFloatDefault gives the default for
// every text that is not numeric, raises only EConvertError with its message and only when the
// digits read as one integer pass the extended range, and gives exactly the correctly rounded
// value wherever one division of exact operands makes it so, and a close one elsewhere. The
// plain decimal readings agree with the plain rule written here, on every tail of the input
// read where it lies (its bytes before readable, as a line's are), in both one-load ways.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "Errors.h"
#include "SysUtils.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool ReferenceIsNumeric(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  int points = 0;
  for (char c : s) {
    if (c == '.') {
      ++points;
    } else if (!IsDigit(c)) {
      return false;
    }
  }
  return points <= 1;
}

std::string_view WithoutLeadingZeros(std::string_view digits) {
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// The integer rules read with digit strings: significance by length, range by comparing
// the digit strings themselves, the signed reading of a hexadecimal pattern by adding or
// taking away 2^32.
std::int32_t ReferenceStrToInt(std::string_view s, std::int32_t defaultValue) {
  std::size_t at = s.find_first_not_of(' ');
  if (at == std::string_view::npos) return defaultValue;
  s.remove_prefix(at);
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    hex = true;
    s.remove_prefix(2);
  } else if (!s.empty() && (s[0] == '$' || s[0] == 'x' || s[0] == 'X')) {
    hex = true;
    s.remove_prefix(1);
  }
  if (s.empty()) return defaultValue;
  for (char c : s) {
    if (hex ? !IsHexDigit(c) : !IsDigit(c)) return defaultValue;
  }
  const std::string_view significant = WithoutLeadingZeros(s);
  if (hex) {
    if (significant.size() > 8) return defaultValue;
    std::int64_t pattern = significant.empty() ? 0 : std::strtoll(std::string(significant).c_str(), nullptr, 16);
    if (pattern >= 0x80000000LL) pattern -= 0x100000000LL;
    if (negative) pattern = -pattern;
    if (pattern > 0x7fffffffLL) pattern -= 0x100000000LL;
    return static_cast<std::int32_t>(pattern);
  }
  const std::string_view limit = negative ? "2147483648" : "2147483647";
  if (significant.size() > limit.size() ||
      (significant.size() == limit.size() && significant > limit)) {
    return defaultValue;
  }
  const std::int64_t value = significant.empty() ? 0 : std::strtoll(std::string(significant).c_str(), nullptr, 10);
  return static_cast<std::int32_t>(negative ? -value : value);
}

bool SameBits(long double a, long double b) {
  // The 80-bit format has 6 bytes of padding whose content is not defined.
  unsigned char x[10];
  unsigned char y[10];
  std::memcpy(x, &a, 10);
  std::memcpy(y, &b, 10);
  return std::memcmp(x, y, 10) == 0;
}

void CheckFloat(std::string_view s) {
  const double defaultValue = -12345.678;
  const bool numeric = ReferenceIsNumeric(s);
  std::string digits;
  std::size_t decimals = 0;
  bool afterPoint = false;
  if (numeric) {
    for (char c : s) {
      if (c == '.') {
        afterPoint = true;
      } else if (IsDigit(c)) {
        digits += c;
        decimals += afterPoint ? 1 : 0;
      }
    }
  }
  // The extended range ends at about 1.19 * 10^4932: 4932 significant digits always fit and
  // 4934 never do; 4933 may go either way.
  const std::size_t significant = WithoutLeadingZeros(digits).size();

  long double value = 0;
  try {
    value = pelmora::StrToFloatDefault(s, defaultValue);
  } catch (const pelmora::EConvertError& error) {
    if (!numeric || significant <= 4932) Fail("EConvertError within the range");
    const std::string message = "'" + std::string(s) + "' は浮動小数点数ではありません";
    if (error.Message() != message) Fail("EConvertError message");
    return;
  } catch (...) {
    Fail("StrToFloatDefault raised something else");
  }
  if (!numeric) {
    if (!SameBits(value, static_cast<long double>(defaultValue))) Fail("not numeric gives the default");
    return;
  }
  if (significant >= 4934) Fail("no EConvertError beyond the range");
  // The integer fits and the divisor is at least 1: the value is finite, signed as the text.
  if (!std::isfinite(value)) Fail("value not finite");
  if (std::signbit(value) != (s[0] == '-')) Fail("sign");
  const long double correct = digits.empty() ? 0 : std::strtold(std::string(s).c_str(), nullptr);
  if (decimals <= 4932 && std::fabs(correct) >= 1e-4900L) {
    // Each step rounds once, in 64 bits: thousands of steps stay far below this.
    if (std::fabs(value - correct) > std::fabs(correct) * 1e-12L) Fail("value far from the correct one");
  }
  if (significant <= 19 && decimals <= 27) {
    // An integer below 2^64 over an exact power of ten: one correctly rounded division, which
    // is what the C library's correctly rounded reading gives.
    long double expected = correct;
    if (digits.empty() && s[0] == '-') expected = -expected;
    if (!SameBits(value, expected)) Fail("value differs from the correctly rounded one");
  }
}


// The plain decimal rule: an optional "-", one or more digits, optionally "." and one or
// more digits, at most 15 digits; its digits read as one integer, and those after the point.
bool ReferencePlainDecimal(std::string_view s, std::uint64_t& digits, unsigned& decimals, bool& negative) {
  negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  const std::size_t point = s.find('.');
  const std::string_view whole = s.substr(0, point);
  const std::string_view after = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  if (whole.empty() || (point != std::string_view::npos && after.empty()) || whole.size() + after.size() > 15) {
    return false;
  }
  for (const std::string_view part : {whole, after}) {
    for (char c : part) {
      if (!IsDigit(c)) return false;
    }
  }
  digits = std::strtoull((std::string(whole) + std::string(after)).c_str(), nullptr, 10);
  decimals = static_cast<unsigned>(after.size());
  return true;
}

void CheckPlainDecimal(std::string_view line, std::size_t start) {
  const std::string_view s = line.substr(start);
  std::uint64_t digits = 0;
  unsigned decimals = 0;
  bool negative = false;
  const bool plain = ReferencePlainDecimal(s, digits, decimals, negative);
  for (const bool shuffled : {true, false}) {
    pelmora::UseShuffledPlainDecimals(shuffled);
    std::uint64_t readDigits = 0;
    unsigned readDecimals = 0;
    bool readNegative = false;
    if (pelmora::ReadPlainDecimalDigits(s, start, readDigits, readDecimals, readNegative) != plain) {
      Fail("ReadPlainDecimalDigits accepts other texts than the plain rule");
    }
    double exactly = 0;
    double nearly = 0;
    if (pelmora::ReadPlainDecimalExactly(s, start, exactly) != plain) Fail("ReadPlainDecimalExactly accepts");
    if (pelmora::ReadPlainDecimalNearly(s, start, nearly) != plain) Fail("ReadPlainDecimalNearly accepts");
    if (!plain) continue;
    if (readDigits != digits || readDecimals != decimals || readNegative != negative) Fail("plain decimal parts");
    // At most 15 digits over an exact power of ten: one division, which is correctly rounded.
    const double correct = std::strtod(std::string(s).c_str(), nullptr);
    if (std::memcmp(&exactly, &correct, sizeof correct) != 0) Fail("ReadPlainDecimalExactly not the nearest");
    if (std::signbit(nearly) != negative || std::fabs(nearly - correct) > 2 * std::fabs(correct) * 0x1p-52) {
      Fail("ReadPlainDecimalNearly far from the nearest");
    }
  }
  pelmora::UseShuffledPlainDecimals(true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
  std::memcpy(copy.get(), data, size);
  const std::string_view s(copy.get(), size);

  if (pelmora::IsNumericStr(s) != ReferenceIsNumeric(s)) Fail("IsNumericStr");
  for (const std::int32_t defaultValue : {std::int32_t{7}, std::int32_t{-2147483647 - 1}}) {
    if (pelmora::StrToIntDefault(s, defaultValue) != ReferenceStrToInt(s, defaultValue)) {
      Fail("StrToIntDefault");
    }
  }
  CheckFloat(s);
  // Every tail of up to 17 bytes, and the whole input, read where it lies.
  for (std::size_t start = size > 17 ? size - 17 : 0; start <= size; ++start) CheckPlainDecimal(s, start);
  CheckPlainDecimal(s, 0);
  return 0;
}
