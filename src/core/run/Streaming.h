#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Encoding.h"
#include "Source.h"
#include "Survey.h"
#include "TextFile.h"
#include "conversion.h"

// The command line's record loop: a source's text read in blocks of whole lines through a
// few reused buffers, the records of each block formatted on the machine's cores, and the
// output written in record order. Memory stays a few blocks, whatever the source.

namespace pelmora {

/// The blocks of a streamed conversion, kept from one source to the next of a merge: storage
/// taken fresh from the system has each of its pages cleared at its first touch, where storage
/// used again is in place. Holds them until it is destroyed; one run uses it at a time.
class TStreamStorage {
public:
  TStreamStorage() noexcept;
  ~TStreamStorage();
  TStreamStorage(const TStreamStorage&) = delete;
  TStreamStorage& operator=(const TStreamStorage&) = delete;

  struct TKept;  // what StreamRecords keeps
  std::unique_ptr<TKept> kept;
};

/// Takes a source's text as it is read, block after block, to digest it on a thread of its own:
/// a block's bytes are left as they are until the digest has taken them, so that a file is
/// digested from the bytes the run read, not read a second time.
class ITextDigest {
public:
  virtual ~ITextDigest() = default;
  /// Hands over the next `bytes` of the text, which stay unchanged until they are taken;
  /// returns their ticket. A digest that cannot take them gives no result. Never fails.
  virtual std::uint64_t Post(std::string_view bytes) noexcept = 0;
  /// Waits until the bytes of `ticket` and of every ticket before it are taken. Never fails.
  virtual void WaitTaken(std::uint64_t ticket) noexcept = 0;
};

/// How a streamed conversion is run.
struct TStreamOptions {
  /// Threads that format blocks; 0 formats them on the calling thread, one after the other.
  unsigned threads = 0;
  /// Whether `threads` was asked for (PELMORA_THREADS), not chosen by default: a run whose
  /// records are only formatted then takes at most five of the default's threads (four
  /// without `readThread`).
  bool threadsChosen = false;
  /// Bytes of source text in one block.
  std::size_t blockSize = std::size_t{2} << 20;
  /// Called after each block is written, with the bytes of text written so far and the
  /// text's size as its stage expects it (0 when unknown).
  std::function<void(std::uint64_t done, std::uint64_t expected)> onBlock;
  /// The records to write; every record without one. A record held back steps the window too.
  const TRecordFilter* filter = nullptr;
  /// Whether the text is code page 932 that its stage did not check: each block is checked
  /// with TCp932Checker where it is formatted, and refused at its line in record order.
  bool checkCp932 = false;
  /// Whether the text's own stage checked it as code page 932 or made it from UTF-8, as the
  /// stage of TSourceText::BlockStream does where it sets no checkCp932. Its records, like
  /// those of blocks checked here, are then split as checked text (TLineText::checked);
  /// without either, as raw bytes.
  bool stageChecked = false;
  /// Where the written records' survey goes, block by block in record order; none without
  /// a report, which then costs nothing.
  TSurveyCollector* survey = nullptr;
  /// The fields the survey reads; given with `survey`.
  const TSurveyFields* surveyFields = nullptr;
  /// Where the text's bytes go as they are read, when given; all of them are taken before
  /// StreamRecords returns or throws.
  ITextDigest* digest = nullptr;
  /// The value of PELMORA_THREADS when it was no count from 0 to 64 and the default was
  /// taken instead; null otherwise.
  const char* rejectedThreads = nullptr;
  /// How a plane run's points are made and checked; nothing beyond the window's run by default.
  TPlanePoints plane;
  /// Where the blocks are taken from and left for the next source, if anywhere; without it
  /// each run takes its own.
  TStreamStorage* storage = nullptr;
  /// Whether, with formatting threads, the text is read (and `firstLine` called) on a thread
  /// of the run's own while the blocks before are written. Not for a text whose reads may
  /// wait on a person, such as a terminal's standard input: a failure waits for the read
  /// under way to end.
  bool readThread = false;
};

/// Returns the options of the command line: one formatting thread per core this process may
/// use, at most 6 (a run whose records are only formatted, neither checked against their
/// latitude/longitude nor projected nor surveyed, takes at most 5 of them, or 4 where its text
/// is read between the writes), unless the environment variable PELMORA_THREADS gives another number (0 or
/// 1: no thread but the caller's; at most 64). A value that is no such number is set in
/// rejectedThreads, and the default is taken. Never fails.
TStreamOptions DefaultStreamOptions() noexcept;

/// Called with a source's first line and the line after it (empty when there is none), both
/// after any empty lines the source begins with, before any record is written; returns how
/// the source is read: whether the first line is a record too (headerless) and where its
/// fields stand (order). It may throw to refuse the source.
using TFirstLineCheck = std::function<TSourceFormat(std::string_view firstLine, std::string_view secondLine)>;

/// Converts the records of `text` (named `displayName` in messages) by `layout` in `mode`,
/// passing over the empty lines it begins with (tallied as empty lines):
/// one point line to `mif` and one row to `mid` each, in order, stepping `window` after each
/// record and repainting after every 3000th, and tallying into `checks` when given. The
/// first failure in record order is raised, with the text and line a single thread gives:
/// EFOpenError (a NUL, or the stage's refusal), EConvertError (also for a point that cannot be
/// projected, naming `displayName` and its line), EInOutError, EOutOfMemory,
/// or what `firstLine` throws. Writes may have happened before a failure.
void StreamRecords(ITextStream& text, const std::string& displayName, const TSourceLayout& layout,
                   TCoordMode mode, const TFirstLineCheck& firstLine, TTextFile& mif, TTextFile& mid,
                   IConversionWindow& window, TRecordChecks* checks, const TStreamOptions& options);

}  // namespace pelmora
