#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "conversion.h"

namespace pelmora::cli {

/// The window operations of a run on a console: one progress line on stderr, drawn as soon
/// as there is something to show, redrawn at most about ten times a second within the
/// terminal's width and cleared at the end, and the completion on stdout. Over several
/// sources it counts the records of all of them, judges the share done by the bytes of all
/// of them and shows the source being read.
class TConsoleWindow : public IConversionWindow {
public:
  /// Prepares a window for the run into `destName`; `showProgress` draws the progress line,
  /// `showCompletion` prints the completion.
  TConsoleWindow(std::string destName, bool showProgress, bool showCompletion);

  void BeginWait() override {}
  void ShowProgress(std::int64_t maximum) override;
  void StepProgress() override;
  void StepProgressBy(std::int64_t steps) override;
  void RepaintWindow() override { Draw(false); }
  void HideProgress() override;
  void EndWait() override {}
  void ShowCompletion(const std::string& text) override;
  void ProcessPendingMessages() override {}

  /// Tells the window the sources of a merge, with their sizes in bytes for the percentage.
  void SetSources(std::vector<std::string> names, std::vector<std::uint64_t> sizes);
  /// Tells the window that source `index` is read next.
  void BeginSource(std::size_t index);
  /// Tells the window how much of the current source's text is converted: `done` of
  /// `expected` bytes (0 when unknown), for a source whose records are not known beforehand.
  void SourceBytes(std::uint64_t done, std::uint64_t expected) noexcept;
  /// Returns the records written so far, over all sources.
  std::int64_t RecordsDone() const noexcept { return recordsBefore_ + position_; }
  /// Tells the window that `count` of the records read were held back by a filter, so that
  /// the completion counts only those written.
  void NoteDropped(std::int64_t count) noexcept { dropped_ += count; }

private:
  void Draw(bool force);
  /// Returns the progress line after `seconds` of the run, fitted to `columns` columns (0:
  /// any width), and its width in `width`.
  std::string ProgressLine(std::size_t columns, double seconds, std::size_t& width) const;
  /// Returns the share of the run done, 0 to 1, or a negative number when it is not known.
  double ShareDone() const noexcept;

  std::string destName_;
  bool showProgress_;
  bool showCompletion_;
  std::int64_t maximum_ = 0;
  std::int64_t position_ = 0;
  std::int64_t recordsBefore_ = 0;  // of the sources before the current one
  std::int64_t dropped_ = 0;
  std::vector<std::string> sourceNames_;
  std::vector<std::uint64_t> sourceSizes_;
  std::uint64_t totalBytes_ = 0;
  std::uint64_t bytesBefore_ = 0;
  std::uint64_t sourceDone_ = 0;      // bytes of the current source's text converted
  std::uint64_t sourceExpected_ = 0;  // and its size as expected, or 0
  std::size_t current_ = 0;
  bool started_ = false;
  bool drawn_ = false;  // a frame has been drawn
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace pelmora::cli
