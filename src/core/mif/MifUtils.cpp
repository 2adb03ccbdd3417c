#include "MifUtils.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelmora {

namespace {

struct TZoneOrigin {
  const char* longitude;
  const char* latitude;
};

// Origins of the 19 plane rectangular zones; longitudes with minutes are cut at six decimals.
constexpr TZoneOrigin kZoneOrigins[19] = {
    {"129.5", "33"},      {"131", "33"},        {"132.166666", "36"}, {"133.5", "33"},
    {"134.333333", "36"}, {"136", "36"},        {"137.166666", "36"}, {"138.5", "36"},
    {"139.833333", "36"}, {"140.833333", "40"}, {"140.25", "44"},     {"142.25", "44"},
    {"144.25", "44"},     {"142", "26"},        {"127.5", "26"},      {"124", "26"},
    {"131", "26"},        {"136", "20"},        {"154", "26"},
};

constexpr int kFixedDecimals = 8;
constexpr int kSignificantDigits = 18;
constexpr int kScientificDigits = 15;

// Rounds the digit string digits[0..keep) up by one unit of its last place when the digit
// at `keep` is 5 or more. Returns true when the carry ran out of the leading digit, which
// leaves "1" followed by zeros.
bool RoundAt(char* digits, int keep) noexcept {
  if (digits[keep] < '5') return false;
  for (int i = keep - 1; i >= 0; --i) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  return true;
}

// The fixed form of a magnitude from 2^-20 to below 10^9, computed exactly in integers: it
// is the usual case (coordinates) and gives the same text as the digit-string steps below.
// `a` = m / 2^s exactly, so t = a * 10^8 has the integer part I and the fraction r / 2^s.
// With d digits in I, the 18 significant digits reach down to 10^-(18 - d) of t's unit, and
// the ninth decimal of that rounding is 5 or more exactly when r / 2^s >= 1/2 - 10^-k / 2,
// k = 18 - d (no double lies on that boundary, so no tie needs breaking).
bool FormatFixedExact(double a, bool negative, char*& p) noexcept {
  if (!(a >= 0x1p-20 && a < 1e9)) return false;
  static constexpr std::uint64_t kPow10[] = {1ULL,
                                             10ULL,
                                             100ULL,
                                             1000ULL,
                                             10000ULL,
                                             100000ULL,
                                             1000000ULL,
                                             10000000ULL,
                                             100000000ULL,
                                             1000000000ULL,
                                             10000000000ULL,
                                             100000000000ULL,
                                             1000000000000ULL,
                                             10000000000000ULL,
                                             100000000000000ULL,
                                             1000000000000000ULL,
                                             10000000000000000ULL,
                                             100000000000000000ULL};
  __extension__ typedef unsigned __int128 U128;
  const auto bits = std::bit_cast<std::uint64_t>(a);
  const std::uint64_t m = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
  const int s = 1075 - static_cast<int>(bits >> 52);  // 23..72 over this range
  const U128 t = static_cast<U128>(m) * kPow10[kFixedDecimals];
  auto integer = static_cast<std::uint64_t>(t >> s);
  const U128 fraction = t & ((static_cast<U128>(1) << s) - 1);
  // The number of digits of `integer` (below 10^18), from its bit length.
  const int bitLength = 64 - std::countl_zero(integer | 1);
  int d = (bitLength * 1233) >> 12;  // about bitLength * log10(2), never too many
  if (d < 18 && integer >= kPow10[d]) ++d;
  if (d == 0) d = 1;
  const std::uint64_t unit = kPow10[kSignificantDigits - d];
  if (2 * fraction * unit >= (static_cast<U128>(unit - 1) << s)) ++integer;

  if (negative) *p++ = '-';
  const std::uint64_t whole = integer / kPow10[kFixedDecimals];
  std::uint64_t decimals = integer % kPow10[kFixedDecimals];
  p = std::to_chars(p, p + 20, whole).ptr;
  *p++ = '.';
  // The eight decimals two at a time.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  for (int i = kFixedDecimals - 2; i >= 0; i -= 2) {
    std::memcpy(p + i, kPairs + 2 * (decimals % 100), 2);
    decimals /= 100;
  }
  p += kFixedDecimals;
  return true;
}

}  // namespace

std::string MifCoordSysClause(bool latLong, int zone, int datum) {
  const std::string datumText = std::to_string(datum);
  if (latLong) return "Earth Projection 1, " + datumText;
  if (zone < 1 || zone > 19) return std::string();
  const TZoneOrigin& origin = kZoneOrigins[zone - 1];
  return "Earth Projection 8, " + datumText + ", \"m\", " + origin.longitude + ", " +
         origin.latitude + ", 0.9999, 0, 0";
}

void WriteMifHeader(TTextFile& file, std::string_view clause) {
  file.WriteLine("Version 300");
  file.WriteLine("Charset \"WindowsJapanese\"");
  file.WriteLine("Delimiter \",\"");
  std::string line = "CoordSys ";
  line += clause;
  file.WriteLine(line);
}

void WriteMifColumns(TTextFile& file, const TSFColumns& columns) {
  file.WriteLine("Columns " + std::to_string(columns.size()));
  for (const TSFColumn& column : columns) {
    std::string line = column.Name;
    switch (column.FieldType) {
      case sfChar: line += " Char(" + std::to_string(column.Width) + ")"; break;
      case sfInteger: line += " Integer"; break;
      case sfFloat: line += " Float"; break;
      case sfDate: line += " Date"; break;
      case sfLogical: line += " Logical"; break;
      default: break;
    }
    file.WriteLine(line);
  }
  file.WriteLine("Data");
  file.WriteLine("");
}

void WriteMifPoint(TTextFile& file, const TMifPoint& point) {
  char line[6 + 2 * kMifFloatMaxSize + 1];
  std::memcpy(line, "Point ", 6);
  std::size_t size = 6;
  size += FormatMifFloat(point.X, line + size);
  line[size++] = ' ';
  size += FormatMifFloat(point.Y, line + size);
  file.WriteLine(std::string_view(line, size));
}

std::size_t FormatMifFloat(double value, char* out) noexcept {
  char* p = out;
  if (std::isnan(value)) {
    std::memcpy(p, "NAN", 3);
    return 3;
  }
  if (std::isinf(value)) {
    if (value < 0) *p++ = '-';
    std::memcpy(p, "INF", 3);
    return static_cast<std::size_t>(p - out) + 3;
  }

  if (FormatFixedExact(std::fabs(value), std::signbit(value), p)) {
    return static_cast<std::size_t>(p - out);
  }

  // The magnitude to 18 significant digits, correctly rounded: d.ddddddddddddddddde±x.
  char sci[40];
  const auto result = std::to_chars(sci, sci + sizeof sci, std::fabs(value),
                                    std::chars_format::scientific, kSignificantDigits - 1);
  char digits[kSignificantDigits + 1];
  digits[0] = sci[0];
  std::memcpy(digits + 1, sci + 2, kSignificantDigits - 1);
  digits[kSignificantDigits] = '0';
  int exponent = 0;
  std::from_chars(sci + kSignificantDigits + 2 + (sci[kSignificantDigits + 2] == '+'), result.ptr,
                  exponent);
  const bool negative = std::signbit(value);

  if (std::fabs(value) >= 1e18) {
    // Short scientific form: at most 15 digits, the 16th deciding, trailing zeros dropped.
    if (RoundAt(digits, kScientificDigits)) {
      digits[0] = '1';
      ++exponent;
    }
    int last = kScientificDigits;
    while (last > 1 && digits[last - 1] == '0') --last;
    if (negative) *p++ = '-';
    *p++ = digits[0];
    if (last > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, static_cast<std::size_t>(last - 1));
      p += last - 1;
    }
    *p++ = 'E';
    p = std::to_chars(p, out + kMifFloatMaxSize, exponent).ptr;
    return static_cast<std::size_t>(p - out);
  }

  // Keep the digits down to the eighth decimal, never more than 18; digit i has the place
  // 10^(exponent - i).
  int keep = exponent + kFixedDecimals + 1;
  if (keep > kSignificantDigits) keep = kSignificantDigits;
  if (keep < 0) {
    keep = 0;
    digits[0] = '0';  // the first dropped place lies beyond every digit: nothing rounds up
  }
  if (RoundAt(digits, keep)) {
    // The carry leaves a leading 1 one place further up; with nothing kept, that place is
    // the eighth decimal itself.
    std::memmove(digits + 1, digits, static_cast<std::size_t>(keep));
    digits[0] = '1';
    ++keep;
    ++exponent;
  }
  bool nonZero = false;
  for (int i = 0; i < keep; ++i) nonZero = nonZero || digits[i] != '0';
  if (!nonZero) {
    std::memcpy(p, "0.00000000", 10);
    return 10;
  }

  auto digitAt = [&](int place) {  // the digit of 10^place, 0 beyond the kept ones
    const int i = exponent - place;
    return i >= 0 && i < keep ? digits[i] : '0';
  };
  if (negative) *p++ = '-';
  if (exponent < 0) {
    *p++ = '0';
  } else {
    for (int place = exponent; place >= 0; --place) *p++ = digitAt(place);
  }
  *p++ = '.';
  for (int place = -1; place >= -kFixedDecimals; --place) *p++ = digitAt(place);
  return static_cast<std::size_t>(p - out);
}

std::size_t FormatMifDecimalText(std::string_view text, std::size_t readable, char* out, bool& numeric) noexcept {
  constexpr auto kDecimals = static_cast<std::size_t>(kFixedDecimals);
#if defined(__SSE2__)
  // The usual coordinate, sixteen bytes at a time: digits with one point, perhaps a minus,
  // no leading zero, in need of nothing but the zeros after its decimals.
  if (const std::size_t size = text.size(); readable >= 16 && size != 0 && size <= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
    const __m128i value = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const unsigned inText = (1u << size) - 1;
    const unsigned digits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(value, _mm_set1_epi8(9)), value))) & inText;
    const unsigned points = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')))) & inText;
    const unsigned sign = text[0] == '-' ? 1u : 0u;
    if ((digits | points | sign) == inText && points != 0 && (points & (points - 1)) == 0) {
      const auto point = static_cast<std::size_t>(__builtin_ctz(points));
      const std::size_t whole = point - sign;
      const std::size_t decimals = size - 1 - point;
      const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(value, _mm_setzero_si128()))) & inText;
      const bool leadingZero = whole > 1 && text[sign] == '0';
      const bool negativeZero = sign != 0 && (zeros | points | sign) == inText;
      if (whole >= 1 && whole <= 7 && decimals <= kDecimals && !leadingZero && !negativeZero) {
        numeric = true;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        std::memcpy(out + size, "00000000", kDecimals);
        return size + kDecimals - decimals;
      }
    }
  }
#else
  (void)readable;
#endif
  const char* p = text.data();
  const char* const end = p + text.size();
  auto isDigit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  const char* const integerStart = p;
  while (p != end && isDigit(*p)) ++p;
  const char* const integerEnd = p;
  const char* decimalsStart = p;
  bool point = false;
  if (p != end && *p == '.') {
    point = true;
    decimalsStart = ++p;
    while (p != end && isDigit(*p)) ++p;
  }
  numeric = p == end && (integerEnd != integerStart || point);
  if (!numeric) {
    std::memcpy(out, "0.00000000", 10);
    return 10;
  }
  // Below 10^7 a double's distance to the text, twice rounded, stays under 2^-29, and its 18
  // digits lie within 10^-11 of it; both far from the half unit of the eighth decimal that
  // could move the cut. So the cut gives the text's own digits back.
  const char* first = integerStart;
  while (first != integerEnd && *first == '0') ++first;
  const auto whole = static_cast<std::size_t>(integerEnd - first);
  const auto decimals = static_cast<std::size_t>(p - decimalsStart);
  if (whole > 7 || decimals > kDecimals) return 0;

  bool nonZero = whole != 0;
  for (const char* q = decimalsStart; q != p && !nonZero; ++q) nonZero = *q != '0';
  char* o = out;
  if (negative && nonZero) *o++ = '-';  // a zero, negative zero too, has no sign
  if (whole == 0) *o++ = '0';
  for (const char* q = first; q != integerEnd; ++q) *o++ = *q;
  *o++ = '.';
  std::memcpy(o, "00000000", kDecimals);
  for (const char* q = decimalsStart; q != p; ++q) *o++ = *q;
  return static_cast<std::size_t>(o - out) + kDecimals - decimals;
}

std::string MifFloatText(double value) {
  char text[kMifFloatMaxSize];
  return std::string(text, FormatMifFloat(value, text));
}

}  // namespace pelmora
