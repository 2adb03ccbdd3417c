#include "Csv.h"

#include <cstring>

namespace pelmora {

namespace {

bool IsLeadByte(unsigned char c) noexcept { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }
bool IsBlank(unsigned char c) noexcept { return c >= 0x01 && c <= 0x20; }

// The length of the character at p: a lead byte takes the next byte with it, but a lead byte
// that ends the line stands alone, so the walk never passes the end.
std::size_t CharLength(const char* p, const char* end) noexcept {
  return IsLeadByte(static_cast<unsigned char>(*p)) && end - p >= 2 ? 2 : 1;
}

}  // namespace

void TCsvSplitter::Split(std::string_view line, std::string_view delimiter) {
  fields_.clear();
  unquoted_.clear();
  // Unquoted texts never outgrow their line; reserving up front keeps earlier views valid.
  unquoted_.reserve(line.size());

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
  auto skipBlanks = [&] {
    while (p < end && IsBlank(static_cast<unsigned char>(*p))) ++p;
  };

  skipBlanks();
  while (p < end) {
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
      const std::string_view raw(start, static_cast<std::size_t>(p - start));
      if (p < end) ++p;  // the closing quote
      if (!hasPair) {
        fields_.push_back(raw);
      } else {
        const std::size_t from = unquoted_.size();
        const char* rawEnd = raw.data() + raw.size();
        for (const char* q = raw.data(); q < rawEnd;) {
          const std::size_t length = CharLength(q, rawEnd);
          unquoted_.append(q, length);
          // Inside the field every quote stands in a pair, and the pair stands for one quote.
          q += *q == '"' ? 2 : length;
        }
        fields_.emplace_back(unquoted_.data() + from, unquoted_.size() - from);
      }
    } else {
      const char* start = p;
      while (p < end && !IsBlank(static_cast<unsigned char>(*p)) && !atDelimiter(p)) p += CharLength(p, end);
      fields_.emplace_back(start, static_cast<std::size_t>(p - start));
    }
    skipBlanks();
    if (p < end && atDelimiter(p)) {
      p += delimLength;
      if (p == end) fields_.emplace_back();
      skipBlanks();
    }
  }
}

std::string GetCsvField(std::string_view line, int index, std::string_view delimiter) {
  TCsvSplitter splitter;
  splitter.Split(line, delimiter);
  return std::string(splitter.Field(index));
}

}  // namespace pelmora
