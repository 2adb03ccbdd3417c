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
  QPainter painter(this);
  const QStyleOptionProgressBar option = Option(this, min_, max_, position_);
  style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
  shownFill_ = FilledPixels(position_);
}

void TProgressBar::resizeEvent(QResizeEvent* event) {
  Measure();
  QWidget::resizeEvent(event);
}

void TProgressBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) Measure();
  QWidget::changeEvent(event);
}

int TProgressBar::FilledPixels(int position) const noexcept {
  if (max_ <= min_) return 0;
  return static_cast<int>(static_cast<std::int64_t>(position - min_) * contentsWidth_ / (max_ - min_));
}

void TProgressBar::Measure() {
  const QStyleOptionProgressBar option = Option(this, min_, max_, position_);
  contentsWidth_ = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this).width();
  shownFill_ = -1;
  update();
}

void TProgressBar::Follow() {
  // Steps happen once per record; only one that moves the edge of the fill asks for paint.
  const int fill = FilledPixels(position_);
  if (fill == shownFill_) return;
  shownFill_ = fill;
  update();
}

}  // namespace pelmora
