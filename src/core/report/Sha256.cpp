/*
 * Hashes byte ranges and whole files with TSha256 and spells each digest as lower-case hex.
 * FileSha256 reads a file in 1 MiB chunks and returns the empty text on any failure except memory
 * exhaustion. TTextSha256 hashes blocks on a worker thread through a ring of 256 views. Post waits
 * for room and returns a ticket, the worker updates the digest outside the lock, and WaitTaken
 * lets the caller wait until a block's bytes are consumed before it reuses them. TFileHasher
 * hashes its files in order on one thread, and Results joins that thread.
 */
#include "Sha256.h"

#include <memory>

#include "Platform.h"

namespace pelmora {

namespace {

// Large enough that the library's loop, not our calls, takes the time.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

}  // namespace

std::string HexDigest(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (const std::uint8_t byte : digest) {
    // The high nibble comes first, so the byte 0xa7 gives "a7".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string Sha256Hex(std::string_view bytes) {
  TSha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return HexDigest(sha.Final());
}

std::string FileSha256(const std::string& fileName) {
  try {
    platform::TSourceFile file = platform::TSourceFile::Open(fileName);
    TSha256 sha;
    const std::unique_ptr<char[]> chunk(new char[kChunkBytes]);
    for (;;) {
      const std::size_t got = file.ReadSome(chunk.get(), kChunkBytes);
      // A read of zero bytes is taken as the end of the file.
      if (got == 0) break;
      sha.Update(chunk.get(), got);
    }
    // A file that changed while it was hashed gives no hash rather than a wrong one.
    file.FinishRead();
    return HexDigest(sha.Final());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return {};
  }
}

TTextSha256::TTextSha256() : thread_(platform::StartWorkerThread([this] { Work(); })) {}

TTextSha256::~TTextSha256() { Stop(); }

void TTextSha256::Stop() noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t TTextSha256::Post(std::string_view bytes) noexcept {
  std::uint64_t ticket = 0;
  {
    // A run has far fewer blocks in flight than the ring holds; were it full, the reader
    // would wait for room rather than lose a block.
    std::unique_lock<std::mutex> lock(mutex_);
    // posted_ - done_ counts the views not yet taken. The caller must keep the bytes alive until
    // WaitTaken of this ticket returns.
    taken_.wait(lock, [&] { return posted_ - done_ < kRing; });
    ring_[static_cast<std::size_t>(posted_ % kRing)] = bytes;
    // Tickets count from 1, so ticket n is taken once done_ reaches n.
    ticket = ++posted_;
  }
  wake_.notify_one();
  return ticket;
}

void TTextSha256::WaitTaken(std::uint64_t ticket) noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  taken_.wait(lock, [&] { return done_ >= ticket; });
}

void TTextSha256::Work() noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return closing_ || done_ < posted_; });
    // Once closing, the worker returns only after every posted block is taken.
    if (done_ == posted_) return;
    const std::string_view bytes = ring_[static_cast<std::size_t>(done_ % kRing)];
    const bool failed = failed_;
    // The update runs without the lock so that Post and WaitTaken are not held up meanwhile.
    lock.unlock();
    bool ok = true;
    if (!failed) {
      try {
        sha_.Update(bytes.data(), bytes.size());
      } catch (...) {
        ok = false;
      }
    }
    lock.lock();
    if (!ok) failed_ = true;
    // A block is counted as done even after a failure, so waiting posters still wake.
    ++done_;
    taken_.notify_all();
  }
}

std::string TTextSha256::Finish() noexcept {
  Stop();
  if (failed_) return {};
  try {
    return HexDigest(sha_.Final());
  } catch (...) {
    return {};
  }
}

TFileHasher::~TFileHasher() {
  if (thread_.joinable()) thread_.join();
}

void TFileHasher::Start(std::vector<std::string> fileNames) {
  // The results are sized before the thread starts, so the vector is never resized while the
  // thread writes into it.
  results_.assign(fileNames.size(), std::string());
  thread_ = platform::StartWorkerThread([this, names = std::move(fileNames)] {
    for (std::size_t i = 0; i < names.size(); ++i) {
      try {
        results_[i] = FileSha256(names[i]);
      } catch (...) {
        results_[i].clear();
      }
    }
  });
}

std::vector<std::string> TFileHasher::Results() {
  if (thread_.joinable()) thread_.join();
  return results_;
}

}  // namespace pelmora
