#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// The rules of the main window that do not depend on how a window is drawn: when the convert
// command may run, what a source browse proposes, how the zone box text becomes the zone,
// and what the error report says. Texts are the bytes the core takes (file names in the
// system's encoding) and gives (messages in the platform's text encoding).

namespace pelmora {

/// The bounds of an up-down control's position, a 16-bit signed number; `min` <= `max`.
struct TUpDownRange {
  std::int16_t min = 0;
  std::int16_t max = 100;
};

/// The bounds of the zone selector: the 19 plane rectangular zones.
inline constexpr TUpDownRange kZoneRange{1, 19};

/// Returns whether the convert command may run: the trimmed `sourceText` names an existing
/// file (not a folder) and the trimmed `destText` is not empty. Asks the file system at most
/// once. Never throws.
bool IsConvertEnabled(std::string_view sourceText, std::string_view destText) noexcept;

/// Returns the destination name proposed for the chosen source `sourceName`: the same name
/// with the extension ".mif", by the host's path rules. Throws std::bad_alloc only.
std::string ProposeDestName(std::string_view sourceName);

/// Returns the position an up-down bound to a box showing `text` has once it reads the box:
/// the number, when `text` is decimal digits naming a value within `range`; otherwise
/// `position`, whatever the text. Never throws.
std::int16_t ReadUpDownPosition(std::string_view text, std::int16_t position,
                                TUpDownRange range) noexcept;

/// Returns the position an up-down takes when a program sets it to `value`: the low 16 bits
/// of `value` read with sign, held within `range`. Never throws.
std::int16_t UpDownPositionFor(int value, TUpDownRange range) noexcept;

/// Returns the position one arrow step of `delta` (+1 up, -1 down) leads to from `position`;
/// the arrows stop at the bounds of `range` and never wrap. Never throws.
std::int16_t StepUpDownPosition(std::int16_t position, int delta, TUpDownRange range) noexcept;

/// Returns the folder a file dialog opens in for a name box showing `boxText` (untrimmed):
/// the trimmed name itself when it names a folder, else its folder part (with the last
/// separator, so that a root stays a root) when that names a folder; empty when the box holds
/// no name or no existing folder, so that the dialog keeps its own start. The folder part
/// follows the host's path rules (Windows: `\`, `/` and `:`, walked as CP932 characters).
/// Throws std::bad_alloc only.
std::string DialogStartFolder(std::string_view boxText);

/// Returns the zone a plane run takes from the zone box showing `text`: the whole number
/// 1..19 it names in decimal digits (leading zeros allowed), as the selector reads it.
/// A box that names no zone (empty, letters, full-width digits, a number outside 1..19)
/// throws EPelmoraError with the message asking for a zone, so that no run starts on a zone
/// the box does not show. Throws std::bad_alloc too.
std::int16_t PlaneRunZone(std::string_view text);

/// Returns the zone a source browse proposes for the source named `sourceText` (the text of
/// the source box, untrimmed), as an up-down position within `range`: the zone field of its
/// first record, or `position` when there is none. Throws the errors of ProposeZone.
std::int16_t ProposeZonePosition(std::string_view sourceText, std::int16_t position,
                                 TUpDownRange range);

/// Returns the text the error report shows for `failure`, in the platform's text encoding:
/// the failure's message with a full stop added when its last character compares greater
/// than "."; memory exhaustion reads as the out-of-memory text. Throws std::bad_alloc only.
std::string FailureReportText(const std::exception_ptr& failure);

}  // namespace pelmora
