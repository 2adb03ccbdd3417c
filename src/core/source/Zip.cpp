#include "Zip.h"

#include <zlib.h>

#ifdef PELMORA_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cstdio>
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
// Text bytes asked of the inflater at a time: a step as long as the text before it, from 64 KiB
// up to 1 MiB. Each call of an inflater keeps the last 32 KiB it gave, and ISA-L's also gives
// its first 32 KiB through a buffer of its own: a megabyte asked at a time copies 6 % of the
// text besides, where 64 KiB copied as much again. The first steps stay short, since the first
// look at a source reads no more than its first lines.
constexpr std::size_t kFirstOutputStep = 64 * 1024;
constexpr std::size_t kLastOutputStep = 1024 * 1024;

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

namespace {

// Reads the end of an archive into `tail` (from `tailStart`) and returns where in it the end
// record begins, or npos: the last record whose comment reaches exactly to the end of the file.
std::size_t FindEndRecord(IArchiveBytes& bytes, std::string_view archiveName, std::string& tail,
                          std::uint64_t& tailStart) {
  const std::uint64_t size = bytes.Size();
  if (size < kEndRecordSize) return std::string::npos;
  const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordSize + kMaxComment));
  tailStart = size - tailSize;
  tail = ReadExactly(bytes, tailStart, tailSize, archiveName);
  const unsigned char* t = Bytes(tail);
  for (std::size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
    if (Get32(t + at) == kEndRecord && at + kEndRecordSize + Get16(t + at + 20) == tailSize) return at;
  }
  return std::string::npos;
}

}  // namespace

bool LooksLikeText(std::string_view head) noexcept {
  if (head.empty()) return false;
  for (const char c : head) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7f) return false;
  }
  return true;
}

bool IsZipArchive(IArchiveBytes& bytes, std::string_view head, std::string_view archiveName) {
  if (LooksLikeZip(head)) return true;
  try {
    std::string tail;
    std::uint64_t tailStart = 0;
    const std::size_t end = FindEndRecord(bytes, archiveName, tail, tailStart);
    if (end == std::string::npos) return false;
    // A text could end in bytes that look like an end record: an archive that does not begin
    // as one is taken for one only when its directory begins where the record says, or right
    // before the record (or, for ZIP64, when the locator stands before it).
    const unsigned char* e = Bytes(tail) + end;
    const std::uint64_t endOffset = tailStart + end;
    auto signatureAt = [&](std::uint64_t offset, std::uint32_t signature) {
      char bytesAt[4] = {};
      return offset + 4 <= endOffset && bytes.ReadAt(offset, bytesAt, 4) == 4 &&
             Get32(reinterpret_cast<const unsigned char*>(bytesAt)) == signature;
    };
    if (Get16(e + 10) == 0xFFFF || Get32(e + 12) == 0xFFFFFFFFu || Get32(e + 16) == 0xFFFFFFFFu) {
      return endOffset >= kZip64LocatorSize && signatureAt(endOffset - kZip64LocatorSize, kZip64Locator);
    }
    const std::uint64_t directorySize = Get32(e + 12);
    if (Get16(e + 10) == 0 || directorySize < kCentralHeaderSize || directorySize > endOffset) return false;
    return signatureAt(Get32(e + 16), kCentralHeader) || signatureAt(endOffset - directorySize, kCentralHeader);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

std::vector<TZipEntry> ReadZipDirectory(IArchiveBytes& bytes, std::string_view archiveName) {
  try {
    auto corrupt = [&]() -> EFOpenError {
      bytes.CheckUnchanged();
      return EFOpenError(MsgArchiveCorrupt(archiveName));
    };
    std::string tail;
    std::uint64_t tailStart = 0;
    const std::size_t end = FindEndRecord(bytes, archiveName, tail, tailStart);
    if (end == std::string::npos) throw corrupt();
    const unsigned char* t = Bytes(tail);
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
    // Bytes before the archive (a self-extracting program, or any prefix) move it within the
    // file; where its offsets were not moved with it, the directory is found where it ends,
    // right before the end record, and every offset moves by as much.
    std::uint64_t shift = 0;
    if (const std::uint64_t gap = directoryLimit - directoryOffset - directorySize; gap != 0 && count != 0) {
      char signature[4] = {};
      const bool inPlace = bytes.ReadAt(directoryOffset, signature, 4) == 4 &&
                           Get32(reinterpret_cast<const unsigned char*>(signature)) == kCentralHeader;
      if (!inPlace && bytes.ReadAt(directoryOffset + gap, signature, 4) == 4 &&
          Get32(reinterpret_cast<const unsigned char*>(signature)) == kCentralHeader) {
        shift = gap;
        directoryOffset += gap;
      }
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
      if (entry.localOffset > std::numeric_limits<std::uint64_t>::max() - shift) throw corrupt();
      entry.localOffset += shift;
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

bool HasControlByte(const TZipEntry& entry) noexcept {
  // A control byte is never a second byte of code page 932 (they are 0x40 and above).
  for (const char c : entry.name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string EntryDisplayName(const TZipEntry& entry) {
  std::string shown = entry.Utf8Name() ? platform::PlatformText(entry.name) : platform::PlatformTextFromCp932(entry.name);
  if (!HasControlByte(entry)) return shown;
  // A control byte reaches no message raw: an escape sequence would act on the terminal.
  std::string escaped;
  for (const char c : shown) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(b));
      escaped += text;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string EntryLeafName(const TZipEntry& entry) {
  TZipEntry leaf = entry;
  leaf.name.erase(0, EntryLeafStart(entry));
  return EntryDisplayName(leaf);
}

bool HasInflater(TInflaterKind kind) noexcept {
#ifdef PELMORA_HAVE_ISAL
  return kind == TInflaterKind::kZlib || kind == TInflaterKind::kIsal;
#else
  return kind == TInflaterKind::kZlib;
#endif
}

TInflaterKind DefaultInflater() noexcept {
  return HasInflater(TInflaterKind::kIsal) ? TInflaterKind::kIsal : TInflaterKind::kZlib;
}

// Raw deflate data, as zip archives hold it: no zlib or gzip header or trailer.
class IInflater {
public:
  enum class TStatus {
    kGoing,    // more may come: with more input, or more room
    kEnded,    // the deflate stream has ended
    kCorrupt,  // the data is no deflate stream
  };
  virtual ~IInflater() = default;
  /// Takes the next `size` compressed bytes, which stay where they are until they are used up.
  virtual void Feed(const char* data, std::size_t size) noexcept = 0;
  /// Returns how many of the fed bytes are still unused.
  virtual std::size_t Unused() const noexcept = 0;
  /// Inflates into `out`, at most `size` bytes, until the room or the fed bytes are used up;
  /// sets `produced`. Throws EOutOfMemory.
  virtual TStatus Inflate(char* out, std::size_t size, std::size_t& produced) = 0;
};

namespace {

class TZlibInflater final : public IInflater {
public:
  TZlibInflater() {
    const int status = inflateInit2(&z_, -MAX_WBITS);
    if (status != Z_OK) throw EOutOfMemory();  // the window bits are right: memory is what fails
  }
  ~TZlibInflater() override { inflateEnd(&z_); }
  TZlibInflater(const TZlibInflater&) = delete;
  TZlibInflater& operator=(const TZlibInflater&) = delete;

  void Feed(const char* data, std::size_t size) noexcept override {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(size);
  }
  std::size_t Unused() const noexcept override { return z_.avail_in; }
  TStatus Inflate(char* out, std::size_t size, std::size_t& produced) override {
    const auto room = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = room;
    const int status = inflate(&z_, Z_NO_FLUSH);
    produced = room - z_.avail_out;
    switch (status) {
      case Z_STREAM_END:
        return TStatus::kEnded;
      case Z_OK:
      case Z_BUF_ERROR:  // no progress without more input
        return TStatus::kGoing;
      case Z_MEM_ERROR:
        throw EOutOfMemory();
      default:
        return TStatus::kCorrupt;
    }
  }

private:
  z_stream z_{};
};

#ifdef PELMORA_HAVE_ISAL
class TIsalInflater final : public IInflater {
public:
  TIsalInflater() {
    // The state holds its own history of 64 KiB and more: on the heap, never on a stack.
    state_ = std::make_unique<inflate_state>();
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;
  }
  void Feed(const char* data, std::size_t size) noexcept override {
    state_->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data));
    state_->avail_in = static_cast<std::uint32_t>(size);
  }
  std::size_t Unused() const noexcept override { return state_->avail_in; }
  TStatus Inflate(char* out, std::size_t size, std::size_t& produced) override {
    const auto room = static_cast<std::uint32_t>(std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()));
    state_->next_out = reinterpret_cast<std::uint8_t*>(out);
    state_->avail_out = room;
    const int status = isal_inflate(state_.get());
    produced = room - state_->avail_out;
    if (status < 0) return TStatus::kCorrupt;
    return state_->block_state == ISAL_BLOCK_FINISH ? TStatus::kEnded : TStatus::kGoing;
  }

private:
  std::unique_ptr<inflate_state> state_;
};
#endif

std::unique_ptr<IInflater> MakeInflater(TInflaterKind kind) {
#ifdef PELMORA_HAVE_ISAL
  if (kind == TInflaterKind::kIsal) return std::make_unique<TIsalInflater>();
#else
  (void)kind;
#endif
  return std::make_unique<TZlibInflater>();
}

// The CRC-32 of zip archives (and gzip's): ISA-L's folds 64 bytes a step where it is built in.
std::uint32_t UpdateCrc32(std::uint32_t crc, const char* data, std::size_t size) noexcept {
#ifdef PELMORA_HAVE_ISAL
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data), size);
#else
  return static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
#endif
}

}  // namespace

std::uint32_t ZipCrc32(std::uint32_t crc, const char* data, std::size_t size) noexcept {
  return UpdateCrc32(crc, data, size);
}

std::uint32_t ZipCrc32Combine(std::uint32_t first, std::uint32_t second, std::size_t secondSize) noexcept {
  // zlib's length is a long, 32 bits on Windows: a piece is a block of a few MiB.
  return static_cast<std::uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondSize)));
}

TZipEntryStream::TZipEntryStream(IArchiveBytes& bytes, const TZipEntry& entry, std::string displayName,
                                 TInflaterKind kind)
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
      input_.reset(new char[kInputChunk]);
      inflater_ = MakeInflater(kind);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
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
  if (checkCrc_) crc_ = UpdateCrc32(crc_, buffer, got);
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
  IInflater& inflater = *inflater_;
  // Inflates into `out` until some bytes come out or the stream ends.
  auto inflateInto = [&](char* out, std::size_t outSize) -> std::size_t {
    std::size_t produced = 0;
    // The room is filled, over as many pieces of the data as it takes, so that where a step
    // ends hangs on the text alone, not on where a piece ran out.
    while (produced < outSize && !ended_ && !damaged_) {
      if (inflater.Unused() == 0 && consumed_ < entry_.compressedSize) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kInputChunk, entry_.compressedSize - consumed_));
        if (bytes_.ReadAt(dataOffset_ + consumed_, input_.get(), wanted) != wanted) Refuse(MsgArchiveCorrupt(displayName_));
        consumed_ += wanted;
        inflater.Feed(input_.get(), wanted);
      }
      // With every byte of the data fed and used, a stream that neither ends nor gives more
      // is cut short.
      const bool starved = inflater.Unused() == 0 && consumed_ == entry_.compressedSize;
      std::size_t got = 0;
      const IInflater::TStatus status = inflater.Inflate(out + produced, outSize - produced, got);
      produced += got;
      if (status == IInflater::TStatus::kEnded) {
        ended_ = true;
      } else if (status == IInflater::TStatus::kCorrupt && produced != 0) {
        // The bytes before the damage are handed out first, so that how far a text reads
        // before it is refused does not hang on the size of the reads.
        damaged_ = true;
      } else if (status == IInflater::TStatus::kCorrupt || (produced == 0 && starved)) {
        Refuse(MsgArchiveCorrupt(displayName_));
      } else if (got == 0 && starved) {
        break;  // the bytes before go out first; the next step finds the stream cut short
      }
    }
    return produced;
  };
  // Bytes inflated for a read smaller than a step go out first.
  if (stagedAt_ < stagedEnd_) {
    const std::size_t n = std::min(size, stagedEnd_ - stagedAt_);
    std::memcpy(buffer, staging_.get() + stagedAt_, n);
    stagedAt_ += n;
    return n;
  }
  if (damaged_) Refuse(MsgArchiveCorrupt(displayName_));
  if (inflated_ == entry_.size) {
    // The declared length is reached: the stream must end here without another byte. Never
    // more than the declared length is inflated, so an archive bomb stops at it.
    char extra = 0;
    if (!ended_ && inflateInto(&extra, 1) != 0) {
      Refuse(damaged_ ? MsgArchiveCorrupt(displayName_) : MsgEntryTooLong(displayName_, entry_.size));
    }
    return 0;
  }
  if (ended_) Refuse(MsgEntrySize(displayName_, entry_.size));
  // The inflater is always given steps of one size, so that where it stops, and how much of
  // a damaged text it gives before the damage, hang on the data alone, not on the reads: a
  // read smaller than a step is served from a step inflated aside.
  const std::uint64_t stepLength = std::clamp<std::uint64_t>(inflated_, kFirstOutputStep, kLastOutputStep);
  const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(stepLength, entry_.size - inflated_));
  char* out = buffer;
  if (size < step) {
    if (stagingSize_ < step) {
      try {
        staging_.reset(new char[step]);
        stagingSize_ = step;
      } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
      }
    }
    out = staging_.get();
  }
  const std::size_t got = inflateInto(out, step);
  if (got == 0) Refuse(MsgEntrySize(displayName_, entry_.size));
  inflated_ += got;
  if (out == buffer) return got;
  stagedEnd_ = got;
  stagedAt_ = std::min(size, got);
  std::memcpy(buffer, staging_.get(), stagedAt_);
  return stagedAt_;
}

void TZipEntryStream::Finish() {
  bytes_.CheckUnchanged();
  if (checkCrc_ && crc_ != entry_.crc) throw EFOpenError(MsgEntryCrc(displayName_));
  finished_ = true;
}

}  // namespace pelmora
