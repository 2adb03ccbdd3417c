#include "Signals.h"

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

#ifdef _WIN32

constexpr int kInterruptExit = 130;  // as a shell reports SIGINT
constexpr int kHangUpExit = 129;     // as a shell reports SIGHUP

[[noreturn]] void EndNow(int code) noexcept {
  TRemovalList::Instance().RemoveAll();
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

// Only unlink and _exit, both async-signal-safe, run here.
void OnSignal(int signal) {
  if (TRemovalList::Instance().DeferSignal(signal)) return;
  TRemovalList::Instance().RemoveAll();
  _exit(128 + signal);
}

void OnDeferred(int signal) {
  TRemovalList::Instance().RemoveAll();
  _exit(128 + signal);
}

#endif

}  // namespace

void InstallInterruptHandlers() noexcept {
  // The list exists before any handler may look at it.
  TRemovalList::Instance();
  SetDeferredSignalHandler(&OnDeferred);
#ifdef _WIN32
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored by whoever started us (nohup, a background shell) stays ignored.
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
#endif
}

}  // namespace pelmora::cli
