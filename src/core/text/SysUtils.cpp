#include "SysUtils.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Errors.h"
#include "Messages.h"

namespace pelmora {

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 10^n in extended precision: exact up to 10^27 (5^27 fits in 64 bits), beyond that built
// from exact factors, each product rounded once; the same bits on every x87 host.
long double PowerOfTen(std::size_t n) noexcept {
  static constexpr long double kExact[] = {
      1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
      1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
      1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
  constexpr std::size_t kLast = std::size(kExact) - 1;
  long double power = 1;
  while (n > kLast && !std::isinf(power)) {
    power *= kExact[kLast];
    n -= kLast;
  }
  return std::isinf(power) ? power : power * kExact[n];  // an infinite power leaves n above kLast
}

}  // namespace

bool IsNumericStr(std::string_view s) noexcept {
  if (s.empty()) return false;
  if (s.front() == '+' || s.front() == '-') s.remove_prefix(1);
  if (s.empty()) return false;
  bool seenPoint = false;
  for (char c : s) {
    if (c == '.') {
      if (seenPoint) return false;
      seenPoint = true;
    } else if (!IsDigit(c)) {
      return false;
    }
  }
  return true;
}

bool TryStrToFloat(std::string_view s, long double& value) {
  const char* p = s.data();
  const char* const end = p + s.size();
  if (p == end) return false;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (p == end) return false;

  // One pass checks the text and gathers its digits as an integer. With at most 18 digits
  // that integer stays below 10^18, where every step of the digit rule is exact in extended
  // precision, so converting it once gives the same bits as the step-by-step reading.
  std::uint64_t digits = 0;
  const char* point = nullptr;
  for (const char* q = p; q < end; ++q) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(*q)) - '0';
    if (digit < 10) {
      digits = digits * 10 + digit;  // wraps harmlessly beyond 18 digits, which are read below
    } else if (*q == '.' && point == nullptr) {
      point = q;
    } else {
      return false;
    }
  }
  const std::size_t decimals = point != nullptr ? static_cast<std::size_t>(end - point - 1) : 0;
  const bool exact = static_cast<std::size_t>(end - p) - (point != nullptr ? 1 : 0) <= 18;

  long double result = 0;
  if (exact) {
    result = static_cast<long double>(static_cast<std::int64_t>(digits));
  } else {
    for (const char* q = p; q < end; ++q) {
      if (*q == '.') continue;
      // Two roundings, as the digits are taken: a multiply, then an add.
      result = result * 10;
      result = result + static_cast<long double>(*q - '0');
      if (std::isinf(result)) throw EConvertError(MsgNotFloat(s));
    }
  }
  if (decimals != 0) result = result / PowerOfTen(decimals);
  value = negative ? -result : result;
  return true;
}

long double StrToFloatDefault(std::string_view s, double defaultValue) {
  long double value = 0;
  return TryStrToFloat(s, value) ? value : defaultValue;
}

std::int32_t StrToIntDefault(std::string_view s, std::int32_t defaultValue) noexcept {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';

  const std::string_view rest = s.substr(i);
  if (rest.empty()) return defaultValue;

  std::size_t hexStart = 0;
  if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') {
    hexStart = 1;
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    hexStart = 2;
  }

  if (hexStart != 0) {
    const std::string_view digits = rest.substr(hexStart);
    if (digits.empty()) return defaultValue;
    std::uint32_t pattern = 0;
    int significant = 0;
    for (char c : digits) {
      const int digit = HexDigit(c);
      if (digit < 0) return defaultValue;
      if (significant != 0 || digit != 0) ++significant;
      if (significant > 8) return defaultValue;
      pattern = pattern * 16 + static_cast<std::uint32_t>(digit);
    }
    // The pattern is read as a signed number; negating the smallest one gives itself back.
    return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
  }

  std::int64_t value = 0;
  for (char c : rest) {
    if (!IsDigit(c)) return defaultValue;
    value = value * 10 + (c - '0');
    if (value > 2147483648LL) return defaultValue;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return defaultValue;
  return static_cast<std::int32_t>(value);
}

namespace {

constexpr double kInversePow10[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9,
                                    1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15};

// Sixteen byte lanes as one number, lane 0 lowest.
__extension__ typedef unsigned __int128 TLanes;

// The value of eight digits, each a byte of 0 to 9 with the first lowest, by three steps that
// join neighbours into pairs, fours and eights.
inline std::uint64_t EightDigits(std::uint64_t x) noexcept {
  x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFu;
  x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFu;
  return (x * 10000 + (x >> 32)) & 0xFFFFFFFFu;
}

// Two tight digit loops, for texts that cannot be read in one load.
bool PlainDecimalDigitsByLoop(std::string_view s, std::uint64_t& digits, unsigned& decimals, bool& negative) noexcept {
  const char* p = s.data();
  const char* const end = p + s.size();
  negative = p != end && *p == '-';
  p += negative ? 1 : 0;
  const char* const start = p;
  digits = 0;
  while (p != end && IsDigit(*p)) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
  const auto whole = p - start;
  std::ptrdiff_t after = 0;
  if (p != end && *p == '.') {
    const char* const point = ++p;
    while (p != end && IsDigit(*p)) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
    after = p - point;
    if (after == 0) return false;
  }
  if (p != end || whole == 0 || whole + after > 15) return false;
  decimals = static_cast<unsigned>(after);
  return true;
}

}  // namespace

bool ReadPlainDecimalDigits(std::string_view s, std::size_t readableBefore, std::uint64_t& digits, unsigned& decimals,
                            bool& negative) noexcept {
#if defined(__SSE2__)
  const std::size_t size = s.size();
  if (size != 0 && size <= 16 && readableBefore + size >= 16) {
    // The 16 bytes that end with the text, so that its last digit is the last lane.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + size - 16));
    const __m128i digitValues = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digitValues, _mm_set1_epi8(9)), digitValues);
    const unsigned inText = (0xFFFFu << (16 - size)) & 0xFFFFu;
    const unsigned digitLanes = static_cast<unsigned>(_mm_movemask_epi8(isDigit)) & inText;
    const unsigned points = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')))) & inText;
    const unsigned first = 16 - static_cast<unsigned>(size);
    const unsigned sign = s[0] == '-' ? 1u << first : 0u;
    if ((digitLanes | points | sign) != inText || (points & (points - 1)) != 0) return false;
    // The digits' values, every other lane zero, and the lanes before the text, which may
    // hold digits of the line, cleared.
    const __m128i values = _mm_and_si128(digitValues, isDigit);
    const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(values));
    const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(values, values)));
    TLanes lanes = (static_cast<TLanes>(high) << 64) | low;
    lanes &= ~((static_cast<TLanes>(1) << (8 * first)) - 1);
    const unsigned start = first + (sign != 0 ? 1 : 0);  // the lane of the first digit
    unsigned after = 0;
    if (points != 0) {
      const auto point = static_cast<unsigned>(__builtin_ctz(points));
      if (point == 15 || point == start) return false;  // no digit after, or none before
      after = 15 - point;
      // The digits before the point moved up into its lane, so that all stand together.
      const TLanes below = (static_cast<TLanes>(1) << (8 * point)) - 1;
      lanes = ((lanes & below) << 8) | (lanes & ~((below << 8) | 0xFF));
    } else if (start == 0 || start == 16) {
      return false;  // sixteen digits, or none
    }
    digits = EightDigits(static_cast<std::uint64_t>(lanes)) * 100000000u +
             EightDigits(static_cast<std::uint64_t>(lanes >> 64));
    decimals = after;
    negative = sign != 0;
    return true;
  }
#endif
  (void)readableBefore;
  return PlainDecimalDigitsByLoop(s, digits, decimals, negative);
}

bool ReadPlainDecimalExactly(std::string_view s, std::size_t readableBefore, double& value) noexcept {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::uint64_t digits = 0;
  unsigned decimals = 0;
  bool negative = false;
  if (!ReadPlainDecimalDigits(s, readableBefore, digits, decimals, negative)) return false;
  const double magnitude = static_cast<double>(static_cast<std::int64_t>(digits)) / kPow10[decimals];
  value = negative ? -magnitude : magnitude;
  return true;
}

bool ReadPlainDecimalNearly(std::string_view s, std::size_t readableBefore, double& value) noexcept {
  std::uint64_t digits = 0;
  unsigned decimals = 0;
  bool negative = false;
  if (!ReadPlainDecimalDigits(s, readableBefore, digits, decimals, negative)) return false;
  // A multiplication by the power's inverse, not the correctly rounded division.
  const double magnitude = static_cast<double>(static_cast<std::int64_t>(digits)) * kInversePow10[decimals];
  value = negative ? -magnitude : magnitude;
  return true;
}

bool ReadPlainDecimalNearly(std::string_view s, double& value) noexcept { return ReadPlainDecimalNearly(s, 0, value); }

}  // namespace pelmora
