#include "ConsoleWindow.h"

#include <algorithm>
#include <cinttypes>

#include "Console.h"
#include "Platform.h"
#include "Signals.h"

namespace pelmora::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The clock is read once in this many steps, so that stepping costs next to nothing.
constexpr std::int64_t kClockStride = 4096;

}  // namespace

TConsoleWindow::TConsoleWindow(std::string destName, bool showProgress, bool showCompletion)
    : destName_(std::move(destName)), showProgress_(showProgress), showCompletion_(showCompletion) {}

void TConsoleWindow::ShowProgress(std::int64_t maximum) {
  recordsBefore_ += position_;
  maximum_ = maximum;
  position_ = 0;
  if (!started_) {
    start_ = std::chrono::steady_clock::now();
    lastDraw_ = start_;
    started_ = true;
  }
  Draw(true);
}

void TConsoleWindow::SetSources(std::vector<std::string> names, std::vector<std::uint64_t> sizes) {
  sourceNames_ = std::move(names);
  sourceSizes_ = std::move(sizes);
  totalBytes_ = 0;
  for (const std::uint64_t size : sourceSizes_) totalBytes_ += size;
}

void TConsoleWindow::SourceBytes(std::uint64_t done, std::uint64_t expected) noexcept {
  sourceDone_ = done;
  sourceExpected_ = expected;
}

void TConsoleWindow::BeginSource(std::size_t index) {
  sourceDone_ = 0;
  sourceExpected_ = 0;
  bytesBefore_ = 0;
  for (std::size_t i = 0; i < index && i < sourceSizes_.size(); ++i) bytesBefore_ += sourceSizes_[i];
  current_ = index;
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
  // A streamed source's records are known only at its end: its share is judged by bytes.
  const bool streamed = maximum_ == 0 && sourceExpected_ != 0;
  const double fraction = streamed ? static_cast<double>(sourceDone_) / static_cast<double>(sourceExpected_)
                          : total > 0 ? static_cast<double>(position_) / static_cast<double>(total)
                                      : 1.0;
  const double percent = 100.0 * (fraction > 1.0 ? 1.0 : fraction);
  const double rate = seconds > 0 ? static_cast<double>(position_) / seconds : 0.0;
  static const std::string unit = platform::PlatformText(" 件");
  char line[160];
  int n = 0;
  std::string text = "\r";
  if (sourceNames_.size() > 1) {
    // Over several sources the share is judged by bytes, since a source's records are
    // known only once it is loaded.
    const double part = percent / 100.0;
    const double size = current_ < sourceSizes_.size() ? static_cast<double>(sourceSizes_[current_]) : 0.0;
    const double share = totalBytes_ > 0
                             ? 100.0 * (static_cast<double>(bytesBefore_) + part * size) / static_cast<double>(totalBytes_)
                             : 100.0;
    const double allRate = seconds > 0 ? static_cast<double>(RecordsDone()) / seconds : 0.0;
    n = std::snprintf(line, sizeof line, "%" PRId64 "%s (%.0f%%) %.0f/s %u/%u ", RecordsDone(),
                      unit.c_str(), share, allRate, static_cast<unsigned>(current_ + 1),
                      static_cast<unsigned>(sourceNames_.size()));
  } else if (maximum_ == 0) {
    n = std::snprintf(line, sizeof line, "%" PRId64 "%s (%.0f%%) %.0f/s", position_, unit.c_str(), percent, rate);
  } else {
    n = std::snprintf(line, sizeof line, "%" PRId64 " / %" PRId64 "%s (%.0f%%) %.0f/s", position_,
                      total, unit.c_str(), percent, rate);
  }
  std::size_t width = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (width >= sizeof line) width = sizeof line - 1;
  text.append(line, width);
  if (sourceNames_.size() > 1 && current_ < sourceNames_.size()) {
    text += sourceNames_[current_];
    width += sourceNames_[current_].size();
  }
  text.append(drawnWidth_ > width ? drawnWidth_ - width : 0, ' ');
  // Told before it is drawn: an interrupt between the two then ends a line that is there.
  SetProgressLineOpen(true);
  WriteText(stderr, text);
  drawnWidth_ = std::max(drawnWidth_, width);
}

void TConsoleWindow::HideProgress() {
  if (!showProgress_ || drawnWidth_ == 0) return;
  std::string blank(drawnWidth_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  WriteText(stderr, blank);
  SetProgressLineOpen(false);
  drawnWidth_ = 0;
}

void TConsoleWindow::ShowCompletion(const std::string& text) {
  if (!showCompletion_) return;
  static const std::string unit = platform::PlatformText(" 件)");
  WriteText(stdout, text + " " + destName_ + " (" +
                        std::to_string(RecordsDone() - dropped_) + unit + "\n");
}

}  // namespace pelmora::cli
