// What both builds' writers share: the level in force, the file, and the
// error texts. The encoding itself is each target's (pngdeflate.cpp on
// Linux, pngwriter_wic.cpp on Windows).
#include "pngwriter.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tdb {
namespace {

std::atomic<int32_t> levelInForce{-1};

struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};

FILE* createFile(const std::filesystem::path& path) {
#if defined(_WIN32)
  return _wfopen(path.c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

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

bool writePng(const std::filesystem::path& path, const ImageView& image, std::string& error) {
  std::unique_ptr<FILE, FileClose> file(createFile(path));
  if (!file) {
    error = "cannot create " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  int writeError = 0;
  const PngSink toFile = [&](const uint8_t* data, size_t size) {
    if (std::fwrite(data, 1, size, file.get()) == size) return true;
    writeError = errno;
    return false;
  };
  const int32_t set = levelInForce.load(std::memory_order_relaxed);
  std::string reason;
  if (!encodePng(image, set < 0 ? defaultPngLevel : set, toFile, reason)) {
    error = reason.empty() ? "cannot write " + path.string() + ": " + std::strerror(writeError)
                           : "cannot encode " + path.string() + ": " + reason;
    return false;
  }
  const bool failed = std::ferror(file.get()) != 0;
  if (std::fclose(file.release()) != 0 || failed) {
    error = "cannot write " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace tdb
