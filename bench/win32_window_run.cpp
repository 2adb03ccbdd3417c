// Where the Win32 window's run spends its time: one run of SOURCE into DEST reported to the
// real main window (shown, painting for real), with the time of each window operation summed
// up, then the same run reported to a window that does nothing. Under Wine:
//
//   wine pelmora_bench_win32_window.exe SOURCE DEST
//
// prints one line per kind of call (count and seconds) and the two runs' wall times. The
// completion box is not shown: the run ends where the user would see it.

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "Application.h"
#include "MainFrm.h"
#include "NullWindow.h"
#include "conversion.h"

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::duration span) { return std::chrono::duration<double>(span).count(); }

struct TTally {
  long long calls = 0;
  TClock::duration spent{};
};

// Hands every operation to the main window and times it; the completion box is left out.
class TTimedWindow : public pelmora::IConversionWindow {
public:
  explicit TTimedWindow(pelmora::TfrmMain& frm) : frm_(frm) {}

  void BeginWait() override { Time(wait_, [this] { frm_.BeginWait(); }); }
  void ShowProgress(std::int64_t maximum) override { Time(show_, [&] { frm_.ShowProgress(maximum); }); }
  void StepProgress() override { Time(step_, [this] { frm_.StepProgress(); }); }
  void RepaintWindow() override { Time(repaint_, [this] { frm_.RepaintWindow(); }); }
  void HideProgress() override { Time(hide_, [this] { frm_.HideProgress(); }); }
  void EndWait() override { Time(wait_, [this] { frm_.EndWait(); }); }
  void ShowCompletion(const std::string&) override { completed_ = TClock::now(); }
  void ProcessPendingMessages() override { Time(pending_, [this] { frm_.ProcessPendingMessages(); }); }

  void Print(TClock::duration total) const {
    const auto line = [](const char* what, const TTally& tally) {
      std::printf("  %-24s %9lld calls %8.3f s\n", what, tally.calls, Seconds(tally.spent));
    };
    line("StepProgress", step_);
    line("RepaintWindow", repaint_);
    line("Show/HideProgress", TTally{show_.calls + hide_.calls, show_.spent + hide_.spent});
    line("cursor, pending messages", TTally{wait_.calls + pending_.calls, wait_.spent + pending_.spent});
    const auto window = step_.spent + repaint_.spent + show_.spent + hide_.spent + wait_.spent + pending_.spent;
    std::printf("  %-24s %15s %8.3f s\n", "the rest (load, format, write)", "", Seconds(total - window));
  }

private:
  template <typename TCall>
  static void Time(TTally& tally, TCall&& call) {
    const auto start = TClock::now();
    call();
    tally.spent += TClock::now() - start;
    ++tally.calls;
  }

  pelmora::TfrmMain& frm_;
  TTally step_, repaint_, show_, hide_, wait_, pending_;
  TClock::time_point completed_{};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: pelmora_bench_win32_window SOURCE DEST\n", stderr);
    return 2;
  }
  try {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    pelmora::TfrmMain frm(GetModuleHandleA(nullptr));
    frm.Show();
    pelmora::DispatchQueuedMessages(frm.Handle);

    TTimedWindow timed(frm);
    auto start = TClock::now();
    pelmora::RunConversion(argv[1], argv[2], pelmora::cmLatLong, 1, timed);
    const auto windowRun = TClock::now() - start;
    std::printf("run reported to the main window: %.3f s\n", Seconds(windowRun));
    timed.Print(windowRun);

    pelmora::bench::TNullWindow null;
    start = TClock::now();
    pelmora::RunConversion(argv[1], argv[2], pelmora::cmLatLong, 1, null);
    std::printf("run reported to a do-nothing window: %.3f s\n", Seconds(TClock::now() - start));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
