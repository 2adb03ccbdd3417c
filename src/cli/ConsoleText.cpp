#include "ConsoleText.h"

#include <vector>

namespace pelmora::cli {

namespace {

constexpr std::string_view kEllipsis = "...";  // never of ambiguous width, unlike U+2026

struct TCharacter {
  std::size_t bytes;
  std::size_t width;
};

struct TRange {
  char32_t first;
  char32_t last;
};

constexpr bool InRanges(char32_t c, const TRange* ranges, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    if (c >= ranges[i].first && c <= ranges[i].last) return true;
  }
  return false;
}

constexpr TRange kCombining[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters, and the symbols that have a double-byte form in
// code page 932 (Greek, Cyrillic, arrows, box drawing, circled numbers, "…", "※"), which
// terminals set up for Japanese draw two columns wide. Counting one of those wide where a
// terminal draws it narrow costs a column; the other way round the line would wrap.
constexpr TRange kWide[] = {
    {0x00A7, 0x00A8}, {0x00B0, 0x00B1}, {0x00B4, 0x00B4}, {0x00B6, 0x00B6}, {0x00D7, 0x00D7},
    {0x00F7, 0x00F7}, {0x0391, 0x03C9}, {0x0401, 0x0451}, {0x1100, 0x115F}, {0x2010, 0x203B},
    {0x2100, 0x23FF}, {0x2460, 0x27BF}, {0x2E80, 0x303E}, {0x3040, 0xA4CF}, {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

constexpr bool IsContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

TCharacter Utf8Character(std::string_view text, std::size_t at) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t c = 0;
  if (lead < 0x80) return {1, 1};
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07u;
  } else {
    return {1, 1};
  }
  if (at + length > text.size()) return {1, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (!IsContinuation(byte)) return {1, 1};
    c = (c << 6) | (byte & 0x3Fu);
  }
  if (InRanges(c, kCombining, std::size(kCombining))) return {length, 0};
  if (InRanges(c, kWide, std::size(kWide))) return {length, 2};
  return {length, 1};
}

constexpr bool IsCp932Lead(unsigned char byte) noexcept {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

constexpr bool IsCp932Trail(unsigned char byte) noexcept {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

TCharacter Cp932Character(std::string_view text, std::size_t at) noexcept {
  if (IsCp932Lead(static_cast<unsigned char>(text[at])) && at + 1 < text.size() &&
      IsCp932Trail(static_cast<unsigned char>(text[at + 1]))) {
    return {2, 2};
  }
  return {1, 1};
}

TCharacter CharacterAt(std::string_view text, std::size_t at, TTextRules rules) noexcept {
  return rules == TTextRules::trUtf8 ? Utf8Character(text, at) : Cp932Character(text, at);
}

std::vector<TCharacter> Characters(std::string_view text, TTextRules rules) {
  std::vector<TCharacter> characters;
  for (std::size_t at = 0; at < text.size();) {
    characters.push_back(CharacterAt(text, at, rules));
    at += characters.back().bytes;
  }
  return characters;
}

}  // namespace

std::size_t DisplayWidth(std::string_view text, TTextRules rules) noexcept {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const TCharacter character = CharacterAt(text, at, rules);
    width += character.width;
    at += character.bytes;
  }
  return width;
}

std::string FitStart(std::string_view text, std::size_t columns, TTextRules rules) {
  std::size_t width = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const TCharacter character = CharacterAt(text, at, rules);
    if (width + character.width > columns) break;
    width += character.width;
    at += character.bytes;
  }
  return std::string(text.substr(0, at));
}

std::string FitMiddle(std::string_view text, std::size_t columns, TTextRules rules) {
  if (DisplayWidth(text, rules) <= columns) return std::string(text);
  if (columns < kEllipsis.size()) return std::string();
  const std::vector<TCharacter> characters = Characters(text, rules);
  // The end holds the file's own name: it gets the odd column.
  const std::size_t room = columns - kEllipsis.size();
  const std::size_t headRoom = room / 2;
  std::size_t headBytes = 0;
  std::size_t headWidth = 0;
  std::size_t head = 0;
  while (head < characters.size() && headWidth + characters[head].width <= headRoom) {
    headWidth += characters[head].width;
    headBytes += characters[head].bytes;
    ++head;
  }
  // What the start could not use (half of a kanji) goes to the end.
  const std::size_t tailRoom = room - headWidth;
  std::size_t tailBytes = 0;
  std::size_t tailWidth = 0;
  for (std::size_t tail = characters.size(); tail > head; --tail) {
    const TCharacter& character = characters[tail - 1];
    if (tailWidth + character.width > tailRoom) break;
    tailWidth += character.width;
    tailBytes += character.bytes;
  }
  std::string fitted(text.substr(0, headBytes));
  fitted += kEllipsis;
  fitted += text.substr(text.size() - tailBytes);
  return fitted;
}

std::string ShownAsText(std::string_view text) {
  std::string shown(text);
  // No second byte of code page 932 or UTF-8 is below 0x40 or 0x80: these are whole characters.
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

std::string GroupDigits(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace pelmora::cli
