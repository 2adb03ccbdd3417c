#include "Platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "Errors.h"
#include "Messages.h"

// File names are the ANSI code page's bytes and go to the *A functions unchanged; every
// error code is the one GetLastError() gives, so the messages read as on any Windows program.

namespace pelmora::platform {

namespace {

// The longest name the system's path limit (MAX_PATH with its terminator) lets through.
constexpr std::size_t kMaxPathBytes = MAX_PATH - 1;
// Our own code for a write the system took only partly without giving a reason.
constexpr int kShortWrite = -1;
// The code a short write is reported with: the medium is full.
constexpr int kDiskFull = 101;

HANDLE Handle(std::intptr_t handle) noexcept { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t Value(HANDLE handle) noexcept { return reinterpret_cast<std::intptr_t>(handle); }

bool HasNul(std::string_view name) noexcept { return name.find('\0') != std::string_view::npos; }

int LastError() noexcept { return static_cast<int>(GetLastError()); }

// Returns the absolute form of `name`, or `name` itself when the system cannot make one.
std::string FullPathName(const std::string& name) {
  std::string full(MAX_PATH, '\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameA(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return name;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // too small: `length` counts the terminator as well
  }
}

// Whether `name`, as typed or made absolute, is beyond the path limit. The ANSI call
// refuses to make an absolute name beyond the limit, which says the same.
bool IsTooLong(const std::string& name) {
  if (name.size() > kMaxPathBytes) return true;
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(name.c_str(), MAX_PATH, full, nullptr);
  if (length == 0) return GetLastError() == ERROR_FILENAME_EXCED_RANGE;
  return length > kMaxPathBytes;
}

// Whether `name` reaches a device (NUL, CON, COM1, \\.\...) rather than a file: the system
// makes such names absolute in its device namespace. Asks nothing of the device itself,
// since opening some of them acts on them.
bool IsDeviceName(const std::string& name) {
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(name.c_str(), MAX_PATH, full, nullptr);
  return length >= 4 && length < MAX_PATH && std::string_view(full, 4) == "\\\\.\\";
}

// The ideographic full stop in the ANSI code page ("\x81\x42" in 932), or nothing where
// the code page has none.
const std::string& AnsiIdeographicFullStop() {
  static const std::string stop = [] {
    const wchar_t wide = L'\u3002';
    char bytes[8];
    BOOL usedDefault = FALSE;
    const bool utf8 = GetACP() == CP_UTF8;  // which takes no default-character flag
    const int n = WideCharToMultiByte(CP_ACP, 0, &wide, 1, bytes, sizeof bytes, nullptr,
                                      utf8 ? nullptr : &usedDefault);
    return n > 0 && !usedDefault ? std::string(bytes, static_cast<std::size_t>(n)) : std::string();
  }();
  return stop;
}

// Whether `text` ends with the whole character `ch`, walked in the ANSI code page, so that
// a second byte is never taken for the start of one.
bool EndsWithCharacter(std::string_view text, std::string_view ch) noexcept {
  if (ch.empty() || text.size() < ch.size() || text.substr(text.size() - ch.size()) != ch) {
    return false;
  }
  if (GetACP() == CP_UTF8) return true;  // UTF-8 never mistakes a continuation for a start
  std::size_t last = 0;
  for (std::size_t i = 0; i < text.size();) {
    last = i;
    i += IsDBCSLeadByte(static_cast<BYTE>(text[i])) && i + 1 < text.size() ? 2u : 1u;
  }
  return text.size() - last == ch.size();
}

// The system's text for `error` in the ANSI code page, with its trailing blanks and full
// stops removed (the line end, "." and, on a Japanese system, "。"), so that it reads as a
// clause inside the cannot-open message.
std::string SystemReason(int error) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  std::string reason;
  if (length != 0 && buffer != nullptr) {
    try {
      reason.assign(buffer, length);
    } catch (...) {
      LocalFree(buffer);
      throw;
    }
  }
  if (buffer != nullptr) LocalFree(buffer);
  const std::string& ideographicStop = AnsiIdeographicFullStop();
  for (;;) {
    // Neither a blank nor "." is ever the second byte of a double-byte character.
    if (!reason.empty() &&
        (static_cast<unsigned char>(reason.back()) <= 0x20 || reason.back() == '.')) {
      reason.pop_back();
    } else if (EndsWithCharacter(reason, ideographicStop)) {
      reason.resize(reason.size() - ideographicStop.size());
    } else {
      break;
    }
  }
  // A code the system has no text for still says which failure it was.
  if (reason.empty()) reason = MsgInOutGeneral(error);
  return reason;
}

[[noreturn]] void ThrowOpenError(const std::string& name, int error) {
  throw EFOpenError(MsgCannotOpen(FullPathName(name), SystemReason(error)));
}

}  // namespace

TSourceFile::TSourceFile(TSourceFile&& other) noexcept
    : name_(std::move(other.name_)), handle_(other.handle_), opened_(other.opened_),
      consumed_(other.consumed_) {
  other.handle_ = Value(INVALID_HANDLE_VALUE);
}

TSourceFile& TSourceFile::operator=(TSourceFile&& other) noexcept {
  if (this != &other) {
    Close();
    name_ = std::move(other.name_);
    handle_ = other.handle_;
    opened_ = other.opened_;
    consumed_ = other.consumed_;
    other.handle_ = Value(INVALID_HANDLE_VALUE);
  }
  return *this;
}

TSourceFile::~TSourceFile() { Close(); }

std::size_t ReadStandardInput(char* buffer, std::size_t size, std::string_view displayName) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return 0;
  if (!ReadFile(input, buffer, wanted, &got, nullptr)) {
    // The writer of a pipe closing it is the end of the text.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    throw EFOpenError(MsgCannotOpen(displayName, SystemReason(LastError())));
  }
  return got;
}

TSourceFile TSourceFile::Open(std::string_view fileName) {
  // The system would stop at a NUL and open another file than the one named.
  if (HasNul(fileName)) {
    ThrowOpenError(std::string(fileName.substr(0, fileName.find('\0'))), ERROR_INVALID_NAME);
  }
  TSourceFile file;
  file.name_ = std::string(fileName);
  if (IsTooLong(file.name_)) ThrowOpenError(file.name_, ERROR_FILENAME_EXCED_RANGE);
  // Only a disk file has a whole text to read; a device such as NUL or CON is refused as
  // access denied, before it is opened, and by its type once opened.
  if (IsDeviceName(file.name_)) throw EFOpenError(MsgNotRegularFile(FullPathName(file.name_), MsgFileKind("device")));
  // Shared for reading only: nobody may write the source while a run holds it, and an
  // output created on it fails as a file in use instead of emptying it. A folder fails
  // here with access denied, as the system opens folders only when asked to.
  const HANDLE handle = CreateFileA(file.name_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowOpenError(file.name_, LastError());
  file.handle_ = Value(handle);
  if (const DWORD type = GetFileType(handle); type != FILE_TYPE_DISK) {
    throw EFOpenError(MsgNotRegularFile(FullPathName(file.name_), MsgFileKind(type == FILE_TYPE_PIPE ? "pipe" : "device")));
  }
  LARGE_INTEGER fileSize{};
  if (!GetFileSizeEx(handle, &fileSize)) ThrowOpenError(file.name_, LastError());
  file.opened_.size = static_cast<std::uint64_t>(fileSize.QuadPart);
  return file;
}

void TBytesRelease::operator()(char* data) const noexcept { delete[] data; }

void PrefaultBytes(char*, std::size_t) noexcept {}  // the heap's memory, faulted where it is written

void KeepLargeBlocksReturned() noexcept {}  // the system's heap has no such bound to move

std::unique_ptr<char[], TBytesRelease> AllocateBytes(std::size_t& capacity) {
  return {new char[capacity == 0 ? 1 : capacity], TBytesRelease{}};
}

TFileBytes TSourceFile::ReadAll() {
  // The share mode keeps writers off while the file is open, so its size stands; the bytes
  // read are still held to it.
  const std::uint64_t size = opened_.size;
  if (size >= std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  TFileBytes bytes;
  // One byte more than the file holds, so that the loop sees the end in the same read.
  bytes.data.reset(new char[static_cast<std::size_t>(size) + 1]);
  const std::size_t capacity = static_cast<std::size_t>(size) + 1;
  // One ReadFile takes the whole file; only a file beyond 4 GB needs more than one, since a
  // single call reads at most 4 GB - 1 bytes.
  while (bytes.size < capacity) {
    const std::size_t rest = capacity - bytes.size;
    const DWORD wanted = rest > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(rest);
    DWORD got = 0;
    if (!ReadFile(Handle(handle_), bytes.data.get() + bytes.size, wanted, &got, nullptr)) {
      ThrowOpenError(name_, LastError());
    }
    if (got == 0) break;
    bytes.size += got;
  }
  if (bytes.size != size) throw EFOpenError(MsgSourceChanged(FullPathName(name_)));
  return bytes;
}

std::size_t TSourceFile::ReadSome(char* buffer, std::size_t size) {
  const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(Handle(handle_), buffer, wanted, &got, nullptr)) ThrowOpenError(name_, LastError());
  consumed_ += got;
  if (consumed_ > opened_.size) throw EFOpenError(MsgSourceChanged(FullPathName(name_)));
  return got;
}

std::size_t TSourceFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t size) {
  // A read at an offset moves the file pointer: it is put back for the sequential reads.
  LARGE_INTEGER here{};
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(Handle(handle_), zero, &here, FILE_CURRENT)) ThrowOpenError(name_, LastError());
  std::size_t got = 0;
  while (got < size) {
    OVERLAPPED at{};
    const std::uint64_t position = offset + got;
    at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const std::size_t rest = size - got;
    const DWORD wanted = rest > 0x40000000u ? 0x40000000u : static_cast<DWORD>(rest);
    DWORD n = 0;
    if (!ReadFile(Handle(handle_), buffer + got, wanted, &n, &at)) {
      if (LastError() == ERROR_HANDLE_EOF) break;
      ThrowOpenError(name_, LastError());
    }
    if (n == 0) break;
    got += n;
  }
  if (!SetFilePointerEx(Handle(handle_), here, nullptr, FILE_BEGIN)) ThrowOpenError(name_, LastError());
  return got;
}

void TSourceFile::FinishRead() {
  // The share mode keeps writers off while the file is open; the bytes are still held to
  // its size.
  LARGE_INTEGER fileSize{};
  if (!GetFileSizeEx(Handle(handle_), &fileSize)) ThrowOpenError(name_, LastError());
  if (consumed_ != opened_.size || static_cast<std::uint64_t>(fileSize.QuadPart) != opened_.size) {
    throw EFOpenError(MsgSourceChanged(FullPathName(name_)));
  }
}

void TSourceFile::CheckUnchanged() {
  // The share mode keeps writers off while the file is open; its size is checked all the same.
  LARGE_INTEGER fileSize{};
  if (!GetFileSizeEx(Handle(handle_), &fileSize)) ThrowOpenError(name_, LastError());
  if (static_cast<std::uint64_t>(fileSize.QuadPart) != opened_.size) {
    throw EFOpenError(MsgSourceChanged(FullPathName(name_)));
  }
}

std::string TSourceFile::FullName() const { return FullPathName(name_); }

std::string FullFileName(std::string_view fileName) { return FullPathName(std::string(fileName)); }

void TSourceFile::Close() noexcept {
  if (IsOpen()) CloseHandle(Handle(handle_));
  handle_ = Value(INVALID_HANDLE_VALUE);
}

bool TSourceFile::IsOpen() const noexcept { return Handle(handle_) != INVALID_HANDLE_VALUE; }

TOutputHandle::TOutputHandle(TOutputHandle&& other) noexcept : handle_(other.handle_) {
  other.handle_ = Value(INVALID_HANDLE_VALUE);
}

TOutputHandle& TOutputHandle::operator=(TOutputHandle&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = Value(INVALID_HANDLE_VALUE);
  }
  return *this;
}

TOutputHandle::~TOutputHandle() { Close(); }

TOutputHandle TOutputHandle::Create(std::string_view fileName) {
  if (HasNul(fileName)) ThrowInOutError(ERROR_PATH_NOT_FOUND, TIoStep::Create);
  const std::string name(fileName);
  if (IsTooLong(name)) ThrowInOutError(ERROR_PATH_NOT_FOUND, TIoStep::Create);
  // CREATE_ALWAYS empties an existing file only once it is granted, so a file in use (32)
  // or a read-only one (5) keeps its bytes.
  const HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowInOutError(LastError(), TIoStep::Create);
  TOutputHandle output;
  output.handle_ = Value(handle);
  return output;
}

int TOutputHandle::Write(const char* data, std::size_t size) noexcept {
  if (!IsOpen()) return ERROR_INVALID_HANDLE;
  while (size != 0) {
    const DWORD wanted = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(Handle(handle_), data, wanted, &written, nullptr)) return LastError();
    // A disk file takes all or fails; fewer bytes without a reason means no room is left.
    if (written < wanted) return kShortWrite;
    data += written;
    size -= written;
  }
  return 0;
}

int TOutputHandle::WriteJoined(const char* first, std::size_t firstSize, const char* second,
                               std::size_t secondSize) noexcept {
  // Not one write (kJoinedWrites is false): a caller copies the parts together instead.
  if (const int error = Write(first, firstSize); error != 0) return error;
  return Write(second, secondSize);
}

int TOutputHandle::Close() noexcept {
  if (!IsOpen()) return 0;
  const BOOL closed = CloseHandle(Handle(handle_));
  handle_ = Value(INVALID_HANDLE_VALUE);
  return closed ? 0 : LastError();
}

bool TOutputHandle::IsOpen() const noexcept { return Handle(handle_) != INVALID_HANDLE_VALUE; }

void ThrowInOutError(int systemError, TIoStep /*step*/) {
  // The system's code is the error code, whatever the step: 2, 3, 4 and 5 have their texts,
  // any other reads "I/O エラー (N)", a full disk refused by WriteFile included (112).
  const int code = systemError == kShortWrite ? kDiskFull : systemError;
  throw EInOutError(code, MsgInOutError(code));
}

bool IsExistingFile(std::string_view fileName) noexcept {
  if (fileName.empty() || HasNul(fileName)) return false;
  try {
    const std::string name(fileName);
    if (IsTooLong(name) || IsDeviceName(name)) return false;
    const DWORD attributes = GetFileAttributesA(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  } catch (...) {
    return false;
  }
}

namespace {

constexpr UINT kCp932 = 932;

// The JIS-based member of each pair that JIS-based and Windows tables map apart, and the
// Windows member, the one code page 932 has.
constexpr struct {
  wchar_t jis;
  wchar_t windows;
} kDivergentPairs[] = {
    {L'\x301c', L'\xff5e'},  // WAVE DASH, FULLWIDTH TILDE: 0x8160
    {L'\x2212', L'\xff0d'},  // MINUS SIGN, FULLWIDTH HYPHEN-MINUS: 0x817C
    {L'\x2016', L'\x2225'},  // DOUBLE VERTICAL LINE, PARALLEL TO: 0x8161
    {L'\x00a2', L'\xffe0'},  // CENT SIGN, FULLWIDTH CENT SIGN: 0x8191
    {L'\x00a3', L'\xffe1'},  // POUND SIGN, FULLWIDTH POUND SIGN: 0x8192
    {L'\x00ac', L'\xffe2'},  // NOT SIGN, FULLWIDTH NOT SIGN: 0x81CA
    {L'\x2014', L'\x2015'},  // EM DASH, HORIZONTAL BAR: 0x815C
};

// Converts wide characters to code page 932 without best-fit guesses; returns the bytes
// written, or -1 when a character has no form.
int WideToCp932(const wchar_t* wide, int length, char* out, int room) noexcept {
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(kCp932, WC_NO_BEST_FIT_CHARS, wide, length, out, room, nullptr,
                                    &usedDefault);
  return n <= 0 || usedDefault ? -1 : n;
}

}  // namespace

std::size_t Utf8ToCp932(std::string_view utf8, char* out, std::size_t& unmapped) {
  unmapped = utf8.size();
  if (utf8.empty()) return 0;
  const int utf8Length = static_cast<int>(utf8.size());
  thread_local std::wstring wide;
  wide.resize(utf8.size());  // never more UTF-16 units than UTF-8 bytes
  const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), utf8Length,
                                             wide.data(), static_cast<int>(wide.size()));
  if (wideLength <= 0) {
    unmapped = 0;
    return 0;
  }
  for (int i = 0; i < wideLength; ++i) {
    for (const auto& pair : kDivergentPairs) {
      if (wide[static_cast<std::size_t>(i)] == pair.jis) wide[static_cast<std::size_t>(i)] = pair.windows;
    }
  }
  const int written = WideToCp932(wide.data(), wideLength, out, utf8Length);
  if (written >= 0) return static_cast<std::size_t>(written);
  // Only a refused text is walked character by character, to name the first without a form.
  std::size_t offset = 0;
  for (int i = 0; i < wideLength; ++i) {
    char bytes[4];
    if (WideToCp932(&wide[static_cast<std::size_t>(i)], 1, bytes, sizeof bytes) < 0) break;
    const auto lead = static_cast<unsigned char>(utf8[offset]);
    offset += lead < 0x80 ? 1 : lead < 0xe0 ? 2 : 3;
  }
  unmapped = offset < utf8.size() ? offset : 0;
  return 0;
}

std::string PlatformTextToCp932(std::string_view text) { return std::string(text); }

std::string PlatformTextFromCp932(std::string_view cp932) {
  // The ANSI code page of the systems this runs on is 932: the bytes are already its text.
  return std::string(cp932);
}

// The output side of safe batches: exclusive temporary files, claims on final names,
// renames into place and the identity of files.

TOutputHandle TOutputHandle::CreateNew(std::string_view fileName, int /*permissions*/) {
  if (HasNul(fileName)) ThrowInOutError(ERROR_PATH_NOT_FOUND, TIoStep::Create);
  const std::string name(fileName);
  if (IsTooLong(name)) ThrowInOutError(ERROR_PATH_NOT_FOUND, TIoStep::Create);
  // FILE_SHARE_DELETE: an interrupt handler on another thread removes it while it is open.
  const HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  TOutputHandle output;
  if (handle == INVALID_HANDLE_VALUE) {
    const int error = LastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return output;
    ThrowInOutError(error, TIoStep::Create);
  }
  output.handle_ = Value(handle);
  return output;
}

namespace {

// Opens `name` for its attributes only, following links, so that any file or folder may be
// asked who it is while others use it.
bool QueryIdentity(const std::string& name, TFileIdentity& identity, bool& folder) noexcept {
  if (IsTooLong(name)) return false;
  const HANDLE handle = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!ok) return false;
  identity.device = info.dwVolumeSerialNumber;
  identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

}  // namespace

bool GetFileIdentity(std::string_view fileName, TFileIdentity& identity) noexcept {
  if (fileName.empty() || HasNul(fileName)) return false;
  try {
    bool folder = false;
    return QueryIdentity(std::string(fileName), identity, folder);
  } catch (...) {
    return false;
  }
}

bool GetFileModified(std::string_view fileName, std::int64_t& seconds) noexcept {
  if (fileName.empty() || HasNul(fileName)) return false;
  try {
    const std::string name(fileName);
    if (IsTooLong(name)) return false;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return false;
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    // 100-ns ticks since 1601-01-01.
    seconds = static_cast<std::int64_t>(ticks / 10000000u) - 11644473600LL;
    return true;
  } catch (...) {
    return false;
  }
}

std::string Cp932ToUtf8(std::string_view cp932) {
  std::string out;
  std::size_t i = 0;
  // One character at a time, so that a bad byte costs only itself, as on Linux.
  while (i < cp932.size()) {
    const auto lead = static_cast<unsigned char>(cp932[i]);
    const std::size_t length = ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) && i + 1 < cp932.size() ? 2 : 1;
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    wchar_t wide[2];
    const int units = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, cp932.data() + i, static_cast<int>(length), wide, 2);
    char utf8[8];
    const int bytes = units > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, units, utf8, sizeof utf8, nullptr, nullptr) : 0;
    if (bytes <= 0) {
      out += "\xEF\xBF\xBD";
      i += 1;
      continue;
    }
    out.append(utf8, static_cast<std::size_t>(bytes));
    i += length;
  }
  return out;
}

bool GetFileSize(std::string_view fileName, std::uint64_t& size) noexcept {
  if (fileName.empty() || HasNul(fileName)) return false;
  try {
    const std::string name(fileName);
    if (IsTooLong(name)) return false;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return false;
    size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
  } catch (...) {
    return false;
  }
}

bool IsFolder(std::string_view fileName) noexcept {
  if (fileName.empty() || HasNul(fileName)) return false;
  try {
    const std::string name(fileName);
    if (IsTooLong(name)) return false;
    const DWORD attributes = GetFileAttributesA(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  } catch (...) {
    return false;
  }
}

namespace {

// Whether `name` ends in a separator (\, / or the drive's :), walked by the characters of the
// ANSI code page, so that a second byte of 0x5C (表, ソ) is never taken for one.
bool EndsWithSeparator(std::string_view name) noexcept {
  bool separator = false;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<BYTE>(name[i]);
    if (IsDBCSLeadByte(c) && i + 1 < name.size()) {
      separator = false;
      i += 2;
      continue;
    }
    separator = c == '\\' || c == '/' || c == ':';
    ++i;
  }
  return separator;
}

}  // namespace

std::vector<std::string> ListFolderFiles(std::string_view folderName, std::vector<std::string>* others) {
  std::string pattern(folderName);
  if (!pattern.empty() && !EndsWithSeparator(pattern)) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA found{};
  const HANDLE find = FindFirstFileA(pattern.c_str(), &found);
  std::vector<std::string> names;
  if (find == INVALID_HANDLE_VALUE) {
    const int error = LastError();
    if (error == ERROR_FILE_NOT_FOUND) return names;
    ThrowOpenError(std::string(folderName), error);
  }
  try {
    do {
      const std::string_view name = found.cFileName;
      if (name == "." || name == "..") continue;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        names.emplace_back(name);
      } else if (others != nullptr) {
        others->emplace_back(name);
      }
    } while (FindNextFileA(find, &found));
  } catch (...) {
    FindClose(find);
    throw;
  }
  FindClose(find);
  return names;
}

std::string ResolveOutputName(std::string_view fileName) { return std::string(fileName); }

bool IsSpecialFile(std::string_view fileName) noexcept {
  if (fileName.empty() || HasNul(fileName)) return false;
  try {
    const std::string name(fileName);
    if (IsTooLong(name)) return false;
    const HANDLE handle = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type != FILE_TYPE_DISK && type != FILE_TYPE_UNKNOWN;
  } catch (...) {
    return false;
  }
}

TNameClaim::TNameClaim(TNameClaim&& other) noexcept
    : name_(std::move(other.name_)), handle_(other.handle_), identity_(other.identity_),
      permissions_(other.permissions_), created_(other.created_) {
  other.handle_ = Value(INVALID_HANDLE_VALUE);
  other.created_ = false;
}

TNameClaim& TNameClaim::operator=(TNameClaim&& other) noexcept {
  if (this != &other) {
    Release();
    name_ = std::move(other.name_);
    handle_ = other.handle_;
    identity_ = other.identity_;
    permissions_ = other.permissions_;
    created_ = other.created_;
    other.handle_ = Value(INVALID_HANDLE_VALUE);
    other.created_ = false;
  }
  return *this;
}

TNameClaim::~TNameClaim() { Release(); }

TNameClaim TNameClaim::Take(std::string_view fileName) {
  if (HasNul(fileName)) ThrowInOutError(ERROR_PATH_NOT_FOUND, TIoStep::Create);
  TNameClaim claim;
  claim.name_ = std::string(fileName);
  if (IsTooLong(claim.name_)) ThrowInOutError(ERROR_PATH_NOT_FOUND, TIoStep::Create);
  // Held for writing and shared for reading only, as an output is: another writer meets a
  // sharing violation (32). FILE_SHARE_DELETE lets the interrupt handler remove a file the
  // claim created.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  HANDLE handle = CreateFileA(claim.name_.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    handle = CreateFileA(claim.name_.c_str(), GENERIC_WRITE | DELETE, share, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) claim.created_ = true;
  }
  if (handle == INVALID_HANDLE_VALUE) ThrowInOutError(LastError(), TIoStep::Create);
  claim.handle_ = Value(handle);
  return claim;
}

int TNameClaim::PrepareReplace() noexcept {
  // A file held open cannot be replaced here: the claim lets go of it just before the renames.
  if (Handle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(Handle(handle_));
  handle_ = Value(INVALID_HANDLE_VALUE);
  // Replacing needs the file opened for deletion; a program that holds it without sharing
  // that (a GIS showing the old layer) would make the second rename fail after the first.
  const HANDLE probe = CreateFileA(name_.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const int error = LastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : error;
  }
  CloseHandle(probe);
  return 0;
}

void TNameClaim::RemoveCreated() noexcept {
  if (created_ && Handle(handle_) != INVALID_HANDLE_VALUE) {
    // Deleting through the claim's own handle removes the very file it created.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(Handle(handle_), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
      DeleteFileA(name_.c_str());
    }
  } else if (created_) {
    DeleteFileA(name_.c_str());
  }
  created_ = false;
  Release();
}

void TNameClaim::Release() noexcept {
  if (Handle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(Handle(handle_));
  handle_ = Value(INVALID_HANDLE_VALUE);
}

int RenameReplacing(std::string_view from, std::string_view to) noexcept {
  if (HasNul(from) || HasNul(to)) return ERROR_PATH_NOT_FOUND;
  try {
    const std::string source(from);
    const std::string target(to);
    return MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : LastError();
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

int TUndoableRename::Rename(std::string_view from, std::string_view to, std::string_view aside) noexcept {
  if (HasNul(from) || HasNul(to) || HasNul(aside)) return ERROR_PATH_NOT_FOUND;
  try {
    from_ = std::string(from);
    to_ = std::string(to);
    aside_ = std::string(aside);
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  kind_ = TKind::None;
  if (GetFileAttributesA(to_.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) {
    if (!MoveFileExA(from_.c_str(), to_.c_str(), 0)) return LastError();
    kind_ = TKind::Moved;
    return 0;
  }
  // The system swaps no two names: the file there steps aside first, and comes back should
  // the new one not take its place.
  if (!MoveFileExA(to_.c_str(), aside_.c_str(), 0)) return LastError();
  if (!MoveFileExA(from_.c_str(), to_.c_str(), 0)) {
    const int error = LastError();
    MoveFileExA(aside_.c_str(), to_.c_str(), 0);
    return error;
  }
  kind_ = TKind::SetAside;
  return 0;
}

int TUndoableRename::Undo() noexcept {
  int result = 0;
  if (kind_ == TKind::Moved || kind_ == TKind::SetAside) {
    if (!MoveFileExA(to_.c_str(), from_.c_str(), 0)) result = LastError();
  }
  if (result == 0 && kind_ == TKind::SetAside && !MoveFileExA(aside_.c_str(), to_.c_str(), 0)) {
    result = LastError();
  }
  if (result == 0) kind_ = TKind::None;
  return result;
}

void TUndoableRename::Keep() noexcept {
  if (kind_ == TKind::SetAside) DeleteFileA(aside_.c_str());
  kind_ = TKind::None;
}

bool IsNameTooLong(std::string_view fileName) noexcept {
  try {
    return IsTooLong(std::string(fileName));
  } catch (...) {
    return false;
  }
}

void RemoveFileNow(const char* fileName) noexcept { DeleteFileA(fileName); }

std::uint64_t RandomBits() noexcept {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return static_cast<std::uint64_t>(counter.QuadPart) * 0x9E3779B97F4A7C15ull ^
         (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40) ^ GetTickCount64();
}

TOutsideSignalsHeld::TOutsideSignalsHeld() noexcept : saved_{} {}

TOutsideSignalsHeld::~TOutsideSignalsHeld() = default;

}  // namespace pelmora::platform
