// Reads what the running window program shows, for scripts/test-windows-gui.sh, which drives
// it with X11 input as a person would but cannot read a window's text from X. Prints one line
// per visible top-level window of the desktop, in code page 932:
//   CLASS <tab> CAPTION <tab> DETAIL
// where DETAIL is a message box's text, and for the main window its zone box text, whether
// the convert button is enabled, and whether the progress bar shows.
//   pelmora_win32_probe client
// prints the main window's client area in its own pixels, WIDTHxHEIGHT.
//   pelmora_win32_probe record FILE TEXT
// writes TEXT to FILE instead: the in-process suite makes it the shell's opener of web
// addresses, to see which address a click on the logo hands over.

#include <windows.h>

#include <cstdio>
#include <string>

#include "MainFrm.h"

namespace {

// WM_GETTEXT itself, since GetWindowText does not ask a control of another process.
std::string TextOf(HWND window) {
  char text[4096] = {};
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                      &ignored);
  return text;
}

std::string ClassOf(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

BOOL CALLBACK PrintWindow(HWND window, LPARAM) {
  if (!IsWindowVisible(window)) return TRUE;
  const std::string className = ClassOf(window);
  std::string detail;
  if (className == "#32770") {
    if (const HWND text = GetDlgItem(window, 0xFFFF)) detail = TextOf(text);
  } else if (className == "TfrmMain") {
    detail = "zone=" + TextOf(GetDlgItem(window, pelmora::IDC_edtZahyoKei)) +
             " convert=" + (IsWindowEnabled(GetDlgItem(window, pelmora::IDC_Button3)) ? "enabled" : "disabled") +
             " progress=" + (IsWindowVisible(GetDlgItem(window, pelmora::IDC_ProgressBar1)) ? "shown" : "hidden");
  } else {
    return TRUE;
  }
  std::printf("%s\t%s\t%s\n", className.c_str(), TextOf(window).c_str(), detail.c_str());
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "client") {
    // In the window's own pixels: a probe the system scaled for would see 96-DPI sizes.
    using TSetContext = BOOL(WINAPI*)(HANDLE);
    const HMODULE user32 = GetModuleHandleA("user32.dll");
    const auto setContext = reinterpret_cast<TSetContext>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    if (setContext != nullptr) setContext(reinterpret_cast<HANDLE>(-4));  // per monitor, version 2
    const HWND window = FindWindowA("TfrmMain", nullptr);
    RECT client{};
    if (window == nullptr || GetClientRect(window, &client) == FALSE) return 1;
    std::printf("%ldx%ld\n", client.right, client.bottom);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "record") {
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr) return 1;
    const bool written = std::fputs(argv[3], file) >= 0;
    return std::fclose(file) == 0 && written ? 0 : 1;
  }
  EnumWindows(&PrintWindow, 0);
  return 0;
}
