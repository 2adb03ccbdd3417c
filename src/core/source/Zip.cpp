#include "Zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "Encoding.h"
#include "Errors.h"
#include "Messages.h"
#include "Platform.h"

namespace pelmora {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxComment = 0xffff;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kMethodAes = 99;
// Deflate gives at most 1032 bytes for each byte of its data (a 258-byte match in two bits): a
// declared length beyond that cannot be the entry's, and would only reserve memory for nothing.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// Compressed bytes read from the archive at a time.
constexpr std::size_t kInputChunk = 256 * 1024;

std::uint16_t Get16(const unsigned char* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Get32(const unsigned char* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t Get64(const unsigned char* p) noexcept {
  return static_cast<std::uint64_t>(Get32(p)) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
}

const unsigned char* Bytes(const std::string& text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

bool IsCp932Lead(unsigned char c) noexcept { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }

// Where the last part of an entry's name begins: after the last "/", "\" or ":" that is no second
// byte of a code page 932 character.
std::size_t EntryLeafStart(const TZipEntry& entry) noexcept {
  const std::string& name = entry.name;
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (!entry.Utf8Name() && IsCp932Lead(c)) {
      i += 2;
      continue;
    }
    ++i;
    if (c == '/' || c == '\\' || c == ':') start = i;
  }
  return std::min(start, name.size());
}

// Reads exactly `size` bytes at `offset`, or refuses the archive as cut short.
std::string ReadExactly(IArchiveBytes& bytes, std::uint64_t offset, std::size_t size, std::string_view archiveName) {
  std::string data(size, '\0');
  if (size != 0 && bytes.ReadAt(offset, data.data(), size) != size) {
    bytes.CheckUnchanged();
    throw EFOpenError(MsgArchiveCorrupt(archiveName));
  }
  return data;
}

// The values the ZIP64 extra field holds for those of the fixed fields that are all ones.
bool ReadZip64Extra(std::string_view extra, TZipEntry& entry, bool needSize, bool needCompressed, bool needOffset) {
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data() + at);
    const std::uint16_t id = Get16(p);
    const std::size_t length = Get16(p + 2);
    if (at + 4 + length > extra.size()) return false;
    if (id == kZip64ExtraId) {
      std::size_t field = 0;
      auto next = [&](std::uint64_t& value) {
        if (field + 8 > length) return false;
        value = Get64(p + 4 + field);
        field += 8;
        return true;
      };
      if (needSize && !next(entry.size)) return false;
      if (needCompressed && !next(entry.compressedSize)) return false;
      if (needOffset && !next(entry.localOffset)) return false;
      return true;
    }
    at += 4 + length;
  }
  return !needSize && !needCompressed && !needOffset;
}

}  // namespace

bool LooksLikeZip(std::string_view head) noexcept {
  return head.size() >= 4 && head[0] == 'P' && head[1] == 'K' &&
         ((head[2] == '\x03' && head[3] == '\x04') || (head[2] == '\x05' && head[3] == '\x06'));
}

std::vector<TZipEntry> ReadZipDirectory(IArchiveBytes& bytes, std::string_view archiveName) {
  try {
    const std::uint64_t size = bytes.Size();
    auto corrupt = [&]() -> EFOpenError {
      bytes.CheckUnchanged();
      return EFOpenError(MsgArchiveCorrupt(archiveName));
    };
    if (size < kEndRecordSize) throw corrupt();
    // The end record is the last one whose comment reaches exactly to the end of the file.
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordSize + kMaxComment));
    const std::uint64_t tailStart = size - tailSize;
    const std::string tail = ReadExactly(bytes, tailStart, tailSize, archiveName);
    const unsigned char* t = Bytes(tail);
    std::size_t end = std::string::npos;
    for (std::size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
      if (Get32(t + at) == kEndRecord && at + kEndRecordSize + Get16(t + at + 20) == tailSize) {
        end = at;
        break;
      }
    }
    if (end == std::string::npos) throw corrupt();
    const unsigned char* e = t + end;
    const std::uint64_t endOffset = tailStart + end;
    std::uint64_t disks = Get16(e + 4) != 0 || Get16(e + 6) != 0 ? 2 : 1;
    std::uint64_t count = Get16(e + 10);
    std::uint64_t onDisk = Get16(e + 8);
    std::uint64_t directorySize = Get32(e + 12);
    std::uint64_t directoryOffset = Get32(e + 16);
    std::uint64_t directoryLimit = endOffset;  // the directory ends before this
    if (endOffset >= kZip64LocatorSize) {
      const std::string locator = ReadExactly(bytes, endOffset - kZip64LocatorSize, kZip64LocatorSize, archiveName);
      const unsigned char* l = Bytes(locator);
      const std::uint64_t recordOffset = Get64(l + 8);
      const bool placed = Get32(l) == kZip64Locator && recordOffset <= endOffset - kZip64LocatorSize &&
                          endOffset - kZip64LocatorSize - recordOffset >= kZip64EndRecordSize;
      const std::string record = placed ? ReadExactly(bytes, recordOffset, kZip64EndRecordSize, archiveName) : std::string();
      const unsigned char* r = Bytes(record);
      // The bytes before the end record may be a name or a comment that only looks like a
      // locator: one that leads to no ZIP64 end record is taken for one only where the end
      // record needs it, a field of its at its limit.
      const bool saturated = Get16(e + 8) == 0xFFFF || Get16(e + 10) == 0xFFFF || Get32(e + 12) == 0xFFFFFFFFu ||
                             Get32(e + 16) == 0xFFFFFFFFu;
      if (Get32(l) == kZip64Locator && !(placed && Get32(r) == kZip64EndRecord) && saturated) throw corrupt();
      if (placed && Get32(r) == kZip64EndRecord) {
        if (Get32(l + 16) > 1 || Get32(l + 4) != 0) disks = 2;
        if (Get32(r + 16) != 0 || Get32(r + 20) != 0) disks = 2;
        onDisk = Get64(r + 24);
        count = Get64(r + 32);
        directorySize = Get64(r + 40);
        directoryOffset = Get64(r + 48);
        directoryLimit = recordOffset;
      }
    }
    if (disks > 1) {
      bytes.CheckUnchanged();
      throw EFOpenError(MsgArchiveSplit(archiveName));
    }
    if (onDisk != count || directoryOffset > directoryLimit || directorySize > directoryLimit - directoryOffset ||
        count > directorySize / kCentralHeaderSize) {
      throw corrupt();
    }
    const std::string directory =
        ReadExactly(bytes, directoryOffset, static_cast<std::size_t>(directorySize), archiveName);
    std::vector<TZipEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (directory.size() - at < kCentralHeaderSize) throw corrupt();
      const unsigned char* c = Bytes(directory) + at;
      if (Get32(c) != kCentralHeader) throw corrupt();
      TZipEntry entry;
      entry.flags = Get16(c + 8);
      entry.method = Get16(c + 10);
      entry.crc = Get32(c + 16);
      entry.compressedSize = Get32(c + 20);
      entry.size = Get32(c + 24);
      const std::size_t nameSize = Get16(c + 28);
      const std::size_t extraSize = Get16(c + 30);
      const std::size_t commentSize = Get16(c + 32);
      entry.localOffset = Get32(c + 42);
      const std::size_t recordSize = kCentralHeaderSize + nameSize + extraSize + commentSize;
      if (directory.size() - at < recordSize) throw corrupt();
      entry.name.assign(directory, at + kCentralHeaderSize, nameSize);
      const std::string_view extra(directory.data() + at + kCentralHeaderSize + nameSize, extraSize);
      constexpr std::uint32_t kAllOnes = 0xffffffff;
      if (!ReadZip64Extra(extra, entry, entry.size == kAllOnes, entry.compressedSize == kAllOnes,
                          entry.localOffset == kAllOnes)) {
        throw corrupt();
      }
      // Every entry's data lies before the directory.
      if (entry.localOffset > directoryOffset || directoryOffset - entry.localOffset < kLocalHeaderSize) {
        throw corrupt();
      }
      entries.push_back(std::move(entry));
      at += recordSize;
    }
    return entries;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

bool IsCsvEntry(const TZipEntry& entry) noexcept {
  const std::string& name = entry.name;
  if (name.size() < 4 || name.back() == '/') return false;
  const std::string_view leaf = std::string_view(name).substr(EntryLeafStart(entry));
  if (leaf.substr(0, 2) == "._") return false;
  if (name.compare(0, 9, "__MACOSX/") == 0 || name.find("/__MACOSX/") != std::string::npos) return false;
  return HasExtension(name, ".csv");
}

std::vector<std::size_t> CsvEntries(const std::vector<TZipEntry>& entries) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (IsCsvEntry(entries[i])) found.push_back(i);
  }
  // The byte order of the names as code page 932, as a folder's files are taken; a UTF-8
  // name without such a form goes last. std::string compares bytes as unsigned values.
  std::vector<std::string> keys(entries.size());
  for (const std::size_t i : found) {
    std::string converted;
    if (!entries[i].Utf8Name()) {
      keys[i] = '\0' + entries[i].name;
    } else if (Utf8NameToCp932(entries[i].name, converted)) {
      keys[i] = '\0' + converted;
    } else {
      keys[i] = '\1' + entries[i].name;
    }
  }
  std::stable_sort(found.begin(), found.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return found;
}

std::string EntryDisplayName(const TZipEntry& entry) {
  return entry.Utf8Name() ? platform::PlatformText(entry.name) : platform::PlatformTextFromCp932(entry.name);
}

std::string EntryLeafName(const TZipEntry& entry) {
  TZipEntry leaf = entry;
  leaf.name.erase(0, EntryLeafStart(entry));
  return EntryDisplayName(leaf);
}

struct TZipEntryStream::TInflate {
  z_stream stream{};
  std::unique_ptr<char[]> input;
  bool ended = false;  // the deflate stream has reached its end
  ~TInflate() { inflateEnd(&stream); }
};

TZipEntryStream::TZipEntryStream(IArchiveBytes& bytes, const TZipEntry& entry, std::string displayName)
    : bytes_(bytes), entry_(entry), displayName_(std::move(displayName)) {
  if ((entry_.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0 || entry_.method == kMethodAes) {
    Refuse(MsgEntryEncrypted(displayName_));
  }
  if (entry_.method != kMethodStored && entry_.method != kMethodDeflate) {
    Refuse(MsgEntryMethod(displayName_, entry_.method));
  }
  unsigned char header[kLocalHeaderSize];
  const std::uint64_t size = bytes_.Size();
  if (bytes_.ReadAt(entry_.localOffset, reinterpret_cast<char*>(header), kLocalHeaderSize) != kLocalHeaderSize ||
      Get32(header) != kLocalHeader) {
    Refuse(MsgArchiveCorrupt(displayName_));
  }
  dataOffset_ = entry_.localOffset + kLocalHeaderSize + Get16(header + 26) + Get16(header + 28);
  if (dataOffset_ > size || entry_.compressedSize > size - dataOffset_) Refuse(MsgArchiveCorrupt(displayName_));
  if (entry_.method == kMethodDeflate && entry_.size / kMaxDeflateRatio > entry_.compressedSize) {
    Refuse(MsgEntrySize(displayName_, entry_.size));
  }
  if (entry_.method == kMethodDeflate) {
    try {
      inflate_ = std::make_unique<TInflate>();
      inflate_->input.reset(new char[kInputChunk]);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
    // Raw deflate data, as zip archives hold it: no zlib header or trailer.
    const int status = inflateInit2(&inflate_->stream, -MAX_WBITS);
    if (status == Z_MEM_ERROR) throw EOutOfMemory();
    if (status != Z_OK) Refuse(MsgArchiveCorrupt(displayName_));
  }
}

TZipEntryStream::~TZipEntryStream() = default;

void TZipEntryStream::Refuse(const std::string& message) {
  bytes_.CheckUnchanged();
  throw EFOpenError(message);
}

std::size_t TZipEntryStream::Read(char* buffer, std::size_t size) {
  if (finished_ || size == 0) return 0;
  const std::size_t got = entry_.method == kMethodStored ? ReadStored(buffer, size) : ReadDeflated(buffer, size);
  if (got == 0) {
    Finish();
    return 0;
  }
  crc_ = static_cast<std::uint32_t>(
      crc32_z(crc_, reinterpret_cast<const Bytef*>(buffer), static_cast<z_size_t>(got)));
  produced_ += got;
  return got;
}

std::size_t TZipEntryStream::ReadStored(char* buffer, std::size_t size) {
  if (produced_ == entry_.size) {
    if (consumed_ < entry_.compressedSize) Refuse(MsgEntryTooLong(displayName_, entry_.size));
    return 0;
  }
  if (consumed_ == entry_.compressedSize) Refuse(MsgEntrySize(displayName_, entry_.size));
  const std::uint64_t rest = std::min(entry_.size - produced_, entry_.compressedSize - consumed_);
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, rest));
  if (bytes_.ReadAt(dataOffset_ + consumed_, buffer, wanted) != wanted) Refuse(MsgArchiveCorrupt(displayName_));
  consumed_ += wanted;
  return wanted;
}

std::size_t TZipEntryStream::ReadDeflated(char* buffer, std::size_t size) {
  z_stream& z = inflate_->stream;
  // Gives the stream more compressed bytes when it has used up those it had.
  auto refill = [&]() {
    if (z.avail_in != 0 || consumed_ == entry_.compressedSize) return;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kInputChunk, entry_.compressedSize - consumed_));
    if (bytes_.ReadAt(dataOffset_ + consumed_, inflate_->input.get(), wanted) != wanted) {
      Refuse(MsgArchiveCorrupt(displayName_));
    }
    consumed_ += wanted;
    z.next_in = reinterpret_cast<Bytef*>(inflate_->input.get());
    z.avail_in = static_cast<uInt>(wanted);
  };
  // Inflates into `out` until some bytes come out or the stream ends.
  auto inflateInto = [&](char* out, std::size_t outSize) -> std::size_t {
    const auto wanted = static_cast<uInt>(std::min<std::size_t>(outSize, std::numeric_limits<uInt>::max()));
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = wanted;
    while (z.avail_out == wanted && !inflate_->ended) {
      refill();
      const int status = inflate(&z, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        inflate_->ended = true;
      } else if (status == Z_MEM_ERROR) {
        throw EOutOfMemory();
      } else if (status == Z_BUF_ERROR && z.avail_in == 0 && consumed_ == entry_.compressedSize) {
        // The data ends before the stream does: cut short.
        Refuse(MsgArchiveCorrupt(displayName_));
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        Refuse(MsgArchiveCorrupt(displayName_));
      }
    }
    return wanted - z.avail_out;
  };
  if (produced_ == entry_.size) {
    // The declared length is reached: the stream must end here without another byte. Never
    // more than the declared length is inflated, so an archive bomb stops at it.
    char extra = 0;
    if (!inflate_->ended && inflateInto(&extra, 1) != 0) Refuse(MsgEntryTooLong(displayName_, entry_.size));
    return 0;
  }
  if (inflate_->ended) Refuse(MsgEntrySize(displayName_, entry_.size));
  const std::size_t got =
      inflateInto(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, entry_.size - produced_)));
  if (got == 0) Refuse(MsgEntrySize(displayName_, entry_.size));
  return got;
}

void TZipEntryStream::Finish() {
  bytes_.CheckUnchanged();
  if (crc_ != entry_.crc) throw EFOpenError(MsgEntryCrc(displayName_));
  finished_ = true;
}

}  // namespace pelmora
