#include "ConsoleWindow.h"

#include <algorithm>
#include <cinttypes>

#include "Console.h"
#include "Platform.h"

namespace pelmora::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The clock is read once in this many steps, so that stepping costs next to nothing.
constexpr std::int64_t kClockStride = 4096;

}  // namespace

TConsoleWindow::TConsoleWindow(std::string destName, bool showProgress, bool showCompletion)
    : destName_(std::move(destName)), showProgress_(showProgress), showCompletion_(showCompletion) {}

void TConsoleWindow::ShowProgress(std::int64_t maximum) {
  maximum_ = maximum;
  position_ = 0;
  start_ = std::chrono::steady_clock::now();
  lastDraw_ = start_;
  Draw(true);
}

void TConsoleWindow::StepProgress() {
  ++position_;
  if (position_ % kClockStride == 0) Draw(false);
}

void TConsoleWindow::Draw(bool force) {
  if (!showProgress_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  // Records are the lines after the header.
  const std::int64_t total = std::max<std::int64_t>(maximum_ - 1, 0);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double percent = total > 0 ? 100.0 * static_cast<double>(position_) / static_cast<double>(total) : 100.0;
  const double rate = seconds > 0 ? static_cast<double>(position_) / seconds : 0.0;
  static const std::string unit = platform::PlatformText(" 件");
  char line[160];
  const int n = std::snprintf(line, sizeof line, "%" PRId64 " / %" PRId64 "%s (%.0f%%) %.0f/s",
                              position_, total, unit.c_str(), percent, rate);
  const std::size_t width = n > 0 ? static_cast<std::size_t>(n) : 0;
  std::string text = "\r";
  text.append(line, width);
  text.append(drawnWidth_ > width ? drawnWidth_ - width : 0, ' ');
  WriteText(stderr, text);
  drawnWidth_ = std::max(drawnWidth_, width);
}

void TConsoleWindow::HideProgress() {
  if (!showProgress_ || drawnWidth_ == 0) return;
  std::string blank(drawnWidth_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  WriteText(stderr, blank);
  drawnWidth_ = 0;
}

void TConsoleWindow::ShowCompletion(const std::string& text) {
  if (!showCompletion_) return;
  static const std::string unit = platform::PlatformText(" 件)");
  WriteText(stdout, text + " " + destName_ + " (" +
                        std::to_string(std::max<std::int64_t>(maximum_ - 1, 0)) + unit + "\n");
}

}  // namespace pelmora::cli
