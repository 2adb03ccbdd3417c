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

// The longest line the masks cover.
constexpr std::size_t kMaskBytes = 128;

// A bit for each byte of a line of up to kMaskBytes bytes: bit i stands for byte i.
struct TMask {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  bool Has(std::size_t at) const noexcept {
    return ((at < 64 ? low >> at : high >> (at - 64)) & 1) != 0;
  }
  void Clear(std::size_t at) noexcept {
    if (at < 64) {
      low &= ~(std::uint64_t{1} << at);
    } else {
      high &= ~(std::uint64_t{1} << (at - 64));
    }
  }
  /// The first set bit at or after `from`, or kMaskBytes when there is none.
  std::size_t Next(std::size_t from) const noexcept {
    if (from < 64) {
      if (const std::uint64_t bits = low & (~std::uint64_t{0} << from)) return Lowest(bits);
      return high != 0 ? 64 + Lowest(high) : kMaskBytes;
    }
    if (from < 128) {
      if (const std::uint64_t bits = high & (~std::uint64_t{0} << (from - 64))) return 64 + Lowest(bits);
    }
    return kMaskBytes;
  }
  static std::size_t Lowest(std::uint64_t bits) noexcept {
    return static_cast<std::size_t>(__builtin_ctzll(bits));
  }
};

struct TLineMasks {
  TMask quote;      // every quote byte
  TMask comma;      // every comma byte
  TMask lead;       // every byte in a lead byte's range
  bool low = false; // a blank or a NUL somewhere
};

// Returns the masks of the `size` bytes at p (size <= kMaskBytes), sixteen bytes at a time.
TLineMasks BuildMasks(const char* p, std::size_t size) noexcept {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i blank = _mm_set1_epi8(0x20);
  // Lead bytes, 0x81..0x9F and 0xE0..0xFC, are one range once bit 5 is flipped: 0xA1..0xDC.
  const __m128i flip = _mm_set1_epi8(0x20);
  const __m128i leadLow = _mm_set1_epi8(static_cast<char>(0xa1));
  const __m128i leadHigh = _mm_set1_epi8(static_cast<char>(0xdc));
  TLineMasks masks;
  unsigned low = 0;
  for (std::size_t at = 0; at < size; at += 16) {
    __m128i bytes;
    unsigned valid = 0xffff;
    if (size - at >= 16) {
      bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    } else {
      // The tail goes through a copy, so nothing past the line is read.
      alignas(16) char tail[16] = {};
      std::memcpy(tail, p + at, size - at);
      bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
      valid = (1u << (size - at)) - 1;
    }
    const __m128i flipped = _mm_xor_si128(bytes, flip);
    const __m128i lead =
        _mm_cmpeq_epi8(_mm_min_epu8(_mm_max_epu8(flipped, leadLow), leadHigh), flipped);
    const unsigned shift = static_cast<unsigned>(at % 64);
    auto add = [&](TMask& mask, __m128i match) {
      const auto bits = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(match)) & valid) << shift;
      (at < 64 ? mask.low : mask.high) |= bits;
    };
    add(masks.quote, _mm_cmpeq_epi8(bytes, quote));
    add(masks.comma, _mm_cmpeq_epi8(bytes, comma));
    add(masks.lead, lead);
    low |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, blank), bytes))) & valid;
  }
  masks.low = low != 0;
  return masks;
}

#endif

}  // namespace

void TCsvSplitter::Split(std::string_view line, std::string_view delimiter, int maxFields) {
  fields_.clear();
  unquoted_.clear();
  if (delimiter.size() >= 1 && delimiter[0] == ',') {
    if (!SplitCommaPlain(line, maxFields)) {
      fields_.clear();
      unquoted_.clear();
      SplitComma(line, maxFields);
    }
  } else {
    SplitAny(line, delimiter, maxFields);
  }
}

void TCsvSplitter::AddUnquoted(const char* start, const char* stop) {
  const std::size_t from = unquoted_.size();
  for (const char* q = start; q < stop;) {
    const std::size_t length = CharLength(q, stop);
    unquoted_.append(q, length);
    // Inside the field every quote stands in a pair, and the pair stands for one quote.
    q += *q == '"' ? 2 : length;
  }
  fields_.push_back({unquoted_.data() + from, unquoted_.size() - from, true});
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
        fields_.push_back({start, static_cast<std::size_t>(p - start), special});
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
      fields_.push_back({start, static_cast<std::size_t>(p - start), special});
    }
    while (p < end && IsBlank(byte(p))) ++p;
    if (p < end && *p == ',') {
      ++p;
      if ((p == end || *p == '\0') && Count() < maxFields) fields_.push_back({p, 0, false});
      while (p < end && IsBlank(byte(p))) ++p;
    }
  }
}

// The usual line, split from bit masks of its quotes and commas with no walk byte by byte:
// no blank or NUL, and every field either bare or quoted once with no quote inside. Returns
// false, having done nothing that counts, for every other line; SplitComma takes those.
bool TCsvSplitter::SplitCommaPlain(std::string_view line, int maxFields) {
#if defined(__SSE2__)
  const std::size_t size = line.size();
  if (size > kMaskBytes) return false;
  const TLineMasks masks = BuildMasks(line.data(), size);
  if (masks.low) return false;

  // A quote or comma right after a byte in a lead byte's range may be that byte's second
  // half. It is, when the run of such bytes before it has an odd length: the byte before the
  // run ends a character, so the run pairs up from its start.
  const TMask special{masks.quote.low | masks.comma.low, masks.quote.high | masks.comma.high};
  TMask quoteStart = masks.quote;
  TMask commaStart = masks.comma;
  const TMask suspects{special.low & (masks.lead.low << 1),
                       special.high & ((masks.lead.high << 1) | (masks.lead.low >> 63))};
  for (std::size_t at = suspects.Next(0); at < kMaskBytes; at = suspects.Next(at + 1)) {
    std::size_t run = 1;
    while (run < at && masks.lead.Has(at - run - 1)) ++run;
    if (run % 2 == 1) {
      quoteStart.Clear(at);
      commaStart.Clear(at);
    }
  }

  // Field by field: a quote at its start opens it, and the closing quote must stand right
  // before the next comma or the end; a bare field runs to the next comma. A quote or comma
  // inside a field's text makes it one a writer must quote.
  const char* const data = line.data();
  int count = Count();
  std::size_t p = 0;
  while (p < size && count < maxFields) {
    std::size_t from = p;
    std::size_t stop = 0;
    if (quoteStart.Has(p)) {
      stop = quoteStart.Next(p + 1);
      if (stop >= size) return false;  // a quote left open: for the walk to decide
      // A quote pair, or text right after the closing quote: for the walk to decide.
      if (stop + 1 < size && !commaStart.Has(stop + 1)) return false;
      from = p + 1;
      p = stop + 1;
    } else {
      stop = commaStart.Next(p);
      if (stop > size) stop = size;
      p = stop;
    }
    fields_.push_back({data + from, stop - from, special.Next(from) < stop});
    ++count;
    if (p < size) {
      ++p;  // the comma
      if (p == size && count < maxFields) fields_.push_back({data + p, 0, false});
    }
  }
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
        fields_.push_back({start, static_cast<std::size_t>(p - start), hasSpecial(start, p)});
      }
      if (p < end) ++p;  // the closing quote
    } else {
      const char* start = p;
      while (p < end && !IsBlank(static_cast<unsigned char>(*p)) && !atDelimiter(p)) p += CharLength(p, end);
      fields_.push_back({start, static_cast<std::size_t>(p - start), hasSpecial(start, p)});
    }
    skipBlanks();
    if (p < end && atDelimiter(p)) {
      p += delimLength;
      if (p == end && Count() < maxFields) fields_.push_back({p, 0, false});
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
