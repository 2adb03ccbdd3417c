#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "MainFrm.h"

namespace pelmora::test {

/// What a person saw in a modal window of the thread before answering it.
struct TSeenModal {
  std::string className;  ///< "#32770" for message boxes and file dialogs
  std::string title;      ///< the caption, CP932
  std::string text;       ///< a message box's text, CP932; empty for other windows
  LPCSTR icon = nullptr;  ///< IDI_ERROR, IDI_INFORMATION, ... as the box shows it; null for none
  bool waitCursor = false;  ///< whether the wait cursor was on while it showed
  bool stuck = false;       ///< whether its answer left it open, so the screen closed it
};

/// How a person answers a modal window that is on screen.
using TAnswer = std::function<void(HWND modal)>;

/// Watches the thread's windows while a test runs, from a timer that every modal loop
/// dispatches. Each enabled dialog-class window that appears is recorded and answered by the
/// next queued answer; one that nobody expected is recorded and closed, and one that its
/// answer left open is closed after a while, so that no test waits forever on a box.
class TScreen {
public:
  TScreen();
  ~TScreen();
  TScreen(const TScreen&) = delete;
  TScreen& operator=(const TScreen&) = delete;

  /// Queues the answer for the next modal window that appears.
  void Answer(TAnswer answer) { answers_.push_back(std::move(answer)); }
  /// Returns every modal window seen so far, in order.
  const std::vector<TSeenModal>& Seen() const noexcept { return seen_; }
  /// Returns whether every queued answer has been used.
  bool AllAnswered() const noexcept { return answers_.empty(); }

private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
  void Poll();

  UINT_PTR timer_ = 0;
  HWND current_ = nullptr;
  int sameTicks_ = 0;
  std::deque<TAnswer> answers_;
  std::vector<TSeenModal> seen_;
};

/// Answers by pressing the key `key` where the keyboard focus is in the modal window.
TAnswer PressKey(WPARAM key);
/// Answers a message box by clicking its OK button.
TAnswer ClickOk();
/// Answers by the close box (the system menu's close command).
TAnswer CloseBox();
/// Answers a file dialog by typing `name` into its file name box and pressing its OK button;
/// keeps the name the box showed before in `shown` when given.
TAnswer TypeFileName(const std::string& name, std::string* shown = nullptr);
/// Answers a file dialog with its cancel button; keeps the name it showed in `shown`.
TAnswer Cancel(std::string* shown = nullptr);

/// Returns the window class name of `window`.
std::string ClassOf(HWND window);

/// Runs one turn of the window's message loop: every queued message, then the idle step.
void LetLoopIdle(TfrmMain& frm);
/// Posts a key press (down and up) of `key` to the window with the keyboard focus, as the
/// keyboard does, and lets the loop handle it.
void PressKeyIn(TfrmMain& frm, WPARAM key);
/// Clicks `control` with the left mouse button at `x`, `y` of its client area.
void ClickAt(HWND control, int x, int y);

/// The header line of the test sources, with its CR LF.
std::string SourceHeader();
/// Returns one record, without line end, whose zone field (field 5) holds `zoneField`.
std::string SourceRecord(const std::string& zoneField);

}  // namespace pelmora::test
