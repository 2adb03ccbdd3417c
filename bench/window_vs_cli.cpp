// Times one conversion started from the real main window (a click on its convert button,
// up to the completion box) against the same run reporting to a window that does nothing.
// The difference is what the per-record window calls cost: the progress steps and the
// repaint after every 3000th record.
//
//   pelmora_bench_window SOURCE WORKDIR [REPEATS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <time.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "Application.h"
#include "MainFrm.h"
#include "NullWindow.h"
#include "conversion.h"

namespace {

using pelmora::bench::TNullWindow;

using TClock = std::chrono::steady_clock;

double Seconds(TClock::duration span) { return std::chrono::duration<double>(span).count(); }

// The processor time of the whole process, its threads included: on a busy machine a
// steadier figure than the wall clock.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  pelmora::TApplication application(argc, argv);
  if (argc < 3) {
    std::fputs("usage: pelmora_bench_window SOURCE WORKDIR [REPEATS]\n", stderr);
    return 2;
  }
  const QString source = QString::fromLocal8Bit(argv[1]);
  const QString work = QString::fromLocal8Bit(argv[2]);
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::string sourceBytes = QFile::encodeName(source).toStdString();
  const std::string nullDest = QFile::encodeName(QDir(work).filePath("null.mif")).toStdString();

  pelmora::TfrmMain frmMain;
  frmMain.show();
  frmMain.edtSrcFilename->setText(source);
  frmMain.edtDstFilename->setText(QDir(work).filePath("window.mif"));
  QApplication::processEvents();

  // The completion box ends the run's work; it is answered at once, and the time to the
  // moment it showed is the run's.
  TClock::time_point shown;
  double shownCpu = 0;
  QTimer answer;
  answer.setInterval(0);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = TClock::now();
      shownCpu = CpuSeconds();
      box->done(QMessageBox::Ok);
    }
  });
  answer.start();

  // The two kinds of run take turns, so that a busy spell of the machine hits both.
  double bestNull = 1e300;
  double bestNullCpu = 1e300;
  double bestWindow = 1e300;
  double bestWindowCpu = 1e300;
  for (int i = 0; i < repeats; ++i) {
    TNullWindow window;
    TClock::time_point start = TClock::now();
    double startCpu = CpuSeconds();
    pelmora::RunConversion(sourceBytes, nullDest, pelmora::cmLatLong, 1, window);
    bestNull = std::min(bestNull, Seconds(TClock::now() - start));
    bestNullCpu = std::min(bestNullCpu, CpuSeconds() - startCpu);

    frmMain.actTransUpdate(frmMain.actTrans);
    start = TClock::now();
    startCpu = CpuSeconds();
    frmMain.Button3->click();
    bestWindow = std::min(bestWindow, Seconds(shown - start));
    bestWindowCpu = std::min(bestWindowCpu, shownCpu - startCpu);
  }

  std::printf("null window : %.3f s wall, %.3f s cpu (best of %d)\n", bestNull, bestNullCpu, repeats);
  std::printf("main window : %.3f s wall, %.3f s cpu (best of %d, click to completion box, platform %s)\n",
              bestWindow, bestWindowCpu, repeats, qPrintable(QGuiApplication::platformName()));
  std::printf("window / null window: %.3f wall, %.3f cpu\n", bestWindow / bestNull, bestWindowCpu / bestNullCpu);
  return 0;
}
