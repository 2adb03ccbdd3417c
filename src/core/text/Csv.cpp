#include "Csv.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelmora {

namespace {

constexpr bool IsLeadByte(unsigned char c) noexcept { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }
constexpr bool IsBlank(unsigned char c) noexcept { return c >= 0x01 && c <= 0x20; }

// The length of the character at p: a lead byte takes the next byte with it, but a lead byte
// that ends the line stands alone, so the walk never passes the end.
std::size_t CharLength(const char* p, const char* end) noexcept {
  return IsLeadByte(static_cast<unsigned char>(*p)) && end - p >= 2 ? 2 : 1;
}

// Byte classes of the comma path, one table look-up per byte: what a bare field stops at,
// and what a quoted one must look at.
enum TByteClass : unsigned char { kOrdinary, kLead, kQuote, kComma, kStop };

constexpr std::array<unsigned char, 256> MakeClasses(bool quoted) {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    if (IsLeadByte(static_cast<unsigned char>(c))) classes[static_cast<std::size_t>(c)] = kLead;
  }
  if (!quoted) {
    for (int c = 0x01; c <= 0x20; ++c) classes[static_cast<std::size_t>(c)] = kStop;
  }
  classes[0] = kStop;  // a NUL ends the line
  classes['"'] = kQuote;
  classes[','] = kComma;
  return classes;
}

// Returns the position after the character at p, which starts with a lead byte: it stands
// alone before the end of the line or a NUL. A second byte that is a quote or a comma (no
// valid character has one) still makes the field one a writer must quote, as a byte-wise
// look at its text would say.
inline const char* PassLead(const char* p, const char* end, bool& special) noexcept {
  if (p + 1 < end && p[1] != '\0') {
    special = special || p[1] == '"' || p[1] == ',';
    return p + 2;
  }
  return p + 1;
}

constexpr std::array<unsigned char, 256> kBareClasses = MakeClasses(false);
constexpr std::array<unsigned char, 256> kQuotedClasses = MakeClasses(true);

#if defined(__SSE2__)

// The longest line the masks cover, in 64-byte words.
constexpr std::size_t kMaskWords = 4;
constexpr std::size_t kMaskBytes = 64 * kMaskWords;

// A bit for each byte of a line of up to kMaskBytes bytes: bit i % 64 of word i / 64 stands
// for byte i; bits past the line are clear.
using TMask = std::uint64_t[kMaskWords];

bool HasBit(const TMask& mask, std::size_t at) noexcept { return ((mask[at / 64] >> (at % 64)) & 1) != 0; }

void ClearBit(TMask& mask, std::size_t at) noexcept { mask[at / 64] &= ~(std::uint64_t{1} << (at % 64)); }

// The first set bit at or after `from` among the first `words` words, or 64 * words.
std::size_t NextBit(const TMask& mask, std::size_t words, std::size_t from) noexcept {
  std::size_t w = from / 64;
  if (w >= words) return 64 * words;
  std::uint64_t bits = mask[w] & (~std::uint64_t{0} << (from % 64));
  while (bits == 0) {
    if (++w == words) return 64 * words;
    bits = mask[w];
  }
  return 64 * w + static_cast<std::size_t>(__builtin_ctzll(bits));
}

// Only the line's words are stored, and none past them is ever read: clearing all of them
// first would cost a fifth of the split.
struct TLineMasks {
  TMask lead;  // every byte in a lead byte's range
  // The quotes and the commas, to be cut down to those that start a character, and both of
  // them as they stand. Stored word by word as they are found: copied later with wider loads,
  // they would wait on the stores they span.
  TMask quoteStart;
  TMask commaStart;
  TMask special;
  std::size_t words = 0;
  bool low = false;  // a blank or a NUL somewhere
};

// Returns the masks of the `size` bytes at p (1 <= size <= kMaskBytes), sixteen bytes at a
// time. No byte outside the line is read: the last sixteen bytes are loaded where they end
// with the line, and their bits shifted down to their places.
// With `kPaired` false the lead mask is neither made nor stored: a checked line needs none.
template <bool kPaired>
TLineMasks BuildMasks(const char* p, std::size_t size) noexcept {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i comma = _mm_set1_epi8(',');
  // Lead bytes, 0x81..0x9F and 0xE0..0xFC, are one range once bit 5 is flipped: 0xA1..0xDC,
  // which moved down by 0x21 is the signed range -128..-69.
  const __m128i flip = _mm_set1_epi8(0x20);
  const __m128i toSigned = _mm_set1_epi8(-0x21);
  const __m128i leadLimit = _mm_set1_epi8(-68);
  TLineMasks masks;
  masks.words = (size + 63) / 64;
  __m128i least = _mm_set1_epi8(-1);  // the smallest byte
  // The word being filled stays in registers until its four chunks are in.
  std::uint64_t quoteBits = 0;
  std::uint64_t commaBits = 0;
  std::uint64_t leadBits = 0;
  auto chunk = [&](__m128i bytes, unsigned shift, unsigned drop) {
    least = _mm_min_epu8(least, bytes);
    auto bits = [&](__m128i match) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(match)) >> drop) << shift;
    };
    quoteBits |= bits(_mm_cmpeq_epi8(bytes, quote));
    commaBits |= bits(_mm_cmpeq_epi8(bytes, comma));
    if constexpr (kPaired) {
      leadBits |= bits(_mm_cmplt_epi8(_mm_add_epi8(_mm_xor_si128(bytes, flip), toSigned), leadLimit));
    }
  };
  auto store = [&](std::size_t word) {
    if constexpr (kPaired) masks.lead[word] = leadBits;
    masks.quoteStart[word] = quoteBits;
    masks.commaStart[word] = commaBits;
    masks.special[word] = quoteBits | commaBits;
    quoteBits = commaBits = leadBits = 0;
  };
  if (size < 16) {
    // A short line goes through a copy, its tail filled with a byte of no class.
    alignas(16) char copy[16];
    std::memset(copy, 'a', sizeof copy);
    std::memcpy(copy, p, size);
    chunk(_mm_load_si128(reinterpret_cast<const __m128i*>(copy)), 0, 0);
    store(0);
  } else {
    auto load = [p](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
    std::size_t at = 0;
    // Whole words first, with their shifts known.
    for (; at + 64 <= size; at += 64) {
      chunk(load(at), 0, 0);
      chunk(load(at + 16), 16, 0);
      chunk(load(at + 32), 32, 0);
      chunk(load(at + 48), 48, 0);
      store(at / 64);
    }
    for (; at + 16 <= size; at += 16) chunk(load(at), static_cast<unsigned>(at % 64), 0);
    if (at < size) chunk(load(size - 16), static_cast<unsigned>(at % 64), static_cast<unsigned>(at + 16 - size));
    if (at % 64 != 0 || at < size) store(at / 64);
  }
  const __m128i blank = _mm_set1_epi8(0x20);
  masks.low = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(least, blank), least)) != 0;
  return masks;
}

// The number of bytes in a lead byte's range right before byte `at`.
std::size_t LeadRunBefore(const TLineMasks& masks, std::size_t at) noexcept {
  std::size_t w = at / 64;
  std::uint64_t other = ~masks.lead[w] & ((std::uint64_t{1} << (at % 64)) - 1);
  while (other == 0 && w != 0) other = ~masks.lead[--w];
  const std::size_t start = other == 0 ? 0 : 64 * w + 64 - static_cast<std::size_t>(__builtin_clzll(other));
  return at - start;
}

// The quotes and commas that start a character: a quote or comma right after a byte in a
// lead byte's range may be that byte's second half. It is, when the run of such bytes before
// it has an odd length: the byte before the run ends a character, so the run pairs up from
// its start.
void DropSecondBytes(TLineMasks& masks) noexcept {
  for (std::size_t w = 0; w < masks.words; ++w) {
    const std::uint64_t carried = w != 0 ? masks.lead[w - 1] >> 63 : 0;
    std::uint64_t suspects = masks.special[w] & ((masks.lead[w] << 1) | carried);
    for (; suspects != 0; suspects &= suspects - 1) {
      const std::size_t at = 64 * w + static_cast<std::size_t>(__builtin_ctzll(suspects));
      if (LeadRunBefore(masks, at) % 2 == 1) {
        ClearBit(masks.quoteStart, at);
        ClearBit(masks.commaStart, at);
      }
    }
  }
}

// Whether the line is the published form: every field quoted, no quote inside a field, a
// comma between fields and nothing else between them. Then the quotes that start a
// character are exactly the first and last byte and the bytes on both sides of every comma
// that starts one, and no field is so short that one quote would serve two of those places.
// Kept inline in both forms of the split: called out of line, it slows the raw one.
[[gnu::always_inline]] inline bool IsAllQuoted(const TMask& quoteStart, const TMask& commaStart, std::size_t words, std::size_t size) noexcept {
  if (size < 2 || HasBit(commaStart, 1) || HasBit(commaStart, size - 2)) return false;
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint64_t c = commaStart[w];
    const std::uint64_t before = w != 0 ? commaStart[w - 1] : 0;
    const std::uint64_t after = w + 1 < words ? commaStart[w + 1] : 0;
    std::uint64_t expected = (c << 1) | (before >> 63) | (c >> 1) | (after << 63);
    if (w == 0) expected |= 1;
    if (w == (size - 1) / 64) expected |= std::uint64_t{1} << ((size - 1) % 64);
    if (quoteStart[w] != expected) return false;
    if ((c & ((c << 2) | (before >> 62))) != 0) return false;  // two commas around one quote
  }
  return true;
}

// Whether any bit of `mask` lies in [from, to).
bool AnyBit(const TMask& mask, std::size_t words, std::size_t from, std::size_t to) noexcept {
  return from < to && NextBit(mask, words, from) < to;
}

// Fills `out` with at most `most` (at least 1) fields of an all-quoted line: they lie
// between its commas, each within its quotes. Returns the number of fields.
std::size_t SplitAllQuoted(const char* data, std::size_t size, const TMask& commaStart, std::size_t words,
                           TCsvSplitter::TField* out, std::size_t most) noexcept {
  TCsvSplitter::TField* o = out;
  TCsvSplitter::TField* const last = out + most;
  const char* from = data + 1;
  for (std::size_t w = 0; w < words; ++w) {
    const char* const base = data + 64 * w;
    for (std::uint64_t bits = commaStart[w]; bits != 0; bits &= bits - 1) {
      const char* const comma = base + __builtin_ctzll(bits);
      *o = {from, static_cast<std::size_t>(comma - 1 - from), false, true};
      if (++o == last) return most;
      from = comma + 2;
    }
  }
  *o++ = {from, static_cast<std::size_t>(data + size - 1 - from), false, true};
  return static_cast<std::size_t>(o - out);
}

#endif

}  // namespace

void TCsvSplitter::Split(std::string_view line, std::string_view delimiter, int maxFields, TLineText text) {
  Reset();
  line_ = line.data();
  walked_ = false;
  if (delimiter.size() >= 1 && delimiter[0] == ',') {
    // The walk pairs lead bytes on every line: on a checked one that gives the same fields.
    if (text == TLineText::checked ? SplitCommaPlain<false>(line, maxFields) : SplitCommaPlain<true>(line, maxFields)) {
      return;
    }
  }
  SplitByWalk(line, delimiter, maxFields);
}

void TCsvSplitter::SplitByWalk(std::string_view line, std::string_view delimiter, int maxFields) {
  Reset();
  line_ = line.data();
  walked_ = true;
  if (delimiter.size() >= 1 && delimiter[0] == ',') {
    SplitComma(line, maxFields);
  } else {
    SplitAny(line, delimiter, maxFields);
  }
}

void TCsvSplitter::Grow(std::size_t fields) {
  std::size_t size = fields_.size() < 16 ? 16 : 2 * fields_.size();
  if (size < fields) size = fields;
  fields_.resize(size);
}

void TCsvSplitter::AddUnquoted(const char* start, const char* stop) {
  const std::size_t from = unquoted_.size();
  for (const char* q = start; q < stop;) {
    const std::size_t length = CharLength(q, stop);
    unquoted_.append(q, length);
    // Inside the field every quote stands in a pair, and the pair stands for one quote.
    q += *q == '"' ? 2 : length;
  }
  Add(unquoted_.data() + from, unquoted_.size() - from, true);
}

// The delimiter every caller passes, in one pass over the line: each byte is classed once,
// and a NUL, should one occur, ends the line where it stands. The cursors stay in locals
// (no lambda holds them by reference), so that they stay in registers.
void TCsvSplitter::SplitComma(std::string_view line, int maxFields) {
  const char* p = line.data();
  const char* end = p + line.size();
  auto byte = [](const char* q) noexcept { return static_cast<unsigned char>(*q); };

  while (p < end && IsBlank(byte(p))) ++p;
  while (p < end && Count() < maxFields) {
    if (*p == '\0') break;
    bool special = false;
    if (*p == '"') {
      const char* start = ++p;
      bool hasPair = false;
      for (;;) {
        while (p < end && kQuotedClasses[byte(p)] == kOrdinary) ++p;
        if (p == end) break;
        const unsigned char kind = kQuotedClasses[byte(p)];
        if (kind == kLead) {
          p = PassLead(p, end, special);
        } else if (kind == kComma) {
          special = true;
          ++p;
        } else if (kind == kStop) {
          end = p;  // the NUL
          break;
        } else if (p + 1 < end && p[1] == '"') {
          hasPair = true;
          p += 2;
        } else {
          break;  // the closing quote
        }
      }
      if (hasPair) {
        // The rest of the line bounds the texts of its remaining quoted fields, so reserving
        // that once keeps the views into the storage valid while the line is split.
        if (unquoted_.empty()) unquoted_.reserve(static_cast<std::size_t>(end - start));
        AddUnquoted(start, p);
      } else {
        Add(start, static_cast<std::size_t>(p - start), special, /*enclosed=*/p < end);
      }
      if (p < end) ++p;  // the closing quote
    } else {
      const char* start = p;
      for (;;) {
        while (p < end && kBareClasses[byte(p)] == kOrdinary) ++p;
        if (p == end) break;
        const unsigned char kind = kBareClasses[byte(p)];
        if (kind == kLead) {
          p = PassLead(p, end, special);
        } else if (kind == kQuote) {
          special = true;  // an ordinary byte here, but one a writer must quote
          ++p;
        } else {
          break;  // a blank, the comma or a NUL
        }
      }
      Add(start, static_cast<std::size_t>(p - start), special);
    }
    while (p < end && IsBlank(byte(p))) ++p;
    if (p < end && *p == ',') {
      ++p;
      if ((p == end || *p == '\0') && Count() < maxFields) Add(p, 0, false);
      while (p < end && IsBlank(byte(p))) ++p;
    }
  }
}

// The usual line, split from bit masks of its quotes and commas with no walk byte by byte:
// no blank or NUL, and every field either bare or quoted once with no quote inside. Returns
// false, having done nothing that counts, for every other line; SplitComma takes those.
// With `kPaired` false the line is checked text, whose quotes and commas all start a
// character: the lead bytes are not looked for.
template <bool kPaired>
bool TCsvSplitter::SplitCommaPlain(std::string_view line, int maxFields) {
#if defined(__SSE2__)
  const std::size_t size = line.size();
  if (size == 0 || size > kMaskBytes || maxFields <= 0) return false;
  TLineMasks masks = BuildMasks<kPaired>(line.data(), size);
  if (masks.low) return false;
  const std::size_t words = masks.words;

  if constexpr (kPaired) DropSecondBytes(masks);
  const TMask& quoteStart = masks.quoteStart;
  const TMask& commaStart = masks.commaStart;
  const TMask& special = masks.special;  // a quote or comma anywhere: a field holding one must be quoted

  // No line has more fields than bytes and one; the storage is sized once for them.
  const std::size_t most = size + 1 < static_cast<std::size_t>(maxFields) ? size + 1 : static_cast<std::size_t>(maxFields);
  if (fields_.size() < most) Grow(most);
  const char* const data = line.data();
  TField* const out = fields_.data();
  std::size_t count = 0;

  if (IsAllQuoted(quoteStart, commaStart, words, size)) {
    count = SplitAllQuoted(data, size, commaStart, words, out, most);
    // A field needs quotes written back only for a quote or comma that is the second byte
    // of a character, which is rare.
    std::uint64_t inside = 0;
    if constexpr (kPaired) {
      for (std::size_t w = 0; w < words; ++w) inside |= special[w] & ~(quoteStart[w] | commaStart[w]);
    }
    if (inside != 0) {
      for (std::size_t i = 0; i < count; ++i) {
        const auto from = static_cast<std::size_t>(out[i].data - data);
        out[i].special = AnyBit(special, words, from, from + out[i].size);
      }
    }
    count_ = static_cast<int>(count);
    allQuoted_ = inside == 0;
    return true;
  }

  // Field by field: a quote at its start opens it, and the closing quote must stand right
  // before the next comma or the end; a bare field runs to the next comma. A quote or comma
  // inside a field's text makes it one a writer must quote.
  std::size_t p = 0;
  while (p < size && count < most) {
    std::size_t from = p;
    std::size_t stop = 0;
    bool enclosed = false;
    if (HasBit(quoteStart, p)) {
      stop = NextBit(quoteStart, words, p + 1);
      if (stop >= size) return false;  // a quote left open: for the walk to decide
      // A quote pair, or text right after the closing quote: for the walk to decide.
      if (stop + 1 < size && !HasBit(commaStart, stop + 1)) return false;
      from = p + 1;
      p = stop + 1;
      enclosed = true;
    } else {
      stop = NextBit(commaStart, words, p);
      if (stop > size) stop = size;
      p = stop;
    }
    out[count++] = {data + from, stop - from, AnyBit(special, words, from, stop), enclosed};
    if (p < size) {
      ++p;  // the comma
      if (p == size && count < most) out[count++] = {data + p, 0, false, false};
    }
  }
  count_ = static_cast<int>(count);
  return true;
#else
  (void)line;
  (void)maxFields;
  return false;
#endif
}

void TCsvSplitter::SplitAny(std::string_view line, std::string_view delimiter, int maxFields) {
  const char* p = line.data();
  const char* end = p + line.size();
  if (const void* nul = line.empty() ? nullptr : std::memchr(p, '\0', line.size())) end = static_cast<const char*>(nul);

  const char* delim = delimiter.data();
  const std::size_t delimLength =
      delimiter.empty() ? 0 : CharLength(delim, delim + delimiter.size());
  const char first = delimLength != 0 ? delim[0] : '\0';
  const char second = delimLength == 2 ? delim[1] : '\0';
  const bool loneLead = delimLength == 1 && IsLeadByte(static_cast<unsigned char>(first));
  // Called at the start of a character only, so the bytes compared are whole characters.
  auto atDelimiter = [&](const char* q) {
    if (delimLength == 0 || *q != first) return false;
    if (delimLength == 1) return !loneLead || end - q < 2;
    return end - q >= 2 && q[1] == second;
  };
  auto hasSpecial = [&](const char* start, const char* stop) {
    for (const char* q = start; q < stop; ++q) {
      if (*q == '"' || (delimLength != 0 && *q == first)) return true;
    }
    return false;
  };
  auto skipBlanks = [&] {
    while (p < end && IsBlank(static_cast<unsigned char>(*p))) ++p;
  };

  skipBlanks();
  while (p < end && Count() < maxFields) {
    if (*p == '"') {
      ++p;
      const char* start = p;
      bool hasPair = false;
      while (p < end) {
        if (*p == '"') {
          if (p + 1 < end && p[1] == '"') {
            hasPair = true;
            p += 2;
            continue;
          }
          break;
        }
        p += CharLength(p, end);
      }
      if (hasPair) {
        if (unquoted_.empty()) unquoted_.reserve(static_cast<std::size_t>(end - start));
        AddUnquoted(start, p);
      } else {
        Add(start, static_cast<std::size_t>(p - start), hasSpecial(start, p), /*enclosed=*/p < end);
      }
      if (p < end) ++p;  // the closing quote
    } else {
      const char* start = p;
      while (p < end && !IsBlank(static_cast<unsigned char>(*p)) && !atDelimiter(p)) p += CharLength(p, end);
      Add(start, static_cast<std::size_t>(p - start), hasSpecial(start, p));
    }
    skipBlanks();
    if (p < end && atDelimiter(p)) {
      p += delimLength;
      if (p == end && Count() < maxFields) Add(p, 0, false);
      skipBlanks();
    }
  }
}

std::string GetCsvField(std::string_view line, int index, std::string_view delimiter) {
  TCsvSplitter splitter;
  splitter.Split(line, delimiter, index < 1 ? 0 : index);
  return std::string(splitter.Field(index));
}

}  // namespace pelmora
