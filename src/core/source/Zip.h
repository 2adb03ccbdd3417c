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
// the data inflated by zlib as it is read, and checked against the directory at its end.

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

/// Reads the central directory of `bytes`, whose name in messages is `archiveName`. Throws
/// EFOpenError for a truncated or corrupt archive and one split over several disks;
/// EOutOfMemory when memory runs out.
std::vector<TZipEntry> ReadZipDirectory(IArchiveBytes& bytes, std::string_view archiveName);

/// Returns whether `entry` is a CSV source: a name ending in ".csv" in any case, in any
/// folder, that is no folder and no resource file of another system ("__MACOSX/", "._").
bool IsCsvEntry(const TZipEntry& entry) noexcept;

/// Returns the indexes of the CSV entries of `entries`, in byte order of their names.
std::vector<std::size_t> CsvEntries(const std::vector<TZipEntry>& entries);

/// Returns the entry's name in the platform's text encoding, as messages show it.
std::string EntryDisplayName(const TZipEntry& entry);

/// Returns the last part of the entry's name (after the last "/", "\" or ":"), in the
/// platform's text encoding: the name a file made of the entry takes, which never leads into
/// another folder, drive or Windows file stream.
std::string EntryLeafName(const TZipEntry& entry);

/// The text of one entry, inflated block by block as it is read. At its end the text's CRC-32
/// and length are checked against the directory and the archive against a change.
class TZipEntryStream : public ITextStream {
public:
  /// Prepares `entry` of `bytes` for reading; `displayName` names it in messages. Throws
  /// EFOpenError for an encrypted entry, an unsupported method, a local header that does not
  /// hold, and EOutOfMemory.
  TZipEntryStream(IArchiveBytes& bytes, const TZipEntry& entry, std::string displayName);
  ~TZipEntryStream() override;
  TZipEntryStream(const TZipEntryStream&) = delete;
  TZipEntryStream& operator=(const TZipEntryStream&) = delete;

  std::size_t Read(char* buffer, std::size_t size) override;
  std::uint64_t SizeHint() const noexcept override { return entry_.size; }

private:
  struct TInflate;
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
  bool finished_ = false;
  std::unique_ptr<TInflate> inflate_;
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
