#pragma once

#include <cstdint>

#include <QWidget>

#include "WindowRules.h"

class QLineEdit;
class QToolButton;

namespace pelmora {

/// Two arrow buttons, one above the other, bound to a line edit that shows their position.
/// The position is a 16-bit signed number kept within Min..Max; the arrows and, with the
/// focus in the box, the Up and Down keys step it by one and stop at the bounds.
class TUpDown : public QWidget {
  Q_OBJECT

public:
  /// Builds the control with Min 0, Max 100 and Position 0, bound to no box yet.
  explicit TUpDown(QWidget* parent = nullptr);

  /// Binds `edit` (the associate): it shows the position and lends the arrow keys.
  void SetAssociate(QLineEdit* edit);
  /// Sets the bounds of the position; `min` must not exceed `max`. Never fails.
  void SetRange(std::int16_t min, std::int16_t max) noexcept;
  /// Returns the lower bound.
  std::int16_t Min() const noexcept { return range_.min; }
  /// Returns the upper bound.
  std::int16_t Max() const noexcept { return range_.max; }

  /// Reads the position: a box text of decimal digits naming Min..Max becomes the position;
  /// any other text leaves it as it was and stays in the box. Returns the position.
  int ReadPosition();
  /// Sets the position from `value` taken as its low 16 bits with sign, clamped to
  /// Min..Max. The box shows the new position only when it differs from the last one.
  void SetPosition(int value);

protected:
  /// Steps the position on the Up and Down keys pressed in the box.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void Step(int delta);
  void ShowPosition();

  QLineEdit* associate_ = nullptr;
  QToolButton* up_ = nullptr;
  QToolButton* down_ = nullptr;
  TUpDownRange range_;
  std::int16_t position_ = 0;
};

}  // namespace pelmora
