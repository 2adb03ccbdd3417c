#include "Streaming.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "Errors.h"
#include "Messages.h"

namespace pelmora {

namespace {

// Blocks in flight for each formatting thread: one being formatted, one waiting.
constexpr unsigned kBlocksPerThread = 2;
constexpr unsigned kMaxThreads = 64;
// The one thread that reads and writes keeps up with about three formatting threads; more
// only add blocks in memory (some 14 MiB each) and stacks.
constexpr unsigned kDefaultMaxThreads = 4;
// The first storage of a block's output lines: a block of 2 MiB of today's records gives
// about 1.7 MB of rows and 0.6 MB of point lines.
constexpr std::size_t kFirstSinkBytes = std::size_t{2} << 20;

// The cores this process may run on, which in a container or under taskset can be far fewer
// than the machine has.
unsigned UsableCores() noexcept {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  return std::thread::hardware_concurrency();
}

// Output lines in memory: the bytes of each line and its CR LF, in storage that grows to the
// largest block's and is then reused. It starts at a size that holds a usual block's output,
// so that it is taken once, in huge pages, not grown through fresh memory in small ones.
class TByteSink {
public:
  void Clear() noexcept { size_ = 0; }
  void WriteLine(std::string_view line) {
    const std::size_t need = size_ + line.size() + 2;
    if (need > bytes_.Capacity()) bytes_.Reserve(std::max(need * 2, kFirstSinkBytes), size_);
    char* out = bytes_.Data() + size_;
    if (!line.empty()) std::memcpy(out, line.data(), line.size());
    out[line.size()] = '\r';
    out[line.size() + 1] = '\n';
    size_ = need;
  }
  std::string_view Bytes() const noexcept { return {bytes_.Data(), size_}; }

private:
  TByteBuffer bytes_;
  std::size_t size_ = 0;
};

// One block of whole lines and what formatting it gave. Line numbers in it count from 1 at
// the block's first line; the writer, which knows where the block starts, adds the offset.
struct TBlock {
  TByteBuffer text;  // the block's bytes; its lines end within `size`
  std::size_t size = 0;
  bool skipFirstLine = false;
  std::exception_ptr readFailure;  // reading the text after the lines before failed

  std::size_t lines = 0;  // formatted, or passed over as the header
  TByteSink mif;
  TByteSink mid;
  TRecordChecks checks;
  TBlockSurvey survey;
  std::size_t records = 0;  // formatted whole
  std::size_t nulLine = 0;  // the block's line of a NUL, or 0
  std::exception_ptr failure;  // formatting record `records` + 1 failed
  bool done = false;

  // Makes the block ready for the next lines.
  void Reset(int expectedZone, const TSurveyFields* surveyFields) noexcept {
    if (surveyFields != nullptr) survey.Reset(surveyFields->valueFields.size());
    size = 0;
    skipFirstLine = false;
    readFailure = nullptr;
    lines = 0;
    mif.Clear();
    mid.Clear();
    checks = TRecordChecks();
    checks.expectedZone = expectedZone;
    records = 0;
    nulLine = 0;
    failure = nullptr;
  }
};

// Formats every record of `block`, stopping at the first failure.
void FormatBlock(TBlock& block, TRecordFormatter& formatter, bool tally, TSurveyor* surveyor) {
  std::string_view text(block.text.Data(), block.size);
  // A NUL refuses the source at its line: the records before it are formatted, since one of
  // them may fail first.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    block.nulLine = NulLine(text);
    const std::size_t lastEnd = text.find_last_of("\r\n", nul);
    text = lastEnd == std::string_view::npos ? std::string_view() : text.substr(0, lastEnd + 1);
  }
  try {
    TLineWalker walker(text);
    std::string_view line;
    if (block.skipFirstLine && walker.Next(line)) ++block.lines;
    while (walker.Next(line)) {
      ++block.lines;
      // A record the filter holds back writes nothing, but counts as done.
      if (formatter.Format(line)) {
        block.mif.WriteLine(formatter.PointLine());
        block.mid.WriteLine(formatter.MidRow());
        if (tally) formatter.Tally(block.checks, static_cast<std::int64_t>(block.lines));
        if (surveyor != nullptr) surveyor->Survey(formatter.Fields(), static_cast<std::int64_t>(block.lines), block.survey);
        ++block.checks.kept;
      } else {
        ++block.checks.dropped;
      }
      ++block.records;
    }
  } catch (const std::bad_alloc&) {
    block.failure = std::make_exception_ptr(EOutOfMemory());
  } catch (...) {
    block.failure = std::current_exception();
  }
}

// Formatting threads taking blocks from a queue; a block is done once its flag is set under
// the lock.
class TFormatterPool {
public:
  TFormatterPool(const TSourceLayout& layout, TCoordMode mode, const TRecordFilter* filter, bool tally,
                 const TSurveyFields* surveyFields, unsigned threads)
      : tally_(tally), surveyFields_(surveyFields) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this, &layout, mode, filter] { Work(layout, mode, filter); });
    }
  }
  ~TFormatterPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  void Post(TBlock& block) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      block.done = false;
      queue_.push_back(&block);
    }
    wake_.notify_one();
  }

  void Wait(TBlock& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    doneSignal_.wait(lock, [&] { return block.done; });
  }

private:
  void Work(const TSourceLayout& layout, TCoordMode mode, const TRecordFilter* filter) {
    TRecordFormatter formatter(layout, mode, filter);
    std::unique_ptr<TSurveyor> surveyor;
    if (surveyFields_ != nullptr) {
      formatter.SplitAtLeast(surveyFields_->fieldsNeeded);
      surveyor = std::make_unique<TSurveyor>(*surveyFields_);
    }
    for (;;) {
      TBlock* block = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        block = queue_.front();
        queue_.pop_front();
      }
      FormatBlock(*block, formatter, tally_, surveyor.get());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        block->done = true;
      }
      doneSignal_.notify_all();
    }
  }

  bool tally_;
  const TSurveyFields* surveyFields_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable doneSignal_;
  std::deque<TBlock*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The first line of a block, if it ends within it.
bool FirstLineOf(const TBlock& block, std::string_view& line) noexcept {
  const std::string_view text(block.text.Data(), block.size);
  const std::size_t end = text.find_first_of("\r\n");
  line = text.substr(0, end);
  return line.find('\0') == std::string_view::npos;
}

}  // namespace

TStreamOptions DefaultStreamOptions() noexcept {
  TStreamOptions options;
  unsigned threads = std::min(UsableCores(), kDefaultMaxThreads);
  if (const char* chosen = std::getenv("PELMORA_THREADS"); chosen != nullptr && *chosen != '\0') {
    char* end = nullptr;
    const unsigned long value = std::strtoul(chosen, &end, 10);
    if (end != nullptr && *end == '\0') threads = value > kMaxThreads ? kMaxThreads : static_cast<unsigned>(value);
  }
  options.threads = threads <= 1 ? 0 : threads;
  return options;
}

void StreamRecords(ITextStream& text, const std::string& displayName, const TSourceLayout& layout,
                   TCoordMode mode, const TFirstLineCheck& firstLine, TTextFile& mif, TTextFile& mid,
                   IConversionWindow& window, TRecordChecks* checks, const TStreamOptions& options) {
  TBlockReader reader(text, options.blockSize);
  const bool tally = checks != nullptr;
  const unsigned threads = options.threads > kMaxThreads ? kMaxThreads : options.threads;
  std::vector<std::unique_ptr<TBlock>> blocks;
  const unsigned slots = threads == 0 ? 1 : threads * kBlocksPerThread;
  for (unsigned i = 0; i < slots; ++i) blocks.push_back(std::make_unique<TBlock>());
  std::unique_ptr<TFormatterPool> pool;
  const TSurveyFields* surveyFields = options.survey != nullptr ? options.surveyFields : nullptr;
  if (threads != 0) {
    pool = std::make_unique<TFormatterPool>(layout, mode, options.filter, tally, surveyFields, threads);
  }
  TRecordFormatter inlineFormatter(layout, mode, options.filter);
  std::unique_ptr<TSurveyor> inlineSurveyor;
  if (surveyFields != nullptr && threads == 0) {
    inlineFormatter.SplitAtLeast(surveyFields->fieldsNeeded);
    inlineSurveyor = std::make_unique<TSurveyor>(*surveyFields);
  }

  std::int64_t lineOffset = 0;  // lines of the text before the block being written
  std::size_t recordsWritten = 0;
  std::uint64_t bytesWritten = 0;
  bool first = true;
  bool failedRead = false;
  // Reads the next block into `block` and starts formatting it; returns false at the end.
  auto start = [&](TBlock& block) {
    if (failedRead || reader.AtEnd()) return false;
    block.Reset(checks != nullptr ? checks->expectedZone : 0, surveyFields);
    try {
      block.size = reader.Next(block.text);
    } catch (const std::bad_alloc&) {
      block.readFailure = std::make_exception_ptr(EOutOfMemory());
    } catch (...) {
      block.readFailure = std::current_exception();
    }
    // A failure ends the text: the blocks before it are written, then it is raised.
    if (first && !block.readFailure) {
      first = false;
      std::string_view line;
      if (block.size != 0 && FirstLineOf(block, line)) {
        try {
          block.skipFirstLine = firstLine(line);
        } catch (...) {
          block.readFailure = std::current_exception();
        }
      }
    }
    first = false;
    if (block.readFailure) {
      failedRead = true;
      block.done = true;
      return true;
    }
    if (pool) {
      pool->Post(block);
    } else {
      FormatBlock(block, inlineFormatter, tally, inlineSurveyor.get());
      block.done = true;
    }
    return true;
  };
  auto finish = [&](TBlock& block) {
    if (pool && !block.readFailure) pool->Wait(block);
    if (block.records != 0) {
      mif.WriteBytes(block.mif.Bytes());
      mid.WriteBytes(block.mid.Bytes());
    }
    if (tally) checks->AddAll(block.checks, lineOffset);
    if (surveyFields != nullptr) options.survey->Add(block.survey, lineOffset);
    for (std::size_t i = 0; i < block.records; ++i) {
      window.StepProgress();
      if (++recordsWritten % kRepaintInterval == 0) window.RepaintWindow();
    }
    if (block.failure) std::rethrow_exception(block.failure);
    if (block.nulLine != 0) {
      throw EFOpenError(MsgNulInSource(displayName, static_cast<std::size_t>(lineOffset) + block.nulLine));
    }
    if (block.readFailure) std::rethrow_exception(block.readFailure);
    lineOffset += static_cast<std::int64_t>(block.lines);
    bytesWritten += block.size;
    if (options.onBlock) options.onBlock(bytesWritten, text.SizeHint());
  };

  // The blocks go round as a ring: the oldest is written while the others are formatted.
  std::size_t inFlight = 0;
  std::size_t oldest = 0;
  try {
    for (;;) {
      while (inFlight < blocks.size() && start(*blocks[(oldest + inFlight) % blocks.size()])) ++inFlight;
      if (inFlight == 0) break;
      TBlock& block = *blocks[oldest];
      oldest = (oldest + 1) % blocks.size();
      --inFlight;
      finish(block);
    }
  } catch (...) {
    // The pool is stopped before the blocks it may still be formatting are freed.
    pool.reset();
    throw;
  }
}

}  // namespace pelmora
