// What both builds' writers share: the level in force, the file, and the
// error texts. The encoding itself is each target's (pngdeflate.cpp on
// Linux, pngwriter_wic.cpp on Windows).
#include "pngwriter.h"

#include <atomic>
#include <string_view>

namespace tdb {
namespace {

std::atomic<int32_t> levelInForce{-1};

}  // namespace

void setPngLevel(int32_t level) { levelInForce.store(level, std::memory_order_relaxed); }

bool encodePng(const ImageView& image, int32_t level, std::vector<uint8_t>& png, std::string& error) {
  std::vector<uint8_t> bytes;
  const PngSink append = [&bytes](const uint8_t* data, size_t size) {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  };
  if (!encodePng(image, level, append, error)) return false;
  png = std::move(bytes);
  return true;
}

bool writePng(OutputFile& file, const ImageView& image, std::string& error) {
  // The bytes go out through the file the output folder created, as they
  // come from the encoder.
  std::string writeError;
  const PngSink toFile = [&](const uint8_t* data, size_t size) {
    return file.write(std::string_view(reinterpret_cast<const char*>(data), size), writeError);
  };
  const int32_t set = levelInForce.load(std::memory_order_relaxed);
  std::string reason;
  if (!encodePng(image, set < 0 ? defaultPngLevel : set, toFile, reason)) {
    if (!reason.empty()) {
      error = "cannot encode " + file.shownPath() + ": " + reason;
    } else if (!writeError.empty()) {
      error = writeError;
    } else {
      error = "cannot write " + file.shownPath();
    }
    std::string ignored;
    (void)file.close(ignored);
    return false;
  }
  return file.close(error);
}

}  // namespace tdb
