#include "Sha256.h"

#include <new>

#include <openssl/evp.h>

namespace pelmora {

TSha256::TSha256() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) throw std::bad_alloc();
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    throw std::bad_alloc();
  }
  state_ = context;
}

TSha256::~TSha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }

void TSha256::Update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data, size) != 1) throw std::bad_alloc();
}

std::array<std::uint8_t, 32> TSha256::Final() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest.data(), &length) != 1 || length != digest.size()) {
    throw std::bad_alloc();
  }
  return digest;
}

}  // namespace pelmora
