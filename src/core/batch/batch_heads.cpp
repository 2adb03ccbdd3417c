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

THeaderKind ClassifyHeader(std::string_view firstLine, bool hasLine, std::string_view secondLine) {
  if (!hasLine) return THeaderKind::hkNone;
  const THeaderMatch match = MatchHeader(firstLine);
  if (match.layout != nullptr) {
    if (!match.order.empty()) return THeaderKind::hkReordered;
    if (!match.layout->HasPlane()) return THeaderKind::hkDistrict;
    return match.layout->columns.size() == DetectSourceLayout({}).columns.size() ? THeaderKind::hkOriginal
                                                                                  : THeaderKind::hkCurrent;
  }
  if (!match.misplaced.empty()) return THeaderKind::hkMisplaced;
  if (DetectSourceFormat(firstLine, secondLine).headerless) return THeaderKind::hkRecord;
  return THeaderKind::hkOther;
}

TSourceHead ReadSourceHead(const TSourceName& name) {
  try {
    TSourceText source = TSourceText::Open(name);
    TLineReader reader(source.Stream(), source.DisplayName(), kHeadBytes);
    // The first block holds the first lines whole; a line longer than it grows it, and a
    // NUL in the first block refuses the source as loading it would.
    std::vector<std::string> lines;
    TSourceHead head;
    while (lines.size() < 2) {
      const std::vector<std::string_view>& block = reader.NextLines();
      if (block.empty()) break;
      for (std::size_t i = 0; i < block.size() && lines.size() < 2; ++i) {
        // Empty lines before the first are passed over, as the run passes them.
        if (lines.empty() && block[i].empty()) {
          ++head.leadingBlank;
          continue;
        }
        lines.emplace_back(LeadingFields(block[i]));
      }
    }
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
  TSourceFormat format =
      DetectSourceFormat(head.header, head.hasRecord ? std::string_view(head.record) : std::string_view());
  format.leadingBlank = head.leadingBlank;
  return format;
}

namespace {

// The zone field's text of the first record in `head` by `layout`; false when there is none.
bool FirstZoneText(const TSourceHead& head, const TSourceLayout& layout, std::string_view& text, TCsvSplitter& fields) {
  const TSourceFormat format = head.hasHeader ? HeadFormat(head) : TSourceFormat();
  const bool headerless = head.hasHeader && format.headerless;
  // A header read by name has the zone where it names it.
  const int zoneField = SourceField(format.order, layout.zoneField);
  if ((!head.hasRecord && !headerless) || zoneField == 0) return false;
  fields.Split(headerless ? head.header : head.record, ",", zoneField);
  text = fields.Field(zoneField);
  return true;
}

}  // namespace

int FirstRecordZone(const TSourceHead& head, const TSourceLayout& layout, int zoneDefault) {
  TCsvSplitter fields;
  std::string_view text;
  if (!FirstZoneText(head, layout, text, fields)) return zoneDefault;
  return StrToIntDefault(text, zoneDefault);
}

std::string FirstRecordZoneText(const TSourceHead& head, const TSourceLayout& layout) {
  TCsvSplitter fields;
  std::string_view text;
  if (!FirstZoneText(head, layout, text, fields)) return {};
  return std::string(text);
}

}  // namespace pelmora
