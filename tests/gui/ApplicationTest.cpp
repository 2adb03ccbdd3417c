/*
 * Checks that a failure escaping a handler is reported in one critical QMessageBox, captioned with
 * the application title, and that the event loop keeps running afterwards. Each row of
 * errorReport_data gives a message, whether to throw std::bad_alloc instead, whether to throw from
 * a posted event or through Guarded, and the text the box must show; errorReport runs once for
 * each row. TScreen records each modal window and answers it with Return.
 */
#include <new>

#include <QEvent>
#include <QTest>

#include "Errors.h"
#include "GuiTestSupport.h"
#include "Messages.h"

using namespace pelmora;
using namespace pelmora::test;

namespace {

// An object whose event handler fails as the test row says.
class TFailingHandler : public QObject {
public:
  QByteArray message;
  bool outOfMemory = false;

  // Other event types go to QObject, so the object still behaves normally; only QEvent::User
  // throws, and bad_alloc takes precedence over the message.
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) return QObject::event(event);
    if (outOfMemory) throw std::bad_alloc();
    throw EInOutError(0, message.toStdString());
  }
};

}  // namespace

class ApplicationTest : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void errorReport_data();
  void errorReport();
};

// The column order must match the order of the values streamed into each newRow. In these rows a
// full stop is added after a final letter, Japanese character or slash, but not after '.', '!',
// ')', a blank, or an empty message.
void ApplicationTest::errorReport_data() {
  QTest::addColumn<QByteArray>("message");
  QTest::addColumn<bool>("outOfMemory");
  QTest::addColumn<bool>("fromEvent");
  QTest::addColumn<QString>("shown");

  const QByteArray cannotOpen = QByteArray::fromStdString(MsgCannotOpen("/data/a.csv", "reason"));
  QTest::newRow("Japanese last character") << QByteArray("ファイルが見つかりません") << false << true
                                           << QStringLiteral("ファイルが見つかりません.");
  QTest::newRow("cannot-open text") << cannotOpen << false << true << QString::fromUtf8(cannotOpen + ".");
  QTest::newRow("closing parenthesis") << QByteArray("I/O エラー (32)") << false << true
                                       << QStringLiteral("I/O エラー (32)");
  QTest::newRow("full stop") << QByteArray("done.") << false << true << QStringLiteral("done.");
  QTest::newRow("exclamation mark") << QByteArray("stop!") << false << true << QStringLiteral("stop!");
  QTest::newRow("trailing blank") << QByteArray("abc ") << false << true << QStringLiteral("abc ");
  QTest::newRow("slash, just above the full stop") << QByteArray("a/") << false << true << QStringLiteral("a/.");
  QTest::newRow("empty message") << QByteArray() << false << true << QString();
  QTest::newRow("memory exhausted") << QByteArray() << true << true << QStringLiteral("メモリが足りません.");
  QTest::newRow("handler outside any event") << QByteArray("ディスクがいっぱいです") << false << false
                                             << QStringLiteral("ディスクがいっぱいです.");
}

// Every failure that escapes a handler ends in one critical box captioned with the
// application title, and the program goes on.
void ApplicationTest::errorReport() {
  QFETCH(QByteArray, message);
  QFETCH(bool, outOfMemory);
  QFETCH(bool, fromEvent);
  QFETCH(QString, shown);

  TScreen screen;
  screen.Answer(PressKey(Qt::Key_Return));
  TFailingHandler handler;
  handler.message = message;
  handler.outOfMemory = outOfMemory;
  if (fromEvent) {
    // postEvent takes ownership of the event, which throws only when LetLoopIdle delivers it.
    QCoreApplication::postEvent(&handler, new QEvent(QEvent::User));
  } else {
    // Code 101 does not appear in the expected text, so the box shows the message alone.
    Guarded([&] { throw EInOutError(101, message.toStdString()); });
  }
  LetLoopIdle();

  QCOMPARE(screen.Seen().size(), 1);
  const TSeenModal& report = screen.Seen().first();
  QCOMPARE(report.className, QStringLiteral("QMessageBox"));
  QCOMPARE(report.title, QStringLiteral("Pelmora Converter"));
  QCOMPARE(report.icon, QMessageBox::Critical);
  QCOMPARE(report.text, shown);
  QVERIFY(!report.stuck);

  // A zero-delay timer that fires after the report shows that the loop still dispatches work.
  bool goesOn = false;
  QTimer::singleShot(0, [&goesOn] { goesOn = true; });
  LetLoopIdle();
  QVERIFY(goesOn);
}

PELMORA_GUI_TEST_MAIN(ApplicationTest)
#include "ApplicationTest.moc"
