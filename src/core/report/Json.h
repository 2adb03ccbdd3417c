#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A small writer of indented JSON text: objects one member a line, arrays of numbers on one
// line, so that a person can read a report and a script can parse it.

namespace pelmora {

/// Builds one JSON text value by value; the caller keeps the nesting right.
class TJsonWriter {
public:
  /// Starts an object as the next value.
  void BeginObject();
  /// Ends the innermost object.
  void EndObject();
  /// Starts an array as the next value; a compact one is written on one line.
  void BeginArray(bool compact = false);
  /// Ends the innermost array.
  void EndArray();
  /// Writes the name of the next member of the innermost object (UTF-8).
  void Key(std::string_view name);
  /// Writes a string; bytes that are no UTF-8 become U+FFFD. Throws std::bad_alloc only.
  void String(std::string_view utf8);
  /// Writes null.
  void Null();
  /// Writes true or false.
  void Bool(bool value);
  /// Writes an integer.
  void Int(std::int64_t value);
  /// Writes a number in its shortest form that reads back as `value`; null for NaN and the
  /// infinities.
  void Number(double value);
  /// Writes an array of integers on one line.
  void IntArray(const std::vector<std::int64_t>& values);

  /// Returns the text, with a line end after the last value.
  std::string Text() const { return text_ + "\n"; }

private:
  struct TLevel {
    bool array;
    bool compact;
    int count;
  };
  void BeforeValue();
  void Quote(std::string_view utf8);
  void Close(char bracket);
  std::string text_;
  std::vector<TLevel> levels_;
  bool afterKey_ = false;
};

/// Returns `text` with the bytes that are no UTF-8 replaced by U+FFFD. Throws std::bad_alloc.
std::string ValidUtf8(std::string_view text);

}  // namespace pelmora
