#include "MainFrm.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include "Application.h"
#include "UpDown.h"
#include "WindowRules.h"

namespace pelmora {

namespace {

constexpr int kClientWidth = 497;
constexpr int kClientHeight = 245;
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kWindowExStyle = 0;
constexpr char kClassName[] = "TfrmMain";
// The controls of the coordinate frame sit in the window, moved by the frame's place.
constexpr int kGroupLeft = 8;
constexpr int kGroupTop = 112;
constexpr int kLogoWidth = 88;
constexpr int kLogoHeight = 31;
constexpr int kFontHeight = 12;
// The progress bar is redrawn no more often than a 60 Hz screen shows frames.
constexpr std::chrono::milliseconds kProgressFrame{15};
// The table's pixels are at this many dots per inch; the window scales them by its own.
constexpr int kDesignDpi = 96;

constexpr char kFontFace[] = "\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e";  // ＭＳ Ｐゴシック
constexpr char kSrcCaption[] =
    "\x95\xcf\x8a\xb7\x8c\xb3\x82\xcc\x8a\x58\x8b\xe6\x83\x8c\x83\x78\x83\x8b\x88\xca\x92\x75"
    "\x8e\x51\x8f\xc6\x8f\xee\x95\xf1\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc:";  // 変換元の街区レベル位置参照情報ファイル名:
constexpr char kDstCaption[] =
    "\x95\xcf\x8a\xb7\x8c\xe3\x82\xcc" "MIF" "\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc:";  // 変換後のMIFファイル名:
constexpr char kBrowseText[] = "\x8e\x51\x8f\xc6...";  // 参照...
constexpr char kGroupText[] = "\x8f\x6f\x97\xcd\x8d\xc0\x95\x57\x82\xcc\x90\xdd\x92\xe8";  // 出力座標の設定
constexpr char kIdoKeidoText[] =
    "\x88\xdc\x93\x78\x8c\x6f\x93\x78\x82\xc5\x8f\x6f\x97\xcd\x82\xb7\x82\xe9\x81\x42";  // 緯度経度で出力する。
constexpr char kHeimenText[] =
    "\x95\xbd\x96\xca\x92\xbc\x8a\x70\x8d\xc0\x95\x57\x8c\x6e\x82\xc5\x8f\x6f\x97\xcd\x82\xb7"
    "\x82\xe9\x81\x42";  // 平面直角座標系で出力する。
constexpr char kZoneCaption[] = "\x8d\xc0\x95\x57\x8c\x6e:";  // 座標系:
constexpr char kConvertText[] = "\x95\xcf\x8a\xb7";          // 変換
constexpr char kInformationCaption[] = "\x8f\xee\x95\xf1";   // 情報
// Pairs of entry and pattern; the literal's own NUL ends the list.
// The publisher's downloads are zip archives, which the run reads as they come: the first
// entry, selected at start, shows them beside the CSV files.
constexpr char kSourceFilter[] =
    "\x88\xca\x92\x75\x8e\x51\x8f\xc6\x8f\xee\x95\xf1 (*.csv;*.zip)\0*.csv;*.zip\0"  // 位置参照情報 (*.csv;*.zip)
    "CSV\x83\x74\x83\x40\x83\x43\x83\x8b (*.csv)\0*.csv\0"                   // CSVファイル (*.csv)
    "\x82\xb7\x82\xd7\x82\xc4\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\0*.*\0";  // すべてのファイル
constexpr char kDestFilter[] =
    "MIF\x83\x74\x83\x40\x83\x43\x83\x8b (*.mif)\0*.mif\0"                   // MIFファイル (*.mif)
    "\x82\xb7\x82\xd7\x82\xc4\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\0*.*\0";  // すべてのファイル

// Where each control lies at 96 dots per inch (the caption labels then take their text's size).
struct TPlace {
  HWND TfrmMain::*control;
  int left, top, width, height;
};
constexpr TPlace kPlaces[] = {
    {&TfrmMain::lblSrcFilename, 8, 8, 232, 12},
    {&TfrmMain::edtSrcFilename, 8, 24, 385, 20},
    {&TfrmMain::btnSrcBrowse, 400, 24, 89, 21},
    {&TfrmMain::lblDstFilename, 8, 64, 122, 12},
    {&TfrmMain::edtDstFilename, 8, 80, 385, 20},
    {&TfrmMain::btnDstBrowse, 400, 80, 89, 21},
    {&TfrmMain::gbxZahyo, kGroupLeft, kGroupTop, 385, 105},
    {&TfrmMain::rdoIdoKeido, kGroupLeft + 16, kGroupTop + 24, 361, 17},
    {&TfrmMain::rdoHeimen, kGroupLeft + 16, kGroupTop + 48, 361, 17},
    {&TfrmMain::Label3, kGroupLeft + 40, kGroupTop + 72, 38, 20},
    {&TfrmMain::edtZahyoKei, kGroupLeft + 88, kGroupTop + 72, 33, 20},
    {&TfrmMain::updZahyoKei, kGroupLeft + 121, kGroupTop + 72, 16, 20},
    {&TfrmMain::Button3, 400, 120, 89, 21},
    {&TfrmMain::Image1, 400, 185, kLogoWidth, kLogoHeight},
    {&TfrmMain::ProgressBar1, 8, 224, 481, 17},
};

// The functions of per-monitor scaling come with Windows 10; without them the window takes
// the system's DPI and never changes it.
template <typename TFunction>
TFunction User32Function(const char* name) {
  const HMODULE user32 = GetModuleHandleA("user32.dll");
  if (user32 == nullptr) return nullptr;
  // Through the generic function type, which converts to any other without a warning.
  return reinterpret_cast<TFunction>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

UINT WindowDpi(HWND window) {
  static const auto getDpiForWindow = User32Function<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
  if (getDpiForWindow != nullptr) {
    if (const UINT dpi = getDpiForWindow(window); dpi != 0) return dpi;
  }
  const HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return static_cast<UINT>(dpi > 0 ? dpi : kDesignDpi);
}

// Gives `window` the table's client area of 497 x 245 scaled by `dpi`, keeping its place: the
// frame added is what the window's own frame takes now, at whatever scale the system draws it.
void SizeClientArea(HWND window, UINT dpi) {
  RECT frame{};
  RECT client{};
  CheckWin32(GetWindowRect(window, &frame) != FALSE && GetClientRect(window, &client) != FALSE, "GetWindowRect");
  const int width = MulDiv(kClientWidth, static_cast<int>(dpi), kDesignDpi) + (frame.right - frame.left) - client.right;
  const int height =
      MulDiv(kClientHeight, static_cast<int>(dpi), kDesignDpi) + (frame.bottom - frame.top) - client.bottom;
  CheckWin32(SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE,
             "SetWindowPos");
}

bool IsChecked(HWND button) { return SendMessageA(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// A caption label takes the size of its text in its font, as an auto-sized label does; in
// the window's face that is the size the layout was drawn with.
void FitToText(HWND label, HFONT font) {
  const std::string text = WindowText(label);
  const HDC context = GetDC(label);
  CheckWin32(context != nullptr, "GetDC");
  const HGDIOBJ previous = SelectObject(context, font);
  RECT extent{};
  const int height = DrawTextA(context, text.c_str(), static_cast<int>(text.size()), &extent,
                               DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE | DT_EXPANDTABS);
  SelectObject(context, previous);
  ReleaseDC(label, context);
  CheckWin32(height != 0, "DrawTextA");
  CheckWin32(SetWindowPos(label, nullptr, 0, 0, extent.right - extent.left, extent.bottom - extent.top,
                          SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE,
             "SetWindowPos");
}

}  // namespace

const char* MakerHomepage() noexcept { return PELMORA_HOMEPAGE_URL; }

bool TFileDialog::Execute(HWND owner, const std::string& boxText) {
  std::string name(MAX_PATH, '\0');
  FileName.copy(name.data(), name.size() - 1);
  // The last name chosen decides where the dialog opens; before the first, the folder of
  // the name typed in the box does, rather than the working folder.
  std::string folder;
  if (FileName.empty()) {
    const std::string typed = DialogStartFolder(boxText);
    if (!typed.empty()) {
      folder.resize(MAX_PATH);
      const DWORD length = GetFullPathNameA(typed.c_str(), static_cast<DWORD>(folder.size()), folder.data(), nullptr);
      folder.resize(length > 0 && length < MAX_PATH ? length : 0);
    }
  }
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = Filter;
  dialog.nFilterIndex = FilterIndex;
  dialog.lpstrFile = name.data();
  dialog.nMaxFile = static_cast<DWORD>(name.size());
  dialog.lpstrDefExt = DefaultExt;
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.Flags = OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_EXPLORER;
  // FALSE is a cancel or a dialog that could not be shown (CommDlgExtendedError tells
  // which); neither changes anything, and neither is reported.
  const BOOL chosen = Save ? GetSaveFileNameA(&dialog) : GetOpenFileNameA(&dialog);
  if (chosen == FALSE) return false;
  FileName.assign(name.c_str());
  FilterIndex = dialog.nFilterIndex;
  return true;
}

TfrmMain::TfrmMain(HINSTANCE instance) : instance_(instance) {
  try {
    createWindow();
    createControls();
    createActions();
    createDialogs();
  } catch (...) {
    if (Handle != nullptr) DestroyWindow(Handle);
    if (font_ != nullptr) DeleteObject(font_);
    if (logo_ != nullptr) DestroyIcon(logo_);
    throw;
  }
  FormCreate(Handle);
}

TfrmMain::~TfrmMain() {
  if (Handle != nullptr) DestroyWindow(Handle);
  if (font_ != nullptr) DeleteObject(font_);
  if (logo_ != nullptr) DestroyIcon(logo_);
}

void TfrmMain::createWindow() {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &TfrmMain::WindowProc;
  windowClass.hInstance = instance_;
  windowClass.hIcon = static_cast<HICON>(LoadImageA(instance_, "MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                    GetSystemMetrics(SM_CYICON), LR_SHARED));
  windowClass.hIconSm = static_cast<HICON>(LoadImageA(instance_, "MAINICON", IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXSMICON),
                                                      GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  CheckWin32(windowClass.hIcon != nullptr && windowClass.hIconSm != nullptr, "LoadImageA MAINICON");
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kClassName;
  // A second window (as the tests make) finds the class registered already.
  if (RegisterClassExA(&windowClass) == 0) {
    CheckWin32(GetLastError() == ERROR_CLASS_ALREADY_EXISTS, "RegisterClassExA");
  }

  RECT frame{0, 0, kClientWidth, kClientHeight};
  CheckWin32(AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle) != FALSE, "AdjustWindowRectEx");
  // WM_NCCREATE links the window to this object before any handler runs.
  const HWND window = CreateWindowExA(kWindowExStyle, kClassName, ApplicationTitle(), kWindowStyle, CW_USEDEFAULT,
                                      CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                      nullptr, instance_, this);
  CheckWin32(window != nullptr, "CreateWindowExA frmMain");

  // The window's DPI is the one of the monitor it was made on; the client area follows it.
  dpi_ = WindowDpi(Handle);
  SizeClientArea(Handle, dpi_);
  font_ = createFont(dpi_);
  SendMessageA(Handle, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
}

int TfrmMain::scaled(int pixels) const noexcept { return MulDiv(pixels, static_cast<int>(dpi_), kDesignDpi); }

HFONT TfrmMain::createFont(UINT dpi) const {
  const HFONT font = CreateFontA(-MulDiv(kFontHeight, static_cast<int>(dpi), kDesignDpi), 0, 0, 0, FW_NORMAL, FALSE,
                                 FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                 DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kFontFace);
  CheckWin32(font != nullptr, "CreateFontA");
  return font;
}

void TfrmMain::layOut() {
  for (const TPlace& place : kPlaces) {
    // Edges are scaled, not sizes, so that controls that meet at 96 DPI meet at any DPI.
    const int left = scaled(place.left);
    const int top = scaled(place.top);
    CheckWin32(SetWindowPos(this->*place.control, nullptr, left, top, scaled(place.left + place.width) - left,
                            scaled(place.top + place.height) - top, SWP_NOZORDER | SWP_NOACTIVATE) != FALSE,
               "SetWindowPos");
  }
  for (HWND caption : {lblSrcFilename, lblDstFilename}) FitToText(caption, font_);
}

void TfrmMain::loadLogo() {
  // As large as its place, whose edges are scaled: the picture control takes the icon's size.
  RECT place{};
  CheckWin32(GetWindowRect(Image1, &place) != FALSE, "GetWindowRect");
  const auto logo = static_cast<HICON>(
      LoadImageA(instance_, "LOGO", IMAGE_ICON, place.right - place.left, place.bottom - place.top, 0));
  CheckWin32(logo != nullptr, "LoadImageA LOGO");
  SendMessageA(Image1, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(logo));
  if (logo_ != nullptr) DestroyIcon(logo_);
  logo_ = logo;
}

void TfrmMain::ChangeDpi(UINT dpi, const RECT* suggested) {
  if (dpi == 0) return;
  const HFONT font = createFont(dpi);
  dpi_ = dpi;
  const HFONT previous = std::exchange(font_, font);
  SendMessageA(Handle, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  for (const TPlace& place : kPlaces) {
    SendMessageA(this->*place.control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  if (previous != nullptr) DeleteObject(previous);
  layOut();
  loadLogo();
  // The bar is as wide as the new scale makes it: its steps are counted to its new pixels.
  if (progress_.shown != progress_.position) showProgressCount();
  readBackProgress();
  if (suggested != nullptr) {
    CheckWin32(SetWindowPos(Handle, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                            suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE) != FALSE,
               "SetWindowPos");
  }
  // The system's suggestion may round otherwise: the client area is the table's, scaled.
  SizeClientArea(Handle, dpi);
  CheckWin32(RedrawWindow(Handle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN) != FALSE,
             "RedrawWindow");
}

HWND TfrmMain::createControl(const char* className, int id, const char* text, DWORD style, DWORD exStyle) {
  // Placed by layOut() once all exist.
  const HWND control = CreateWindowExA(exStyle, className, text, WS_CHILD | style, 0, 0, 0, 0, Handle,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  CheckWin32(control != nullptr, className);
  SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  return control;
}

void TfrmMain::createControls() {
  // Created in tab order: the dialog manager walks the controls in this order.
  constexpr DWORD label = WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX;
  constexpr DWORD edit = WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
  constexpr DWORD button = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
  lblSrcFilename = createControl("STATIC", IDC_lblSrcFilename, kSrcCaption, label, 0);
  edtSrcFilename = createControl("EDIT", IDC_edtSrcFilename, "", edit, WS_EX_CLIENTEDGE);
  btnSrcBrowse = createControl("BUTTON", IDC_btnSrcBrowse, kBrowseText, button, 0);
  lblDstFilename = createControl("STATIC", IDC_lblDstFilename, kDstCaption, label, 0);
  edtDstFilename = createControl("EDIT", IDC_edtDstFilename, "", edit, WS_EX_CLIENTEDGE);
  btnDstBrowse = createControl("BUTTON", IDC_btnDstBrowse, kBrowseText, button, 0);
  gbxZahyo = createControl("BUTTON", IDC_gbxZahyo, kGroupText, WS_VISIBLE | WS_GROUP | BS_GROUPBOX, 0);
  rdoIdoKeido = createControl("BUTTON", IDC_rdoIdoKeido, kIdoKeidoText,
                              WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 0);
  rdoHeimen = createControl("BUTTON", IDC_rdoHeimen, kHeimenText, WS_VISIBLE | BS_AUTORADIOBUTTON, 0);
  // WS_GROUP here ends the radio group, so that the arrow keys stay between the two.
  Label3 = createControl("STATIC", IDC_Label3, kZoneCaption,
                         WS_VISIBLE | WS_GROUP | SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, 0);
  edtZahyoKei = createControl("EDIT", IDC_edtZahyoKei, "1", edit, WS_EX_CLIENTEDGE);
  updZahyoKei = createControl(UPDOWN_CLASSA, IDC_updZahyoKei, "", WS_VISIBLE | UDS_ARROWKEYS | UDS_NOTHOUSANDS, 0);
  Button3 = createControl("BUTTON", IDC_Button3, "", button | WS_GROUP, 0);
  Image1 = createControl("STATIC", IDC_Image1, "", WS_VISIBLE | SS_ICON | SS_NOTIFY, 0);
  ProgressBar1 = createControl(PROGRESS_CLASSA, IDC_ProgressBar1, "", 0, 0);
  layOut();

  for (HWND box : {edtSrcFilename, edtDstFilename}) SendMessageA(box, EM_SETLIMITTEXT, 0, 0);

  SendMessageA(rdoIdoKeido, BM_SETCHECK, BST_CHECKED, 0);
  followRadioSelection();

  // The program keeps the box text by its own rules (UDN_DELTAPOS), so the control
  // has no UDS_SETBUDDYINT; each arrow press or key is one step of 1.
  SendMessageA(updZahyoKei, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edtZahyoKei), 0);
  SendMessageA(updZahyoKei, UDM_SETRANGE32, kZoneRange.min, kZoneRange.max);
  SendMessageA(updZahyoKei, UDM_SETPOS32, 0, 1);
  UDACCEL step{0, 1};
  SendMessageA(updZahyoKei, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&step));

  SendMessageA(ProgressBar1, PBM_SETRANGE32, 0, 100);
  SendMessageA(ProgressBar1, PBM_SETPOS, 0, 0);
  readBackProgress();

  loadLogo();
  CheckWin32(SetWindowSubclass(Image1, &TfrmMain::Image1Proc, 0, reinterpret_cast<DWORD_PTR>(this)) != FALSE,
             "SetWindowSubclass Image1");
}

void TfrmMain::createActions() {
  actTrans.Caption = kConvertText;
  actTrans.Control = Button3;
  SetWindowTextBytes(Button3, actTrans.Caption);
  EnableWindow(Button3, actTrans.Enabled ? TRUE : FALSE);
}

void TfrmMain::createDialogs() {
  OpenDialog1.Filter = kSourceFilter;
  SaveDialog1.Save = true;
  SaveDialog1.Filter = kDestFilter;
  SaveDialog1.DefaultExt = "mif";
}

void TfrmMain::Show() {
  ShowWindow(Handle, SW_SHOWNORMAL);
  CheckWin32(UpdateWindow(Handle) != FALSE, "UpdateWindow");
}

void TfrmMain::IdleStep() {
  // As the loop's own action updates: only for a window the user can act on, so never
  // while a dialog or a message box has disabled it.
  if (!IsWindowVisible(Handle) || !IsWindowEnabled(Handle)) return;
  if (IsWindowVisible(actTrans.Control)) actTransUpdate(&actTrans);
}

void TfrmMain::FormCreate(HWND) {}

void TfrmMain::FormShow(HWND) {}

void TfrmMain::FormClose(HWND) {}

void TfrmMain::actTransExecute(TAction*) {
  const std::string source = WindowText(edtSrcFilename);
  const std::string dest = WindowText(edtDstFilename);
  const TCoordMode mode = IsChecked(rdoIdoKeido) ? cmLatLong : cmPlane;
  int zone = UpDownReadPosition(updZahyoKei);
  // A plane run never takes a zone the box does not show.
  if (mode == cmPlane) zone = PlaneRunZone(WindowText(edtZahyoKei));
  RunConversion(TrimName(source), TrimName(dest), mode, zone, *this);
}

void TfrmMain::actTransUpdate(TAction* sender) {
  const bool enabled = IsConvertEnabled(WindowText(edtSrcFilename), WindowText(edtDstFilename));
  if (sender->Enabled == enabled) return;
  sender->Enabled = enabled;
  if (sender->Control != nullptr) EnableWindow(sender->Control, enabled ? TRUE : FALSE);
}

void TfrmMain::btnSrcBrowseClick(HWND) {
  if (!OpenDialog1.Execute(Handle, WindowText(edtSrcFilename))) return;
  const std::string chosen = OpenDialog1.FileName;
  SetWindowTextBytes(edtSrcFilename, chosen);
  SetWindowTextBytes(edtDstFilename, ProposeDestName(chosen));
  const std::int16_t position = UpDownReadPosition(updZahyoKei);
  UpDownSetPosition(updZahyoKei, ProposeZonePosition(WindowText(edtSrcFilename), position, kZoneRange));
}

void TfrmMain::btnDstBrowseClick(HWND) {
  if (!SaveDialog1.Execute(Handle, WindowText(edtDstFilename))) return;
  SetWindowTextBytes(edtDstFilename, SaveDialog1.FileName);
}

void TfrmMain::Image1Click(HWND) {
  // The result is not looked at: with nothing to open the address, nothing is reported.
  ShellExecuteA(nullptr, "open", MakerHomepage(), nullptr, nullptr, SW_SHOW);
}

void TfrmMain::BeginWait() { SetCursor(LoadCursorA(nullptr, IDC_WAIT)); }

void TfrmMain::ShowProgress(std::int64_t maximum) {
  SendMessageA(ProgressBar1, PBM_SETPOS, 0, 0);
  SendMessageA(ProgressBar1, PBM_SETRANGE32, 0,
               static_cast<LPARAM>(std::clamp<std::int64_t>(maximum, 0, INT_MAX)));
  ShowWindow(ProgressBar1, SW_SHOW);
  readBackProgress();
}

void TfrmMain::StepProgress() {
  // The bar draws itself at once at every new position, which costs about a millisecond a
  // record under Wine. So the steps are counted here, held to the bar's range as the bar
  // holds its own position, and the bar is set when the count reaches a new half pixel of
  // its width (where a drawing rounded either way changes), no more often than a screen
  // shows frames, and exactly at a repaint and at the end.
  if (progress_.position < progress_.maximum) ++progress_.position;
  const std::int64_t mark = progressMark(progress_.position);
  if (mark == progress_.mark) return;
  progress_.mark = mark;
  if (std::chrono::steady_clock::now() - progress_.setAt < kProgressFrame) return;
  showProgressCount();
}

void TfrmMain::RepaintWindow() {
  if (progress_.shown != progress_.position) showProgressCount();
  CheckWin32(RedrawWindow(Handle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN) !=
                 FALSE,
             "RedrawWindow");
  // A look at the queue that takes nothing from it: the system then sees the window alive
  // during a long run (no "not responding", no offer to end it), and messages other threads
  // sent it are answered. Input stays queued for the end of the run.
  MSG ignored;
  PeekMessageA(&ignored, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD);
}

void TfrmMain::HideProgress() {
  if (progress_.shown != progress_.position) showProgressCount();
  ShowWindow(ProgressBar1, SW_HIDE);
}

void TfrmMain::readBackProgress() {
  // The count starts from what the bar holds, as a step that read the bar would.
  progress_.minimum = static_cast<int>(SendMessageA(ProgressBar1, PBM_GETRANGE, TRUE, 0));
  progress_.maximum = static_cast<int>(SendMessageA(ProgressBar1, PBM_GETRANGE, FALSE, 0));
  progress_.position = static_cast<int>(SendMessageA(ProgressBar1, PBM_GETPOS, 0, 0));
  progress_.shown = progress_.position;
  RECT area{};
  GetClientRect(ProgressBar1, &area);
  progress_.marks = 2 * std::max<std::int64_t>(1, area.right - area.left);
  progress_.mark = progressMark(progress_.position);
}

std::int64_t TfrmMain::progressMark(int position) const noexcept {
  const std::int64_t span = std::int64_t{progress_.maximum} - progress_.minimum;
  if (span <= 0) return 0;
  return (std::int64_t{position} - progress_.minimum) * progress_.marks / span;
}

void TfrmMain::showProgressCount() {
  SendMessageA(ProgressBar1, PBM_SETPOS, static_cast<WPARAM>(progress_.position), 0);
  progress_.shown = progress_.position;
  progress_.mark = progressMark(progress_.position);
  progress_.setAt = std::chrono::steady_clock::now();
}

void TfrmMain::EndWait() {
  // The pointer goes back to what the window under it asks for, at once.
  POINT at{};
  if (GetCursorPos(&at) != FALSE) {
    const HWND under = WindowFromPoint(at);
    if (under != nullptr && GetWindowThreadProcessId(under, nullptr) == GetCurrentThreadId()) {
      const LRESULT hit = SendMessageA(under, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
      SendMessageA(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                   MAKELPARAM(static_cast<WORD>(hit), WM_MOUSEMOVE));
      return;
    }
  }
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
}

void TfrmMain::ShowCompletion(const std::string& text) {
  CheckWin32(MessageBoxA(Handle, text.c_str(), kInformationCaption, MB_OK | MB_ICONINFORMATION) != 0,
             "MessageBoxA");
}

void TfrmMain::ProcessPendingMessages() { DispatchQueuedMessages(Handle); }

void TfrmMain::clickButton3() {
  // The rule is evaluated again right before the command runs: the file may be gone since
  // the last idle step.
  actTransUpdate(&actTrans);
  if (actTrans.Enabled) actTransExecute(&actTrans);
}

void TfrmMain::followRadioSelection() {
  // Only the selected radio button is a tab stop; the arrow keys still move between them.
  for (HWND radio : {rdoIdoKeido, rdoHeimen}) {
    const LONG_PTR style = GetWindowLongPtrA(radio, GWL_STYLE);
    const LONG_PTR wanted = IsChecked(radio) ? (style | WS_TABSTOP) : (style & ~LONG_PTR{WS_TABSTOP});
    if (wanted != style) SetWindowLongPtrA(radio, GWL_STYLE, wanted);
  }
}

void TfrmMain::restoreFocus() {
  HWND target = focused_;
  if (target == nullptr || !IsWindow(target) || !IsWindowVisible(target) || !IsWindowEnabled(target)) {
    target = GetNextDlgTabItem(Handle, nullptr, FALSE);
  }
  if (target != nullptr) SetFocus(target);
}

TfrmMain* TfrmMain::From(HWND window) noexcept {
  return reinterpret_cast<TfrmMain*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

LRESULT CALLBACK TfrmMain::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TfrmMain*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    self->Handle = window;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  if (From(window) == nullptr) return DefWindowProcA(window, message, wParam, lParam);
  // An exception never crosses the system's code: it ends the handler and is reported here.
  try {
    switch (message) {
      HANDLE_MSG(window, WM_COMMAND, OnCommand);
      HANDLE_MSG(window, WM_SHOWWINDOW, OnShowWindow);
      HANDLE_MSG(window, WM_ACTIVATE, OnActivate);
      HANDLE_MSG(window, WM_SETFOCUS, OnSetFocus);
      HANDLE_MSG(window, WM_CLOSE, OnClose);
      HANDLE_MSG(window, WM_DESTROY, OnDestroy);
      HANDLE_MSG(window, WM_NCDESTROY, OnNCDestroy);
      case WM_NOTIFY:
        return OnNotify(window, static_cast<int>(wParam), reinterpret_cast<NMHDR*>(lParam));
      case WM_DPICHANGED:
        // Moved to a monitor of another DPI, or its scale changed: the same window at the new scale.
        From(window)->ChangeDpi(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return 0;
      default:
        break;
    }
  } catch (...) {
    ShowErrorReport(std::current_exception());
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK TfrmMain::Image1Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                      DWORD_PTR self) {
  switch (message) {
    case WM_LBUTTONDOWN:
      SetCapture(window);
      return 0;
    case WM_LBUTTONUP:
      // A click is a press and a release over the picture, as for a push button.
      if (GetCapture() == window) {
        ReleaseCapture();
        const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        RECT area{};
        if (GetClientRect(window, &area) != FALSE && PtInRect(&area, at) != FALSE) {
          Guarded([&] { reinterpret_cast<TfrmMain*>(self)->Image1Click(window); });
        }
      }
      return 0;
    case WM_SETCURSOR:
      SetCursor(LoadCursorA(nullptr, IDC_HAND));
      return TRUE;
    case WM_NCDESTROY:
      RemoveWindowSubclass(window, &TfrmMain::Image1Proc, id);
      break;
    default:
      break;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

void TfrmMain::OnCommand(HWND window, int id, HWND control, UINT code) {
  TfrmMain* self = From(window);
  switch (id) {
    case IDOK: {
      // The dialog manager's Enter: it presses the focused push button, as Space does;
      // there is no default button.
      const HWND focus = GetFocus();
      for (HWND button : {self->btnSrcBrowse, self->btnDstBrowse, self->Button3}) {
        if (focus == button && IsWindowEnabled(button)) OnCommand(window, GetDlgCtrlID(button), button, BN_CLICKED);
      }
      break;
    }
    case IDC_btnSrcBrowse:
      if (code == BN_CLICKED) self->btnSrcBrowseClick(control);
      break;
    case IDC_btnDstBrowse:
      if (code == BN_CLICKED) self->btnDstBrowseClick(control);
      break;
    case IDC_Button3:
      if (code == BN_CLICKED) self->clickButton3();
      break;
    case IDC_rdoIdoKeido:
    case IDC_rdoHeimen:
      if (code == BN_CLICKED) self->followRadioSelection();
      break;
    default:
      break;
  }
}

LRESULT TfrmMain::OnNotify(HWND window, int id, NMHDR* header) {
  if (id == IDC_updZahyoKei && header->code == UDN_DELTAPOS) {
    UpDownStep(From(window)->updZahyoKei, reinterpret_cast<NMUPDOWN*>(header)->iDelta);
    return TRUE;  // the step is done; the control changes nothing itself
  }
  return 0;
}

void TfrmMain::OnShowWindow(HWND window, BOOL show, UINT status) {
  // Placed at the centre of the screen each time a program call shows it.
  if (show == FALSE || status != 0) return;
  RECT frame{};
  CheckWin32(GetWindowRect(window, &frame) != FALSE, "GetWindowRect");
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int left = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
  const int top = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
  CheckWin32(SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE,
             "SetWindowPos");
  From(window)->FormShow(window);
}

void TfrmMain::OnActivate(HWND window, UINT state, HWND, BOOL minimized) {
  TfrmMain* self = From(window);
  if (state == WA_INACTIVE) {
    const HWND focus = GetFocus();
    if (focus != nullptr && IsChild(window, focus)) self->focused_ = focus;
  } else if (minimized == FALSE) {
    self->restoreFocus();
  }
}

void TfrmMain::OnSetFocus(HWND window, HWND) { From(window)->restoreFocus(); }

void TfrmMain::OnClose(HWND window) {
  From(window)->FormClose(window);
  DestroyWindow(window);
}

void TfrmMain::OnDestroy(HWND) { PostQuitMessage(0); }

void TfrmMain::OnNCDestroy(HWND window) {
  From(window)->Handle = nullptr;
  SetWindowLongPtrA(window, GWLP_USERDATA, 0);
}

}  // namespace pelmora
