#include "ConsoleWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "Console.h"
#include "ConsoleText.h"
#include "Platform.h"

namespace pelmora::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The clock is read once in this many steps, so that stepping costs next to nothing.
constexpr std::int64_t kClockStride = 4096;

double Ratio(double part, double whole) noexcept { return std::min(part / whole, 1.0); }

std::string Count(std::int64_t value) { return GroupDigits(static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0))); }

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

void TConsoleWindow::StepProgressBy(std::int64_t steps) {
  // Drawn where single steps draw: at each multiple of the stride on the way.
  while (steps > 0) {
    const std::int64_t n = std::min(steps, kClockStride - position_ % kClockStride);
    position_ += n;
    steps -= n;
    if (position_ % kClockStride == 0) Draw(false);
  }
}

double TConsoleWindow::ShareDone() const noexcept {
  // Of the current source: a streamed one's records are known only at its end, so its share
  // is judged by bytes.
  double part = -1.0;
  if (sourceExpected_ != 0) {
    part = Ratio(static_cast<double>(sourceDone_), static_cast<double>(sourceExpected_));
  } else if (maximum_ > 1) {
    part = Ratio(static_cast<double>(position_), static_cast<double>(maximum_ - 1));  // the lines after the header
  }
  if (totalBytes_ == 0) return part;
  // Over all sources, by the sizes read before the run: the share never falls back at a
  // source's start.
  const double size = current_ < sourceSizes_.size() ? static_cast<double>(sourceSizes_[current_]) : 0.0;
  return Ratio(static_cast<double>(bytesBefore_) + std::max(part, 0.0) * size, static_cast<double>(totalBytes_));
}

std::string TConsoleWindow::ProgressLine(std::size_t columns, double seconds, std::size_t& width) const {
  static const std::string records = platform::PlatformText(" 件");
  static const std::string perSecond = platform::PlatformText(" 件/秒");
  std::string line = Count(RecordsDone());
  if (maximum_ != 0 && sourceNames_.size() <= 1) line.append(" / ").append(Count(maximum_ - 1));
  line += records;
  if (const double share = ShareDone(); share >= 0) {
    // Never 100 % before the end.
    line.append(" (").append(std::to_string(static_cast<int>(std::floor(share * 100.0)))).append("%)");
  }
  const double rate = seconds > 0 ? static_cast<double>(RecordsDone()) / seconds : 0.0;
  line.append(" ").append(Count(static_cast<std::int64_t>(rate))).append(perSecond);
  if (sourceNames_.size() > 1) {
    line.append(" ").append(std::to_string(current_ + 1)).append("/").append(std::to_string(sourceNames_.size()));
  }
  // The last column stays free: some consoles wrap as soon as it is written.
  const std::size_t room = columns != 0 ? columns - 1 : SIZE_MAX;
  width = DisplayWidth(line, kPlatformTextRules);
  if (width > room) {
    line = FitStart(line, room, kPlatformTextRules);
    width = DisplayWidth(line, kPlatformTextRules);
    return line;
  }
  if (sourceNames_.size() > 1 && current_ < sourceNames_.size() && width + 1 < room) {
    const std::string path = FitMiddle(ShownAsText(sourceNames_[current_]), room - width - 1, kPlatformTextRules);
    if (!path.empty()) {
      line.append(" ").append(path);
      width += 1 + DisplayWidth(path, kPlatformTextRules);
    }
  }
  return line;
}

void TConsoleWindow::Draw(bool force) {
  if (!showProgress_) return;
  // Nothing read yet is nothing to show.
  if (RecordsDone() == 0 && sourceDone_ == 0 && bytesBefore_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  // The first frame comes as soon as there is something to show.
  if (!force && drawn_ && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  drawn_ = true;
  try {
    std::size_t width = 0;
    const std::string line =
        ProgressLine(TerminalColumns(stderr), std::chrono::duration<double>(now - start_).count(), width);
    DrawProgressLine(line, width);
  } catch (const std::bad_alloc&) {
    // A frame is not worth failing the run: the next one tries again.
  }
}

void TConsoleWindow::HideProgress() {
  if (showProgress_) ClearProgressLine();
}

void TConsoleWindow::ShowCompletion(const std::string& text) {
  if (!showCompletion_) return;
  static const std::string unit = platform::PlatformText(" 件)");
  WriteText(stdout, text + " " + destName_ + " (" +
                        std::to_string(RecordsDone() - dropped_) + unit + "\n");
}

}  // namespace pelmora::cli
