#include "SysUtils.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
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

// The powers of ten and their inverses, positive, then negative: dividing or multiplying by
// one gives the text's sign with the value, -0 included, and the same magnitude.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                             -1e0, -1e1, -1e2, -1e3, -1e4, -1e5, -1e6, -1e7,
                             -1e8, -1e9, -1e10, -1e11, -1e12, -1e13, -1e14, -1e15};
constexpr double kInversePow10[] = {1e0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                    1e-8, 1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                    -1e0,  -1e-1,  -1e-2,  -1e-3,  -1e-4,  -1e-5,  -1e-6,  -1e-7,
                                    -1e-8, -1e-9,  -1e-10, -1e-11, -1e-12, -1e-13, -1e-14, -1e-15};

// The digits divided by the power of ten: both exact doubles, so one correctly rounded division.
inline double Exact(std::uint64_t digits, unsigned decimals, bool negative) noexcept {
  return static_cast<double>(static_cast<std::int64_t>(digits)) / kPow10[(negative ? 16 : 0) + decimals];
}

// A multiplication by the power's inverse, not the correctly rounded division.
inline double Near(std::uint64_t digits, unsigned decimals, bool negative) noexcept {
  return static_cast<double>(static_cast<std::int64_t>(digits)) * kInversePow10[(negative ? 16 : 0) + decimals];
}

template <bool kExact>
inline double ValueOf(std::uint64_t digits, unsigned decimals, bool negative) noexcept {
  return kExact ? Exact(digits, decimals, negative) : Near(digits, decimals, negative);
}

// A plain decimal's parts, as ReadPlainDecimalDigits gives them.
struct TDecimalParts {
  std::uint64_t digits;
  unsigned decimals;
  bool negative;
  bool read;  ///< whether the text is a plain decimal; the rest holds only then
};

// Two tight digit loops, for texts that cannot be read in one load. Kept out of line, so
// that the one-load reading stays small where it is inlined.
[[gnu::noinline]] TDecimalParts PlainDecimalDigitsByLoop(std::string_view s) noexcept {
  TDecimalParts parts{0, 0, false, false};
  const char* p = s.data();
  const char* const end = p + s.size();
  parts.negative = p != end && *p == '-';
  p += parts.negative ? 1 : 0;
  const char* const start = p;
  std::uint64_t digits = 0;
  while (p != end && IsDigit(*p)) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
  const auto whole = p - start;
  std::ptrdiff_t after = 0;
  if (p != end && *p == '.') {
    const char* const point = ++p;
    while (p != end && IsDigit(*p)) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
    after = p - point;
    if (after == 0) return parts;
  }
  if (p != end || whole == 0 || whole + after > 15) return parts;
  return {digits, static_cast<unsigned>(after), parts.negative, true};
}

// Where the one load may be taken: a text of 1 to 16 bytes, with 16 readable ending with it.
[[gnu::always_inline]] inline bool OneLoad(std::string_view s, std::size_t readableBefore) noexcept {
  return s.size() - 1 < 16 && readableBefore + s.size() >= 16;
}

#if defined(__SSE2__)
#define PELMORA_DECIMAL_LANES 1

// Windows of 16 lanes, loaded at an offset. kLanesFrom + 16 - n: all-ones from lane n on.
// kLaneAt + 16 - n: all-ones in lane n alone. kLanesUpTo + 30 - p: all-ones up to lane p
// (p from 1 to 14), zero after; kLanesUpTo + 31: all zero.
alignas(64) constexpr unsigned char kLanesFrom[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
alignas(64) constexpr unsigned char kLaneAt[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
alignas(64) constexpr unsigned char kLanesUpTo[47] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

// The lanes of a text of at most 16 bytes read in one load of the 16 bytes that end with
// it, so that its last byte is lane 15, once they are found to be a plain decimal.
struct TDecimalLanes {
  __m128i values;   ///< each digit's value in its lane; every other lane zero
  unsigned points;  ///< the point's lane as a bit, or 0
};

// Whether the text's lanes are a plain decimal: every byte a digit, the point or a leading
// minus; a point only after a digit and never last (so with a digit on each side); a digit
// last; and at most 15 digits. Every test is a mask, so that a text is refused by one branch
// however it fails, and the publisher's numbers, which change sign and length from one to
// the next, take no other.
[[gnu::always_inline]] inline bool DecimalLanes(std::string_view s, TDecimalLanes& lanes) noexcept {
  const std::size_t size = s.size();
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + size - 16));
  const __m128i digitValues = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digitValues, _mm_set1_epi8(9)), digitValues);
  const __m128i inText = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLanesFrom + size));
  const __m128i firstLane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLaneAt + size));
  // The lanes before the text may hold anything of the line, digits and points among them.
  const __m128i digitInText = _mm_and_si128(isDigit, inText);
  const __m128i point = _mm_and_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')), _mm_slli_si128(digitInText, 1));
  const __m128i minus = _mm_and_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('-')), firstLane);
  const __m128i notLast = _mm_srli_si128(_mm_set1_epi8(-1), 1);
  const __m128i allowed = _mm_or_si128(_mm_or_si128(isDigit, _mm_and_si128(_mm_or_si128(point, minus), notLast)),
                                       _mm_andnot_si128(inText, _mm_set1_epi8(-1)));
  const auto allowedLanes = static_cast<unsigned>(_mm_movemask_epi8(allowed));
  const auto points = static_cast<unsigned>(_mm_movemask_epi8(point));
  const auto digitLanes = static_cast<unsigned>(_mm_movemask_epi8(digitInText));
  // Nonzero for a lane not allowed, for a second point, or for sixteen digits.
  const unsigned refused = ((allowedLanes + 1) ^ 0x10000u) | (points & (points - 1)) | ((digitLanes + 1) & 0x10000u);
  if (refused != 0) return false;
  lanes.values = _mm_and_si128(digitValues, digitInText);
  lanes.points = points;
  return true;
}

// The number that the 2-digit values in the 16-bit lanes of `pairs` make, the first the
// highest: they join into fours, then eights, by multiply-adds.
[[gnu::always_inline]] inline std::uint64_t JoinPairs(__m128i pairs) noexcept {
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));  // 100, 1
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));  // 10000, 1
  const auto both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
  return (both & 0xFFFFFFFFu) * 100000000u + (both >> 32);
}

// The one-load reading with SSE2 alone: the digits and the number after the point, when the
// text is a plain decimal.
[[gnu::always_inline]] inline bool DigitsSse2(std::string_view s, std::uint64_t& digits, unsigned& decimals) noexcept {
  TDecimalLanes lanes;
  if (!DecimalLanes(s, lanes)) return false;
  // The digits before the point moved up one lane, into its lane, so that all stand
  // together: the whole register shifted, taken for the lanes up to the point. For the
  // point in lane p, `window` is 30 - p; with no point, 31, which takes no lane.
  const auto window = static_cast<unsigned>(__builtin_clz(lanes.points << 1 | 1u));
  const __m128i upToPoint = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLanesUpTo + window));
  const __m128i values = _mm_or_si128(_mm_and_si128(upToPoint, _mm_slli_si128(lanes.values, 1)),
                                      _mm_andnot_si128(upToPoint, lanes.values));
  // Lane 0 is now zero (at most 15 digits). Neighbours join into pairs: the bytes of each
  // 16-bit lane, the first times ten, the second added, in its low byte.
  const __m128i pairs =
      _mm_and_si128(_mm_add_epi16(_mm_mullo_epi16(values, _mm_set1_epi16(10)), _mm_srli_epi16(values, 8)),
                    _mm_set1_epi16(0xFF));
  digits = JoinPairs(pairs);
  decimals = (window - 15) & 15;  // 15 - p, or none
  return true;
}

TDecimalParts PartsSse2(std::string_view s, std::size_t readableBefore) noexcept {
  if (!OneLoad(s, readableBefore)) return PlainDecimalDigitsByLoop(s);
  TDecimalParts parts{0, 0, s[0] == '-', false};
  parts.read = DigitsSse2(s, parts.digits, parts.decimals);
  return parts;
}

// The value of a plain decimal, as ReadPlainDecimalExactly (`kExact`) or Nearly gives it.
template <bool kExact>
bool ValueSse2(std::string_view s, std::size_t readableBefore, double& value) noexcept {
  std::uint64_t digits = 0;
  unsigned decimals = 0;
  if (OneLoad(s, readableBefore)) {
    if (!DigitsSse2(s, digits, decimals)) return false;
    value = ValueOf<kExact>(digits, decimals, s[0] == '-');
    return true;
  }
  const TDecimalParts parts = PlainDecimalDigitsByLoop(s);
  if (parts.read) value = ValueOf<kExact>(parts.digits, parts.decimals, parts.negative);
  return parts.read;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PELMORA_DECIMAL_SHUFFLE 1

// For the point in lane p (1 to 14), the lane each lane takes so that the digits before
// the point move up one lane into its lane, lane 0 becoming zero; row 15 (no point) takes
// every lane as it is.
struct TPointShuffles {
  alignas(16) unsigned char rows[16][16];
};
constexpr TPointShuffles MakePointShuffles() noexcept {
  TPointShuffles table{};
  for (int p = 0; p < 16; ++p) {
    for (int i = 0; i < 16; ++i) {
      table.rows[p][i] = static_cast<unsigned char>(p == 15 ? i : i == 0 ? 0x80 : i <= p ? i - 1 : i);
    }
  }
  return table;
}
constexpr TPointShuffles kPointShuffles = MakePointShuffles();

// The one-load reading with SSSE3: one shuffle moves the digits, one multiply-add of bytes
// joins the pairs.
[[gnu::target("ssse3"), gnu::always_inline]] inline bool DigitsSsse3(std::string_view s, std::uint64_t& digits,
                                                                     unsigned& decimals) noexcept {
  TDecimalLanes lanes;
  if (!DecimalLanes(s, lanes)) return false;
  const auto row = static_cast<unsigned>(__builtin_ctz(lanes.points | 0x8000u));  // the point's lane, or 15
  const __m128i values =
      _mm_shuffle_epi8(lanes.values, _mm_load_si128(reinterpret_cast<const __m128i*>(kPointShuffles.rows[row])));
  digits = JoinPairs(_mm_maddubs_epi16(values, _mm_set1_epi16(0x010A)));  // 10, 1
  decimals = 15 - row;
  return true;
}

[[gnu::target("ssse3")]] TDecimalParts PartsSsse3(std::string_view s, std::size_t readableBefore) noexcept {
  if (!OneLoad(s, readableBefore)) return PlainDecimalDigitsByLoop(s);
  TDecimalParts parts{0, 0, s[0] == '-', false};
  parts.read = DigitsSsse3(s, parts.digits, parts.decimals);
  return parts;
}
template <bool kExact>
[[gnu::target("ssse3")]] bool ValueSsse3(std::string_view s, std::size_t readableBefore, double& value) noexcept {
  std::uint64_t digits = 0;
  unsigned decimals = 0;
  if (OneLoad(s, readableBefore)) {
    if (!DigitsSsse3(s, digits, decimals)) return false;
    value = ValueOf<kExact>(digits, decimals, s[0] == '-');
    return true;
  }
  const TDecimalParts parts = PlainDecimalDigitsByLoop(s);
  if (parts.read) value = ValueOf<kExact>(parts.digits, parts.decimals, parts.negative);
  return parts.read;
}

bool ShuffleSupported() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

// Whether the shuffled reading is in use: chosen at start where the processor has SSSE3.
// A reading before that, by another static initializer, takes SSE2 alone, with the same
// results.
std::atomic<bool> shuffleDecimals{ShuffleSupported()};
#endif
#endif

}  // namespace

bool UseShuffledPlainDecimals(bool use) noexcept {
#if defined(PELMORA_DECIMAL_SHUFFLE)
  static const bool supported = ShuffleSupported();
  return shuffleDecimals.exchange(use && supported, std::memory_order_relaxed);
#else
  (void)use;
  return false;
#endif
}

bool ReadPlainDecimalDigits(std::string_view s, std::size_t readableBefore, std::uint64_t& digits, unsigned& decimals,
                            bool& negative) noexcept {
#if defined(PELMORA_DECIMAL_SHUFFLE)
  const TDecimalParts parts = shuffleDecimals.load(std::memory_order_relaxed) ? PartsSsse3(s, readableBefore)
                                                                               : PartsSse2(s, readableBefore);
#elif defined(PELMORA_DECIMAL_LANES)
  const TDecimalParts parts = PartsSse2(s, readableBefore);
#else
  (void)readableBefore;
  const TDecimalParts parts = PlainDecimalDigitsByLoop(s);
#endif
  if (parts.read) {
    digits = parts.digits;
    decimals = parts.decimals;
    negative = parts.negative;
  }
  return parts.read;
}

namespace {

// The reading the processor takes, to a value as ValueOf<kExact> makes it.
template <bool kExact>
bool ReadPlainDecimalValue(std::string_view s, std::size_t readableBefore, double& value) noexcept {
#if defined(PELMORA_DECIMAL_SHUFFLE)
  if (shuffleDecimals.load(std::memory_order_relaxed)) return ValueSsse3<kExact>(s, readableBefore, value);
#endif
#if defined(PELMORA_DECIMAL_LANES)
  return ValueSse2<kExact>(s, readableBefore, value);
#else
  (void)readableBefore;
  const TDecimalParts parts = PlainDecimalDigitsByLoop(s);
  if (parts.read) value = ValueOf<kExact>(parts.digits, parts.decimals, parts.negative);
  return parts.read;
#endif
}

}  // namespace

bool ReadPlainDecimalExactly(std::string_view s, std::size_t readableBefore, double& value) noexcept {
  return ReadPlainDecimalValue<true>(s, readableBefore, value);
}

bool ReadPlainDecimalNearly(std::string_view s, std::size_t readableBefore, double& value) noexcept {
  return ReadPlainDecimalValue<false>(s, readableBefore, value);
}

bool ReadPlainDecimalNearly(std::string_view s, double& value) noexcept { return ReadPlainDecimalNearly(s, 0, value); }

}  // namespace pelmora
