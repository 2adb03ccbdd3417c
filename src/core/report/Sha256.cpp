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

TFileHasher::~TFileHasher() {
  if (thread_.joinable()) thread_.join();
}

void TFileHasher::Start(std::vector<std::string> fileNames) {
  results_.assign(fileNames.size(), std::string());
  thread_ = std::thread([this, names = std::move(fileNames)] {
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
