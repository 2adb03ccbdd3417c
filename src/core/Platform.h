#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The one module that talks to the operating system about files: opening with the sharing
// rules, reading, writing, closing, and turning the system's error codes into the
// converter's errors. Platform_posix.cpp and Platform_win32.cpp implement it.

namespace pelmora::platform {

/// The step of an output file at which a system error occurred; it picks the message.
enum class TIoStep { Create, Write, Close };

/// Frees the bytes of a TFileBytes, however the platform got them. Never fails.
struct TBytesRelease {
  std::size_t mappedSize = 0;  ///< bytes mapped from the system, or 0 for new[]
  void operator()(char* data) const noexcept;
};

/// A whole file's bytes, read by one read; the text ends at `size`, no terminator is added.
struct TFileBytes {
  std::unique_ptr<char[], TBytesRelease> data;
  std::size_t size = 0;
};

/// A file opened for reading that others may read but not write while it is open.
class TSourceFile {
public:
  TSourceFile() noexcept = default;
  TSourceFile(TSourceFile&& other) noexcept;
  TSourceFile& operator=(TSourceFile&& other) noexcept;
  TSourceFile(const TSourceFile&) = delete;
  TSourceFile& operator=(const TSourceFile&) = delete;
  ~TSourceFile();

  /// Opens `fileName` for reading, shared for reading only. Throws EFOpenError with the
  /// absolute name and the system's reason when it is missing, a folder, no regular file (a
  /// device, pipe or socket; on Windows no disk file), not accessible or open for writing by
  /// a run; throws EOutOfMemory when memory runs out.
  static TSourceFile Open(std::string_view fileName);

  /// Reads the whole file with one read. Throws EFOpenError when the read fails or when the
  /// file changed since it was opened (fewer or more bytes than its size then, or another
  /// size or modification time after the read), EOutOfMemory when the bytes do not fit in
  /// memory.
  TFileBytes ReadAll();

  /// Returns the name the file was opened by, made absolute against the current folder as
  /// the messages give it.
  std::string FullName() const;

  /// Releases the file and its sharing rule; does nothing when it is not open.
  void Close() noexcept;

  /// Returns whether the file is open.
  bool IsOpen() const noexcept;

private:
  // What the file was when opened; a read that ends with another is refused.
  struct TStamp {
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const TStamp&) const = default;
  };

  std::string name_;
  std::intptr_t handle_ = -1;
  TStamp opened_;
};

/// A file opened for writing only; while open it can be read but not opened for writing again.
class TOutputHandle {
public:
  TOutputHandle() noexcept = default;
  TOutputHandle(TOutputHandle&& other) noexcept;
  TOutputHandle& operator=(TOutputHandle&& other) noexcept;
  TOutputHandle(const TOutputHandle&) = delete;
  TOutputHandle& operator=(const TOutputHandle&) = delete;
  /// Closes the file without reporting, for a run that is unwinding.
  ~TOutputHandle();

  /// Creates `fileName` anew, or empties it once it is held for writing. Throws EInOutError
  /// when it cannot be created; an existing file that is refused keeps its bytes.
  static TOutputHandle Create(std::string_view fileName);

  /// Hands `size` bytes to the system, retrying short and interrupted writes. Returns 0, or
  /// the system's error code when a write failed (bytes before it stay written).
  int Write(const char* data, std::size_t size) noexcept;

  /// Releases the file. Returns 0, or the system's error code when closing failed.
  int Close() noexcept;

  /// Returns whether the file is open.
  bool IsOpen() const noexcept;

private:
  std::intptr_t handle_ = -1;
};

/// Throws the EInOutError for the system error `systemError` met at `step`.
[[noreturn]] void ThrowInOutError(int systemError, TIoStep step);

/// Returns whether `fileName` names an existing regular file (on Windows a disk file), so no
/// folder, device, pipe or socket. Never throws.
bool IsExistingFile(std::string_view fileName) noexcept;

/// Returns `utf8` in the platform's text encoding.
std::string PlatformText(std::string_view utf8);

}  // namespace pelmora::platform
