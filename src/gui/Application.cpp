#include "Application.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>

#include "WindowRules.h"

namespace pelmora {

namespace {

QIcon ApplicationIcon() {
  QIcon icon;
  icon.addFile(QStringLiteral(":/pelmora/pelmora-16.png"), QSize(16, 16));
  icon.addFile(QStringLiteral(":/pelmora/pelmora-32.png"), QSize(32, 32));
  return icon;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(Title());
  setApplicationVersion(FileVersion());
  setDesktopFileName(QStringLiteral("example.pelmora.Converter"));
  setWindowIcon(ApplicationIcon());

  // Qt's dialogs and buttons in the user's language; without the translation they stay in
  // English, which is no reason not to start.
  qtTranslator_ = std::make_unique<QTranslator>();
  if (qtTranslator_->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    installTranslator(qtTranslator_.get());
  }

  // Qt's file dialog keeps its last folder and view in the user's settings and reads them
  // back at the next start; the program stores nothing, so that goes to a folder of this
  // run only.
  qtStateDir_ = std::make_unique<QTemporaryDir>();
  if (qtStateDir_->isValid()) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qtStateDir_->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qtStateDir_->path());
  }
}

TApplication::~TApplication() = default;

QString TApplication::Title() { return QStringLiteral("Pelmora Converter"); }

QString TApplication::FileVersion() { return QStringLiteral(PELMORA_FILE_VERSION); }

QString TApplication::ProductVersion() { return QStringLiteral(PELMORA_PRODUCT_VERSION); }

QString TApplication::ErrorReportMessage(const std::exception_ptr& failure) {
  return QString::fromStdString(FailureReportText(failure));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool result = false;
  ++delivering_;
  try {
    result = QApplication::notify(receiver, event);
  } catch (...) {
    if (!pending_) pending_ = std::current_exception();
  }
  --delivering_;
  if (pending_) ReportPending();
  return result;
}

void TApplication::HandleException(std::exception_ptr failure) noexcept {
  if (!pending_) pending_ = std::move(failure);
  if (delivering_ == 0) {
    // Outside any delivery (the idle step) there is no event to finish first: the report
    // comes from the loop, as its next event.
    try {
      QMetaObject::invokeMethod(this, [this] { ReportPending(); }, Qt::QueuedConnection);
    } catch (...) {
      // Kept: the next delivery that ends reports it.
    }
  }
}

void TApplication::ReportPending() noexcept {
  const std::exception_ptr failure = std::exchange(pending_, nullptr);
  if (!failure) return;
  try {
    ShowErrorReport(failure);
  } catch (...) {
    // Nothing is left to show a failure of the report itself with.
  }
}

void ShowErrorReport(const std::exception_ptr& failure) {
  QMessageBox box(QMessageBox::Critical, TApplication::Title(),
                  TApplication::ErrorReportMessage(failure), QMessageBox::Ok);
  box.exec();
}

}  // namespace pelmora
