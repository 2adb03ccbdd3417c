#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "conversion.h"

namespace pelmora {

/// The control ids of the main window, named after the controls. None is IDOK or IDCANCEL,
/// which the dialog manager sends for Enter and Esc.
enum TControlId : int {
  IDC_lblSrcFilename = 100,
  IDC_edtSrcFilename,
  IDC_lblDstFilename,
  IDC_edtDstFilename,
  IDC_gbxZahyo,
  IDC_rdoIdoKeido,
  IDC_rdoHeimen,
  IDC_Label3,
  IDC_edtZahyoKei,
  IDC_updZahyoKei,
  IDC_btnSrcBrowse,
  IDC_btnDstBrowse,
  IDC_Button3,
  IDC_ProgressBar1,
  IDC_Image1,
};

/// Returns the maker's web page address that a click on the logo opens (a build setting).
const char* MakerHomepage() noexcept;

/// A command of the window: its caption and its enabled state, which the linked button mirrors.
struct TAction {
  const char* Caption = "";  ///< the text of the linked button, CP932
  bool Enabled = true;       ///< whether the command may run
  HWND Control = nullptr;    ///< the button linked to the command
};

/// One of the system's file dialogs, with what it keeps from one use to the next.
struct TFileDialog {
  bool Save = false;               ///< the save dialog, else the open dialog
  const char* Filter = "";         ///< pairs of NUL-terminated texts, CP932, ending in a second NUL
  const char* DefaultExt = nullptr;  ///< added to a typed name without extension, or none
  std::string FileName;            ///< the name of the last OK; the dialog opens with it
  DWORD FilterIndex = 1;           ///< the filter entry (from 1) of the last OK

  /// Shows the dialog, owned by `owner`, and returns true with FileName and FilterIndex
  /// taken when the user chose a name. Returns false and changes nothing when the user
  /// cancelled or the dialog could not be shown. Opens with FileName; before the first
  /// choice, in the folder of the name `boxText` (the linked box's text) holds, if any.
  /// Never throws but std::bad_alloc.
  bool Execute(HWND owner, const std::string& boxText = {});
};

/// The main window frmMain: the two file names, the coordinate choice, the convert command,
/// and the window operations a conversion run reports to. Its state lives in its controls.
class TfrmMain : public IConversionWindow {
public:
  /// Creates the window, hidden, with all its controls in their start state, then runs
  /// FormCreate. Throws std::system_error when a window or the font cannot be created.
  explicit TfrmMain(HINSTANCE instance);
  /// Destroys the window if it still exists, and its font and logo.
  ~TfrmMain() override;
  TfrmMain(const TfrmMain&) = delete;
  TfrmMain& operator=(const TfrmMain&) = delete;

  HWND Handle = nullptr;          ///< the window itself; null once it is destroyed
  HWND lblSrcFilename = nullptr;  ///< caption of the source name box
  HWND edtSrcFilename = nullptr;  ///< source file name, free text
  HWND lblDstFilename = nullptr;  ///< caption of the destination name box
  HWND edtDstFilename = nullptr;  ///< destination .mif file name, free text
  HWND gbxZahyo = nullptr;        ///< frame of the output coordinate choice
  HWND rdoIdoKeido = nullptr;     ///< choice: points in latitude/longitude
  HWND rdoHeimen = nullptr;       ///< choice: points in a plane rectangular zone
  HWND Label3 = nullptr;          ///< caption of the zone box
  HWND edtZahyoKei = nullptr;     ///< zone number box, any text
  HWND updZahyoKei = nullptr;     ///< arrows bound to the zone box; holds the zone
  HWND btnSrcBrowse = nullptr;    ///< opens the source dialog
  HWND btnDstBrowse = nullptr;    ///< opens the destination dialog
  HWND Button3 = nullptr;         ///< runs the convert command, mirroring actTrans
  TAction actTrans;               ///< the convert command
  TFileDialog OpenDialog1;        ///< source file dialog
  TFileDialog SaveDialog1;        ///< destination file dialog
  HWND ProgressBar1 = nullptr;    ///< progress of a run, hidden between runs
  HWND Image1 = nullptr;          ///< the maker's logo, a link to the maker's page

  /// Runs once all controls exist; does nothing.
  void FormCreate(HWND sender);
  /// Runs when the window is shown; does nothing.
  void FormShow(HWND sender);
  /// Runs when the window closes; does nothing, so closing ends the program.
  void FormClose(HWND sender);
  /// Runs the conversion with the trimmed names, the radio choice and the zone as read.
  /// Throws what the run throws.
  void actTransExecute(TAction* sender);
  /// Enables the sending action exactly when the trimmed source names an existing file and
  /// the trimmed destination is not empty; a change greys or restores its button at once.
  void actTransUpdate(TAction* sender);
  /// Lets the user choose the source; fills both names and proposes the zone. Throws the
  /// proposal's failure after the names are set, leaving the zone as it was.
  void btnSrcBrowseClick(HWND sender);
  /// Lets the user choose the destination; a typed name without extension gets ".mif".
  void btnDstBrowseClick(HWND sender);
  /// Asks the shell to open the maker's web page; a failure is not reported.
  void Image1Click(HWND sender);

  /// Shows the window at the centre of the screen and activates it.
  void Show();
  /// Returns the dots per inch the window is laid out for: its monitor's.
  UINT Dpi() const noexcept { return dpi_; }
  /// Lays the window out anew for `dpi` (the table's pixels are at 96): the font, every
  /// control, the logo and the frame, placed at `suggested` when given (WM_DPICHANGED's
  /// rectangle). Throws std::system_error when the font or a place cannot be set.
  void ChangeDpi(UINT dpi, const RECT* suggested);
  /// The loop's idle step: while the window is visible and enabled, updates the convert
  /// command when its button is visible. Throws what actTransUpdate throws.
  void IdleStep();

  /// Makes the wait cursor the pointer of every window of the program.
  void BeginWait() override;
  /// Sets the bar's position to 0 and its maximum to `maximum` (held to 0..INT_MAX), then
  /// shows it.
  void ShowProgress(std::int64_t maximum) override;
  /// Counts one step of the bar: its position plus one, held to its range. The bar itself
  /// is set when the count reaches a new half pixel of its width, at most once a frame of
  /// the screen (15 ms); RepaintWindow and HideProgress set it to the count.
  void StepProgress() override;
  /// Sets the bar to the steps counted, then invalidates the whole window and paints it at
  /// once, taking no input; messages sent from other threads are answered.
  void RepaintWindow() override;
  /// Sets the bar to the steps counted and hides it; its position and maximum stay.
  void HideProgress() override;
  /// Gives the pointer back its default shape, asking the window under it for its own.
  void EndWait() override;
  /// Shows `text` (CP932) in the modal box "情報" with the information icon and returns
  /// when it is closed by OK, Enter, Esc or its close box.
  void ShowCompletion(const std::string& text) override;
  /// Dispatches every message already queued, then returns without waiting.
  void ProcessPendingMessages() override;

private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK Image1Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR self);
  static TfrmMain* From(HWND window) noexcept;
  static void OnCommand(HWND window, int id, HWND control, UINT code);
  static LRESULT OnNotify(HWND window, int id, NMHDR* header);
  static void OnShowWindow(HWND window, BOOL show, UINT status);
  static void OnActivate(HWND window, UINT state, HWND other, BOOL minimized);
  static void OnSetFocus(HWND window, HWND previous);
  static void OnClose(HWND window);
  static void OnDestroy(HWND window);
  static void OnNCDestroy(HWND window);

  void createWindow();
  void createControls();
  void createActions();
  void createDialogs();
  HWND createControl(const char* className, int id, const char* text, DWORD style, DWORD exStyle);
  HFONT createFont(UINT dpi) const;
  int scaled(int pixels) const noexcept;
  void layOut();
  void loadLogo();
  void clickButton3();
  void readBackProgress();
  std::int64_t progressMark(int position) const noexcept;
  void showProgressCount();
  void followRadioSelection();
  void restoreFocus();

  HINSTANCE instance_;
  UINT dpi_ = 96;  // the window's dots per inch, by which the table's pixels are scaled
  HFONT font_ = nullptr;
  HICON logo_ = nullptr;
  HWND focused_ = nullptr;  // the control that had the focus when the window was last deactivated
  // The bar's steps as counted between the times the bar is set: its range, the count, what
  // the bar was last set to, the half pixels of its width (marks) and the one the count
  // has reached.
  struct {
    int minimum = 0;
    int maximum = 100;
    int position = 0;
    int shown = 0;
    std::int64_t marks = 2;
    std::int64_t mark = 0;
    std::chrono::steady_clock::time_point setAt{};  // when the bar was last set
  } progress_;
};

}  // namespace pelmora
