#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "conversion.h"

namespace pelmora::cli {

/// The window operations of a run on a console: one progress line on stderr, redrawn at
/// most about ten times a second and cleared at the end, and the completion on stdout.
class TConsoleWindow : public IConversionWindow {
public:
  /// Prepares a window for the run into `destName`; `showProgress` draws the progress line,
  /// `showCompletion` prints the completion.
  TConsoleWindow(std::string destName, bool showProgress, bool showCompletion);

  void BeginWait() override {}
  void ShowProgress(std::int64_t maximum) override;
  void StepProgress() override;
  void RepaintWindow() override { Draw(false); }
  void HideProgress() override;
  void EndWait() override {}
  void ShowCompletion(const std::string& text) override;
  void ProcessPendingMessages() override {}

private:
  void Draw(bool force);

  std::string destName_;
  bool showProgress_;
  bool showCompletion_;
  std::int64_t maximum_ = 0;
  std::int64_t position_ = 0;
  std::size_t drawnWidth_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace pelmora::cli
