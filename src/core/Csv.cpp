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

constexpr std::array<unsigned char, 256> kBareClasses = MakeClasses(false);
constexpr std::array<unsigned char, 256> kQuotedClasses = MakeClasses(true);

#if defined(__SSE2__)

// Bit masks of a line of at most kMaskBytes bytes: bit i of word i / 64 stands for byte i.
constexpr std::size_t kMaskWords = 4;
constexpr std::size_t kMaskBytes = 64 * kMaskWords;

struct TLineMasks {
  std::uint64_t quote[kMaskWords];  // every quote byte
  std::uint64_t comma[kMaskWords];  // every comma byte
  std::uint64_t lead[kMaskWords];   // every byte in a lead byte's range
  bool low;                         // a blank or a NUL somewhere
};

// Fills the masks of the `size` bytes at p (size <= kMaskBytes), sixteen bytes at a time.
void BuildMasks(const char* p, std::size_t size, TLineMasks& masks) noexcept {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i blank = _mm_set1_epi8(0x20);
  // Lead bytes, 0x81..0x9F and 0xE0..0xFC, are one range once bit 5 is flipped: 0xA1..0xDC.
  const __m128i flip = _mm_set1_epi8(0x20);
  const __m128i leadLow = _mm_set1_epi8(static_cast<char>(0xa1));
  const __m128i leadHigh = _mm_set1_epi8(static_cast<char>(0xdc));
  unsigned low = 0;
  const std::size_t words = (size + 63) / 64;
  for (std::size_t word = 0; word < words; ++word) {
    std::uint64_t quotes = 0;
    std::uint64_t commas = 0;
    std::uint64_t leads = 0;
    for (std::size_t at = word * 64; at < size && at < word * 64 + 64; at += 16) {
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
      quotes |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote))) & valid) << shift;
      commas |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, comma))) & valid) << shift;
      leads |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(lead)) & valid) << shift;
      low |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, blank), bytes))) & valid;
    }
    masks.quote[word] = quotes;
    masks.comma[word] = commas;
    masks.lead[word] = leads;
  }
  for (std::size_t word = words; word < kMaskWords; ++word) {
    masks.quote[word] = 0;
    masks.comma[word] = 0;
    masks.lead[word] = 0;
  }
  masks.low = low != 0;
}

bool TestBit(const std::uint64_t* mask, std::size_t i) noexcept { return (mask[i / 64] >> (i % 64)) & 1; }

// Returns the first set bit of `mask` at or after `from`, or `size` when there is none.
std::size_t NextBit(const std::uint64_t* mask, std::size_t from, std::size_t size) noexcept {
  for (std::size_t word = from / 64; word * 64 < size; ++word) {
    std::uint64_t bits = mask[word];
    if (word == from / 64) bits &= ~std::uint64_t{0} << (from % 64);
    if (bits != 0) return word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
  }
  return size;
}

// Returns whether any bit of `mask` lies in [from, to).
bool AnyBit(const std::uint64_t* mask, std::size_t from, std::size_t to) noexcept {
  return NextBit(mask, from, to) < to;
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
          // A lead byte stands alone before the end. A second byte that is a quote or a
          // comma (no valid character has one) still makes the field one a writer must
          // quote, as a byte-wise look at its text would say.
          if (p + 1 < end && p[1] != '\0') {
            special = special || p[1] == '"' || p[1] == ',';
            p += 2;
          } else {
            ++p;
          }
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
          if (p + 1 < end && p[1] != '\0') {
            special = special || p[1] == '"' || p[1] == ',';
            p += 2;
          } else {
            ++p;
          }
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
  TLineMasks masks;
  BuildMasks(line.data(), size, masks);
  if (masks.low) return false;

  // A quote or comma right after a byte in a lead byte's range may be that byte's second
  // half. It is, when the run of such bytes before it has an odd length: the byte before the
  // run ends a character, so the run pairs up from its start.
  std::uint64_t quoteStart[kMaskWords];
  std::uint64_t commaStart[kMaskWords];
  std::uint64_t special[kMaskWords];
  std::uint64_t carry = 0;
  for (std::size_t word = 0; word < kMaskWords; ++word) {
    quoteStart[word] = masks.quote[word];
    commaStart[word] = masks.comma[word];
    special[word] = masks.quote[word] | masks.comma[word];
    std::uint64_t suspects = special[word] & ((masks.lead[word] << 1) | carry);
    carry = masks.lead[word] >> 63;
    while (suspects != 0) {
      const auto bit = static_cast<std::size_t>(__builtin_ctzll(suspects));
      suspects &= suspects - 1;
      const std::size_t at = word * 64 + bit;
      std::size_t run = 0;
      while (run < at && TestBit(masks.lead, at - run - 1)) ++run;
      if (run % 2 == 1) {
        quoteStart[word] &= ~(std::uint64_t{1} << bit);
        commaStart[word] &= ~(std::uint64_t{1} << bit);
      }
    }
  }

  // Walk the quotes and commas that start characters, in order. A field starts after a
  // comma; a quote there opens it, and its closing quote must stand right before the next
  // comma or the end. Every quote or comma that delimits nothing is in a field's text.
  const char* const data = line.data();
  std::uint64_t delimiting[kMaskWords] = {};
  const int before = Count();
  int count = before;
  std::size_t fieldStart = 0;
  std::size_t openQuote = size;  // the open quote of the current field, if any
  bool afterClose = false;
  for (std::size_t word = 0; word * 64 < size && count < maxFields; ++word) {
    std::uint64_t events = quoteStart[word] | commaStart[word];
    while (events != 0 && count < maxFields) {
      const auto bit = static_cast<std::size_t>(__builtin_ctzll(events));
      events &= events - 1;
      const std::size_t at = word * 64 + bit;
      if (data[at] == ',') {
        if (openQuote != size) continue;  // inside the quotes
        if (!afterClose) {
          fields_.push_back({data + fieldStart, at - fieldStart, false});
          ++count;
        }
        delimiting[word] |= std::uint64_t{1} << bit;
        fieldStart = at + 1;
        afterClose = false;
      } else if (openQuote != size) {
        // A closing quote: a pair, or text after it, is for the walk to decide.
        if (at + 1 < size && data[at + 1] != ',') return false;
        fields_.push_back({data + openQuote + 1, at - openQuote - 1, false});
        ++count;
        delimiting[word] |= std::uint64_t{1} << bit;
        openQuote = size;
        afterClose = true;
      } else if (at == fieldStart && !afterClose) {
        openQuote = at;
        delimiting[word] |= std::uint64_t{1} << bit;
      }
      // Otherwise a quote inside a bare field: an ordinary byte.
    }
  }
  if (openQuote != size) return false;  // a quote left open
  if (count < maxFields && !afterClose) {
    // The last field, which is empty after a final comma.
    if (fieldStart < size || (size != 0 && data[size - 1] == ',')) {
      fields_.push_back({data + fieldStart, size - fieldStart, false});
      ++count;
    }
  }

  // A field is special when a quote or comma that delimits nothing lies in its text; in the
  // usual line there is none at all.
  // Past the last field kept, nothing was walked.
  std::size_t walked = size;
  if (count > before) {
    const TField& last = fields_.back();
    walked = static_cast<std::size_t>(last.data - data) + last.size;
  }
  std::uint64_t inText[kMaskWords];
  bool anyInText = false;
  for (std::size_t word = 0; word < kMaskWords; ++word) {
    std::uint64_t bits = special[word] & ~delimiting[word];
    if (walked <= word * 64) {
      bits = 0;
    } else if (walked < word * 64 + 64) {
      bits &= (std::uint64_t{1} << (walked - word * 64)) - 1;
    }
    inText[word] = bits;
    anyInText = anyInText || bits != 0;
  }
  if (anyInText) {
    for (auto field = fields_.begin() + before; field != fields_.end(); ++field) {
      const auto from = static_cast<std::size_t>(field->data - data);
      field->special = AnyBit(inText, from, from + field->size);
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
