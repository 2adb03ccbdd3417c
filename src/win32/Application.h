#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <string>

// The program's side of the Windows message loop: the application title, the error report
// that every failure escaping a handler ends in, and the loop with its idle step.

namespace pelmora {

/// Returns the application title, "Pelmora Converter": the caption of the main window, of
/// its taskbar entry and of the error report. Never fails.
const char* ApplicationTitle() noexcept;

/// Shows the error report for `failure`: a modal message box captioned with the application
/// title, with the stop icon, one OK button and the failure's text by the full-stop rule.
/// Every window of the thread is disabled while it shows. Returns when it is closed; never throws.
void ShowErrorReport(const std::exception_ptr& failure) noexcept;

/// Runs `handler`. A failure that escapes it is shown in the error report instead of
/// crossing the window procedure or the loop; the caller then goes on.
template <typename THandler>
void Guarded(THandler&& handler) noexcept {
  try {
    handler();
  } catch (...) {
    ShowErrorReport(std::current_exception());
  }
}

/// Hands `message` on as the loop does: through IsDialogMessage for `window` (tab order,
/// Space and Enter on buttons, arrow keys in a radio group), else translated and dispatched.
void DispatchLoopMessage(HWND window, MSG& message);

/// Dispatches every message already queued for the thread, without the idle step and
/// without waiting. Returns false when it met a quit request, which stays queued for the loop.
bool DispatchQueuedMessages(HWND window);

/// Runs one turn of the message loop without its wait: dispatches every queued message, then,
/// the queue being empty, runs `idle` guarded like a handler. Returns false, running no idle
/// step, when it met a quit request, which stays queued.
bool RunLoopTurn(HWND window, const std::function<void()>& idle);

/// Runs the message loop of the main window `window` until a quit request: turn after turn,
/// waiting for the next message after each. Returns the quit request's exit code.
int RunMessageLoop(HWND window, const std::function<void()>& idle);

/// Throws std::system_error with the thread's last error and `what` unless `ok`.
void CheckWin32(bool ok, const char* what);

/// Returns the text of `window` (CP932 bytes, no terminator). Throws std::system_error
/// when it cannot be read.
std::string WindowText(HWND window);

/// Sets the text of `window` to `text` (CP932 bytes). Throws std::system_error when it fails.
void SetWindowTextBytes(HWND window, const std::string& text);

}  // namespace pelmora
