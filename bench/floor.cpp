// floor OUTDIR cache|thumbs COUNT SIDE [--info]
//
// The least work a reader of the example database that `tdb-examples cache|
// thumbs FILE COUNT SIDE` writes can do: its payloads, made again in memory
// here, each decoded by the kernel's decoders and written as a PNG by tdb's
// own writer with its default settings, one after another. With --info each
// payload is only described. Prints the seconds that took (the payloads'
// making is not counted).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "examplefiles.h"
#include "host/services.h"
#include "kernel/instrumentation.h"
#include "pngwriter.h"

namespace {

int32_t formatOf(examples::Payload payload) {
  switch (payload) {
    case examples::Payload::jpeg:
      return FORMAT_JPEG;
    case examples::Payload::png:
      return FORMAT_PNG;
    case examples::Payload::bmp:
      return FORMAT_BMP;
    default:
      return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: floor OUTDIR cache|thumbs COUNT SIDE [--info]\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  const bool compound = std::string(argv[2]) == "thumbs";
  const auto count = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const int side = std::atoi(argv[4]);
  const bool infoOnly = argc == 6 && std::string(argv[5]) == "--info";
  const std::vector<examples::Thumb> thumbs = examples::manyThumbs(count, compound, side);
  tdb::OutputFolder folder;
  if (!folder.open(out)) return 1;

  const auto start = std::chrono::steady_clock::now();
  size_t done = 0;
  for (size_t i = 0; i < thumbs.size(); ++i) {
    const examples::Thumb& thumb = thumbs[i];
    FileInfoRecord info{};
    info.structSize = FILE_INFO_RECORD_SIZE;
    info.format = formatOf(thumb.payload);
    info.infoFlags = INFO_FLAGS_TEMPLATE;
    const auto size = static_cast<uint32_t>(thumb.bytes.size());
    if (kernelInfoFromMemory(thumb.bytes.data(), &info, FILE_INFO_RECORD_SIZE, size, 0, 0) != STATUS_OK) continue;
    if (infoOnly) {
      ++done;
      continue;
    }
    BitmapRecord bitmap{};
    if (kernelLoadFromMemory(thumb.bytes.data(), &bitmap, BITMAP_RECORD_SIZE, 0, info.bitsPerPixel, size, nullptr,
                             &info) != STATUS_OK)
      continue;
    tdb::ImageView image;
    image.width = bitmap.width;
    image.height = bitmap.height;
    image.channels = bitmap.bitsPerPixel / 8;
    image.row = [&bitmap](int32_t r) { return static_cast<const uint8_t*>(kernelBitmapRow(&bitmap, r)); };
    image.xResolution = info.xResolution;
    image.yResolution = info.yResolution;
    char name[32];
    std::snprintf(name, sizeof name, "page-%05zu.png", i + 1);
    std::string error;
    tdb::OutputFile file;
    if (folder.create(name, true, file, error) && tdb::writePng(file, image, error)) ++done;
    (void)hostReleaseBitmap(&bitmap);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f %zu\n", seconds, done);
  return done == thumbs.size() ? 0 : 1;
}
