#include "GuiTestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

namespace pelmora::test {

namespace {

constexpr int kPollMs = 10;
constexpr int kStuckTicks = 300;  // a box still open after three seconds of answering

QWidget* KeyTarget(QWidget* modal) {
  QWidget* focus = QApplication::focusWidget();
  return focus != nullptr && modal->isAncestorOf(focus) ? focus : modal;
}

}  // namespace

TScreen::TScreen() {
  timer_.setInterval(kPollMs);
  connect(&timer_, &QTimer::timeout, this, &TScreen::Poll);
  timer_.start();
}

void TScreen::Answer(TAnswer answer) { answers_.push_back(std::move(answer)); }

void TScreen::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || !modal->isVisible()) {
    current_ = nullptr;  // the same dialog may be opened again
    return;
  }
  if (modal == current_) {
    // An answer that did not close its window: close it, or the test would wait forever.
    if (++sameTicks_ == kStuckTicks) {
      if (!seen_.isEmpty()) seen_.last().stuck = true;
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(QDialog::Rejected);
      current_ = nullptr;
    }
    return;
  }
  current_ = modal;
  sameTicks_ = 0;
  TSeenModal seen;
  seen.className = QString::fromLatin1(modal->metaObject()->className());
  seen.title = modal->windowTitle();
  if (const auto* box = qobject_cast<QMessageBox*>(modal)) {
    seen.text = box->text();
    seen.icon = box->icon();
  }
  seen.waitCursor = QApplication::overrideCursor() != nullptr;
  seen_.append(seen);
  if (answers_.empty()) {
    QTest::keyClick(KeyTarget(modal), Qt::Key_Escape);
    if (!modal->isVisible()) current_ = nullptr;
    return;
  }
  // A person acts on the window once it has the keyboard; the file dialog, for one,
  // follows the typed name only while its name box has the focus.
  if (!QTest::qWaitForWindowActive(modal)) qWarning("a modal window never became active");
  const TAnswer answer = std::move(answers_.front());
  answers_.pop_front();
  answer(modal);
  if (!modal->isVisible()) current_ = nullptr;
}

TAnswer PressKey(Qt::Key key) {
  return [key](QWidget* modal) { QTest::keyClick(KeyTarget(modal), key); };
}

TAnswer ClickButton(QMessageBox::StandardButton button) {
  return [button](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QAbstractButton* target = box != nullptr ? box->button(button) : nullptr;
    if (target != nullptr) QTest::mouseClick(target, Qt::LeftButton);
  };
}

TAnswer CloseBox() {
  return [](QWidget* modal) {
    if (QWindow* window = modal->windowHandle()) window->close();
  };
}

TAnswer TypeFileName(const QString& name) {
  return [name](QWidget* modal) {
    auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (edit == nullptr) return;
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    // Pasted whole: typed key by key, every partial path would be looked up and selected
    // in the dialog's list while its folders are still being read.
    QApplication::clipboard()->setText(name);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    // A completion list that opened takes the first Enter to close it; a person closes it
    // with Esc and presses Enter again.
    for (int attempt = 0; attempt < 5 && modal->isVisible(); ++attempt) {
      QCompleter* completer = edit->completer();
      if (completer != nullptr && completer->popup()->isVisible()) {
        QTest::keyClick(completer->popup(), Qt::Key_Escape);
      }
      QTest::keyClick(edit, Qt::Key_Return);
      if (modal->isVisible()) QTest::qWait(50);
    }
  };
}

void LetLoopIdle() {
  QEventLoop loop;
  QTimer::singleShot(20, &loop, &QEventLoop::quit);
  loop.exec();
}

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    qFatal("cannot write the test file %s", qPrintable(path));
  }
  return path;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray SourceHeader() {
  return QByteArrayLiteral("pref,city,district,block,zone,x,y,lat,lon,residence,representative\r\n");
}

QByteArray SourceRecord(const QByteArray& zoneField) {
  // "東京都","千代田区","c","1",<zone>,...
  return QByteArrayLiteral("\"\x93\x8c\x8b\x9e\x93\x73\",\"\x90\xe7\x91\xe3\x93\x63\x8b\xe6\",\"c\",\"1\",") +
         zoneField + QByteArrayLiteral(",-1.5,2.5,35.5,139.5,1,1");
}

}  // namespace pelmora::test
