#pragma once

#include <deque>
#include <functional>

#include <QByteArray>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "Application.h"

namespace pelmora::test {

/// What a person saw in a modal window before answering it.
struct TSeenModal {
  QString className;      ///< "QMessageBox", "QFileDialog", ...
  QString title;          ///< the window caption
  QString text;           ///< a message box's text; empty for other windows
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool waitCursor = false;  ///< whether the wait cursor was on while it showed
  bool stuck = false;       ///< whether its answer left it open, so the screen closed it
};

/// How a person answers a modal window that is on screen.
using TAnswer = std::function<void(QWidget* modal)>;

/// Watches the screen while a test runs. Each modal window that appears (the active modal
/// widget) is recorded and answered by the next queued answer; one that nobody expected is
/// recorded and closed with Esc, and one that its answer left open is closed after a while,
/// so that no test waits forever on a box.
class TScreen : public QObject {
public:
  TScreen();
  /// Queues the answer for the next modal window that appears.
  void Answer(TAnswer answer);
  /// Returns every modal window seen so far, in order.
  const QList<TSeenModal>& Seen() const noexcept { return seen_; }
  /// Returns whether every queued answer has been used.
  bool AllAnswered() const noexcept { return answers_.empty(); }

private:
  void Poll();

  QTimer timer_;
  QPointer<QWidget> current_;
  int sameTicks_ = 0;
  std::deque<TAnswer> answers_;
  QList<TSeenModal> seen_;
};

/// Answers by pressing `key` where the keyboard focus is inside the modal window.
TAnswer PressKey(Qt::Key key);
/// Answers a message box by clicking its `button` with the mouse.
TAnswer ClickButton(QMessageBox::StandardButton button);
/// Answers by closing the window with its close box, as the window manager asks it to.
TAnswer CloseBox();
/// Answers a file dialog by pasting `name` into its file name box and pressing Enter.
TAnswer TypeFileName(const QString& name);

/// Runs the message loop until it has drained its queue and waited once: one idle step.
void LetLoopIdle();

/// Writes `bytes` to `name` inside `dir` and returns the file's full path.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);
/// Returns every byte of the file at `path`; empty when it is missing.
QByteArray ReadFile(const QString& path);

/// The header line of the test sources, with its CR LF.
QByteArray SourceHeader();
/// Returns one record, without line end, whose zone field (field 5) holds `zoneField`.
QByteArray SourceRecord(const QByteArray& zoneField);

}  // namespace pelmora::test

/// The test program's main: the real application object, then the suite `TestClass`.
#define PELMORA_GUI_TEST_MAIN(TestClass)              \
  int main(int argc, char** argv) {                   \
    pelmora::TApplication application(argc, argv);    \
    TestClass suite;                                  \
    return QTest::qExec(&suite, argc, argv);          \
  }
