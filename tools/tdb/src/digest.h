// SHA-256 and MD5 of bytes, for the manifest of a run and info --hash: the
// digests an examiner compares with other tools'. OpenSSL's libcrypto on
// Linux, the platform's CNG (BCrypt) on Windows; neither is ours to write.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tdb {

enum class DigestKind { sha256, md5 };

// A digest fed in pieces. A failure of the library (none is expected, but
// on Linux it is loaded when the first digest is taken, and may be missing)
// makes hex() empty rather than a wrong value, and failure() says why.
class Digest {
 public:
  explicit Digest(DigestKind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void add(std::string_view bytes);
  // The digest in lower-case hex; ends the digest: add() after it is ignored.
  std::string hex();
  // Why hex() was empty.
  [[nodiscard]] std::string failure() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string digestHex(DigestKind kind, std::string_view bytes);

// `size` bytes as lower-case hex, two digits a byte.
std::string lowerHex(const unsigned char* bytes, size_t size);

// A file's digests, read once; both empty with `error` set when it cannot
// be read or digested.
struct FileDigests {
  std::string sha256;
  std::string md5;
};
[[nodiscard]] bool digestFile(const std::filesystem::path& path, bool withMd5, FileDigests& digests,
                              std::string& error);

}  // namespace tdb
