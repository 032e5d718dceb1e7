// The digests through libcrypto's EVP interface, loaded when the first
// digest is taken.
#include <openssl/evp.h>

#include "digest.h"
#include "runtimelibrary.h"

namespace tdb {
namespace {

// libcrypto's functions that a digest calls.
struct Crypto {
  // The types come from OpenSSL's header through decltype, which names the functions without
  // calling them, so the pointers keep the exact signatures while the addresses are looked up at
  // run time.
  decltype(&EVP_MD_CTX_new) newContext = nullptr;
  decltype(&EVP_MD_CTX_free) freeContext = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) finish = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_md5) md5 = nullptr;
};

// Debian's libcrypto 3 (libssl3).
constexpr const char* kCryptoLibrary = "libcrypto.so.3";

// The library's functions, or null with `error` saying why not.
const Crypto* crypto(std::string& error) {
  return runtimeFunctions<Crypto>(
      kCryptoLibrary,
      [](const RuntimeLibrary& library, Crypto& functions, std::string& failure) {
        // The lookups are chained with &&, so the first name not found stops the rest and the
        // result is false.
        return library.find("EVP_MD_CTX_new", functions.newContext, failure) &&
               library.find("EVP_MD_CTX_free", functions.freeContext, failure) &&
               library.find("EVP_DigestInit_ex", functions.init, failure) &&
               library.find("EVP_DigestUpdate", functions.update, failure) &&
               library.find("EVP_DigestFinal_ex", functions.finish, failure) &&
               library.find("EVP_sha256", functions.sha256, failure) && library.find("EVP_md5", functions.md5, failure);
      },
      error);
}

}  // namespace

// A context is made only through a loaded crypto, so a context that is not null means the
// destructor may call freeContext through it.
struct Digest::State {
  const Crypto* crypto = nullptr;
  EVP_MD_CTX* context = nullptr;
  bool failed = false;
  std::string failure;
  ~State() {
    if (context != nullptr) crypto->freeContext(context);
  }
};

Digest::Digest(DigestKind kind) : state_(std::make_unique<State>()) {
  state_->crypto = crypto(state_->failure);
  const Crypto* c = state_->crypto;
  if (c == nullptr) {
    // With no library, crypto stays null; add() and hex() test failed before they call through it,
    // and failure holds the loader's reason.
    state_->failed = true;
    return;
  }
  state_->context = c->newContext();
  const EVP_MD* type = kind == DigestKind::sha256 ? c->sha256() : c->md5();
  // EVP calls return 1 for success, so anything else counts as failure. A null context is caught
  // before init is called with it.
  state_->failed = state_->context == nullptr || c->init(state_->context, type, nullptr) != 1;
  if (state_->failed) state_->failure = "libcrypto could not start a digest";
}

Digest::~Digest() = default;

void Digest::add(std::string_view bytes) {
  if (state_->failed || bytes.empty()) return;
  state_->failed = state_->crypto->update(state_->context, bytes.data(), bytes.size()) != 1;
  if (state_->failed) state_->failure = "libcrypto could not take a digest";
}

std::string Digest::hex() {
  // EVP_MAX_MD_SIZE has room for the largest digest; finish sets size to the real length, 32 bytes
  // for SHA-256 (64 hex digits) or 16 for MD5 (32).
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (state_->failed || state_->crypto->finish(state_->context, value, &size) != 1) {
    // Written only when finish itself failed, so a reason stored earlier by the constructor or
    // add() is kept for failure() to report.
    if (!state_->failed) state_->failure = "libcrypto could not finish a digest";
    state_->failed = true;
    return {};
  }
  state_->failed = true;  // finished: nothing more goes in
  return lowerHex(value, size);
}

std::string Digest::failure() const {
  return state_->failure;
}

}  // namespace tdb
