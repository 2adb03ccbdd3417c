#include "Console.h"

#include <atomic>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <string>
#else
#include <unistd.h>
#endif

namespace pelmora::cli {

namespace {

// A stream whose reader has gone (a closed pipe, a full disk) is written no more: the
// conversions go on, and the exit code still tells how they went.
std::atomic<bool> stdoutFailed{false};
std::atomic<bool> stderrFailed{false};

std::atomic<bool>& FailedFlag(std::FILE* stream) noexcept { return stream == stdout ? stdoutFailed : stderrFailed; }

// Writes `text` as bytes; remembers a refused write.
void WriteBytes(std::FILE* stream, std::string_view text) noexcept {
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0) {
    FailedFlag(stream).store(true);
  }
}

}  // namespace

#ifdef _WIN32

namespace {

HANDLE ConsoleOf(std::FILE* stream) noexcept {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // GetConsoleMode answers for a console only; _isatty is also true for the NUL device.
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

bool IsTerminal(std::FILE* stream) noexcept { return ConsoleOf(stream) != nullptr; }

void WriteText(std::FILE* stream, std::string_view text) noexcept {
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

bool IsTerminal(std::FILE* stream) noexcept { return isatty(fileno(stream)) != 0; }

void WriteText(std::FILE* stream, std::string_view text) noexcept {
  if (text.empty() || FailedFlag(stream).load()) return;
  WriteBytes(stream, text);
}

#endif

}  // namespace pelmora::cli
