#include "digest.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace tdb {

std::string digestHex(DigestKind kind, std::string_view bytes) {
  Digest digest(kind);
  digest.add(bytes);
  return digest.hex();
}

std::string lowerHex(const unsigned char* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 15]);
  }
  return text;
}

bool digestFile(const std::filesystem::path& path, bool withMd5, FileDigests& digests, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::string("cannot be read: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  Digest sha256(DigestKind::sha256);
  Digest md5(DigestKind::md5);
  std::vector<char> buffer(256 << 10);  // a reader a source: several at once
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::string_view piece(buffer.data(), static_cast<size_t>(in.gcount()));
    sha256.add(piece);
    if (withMd5) md5.add(piece);
  }
  if (in.bad()) {
    error = "cannot be read to its end";
    return false;
  }
  digests.sha256 = sha256.hex();
  digests.md5 = withMd5 ? md5.hex() : std::string();
  return true;
}

}  // namespace tdb
