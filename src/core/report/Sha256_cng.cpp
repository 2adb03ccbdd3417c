/*
 * Implements TSha256 on Windows CNG: extra_ holds the algorithm provider and state_ holds the hash
 * object, and the destructor closes both. Every BCrypt failure is reported as std::bad_alloc.
 */
#include "Sha256.h"

#include <new>

#include <windows.h>
#include <bcrypt.h>

namespace pelmora {

// The provider is opened once per digest: a hash object from it costs little beside a file.
TSha256::TSha256() {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  // A negative NTSTATUS means failure.
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) throw std::bad_alloc();
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) < 0) {
    // The destructor does not run when the constructor throws, so the provider is closed here.
    BCryptCloseAlgorithmProvider(algorithm, 0);
    throw std::bad_alloc();
  }
  extra_ = algorithm;
  state_ = hash;
}

TSha256::~TSha256() {
  if (state_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
  if (extra_ != nullptr) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(extra_), 0);
}

void TSha256::Update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size != 0) {
    // BCryptHashData takes a 32-bit length, so large inputs go in pieces of at most 1 GiB; for
    // example, 3 GiB takes three calls.
    const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_), const_cast<PUCHAR>(bytes), piece, 0) < 0) {
      throw std::bad_alloc();
    }
    bytes += piece;
    size -= piece;
  }
}

std::array<std::uint8_t, 32> TSha256::Final() {
  std::array<std::uint8_t, 32> digest{};
  if (BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), digest.data(), static_cast<ULONG>(digest.size()), 0) < 0) {
    throw std::bad_alloc();
  }
  return digest;
}

}  // namespace pelmora
