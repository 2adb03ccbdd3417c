/*
 * Drives the converter's main window through Qt Test as a person would, with mouse clicks, typed
 * or pasted text and key presses, and then checks its controls, its enabling rule, its dialogs and
 * message boxes, and the files a run writes. init builds a fresh temporary folder, window and
 * TScreen for every test function and data row. cleanup tears them down and fails the test when a
 * queued answer was never used. A click or key that opens a modal window returns only after that
 * window has closed, so each test queues its TScreen answers first and reads the screen's record
 * afterwards. Many checks call LetLoopIdle first, because the tests expect the convert command's
 * enabled state to follow the fields only when the event loop goes idle.
 */
#include <algorithm>
#include <string>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QAbstractItemView>
#include <QRegularExpression>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include "Errors.h"
#include "GuiTestSupport.h"
#include "ZipWriter.h"
#include "MainFrm.h"
#include "MifUtils.h"
#include "ProgressBar.h"
#include "UpDown.h"
#include "conversion.h"

using namespace pelmora;
using namespace pelmora::test;

namespace {

// Takes the place of a web browser for the logo's address: Qt hands it the URL to open.
class TBrowser : public QObject {
  Q_OBJECT

public:
  // Each URL handed to open, in the order of the calls; the logo test expects exactly one.
  QList<QUrl> opened;

public Q_SLOTS:
  // Must stay a slot: QDesktopServices::setUrlHandler names it by the string "open" and calls it
  // through the meta-object system.
  void open(const QUrl& url) { opened.append(url); }
};

// Returns the caption a control shows, or an empty string for any other kind of widget, such as
// the up-down control or the progress bar in the control table. The four casts name unrelated
// classes, so at most one of them matches.
QString TextOf(QWidget* control) {
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  if (auto* box = qobject_cast<QGroupBox*>(control)) return box->title();
  return {};
}

// Builds a space-separated word list in a fixed order: tab, checked, disabled, hidden. For
// example, a disabled button that takes Tab yields "tab disabled", and a plain label yields "".
QString StateOf(QWidget* control) {
  QStringList state;
  // Any focus policy whose bits include Qt::TabFocus counts, so both TabFocus and StrongFocus give
  // "tab".
  if ((control->focusPolicy() & Qt::TabFocus) != 0) state << QStringLiteral("tab");
  if (auto* radio = qobject_cast<QRadioButton*>(control); radio != nullptr && radio->isChecked()) {
    state << QStringLiteral("checked");
  }
  if (!control->isEnabled()) state << QStringLiteral("disabled");
  if (!control->isVisible()) state << QStringLiteral("hidden");
  return state.join(u' ');
}

// A complete block-level source: the header line, then one record whose fifth field is
// `zoneField`, both ended by CR LF.
QByteArray OneRecordSource(const QByteArray& zoneField) {
  return SourceHeader() + SourceRecord(zoneField) + "\r\n";
}

// A district-level source (its real header, as CP932 bytes) whose fifth field would read as
// zone 7 if it were taken for a block-level one.
QByteArray DistrictSource() {
  // Only the header differs in kind from a block-level file. The data line puts "7" in the fifth
  // field, so a reader that skips the header check would propose zone 7 instead of leaving it
  // alone.
  return QByteArrayLiteral("\"\x93s\x93\xb9\x95{\x8c\xa7\x83R\x81[\x83h\",\"\x93s\x93\xb9\x95{\x8c\xa7\x96\xbc\",\"\x8es\x8b\xe6\x92\xac\x91\xba\x83R\x81[\x83h\",\"\x8es\x8b\xe6\x92\xac\x91\xba\x96\xbc\",\"\x91\xe5\x8e\x9a\x92\xac\x92\x9a\x96\xda\x83R\x81[\x83h\",\"\x91\xe5\x8e\x9a\x92\xac\x92\x9a\x96\xda\x96\xbc\",\"\x88\xdc\x93x\",\"\x8co\x93x\",\"\x8c\xb4\x93T\x8e\x91\x97\xbf\x83R\x81[\x83h\",\"\x91\xe5\x8e\x9a\x81\x45\x8e\x9a\x81\x45\x92\x9a\x96\xda\x8b\xe6\x95\xaa\x83R\x81[\x83h\"") +
         "\r\n\"01\",\"a\",\"01101\",\"b\",\"7\",\"c\",\"43.04\",\"141.31\",\"3\",\"2\"\r\n";
}

}  // namespace

// Each private slot is one Qt Test function, and every _data slot feeds rows to the function of
// the same name. init and cleanup run around each row, so every row starts from a freshly shown
// window with zone 1 and latitude/longitude output.
class MainFrmTest : public QObject {
  Q_OBJECT

private Q_SLOTS:
  void init();
  void cleanup();

  void controlTable_data();
  void controlTable();
  void windowSettings();
  void tabOrder_data();
  void tabOrder();
  void enablingRule_data();
  void enablingRule();
  void fileDeletedWhileEnabledStartsNoRun();
  void sourceBrowseProposesZone_data();
  void sourceBrowseProposesZone();
  void sourceBrowseOfArchiveProposesItsCsvZone();
  void sourceBrowseOfUnreadableFileReportsIt_data();
  void sourceBrowseOfUnreadableFileReportsIt();
  void destinationBrowse();
  void openDialogShowsDownloads();
  void dialogsStartInTypedFolder_data();
  void dialogsStartInTypedFolder();
  void dialogsSpeakTheSystemLanguage();
  void zoneBoxGivesRunItsZone_data();
  void zoneBoxGivesRunItsZone();
  void zoneArrows_data();
  void zoneArrows();
  void runThroughButton();
  void keyOnFocusedButtonRuns_data();
  void keyOnFocusedButtonRuns();
  void failingRunIsReported();
  void informationBoxCloses_data();
  void informationBoxCloses();
  void logoOpensMakersPage();
  void progressBeyondSixteenAndTwentyFourBits_data();
  void progressBeyondSixteenAndTwentyFourBits();

private:
  // Puts `text` into `edit` as a person would: typed, or pasted when it holds a tab or a
  // character that no key gives.
  void Enter(QLineEdit* edit, const QString& text);
  // Clicks the left button at the widget's centre, which is Qt Test's default position.
  void Click(QWidget* control) { QTest::mouseClick(control, Qt::LeftButton); }
  // A radio button takes clicks on its circle and its text.
  void Choose(QRadioButton* radio) { QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, 8)); }
  // Only joins the name to the test's folder; the file need not exist, which is how several tests
  // name an output before a run creates it.
  QString Path(const QString& name) const { return dir_->filePath(name); }
  void ExpectOneInformationBox();

  // Per-row fixtures, recreated by init. cleanup releases them in the order screen, window,
  // folder, so the polling timer stops before the window it watches is destroyed.
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<TfrmMain> frm_;
  std::unique_ptr<TScreen> screen_;
};

// The screen is created last, after the window has been exposed and an idle step has passed, so no
// window that appears during start-up is recorded or answered.
void MainFrmTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  frm_ = std::make_unique<TfrmMain>();
  frm_->show();
  QVERIFY(QTest::qWaitForWindowExposed(frm_.get()));
  LetLoopIdle();
  screen_ = std::make_unique<TScreen>();
}

void MainFrmTest::cleanup() {
  // Read before the screen is destroyed. The verification comes after every reset, because a
  // failing QVERIFY returns at once and would otherwise skip the teardown.
  const bool allAnswered = screen_->AllAnswered();
  screen_.reset();
  frm_.reset();
  dir_.reset();
  QVERIFY2(allAnswered, "an expected window never appeared");
}

// Select-all plus Delete empties the box first, so the resulting text depends only on `text` and
// not on what the box held before.
void MainFrmTest::Enter(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Delete);
  // Only printable ASCII, from space to tilde, is typed key by key. A tab would move the focus,
  // and a character such as a full-width space or digit has no key, so those strings go through
  // the clipboard.
  const bool typeable =
      std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u' ' && c <= u'~'; });
  if (!typeable) {
    QApplication::clipboard()->setText(text);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  } else {
    QTest::keyClicks(edit, text);
  }
  // Fails at once if the box altered the input, for example by trimming it, so later checks see
  // exactly what was entered.
  QCOMPARE(edit->text(), text);
}

// The completion message must be the only modal window of the row and must have closed under its
// own answer. A box that the screen had to force shut sets stuck.
void MainFrmTest::ExpectOneInformationBox() {
  QCOMPARE(screen_->Seen().size(), 1);
  const TSeenModal& box = screen_->Seen().first();
  QCOMPARE(box.className, QStringLiteral("QMessageBox"));
  QCOMPARE(box.title, QStringLiteral("情報"));
  QCOMPARE(box.text, QStringLiteral("変換しました。"));
  QCOMPARE(box.icon, QMessageBox::Information);
  QVERIFY(!box.stuck);
}

// Each row is named after a control's object name. The columns hold its parent's object name, its
// geometry within that parent, its caption and the StateOf words expected for it.
void MainFrmTest::controlTable_data() {
  QTest::addColumn<QString>("parent");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("state");

  const QString window = QStringLiteral("frmMain");
  const QString group = QStringLiteral("gbxZahyo");
  QTest::newRow("lblSrcFilename") << window << QRect(8, 8, 232, 12)
                                  << QStringLiteral("変換元の街区レベル位置参照情報ファイル名:") << "";
  QTest::newRow("edtSrcFilename") << window << QRect(8, 24, 385, 20) << "" << "tab";
  QTest::newRow("btnSrcBrowse") << window << QRect(400, 24, 89, 21) << QStringLiteral("参照...") << "tab";
  QTest::newRow("lblDstFilename") << window << QRect(8, 64, 122, 12) << QStringLiteral("変換後のMIFファイル名:")
                                  << "";
  QTest::newRow("edtDstFilename") << window << QRect(8, 80, 385, 20) << "" << "tab";
  QTest::newRow("btnDstBrowse") << window << QRect(400, 80, 89, 21) << QStringLiteral("参照...") << "tab";
  QTest::newRow("gbxZahyo") << window << QRect(8, 112, 385, 105) << QStringLiteral("出力座標の設定") << "";
  QTest::newRow("rdoIdoKeido") << group << QRect(16, 24, 361, 17) << QStringLiteral("緯度経度で出力する。")
                               << "tab checked";
  QTest::newRow("rdoHeimen") << group << QRect(16, 48, 361, 17) << QStringLiteral("平面直角座標系で出力する。")
                             << "";
  QTest::newRow("Label3") << group << QRect(40, 72, 38, 20) << QStringLiteral("座標系:") << "";
  QTest::newRow("edtZahyoKei") << group << QRect(88, 72, 33, 20) << "1" << "tab";
  QTest::newRow("updZahyoKei") << group << QRect(121, 72, 16, 20) << "" << "";
  // The convert button starts disabled because both name boxes start empty.
  QTest::newRow("Button3") << window << QRect(400, 120, 89, 21) << QStringLiteral("変換") << "tab disabled";
  QTest::newRow("Image1") << window << QRect(400, 185, 88, 31) << "" << "";
  QTest::newRow("ProgressBar1") << window << QRect(8, 224, 481, 17) << "" << "hidden";
}

// The window as the first idle step after showing leaves it.
void MainFrmTest::controlTable() {
  QFETCH(QString, parent);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);
  QFETCH(QString, state);

  // QTest::currentDataTag returns the row name, which doubles as the object name to look up.
  auto* control = frm_->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
  QVERIFY(control != nullptr);
  QCOMPARE(control->parentWidget()->objectName(), parent);
  QCOMPARE(control->geometry(), geometry);
  QCOMPARE(TextOf(control), text);
  QCOMPARE(StateOf(control), state);
  // The pixel size is checked on every control, not only on the window, so a control that sets its
  // own font cannot pass.
  QCOMPARE(control->font().pixelSize(), 12);
}

void MainFrmTest::windowSettings() {
  QCOMPARE(frm_->objectName(), QStringLiteral("frmMain"));
  QCOMPARE(frm_->windowTitle(), QStringLiteral("Pelmora Converter"));
  QCOMPARE(frm_->size(), QSize(497, 245));
  // Equal minimum and maximum sizes make the window fixed-size; the 497×245 size is checked just
  // above.
  QCOMPARE(frm_->minimumSize(), frm_->maximumSize());
  const Qt::WindowFlags flags = frm_->windowFlags();
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
  QVERIFY(!frm_->windowIcon().isNull());

  const QRect screen = frm_->screen()->geometry();
  // The frame must sit at half the spare room. For example, on a 1920-pixel-wide screen a
  // 505-pixel frame must start at (1920 − 505) / 2 = 707 after integer division.
  QCOMPARE(frm_->frameGeometry().left(), (screen.width() - frm_->frameGeometry().width()) / 2);
  QCOMPARE(frm_->frameGeometry().top(), (screen.height() - frm_->frameGeometry().height()) / 2);

  QCOMPARE(frm_->font().pixelSize(), 12);
  const QString face = QFontInfo(frm_->font()).family();
  // Either face is accepted, since which Japanese font gets resolved depends on the fonts
  // installed on the machine running the tests.
  QVERIFY2(face == QStringLiteral("IPAPGothic") || face == QStringLiteral("Noto Sans CJK JP"), qPrintable(face));

  QCOMPARE(frm_->Label3->alignment() & Qt::AlignVertical_Mask, Qt::AlignVCenter);
  QCOMPARE(frm_->Image1->pixmap().size(), QSize(88, 31));
  QCOMPARE(frm_->Image1->cursor().shape(), Qt::PointingHandCursor);
  QCOMPARE(frm_->ProgressBar1->Min(), 0);
  QCOMPARE(frm_->ProgressBar1->Max(), 100);
  QCOMPARE(frm_->ProgressBar1->Position(), 0);
  QCOMPARE(frm_->updZahyoKei->Min(), 1);
  QCOMPARE(frm_->updZahyoKei->Max(), 19);
  QCOMPARE(frm_->updZahyoKei->ReadPosition(), 1);
  QCOMPARE(frm_->actTrans->text(), QStringLiteral("変換"));
  QVERIFY(!frm_->actTrans->isEnabled());
  QCOMPARE(frm_->OpenDialog1->nameFilters(),
           QStringList({QStringLiteral("位置参照情報 (*.csv *.zip)"), QStringLiteral("CSVファイル (*.csv)"),
                        QStringLiteral("すべてのファイル (*)")}));
  QCOMPARE(frm_->SaveDialog1->nameFilters(),
           QStringList({QStringLiteral("MIFファイル (*.mif)"), QStringLiteral("すべてのファイル (*)")}));
}

// Each walk lists the focused widget at the start and after every Tab, and returns to the first
// box. Only the checked radio button appears in a walk, and the convert button appears only in the
// row where it is enabled.
void MainFrmTest::tabOrder_data() {
  QTest::addColumn<bool>("plane");
  QTest::addColumn<bool>("runnable");
  QTest::addColumn<QStringList>("walk");

  QTest::newRow("at start") << false << false
                            << QStringList{"edtSrcFilename", "btnSrcBrowse", "edtDstFilename", "btnDstBrowse",
                                           "rdoIdoKeido", "edtZahyoKei", "edtSrcFilename"};
  QTest::newRow("plane chosen, convert enabled")
      << true << true
      << QStringList{"edtSrcFilename", "btnSrcBrowse", "edtDstFilename", "btnDstBrowse",
                     "rdoHeimen", "edtZahyoKei", "Button3", "edtSrcFilename"};
}

void MainFrmTest::tabOrder() {
  QFETCH(bool, plane);
  QFETCH(bool, runnable);
  QFETCH(QStringList, walk);

  // Choosing plane output checks rdoHeimen, which is expected to replace rdoIdoKeido as the
  // group's stop in the tab chain.
  if (plane) Choose(frm_->rdoHeimen);
  if (runnable) {
    Enter(frm_->edtSrcFilename, WriteFile(*dir_, "source.csv", OneRecordSource("9")));
    Enter(frm_->edtDstFilename, Path("out.mif"));
  }
  LetLoopIdle();
  // Keyboard focus and Tab handling need the window to be active, which the earlier mouse and key
  // events may not have made it.
  frm_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(frm_.get()));
  frm_->edtSrcFilename->setFocus();

  QStringList walked{QApplication::focusWidget()->objectName()};
  // A walk of N names takes N − 1 Tab presses, because the first name is read before any key is
  // pressed.
  while (walked.size() < walk.size()) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    walked << QApplication::focusWidget()->objectName();
  }
  QCOMPARE(walked, walk);
}

void MainFrmTest::enablingRule_data() {
  QTest::addColumn<QString>("source");
  QTest::addColumn<QString>("dest");
  QTest::addColumn<bool>("enabled");

  // <file> stands for an existing file, <dir> for the test's folder.
  QTest::newRow("existing file") << "<file>" << "out.mif" << true;
  // Tabs in these strings make Enter paste instead of type. The row expects leading and trailing
  // ASCII blanks and tabs to be ignored when the rule checks both names.
  QTest::newRow("blanks and tabs around the names") << " \t<file>\t " << "\t out.mif " << true;
  QTest::newRow("folder") << "<dir>" << "out.mif" << false;
  // A character device exists but is not a regular file, and the rule is expected to reject it
  // just as it rejects a folder.
  QTest::newRow("character device /dev/zero") << "/dev/zero" << "out.mif" << false;
  QTest::newRow("character device /dev/null") << "/dev/null" << "out.mif" << false;
  QTest::newRow("missing file") << "<dir>/missing.csv" << "out.mif" << false;
  QTest::newRow("empty source") << "" << "out.mif" << false;
  QTest::newRow("blanks-only destination") << "<file>" << "   " << false;
  QTest::newRow("empty destination") << "<file>" << "" << false;
  // U+3000 is not an ASCII blank and is expected to survive trimming, so it counts as a non-empty
  // destination name.
  QTest::newRow("full-width space is a name") << "<file>" << QStringLiteral("　") << true;
}

void MainFrmTest::enablingRule() {
  QFETCH(QString, source);
  QFETCH(QString, dest);
  QFETCH(bool, enabled);

  const QString file = WriteFile(*dir_, "source.csv", OneRecordSource("9"));
  source.replace(QStringLiteral("<file>"), file).replace(QStringLiteral("<dir>"), dir_->path());
  Enter(frm_->edtSrcFilename, source);
  Enter(frm_->edtDstFilename, dest);
  LetLoopIdle();
  // The menu action and the button are checked separately, since the row expects both to follow
  // the same rule.
  QCOMPARE(frm_->actTrans->isEnabled(), enabled);
  QCOMPARE(frm_->Button3->isEnabled(), enabled);
}

// The source disappears after the rule has enabled the button but before it is re-checked. The
// click must then start no run, show nothing and write no output, and the button must end up
// disabled.
void MainFrmTest::fileDeletedWhileEnabledStartsNoRun() {
  const QString source = WriteFile(*dir_, "source.csv", OneRecordSource("9"));
  Enter(frm_->edtSrcFilename, source);
  Enter(frm_->edtDstFilename, Path("out.mif"));
  LetLoopIdle();
  QVERIFY(frm_->Button3->isEnabled());

  QVERIFY(QFile::remove(source));
  Click(frm_->Button3);  // before the next idle step
  QVERIFY(screen_->Seen().isEmpty());
  QVERIFY(!QFile::exists(Path("out.mif")));
  QVERIFY(!frm_->Button3->isEnabled());

  Enter(frm_->edtSrcFilename, WriteFile(*dir_, "other.csv", OneRecordSource("9")));
  // A valid name alone does not re-enable the button; the enabled state follows only once the loop
  // has gone idle.
  QVERIFY(!frm_->Button3->isEnabled());
  LetLoopIdle();
  QVERIFY(frm_->Button3->isEnabled());
}

// zoneBefore is typed into the zone box before browsing. zone and zoneText are the expected
// position and box text afterwards. Out-of-range values are clamped to 1..19 after the field is
// read as a 16-bit number.
void MainFrmTest::sourceBrowseProposesZone_data() {
  QTest::addColumn<QByteArray>("source");
  QTest::addColumn<QString>("zoneBefore");
  QTest::addColumn<int>("zone");
  QTest::addColumn<QString>("zoneText");

  QTest::newRow("7 gives 7") << OneRecordSource("7") << "5" << 7 << "7";
  QTest::newRow("0 gives 1") << OneRecordSource("0") << "5" << 1 << "1";
  QTest::newRow("25 gives 19") << OneRecordSource("25") << "5" << 19 << "19";
  // 65537 mod 65536 = 1, which lies in range and is kept as 1.
  QTest::newRow("65537 reads as 1 in 16 bits") << OneRecordSource("65537") << "5" << 1 << "1";
  // 65553 − 65536 = 17; without the 16-bit wrap it would have been clamped to 19.
  QTest::newRow("65553 reads as 17 in 16 bits") << OneRecordSource("65553") << "5" << 17 << "17";
  QTest::newRow("letters leave the zone") << OneRecordSource("abc") << "5" << 5 << "5";
  QTest::newRow("empty field leaves the zone") << OneRecordSource("") << "5" << 5 << "5";
  QTest::newRow("no record leaves the zone") << SourceHeader() << "5" << 5 << "5";
  // "05" already means zone 5, so the box keeps its leading zero instead of being rewritten to
  // "5".
  QTest::newRow("same zone leaves the box text") << OneRecordSource("5") << "05" << 5 << "05";
  QTest::newRow("a district-level file leaves the zone") << DistrictSource() << "5" << 5 << "5";
}

void MainFrmTest::sourceBrowseProposesZone() {
  QFETCH(QByteArray, source);
  QFETCH(QString, zoneBefore);
  QFETCH(int, zone);
  QFETCH(QString, zoneText);

  const QString path = WriteFile(*dir_, "source.csv", source);
  Enter(frm_->edtZahyoKei, zoneBefore);
  Enter(frm_->edtDstFilename, Path("earlier.mif"));
  // Queued before the click, because the click runs the file dialog modally and returns only after
  // the answer has closed it.
  screen_->Answer(TypeFileName(path));
  Click(frm_->btnSrcBrowse);

  QCOMPARE(screen_->Seen().size(), 1);
  QCOMPARE(screen_->Seen().first().className, QStringLiteral("QFileDialog"));
  QCOMPARE(frm_->edtSrcFilename->text(), path);
  // The old destination is replaced by the source's folder and base name with ".mif", whatever was
  // typed earlier.
  QCOMPARE(frm_->edtDstFilename->text(), Path("source.mif"));
  QCOMPARE(frm_->edtZahyoKei->text(), zoneText);
  QCOMPARE(frm_->updZahyoKei->ReadPosition(), zone);
  // Proposing a zone leaves latitude/longitude output selected.
  QVERIFY(frm_->rdoIdoKeido->isChecked());
}

// The proposal reads the CSV even though it lies in a folder inside the archive and sits next to a
// non-CSV entry.
void MainFrmTest::sourceBrowseOfArchiveProposesItsCsvZone() {
  // A publisher's download: the CSV in a folder of the archive, beside its format sheet.
  const std::string csv = OneRecordSource("7").toStdString();
  const QString path = WriteFile(*dir_, "13000-22.0a.zip",
                                 QByteArray::fromStdString(test::MakeZip({{"13000-22.0a/13_2023.CSV", csv},
                                                                          {"13000-22.0a/format.html", "<html/>"}})));
  Enter(frm_->edtZahyoKei, "5");
  screen_->Answer(TypeFileName(path));
  Click(frm_->btnSrcBrowse);

  QCOMPARE(frm_->edtSrcFilename->text(), path);
  // The destination drops only the last suffix, so "13000-22.0a.zip" gives "13000-22.0a.mif" and
  // keeps ".0a".
  QCOMPARE(frm_->edtDstFilename->text(), Path("13000-22.0a.mif"));
  QCOMPARE(frm_->updZahyoKei->ReadPosition(), 7);
  LetLoopIdle();
  QVERIFY(frm_->Button3->isEnabled());
}

// reportEnd is the part of the error text after the file path, since the path differs on every
// run.
void MainFrmTest::sourceBrowseOfUnreadableFileReportsIt_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("bytes");  // empty: no such file
  QTest::addColumn<QString>("reportEnd");

  QTest::newRow("missing file")
      << "missing.csv" << QByteArray()
      << QStringLiteral("\". 指定されたファイルが見つかりません は開けません.");
  QTest::newRow("NUL in the first record")
      << "nul.csv" << QByteArray(SourceHeader() + SourceRecord("7").insert(3, '\0') + "\r\n")
      << QStringLiteral("\" は 2 行目に NUL バイト (0x00) を含むため読み込めません.");
}

void MainFrmTest::sourceBrowseOfUnreadableFileReportsIt() {
  QFETCH(QString, name);
  QFETCH(QByteArray, bytes);
  QFETCH(QString, reportEnd);
  // An empty byte column means no file is written, so the dialog is answered with a path that does
  // not exist.
  const QString source = bytes.isEmpty() ? Path(name) : WriteFile(*dir_, name, bytes);
  const QString expected = QStringLiteral("ファイル \"") + source + reportEnd;

  Enter(frm_->edtZahyoKei, "5");
  screen_->Answer(TypeFileName(source));
  // The second answer presses Return on the error box that follows the file dialog; the two are
  // used in the order the windows appear.
  screen_->Answer(PressKey(Qt::Key_Return));
  Click(frm_->btnSrcBrowse);

  QCOMPARE(screen_->Seen().size(), 2);
  const TSeenModal& report = screen_->Seen().at(1);
  QCOMPARE(report.className, QStringLiteral("QMessageBox"));
  QCOMPARE(report.title, QStringLiteral("Pelmora Converter"));
  QCOMPARE(report.icon, QMessageBox::Critical);
  QCOMPARE(report.text, expected);
  QVERIFY(!report.stuck);
  QCOMPARE(frm_->edtSrcFilename->text(), source);
  // Even though the file cannot be read, the source box and destination still follow the chosen
  // name, and only the zone proposal is skipped.
  QCOMPARE(frm_->edtDstFilename->text(), Path(QFileInfo(name).completeBaseName() + ".mif"));
  QCOMPARE(frm_->edtZahyoKei->text(), QStringLiteral("5"));
  QCOMPARE(frm_->updZahyoKei->ReadPosition(), 5);
}

// Three save dialogs are answered in turn; the source box and the zone must come through all of
// them untouched.
void MainFrmTest::destinationBrowse() {
  Enter(frm_->edtSrcFilename, QStringLiteral("keep.csv"));
  Enter(frm_->edtZahyoKei, "5");

  // A name typed without extension comes back with ".mif".
  screen_->Answer(TypeFileName(Path("out")));
  Click(frm_->btnDstBrowse);
  QCOMPARE(frm_->edtDstFilename->text(), Path("out.mif"));

  // An existing file is taken without a question.
  const QString existing = WriteFile(*dir_, "old.mif", "kept");
  screen_->Answer(TypeFileName(existing));
  Click(frm_->btnDstBrowse);
  QCOMPARE(frm_->edtDstFilename->text(), existing);
  // Exactly two windows so far, both file dialogs, so choosing an existing file raised no
  // overwrite question.
  QCOMPARE(screen_->Seen().size(), 2);
  // Browsing only names the file; its content stays as written until a run.
  QCOMPARE(ReadFile(existing), QByteArray("kept"));

  // The dialog opens with its last name; cancelling it changes nothing.
  Enter(frm_->edtDstFilename, QStringLiteral("typed.mif"));
  QString shownName;
  screen_->Answer([&shownName](QWidget* modal) {
    // Captures the name that the dialog offers when it opens, before Esc dismisses it.
    shownName = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
    PressKey(Qt::Key_Escape)(modal);
  });
  Click(frm_->btnDstBrowse);
  // The dialog remembers its last accepted name and not what was later typed into the destination
  // box.
  QCOMPARE(shownName, QStringLiteral("old.mif"));
  QCOMPARE(frm_->edtDstFilename->text(), QStringLiteral("typed.mif"));

  QCOMPARE(screen_->Seen().size(), 3);
  for (const TSeenModal& seen : screen_->Seen()) {
    QCOMPARE(seen.className, QStringLiteral("QFileDialog"));
    QVERIFY(!seen.stuck);
  }
  QCOMPARE(frm_->edtSrcFilename->text(), QStringLiteral("keep.csv"));
  QCOMPARE(frm_->edtZahyoKei->text(), QStringLiteral("5"));
}

// The first dialog only reads its filters and cancels. The second one checks which files the
// default filter lists and then picks the archive.
void MainFrmTest::openDialogShowsDownloads() {
  QStringList filters;
  QString selected;
  screen_->Answer([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    QVERIFY(dialog != nullptr);
    filters = dialog->nameFilters();
    selected = dialog->selectedNameFilter();
    PressKey(Qt::Key_Escape)(modal);
  });
  Click(frm_->btnSrcBrowse);
  const QStringList expected{QStringLiteral("位置参照情報 (*.csv *.zip)"), QStringLiteral("CSVファイル (*.csv)"),
                             QStringLiteral("すべてのファイル (*)")};
  QCOMPARE(filters, expected);
  // The first filter is selected when the dialog opens, so archives and CSV files are listed
  // without the user changing anything.
  QCOMPARE(selected, expected.first());

  // A download is listed under the first entry, and chosen from it.
  const QString download = WriteFile(*dir_, "13000-22.0a.zip", QByteArray::fromStdString(test::MakeZip(
                                         {{"13000-22.0a/13_2023.CSV", OneRecordSource("7").toStdString()}})));
  WriteFile(*dir_, "notes.txt", "x");
  QStringList listed;
  screen_->Answer([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    // Points the dialog at the test folder, so its listing holds only the two files written above.
    dialog->setDirectory(dir_->path());
    auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    auto* proxy = view != nullptr ? view->model() : nullptr;
    // The folder is read on a thread of the dialog's model: wait until the archive shows.
    QTRY_VERIFY(proxy != nullptr && proxy->rowCount(view->rootIndex()) > 0);
    for (int row = 0; row < proxy->rowCount(view->rootIndex()); ++row) {
      listed << proxy->index(row, 0, view->rootIndex()).data().toString();
    }
    TypeFileName(download)(modal);
  });
  Click(frm_->btnSrcBrowse);
  QVERIFY2(listed.contains(QStringLiteral("13000-22.0a.zip")), qPrintable(listed.join(u',')));
  // The .txt file fails both patterns of the default filter, so it must not be listed.
  QVERIFY2(!listed.contains(QStringLiteral("notes.txt")), qPrintable(listed.join(u',')));
  QCOMPARE(frm_->edtSrcFilename->text(), download);
  QCOMPARE(frm_->updZahyoKei->ReadPosition(), 7);
}

void MainFrmTest::dialogsStartInTypedFolder_data() {
  QTest::addColumn<bool>("save");
  QTest::newRow("open dialog") << false;
  QTest::newRow("save dialog") << true;
}

// The same checks run for the open and the save dialog; the row picks which name box and browse
// button are used.
void MainFrmTest::dialogsStartInTypedFolder() {
  QFETCH(bool, save);
  QLineEdit* box = save ? frm_->edtDstFilename : frm_->edtSrcFilename;
  QPushButton* browse = save ? frm_->btnDstBrowse : frm_->btnSrcBrowse;
  QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("typed/deeper")));
  // Paths are compared in canonical form, because the temporary folder may be reached through a
  // symbolic link and the dialog may report the resolved path.
  const QString typed = QDir(Path(QStringLiteral("typed"))).canonicalPath();
  QString shown;
  // Records where the dialog opened, then cancels it, so no step changes the box or the remembered
  // name.
  auto look = [&shown](QWidget* modal) {
    shown = qobject_cast<QFileDialog*>(modal)->directory().canonicalPath();
    PressKey(Qt::Key_Escape)(modal);
  };
  struct Step {
    QString boxText;
    QString folder;  // where the dialog is expected to open
  };
  // Before the first OK, the typed name's folder (the name itself when it is a folder);
  // a name without an existing folder leaves the dialog where it was.
  const Step steps[] = {
      {QStringLiteral(" ") + typed + QStringLiteral("/13000.csv "), typed},
      {typed + QStringLiteral("/deeper"), typed + QStringLiteral("/deeper")},
      {Path(QStringLiteral("none/x.csv")), typed + QStringLiteral("/deeper")},
      {QStringLiteral("x.csv"), typed + QStringLiteral("/deeper")},
  };
  // The folder in each step's expectation comes from the steps before it: a name without an
  // existing folder leaves the dialog where the last step put it, which is typed/deeper.
  for (const Step& step : steps) {
    // setText puts the name in directly, so the leading and trailing blanks in the first step
    // reach the box unchanged.
    box->setText(step.boxText);
    screen_->Answer(look);
    Click(browse);
    QCOMPARE(shown, step.folder);
  }

  // After an OK, the dialog opens with its last name, wherever the box points.
  const QString chosen = WriteFile(*dir_, save ? "chosen.mif" : "chosen.csv", OneRecordSource("9"));
  screen_->Answer(TypeFileName(chosen));
  Click(browse);
  box->setText(typed + QStringLiteral("/x.csv"));
  screen_->Answer(look);
  Click(browse);
  // After an OK, the dialog opens in the chosen file's folder, the test folder, even though the
  // box now points into typed.
  QCOMPARE(shown, QDir(dir_->path()).canonicalPath());
}

// Under a Japanese locale (a ctest run of its own sets LANG), Qt's own words are Japanese.
void MainFrmTest::dialogsSpeakTheSystemLanguage() {
  // Skipped rather than failed under another locale, since Qt's button texts follow the system
  // language.
  if (QLocale::system().language() != QLocale::Japanese) QSKIP("needs LANG=ja_JP.UTF-8");
  auto plain = [](QString text) {
    // "開く(&O)" as a menu would show it: without the mnemonic.
    static const QRegularExpression mnemonic(QStringLiteral("\\(&.\\)|&"));
    // For example "開く(&O)" becomes "開く", and a bare "&" before a letter is dropped.
    return text.remove(mnemonic);
  };
  QStringList buttons;
  screen_->Answer([&](QWidget* modal) {
    for (const QPushButton* button : modal->findChildren<QPushButton*>()) {
      // Only visible buttons count; hidden buttons in the dialog would otherwise add texts that
      // the dialog never shows.
      if (button->isVisible()) buttons << plain(button->text());
    }
    // Screenshots are written only when the variable names a folder, which is created first if
    // needed.
    if (const QByteArray folder = qgetenv("PELMORA_TEST_ARTEFACTS"); !folder.isEmpty()) {
      QDir().mkpath(QString::fromLocal8Bit(folder));
      QVERIFY(modal->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/qt-open-dialog-ja.png")));
      QVERIFY(frm_->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/qt-window-ja.png")));
    }
    PressKey(Qt::Key_Escape)(modal);
  });
  Click(frm_->btnSrcBrowse);
  QVERIFY2(buttons.contains(QStringLiteral("開く")), qPrintable(buttons.join(u',')));
  QVERIFY2(buttons.contains(QStringLiteral("キャンセル")), qPrintable(buttons.join(u',')));
}

void MainFrmTest::zoneBoxGivesRunItsZone_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<int>("zone");

  // plane selects plane output; zone is the zone expected in the written clause, with 0 meaning
  // that no run happens.
  QTest::addColumn<bool>("plane");

  // 0: no run; the box names no zone.
  QTest::newRow("12") << "12" << 12 << true;
  QTest::newRow("012") << "012" << 12 << true;
  QTest::newRow("20 starts no run") << "20" << 0 << true;
  QTest::newRow("a letter starts no run") << "x" << 0 << true;
  QTest::newRow("nothing starts no run") << "" << 0 << true;
  QTest::newRow("a full-width 9 starts no run") << QStringLiteral("９") << 0 << true;
  // In latitude/longitude mode the zone box is not checked, so even "20" gives a run and the
  // clause is built with the zone 5 set by the arrows.
  QTest::newRow("latitude/longitude ignores 20") << "20" << 5 << false;
  QTest::newRow("latitude/longitude ignores a full-width 9") << QStringLiteral("９") << 5 << false;
}

void MainFrmTest::zoneBoxGivesRunItsZone() {
  QFETCH(QString, typed);
  QFETCH(int, zone);
  QFETCH(bool, plane);

  // Four clicks on the up arrow move the position from 1 to 5, so the error rows can show that a
  // bad box leaves that earlier position alone.
  auto* up = frm_->updZahyoKei->findChild<QToolButton*>(QStringLiteral("Up"));
  for (int i = 0; i < 4; ++i) Click(up);
  QCOMPARE(frm_->edtZahyoKei->text(), QStringLiteral("5"));

  if (plane) Choose(frm_->rdoHeimen);
  Enter(frm_->edtSrcFilename, WriteFile(*dir_, "source.csv", OneRecordSource("9")));
  Enter(frm_->edtDstFilename, Path("out.mif"));
  Enter(frm_->edtZahyoKei, typed);
  LetLoopIdle();
  screen_->Answer(PressKey(Qt::Key_Return));
  Click(frm_->Button3);

  QCOMPARE(frm_->edtZahyoKei->text(), typed);
  if (zone == 0) {
    // Neither the previous zone nor anything else: the error report, and no file at all.
    QCOMPARE(screen_->Seen().size(), 1);
    const TSeenModal& report = screen_->Seen().first();
    QCOMPARE(report.className, QStringLiteral("QMessageBox"));
    QCOMPARE(report.title, QStringLiteral("Pelmora Converter"));
    QCOMPARE(report.icon, QMessageBox::Critical);
    QCOMPARE(report.text, QStringLiteral("座標系番号には 1 から 19 までの整数を指定してください."));
    // The wait cursor was off while the error box showed, so the box appeared before any run
    // began.
    QVERIFY(!report.waitCursor);
    QVERIFY(!QFile::exists(Path("out.mif")));
    QVERIFY(!QFile::exists(Path("out.mid")));
    QVERIFY(!frm_->ProgressBar1->isVisible());
    QCOMPARE(frm_->updZahyoKei->ReadPosition(), 5);
    return;
  }
  ExpectOneInformationBox();
  // MifCoordSysClause takes true for latitude/longitude, hence !plane. The whole line, with its CR
  // LF, must appear in the MIF header.
  const QByteArray clause = QByteArray::fromStdString("CoordSys " + MifCoordSysClause(!plane, zone) + "\r\n");
  QVERIFY2(ReadFile(Path("out.mif")).contains(clause), clause.constData());
}

void MainFrmTest::zoneArrows_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("press");
  QTest::addColumn<QString>("shown");

  // An empty typed value leaves the box at its starting "1".
  QTest::newRow("Up from the start") << "" << "up" << "2";
  QTest::newRow("Down at 1 stays") << "" << "down" << "1";
  QTest::newRow("Up at 19 stays") << "19" << "up" << "19";
  QTest::newRow("Up twice from 18 stops at 19") << "18" << "up up" << "19";
  QTest::newRow("Down from 19") << "19" << "down" << "18";
  QTest::newRow("Up key in the box") << "5" << "key-up" << "6";
  QTest::newRow("Down key in the box") << "5" << "key-down" << "4";
  QTest::newRow("Down key at 1 stays") << "1" << "key-down" << "1";
  // "25" is not a valid position, so Up steps from the last valid one, 1, and shows 2 instead of
  // clamping 25 to 19.
  QTest::newRow("a number outside the range steps from the last") << "25" << "up" << "2";
}

void MainFrmTest::zoneArrows() {
  QFETCH(QString, typed);
  QFETCH(QString, press);
  QFETCH(QString, shown);

  if (!typed.isEmpty()) Enter(frm_->edtZahyoKei, typed);
  auto* up = frm_->updZahyoKei->findChild<QToolButton*>(QStringLiteral("Up"));
  auto* down = frm_->updZahyoKei->findChild<QToolButton*>(QStringLiteral("Down"));
  // The focus goes to the box so that the arrow-key steps reach the up-down control through it.
  frm_->edtZahyoKei->setFocus();
  for (const QString& step : press.split(u' ')) {
    if (step == u"up") Click(up);
    if (step == u"down") Click(down);
    if (step == u"key-up") QTest::keyClick(frm_->edtZahyoKei, Qt::Key_Up);
    if (step == u"key-down") QTest::keyClick(frm_->edtZahyoKei, Qt::Key_Down);
  }
  QCOMPARE(frm_->edtZahyoKei->text(), shown);
}

// The names carry leading and trailing blanks, which a run must trim just as the enabling rule
// does.
void MainFrmTest::runThroughButton() {
  const QByteArray record = SourceRecord("9");
  const QString source = WriteFile(*dir_, "source.csv", SourceHeader() + record + "\r\n");
  Enter(frm_->edtSrcFilename, QStringLiteral("  ") + source + QStringLiteral(" "));
  Enter(frm_->edtDstFilename, Path("out.mif") + QStringLiteral("  "));
  LetLoopIdle();
  screen_->Answer(PressKey(Qt::Key_Return));
  Click(frm_->Button3);

  ExpectOneInformationBox();
  QVERIFY(!screen_->Seen().first().waitCursor);
  // The MID file holds the source record unchanged, followed by CR LF.
  QCOMPARE(ReadFile(Path("out.mid")), record + "\r\n");
  const QByteArray clause = QByteArray::fromStdString("CoordSys " + MifCoordSysClause(true, 1) + "\r\n");
  QVERIFY(ReadFile(Path("out.mif")).contains(clause));
  // The point is longitude first, then latitude, taken from the record's 139.5 and 35.5 and
  // written with eight decimals.
  QVERIFY(ReadFile(Path("out.mif")).endsWith("Point 139.50000000 35.50000000\r\n"));
  QVERIFY(!frm_->ProgressBar1->isVisible());
  // The bar is hidden after the run but keeps its last maximum and position.
  QCOMPARE(frm_->ProgressBar1->Max(), 2);
  QCOMPARE(frm_->ProgressBar1->Position(), 1);
  // The override cursor stack is empty again once the run has ended.
  QVERIFY(QApplication::overrideCursor() == nullptr);
}

void MainFrmTest::keyOnFocusedButtonRuns_data() {
  QTest::addColumn<int>("key");
  QTest::newRow("Space") << int{Qt::Key_Space};
  QTest::newRow("Enter") << int{Qt::Key_Return};
}

// Space and Return on the focused button must both start a run; the row holds the key as an int
// because the data column is an int.
void MainFrmTest::keyOnFocusedButtonRuns() {
  QFETCH(int, key);
  Enter(frm_->edtSrcFilename, WriteFile(*dir_, "source.csv", OneRecordSource("9")));
  Enter(frm_->edtDstFilename, Path("out.mif"));
  LetLoopIdle();
  frm_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(frm_.get()));
  frm_->Button3->setFocus();
  screen_->Answer(PressKey(Qt::Key_Return));
  QTest::keyClick(frm_->Button3, static_cast<Qt::Key>(key));
  ExpectOneInformationBox();
  QVERIFY(QFile::exists(Path("out.mid")));
}

void MainFrmTest::failingRunIsReported() {
  Enter(frm_->edtSrcFilename, WriteFile(*dir_, "source.csv", OneRecordSource("9")));
  // The destination folder does not exist, so the run cannot create its files and reports a bad
  // file name instead.
  Enter(frm_->edtDstFilename, Path("no-such-folder/out.mif"));
  LetLoopIdle();
  screen_->Answer(PressKey(Qt::Key_Return));
  Click(frm_->Button3);

  QCOMPARE(screen_->Seen().size(), 1);
  const TSeenModal& report = screen_->Seen().first();
  QCOMPARE(report.className, QStringLiteral("QMessageBox"));
  QCOMPARE(report.title, QStringLiteral("Pelmora Converter"));
  QCOMPARE(report.icon, QMessageBox::Critical);
  QCOMPARE(report.text, QStringLiteral("ファイル名の指定が間違っています."));
  QVERIFY(!report.waitCursor);
  QVERIFY(!report.stuck);
  QVERIFY(QApplication::overrideCursor() == nullptr);
  QVERIFY(!frm_->ProgressBar1->isVisible());

  // The program goes on: the command follows the rule again.
  LetLoopIdle();
  QVERIFY(frm_->isVisible());
  // After the failure and one idle step the window is still open, and the button follows the
  // enabling rule again.
  QVERIFY(frm_->Button3->isEnabled());
}

void MainFrmTest::informationBoxCloses_data() {
  QTest::addColumn<int>("way");
  QTest::newRow("OK") << 0;
  QTest::newRow("Enter") << 1;
  QTest::newRow("Esc") << 2;
  QTest::newRow("close box") << 3;
}

void MainFrmTest::informationBoxCloses() {
  QFETCH(int, way);
  // Indexed by the row's way: 0 clicks OK, 1 presses Return, 2 presses Esc and 3 asks the window
  // to close through its window handle.
  const TAnswer answers[] = {ClickButton(QMessageBox::Ok), PressKey(Qt::Key_Return), PressKey(Qt::Key_Escape),
                             CloseBox()};
  screen_->Answer(answers[way]);
  // Calls the completion report directly, without a run; it returns once the queued answer has
  // closed the box.
  frm_->ShowCompletion("変換しました。");
  ExpectOneInformationBox();
}

void MainFrmTest::logoOpensMakersPage() {
  TBrowser browser;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
  QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
  Click(frm_->Image1);
  // The handlers are removed before the comparison, since a failing QCOMPARE returns at once and
  // would leave them installed for later tests.
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
  QCOMPARE(browser.opened, QList<QUrl>{MakerHomepage()});
  QVERIFY(MakerHomepage().isValid());

  // With nothing on the system able to open it, nothing is shown.
  const QByteArray path = qgetenv("PATH");
  const QByteArray browserVariable = qgetenv("BROWSER");
  // PATH points at the empty test folder and BROWSER is cleared, so no program that could open the
  // address can be found.
  qputenv("PATH", dir_->path().toLocal8Bit());
  qunsetenv("BROWSER");
  Click(frm_->Image1);
  LetLoopIdle();
  qputenv("PATH", path);
  // BROWSER is set again only when it had a non-empty value before.
  if (!browserVariable.isEmpty()) qputenv("BROWSER", browserVariable);
  // An address that cannot be opened must not raise any window.
  QVERIFY(screen_->Seen().isEmpty());
  QVERIFY(frm_->isVisible());
}

// Expands to main: the application object is built first, then the suite object, and qExec runs
// every test slot. The member definitions that follow need only the class declaration above.
PELMORA_GUI_TEST_MAIN(MainFrmTest)
// A run of millions of records hands the bar a maximum beyond 16 and 24 bits; the bar
// must still show the same fill as any other bar at the same share.
void MainFrmTest::progressBeyondSixteenAndTwentyFourBits_data() {
  QTest::addColumn<qint64>("maximum");
  // 1 << 17 = 131072 needs more than 16 bits, and 1 << 25 = 33554432 needs more than 24.
  QTest::newRow("beyond 16 bits") << (qint64{1} << 17);
  QTest::newRow("beyond 24 bits") << (qint64{1} << 25);
}

void MainFrmTest::progressBeyondSixteenAndTwentyFourBits() {
  QFETCH(qint64, maximum);
  auto* bar = frm_->findChild<TProgressBar*>("ProgressBar1");
  QVERIFY(bar != nullptr);
  // Calls go through the interface that a conversion drives, not through the form's own members.
  IConversionWindow& window = *frm_;
  window.ShowProgress(4);
  window.StepProgress();
  window.StepProgress();
  // Two steps of four give the reference image of a bar exactly half full.
  const QImage half = bar->grab().toImage();

  window.ShowProgress(maximum);
  // Steps one at a time up to half of the maximum, for example 65536 calls for the 1 << 17 row.
  for (qint64 i = 0; i < maximum / 2; ++i) window.StepProgress();
  QCOMPARE(bar->Max(), static_cast<int>(maximum));
  QCOMPARE(bar->Position(), static_cast<int>(maximum / 2));
  // The grabbed images must match pixel for pixel, so a large maximum must not shift the drawn
  // fill at all.
  QCOMPARE(bar->grab().toImage(), half);
  window.HideProgress();
}

#include "MainFrmTest.moc"
