/*
 * Drives a test's modal windows from a thread timer. Each tick, Poll finds the first visible,
 * enabled "#32770" window of the current thread and records what it shows once per new window. It
 * then hands that window to the next queued TAnswer, or cancels it when none is queued. A window
 * that stays on screen for kStuckTicks ticks is marked stuck and cancelled. The free helpers post
 * keys, send clicks and build test source text.
 */
#include "Win32TestSupport.h"

#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include "Application.h"

namespace pelmora::test {

namespace {

constexpr UINT kTickMs = 25;
// 80 ticks of 25 ms give about two seconds before a window its answer left open is cancelled.
constexpr int kStuckTicks = 80;
// The ids the system gives the parts of a message box; Wine numbers the icon as stc1.
constexpr int kMessageBoxText = 0xFFFF;
constexpr int kMessageBoxIcons[] = {0x0014, stc1};

// Tick reaches the screen only through this, since a thread timer callback gets no object; the
// newest TScreen sets it and its destructor clears it.
TScreen* activeScreen = nullptr;

// Tries each icon id in turn and compares the control's icon handle with the shared system icons;
// returns null when no id shows a known icon.
LPCSTR IconOf(HWND box) {
  for (const int id : kMessageBoxIcons) {
    const HWND picture = GetDlgItem(box, id);
    if (picture == nullptr) continue;
    const auto shown = reinterpret_cast<HICON>(SendMessageA(picture, STM_GETICON, 0, 0));
    for (LPCSTR icon : {IDI_ERROR, IDI_INFORMATION, IDI_WARNING, IDI_QUESTION}) {
      if (shown == LoadIconA(nullptr, icon)) return icon;
    }
  }
  return nullptr;
}

struct TFinder {
  HWND found = nullptr;
};

// Returning FALSE stops the enumeration, so found holds the first match in enumeration order.
BOOL CALLBACK FindModal(HWND window, LPARAM state) {
  if (IsWindowVisible(window) && IsWindowEnabled(window) && ClassOf(window) == "#32770") {
    reinterpret_cast<TFinder*>(state)->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND FileNameBox(HWND dialog) {
  if (const HWND box = GetDlgItem(dialog, edt1)) return box;
  return GetDlgItem(dialog, cmb13);
}

}  // namespace

TScreen::TScreen() {
  activeScreen = this;
  // A null window makes this a thread timer, fired by whatever loop dispatches messages, modal
  // loops included.
  timer_ = SetTimer(nullptr, 0, kTickMs, &TScreen::Tick);
}

TScreen::~TScreen() {
  KillTimer(nullptr, timer_);
  activeScreen = nullptr;
}

void CALLBACK TScreen::Tick(HWND, UINT, UINT_PTR, DWORD) {
  if (activeScreen != nullptr) activeScreen->Poll();
}

void TScreen::Poll() {
  TFinder finder;
  EnumThreadWindows(GetCurrentThreadId(), &FindModal, reinterpret_cast<LPARAM>(&finder));
  const HWND modal = finder.found;
  // Clearing current_ makes the same window count as new if it shows again.
  if (modal == nullptr) {
    current_ = nullptr;
    return;
  }
  if (modal == current_) {
    // Fires only when the count first equals kStuckTicks; seen_ is non-empty here because current_
    // is set only alongside a push_back.
    if (++sameTicks_ == kStuckTicks) {
      seen_.back().stuck = true;
      PostMessageA(modal, WM_COMMAND, IDCANCEL, 0);
    }
    return;
  }
  current_ = modal;
  sameTicks_ = 0;
  TSeenModal seen;
  seen.className = ClassOf(modal);
  seen.title = WindowText(modal);
  if (const HWND text = GetDlgItem(modal, kMessageBoxText)) seen.text = WindowText(text);
  seen.icon = IconOf(modal);
  seen.waitCursor = GetCursor() == LoadCursorA(nullptr, IDC_WAIT);
  seen_.push_back(seen);
  // An unexpected window is still recorded before it is cancelled.
  if (answers_.empty()) {
    PostMessageA(modal, WM_COMMAND, IDCANCEL, 0);
    return;
  }
  const TAnswer answer = std::move(answers_.front());
  answers_.pop_front();
  answer(modal);
}

TAnswer PressKey(WPARAM key) {
  return [key](HWND modal) {
    HWND focus = GetFocus();
    // Keys go to the focus only when it lies inside the modal window, otherwise to the modal
    // window itself.
    if (focus == nullptr || (focus != modal && !IsChild(modal, focus))) focus = modal;
    PostMessageA(focus, WM_KEYDOWN, key, 1);
    // The key-up lParam carries a repeat count of 1 with the previous-state and transition bits
    // set.
    PostMessageA(focus, WM_KEYUP, key, 0xC0000001);
  };
}

TAnswer ClickOk() {
  return [](HWND modal) { PostMessageA(GetDlgItem(modal, IDOK), BM_CLICK, 0, 0); };
}

TAnswer CloseBox() {
  return [](HWND modal) { PostMessageA(modal, WM_SYSCOMMAND, SC_CLOSE, 0); };
}

TAnswer TypeFileName(const std::string& name, std::string* shown) {
  return [name, shown](HWND modal) {
    const HWND box = FileNameBox(modal);
    if (shown != nullptr && box != nullptr) *shown = WindowText(box);
    SendMessageA(modal, CDM_SETCONTROLTEXT, static_cast<WPARAM>(GetDlgCtrlID(box)), reinterpret_cast<LPARAM>(name.c_str()));
    PostMessageA(GetDlgItem(modal, IDOK), BM_CLICK, 0, 0);
  };
}

TAnswer Cancel(std::string* shown) {
  return [shown](HWND modal) {
    const HWND box = FileNameBox(modal);
    if (shown != nullptr && box != nullptr) *shown = WindowText(box);
    PostMessageA(GetDlgItem(modal, IDCANCEL), BM_CLICK, 0, 0);
  };
}

std::string ClassOf(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

void LetLoopIdle(TfrmMain& frm) {
  RunLoopTurn(frm.Handle, [&frm] { frm.IdleStep(); });
}

void PressKeyIn(TfrmMain& frm, WPARAM key) {
  const HWND focus = GetFocus();
  const HWND target = focus != nullptr ? focus : frm.Handle;
  PostMessageA(target, WM_KEYDOWN, key, 1);
  PostMessageA(target, WM_KEYUP, key, 0xC0000001);
  LetLoopIdle(frm);
}

void ClickAt(HWND control, int x, int y) {
  // Sent rather than posted, so the control handles both messages before ClickAt returns.
  SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

std::string SourceHeader() { return "pref,city,district,block,zone,x,y,lat,lon,residence,representative\r\n"; }

// Fields follow SourceHeader's order: zoneField fills the zone column, then come x, y, lat, lon,
// residence and representative.
std::string SourceRecord(const std::string& zoneField) {
  // "東京都","千代田区","c","1",<zone>,...
  return "\"\x93\x8c\x8b\x9e\x93\x73\",\"\x90\xe7\x91\xe3\x93\x63\x8b\xe6\",\"c\",\"1\"," + zoneField +
         ",-1.5,2.5,35.5,139.5,1,1";
}

}  // namespace pelmora::test
