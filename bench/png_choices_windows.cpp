// png_choices on Windows (run under wine): WIC decodes; WIC's PNG encoder
// with each of its row filters, stb_image_write (what tdb.exe wrote with
// before, the reference here) at every level and filter, and tdb's writer
// encode.
#include <initguid.h>

#include <objbase.h>
#include <wincodec.h>

#include <climits>
#include <string>

#include "common/comref.h"
#include "png_choices.h"
#include "pngfilter.h"
#include "pngwic.h"
#include "pngwriter.h"

// A system header here (tdb_hostheaders), so its warnings stay its own.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace bench {
namespace {

// The bench's thread stays in the multithreaded apartment to its end.
const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);

// Converts in two passes, the first only to learn the length. Because -1 makes the terminator
// count, "a.png" reports 6 units, and the last resize cuts the string back to 5. Text that cannot
// be converted, or is empty, gives an empty string.
std::wstring wide(const std::string& text) {
  std::wstring out;
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (length <= 0) return out;
  out.resize(static_cast<size_t>(length));
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), length);
  out.resize(static_cast<size_t>(length - 1));
  return out;
}

// The write callback for stb_image_write: it keeps no data and only adds each block's size to the
// size_t behind the context pointer.
void countBytes(void* context, void*, int size) { *static_cast<size_t*>(context) += static_cast<size_t>(size); }

// stb_image_write's settings are globals: each encoding sets its own.
size_t stbEncode(const Picture& p, int level, int filter) {
  stbi_write_png_compression_level = level;
  stbi_write_force_png_filter = filter;
  size_t bytes = 0;
  // Fits an int for pictures from loadPicture, which refuses widths above INT_MAX / 4 and has at
  // most 4 channels.
  const int stride = p.width * p.channels;
  return stbi_write_png_to_func(countBytes, &bytes, p.width, p.height, p.channels, p.pixels.data(), stride) != 0
             ? bytes
             : 0;
}

constexpr tdb::png::Filter filters[] = {tdb::png::Filter::none,    tdb::png::Filter::sub,
                                        tdb::png::Filter::up,      tdb::png::Filter::average,
                                        tdb::png::Filter::paeth,   tdb::png::Filter::adaptive};

// stb's filter numbers are the format's types; -1 is its choice per row.
int stbFilter(tdb::png::Filter filter) {
  // The cast holds only while the enum's values match the PNG filter types, 0 for none up to 4 for
  // Paeth.
  return filter == tdb::png::Filter::adaptive ? -1 : static_cast<int>(filter);
}

}  // namespace

bool loadPicture(const std::string& path, Picture& out) {
  // COM was set up when the statics were initialised, before main. Every WIC call below depends on
  // it, so without an apartment no picture loads.
  if (FAILED(apartment)) return false;
  ComRef<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(factory.put())))) {
    return false;
  }
  ComRef<IWICBitmapDecoder> decoder;
  ComRef<IWICBitmapFrameDecode> frame;
  const std::wstring name = wide(path);
  if (FAILED(factory->CreateDecoderFromFilename(name.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                decoder.put())) ||
      FAILED(decoder->GetFrame(0, frame.put()))) {
    return false;
  }
  WICPixelFormatGUID format{};
  UINT width = 0, height = 0;
  // The bound keeps a row of 4 channels within an int: 536870911 * 4 is 2147483644, just below
  // INT_MAX. Both the stride here and the one in stbEncode rely on it.
  if (FAILED(frame->GetPixelFormat(&format)) || FAILED(frame->GetSize(&width, &height)) || width > INT_MAX / 4 ||
      height > INT_MAX / 4) {
    return false;
  }
  // Only the three layouts with 8 bits a channel are taken, as WIC reports them for the frame.
  // Nothing is converted, so any other format, such as a palette or 16 bits a channel, leaves this
  // at 0 and the picture is refused.
  int channels = 0;
  if (IsEqualGUID(format, GUID_WICPixelFormat8bppGray)) channels = 1;
  if (IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) channels = 3;
  if (IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) channels = 4;
  if (channels == 0) return false;
  const UINT stride = width * static_cast<UINT>(channels);
  out.width = static_cast<int32_t>(width);
  out.height = static_cast<int32_t>(height);
  out.channels = channels;
  out.pixels.resize(static_cast<size_t>(stride) * height);
  if (FAILED(frame->CopyPixels(nullptr, stride, static_cast<UINT>(out.pixels.size()), out.pixels.data()))) return false;
  // WIC delivers colour as blue, green, red, while the Linux loader delivers red first. Swapping
  // the first and third byte of each pixel, so that 10 20 30 becomes 30 20 10, gives the encoders
  // the same order on both targets. Alpha stays in place, and grey has nothing to swap.
  if (channels > 1) {
    for (size_t i = 0; i < out.pixels.size(); i += static_cast<size_t>(channels)) {
      std::swap(out.pixels[i], out.pixels[i + 2]);
    }
  }
  return true;
}

std::vector<Encoder> encoders() {
  std::vector<Encoder> list;
  for (int level = 0; level <= 9; ++level) {
    for (tdb::png::Filter f : filters) {
      const int filter = stbFilter(f);
      // Level 3 with Paeth is the single reference row, which main keeps whatever --only and
      // --levels say.
      list.push_back({"stb", level, tdb::png::filterName(f),
                      [level, filter](const Picture& p) { return stbEncode(p, level, filter); },
                      level == 3 && f == tdb::png::Filter::paeth});
    }
  }
  for (tdb::png::Filter f : filters) {
    // The encoder is given a filter but no level, so its rows are listed under level 0. A run with
    // --levels 1-9 therefore leaves them out.
    list.push_back({"wic", 0, tdb::png::filterName(f),
                    [f](const Picture& p) {
                      std::string error;
                      return encodedBytes(
                          [&](const tdb::PngSink& sink) { return tdb::png::wicPng(viewOf(p), f, sink, error); });
                    },
                    false});
  }
  for (int level = 0; level <= tdb::maxPngLevel; ++level) {
    // The label asks the writer which filter it picks for this level, so the table follows a
    // change there by itself.
    list.push_back({"tdb", level, tdb::png::filterName(tdb::png::wicFilterFor(level)),
                    [level](const Picture& p) { return tdbEncode(p, level); }, false});
  }
  return list;
}

}  // namespace bench
