#pragma once

namespace pelmora::cli {

/// Makes an interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT, and SIGXFSZ for a file beyond the
/// size limit; on Windows Ctrl-C, Ctrl-Break and closing the console) remove the temporary and
/// placeholder files of the run under way, then end the program with 128 + the signal's
/// number (130, 143, 129, 131, 153). An interrupt that arrives once a pair is being renamed
/// into place waits: when the renames fail it ends the program then, and otherwise it is
/// kept for the caller (TRemovalList::TakeLateSignal), since the new pair is in place. SIGPIPE
/// is ignored, so that a reader that goes away costs the messages only. Never fails.
void InstallInterruptHandlers() noexcept;

/// Returns the exit code of an interrupt by `signal`, as TakeLateSignal gives it. Never fails.
int InterruptExitCode(int signal) noexcept;

/// Makes an interrupt say so on stderr, after ending a progress line there, when
/// `onTerminal`: stderr is a terminal that someone watches. Never fails.
void AnnounceInterrupts(bool onTerminal) noexcept;

/// Tells the interrupt handlers whether a progress line stands unfinished on stderr.
/// Async-signal-safe. Never fails.
void SetProgressLineOpen(bool open) noexcept;

}  // namespace pelmora::cli
