/*
 * Builds JSON text one call at a time. Each value call first runs BeforeValue, which uses the
 * stack of open levels and the afterKey_ flag to place commas, line breaks and two-space indents,
 * then appends its own token. Strings are repaired by ValidUtf8 and escaped in Quote. Close pops a
 * level and writes its bracket, so each Begin call needs a matching End call.
 */
#include "Json.h"

#include <charconv>
#include <cmath>

namespace pelmora {

namespace {

// The length of the UTF-8 character at `text[i]`, or 0 when none begins there.
std::size_t Utf8Length(std::string_view text, std::size_t i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  // ASCII is one byte. Leads C0 and C1 could only start overlong forms, so they fall to the final
  // else.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Narrowing the second byte's range rejects overlong forms (E0, F0), surrogates (ED) and code
    // points above U+10FFFF (F4).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text counts as invalid.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      // Only one bad byte is replaced before scanning resumes, so a lone "\xC3" becomes one U+FFFD
      // and the next byte is checked afresh.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

void TJsonWriter::BeforeValue() {
  // A member's value follows its key on the same line, with no separator.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  TLevel& level = levels_.back();
  // The post-increment means the first item gets no comma.
  if (level.count++ != 0) text_ += ',';
  if (level.compact) {
    // In a compact array, count is already 1 at the first item, so items after it are joined by ",
    // ".
    if (level.count != 1) text_ += ' ';
  } else {
    text_ += '\n';
    // The depth counts the open level itself, so members of a top-level object are indented two
    // spaces.
    text_.append(levels_.size() * 2, ' ');
  }
}

void TJsonWriter::Close(char bracket) {
  const TLevel level = levels_.back();
  levels_.pop_back();
  // Empty and compact levels close on the same line, giving {} or [1, 2].
  if (!level.compact && level.count != 0) {
    text_ += '\n';
    text_.append(levels_.size() * 2, ' ');
  }
  text_ += bracket;
}

void TJsonWriter::BeginObject() {
  BeforeValue();
  text_ += '{';
  levels_.push_back({false, false, 0});
}

void TJsonWriter::EndObject() { Close('}'); }

void TJsonWriter::BeginArray(bool compact) {
  BeforeValue();
  text_ += '[';
  levels_.push_back({true, compact, 0});
}

void TJsonWriter::EndArray() { Close(']'); }

void TJsonWriter::Key(std::string_view name) {
  BeforeValue();
  Quote(name);
  text_ += ": ";
  afterKey_ = true;
}

void TJsonWriter::String(std::string_view utf8) {
  BeforeValue();
  Quote(utf8);
}

void TJsonWriter::Quote(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string valid = ValidUtf8(utf8);
  std::string quoted = "\"";
  for (const char c : valid) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          quoted += "\\u00";
          quoted += kHex[byte >> 4];
          quoted += kHex[byte & 15];
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  text_ += quoted;
}

void TJsonWriter::Null() {
  BeforeValue();
  text_ += "null";
}

void TJsonWriter::Bool(bool value) {
  BeforeValue();
  text_ += value ? "true" : "false";
}

void TJsonWriter::Int(std::int64_t value) {
  BeforeValue();
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  text_.append(digits, result.ptr);
}

void TJsonWriter::Number(double value) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(value)) {
    Null();
    return;
  }
  BeforeValue();
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  text_.append(digits, result.ptr);
}

void TJsonWriter::IntArray(const std::vector<std::int64_t>& values) {
  BeginArray(true);
  for (const std::int64_t value : values) Int(value);
  EndArray();
}

}  // namespace pelmora
