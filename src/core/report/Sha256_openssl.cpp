#include "Sha256.h"

#include <new>

// libcrypto's own SHA-256 functions, which its EVP digests call in the end: the same code and
// the same CPU instructions, without the set-up of EVP's providers and configuration, which
// alone touches some 2 MiB of the library's pages. OpenSSL 3 marks them deprecated in favour
// of EVP, yet keeps them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace pelmora {

TSha256::TSha256() {
  auto* context = new SHA256_CTX;
  if (SHA256_Init(context) != 1) {
    delete context;
    throw std::bad_alloc();
  }
  state_ = context;
}

TSha256::~TSha256() { delete static_cast<SHA256_CTX*>(state_); }

void TSha256::Update(const void* data, std::size_t size) {
  if (SHA256_Update(static_cast<SHA256_CTX*>(state_), data, size) != 1) throw std::bad_alloc();
}

std::array<std::uint8_t, 32> TSha256::Final() {
  std::array<std::uint8_t, 32> digest{};
  if (SHA256_Final(digest.data(), static_cast<SHA256_CTX*>(state_)) != 1) throw std::bad_alloc();
  return digest;
}

}  // namespace pelmora
