#include "Encoding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The quick pass of the code page 932 check takes 32 bytes at a time where the processor can.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PELMORA_CP932_AVX2 1
#include <immintrin.h>
#else
#define PELMORA_CP932_AVX2 0
#endif

#include "Errors.h"
#include "Messages.h"
#include "Platform.h"

namespace pelmora {

namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
// A sequence that is a valid beginning but ends with the bytes at hand.
constexpr std::size_t kCut = static_cast<std::size_t>(-1);
// The UTF-8 bytes a stage or an in-place decoding converts at a time.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// Returns the length of the UTF-8 sequence at `p` (`avail` bytes at hand, at least 1): 1 to 4,
// 0 when it is no UTF-8 (overlong forms and surrogates included), kCut when it is a valid
// beginning that `avail` ends.
std::size_t Sequence(const unsigned char* p, std::size_t avail) noexcept {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    length = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3;
    if (c == 0xe0) low = 0xa0;
    if (c == 0xed) high = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4;
    if (c == 0xf0) low = 0x90;
    if (c == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (k == avail) return kCut;
    const unsigned char b = p[k];
    if (k == 1 ? (b < low || b > high) : (b & 0xc0) != 0x80) return 0;
  }
  return length;
}

char32_t CodePoint(const unsigned char* p, std::size_t length) noexcept {
  if (length == 1) return p[0];
  char32_t value = p[0] & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (p[k] & 0x3f);
  return value;
}

// Characters that no code page 932 text holds, though one system's table gives them a code:
// glibc turns the yen sign and the overline into the ASCII backslash and tilde, and drops the
// tag characters; Windows keeps single bytes for U+0080 and four private-use characters.
// Refused on both, so that both builds read a text alike. Code page 932 has no character
// beyond the Basic Multilingual Plane.
bool HasNoForm(char32_t c) noexcept {
  return c >= 0x10000 || c == 0x80 || c == 0xa5 || c == 0x203e || (c >= 0xf8f0 && c <= 0xf8f3);
}

std::string CodePointText(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

}  // namespace

bool IsUtf8Source(std::string_view head) noexcept {
  if (head.substr(0, kByteOrderMark.size()) == kByteOrderMark) return true;
  const std::size_t end = head.find_first_of("\r\n");
  const bool lineEnded = end != std::string_view::npos;
  const std::string_view line = lineEnded ? head.substr(0, end) : head;
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  bool multiByte = false;
  for (std::size_t i = 0; i < line.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = Sequence(p + i, line.size() - i);
    // A line end inside a sequence makes it no UTF-8; the end of the head does not.
    if (length == kCut) return !lineEnded;
    if (length == 0) return false;
    multiByte = true;
    i += length;
  }
  return multiByte;
}

std::size_t TUtf8Decoder::Decode(std::string_view input, bool last, char* out) {
  std::size_t written = 0;
  if (carried_ != 0) {
    // The sequence split off the last piece is completed from this one.
    const auto lead = static_cast<unsigned char>(carry_[0]);
    const std::size_t need = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    while (carried_ < need && !input.empty()) {
      carry_[carried_++] = input.front();
      input.remove_prefix(1);
    }
    if (carried_ < need && !last) return 0;
    const std::string_view whole(carry_, carried_);
    carried_ = 0;
    written = DecodeWhole(whole, out);
  }
  std::size_t cut = input.size();
  if (!last) {
    const auto* p = reinterpret_cast<const unsigned char*>(input.data());
    for (std::size_t k = 1; k <= std::min<std::size_t>(3, input.size()); ++k) {
      const unsigned char b = p[input.size() - k];
      if (b < 0x80) break;
      if (b >= 0xc0) {
        if (Sequence(p + input.size() - k, k) == kCut) cut = input.size() - k;
        break;
      }
    }
  }
  written += DecodeWhole(input.substr(0, cut), out + written);
  carried_ = input.size() - cut;
  if (carried_ != 0) std::memcpy(carry_, input.data() + cut, carried_);
  return written;
}

std::size_t TUtf8Decoder::DecodeWhole(std::string_view input, char* out) {
  if (input.empty()) return 0;
  if (atStart_) {
    atStart_ = false;
    if (input.substr(0, kByteOrderMark.size()) == kByteOrderMark) input.remove_prefix(kByteOrderMark.size());
  }
  const std::int64_t startLine = line_;
  const bool startAfterCr = afterCr_;
  const auto* p = reinterpret_cast<const unsigned char*>(input.data());
  // Lines are counted as the source's lines are split: CR, LF and CR LF each end one.
  auto countLines = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (p[i] == '\r') {
        ++line_;
        afterCr_ = true;
      } else {
        if (p[i] == '\n' && !afterCr_) ++line_;
        afterCr_ = false;
      }
    }
  };
  for (std::size_t i = 0; i < input.size();) {
    if (p[i] < 0x80) {
      countLines(i, i + 1);
      ++i;
      continue;
    }
    afterCr_ = false;
    const std::size_t length = Sequence(p + i, input.size() - i);
    if (length == 0 || length == kCut) Refuse(input, i, true);
    if (HasNoForm(CodePoint(p + i, length))) Refuse(input, i, false);
    i += length;
  }
  std::size_t unmapped = 0;
  const std::size_t written = platform::Utf8ToCp932(input, out, unmapped);
  if (unmapped != input.size()) {
    line_ = startLine;
    afterCr_ = startAfterCr;
    countLines(0, unmapped);
    Refuse(input, unmapped, false);
  }
  return written;
}

void TUtf8Decoder::Refuse(std::string_view input, std::size_t at, bool invalid) const {
  const auto line = static_cast<std::size_t>(line_);
  if (invalid) throw EFOpenError(MsgInvalidUtf8(displayName_, line));
  const auto* p = reinterpret_cast<const unsigned char*>(input.data()) + at;
  const std::size_t length = Sequence(p, input.size() - at);
  const char32_t c = length == 0 || length == kCut ? 0 : CodePoint(p, length);
  throw EFOpenError(MsgNoCp932Form(displayName_, line, CodePointText(c)));
}

TUtf8TextStream::TUtf8TextStream(ITextStream& utf8, std::string displayName)
    : utf8_(utf8), decoder_(std::move(displayName)) {}

std::size_t TUtf8TextStream::Read(char* buffer, std::size_t size) {
  while (given_ == ready_) {
    if (ended_) return 0;
    if (in_.empty()) {
      in_.resize(kBlockBytes);
      out_.resize(kBlockBytes + TUtf8Decoder::kCarried);
    }
    const std::size_t got = utf8_.Read(in_.data(), in_.size());
    ended_ = got == 0;
    ready_ = decoder_.Decode(std::string_view(in_.data(), got), ended_, out_.data());
    given_ = 0;
  }
  const std::size_t n = std::min(size, ready_ - given_);
  std::memcpy(buffer, out_.data() + given_, n);
  given_ += n;
  return n;
}

std::size_t DecodeUtf8InPlace(char* text, std::size_t size, const std::string& displayName) {
  TUtf8Decoder decoder(displayName);
  std::vector<char> piece(std::min(size, kBlockBytes) + TUtf8Decoder::kCarried);
  // No character takes more bytes in code page 932 than in UTF-8, so what is written never
  // reaches bytes not yet read.
  std::size_t read = 0;
  std::size_t written = 0;
  while (read < size) {
    const std::size_t n = std::min(kBlockBytes, size - read);
    const std::size_t got = decoder.Decode(std::string_view(text + read, n), read + n == size, piece.data());
    read += n;
    std::memcpy(text + written, piece.data(), got);
    written += got;
  }
  return written;
}

namespace {

// What the quick pass looks at in a word of 64 bytes, a bit for each byte (bit i for byte i).
// Bits 7, 6 and 5 of the bytes tell most classes apart, so they are taken as they are.
struct TWordBits {
  std::uint64_t high = 0;  // bit 7: 0x80 and above
  std::uint64_t bit6 = 0;
  std::uint64_t bit5 = 0;
  std::uint64_t odd = 0;   // 0x7F, 0x80 and 0xA0
  std::uint64_t extreme = 0;  // not 0: a NUL or a byte of 0xFD and above is in the word
};

// The state of the quick pass between words: the next byte is a second byte, the last byte
// was above 0x7F.
struct TQuickState {
  bool open = false;
  bool high = false;
};

// The second bytes among the bytes of a word: within a run of bytes in a lead byte's range
// that starts a character, every other byte is a second byte, and the byte after a run of
// odd length is one too. `open` says the word's first byte is a second byte, and is set to
// whether the byte after the word is. The pairing of escapes in a run of backslashes is the
// same problem, and this its usual answer.
inline std::uint64_t SecondBytes(std::uint64_t lead, bool& open) noexcept {
  constexpr std::uint64_t kEven = 0x5555555555555555u;
  const std::uint64_t carried = open ? 1 : 0;
  lead &= ~carried;
  const std::uint64_t follows = (lead << 1) | carried;
  const std::uint64_t oddStarts = lead & ~kEven & ~follows;
  const std::uint64_t sum = oddStarts + lead;
  open = sum < lead;
  return (kEven ^ (sum << 1)) & follows;
}

// Returns whether the word of `size` bytes (1 to 64; bits past them describe a filler of no
// class) surely holds nothing wrong and leaves no line open that could be UTF-8; then moves
// `state` past it. Otherwise the word is to be followed byte by byte.
//  - A byte that no character holds is a second byte below 0x40 or of 0x7F, a byte of 0x80 or
//    0xA0 that is no second byte, or one of 0xFD and above anywhere.
//  - A line that is UTF-8 begins each run of bytes above 0x7F with a byte of 0xC0 and above
//    and a byte of 0x80..0xBF after it. Code page 932 text begins its runs with bytes of
//    0x81..0x9F nearly always, so a line that holds such a run is no UTF-8, and the lines
//    that hold no run start need no look.
inline bool QuickWord(const TWordBits& w, std::size_t size, TQuickState& state) noexcept {
  const std::uint64_t lastBit = std::uint64_t{1} << (size - 1);
  // The lead range 0x81..0x9F and 0xE0..0xFC is the bytes above 0x7F whose bits 6 and 5
  // agree, but for 0x80 and 0xFD..0xFF, which the test below refuses anyway: a byte that
  // no lead byte holds changes the pairing only after itself.
  bool open = state.open;
  const std::uint64_t second = SecondBytes(w.high & ~(w.bit6 ^ w.bit5), open);
  const std::uint64_t starts = w.high & ~((w.high << 1) | (state.high ? 1 : 0));
  const std::uint64_t continuation = w.high & ~w.bit6;
  // The byte after the word is not known: it may continue a sequence.
  const std::uint64_t utf8 = starts & w.bit6 & ((continuation >> 1) | lastBit);
  // What no second byte can be (0x00..0x3F and 0x7F) and what only a second byte can be
  // (0x80 and 0xA0), told apart by bit 7.
  const std::uint64_t odd = w.odd | ~(w.high | w.bit6);
  if (((odd & (second ^ w.high)) | utf8 | w.extreme) != 0) return false;
  state.open = size == 64 ? open : ((second >> size) & 1) != 0;
  state.high = (w.high & lastBit) != 0;
  return true;
}

// QuickWord over a whole word whose bytes are known to hold no NUL and none of 0xFD and
// above, from the word's bits 7, 6 and 5 and its bytes of 0x7F, 0x80 and 0xA0; `open` and
// `high` (0 or 1) as in TQuickState. The same steps, kept in whole registers.
inline bool LeanWord(std::uint64_t h, std::uint64_t bit6, std::uint64_t bit5, std::uint64_t odd, std::uint64_t& open,
                     std::uint64_t& high) noexcept {
  constexpr std::uint64_t kEven = 0x5555555555555555u;
  const std::uint64_t lead = h & ~(bit6 ^ bit5) & ~open;
  const std::uint64_t follows = (lead << 1) | open;
  const std::uint64_t sum = (lead & ~kEven & ~follows) + lead;
  const std::uint64_t second = (kEven ^ (sum << 1)) & follows;
  const std::uint64_t starts = h & ~((h << 1) | high);
  const std::uint64_t utf8 = starts & bit6 & (((h & ~bit6) >> 1) | (std::uint64_t{1} << 63));
  if ((((odd | ~(h | bit6)) & (second ^ h)) | utf8) != 0) return false;
  open = sum < lead ? 1 : 0;
  high = h >> 63;
  return true;
}

// The classes of the 64 bytes at `p`, byte by byte, for processors without SSE2.
inline TWordBits ByteBits(const unsigned char* p) noexcept {
  TWordBits w;
  for (unsigned i = 0; i < 64; ++i) {
    const unsigned c = p[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c & 0x80) w.high |= bit;
    if (c & 0x40) w.bit6 |= bit;
    if (c & 0x20) w.bit5 |= bit;
    if (c == 0x7f || c == 0x80 || c == 0xa0) w.odd |= bit;
    if (c == 0 || c >= 0xfd) w.extreme = 1;
  }
  return w;
}

#if defined(__SSE2__)
// The classes of the 64 bytes at `p` but for the NUL and the bytes of 0xFD and above, which
// are left in `top` as the bytes of 0xFC and above, less one.
inline TWordBits Sse2Planes(const unsigned char* p, __m128i& top) noexcept {
  const __m128i del = _mm_set1_epi8(0x7f);
  const __m128i noBit5 = _mm_set1_epi8(static_cast<char>(0xdf));
  const __m128i x80 = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i one = _mm_set1_epi8(1);
  TWordBits w;
  for (unsigned k = 0; k < 4; ++k) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto bits = [k](__m128i v) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << (16 * k);
    };
    w.high |= bits(b);
    w.bit6 |= bits(_mm_add_epi8(b, b));
    w.bit5 |= bits(_mm_slli_epi16(b, 2));
    w.odd |= bits(_mm_or_si128(_mm_cmpeq_epi8(b, del), _mm_cmpeq_epi8(_mm_and_si128(b, noBit5), x80)));
    top = _mm_max_epu8(top, _mm_sub_epi8(b, one));
  }
  return w;
}

inline bool Sse2Extreme(__m128i top) noexcept {
  const __m128i fc = _mm_set1_epi8(static_cast<char>(0xfc));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(top, fc), top)) != 0;
}

inline TWordBits Sse2Bits(const unsigned char* p) noexcept {
  __m128i top = _mm_setzero_si128();
  TWordBits w = Sse2Planes(p, top);
  w.extreme = Sse2Extreme(top) ? 1 : 0;
  return w;
}
#endif

// The quick pass over the whole words of the `size` bytes at `p`: returns the bytes passed,
// up to the first word that is to be followed byte by byte.
// (The state is kept in a local, which the bytes read cannot alias.)
std::size_t QuickBytesByWord(const unsigned char* p, std::size_t size, TQuickState& state) noexcept {
  TQuickState local = state;
  std::size_t at = 0;
  for (; size - at >= 64; at += 64) {
#if defined(__SSE2__)
    if (!QuickWord(Sse2Bits(p + at), 64, local)) break;
#else
    if (!QuickWord(ByteBits(p + at), 64, local)) break;
#endif
  }
  state = local;
  return at;
}

// The same, with the NUL and the bytes of 0xFD and above, which are rare, looked for once for
// all the words: where there is one, the words are passed again one by one.
std::size_t QuickBytes(const unsigned char* p, std::size_t size, TQuickState& state) noexcept {
#if defined(__SSE2__)
  std::uint64_t open = state.open ? 1 : 0;
  std::uint64_t high = state.high ? 1 : 0;
  __m128i top = _mm_setzero_si128();
  const unsigned char* q = p;
  const unsigned char* const last = p + size / 64 * 64;
  for (; q != last; q += 64) {
    const TWordBits w = Sse2Planes(q, top);
    if (!LeanWord(w.high, w.bit6, w.bit5, w.odd, open, high)) break;
  }
  if (Sse2Extreme(top)) return QuickBytesByWord(p, size, state);
  state.open = open != 0;
  state.high = high != 0;
  return static_cast<std::size_t>(q - p);
#else
  return QuickBytesByWord(p, size, state);
#endif
}

std::size_t QuickBytesByByte(const unsigned char* p, std::size_t size, TQuickState& state) noexcept {
  TQuickState local = state;
  std::size_t at = 0;
  for (; size - at >= 64 && QuickWord(ByteBits(p + at), 64, local); at += 64) {
  }
  state = local;
  return at;
}

#if PELMORA_CP932_AVX2
// Lambdas would not take the function's target: the helpers are functions of their own.
__attribute__((target("avx2,bmi"))) inline std::uint64_t Avx2Mask(__m256i lo, __m256i hi) noexcept {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(lo))) |
         static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(hi))) << 32;
}

__attribute__((target("avx2,bmi"))) inline __m256i Avx2Odd(__m256i v) noexcept {
  const __m256i del = _mm256_set1_epi8(0x7f);
  const __m256i noBit5 = _mm256_set1_epi8(static_cast<char>(0xdf));
  const __m256i x80 = _mm256_set1_epi8(static_cast<char>(0x80));
  return _mm256_or_si256(_mm256_cmpeq_epi8(v, del), _mm256_cmpeq_epi8(_mm256_and_si256(v, noBit5), x80));
}

__attribute__((target("avx2,bmi"))) inline TWordBits Avx2Bits(const unsigned char* p) noexcept {
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  TWordBits w;
  w.high = Avx2Mask(a, b);
  w.bit6 = Avx2Mask(_mm256_slli_epi16(a, 1), _mm256_slli_epi16(b, 1));
  w.bit5 = Avx2Mask(_mm256_slli_epi16(a, 2), _mm256_slli_epi16(b, 2));
  w.odd = Avx2Mask(Avx2Odd(a), Avx2Odd(b));
  const __m256i top = _mm256_max_epu8(_mm256_sub_epi8(a, one), _mm256_sub_epi8(b, one));
  const __m256i fc = _mm256_set1_epi8(static_cast<char>(0xfc));
  w.extreme = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(top, fc), top)));
  return w;
}

// The quick pass 32 bytes at a time, word by word as QuickBytesByWord.
__attribute__((target("avx2,bmi"))) std::size_t QuickBytesAvx2ByWord(const unsigned char* p, std::size_t size,
                                                                 TQuickState& state) noexcept {
  TQuickState local = state;
  std::size_t at = 0;
  for (; size - at >= 64 && QuickWord(Avx2Bits(p + at), 64, local); at += 64) {
  }
  state = local;
  return at;
}

__attribute__((target("avx2,bmi"))) std::size_t QuickBytesAvx2(const unsigned char* p, std::size_t size,
                                                           TQuickState& state) noexcept {
  const __m256i one = _mm256_set1_epi8(1);
  std::uint64_t open = state.open ? 1 : 0;
  std::uint64_t high = state.high ? 1 : 0;
  // As in QuickBytes, the NUL and the bytes of 0xFD and above are looked for once for all
  // the words, less one, as the bytes of 0xFC and above.
  __m256i top = _mm256_setzero_si256();
  const unsigned char* q = p;
  const unsigned char* const last = p + size / 64 * 64;
  for (; q != last; q += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
    top = _mm256_max_epu8(top, _mm256_max_epu8(_mm256_sub_epi8(a, one), _mm256_sub_epi8(b, one)));
    const std::uint64_t h = Avx2Mask(a, b);
    const std::uint64_t bit6 = Avx2Mask(_mm256_add_epi8(a, a), _mm256_add_epi8(b, b));
    const std::uint64_t bit5 = Avx2Mask(_mm256_slli_epi16(a, 2), _mm256_slli_epi16(b, 2));
    const std::uint64_t odd = Avx2Mask(Avx2Odd(a), Avx2Odd(b));
    if (!LeanWord(h, bit6, bit5, odd, open, high)) break;
  }
  const __m256i fc = _mm256_set1_epi8(static_cast<char>(0xfc));
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(top, fc), top)) != 0) {
    return QuickBytesAvx2ByWord(p, size, state);
  }
  state.open = open != 0;
  state.high = high != 0;
  return static_cast<std::size_t>(q - p);
}
#endif

using TQuickPass = std::size_t (*)(const unsigned char*, std::size_t, TQuickState&) noexcept;

TQuickPass BestQuickPass() noexcept {
#if PELMORA_CP932_AVX2
  // Chosen by a static initializer, which may run before the runtime's own look at the
  // processor.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi")) return QuickBytesAvx2;
#endif
  return QuickBytes;
}

std::atomic<TQuickPass> quickPass{BestQuickPass()};

constexpr bool IsCp932Lead(unsigned char c) noexcept { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }

// The line ends among the `size` bytes at `p`, as SplitSourceLines counts them: CR, LF and
// CR LF each end one; `before` is the byte before them.
std::size_t LineEnds(const unsigned char* p, std::size_t size, unsigned char before) noexcept {
  std::size_t count = 0;
  std::size_t at = 0;
#if defined(__SSE2__)
  // Counted in byte lanes, not by popcount, which the baseline x86-64 has no instruction for.
  // The first byte is left to the walk below, so that each load has the byte before it.
  if (size > 16) {
    count += p[0] == '\r' || (p[0] == '\n' && before != '\r') ? 1 : 0;
    at = 1;
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (size - at >= 16) {
      __m128i lanes = zero;  // at most 255 a lane before they are summed
      for (unsigned round = 0; round < 255 && size - at >= 16; ++round, at += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at - 1));
        const __m128i lfAfterCr = _mm_and_si128(_mm_cmpeq_epi8(b, lf), _mm_cmpeq_epi8(previous, cr));
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(b, cr), _mm_andnot_si128(lfAfterCr, _mm_cmpeq_epi8(b, lf)));
        lanes = _mm_sub_epi8(lanes, ends);
      }
      const __m128i sums = _mm_sad_epu8(lanes, zero);
      count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
  }
#endif
  bool afterCr = at == 0 ? before == '\r' : p[at - 1] == '\r';
  for (; at < size; ++at) {
    if (p[at] == '\r' || (p[at] == '\n' && !afterCr)) ++count;
    afterCr = p[at] == '\r';
  }
  return count;
}

std::string ByteText(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(c));
  return text;
}

}  // namespace

void TCp932Checker::UsePath(TPath path) noexcept {
  switch (path) {
    case TPath::best:
      quickPass = BestQuickPass();
      break;
    case TPath::sse2:
      quickPass = QuickBytes;
      break;
    case TPath::bytes:
      quickPass = QuickBytesByByte;
      break;
  }
}

void TCp932Checker::Check(std::string_view piece, bool last) {
  if (stopped_) return;
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  const TQuickPass quick = quickPass.load(std::memory_order_relaxed);
  known_ = 0;
  for (std::size_t at = 0; at < size;) {
    if (!exact_) {
      TQuickState state{open_, lastHigh_};
      at += quick(p + at, size - at, state);
      if (at < size && size - at < 64) {
        // The last bytes, in a word filled past them with a byte of no class.
        alignas(32) unsigned char padded[64];
        std::memset(padded, 'a', sizeof padded);
        std::memcpy(padded, p + at, size - at);
        if (QuickWord(ByteBits(padded), size - at, state)) at = size;
      }
      open_ = state.open;
      lastHigh_ = state.high;
      if (at == size) break;
      Settle(p, at);
      exact_ = true;
    }
    const std::size_t to = std::min(size, at + 64);
    Follow(piece, at, to);
    if (stopped_) return;
    at = to;
    lastHigh_ = p[at - 1] >= 0x80;
    if (utf8_ != TUtf8::live && faultSize_ == 0) {
      exact_ = false;
      known_ = at;
    }
  }
  if (!last) {
    if (!exact_) Settle(p, size);
    line_ += static_cast<std::int64_t>(LineEnds(p, size, before_));
    if (size != 0) before_ = p[size - 1];
    return;
  }
  // A lead byte last in the text has no second byte.
  if (open_ && faultSize_ == 0) {
    fault_[0] = size != 0 ? p[size - 1] : before_;
    faultSize_ = 1;
  }
  const bool mixed = exact_ && utf8_ == TUtf8::live && need_ == 0;
  if (mixed || faultSize_ != 0) Refuse(piece, size, mixed);
  stopped_ = true;
}

// Sets the UTF-8 state of the line at byte `at` of the piece, which the quick pass has
// reached from byte known_, where it was last set: a line that holds a byte above 0x7F is
// then no UTF-8, since the quick pass leaves none open that could be.
void TCp932Checker::Settle(const unsigned char* p, std::size_t at) noexcept {
  bool high = false;
  std::size_t i = at;
  for (; i > known_; --i) {
    const unsigned char c = p[i - 1];
    if (c == '\r' || c == '\n') break;
    high = high || c >= 0x80;
  }
  const bool lineStart = i > known_;
  utf8_ = high || (!lineStart && utf8_ == TUtf8::dead) ? TUtf8::dead : TUtf8::clean;
  need_ = 0;
  low_ = 0x80;
  top_ = 0xbf;
  known_ = at;
}

// Follows bytes [from, to) of the piece one by one, as the reference walk of each line does.
void TCp932Checker::Follow(std::string_view piece, std::size_t from, std::size_t to) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  for (std::size_t i = from; i < to; ++i) {
    const unsigned char c = p[i];
    // The line of a NUL is never finished: the NUL refuses the text at that line.
    if (c == 0) {
      stopped_ = true;
      return;
    }
    const unsigned char before = i == 0 ? before_ : p[i - 1];
    if (open_) {
      open_ = false;
      if ((c < 0x40 || c == 0x7f || c >= 0xfd) && faultSize_ == 0) {
        fault_[0] = before;
        fault_[1] = c;
        faultSize_ = c == '\r' || c == '\n' ? 1 : 2;  // a line end is not shown
      }
    } else if (IsCp932Lead(c)) {
      open_ = true;
    } else if ((c == 0x80 || c == 0xa0 || c >= 0xfd) && faultSize_ == 0) {
      fault_[0] = c;
      faultSize_ = 1;
    }
    if (utf8_ != TUtf8::dead) {
      if (need_ != 0) {
        if (c < low_ || c > top_) {
          utf8_ = TUtf8::dead;
          need_ = 0;
        } else {
          --need_;
        }
        low_ = 0x80;
        top_ = 0xbf;
      } else if (c >= 0x80) {
        utf8_ = TUtf8::live;
        if (c >= 0xc2 && c <= 0xdf) {
          need_ = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
          need_ = 2;
          if (c == 0xe0) low_ = 0xa0;
          if (c == 0xed) top_ = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
          need_ = 3;
          if (c == 0xf0) low_ = 0x90;
          if (c == 0xf4) top_ = 0x8f;
        } else {
          utf8_ = TUtf8::dead;
        }
      }
    }
    // The LF of a CR LF ends no line of its own.
    if (c == '\r' || (c == '\n' && before != '\r')) {
      const bool mixed = utf8_ == TUtf8::live;  // a sequence cut by the line end made it dead
      if (mixed || faultSize_ != 0) {
        Refuse(piece, i, mixed);
        return;
      }
      utf8_ = TUtf8::clean;
    }
  }
}

// Refuses the text at the line of byte `at` of the piece (its end).
void TCp932Checker::Refuse(std::string_view piece, std::size_t at, bool mixed) {
  TCp932Fault fault;
  fault.line = static_cast<std::size_t>(line_) +
               LineEnds(reinterpret_cast<const unsigned char*>(piece.data()), at, before_);
  fault.mixed = mixed;
  if (!mixed) {
    fault.bytes = ByteText(fault_[0]);
    if (faultSize_ == 2) fault.bytes.append(" ").append(ByteText(fault_[1]));
  }
  stopped_ = true;
  if (found_ == nullptr) throw EFOpenError(fault.Message(displayName_));
  *found_ = std::move(fault);
}

std::string TCp932Fault::Message(std::string_view displayName, std::size_t linesBefore) const {
  return mixed ? MsgMixedEncodings(displayName, linesBefore + line)
               : MsgNoCp932Character(displayName, linesBefore + line, bytes);
}

TCp932Fault TCp932Checker::Find(std::string_view text) {
  TCp932Fault fault;
  TCp932Checker checker{std::string()};
  checker.found_ = &fault;
  checker.Check(text, true);
  return fault;
}

std::size_t TCp932TextStream::Read(char* buffer, std::size_t size) {
  if (ended_) return 0;
  const std::size_t got = text_.Read(buffer, size);
  ended_ = got == 0;
  checker_.Check(std::string_view(buffer, got), ended_);
  return got;
}

bool IsUtf16Source(std::string_view head, bool& bigEndian) noexcept {
  if (head.substr(0, 2) == "\xff\xfe") {
    bigEndian = false;
    return true;
  }
  if (head.substr(0, 2) == "\xfe\xff") {
    bigEndian = true;
    return true;
  }
  return false;
}

TUtf16TextStream::TUtf16TextStream(ITextStream& utf16, bool bigEndian, std::string displayName)
    : utf16_(utf16), bigEndian_(bigEndian), displayName_(std::move(displayName)) {}

void TUtf16TextStream::Refuse() const {
  throw EFOpenError(MsgInvalidUtf16(displayName_, static_cast<std::size_t>(line_)));
}

std::size_t TUtf16TextStream::Read(char* buffer, std::size_t size) {
  try {
    while (given_ == ready_) {
      if (ended_) return 0;
      if (in_.empty()) {
        in_.resize(kBlockBytes);
        out_.resize(kBlockBytes / 2 * 3 + 4);
      }
      const std::size_t got = utf16_.Read(in_.data() + carried_, in_.size() - carried_);
      ended_ = got == 0;
      const std::size_t have = carried_ + got;
      const auto* p = reinterpret_cast<const unsigned char*>(in_.data());
      auto* out = reinterpret_cast<unsigned char*>(out_.data());
      std::size_t n = 0;
      std::size_t i = 0;
      if (atStart_ && have >= 2) {
        atStart_ = false;
        i = 2;  // the mark
      }
      for (; i + 1 < have; i += 2) {
        const char32_t unit = bigEndian_ ? (char32_t{p[i]} << 8) | p[i + 1] : p[i] | (char32_t{p[i + 1]} << 8);
        char32_t c = unit;
        if (high_ != 0) {
          if (unit < 0xdc00 || unit > 0xdfff) Refuse();
          c = 0x10000 + ((high_ - 0xd800) << 10) + (unit - 0xdc00);
          high_ = 0;
        } else if (unit >= 0xd800 && unit <= 0xdbff) {
          high_ = unit;
          continue;
        } else if (unit >= 0xdc00 && unit <= 0xdfff) {
          Refuse();
        }
        // Lines are counted as the source's lines are split: CR, LF and CR LF each end one.
        if (c == '\r') {
          ++line_;
        } else if (c == '\n' && !afterCr_) {
          ++line_;
        }
        afterCr_ = c == '\r';
        if (c < 0x80) {
          out[n++] = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
          out[n++] = static_cast<unsigned char>(0xc0 | (c >> 6));
          out[n++] = static_cast<unsigned char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
          out[n++] = static_cast<unsigned char>(0xe0 | (c >> 12));
          out[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3f));
          out[n++] = static_cast<unsigned char>(0x80 | (c & 0x3f));
        } else {
          out[n++] = static_cast<unsigned char>(0xf0 | (c >> 18));
          out[n++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3f));
          out[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3f));
          out[n++] = static_cast<unsigned char>(0x80 | (c & 0x3f));
        }
      }
      carried_ = have - i;
      if (carried_ != 0) in_[0] = in_[i];
      // A text that ends within a code unit, or between the halves of a pair, is cut.
      if (ended_ && (carried_ != 0 || high_ != 0)) Refuse();
      given_ = 0;
      ready_ = n;
    }
    const std::size_t n = std::min(size, ready_ - given_);
    std::memcpy(buffer, out_.data() + given_, n);
    given_ += n;
    return n;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

bool Utf8NameToCp932(std::string_view utf8, std::string& cp932) {
  cp932.resize(utf8.size() + TUtf8Decoder::kCarried);
  try {
    TUtf8Decoder decoder{std::string()};
    cp932.resize(decoder.Decode(utf8, true, cp932.data()));
    return true;
  } catch (const EFOpenError&) {
    cp932.clear();
    return false;
  }
}

}  // namespace pelmora
