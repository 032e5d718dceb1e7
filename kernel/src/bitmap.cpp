/*
 * Manages the pixel storage behind caller-held BitmapRecords: a record's reserved words carry the
 * state, and a sharded table of live blocks decides whether the address in them is believed. A
 * record is first initialised, then given pixels, then filled or read row by row, and finally
 * released, which clears the words. Except for row reads, the host services hold the kernel's lock
 * while they log the call, let an injected status replace the work and then use the internal
 * functions. Those take the same lock again, so it has to be recursive. Where both are held, the
 * kernel's lock comes before a shard's mutex.
 */
#include "bitmap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "shards.h"
#include "state.h"

namespace kernel {
namespace {

constexpr uint32_t bitmapMagic = 0x504D424B;  // "KBMP"

// Returns references, so the same names serve for reading and writing the words. The functions
// that take a const record index the words directly instead.
struct BitmapWords {
  static uint32_t& magic(BitmapRecord* b) { return b->kernel0[0]; }
  static uint32_t& pixels(BitmapRecord* b) { return b->kernel0[1]; }
  static uint32_t& pixelBytes(BitmapRecord* b) { return b->kernel0[2]; }
  static uint32_t& prepared(BitmapRecord* b) { return b->kernel1[0]; }
};

// Live pixel storage and its size: rows are read for every page on every
// thread, without the kernel's lock.
using LivePixels = std::unordered_map<const uint8_t*, uint32_t>;

bool validDepth(int32_t bitsPerPixel) { return bitsPerPixel == 8 || bitsPerPixel == 24 || bitsPerPixel == 32; }

// The shard's mutex covers only the lookup, so the pointer returned stays good only while nobody
// releases the bitmap.
uint8_t* pixelsOf(const BitmapRecord* bitmap) {
  if (bitmap == nullptr || bitmap->kernel0[0] != bitmapMagic || bitmap->kernel0[1] == 0) return nullptr;
  auto* pixels = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(bitmap->kernel0[1]));
  auto& shard = shardOf<LivePixels>(pixels);
  std::lock_guard<Mutex> lock(shard.mutex);
  const auto found = shard.table.find(pixels);
  // The size must match too: a stale copy of a record whose address now belongs to a block of
  // another size is refused.
  if (found == shard.table.end() || found->second != bitmap->kernel0[2]) return nullptr;
  return pixels;
}

// The geometry of an initialised record, checked again before pixels are
// touched, since the named words are public and a caller may have changed them.
bool geometryFits(const BitmapRecord* bitmap, uint32_t pixelBytes) {
  if (bitmap->width < 0 || bitmap->height < 0 || !validDepth(bitmap->bitsPerPixel)) return false;
  const uint32_t stride = bytesPerLineOf(bitmap->width, bitmap->bitsPerPixel);
  if (static_cast<uint32_t>(bitmap->bytesPerLine) != stride) return false;
  // Dividing instead of multiplying height by stride keeps the test clear of 32-bit overflow. With
  // 48 bytes of pixels and a stride of 16, up to 3 rows pass.
  return stride == 0 || static_cast<uint32_t>(bitmap->height) <= pixelBytes / stride;
}

// Takes the colour as 0xRRGGBB and ignores the top byte; a 32-bit pixel is made opaque whatever
// that byte holds.
void convertColour(uint32_t colour, int32_t bitsPerPixel, uint8_t* pixel) {
  const uint8_t red = static_cast<uint8_t>(colour >> 16);
  const uint8_t green = static_cast<uint8_t>(colour >> 8);
  const uint8_t blue = static_cast<uint8_t>(colour);
  if (bitsPerPixel == 8) {
    // The weights add up to 1000 and the 500 rounds to nearest, so white stays 255 and pure red
    // gives 76745 / 1000 = 76.
    pixel[0] = static_cast<uint8_t>((red * 299u + green * 587u + blue * 114u + 500u) / 1000u);
    return;
  }
  pixel[0] = red;
  pixel[1] = green;
  pixel[2] = blue;
  if (bitsPerPixel == 32) pixel[3] = 0xFF;
}

}  // namespace

// Zero also results from a width of 0, so a caller that must tell an empty row from a bad width or
// depth checks the range itself, as initBitmap does.
uint32_t bytesPerLineOf(int32_t width, int32_t bitsPerPixel) {
  if (width < 0 || width > KERNEL_MAX_DIMENSION || !validDepth(bitsPerPixel)) return 0;
  // Rounds the row's bits up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) /
  // 32 = 4 words, 16 bytes.
  return static_cast<uint32_t>((uint64_t{static_cast<uint32_t>(bitsPerPixel)} * static_cast<uint32_t>(width) + 31) /
                               32 * 4);
}

int32_t initBitmap(BitmapRecord* bitmap, int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (bitmap == nullptr) return STATUS_NULL_ARGUMENT;
  if (!validDepth(bitsPerPixel) || width < 0 || height < 0 || width > KERNEL_MAX_DIMENSION ||
      height > KERNEL_MAX_DIMENSION) {
    return STATUS_BAD_FORMAT;
  }
  const uint32_t stride = bytesPerLineOf(width, bitsPerPixel);
  // At the full width of 16384 and 32 bits the stride is 65536, which leaves room for 512 rows.
  if (stride != 0 && static_cast<uint32_t>(height) > KERNEL_MAX_PIXEL_BYTES / stride) return STATUS_BAD_FORMAT;
  Guard guard(kernelLock());
  // Comes after all the checks, so a refused call leaves the record as it was, and before the
  // words are overwritten, or the old block's address would be lost.
  releaseBitmap(bitmap);
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  bitmap->bytesPerLine = static_cast<int32_t>(stride);
  BitmapWords::magic(bitmap) = bitmapMagic;
  BitmapWords::pixels(bitmap) = 0;
  BitmapWords::pixelBytes(bitmap) = 0;
  BitmapWords::prepared(bitmap) = 0;
  return STATUS_OK;
}

// Calling it again on a bitmap that has its pixels succeeds and keeps them, contents included.
int32_t allocBitmapPixels(BitmapRecord* bitmap) {
  if (bitmap == nullptr) return STATUS_NULL_ARGUMENT;
  Guard guard(kernelLock());
  if (BitmapWords::magic(bitmap) != bitmapMagic) return STATUS_BAD_FORMAT;
  if (pixelsOf(bitmap) != nullptr) return STATUS_OK;
  if (!geometryFits(bitmap, KERNEL_MAX_PIXEL_BYTES)) return STATUS_BAD_FORMAT;
  // Cannot overflow: geometryFits has just held the product to KERNEL_MAX_PIXEL_BYTES.
  const uint32_t bytes = static_cast<uint32_t>(bitmap->bytesPerLine) * static_cast<uint32_t>(bitmap->height);
  // A bitmap without rows still gets a block, so that it counts as live and is
  // released like any other.
  auto* pixels = static_cast<uint8_t*>(std::calloc(bytes != 0 ? bytes : 1, 1));
  if (pixels == nullptr) return STATUS_NO_MEMORY;
  // The table insertion may throw. The words and counters are written only after it, so a failure
  // has just the block to undo.
  try {
    auto& shard = shardOf<LivePixels>(pixels);
    std::lock_guard<Mutex> lock(shard.mutex);
    shard.table.emplace(pixels, bytes);
  } catch (...) {
    std::free(pixels);
    return STATUS_NO_MEMORY;
  }
  BitmapWords::pixels(bitmap) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pixels));
  BitmapWords::pixelBytes(bitmap) = bytes;
  ++counters().liveBitmaps;
  countPixelBytes(bytes);
  return STATUS_OK;
}

void releaseBitmap(BitmapRecord* bitmap) {
  if (bitmap == nullptr) return;
  Guard guard(kernelLock());
  if (BitmapWords::magic(bitmap) != bitmapMagic) return;
  if (uint8_t* pixels = pixelsOf(bitmap)) {
    {
      auto& shard = shardOf<LivePixels>(pixels);
      std::lock_guard<Mutex> lock(shard.mutex);
      // The entry goes before the block is freed, since row reads look it up without the kernel's
      // lock and must not find a freed address listed.
      shard.table.erase(pixels);
    }
    std::free(pixels);
    --counters().liveBitmaps;
    // Widened before the negation, which would wrap in 32 bits, and read before the words are
    // cleared below.
    countPixelBytes(-int64_t{BitmapWords::pixelBytes(bitmap)});
  }
  // Reached also when the address was not a live block: it is then forgotten without being freed.
  // With the magic word gone, a second release does nothing.
  BitmapWords::magic(bitmap) = 0;
  BitmapWords::pixels(bitmap) = 0;
  BitmapWords::pixelBytes(bitmap) = 0;
  BitmapWords::prepared(bitmap) = 0;
}

uint8_t* bitmapPixels(const BitmapRecord* bitmap) {
  if (bitmap == nullptr) return nullptr;
  uint8_t* pixels = pixelsOf(bitmap);
  // Measures against the block's real size: a bitmap allocated with 4 rows of 16 bytes is refused
  // once its height is changed to 5.
  if (pixels == nullptr || !geometryFits(bitmap, bitmap->kernel0[2])) return nullptr;
  return pixels;
}

}  // namespace kernel

using namespace kernel;

HOST_SERVICE int32_t TDB_STDCALL hostInitBitmap(BitmapRecord* bitmap, int32_t recordSize, int32_t width,
                                                int32_t height, int32_t bitsPerPixel) {
  Guard guard(kernelLock());
  logCall(ORDINAL_hostInitBitmap, bitmap, bitsPerPixel);
  // Precedes the argument checks, so an injected status is returned even for a null record.
  if (const auto injected = injectedStatus(ORDINAL_hostInitBitmap)) return *injected;
  if (bitmap == nullptr) return STATUS_NULL_ARGUMENT;
  if (recordSize != BITMAP_RECORD_SIZE) return STATUS_BAD_FORMAT;
  return initBitmap(bitmap, width, height, bitsPerPixel);
}

HOST_SERVICE int32_t TDB_STDCALL hostAllocBitmapPixels(BitmapRecord* bitmap, int32_t) {
  Guard guard(kernelLock());
  logCall(ORDINAL_hostAllocBitmapPixels, bitmap, 0);
  if (const auto injected = injectedStatus(ORDINAL_hostAllocBitmapPixels)) return *injected;
  return allocBitmapPixels(bitmap);
}

HOST_SERVICE int32_t TDB_STDCALL hostFillBitmap(BitmapRecord* bitmap, uint32_t colour) {
  Guard guard(kernelLock());
  logCall(ORDINAL_hostFillBitmap, bitmap, static_cast<int32_t>(colour));
  if (const auto injected = injectedStatus(ORDINAL_hostFillBitmap)) return *injected;
  uint8_t* pixels = bitmapPixels(bitmap);
  if (pixels == nullptr) return bitmap == nullptr ? STATUS_NULL_ARGUMENT : STATUS_BAD_FORMAT;
  const int32_t pixelBytes = bitmap->bitsPerPixel / 8;
  uint8_t pixel[4] = {};
  convertColour(colour, bitmap->bitsPerPixel, pixel);
  for (int32_t row = 0; row < bitmap->height; ++row) {
    uint8_t* out = pixels + static_cast<size_t>(row) * static_cast<uint32_t>(bitmap->bytesPerLine);
    // Stops at the width, so the row padding keeps the zeros it was allocated with.
    for (int32_t column = 0; column < bitmap->width; ++column) {
      std::memcpy(out + static_cast<size_t>(column) * pixelBytes, pixel, static_cast<size_t>(pixelBytes));
    }
  }
  return STATUS_OK;
}

HOST_SERVICE int32_t TDB_STDCALL hostPrepareRowAccess(BitmapRecord* bitmap, int32_t) {
  Guard guard(kernelLock());
  logCall(ORDINAL_hostPrepareRowAccess, bitmap, 0);
  if (const auto injected = injectedStatus(ORDINAL_hostPrepareRowAccess)) return *injected;
  if (bitmap == nullptr) return STATUS_NULL_ARGUMENT;
  if (bitmapPixels(bitmap) == nullptr) return STATUS_BAD_FORMAT;
  bitmap->kernel1[0] = 1;
  return STATUS_OK;
}

// Without the kernel's lock: a host reads every row of every page.
HOST_SERVICE int32_t TDB_STDCALL hostReadBitmapRow(BitmapRecord* bitmap, void* buffer, int32_t row, int32_t count) {
  logCall(ORDINAL_hostReadBitmapRow, bitmap, row);
  if (const auto injected = injectedStatus(ORDINAL_hostReadBitmapRow)) return *injected;
  const uint8_t* pixels = bitmapPixels(bitmap);
  // The result is a byte count, so failures give 0 rather than a status.
  if (pixels == nullptr || buffer == nullptr || count <= 0 || row < 0 || row >= bitmap->height) return 0;
  // A row counts with its padding: for 5 pixels at 24 bits, asking for 100 bytes gives 16, of
  // which 15 are pixels.
  const int32_t take = count < bitmap->bytesPerLine ? count : bitmap->bytesPerLine;
  std::memcpy(buffer, pixels + static_cast<size_t>(row) * static_cast<uint32_t>(bitmap->bytesPerLine),
              static_cast<size_t>(take));
  return take;
}

HOST_SERVICE int32_t TDB_STDCALL hostReleaseBitmap(BitmapRecord* bitmap) {
  Guard guard(kernelLock());
  logCall(ORDINAL_hostReleaseBitmap, bitmap, 0);
  if (const auto injected = injectedStatus(ORDINAL_hostReleaseBitmap)) return *injected;
  if (bitmap == nullptr) return STATUS_NULL_ARGUMENT;
  releaseBitmap(bitmap);
  return STATUS_OK;
}

HOST_SERVICE int32_t TDB_STDCALL hostCompleteLoad(BitmapRecord* bitmap, int32_t, int32_t status) {
  Guard guard(kernelLock());
  logCall(ORDINAL_hostCompleteLoad, bitmap, status);
  // Counted before the injected status is looked up, so a load made to fail here still counts as
  // completed.
  ++counters().completedLoads;
  if (const auto injected = injectedStatus(ORDINAL_hostCompleteLoad)) return *injected;
  return status;
}

// Neither logged nor open to fault injection. The lock ends with the call, and the pointer is good
// until the bitmap is released.
KERNEL_API uint8_t* kernelBitmapRow(BitmapRecord* bitmap, int32_t row) {
  Guard guard(kernelLock());
  uint8_t* pixels = bitmapPixels(bitmap);
  if (pixels == nullptr || row < 0 || row >= bitmap->height) return nullptr;
  return pixels + static_cast<size_t>(row) * static_cast<uint32_t>(bitmap->bytesPerLine);
}
