#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace pelmora::cli {

/// Returns whether `stream` is an interactive terminal (a console on Windows). Never fails.
bool IsTerminal(std::FILE* stream) noexcept;

/// Returns the columns of the terminal (on Windows the console's screen buffer) that
/// `stream` writes to, or 0 when it is none or does not say. Never fails.
std::size_t TerminalColumns(std::FILE* stream) noexcept;

/// Writes `text`, in the platform's text encoding, to `stream` and flushes it. A progress
/// line on stderr is cleared first when the text goes to stderr or to a terminal, so that
/// the text starts a line of its own. On a Windows console the text goes through the
/// console's wide-character output, so that Japanese shows whatever the console's own code
/// page. Never fails: once a write to `stream` is refused (its reader has gone), nothing
/// more is written to it.
void WriteText(std::FILE* stream, std::string_view text) noexcept;

/// Draws `line`, which takes `columns` columns, as the progress line on stderr in place of
/// the one drawn before, from the line's start and without ending it. Never fails.
void DrawProgressLine(std::string_view line, std::size_t columns) noexcept;

/// Blanks the progress line and leaves the cursor at its start; nothing when none is drawn.
/// Never fails.
void ClearProgressLine() noexcept;

}  // namespace pelmora::cli
