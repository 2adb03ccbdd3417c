#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

/// Splits delimited lines into fields, keeping its storage from one line to the next so that
/// splitting a file's lines allocates only when a line is longer than every one before it.
class TCsvSplitter {
public:
  /// Splits `line` into its fields by the delimiter that begins `delimiter` (one character
  /// of code page 932, one or two bytes; an empty text means no delimiter). Never throws
  /// except std::bad_alloc.
  void Split(std::string_view line, std::string_view delimiter);

  /// Returns the number of fields of the last split line.
  int Count() const noexcept { return static_cast<int>(fields_.size()); }

  /// Returns field `index` (1-based) of the last split line, or the empty text when `index`
  /// is below 1 or above Count(). The view lives until the next Split.
  std::string_view Field(int index) const noexcept {
    return index >= 1 && index <= Count() ? fields_[static_cast<std::size_t>(index - 1)]
                                          : std::string_view();
  }

private:
  std::vector<std::string_view> fields_;
  std::string unquoted_;  // texts of quoted fields that held quote pairs
};

/// Returns field `index` (1-based) of `line` with its quotes removed, split by the first
/// character of `delimiter`; the empty text when `index` is below 1 or above the number of
/// fields. Never fails on malformed lines.
std::string GetCsvField(std::string_view line, int index, std::string_view delimiter);

}  // namespace pelmora
