#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Source.h"

// The entries of archives inflated ahead of their turn on spare cores, while the source before
// them is formatted and written: each into a bounded ring of blocks of its own. What a run
// sees stays what it would read itself at that source's turn: the same text, and the same
// failure at the same place of it.

namespace pelmora {

struct TAheadSlot;

/// A source's text as a run reads it at its turn: opened then, or taken from the read-ahead.
class TRunSource {
public:
  TRunSource() noexcept;
  TRunSource(TRunSource&&) noexcept;
  TRunSource& operator=(TRunSource&&) noexcept;
  ~TRunSource();

  /// Returns the stage to read block by block, and sets `checkBlocks`, as
  /// TSourceText::BlockStream does. Throws as it does.
  ITextStream& BlockStream(bool& checkBlocks);
  /// Returns the name messages give for the text, as TSourceText::DisplayName.
  const std::string& DisplayName() const noexcept;
  /// Returns whether the text is a file's own, not an archive's entry (read ahead or not).
  /// Never fails.
  bool IsPlainFile() const noexcept { return !ring_ && !direct_.IsArchive(); }
  /// Releases the file and the blocks read ahead. Never fails.
  void Close() noexcept;

private:
  friend class TReadAhead;
  class TRingStream;
  TSourceText direct_;
  std::shared_ptr<TAheadSlot> slot_;
  std::unique_ptr<TRingStream> ring_;
};

/// Reads the archive entries among a run's sources ahead, in their order, on threads of its
/// own: at most `readers` sources at a time, the one whose turn it is included, each into a
/// ring of kRingBlocks blocks of kBlockBytes: 8 MiB for each source read. Plain files are
/// left for their turn: reading them costs less than their conversion.
class TReadAhead {
public:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  static constexpr std::size_t kRingBlocks = 8;
  /// The most sources read at a time, whatever `readers` asks.
  static constexpr unsigned kMaxReaders = 4;

  /// Starts reading `sources` ahead with `readers` threads (at most kMaxReaders), in blocks of
  /// `blockBytes`; with 0 or 1 reader nothing is read ahead and every source is opened at its
  /// turn. Never fails but std::bad_alloc and std::system_error.
  TReadAhead(const std::vector<TSourceName>& sources, unsigned readers, std::size_t blockBytes = kBlockBytes);
  ~TReadAhead();
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  /// Returns `source` at its turn, as TSourceText::Open and BlockStream would give it: the next of
  /// the sources given that is `source` (those passed over are dropped), or, when it was not
  /// read ahead, was refused or has changed since it was, the source opened now. Throws as
  /// TSourceText::Open.
  TRunSource Open(const TSourceName& source);

  /// Returns `source` opened now, as TSourceText::Open. Throws as it does.
  static TRunSource OpenNow(const TSourceName& source);

private:
  void Stop() noexcept;
  void Work();
  void Read(TAheadSlot& slot);

  std::mutex mutex_;
  std::condition_variable wake_;  // a reader may go on: a turn came, a ring has room, or the end
  std::vector<std::shared_ptr<TAheadSlot>> slots_;
  std::size_t next_ = 0;    // the next slot a reader takes
  std::size_t cursor_ = 0;  // the slot whose turn it is
  unsigned readers_ = 0;
  std::size_t blockBytes_ = kBlockBytes;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pelmora
