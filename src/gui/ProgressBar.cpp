#include "ProgressBar.h"

#include <algorithm>
#include <cstdint>

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

namespace pelmora {

namespace {

QStyleOptionProgressBar Option(const QWidget* bar, int min, int max, int position) {
  QStyleOptionProgressBar option;
  option.initFrom(bar);
  option.state |= QStyle::State_Horizontal;
  option.minimum = min;
  // An empty range is an empty bar, not the style's busy indicator.
  option.maximum = max > min ? max : min + 1;
  option.progress = position;
  option.textVisible = false;
  return option;
}

}  // namespace

TProgressBar::TProgressBar(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TProgressBar::SetMax(int max) {
  max_ = std::max(max, min_);
  position_ = std::clamp(position_, min_, max_);
  Follow();
}

void TProgressBar::SetPosition(int position) {
  position_ = std::clamp(position, min_, max_);
  Follow();
}

QSize TProgressBar::sizeHint() const {
  const QStyleOptionProgressBar option = Option(this, min_, max_, position_);
  return style()->sizeFromContents(QStyle::CT_ProgressBar, &option, QSize(100, 17), this);
}

void TProgressBar::paintEvent(QPaintEvent*) {
  // A window repaint during a run paints the bar too; the style's gradients and rounded
  // corners would cost more than the rest of the window, so its pictures are drawn once.
  if (empty_.isNull()) DrawPictures();
  QPainter painter(this);
  painter.drawPixmap(0, 0, empty_);
  const int fill = FilledPixels(position_);
  if (fill > 0) {
    const qreal ratio = full_.devicePixelRatio();
    const QRect part(contents_.left(), 0, fill, height());
    painter.drawPixmap(part, full_,
                       QRectF(part.left() * ratio, 0, part.width() * ratio, part.height() * ratio));
  }
  shownFill_ = fill;
}

void TProgressBar::resizeEvent(QResizeEvent* event) {
  Measure();
  QWidget::resizeEvent(event);
}

void TProgressBar::changeEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
      Measure();
      break;
    default:
      break;
  }
  QWidget::changeEvent(event);
}

int TProgressBar::FilledPixels(int position) const noexcept {
  if (max_ <= min_) return 0;
  return static_cast<int>(static_cast<std::int64_t>(position - min_) * contentsWidth_ / (max_ - min_));
}

void TProgressBar::Measure() {
  const QStyleOptionProgressBar option = Option(this, min_, max_, position_);
  contents_ = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
  contentsWidth_ = contents_.width();
  empty_ = QPixmap();
  full_ = QPixmap();
  shownFill_ = -1;
  update();
}

void TProgressBar::DrawPictures() {
  const qreal ratio = devicePixelRatioF();
  for (QPixmap* picture : {&empty_, &full_}) {
    *picture = QPixmap(size() * ratio);
    picture->setDevicePixelRatio(ratio);
    picture->fill(Qt::transparent);
    QPainter painter(picture);
    const QStyleOptionProgressBar option = Option(this, 0, 1, picture == &full_ ? 1 : 0);
    style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
  }
}

void TProgressBar::Follow() {
  // Steps happen once per record; only one that moves the edge of the fill asks for paint.
  const int fill = FilledPixels(position_);
  if (fill == shownFill_) return;
  shownFill_ = fill;
  update();
}

}  // namespace pelmora
