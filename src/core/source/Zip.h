#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Source.h"

// The publisher ships its sources as zip archives: the directory read by our own code (the
// end record, the ZIP64 locator and end record, the central directory and the local headers),
// the data inflated as it is read, and checked against the directory at its end.

namespace pelmora {

/// The bytes of an archive, read at any offset.
class IArchiveBytes {
public:
  virtual ~IArchiveBytes() = default;
  /// Returns the archive's length in bytes. Never fails.
  virtual std::uint64_t Size() const noexcept = 0;
  /// Reads up to `size` bytes at `offset`; returns how many there were (fewer only at the
  /// end). Throws EFOpenError when the read fails.
  virtual std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size) = 0;
  /// Throws EFOpenError when the archive is no longer what it was when opened; called at the
  /// end of an entry and before a damage is reported, which a change would explain better.
  virtual void CheckUnchanged() = 0;
};

/// The inflaters deflated entries can be read with. Inflate is a pure function: every kind gives
/// the same bytes, and refuses the same entries with the same messages.
enum class TInflaterKind {
  kZlib,  ///< zlib's inflate, in every build
  kIsal,  ///< ISA-L's, several times faster, in Linux builds where it was found at configure time
};

/// Returns whether this build has `kind`. Never fails.
bool HasInflater(TInflaterKind kind) noexcept;

/// Returns the fastest inflater this build has, the one archives are read with. Never fails.
TInflaterKind DefaultInflater() noexcept;

/// One entry of an archive's central directory.
struct TZipEntry {
  std::string name;            ///< the name's bytes as the archive stores them
  std::uint16_t flags = 0;     ///< the general purpose flags
  std::uint16_t method = 0;    ///< 0 stored, 8 deflate, others refused
  std::uint32_t crc = 0;       ///< CRC-32 of the whole text
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;      ///< the text's length
  std::uint64_t localOffset = 0;  ///< where its local header begins

  /// Returns whether the name is UTF-8 (flag bit 11); otherwise it is code page 932.
  bool Utf8Name() const noexcept { return (flags & 0x0800) != 0; }
};

/// Returns whether `head`, a file's first bytes, begins as a zip archive: a local file
/// header, or the end record of an archive without entries. Never fails.
bool LooksLikeZip(std::string_view head) noexcept;

/// Returns whether `bytes`, whose first bytes are `head`, is a zip archive: it begins as one,
/// or an end record closes it, as one with bytes before it (a self-extracting program) is.
/// Throws EFOpenError (naming `archiveName`) when the read fails, EOutOfMemory.
bool IsZipArchive(IArchiveBytes& bytes, std::string_view head, std::string_view archiveName);

/// Returns whether `head`, the first bytes of a file, can begin a text: not empty, and
/// without a control byte other than tab, CR and LF. Never fails.
bool LooksLikeText(std::string_view head) noexcept;

/// Reads the central directory of `bytes`, whose name in messages is `archiveName`. Throws
/// EFOpenError for a truncated or corrupt archive and one split over several disks;
/// EOutOfMemory when memory runs out.
std::vector<TZipEntry> ReadZipDirectory(IArchiveBytes& bytes, std::string_view archiveName);

/// Returns whether `entry` is a CSV source: a name ending in ".csv" in any case, in any
/// folder, that is no folder and no resource file of another system ("__MACOSX/", "._").
bool IsCsvEntry(const TZipEntry& entry) noexcept;

/// Returns the indexes of the CSV entries of `entries`, in byte order of their names.
std::vector<std::size_t> CsvEntries(const std::vector<TZipEntry>& entries);

/// Returns whether the entry's name holds a control byte, below 0x20 or 0x7F. Never fails.
bool HasControlByte(const TZipEntry& entry) noexcept;

/// Returns the entry's name in the platform's text encoding, as messages show it, each
/// control byte written as \xNN.
std::string EntryDisplayName(const TZipEntry& entry);

/// Returns the last part of the entry's name (after the last "/", "\" or ":"), in the
/// platform's text encoding: the name a file made of the entry takes, which never leads into
/// another folder, drive or Windows file stream.
std::string EntryLeafName(const TZipEntry& entry);

/// Returns `crc`, the CRC-32 of zip archives (and gzip's) of some bytes, continued over the
/// `size` bytes at `data`; 0 begins it. Never fails.
std::uint32_t ZipCrc32(std::uint32_t crc, const char* data, std::size_t size) noexcept;

/// Returns the CRC-32 of bytes A followed by bytes B from that of A (`first`), that of B
/// (`second`, begun at 0) and B's length, less than 2 GiB: pieces checked apart, on any
/// thread, joined in their order. Never fails.
std::uint32_t ZipCrc32Combine(std::uint32_t first, std::uint32_t second, std::size_t secondSize) noexcept;

class IInflater;

/// The text of one entry, inflated block by block as it is read. At its end the text's CRC-32
/// and length are checked against the directory and the archive against a change.
class TZipEntryStream : public ITextStream {
public:
  /// Prepares `entry` of `bytes` for reading; `displayName` names it in messages, `kind`
  /// inflates it (one this build lacks falls back to zlib). Throws EFOpenError for an
  /// encrypted entry, an unsupported method, a local header that does not hold, and
  /// EOutOfMemory.
  TZipEntryStream(IArchiveBytes& bytes, const TZipEntry& entry, std::string displayName,
                  TInflaterKind kind = DefaultInflater());
  ~TZipEntryStream() override;
  TZipEntryStream(const TZipEntryStream&) = delete;
  TZipEntryStream& operator=(const TZipEntryStream&) = delete;

  std::size_t Read(char* buffer, std::size_t size) override;
  std::uint64_t SizeHint() const noexcept override { return entry_.size; }

  /// Leaves the CRC-32 of the text to the caller, so that the thread that inflates does not
  /// compute it too: the caller then computes it over every byte of the text from the first,
  /// and at the end, after the check of the archive against a change, refuses the entry with
  /// MsgEntryCrc as this stream would. The length checks stay here. Returns the CRC-32 the
  /// directory gives. Never fails.
  std::uint32_t LeaveCrcToReader() noexcept {
    checkCrc_ = false;
    return entry_.crc;
  }

private:
  [[noreturn]] void Refuse(const std::string& message);
  std::size_t ReadStored(char* buffer, std::size_t size);
  std::size_t ReadDeflated(char* buffer, std::size_t size);
  void Finish();

  IArchiveBytes& bytes_;
  TZipEntry entry_;
  std::string displayName_;
  std::uint64_t dataOffset_ = 0;
  std::uint64_t consumed_ = 0;  // compressed bytes read
  std::uint64_t produced_ = 0;  // text bytes handed out
  std::uint32_t crc_ = 0;
  bool checkCrc_ = true;  // the CRC-32 is computed and checked here, not by the reader
  bool finished_ = false;
  bool ended_ = false;    // the deflate stream has reached its end
  bool damaged_ = false;  // the inflater found damage after the bytes it last gave
  std::uint64_t inflated_ = 0;  // text bytes the inflater gave
  std::unique_ptr<char[]> input_;  // compressed bytes read ahead of the inflater
  std::unique_ptr<char[]> staging_;  // one step inflated for reads smaller than a step
  std::size_t stagingSize_ = 0;
  std::size_t stagedAt_ = 0;
  std::size_t stagedEnd_ = 0;
  std::unique_ptr<IInflater> inflater_;  // zlib's or ISA-L's, behind the same few calls
};

/// The bytes of an open source file as an archive's reader takes them; the file must stay
/// open while it is used, and must not change.
class TArchiveFile : public IArchiveBytes {
public:
  explicit TArchiveFile(platform::TSourceFile& file) noexcept : file_(file) {}
  std::uint64_t Size() const noexcept override { return file_.Size(); }
  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    return file_.ReadAt(offset, buffer, size);
  }
  void CheckUnchanged() override { file_.CheckUnchanged(); }

private:
  platform::TSourceFile& file_;
};

}  // namespace pelmora
