#include "Source.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Encoding.h"
#include "Errors.h"
#include "Messages.h"
#include "Zip.h"

namespace pelmora {

namespace {

// Returns the first CR or LF in [p, end), or end: sixteen bytes at a time where SSE2 is
// there, both line ends in one look.
inline const char* FindLineEnd(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
    if (found != 0) return p + __builtin_ctz(static_cast<unsigned>(found));
  }
#endif
  while (p < end && *p != '\r' && *p != '\n') ++p;
  return p;
}

// Calls `onLine(line)` for each line of `text`, as TLineWalker hands them out.
template <typename OnLine>
void WalkLines(std::string_view text, OnLine&& onLine) {
  TLineWalker walker(text);
  for (std::string_view line; walker.Next(line);) onLine(line);
}

// Where reading a text that has no size hint starts, in bytes.
constexpr std::size_t kFirstDrainBytes = 64 * 1024;

// Reads the beginning of `raw` up to its first line end, or kUtf8HeadBytes of a longer line.
std::string ReadTextHead(ITextStream& raw) {
  constexpr std::size_t kStep = 4096;
  std::string head;
  while (head.size() < kUtf8HeadBytes) {
    const std::size_t before = head.size();
    head.resize(std::min(before + kStep, kUtf8HeadBytes));
    const std::size_t got = raw.Read(head.data() + before, head.size() - before);
    head.resize(before + got);
    if (got == 0 || head.find_first_of("\r\n", before) != std::string::npos) break;
  }
  return head;
}

}  // namespace

std::size_t NulLine(std::string_view text) noexcept {
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return 0;
  std::size_t line = 1;
  for (std::size_t i = 0; i < nul; ++i) {
    if (text[i] == '\r' || text[i] == '\n') ++line;
    if (text[i] == '\r' && text[i + 1] == '\n') ++i;  // text[nul] stops it at the end
  }
  return line;
}

bool HasExtension(std::string_view name, std::string_view ext) noexcept {
  if (name.size() < ext.size()) return false;
  const std::string_view tail = name.substr(name.size() - ext.size());
  for (std::size_t i = 0; i < ext.size(); ++i) {
    const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
    if (c != ext[i]) return false;
  }
  return true;
}

// Each line ends at CR, LF or CR LF, and a line end at the very end adds no empty line.
bool TLineWalker::Next(std::string_view& line) noexcept {
  if (p_ == nullptr || p_ >= end_) return false;  // a view of nothing may hold no pointer
  const char* const stop = FindLineEnd(p_, end_);
  line = std::string_view(p_, static_cast<std::size_t>(stop - p_));
  p_ = stop;
  if (p_ < end_ && *p_ == '\r') ++p_;
  if (p_ < end_ && *p_ == '\n') ++p_;
  return true;
}

std::size_t CountSourceLines(std::string_view text) noexcept {
  std::size_t count = 0;
  WalkLines(text, [&](std::string_view) { ++count; });
  return count;
}

void AppendSourceLines(std::string_view text, std::vector<std::string_view>& lines) {
  WalkLines(text, [&](std::string_view line) { lines.push_back(line); });
}

std::vector<std::string_view> SplitSourceLines(std::string_view text) {
  // Counted first, so that the list of a whole file is allocated once.
  std::vector<std::string_view> lines;
  lines.reserve(CountSourceLines(text));
  AppendSourceLines(text, lines);
  return lines;
}

std::size_t TFileTextStream::Read(char* buffer, std::size_t size) {
  if (finished_) return 0;
  const std::size_t got = file_.ReadSome(buffer, size);
  if (got == 0) {
    file_.FinishRead();
    finished_ = true;
  }
  return got;
}

std::size_t TMemoryTextStream::Read(char* buffer, std::size_t size) {
  const std::size_t n = std::min(size, bytes_.size());
  if (n != 0) std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return n;
}

std::size_t TReplayStream::Read(char* buffer, std::size_t size) {
  if (given_ < prefix_.size()) {
    const std::size_t n = std::min(size, prefix_.size() - given_);
    std::memcpy(buffer, prefix_.data() + given_, n);
    given_ += n;
    if (given_ == prefix_.size()) prefix_ = std::string();
    return n;
  }
  return rest_.Read(buffer, size);
}

platform::TFileBytes DrainText(ITextStream& text) {
  try {
    const std::uint64_t hint = text.SizeHint();
    if (hint >= std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    // One byte beyond the hint, so that a text of exactly its hint ends in the first buffer.
    std::size_t capacity = hint != 0 ? static_cast<std::size_t>(hint) + 1 : kFirstDrainBytes;
    platform::TFileBytes bytes;
    bytes.data = platform::AllocateBytes(capacity);
    for (;;) {
      if (bytes.size == capacity) {
        if (capacity > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
        std::size_t grown = capacity * 2;
        std::unique_ptr<char[], platform::TBytesRelease> larger = platform::AllocateBytes(grown);
        std::memcpy(larger.get(), bytes.data.get(), bytes.size);
        bytes.data = std::move(larger);
        capacity = grown;
      }
      const std::size_t got = text.Read(bytes.data.get() + bytes.size, capacity - bytes.size);
      if (got == 0) return bytes;
      bytes.size += got;
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

TSourceText TSourceText::Open(const TSourceName& name) {
  TSourceText source;
  source.file_ = std::make_unique<platform::TSourceFile>(platform::TSourceFile::Open(name.file));
  source.displayName_ = source.file_->FullName();
  char head[4] = {};
  const std::size_t got = source.file_->ReadAt(0, head, sizeof head);
  if (LooksLikeZip(std::string_view(head, got))) {
    source.OpenArchiveEntry(name.entry);
  } else {
    source.raw_ = std::make_unique<TFileTextStream>(*source.file_);
  }
  return source;
}

namespace {

// The entry's stream, with the archive it reads kept alive beside it.
class TArchiveEntryStream : public ITextStream {
public:
  TArchiveEntryStream(platform::TSourceFile& file, const TZipEntry& entry, std::string displayName)
      : archive_(file), entry_(archive_, entry, std::move(displayName)) {}
  std::size_t Read(char* buffer, std::size_t size) override { return entry_.Read(buffer, size); }
  std::uint64_t SizeHint() const noexcept override { return entry_.SizeHint(); }

private:
  TArchiveFile archive_;
  TZipEntryStream entry_;
};

}  // namespace

void TSourceText::OpenArchiveEntry(const std::string& entryName) {
  TArchiveFile archive(*file_);
  const std::vector<TZipEntry> entries = ReadZipDirectory(archive, displayName_);
  std::size_t chosen = entries.size();
  if (entryName.empty()) {
    const std::vector<std::size_t> csv = CsvEntries(entries);
    if (csv.empty()) throw EFOpenError(MsgArchiveNoCsv(displayName_));
    if (csv.size() > 1) {
      std::vector<std::string> names;
      for (std::size_t i = 0; i < csv.size() && names.size() < 5; ++i) names.push_back(EntryDisplayName(entries[csv[i]]));
      throw EFOpenError(MsgArchiveSeveralCsv(displayName_, names, csv.size()));
    }
    chosen = csv.front();
  } else {
    for (std::size_t i = 0; i < entries.size() && chosen == entries.size(); ++i) {
      if (entries[i].name == entryName) chosen = i;
    }
    if (chosen == entries.size()) {
      TZipEntry missing;
      missing.name = entryName;
      throw EFOpenError(MsgArchiveNoEntry(displayName_, EntryDisplayName(missing)));
    }
  }
  // The entry is named by the archive's absolute name and its own name within, as the
  // archive stores it (its folders divided by "/").
#ifdef _WIN32
  constexpr char kSeparator = '\\';
#else
  constexpr char kSeparator = '/';
#endif
  displayName_ += kSeparator;
  displayName_ += EntryDisplayName(entries[chosen]);
  raw_ = std::make_unique<TArchiveEntryStream>(*file_, entries[chosen], displayName_);
  archive_ = true;
  entryUtf8_ = entries[chosen].Utf8Name() ? entries[chosen].name : platform::Cp932ToUtf8(entries[chosen].name);
}

ITextStream& TSourceText::Stream() {
  if (!text_) {
    // The encoding is told by the first line, of which at most kUtf8HeadBytes are read.
    std::string head = ReadTextHead(*raw_);
    const bool utf8 = IsUtf8Source(head);
    if (utf8) encoding_ = head.starts_with("\xEF\xBB\xBF") ? TTextEncoding::teUtf8Bom : TTextEncoding::teUtf8;
    auto replay = std::make_unique<TReplayStream>(std::move(head), *raw_);
    if (utf8) {
      replay_ = std::move(replay);
      text_ = std::make_unique<TUtf8TextStream>(*replay_, displayName_);
    } else {
      text_ = std::move(replay);
    }
  }
  return *text_;
}

platform::TFileBytes TSourceText::Drain() {
  // Any other source is decoded on its way through the stages.
  if (archive_ || !raw_ || text_) return DrainText(Stream());
  // A plain file: one read of the whole file, decoded in place where it is UTF-8.
  platform::TFileBytes bytes = file_->ReadAll();
  raw_.reset();
  const std::string_view text(bytes.data.get(), bytes.size);
  if (IsUtf8Source(text.substr(0, kUtf8HeadBytes))) {
    bytes.size = DecodeUtf8InPlace(bytes.data.get(), bytes.size, displayName_);
  }
  return bytes;
}

void TSourceText::Close() noexcept {
  text_.reset();
  replay_.reset();
  raw_.reset();
  if (file_) file_->Close();
}

TBlockReader::TBlockReader(ITextStream& text, std::size_t blockSize) noexcept
    : text_(text), blockSize_(blockSize < 2 ? 2 : blockSize) {}

void TByteBuffer::Reserve(std::size_t capacity, std::size_t keep) {
  if (capacity <= capacity_) return;
  std::unique_ptr<char[], platform::TBytesRelease> bytes = platform::AllocateBytes(capacity);
  if (keep != 0) std::memcpy(bytes.get(), bytes_.get(), keep);
  bytes_ = std::move(bytes);
  capacity_ = capacity;
}

std::size_t TBlockReader::Next(TByteBuffer& buffer) {
  if (AtEnd()) return 0;
  buffer.Reserve(blockSize_, 0);
  std::size_t end = carry_.size();
  if (end >= buffer.Capacity()) buffer.Reserve(end * 2, 0);
  if (end != 0) std::memcpy(buffer.Data(), carry_.data(), end);
  carry_.clear();
  std::size_t cut = 0;
  for (;;) {
    if (!atEnd_ && end < buffer.Capacity()) {
      const std::size_t got = text_.Read(buffer.Data() + end, buffer.Capacity() - end);
      if (got == 0) atEnd_ = true;
      end += got;
    }
    if (atEnd_) {
      cut = end;
      break;
    }
    if (end < buffer.Capacity()) continue;
    const std::string_view data(buffer.Data(), end);
    std::size_t last = data.find_last_of("\r\n");
    if (last != std::string_view::npos && data[last] == '\r' && last + 1 == end) {
      last = last == 0 ? std::string_view::npos : data.find_last_of("\r\n", last - 1);
    }
    if (last != std::string_view::npos) {
      cut = last + 1;
      break;
    }
    buffer.Reserve(buffer.Capacity() * 2, end);  // one line longer than the buffer
  }
  carry_.assign(buffer.Data() + cut, buffer.Data() + end);
  return cut;
}

TLineReader::TLineReader(ITextStream& text, std::string displayName, std::size_t blockSize)
    : reader_(text, blockSize), displayName_(std::move(displayName)) {}

const std::vector<std::string_view>& TLineReader::NextLines() {
  lines_.clear();
  firstLine_ = nextLine_;
  const std::size_t size = reader_.Next(buffer_);
  const std::string_view text(buffer_.Data(), size);
  if (const std::size_t line = NulLine(text); line != 0) {
    throw EFOpenError(MsgNulInSource(displayName_, static_cast<std::size_t>(nextLine_ - 1) + line));
  }
  AppendSourceLines(text, lines_);
  nextLine_ += static_cast<std::int64_t>(lines_.size());
  return lines_;
}

}  // namespace pelmora
