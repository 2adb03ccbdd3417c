#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmora {

// Every text the converter shows, in the platform's text encoding (UTF-8 on POSIX).
// Each is converted from its source form once, on first use, never per record.

/// Returns the completion text of a run.
const std::string& MsgConverted();
/// Returns the out-of-memory text.
const std::string& MsgOutOfMemory();
/// Returns the not-a-floating-point-number text with `text` in its place.
std::string MsgNotFloat(std::string_view text);
/// Returns the cannot-open text for the absolute `fileName` and the system's `reason`.
std::string MsgCannotOpen(std::string_view fileName, std::string_view reason);
/// Returns the text of a source refused for a NUL byte: the absolute `fileName` and the
/// 1-based `line` of its first NUL.
std::string MsgNulInSource(std::string_view fileName, std::size_t line);
/// Returns the text of a UTF-8 source refused for a byte sequence that is no UTF-8: the
/// absolute `fileName` and the 1-based `line` it is on.
std::string MsgInvalidUtf8(std::string_view fileName, std::size_t line);
/// Returns the text of a UTF-8 source refused for a character without a code page 932 form:
/// the absolute `fileName`, the 1-based `line` and the character's `codePoint` ("U+XXXX").
std::string MsgNoCp932Form(std::string_view fileName, std::size_t line, std::string_view codePoint);
/// Returns the text of a plane run refused for a district-level source, which has no plane
/// coordinates, for `fileName` as it was given.
std::string MsgDistrictHasNoPlane(std::string_view fileName);
/// Returns the text of a source that changed while it was read, for the absolute `fileName`.
std::string MsgSourceChanged(std::string_view fileName);
/// Returns the input/output error text of `errorCode`, by the original platform's table.
std::string MsgInOutError(int errorCode);
/// Returns the general input/output error text with `errorCode` in it, whatever the code.
std::string MsgInOutGeneral(int errorCode);

}  // namespace pelmora
