// The kernel's decoders: descriptions from its own header reading, decoded
// pixels of generated pictures, JPEG behind a container header, depth
// conversion, and every failure a status with nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cfbwriter.h"
#include "kernel/instrumentation.h"
#include "pictures.h"
#include "tests/support/kerneltest.h"
#include "type1stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

using tdbtest::kernelCounters;

// Fills in the words the caller must supply before a description or load. The Description tests
// check that these words come back unchanged.
FileInfoRecord templateFor(int32_t format) {
  FileInfoRecord info{};
  info.structSize = FILE_INFO_RECORD_SIZE;
  info.format = format;
  info.infoFlags = INFO_FLAGS_TEMPLATE;
  return info;
}

// Stops at the first zero or at the end of the array, so a name that fills the whole field needs
// no terminator. The cast keeps the low byte of each character, enough for the plain ASCII names
// compared here.
std::string compressionOf(const FileInfoRecord& info) {
  std::string out;
  for (int i = 0; i < COMPRESSION_NAME_CHARS && info.compression[i] != 0; ++i) {
    out.push_back(static_cast<char>(info.compression[i]));
  }
  return out;
}

// Overwrites the whole record with a fresh template first, so nothing from an earlier call can
// pass for a result of this one.
int32_t describe(int32_t format, const Bytes& data, FileInfoRecord* info) {
  *info = templateFor(format);
  // Empty data is passed as an explicit null, because data() of an empty vector may or may not be
  // null.
  return kernelInfoFromMemory(data.empty() ? nullptr : data.data(), info, FILE_INFO_RECORD_SIZE,
                              static_cast<uint32_t>(data.size()), 0, 0);
}

// Loads without a prior description: the info record holds just the template, so the decoder must
// find the size and depth in the header itself. A preferred depth of 0 keeps the depth as decoded.
int32_t load(int32_t format, const Bytes& data, BitmapRecord* bitmap, int32_t preferredBits = 0) {
  FileInfoRecord info = templateFor(format);
  // Zeroes the record without releasing it, so pixels it still owned would be lost. Callers pass a
  // record that is new, released or left empty by a failed load.
  std::memset(bitmap, 0, sizeof(*bitmap));
  return kernelLoadFromMemory(data.empty() ? nullptr : data.data(), bitmap, BITMAP_RECORD_SIZE, 0, preferredBits,
                              static_cast<uint32_t>(data.size()), nullptr, &info);
}

// The bitmap's pixels without row padding.
Bytes tightPixels(BitmapRecord* bitmap) {
  Bytes out;
  // Pixel bytes of a row, which can be fewer than bytesPerLine: 5 pixels of 24 bits give 15 bytes
  // in a 16-byte line.
  const size_t rowBytes = static_cast<size_t>(bitmap->width) * (bitmap->bitsPerPixel / 8);
  for (int32_t row = 0; row < bitmap->height; ++row) {
    const uint8_t* pixels = kernelBitmapRow(bitmap, row);
    // An unavailable row gives an empty result, which then fails the comparison with the expected
    // pixels instead of reading through null.
    if (pixels == nullptr) return {};
    out.insert(out.end(), pixels, pixels + rowBytes);
  }
  return out;
}

// Looks at the bytes between the last pixel and the end of each line; a line without padding
// passes. The rows are read without a null check, so call this after a successful load.
bool paddingIsZero(BitmapRecord* bitmap) {
  const size_t rowBytes = static_cast<size_t>(bitmap->width) * (bitmap->bitsPerPixel / 8);
  for (int32_t row = 0; row < bitmap->height; ++row) {
    const uint8_t* pixels = kernelBitmapRow(bitmap, row);
    for (size_t i = rowBytes; i < static_cast<size_t>(bitmap->bytesPerLine); ++i) {
      if (pixels[i] != 0) return false;
    }
  }
  return true;
}

// ---- Descriptions ----------------------------------------------------------

struct DescriptionCase {
  const char* name;
  int32_t format;
  // A function rather than the bytes, so the picture is generated when its test runs and not when
  // the table is registered.
  std::function<Bytes()> make;
  int32_t width, height, bitsPerPixel;
  const char* compression;
  // The first attribute is the depth as stored in the file, which can differ from the delivered
  // depth: a grey PNG with alpha stores 16 bits a pixel and is delivered as 32. The second is 0 in
  // every row of the table.
  int32_t attribute1, attribute2;
  // In dots per inch, converted from the file's own unit, with 96 where the file gives no usable
  // density.
  int32_t xResolution, yResolution;
};

class Description : public tdbtest::KernelTest, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(Description, ComesFromTheHeader) {
  const DescriptionCase& c = GetParam();
  const Bytes data = c.make();
  FileInfoRecord info{};
  ASSERT_EQ(describe(c.format, data, &info), STATUS_OK);
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  EXPECT_EQ(info.bitsPerPixel, c.bitsPerPixel);
  EXPECT_EQ(compressionOf(info), c.compression);
  EXPECT_EQ(info.decoderAttribute1, c.attribute1);
  EXPECT_EQ(info.decoderAttribute2, c.attribute2);
  EXPECT_EQ(info.xResolution, c.xResolution);
  EXPECT_EQ(info.yResolution, c.yResolution);
  EXPECT_EQ(info.structSize, FILE_INFO_RECORD_SIZE) << "the template's own words stay";
  EXPECT_EQ(info.format, c.format);
  EXPECT_EQ(info.infoFlags, INFO_FLAGS_TEMPLATE);
  EXPECT_EQ(info.pageNumber, 0);
}

using pictures::Density;
using pictures::Phys;

// A grey JPEG has one component where the fixture encoder can write one.
constexpr int32_t greyJpegBits = pictures::greyJpegHasOneComponent ? 8 : 24;

// Densities are converted and rounded to the nearest whole number. 100 dots per cm x 2.54 is 254,
// and 28 x 2.54 = 71.12 gives 71. For PNG, 11811 per metre x 0.0254 = 299.9994 gives 300, where
// cutting off the fraction would give 299. For BMP, 2835 x 0.0254 = 72.009 gives 72. A JPEG
// density of unit 0 is an aspect ratio and a PNG one of unit 0 has no unit, so both fall back to
// 96.
INSTANTIATE_TEST_SUITE_P(
    Formats, Description,
    ::testing::Values(
        DescriptionCase{"JpegColour", FORMAT_JPEG, [] { return pictures::makeJpeg(33, 17, false); }, 33, 17, 24,
                        "JPEG", 24, 0, 96, 96},
        DescriptionCase{"JpegGrey", FORMAT_JPEG, [] { return pictures::makeJpeg(8, 9, true); }, 8, 9, greyJpegBits,
                        "JPEG", greyJpegBits, 0, 96, 96},
        DescriptionCase{"JpegDotsPerInch", FORMAT_JPEG,
                        [] { return pictures::makeJpeg(4, 4, false, Density{1, 300, 150}); }, 4, 4, 24, "JPEG", 24,
                        0, 300, 150},
        DescriptionCase{"JpegDotsPerCm", FORMAT_JPEG,
                        [] { return pictures::makeJpeg(4, 4, false, Density{2, 100, 28}); }, 4, 4, 24, "JPEG", 24, 0,
                        254, 71},
        DescriptionCase{"JpegAspectOnly", FORMAT_JPEG,
                        [] { return pictures::makeJpeg(4, 4, false, Density{0, 2, 1}); }, 4, 4, 24, "JPEG", 24, 0, 96,
                        96},
        DescriptionCase{"JpegZeroDensity", FORMAT_JPEG,
                        [] { return pictures::makeJpeg(4, 4, false, Density{1, 0, 0}); }, 4, 4, 24, "JPEG", 24, 0,
                        96, 96},
        DescriptionCase{"JpegExif", FORMAT_JPEG, [] { return pictures::makeExifJpeg(20, 10); }, 20, 10, 24, "JPEG",
                        24, 0, 96, 96},
        DescriptionCase{"PngGrey", FORMAT_PNG, [] { return pictures::makePng(5, 6, 1); }, 5, 6, 8, "Deflate", 8, 0,
                        96, 96},
        DescriptionCase{"PngGreyAlpha", FORMAT_PNG, [] { return pictures::makePng(5, 6, 2); }, 5, 6, 32, "Deflate",
                        16, 0, 96, 96},
        DescriptionCase{"PngRgb", FORMAT_PNG, [] { return pictures::makePng(7, 3, 3); }, 7, 3, 24, "Deflate", 24, 0,
                        96, 96},
        DescriptionCase{"PngRgba", FORMAT_PNG, [] { return pictures::makePng(7, 3, 4); }, 7, 3, 32, "Deflate", 32, 0,
                        96, 96},
        DescriptionCase{"PngPerMetre", FORMAT_PNG, [] { return pictures::makePng(2, 2, 3, Phys{11811, 3780, 1}); }, 2,
                        2, 24, "Deflate", 24, 0, 300, 96},
        DescriptionCase{"PngNoUnit", FORMAT_PNG, [] { return pictures::makePng(2, 2, 3, Phys{11811, 11811, 0}); }, 2,
                        2, 24, "Deflate", 24, 0, 96, 96},
        DescriptionCase{"Bmp24", FORMAT_BMP, [] { return pictures::makeBmp(9, 4, 24, 2835); }, 9, 4, 24, "None", 24,
                        0, 72, 72},
        DescriptionCase{"Bmp32", FORMAT_BMP, [] { return pictures::makeBmp(3, 5, 32, 3780); }, 3, 5, 32, "None", 32,
                        0, 96, 96},
        DescriptionCase{"BmpNoResolution", FORMAT_BMP, [] { return pictures::makeBmp(3, 5, 24, 0); }, 3, 5, 24,
                        "None", 24, 0, 96, 96}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Decoded pixels ----------------------------------------------------------

struct PixelCase {
  const char* name;
  int32_t format;
  std::function<Bytes()> make;
  int32_t bitsPerPixel;
  // The pixels as tight rows, top row first and in R, G, B order, with no line padding, to match
  // what tightPixels returns.
  std::function<Bytes()> expected;
};

class DecodedPixels : public tdbtest::KernelTest, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(DecodedPixels, AreTopDownRgbRowsPaddedWithZeros) {
  const PixelCase& c = GetParam();
  const Bytes data = c.make();
  BitmapRecord bitmap{};
  ASSERT_EQ(load(c.format, data, &bitmap), STATUS_OK);
  EXPECT_EQ(kernelCounters().liveBitmaps, 1);
  EXPECT_EQ(bitmap.bitsPerPixel, c.bitsPerPixel);
  // Rounds the line up to whole 32-bit words. Thirteen pixels of 24 bits: (312 + 31) / 32 = 10
  // words, so 40 bytes, of which 39 are pixels.
  EXPECT_EQ(bitmap.bytesPerLine, (bitmap.bitsPerPixel * bitmap.width + 31) / 32 * 4);
  // Described separately after the load, so the agreement checked below is between two independent
  // readings of the same header.
  FileInfoRecord info{};
  ASSERT_EQ(describe(c.format, data, &info), STATUS_OK);
  EXPECT_EQ(bitmap.width, info.width);
  EXPECT_EQ(bitmap.height, info.height);
  EXPECT_EQ(bitmap.bitsPerPixel, info.bitsPerPixel) << "the description and the decode agree";
  // Comparing digests keeps a failure message to two short strings instead of two pixel arrays.
  // Padding is left out here and checked on the next line.
  EXPECT_EQ(pictures::md5Hex(tightPixels(&bitmap)), pictures::md5Hex(c.expected()));
  EXPECT_TRUE(paddingIsZero(&bitmap));
  EXPECT_EQ(hostReleaseBitmap(&bitmap), STATUS_OK);
}

// The expected pixels of a JPEG come from a reference decode, since lossy compression does not
// give back the pattern that was encoded. If that decode fails, the result is empty and the
// comparison in the test fails.
Bytes jpegReference(const Bytes& jpeg, bool grey) {
  const auto raster = pictures::decodeJpegReference(jpeg.data(), jpeg.size(), grey);
  return raster ? raster->pixels : Bytes{};
}

// Spreads each grey and alpha pair over four bytes, the grey value repeated for R, G and B: {40,
// 200} becomes {40, 40, 40, 200}. The loop condition leaves out an unpaired last byte.
Bytes greyToRgba(const Bytes& greyAlpha) {
  Bytes out;
  for (size_t i = 0; i + 1 < greyAlpha.size(); i += 2) {
    out.insert(out.end(), {greyAlpha[i], greyAlpha[i], greyAlpha[i], greyAlpha[i + 1]});
  }
  return out;
}

// The lossless formats are compared with the pattern they were made from, so their encoder and
// decoder must both be exact. Several widths leave padding to check, such as 13 pixels of 24 bits
// (39 bytes in a 40-byte line). The grey JPEG asks for a grey reference just where the fixture
// encoder writes one component.
INSTANTIATE_TEST_SUITE_P(
    Formats, DecodedPixels,
    ::testing::Values(
        PixelCase{"PngGrey", FORMAT_PNG, [] { return pictures::makePng(5, 3, 1); }, 8,
                  [] { return pictures::pattern(5, 3, 1); }},
        PixelCase{"PngGreyAlpha", FORMAT_PNG, [] { return pictures::makePng(5, 3, 2); }, 32,
                  [] { return greyToRgba(pictures::pattern(5, 3, 2)); }},
        PixelCase{"PngRgb", FORMAT_PNG, [] { return pictures::makePng(13, 7, 3); }, 24,
                  [] { return pictures::pattern(13, 7, 3); }},
        PixelCase{"PngRgba", FORMAT_PNG, [] { return pictures::makePng(13, 7, 4); }, 32,
                  [] { return pictures::pattern(13, 7, 4); }},
        PixelCase{"Bmp24", FORMAT_BMP, [] { return pictures::makeBmp(13, 7, 24); }, 24,
                  [] { return pictures::pattern(13, 7, 3); }},
        PixelCase{"Bmp32", FORMAT_BMP, [] { return pictures::makeBmp(6, 5, 32); }, 32,
                  [] { return pictures::pattern(6, 5, 4); }},
        PixelCase{"Bmp32WindowsThumbnail", FORMAT_BMP, [] { return pictures::makeWindowsThumbnailBmp(7, 3); }, 32,
                  [] { return pictures::pattern(7, 3, 4); }},
        PixelCase{"JpegColour", FORMAT_JPEG, [] { return pictures::makeJpeg(37, 21, false); }, 24,
                  [] { return jpegReference(pictures::makeJpeg(37, 21, false), false); }},
        PixelCase{"JpegGrey", FORMAT_JPEG, [] { return pictures::makeJpeg(19, 11, true); }, greyJpegBits,
                  [] { return jpegReference(pictures::makeJpeg(19, 11, true), greyJpegBits == 8); }},
        PixelCase{"JpegExif", FORMAT_JPEG, [] { return pictures::makeExifJpeg(16, 16); }, 24,
                  [] { return jpegReference(pictures::makeExifJpeg(16, 16), false); }}),
    [](const auto& info) { return std::string(info.param.name); });

class Decoders : public tdbtest::KernelTest {};

TEST_F(Decoders, JpegIsCloseToThePattern) {
  // Not an exact check (JPEG is lossy), but one that a swapped channel or a
  // flipped picture fails.
  const Bytes jpeg = pictures::makeJpeg(32, 24, false, std::nullopt, 95);
  BitmapRecord bitmap{};
  ASSERT_EQ(load(FORMAT_JPEG, jpeg, &bitmap), STATUS_OK);
  const Bytes decoded = tightPixels(&bitmap);
  const Bytes original = pictures::pattern(32, 24, 3);
  // The sizes must match first, because the loop below indexes both arrays by the length of one.
  ASSERT_EQ(decoded.size(), original.size());
  long total = 0;
  for (size_t i = 0; i < decoded.size(); ++i) total += std::abs(decoded[i] - original[i]);
  // Mean difference per byte on a scale of 255. The picture has 32 x 24 x 3 = 2,304 bytes, so the
  // summed difference must stay below 13,824.
  EXPECT_LT(static_cast<double>(total) / decoded.size(), 6.0);
  EXPECT_EQ(hostReleaseBitmap(&bitmap), STATUS_OK);
}

// A compound-file thumbnail stream has a small header in front of its JPEG.
TEST_F(Decoders, JpegIsFoundBehindAContainerHeader) {
  // 72 dots per inch differs from the fallback of 96, so reading 72 back shows that the density
  // came from the embedded JPEG.
  const Bytes jpeg = pictures::makeJpeg(30, 20, false, Density{1, 72, 72});
  const Bytes stream = cfbwriter::thumbnailStream(1, jpeg);
  FileInfoRecord info{};
  ASSERT_EQ(describe(FORMAT_JPEG, stream, &info), STATUS_OK);
  EXPECT_EQ(info.width, 30);
  EXPECT_EQ(info.height, 20);
  EXPECT_EQ(info.xResolution, 72);
  BitmapRecord bitmap{};
  ASSERT_EQ(load(FORMAT_JPEG, stream, &bitmap), STATUS_OK);
  // The reference decodes the bare JPEG, so equal digests mean that the leading header had no
  // effect on the pixels.
  EXPECT_EQ(pictures::md5Hex(tightPixels(&bitmap)), pictures::md5Hex(jpegReference(jpeg, false)));
  EXPECT_EQ(hostReleaseBitmap(&bitmap), STATUS_OK);
}

TEST_F(Decoders, JpegStartPastTheSearchWindowIsNotFound) {
  // Puts the start marker at offset 1024, the first position outside the search window. Removing
  // one byte below moves it to 1023, the last one inside, so the pair pins the limit from both
  // sides.
  Bytes stream(1024, 0);
  const Bytes jpeg = pictures::makeJpeg(8, 8, false);
  stream.insert(stream.end(), jpeg.begin(), jpeg.end());
  FileInfoRecord info{};
  EXPECT_EQ(describe(FORMAT_JPEG, stream, &info), STATUS_BAD_FORMAT);
  stream.erase(stream.begin());  // now the marker starts at 1023
  EXPECT_EQ(describe(FORMAT_JPEG, stream, &info), STATUS_OK);
}

struct ConversionCase {
  const char* name;
  int32_t channels;
  // Depths of 8, 24 and 32 are honoured; any other value leaves the picture at the depth it
  // decodes to.
  int32_t preferredBits;
  std::function<Bytes(const Bytes&)> convert;  // from pattern(…, channels)
};

class Conversion : public tdbtest::KernelTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversion, HonoursThePreferredDepth) {
  const ConversionCase& c = GetParam();
  // PNG is lossless, so the converted pixels can be compared byte for byte. Six pixels also leave
  // padding at 8 bits (6 of 8 bytes) and at 24 bits (18 of 20).
  const Bytes png = pictures::makePng(6, 4, c.channels);
  BitmapRecord bitmap{};
  ASSERT_EQ(load(FORMAT_PNG, png, &bitmap, c.preferredBits), STATUS_OK);
  // Holds for the 1, 3 and 4 channels in the table. A grey PNG with alpha decodes to 32 bits, not
  // 2 x 8, so a case with 2 channels would need its own branch here.
  const int32_t expectedDepth = c.preferredBits == 8 || c.preferredBits == 24 || c.preferredBits == 32
                                    ? c.preferredBits
                                    : (c.channels == 1 ? 8 : c.channels * 8);
  EXPECT_EQ(bitmap.bitsPerPixel, expectedDepth);
  EXPECT_EQ(tightPixels(&bitmap), c.convert(pictures::pattern(6, 4, c.channels)));
  EXPECT_TRUE(paddingIsZero(&bitmap));
  EXPECT_EQ(hostReleaseBitmap(&bitmap), STATUS_OK);
}

// Calls f once per pixel with a pointer to its first channel, and f appends whatever the output
// pixel needs. The input size must be a multiple of inChannels, or the last call would read past
// the end.
Bytes mapPixels(const Bytes& in, int inChannels, const std::function<void(const uint8_t*, Bytes&)>& f) {
  Bytes out;
  for (size_t i = 0; i < in.size(); i += inChannels) f(&in[i], out);
  return out;
}

// The weights add up to 1000, so white stays 255, and the added 500 rounds to nearest. Pure red
// gives (255 x 299 + 500) / 1000 = 76. The comparison is exact, so the kernel has to round the
// same way.
uint8_t luma(const uint8_t* p) { return static_cast<uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000); }

// The conversions pin what happens to alpha: it is dropped without blending when going to 24 bits
// and set to 255 when going from 24 to 32. UnknownDepthIsAsDecoded asks for 16 bits and must get
// the same pixels as asking for nothing.
INSTANTIATE_TEST_SUITE_P(
    Depths, Conversion,
    ::testing::Values(
        ConversionCase{"AsDecoded", 3, 0, [](const Bytes& p) { return p; }},
        ConversionCase{"UnknownDepthIsAsDecoded", 3, 16, [](const Bytes& p) { return p; }},
        ConversionCase{"RgbToGrey", 3, 8,
                       [](const Bytes& p) { return mapPixels(p, 3, [](const uint8_t* x, Bytes& o) { o.push_back(luma(x)); }); }},
        ConversionCase{"RgbToRgba", 3, 32,
                       [](const Bytes& p) {
                         return mapPixels(p, 3, [](const uint8_t* x, Bytes& o) { o.insert(o.end(), {x[0], x[1], x[2], 255}); });
                       }},
        ConversionCase{"RgbaToRgb", 4, 24,
                       [](const Bytes& p) {
                         return mapPixels(p, 4, [](const uint8_t* x, Bytes& o) { o.insert(o.end(), {x[0], x[1], x[2]}); });
                       }},
        ConversionCase{"GreyToRgb", 1, 24,
                       [](const Bytes& p) {
                         return mapPixels(p, 1, [](const uint8_t* x, Bytes& o) { o.insert(o.end(), {x[0], x[0], x[0]}); });
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Four components --------------------------------------------------------

// A JPEG of four components carries a colour transform only through an Adobe
// marker: with one it is CMYK (transform 0) and becomes RGB; without one its
// components are delivered as stored, in the R, G, B, A bytes.
struct FourComponentCase {
  const char* name;
  int adobeAt;  // -1: no Adobe marker; else the offset it is put at
  int32_t preferredBits;
  int32_t bitsPerPixel;  // of the description, and of the load when nothing is preferred
};

class FourComponents : public tdbtest::KernelTest, public ::testing::WithParamInterface<FourComponentCase> {};

// Neither side is a multiple of 8, so the picture ends in partly used JPEG blocks whose extra
// samples must be cropped away.
constexpr int kFourWidth = 19, kFourHeight = 13;
// Where an encodeFourComponentJpeg picture's frame ends: SOI, DQT, SOF0.
constexpr int kAfterFrame = 2 + (4 + 1 + 64) + (4 + 6 + 12);

Bytes fourComponentJpeg(int adobeAt) {
  const Bytes rgba = pictures::pattern(kFourWidth, kFourHeight, 4);
  std::array<Bytes, 4> planes;
  for (int c = 0; c < 4; ++c) {
    // Separates the interleaved bytes into one plane per component: plane 1 takes bytes 1, 5, 9
    // and so on.
    for (size_t i = static_cast<size_t>(c); i < rgba.size(); i += 4) planes[c].push_back(rgba[i]);
  }
  Bytes jpeg = pictures::encodeFourComponentJpeg(kFourWidth, kFourHeight, planes, {1, 2, 3, 4});
  if (adobeAt >= 0) {
    // A complete APP14 segment of 16 bytes. Its length field says 14 because it counts itself but
    // not the two marker bytes, and the last byte is the transform, here 0.
    const Bytes adobe = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
    // The offset has to fall between two segments, or the insertion would split one. Offset 2 is
    // right after SOI, and kAfterFrame is 2 + 69 + 22 = 93.
    jpeg.insert(jpeg.begin() + adobeAt, adobe.begin(), adobe.end());
  }
  return jpeg;
}

TEST_P(FourComponents, AreRawWithoutAnAdobeMarker) {
  const FourComponentCase& c = GetParam();
  const Bytes jpeg = fourComponentJpeg(c.adobeAt);
  FileInfoRecord info{};
  ASSERT_EQ(describe(FORMAT_JPEG, jpeg, &info), STATUS_OK);
  EXPECT_EQ(info.bitsPerPixel, c.bitsPerPixel);
  // The stored depth is 4 x 8 bits with or without the marker, even where the CMYK picture is
  // delivered as 24 bits.
  EXPECT_EQ(info.decoderAttribute1, 32);
  BitmapRecord bitmap{};
  ASSERT_EQ(load(FORMAT_JPEG, jpeg, &bitmap, c.preferredBits), STATUS_OK);
  const int32_t depth = c.preferredBits != 0 ? c.preferredBits : c.bitsPerPixel;
  EXPECT_EQ(bitmap.bitsPerPixel, depth);
  const Bytes rgba = pictures::pattern(kFourWidth, kFourHeight, 4);
  // Builds the expected pixels from the pattern that was encoded, before compression. Raw
  // components are copied, and asking for 24 bits just drops the fourth. For CMYK, a component of
  // 200 with a fourth of 128 gives (25600 + 127) / 255 = 100.
  const Bytes expected = mapPixels(rgba, 4, [&](const uint8_t* p, Bytes& o) {
    if (c.adobeAt < 0) {
      o.insert(o.end(), p, p + depth / 8);  // the components as they are
    } else {
      // CMYK: each of the first three scaled by the fourth.
      for (int i = 0; i < 3; ++i) o.push_back(static_cast<uint8_t>((p[i] * p[3] + 127) / 255));
      if (depth == 32) o.push_back(255);
    }
  });
  const Bytes decoded = tightPixels(&bitmap);
  ASSERT_EQ(decoded.size(), expected.size());
  // The largest single difference is kept rather than the mean, so one wrong component cannot be
  // averaged away by the correct ones.
  int worst = 0;
  for (size_t i = 0; i < decoded.size(); ++i) worst = std::max(worst, std::abs(decoded[i] - expected[i]));
  // Quality 75 over the pattern's checks; a swapped or dropped component is
  // off by far more.
  EXPECT_LE(worst, 40);
  EXPECT_EQ(hostReleaseBitmap(&bitmap), STATUS_OK);
}

// The two Adobe rows expect the same depth on either side of the frame header. A description that
// stopped reading at the frame would miss the later marker and report 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Markers, FourComponents,
    ::testing::Values(FourComponentCase{"NoAdobeMarker", -1, 0, 32},
                      FourComponentCase{"NoAdobeMarkerTo24Bits", -1, 24, 32},
                      FourComponentCase{"AdobeMarkerBeforeTheFrame", 2, 0, 24},
                      FourComponentCase{"AdobeMarkerAfterTheFrame", kAfterFrame, 0, 24}),
    [](const auto& info) { return std::string(info.param.name); });


TEST_F(Decoders, LoadIntoARecordThatOwnsPixelsReleasesThemFirst) {
  BitmapRecord bitmap{};
  // The load is called directly further down because the load helper would zero this record and
  // lose its pixels before the kernel saw them.
  ASSERT_EQ(hostInitBitmap(&bitmap, 216, 50, 50, 24), STATUS_OK);
  ASSERT_EQ(hostAllocBitmapPixels(&bitmap, 1), STATUS_OK);
  const Bytes png = pictures::makePng(4, 4, 3);
  FileInfoRecord info = templateFor(FORMAT_PNG);
  ASSERT_EQ(kernelLoadFromMemory(png.data(), &bitmap, 216, 0, 0, static_cast<uint32_t>(png.size()), nullptr, &info),
            STATUS_OK);
  // One live bitmap, not two: the 50 x 50 pixels were freed and replaced by those of the 4 x 4
  // picture.
  EXPECT_EQ(kernelCounters().liveBitmaps, 1);
  EXPECT_EQ(bitmap.width, 4);
  EXPECT_EQ(hostReleaseBitmap(&bitmap), STATUS_OK);
}

// Each call has one bad argument among good ones, so the status can be traced to it. A wrong
// record size gives the same status as a null record.
TEST_F(Decoders, NullOrWronglySizedRecordsAreRefused) {
  const Bytes png = pictures::makePng(4, 4, 3);
  FileInfoRecord info = templateFor(FORMAT_PNG);
  BitmapRecord bitmap{};
  const auto size = static_cast<uint32_t>(png.size());
  EXPECT_EQ(kernelInfoFromMemory(png.data(), nullptr, FILE_INFO_RECORD_SIZE, size, 0, 0), STATUS_NULL_ARGUMENT);
  EXPECT_EQ(kernelInfoFromMemory(png.data(), &info, 100, size, 0, 0), STATUS_NULL_ARGUMENT);
  EXPECT_EQ(kernelLoadFromMemory(png.data(), nullptr, 216, 0, 0, size, nullptr, &info), STATUS_NULL_ARGUMENT);
  EXPECT_EQ(kernelLoadFromMemory(png.data(), &bitmap, 100, 0, 0, size, nullptr, &info), STATUS_NULL_ARGUMENT);
  EXPECT_EQ(kernelLoadFromMemory(png.data(), &bitmap, 216, 0, 0, size, nullptr, nullptr), STATUS_NULL_ARGUMENT);
  EXPECT_EQ(kernelCounters().liveBitmaps, 0);
}

// ---- Failures ------------------------------------------------------------------

size_t find(const Bytes& data, std::initializer_list<uint8_t> needle) {
  // A missing needle gives data.size(), which is not a valid index. Callers use the result for
  // writing without testing it, so the sequence must be present in the generated picture.
  const auto at = std::search(data.begin(), data.end(), needle.begin(), needle.end());
  return at == data.end() ? data.size() : static_cast<size_t>(at - data.begin());
}

// Patches big-endian fields in place, the byte order of JPEG and PNG headers. The vector does not
// grow, so the bytes from at onward must exist already.
void putBe16(Bytes& data, size_t at, uint16_t value) {
  data[at] = static_cast<uint8_t>(value >> 8);
  data[at + 1] = static_cast<uint8_t>(value);
}
void putBe32(Bytes& data, size_t at, uint32_t value) {
  putBe16(data, at, static_cast<uint16_t>(value >> 16));
  putBe16(data, at + 2, static_cast<uint16_t>(value));
}
// The little-endian counterpart, for BMP header fields.
void putLe32(Bytes& data, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

Bytes jpegWithFrame(std::function<void(Bytes&, size_t)> change) {
  Bytes jpeg = pictures::makeJpeg(16, 16, false);
  // FF C0 opens a baseline frame header, from which the changes below count: +4 is the precision,
  // +5 the height, +7 the width and +9 the number of components.
  const size_t frame = find(jpeg, {0xFF, 0xC0});
  change(jpeg, frame);  // frame: FF C0, length (2), precision, height (2), width (2), components
  return jpeg;
}

Bytes truncated(Bytes data, size_t keep) {
  // The minimum matters because resize would otherwise lengthen short data with zeros instead of
  // leaving it alone.
  data.resize(std::min(keep, data.size()));
  return data;
}

// A linear congruential generator, so a seed gives the same bytes on every run and a failure can
// be repeated. The arithmetic is unsigned and wraps by definition. Each byte comes from the upper
// half of the state, as the low bits of such a generator repeat after short periods.
Bytes garbage(size_t size, uint8_t seed) {
  Bytes out(size);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : out) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return out;
}

struct FailureCase {
  const char* name;
  int32_t format;
  std::function<Bytes()> make;
  // Kept apart from the load's status because a picture can have a good header and broken data:
  // its description then succeeds while its load fails.
  int32_t infoStatus;
  int32_t loadStatus;
};

class Failure : public tdbtest::KernelTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failure, IsAStatusAndLeavesNothing) {
  const FailureCase& c = GetParam();
  const Bytes data = c.make();
  FileInfoRecord info{};
  EXPECT_EQ(describe(c.format, data, &info), c.infoStatus);
  BitmapRecord bitmap{};
  EXPECT_EQ(load(c.format, data, &bitmap), c.loadStatus);
  // Counted before the release, so a failed load must already have freed whatever it allocated.
  // The release afterwards just has to accept the empty record.
  EXPECT_EQ(kernelCounters().liveBitmaps, 0);
  EXPECT_EQ(kernelBitmapRow(&bitmap, 0), nullptr) << "the record owns no pixels";
  EXPECT_EQ(hostReleaseBitmap(&bitmap), STATUS_OK);
}

// In the table below, READ stands for data that runs out or cannot be decompressed, and BAD for a
// header whose content is refused.
constexpr int32_t READ = STATUS_READ_FAILED;
constexpr int32_t BAD = STATUS_BAD_FORMAT;

INSTANTIATE_TEST_SUITE_P(
    Table, Failure,
    ::testing::Values(
        FailureCase{"JpegNull", FORMAT_JPEG, [] { return Bytes{}; }, READ, READ},
        FailureCase{"PngNull", FORMAT_PNG, [] { return Bytes{}; }, READ, READ},
        FailureCase{"BmpNull", FORMAT_BMP, [] { return Bytes{}; }, READ, READ},
        FailureCase{"UnknownFormat", 99, [] { return pictures::makePng(2, 2, 3); }, BAD, BAD},
        FailureCase{"FormatMismatch", FORMAT_JPEG, [] { return pictures::makePng(2, 2, 3); }, BAD, BAD},
        // Truncated inside the header, and after it.
        FailureCase{"JpegTruncatedHeader", FORMAT_JPEG, [] { return truncated(pictures::makeJpeg(16, 16, false), 40); },
                    READ, READ},
        FailureCase{"JpegTruncatedData", FORMAT_JPEG,
                    [] {
                      // Two thirds of the file keeps the header whole and ends inside the
                      // compressed scan, so the description succeeds and the load does not.
                      const Bytes jpeg = pictures::makeJpeg(64, 64, false);
                      return truncated(jpeg, jpeg.size() * 2 / 3);
                    },
                    STATUS_OK, READ},
        FailureCase{"PngTruncatedHeader", FORMAT_PNG, [] { return truncated(pictures::makePng(16, 16, 3), 20); }, READ,
                    READ},
        FailureCase{"PngTruncatedData", FORMAT_PNG,
                    [] {
                      const Bytes png = pictures::makePng(64, 64, 3);
                      // The last 40 bytes take the closing 12-byte IEND chunk and the end of the
                      // image data before it; the header stays intact.
                      return truncated(png, png.size() - 40);
                    },
                    STATUS_OK, READ},
        FailureCase{"BmpTruncatedHeader", FORMAT_BMP, [] { return truncated(pictures::makeBmp(4, 4, 24), 30); }, READ,
                    READ},
        FailureCase{"BmpTruncatedPixels", FORMAT_BMP,
                    [] {
                      const Bytes bmp = pictures::makeBmp(4, 4, 24);
                      // One missing pixel byte fails the description as well. For BMP it checks
                      // that the pixel data is complete, which the JPEG and PNG descriptions do
                      // not.
                      return truncated(bmp, bmp.size() - 1);
                    },
                    READ, READ},
        // Corrupt.
        FailureCase{"JpegGarbage", FORMAT_JPEG, [] { return garbage(500, 1); }, BAD, BAD},
        FailureCase{"PngGarbage", FORMAT_PNG, [] { return garbage(500, 2); }, BAD, BAD},
        FailureCase{"BmpGarbage", FORMAT_BMP, [] { return garbage(500, 3); }, BAD, BAD},
        FailureCase{"JpegTwelveBit", FORMAT_JPEG, [] { return jpegWithFrame([](Bytes& j, size_t f) { j[f + 4] = 12; }); },
                    BAD, BAD},
        FailureCase{"JpegTwoComponents", FORMAT_JPEG,
                    [] { return jpegWithFrame([](Bytes& j, size_t f) { j[f + 9] = 2; }); }, BAD, BAD},
        FailureCase{"JpegLossless", FORMAT_JPEG, [] { return jpegWithFrame([](Bytes& j, size_t f) { j[f + 1] = 0xC3; }); },
                    BAD, BAD},
        FailureCase{"JpegSegmentPastTheEnd", FORMAT_JPEG,
                    [] { return jpegWithFrame([](Bytes& j, size_t f) { putBe16(j, f + 2, 0xFFF0); }); }, READ, READ},
        FailureCase{"JpegNoFrameBeforeScan", FORMAT_JPEG,
                    [] { return jpegWithFrame([](Bytes& j, size_t f) { j[f + 1] = 0xDA; }); }, BAD, BAD},
        FailureCase{"PngBadSignature", FORMAT_PNG,
                    [] {
                      Bytes png = pictures::makePng(4, 4, 3);
                      png[1] = 'Q';
                      return png;
                    },
                    BAD, BAD},
        FailureCase{"PngBadColourType", FORMAT_PNG,
                    [] {
                      Bytes png = pictures::makePng(4, 4, 3);
                      // The colour type follows 8 signature bytes, 8 bytes of chunk length and
                      // type, 8 of width and height, and 1 of bit depth. PNG defines no type 5.
                      png[25] = 5;
                      return png;
                    },
                    BAD, BAD},
        FailureCase{"PngBadDeflateStream", FORMAT_PNG,
                    [] {
                      Bytes png = pictures::makePng(8, 8, 3);
                      // Finds the chunk's type; its data starts 4 bytes further on. The damage
                      // lies past the header, so the description still succeeds.
                      const size_t type = find(png, {'I', 'D', 'A', 'T'});
                      png[type + 4] = 0xFF;  // the zlib header's method byte
                      return png;
                    },
                    STATUS_OK, READ},
        FailureCase{"BmpRunLength", FORMAT_BMP,
                    [] {
                      Bytes bmp = pictures::makeBmp(4, 4, 24);
                      // Offset 30 is the compression field: a 14-byte file header, then 16 bytes
                      // into the info header. The value 1 means 8-bit run lengths.
                      putLe32(bmp, 30, 1);
                      return bmp;
                    },
                    BAD, BAD},
        FailureCase{"BmpOddDepth", FORMAT_BMP,
                    [] {
                      Bytes bmp = pictures::makeBmp(4, 4, 24);
                      // The bit count, 14 bytes into the info header that starts at offset 14.
                      bmp[28] = 7;
                      return bmp;
                    },
                    BAD, BAD},
        FailureCase{"BmpUnknownHeaderSize", FORMAT_BMP,
                    [] {
                      Bytes bmp = pictures::makeBmp(4, 4, 24);
                      // The info header opens with its own size, which tells its variants apart;
                      // 20 matches none that the decoder accepts.
                      putLe32(bmp, 14, 20);
                      return bmp;
                    },
                    BAD, BAD},
        // Past the bounds.
        FailureCase{"JpegTooWide", FORMAT_JPEG,
                    [] { return jpegWithFrame([](Bytes& j, size_t f) { putBe16(j, f + 7, KERNEL_MAX_DIMENSION + 1); }); },
                    BAD, BAD},
        FailureCase{"JpegHeightZero", FORMAT_JPEG,
                    [] { return jpegWithFrame([](Bytes& j, size_t f) { putBe16(j, f + 5, 0); }); }, BAD, BAD},
        FailureCase{"JpegPastPixelBudget", FORMAT_JPEG,
                    [] {
                      return jpegWithFrame([](Bytes& j, size_t f) {
                        // Both sides are within the dimension limit, so the budget must do the
                        // refusing: 16000 x 16000 x 3 is 768,000,000 bytes.
                        putBe16(j, f + 5, 16000);
                        putBe16(j, f + 7, 16000);
                      });
                    },
                    BAD, BAD},
        FailureCase{"PngTooHigh", FORMAT_PNG,
                    [] {
                      Bytes png = pictures::makePng(4, 4, 3);
                      // The height follows the width, which starts at offset 16 in a PNG. One past
                      // the limit is enough to be refused.
                      putBe32(png, 20, KERNEL_MAX_DIMENSION + 1);
                      return png;
                    },
                    BAD, BAD},
        FailureCase{"PngPastPixelBudget", FORMAT_PNG,
                    [] {
                      Bytes png = pictures::makePng(4, 4, 4);
                      // Allowed dimensions again, but 16000 x 16000 x 4 comes to 1,024,000,000
                      // bytes.
                      putBe32(png, 16, 16000);
                      putBe32(png, 20, 16000);
                      return png;
                    },
                    BAD, BAD},
        FailureCase{"BmpTooWide", FORMAT_BMP,
                    [] {
                      Bytes bmp = pictures::makeBmp(4, 4, 24);
                      // The largest 32-bit width. Multiplying it by 24 bits does not fit 32 bits,
                      // so it has to be refused before a line length is computed in that size.
                      putLe32(bmp, 18, 0x7FFFFFFF);
                      return bmp;
                    },
                    BAD, BAD},
        FailureCase{"BmpHugeTopDown", FORMAT_BMP,
                    [] {
                      Bytes bmp = pictures::makeBmp(4, 4, 24);
                      // A negative BMP height means rows stored from the top. This one has no
                      // positive counterpart in 32 bits, so simply negating it would overflow.
                      putLe32(bmp, 22, 0x80000000u);  // -2^31 rows
                      return bmp;
                    },
                    BAD, BAD}),
    [](const auto& info) { return std::string(info.param.name); });

// A header that claims a large picture over a few bytes of data: the decoder
// fails after allocating the pixels, and releases them.
// ---- Cut pictures -----------------------------------------------------------

// A carved picture that its source cuts short is decoded as far as its
// data goes, its held rows exactly as the whole picture's, and said to be
// cut; a whole picture is not. The ordinary load refuses every cut one.
struct CutCase {
  const char* name;
  int32_t format;
  std::function<Bytes()> make;
  size_t keep;  // bytes held of it: all when 0
  // What the load of the cut picture returns; cut is the value it must write beside it, 1 for a
  // picture decoded in part and 0 otherwise.
  int32_t status;
  int32_t cut;
  bool topRowsHeld;  // the rows held come first (JPEG), else last (a bottom-up BMP)
  // Can be lower than the rows present. The 32-bit BMP loses 5 rows of 64 bytes and so keeps 11 of
  // its 16, of which 10 are compared.
  int32_t rowsHeld;  // rows compared with the whole picture's
};

class CutPicture : public tdbtest::KernelTest, public ::testing::WithParamInterface<CutCase> {};

// The whole picture is decoded first by the ordinary load and serves as the reference. The held
// part then goes through the cut load, and the rows it must contain are compared one by one.
TEST_P(CutPicture, IsDecodedAsFarAsItsDataGoes) {
  const CutCase& c = GetParam();
  const Bytes whole = c.make();
  const Bytes held = c.keep == 0 ? whole : truncated(whole, c.keep);
  BitmapRecord wholeBitmap{};
  ASSERT_EQ(load(c.format, whole, &wholeBitmap), STATUS_OK);
  BitmapRecord bitmap{};
  FileInfoRecord info = templateFor(c.format);
  // Neither of the two expected values, so a load that leaves it unwritten fails the check, also
  // where the load itself is expected to fail.
  int32_t cut = -1;
  ASSERT_EQ(kernelLoadCutFromMemory(held.data(), &bitmap, BITMAP_RECORD_SIZE, static_cast<uint32_t>(held.size()), &info,
                                    &cut),
            c.status);
  EXPECT_EQ(cut, c.cut);
  if (c.status == STATUS_OK) {
    // The size comes from the header, so a cut picture keeps its full dimensions. The row
    // comparison below depends on that.
    ASSERT_EQ(bitmap.width, wholeBitmap.width);
    ASSERT_EQ(bitmap.height, wholeBitmap.height);
    const size_t rowBytes = static_cast<size_t>(bitmap.width) * (bitmap.bitsPerPixel / 8);
    for (int32_t r = 0; r < c.rowsHeld; ++r) {
      // A bottom-up BMP stores its last row first. With 48 rows and 20 held, r runs from row 47 up
      // to row 28.
      const int32_t row = c.topRowsHeld ? r : bitmap.height - 1 - r;
      EXPECT_TRUE(std::equal(kernelBitmapRow(&bitmap, row), kernelBitmapRow(&bitmap, row) + rowBytes,
                             kernelBitmapRow(&wholeBitmap, row)))
          << "row " << row;
    }
    EXPECT_EQ(hostReleaseBitmap(&bitmap), STATUS_OK);
  }
  // The same bytes must fail in the ordinary load, which does not hand out partly decoded
  // pictures.
  if (c.keep != 0) {
    BitmapRecord refused{};
    EXPECT_NE(load(c.format, held, &refused), STATUS_OK);
  }
  EXPECT_EQ(hostReleaseBitmap(&wholeBitmap), STATUS_OK);
  // Both bitmaps are released by now, so anything still counted was kept back by one of the loads.
  EXPECT_EQ(kernelCounters().liveBitmaps, 0);
  EXPECT_EQ(kernelCounters().liveBlocks, 0);
}

// A 64 x 48 BMP of 24 bits keeps 192 bytes a row after its 54-byte header:
// 54 + 20 rows and a half hold its bottom 20 rows.
INSTANTIATE_TEST_SUITE_P(
    Decoders, CutPicture,
    ::testing::Values(
        CutCase{"JpegWhole", FORMAT_JPEG, [] { return pictures::makeJpeg(64, 48, false); }, 0, STATUS_OK, 0, true, 48},
        CutCase{"JpegCutInItsScan", FORMAT_JPEG, [] { return pictures::makeJpeg(64, 48, false); },
                pictures::makeJpeg(64, 48, false).size() * 2 / 3, STATUS_OK, 1, true, 8},
        CutCase{"BmpWhole", FORMAT_BMP, [] { return pictures::makeBmp(64, 48, 24); }, 0, STATUS_OK, 0, false, 48},
        CutCase{"BmpCutInItsRows", FORMAT_BMP, [] { return pictures::makeBmp(64, 48, 24); }, 54 + 20 * 192 + 96,
                STATUS_OK, 1, false, 20},
        CutCase{"BmpOf32BitsCut", FORMAT_BMP, [] { return pictures::makeBmp(16, 16, 32); },
                pictures::makeBmp(16, 16, 32).size() - 5 * 64, STATUS_OK, 1, false, 10},
#if defined(_WIN32)
        // The mingw build's stb_image keeps nothing of a cut compressed stream.
        CutCase{"PngCut", FORMAT_PNG, [] { return pictures::makePng(32, 32, 3); },
                pictures::makePng(32, 32, 3).size() * 2 / 3, STATUS_READ_FAILED, 0, true, 0},
#else
        CutCase{"PngCut", FORMAT_PNG, [] { return pictures::makePng(32, 32, 3); },
                pictures::makePng(32, 32, 3).size() * 2 / 3, STATUS_OK, 1, true, 2},
        CutCase{"PngOfAlphaCutInItsLastChunk", FORMAT_PNG, [] { return pictures::makePng(24, 20, 4); },
                pictures::makePng(24, 20, 4).size() - 30, STATUS_OK, 1, true, 2},
#endif
        CutCase{"PngWhole", FORMAT_PNG, [] { return pictures::makePng(32, 32, 3); }, 0, STATUS_OK, 0, true, 32}),
    [](const ::testing::TestParamInfo<CutCase>& param) { return std::string(param.param.name); });

TEST_F(Decoders, LargeClaimOverLittleDataFailsAndReleases) {
  // Claims 3000 x 2000 pixels, which take 18,000,000 bytes. That fits the budget, so the header is
  // accepted and the shortage shows up during decoding.
  const Bytes jpeg = jpegWithFrame([](Bytes& j, size_t f) {
    putBe16(j, f + 5, 2000);
    putBe16(j, f + 7, 3000);
  });
  BitmapRecord bitmap{};
  const int32_t status = load(FORMAT_JPEG, jpeg, &bitmap);
#if defined(_WIN32)
  // stb_image (the mingw kernel's JPEG decoder) fills the missing blocks
  // without a word; libjpeg-turbo reports them.
  EXPECT_TRUE(status == STATUS_READ_FAILED || status == STATUS_OK) << status;
#else
  EXPECT_EQ(status, STATUS_READ_FAILED);
  EXPECT_EQ(kernelCounters().liveBitmaps, 0);
#endif
  // Accepts both outcomes: it frees the pixels if the load succeeded and does nothing to the empty
  // record otherwise.
  EXPECT_EQ(hostReleaseBitmap(&bitmap), STATUS_OK);
}

// A valid pointer with a size of 0 must give the same status as no data at all, so the size
// decides and not the pointer.
TEST_F(Decoders, ZeroSizeWithABufferFails) {
  const Bytes png = pictures::makePng(4, 4, 3);
  FileInfoRecord info = templateFor(FORMAT_PNG);
  EXPECT_EQ(kernelInfoFromMemory(png.data(), &info, FILE_INFO_RECORD_SIZE, 0, 0, 0), STATUS_READ_FAILED);
  BitmapRecord bitmap{};
  EXPECT_EQ(kernelLoadFromMemory(png.data(), &bitmap, 216, 0, 0, 0, nullptr, &info), STATUS_READ_FAILED);
  EXPECT_EQ(kernelCounters().liveBitmaps, 0);
}


// The JPEG with its one scan (from its SOS marker to EOI) repeated until it
// has `scans` scans.
Bytes jpegOfScans(int scans) {
  const Bytes jpeg = pictures::makeJpeg(16, 16, false);
  const size_t scan = find(jpeg, {0xFF, 0xDA});
  // From the scan's marker up to, but not including, the two bytes of EOI, so that copies can be
  // joined end to end.
  const Bytes body(jpeg.begin() + static_cast<long>(scan), jpeg.end() - 2);
  Bytes out(jpeg.begin(), jpeg.end() - 2);
  // Starts at 1 because the first scan is already in out; for scans = 1 the function returns the
  // original JPEG. EOI is put back once at the end.
  for (int i = 1; i < scans; ++i) out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Every scan is a pass over the picture: past the limit the load refuses the
// picture before any decoding, while its description stays readable.
TEST_F(Decoders, JpegOfTooManyScansIsRefusedByTheLoadOnly) {
  const Bytes many = jpegOfScans(101);
  FileInfoRecord info{};
  EXPECT_EQ(describe(FORMAT_JPEG, many, &info), STATUS_OK);
  BitmapRecord bitmap{};
  EXPECT_EQ(load(FORMAT_JPEG, many, &bitmap), STATUS_BAD_FORMAT);
  EXPECT_EQ(kernelCounters().liveBitmaps, 0);
  // Built the same way with a single scan, so the refusal above is due to the number of scans and
  // not to the rebuilding. The record can be reused because the failed load left it without
  // pixels.
  EXPECT_EQ(load(FORMAT_JPEG, jpegOfScans(1), &bitmap), STATUS_OK);
  EXPECT_EQ(hostReleaseBitmap(&bitmap), STATUS_OK);
}

// A picture whose pixels exceed the budget is refused by both calls.
TEST_F(Decoders, PictureOverThePixelBudgetIsRefused) {
  Bytes png = pictures::makePng(4, 4, 3);
  putBe32(png, 16, 4096);  // IHDR width: 4096 x 4096 x 3 bytes is 48 MiB
  putBe32(png, 20, 4096);
  FileInfoRecord info{};
  // The file still holds the data of a 4 x 4 picture. Getting STATUS_BAD_FORMAT and not
  // STATUS_READ_FAILED shows that the claimed size is judged before the missing data is noticed.
  EXPECT_EQ(describe(FORMAT_PNG, png, &info), STATUS_BAD_FORMAT);
  BitmapRecord bitmap{};
  EXPECT_EQ(load(FORMAT_PNG, png, &bitmap), STATUS_BAD_FORMAT);
  EXPECT_EQ(kernelCounters().liveBitmaps, 0);
}

}  // namespace
