#include "Provenance.h"

namespace pelmora {

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The edition at the start of `part`, such as "13000-22.0a" or "13101-22.0a.zip".
std::optional<TEdition> EditionAtStart(std::string_view part) {
  std::size_t i = 0;
  for (; i < 5; ++i) {
    if (i >= part.size() || !IsDigit(part[i])) return std::nullopt;
  }
  if (i >= part.size() || part[i] != '-') return std::nullopt;
  const std::size_t begin = ++i;
  int major = 0;
  std::size_t digits = 0;
  for (; i < part.size() && IsDigit(part[i]) && digits < 3; ++i, ++digits) major = major * 10 + (part[i] - '0');
  if (digits == 0 || i >= part.size() || part[i] != '.') return std::nullopt;
  ++i;
  const std::size_t minorBegin = i;
  for (; i < part.size() && IsDigit(part[i]); ++i) {
  }
  if (i == minorBegin || i >= part.size() || part[i] < 'a' || part[i] > 'z') return std::nullopt;
  const char letter = part[i++];
  // The edition ends the name part, or an extension or a further name follows.
  if (i < part.size() && part[i] != '.' && part[i] != '_' && part[i] != '-') return std::nullopt;
  TEdition edition;
  edition.version = std::string(part.substr(begin, i - begin));
  // Block-level editions end in "a"; their fiscal year is the version's number plus 2001.
  if (letter == 'a') edition.fiscalYear = major + 2001;
  return edition;
}

std::size_t LeafStart(std::string_view name) noexcept {
  std::size_t start = 0;
#if defined(_WIN32)
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '\\' || c == '/' || c == ':') {
      start = i + 1;
    } else if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
      ++i;  // a second byte is never a separator
    }
  }
#else
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) start = slash + 1;
#endif
  return start;
}

}  // namespace

std::string FileLeaf(std::string_view fileName) { return std::string(fileName.substr(LeafStart(fileName))); }

std::optional<TEdition> ParseEdition(std::string_view fileName, std::string_view entry) {
  if (auto edition = EditionAtStart(fileName.substr(LeafStart(fileName)))) return edition;
  // Archives keep their CSV in a folder of the download's name.
  while (!entry.empty()) {
    const std::size_t slash = entry.find('/');
    if (auto edition = EditionAtStart(entry.substr(0, slash))) return edition;
    if (slash == std::string_view::npos) break;
    entry.remove_prefix(slash + 1);
  }
  return std::nullopt;
}

std::string CreditLine(bool district, const std::optional<TEdition>& edition, std::string_view leafUtf8) {
  std::string line = district ? "大字・町丁目レベル位置参照情報 国土交通省" : "街区レベル位置参照情報 国土交通省";
  if (edition) {
    line += " " + edition->version;
    if (edition->fiscalYear != 0) line += " (" + std::to_string(edition->fiscalYear) + "年度)";
  }
  if (!leafUtf8.empty()) {
    line += " ";
    line += leafUtf8;
  }
  return line;
}

}  // namespace pelmora
