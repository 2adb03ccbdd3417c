#include "Platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "Errors.h"
#include "Messages.h"

namespace pelmora::platform {

namespace {

// Our own code for a conflict with a lock another open file holds; errno has none.
constexpr int kLockConflict = -1;
// The code the original platform gives for a sharing violation.
constexpr int kSharingViolation = 32;

int Fd(std::intptr_t handle) noexcept { return static_cast<int>(handle); }

bool HasNul(std::string_view name) noexcept { return name.find('\0') != std::string_view::npos; }

// Returns the absolute `name` without "." and empty parts. A ".." is taken back by the
// system, since the folder before it may be a link that leads elsewhere than its parent; where
// the system cannot (a folder that does not exist), the ".." stays as it is.
std::string CleanAbsoluteName(const std::string& name) {
  std::vector<std::string_view> parts;
  std::size_t lastUp = 0;  // parts up to and with the last ".."
  for (std::size_t at = 1; at <= name.size();) {
    const std::size_t end = std::min(name.find('/', at), name.size());
    const std::string_view part = std::string_view(name).substr(at, end - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (part == "..") lastUp = parts.size();
    at = end + 1;
  }
  std::string cleaned;
  std::size_t from = 0;
  if (lastUp != 0) {
    std::string upTo;
    for (std::size_t i = 0; i < lastUp; ++i) upTo.append("/").append(parts[i]);
    if (char* resolved = realpath(upTo.c_str(), nullptr)) {
      cleaned = resolved;
      std::free(resolved);
      if (cleaned == "/") cleaned.clear();
      from = lastUp;
    }
  }
  for (std::size_t i = from; i < parts.size(); ++i) cleaned.append("/").append(parts[i]);
  if (cleaned.empty() || (name.back() == '/' && cleaned.back() != '/')) cleaned += '/';
  return cleaned;
}

std::string AbsoluteName(std::string_view name) {
  const int saved = errno;
  std::string absolute;
  if (!name.empty() && name.front() == '/') {
    absolute = std::string(name);
  } else {
    std::string cwd(256, '\0');
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) {
        errno = saved;
        return std::string(name);
      }
      cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    absolute = cwd + std::string(name);
  }
  absolute = CleanAbsoluteName(absolute);
  errno = saved;
  return absolute;
}

std::string OpenFailureReason(int error) {
  switch (error) {
    case ENOENT: return PlatformText("指定されたファイルが見つかりません");
    case ENOTDIR: return PlatformText("指定されたパスが見つかりません");
    case EACCES:
    case EPERM: return PlatformText("アクセスが拒否されました");
    case EISDIR: return PlatformText("指定された名前はフォルダーです");
    case ELOOP: return PlatformText("シンボリック リンクの階層が深すぎます");
    case ENAMETOOLONG: return PlatformText("ファイル名が長すぎます");
    case EMFILE:
    case ENFILE: return PlatformText("開いているファイルが多すぎます");
    case kLockConflict:
      return PlatformText("プロセスはファイルにアクセスできません。別のプロセスが使用中です");
    default: {
      std::string reason = std::strerror(error);
      while (!reason.empty() &&
             (static_cast<unsigned char>(reason.back()) <= 0x20 || reason.back() == '.')) {
        reason.pop_back();
      }
      return reason;
    }
  }
}

[[noreturn]] void ThrowOpenError(std::string_view name, int error) {
  throw EFOpenError(MsgCannotOpen(AbsoluteName(name), OpenFailureReason(error)));
}

// A pipe, a device or a socket has no whole text to read: it is named for what it is.
[[noreturn]] void ThrowNotRegular(std::string_view name, mode_t mode) {
  const char* kind = S_ISFIFO(mode) ? "pipe" : S_ISSOCK(mode) ? "socket" : "device";
  throw EFOpenError(MsgNotRegularFile(AbsoluteName(name), MsgFileKind(kind)));
}

// Takes an open-file-description lock over the whole file; these conflict between two opens
// even within one process, which is what keeps a run's outputs off its own source. Returns
// 0, kLockConflict, or 0 as well where the file system offers no locks at all.
int LockWholeFile(int fd, short type) noexcept {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  return errno == EAGAIN || errno == EACCES ? kLockConflict : 0;
}

[[noreturn]] void ThrowChanged(std::string_view name) {
  throw EFOpenError(MsgSourceChanged(AbsoluteName(name)));
}

[[noreturn]] void raise(int code) { throw EInOutError(code, MsgInOutError(code)); }

}  // namespace

TSourceFile::TSourceFile(TSourceFile&& other) noexcept
    : name_(std::move(other.name_)), handle_(other.handle_), opened_(other.opened_),
      consumed_(other.consumed_) {
  other.handle_ = -1;
}

TSourceFile& TSourceFile::operator=(TSourceFile&& other) noexcept {
  if (this != &other) {
    Close();
    name_ = std::move(other.name_);
    handle_ = other.handle_;
    opened_ = other.opened_;
    consumed_ = other.consumed_;
    other.handle_ = -1;
  }
  return *this;
}

TSourceFile::~TSourceFile() { Close(); }

TSourceFile TSourceFile::Open(std::string_view fileName) {
  if (HasNul(fileName)) ThrowOpenError(fileName.substr(0, fileName.find('\0')), ENOENT);
  TSourceFile file;
  file.name_ = std::string(fileName);
  struct stat info {};
  // Only a regular file has a whole text to read: a pipe or a device would keep the run
  // waiting or reading for ever. Other kinds are refused before the open, since opening some
  // devices acts on them (a tape rewinds, a terminal may become the controlling one), and
  // again after it, as the name may have changed meanwhile.
  if (::stat(file.name_.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    ThrowNotRegular(fileName, info.st_mode);
  }
  // O_NONBLOCK: should the name become a named pipe meanwhile, opening it must not wait for
  // a writer.
  const int fd = ::open(file.name_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) ThrowOpenError(fileName, errno);
  file.handle_ = fd;
  if (fstat(fd, &info) != 0) ThrowOpenError(fileName, errno);
  if (S_ISDIR(info.st_mode)) ThrowOpenError(fileName, EISDIR);
  if (!S_ISREG(info.st_mode)) ThrowNotRegular(fileName, info.st_mode);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (LockWholeFile(fd, F_RDLCK) != 0) ThrowOpenError(fileName, kLockConflict);
  file.opened_ = TStamp{static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec,
                        info.st_mtim.tv_nsec};
  return file;
}

void TBytesRelease::operator()(char* data) const noexcept {
  if (mappedSize != 0) {
    munmap(data, mappedSize);
  } else {
    delete[] data;
  }
}

namespace {

// From half a huge page on, bytes are mapped for themselves in whole huge pages, asked for: a
// read into them, or output written into them, then takes one fault per 2 MiB instead of one
// per page (about 0.25 s less for a million records read whole).
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMappedFrom = kHugePage / 2;

}  // namespace

std::unique_ptr<char[], TBytesRelease> AllocateBytes(std::size_t& capacity) {
  if (capacity < kMappedFrom) return {new char[capacity == 0 ? 1 : capacity], TBytesRelease{}};
  if (capacity > std::numeric_limits<std::size_t>::max() - 2 * kHugePage) throw std::bad_alloc();
  const std::size_t size = (capacity + kHugePage - 1) / kHugePage * kHugePage;
  // A huge page needs an aligned 2 MiB: the mapping takes one more and gives back the ends.
  void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned != start) munmap(mapped, aligned - start);
  if (const std::size_t tail = kHugePage - (aligned - start); tail != 0) {
    munmap(reinterpret_cast<void*>(aligned + size), tail);
  }
  char* const bytes = reinterpret_cast<char*>(aligned);
  madvise(bytes, size, MADV_HUGEPAGE);  // a hint: without huge pages it works as well
  capacity = size;
  return {bytes, TBytesRelease{size}};
}

void PrefaultBytes(char* data, std::size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
  // Faults the whole pages in as a write would, without writing (Linux 5.14 and later).
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data) + size;
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

void KeepLargeBlocksReturned() noexcept {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

TFileBytes TSourceFile::ReadAll() {
  const int fd = Fd(handle_);
  if (opened_.size >= std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  // One byte more than the file held when opened, so that a file grown since shows in the
  // same read.
  const std::size_t capacity = static_cast<std::size_t>(opened_.size) + 1;
  TFileBytes bytes;
  std::size_t taken = capacity;
  bytes.data = AllocateBytes(taken);
  // One read of the whole file, continued where the system hands it over in parts.
  while (bytes.size < capacity) {
    const ssize_t n = ::read(fd, bytes.data.get() + bytes.size, capacity - bytes.size);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowOpenError(name_, errno);
    }
    if (n == 0) break;
    bytes.size += static_cast<std::size_t>(n);
  }
  // Writers are kept off only by other runs' locks: a file truncated, grown or rewritten by
  // anyone else while it was read would give a text that never was the file's.
  struct stat info {};
  if (fstat(fd, &info) != 0) ThrowOpenError(name_, errno);
  const TStamp after{static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec,
                     info.st_mtim.tv_nsec};
  if (bytes.size != opened_.size || after != opened_) ThrowChanged(name_);
  return bytes;
}

std::size_t ReadStandardInput(char* buffer, std::size_t size, std::string_view displayName) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw EFOpenError(MsgCannotOpen(displayName, OpenFailureReason(errno)));
  }
}

std::size_t TSourceFile::ReadSome(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(Fd(handle_), buffer, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowOpenError(name_, errno);
    }
    consumed_ += static_cast<std::uint64_t>(n);
    // Files such as those of /proc say they are empty and yield bytes all the same: a text
    // that is not the file's size is not the file's text.
    if (consumed_ > opened_.size) ThrowChanged(name_);
    return static_cast<std::size_t>(n);
  }
}

std::size_t TSourceFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(Fd(handle_), buffer + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowOpenError(name_, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void TSourceFile::FinishRead() {
  struct stat info {};
  if (fstat(Fd(handle_), &info) != 0) ThrowOpenError(name_, errno);
  const TStamp after{static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec,
                     info.st_mtim.tv_nsec};
  if (consumed_ != opened_.size || after != opened_) ThrowChanged(name_);
}

void TSourceFile::CheckUnchanged() {
  struct stat info {};
  if (fstat(Fd(handle_), &info) != 0) ThrowOpenError(name_, errno);
  const TStamp now{static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
  if (now != opened_) ThrowChanged(name_);
}

std::string TSourceFile::FullName() const { return AbsoluteName(name_); }

std::string FullFileName(std::string_view fileName) { return AbsoluteName(fileName); }

void TSourceFile::Close() noexcept {
  if (handle_ >= 0) ::close(Fd(handle_));
  handle_ = -1;
}

bool TSourceFile::IsOpen() const noexcept { return handle_ >= 0; }

TOutputHandle::TOutputHandle(TOutputHandle&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

TOutputHandle& TOutputHandle::operator=(TOutputHandle&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

TOutputHandle::~TOutputHandle() { Close(); }

TOutputHandle TOutputHandle::Create(std::string_view fileName) {
  if (HasNul(fileName)) ThrowInOutError(ENOENT, TIoStep::Create);
  const std::string name(fileName);
  // No O_TRUNC: the file is emptied only once the lock is ours, so that a refused create
  // leaves what is there untouched.
  // O_NONBLOCK: a named pipe without a reader is refused at once instead of waiting for one.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) ThrowInOutError(errno, TIoStep::Create);
  TOutputHandle handle;
  handle.handle_ = fd;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat info {};
  if (fstat(fd, &info) != 0) ThrowInOutError(errno, TIoStep::Create);
  // A character device such as /dev/null keeps nothing to protect, and its one lock would be
  // shared by every process on the machine: two runs writing to it must not refuse each other.
  if (!S_ISCHR(info.st_mode) && LockWholeFile(fd, F_WRLCK) != 0) ThrowInOutError(kLockConflict, TIoStep::Create);
  if (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) ThrowInOutError(errno, TIoStep::Create);
  return handle;
}

int TOutputHandle::Write(const char* data, std::size_t size) noexcept {
  if (handle_ < 0) return EBADF;
  while (size != 0) {
    const ssize_t n = ::write(Fd(handle_), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;  // nothing taken and no reason given: the medium is full
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int TOutputHandle::WriteJoined(const char* first, std::size_t firstSize, const char* second,
                               std::size_t secondSize) noexcept {
  if (handle_ < 0) return EBADF;
  iovec parts[2] = {{const_cast<char*>(first), firstSize}, {const_cast<char*>(second), secondSize}};
  iovec* part = parts;
  int count = 2;
  while (count != 0) {
    if (part->iov_len == 0) {
      ++part;
      --count;
      continue;
    }
    const ssize_t n = ::writev(Fd(handle_), part, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;  // as Write: nothing taken and no reason given
    // A short write goes on where it stopped.
    auto done = static_cast<std::size_t>(n);
    while (count != 0 && done >= part->iov_len) {
      done -= part->iov_len;
      ++part;
      --count;
    }
    if (count != 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + done;
      part->iov_len -= done;
    }
  }
  return 0;
}

int TOutputHandle::Close() noexcept {
  if (handle_ < 0) return 0;
  const int result = ::close(Fd(handle_));
  handle_ = -1;
  // After EINTR the descriptor is gone on Linux; what was written stays.
  return result == 0 || errno == EINTR ? 0 : errno;
}

bool TOutputHandle::IsOpen() const noexcept { return handle_ >= 0; }

void ThrowInOutError(int systemError, TIoStep step) {
  switch (systemError) {
    case kLockConflict: raise(kSharingViolation);
    case ENOENT:
    case ENOTDIR:
      if (step == TIoStep::Create) raise(3);
      break;
    case ENAMETOOLONG: raise(3);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: raise(5);
    case EMFILE:
    case ENFILE: raise(4);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      if (step != TIoStep::Create) raise(101);
      break;
    default: break;
  }
  // Any other errno keeps its number and the general text: EIO is 5 as well, but it must
  // not read as "access denied".
  throw EInOutError(systemError, MsgInOutGeneral(systemError));
}

bool IsExistingFile(std::string_view fileName) noexcept {
  if (fileName.empty() || HasNul(fileName)) return false;
  struct stat info {};
  try {
    const std::string name(fileName);
    return ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  } catch (...) {
    return false;
  }
}

namespace {

// One conversion descriptor per thread and direction, opened on first use: a source is
// converted block by block, and opening one per block would cost more than the block.
class TIconv {
public:
  TIconv(const char* to, const char* from) noexcept : cd_(iconv_open(to, from)) {}
  ~TIconv() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;

  // Converts all of `in` into `out` (room for `room` bytes); returns false where it stops,
  // with `in` and `out` advanced to there.
  bool Convert(const char*& in, std::size_t& inLeft, char*& out, std::size_t room) noexcept {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* input = const_cast<char*>(in);
    std::size_t outLeft = room;
    const std::size_t result = iconv(cd_, &input, &inLeft, &out, &outLeft);
    in = input;
    return result != static_cast<std::size_t>(-1) && inLeft == 0;
  }

private:
  iconv_t cd_;
};

}  // namespace

// glibc's CP932 already gives both members of each divergent pair the Windows code.
std::size_t Utf8ToCp932(std::string_view utf8, char* out, std::size_t& unmapped) {
  thread_local TIconv converter("CP932", "UTF-8");
  const char* in = utf8.data();
  std::size_t inLeft = utf8.size();
  char* const begin = out;
  if (inLeft != 0 && !converter.Convert(in, inLeft, out, utf8.size())) {
    unmapped = static_cast<std::size_t>(in - utf8.data());
    return static_cast<std::size_t>(out - begin);
  }
  unmapped = utf8.size();
  return static_cast<std::size_t>(out - begin);
}

std::string PlatformTextToCp932(std::string_view text) {
  std::string cp932(text.size(), '\0');
  std::size_t unmapped = 0;
  cp932.resize(Utf8ToCp932(text, cp932.data(), unmapped));
  return unmapped == text.size() ? cp932 : std::string(text);
}

std::string PlatformTextFromCp932(std::string_view cp932) {
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) throw std::bad_alloc();
  std::string out;
  char chunk[256];
  char* in = const_cast<char*>(cp932.data());
  std::size_t inLeft = cp932.size();
  while (inLeft != 0) {
    char* to = chunk;
    std::size_t toLeft = sizeof chunk;
    const std::size_t result = iconv(converter, &in, &inLeft, &to, &toLeft);
    out.append(chunk, static_cast<std::size_t>(to - chunk));
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // A byte that starts no character, or a lead byte at the very end.
      out += '?';
      ++in;
      --inLeft;
    }
  }
  iconv_close(converter);
  return out;
}

// The output side of safe batches: exclusive temporary files, claims on final names,
// renames into place and the identity of files.

TOutputHandle TOutputHandle::CreateNew(std::string_view fileName, int permissions) {
  if (HasNul(fileName)) ThrowInOutError(ENOENT, TIoStep::Create);
  const std::string name(fileName);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  TOutputHandle handle;
  if (fd < 0) {
    if (errno == EEXIST) return handle;
    ThrowInOutError(errno, TIoStep::Create);
  }
  handle.handle_ = fd;
  if (LockWholeFile(fd, F_WRLCK) != 0) ThrowInOutError(kLockConflict, TIoStep::Create);
  // The file that this one replaces keeps who may read it; failing that changes nothing else.
  if (permissions >= 0) (void)fchmod(fd, static_cast<mode_t>(permissions));
  return handle;
}

bool GetFileIdentity(std::string_view fileName, TFileIdentity& identity) noexcept {
  if (fileName.empty() || HasNul(fileName)) return false;
  try {
    const std::string name(fileName);
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) return false;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.index = static_cast<std::uint64_t>(info.st_ino);
    return true;
  } catch (...) {
    return false;
  }
}

bool GetFileModified(std::string_view fileName, std::int64_t& seconds) noexcept {
  if (fileName.empty() || HasNul(fileName)) return false;
  try {
    const std::string name(fileName);
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) return false;
    seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    return true;
  } catch (...) {
    return false;
  }
}

std::string Cp932ToUtf8(std::string_view cp932) {
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) throw std::bad_alloc();
  std::string out;
  std::size_t i = 0;
  // One character at a time, so that a bad byte costs only itself, as on Windows.
  while (i < cp932.size()) {
    const auto lead = static_cast<unsigned char>(cp932[i]);
    const std::size_t length = ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) && i + 1 < cp932.size() ? 2 : 1;
    if (lead < 0x80) {
      out += static_cast<char>(lead);
    } else {
      char* in = const_cast<char*>(cp932.data() + i);
      std::size_t inLeft = length;
      char chunk[8];
      char* to = chunk;
      std::size_t toLeft = sizeof chunk;
      if (iconv(converter, &in, &inLeft, &to, &toLeft) == static_cast<std::size_t>(-1) || inLeft != 0) {
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        out += "\xEF\xBF\xBD";
        i += 1;
        continue;
      }
      out.append(chunk, static_cast<std::size_t>(to - chunk));
    }
    i += length;
  }
  iconv_close(converter);
  return out;
}

bool GetFileSize(std::string_view fileName, std::uint64_t& size) noexcept {
  if (fileName.empty() || HasNul(fileName)) return false;
  try {
    const std::string name(fileName);
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) return false;
    size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return true;
  } catch (...) {
    return false;
  }
}

bool IsFolder(std::string_view fileName) noexcept {
  if (fileName.empty() || HasNul(fileName)) return false;
  try {
    const std::string name(fileName);
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  } catch (...) {
    return false;
  }
}

std::vector<std::string> ListFolderFiles(std::string_view folderName, std::vector<std::string>* others) {
  const std::string folder(folderName);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) ThrowOpenError(folderName, errno);
  std::vector<std::string> names;
  try {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    const std::size_t base = path.size();
    while (const dirent* entry = ::readdir(dir)) {
      path.resize(base);
      path += entry->d_name;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        names.emplace_back(name);
      } else if (others != nullptr) {
        others->emplace_back(name);
      }
    }
  } catch (...) {
    ::closedir(dir);
    throw;
  }
  ::closedir(dir);
  return names;
}

std::string ResolveOutputName(std::string_view fileName) {
  const std::string name(fileName);
  if (HasNul(fileName)) return name;
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
  // Writing to a link has always written the file it leads to; the new file replaces that
  // one, and the link stays.
  if (char* target = ::realpath(name.c_str(), nullptr)) {
    std::string resolved(target);
    std::free(target);
    return resolved;
  }
  // A link to a file not there yet: the file is made where it leads, as writing through
  // it would.
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return name;
  target.resize(static_cast<std::size_t>(length));
  if (target.front() == '/') return target;
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? target : name.substr(0, slash + 1) + target;
}

bool IsSpecialFile(std::string_view fileName) noexcept {
  if (fileName.empty() || HasNul(fileName)) return false;
  try {
    const std::string name(fileName);
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
  } catch (...) {
    return false;
  }
}

TNameClaim::TNameClaim(TNameClaim&& other) noexcept
    : name_(std::move(other.name_)), handle_(other.handle_), identity_(other.identity_),
      permissions_(other.permissions_), created_(other.created_) {
  other.handle_ = -1;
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
    other.handle_ = -1;
    other.created_ = false;
  }
  return *this;
}

TNameClaim::~TNameClaim() { Release(); }

TNameClaim TNameClaim::Take(std::string_view fileName) {
  if (HasNul(fileName)) ThrowInOutError(ENOENT, TIoStep::Create);
  TNameClaim claim;
  claim.name_ = std::string(fileName);
  for (int attempt = 0;; ++attempt) {
    // An existing file is held as it is, never emptied: the new one replaces it at the end.
    int fd = ::open(claim.name_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(claim.name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      // Created meanwhile by someone else; a link that leads nowhere stays EEXIST for ever.
      if (fd < 0 && errno == EEXIST && attempt < 8) continue;
      if (fd >= 0) claim.created_ = true;
    }
    if (fd < 0) ThrowInOutError(errno, TIoStep::Create);
    claim.handle_ = fd;
    break;
  }
  const int fd = Fd(claim.handle_);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat info {};
  if (fstat(fd, &info) == 0) {
    claim.identity_.device = static_cast<std::uint64_t>(info.st_dev);
    claim.identity_.index = static_cast<std::uint64_t>(info.st_ino);
    if (!claim.created_) claim.permissions_ = static_cast<int>(info.st_mode & 07777);
  }
  if (LockWholeFile(fd, F_WRLCK) != 0) {
    claim.RemoveCreated();
    ThrowInOutError(kLockConflict, TIoStep::Create);
  }
  return claim;
}

// A rename replaces a file whoever holds it open here, and the lock stays with the old file.
int TNameClaim::PrepareReplace() noexcept { return 0; }

void TNameClaim::RemoveCreated() noexcept {
  if (created_ && !HasNul(name_)) {
    struct stat info {};
    // Only the empty file this claim made goes, never one that has replaced it since.
    if (::lstat(name_.c_str(), &info) == 0 &&
        static_cast<std::uint64_t>(info.st_dev) == identity_.device &&
        static_cast<std::uint64_t>(info.st_ino) == identity_.index && info.st_size == 0) {
      ::unlink(name_.c_str());
    }
  }
  created_ = false;
  Release();
}

void TNameClaim::Release() noexcept {
  if (handle_ >= 0) ::close(Fd(handle_));
  handle_ = -1;
}

int RenameReplacing(std::string_view from, std::string_view to) noexcept {
  if (HasNul(from) || HasNul(to)) return ENOENT;
  try {
    const std::string source(from);
    const std::string target(to);
    return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
  } catch (...) {
    return ENOMEM;
  }
}

int TUndoableRename::Rename(std::string_view from, std::string_view to, std::string_view aside) noexcept {
  if (HasNul(from) || HasNul(to) || HasNul(aside)) return ENOENT;
  try {
    from_ = std::string(from);
    to_ = std::string(to);
    aside_ = std::string(aside);
  } catch (...) {
    return ENOMEM;
  }
  kind_ = TKind::None;
  // One step that can be taken back by the same step: the file there lands under `from`.
  if (::renameat2(AT_FDCWD, from_.c_str(), AT_FDCWD, to_.c_str(), RENAME_EXCHANGE) == 0) {
    kind_ = TKind::Swapped;
    return 0;
  }
  const int error = errno;
  if (error == ENOENT && ::access(from_.c_str(), F_OK) == 0) {
    // Nothing there to keep.
    if (::rename(from_.c_str(), to_.c_str()) != 0) return errno;
    kind_ = TKind::Moved;
    return 0;
  }
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return error;
  // A file system that cannot swap: the file there is kept under `aside` first, as a second
  // link where links are had, so that the name is never without a file.
  const bool linked = ::link(to_.c_str(), aside_.c_str()) == 0;
  if (!linked && ::rename(to_.c_str(), aside_.c_str()) != 0) return errno;
  if (::rename(from_.c_str(), to_.c_str()) != 0) {
    const int moveError = errno;
    if (linked) {
      ::unlink(aside_.c_str());
    } else {
      (void)::rename(aside_.c_str(), to_.c_str());
    }
    return moveError;
  }
  kind_ = TKind::SetAside;
  return 0;
}

int TUndoableRename::Undo() noexcept {
  int result = 0;
  switch (kind_) {
    case TKind::None: break;
    case TKind::Swapped:
      if (::renameat2(AT_FDCWD, from_.c_str(), AT_FDCWD, to_.c_str(), RENAME_EXCHANGE) != 0) result = errno;
      break;
    case TKind::Moved:
      if (::rename(to_.c_str(), from_.c_str()) != 0) result = errno;
      break;
    case TKind::SetAside:
      if (::rename(to_.c_str(), from_.c_str()) != 0 || ::rename(aside_.c_str(), to_.c_str()) != 0) result = errno;
      break;
  }
  if (result == 0) kind_ = TKind::None;
  return result;
}

void TUndoableRename::Keep() noexcept {
  if (kind_ == TKind::Swapped) ::unlink(from_.c_str());
  if (kind_ == TKind::SetAside) ::unlink(aside_.c_str());
  kind_ = TKind::None;
}

bool IsNameTooLong(std::string_view fileName) noexcept {
  const std::size_t slash = fileName.rfind('/');
  const std::size_t leaf = slash == std::string_view::npos ? fileName.size() : fileName.size() - slash - 1;
  return leaf > NAME_MAX || fileName.size() >= PATH_MAX;
}

void RemoveFileNow(const char* fileName) noexcept { ::unlink(fileName); }

std::uint64_t RandomBits() noexcept {
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 32) ^
         static_cast<std::uint64_t>(getpid());
}

TOutsideSignalsHeld::TOutsideSignalsHeld() noexcept {
  static_assert(sizeof(sigset_t) <= sizeof saved_ && alignof(sigset_t) <= 8);
  sigset_t outside;
  sigemptyset(&outside);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&outside, signal);
  pthread_sigmask(SIG_BLOCK, &outside, reinterpret_cast<sigset_t*>(saved_));
}

TOutsideSignalsHeld::~TOutsideSignalsHeld() { pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr); }

}  // namespace pelmora::platform
