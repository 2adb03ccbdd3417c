#pragma once

#include <exception>
#include <memory>

#include <QApplication>
#include <QString>

class QTemporaryDir;
class QTranslator;

namespace pelmora {

/// The application object: its title, versions and icon, and the error report that every
/// failure escaping a handler ends in, after which the message loop goes on.
class TApplication : public QApplication {
  Q_OBJECT

public:
  /// Sets up the application with Qt's standard arguments, the title "Pelmora Converter"
  /// and the icon. Qt's own texts (the file dialogs, the standard buttons) speak the system
  /// locale's language when Qt's translations for it are installed. Qt's own stored state is
  /// kept in a private folder removed at the end.
  TApplication(int& argc, char** argv);
  /// Removes the private folder of Qt's stored state.
  ~TApplication() override;

  /// Returns the application title; it is also the caption of the error report.
  static QString Title();
  /// Returns the file version, "0.3.0.0".
  static QString FileVersion();
  /// Returns the product version, "0.3.0.0", the same.
  static QString ProductVersion();

  /// Returns the text the error report shows for `failure`: its message with the full-stop
  /// rule applied; memory exhaustion reads as the out-of-memory text.
  static QString ErrorReportMessage(const std::exception_ptr& failure);

  /// Delivers `event`; a failure that escapes its handlers is shown in the error report
  /// once the delivery is over.
  bool notify(QObject* receiver, QEvent* event) override;

  /// Takes a failure caught at the edge of a handler. It is reported when the event being
  /// delivered is done, or from the message loop when no event is being delivered.
  void HandleException(std::exception_ptr failure) noexcept;

private:
  void ReportPending() noexcept;

  std::exception_ptr pending_;
  int delivering_ = 0;
  std::unique_ptr<QTemporaryDir> qtStateDir_;
  std::unique_ptr<QTranslator> qtTranslator_;
};

/// Shows the error report for `failure`: a modal critical message box captioned with the
/// application title. Returns when the user closes it.
void ShowErrorReport(const std::exception_ptr& failure);

/// Runs `handler`. A failure that escapes it goes to the application's error report instead
/// of on into Qt, which must never see an exception leave a slot.
template <typename THandler>
void Guarded(THandler&& handler) noexcept {
  try {
    handler();
  } catch (...) {
    if (auto* app = qobject_cast<TApplication*>(QCoreApplication::instance())) {
      app->HandleException(std::current_exception());
    } else {
      try {
        ShowErrorReport(std::current_exception());
      } catch (...) {
      }
    }
  }
}

}  // namespace pelmora
