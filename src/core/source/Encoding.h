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

/// Returns whether `head`, a text's first bytes, begins with a UTF-16 byte-order mark, and
/// sets `bigEndian` to its order. Never fails.
bool IsUtf16Source(std::string_view head, bool& bigEndian) noexcept;

/// The UTF-8 form of a UTF-16 text with its byte-order mark (a spreadsheet's "Unicode text"),
/// for the UTF-8 stage to turn into code page 932 with its own refusals; the mark is dropped.
class TUtf16TextStream : public ITextStream {
public:
  /// Reads `utf16`, which must outlive the stage and begins with the mark; `displayName` is
  /// its name in messages.
  TUtf16TextStream(ITextStream& utf16, bool bigEndian, std::string displayName);
  /// Throws EFOpenError, naming the file and the line, for a surrogate without its other half
  /// and for a text of an odd number of bytes; throws what the stage throws, and EOutOfMemory.
  std::size_t Read(char* buffer, std::size_t size) override;
  /// Returns the hint of the UTF-16 text: no code page 932 text made of it is longer.
  std::uint64_t SizeHint() const noexcept override { return utf16_.SizeHint(); }

private:
  [[noreturn]] void Refuse() const;

  ITextStream& utf16_;
  bool bigEndian_;
  std::string displayName_;
  std::vector<char> in_;
  std::vector<char> out_;
  std::size_t given_ = 0;
  std::size_t ready_ = 0;
  std::size_t carried_ = 0;  // bytes of an unfinished code unit at the start of in_
  char32_t high_ = 0;        // a high surrogate waiting for its low one
  bool atStart_ = true;
  bool ended_ = false;
  std::int64_t line_ = 1;
  bool afterCr_ = false;
};

/// What TCp932Checker found wrong with a text: the 1-based line, and either a UTF-8 line or
/// the bytes no character holds ("0x80", "0x81 0x2C").
struct TCp932Fault {
  std::size_t line = 0;  ///< 0: nothing wrong
  bool mixed = false;
  std::string bytes;

  /// Returns the message of the fault for the text named `displayName`, its line counted
  /// after `linesBefore` others. Throws std::bad_alloc only.
  std::string Message(std::string_view displayName, std::size_t linesBefore = 0) const;
};

/// Checks a text read as code page 932, piece by piece, line by line as SplitSourceLines
/// splits it. A line that is valid UTF-8 holding a multi-byte sequence refuses the text as
/// mixing encodings; a byte that no code page 932 character can hold (0x80, 0xA0 or 0xFD to
/// 0xFF alone, a lead byte whose next byte cannot follow it, a lead byte at a line's end)
/// refuses it with its line. A line is judged at its end; from the line of a NUL on nothing
/// is checked, since the NUL refuses the text there.
class TCp932Checker {
public:
  /// Checks the text whose name in messages is `displayName`.
  explicit TCp932Checker(std::string displayName) : displayName_(std::move(displayName)) {}

  /// Checks the next bytes `piece` of the text; `last` says the text ends with them. Throws
  /// EFOpenError naming the file and the line.
  void Check(std::string_view piece, bool last);

  /// Returns what is wrong with the whole text `text`, as Check would refuse it, without
  /// throwing; its line 0 when nothing is. Throws std::bad_alloc only.
  static TCp932Fault Find(std::string_view text);

  /// The quick pass over the bytes: the widest the processor has (32 bytes at a time where
  /// it can), or, for tests that compare them, 16 bytes at a time or byte by byte.
  enum class TPath { best, sse2, bytes };
  /// Chooses the quick pass of every checker from now on; not while one is checking.
  static void UsePath(TPath path) noexcept;

private:
  // Where a line is in its reading as UTF-8: no byte above 0x7F yet, no UTF-8 for sure, or
  // UTF-8 so far.
  enum class TUtf8 : unsigned char { clean, dead, live };

  void Settle(const unsigned char* p, std::size_t at) noexcept;
  void Follow(std::string_view piece, std::size_t from, std::size_t to);
  void Refuse(std::string_view piece, std::size_t at, bool mixed);

  std::string displayName_;
  TCp932Fault* found_ = nullptr;  // where a fault goes instead of being thrown
  std::int64_t line_ = 1;         // the line the piece being checked begins in
  unsigned char before_ = 0;      // the byte before the piece
  bool stopped_ = false;          // a fault or a NUL was met, or the text ended
  bool open_ = false;             // the next byte is a lead byte's second
  bool lastHigh_ = false;         // the last byte checked was above 0x7F
  // Whether the bytes are being followed one by one; the state below holds at the byte
  // reached then, and at byte known_ of the piece while the quick pass runs.
  bool exact_ = false;
  std::size_t known_ = 0;
  // The line so far: its reading as UTF-8, with the sequence still open (bytes wanted, the
  // range of the next), and the first bytes that no code page 932 character holds (one or
  // two; none while faultSize_ is 0).
  TUtf8 utf8_ = TUtf8::clean;
  unsigned need_ = 0;
  unsigned char low_ = 0x80;
  unsigned char top_ = 0xbf;
  unsigned char fault_[2] = {};
  std::size_t faultSize_ = 0;
};

/// The bytes of a code page 932 stage, checked by TCp932Checker as they pass.
class TCp932TextStream : public ITextStream {
public:
  /// Checks `text`, which must outlive the stage; `displayName` is its name in messages.
  TCp932TextStream(ITextStream& text, std::string displayName) : text_(text), checker_(std::move(displayName)) {}
  std::size_t Read(char* buffer, std::size_t size) override;
  std::uint64_t SizeHint() const noexcept override { return text_.SizeHint(); }

private:
  ITextStream& text_;
  TCp932Checker checker_;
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
