// A destination bitmap owned by the host: initialised by the kernel, filled by
// the row callback, released when the owner goes.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "host/services.h"
#include "kernel/host.h"

namespace tdb {

class Picture {
 public:
  Picture() = default;
  ~Picture() { release(); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // Geometry and zeroed pixel storage; any earlier pixels are released first.
  [[nodiscard]] int32_t allocate(int32_t width, int32_t height, int32_t bitsPerPixel) {
    release();
    record_ = BitmapRecord{};
    int32_t status = hostInitBitmap(&record_, BITMAP_RECORD_SIZE, width, height, bitsPerPixel);
    if (status == STATUS_OK) status = hostAllocBitmapPixels(&record_, 1);
    // The kernel owns the record's words from the first call on, so the record
    // is released also when the pixels could not be had.
    owned_ = true;
    if (status != STATUS_OK) release();
    return status;
  }

  // Decodes `size` bytes of a picture of `info->format` with the kernel's
  // decoder, keeping its depth; any earlier pixels are released first.
  [[nodiscard]] int32_t decode(const void* data, uint32_t size, FileInfoRecord* info) {
    release();
    record_ = BitmapRecord{};
    const int32_t status = kernelLoadFromMemory(data, &record_, BITMAP_RECORD_SIZE, 0, 0, size, nullptr, info);
    // On failure the record owns nothing.
    owned_ = status == STATUS_OK;
    return status;
  }

  // The same for a picture its source may cut short (a carved one): one cut
  // short is decoded as far as its data goes (kernelLoadCutFromMemory), and
  // *cut set.
  [[nodiscard]] int32_t decodeCut(const void* data, uint32_t size, FileInfoRecord* info, bool* cut) {
    release();
    record_ = BitmapRecord{};
    int32_t wasCut = 0;
    const int32_t status = kernelLoadCutFromMemory(data, &record_, BITMAP_RECORD_SIZE, size, info, &wasCut);
    owned_ = status == STATUS_OK;
    *cut = wasCut != 0;
    return status;
  }

  void release() {
    if (owned_) (void)hostReleaseBitmap(&record_);
    owned_ = false;
  }

  BitmapRecord* record() { return &record_; }
  int32_t width() const { return record_.width; }
  int32_t height() const { return record_.height; }
  int32_t bitsPerPixel() const { return record_.bitsPerPixel; }
  int32_t channels() const { return record_.bitsPerPixel / 8; }
  // Row `row` (top-down), or null outside the picture.
  const uint8_t* row(int32_t row) { return owned_ ? kernelBitmapRow(&record_, row) : nullptr; }

 private:
  BitmapRecord record_{};
  bool owned_ = false;
};

}  // namespace tdb
