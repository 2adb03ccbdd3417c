/*
 * Stacks two arrow buttons in a 16 x 20 widget that step a 16-bit position and show it in a bound
 * line edit. Button clicks and the Up and Down keys, caught by an event filter on the edit, both
 * go through Step. Step first rereads the edit's text, then passes the stepped value to
 * SetPosition, which writes the box only when the value changes. Each step runs inside Guarded, so
 * a thrown failure ends in the error report.
 */
#include "UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include "Application.h"

namespace pelmora {

namespace {

constexpr int kWidth = 16;
constexpr int kHeight = 20;

}  // namespace

TUpDown::TUpDown(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  resize(kWidth, kHeight);
  up_ = new QToolButton(this);
  up_->setObjectName(QStringLiteral("Up"));
  down_ = new QToolButton(this);
  down_->setObjectName(QStringLiteral("Down"));
  for (QToolButton* button : {up_, down_}) {
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRepeat(true);
    button->setArrowType(button == up_ ? Qt::UpArrow : Qt::DownArrow);
    button->setIconSize(QSize(7, 4));
  }
  up_->setGeometry(0, 0, kWidth, kHeight / 2);
  // The lower button takes any odd pixel of the height; at 20 both halves are 10.
  down_->setGeometry(0, kHeight / 2, kWidth, kHeight - kHeight / 2);
  connect(up_, &QToolButton::clicked, this, [this] { Guarded([this] { Step(+1); }); });
  connect(down_, &QToolButton::clicked, this, [this] { Guarded([this] { Step(-1); }); });
}

void TUpDown::SetAssociate(QLineEdit* edit) {
  // Without this, the old box would keep stepping this control on arrow keys.
  if (associate_ != nullptr) associate_->removeEventFilter(this);
  associate_ = edit;
  if (associate_ != nullptr) {
    associate_->installEventFilter(this);
    ShowPosition();
  }
}

void TUpDown::SetRange(std::int16_t min, std::int16_t max) noexcept {
  range_ = {min, max};
  position_ = UpDownPositionFor(position_, range_);
}

int TUpDown::ReadPosition() {
  if (associate_ != nullptr) {
    const QByteArray text = associate_->text().toUtf8();
    position_ = ReadUpDownPosition({text.constData(), static_cast<std::size_t>(text.size())}, position_, range_);
  }
  return position_;
}

void TUpDown::SetPosition(int value) {
  const std::int16_t clamped = UpDownPositionFor(value, range_);
  // At a bound the position stays put, so the box keeps whatever text the user typed.
  if (clamped == position_) return;
  position_ = clamped;
  ShowPosition();
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
  if (watched == associate_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      Guarded([this, key] { Step(key == Qt::Key_Up ? +1 : -1); });
      // Consuming the key keeps the edit from acting on it as well.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TUpDown::Step(int delta) {
  // A text typed since the last step counts as the starting point when it is valid.
  const int from = ReadPosition();
  // The cast cannot lose bits, since ReadPosition returns position_, already 16-bit.
  SetPosition(StepUpDownPosition(static_cast<std::int16_t>(from), delta, range_));
}

void TUpDown::ShowPosition() {
  if (associate_ != nullptr) associate_->setText(QString::number(position_));
}

}  // namespace pelmora
