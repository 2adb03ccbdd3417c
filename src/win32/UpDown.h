#pragma once

#include <windows.h>

#include <cstdint>

// The zone selector's rules on a Win32 up-down control bound to an edit box. The control is
// created without UDS_SETBUDDYINT, so the box text is read and written here, by the same
// rules as in the Qt window; the control itself holds the position and the range.

namespace pelmora {

/// Reads the position of `updown`: the text of its buddy box becomes the position when it is
/// decimal digits naming a value within the range, else the position stays and the box keeps
/// the typed text. Returns the position. Throws std::system_error when the box cannot be read.
std::int16_t UpDownReadPosition(HWND updown);

/// Sets the position of `updown` to `value` taken as its low 16 bits with sign, held within
/// the range; the buddy box shows the new position only when it differs from the last one
/// read or set. Throws std::system_error when the box cannot be written.
void UpDownSetPosition(HWND updown, int value);

/// Steps the position of `updown` by one arrow press, up for a positive `delta`, from the
/// position the box text gives; the arrows stop at the bounds. Throws as the two above.
void UpDownStep(HWND updown, int delta);

}  // namespace pelmora
