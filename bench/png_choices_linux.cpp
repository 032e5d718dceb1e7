// png_choices on Linux: libspng decodes; libspng (zlib) with its own filters
// and libdeflate with tdb's filters encode, at every level and filter, each
// as tdb's writer calls it.
#include <spng.h>

#include <cstdio>
#include <memory>

#include "png_choices.h"
#include "pngdeflate.h"
#include "pngwriter.h"

namespace bench {
namespace {

// Deleter for the unique_ptr below, so that each early return in loadPicture frees the decoder.
struct ContextFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;
// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Maps a PNG colour type to samples per pixel. 0 stands for the types the bench leaves out,
// palette and grey with alpha, and loadPicture turns it into a refusal.
int channelsOf(uint8_t colourType) {
  switch (colourType) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      return 1;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return 3;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      return 4;
    default:
      return 0;
  }
}

// libspng as tdb drives it: rows one at a time, to a sink.
size_t spngEncode(const Picture& p, int level, tdb::png::Filter filter) {
  // The message is dropped: a failed encoding shows only as 0 bytes, which main records as a
  // failed row.
  std::string error;
  return encodedBytes(
      [&](const tdb::PngSink& sink) { return tdb::png::streamPng(viewOf(p), level, filter, sink, error); });
}

size_t deflateEncode(const Picture& p, int level, tdb::png::Filter filter) {
  std::string error;
  return encodedBytes(
      [&](const tdb::PngSink& sink) { return tdb::png::deflatePng(viewOf(p), level, filter, sink, error); });
}

constexpr tdb::png::Filter filters[] = {tdb::png::Filter::none,    tdb::png::Filter::sub,
                                        tdb::png::Filter::up,      tdb::png::Filter::average,
                                        tdb::png::Filter::paeth,   tdb::png::Filter::adaptive};

}  // namespace

bool loadPicture(const std::string& path, Picture& out) {
  std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  Context c(spng_ctx_new(0));
  // The context reads through this FILE without owning it. Since it is declared after the file, it
  // is destroyed first, and the file stays open for as long as the context can use it.
  spng_set_png_file(c.get(), file.get());
  spng_ihdr header{};
  size_t size = 0;
  // The order matters: the header's fields are looked at only once it has been read. SPNG_FMT_PNG
  // keeps the file's own layout, so with 8-bit samples a 100 x 50 RGB picture gives a size of
  // 15000, the unpadded rows that Picture promises.
  if (spng_get_ihdr(c.get(), &header) != 0 || header.bit_depth != 8 || channelsOf(header.color_type) == 0 ||
      spng_decoded_image_size(c.get(), SPNG_FMT_PNG, &size) != 0) {
    return false;
  }
  out.width = static_cast<int32_t>(header.width);
  out.height = static_cast<int32_t>(header.height);
  out.channels = channelsOf(header.color_type);
  out.pixels.resize(size);
  // A failure here leaves the picture's sizes set and its pixels unfinished, so the caller must
  // drop it, as main does.
  return spng_decode_image(c.get(), out.pixels.data(), size, SPNG_FMT_PNG, 0) == 0;
}

std::vector<Encoder> encoders() {
  std::vector<Encoder> list;
  for (int level = 0; level <= 9; ++level) {
    for (tdb::png::Filter f : filters) {
      // Level and filter are captured by value because the encoder runs long after this loop has
      // ended. Exactly one of these 60 rows, level 3 with Paeth, is the reference.
      list.push_back({"libspng", level, tdb::png::filterName(f),
                      [level, f](const Picture& p) { return spngEncode(p, level, f); },
                      level == 3 && f == tdb::png::Filter::paeth});
    }
  }
  for (int level = 0; level <= tdb::png::maxDeflateLevel; ++level) {
    for (tdb::png::Filter f : filters) {
      list.push_back({"libdeflate", level, tdb::png::filterName(f),
                      [level, f](const Picture& p) { return deflateEncode(p, level, f); }, false});
    }
  }
  for (int level = 0; level <= tdb::maxPngLevel; ++level) {
    const tdb::png::Choice c = tdb::png::choiceFor(level);
    const char* compressor = c.compressor == tdb::png::Compressor::zlib ? "z" : "d";
    list.push_back({"tdb", level, std::string(tdb::png::filterName(c.filter)) + " " + compressor + std::to_string(c.level),
                    [level](const Picture& p) { return tdbEncode(p, level); }, false});
  }
  return list;
}

}  // namespace bench
