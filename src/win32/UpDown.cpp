/*
 * Keeps the zone's up-down control and its buddy box text in step. Reading parses the box text
 * into the control's position. Setting clamps a value and rewrites the box only on a change.
 * Stepping reads and then sets. The parsing, clamping and stepping rules come from WindowRules;
 * here only messages to the control are sent.
 */
#include "UpDown.h"

#include <commctrl.h>

#include <string>

#include "Application.h"
#include "WindowRules.h"

namespace pelmora {

namespace {

TUpDownRange RangeOf(HWND updown) {
  int min = 0;
  int max = 0;
  SendMessageA(updown, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&min), reinterpret_cast<LPARAM>(&max));
  return {static_cast<std::int16_t>(min), static_cast<std::int16_t>(max)};
}

std::int16_t PositionOf(HWND updown) {
  return static_cast<std::int16_t>(SendMessageA(updown, UDM_GETPOS32, 0, 0));
}

HWND BuddyOf(HWND updown) { return reinterpret_cast<HWND>(SendMessageA(updown, UDM_GETBUDDY, 0, 0)); }

}  // namespace

std::int16_t UpDownReadPosition(HWND updown) {
  std::int16_t position = PositionOf(updown);
  if (const HWND box = BuddyOf(updown)) {
    position = ReadUpDownPosition(WindowText(box), position, RangeOf(updown));
    SendMessageA(updown, UDM_SETPOS32, 0, position);
  }
  return position;
}

// Comparing with the control's current position keeps the box's typed text when the clamped value
// is unchanged: stepping up from a box reading "abc" at position 19 leaves "abc".
void UpDownSetPosition(HWND updown, int value) {
  const std::int16_t position = UpDownPositionFor(value, RangeOf(updown));
  if (position == PositionOf(updown)) return;
  SendMessageA(updown, UDM_SETPOS32, 0, position);
  if (const HWND box = BuddyOf(updown)) SetWindowTextBytes(box, std::to_string(position));
}

void UpDownStep(HWND updown, int delta) {
  const std::int16_t from = UpDownReadPosition(updown);
  UpDownSetPosition(updown, StepUpDownPosition(from, delta > 0 ? +1 : -1, RangeOf(updown)));
}

}  // namespace pelmora
