#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "Platform.h"

namespace pelmora {

/// An output text file: created anew, written one whole line at a time with CR LF after
/// each, through a write buffer (128 bytes unless its creator chooses) handed to the system
/// when full and at close.
class TTextFile {
public:
  /// The size of the window's write buffer, in bytes; the default of Create.
  static constexpr std::size_t kBufferSize = 128;

  TTextFile() noexcept = default;
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;
  /// Releases a file still open without handing over its buffer; Close() completes a file.
  ~TTextFile() = default;

  /// Creates `fileName` anew (an existing file is emptied) and opens it for output with a
  /// write buffer of `bufferSize` bytes (at least 1). Throws EInOutError when it cannot be
  /// created; a refused existing file keeps its bytes.
  void Create(std::string_view fileName, std::size_t bufferSize = kBufferSize);

  /// Opens for output the file that `handle` holds, created by the caller, with a write
  /// buffer of `bufferSize` bytes (at least 1). Throws std::bad_alloc only.
  void Adopt(platform::TOutputHandle handle, std::size_t bufferSize = kBufferSize);

  /// Writes the bytes of `line`, then CR LF. Throws EInOutError at the end of the line when
  /// a write failed during it, or when the file is not open; the rest of that line is lost.
  void WriteLine(std::string_view line) {
    // A line that leaves the buffer short of full only needs copying; the rest, and a file
    // that is not open, take the general path.
    if (line.size() + 2 < size_ - used_ && open_) {
      char* out = buffer_.get() + used_;
      if (!line.empty()) std::memcpy(out, line.data(), line.size());  // an empty view may hold no address
      out[line.size()] = '\r';
      out[line.size() + 1] = '\n';
      used_ += line.size() + 2;
      return;
    }
    WriteLineSlow(line);
  }

  /// Writes `line`, which ends with its own CR LF, exactly as WriteLine writes it without
  /// them: the same bytes, handed over at the same points, and the same failure at its end.
  /// For lines made ahead with their line ends, which then take one copy.
  void WriteEndedLine(std::string_view line) {
    if (line.size() < size_ - used_ && open_) {
      std::memcpy(buffer_.get() + used_, line.data(), line.size());
      used_ += line.size();
      return;
    }
    WriteEndedLineSlow(line);
  }

  /// Writes `bytes` as they stand (lines with their line ends, made elsewhere); whole
  /// buffers of them are handed to the system straight from `bytes`, so the hand-overs fall
  /// at the same offsets as line by line. Throws EInOutError at the end when a write failed,
  /// or when the file is not open.
  void WriteBytes(std::string_view bytes);

  /// Hands over the rest of the buffer and releases the file. Throws EInOutError when either
  /// fails; does nothing for a file that is not open.
  void Close();

  /// Returns whether the file is open for output.
  bool IsOpen() const noexcept { return handle_.IsOpen(); }

private:
  void WriteLineSlow(std::string_view line);
  void WriteEndedLineSlow(std::string_view line);
  void ThrowPendingError();
  void PrepareBuffer(std::size_t bufferSize);
  void Put(const char* data, std::size_t size) noexcept;
  void Flush() noexcept;

  platform::TOutputHandle handle_;
  std::unique_ptr<char[], platform::TBytesRelease> buffer_;
  std::size_t size_ = 0;  // of buffer_
  std::size_t used_ = 0;
  int pendingError_ = 0;  // the system error met during the current line
  bool open_ = false;     // handle_ is open; kept here so that the fast path needs no call
};

}  // namespace pelmora
