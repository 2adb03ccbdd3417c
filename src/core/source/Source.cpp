#include "Source.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <thread>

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

std::size_t CountSourceLines(std::string_view text, std::size_t& longLine) noexcept {
  std::size_t count = 0;
  longLine = 0;
  WalkLines(text, [&](std::string_view line) {
    ++count;
    if (line.size() > kMaxLineBytes && longLine == 0) longLine = count;
  });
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

namespace {

// What one piece of whole lines of a text holds, its lines counted from its first.
struct TPieceLines {
  TCp932Fault fault;
  std::size_t nulLine = 0;
  std::size_t count = 0;
  std::size_t longLine = 0;
  std::exception_ptr failure;  // the checker's memory ran out
};

void FindPieceLines(std::string_view piece, bool checkCp932, TPieceLines& found) noexcept {
  try {
    if (checkCp932) found.fault = TCp932Checker::Find(piece);
  } catch (...) {
    found.failure = std::current_exception();
  }
  found.nulLine = NulLine(piece);
  found.count = CountSourceLines(piece, found.longLine);
}

// Where the piece that should begin at `at` begins: after the first line end there or later,
// a CR LF kept whole, so that each piece holds whole lines and is checked, counted and split
// as it is within the text. Returns text.size() where no line end is left.
std::size_t PieceStart(std::string_view text, std::size_t at) noexcept {
  const char* const end = text.data() + text.size();
  const char* stop = FindLineEnd(text.data() + at, end);
  if (stop == end) return text.size();
  if (*stop == '\r' && stop + 1 < end && stop[1] == '\n') ++stop;
  return static_cast<std::size_t>(stop + 1 - text.data());
}

constexpr unsigned kMostCheckThreads = 8;

}  // namespace

TTextLines CheckTextLines(std::string_view text, std::string_view displayName, bool checkCp932,
                          std::size_t pieceBytes) {
  unsigned parts = 1;
  if (pieceBytes != 0 && text.size() / pieceBytes >= 2) {
    const std::size_t most = std::min<std::size_t>(text.size() / pieceBytes, kMostCheckThreads);
    parts = static_cast<unsigned>(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, most));
  }
  std::vector<std::size_t> starts{0};
  for (unsigned k = 1; k < parts; ++k) {
    const std::size_t start = PieceStart(text, std::max(starts.back(), text.size() / parts * k));
    if (start >= text.size()) break;
    starts.push_back(start);
  }
  starts.push_back(text.size());
  const std::size_t pieces = starts.size() - 1;
  std::vector<TPieceLines> found(pieces);
  const auto find = [&](std::size_t k) noexcept {
    FindPieceLines(text.substr(starts[k], starts[k + 1] - starts[k]), checkCp932, found[k]);
  };
  platform::RunInParts(pieces, find);
  // Taken in order as one pass meets them: a refusal of the checker before the first NUL's
  // line, then the NUL, then the first long line.
  TTextLines lines;
  for (const TPieceLines& piece : found) {
    if (piece.failure) std::rethrow_exception(piece.failure);
    if (checkCp932 && lines.nulLine == 0 && piece.fault.line != 0) {
      throw EFOpenError(piece.fault.Message(displayName, lines.count));
    }
    if (lines.nulLine == 0 && piece.nulLine != 0) lines.nulLine = lines.count + piece.nulLine;
    if (lines.longLine == 0 && piece.longLine != 0) lines.longLine = lines.count + piece.longLine;
    lines.count += piece.count;
  }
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

namespace {

// Standard input can be read only once, but a run looks at a source's first lines before it
// reads the source: what is read of it is kept, up to this many bytes, and handed out again
// to the next reader, which then reads on.
constexpr std::size_t kKeptInputBytes = std::size_t{8} << 20;

struct TStandardInput {
  std::string kept;
  std::uint64_t read = 0;  // bytes read from it in all
};

TStandardInput& StandardInput() {
  static TStandardInput input;
  return input;
}

class TStandardInputStream : public ITextStream {
public:
  explicit TStandardInputStream(std::string displayName) : displayName_(std::move(displayName)) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    TStandardInput& input = StandardInput();
    if (at_ < input.kept.size()) {
      const std::size_t n = std::min<std::size_t>(size, input.kept.size() - at_);
      std::memcpy(buffer, input.kept.data() + at_, n);
      at_ += n;
      return n;
    }
    // Bytes an earlier reader took past what was kept are gone.
    if (at_ != input.read) throw EFOpenError(MsgSourceChanged(displayName_));
    const std::size_t got = platform::ReadStandardInput(buffer, size, displayName_);
    if (input.kept.size() == input.read && input.read + got <= kKeptInputBytes) input.kept.append(buffer, got);
    input.read += got;
    at_ += got;
    return got;
  }
  std::uint64_t SizeHint() const noexcept override { return 0; }

private:
  std::string displayName_;
  std::uint64_t at_ = 0;
};

}  // namespace

TSourceText TSourceText::Open(const TSourceName& name) {
  TSourceText source;
  if (name.standardInput) {
    source.displayName_ = MsgStandardInputName();
    source.raw_ = std::make_unique<TStandardInputStream>(source.displayName_);
    source.standardInput_ = true;
    return source;
  }
  source.file_ = std::make_unique<platform::TSourceFile>(platform::TSourceFile::Open(name.file));
  source.displayName_ = source.file_->FullName();
  char head[4096];
  const std::size_t got = source.file_->ReadAt(0, head, sizeof head);
  TArchiveFile archive(*source.file_);
  if (IsZipArchive(archive, std::string_view(head, got), source.displayName_)) {
    source.OpenArchiveEntry(name.entry);
  } else if (HasExtension(name.file, ".zip") && !LooksLikeText(std::string_view(head, got))) {
    // Named as an archive but neither one nor text: read as a CSV it would convert to an
    // empty layer, or be refused for a NUL that says nothing of the cause.
    throw EFOpenError(MsgNotZip(source.displayName_));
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
  std::uint32_t LeaveCrcToReader() noexcept { return entry_.LeaveCrcToReader(); }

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
    std::size_t named = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].name != entryName) continue;
      if (named++ == 0) chosen = i;
    }
    if (chosen == entries.size()) {
      TZipEntry missing;
      missing.name = entryName;
      throw EFOpenError(MsgArchiveNoEntry(displayName_, EntryDisplayName(missing)));
    }
    // Entries of one name cannot be told apart by it: reading the first for each would give
    // its records twice and lose the other's.
    if (named > 1) throw EFOpenError(MsgArchiveSameNames(displayName_, EntryDisplayName(entries[chosen]), named));
  }
  // Its name would become a file's name and reach messages and terminals.
  if (HasControlByte(entries[chosen])) {
    throw EFOpenError(MsgEntryControlName(displayName_, EntryDisplayName(entries[chosen])));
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
    // An archive's directory is at its end, out of reach of a stream read once.
    if (standardInput_ && LooksLikeZip(head)) throw EFOpenError(MsgStandardInputZip());
    bool bigEndian = false;
    const bool utf16 = IsUtf16Source(head, bigEndian);
    const bool utf8 = IsUtf8Source(head);
    if (utf8) encoding_ = head.starts_with("\xEF\xBB\xBF") ? TTextEncoding::teUtf8Bom : TTextEncoding::teUtf8;
    auto replay = std::make_unique<TReplayStream>(std::move(head), *raw_);
    replay_ = std::move(replay);
    if (utf16) {
      // UTF-16 becomes UTF-8, which becomes code page 932 as any UTF-8 text does.
      wide_ = std::make_unique<TUtf16TextStream>(*replay_, bigEndian, displayName_);
      text_ = std::make_unique<TUtf8TextStream>(*wide_, displayName_);
    } else if (utf8) {
      text_ = std::make_unique<TUtf8TextStream>(*replay_, displayName_);
    } else {
      text_ = std::make_unique<TCp932TextStream>(*replay_, displayName_);
      cp932_ = true;
    }
  }
  return *text_;
}

ITextStream& TSourceText::BlockStream(bool& checkBlocks) {
  ITextStream& checked = Stream();
  checkBlocks = cp932_;
  return cp932_ ? *replay_ : checked;
}

bool TSourceText::LeaveEntryCrc(std::uint32_t& expected) noexcept {
  // Only where BlockStream hands out the entry's own bytes: a decoded text is other bytes.
  if (!archive_ || !cp932_ || !replay_) return false;
  expected = static_cast<TArchiveEntryStream&>(*raw_).LeaveCrcToReader();
  return true;
}

platform::TFileBytes TSourceText::Drain(TTextLines& lines) {
  const auto drained = [&](platform::TFileBytes bytes) {
    lines = CheckTextLines(std::string_view(bytes.data.get(), bytes.size), displayName_, false);
    return bytes;
  };
  // Any other source is decoded and checked on its way through the stages.
  if (archive_ || !raw_ || text_ || !file_) return drained(DrainText(Stream()));
  char mark[2] = {};
  bool bigEndian = false;
  if (IsUtf16Source(std::string_view(mark, file_->ReadAt(0, mark, sizeof mark)), bigEndian)) {
    return drained(DrainText(Stream()));
  }
  // A plain file: one read of the whole file, decoded in place where it is UTF-8.
  platform::TFileBytes bytes = file_->ReadAll();
  raw_.reset();
  const std::string_view text(bytes.data.get(), bytes.size);
  if (IsUtf8Source(text.substr(0, kUtf8HeadBytes))) {
    bytes.size = DecodeUtf8InPlace(bytes.data.get(), bytes.size, displayName_);
    return drained(std::move(bytes));
  }
  lines = CheckTextLines(text, displayName_, true);
  return bytes;
}

void TSourceText::Close() noexcept {
  text_.reset();
  wide_.reset();
  replay_.reset();
  raw_.reset();
  if (file_) file_->Close();
}

TBlockReader::TBlockReader(ITextStream& text, std::size_t blockSize, std::size_t maxLine) noexcept
    : text_(text), blockSize_(blockSize < 2 ? 2 : blockSize), maxLine_(maxLine) {}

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
    // One line fills the buffer: past the longest line allowed, memory would grow with it.
    if (end > maxLine_ + 1) {
      cut = end;
      atEnd_ = true;
      break;
    }
    buffer.Reserve(std::min(buffer.Capacity() * 2, maxLine_ + 2), end);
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
  const std::size_t nul = NulLine(text);
  AppendSourceLines(text, lines_);
  const auto before = static_cast<std::size_t>(nextLine_ - 1);
  for (std::size_t i = 0; i < lines_.size() && (nul == 0 || i + 1 < nul); ++i) {
    if (lines_[i].size() > kMaxLineBytes) throw EFOpenError(MsgLineTooLong(displayName_, before + i + 1, kMaxLineBytes));
  }
  if (nul != 0) throw EFOpenError(MsgNulInSource(displayName_, before + nul));
  nextLine_ += static_cast<std::int64_t>(lines_.size());
  return lines_;
}

}  // namespace pelmora
