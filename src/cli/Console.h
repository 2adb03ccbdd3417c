#pragma once

#include <cstdio>
#include <string_view>

namespace pelmora::cli {

/// Returns whether `stream` is an interactive terminal (a console on Windows). Never fails.
bool IsTerminal(std::FILE* stream) noexcept;

/// Writes `text`, in the platform's text encoding, to `stream` and flushes it. On a Windows
/// console the text goes through the console's wide-character output, so that Japanese shows
/// whatever the console's own code page. Never fails: once a write to `stream` is refused
/// (its reader has gone), nothing more is written to it.
void WriteText(std::FILE* stream, std::string_view text) noexcept;

}  // namespace pelmora::cli
