// Arbitrary bytes through the decoders as a carve takes a picture the image
// cuts short: described, then decoded as far as its bytes go, as a JPEG,
// PNG and BMP each. A picture said to be decoded has its every row; nothing
// may leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "fuzzcheck.h"
#include "kernel/host.h"

namespace {

void decodeAs(int32_t format, const uint8_t* data, uint32_t size) {
  FileInfoRecord info{};
  info.structSize = FILE_INFO_RECORD_SIZE;
  info.format = format;
  BitmapRecord bitmap{};
  int32_t cut = -1;
  if (kernelLoadCutFromMemory(data, &bitmap, BITMAP_RECORD_SIZE, size, &info, &cut) != STATUS_OK) {
    if (cut != 0) std::abort();
    return;
  }
  if (cut != 0 && cut != 1) std::abort();
  for (int32_t row = 0; row < bitmap.height; ++row) {
    if (kernelBitmapRow(&bitmap, row) == nullptr) std::abort();
  }
  (void)hostReleaseBitmap(&bitmap);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kernelSetCallLog(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (16u << 20)) return 0;
  const auto bytes = static_cast<uint32_t>(size);
  for (const int32_t format : {FORMAT_JPEG, FORMAT_PNG, FORMAT_BMP}) decodeAs(format, data, bytes);
  fuzzcheck::checkNothingLeaked();
  return 0;
}
