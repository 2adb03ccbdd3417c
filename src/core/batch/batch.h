#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Errors.h"
#include "Platform.h"
#include "ReadAhead.h"
#include "Streaming.h"
#include "TextFile.h"
#include "conversion.h"

// Batches of sources for the command line: which files a folder stands for, where each pair
// goes and which plans collide, what a source's first lines say, output pairs that replace
// the final names only once they are complete, and one merged layer from many sources.

namespace pelmora {

/// Returns the sources a command-line source stands for: a folder stands for its "*.csv" and
/// "*.zip" files (the extensions in any case) in the order of NameOrderKey, anything else for
/// itself ("-" is standard input); then a zip archive with several CSV entries, when `openArchives`, stands for each
/// of them in the order of their names (labelled by the archive's name and the entry's). A
/// file that cannot be read is left as it is, for its conversion to report. The folder's
/// entries that match but are no files (folders, pipes, links that lead nowhere) go to
/// `skipped`, in the same order, when it is given. Throws EFOpenError when a folder cannot
/// be read, EOutOfMemory.
std::vector<TSourceName> ExpandSource(std::string_view source, bool openArchives = true,
                                      std::vector<std::string>* skipped = nullptr);

/// Returns where a source's pair goes by default: the file's name with ".mif", or for one
/// entry of an archive, the entry's last name part with ".mif" beside the archive. Never
/// fails except std::bad_alloc.
std::string DefaultDestination(const TSourceName& source);

/// As FindSameFiles, for sources: the same file and the same entry in it.
std::vector<std::vector<std::size_t>> FindSameSources(const std::vector<TSourceName>& sources);

/// Returns the key by which the file name `systemName` (a leaf in the file system's encoding)
/// sorts, so that both systems take a folder's files in one order: the byte order of the
/// names as code page 932. On Linux the UTF-8 name is converted to it; a name without a code
/// page 932 form sorts after all others, by its own bytes. Never fails except std::bad_alloc.
std::string NameOrderKey(std::string_view systemName);

/// Sorts `names` (leaves in the file system's encoding) by NameOrderKey, names of one key by
/// their bytes. Never fails except std::bad_alloc.
void SortByNameOrder(std::vector<std::string>& names);

/// Returns the name of the file `name` inside `folder`, by the host's path rules.
std::string JoinPath(std::string_view folder, std::string_view name);

/// Returns the folder part of `fileName` (with its last separator), or the empty text for a
/// name without one, by the host's path rules. Never fails except std::bad_alloc.
std::string FolderOf(std::string_view fileName);

/// Returns the name a pair's temporary file for `finalName` takes: ".LEAF.part-" and six
/// characters of `bits`, beside the final name. Never fails except std::bad_alloc.
std::string TemporaryNameFor(std::string_view finalName, std::uint64_t bits);

/// Returns a name for a temporary file beside `finalName` that the system accepts: the form of
/// TemporaryNameFor; for a leaf too long for it, the short form ".pelmora-" six characters
/// ".part"; where even that passes the path limit (Windows), "~" and characters of `bits` as
/// long as the final leaf. Never fails except std::bad_alloc.
std::string FittingTemporaryName(std::string_view finalName, std::uint64_t bits);

/// Returns the MID name of the pair whose MIF is `mifName`: the MIF name with ".mid", taken
/// from the file a link there leads to, so that the pair lands in one folder. Never fails
/// except std::bad_alloc.
std::string MidNameFor(std::string_view mifName);

/// Returns the groups of indexes of `names` that name the same file: the same existing
/// file by identity, or, for names not there yet, the same name in the same folder. Groups
/// of one are left out; indexes are in order. Throws std::bad_alloc only.
std::vector<std::vector<std::size_t>> FindSameFiles(const std::vector<std::string>& names);

/// What the first line of a source looks like.
enum class THeaderKind {
  hkCurrent,   ///< the header of today's 14-field layout
  hkDistrict,  ///< the header of the district-level layout
  hkOriginal,  ///< the header of the original layout
  hkNone,      ///< there is no first line: the file is empty
  hkRecord,    ///< a record, not a header: the file has no header line and it is converted too
  hkReordered, ///< a layout's names in another order: the source is read by name
  hkMisplaced, ///< a layout's names out of place that cannot be read by name: refused
  hkOther,     ///< anything else: passed over as a header
};

/// Returns what `firstLine` looks like, `secondLine` being the line after it (which may pick
/// the layout of a line that is no header); `hasLine` is false for an empty file. Never
/// fails except std::bad_alloc.
THeaderKind ClassifyHeader(std::string_view firstLine, bool hasLine, std::string_view secondLine = {});

/// The first two lines of a source after the empty lines it begins with, read before a run
/// writes anything.
struct TSourceHead {
  bool hasHeader = false;  ///< the file has a first line
  bool hasRecord = false;  ///< the file has a second line
  std::string header;      ///< the first line
  std::string record;      ///< the second line, the first record
  std::uint64_t textSize = 0;  ///< the text's length as known beforehand (0: not known)
  TTextEncoding encoding = TTextEncoding::teCp932;  ///< how the text is encoded
  std::string entry{};  ///< the archive's entry read, in UTF-8; empty for a plain file
  std::size_t leadingBlank = 0;  ///< empty lines before the first line, passed over
};

/// Reads no more of `fileName` than its first two lines need. Throws EFOpenError and
/// EOutOfMemory as loading the source would.
TSourceHead ReadSourceHead(const TSourceName& source);

/// Returns how the source whose first lines are `head` is read, as DetectSourceFormat tells.
/// Never fails except std::bad_alloc.
TSourceFormat HeadFormat(const TSourceHead& head);

/// Returns the zone field of the first record in `head` by `layout` (the first line of a
/// source without a header), as the zone proposal reads it, or `zoneDefault` when there is no
/// record, no integer there or no zone in the layout. Never fails except std::bad_alloc.
int FirstRecordZone(const TSourceHead& head, const TSourceLayout& layout, int zoneDefault);

/// Returns the zone field of the first record in `head` by `layout` as it is written, or the
/// empty text when there is no record. Never fails except std::bad_alloc.
std::string FirstRecordZoneText(const TSourceHead& head, const TSourceLayout& layout);

/// The names of files that an interrupted run must remove, kept in storage fixed when the
/// program starts, so that a signal handler can remove them without allocating.
class TRemovalList {
public:
  /// The number of names it holds at most.
  static constexpr std::size_t kSlots = 8;
  /// The longest name it holds, in bytes.
  static constexpr std::size_t kNameBytes = 4400;

  /// Returns the program's one list. Never fails.
  static TRemovalList& Instance() noexcept;

  /// Keeps `name`; returns its slot, or -1 when it is too long or every slot is taken.
  int Add(std::string_view name) noexcept;
  /// Forgets the name in `slot` (nothing for -1). Never fails.
  void Drop(int slot) noexcept;
  /// Removes every file named in the list; async-signal-safe. Never fails.
  void RemoveAll() noexcept;

  /// Marks the renames into place as begun: a signal handler should then defer its exit by
  /// DeferSignal, so that a pair is never half renamed.
  void BeginCommit() noexcept { committing_.store(true); }
  /// Ends the renames; returns the signal deferred meanwhile, or 0. With `written` (both are
  /// in place) the signal is kept, and signals go on being deferred, for TakeLateSignal: the
  /// run then ends as its outcome says, not as an interrupt that kept the earlier pair.
  int EndCommit(bool written) noexcept;
  /// Keeps `signal` for EndCommit or TakeLateSignal when the renames are under way or done;
  /// returns whether it did. Async-signal-safe.
  bool DeferSignal(int signal) noexcept;
  /// Ends the deferral after a pair was written, unless `keepDeferring` (the program ends
  /// with what it did, whatever comes now); returns the first signal that came since its
  /// renames began, or 0. Never fails.
  int TakeLateSignal(bool keepDeferring = false) noexcept;

private:
  TRemovalList() noexcept = default;
  struct TSlot {
    std::atomic<bool> used{false};
    char name[kNameBytes];
  };
  TSlot slots_[kSlots]{};
  std::atomic<bool> committing_{false};
  std::atomic<bool> written_{false};  // a pair is in place and its run has not ended yet
  std::atomic<int> deferred_{0};
};

/// Called with a signal that arrived while a pair was being renamed into place, once the
/// renames have failed and the earlier pair is kept; it is expected to end the program.
using TDeferredSignalHandler = void (*)(int signal);

/// Sets the handler for signals deferred during the renames. Never fails.
void SetDeferredSignalHandler(TDeferredSignalHandler handler) noexcept;

/// A MIF/MID pair written through temporary files beside the final names, which replace the
/// files there only when Commit succeeds; a pair given up leaves them untouched.
class TOutputPair {
public:
  TOutputPair() noexcept = default;
  TOutputPair(const TOutputPair&) = delete;
  TOutputPair& operator=(const TOutputPair&) = delete;
  /// Gives the pair up unless it was committed.
  ~TOutputPair() { Abandon(); }

  /// Claims the MIF `mifName` and its MID name and opens their temporary files with write
  /// buffers of `bufferSize` bytes. Throws EInOutError as creating the outputs would: 32
  /// when the MID name is the MIF's, when either is one of `sources` (by identity) or is
  /// held by another writer. A device or pipe is written directly, as the window does.
  void Open(std::string_view mifName, std::size_t bufferSize,
            const std::vector<platform::TFileIdentity>& sources);

  /// Returns the MIF file being written.
  TTextFile& Mif() noexcept { return mif_.file; }
  /// Returns the MID file being written.
  TTextFile& Mid() noexcept { return mid_.file; }
  /// Returns the MID file's final name.
  const std::string& MidName() const noexcept { return mid_.finalName; }

  /// Closes both files and renames them into place, the MID first. Throws EInOutError when
  /// a close or a rename fails; the pair is then given up, and a MID already renamed is taken
  /// back, so that the earlier pair (or none) stays.
  void Commit();

  /// Closes the files without reporting, removes the temporary files and any empty file a
  /// claim created, and releases the claims. Never fails.
  void Abandon() noexcept;

private:
  struct TMember {
    std::string finalName;  // as given
    std::string target;     // the file it replaces
    std::string tempName;   // empty when written directly
    TTextFile file;
    platform::TNameClaim claim;
    int tempSlot = -1;
    int claimSlot = -1;
  };
  static void OpenMember(TMember& member, std::size_t bufferSize);
  static void Forget(TMember& member) noexcept;
  TMember mif_;
  TMember mid_;
  bool open_ = false;
};

/// What a batch run tells its caller about each source on the way.
class IBatchObserver {
public:
  virtual ~IBatchObserver() = default;
  /// Called before source `index` is loaded.
  virtual void SourceBegins(std::size_t index) = 0;
  /// Called as source `index` is read, with the bytes of its text converted so far and the
  /// size its text is expected to have (0 when unknown).
  virtual void SourceProgress(std::size_t index, std::uint64_t done, std::uint64_t expected) {
    (void)index, (void)done, (void)expected;
  }
  /// Called once the records of source `index` are written, with what the record loop
  /// noticed. Throwing fails the run, and nothing is replaced.
  virtual void SourceEnds(std::size_t index, const TRecordChecks& checks) = 0;
  /// Called after SourceEnds when the run surveys its sources, with what source `index`'s
  /// written records show. Throwing fails the run, and nothing is replaced.
  virtual void SourceSurveyed(std::size_t index, const TSourceSurvey& survey) { (void)index, (void)survey; }
  /// Called before the records of source `index` are read when its text is its file's own
  /// bytes (a plain file, not standard input, read as code page 932); returns where those
  /// bytes go as they are read, or null. Never fails.
  virtual ITextDigest* SourceDigest(std::size_t index) noexcept { (void)index; return nullptr; }
  /// Called once source `index`'s file was read whole and unchanged into the digest that
  /// SourceDigest gave. Never fails.
  virtual void SourceDigested(std::size_t index) noexcept { (void)index; }
};

/// Converts `sources` into one MIF/MID pair `destName`, in the given order, with one header
/// and column block of `layout`: each source's first line is skipped as its header. Each
/// source is streamed in blocks, formatted by `stream`'s threads. The pair replaces the files there only when every source
/// is written and both files are closed. `expectedZone` (0 for none) is handed to the record
/// checks. Reports to `window` as a run does, ShowProgress once per source. Throws the
/// first failure: EFOpenError, EInOutError, EConvertError, EOutOfMemory, or the observer's,
/// also when a source's layout is not `layout` (ELayoutChanged) and, before anything is
/// written, for a plane run of a layout without plane coordinates unless `stream.plane`
/// reprojects (EConvertError). A source without a header has its first line converted too;
/// `options.filter` holds for every source, and `stream.plane` with `zone` as its zone.
/// With more than one of `stream`'s threads the archives among the sources are inflated ahead
/// (TReadAhead): by `readAhead` where given, which must read these sources among others in
/// this order, or by one of the run's own. The bytes and messages are the same either way.
void RunMerge(const std::vector<TSourceName>& sources, std::string_view destName,
              const TSourceLayout& layout, TCoordMode mode, int zone, int expectedZone,
              IConversionWindow& window, IBatchObserver& observer, const TRunOptions& options,
              const TStreamOptions& stream = {}, TReadAhead* readAhead = nullptr);

/// Thrown by RunMerge when a source's first line gives another layout than the merge's.
class ELayoutChanged : public EPelmoraError {
public:
  using EPelmoraError::EPelmoraError;
};

}  // namespace pelmora
