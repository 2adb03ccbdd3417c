#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

/// Returns the SHA-256 of the file `fileName` as hexadecimal digits, or the empty text when
/// it cannot be read whole or changes while read. Never fails except std::bad_alloc.
std::string FileSha256(const std::string& fileName);

}  // namespace pelmora
