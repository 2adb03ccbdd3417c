#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

/// What a split may take for granted of its line's bytes.
enum class TLineText : unsigned char {
  /// Any bytes: a code page 932 lead byte takes the byte after it with it, whatever it is,
  /// so that a lead byte before a comma or a quote swallows it.
  raw,
  /// Text that passed the code page 932 check, or that the UTF-8 stage made: no lead byte
  /// is followed by a quote, a comma or a byte of 0x20 or less, so each byte may be looked at
  /// by itself, with the very fields of a raw split. Only for lines known to be so.
  checked,
};

/// Splits delimited lines into fields, keeping its storage from one line to the next so that
/// splitting a file's lines allocates only when a line needs more room than every one before.
class TCsvSplitter {
public:
  /// Splits `line` into its fields by the delimiter that begins `delimiter` (one character
  /// of code page 932, one or two bytes; an empty text means no delimiter), keeping at most
  /// `maxFields` fields: the split stops once that many are found, so later fields cost
  /// nothing. A NUL byte ends the line. `text` says whether the line is checked text, whose
  /// split can pass over the lead bytes. Never throws except std::bad_alloc.
  void Split(std::string_view line, std::string_view delimiter, int maxFields = INT_MAX,
             TLineText text = TLineText::raw);

  /// As Split, by the byte walk alone, without the faster way of usual lines; both give
  /// the same fields, which tests compare. Never throws except std::bad_alloc.
  void SplitByWalk(std::string_view line, std::string_view delimiter, int maxFields = INT_MAX);

  /// Returns whether the last split walked its line byte by byte, as every line but the
  /// usual ones needs; tests tell by it that the faster way was taken. Never fails.
  bool Walked() const noexcept { return walked_; }

  /// Returns whether the last split line was the published form: every field quoted, with
  /// a comma and nothing else between fields, and none in need of quotes written back (so
  /// every field is enclosed, and the line holds them as a writer writes them). Never fails.
  bool AllQuoted() const noexcept { return allQuoted_; }

  /// One field of the last split line: its text, whether it needs quotes when written back
  /// as a delimited field, and whether its text stands in the line between its own opening
  /// and closing quote (so the line holds it, quotes included, as a writer would write it).
  struct TField {
    const char* data;
    std::size_t size;
    bool special;   ///< holds a quote or the delimiter's first byte
    bool enclosed;  ///< data[-1] and data[size] are the field's quotes, in the line
  };

  /// Returns the number of fields of the last split line, at most its `maxFields`.
  int Count() const noexcept { return count_; }

  /// Returns field `index` (1-based) of the last split line, or the empty text when `index`
  /// is below 1 or above Count(). The view lives until the next Split.
  std::string_view Field(int index) const noexcept {
    if (index < 1 || index > Count()) return {};
    const TField& field = At(index);
    return {field.data, field.size};
  }

  /// Returns whether field `index` (as Field) holds a quote or the delimiter's first byte,
  /// so that writing it back as a delimited field needs quotes. Never fails.
  bool HasSpecial(int index) const noexcept { return index >= 1 && index <= Count() && At(index).special; }

  /// Returns how many bytes of the last split line lie before field `index` (as Field), all
  /// of which may be read with it; 0 when its text is not a part of the line (a quoted field
  /// whose quote pairs were undone). Never fails.
  std::size_t ReadableBefore(int index) const noexcept {
    if (index < 1 || index > Count() || At(index).special) return 0;
    return static_cast<std::size_t>(At(index).data - line_);
  }

  /// Returns field `index`, which must lie within 1..Count(); its text lives until the next
  /// Split. Never fails.
  const TField& At(int index) const noexcept { return fields_[static_cast<std::size_t>(index - 1)]; }

private:
  void SplitComma(std::string_view line, int maxFields);
  template <bool kPaired>
  bool SplitCommaPlain(std::string_view line, int maxFields);
  void SplitAny(std::string_view line, std::string_view delimiter, int maxFields);
  void AddUnquoted(const char* start, const char* stop);
  void Reset() noexcept {
    count_ = 0;
    allQuoted_ = false;
    unquoted_.clear();
  }
  void Add(const char* data, std::size_t size, bool special, bool enclosed = false) {
    if (static_cast<std::size_t>(count_) == fields_.size()) Grow(fields_.size() + 1);
    fields_[static_cast<std::size_t>(count_++)] = {data, size, special, enclosed};
  }
  void Grow(std::size_t fields);

  std::vector<TField> fields_;  // storage; the first count_ are the fields
  const char* line_ = nullptr;   // the last split line's first byte
  int count_ = 0;
  bool walked_ = false;
  bool allQuoted_ = false;
  std::string unquoted_;  // texts of quoted fields that held quote pairs
};

/// Returns field `index` (1-based) of `line` with its quotes removed, split by the first
/// character of `delimiter`; the empty text when `index` is below 1 or above the number of
/// fields. Never fails on malformed lines.
std::string GetCsvField(std::string_view line, int index, std::string_view delimiter);

}  // namespace pelmora
