#include "pngdeflate.h"

#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <vector>

#include "pngformat.h"

namespace tdb {
namespace png {
namespace {

// What each of tdb's levels writes, from bench/png_choices on the corpus
// pictures and on the pictures of the benchmark cache: from one level to the
// next, time never falls and bytes never grow on either set, and every level
// but 8 is on the frontier of time against bytes of both. In time and bytes
// of zlib level 3 with Paeth through libspng (what tdb wrote before),
// corpus / cache:
constexpr std::array<Choice, maxPngLevel + 1> choices = {{
    {Compressor::libdeflate, 0, Filter::none},       // stored: 0.09 / 0.08, 5.92 / 5.10
    {Compressor::libdeflate, 1, Filter::up},         // 0.42 / 0.35, 1.023 / 1.006
    {Compressor::libdeflate, 1, Filter::paeth},      // 0.49 / 0.41, 0.966 / 0.944
    {Compressor::libdeflate, 1, Filter::adaptive},   // 0.52 / 0.46, 0.950 / 0.935
    {Compressor::libdeflate, 5, Filter::adaptive},   // 0.65 / 0.75, 0.935 / 0.929
    {Compressor::libdeflate, 7, Filter::adaptive},   // 0.86 / 0.82, 0.927 / 0.923
    {Compressor::libdeflate, 9, Filter::adaptive},   // 1.93 / 1.20, 0.915 / 0.916
    // zlib's lazy matching finds on the cache's pictures what libdeflate
    // finds only at its level 11, in about half the time.
    {Compressor::zlib, 8, Filter::adaptive},         // 3.81 / 3.40, 0.898 / 0.868
    // On the corpus a step below zlib's 9 (0.894); on the cache no smaller.
    {Compressor::libdeflate, 11, Filter::adaptive},  // 12.6 / 6.15, 0.875 / 0.868
    {Compressor::libdeflate, 12, Filter::adaptive},  // 24.1 / 10.8, 0.869 / 0.857
}};

// A worker's compressors, one a level, kept from picture to picture: each
// holds its match finder's tables (200 KB at level 1, 9 MB at 12), and a
// run's pages all use one level.
struct Compressors {
  std::array<libdeflate_compressor*, maxDeflateLevel + 1> byLevel{};
  Compressors() = default;
  Compressors(const Compressors&) = delete;
  Compressors& operator=(const Compressors&) = delete;
  ~Compressors() {
    for (libdeflate_compressor* c : byLevel) libdeflate_free_compressor(c);
  }
  libdeflate_compressor* at(int level) {
    libdeflate_compressor*& c = byLevel[static_cast<size_t>(level)];
    if (c == nullptr) c = libdeflate_alloc_compressor(level);
    return c;
  }
};

// Bytes that keep what they held when they grow, since every byte is
// written before it is read: kept from picture to picture, so that a run of
// thumbnails allocates them once; grown past a thumbnail's size, given back
// after use.
class Scratch {
 public:
  // At least `bytes`, or null when they cannot be had.
  uint8_t* take(size_t bytes) {
    if (capacity_ < bytes) {
      data_.reset();
      capacity_ = 0;
      data_.reset(new (std::nothrow) uint8_t[bytes]);
      if (data_) capacity_ = bytes;
    }
    return data_.get();
  }
  void trim() {
    if (capacity_ > keptBytes) {
      data_.reset();
      capacity_ = 0;
    }
  }

 private:
  static constexpr size_t keptBytes = 4u * 1024u * 1024u;
  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
};

struct Buffers {
  Scratch filtered;
  Scratch compressed;
};

thread_local Compressors compressors;
thread_local Buffers buffers;

// Every row filtered into `out` (layout.filteredBytes); false with `error`
// when a row cannot be had.
bool filterRows(const ImageView& image, const Layout& layout, Filter filter, uint8_t* out, std::string& error) {
  const uint8_t* previous = nullptr;
  for (int32_t r = 0; r < image.height; ++r) {
    const uint8_t* row = image.row(r);
    if (row == nullptr) {
      error = "row " + std::to_string(r) + " of the picture is missing";
      return false;
    }
    filterRow(filter, row, previous, layout.rowBytes, layout.pixelBytes, out);
    out += layout.rowBytes + 1;
    previous = row;
  }
  return true;
}

struct ContextFree {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

int spngFilterChoice(Filter filter) {
  switch (filter) {
    case Filter::none:
      return SPNG_FILTER_CHOICE_NONE;
    case Filter::sub:
      return SPNG_FILTER_CHOICE_SUB;
    case Filter::up:
      return SPNG_FILTER_CHOICE_UP;
    case Filter::average:
      return SPNG_FILTER_CHOICE_AVG;
    case Filter::paeth:
      return SPNG_FILTER_CHOICE_PAETH;
    case Filter::adaptive:
      break;
  }
  return SPNG_FILTER_CHOICE_ALL;
}

int toSink(spng_ctx*, void* user, void* data, size_t length) {
  const auto& sink = *static_cast<const PngSink*>(user);
  return sink(static_cast<const uint8_t*>(data), length) ? 0 : SPNG_IO_ERROR;
}

}  // namespace

Choice choiceFor(int32_t level) {
  if (level < 0) level = 0;
  if (level > maxPngLevel) level = maxPngLevel;
  return choices[static_cast<size_t>(level)];
}

bool deflatePng(const ImageView& image, int deflateLevel, Filter filter, const PngSink& sink, std::string& error) {
  Layout layout;
  if (!layoutOf(image.width, image.height, image.channels, layout, error)) return false;
  if (deflateLevel < 0 || deflateLevel > maxDeflateLevel) {
    error = "no compression level " + std::to_string(deflateLevel);
    return false;
  }
  libdeflate_compressor* compressor = compressors.at(deflateLevel);
  if (compressor == nullptr) {
    error = "out of memory";
    return false;
  }
  const size_t bound = libdeflate_zlib_compress_bound(compressor, layout.filteredBytes);
  if (bound < layout.filteredBytes) {
    error = "a picture of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
            " is too large to write";
    return false;
  }
  Buffers& b = buffers;
  uint8_t* const filtered = b.filtered.take(layout.filteredBytes);
  uint8_t* const compressed = filtered != nullptr ? b.compressed.take(bound) : nullptr;
  bool written = false;
  if (filtered == nullptr || compressed == nullptr) {
    error = "out of memory";
  } else if (filterRows(image, layout, filter, filtered, error)) {
    const size_t size = libdeflate_zlib_compress(compressor, filtered, layout.filteredBytes, compressed, bound);
    if (size == 0 || size > maxChunkBytes) {
      error = "the compressed rows exceed what a PNG chunk holds";
    } else {
      // The file in three pieces, the compressed rows where they are.
      static constexpr char data[] = "IDAT";
      try {
        std::vector<uint8_t> head;
        appendHeader(head, layout);
        appendResolution(head, image.xResolution, image.yResolution);
        appendChunkStart(head, data, static_cast<uint32_t>(size));
        std::vector<uint8_t> tail;
        appendBe32(tail, libdeflate_crc32(libdeflate_crc32(0, data, 4), compressed, size));
        appendEnd(tail);
        written = sink(head.data(), head.size()) && sink(compressed, size) && sink(tail.data(), tail.size());
        if (!written) error.clear();
      } catch (const std::bad_alloc&) {
        error = "out of memory";
      }
    }
  }
  b.filtered.trim();
  b.compressed.trim();
  return written;
}

bool streamPng(const ImageView& image, int zlibLevel, Filter filter, const PngSink& sink, std::string& error) {
  Layout layout;
  if (!layoutOf(image.width, image.height, image.channels, layout, error)) return false;
  std::unique_ptr<spng_ctx, ContextFree> context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) {
    error = "out of memory";
    return false;
  }
  spng_ihdr header{};
  header.width = layout.width;
  header.height = layout.height;
  header.bit_depth = 8;
  header.color_type = layout.colourType;
  int result = spng_set_png_stream(context.get(), toSink, const_cast<PngSink*>(&sink));
  if (result == 0) result = spng_set_option(context.get(), SPNG_IMG_COMPRESSION_LEVEL, zlibLevel > 9 ? 9 : zlibLevel);
  if (result == 0) result = spng_set_option(context.get(), SPNG_FILTER_CHOICE, spngFilterChoice(filter));
  if (result == 0) result = spng_set_ihdr(context.get(), &header);
  if (result == 0 && image.xResolution > 0 && image.yResolution > 0) {
    spng_phys phys{};
    phys.ppu_x = pixelsPerMetre(image.xResolution);
    phys.ppu_y = pixelsPerMetre(image.yResolution);
    phys.unit_specifier = 1;
    result = spng_set_phys(context.get(), &phys);
  }
  if (result == 0) {
    result = spng_encode_image(context.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  }
  for (int32_t r = 0; result == 0 && r < image.height; ++r) {
    const uint8_t* row = image.row(r);
    if (row == nullptr) {
      error = "row " + std::to_string(r) + " of the picture is missing";
      return false;
    }
    result = spng_encode_row(context.get(), row, layout.rowBytes);
  }
  if (result == SPNG_IO_ERROR) {
    error.clear();
    return false;
  }
  if (result != SPNG_EOI && result != 0) {
    error = spng_strerror(result);
    return false;
  }
  return true;
}

}  // namespace png

// The fastest level whose files are no larger than before, on both sets.
const int32_t defaultPngLevel = 2;

bool encodePng(const ImageView& image, int32_t level, const PngSink& sink, std::string& error) {
  const png::Choice choice = png::choiceFor(level);
  png::Layout layout;
  if (!png::layoutOf(image.width, image.height, image.channels, layout, error)) return false;
  if (choice.compressor == png::Compressor::zlib || layout.filteredBytes > png::maxWholeBufferBytes) {
    return png::streamPng(image, std::min(choice.level, 9), choice.filter, sink, error);
  }
  return png::deflatePng(image, choice.level, choice.filter, sink, error);
}

}  // namespace tdb
