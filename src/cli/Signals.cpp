#include "Signals.h"

#include <atomic>

#include "batch.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace pelmora::cli {

namespace {

std::atomic<bool> announce{false};
std::atomic<bool> progressLineOpen{false};

#ifdef _WIN32

constexpr int kInterruptExit = 130;  // as a shell reports SIGINT
constexpr int kHangUpExit = 129;     // as a shell reports SIGHUP

// The console takes wide text whatever its code page.
constexpr wchar_t kInterrupted[] = L"pelmora-convert: \u4e2d\u65ad\u3057\u307e\u3057\u305f\n";  // 中断しました

void Announce() noexcept {
  if (!announce.load()) return;
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (progressLineOpen.load()) WriteConsoleW(console, L"\n", 1, &written, nullptr);
  WriteConsoleW(console, kInterrupted, static_cast<DWORD>(sizeof kInterrupted / sizeof kInterrupted[0] - 1),
                &written, nullptr);
}

[[noreturn]] void EndNow(int code) noexcept {
  TRemovalList::Instance().RemoveAll();
  if (code == kInterruptExit) Announce();
  // The handler runs on a thread of its own while the run goes on: nothing of the run may be
  // unwound or flushed on the way out.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  for (;;) Sleep(INFINITE);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  const int code = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? kInterruptExit : kHangUpExit;
  if (TRemovalList::Instance().DeferSignal(code)) {
    // The renames end soon; closing the console would not wait for them.
    while (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
    return TRUE;
  }
  EndNow(code);
}

void OnDeferred(int code) { EndNow(code); }

#else

// Written as it stands: a handler may not convert or allocate.
constexpr char kInterrupted[] = "pelmora-convert: 中断しました\n";

constexpr int kCleanedUpSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};

// Only write, unlink and _exit, all async-signal-safe, run here.
[[noreturn]] void EndNow(int signal) noexcept {
  TRemovalList::Instance().RemoveAll();
  // A size limit or a hang-up is no interrupt by the one at the terminal.
  if (announce.load() && signal != SIGXFSZ && signal != SIGHUP) {
    if (progressLineOpen.load()) (void)!write(STDERR_FILENO, "\n", 1);
    (void)!write(STDERR_FILENO, kInterrupted, sizeof kInterrupted - 1);
  }
  _exit(128 + signal);
}

void OnSignal(int signal) {
  if (TRemovalList::Instance().DeferSignal(signal)) return;
  EndNow(signal);
}

void OnDeferred(int signal) { EndNow(signal); }

#endif

}  // namespace

void InstallInterruptHandlers() noexcept {
  // The list exists before any handler may look at it.
  TRemovalList::Instance();
  SetDeferredSignalHandler(&OnDeferred);
#ifdef _WIN32
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
#else
  // A closed stdout or stderr fails the writes to it instead of ending the conversions.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : kCleanedUpSignals) sigaddset(&action.sa_mask, signal);
  for (const int signal : kCleanedUpSignals) {
    // A signal ignored by whoever started us (nohup, a background shell) stays ignored.
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
#endif
}

int InterruptExitCode(int signal) noexcept {
#ifdef _WIN32
  return signal;  // the console's events are kept as their exit codes
#else
  return 128 + signal;
#endif
}

void AnnounceInterrupts(bool onTerminal) noexcept { announce.store(onTerminal); }

void SetProgressLineOpen(bool open) noexcept { progressLineOpen.store(open); }

}  // namespace pelmora::cli
