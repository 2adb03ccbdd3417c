#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Messages.h"  // PlatformText, which the messages below the platform need too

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

/// Returns at least `capacity` bytes, not cleared, and sets `capacity` to how many there are.
/// Large ones are mapped whole with huge pages asked for: fresh memory costs a fault for each
/// page touched, and one per 2 MiB costs far less than 512. Throws std::bad_alloc.
std::unique_ptr<char[], TBytesRelease> AllocateBytes(std::size_t& capacity);

/// Has the system give pages to the `size` bytes at `data`, of AllocateBytes, now, where it
/// can do so without touching what they hold, so that a thread that writes them later finds
/// them in place: another thread may write them meanwhile. Does nothing where the system has
/// no such call. Never fails.
void PrefaultBytes(char* data, std::size_t size) noexcept;

/// Has the heap hand large blocks (from 128 KiB) back to the system when they are freed, as
/// it does until the first such block is freed. Otherwise it raises that bound to the
/// largest block freed so far and keeps every smaller one in its pools, which a run that
/// takes and frees blocks of a few hundred KiB for each source holds on to. Never fails.
void KeepLargeBlocksReturned() noexcept;

/// A whole file's bytes, read by one read; the text ends at `size`, no terminator is added.
struct TFileBytes {
  std::unique_ptr<char[], TBytesRelease> data;
  std::size_t size = 0;
};

/// A file opened for reading that others may read but not write while it is open.
/// Reads up to `size` bytes of the process's standard input, as they come, and returns how
/// many; 0 only at its end. Throws EFOpenError, naming `displayName`, when the read fails.
std::size_t ReadStandardInput(char* buffer, std::size_t size, std::string_view displayName);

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

  /// Reads the next bytes of the file into `buffer`, at most `size`, continuing where the
  /// last read stopped; returns how many, 0 only at the end. Throws EFOpenError when the read
  /// fails or the file yields more bytes than its size when opened (a file that lies about
  /// its size is refused within one read, never read for ever).
  std::size_t ReadSome(char* buffer, std::size_t size);

  /// Reads `size` bytes at `offset` into `buffer` without moving the sequential position;
  /// returns how many there were (fewer only at the end of the file). Throws EFOpenError when
  /// the read fails.
  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size);

  /// Checks, once the text has been read to its end by ReadSome, that the file is still what
  /// it was when opened: as many bytes as its size then, the same size and modification time
  /// now. Throws EFOpenError with the changed-while-read text otherwise.
  void FinishRead();

  /// Checks that the file is still what it was when opened (the same size and modification
  /// time), however it was read. Throws EFOpenError with the changed-while-read text otherwise.
  void CheckUnchanged();

  /// Returns the size the file had when it was opened, in bytes.
  std::uint64_t Size() const noexcept { return opened_.size; }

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
  std::uint64_t consumed_ = 0;  // bytes handed out by ReadSome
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

  /// Creates `fileName`, which must not exist yet, and holds it as Create does; others may
  /// remove it while it is open. Gives it the permission bits `permissions` unless that is
  /// negative (POSIX only). Returns an empty handle when the name is taken; throws
  /// EInOutError for any other failure.
  static TOutputHandle CreateNew(std::string_view fileName, int permissions = -1);

  /// Hands `size` bytes to the system, retrying short and interrupted writes. Returns 0, or
  /// the system's error code when a write failed (bytes before it stay written).
  int Write(const char* data, std::size_t size) noexcept;

  /// Whether WriteJoined hands its two parts over in one write, as Write would hand over
  /// their bytes copied together: only then does it stand for such a copy.
  static constexpr bool kJoinedWrites =
#ifdef _WIN32
      false;
#else
      true;
#endif

  /// Hands `firstSize` bytes at `first` and then `secondSize` at `second` to the system as
  /// Write would hand over the two joined, in one gathered write where kJoinedWrites. Returns as
  /// Write does.
  int WriteJoined(const char* first, std::size_t firstSize, const char* second, std::size_t secondSize) noexcept;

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

/// Converts `utf8`, whole UTF-8 characters of the Basic Multilingual Plane, to code page 932
/// by the system's table, writing at most utf8.size() bytes to `out`. Both members of each
/// pair that JIS-based and Windows tables map apart (U+301C and U+FF5E, ...) give the Windows
/// code. Returns the bytes written and sets `unmapped` to utf8.size(), or to the offset of the
/// first character that has no code page 932 form (what is written then is of no use).
/// Throws std::bad_alloc only.
std::size_t Utf8ToCp932(std::string_view utf8, char* out, std::size_t& unmapped);

/// Returns `text`, in the platform's text encoding (an argument of the command line), as code
/// page 932 bytes, or as it is when it has no such form. Throws std::bad_alloc only.
std::string PlatformTextToCp932(std::string_view text);
/// Returns `cp932`, code page 932 text from outside (a name in an archive), in the platform's
/// text encoding; a byte that is no character there shows as "?". Never fails except
/// std::bad_alloc.
std::string PlatformTextFromCp932(std::string_view cp932);

/// The identity of a file whatever name reaches it: the device (volume) and the file's
/// number on it.
struct TFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  friend bool operator==(const TFileIdentity&, const TFileIdentity&) = default;
};

/// Returns whether `fileName` names an existing file, through links; sets `identity` to it.
/// Never throws.
bool GetFileIdentity(std::string_view fileName, TFileIdentity& identity) noexcept;

/// Returns whether `fileName` names an existing file, through links; sets `size` to its
/// length in bytes. Never throws.
bool GetFileSize(std::string_view fileName, std::uint64_t& size) noexcept;

/// Returns whether `fileName` names an existing file, through links; sets `seconds` to its
/// modification time in seconds since 1970-01-01 UTC. Never throws.
bool GetFileModified(std::string_view fileName, std::int64_t& seconds) noexcept;

/// Returns `cp932` as UTF-8, character by character by the system's code page 932 table; a
/// byte that starts no character becomes U+FFFD. Throws std::bad_alloc only.
std::string Cp932ToUtf8(std::string_view cp932);

/// Returns whether `fileName` names an existing folder. Never throws.
bool IsFolder(std::string_view fileName) noexcept;

/// Returns the names (without the folder) of the entries of `folderName` that are files or
/// links to files; the names of the other entries (folders, pipes, devices, links that lead
/// nowhere) go to `others` when it is given. Throws EFOpenError when the folder cannot be read.
std::vector<std::string> ListFolderFiles(std::string_view folderName,
                                         std::vector<std::string>* others = nullptr);

/// Returns the name an output to `fileName` replaces: the file a link there leads to, or
/// `fileName` itself. Never throws except std::bad_alloc.
std::string ResolveOutputName(std::string_view fileName);

/// Returns whether `fileName` exists and is a device, pipe or socket rather than a file or
/// folder. Never throws.
bool IsSpecialFile(std::string_view fileName) noexcept;

/// A write claim on an output's final name for the time of a run: the file there held as an
/// output is held, or an empty one created in its place when none exists.
class TNameClaim {
public:
  TNameClaim() noexcept = default;
  TNameClaim(TNameClaim&& other) noexcept;
  TNameClaim& operator=(TNameClaim&& other) noexcept;
  TNameClaim(const TNameClaim&) = delete;
  TNameClaim& operator=(const TNameClaim&) = delete;
  /// Releases the claim; an empty file it created stays (see RemoveCreated).
  ~TNameClaim();

  /// Claims `fileName`. Throws EInOutError as creating an output there would: 32 when
  /// another output holds it, 5 for a file that may not be written, 3 for no such folder.
  static TNameClaim Take(std::string_view fileName);

  /// Returns whether the claim created the empty file it holds.
  bool Created() const noexcept { return created_; }

  /// Returns the permission bits of the file claimed when it existed before, or -1.
  int Permissions() const noexcept { return permissions_; }

  /// Gives up what keeps a new file from replacing the claimed one where the system needs
  /// that (Windows), and checks that nobody else keeps it from being replaced. Returns 0, or
  /// the system's error code when the file cannot be replaced now.
  int PrepareReplace() noexcept;

  /// Removes the empty file the claim created, if it is still the one there, and releases.
  void RemoveCreated() noexcept;

  /// Releases the claim. Never fails.
  void Release() noexcept;

private:
  std::string name_;
  std::intptr_t handle_ = -1;
  TFileIdentity identity_;
  int permissions_ = -1;
  bool created_ = false;
};

/// Renames `from` to `to`, replacing a file there. Returns 0 or the system's error code.
int RenameReplacing(std::string_view from, std::string_view to) noexcept;

/// A rename into place that can be taken back until it is kept: the file it replaces is set
/// aside, never removed before Keep.
class TUndoableRename {
public:
  /// Renames `from` to `to`. A file at `to` is set aside: swapped to the name `from` where
  /// the system swaps two names in one step (Linux), otherwise first renamed to `aside`, a
  /// name not in use in the same folder. Returns 0, or the system's error code when nothing
  /// has changed.
  int Rename(std::string_view from, std::string_view to, std::string_view aside) noexcept;

  /// Takes the rename back: the new file returns to `from`, the file set aside to `to`.
  /// Returns 0 or the system's error code; after a failure the file set aside stays where
  /// it is, under `from` or `aside`.
  int Undo() noexcept;

  /// Removes the file set aside, once the rename is to stay. Never fails.
  void Keep() noexcept;

private:
  enum class TKind { None, Moved, Swapped, SetAside };
  std::string from_;
  std::string to_;
  std::string aside_;
  TKind kind_ = TKind::None;
};

/// Returns `fileName` made absolute against the current folder, as messages name files: on
/// Linux without "." parts and with ".." parts taken back by the system, on Windows as the
/// system makes names full. Throws std::bad_alloc only.
std::string FullFileName(std::string_view fileName);

/// Returns whether the system refuses `fileName` for its length alone: on Linux a leaf of
/// more than 255 bytes, on Windows a name beyond 259 bytes as typed or made absolute.
/// Never throws.
bool IsNameTooLong(std::string_view fileName) noexcept;

/// Removes the file `fileName` (NUL-terminated); safe inside a signal handler. Never fails.
void RemoveFileNow(const char* fileName) noexcept;

/// Returns a few bytes from the system's random source, or from the clock where there is
/// none. Never fails.
std::uint64_t RandomBits() noexcept;

/// While it lives, the calling thread holds off the signals sent from outside the process (an
/// interrupt, a termination, a hang-up, a quit), and every thread it starts meanwhile keeps
/// them held for good. They then reach a thread that lasts the whole run, never one that is
/// starting or ending, whose handler would find no stack of its own. Signals that a thread's
/// own work raises, such as a file size limit, still reach that thread. Does nothing on
/// Windows, whose console events come on a thread of their own. Never fails.
class TOutsideSignalsHeld {
public:
  TOutsideSignalsHeld() noexcept;
  ~TOutsideSignalsHeld();
  TOutsideSignalsHeld(const TOutsideSignalsHeld&) = delete;
  TOutsideSignalsHeld& operator=(const TOutsideSignalsHeld&) = delete;

private:
  alignas(8) unsigned char saved_[128];  // the caller's mask, a sigset_t where there is one
};

/// Starts `work` on a new thread that takes no signal sent from outside (TOutsideSignalsHeld).
/// Throws what std::thread's constructor throws.
template <class TWork>
std::thread StartWorkerThread(TWork&& work) {
  const TOutsideSignalsHeld held;
  return std::thread(std::forward<TWork>(work));
}

/// Runs `work(k)` for each k below `parts`, which must not throw: k = 0 on the calling thread,
/// each other on a worker thread of its own, and returns once all are done. A part whose
/// thread the system does not give is run on the calling thread after the others. Throws
/// std::bad_alloc only.
template <class TWork>
void RunInParts(std::size_t parts, const TWork& work) {
  std::vector<std::thread> threads;
  threads.reserve(parts);
  std::vector<std::size_t> left;
  for (std::size_t k = 1; k < parts; ++k) {
    try {
      threads.push_back(StartWorkerThread([&work, k] { work(k); }));
    } catch (const std::system_error&) {
      left.push_back(k);
    }
  }
  if (parts != 0) work(std::size_t{0});
  for (std::thread& thread : threads) thread.join();
  for (const std::size_t k : left) work(k);
}

}  // namespace pelmora::platform
