// The digests through the platform's CNG (BCrypt), whose algorithm
// providers are opened once for the process: opening one is the slow part.
#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "digest.h"

namespace tdb {
namespace {

// Both providers are opened on the first call, whichever kind is asked for, and are not closed
// here. One that fails to open stays null for the rest of the process, so each later digest of
// that kind fails too.
BCRYPT_ALG_HANDLE providerOf(DigestKind kind) {
  static const BCRYPT_ALG_HANDLE sha256 = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    return BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 ? handle : nullptr;
  }();
  static const BCRYPT_ALG_HANDLE md5 = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    return BCryptOpenAlgorithmProvider(&handle, BCRYPT_MD5_ALGORITHM, nullptr, 0) >= 0 ? handle : nullptr;
  }();
  return kind == DigestKind::sha256 ? sha256 : md5;
}

}  // namespace

struct Digest::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ULONG size = 0;
  bool failed = false;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Digest::Digest(DigestKind kind) : state_(std::make_unique<State>()) {
  const BCRYPT_ALG_HANDLE provider = providerOf(kind);
  ULONG got = 0;
  // The order matters: a null provider ends the chain before anything uses it, and size is asked
  // for last, so a digest that has not failed has both its hash and its length.
  state_->failed =
      provider == nullptr || BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0) < 0 ||
      BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&state_->size), sizeof state_->size,
                        &got, 0) < 0;
}

Digest::~Digest() = default;

void Digest::add(std::string_view bytes) {
  // BCryptHashData takes a ULONG count: large pieces go in parts.
  constexpr size_t maxPiece = 1u << 30;
  // A piece of 2.5 GiB goes in as 1, 1 and 0.5 GiB. The first part refused sets failed, which ends
  // the loop and makes hex() empty.
  while (!state_->failed && !bytes.empty()) {
    const size_t piece = bytes.size() < maxPiece ? bytes.size() : maxPiece;
    PUCHAR data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    state_->failed = BCryptHashData(state_->hash, data, static_cast<ULONG>(piece), 0) < 0;
    bytes.remove_prefix(piece);
  }
}

// Works once: a second call finds failed set and returns an empty string, just as after a real
// failure.
std::string Digest::hex() {
  if (state_->failed) return {};
  std::vector<UCHAR> value(state_->size);
  state_->failed = true;  // finished: nothing more goes in
  if (BCryptFinishHash(state_->hash, value.data(), state_->size, 0) < 0) return {};
  return lowerHex(value.data(), value.size());
}

std::string Digest::failure() const {
  return "the platform's CNG could not take the digest";
}

}  // namespace tdb
