/*
 * Encodes a picture into an already open file through libspng, pulling rows from the caller's
 * ImageView as they are needed. One result code runs through writePng: after a setup call or a row
 * fails, the later ones are skipped and the code becomes the error text. The compression level is
 * shared state that setPngLevel changes and writePng reads for each picture.
 */
#include "pngwriter.h"

#include <spng.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace tdb {
namespace {

struct ContextFree {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// Returns -1 for an unsupported count, since 0 is PNG's own code for greyscale and could not mark
// a failure.
int colourTypeOf(int32_t channels) {
  switch (channels) {
    case 1:
      return SPNG_COLOR_TYPE_GRAYSCALE;
    case 3:
      return SPNG_COLOR_TYPE_TRUECOLOR;
    case 4:
      return SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    default:
      return -1;
  }
}

// An inch is 0.0254 m, so 96 dpi gives 3779.53, rounded to 3780.
uint32_t pixelsPerMetre(int32_t dotsPerInch) { return static_cast<uint32_t>(std::lround(dotsPerInch / 0.0254)); }

int32_t pngLevel = defaultPngLevel;

}  // namespace

void setPngLevel(int32_t level) { pngLevel = level; }

bool writePng(OutputFile& file, const ImageView& image, std::string& error) {
  const int colourType = colourTypeOf(image.channels);
  if (colourType < 0 || image.width <= 0 || image.height <= 0) {
    error = "cannot write a picture of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
            " with " + std::to_string(image.channels) + " channels";
    return false;
  }
  std::unique_ptr<spng_ctx, ContextFree> context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) {
    error = "out of memory";
    return false;
  }
  spng_ihdr header{};
  header.width = static_cast<uint32_t>(image.width);
  header.height = static_cast<uint32_t>(image.height);
  header.bit_depth = 8;
  header.color_type = static_cast<uint8_t>(colourType);
  int result = spng_set_png_file(context.get(), file.stream());
  if (result == 0) result = spng_set_option(context.get(), SPNG_IMG_COMPRESSION_LEVEL, pngLevel);
  if (result == 0) {
    result = spng_set_option(context.get(), SPNG_FILTER_CHOICE,
                             pngLevel <= maxFastPngLevel ? SPNG_FILTER_CHOICE_PAETH : SPNG_FILTER_CHOICE_ALL);
  }
  if (result == 0) result = spng_set_ihdr(context.get(), &header);
  if (result == 0 && image.xResolution > 0 && image.yResolution > 0) {
    spng_phys phys{};
    phys.ppu_x = pixelsPerMetre(image.xResolution);
    phys.ppu_y = pixelsPerMetre(image.yResolution);
    // In pHYs, unit 1 is the metre.
    phys.unit_specifier = 1;
    result = spng_set_phys(context.get(), &phys);
  }
  if (result == 0) {
    // No pixels are passed here: the progressive flag starts a row-by-row encode, and the finalize
    // flag has the end of the file written after the last row.
    result = spng_encode_image(context.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  }
  // Rows go out one at a time, straight from the source, without a copy of
  // the whole picture.
  const size_t rowBytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels);
  for (int32_t r = 0; result == 0 && r < image.height; ++r) {
    const uint8_t* row = image.row(r);
    if (row == nullptr) {
      error = "row " + std::to_string(r) + " of the picture is missing";
      return false;
    }
    result = spng_encode_row(context.get(), row, rowBytes);
  }
  // The last row answers SPNG_EOI, which counts as success.
  if (result != SPNG_EOI && result != 0) {
    error = "cannot encode " + file.shownPath() + ": " + spng_strerror(result);
    return false;
  }
  // The context still refers to the file's stream, so it is freed before the file is closed.
  context.reset();
  return file.close(error);
}

}  // namespace tdb
