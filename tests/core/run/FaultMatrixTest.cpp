// Every way a run can fail, each provoked for real: missing and locked files, sources that are
// devices, hold a NUL or change while they are read, a read-only mount, over-long names, full
// file systems at three moments, coordinates beyond the floating range, and an address space
// too small for the source. After each: the error's class and
// whole text, the clean-up calls in order without the completion, the output files exactly as
// they must be left, the source unchanged, and no descriptor left open.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "Errors.h"
#include "TestSupport.h"
#include "conversion.h"

#if defined(__SANITIZE_ADDRESS__)
#define PELMORA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELMORA_UNDER_ASAN 1
#endif
#endif

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::TRecordingWindow;
using test::TTempDir;
using test::WriteBytes;

// Where a run takes place: here, or in a child process that first gives up root (so that
// file permissions hold) or most of its address space.
enum class TPlace { Here, Unprivileged, LowMemory };

// What a run did.
struct TOutcome {
  std::string errorClass;  // empty when it completed
  std::string message;
  int errorCode = 0;  // of an EInOutError
  std::vector<std::string> calls;
  std::int64_t position = 0;
  std::vector<std::string> descriptorsBefore;
  std::vector<std::string> descriptorsAfter;
};

// A run to make and what it must leave behind.
struct TScenario {
  std::string source;
  std::string dest;
  TPlace place = TPlace::Here;
  std::size_t bufferSize = TTextFile::kBufferSize;  // of each output file
  std::string errorClass;
  std::string message;
  int errorCode = 0;
  std::vector<std::string> calls;
  std::int64_t position = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> files;  // bytes, or absent
  // When set, a helper makes this change to the source as the run's read of it begins (the
  // source's bytes afterwards are then among the files).
  void (*changeOnRead)(const std::string& source) = nullptr;
};

// A helper process that changes a file the moment a read of it begins: it holds a fanotify
// permission mark on the file, so the reader waits inside read() until the change is made
// and the read allowed. Later reads are allowed as they come.
class TChangeOnRead {
public:
  TChangeOnRead() = default;
  TChangeOnRead(const TChangeOnRead&) = delete;
  TChangeOnRead& operator=(const TChangeOnRead&) = delete;
  ~TChangeOnRead() { Stop(); }

  // Starts the helper; returns 0 once the mark is set, or why the system refuses it.
  int Start(const std::string& path, void (*change)(const std::string&)) {
    int ready[2];
    int stop[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return errno;
    if (pipe2(stop, O_CLOEXEC) != 0) return errno;
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      close(stop[1]);
      int error = 0;
      const int group = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
      if (group < 0 || fanotify_mark(group, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) != 0) {
        error = errno;
      }
      if (write(ready[1], &error, sizeof error) != sizeof error || error != 0) _exit(0);
      bool changed = false;
      for (;;) {
        pollfd fds[2] = {{group, POLLIN, 0}, {stop[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          _exit(1);
        }
        if ((fds[0].revents & POLLIN) != 0) {
          alignas(fanotify_event_metadata) char buffer[4096];
          ssize_t n = read(group, buffer, sizeof buffer);
          for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, n);
               event = FAN_EVENT_NEXT(event, n)) {
            if (!changed) change(path);
            changed = true;
            const fanotify_response allow{event->fd, FAN_ALLOW};
            if (write(group, &allow, sizeof allow) != sizeof allow) _exit(1);
            close(event->fd);
          }
        }
        if (fds[1].revents != 0) _exit(0);  // the test closed its end: done
      }
    }
    close(ready[1]);
    close(stop[0]);
    stop_ = stop[1];
    int error = EIO;
    if (child_ < 0 || read(ready[0], &error, sizeof error) != sizeof error) error = EIO;
    close(ready[0]);
    if (error != 0) Stop();
    return error;
  }

  // Ends the helper and waits for it; does nothing when none runs.
  void Stop() {
    if (stop_ >= 0) close(stop_);
    stop_ = -1;
    if (child_ > 0) waitpid(child_, nullptr, 0);
    child_ = -1;
  }

private:
  pid_t child_ = -1;
  int stop_ = -1;  // the write end of the pipe whose closing ends the helper
};

// Each open descriptor as "number -> target", without the one that lists them.
std::vector<std::string> OpenDescriptors() {
  const fs::path listing = fs::path("/proc") / std::to_string(getpid()) / "fd";
  std::vector<std::string> descriptors;
  for (const auto& entry : fs::directory_iterator(listing)) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (error || target == listing) continue;
    descriptors.push_back(entry.path().filename().string() + " -> " + target.string());
  }
  std::sort(descriptors.begin(), descriptors.end());
  return descriptors;
}

TOutcome RunHere(const TScenario& scenario) {
  TOutcome outcome;
  outcome.descriptorsBefore = OpenDescriptors();
  TRecordingWindow window;
  try {
    TRunOptions options;
    options.bufferSize = scenario.bufferSize;
    RunConversion(scenario.source, scenario.dest, cmLatLong, 9, window, options);
  } catch (const EInOutError& error) {
    outcome.errorClass = "EInOutError";
    outcome.message = error.Message();
    outcome.errorCode = error.ErrorCode();
  } catch (const EFOpenError& error) {
    outcome.errorClass = "EFOpenError";
    outcome.message = error.Message();
  } catch (const EConvertError& error) {
    outcome.errorClass = "EConvertError";
    outcome.message = error.Message();
  } catch (const EOutOfMemory& error) {
    outcome.errorClass = "EOutOfMemory";
    outcome.message = error.Message();
  } catch (const std::exception& error) {
    outcome.errorClass = "another exception";
    outcome.message = error.what();
  }
  outcome.calls = window.calls;
  outcome.position = window.position;
  outcome.descriptorsAfter = OpenDescriptors();
  return outcome;
}

void Put(std::string& out, const std::string& text) { out += std::to_string(text.size()) + ":" + text; }
void Put(std::string& out, const std::vector<std::string>& texts) {
  Put(out, std::to_string(texts.size()));
  for (const auto& text : texts) Put(out, text);
}
std::string Take(std::string_view& in) {
  const std::size_t colon = in.find(':');
  const std::size_t size = std::stoul(std::string(in.substr(0, colon)));
  std::string text(in.substr(colon + 1, size));
  in.remove_prefix(colon + 1 + size);
  return text;
}
std::vector<std::string> TakeList(std::string_view& in) {
  std::vector<std::string> texts(std::stoul(Take(in)));
  for (auto& text : texts) text = Take(in);
  return texts;
}

// Lowers the child's address-space limit to what it uses now and 64 MiB more.
bool LowerAddressSpace() {
  std::string statm = ReadBytes("/proc/self/statm");
  const rlim_t pages = std::stoull(statm);
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
  const rlimit rl{limit, limit};
  return setrlimit(RLIMIT_AS, &rl) == 0;
}

// Becomes nobody; stays dumpable, or its own /proc/self/fd would be closed to it.
bool DropRoot() {
  return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
         setresuid(65534, 65534, 65534) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0;
}

// Runs the scenario in a child process and hands back its outcome; the child must end by
// itself, not be killed.
TOutcome RunInChild(const TScenario& scenario) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    const bool ready = scenario.place == TPlace::LowMemory ? LowerAddressSpace() : DropRoot();
    if (!ready) _exit(3);
    const TOutcome outcome = RunHere(scenario);
    std::string out;
    Put(out, outcome.errorClass);
    Put(out, outcome.message);
    Put(out, std::to_string(outcome.errorCode));
    Put(out, outcome.calls);
    Put(out, std::to_string(outcome.position));
    Put(out, outcome.descriptorsBefore);
    Put(out, outcome.descriptorsAfter);
    for (std::size_t at = 0; at < out.size();) {
      const ssize_t n = write(pipeFds[1], out.data() + at, out.size() - at);
      if (n <= 0) _exit(4);
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(pipeFds[1]);
  std::string in;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) in.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "the child could not run";
  TOutcome outcome;
  if (in.empty()) return outcome;
  std::string_view view(in);
  outcome.errorClass = Take(view);
  outcome.message = Take(view);
  outcome.errorCode = std::stoi(Take(view));
  outcome.calls = TakeList(view);
  outcome.position = std::stoll(Take(view));
  outcome.descriptorsBefore = TakeList(view);
  outcome.descriptorsAfter = TakeList(view);
  return outcome;
}

std::optional<std::string> Snapshot(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return std::string("(a folder)");
  if (S_ISFIFO(info.st_mode)) return std::string("(a pipe)");  // reading would wait for a writer
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return std::string("(a device)");
  return ReadBytes(path);
}

// The command line's write buffer.
constexpr std::size_t kLargeBuffer = std::size_t{1} << 20;

const std::string kOldMif = "old MIF bytes\r\n";
const std::string kOldMid = "old MID bytes\r\n";

const std::vector<std::string> kLoadFailedCalls = {"BeginWait", "HideProgress", "EndWait",
                                                   "ProcessPendingMessages"};

std::vector<std::string> FailedAfterLoadCalls(std::size_t lines) {
  return {"BeginWait", "ShowProgress(" + std::to_string(lines) + ")", "HideProgress", "EndWait",
          "ProcessPendingMessages"};
}

std::string CannotOpen(const std::string& name, const std::string& reason) {
  return "ファイル \"" + name + "\". " + reason + " は開けません";
}

// The records of the sources that change while they are read, and where one is cut.
constexpr std::size_t kChangedRecords = 200;
constexpr std::size_t kTruncatedTo = 1000;

// The bundled sample's header and records, the records repeated to the count asked for.
std::string SampleSource(std::size_t records) {
  const std::vector<std::string_view> lines = [] {
    static const std::string text = ReadBytes(PELMORA_TEST_DATA_DIR "/sample.csv");
    return SplitSourceLines(text);
  }();
  std::string source = std::string(lines.at(0)) + "\r\n";
  for (std::size_t r = 0; r < records; ++r) source += std::string(lines[1 + r % (lines.size() - 1)]) + "\r\n";
  return source;
}

class FaultMatrixTest;

// One row of the matrix: it sets up the fault and says what the run must leave.
struct TFaultRow {
  const char* name;
  void (*arrange)(FaultMatrixTest& test, TScenario& scenario);
};

// Names the row in test listings.
void PrintTo(const TFaultRow& row, std::ostream* out) { *out << row.name; }

class FaultMatrixTest : public testing::TestWithParam<TFaultRow> {
public:
  std::string File(std::string_view name) const { return folder_.File(name); }
  std::string Folder() const { return folder_.Path().string(); }
  static std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

  // A fresh tmpfs of `pages` pages at the folder `name`; skips the test where mounting is
  // not allowed.
  void MountTmpfs(std::string_view name, std::size_t pages, std::string& dir) {
    dir = File(name);
    fs::create_directory(dir);
    const std::string options = "size=" + std::to_string(pages * PageSize());
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno) << "); this case needs root";
    }
    mounts_.push_back(dir);
  }

  void RemountReadOnly(const std::string& dir) {
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  }

  // Fills the file system at `dir` so that exactly `freePages` pages stay free.
  void Fill(const std::string& dir, std::size_t freePages) {
    const std::string filler = dir + "/filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(1 << 16, 'f');
    off_t size = 0;
    ssize_t n = 0;
    while ((n = write(fd, chunk.data(), chunk.size())) > 0) size += n;
    const int error = errno;
    const bool cut = ftruncate(fd, size - static_cast<off_t>(freePages * PageSize())) == 0;
    close(fd);
    ASSERT_EQ(error, ENOSPC);
    ASSERT_TRUE(cut);
    struct statvfs info {};
    ASSERT_EQ(statvfs(dir.c_str(), &info), 0);
    ASSERT_EQ(info.f_bfree * info.f_frsize, freePages * PageSize());
  }

  // The MIF and MID bytes a run of `sourceBytes` writes when nothing fails.
  static std::pair<std::string, std::string> Reference(const std::string& sourceBytes) {
    TTempDir dir;
    WriteBytes(dir.File("src.csv"), sourceBytes);
    TRecordingWindow window;
    RunConversion(dir.File("src.csv"), dir.File("out.mif"), cmLatLong, 9, window);
    return {ReadBytes(dir.File("out.mif")), ReadBytes(dir.File("out.mid"))};
  }

  // Writes a source of `records` sample records and returns its name.
  std::string WriteSource(std::size_t records, std::string_view name = "src.csv") const {
    const std::string path = File(name);
    WriteBytes(path, SampleSource(records));
    return path;
  }

  // Opens `name` as an output file of another run and writes some lines, of which the full
  // buffers reach the disk; returns the bytes the file then holds.
  std::string HoldOpen(const std::string& name) {
    holder_.Create(name);
    const std::string sample = SampleSource(5);
    for (std::string_view line : SplitSourceLines(sample)) holder_.WriteLine(line);
    return ReadBytes(name);
  }

  // Old output files beside a source that fails to load: they must stay as they were.
  static void OldOutputs(TScenario& s, const std::string& dir) {
    s.dest = dir + "/out.mif";
    WriteBytes(s.dest, kOldMif);
    WriteBytes(dir + "/out.mid", kOldMid);
    s.files = {{s.dest, kOldMif}, {dir + "/out.mid", kOldMid}};
  }

  // A source whose fourth record has a latitude of `digits` digits: the run stops there,
  // the three records before it written.
  void BeyondRange(TScenario& s, std::size_t digits) const {
    const std::size_t records = 6;
    const std::size_t bad = 4;
    const std::string sample = SampleSource(records);
    const std::vector<std::string_view> lines = SplitSourceLines(sample);
    const std::string latitude(digits, '7');
    std::string text;
    std::string head;
    for (std::size_t i = 0; i <= records; ++i) {
      std::string line(lines[i]);
      if (i == bad) ReplaceQuotedField(line, 9, latitude);
      text += line + "\r\n";
      if (i < bad) head += line + "\r\n";
    }
    s.source = File("src.csv");
    WriteBytes(s.source, text);
    s.dest = File("out.mif");
    const auto [mif, mid] = Reference(head);
    s.errorClass = "EConvertError";
    s.message = "'" + latitude + "' は浮動小数点数ではありません";
    s.calls = FailedAfterLoadCalls(records + 1);
    s.position = bad - 1;
    s.files = {{s.dest, mif}, {File("out.mid"), mid}};
  }

  // A source of sample records with a NUL put `column` bytes into its line `line` (1-based):
  // refused before any output is made, with that line in the message.
  void NulAt(TScenario& s, std::size_t line, std::size_t column) const {
    const std::string sample = SampleSource(5);
    std::size_t at = 0;
    for (std::size_t l = 1; l < line; ++l) at = sample.find("\r\n", at) + 2;
    s.source = File("src.csv");
    WriteBytes(s.source, sample.substr(0, at + column) + '\0' + sample.substr(at + column));
    s.errorClass = "EFOpenError";
    s.message = "ファイル \"" + s.source + "\" は " + std::to_string(line) +
                " 行目に NUL バイト (0x00) を含むため読み込めません";
    s.calls = kLoadFailedCalls;
    s.files = {{File("out.mif"), std::nullopt}, {File("out.mid"), std::nullopt}};
  }

  // A device as source: refused at once, as access denied, before any output is made.
  void DeviceAsSource(TScenario& s, const std::string& device) const {
    s.source = device;
    s.errorClass = "EFOpenError";
    s.message = CannotOpen(device, "アクセスが拒否されました");
    s.calls = kLoadFailedCalls;
    s.files = {{File("out.mif"), std::nullopt}, {File("out.mid"), std::nullopt}};
  }

  // A source that `change` alters as the run's read of it begins, and its bytes after the
  // change: the run refuses it before any output is made. Its time stamp is set far back
  // first, so that a change that keeps the size shows in it.
  void ChangedWhileRead(TScenario& s, void (*change)(const std::string&), std::string after) const {
    s.source = WriteSource(kChangedRecords);
    const timespec longAgo[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, s.source.c_str(), longAgo, 0), 0);
    s.changeOnRead = change;
    s.errorClass = "EFOpenError";
    s.message = "ファイル \"" + s.source + "\" は読み込み中に変更されたため読み込めません";
    s.calls = kLoadFailedCalls;
    s.files = {{s.source, std::move(after)},
               {File("out.mif"), std::nullopt},
               {File("out.mid"), std::nullopt}};
  }

  // Replaces the text of field `field` (2 or more) of a line whose fields are all quoted.
  static void ReplaceQuotedField(std::string& line, int field, const std::string& text) {
    std::size_t start = 0;
    for (int i = 1; i < field; ++i) start = line.find("\",\"", start) + 3;
    line.replace(start, line.find('"', start) - start, text);
  }

  TTextFile holder_;  // an output file held open over a run

protected:
  TChangeOnRead changer_;  // changes the source while the run reads it

  void TearDown() override {
    if (holder_.IsOpen()) {
      try {
        holder_.Close();
      } catch (const EPelmoraError&) {
      }
    }
    for (auto dir = mounts_.rbegin(); dir != mounts_.rend(); ++dir) umount2(dir->c_str(), MNT_DETACH);
  }

private:
  TTempDir folder_;
  std::vector<std::string> mounts_;
};

const TFaultRow kFaultRows[] = {
    {"SourceMissing",
     [](FaultMatrixTest& t, TScenario& s) {
       s.source = t.File("missing.csv");
       t.OldOutputs(s, t.Folder());
       s.errorClass = "EFOpenError";
       s.message = CannotOpen(s.source, "指定されたファイルが見つかりません");
       s.calls = kLoadFailedCalls;
     }},
    {"SourceIsAFolder",
     [](FaultMatrixTest& t, TScenario& s) {
       s.source = t.File("folder.csv");
       fs::create_directory(s.source);
       t.OldOutputs(s, t.Folder());
       s.errorClass = "EFOpenError";
       s.message = CannotOpen(s.source, "指定された名前はフォルダーです");
       s.calls = kLoadFailedCalls;
     }},
    {"SourceIsAPipe",
     [](FaultMatrixTest& t, TScenario& s) {
       // A named pipe has no whole file to read; waiting for a writer would hang the run.
       s.source = t.File("pipe.csv");
       ASSERT_EQ(mkfifo(s.source.c_str(), 0644), 0);
       t.OldOutputs(s, t.Folder());
       s.errorClass = "EFOpenError";
       s.message = CannotOpen(s.source, "アクセスが拒否されました");
       s.calls = kLoadFailedCalls;
     }},
    {"SourceUnreadable",
     [](FaultMatrixTest& t, TScenario& s) {
       s.source = t.WriteSource(3);
       ASSERT_EQ(chmod(s.source.c_str(), 0), 0);
       // Root reads every file: the run goes to a child that is nobody.
       if (geteuid() == 0) s.place = TPlace::Unprivileged;
       t.OldOutputs(s, t.Folder());
       s.errorClass = "EFOpenError";
       s.message = CannotOpen(s.source, "アクセスが拒否されました");
       s.calls = kLoadFailedCalls;
     }},
    {"SourceIsDevZero", [](FaultMatrixTest& t, TScenario& s) { t.DeviceAsSource(s, "/dev/zero"); }},
    {"SourceIsDevNull", [](FaultMatrixTest& t, TScenario& s) { t.DeviceAsSource(s, "/dev/null"); }},
    {"NulInTheMiddleOfARecord", [](FaultMatrixTest& t, TScenario& s) { t.NulAt(s, 4, 9); }},
    {"NulAtTheStartOfARecord", [](FaultMatrixTest& t, TScenario& s) { t.NulAt(s, 5, 0); }},
    {"NulInTheHeader", [](FaultMatrixTest& t, TScenario& s) { t.NulAt(s, 1, 3); }},
    {"SourceTruncatedWhileRead",
     [](FaultMatrixTest& t, TScenario& s) {
       t.ChangedWhileRead(
           s, [](const std::string& path) { (void)truncate(path.c_str(), kTruncatedTo); },
           SampleSource(kChangedRecords).substr(0, kTruncatedTo));
     }},
    {"SourceGrownWhileRead",
     [](FaultMatrixTest& t, TScenario& s) {
       static const std::string more = "\"more\",,,,,9,1,2,35,139\r\n";
       t.ChangedWhileRead(
           s,
           [](const std::string& path) {
             const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             (void)!write(fd, more.data(), more.size());
             close(fd);
           },
           SampleSource(kChangedRecords) + more);
     }},
    {"SourceRewrittenInPlaceWhileRead",
     [](FaultMatrixTest& t, TScenario& s) {
       // The same size: only the modification time tells.
       std::string after = SampleSource(kChangedRecords);
       after[0] = 'X';
       t.ChangedWhileRead(
           s,
           [](const std::string& path) {
             const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
             (void)!pwrite(fd, "X", 1, 0);
             close(fd);
           },
           after);
     }},
    {"SourceBeingWrittenByARun",
     [](FaultMatrixTest& t, TScenario& s) {
       s.source = t.File("src.csv");
       t.HoldOpen(s.source);
       t.OldOutputs(s, t.Folder());
       s.errorClass = "EFOpenError";
       s.message = CannotOpen(s.source, "プロセスはファイルにアクセスできません。別のプロセスが使用中です");
       s.calls = kLoadFailedCalls;
     }},
    {"MifFolderMissing",
     [](FaultMatrixTest& t, TScenario& s) {
       s.source = t.WriteSource(3);
       s.dest = t.File("missing/out.mif");
       s.errorClass = "EInOutError";
       s.errorCode = 3;
       s.message = "ファイル名の指定が間違っています";
       s.calls = FailedAfterLoadCalls(4);
       s.files = {{s.dest, std::nullopt}, {t.File("missing/out.mid"), std::nullopt}};
     }},
    {"MifIsAPipeWithoutReader",
     [](FaultMatrixTest& t, TScenario& s) {
       s.source = t.WriteSource(3);
       s.dest = t.File("pipe.mif");
       ASSERT_EQ(mkfifo(s.dest.c_str(), 0644), 0);
       s.errorClass = "EInOutError";
       s.errorCode = ENXIO;
       s.message = "I/O エラー (6)";
       s.calls = FailedAfterLoadCalls(4);
       s.files = {{t.File("pipe.mid"), std::nullopt}};
     }},
    {"ReadOnlyMount",
     [](FaultMatrixTest& t, TScenario& s) {
       s.source = t.WriteSource(3);
       std::string dir;
       t.MountTmpfs("ro", 16, dir);
       if (testing::Test::IsSkipped()) return;
       t.OldOutputs(s, dir);
       t.RemountReadOnly(dir);
       s.errorClass = "EInOutError";
       s.errorCode = 5;
       s.message = "ファイルへのアクセスが拒否されました";
       s.calls = FailedAfterLoadCalls(4);
     }},
    {"NameComponentOverTheLimit",
     [](FaultMatrixTest& t, TScenario& s) {
       s.source = t.WriteSource(3);
       const std::string stem = t.File(std::string(256, 'n'));
       s.dest = stem + ".mif";
       s.errorClass = "EInOutError";
       s.errorCode = 3;
       s.message = "ファイル名の指定が間違っています";
       s.calls = FailedAfterLoadCalls(4);
       s.files = {{s.dest, std::nullopt}, {stem + ".mid", std::nullopt}};
     }},
    {"NameOverThePathLimit",
     [](FaultMatrixTest& t, TScenario& s) {
       s.source = t.WriteSource(3);
       // Existing folders of legal names, so that only the whole length is at fault.
       std::string dir = t.Folder();
       while (dir.size() + 201 < 4000) {
         dir += "/" + std::string(200, 'd');
         fs::create_directory(dir);
       }
       s.dest = dir + "/" + std::string(250, 'n') + ".mif";
       s.errorClass = "EInOutError";
       s.errorCode = 3;
       s.message = "ファイル名の指定が間違っています";
       s.calls = FailedAfterLoadCalls(4);
       s.files = {{s.dest, std::nullopt}};
     }},
    {"MifBeingWrittenByARun",
     [](FaultMatrixTest& t, TScenario& s) {
       s.source = t.WriteSource(3);
       s.dest = t.File("out.mif");
       const std::string held = t.HoldOpen(s.dest);
       s.errorClass = "EInOutError";
       s.errorCode = 32;
       s.message = "I/O エラー (32)";
       s.calls = FailedAfterLoadCalls(4);
       s.files = {{s.dest, held}, {t.File("out.mid"), std::nullopt}};
     }},
    {"MidBeingWrittenByARun",
     [](FaultMatrixTest& t, TScenario& s) {
       s.source = t.WriteSource(3);
       s.dest = t.File("out.mif");
       WriteBytes(s.dest, kOldMif);
       const std::string held = t.HoldOpen(t.File("out.mid"));
       s.errorClass = "EInOutError";
       s.errorCode = 32;
       s.message = "I/O エラー (32)";
       s.calls = FailedAfterLoadCalls(4);
       s.files = {{s.dest, ""}, {t.File("out.mid"), held}};
     }},
    {"MidExtensionClash",
     [](FaultMatrixTest& t, TScenario& s) {
       s.source = t.WriteSource(3);
       s.dest = t.File("out.mid");
       WriteBytes(s.dest, kOldMid);
       s.errorClass = "EInOutError";
       s.errorCode = 32;
       s.message = "I/O エラー (32)";
       s.calls = FailedAfterLoadCalls(4);
       s.files = {{s.dest, ""}};
     }},
    {"SourceAsMif",
     [](FaultMatrixTest& t, TScenario& s) {
       s.source = t.WriteSource(3);
       s.dest = s.source;
       s.errorClass = "EInOutError";
       s.errorCode = 32;
       s.message = "I/O エラー (32)";
       s.calls = FailedAfterLoadCalls(4);
       s.files = {{t.File("src.mid"), std::nullopt}};
     }},
    {"LinkToSourceAsMif",
     [](FaultMatrixTest& t, TScenario& s) {
       s.source = t.WriteSource(3);
       s.dest = t.File("link.mif");
       fs::create_symlink(s.source, s.dest);
       s.errorClass = "EInOutError";
       s.errorCode = 32;
       s.message = "I/O エラー (32)";
       s.calls = FailedAfterLoadCalls(4);
       s.files = {{t.File("link.mid"), std::nullopt}};
     }},
    {"SourceAsMid",
     [](FaultMatrixTest& t, TScenario& s) {
       s.source = t.WriteSource(3, "src.mid");
       s.dest = t.File("src.mif");
       s.errorClass = "EInOutError";
       s.errorCode = 32;
       s.message = "I/O エラー (32)";
       s.calls = FailedAfterLoadCalls(4);
       s.files = {{s.dest, ""}};
     }},
    {"DiskFullInTheMifHead",
     [](FaultMatrixTest& t, TScenario& s) {
       s.source = t.WriteSource(20);
       std::string dir;
       t.MountTmpfs("full", 64, dir);
       if (testing::Test::IsSkipped()) return;
       t.Fill(dir, 0);
       s.dest = dir + "/out.mif";
       // The first 128 bytes go to the disk within the column block; nothing is written.
       s.errorClass = "EInOutError";
       s.errorCode = 101;
       s.message = "ディスクがいっぱいです";
       s.calls = FailedAfterLoadCalls(21);
       s.files = {{s.dest, ""}, {dir + "/out.mid", ""}};
     }},
    {"DiskFullInTheRecords",
     [](FaultMatrixTest& t, TScenario& s) {
       const std::size_t records = 200;
       s.source = t.WriteSource(records);
       const auto [mif, mid] = t.Reference(SampleSource(records));
       std::string dir;
       t.MountTmpfs("full", 64, dir);
       if (testing::Test::IsSkipped()) return;
       // One page for each file: the MIF takes its page in the column block, the MID with its
       // first rows, and the MID, the faster to grow, finds no next page.
       t.Fill(dir, 2);
       s.dest = dir + "/out.mif";
       const std::size_t page = FaultMatrixTest::PageSize();
       const std::size_t failingFlush = page + TTextFile::kBufferSize;
       std::size_t record = 0, end = 0;
       while (end < failingFlush) end = mid.find("\r\n", end) + 2, ++record;
       std::size_t mifEnd = 0;
       const std::size_t headLines = 19;  // the 12-column table of today's layout
       for (std::size_t line = 0; line < headLines + record; ++line) mifEnd = mif.find("\r\n", mifEnd) + 2;
       ASSERT_LT(mifEnd, page) << "the MIF must not need a second page first";
       s.errorClass = "EInOutError";
       s.errorCode = 101;
       s.message = "ディスクがいっぱいです";
       s.calls = FailedAfterLoadCalls(records + 1);
       s.position = static_cast<std::int64_t>(record) - 1;
       s.files = {{s.dest, mif.substr(0, mifEnd)}, {dir + "/out.mid", mid.substr(0, page)}};
     }},
    {"DiskFullOnlyAtClose",
     [](FaultMatrixTest& t, TScenario& s) {
       const std::size_t page = FaultMatrixTest::PageSize();
       const std::size_t buffer = TTextFile::kBufferSize;
       // A record count whose MIF ends fewer than 128 bytes past a page, so that its last
       // buffer, handed over at close, needs one page more than its full buffers did; the MID
       // must end inside the page its full buffers reached.
       std::size_t records = 150;
       std::string mif, mid;
       for (;; ++records) {
         std::tie(mif, mid) = t.Reference(SampleSource(records));
         const bool mifCrosses = mif.size() % page != 0 && mif.size() % page < buffer;
         const std::size_t midFlushed = mid.size() / buffer * buffer;
         const bool midCrosses = midFlushed % page == 0 && mid.size() > midFlushed;
         if (mifCrosses && !midCrosses) break;
         ASSERT_LT(records, 600u);
       }
       s.source = t.WriteSource(records);
       std::string dir;
       t.MountTmpfs("full", 128, dir);
       if (testing::Test::IsSkipped()) return;
       t.Fill(dir, mif.size() / page + (mid.size() + page - 1) / page);
       s.dest = dir + "/out.mif";
       s.errorClass = "EInOutError";
       s.errorCode = 101;
       s.message = "ディスクがいっぱいです";
       s.calls = FailedAfterLoadCalls(records + 1);
       s.position = static_cast<std::int64_t>(records);
       s.files = {{s.dest, mif.substr(0, mif.size() / page * page)}, {dir + "/out.mid", mid}};
     }},
    // With the command line's buffers nothing reaches the disk before a megabyte is
    // gathered: a source that small fails only at close, and a larger one at the record whose
    // row fills the MID's buffer. What fits is written; a failed buffer is dropped whole.
    {"DiskFullInTheMifHeadLargeBuffers",
     [](FaultMatrixTest& t, TScenario& s) {
       const auto [mif, mid] = t.Reference(SampleSource(20));
       s.source = t.WriteSource(20);
       s.bufferSize = kLargeBuffer;
       std::string dir;
       t.MountTmpfs("full", 64, dir);
       if (testing::Test::IsSkipped()) return;
       t.Fill(dir, 0);
       s.dest = dir + "/out.mif";
       // Every record is converted; both files fail at close and stay empty.
       s.errorClass = "EInOutError";
       s.errorCode = 101;
       s.message = "ディスクがいっぱいです";
       s.calls = FailedAfterLoadCalls(21);
       s.position = 20;
       s.files = {{s.dest, ""}, {dir + "/out.mid", ""}};
     }},
    {"DiskFullInTheRecordsLargeBuffers",
     [](FaultMatrixTest& t, TScenario& s) {
       const std::size_t records = 20000;
       const auto [mif, mid] = t.Reference(SampleSource(records));
       ASSERT_GT(mid.size(), kLargeBuffer);
       ASSERT_LT(mif.size(), kLargeBuffer) << "the MIF must not hand over a buffer first";
       s.source = t.WriteSource(records);
       s.bufferSize = kLargeBuffer;
       std::string dir;
       t.MountTmpfs("full", 1024, dir);
       if (testing::Test::IsSkipped()) return;
       const std::size_t page = FaultMatrixTest::PageSize();
       const std::size_t freePages = kLargeBuffer / page / 2;
       t.Fill(dir, freePages);
       s.dest = dir + "/out.mif";
       // The MID's first buffer fills during the record whose row crosses a megabyte.
       std::size_t record = 0, end = 0;
       while (end < kLargeBuffer) end = mid.find("\r\n", end) + 2, ++record;
       s.errorClass = "EInOutError";
       s.errorCode = 101;
       s.message = "ディスクがいっぱいです";
       s.calls = FailedAfterLoadCalls(records + 1);
       for (std::size_t done = 3000; done < record; done += 3000) {
         s.calls.insert(s.calls.end() - 3, "RepaintWindow@" + std::to_string(done));
       }
       s.position = static_cast<std::int64_t>(record) - 1;
       // Half a buffer fits; the MIF, handed over at close, finds the disk full.
       s.files = {{s.dest, ""}, {dir + "/out.mid", mid.substr(0, freePages * page)}};
     }},
    {"DiskFullOnlyAtCloseLargeBuffers",
     [](FaultMatrixTest& t, TScenario& s) {
       const std::size_t records = 300;
       const auto [mif, mid] = t.Reference(SampleSource(records));
       const std::size_t page = FaultMatrixTest::PageSize();
       ASSERT_GT(mid.size(), 2 * page);
       s.source = t.WriteSource(records);
       s.bufferSize = kLargeBuffer;
       std::string dir;
       t.MountTmpfs("full", 128, dir);
       if (testing::Test::IsSkipped()) return;
       t.Fill(dir, (mif.size() + page - 1) / page + 2);
       s.dest = dir + "/out.mif";
       // The MIF, closed first, is whole; two pages of the MID fit.
       s.errorClass = "EInOutError";
       s.errorCode = 101;
       s.message = "ディスクがいっぱいです";
       s.calls = FailedAfterLoadCalls(records + 1);
       s.position = static_cast<std::int64_t>(records);
       s.files = {{s.dest, mif}, {dir + "/out.mid", mid.substr(0, 2 * page)}};
     }},
    {"CoordinateBeyondTheDoubleRange",
     [](FaultMatrixTest& t, TScenario& s) { t.BeyondRange(s, 400); }},
    {"CoordinateBeyondTheExtendedRange",
     [](FaultMatrixTest& t, TScenario& s) { t.BeyondRange(s, 5000); }},
    {"MemoryExhausted",
     [](FaultMatrixTest& t, TScenario& s) {
#ifdef PELMORA_UNDER_ASAN
       (void)t;
       (void)s;
       GTEST_SKIP() << "AddressSanitizer reserves its shadow memory up front and ends the "
                       "process when an allocation fails, so no limit can be tried here";
#else
       // 96 MB of empty lines, which the window's run would hold whole, above the limit.
       s.source = t.File("src.csv");
       WriteBytes(s.source, std::string(96u << 20, '\n'));
       s.place = TPlace::LowMemory;
       t.OldOutputs(s, t.Folder());
       s.errorClass = "EOutOfMemory";
       s.message = "メモリが足りません";
       s.calls = kLoadFailedCalls;
#endif
     }},
};

TEST_P(FaultMatrixTest, FailsAndCleansUp) {
  TScenario scenario;
  GetParam().arrange(*this, scenario);
  if (IsSkipped() || HasFatalFailure()) return;
  if (scenario.dest.empty()) scenario.dest = File("out.mif");

  const std::optional<std::string> sourceBefore = Snapshot(scenario.source);
  if (scenario.changeOnRead != nullptr) {
    const int error = changer_.Start(scenario.source, scenario.changeOnRead);
    if (error != 0) {
      GTEST_SKIP() << "no fanotify permission events (" << std::strerror(error) << "); this case needs root";
    }
  }
  const TOutcome outcome = scenario.place == TPlace::Here ? RunHere(scenario) : RunInChild(scenario);
  changer_.Stop();

  EXPECT_EQ(outcome.errorClass, scenario.errorClass);
  EXPECT_EQ(outcome.message, scenario.message);
  EXPECT_EQ(outcome.errorCode, scenario.errorCode);
  EXPECT_EQ(outcome.calls, scenario.calls);
  EXPECT_EQ(outcome.position, scenario.position);
  EXPECT_EQ(outcome.descriptorsAfter, outcome.descriptorsBefore);
  if (scenario.changeOnRead == nullptr) {
    EXPECT_EQ(Snapshot(scenario.source), sourceBefore) << "the source changed";
  }
  for (const auto& [path, bytes] : scenario.files) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Snapshot(path), bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, testing::ValuesIn(kFaultRows),
                         [](const testing::TestParamInfo<TFaultRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pelmora
