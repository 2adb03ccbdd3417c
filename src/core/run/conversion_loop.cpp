#include "conversion.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform.h"

// The record loop of the window's run: records formatted ahead, written in order.

namespace pelmora {

namespace {

// Records of a chunk are formatted together, ahead of their writes.
constexpr std::size_t kChunkRecords = 2048;

// The point lines and rows of a run of records, and what formatting them gave.
struct TFormattedChunk {
  std::size_t begin = 0;  // the first record's index among the lines
  std::size_t count = 0;  // records formatted whole, kept or not
  std::string bytes;      // each kept record's point line, then its row, each with its CR LF
  // For each record, where its point line and its row end in `bytes`; a record held back has
  // both empty, and a kept one never has an empty point line.
  std::vector<std::size_t> ends;
  TRecordChecks checks;
  std::exception_ptr failure;  // formatting record `begin + count` failed
  bool ready = false;
};

// Formats the records of a whole text a chunk at a time on a thread of its own, while the
// caller writes the chunk before: the window's run makes a million small writes, and its
// formatting need not wait for them. Without a thread the caller formats each chunk itself.
// Either way the writes, the window's steps and the failures come as one loop gives them.
class TFormatAhead {
public:
  TFormatAhead(const TSourceLines& lines, const TSourceLayout& layout, TCoordMode mode, const TRecordFilter* filter,
               const TFieldOrder* order, const TRecordChecks* checks, std::size_t firstRecord)
      : lines_(lines), walker_(lines.Text()), formatter_(layout, mode, filter, order), tally_(checks != nullptr),
        expectedZone_(checks != nullptr ? checks->expectedZone : 0), next_(firstRecord) {
    // The loader checked the whole text, or made it from UTF-8.
    formatter_.SetLineText(TLineText::checked);
    std::string_view skipped;
    for (std::size_t i = 0; i < firstRecord && walker_.Next(skipped); ++i) {
    }
    try {
      thread_ = platform::StartWorkerThread([this] { Work(); });
    } catch (const std::system_error&) {
      // No thread to be had: the chunks are formatted in turn with their writes.
    } catch (const std::bad_alloc&) {
      // Nor the memory to start one: the same.
    }
  }
  ~TFormatAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Returns the next chunk, or nullptr after the last record.
  TFormattedChunk* Next() {
    TFormattedChunk& chunk = chunks_[taken_ % 2];
    if (!thread_.joinable()) {
      if (!Fill(chunk)) return nullptr;
    } else {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return chunk.ready || finished_; });
      if (!chunk.ready) return nullptr;
    }
    ++taken_;
    return &chunk;
  }

  // Gives `chunk` back to be filled again.
  void Release(TFormattedChunk& chunk) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      chunk.ready = false;
    }
    changed_.notify_all();
  }

private:
  // Formats the records from next_ into `chunk`; returns false when none is left.
  bool Fill(TFormattedChunk& chunk) {
    const std::size_t count = lines_.Count();
    if (next_ >= count || failed_) return false;
    chunk.begin = next_;
    chunk.count = 0;
    chunk.bytes.clear();
    chunk.ends.clear();
    chunk.checks = TRecordChecks();
    chunk.checks.expectedZone = expectedZone_;
    chunk.failure = nullptr;
    const std::size_t end = count - next_ < kChunkRecords ? count : next_ + kChunkRecords;
    try {
      std::string_view line;
      for (std::size_t record = next_; record < end && walker_.Next(line); ++record) {
        const bool kept = formatter_.Format(line);
        if (kept) {
          // The line ends are put here, so that the writing thread copies each line once.
          chunk.bytes.append(formatter_.PointLine()).append("\r\n", 2);
          chunk.ends.push_back(chunk.bytes.size());
          chunk.bytes.append(formatter_.MidRow()).append("\r\n", 2);
          chunk.ends.push_back(chunk.bytes.size());
          if (tally_) {
            ++chunk.checks.kept;
            formatter_.Tally(chunk.checks, static_cast<std::int64_t>(record) + 1);
          }
        } else {
          chunk.ends.push_back(chunk.bytes.size());
          chunk.ends.push_back(chunk.bytes.size());
          if (tally_) ++chunk.checks.dropped;
        }
        ++chunk.count;
      }
    } catch (...) {
      chunk.failure = std::current_exception();
      failed_ = true;
    }
    next_ = end;
    return true;
  }

  void Work() {
    for (std::size_t filled = 0;; ++filled) {
      TFormattedChunk& chunk = chunks_[filled % 2];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !chunk.ready; });
        if (stopping_) return;
      }
      const bool more = Fill(chunk);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (more) {
          chunk.ready = true;
        } else {
          finished_ = true;
        }
      }
      changed_.notify_all();
      if (!more) return;
    }
  }

  const TSourceLines& lines_;
  TLineWalker walker_;  // at the line of record next_
  TRecordFormatter formatter_;
  const bool tally_;
  const int expectedZone_;
  std::size_t next_;      // the next record to format
  bool failed_ = false;   // a record failed: nothing after it is formatted
  TFormattedChunk chunks_[2];
  std::size_t taken_ = 0;  // chunks handed to the caller
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool finished_ = false;
  std::thread thread_;  // last: it starts once everything it reads is in place
};

}  // namespace

void ConvertRecords(const TSourceLines& lines, const TSourceLayout& layout, TCoordMode mode,
                    TTextFile& mif, TTextFile& mid, IConversionWindow& window,
                    TRecordChecks* checks, std::size_t firstRecord, const TRecordFilter* filter,
                    const TFieldOrder* order) {
  TFormatAhead ahead(lines, layout, mode, filter, order, checks, firstRecord);
  // The records come one after the other from firstRecord: every kRepaintInterval-th repaints.
  std::size_t untilRepaint = kRepaintInterval;
  while (TFormattedChunk* chunk = ahead.Next()) {
    const char* const bytes = chunk->bytes.data();
    const std::size_t* const ends = chunk->ends.data();
    std::size_t start = 0;
    for (std::size_t i = 0; i < chunk->count; ++i) {
      const std::size_t pointEnd = ends[2 * i];
      const std::size_t rowEnd = ends[2 * i + 1];
      if (pointEnd != start) {
        mif.WriteEndedLine(std::string_view(bytes + start, pointEnd - start));
        mid.WriteEndedLine(std::string_view(bytes + pointEnd, rowEnd - pointEnd));
      }
      start = rowEnd;
      window.StepProgress();
      if (--untilRepaint == 0) {
        untilRepaint = kRepaintInterval;
        window.RepaintWindow();
      }
    }
    if (checks != nullptr) checks->AddAll(chunk->checks);
    if (chunk->failure) std::rethrow_exception(chunk->failure);
    ahead.Release(*chunk);
  }
}

}  // namespace pelmora
