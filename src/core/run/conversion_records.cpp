#include "conversion.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Csv.h"
#include "Errors.h"
#include "Messages.h"
#include "SysUtils.h"

// The work of one record: the filter, the point line and the MID row, and the checks.

namespace pelmora {

namespace {

// Lines up to this length size the MID row buffer by their own length.
constexpr std::size_t kMeasuredLine = 4096;

// A coordinate as the point keeps it; `numeric` tells whether the text was a number. A text
// within the extended range but beyond the double range would make an infinite coordinate
// that no reader accepts, so it is refused as a number beyond the range.
double Coordinate(std::string_view text, bool& numeric) {
  long double extended = 0;
  numeric = TryStrToFloat(text, extended);
  const auto value = static_cast<double>(extended);
  if (std::isinf(value)) throw EConvertError(MsgNotFloat(text));
  return value;
}

// Room past a row's last byte for a copy of a whole sixteen-byte chunk.
constexpr std::size_t kCopySlack = 16;

// Copies the field text at `data` (`size` bytes, within the line that ends at `lineEnd`) to
// `out`, which has kCopySlack bytes of room past the text: a short text whose line goes on
// for sixteen bytes is moved as one chunk. Returns the end of the copy.
[[gnu::always_inline]] inline char* CopyText(char* out, const char* data, std::size_t size, const char* lineEnd) noexcept {
  if (size <= kCopySlack && lineEnd - data >= static_cast<std::ptrdiff_t>(kCopySlack)) {
    std::memcpy(out, data, kCopySlack);
  } else if (size > kCopySlack) {
    std::memcpy(out, data, size);
  } else if (size >= 8) {  // near the end of the line: two chunks that may overlap
    std::memcpy(out, data, 8);
    std::memcpy(out + size - 8, data + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(out, data, 4);
    std::memcpy(out + size - 4, data + size - 4, 4);
  } else if (size != 0) {  // an absent field is a view of no bytes at no address
    out[0] = data[0];
    out[size / 2] = data[size / 2];
    out[size - 1] = data[size - 1];
  }
  return out + size;
}

char* CopyDoublingQuotes(char* out, std::string_view text) noexcept {
  // A quote is one byte that is never the second byte of a character, so a byte walk is safe.
  for (char c : text) {
    *out++ = c;
    if (c == '"') *out++ = '"';
  }
  return out;
}

// The number of leading fields that the line holds exactly as the row writes them: each
// enclosed in its own quotes, needing no doubled quote, the first at the start of the line
// and each next one a comma after the one before.
int FieldsAsWritten(std::string_view line, const TCsvSplitter& fields, int quoted) noexcept {
  if (quoted > fields.Count()) quoted = fields.Count();
  if (quoted < 1 || fields.AllQuoted()) return quoted < 1 ? 0 : quoted;
  const TCsvSplitter::TField* field = &fields.At(1);
  if (!field->enclosed || field->special || field->data != line.data() + 1) return 0;
  int run = 1;
  for (; run < quoted; ++run) {
    const TCsvSplitter::TField& next = fields.At(run + 1);
    if (!next.enclosed || next.special || next.data != field->data + field->size + 3 || next.data[-2] != ',') break;
    field = &next;
  }
  return run;
}

// Builds the MID row of the split record into `row`, which grows to the longest row and is
// then reused, and returns its length. The row reads back as the texts it was built from:
// quotes inside quoted fields are doubled, and a bare field that holds the delimiter or a
// quote is quoted.
std::size_t BuildMidRow(std::string_view line, const TCsvSplitter& fields,
                        const TSourceLayout& layout, std::string& row) {
  const int count = static_cast<int>(layout.columns.size());
  // Every field text is a part of the line or shorter, so twice the line (quotes doubled)
  // and three bytes a field bound the row; only a very long line, whose row may be far
  // shorter, is measured field by field.
  std::size_t need = 2 * line.size() + 3 * static_cast<std::size_t>(count) + kCopySlack;
  if (line.size() > kMeasuredLine) {
    need = 3 * static_cast<std::size_t>(count) + kCopySlack;
    for (int i = 1; i <= count; ++i) need += 2 * fields.Field(i).size();
  }
  if (row.size() < need) row.resize(need);

  char* const begin = row.data();
  char* out = begin;
  const char* const lineEnd = line.data() + line.size();
  // The usual record's quoted fields stand in its line as the row writes them: one copy.
  const int asWritten = FieldsAsWritten(line, fields, layout.quotedFields);
  int i = 1;
  if (asWritten != 0) {
    const TCsvSplitter::TField& last = fields.At(asWritten);
    const auto size = static_cast<std::size_t>(last.data + last.size + 1 - line.data());
    std::memcpy(out, line.data(), size);
    out += size;
    i = asWritten + 1;
  }
  const int present = fields.Count() < count ? fields.Count() : count;
  for (; i <= present; ++i) {
    if (i > 1) *out++ = ',';
    const TCsvSplitter::TField& field = fields.At(i);
    if (i <= layout.quotedFields || field.special) {
      *out++ = '"';
      out = field.special ? CopyDoublingQuotes(out, {field.data, field.size})
                          : CopyText(out, field.data, field.size, lineEnd);
      *out++ = '"';
    } else {
      out = CopyText(out, field.data, field.size, lineEnd);
    }
  }
  // Fields the record lacks are empty, quoted where the layout quotes them.
  for (; i <= count; ++i) {
    if (i > 1) *out++ = ',';
    if (i <= layout.quotedFields) {
      *out++ = '"';
      *out++ = '"';
    }
  }
  return static_cast<std::size_t>(out - begin);
}

// Writes field `index` of the split `line`, a coordinate, in the fixed eight-decimal form to
// `out` and returns its length; `numeric` tells whether the text was a number. Most texts
// need no arithmetic.
std::size_t FormatCoordinate(std::string_view line, const TCsvSplitter& fields, int index, char* out, bool& numeric) {
  std::string_view text;
  std::size_t readable = 0;
  if (index >= 1 && index <= fields.Count()) {
    const TCsvSplitter::TField& field = fields.At(index);
    text = {field.data, field.size};
    // A field that needs no quotes is a part of the line, which may be read to its end.
    readable = field.special ? field.size : static_cast<std::size_t>(line.data() + line.size() - field.data);
  }
  if (const std::size_t size = FormatMifDecimalText(text, readable, out, numeric); size != 0) return size;
  return FormatMifFloat(Coordinate(text, numeric), out);
}

}  // namespace

void TRecordFilter::Add(int field, std::vector<std::string> values, bool keep) {
  TCondition condition{field, keep, {}, {}};
  for (std::string& value : values) {
    if (value.size() == 1) {
      condition.singles[static_cast<unsigned char>(value[0])] = true;
    } else {
      condition.others.push_back(std::move(value));
    }
  }
  conditions_.push_back(std::move(condition));
  if (field > fieldsRead_) fieldsRead_ = field;
}

bool TRecordFilter::Keeps(const TCsvSplitter& fields) const noexcept {
  for (const TCondition& condition : conditions_) {
    const std::string_view text = fields.Field(condition.field);
    bool equal = text.size() == 1 && condition.singles[static_cast<unsigned char>(text[0])];
    for (const std::string& value : condition.others) equal = equal || text == value;
    if (equal != condition.keep) return false;
  }
  return true;
}

TRecordFormatter::TRecordFormatter(const TSourceLayout& layout, TCoordMode mode, const TRecordFilter* filter,
                                   const TFieldOrder* order, const TPlanePoints* plane)
    : layout_(layout),
      filter_(filter),
      order_(order),
      xField_(mode == cmLatLong ? layout.latLongXField : layout.planeXField),
      yField_(mode == cmLatLong ? layout.latLongYField : layout.planeYField),
      fieldsRead_(static_cast<int>(layout.columns.size())),
      fieldsSplit_(filter != nullptr && filter->FieldsRead() > fieldsRead_ ? filter->FieldsRead() : fieldsRead_),
      reproject_(mode == cmPlane && plane != nullptr && plane->reproject),
      checkXY_(mode == cmPlane && plane != nullptr && plane->checkXY && layout.HasPlane() && layout.zoneField != 0),
      projection_(plane != nullptr && IsPlaneZone(plane->zone) ? plane->zone : kFirstPlaneZone) {}

namespace {

// The value of field `index` of the split record as a point of the lat/long run keeps it, and
// whether it is a finite number; a field the record lacks, or digits beyond the range, are none.
bool FieldNumber(const TCsvSplitter& fields, int index, double& value) noexcept {
  if (index < 1 || index > fields.Count()) return false;
  // The usual "-ddd.ddd" of at most 15 digits needs no general reading.
  if (ReadPlainDecimalExactly(fields.Field(index), fields.ReadableBefore(index), value)) return true;
  long double extended = 0;
  try {
    if (!TryStrToFloat(fields.Field(index), extended)) return false;
  } catch (const EConvertError&) {
    return false;
  }
  value = static_cast<double>(extended);
  return std::isfinite(value);
}

// The value of field `index` within two units in its last place when it is FieldNumber's usual
// form "-ddd.ddd" of at most 15 digits, and true; false for any other text. Near enough for
// the X/Y check's estimate, whose margin is many orders of magnitude wider.
bool QuickFieldNumber(const TCsvSplitter& fields, int index, double& value) noexcept {
  return index >= 1 && index <= fields.Count() &&
         ReadPlainDecimalNearly(fields.Field(index), fields.ReadableBefore(index), value);
}

}  // namespace

std::string_view TRecordFormatter::Reorder(std::string_view line) {
  const TFieldOrder& order = *order_;
  int last = 0;
  for (const int field : order) last = field > last ? field : last;
  int lastRead = 0;
  for (std::size_t f = 0; f < layout_.columns.size() && f < order.size(); ++f) {
    lastRead = order[f] > lastRead ? order[f] : lastRead;
  }
  fields_.Split(line, kSourceDelimiter, last, lineText_);
  sourceShort_ = fields_.Count() < lastRead;
  // Each field is written back quoted, its quotes doubled: split again it gives the same
  // texts, so the record is formatted as one in the layout's order would be.
  reordered_.clear();
  for (std::size_t f = 0; f < order.size(); ++f) {
    if (f != 0) reordered_ += ',';
    reordered_ += '"';
    for (const char c : fields_.Field(order[f])) {
      reordered_ += c;
      if (c == '"') reordered_ += '"';
    }
    reordered_ += '"';
  }
  return reordered_;
}

bool TRecordFormatter::Format(std::string_view line) {
  // A blank line stays blank, so that it is told as one.
  if (order_ != nullptr && !order_->empty() && !line.empty()) line = Reorder(line);
  // Fields after the last one the layout and the filter read are never split, so an overlong
  // line costs no memory for them.
  // The reordered line is made of the fields of a checked one, quoted: checked too.
  fields_.Split(line, kSourceDelimiter, fieldsSplit_, lineText_);
  if (filter_ != nullptr && !filter_->Keeps(fields_)) return false;
  std::memcpy(point_, "Point ", 6);
  std::size_t size = 6;
  if (reproject_) {
    // A point in the wrong place would pass unseen, so a record without one fails the source.
    if (!FieldNumber(fields_, layout_.latLongYField, latitude_) ||
        !FieldNumber(fields_, layout_.latLongXField, longitude_) || !IsInJapanExtent(latitude_, longitude_)) {
      throw EPointNotProjectable(std::string(fields_.Field(layout_.latLongYField)),
                                 std::string(fields_.Field(layout_.latLongXField)));
    }
    projected_ = projection_.Project(latitude_, longitude_);
    size += FormatMifFloat(projected_.Y, point_ + size);  // eastward first, as the X/Y point
    point_[size++] = ' ';
    size += FormatMifFloat(projected_.X, point_ + size);
    xNumeric_ = yNumeric_ = true;
  } else {
    size += FormatCoordinate(line, fields_, xField_, point_ + size, xNumeric_);
    point_[size++] = ' ';
    size += FormatCoordinate(line, fields_, yField_, point_ + size, yNumeric_);
  }
  pointSize_ = size;
  rowSize_ = BuildMidRow(line, fields_, layout_, row_);
  return true;
}

void TRecordFormatter::Tally(TRecordChecks& checks, std::int64_t line) const noexcept {
  // A blank line is told once, as such: its coordinates and zone are missing with it.
  if (fields_.Count() == 0) {
    checks.blankLines.Add(line);
    return;
  }
  const bool reordered = order_ != nullptr && !order_->empty();
  if (reordered ? sourceShort_ : fields_.Count() < fieldsRead_) checks.shortRecords.Add(line);
  if (!xNumeric_ || !yNumeric_) checks.nonNumeric.Add(line);
  if (checkXY_) CheckXY(checks, line);
  if (checks.expectedZone == 0) return;
  if (expectedZoneFor_ != checks.expectedZone) {
    const auto result = std::to_chars(expectedZoneText_, expectedZoneText_ + sizeof expectedZoneText_,
                                      checks.expectedZone);
    expectedZoneSize_ = static_cast<std::size_t>(result.ptr - expectedZoneText_);
    expectedZoneFor_ = checks.expectedZone;
  }
  // A zone written in the usual way, digits with no leading zero, is the expected one exactly
  // when it reads as the expected text; only other texts need reading.
  if (layout_.zoneField == 0) return;  // a layout without zones has none to compare
  const std::string_view zone = fields_.Field(layout_.zoneField);
  bool usual = !zone.empty() && zone.size() <= 9 && (zone[0] != '0' || zone.size() == 1);
  for (std::size_t i = 0; i < zone.size() && usual; ++i) usual = zone[i] >= '0' && zone[i] <= '9';
  if (usual) {
    if (zone.size() != expectedZoneSize_ || std::memcmp(zone.data(), expectedZoneText_, expectedZoneSize_) != 0) {
      checks.otherZone.Add(line);
    }
  } else if (StrToIntDefault(zone, 0) != checks.expectedZone) {
    checks.otherZone.Add(line);
  }
}

void TRecordFormatter::CheckXY(TRecordChecks& checks, std::int64_t line) const noexcept {
  // A zone of one or two digits, as the publisher writes it, needs no general reading.
  const std::string_view zoneText = fields_.Field(layout_.zoneField);
  int zone = 0;
  if (zoneText.size() == 1 && zoneText[0] >= '1' && zoneText[0] <= '9') {
    zone = zoneText[0] - '0';
  } else if (zoneText.size() == 2 && zoneText[0] == '1' && zoneText[1] >= '0' && zoneText[1] <= '9') {
    zone = 10 + (zoneText[1] - '0');
  } else {
    zone = StrToIntDefault(zoneText, 0);
  }
  if (!IsPlaneZone(zone)) return;
  double x = 0;
  double y = 0;
  double latitude = latitude_;
  double longitude = longitude_;
  const bool ownProjection = reproject_ && zone == projection_.Zone();
  // The largest matters only at or beyond the tolerance.
  const double largest = checks.planeOffLargest > kPlaneOffDistance ? checks.planeOffLargest : kPlaneOffDistance;
  double distance = 0;
  // Most records are settled by numbers read quickly and the projection's estimate; those
  // near the tolerance or beyond the largest so far are read and projected exactly. Text that
  // is not read quickly is read exactly, as FieldNumber alone would.
  if (!ownProjection && QuickFieldNumber(fields_, layout_.planeYField, x) &&
      QuickFieldNumber(fields_, layout_.planeXField, y) &&
      (reproject_ || (QuickFieldNumber(fields_, layout_.latLongYField, latitude) &&
                      QuickFieldNumber(fields_, layout_.latLongXField, longitude))) &&
      SettlePlaneDistance(kPlaneOffDistance, largest, zone, latitude, longitude, x, y, distance)) {
    if (distance >= kPlaneOffDistance) checks.planeOff.Add(line);  // never beyond the largest
    return;
  }
  latitude = latitude_;
  longitude = longitude_;
  if (!FieldNumber(fields_, layout_.planeYField, x) || !FieldNumber(fields_, layout_.planeXField, y)) return;
  if (!reproject_ && (!FieldNumber(fields_, layout_.latLongYField, latitude) ||
                      !FieldNumber(fields_, layout_.latLongXField, longitude))) {
    return;
  }
  if (ownProjection) {
    const double dx = x - projected_.X;
    const double dy = y - projected_.Y;
    distance = std::sqrt(dx * dx + dy * dy);
  } else {
    distance = PlaneDistance(zone, latitude, longitude, x, y);
  }
  if (distance < kPlaneOffDistance) return;
  checks.planeOff.Add(line);
  if (distance > checks.planeOffLargest) {
    checks.planeOffLargest = distance;
    checks.planeOffLargestLine = line;
  }
}

}  // namespace pelmora
