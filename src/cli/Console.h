#pragma once

#include <cstdio>

namespace pelmora::cli {

/// Returns whether `stream` is an interactive terminal (a console on Windows). Never fails.
bool IsTerminal(std::FILE* stream) noexcept;

}  // namespace pelmora::cli
