// The bytes `tdb carve` reads: a file taken as a disk image, read by offset
// and never written. A plain file (a raw image, unallocated space another
// tool exported, a pagefile, a cache file) is read as it is; an EWF image
// (E01) is read through libewf where the build has it. Every read is
// positional, so workers read one image at once without sharing a position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filters/tdb/common/read/entryscan.h"
#include "mappedwindow.h"

namespace tdb {

class ImageSource {
 public:
  virtual ~ImageSource() = default;
  // The image's bytes (an E01's media, not its segment files).
  [[nodiscard]] virtual uint64_t size() const = 0;
  // Fills `buffer` with up to `count` bytes from `offset`; fewer only at the
  // image's end or on a failure of the medium. Safe from any thread.
  [[nodiscard]] virtual uint32_t read(uint64_t offset, uint8_t* buffer, uint32_t count) = 0;
  // "raw" or "E01".
  [[nodiscard]] virtual const char* kind() const = 0;

  // A window that maps up to `largest` of the image's bytes at a time, for
  // one thread's use; null where the image cannot be mapped (an E01, or a
  // platform that maps none), and then it is read.
  [[nodiscard]] virtual std::unique_ptr<MappedWindow> mappedWindow(uint32_t largest);

  // The image as the read side's byte source.
  [[nodiscard]] ByteSource byteSource();
};

// Opens `path` (UTF-8) read-only: as an E01 when its first bytes are the EWF
// signature, else as a plain file. Null with `error` set when it cannot be
// opened, or is an E01 and this build reads none.
std::unique_ptr<ImageSource> openImage(const std::string& path, std::string& error);

// True when this build reads E01 images.
bool readsEwfImages();

}  // namespace tdb
