#include "Console.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <string>
#else
#include <unistd.h>
#endif

namespace pelmora::cli {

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
  if (text.empty()) return;
  if (HANDLE console = ConsoleOf(stream)) {
    try {
      const int size = static_cast<int>(text.size());
      const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
      std::wstring buffer(static_cast<std::size_t>(wide), L'\0');
      MultiByteToWideChar(CP_ACP, 0, text.data(), size, buffer.data(), wide);
      std::fflush(stream);
      DWORD written = 0;
      WriteConsoleW(console, buffer.data(), static_cast<DWORD>(buffer.size()), &written, nullptr);
      return;
    } catch (...) {
      // Out of memory for the wide text: fall back to the bytes as they are.
    }
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

#else

bool IsTerminal(std::FILE* stream) noexcept { return isatty(fileno(stream)) != 0; }

void WriteText(std::FILE* stream, std::string_view text) noexcept {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

#endif

}  // namespace pelmora::cli
