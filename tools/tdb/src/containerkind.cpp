/*
 * Tells the two database formats apart by a file's first 16 bytes and puts into words what any
 * other file looks like. The bytes are read once through the host's file services and the file is
 * closed before they are judged; the signature test decides first, and the guesses at other
 * formats run only when it finds neither format.
 */
#include "containerkind.h"

#include <cstring>

#include "filters/tdb/common/read/probe.h"
#include "host/services.h"

namespace tdb {
namespace {

constexpr uint32_t kPeekBytes = 16;

// The length test comes before the comparison, so bytes that were not read never count: "IMMM" at
// 4 needs a size of at least 8.
bool startsWith(const uint8_t* bytes, int32_t size, uint32_t at, const char* text) {
  const size_t length = std::strlen(text);
  return size >= 0 && static_cast<size_t>(size) >= at + length && std::memcmp(bytes + at, text, length) == 0;
}

// What a file that is no thumbnail database holds, as far as its first bytes tell.
std::string notADatabase(const uint8_t* bytes, int32_t size) {
  const std::string prefix = "not a thumbnail database: ";
  if (size == 0) return prefix + "the file is empty";
  // Windows keeps an index of its caches beside them (thumbcache_idx.db, and
  // its .tmp copies); Windows 7 writes "IMMM" at the start, 8 to 11 after 4 bytes.
  if (startsWith(bytes, size, 0, "IMMM") || startsWith(bytes, size, 4, "IMMM")) {
    return prefix + "a thumbnail cache index (thumbcache_idx.db), which holds no pictures";
  }
  if (startsWith(bytes, size, 0, "\xFF\xD8\xFF")) return prefix + "a JPEG picture";
  // A PNG file starts with the byte 0x89, so its letters are looked for from offset 1.
  if (startsWith(bytes, size, 1, "PNG")) return prefix + "a PNG picture";
  if (startsWith(bytes, size, 0, "BM")) return prefix + "a BMP picture";
  if (startsWith(bytes, size, 0, "GIF8")) return prefix + "a GIF picture";
  if (startsWith(bytes, size, 0, "PK\x03\x04")) return prefix + "a ZIP archive";
  return prefix + "its first bytes are neither \"CMMM\" nor a compound file's signature";
}

}  // namespace

ContainerKind containerKindOf(const WideString& hostName, std::string& error) {
  ContainerKind kind;
  const HostFile file = hostOpenFile(hostName.c_str(), OPEN_READ, PERMIT_OTHERS_READ);
  if (file == HOST_INVALID_FILE) {
    error = "the file could not be opened";
    return kind;
  }
  uint8_t bytes[kPeekBytes] = {};
  // A failed seek becomes -1, so it ends in the same error as a failed read.
  int32_t got = hostSeekFile(file, 0, 0, SEEK_ORIGIN_START) == STATUS_OK ? hostReadFile(file, bytes, kPeekBytes) : -1;
  (void)hostCloseFile(file);
  if (got < 0) {
    error = "the file could not be read";
    return kind;
  }
  kind.format = containerOfSignature(bytes, static_cast<uint32_t>(got));
  if (kind.format == FORMAT_TDB_CACHE && got >= 8) {
    // Little-endian: 20 00 00 00 gives 32. The top byte is widened before its shift, since 0x80 or
    // more shifted by 24 would not fit an int. With fewer than 8 bytes the version stays 0.
    kind.cacheVersion = static_cast<uint32_t>(bytes[4] | bytes[5] << 8 | bytes[6] << 16) | static_cast<uint32_t>(bytes[7]) << 24;
  }
  if (kind.format == 0) error = notADatabase(bytes, got);
  return kind;
}

}  // namespace tdb
