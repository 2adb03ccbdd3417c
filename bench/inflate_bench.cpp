// How fast the one CSV entry of an archive can be inflated, and so how fast an archive can ever
// convert: as the converter reads it (one thread, its inflater's steps), with ISA-L called in
// steps of other sizes, and inflated on several threads at once.
//
// The several-thread figure comes from a probe, not from the converter. The entry is cut at the
// starts of deflate blocks some CHUNK_KIB of compressed data apart; every piece but the first is
// inflated twice, each time after a dictionary of its own that stands for the 32 KiB of text
// before the piece, not yet known. The two dictionaries give every window position its own pair
// of different bytes: a byte that differs between the two results came from the window, and the
// pair says from where. Once the piece before is inflated, those bytes are put right from its
// last 32 KiB, which only that piece's own last 32 KiB wait for, so that the rest of each piece is
// put right in parallel too. Where the blocks begin is told here by a first pass of zlib (not
// timed), which a reader of its own would find by the blocks' headers instead. The text's size
// and CRC-32 are checked against the directory, as the converter checks them.
//
//   pelmora_bench_inflate ARCHIVE [CHUNK_KIB [THREADS...]]

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform.h"
#include "Zip.h"

namespace {

using pelmora::TZipEntry;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kWindow = 32768;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct TEntryData {
  std::vector<unsigned char> deflated;  // the entry's compressed bytes
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// The best of `runs` timings of `run`, which returns false when its result is wrong.
template <typename Run>
double Best(int runs, Run&& run, bool& good) {
  double best = 1e9;
  good = true;
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point start = Clock::now();
    good = run() && good;
    best = std::min(best, Since(start));
  }
  return best;
}

// ISA-L over the whole entry in steps of `step` bytes of text into one reused buffer, with the
// CRC-32 of each step, as the converter's inflater works.
bool IsalSteps(const TEntryData& data, std::size_t step) {
  auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_DEFLATE;
  state->next_in = const_cast<unsigned char*>(data.deflated.data());
  state->avail_in = static_cast<std::uint32_t>(data.deflated.size());
  std::unique_ptr<unsigned char[]> out(new unsigned char[step]);
  std::uint64_t total = 0;
  std::uint32_t crc = 0;
  while (state->block_state != ISAL_BLOCK_FINISH) {
    state->next_out = out.get();
    state->avail_out = static_cast<std::uint32_t>(step);
    if (isal_inflate(state.get()) < 0) return false;
    const std::size_t got = step - state->avail_out;
    if (got == 0 && state->avail_in == 0 && state->block_state != ISAL_BLOCK_FINISH) return false;
    crc = crc32_gzip_refl(crc, out.get(), got);
    total += got;
  }
  return total == data.size && crc == data.crc;
}

// Bit positions where the entry's deflate blocks begin, at least `apart` bytes after each other,
// and the stream's end last.
std::vector<std::uint64_t> BlockStarts(const TEntryData& data, std::size_t apart) {
  std::vector<std::uint64_t> starts{0};
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return {};
  std::vector<unsigned char> out(std::size_t{1} << 20);
  z.next_in = const_cast<unsigned char*>(data.deflated.data());
  z.avail_in = static_cast<uInt>(data.deflated.size());
  auto bitAt = [&] { return static_cast<std::uint64_t>(z.next_in - data.deflated.data()) * 8 - (z.data_type & 7); };
  for (;;) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_BLOCK);
    if (status == Z_STREAM_END) break;
    if (status != Z_OK) {
      inflateEnd(&z);
      return {};
    }
    // Between two blocks, not after the last.
    if ((z.data_type & 128) != 0 && (z.data_type & 64) == 0 && bitAt() / 8 >= starts.back() / 8 + apart) {
      starts.push_back(bitAt());
    }
  }
  starts.push_back(bitAt());
  inflateEnd(&z);
  return starts;
}

// One piece of the entry: its compressed bits, its text, and the text's last 32 KiB once put right.
struct TPiece {
  std::uint64_t firstBit = 0;
  std::uint64_t endBit = 0;
  std::unique_ptr<unsigned char[]> text;   // inflated after the first dictionary, then put right
  std::unique_ptr<unsigned char[]> other;  // inflated after the second dictionary
  std::size_t size = 0;
  bool good = false;
  std::uint32_t crc = 0;
  unsigned char window[kWindow];
  std::atomic<bool> windowReady{false};
  std::atomic<bool> done{false};
};

class TParallelProbe {
public:
  TParallelProbe(const TEntryData& data, const std::vector<std::uint64_t>& starts) : data_(data), starts_(starts) {
    for (std::size_t i = 0; i < kWindow; ++i) {
      first_[i] = static_cast<unsigned char>(i & 0xff);
      second_[i] = static_cast<unsigned char>((i & 0xff) + 1 + (i >> 8));  // never the first's byte
    }
  }

  // Inflates the entry on `threads` threads, at most `ahead` pieces held at a time.
  bool Run(unsigned threads, std::size_t ahead) {
    const std::size_t count = starts_.size() - 1;
    pieces_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      pieces_.push_back(std::make_unique<TPiece>());
      pieces_.back()->firstBit = starts_[i];
      pieces_.back()->endBit = starts_[i + 1];
    }
    std::uint64_t widest = 0;
    for (std::size_t i = 0; i + 1 < starts_.size(); ++i) widest = std::max(widest, starts_[i + 1] - starts_[i]);
    const std::size_t capacity = static_cast<std::size_t>(widest / 8) * 16 + 65536;
    if (capacity != capacity_) pool_.clear();
    capacity_ = capacity;
    next_ = 0;
    released_ = 0;
    ahead_ = ahead;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back([this] { Work(); });
    // The reader's side: the pieces in order, their CRC-32s joined, each let go once read.
    std::uint32_t crc = 0;
    std::uint64_t total = 0;
    bool good = true;
    for (std::size_t i = 0; i < count; ++i) {
      TPiece& piece = *pieces_[i];
      while (!piece.done.load(std::memory_order_acquire)) std::this_thread::yield();
      good = good && piece.good;
      crc = static_cast<std::uint32_t>(crc32_combine(crc, piece.crc, static_cast<z_off_t>(piece.size)));
      total += piece.size;
      Give(std::move(piece.text));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = i + 1;
      }
      room_.notify_all();
    }
    for (std::thread& worker : workers) worker.join();
    return good && total == data_.size && crc == data_.crc;
  }

private:
  void Work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (next_ >= pieces_.size()) return;
        index = next_++;
        room_.wait(lock, [&] { return index < released_ + ahead_; });
      }
      Inflate(index);
    }
  }

  void Inflate(std::size_t index) {
    TPiece& piece = *pieces_[index];
    const std::uint64_t bits = piece.endBit - piece.firstBit;
    const std::size_t bytes = static_cast<std::size_t>((bits + 7) / 8);
    // The piece's bits from bit 0 of a buffer of its own, then a last empty block of fixed codes,
    // so that the piece inflates as a whole stream that ends exactly where the piece ends.
    std::vector<unsigned char> in(bytes + 16, 0);
    const unsigned shift = static_cast<unsigned>(piece.firstBit % 8);
    const unsigned char* from = data_.deflated.data() + piece.firstBit / 8;
    const std::size_t available = data_.deflated.size() - piece.firstBit / 8;
    for (std::size_t i = 0; i < bytes; ++i) {
      const unsigned next = shift != 0 && i + 1 < available ? from[i + 1] : 0;
      in[i] = static_cast<unsigned char>((from[i] >> shift) | (next << (8 - shift)));
    }
    if (bits % 8 != 0) in[bits / 8] &= static_cast<unsigned char>((1u << (bits % 8)) - 1);
    std::uint64_t at = bits;
    const auto put = [&](unsigned bit) {
      if (bit != 0) in[at / 8] |= static_cast<unsigned char>(1u << (at % 8));
      ++at;
    };
    put(1);  // the last block
    put(1);  // of fixed codes: 01, its low bit first
    put(0);
    for (int i = 0; i < 7; ++i) put(0);  // the end of the block
    const std::size_t capacity = capacity_;
    const bool first = index == 0;
    bool good = true;
    for (int pass = 0; pass < (first ? 1 : 2); ++pass) {
      std::unique_ptr<unsigned char[]>& out = pass == 0 ? piece.text : piece.other;
      out = Take();
      auto state = std::make_unique<inflate_state>();
      isal_inflate_init(state.get());
      state->crc_flag = ISAL_DEFLATE;
      if (!first) isal_inflate_set_dict(state.get(), pass == 0 ? first_ : second_, kWindow);
      state->next_in = in.data();
      state->avail_in = static_cast<std::uint32_t>((at + 7) / 8);
      state->next_out = out.get();
      state->avail_out = static_cast<std::uint32_t>(capacity);
      const int status = isal_inflate(state.get());
      good = good && status >= 0 && state->block_state == ISAL_BLOCK_FINISH && state->avail_in == 0;
      piece.size = capacity - state->avail_out;
    }
    // The 32 KiB before the piece, put right: the piece before's last 32 KiB.
    const unsigned char* window = nullptr;
    if (!first) {
      TPiece& before = *pieces_[index - 1];
      while (!before.windowReady.load(std::memory_order_acquire)) std::this_thread::yield();
      window = before.window;
    }
    unsigned char* text = piece.text.get();
    const unsigned char* other = piece.other.get();
    const auto putRight = [&](std::size_t begin, std::size_t end) {
      for (std::size_t j = begin; j < end; ++j) {
        const unsigned a = text[j];
        const unsigned b = other[j];
        const unsigned position = ((((b - a - 1) & 0xff) << 8) | a) & (kWindow - 1);
        text[j] = static_cast<unsigned char>(a == b ? a : window[position]);
      }
    };
    const std::size_t tail = piece.size > kWindow ? piece.size - kWindow : 0;
    if (!first) putRight(tail, piece.size);
    // A piece shorter than the window would need more than the one before: the probe has none.
    good = good && piece.size >= kWindow;
    if (piece.size >= kWindow) std::memcpy(piece.window, text + tail, kWindow);
    piece.windowReady.store(true, std::memory_order_release);
    if (!first) putRight(0, tail);
    Give(std::move(piece.other));
    piece.crc = crc32_gzip_refl(0, text, piece.size);
    piece.good = good;
    piece.done.store(true, std::memory_order_release);
  }

  const TEntryData& data_;
  const std::vector<std::uint64_t>& starts_;
  unsigned char first_[kWindow];
  unsigned char second_[kWindow];
  std::vector<std::unique_ptr<TPiece>> pieces_;
  // Takes a buffer of `capacity` bytes, one let go before where there is one: fresh memory would
  // cost its faults on every piece.
  std::unique_ptr<unsigned char[]> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pool_.empty()) {
      std::unique_ptr<unsigned char[]> buffer = std::move(pool_.back());
      pool_.pop_back();
      return buffer;
    }
    return std::unique_ptr<unsigned char[]>(new unsigned char[capacity_]);
  }
  void Give(std::unique_ptr<unsigned char[]> buffer) {
    if (!buffer) return;
    std::lock_guard<std::mutex> lock(mutex_);
    pool_.push_back(std::move(buffer));
  }

  std::vector<std::unique_ptr<unsigned char[]>> pool_;
  std::size_t capacity_ = 0;
  std::mutex mutex_;
  std::condition_variable room_;
  std::size_t next_ = 0;
  std::size_t released_ = 0;
  std::size_t ahead_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: pelmora_bench_inflate ARCHIVE [CHUNK_KIB [THREADS...]]\n", stderr);
    return 2;
  }
  try {
    pelmora::platform::TSourceFile file = pelmora::platform::TSourceFile::Open(argv[1]);
    pelmora::TArchiveFile archive(file);
    const std::vector<TZipEntry> entries = pelmora::ReadZipDirectory(archive, argv[1]);
    const std::vector<std::size_t> csv = pelmora::CsvEntries(entries);
    if (csv.size() != 1 || entries[csv.front()].method != 8) {
      std::fputs("the archive must hold one deflated CSV entry\n", stderr);
      return 2;
    }
    const TZipEntry& entry = entries[csv.front()];
    unsigned char header[30];
    if (archive.ReadAt(entry.localOffset, reinterpret_cast<char*>(header), sizeof header) != sizeof header) return 1;
    const std::uint64_t dataOffset = entry.localOffset + 30 + (header[26] | header[27] << 8) + (header[28] | header[29] << 8);
    TEntryData data;
    data.size = entry.size;
    data.crc = entry.crc;
    data.deflated.resize(static_cast<std::size_t>(entry.compressedSize));
    if (archive.ReadAt(dataOffset, reinterpret_cast<char*>(data.deflated.data()), data.deflated.size()) !=
        data.deflated.size()) {
      return 1;
    }
    const std::size_t chunkKib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    std::vector<unsigned> threadCounts;
    for (int i = 3; i < argc; ++i) threadCounts.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
    if (threadCounts.empty()) threadCounts = {1, 2, 4, 6, 8};
    constexpr int kRuns = 7;
    std::printf("entry: %llu bytes of text from %zu deflated; best of %d runs, seconds\n",
                static_cast<unsigned long long>(data.size), data.deflated.size(), kRuns);
    bool good = true;
    for (const pelmora::TInflaterKind kind : {pelmora::TInflaterKind::kIsal, pelmora::TInflaterKind::kZlib}) {
      const double seconds = Best(kRuns, [&] {
        pelmora::TZipEntryStream stream(archive, entry, argv[1], kind);
        std::unique_ptr<char[]> block(new char[std::size_t{1} << 20]);
        std::uint64_t total = 0;
        while (const std::size_t got = stream.Read(block.get(), std::size_t{1} << 20)) total += got;
        return total == data.size;
      }, good);
      std::printf("%-58s %.4f%s\n", kind == pelmora::TInflaterKind::kIsal ? "the converter's reader, ISA-L, 1 MiB reads"
                                                                          : "the converter's reader, zlib, 1 MiB reads",
                  seconds, good ? "" : " WRONG");
    }
    // Read ahead, the reader leaves the CRC-32 to the run's side: what the thread that inflates
    // does then.
    const double readAhead = Best(kRuns, [&] {
      pelmora::TZipEntryStream stream(archive, entry, argv[1], pelmora::TInflaterKind::kIsal);
      stream.LeaveCrcToReader();
      std::unique_ptr<char[]> block(new char[std::size_t{1} << 20]);
      std::uint64_t total = 0;
      while (const std::size_t got = stream.Read(block.get(), std::size_t{1} << 20)) total += got;
      return total == data.size;
    }, good);
    std::printf("%-58s %.4f%s\n", "the same, ISA-L, the CRC-32 left to the run (read ahead)", readAhead, good ? "" : " WRONG");
    for (const std::size_t step : {std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{4} << 20}) {
      const double seconds = Best(kRuns, [&] { return IsalSteps(data, step); }, good);
      const std::string label = "ISA-L alone, steps of " + std::to_string(step >> 10) + " KiB, CRC-32 of each";
      std::printf("%-58s %.4f%s\n", label.c_str(), seconds, good ? "" : " WRONG");
    }
    const std::vector<std::uint64_t> starts = BlockStarts(data, chunkKib << 10);
    if (starts.size() < 2) {
      std::fputs("zlib could not tell the blocks apart\n", stderr);
      return 1;
    }
    TParallelProbe probe(data, starts);
    for (const unsigned threads : threadCounts) {
      if (threads == 0) continue;
      const double seconds = Best(kRuns, [&] { return probe.Run(threads, threads + 2); }, good);
      const std::string label = "probe, " + std::to_string(threads) + " threads, " + std::to_string(starts.size() - 1) +
                                " pieces of about " + std::to_string(chunkKib) + " KiB deflated";
      std::printf("%-58s %.4f%s\n", label.c_str(), seconds, good ? "" : " WRONG");
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
