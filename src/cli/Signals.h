#pragma once

namespace pelmora::cli {

/// Makes an interrupt (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C, Ctrl-Break and closing
/// the console) remove the temporary and placeholder files of the run under way, then end
/// the program with 128 + the signal's number (130, 143, 129). An interrupt that arrives
/// while a pair is being renamed into place waits until both renames are done. Never fails.
void InstallInterruptHandlers() noexcept;

}  // namespace pelmora::cli
