#include "UpDown.h"

#include <algorithm>

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include "Application.h"

namespace pelmora {

namespace {

constexpr int kWidth = 16;
constexpr int kHeight = 20;

// Parses a text made of decimal digits only; anything else, or a value beyond `limit`,
// gives -1. Leading zeros are digits like any other.
int DecimalValue(const QString& text, int limit) {
  if (text.isEmpty()) return -1;
  int value = 0;
  for (const QChar c : text) {
    if (c < u'0' || c > u'9') return -1;
    value = value * 10 + (c.unicode() - u'0');
    if (value > limit) return -1;
  }
  return value;
}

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
  down_->setGeometry(0, kHeight / 2, kWidth, kHeight - kHeight / 2);
  connect(up_, &QToolButton::clicked, this, [this] { Guarded([this] { Step(+1); }); });
  connect(down_, &QToolButton::clicked, this, [this] { Guarded([this] { Step(-1); }); });
}

void TUpDown::SetAssociate(QLineEdit* edit) {
  if (associate_ != nullptr) associate_->removeEventFilter(this);
  associate_ = edit;
  if (associate_ != nullptr) {
    associate_->installEventFilter(this);
    ShowPosition();
  }
}

void TUpDown::SetRange(std::int16_t min, std::int16_t max) noexcept {
  min_ = min;
  max_ = max;
  position_ = std::clamp(position_, min_, max_);
}

int TUpDown::ReadPosition() {
  if (associate_ != nullptr) {
    const int value = DecimalValue(associate_->text(), max_);
    if (value >= min_) position_ = static_cast<std::int16_t>(value);
  }
  return position_;
}

void TUpDown::SetPosition(int value) {
  // The position is a 16-bit number: the low half of `value` is read with its sign.
  const auto low = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned>(value) & 0xFFFFu));
  const std::int16_t clamped = std::clamp(low, min_, max_);
  if (clamped == position_) return;
  position_ = clamped;
  ShowPosition();
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
  if (watched == associate_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      Guarded([this, key] { Step(key == Qt::Key_Up ? +1 : -1); });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TUpDown::Step(int delta) {
  // A text typed since the last step counts as the starting point when it is valid.
  const int from = ReadPosition();
  SetPosition(std::clamp(from + delta, int{min_}, int{max_}));
}

void TUpDown::ShowPosition() {
  if (associate_ != nullptr) associate_->setText(QString::number(position_));
}

}  // namespace pelmora
