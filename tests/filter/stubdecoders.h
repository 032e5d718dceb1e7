// Host decoders that tests control: they record how they were called and
// answer what the test configured.
#pragma once

#include <cstring>
#include <vector>

#include "host/records.h"
#include "host/services.h"
#include "kernel/instrumentation.h"

namespace filtertest {

// The first members are the configured answer; those from `calls` on are a record of the last
// call, apart from the count, which adds up until resetStubs().
struct InfoStub {
  int32_t answer = STATUS_OK;
  int32_t width = 10, height = 4, bitsPerPixel = 24;
  int32_t attribute1 = 7, attribute2 = 9, xResolution = 72, yResolution = 73;
  std::vector<WideChar> compression{'Z', 'i', 'p', 0};
  // What the last call received.
  int32_t calls = 0;
  // Only the address is kept, so compare it but don't read through it once the caller's buffer may
  // be gone.
  const void* data = nullptr;
  uint32_t dataSize = 0;
  FileInfoRecord template_{};
  int32_t infoSize = 0;
};

// One instance shared by all files that include this header, since the function is inline.
inline InfoStub& infoStub() {
  static InfoStub stub;
  return stub;
}

inline int32_t TDB_STDCALL stubInfoFromMemory(const void* data, FileInfoRecord* info, int32_t infoSize,
                                              uint32_t dataSize, int32_t, int32_t) {
  InfoStub& stub = infoStub();
  ++stub.calls;
  stub.data = data;
  stub.dataSize = dataSize;
  // Copied before the fields below are overwritten, so a test sees the record as the caller
  // prepared it.
  stub.template_ = *info;
  stub.infoSize = infoSize;
  info->width = stub.width;
  info->height = stub.height;
  info->bitsPerPixel = stub.bitsPerPixel;
  info->decoderAttribute1 = stub.attribute1;
  info->decoderAttribute2 = stub.attribute2;
  info->xResolution = stub.xResolution;
  info->yResolution = stub.yResolution;
  // A longer name is cut to the field and then has no terminator.
  const size_t units = std::min<size_t>(stub.compression.size(), COMPRESSION_NAME_CHARS);
  std::memcpy(info->compression, stub.compression.data(), units * sizeof(WideChar));
  // The fields are filled in even when the configured answer is a failure.
  return stub.answer;
}

struct LoadStub {
  int32_t answer = STATUS_OK;
  int32_t width = 3, height = 3, bitsPerPixel = 24;
  bool fillInPart = false;  // a failing decoder that allocated pixels first
  int32_t calls = 0;
  const void* data = nullptr;
  uint32_t dataSize = 0;
  int32_t preferredBits = -1;
  FileInfoRecord template_{};
};

inline LoadStub& loadStub() {
  static LoadStub stub;
  return stub;
}

// Builds a bitmap of the configured size through the kernel, row r filled
// with the byte value r + 1.
inline int32_t TDB_STDCALL stubLoadFromMemory(const void* data, BitmapRecord* bitmap, int32_t, int32_t,
                                              int32_t preferredBits, uint32_t dataSize, void*, FileInfoRecord* info) {
  LoadStub& stub = loadStub();
  ++stub.calls;
  stub.data = data;
  stub.dataSize = dataSize;
  stub.preferredBits = preferredBits;
  stub.template_ = *info;
  // A plain failure leaves the bitmap untouched; with fillInPart it gets pixels first, and the
  // caller is left with an allocation to release.
  if (stub.answer != STATUS_OK && !stub.fillInPart) return stub.answer;
  int32_t status = hostInitBitmap(bitmap, BITMAP_RECORD_SIZE, stub.width, stub.height, stub.bitsPerPixel);
  if (status == STATUS_OK) status = hostAllocBitmapPixels(bitmap, 1);
  // A real kernel failure takes precedence over the configured answer.
  if (status != STATUS_OK) return status;
  for (int32_t r = 0; r < stub.height; ++r) {
    if (uint8_t* row = kernelBitmapRow(bitmap, r)) std::memset(row, r + 1, static_cast<size_t>(bitmap->bytesPerLine));
  }
  return stub.answer;
}

// The stubs outlive a test, so answers and counts carry over into the next unless this is called.
inline void resetStubs() {
  infoStub() = InfoStub{};
  loadStub() = LoadStub{};
}

}  // namespace filtertest
