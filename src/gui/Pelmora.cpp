// The window program: one main window and the message loop; it reads no arguments of its
// own (Qt takes its standard ones) and stores nothing.

#include "Application.h"
#include "MainFrm.h"

int main(int argc, char** argv) {
  pelmora::TApplication application(argc, argv);
  pelmora::TfrmMain frmMain;
  frmMain.show();
  return application.exec();
}
