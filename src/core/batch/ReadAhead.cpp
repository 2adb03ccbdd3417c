#include "ReadAhead.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "Errors.h"
#include "Messages.h"
#include "Platform.h"
#include "Zip.h"

namespace pelmora {

namespace {

struct TAheadBlock {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  std::uint32_t crc = 0;  // the CRC-32 of its bytes alone, where `hasCrc`
  bool hasCrc = false;
};

// Blocks let go of by the sources read ahead, for those after them: fresh memory has each of its
// pages cleared at its first touch, by the thread that inflates. Its own lock, as the slots'.
struct TBlockStore {
  std::mutex mutex;
  std::vector<TAheadBlock> blocks;
  std::size_t most = 0;  // kept at most: as many as the rings of the readers hold
};

}  // namespace

// One source read ahead: what its reader found, and the ring of blocks between the reader and
// the run. Its own lock, so that a run's source may outlive the read-ahead.
struct TAheadSlot {
  explicit TAheadSlot(TSourceName sourceName) : name(std::move(sourceName)) {}

  const TSourceName name;
  std::shared_ptr<TBlockStore> store;  // where its blocks come from and go back to
  std::mutex mutex;
  std::condition_variable changed;  // anything below changed
  bool cancelled = false;  // the run wants no more of it
  bool taken = false;      // a reader has it
  bool direct = false;     // the run opens it itself at its turn
  bool opened = false;     // the archive entry is open, `source` and the rest below are set
  bool done = false;       // the reader has let go of it
  TSourceText source;
  platform::TFileIdentity identity;
  bool hasIdentity = false;
  std::string displayName;
  std::exception_ptr streamFailure;  // the text's stages refused it before its first byte
  ITextStream* text = nullptr;       // the stage read, as TSourceText::BlockStream gives it
  bool checkBlocks = false;          // and whether the run checks each block of it
  // The entry's CRC-32 is checked by the run's side, not by the thread that inflates it: of a
  // block while its reader waits for room anyway, of the others where the run takes them.
  bool crcByRun = false;
  std::uint32_t expectedCrc = 0;
  std::uint64_t sizeHint = 0;
  std::deque<TAheadBlock> filled;
  std::vector<TAheadBlock> spare;
  bool inHand = false;  // the run holds a block besides those filled
  bool handedOver = false;  // no block could be had: the run reads the text on after `filled`
  bool ended = false;   // the text is whole in `filled`
  std::exception_ptr failure;  // raised after the blocks in `filled`
};

namespace {

// Returns whether `source` is a zip archive, as opening it would find; standard input, and a
// file that cannot be read, are left for their turn. Never fails.
bool IsArchiveSource(const TSourceName& source) noexcept {
  if (source.standardInput) return false;
  try {
    platform::TSourceFile file = platform::TSourceFile::Open(source.file);
    char head[4096];
    const std::size_t got = file.ReadAt(0, head, sizeof head);
    TArchiveFile archive(file);
    return IsZipArchive(archive, std::string_view(head, got), source.file);
  } catch (...) {
    return false;
  }
}

// Tells the reader of `slot` to stop and waits until it has let go. Never fails.
void CancelAndWait(TAheadSlot& slot) noexcept {
  std::unique_lock lock(slot.mutex);
  slot.cancelled = true;
  slot.changed.notify_all();
  slot.changed.wait(lock, [&] { return !slot.taken || slot.done; });
}

// Stops the reader of `slot` and lets go of everything it holds: its file, its stages and its
// blocks, which the read-ahead's list of slots would otherwise keep to its end. Never fails.
void Release(TAheadSlot& slot) noexcept {
  CancelAndWait(slot);
  std::vector<TAheadBlock> spare;
  std::deque<TAheadBlock> filled;
  {
    std::lock_guard lock(slot.mutex);
    slot.source.Close();
    spare.swap(slot.spare);
    filled.swap(slot.filled);
  }
  // The blocks serve the sources after it; any beyond what the rings hold are freed.
  if (!slot.store) return;
  std::lock_guard lock(slot.store->mutex);
  auto keep = [&](TAheadBlock& block) {
    if (slot.store->blocks.size() >= slot.store->most) return false;
    try {
      slot.store->blocks.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  };
  for (TAheadBlock& block : spare) {
    if (!keep(block)) return;
  }
  for (TAheadBlock& block : filled) {
    if (!keep(block)) return;
  }
}

}  // namespace

// The text of a source read ahead, block after block as its reader filled them; a failure
// comes after the bytes read before it, as reading the source itself would raise it.
class TRunSource::TRingStream : public ITextStream {
public:
  explicit TRingStream(TAheadSlot& slot) noexcept : slot_(slot) {}
  ~TRingStream() override {
    // The block in hand goes back with the others.
    if (!block_.bytes) return;
    std::lock_guard lock(slot_.mutex);
    try {
      slot_.spare.push_back(std::move(block_));
      slot_.inHand = false;
    } catch (const std::bad_alloc&) {
    }
  }
  TRingStream(const TRingStream&) = delete;
  TRingStream& operator=(const TRingStream&) = delete;
  std::size_t Read(char* buffer, std::size_t size) override {
    while (at_ == block_.size) {
      std::unique_lock lock(slot_.mutex);
      if (block_.bytes) {
        slot_.spare.push_back(std::move(block_));
        slot_.inHand = false;
        slot_.changed.notify_all();
      }
      block_ = TAheadBlock();
      at_ = 0;
      slot_.changed.wait(lock, [&] {
        return !slot_.filled.empty() || slot_.ended || slot_.failure || (slot_.handedOver && slot_.done);
      });
      if (!slot_.filled.empty()) {
        block_ = std::move(slot_.filled.front());
        slot_.filled.pop_front();
        slot_.inHand = true;
        // The block before is used up: a block checked by the reader joins the CRC here.
        if (slot_.crcByRun && block_.hasCrc) crc_ = ZipCrc32Combine(crc_, block_.crc, block_.size);
        continue;
      }
      if (slot_.failure) std::rethrow_exception(slot_.failure);
      if (slot_.handedOver) {
        // Its reader has let go: the text is read on here, as without the read-ahead.
        lock.unlock();
        const std::size_t got = slot_.text->Read(buffer, size);
        if (slot_.crcByRun) {
          if (got != 0) {
            crc_ = ZipCrc32(crc_, buffer, got);
          } else if (!finished_) {
            finished_ = true;
            CheckCrc();
          }
        }
        return got;
      }
      lock.unlock();
      // The text ended when its reader came to it: the archive must still be what it was,
      // as it is checked at the end of a text read at its turn.
      if (!finished_) {
        finished_ = true;
        slot_.source.File().CheckUnchanged();
        CheckCrc();
      }
      return 0;
    }
    const std::size_t n = std::min(size, block_.size - at_);
    std::memcpy(buffer, block_.bytes.get() + at_, n);
    if (slot_.crcByRun && !block_.hasCrc) crc_ = ZipCrc32(crc_, buffer, n);
    at_ += n;
    return n;
  }
  std::uint64_t SizeHint() const noexcept override { return hint_; }
  void SetHint(std::uint64_t hint) noexcept { hint_ = hint; }

private:
  // Refuses the entry, as its own stream would at its end, when the bytes handed out are not
  // those the archive's directory names.
  void CheckCrc() const {
    if (slot_.crcByRun && crc_ != slot_.expectedCrc) throw EFOpenError(MsgEntryCrc(slot_.displayName));
  }

  TAheadSlot& slot_;
  TAheadBlock block_;
  std::size_t at_ = 0;
  std::uint64_t hint_ = 0;
  std::uint32_t crc_ = 0;  // of the bytes handed out, where the run checks the entry's CRC-32
  bool finished_ = false;
};

TRunSource::TRunSource() noexcept = default;
TRunSource::TRunSource(TRunSource&&) noexcept = default;
TRunSource& TRunSource::operator=(TRunSource&& other) noexcept {
  if (this != &other) {
    Close();
    direct_ = std::move(other.direct_);
    slot_ = std::move(other.slot_);
    ring_ = std::move(other.ring_);
  }
  return *this;
}
TRunSource::~TRunSource() { Close(); }

ITextStream& TRunSource::BlockStream(bool& checkBlocks) {
  if (!ring_) return direct_.BlockStream(checkBlocks);
  if (slot_->streamFailure) std::rethrow_exception(slot_->streamFailure);
  checkBlocks = slot_->checkBlocks;
  return *ring_;
}

const std::string& TRunSource::DisplayName() const noexcept {
  return ring_ ? slot_->displayName : direct_.DisplayName();
}

void TRunSource::Close() noexcept {
  if (slot_) {
    ring_.reset();
    Release(*slot_);
    slot_.reset();
  }
  direct_.Close();
}

TReadAhead::TReadAhead(const std::vector<TSourceName>& sources, unsigned readers, std::size_t blockBytes)
    : readers_(std::min(readers, kMaxReaders)), blockBytes_(blockBytes < 1 ? 1 : blockBytes) {
  if (readers_ <= 1) return;
  try {
    // Only archives are read ahead: a run of plain files starts no thread.
    for (const TSourceName& source : sources) {
      if (IsArchiveSource(source)) slots_.push_back(std::make_shared<TAheadSlot>(source));
    }
    auto store = std::make_shared<TBlockStore>();
    store->most = static_cast<std::size_t>(readers_) * kRingBlocks;
    for (const auto& slot : slots_) slot->store = store;
    const auto count = static_cast<unsigned>(std::min<std::size_t>(readers_, slots_.size()));
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i) threads_.push_back(platform::StartWorkerThread([this] { Work(); }));
  } catch (const std::bad_alloc&) {
    // Readers that cannot be had (no memory, no stack, no process left) leave the reading to
    // those started, or to each source's turn.
  } catch (const std::system_error&) {
  }
  if (threads_.empty()) slots_.clear();
}

TReadAhead::~TReadAhead() { Stop(); }

void TReadAhead::Stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (const auto& slot : slots_) {
    std::lock_guard lock(slot->mutex);
    slot->cancelled = true;
    slot->changed.notify_all();
  }
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void TReadAhead::Work() {
  for (;;) {
    std::shared_ptr<TAheadSlot> slot;
    {
      std::unique_lock lock(mutex_);
      // At most `readers_` sources are read at a time, the one whose turn it is included.
      wake_.wait(lock, [&] { return stopping_ || (next_ < slots_.size() && next_ < cursor_ + readers_); });
      if (stopping_) return;
      slot = slots_[next_++];
    }
    try {
      Read(*slot);
    } catch (...) {
      // Memory ran out outside the text's own reads: the source is read at its turn, or fails
      // there as it would, unless its text had begun.
      std::lock_guard lock(slot->mutex);
      if (!slot->opened) {
        slot->direct = true;
      } else if (!slot->ended && !slot->failure) {
        slot->failure = std::make_exception_ptr(EOutOfMemory());
      }
      slot->done = true;
      slot->changed.notify_all();
    }
  }
}

void TReadAhead::Read(TAheadSlot& slot) {
  {
    std::lock_guard lock(slot.mutex);
    if (slot.cancelled) return;
    slot.taken = true;
  }
  auto finish = [&](auto&& change) {
    std::lock_guard lock(slot.mutex);
    change();
    slot.done = true;
    slot.changed.notify_all();
  };
  // A source that cannot be opened, or is no archive, is left for its turn: opened then, it
  // fails or reads as it would without the read-ahead.
  TSourceText source;
  try {
    source = TSourceText::Open(slot.name);
  } catch (...) {
    finish([&] { slot.direct = true; });
    return;
  }
  if (!source.IsArchive()) {
    source.Close();
    finish([&] { slot.direct = true; });
    return;
  }
  platform::TFileIdentity identity;
  const bool hasIdentity = platform::GetFileIdentity(slot.name.file, identity);
  ITextStream* text = nullptr;
  bool checkBlocks = false;
  bool crcByRun = false;
  std::uint32_t expectedCrc = 0;
  std::exception_ptr streamFailure;
  bool outOfMemory = false;
  try {
    text = &source.BlockStream(checkBlocks);
    crcByRun = source.LeaveEntryCrc(expectedCrc);
  } catch (const EOutOfMemory&) {
    outOfMemory = true;
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  } catch (...) {
    streamFailure = std::current_exception();
  }
  // Memory this reader cannot have may be there at the source's turn, when the readers ahead
  // hold less: the source is then opened as it would be without them.
  if (outOfMemory) {
    source.Close();
    finish([&] { slot.direct = true; });
    return;
  }
  {
    std::lock_guard lock(slot.mutex);
    slot.displayName = source.DisplayName();
    slot.source = std::move(source);  // the stages live on the heap: `text` stays valid
    slot.identity = identity;
    slot.hasIdentity = hasIdentity;
    slot.streamFailure = streamFailure;
    slot.text = text;
    slot.checkBlocks = checkBlocks;
    slot.crcByRun = crcByRun;
    slot.expectedCrc = expectedCrc;
    slot.sizeHint = text != nullptr ? text->SizeHint() : 0;
    slot.opened = true;
    slot.changed.notify_all();
  }
  if (streamFailure) {
    finish([] {});
    return;
  }
  for (;;) {
    TAheadBlock block;
    {
      std::unique_lock lock(slot.mutex);
      slot.changed.wait(lock, [&] {
        return slot.cancelled || slot.filled.size() + (slot.inHand ? 1 : 0) < kRingBlocks;
      });
      if (slot.cancelled) break;
      if (!slot.spare.empty()) {
        block = std::move(slot.spare.back());
        slot.spare.pop_back();
      }
    }
    if (!block.bytes && slot.store) {
      std::lock_guard lock(slot.store->mutex);
      if (!slot.store->blocks.empty()) {
        block = std::move(slot.store->blocks.back());
        slot.store->blocks.pop_back();
      }
    }
    if (!block.bytes) {
      try {
        block.bytes.reset(new char[blockBytes_]);
      } catch (const std::bad_alloc&) {
        std::lock_guard lock(slot.mutex);
        slot.handedOver = true;
        break;
      }
    }
    std::exception_ptr failure;
    bool ended = false;
    bool handOver = false;
    try {
      block.size = 0;
      while (block.size < blockBytes_) {
        const std::size_t got = text->Read(block.bytes.get() + block.size, blockBytes_ - block.size);
        if (got == 0) {
          ended = true;
          break;
        }
        block.size += got;
      }
    } catch (const EOutOfMemory&) {
      handOver = true;  // a read that ran out of memory hands out nothing: the run reads on
    } catch (const std::bad_alloc&) {
      handOver = true;
    } catch (...) {
      failure = std::current_exception();
    }
    block.hasCrc = false;
    if (crcByRun && block.size != 0) {
      // Where the run is behind, its blocks waiting, this thread would only wait for room: it
      // checks the block's CRC-32 itself. Otherwise the run does, off the thread that inflates.
      bool behind = false;
      {
        std::lock_guard lock(slot.mutex);
        behind = !slot.filled.empty();
      }
      if (behind) {
        block.crc = ZipCrc32(0, block.bytes.get(), block.size);
        block.hasCrc = true;
      }
    }
    std::lock_guard lock(slot.mutex);
    slot.handedOver = handOver;
    if (block.size != 0) {
      slot.filled.push_back(std::move(block));
    } else if (block.bytes) {
      slot.spare.push_back(std::move(block));
    }
    slot.failure = failure;
    slot.ended = ended;
    slot.changed.notify_all();
    if (failure || ended || handOver) break;
  }
  finish([] {});
}

TRunSource TReadAhead::Open(const TSourceName& source) {
  TRunSource run;
  std::shared_ptr<TAheadSlot> slot;
  std::vector<std::shared_ptr<TAheadSlot>> passed;
  {
    std::lock_guard lock(mutex_);
    std::size_t k = cursor_;
    while (k < slots_.size() && !(slots_[k]->name == source)) ++k;
    if (k < slots_.size()) {
      passed.assign(slots_.begin() + static_cast<std::ptrdiff_t>(cursor_), slots_.begin() + static_cast<std::ptrdiff_t>(k));
      cursor_ = k;
      next_ = std::max(next_, k);
      slot = slots_[k];
    }
  }
  wake_.notify_all();
  for (const auto& dropped : passed) Release(*dropped);
  if (slot) {
    bool usable = false;
    {
      std::unique_lock lock(slot->mutex);
      slot->changed.wait(lock, [&] { return slot->opened || slot->direct; });
      usable = slot->opened;
    }
    if (usable) {
      // Changed since it was read ahead (written to, or replaced under its name): it is read
      // as it is now, as a run without the read-ahead would find it at its turn.
      platform::TFileIdentity now;
      usable = slot->hasIdentity && platform::GetFileIdentity(source.file, now) && now == slot->identity;
      if (usable) {
        try {
          slot->source.File().CheckUnchanged();
        } catch (...) {
          usable = false;
        }
      }
    }
    if (usable) {
      run.slot_ = slot;
      run.ring_ = std::make_unique<TRunSource::TRingStream>(*slot);
      run.ring_->SetHint(slot->sizeHint);
      return run;
    }
    Release(*slot);
  }
  return OpenNow(source);
}

TRunSource TReadAhead::OpenNow(const TSourceName& source) {
  TRunSource run;
  run.direct_ = TSourceText::Open(source);
  return run;
}

}  // namespace pelmora
