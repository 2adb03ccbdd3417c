#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform.h"

// A source's text on its way from the file to its lines: the file itself or the CSV entry of
// an archive in it, then UTF-16 made UTF-8 and UTF-8 decoded to code page 932 where the text
// is such, or checked to be code page 932 where it is not, then lines.
// The window drains the text whole; the command line reads it block by block.

namespace pelmora {

/// The longest line a source may hold, in bytes without its line end. No record of these
/// files comes near it; a longer line is damage, and is refused rather than held whole by
/// every stage it passes.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

/// One stage of a source's text: hands its bytes out in order.
class ITextStream {
public:
  virtual ~ITextStream() = default;
  /// Reads up to `size` (at least 1) bytes into `buffer` and returns how many; 0 only at the
  /// end, once the stage has checked that its text was whole. Throws EFOpenError when the
  /// text cannot be read or is refused, EOutOfMemory when memory runs out.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
  /// Returns how many bytes the stage hands out in all as far as known beforehand, or at
  /// most that many; 0 when nothing is known. Never fails.
  virtual std::uint64_t SizeHint() const noexcept = 0;
};

/// The bytes of an open source file, read on from where the file stands; at the end the
/// file is checked to be unchanged since it was opened.
class TFileTextStream : public ITextStream {
public:
  /// Reads `file`, which must stay open while the stream is used.
  explicit TFileTextStream(platform::TSourceFile& file) noexcept : file_(file) {}
  std::size_t Read(char* buffer, std::size_t size) override;
  std::uint64_t SizeHint() const noexcept override { return file_.Size(); }

private:
  platform::TSourceFile& file_;
  bool finished_ = false;
};

/// Bytes already in memory as a stage; they must outlive it.
class TMemoryTextStream : public ITextStream {
public:
  explicit TMemoryTextStream(std::string_view bytes) noexcept : bytes_(bytes) {}
  std::size_t Read(char* buffer, std::size_t size) override;
  std::uint64_t SizeHint() const noexcept override { return bytes_.size(); }

private:
  std::string_view bytes_;
};

/// The bytes `prefix`, which were read from `rest` to look at them, followed by the rest of
/// `rest`.
class TReplayStream : public ITextStream {
public:
  TReplayStream(std::string prefix, ITextStream& rest) noexcept : prefix_(std::move(prefix)), rest_(rest) {}
  std::size_t Read(char* buffer, std::size_t size) override;
  std::uint64_t SizeHint() const noexcept override { return rest_.SizeHint(); }

private:
  std::string prefix_;
  std::size_t given_ = 0;
  ITextStream& rest_;
};

/// Reads all of `text` into one buffer, sized by its hint where it gives one. Throws what
/// the stage throws, and EOutOfMemory.
platform::TFileBytes DrainText(ITextStream& text);

/// What a source names: a file, and where the file is a zip archive, one entry in it.
struct TSourceName {
  std::string file;   ///< the file, as given
  std::string entry;  ///< the entry's name as the archive stores it; empty: the archive's one CSV
  std::string label;  ///< how messages name the source; empty: the file as given
  std::string leaf;   ///< the entry's last name part, in the platform's text encoding
  bool standardInput = false;  ///< the process's standard input, read as it comes ("-")

  TSourceName() = default;
  TSourceName(std::string_view fileName) : file(fileName) {}  // NOLINT: a file is a source
  TSourceName(const std::string& fileName) : file(fileName) {}  // NOLINT
  TSourceName(const char* fileName) : file(fileName) {}  // NOLINT

  friend bool operator==(const TSourceName&, const TSourceName&) = default;

  /// Returns how messages name the source. Never fails.
  const std::string& Label() const noexcept { return label.empty() ? file : label; }
};

/// How a source's text is encoded.
enum class TTextEncoding {
  teCp932,    ///< code page 932, read as it is
  teUtf8,     ///< UTF-8 without a byte-order mark, converted to code page 932
  teUtf8Bom,  ///< UTF-8 with the mark, which is dropped
};

/// A whole text's lines as a loader takes or refuses them.
struct TTextLines {
  std::size_t count = 0;     ///< as CountSourceLines counts them
  std::size_t nulLine = 0;   ///< the first NUL's line, as NulLine gives it, or 0
  std::size_t longLine = 0;  ///< the first line longer than kMaxLineBytes, or 0
};

/// A source opened for its text, with the stages its content needs, decided by the content
/// and never by the name.
class TSourceText {
public:
  TSourceText() noexcept = default;
  TSourceText(TSourceText&&) noexcept = default;
  TSourceText& operator=(TSourceText&&) noexcept = default;

  /// Opens the file of `source` (a file name will do), shared for reading only, and looks at
  /// its content; where it is a zip archive, reads its entry `source.entry`, or its one CSV
  /// entry when that is empty. Throws EFOpenError (the refusals of a source file and of its
  /// content, an archive without such an entry, a damaged one, an entry that cannot be read)
  /// and EOutOfMemory.
  static TSourceText Open(const TSourceName& source);

  /// Returns whether the text comes from an entry of a zip archive.
  bool IsArchive() const noexcept { return archive_; }

  /// Returns the stage that hands out the code page 932 text, for reading block by block.
  /// Throws EFOpenError and EOutOfMemory while it looks at the text's beginning.
  ITextStream& Stream();

  /// Returns the stage for reading block by block as Stream does, but without the check of
  /// code page 932 text: `checkBlocks` is set when the caller must check each block of whole
  /// lines with TCp932Checker itself (on the threads that format them); where it is not set,
  /// the stage's text is made by the UTF-8 stage. Throws as Stream.
  ITextStream& BlockStream(bool& checkBlocks);

  /// Once BlockStream has set `checkBlocks`, leaves the CRC-32 check of an archive's entry to
  /// the caller where that stage hands out the entry's bytes as they are: sets `expected` to
  /// the CRC-32 that all of them must have, from the first, and returns true. The caller then
  /// refuses the entry with MsgEntryCrc at its end, after the archive's check against a change
  /// (TSourceFile::CheckUnchanged), as the entry would. Returns false, and changes nothing,
  /// for any other source. Never fails.
  bool LeaveEntryCrc(std::uint32_t& expected) noexcept;

  /// Returns the name of the archive's entry read, in UTF-8, or the empty text for a plain
  /// file. Never fails.
  const std::string& EntryUtf8() const noexcept { return entryUtf8_; }

  /// Returns how the text is encoded; known once Stream has been called. Never fails.
  TTextEncoding Encoding() const noexcept { return encoding_; }

  /// Returns the whole text in one buffer: a plain file by one read, as the window has always
  /// read it; any other source drained through its stages. Sets `lines` to its lines as
  /// CheckTextLines finds them, where a plain file's code page 932 text is also checked.
  /// Throws as the stages do.
  platform::TFileBytes Drain(TTextLines& lines);

  /// Returns the name messages give for the text: the file's absolute name, or the entry's
  /// within the archive.
  const std::string& DisplayName() const noexcept { return displayName_; }

  /// Returns the file read; it stays open until Close. Standard input has none.
  platform::TSourceFile& File() noexcept { return *file_; }

  /// Releases the file and every stage. Never fails.
  void Close() noexcept;

private:
  // Reads the archive's directory and sets the stage of its entry `entryName` (its one CSV
  // entry when empty).
  void OpenArchiveEntry(const std::string& entryName);

  // The file lives on the heap so that the stages keep their references when moved.
  std::unique_ptr<platform::TSourceFile> file_;
  std::unique_ptr<ITextStream> raw_;       // the file's bytes or the archive entry's
  std::unique_ptr<ITextStream> replay_;    // the looked-at beginning, then the rest
  std::unique_ptr<ITextStream> wide_;      // UTF-16 made UTF-8, when it is UTF-16
  std::unique_ptr<ITextStream> text_;      // what Stream hands out
  std::string displayName_;
  bool archive_ = false;
  bool standardInput_ = false;
  bool cp932_ = false;  // the text is read as code page 932, checked by text_
  TTextEncoding encoding_ = TTextEncoding::teCp932;
  std::string entryUtf8_;
};

/// Bytes that grow, keep what they hold and are never cleared to zeros: the storage of
/// streamed blocks, taken once and reused, where fresh memory costs most.
class TByteBuffer {
public:
  char* Data() const noexcept { return bytes_.get(); }
  std::size_t Capacity() const noexcept { return capacity_; }

  /// Makes room for at least `capacity` bytes, keeping the first `keep` of those held.
  /// Throws std::bad_alloc.
  void Reserve(std::size_t capacity, std::size_t keep);

private:
  std::unique_ptr<char[], platform::TBytesRelease> bytes_;
  std::size_t capacity_ = 0;
};

/// Reads a text in blocks of whole lines: each block begins with the bytes after the last
/// line end of the one before and is read on until its buffer is full; a line longer than
/// the buffer grows it, up to kMaxLineBytes. A CR last in a block waits for the next, since
/// its LF may follow.
class TBlockReader {
public:
  /// Reads `text` in blocks of about `blockSize` bytes. A line longer than `maxLine` bytes
  /// is handed out cut, more than `maxLine` bytes of it as the last block, and nothing after
  /// it is read: the caller refuses the line by its length.
  TBlockReader(ITextStream& text, std::size_t blockSize, std::size_t maxLine = kMaxLineBytes) noexcept;

  /// Returns whether the text has been handed out whole.
  bool AtEnd() const noexcept { return atEnd_ && carry_.empty(); }

  /// Fills `buffer` (grown as needed, never shrunk) with the next lines and returns their
  /// size in bytes: they end with a line end, or with the text. Returns 0 only at the end.
  /// Throws what the stage throws, and std::bad_alloc.
  std::size_t Next(TByteBuffer& buffer);

private:
  ITextStream& text_;
  std::size_t blockSize_;
  std::size_t maxLine_;
  std::vector<char> carry_;
  bool atEnd_ = false;
};

/// Reads a text line by line through one reused buffer a few MiB long. Lines end as
/// SplitSourceLines ends them; a NUL, and a line longer than kMaxLineBytes, refuse the source
/// with the number of the line.
class TLineReader {
public:
  /// The size of a block, in bytes.
  static constexpr std::size_t kBlockSize = std::size_t{4} << 20;

  /// Reads `text`, whose name in messages is `displayName`.
  TLineReader(ITextStream& text, std::string displayName, std::size_t blockSize = kBlockSize);

  /// Returns the next whole lines, as views into the reader's buffer that live until the next
  /// call; empty only at the end of the text. Throws EFOpenError for a NUL and for a line
  /// that is too long (the message names the line), the stage's errors, and std::bad_alloc.
  const std::vector<std::string_view>& NextLines();

  /// Returns the 1-based line number of the first line NextLines last returned.
  std::int64_t FirstLine() const noexcept { return firstLine_; }

private:
  TBlockReader reader_;
  std::string displayName_;
  TByteBuffer buffer_;
  std::int64_t firstLine_ = 1;
  std::int64_t nextLine_ = 1;
  std::vector<std::string_view> lines_;
};

/// Returns whether `name` ends in `ext` (a dot and lower-case ASCII letters), the letters in
/// any case. A dot is never a second byte in code page 932, so the bytes compared are whole
/// characters. Never fails.
bool HasExtension(std::string_view name, std::string_view ext) noexcept;

/// Hands out the lines of a text one after the other, as SplitSourceLines splits them, as
/// views into the text.
class TLineWalker {
public:
  explicit TLineWalker(std::string_view text) noexcept : p_(text.data()), end_(text.data() + text.size()) {}
  /// Sets `line` to the next line and returns true, or returns false after the last. Never
  /// fails.
  bool Next(std::string_view& line) noexcept;

private:
  const char* p_;
  const char* end_;
};

/// Returns the lines of `text`: each ends at CR, LF or CR LF; a line end at the very end
/// adds no empty line. A NUL is a byte like any other here: a source's loader refuses a
/// text that holds one, so the lines it hands out never hold a NUL. Throws std::bad_alloc only.
std::vector<std::string_view> SplitSourceLines(std::string_view text);

/// Returns the number of lines of `text`, as SplitSourceLines splits them. Never fails.
std::size_t CountSourceLines(std::string_view text) noexcept;

/// Returns the number of lines of `text`, as CountSourceLines, and sets `longLine` to the
/// 1-based number of its first line longer than kMaxLineBytes, or 0. Never fails.
std::size_t CountSourceLines(std::string_view text, std::size_t& longLine) noexcept;

/// Appends the lines of `text` to `lines`, as SplitSourceLines splits them. Throws
/// std::bad_alloc only.
void AppendSourceLines(std::string_view text, std::vector<std::string_view>& lines);

/// Returns the 1-based line of the first NUL in `text`, as SplitSourceLines counts lines, or
/// 0 when there is none. Never fails.
std::size_t NulLine(std::string_view text) noexcept;

/// Where a text is taken apart for CheckTextLines by default: below it, one thread does it all.
inline constexpr std::size_t kCheckPieceBytes = std::size_t{4} << 20;

/// Returns the lines of `text`, as NulLine and CountSourceLines give them; where `checkCp932`,
/// first checks it as TCp932Checker checks a whole text named `displayName`, whose lines from
/// the first NUL's on are not judged. A text of at least twice `pieceBytes` is taken in pieces
/// of whole lines, one for each processor up to eight, on threads of their own: the result and
/// the refusal are those of one pass over the whole. Throws EFOpenError with the checker's
/// refusal, std::bad_alloc.
TTextLines CheckTextLines(std::string_view text, std::string_view displayName, bool checkCp932,
                          std::size_t pieceBytes = kCheckPieceBytes);

}  // namespace pelmora
