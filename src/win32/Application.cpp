#include "Application.h"

#include <system_error>

#include "WindowRules.h"

namespace pelmora {

const char* ApplicationTitle() noexcept { return "Pelmora Converter"; }

void ShowErrorReport(const std::exception_ptr& failure) noexcept {
  std::string text;
  try {
    text = FailureReportText(failure);
  } catch (...) {
    // No memory left for the text: the box still shows, empty.
  }
  // Owned by the active window and task-modal, so every window of the program is disabled
  // while it shows and gets its state, activation and focus back afterwards.
  const HWND owner = GetActiveWindow();
  MessageBoxA(owner, text.c_str(), ApplicationTitle(), MB_OK | MB_ICONSTOP | MB_TASKMODAL);
}

void DispatchLoopMessage(HWND window, MSG& message) {
  if (window != nullptr && IsWindow(window) && IsDialogMessageA(window, &message)) return;
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

bool DispatchQueuedMessages(HWND window) {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Put back for the loop, which ends as soon as control is back in it.
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    DispatchLoopMessage(window, message);
  }
  return true;
}

bool RunLoopTurn(HWND window, const std::function<void()>& idle) {
  if (!DispatchQueuedMessages(window)) return false;
  Guarded(idle);
  return true;
}

int RunMessageLoop(HWND window, const std::function<void()>& idle) {
  while (RunLoopTurn(window, idle)) WaitMessage();
  MSG quit{};
  PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  return static_cast<int>(quit.wParam);
}

void CheckWin32(bool ok, const char* what) {
  if (!ok) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

std::string WindowText(HWND window) {
  SetLastError(ERROR_SUCCESS);
  const int length = GetWindowTextLengthA(window);
  CheckWin32(length > 0 || GetLastError() == ERROR_SUCCESS, "GetWindowTextLengthA");
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  SetLastError(ERROR_SUCCESS);
  const int read = GetWindowTextA(window, text.data(), length + 1);
  CheckWin32(read > 0 || GetLastError() == ERROR_SUCCESS, "GetWindowTextA");
  text.resize(static_cast<std::size_t>(read));
  return text;
}

void SetWindowTextBytes(HWND window, const std::string& text) {
  CheckWin32(SetWindowTextA(window, text.c_str()) != FALSE, "SetWindowTextA");
}

}  // namespace pelmora
