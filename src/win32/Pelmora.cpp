// The window program pelmora.exe: one main window and the message loop. It reads no command
// line and stores nothing; closing the window ends it with exit code 0.

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "Application.h"
#include "MainFrm.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // The shell's file dialogs and its "open" verb run on COM.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  int exitCode = 1;
  try {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS | ICC_PROGRESS_CLASS};
    pelmora::CheckWin32(InitCommonControlsEx(&controls) != FALSE, "InitCommonControlsEx");
    pelmora::TfrmMain frmMain(instance);
    frmMain.Show();
    exitCode = pelmora::RunMessageLoop(frmMain.Handle, [&frmMain] { frmMain.IdleStep(); });
  } catch (...) {
    pelmora::ShowErrorReport(std::current_exception());
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return exitCode;
}
