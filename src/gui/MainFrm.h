#pragma once

#include <cstdint>
#include <string>

#include <QUrl>
#include <QWidget>

#include "conversion.h"

class QAction;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace pelmora {

class TProgressBar;
class TUpDown;

/// Returns the maker's web page address that a click on the logo opens (a build setting).
QUrl MakerHomepage();

/// The main window: the two file names, the coordinate choice, the convert command, and
/// the window operations a conversion run reports to.
class TfrmMain : public QWidget, public IConversionWindow {
  Q_OBJECT

public:
  /// Builds the window with all its controls in their start state; it is not shown yet.
  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;

  QLabel* lblSrcFilename = nullptr;        ///< caption of the source name box
  QLineEdit* edtSrcFilename = nullptr;     ///< source file name, free text
  QLabel* lblDstFilename = nullptr;        ///< caption of the destination name box
  QLineEdit* edtDstFilename = nullptr;     ///< destination .mif file name, free text
  QGroupBox* gbxZahyo = nullptr;           ///< frame of the output coordinate choice
  QRadioButton* rdoIdoKeido = nullptr;     ///< choice: points in latitude/longitude
  QRadioButton* rdoHeimen = nullptr;       ///< choice: points in a plane rectangular zone
  QLabel* Label3 = nullptr;                ///< caption of the zone box
  QLineEdit* edtZahyoKei = nullptr;        ///< zone number box, any text
  TUpDown* updZahyoKei = nullptr;          ///< arrows bound to the zone box; holds the zone
  QPushButton* btnSrcBrowse = nullptr;     ///< opens the source dialog
  QPushButton* btnDstBrowse = nullptr;     ///< opens the destination dialog
  QPushButton* Button3 = nullptr;          ///< runs the convert command, mirroring actTrans
  QObject* ActionList1 = nullptr;          ///< holds the convert command
  QAction* actTrans = nullptr;             ///< the convert command
  QFileDialog* OpenDialog1 = nullptr;      ///< source file dialog
  QFileDialog* SaveDialog1 = nullptr;      ///< destination file dialog
  TProgressBar* ProgressBar1 = nullptr;    ///< progress of a run, hidden between runs
  QLabel* Image1 = nullptr;                ///< the maker's logo, a link to the maker's page

  /// Runs once all controls exist; does nothing.
  void FormCreate(QObject* sender);
  /// Runs when the window is shown; does nothing.
  void FormShow(QObject* sender);
  /// Runs when the window closes; does nothing, so closing ends the program.
  void FormClose(QObject* sender);
  /// Runs the conversion with the trimmed names, the radio choice and the zone as read.
  /// Throws what the run throws.
  void actTransExecute(QObject* sender);
  /// Enables the sending action exactly when the trimmed source names an existing file and
  /// the trimmed destination is not empty. Never asks more than one existence query.
  void actTransUpdate(QObject* sender);
  /// Lets the user choose the source; fills both names and proposes the zone. Throws the
  /// proposal's failure after the names are set, leaving the zone as it was.
  void btnSrcBrowseClick(QObject* sender);
  /// Lets the user choose the destination; a typed name without extension gets ".mif".
  void btnDstBrowseClick(QObject* sender);
  /// Asks the desktop to open the maker's web page; a failure is not reported.
  void Image1Click(QObject* sender);

  /// Makes the wait cursor the pointer of every window of the program.
  void BeginWait() override;
  /// Sets the bar's position to 0 and its maximum to `maximum` (held to 0..INT_MAX), then
  /// shows it.
  void ShowProgress(std::int64_t maximum) override;
  /// Sets the bar's position to its position plus one.
  void StepProgress() override;
  /// Paints the whole window at once, taking no input.
  void RepaintWindow() override;
  /// Hides the bar; its position and maximum stay.
  void HideProgress() override;
  /// Gives the pointer back its default shape.
  void EndWait() override;
  /// Shows `text` (UTF-8) in the modal box "情報" and returns when it is closed by OK,
  /// Enter, Esc or its close box.
  void ShowCompletion(const std::string& text) override;
  /// Handles every event already waiting, then returns without waiting.
  void ProcessPendingMessages() override;

protected:
  /// Places the window at the centre of its screen when it is shown.
  void showEvent(QShowEvent* event) override;
  /// Lets the window close, which ends the program.
  void closeEvent(QCloseEvent* event) override;
  /// Turns a left click on the logo into Image1Click.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void createControls();
  void createActions();
  void createDialogs();
  void createTabOrder();
  void idleStep();
};

}  // namespace pelmora
