// The digests through libcrypto's EVP interface.
#include <openssl/evp.h>

#include "digest.h"

namespace tdb {

struct Digest::State {
  EVP_MD_CTX* context = nullptr;
  bool failed = false;
  ~State() { EVP_MD_CTX_free(context); }
};

Digest::Digest(DigestKind kind) : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  const EVP_MD* type = kind == DigestKind::sha256 ? EVP_sha256() : EVP_md5();
  state_->failed = state_->context == nullptr || EVP_DigestInit_ex(state_->context, type, nullptr) != 1;
}

Digest::~Digest() = default;

void Digest::add(std::string_view bytes) {
  if (state_->failed || bytes.empty()) return;
  state_->failed = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1;
}

std::string Digest::hex() {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (state_->failed || EVP_DigestFinal_ex(state_->context, value, &size) != 1) {
    state_->failed = true;
    return {};
  }
  state_->failed = true;  // finished: nothing more goes in
  return lowerHex(value, size);
}

}  // namespace tdb
