#include "Streaming.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "Errors.h"
#include "Messages.h"
#include "Platform.h"

namespace pelmora {

namespace {

// Blocks in flight for each of the first two formatting threads: one being formatted, one
// waiting; each further thread brings one.
constexpr unsigned kBlocksPerThread = 2;
constexpr unsigned kMaxThreads = 64;
// The thread that writes keeps up with about five formatting threads where the records are
// checked against their latitude/longitude, projected or surveyed for a report; where they
// are only formatted, with about four while the text is read on a thread of its own, and
// three when it reads the text between its writes. The cores left inflate the next archives
// of a merge; a thread costs a block (some 6 MiB) and a stack.
constexpr unsigned kDefaultMaxThreads = 6;
constexpr unsigned kFormatOnlyMaxThreads = 5;
constexpr unsigned kFormatOnlyReadHereMaxThreads = 4;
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
  // Takes the storage of a usual block's output now. Throws std::bad_alloc.
  void Prepare() { bytes_.Reserve(kFirstSinkBytes, size_); }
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
  TByteBuffer& Storage() noexcept { return bytes_; }

private:
  TByteBuffer bytes_;
  std::size_t size_ = 0;
};

// One block of whole lines and what formatting it gave. Line numbers in it count from 1 at
// the block's first line; the writer, which knows where the block starts, adds the offset.
struct TBlock {
  TByteBuffer text;  // the block's bytes; its lines end within `size`
  std::size_t size = 0;
  std::size_t leadingBlank = 0;  // empty lines before the source's first line, passed over
  bool skipFirstLine = false;
  std::exception_ptr readFailure;  // reading the text after the lines before failed

  std::size_t lines = 0;  // formatted, or passed over as the header
  TByteSink mif;
  TByteSink mid;
  TRecordChecks checks;
  TBlockSurvey survey;
  std::size_t records = 0;  // formatted whole
  std::size_t nulLine = 0;  // the block's line of a NUL, or 0
  std::size_t longLine = 0;  // the block's line that is too long, or 0
  TCp932Fault cp932;         // what the check of its text found, at the block's line
  std::exception_ptr failure;  // formatting record `records` + 1 failed
  std::size_t failureLine = 0;  // the block's line of a point that cannot be projected, or 0
  bool done = false;
  bool fresh = true;  // its storage is new, not kept from a run before
  std::uint64_t digestTicket = 0;  // its text handed to the digest, to be taken before it is read over

  // Takes the memory a usual block uses, text and output. Throws std::bad_alloc.
  void Prepare(std::size_t blockSize) {
    text.Reserve(blockSize, 0);
    mif.Prepare();
    mid.Prepare();
  }

  // Makes the block ready for the next lines.
  void Reset(int expectedZone, const TSurveyFields* surveyFields) noexcept {
    if (surveyFields != nullptr) survey.Reset(surveyFields->valueFields.size());
    size = 0;
    leadingBlank = 0;
    skipFirstLine = false;
    readFailure = nullptr;
    lines = 0;
    mif.Clear();
    mid.Clear();
    checks = TRecordChecks();
    checks.expectedZone = expectedZone;
    records = 0;
    nulLine = 0;
    failureLine = 0;
    longLine = 0;
    cp932 = TCp932Fault();
    failure = nullptr;
  }
};

// Formats every record of `block`, stopping at the first failure.
void FormatBlock(TBlock& block, TRecordFormatter& formatter, bool tally, bool checkCp932, TSurveyor* surveyor) {
  std::string_view text(block.text.Data(), block.size);
  // A block is whole lines, so it is checked by itself: the lines from the one at fault on
  // are not formatted, and the fault is raised after what the lines before it raise.
  if (checkCp932) {
    try {
      block.cp932 = TCp932Checker::Find(text);
    } catch (const std::bad_alloc&) {
      block.failure = std::make_exception_ptr(EOutOfMemory());
      return;
    }
    if (block.cp932.line != 0) {
      TLineWalker walker(text);
      std::string_view line;
      for (std::size_t i = 1; i < block.cp932.line && walker.Next(line);) ++i;
      const std::size_t kept = walker.Next(line) ? static_cast<std::size_t>(line.data() - text.data()) : text.size();
      text = text.substr(0, kept);
    }
  }
  // A NUL refuses the source at its line: the records before it are formatted, since one of
  // them may fail first.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    block.nulLine = NulLine(text);
    const std::size_t lastEnd = text.find_last_of("\r\n", nul);
    text = lastEnd == std::string_view::npos ? std::string_view() : text.substr(0, lastEnd + 1);
  }
  try {
    if (surveyor != nullptr) block.survey.Reserve(text.size());
    TLineWalker walker(text);
    std::string_view line;
    for (std::size_t i = 0; i < block.leadingBlank && walker.Next(line); ++i) block.checks.blankLines.Add(static_cast<std::int64_t>(++block.lines));
    if (block.skipFirstLine && walker.Next(line)) ++block.lines;
    while (walker.Next(line)) {
      if (line.size() > kMaxLineBytes) {
        block.longLine = block.lines + 1;
        break;
      }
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
  } catch (const EPointNotProjectable&) {
    // Its message needs the file's name and the line in the file, which the writer knows.
    block.failure = std::current_exception();
    block.failureLine = block.lines;
  } catch (const std::bad_alloc&) {
    block.failure = std::make_exception_ptr(EOutOfMemory());
  } catch (...) {
    block.failure = std::current_exception();
  }
}

// Storage of blocks not yet touched, to be given its pages.
struct TFreshBytes {
  char* data = nullptr;
  std::size_t size = 0;
};

// Formatting threads taking blocks from a queue; a block is done once its flag is set under
// the lock. While the queue is empty they give the blocks' fresh storage its pages, so that
// the thread that reads and writes does not stop for them (a huge page is cleared at its first
// touch).
class TFormatterPool {
public:
  TFormatterPool(bool tally, bool checkCp932, TLineText lineText, const TSurveyFields* surveyFields)
      : tally_(tally), checkCp932_(checkCp932), lineText_(lineText), surveyFields_(surveyFields) {}
  ~TFormatterPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Starts one more thread; returns false when the system gives none (no memory for its
  // stack, or no more processes), and the pool goes on with those it has.
  bool AddThread(const TSourceLayout& layout, TCoordMode mode, const TRecordFilter* filter, const TFieldOrder* order,
                 const TPlanePoints* plane) {
    try {
      threads_.reserve(threads_.size() + 1);
      threads_.push_back(platform::StartWorkerThread(
          [this, &layout, mode, filter, order, plane] { Work(layout, mode, filter, order, plane); }));
      return true;
    } catch (const std::system_error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // Returns the number of threads started.
  std::size_t Threads() const noexcept { return threads_.size(); }

  // Has the threads give `fresh` its pages while they wait for blocks, in its order; the
  // storage must outlive the pool.
  void Prefault(std::vector<TFreshBytes> fresh) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fresh_ = std::move(fresh);
      freshNext_ = 0;
    }
    wake_.notify_all();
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
  void Work(const TSourceLayout& layout, TCoordMode mode, const TRecordFilter* filter, const TFieldOrder* order,
            const TPlanePoints* plane) {
    TRecordFormatter formatter(layout, mode, filter, order, plane);
    formatter.SetLineText(lineText_);
    std::unique_ptr<TSurveyor> surveyor;
    if (surveyFields_ != nullptr) {
      formatter.SplitAtLeast(surveyFields_->fieldsNeeded);
      surveyor = std::make_unique<TSurveyor>(*surveyFields_);
    }
    for (;;) {
      TBlock* block = nullptr;
      TFreshBytes fresh;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty() || freshNext_ < fresh_.size(); });
        if (!queue_.empty()) {
          block = queue_.front();
          queue_.pop_front();
        } else if (stopping_) {
          return;
        } else {
          fresh = fresh_[freshNext_++];
        }
      }
      if (block == nullptr) {
        platform::PrefaultBytes(fresh.data, fresh.size);
        continue;
      }
      FormatBlock(*block, formatter, tally_, checkCp932_, surveyor.get());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        block->done = true;
      }
      doneSignal_.notify_all();
    }
  }

  bool tally_;
  bool checkCp932_;
  TLineText lineText_;
  const TSurveyFields* surveyFields_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable doneSignal_;
  std::deque<TBlock*> queue_;
  std::vector<TFreshBytes> fresh_;
  std::size_t freshNext_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Counts the empty lines `block` begins with into its leadingBlank and sets `first` and
// `second` to the lines after them; returns false when the block is all empty lines.
bool FirstLinesOf(TBlock& block, std::string_view& first, std::string_view& second) noexcept {
  TLineWalker walker(std::string_view(block.text.Data(), block.size));
  second = {};
  while (walker.Next(first)) {
    if (!first.empty()) {
      if (!walker.Next(second)) second = {};
      return true;
    }
    ++block.leadingBlank;
  }
  return false;
}

bool HasNul(std::string_view line) noexcept { return line.find('\0') != std::string_view::npos; }

// The ring's reading on a thread of its own: the next blocks are read into those written while
// the calling thread waits for the oldest to be formatted and writes it, so that the system's
// two copies, of the source into the blocks and of the output into the files, overlap.
class TRingReader {
public:
  // `start` reads the next text into the block of that index and starts its formatting; it
  // returns false at the end, and never throws.
  TRingReader(std::size_t blocks, std::function<bool(std::size_t)> start) : blocks_(blocks), start_(std::move(start)) {
    thread_ = platform::StartWorkerThread([this] { Work(); });
  }
  // Stops at the block being read, if any.
  ~TRingReader() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    room_.notify_one();
    thread_.join();
  }
  TRingReader(const TRingReader&) = delete;
  TRingReader& operator=(const TRingReader&) = delete;

  // Sets `index` to the next block in order once it is read; returns false at the end.
  bool Next(std::size_t& index) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return taken_ < read_ || ended_; });
    if (taken_ == read_) return false;
    index = taken_++ % blocks_;
    return true;
  }
  // The block Next gave last is written: it may be read into again.
  void Written() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++written_;
    }
    room_.notify_one();
  }

private:
  void Work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return stopping_ || read_ - written_ < blocks_; });
        if (stopping_) return;
        index = read_ % blocks_;
      }
      const bool more = start_(index);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (more) {
          ++read_;
        } else {
          ended_ = true;
        }
      }
      ready_.notify_one();
      if (!more) return;
    }
  }

  const std::size_t blocks_;
  std::function<bool(std::size_t)> start_;
  std::mutex mutex_;
  std::condition_variable room_;   // a block was written, or the reading is to stop
  std::condition_variable ready_;  // a block was read, or the text ended
  std::uint64_t read_ = 0;         // blocks read, in all
  std::uint64_t taken_ = 0;        // of them, given out by Next
  std::uint64_t written_ = 0;      // of those, written
  bool ended_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

struct TStreamStorage::TKept {
  std::vector<std::unique_ptr<TBlock>> blocks;  // their storage in place, in any state
};

TStreamStorage::TStreamStorage() noexcept = default;
TStreamStorage::~TStreamStorage() = default;

TStreamOptions DefaultStreamOptions() noexcept {
  TStreamOptions options;
  unsigned threads = std::min(UsableCores(), kDefaultMaxThreads);
  if (const char* chosen = std::getenv("PELMORA_THREADS"); chosen != nullptr && *chosen != '\0') {
    // Digits only: strtoul would read "-1" as the largest number, and a count past the most
    // would cost memory without speed.
    unsigned value = 0;
    bool valid = true;
    for (const char* c = chosen; *c != '\0' && valid; ++c) {
      valid = *c >= '0' && *c <= '9' && value <= kMaxThreads;
      value = value * 10 + static_cast<unsigned>(*c - '0');
    }
    if (valid && value <= kMaxThreads) {
      threads = value;
      options.threadsChosen = true;
    } else {
      options.rejectedThreads = chosen;
    }
  }
  options.threads = threads <= 1 ? 0 : threads;
  return options;
}

void StreamRecords(ITextStream& text, const std::string& displayName, const TSourceLayout& layout,
                   TCoordMode mode, const TFirstLineCheck& firstLine, TTextFile& mif, TTextFile& mid,
                   IConversionWindow& window, TRecordChecks* checks, const TStreamOptions& options) {
  TBlockReader reader(text, options.blockSize);
  const bool tally = checks != nullptr;
  // A block checked here is formatted only up to its first fault, so every line formatted
  // has passed a check, or its stage's.
  const TLineText lineText = options.checkCp932 || options.stageChecked ? TLineText::checked : TLineText::raw;
  unsigned threads = options.threads > kMaxThreads ? kMaxThreads : options.threads;
  const bool onlyFormatted = options.survey == nullptr && (mode != cmPlane || (!options.plane.checkXY && !options.plane.reproject));
  const unsigned formatOnlyMost = options.readThread ? kFormatOnlyMaxThreads : kFormatOnlyReadHereMaxThreads;
  if (!options.threadsChosen && onlyFormatted && threads > formatOnlyMost) threads = formatOnlyMost;
  std::vector<std::unique_ptr<TBlock>> blocks;
  // A block kept by the storage from a source before, or a new one.
  auto newBlock = [&]() {
    std::unique_ptr<TBlock> block;
    if (options.storage != nullptr && options.storage->kept && !options.storage->kept->blocks.empty()) {
      block = std::move(options.storage->kept->blocks.back());
      options.storage->kept->blocks.pop_back();
    } else {
      block = std::make_unique<TBlock>();
    }
    return block;
  };
  // Leaves the blocks to the storage for the next source; the pool is stopped first.
  auto keepBlocks = [&]() noexcept {
    if (options.storage == nullptr) return;
    try {
      if (!options.storage->kept) options.storage->kept = std::make_unique<TStreamStorage::TKept>();
      // Their text is taken by this run's digest before it returns, so before a run after it
      // reads into them: their tickets are of this run's digest alone.
      for (std::unique_ptr<TBlock>& block : blocks) {
        block->fresh = false;
        block->digestTicket = 0;
        options.storage->kept->blocks.push_back(std::move(block));
      }
    } catch (const std::bad_alloc&) {
      // The blocks not kept are freed.
    }
  };
  // Set from the first line before any record is formatted; the formatters read it then.
  TFieldOrder order;
  std::unique_ptr<TFormatterPool> pool;
  std::vector<TFreshBytes> fresh;  // for the pool to give its pages, once this run's threads are started
  const TSurveyFields* surveyFields = options.survey != nullptr ? options.surveyFields : nullptr;
  // Taken once: the text may be read on another thread, while this one tallies.
  const std::uint64_t expectedText = text.SizeHint();
  const int expectedZone = checks != nullptr ? checks->expectedZone : 0;
  if (threads != 0) {
    // A thread starts only once its blocks are had, and a thread or blocks that cannot be had
    // leave the work to those started, or to this thread alone: the bytes are the same.
    pool = std::make_unique<TFormatterPool>(tally, options.checkCp932, lineText, surveyFields);
    for (unsigned i = 0; i < threads; ++i) {
      std::vector<std::unique_ptr<TBlock>> own;
      try {
        // Two threads bring two blocks each, the others one: the ring then holds one block
        // being written and one being read beside one for each thread.
        for (unsigned k = 0; k < (i < 2 ? kBlocksPerThread : 1); ++k) {
          own.push_back(newBlock());
          own.back()->Prepare(options.blockSize);
        }
      } catch (const std::bad_alloc&) {
        break;
      }
      if (!pool->AddThread(layout, mode, options.filter, &order, &options.plane)) break;
      for (std::unique_ptr<TBlock>& block : own) blocks.push_back(std::move(block));
    }

    if (pool->Threads() == 0) {
      pool.reset();
    } else {
      // The first block's text is read into at once, here; the others' next, then the output
      // storage, which the formatting threads write. Blocks kept from a source before have
      // their pages, and a text of known size needs only the blocks it fills (a small one,
      // one block).
      const std::size_t used =
          expectedText == 0 ? blocks.size()
                        : static_cast<std::size_t>(std::min<std::uint64_t>(
                              blocks.size(), expectedText / std::max<std::size_t>(options.blockSize, 1) + 1));
      try {
        for (std::size_t i = 1; i < used; ++i) {
          if (blocks[i]->fresh) fresh.push_back({blocks[i]->text.Data(), blocks[i]->text.Capacity()});
        }
        for (std::size_t i = 0; i < used; ++i) {
          const std::unique_ptr<TBlock>& block = blocks[i];
          if (!block->fresh) continue;
          for (TByteSink* sink : {&block->mif, &block->mid}) {
            fresh.push_back({sink->Storage().Data(), sink->Storage().Capacity()});
          }
        }
      } catch (const std::bad_alloc&) {
        // Without it the pages come at their first touch.
        fresh.clear();
      }
    }
  }
  if (!pool) blocks.push_back(newBlock());
  TRecordFormatter inlineFormatter(layout, mode, options.filter, &order, &options.plane);
  inlineFormatter.SetLineText(lineText);
  std::unique_ptr<TSurveyor> inlineSurveyor;
  if (surveyFields != nullptr) {
    inlineFormatter.SplitAtLeast(surveyFields->fieldsNeeded);
    inlineSurveyor = std::make_unique<TSurveyor>(*surveyFields);
  }

  // The blocks are freed only once the digest has taken every one handed to it.
  std::uint64_t lastDigestTicket = 0;
  struct TDigestWait {
    ITextDigest* digest;
    const std::uint64_t& last;
    ~TDigestWait() {
      if (last != 0) digest->WaitTaken(last);
    }
  } digestWait{options.digest, lastDigestTicket};

  std::int64_t lineOffset = 0;  // lines of the text before the block being written
  std::size_t recordsWritten = 0;
  std::uint64_t bytesWritten = 0;
  bool deciding = true;  // the source's first line is not met yet
  bool failedRead = false;
  // Reads the next block into `block` and starts formatting it; returns false at the end.
  auto start = [&](TBlock& block) {
    if (failedRead || reader.AtEnd()) return false;
    block.Reset(expectedZone, surveyFields);
    if (block.digestTicket != 0) options.digest->WaitTaken(block.digestTicket);
    block.digestTicket = 0;
    try {
      block.size = reader.Next(block.text);
      if (options.digest != nullptr && block.size != 0) {
        block.digestTicket = lastDigestTicket = options.digest->Post(std::string_view(block.text.Data(), block.size));
      }
    } catch (const std::bad_alloc&) {
      block.readFailure = std::make_exception_ptr(EOutOfMemory());
    } catch (...) {
      block.readFailure = std::current_exception();
    }
    // A failure ends the text: the blocks before it are written, then it is raised. Empty
    // lines before the first are passed over, over as many blocks as they fill.
    std::string_view line;
    std::string_view next;
    if (deciding && !block.readFailure && (block.size == 0 || FirstLinesOf(block, line, next))) {
      deciding = false;
      // A NUL, and a line too long, refuse the source at its line, as the block's formatting
      // finds it.
      if (next.size() > kMaxLineBytes) next = {};
      // So does a fault of the code page 932 check in the lines the header check reads.
      const bool faulty =
          options.checkCp932 && block.size != 0 &&
          TCp932Checker::Find(std::string_view(block.text.Data(), static_cast<std::size_t>(
                                                                      (next.empty() ? line.data() + line.size() : next.data() + next.size()) -
                                                                      block.text.Data()))).line != 0;
      if (block.size != 0 && !HasNul(line) && line.size() <= kMaxLineBytes && !faulty) {
        try {
          TSourceFormat format = firstLine(line, HasNul(next) ? std::string_view() : next);
          block.skipFirstLine = !format.headerless;
          order = std::move(format.order);
        } catch (...) {
          block.readFailure = std::current_exception();
        }
      }
    }
    if (block.readFailure) deciding = false;
    if (block.readFailure) {
      failedRead = true;
      block.done = true;
      return true;
    }
    if (pool) {
      pool->Post(block);
    } else {
      FormatBlock(block, inlineFormatter, tally, options.checkCp932, inlineSurveyor.get());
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
    // The block's records are stepped at once, up to each repaint.
    for (std::size_t left = block.records; left != 0;) {
      const std::size_t steps = std::min(left, kRepaintInterval - recordsWritten % kRepaintInterval);
      window.StepProgressBy(static_cast<std::int64_t>(steps));
      recordsWritten += steps;
      left -= steps;
      if (recordsWritten % kRepaintInterval == 0) window.RepaintWindow();
    }
    if (block.failure && block.failureLine != 0) {
      try {
        std::rethrow_exception(block.failure);
      } catch (const EPointNotProjectable& point) {
        throw EConvertError(MsgPointNotProjectable(displayName, static_cast<std::size_t>(lineOffset) + block.failureLine,
                                                   point.Latitude(), point.Longitude()));
      }
    }
    if (block.failure) std::rethrow_exception(block.failure);
    // Of a line too long and a fault of the code page 932 check, the earlier line is raised.
    if (block.longLine != 0 && (block.cp932.line == 0 || block.longLine <= block.cp932.line)) {
      throw EFOpenError(MsgLineTooLong(displayName, static_cast<std::size_t>(lineOffset) + block.longLine, kMaxLineBytes));
    }
    if (block.cp932.line != 0) throw EFOpenError(block.cp932.Message(displayName, static_cast<std::size_t>(lineOffset)));
    if (block.nulLine != 0) {
      throw EFOpenError(MsgNulInSource(displayName, static_cast<std::size_t>(lineOffset) + block.nulLine));
    }
    if (block.readFailure) std::rethrow_exception(block.readFailure);
    lineOffset += static_cast<std::int64_t>(block.lines);
    bytesWritten += block.size;
    if (options.onBlock) options.onBlock(bytesWritten, expectedText);
  };

  // The blocks go round as a ring: the oldest is written while the others are formatted.
  std::unique_ptr<TRingReader> ringReader;
  try {
    if (pool && options.readThread) {
      try {
        ringReader = std::make_unique<TRingReader>(blocks.size(), [&](std::size_t index) noexcept {
          TBlock& block = *blocks[index];
          try {
            return start(block);
          } catch (const std::bad_alloc&) {
            block.readFailure = std::make_exception_ptr(EOutOfMemory());
          } catch (...) {
            block.readFailure = std::current_exception();
          }
          // Raised at the block's turn, after the blocks before it are written.
          failedRead = true;
          block.done = true;
          return true;
        });
      } catch (const std::system_error&) {
        // Without a thread for it, the text is read here, between the writes.
      } catch (const std::bad_alloc&) {
      }
    }
    // Only now: a thread's start maps its stack, which waits for faults under way to end.
    if (pool && !fresh.empty()) pool->Prefault(std::move(fresh));
    if (ringReader) {
      for (std::size_t index = 0; ringReader->Next(index); ringReader->Written()) finish(*blocks[index]);
    } else {
      std::size_t inFlight = 0;
      std::size_t oldest = 0;
      for (;;) {
        while (inFlight < blocks.size() && start(*blocks[(oldest + inFlight) % blocks.size()])) ++inFlight;
        if (inFlight == 0) break;
        TBlock& block = *blocks[oldest];
        oldest = (oldest + 1) % blocks.size();
        --inFlight;
        finish(block);
      }
    }
  } catch (...) {
    // The reading is stopped before the pool it posts to, and the pool before the blocks it
    // may still be formatting are freed or kept.
    ringReader.reset();
    pool.reset();
    keepBlocks();
    throw;
  }
  ringReader.reset();
  pool.reset();
  keepBlocks();
}

}  // namespace pelmora
