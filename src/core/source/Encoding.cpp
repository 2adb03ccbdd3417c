#include "Encoding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

// A bit for each byte of a word of up to 64 bytes, of the classes the code page 932 check
// looks at; bits past the word are clear.
struct TCp932Masks {
  std::uint64_t lead = 0;      // in a lead byte's range, 0x81..0x9F or 0xE0..0xFC
  std::uint64_t badTrail = 0;  // no second byte: below 0x40, 0x7F, 0xFD..0xFF
  std::uint64_t badAlone = 0;  // no character by itself: 0x80, 0xA0, 0xFD..0xFF
  std::uint64_t high = 0;      // above 0x7F
  std::uint64_t utf8Lead = 0;  // 0xC0 and above, which no UTF-8 sequence continues with
  std::uint64_t lineEnd = 0;   // CR or LF
};

// `p` has 64 bytes to read, of which the first `size` are the word's.
inline TCp932Masks Cp932Masks(const unsigned char* p, std::size_t size) noexcept {
  TCp932Masks m;
#if defined(__SSE2__)
  const __m128i flip = _mm_set1_epi8(0x20);
  const __m128i toSigned = _mm_set1_epi8(-0x21);
  const __m128i leadLimit = _mm_set1_epi8(-68);
  const __m128i xdf = _mm_set1_epi8(static_cast<char>(0xdf));
  const __m128i x80 = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i xc0 = _mm_set1_epi8(static_cast<char>(0xc0));
  const __m128i xfd = _mm_set1_epi8(static_cast<char>(0xfd));
  const __m128i x3f = _mm_set1_epi8(0x3f);
  const __m128i x7f = _mm_set1_epi8(0x7f);
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (unsigned k = 0; k < 4; ++k) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto bits = [k](__m128i match) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(match))) << (16 * k);
    };
    // Lead bytes are one range once bit 5 is flipped: 0xA1..0xDC, moved down by 0x21 the
    // signed range -128..-69.
    m.lead |= bits(_mm_cmplt_epi8(_mm_add_epi8(_mm_xor_si128(b, flip), toSigned), leadLimit));
    const __m128i beyond = _mm_cmpeq_epi8(_mm_max_epu8(b, xfd), b);  // 0xFD and above
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(b, x3f), b);     // 0x3F and below
    m.badTrail |= bits(_mm_or_si128(_mm_or_si128(low, _mm_cmpeq_epi8(b, x7f)), beyond));
    // 0x80 and 0xA0 are the bytes that are 0x80 without bit 5.
    m.badAlone |= bits(_mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(b, xdf), x80), beyond));
    m.high |= bits(b);
    m.utf8Lead |= bits(_mm_cmpeq_epi8(_mm_max_epu8(b, xc0), b));
    m.lineEnd |= bits(_mm_or_si128(_mm_cmpeq_epi8(b, cr), _mm_cmpeq_epi8(b, lf)));
  }
  if (size < 64) {
    const std::uint64_t inside = (std::uint64_t{1} << size) - 1;
    m.lead &= inside;
    m.badTrail &= inside;
    m.badAlone &= inside;
    m.high &= inside;
    m.utf8Lead &= inside;
    m.lineEnd &= inside;
  }
#else
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned c = p[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if ((c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc)) m.lead |= bit;
    if (c < 0x40 || c == 0x7f || c >= 0xfd) m.badTrail |= bit;
    if (c == 0x80 || c == 0xa0 || c >= 0xfd) m.badAlone |= bit;
    if (c >= 0x80) m.high |= bit;
    if (c >= 0xc0) m.utf8Lead |= bit;
    if (c == '\r' || c == '\n') m.lineEnd |= bit;
  }
#endif
  return m;
}

// The second bytes among the bytes of a word: within a run of bytes in a lead byte's range
// that starts a character, every other byte is a second byte, and the byte after a run of
// odd length is one too. `open` says the word's first byte is a second byte, and is set to
// whether the byte after the word is. The pairing of escapes in a run of backslashes is the
// same problem, and this its usual answer.
std::uint64_t SecondBytes(std::uint64_t lead, bool& open) noexcept {
  constexpr std::uint64_t kEven = 0x5555555555555555u;
  const std::uint64_t carried = open ? 1 : 0;
  lead &= ~carried;
  const std::uint64_t follows = (lead << 1) | carried;
  const std::uint64_t oddStarts = lead & ~kEven & ~follows;
  const std::uint64_t sum = oddStarts + lead;
  open = sum < lead;
  return (kEven ^ (sum << 1)) & follows;
}

std::string ByteText(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(c));
  return text;
}

}  // namespace

void TCp932Checker::Check(std::string_view piece, bool last) {
  if (stopped_) return;
  // The line of a NUL is never finished: the NUL refuses the text at that line.
  const std::size_t nul = piece.find('\0');
  const std::size_t checked = nul == std::string_view::npos ? piece.size() : nul;
  std::size_t at = 0;
  for (; checked - at >= 64 && !stopped_; at += 64) CheckWord(piece.data() + at, 64);
  if (at < checked && !stopped_) {
    // The last bytes, in a word filled past them with a byte of no class.
    alignas(16) char padded[64];
    std::memset(padded, 'a', sizeof padded);
    std::memcpy(padded, piece.data() + at, checked - at);
    CheckWord(padded, checked - at);
  }
  if (nul != std::string_view::npos || stopped_) {
    stopped_ = true;
    return;
  }
  if (!last) return;
  // A lead byte last in the text has no second byte.
  if (leadOpen_ && faultSize_ == 0) {
    fault_[0] = lastByte_;
    faultSize_ = 1;
  }
  leadOpen_ = false;
  FinishLine();
  stopped_ = true;
}

void TCp932Checker::CheckWord(const char* word, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(word);
  const TCp932Masks m = Cp932Masks(p, size);
  const unsigned char before = lastByte_;
  bool open = leadOpen_;
  const std::uint64_t second = SecondBytes(m.lead, open);
  leadOpen_ = size == 64 ? open : ((second >> size) & 1) != 0;
  lastByte_ = p[size - 1];
  const std::uint64_t faults = (second & m.badTrail) | (~second & m.badAlone);
  // No UTF-8 for sure: a byte that continues a sequence after one below 0x80, or one below
  // 0x80 after a byte that begins a sequence. Code page 932 text holds one in nearly every
  // line, so the sequences are followed byte by byte only in a line without one.
  const std::uint64_t continuation = m.high & ~m.utf8Lead;
  const std::uint64_t highBefore = (m.high << 1) | (before >= 0x80 ? 1 : 0);
  const std::uint64_t leadBefore = (m.utf8Lead << 1) | (before >= 0xc0 ? 1 : 0);
  const std::uint64_t noUtf8 = (continuation & ~highBefore) | (~m.high & leadBefore);
  std::uint64_t ends = m.lineEnd;
  std::size_t from = 0;
  for (;;) {
    const bool ended = ends != 0;
    const std::size_t end = ended ? static_cast<std::size_t>(__builtin_ctzll(ends)) : size - 1;
    // The bytes of the line in this word, its line end included.
    const std::uint64_t span = (end == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << end) - 1) & (~std::uint64_t{0} << from);
    if ((faults & span) != 0 && faultSize_ == 0) {
      const auto at = static_cast<std::size_t>(__builtin_ctzll(faults & span));
      if ((second >> at) & 1) {
        fault_[0] = at == 0 ? before : p[at - 1];
        fault_[1] = p[at];
        faultSize_ = ((m.lineEnd >> at) & 1) != 0 ? 1 : 2;  // a line end is not shown
      } else {
        fault_[0] = p[at];
        faultSize_ = 1;
      }
    }
    const std::uint64_t highInLine = m.high & span;
    high_ = high_ || highInLine != 0;
    if (!notUtf8_) {
      if ((noUtf8 & span) != 0) {
        notUtf8_ = true;
      } else if (need_ != 0 || highInLine != 0) {
        RunUtf8(p, need_ != 0 ? from : static_cast<std::size_t>(__builtin_ctzll(highInLine)), ended ? end : size);
      }
    }
    if (!ended) return;
    // The LF of a CR LF ends no line of its own.
    const bool crLf = p[end] == '\n' && (end == 0 ? before == '\r' : p[end - 1] == '\r');
    if (!crLf) {
      if (faultSize_ != 0 || (high_ && !notUtf8_)) {
        FinishLine();
        if (stopped_) return;
      }
      high_ = false;
      notUtf8_ = false;
      need_ = 0;
      low_ = 0x80;
      top_ = 0xbf;
      ++line_;
    }
    from = end + 1;
    ends &= ends - 1;
    if (from == size) return;
  }
}

// Follows the UTF-8 sequences of bytes [from, to) of the line, until one is no UTF-8.
void TCp932Checker::RunUtf8(const unsigned char* p, std::size_t from, std::size_t to) noexcept {
  for (std::size_t i = from; i < to; ++i) {
    const unsigned char c = p[i];
    if (need_ != 0) {
      if (c < low_ || c > top_) {
        notUtf8_ = true;
        return;
      }
      --need_;
      low_ = 0x80;
      top_ = 0xbf;
      continue;
    }
    if (c < 0x80) continue;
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
      notUtf8_ = true;
      return;
    }
  }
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

void TCp932Checker::FinishLine() {
  const bool mixed = high_ && !notUtf8_ && need_ == 0;
  if (mixed || faultSize_ != 0) {
    TCp932Fault fault;
    fault.line = static_cast<std::size_t>(line_);
    fault.mixed = mixed;
    if (!mixed) {
      fault.bytes = ByteText(fault_[0]);
      if (faultSize_ == 2) fault.bytes.append(" ").append(ByteText(fault_[1]));
    }
    if (found_ == nullptr) throw EFOpenError(fault.Message(displayName_));
    *found_ = std::move(fault);
    stopped_ = true;
    return;
  }
  high_ = false;
  notUtf8_ = false;
  need_ = 0;
  low_ = 0x80;
  top_ = 0xbf;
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
