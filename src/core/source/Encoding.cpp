#include "Encoding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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
