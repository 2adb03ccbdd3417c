// Field splitting on any bytes: GetCsvField agrees with a slow reading of the splitting rules
// written here from scratch, never reads outside the line (the line and the delimiter are
// copied to buffers of their exact size, so AddressSanitizer sees any stray read), gives the
// empty text out of range, and gives a plain line back when its fields are joined again.

#include <cstddef>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Csv.h"

namespace {

bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }
bool IsBlank(unsigned char c) { return c >= 0x01 && c <= 0x20; }

// One character of `text` from `at`: a lead byte with the byte after it, or one byte; a
// lead byte with nothing after it stands alone.
std::string_view CharAt(std::string_view text, std::size_t at) {
  const std::size_t length = IsLead(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
  return text.substr(at, length);
}

// The splitting rules step by step, on a copy of the line cut at its first NUL.
std::vector<std::string> ReferenceSplit(std::string_view line, std::string_view delimiter) {
  line = line.substr(0, line.find('\0'));
  const std::string_view d = delimiter.empty() ? std::string_view() : CharAt(delimiter, 0);
  std::vector<std::string> fields;
  std::size_t at = 0;
  auto current = [&] { return CharAt(line, at); };
  auto skipBlanks = [&] {
    while (at < line.size() && current().size() == 1 && IsBlank(static_cast<unsigned char>(line[at]))) ++at;
  };
  auto atDelimiter = [&] { return !d.empty() && at < line.size() && current() == d; };

  skipBlanks();
  while (at < line.size()) {
    std::string field;
    if (current() == "\"") {
      ++at;
      while (at < line.size()) {
        const std::string_view c = current();
        if (c == "\"") {
          if (at + 1 < line.size() && line[at + 1] == '"') {
            field += '"';
            at += 2;
            continue;
          }
          ++at;  // the closing quote
          break;
        }
        field += c;
        at += c.size();
      }
    } else {
      while (at < line.size() && !atDelimiter()) {
        const std::string_view c = current();
        if (c.size() == 1 && IsBlank(static_cast<unsigned char>(c[0]))) break;
        field += c;
        at += c.size();
      }
    }
    fields.push_back(field);
    skipBlanks();
    if (atDelimiter()) {
      at += d.size();
      if (at == line.size()) fields.emplace_back();
      skipBlanks();
    }
  }
  return fields;
}

// A line that holds no quote, blank, lead byte or NUL: its fields are exactly the pieces
// between its commas.
bool IsPlain(std::string_view line) {
  for (char c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0 || b == '"' || IsBlank(b) || IsLead(b)) return false;
  }
  return true;
}

// `line` made checked text: every lead byte that starts a character is given a second byte
// that can follow it, as the code page 932 check demands, in place of one that cannot.
std::string Checked(std::string_view line) {
  std::string out(line);
  for (std::size_t at = 0; at < out.size(); ++at) {
    if (!IsLead(static_cast<unsigned char>(out[at])) || at + 1 == out.size()) continue;
    const auto second = static_cast<unsigned char>(out[++at]);
    if (second < 0x40 || second == 0x7f || second > 0xfc) out[at] = static_cast<char>(0x40 + second % 0x3f);
  }
  return out;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// Whether field `i` of two splits of the same line is the same field: its text, its flags,
// and, for one written as it stands, its place in the line.
bool SameField(const pelmora::TCsvSplitter& x, const pelmora::TCsvSplitter& y, int i) {
  const pelmora::TCsvSplitter::TField& a = x.At(i);
  const pelmora::TCsvSplitter::TField& b = y.At(i);
  return a.size == b.size && a.special == b.special && a.enclosed == b.enclosed && x.Field(i) == y.Field(i) &&
         (a.special || a.data == b.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Byte 0 picks the delimiter, byte 1 the field number; the rest is the line.
  const std::uint8_t delimiterChoice = data[0];
  const int index = static_cast<int>(data[1]) - 3 + (delimiterChoice & 0x80 ? 250 : 0);
  const std::size_t lineSize = size - 2;

  std::string delimiterBytes = ",";
  switch (delimiterChoice % 8) {
    case 5: delimiterBytes = ";"; break;
    case 6: delimiterBytes = ""; break;
    case 7:  // one or two bytes taken from the end of the line
      delimiterBytes.assign(reinterpret_cast<const char*>(data + size - (lineSize >= 2 ? 2 : 1)),
                            lineSize >= 2 ? 2 : 1);
      break;
    default: break;
  }
  std::unique_ptr<char[]> delimiterCopy(new char[delimiterBytes.size() + 1]);
  std::memcpy(delimiterCopy.get(), delimiterBytes.data(), delimiterBytes.size());
  const std::string_view delimiter(delimiterCopy.get(), delimiterBytes.size());

  std::unique_ptr<char[]> lineCopy(new char[lineSize]);
  std::memcpy(lineCopy.get(), data + 2, lineSize);
  const std::string_view line(lineCopy.get(), lineSize);

  const std::vector<std::string> expected = ReferenceSplit(line, delimiter);
  pelmora::TCsvSplitter splitter;
  splitter.Split(line, delimiter);
  if (static_cast<std::size_t>(splitter.Count()) != expected.size()) Fail("field count");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (splitter.Field(static_cast<int>(i + 1)) != expected[i]) Fail("field text");
  }

  // A field needs quotes when written back exactly when its text holds a quote or the
  // delimiter's first byte.
  for (int i = 1; i <= splitter.Count(); ++i) {
    const std::string_view text = splitter.Field(i);
    const bool special = text.find('"') != std::string_view::npos ||
                         (!delimiter.empty() && text.find(delimiter[0]) != std::string_view::npos);
    if (splitter.HasSpecial(i) != special) Fail("field needing quotes");
  }

  // The byte walk alone gives the same fields, at the same places in the line.
  pelmora::TCsvSplitter walk;
  walk.SplitByWalk(line, delimiter);
  if (walk.Count() != splitter.Count()) Fail("walk field count");
  for (int i = 1; i <= walk.Count(); ++i) {
    if (!SameField(splitter, walk, i)) Fail("walk field");
    const pelmora::TCsvSplitter::TField& a = splitter.At(i);
    if (a.enclosed && (a.data[-1] != '"' || a.data[a.size] != '"')) Fail("enclosed field without its quotes");
  }

  // A split that keeps at most k fields keeps the first k of the whole split.
  const int kept = index < 0 ? 0 : index;
  pelmora::TCsvSplitter bounded;
  bounded.Split(line, delimiter, kept);
  if (bounded.Count() != std::min(kept, splitter.Count())) Fail("bounded field count");
  for (int i = 1; i <= bounded.Count(); ++i) {
    if (bounded.Field(i) != splitter.Field(i) || bounded.HasSpecial(i) != splitter.HasSpecial(i)) {
      Fail("bounded field text");
    }
  }

  // Checked text splits without pairing its lead bytes, as it splits with.
  {
    const std::string checkedBytes = Checked(line);
    std::unique_ptr<char[]> checkedCopy(new char[lineSize]);
    std::memcpy(checkedCopy.get(), checkedBytes.data(), lineSize);
    const std::string_view checkedLine(checkedCopy.get(), lineSize);
    for (const int most : {INT_MAX, kept}) {
      pelmora::TCsvSplitter raw;
      pelmora::TCsvSplitter checked;
      raw.Split(checkedLine, delimiter, most, pelmora::TLineText::raw);
      checked.Split(checkedLine, delimiter, most, pelmora::TLineText::checked);
      if (raw.Count() != checked.Count() || raw.Walked() != checked.Walked() ||
          raw.AllQuoted() != checked.AllQuoted()) {
        Fail("checked split");
      }
      for (int i = 1; i <= raw.Count(); ++i) {
        if (!SameField(raw, checked, i)) Fail("checked split field");
      }
    }
  }

  const std::string field = pelmora::GetCsvField(line, index, delimiter);
  const bool inRange = index >= 1 && static_cast<std::size_t>(index) <= expected.size();
  if (field != (inRange ? expected[static_cast<std::size_t>(index - 1)] : std::string())) {
    Fail("GetCsvField");
  }
  if (!pelmora::GetCsvField(line, 0, delimiter).empty() ||
      !pelmora::GetCsvField(line, -1, delimiter).empty() ||
      !pelmora::GetCsvField(line, static_cast<int>(expected.size()) + 1, delimiter).empty()) {
    Fail("out of range gives empty");
  }

  if (delimiter == "," && IsPlain(line)) {
    std::string joined;
    for (int i = 1; i <= splitter.Count(); ++i) {
      if (i > 1) joined += ',';
      joined += splitter.Field(i);
    }
    if (joined != line) Fail("plain line joined back");
  }
  return 0;
}
