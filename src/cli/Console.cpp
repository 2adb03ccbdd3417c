#include "Console.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "Signals.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace pelmora::cli {

namespace {

// A stream whose reader has gone (a closed pipe, a full disk) is written no more: the
// conversions go on, and the exit code still tells how they went.
std::atomic<bool> stdoutFailed{false};
std::atomic<bool> stderrFailed{false};

// The columns of the progress line standing on stderr, 0 when none does. Only the thread
// that reports the run writes to the console.
std::size_t progressColumns = 0;

std::atomic<bool>& FailedFlag(std::FILE* stream) noexcept { return stream == stdout ? stdoutFailed : stderrFailed; }

// Writes `text` as bytes; remembers a refused write.
void WriteBytes(std::FILE* stream, std::string_view text) noexcept {
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0) {
    FailedFlag(stream).store(true);
  }
}

#ifdef _WIN32

HANDLE ConsoleOf(std::FILE* stream) noexcept {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // GetConsoleMode answers for a console only; _isatty is also true for the NUL device.
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

void WriteRaw(std::FILE* stream, std::string_view text) noexcept {
  if (text.empty() || FailedFlag(stream).load()) return;
  if (HANDLE console = ConsoleOf(stream)) {
    try {
      const int size = static_cast<int>(text.size());
      const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
      std::wstring buffer(static_cast<std::size_t>(wide), L'\0');
      MultiByteToWideChar(CP_ACP, 0, text.data(), size, buffer.data(), wide);
      std::fflush(stream);
      DWORD written = 0;
      if (!WriteConsoleW(console, buffer.data(), static_cast<DWORD>(buffer.size()), &written, nullptr)) {
        FailedFlag(stream).store(true);
      }
      return;
    } catch (...) {
      // Out of memory for the wide text: fall back to the bytes as they are.
    }
  }
  WriteBytes(stream, text);
}

#else

void WriteRaw(std::FILE* stream, std::string_view text) noexcept {
  if (text.empty() || FailedFlag(stream).load()) return;
  WriteBytes(stream, text);
}

#endif

// The columns a progress line may blank: those drawn, but never past the terminal's last
// column but one, where a narrowed terminal would wrap the blanks onto a line of their own.
std::size_t BlankColumns() noexcept {
  const std::size_t terminal = TerminalColumns(stderr);
  return terminal != 0 ? std::min(progressColumns, terminal - 1) : progressColumns;
}

}  // namespace

#ifdef _WIN32

bool IsTerminal(std::FILE* stream) noexcept { return ConsoleOf(stream) != nullptr; }

std::size_t TerminalColumns(std::FILE* stream) noexcept {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  HANDLE console = ConsoleOf(stream);
  // The buffer's width is where the console wraps a line, whatever part of it the window shows.
  if (console == nullptr || !GetConsoleScreenBufferInfo(console, &info) || info.dwSize.X <= 0) return 0;
  return static_cast<std::size_t>(info.dwSize.X);
}

#else

bool IsTerminal(std::FILE* stream) noexcept { return isatty(fileno(stream)) != 0; }

std::size_t TerminalColumns(std::FILE* stream) noexcept {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

#endif

void WriteText(std::FILE* stream, std::string_view text) noexcept {
  if (text.empty() || FailedFlag(stream).load()) return;
  if (progressColumns != 0) {
    // stdout shares the screen with the progress line only when it is a terminal too.
    static const bool stdoutOnTerminal = IsTerminal(stdout);
    if (stream == stderr || (stream == stdout && stdoutOnTerminal)) ClearProgressLine();
  }
  WriteRaw(stream, text);
}

void DrawProgressLine(std::string_view line, std::size_t columns) noexcept {
  try {
    const std::size_t blank = BlankColumns();
    std::string text = "\r";
    text += line;
    // What is left of a longer line before is blanked.
    if (blank > columns) text.append(blank - columns, ' ');
    // Told before it is drawn: an interrupt between the two then ends a line that is there.
    SetProgressLineOpen(true);
    WriteRaw(stderr, text);
    progressColumns = std::max({columns, blank, std::size_t{1}});
  } catch (...) {
    // Out of memory for one frame: the next one tries again.
  }
}

void ClearProgressLine() noexcept {
  if (progressColumns == 0) return;
  try {
    std::string blank(BlankColumns() + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    WriteRaw(stderr, blank);
  } catch (...) {
    WriteRaw(stderr, "\r\n");  // no memory for the blanks: the next text starts a line of its own anyway
  }
  progressColumns = 0;
  SetProgressLineOpen(false);
}

}  // namespace pelmora::cli
