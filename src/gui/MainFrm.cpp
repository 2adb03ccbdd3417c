#include "MainFrm.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include "Application.h"
#include "ProgressBar.h"
#include "UpDown.h"
#include "WindowRules.h"

namespace pelmora {

namespace {

constexpr int kClientWidth = 497;
constexpr int kClientHeight = 245;
constexpr int kFontPixels = 12;
const char* const kLastFileName = "pelmoraLastFileName";
const char* const kLastFilter = "pelmoraLastFilter";

std::string_view View(const QByteArray& bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// The core takes file names as the system's bytes.
QByteArray FileNameBytes(const QString& text) { return QFile::encodeName(text); }

template <typename TControl>
TControl* Place(TControl* control, const char* name, int left, int top, int width, int height) {
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(left, top, width, height);
  return control;
}

// A dialog opens with the name and filter of its last OK, not with what a cancelled use
// left in it. Before its first OK it opens in the folder of the name in `box`, when that
// names one, rather than in the working folder.
bool RunFileDialog(QFileDialog* dialog, const QLineEdit* box) {
  const QString last = dialog->property(kLastFileName).toString();
  if (last.isEmpty()) {
    const std::string folder = DialogStartFolder(View(FileNameBytes(box->text())));
    if (!folder.empty()) {
      dialog->setDirectory(QFileInfo(QFile::decodeName(QByteArray::fromStdString(folder))).absoluteFilePath());
    }
  }
  dialog->selectNameFilter(dialog->property(kLastFilter).toString());
  dialog->selectFile(last);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return false;
  dialog->setProperty(kLastFileName, dialog->selectedFiles().constFirst());
  dialog->setProperty(kLastFilter, dialog->selectedNameFilter());
  return true;
}

}  // namespace

QUrl MakerHomepage() { return QUrl(QStringLiteral(PELMORA_HOMEPAGE_URL)); }

TfrmMain::TfrmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Pelmora Converter"));
  setFixedSize(kClientWidth, kClientHeight);

  // The layout is drawn for this Japanese Gothic face, which Linux does not have.
  QFont::insertSubstitutions(QStringLiteral("ＭＳ Ｐゴシック"),
                             {QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")});
  QFont face(QStringLiteral("ＭＳ Ｐゴシック"));
  face.setPixelSize(kFontPixels);
  setFont(face);

  createControls();
  createActions();
  createDialogs();
  createTabOrder();

  // The idle step: whenever the loop has drained its queue and is about to wait.
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { Guarded([this] { idleStep(); }); });
  }
  FormCreate(this);
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::createControls() {
  lblSrcFilename = Place(new QLabel(QStringLiteral("変換元の街区レベル位置参照情報ファイル名:"), this),
                         "lblSrcFilename", 8, 8, 232, 12);
  edtSrcFilename = Place(new QLineEdit(this), "edtSrcFilename", 8, 24, 385, 20);
  lblDstFilename =
      Place(new QLabel(QStringLiteral("変換後のMIFファイル名:"), this), "lblDstFilename", 8, 64, 122, 12);
  edtDstFilename = Place(new QLineEdit(this), "edtDstFilename", 8, 80, 385, 20);
  gbxZahyo = Place(new QGroupBox(QStringLiteral("出力座標の設定"), this), "gbxZahyo", 8, 112, 385, 105);
  rdoIdoKeido =
      Place(new QRadioButton(QStringLiteral("緯度経度で出力する。"), gbxZahyo), "rdoIdoKeido", 16, 24, 361, 17);
  rdoHeimen = Place(new QRadioButton(QStringLiteral("平面直角座標系で出力する。"), gbxZahyo), "rdoHeimen",
                    16, 48, 361, 17);
  Label3 = Place(new QLabel(QStringLiteral("座標系:"), gbxZahyo), "Label3", 40, 72, 38, 20);
  edtZahyoKei = Place(new QLineEdit(gbxZahyo), "edtZahyoKei", 88, 72, 33, 20);
  updZahyoKei = Place(new TUpDown(gbxZahyo), "updZahyoKei", 121, 72, 16, 20);
  btnSrcBrowse = Place(new QPushButton(QStringLiteral("参照..."), this), "btnSrcBrowse", 400, 24, 89, 21);
  btnDstBrowse = Place(new QPushButton(QStringLiteral("参照..."), this), "btnDstBrowse", 400, 80, 89, 21);
  Button3 = Place(new QPushButton(this), "Button3", 400, 120, 89, 21);
  ProgressBar1 = Place(new TProgressBar(this), "ProgressBar1", 8, 224, 481, 17);
  Image1 = Place(new QLabel(this), "Image1", 400, 185, 88, 31);

  for (QLabel* label : {lblSrcFilename, lblDstFilename}) label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label3->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  rdoIdoKeido->setChecked(true);
  // Only the selected radio button is a tab stop; the arrow keys still move between them.
  auto followSelection = [this] {
    for (QRadioButton* radio : {rdoIdoKeido, rdoHeimen}) {
      radio->setFocusPolicy(radio->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    }
  };
  followSelection();
  connect(rdoIdoKeido, &QRadioButton::toggled, this, followSelection);

  edtZahyoKei->setText(QStringLiteral("1"));
  updZahyoKei->SetRange(1, 19);
  updZahyoKei->SetAssociate(edtZahyoKei);
  updZahyoKei->SetPosition(1);

  // Enter presses the button that has the focus, as Space does; no button is the default.
  for (QPushButton* button : {btnSrcBrowse, btnDstBrowse, Button3}) button->setAutoDefault(true);

  ProgressBar1->hide();

  Image1->setPixmap(QPixmap(QStringLiteral(":/pelmora/logo.png")));
  Image1->setCursor(Qt::PointingHandCursor);
  Image1->installEventFilter(this);

  connect(btnSrcBrowse, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnSrcBrowseClick(btnSrcBrowse); }); });
  connect(btnDstBrowse, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnDstBrowseClick(btnDstBrowse); }); });
}

void TfrmMain::createActions() {
  ActionList1 = new QObject(this);
  ActionList1->setObjectName(QStringLiteral("ActionList1"));
  actTrans = new QAction(QStringLiteral("変換"), ActionList1);
  actTrans->setObjectName(QStringLiteral("actTrans"));

  auto mirror = [this] {
    Button3->setText(actTrans->text());
    Button3->setEnabled(actTrans->isEnabled());
  };
  mirror();
  connect(actTrans, &QAction::changed, this, mirror);
  connect(actTrans, &QAction::triggered, this, [this] { Guarded([this] { actTransExecute(actTrans); }); });
  // The rule is evaluated again right before the command runs: the file may be gone since
  // the last idle step.
  connect(Button3, &QPushButton::clicked, this, [this] {
    Guarded([this] {
      actTransUpdate(actTrans);
      if (actTrans->isEnabled()) actTrans->trigger();
    });
  });
}

void TfrmMain::createDialogs() {
  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  // A typed name of a file that does not exist is accepted; the proposal then reports it.
  OpenDialog1->setFileMode(QFileDialog::AnyFile);
  // The publisher's downloads are zip archives, which the run reads as they come.
  OpenDialog1->setNameFilters({QStringLiteral("位置参照情報 (*.csv *.zip)"), QStringLiteral("CSVファイル (*.csv)"),
                               QStringLiteral("すべてのファイル (*)")});

  SaveDialog1 = new QFileDialog(this);
  SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
  SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog1->setFileMode(QFileDialog::AnyFile);
  SaveDialog1->setDefaultSuffix(QStringLiteral("mif"));
  SaveDialog1->setNameFilters({QStringLiteral("MIFファイル (*.mif)"), QStringLiteral("すべてのファイル (*)")});

  for (QFileDialog* dialog : {OpenDialog1, SaveDialog1}) {
    // Qt's own dialog on every desktop, so that it behaves the same everywhere.
    dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    dialog->setProperty(kLastFilter, dialog->nameFilters().constFirst());
  }
}

void TfrmMain::createTabOrder() {
  QWidget::setTabOrder(edtSrcFilename, btnSrcBrowse);
  QWidget::setTabOrder(btnSrcBrowse, edtDstFilename);
  QWidget::setTabOrder(edtDstFilename, btnDstBrowse);
  QWidget::setTabOrder(btnDstBrowse, rdoIdoKeido);
  QWidget::setTabOrder(rdoIdoKeido, rdoHeimen);
  QWidget::setTabOrder(rdoHeimen, edtZahyoKei);
  QWidget::setTabOrder(edtZahyoKei, Button3);
}

void TfrmMain::idleStep() {
  // Like the loop's own action updates: only for a window the user can act on, so never
  // while a dialog or message box is open.
  if (!isVisible() || !isEnabled() || QApplication::activeModalWidget() != nullptr) return;
  if (Button3->isVisible()) actTransUpdate(actTrans);
}

void TfrmMain::FormCreate(QObject*) {}

void TfrmMain::FormShow(QObject*) {}

void TfrmMain::FormClose(QObject*) {}

void TfrmMain::actTransExecute(QObject*) {
  const QByteArray source = FileNameBytes(edtSrcFilename->text());
  const QByteArray dest = FileNameBytes(edtDstFilename->text());
  const TCoordMode mode = rdoIdoKeido->isChecked() ? cmLatLong : cmPlane;
  int zone = updZahyoKei->ReadPosition();
  // A plane run never takes a zone the box does not show.
  if (mode == cmPlane) zone = PlaneRunZone(View(edtZahyoKei->text().toUtf8()));
  RunConversion(TrimName(View(source)), TrimName(View(dest)), mode, zone, *this);
}

void TfrmMain::actTransUpdate(QObject* sender) {
  auto* action = qobject_cast<QAction*>(sender);
  if (action == nullptr) return;
  const QByteArray source = FileNameBytes(edtSrcFilename->text());
  const QByteArray dest = FileNameBytes(edtDstFilename->text());
  const bool enabled = IsConvertEnabled(View(source), View(dest));
  if (action->isEnabled() != enabled) action->setEnabled(enabled);
}

void TfrmMain::btnSrcBrowseClick(QObject*) {
  if (!RunFileDialog(OpenDialog1, edtSrcFilename)) return;
  const QString chosen = OpenDialog1->selectedFiles().constFirst();
  edtSrcFilename->setText(chosen);
  edtDstFilename->setText(
      QFile::decodeName(QByteArray::fromStdString(ProposeDestName(View(FileNameBytes(chosen))))));
  const QByteArray source = FileNameBytes(edtSrcFilename->text());
  const int position = updZahyoKei->ReadPosition();
  updZahyoKei->SetPosition(
      ProposeZonePosition(View(source), static_cast<std::int16_t>(position), kZoneRange));
}

void TfrmMain::btnDstBrowseClick(QObject*) {
  if (!RunFileDialog(SaveDialog1, edtDstFilename)) return;
  edtDstFilename->setText(SaveDialog1->selectedFiles().constFirst());
}

void TfrmMain::Image1Click(QObject*) { QDesktopServices::openUrl(MakerHomepage()); }

void TfrmMain::BeginWait() { QApplication::setOverrideCursor(Qt::WaitCursor); }

void TfrmMain::ShowProgress(std::int64_t maximum) {
  ProgressBar1->SetPosition(0);
  ProgressBar1->SetMax(static_cast<int>(std::clamp<std::int64_t>(maximum, 0, std::numeric_limits<int>::max())));
  ProgressBar1->show();
}

void TfrmMain::StepProgress() { ProgressBar1->SetPosition(ProgressBar1->Position() + 1); }

void TfrmMain::RepaintWindow() { repaint(); }

void TfrmMain::HideProgress() { ProgressBar1->hide(); }

void TfrmMain::EndWait() {
  if (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
}

void TfrmMain::ShowCompletion(const std::string& text) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("情報"), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
}

void TfrmMain::ProcessPendingMessages() { QCoreApplication::processEvents(); }

void TfrmMain::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) {
    Guarded([this] {
      if (const QScreen* target = screen()) {
        const QRect area = target->geometry();
        const QRect frame = frameGeometry();
        move(area.left() + std::max(0, (area.width() - frame.width()) / 2),
             area.top() + std::max(0, (area.height() - frame.height()) / 2));
      }
      FormShow(this);
    });
  }
  QWidget::showEvent(event);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  Guarded([this] { FormClose(this); });
  QWidget::closeEvent(event);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  // A click is a left press and release over the picture, as for a push button.
  if (watched == Image1 && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && Image1->rect().contains(mouse->position().toPoint())) {
      Guarded([this] { Image1Click(Image1); });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace pelmora
