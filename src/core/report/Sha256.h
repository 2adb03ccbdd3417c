#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Streaming.h"

// SHA-256 from the system's well-kept implementation (OpenSSL's libcrypto on Linux, which uses
// the CPU's SHA instructions; CNG on Windows), and a file hashed on a thread of its own beside
// the run that reads it.

namespace pelmora {

/// A SHA-256 digest being computed.
class TSha256 {
public:
  /// Starts a digest. Throws std::bad_alloc when the library cannot set one up.
  TSha256();
  ~TSha256();
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;

  /// Adds `size` bytes at `data`. Throws std::bad_alloc when the library fails.
  void Update(const void* data, std::size_t size);
  /// Returns the digest of every byte added; the object is then spent. Throws std::bad_alloc
  /// when the library fails.
  std::array<std::uint8_t, 32> Final();

private:
  void* state_ = nullptr;
  void* extra_ = nullptr;
};

/// Returns `digest` as 64 lower-case hexadecimal digits. Never fails except std::bad_alloc.
std::string HexDigest(const std::array<std::uint8_t, 32>& digest);

/// Returns the SHA-256 of `bytes` as hexadecimal digits. Throws std::bad_alloc.
std::string Sha256Hex(std::string_view bytes);

/// Hashes whole files one after the other on a thread of its own.
class TFileHasher {
public:
  TFileHasher() noexcept = default;
  /// Waits for the thread, if one runs.
  ~TFileHasher();
  TFileHasher(const TFileHasher&) = delete;
  TFileHasher& operator=(const TFileHasher&) = delete;

  /// Starts hashing the files `fileNames` (each opened shared for reading, as sources are),
  /// in order. Throws std::system_error when no thread can be had.
  void Start(std::vector<std::string> fileNames);

  /// Waits for the hashes and returns their hexadecimal digits in the order of the names,
  /// the empty text for a file that could not be read whole or changed meanwhile. Never fails
  /// except std::bad_alloc.
  std::vector<std::string> Results();

private:
  std::thread thread_;
  std::vector<std::string> results_;
};

/// The SHA-256 of a text handed over block by block as a run reads it, computed on a thread
/// of its own: a plain file is so hashed from the bytes the run read.
class TTextSha256 final : public ITextDigest {
public:
  /// Starts the thread. Throws std::bad_alloc, std::system_error.
  TTextSha256();
  /// Waits for the thread.
  ~TTextSha256() override;
  TTextSha256(const TTextSha256&) = delete;
  TTextSha256& operator=(const TTextSha256&) = delete;

  std::uint64_t Post(std::string_view bytes) noexcept override;
  void WaitTaken(std::uint64_t ticket) noexcept override;

  /// Waits for every block handed over and returns the digest of them all as hexadecimal
  /// digits, or the empty text when the library or memory failed on the way. Never fails.
  std::string Finish() noexcept;

private:
  void Work() noexcept;
  // Ends the thread once every block handed over is taken.
  void Stop() noexcept;

  TSha256 sha_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable taken_;
  static constexpr std::size_t kRing = 256;
  std::array<std::string_view, kRing> ring_{};
  std::uint64_t posted_ = 0;
  std::uint64_t done_ = 0;
  bool failed_ = false;
  bool closing_ = false;
  std::thread thread_;
};

/// Returns the SHA-256 of the file `fileName` as hexadecimal digits, or the empty text when
/// it cannot be read whole or changes while read. Never fails except std::bad_alloc.
std::string FileSha256(const std::string& fileName);

}  // namespace pelmora
