#include "batch.h"

#include <new>
#include <utility>

#include "Csv.h"
#include "SysUtils.h"

// What a source's first lines say, read before a run writes anything.

namespace pelmora {

namespace {

// How much of a source the first look reads at first, in bytes; grown for longer lines.
constexpr std::size_t kHeadBytes = 64 * 1024;

constexpr std::string_view kHeaderZahyokeiBango =
    "\x8d\xc0\x95\x57\x8c\x6e\x94\xd4\x8d\x86";  // 座標系番号

// A long line's first part, long enough for every field the first-line checks read (up to
// the tenth): a line of millions of fields is not kept whole for every source of a merge.
std::string_view LeadingFields(std::string_view line) {
  constexpr std::size_t kKept = 4096;
  constexpr int kFieldsRead = 10;
  if (line.size() <= kKept) return line;
  // The prefix splits as the line does for as many fields as it holds whole: it holds the
  // fields read when a field after them begins inside it.
  TCsvSplitter fields;
  fields.Split(line.substr(0, kKept), ",", kFieldsRead + 1);
  return fields.Count() > kFieldsRead ? line.substr(0, kKept) : line;
}

}  // namespace

THeaderKind ClassifyHeader(std::string_view firstLine, bool hasLine) {
  if (!hasLine) return THeaderKind::hkNone;
  const TSourceLayout& named = DetectSourceLayout(firstLine);
  if (&named != &DetectSourceLayout(std::string_view())) {
    return named.HasPlane() ? THeaderKind::hkCurrent : THeaderKind::hkDistrict;
  }
  // The fields looked at are the first ten; a line of millions of commas costs no more.
  TCsvSplitter fields;
  fields.Split(firstLine, ",", 10);
  if (fields.Field(5) == kHeaderZahyokeiBango) return THeaderKind::hkOriginal;
  if (DetectSourceFormat(firstLine, std::string_view()).headerless) return THeaderKind::hkRecord;
  return THeaderKind::hkOther;
}

TSourceHead ReadSourceHead(const TSourceName& name) {
  try {
    TSourceText source = TSourceText::Open(name);
    TLineReader reader(source.Stream(), source.DisplayName(), kHeadBytes);
    // The first block holds the first lines whole; a line longer than it grows it, and a
    // NUL in the first block refuses the source as loading it would.
    std::vector<std::string> lines;
    while (lines.size() < 2) {
      const std::vector<std::string_view>& block = reader.NextLines();
      if (block.empty()) break;
      for (std::size_t i = 0; i < block.size() && lines.size() < 2; ++i) {
        lines.emplace_back(LeadingFields(block[i]));
      }
    }
    TSourceHead head;
    head.hasHeader = !lines.empty();
    head.hasRecord = lines.size() > 1;
    if (head.hasHeader) head.header = std::move(lines[0]);
    if (head.hasRecord) head.record = std::move(lines[1]);
    head.textSize = source.Stream().SizeHint();
    head.encoding = source.Encoding();
    head.entry = source.EntryUtf8();
    return head;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

TSourceFormat HeadFormat(const TSourceHead& head) {
  return DetectSourceFormat(head.header, head.hasRecord ? std::string_view(head.record) : std::string_view());
}

int FirstRecordZone(const TSourceHead& head, const TSourceLayout& layout, int zoneDefault) {
  const bool headerless = head.hasHeader && HeadFormat(head).headerless;
  if ((!head.hasRecord && !headerless) || layout.zoneField == 0) return zoneDefault;
  TCsvSplitter fields;
  fields.Split(headerless ? head.header : head.record, ",", layout.zoneField);
  return StrToIntDefault(fields.Field(layout.zoneField), zoneDefault);
}

std::string FirstRecordZoneText(const TSourceHead& head, const TSourceLayout& layout) {
  const bool headerless = head.hasHeader && HeadFormat(head).headerless;
  if ((!head.hasRecord && !headerless) || layout.zoneField == 0) return {};
  TCsvSplitter fields;
  fields.Split(headerless ? head.header : head.record, ",", layout.zoneField);
  return std::string(fields.Field(layout.zoneField));
}

}  // namespace pelmora
