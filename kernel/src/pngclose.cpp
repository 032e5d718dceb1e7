#include "pngclose.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace kernel {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kChunkFrame = 12;  // length, type and CRC around a chunk's data
constexpr uint32_t kHeaderDataBytes = 13;

uint32_t loadBe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

void appendBe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void appendChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, uint32_t size) {
  appendBe32(out, size);
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  if (size != 0) out.insert(out.end(), data, data + size);
  appendBe32(out, static_cast<uint32_t>(crc32(0, out.data() + typeAt, 4 + size)));
}

// Bytes of a row as stored (its filter byte not counted), by colour type
// and bit depth; 0 for a combination PNG has not.
uint64_t storedRowBytes(uint32_t width, uint8_t colourType, uint8_t bitDepth) {
  uint32_t samples = 0;
  switch (colourType) {
    case 0: samples = 1; break;  // grey
    case 2: samples = 3; break;  // RGB
    case 3: samples = 1; break;  // palette
    case 4: samples = 2; break;  // grey and alpha
    case 6: samples = 4; break;  // RGBA
    default: return 0;
  }
  if (bitDepth != 1 && bitDepth != 2 && bitDepth != 4 && bitDepth != 8 && bitDepth != 16) return 0;
  return (uint64_t{width} * samples * bitDepth + 7) / 8;
}

// Inflates as much of `compressed` as there is into `rows`, which is left
// zeroed past it; the bytes it filled.
size_t inflateHeld(const std::vector<uint8_t>& compressed, std::vector<uint8_t>& rows) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 0;
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = rows.data();
  stream.avail_out = static_cast<uInt>(rows.size());
  // The stream ends early or is damaged where it is cut: what came out
  // before is kept either way.
  while (stream.avail_out != 0 && inflate(&stream, Z_SYNC_FLUSH) == Z_OK) {
  }
  const size_t filled = rows.size() - stream.avail_out;
  inflateEnd(&stream);
  return filled;
}

// Deflate's most output for a byte of input: a cut stream gives no more.
constexpr uint64_t kMostInflatedPerByte = 1032;

// Compresses `held` then zeros, `total` bytes in all, as one zlib stream,
// the zeros a piece at a time so that they take no memory of their own.
bool compressWithZeros(const uint8_t* held, size_t heldBytes, uint64_t total, std::vector<uint8_t>& packed) {
  static constexpr uint8_t kZeros[64 * 1024] = {};
  z_stream stream{};
  if (deflateInit(&stream, 1) != Z_OK) return false;
  const auto feed = [&](const uint8_t* bytes, size_t count, bool last) {
    stream.next_in = const_cast<Bytef*>(bytes);
    stream.avail_in = static_cast<uInt>(count);
    for (;;) {
      const size_t used = packed.size();
      packed.resize(used + sizeof kZeros);
      stream.next_out = packed.data() + used;
      stream.avail_out = static_cast<uInt>(sizeof kZeros);
      const int result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      packed.resize(used + sizeof kZeros - stream.avail_out);
      if (result == Z_STREAM_END) return true;
      if (result != Z_OK && result != Z_BUF_ERROR) return false;
      if (!last && stream.avail_in == 0) return true;
    }
  };
  bool fed = feed(held, heldBytes, heldBytes == total);
  for (uint64_t left = total - heldBytes; fed && left != 0;) {
    const size_t piece = left < sizeof kZeros ? static_cast<size_t>(left) : sizeof kZeros;
    left -= piece;
    fed = feed(kZeros, piece, left == 0);
  }
  deflateEnd(&stream);
  return fed;
}

}  // namespace

bool closeCutPng(const uint8_t* data, uint32_t size, uint32_t maxRowBytes, std::vector<uint8_t>& whole) {
  if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0) return false;
  std::vector<uint8_t> before;  // the chunks before the first IDAT, whole
  std::vector<uint8_t> compressed;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bitDepth = 0;
  uint8_t colourType = 0;
  bool header = false;
  uint32_t at = sizeof kSignature;
  while (size - at >= 8) {
    const uint32_t length = loadBe32(data + at);
    const uint8_t* type = data + at + 4;
    const uint32_t held = size - at - 8;
    const bool idat = std::memcmp(type, "IDAT", 4) == 0;
    if (std::memcmp(type, "IEND", 4) == 0) return false;  // not cut: it failed for another reason
    if (length > held || held - length < 4) {
      // The chunk the data ends in: of rows, what it holds of them.
      const uint32_t dataHeld = length < held ? length : held;
      if (idat) compressed.insert(compressed.end(), data + at + 8, data + at + 8 + dataHeld);
      break;
    }
    if (idat) {
      compressed.insert(compressed.end(), data + at + 8, data + at + 8 + length);
    } else if (compressed.empty()) {
      if (std::memcmp(type, "IHDR", 4) == 0) {
        if (length != kHeaderDataBytes) return false;
        const uint8_t* fields = data + at + 8;
        width = loadBe32(fields);
        height = loadBe32(fields + 4);
        bitDepth = fields[8];
        colourType = fields[9];
        if (fields[12] != 0) return false;  // interlaced
        header = true;
      }
      before.insert(before.end(), data + at, data + at + kChunkFrame + length);
    }
    at += kChunkFrame + length;
  }
  if (!header || compressed.empty() || width == 0 || height == 0) return false;
  const uint64_t rowBytes = storedRowBytes(width, colourType, bitDepth);
  if (rowBytes == 0 || rowBytes + 1 > maxRowBytes / height) return false;
  // Only what the held bytes can inflate to is kept; the rows after it
  // are zeros, compressed as they are made.
  const uint64_t total = (rowBytes + 1) * height;
  const uint64_t most = uint64_t{compressed.size()} * kMostInflatedPerByte;
  std::vector<uint8_t> rows;
  std::vector<uint8_t> packed;
  try {
    rows.assign(static_cast<size_t>(most < total ? most : total), 0);
    const size_t filled = inflateHeld(compressed, rows);
    if (filled == 0 || !compressWithZeros(rows.data(), filled, total, packed)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  whole.assign(kSignature, kSignature + sizeof kSignature);
  whole.insert(whole.end(), before.begin(), before.end());
  appendChunk(whole, "IDAT", packed.data(), static_cast<uint32_t>(packed.size()));
  appendChunk(whole, "IEND", nullptr, 0);
  return true;
}

}  // namespace kernel
