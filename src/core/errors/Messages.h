#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

namespace platform {
/// Returns `utf8` in the platform's text encoding: unchanged on POSIX, the ANSI code page on
/// Windows. Throws std::bad_alloc only.
std::string PlatformText(std::string_view utf8);
}  // namespace platform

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
/// Returns the text of a source refused because its header holds the publisher's names
/// `names` (platform text, joined) elsewhere than the publisher puts them, and cannot be read
/// by name either, for `fileName` as it is named in messages.
std::string MsgHeaderMisplaced(std::string_view fileName, std::string_view names);
/// Returns the text of a source that changed while it was read, for the absolute `fileName`.
std::string MsgSourceChanged(std::string_view fileName);
/// Returns the text of a zip archive that is truncated or whose directory does not hold, for
/// its absolute `archiveName`.
std::string MsgArchiveCorrupt(std::string_view archiveName);
/// Returns the text of a zip archive split over several files.
std::string MsgArchiveSplit(std::string_view archiveName);
/// Returns the text of a zip archive that holds no CSV entry.
std::string MsgArchiveNoCsv(std::string_view archiveName);
/// Returns the text of a zip archive that holds `count` CSV entries where one is read; the
/// first of `entryNames` (at most five are shown) follow it.
std::string MsgArchiveSeveralCsv(std::string_view archiveName, const std::vector<std::string>& entryNames,
                                 std::size_t count);
/// Returns the text of an archive that no longer holds the entry `entryName`.
std::string MsgArchiveNoEntry(std::string_view archiveName, std::string_view entryName);
/// Returns the text of an encrypted entry, for the entry's `displayName`.
std::string MsgEntryEncrypted(std::string_view displayName);
/// Returns the text of an entry compressed by `method`, which is not read.
std::string MsgEntryMethod(std::string_view displayName, int method);
/// Returns the text of an entry whose text does not give the CRC-32 of the directory.
std::string MsgEntryCrc(std::string_view displayName);
/// Returns the text of an entry whose text is not the `declared` length of the directory.
std::string MsgEntrySize(std::string_view displayName, std::uint64_t declared);
/// Returns the text of an entry whose text goes on past the `declared` length.
std::string MsgEntryTooLong(std::string_view displayName, std::uint64_t declared);
/// Returns the input/output error text of `errorCode`, by the original platform's table.
std::string MsgInOutError(int errorCode);
/// Returns the general input/output error text with `errorCode` in it, whatever the code.
std::string MsgInOutGeneral(int errorCode);

}  // namespace pelmora
