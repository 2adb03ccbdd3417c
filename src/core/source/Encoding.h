#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Source.h"

// Sources re-saved as UTF-8 (by a spreadsheet's "CSV UTF-8", with or without the byte-order
// mark) are turned back into the code page 932 text everything else reads, so that they give
// the very bytes of their original; what has no such form is refused, never replaced.

namespace pelmora {

/// The most bytes of a text's beginning that IsUtf8Source needs: its first line, or this
/// much of a longer one.
inline constexpr std::size_t kUtf8HeadBytes = 64 * 1024;

/// Returns whether a text that begins with `head` is UTF-8: it begins with the byte-order
/// mark EF BB BF, or its first line (up to CR or LF, or all of `head`) is valid UTF-8 that
/// holds at least one multi-byte sequence; a sequence cut off at the end of a `head` without
/// a line end counts as valid. Never fails.
bool IsUtf8Source(std::string_view head) noexcept;

/// Turns a UTF-8 text into code page 932 piece by piece: a sequence split between two pieces
/// is carried over, and a byte-order mark at the very beginning is dropped.
class TUtf8Decoder {
public:
  /// The most bytes one Decode writes beyond the size of its input.
  static constexpr std::size_t kCarried = 3;

  /// Decodes the text whose name in messages is `displayName`.
  explicit TUtf8Decoder(std::string displayName) : displayName_(std::move(displayName)) {}

  /// Converts the next bytes `input` of the text into `out`, which has room for
  /// input.size() + kCarried bytes, and returns how many it wrote; `last` says the text ends
  /// with them. Throws EFOpenError, naming the file and the line, for a byte sequence that is
  /// no UTF-8 and for a character without a code page 932 form (with its code point,
  /// U+XXXX); throws std::bad_alloc.
  std::size_t Decode(std::string_view input, bool last, char* out);

private:
  std::size_t DecodeWhole(std::string_view input, char* out);
  [[noreturn]] void Refuse(std::string_view input, std::size_t at, bool invalid) const;

  std::string displayName_;
  char carry_[4] = {};
  std::size_t carried_ = 0;
  bool atStart_ = true;
  std::int64_t line_ = 1;  // the line the next byte is on
  bool afterCr_ = false;
};

/// The code page 932 text of a UTF-8 stage, decoded block by block.
class TUtf8TextStream : public ITextStream {
public:
  /// Decodes `utf8`, which must outlive the stage; `displayName` is its name in messages.
  TUtf8TextStream(ITextStream& utf8, std::string displayName);
  std::size_t Read(char* buffer, std::size_t size) override;
  /// Returns the hint of the UTF-8 text: the code page 932 text is never longer.
  std::uint64_t SizeHint() const noexcept override { return utf8_.SizeHint(); }

private:
  ITextStream& utf8_;
  TUtf8Decoder decoder_;
  std::vector<char> in_;
  std::vector<char> out_;
  std::size_t given_ = 0;
  std::size_t ready_ = 0;
  bool ended_ = false;
};

/// Converts the name `utf8` to code page 932 by the same mapping as the UTF-8 stage into
/// `cp932`; returns false when it is no UTF-8 or holds a character without a code page 932
/// form. Throws std::bad_alloc only.
bool Utf8NameToCp932(std::string_view utf8, std::string& cp932);

/// Decodes the UTF-8 text in `text` (`size` bytes) to code page 932 in place and returns its
/// new size, never larger. Throws as TUtf8Decoder::Decode does.
std::size_t DecodeUtf8InPlace(char* text, std::size_t size, const std::string& displayName);

}  // namespace pelmora
