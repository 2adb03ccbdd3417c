#pragma once

#include <QPixmap>
#include <QWidget>

namespace pelmora {

/// A horizontal progress bar drawn by the style as Qt's own bar is. A change of position
/// costs a comparison: the bar asks to be painted only when its filled part changes by a
/// pixel, and is painted with the window's next paint, from two pictures of the empty and
/// the full bar that the style draws once per size.
class TProgressBar : public QWidget {
  Q_OBJECT

public:
  /// Builds the bar with minimum 0, maximum 100 and position 0.
  explicit TProgressBar(QWidget* parent = nullptr);

  /// Returns the lower bound, 0 unless changed.
  int Min() const noexcept { return min_; }
  /// Returns the upper bound.
  int Max() const noexcept { return max_; }
  /// Returns the position, within Min..Max.
  int Position() const noexcept { return position_; }
  /// Sets the upper bound; a value below Min becomes Min. The position is clamped into the
  /// new range.
  void SetMax(int max);
  /// Sets the position; a value outside Min..Max is clamped into it.
  void SetPosition(int position);

  /// Returns the style's size for a bar.
  QSize sizeHint() const override;

protected:
  /// Draws the bar with the style's progress bar control, without text.
  void paintEvent(QPaintEvent* event) override;
  /// Measures the fill area again.
  void resizeEvent(QResizeEvent* event) override;
  /// Measures the fill area again when the style or font changes.
  void changeEvent(QEvent* event) override;

private:
  int FilledPixels(int position) const noexcept;
  void Measure();
  void DrawPictures();
  void Follow();

  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
  int contentsWidth_ = 0;
  int shownFill_ = -1;  ///< the fill in pixels last painted or asked to be painted
  QRect contents_;      ///< where the fill goes
  QPixmap empty_;       ///< the style's bar at the minimum
  QPixmap full_;        ///< the style's bar at the maximum
};

}  // namespace pelmora
