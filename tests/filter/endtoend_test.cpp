// Both operations through the kernel's real decoders, as a host drives them:
// describe a page, set up the destination from the description, load it.
#include <gtest/gtest.h>

#include "cachewriter.h"
#include "filterfixture.h"
#include "hostdrive.h"
#include "filters/tdb/common/tdb/entrypoints.h"
#include "pictures.h"
#include "thumbsstreams.h"

namespace {

using filtertest::OpenFile;
using filtertest::TempFile;

// Describes and loads one page, sharing one cache record as a host does;
// both operations succeed.
filtertest::DrivenPage describeAndLoad(const WideChar* name, int32_t page, FilterCacheRecord* cache) {
  // The query's private data goes into the shared record, where the load can find it. Statuses are
  // checked with EXPECT because an ASSERT cannot be used in a function that returns a value; a
  // failing test therefore still gets the page.
  filtertest::DrivenPage result = filtertest::describeAndLoad(name, page, cache);
  EXPECT_EQ(result.infoStatus, STATUS_OK);
  EXPECT_EQ(result.loadStatus, STATUS_OK);
  return result;
}

using Page = filtertest::DrivenPage;

class EndToEnd : public tdbtest::KernelTest {};

TEST_F(EndToEnd, CachePagesOfEveryFormat) {
  cachewriter::File cache;
  cache.sizeClass = 2;
  // The list order is the page order: page 1 is the 7 x 5 PNG and page 5 the Exif JPEG.
  for (const auto& payload : {pictures::makePng(7, 5, 3), pictures::makeBmp(6, 4, 24), pictures::makePng(3, 3, 4),
                              pictures::makeJpeg(9, 8, false), pictures::makeExifJpeg(4, 4)}) {
    cachewriter::Entry entry;
    // The entries share one identifier, so only their position tells the pages apart.
    entry.identifier.assign(20, 'x');
    entry.payload = payload;
    cache.entries.push_back(entry);
  }
  TempFile file(cachewriter::write(cache));
  // Zeroed once and then passed along for all five pages. The private data it collects belongs to
  // the test and is released once, at the end.
  FilterCacheRecord record{};

  // PNG loses nothing, so the pixels can be compared with the pattern directly. Three components
  // of 8 bits make the expected depth of 24.
  const Page png = describeAndLoad(file.name(), 1, &record);
  EXPECT_EQ(png.info.format, FORMAT_TDB_CACHE);
  EXPECT_EQ(png.info.totalPages, 5);
  EXPECT_EQ(png.info.width, 7);
  EXPECT_EQ(png.info.height, 5);
  EXPECT_EQ(png.info.bitsPerPixel, 24);
  EXPECT_EQ(png.pixels, pictures::pattern(7, 5, 3));

  const Page bmp = describeAndLoad(file.name(), 2, &record);
  EXPECT_EQ(bmp.info.width, 6);
  EXPECT_EQ(bmp.info.height, 4);
  EXPECT_EQ(bmp.pixels, pictures::pattern(6, 4, 3));

  // Four components give 4 x 8 = 32 bits, so the alpha channel must survive both the description
  // and the load.
  const Page alpha = describeAndLoad(file.name(), 3, &record);
  EXPECT_EQ(alpha.info.bitsPerPixel, 32);
  EXPECT_EQ(alpha.pixels, pictures::pattern(3, 3, 4));

  // JPEG is lossy, so the pattern cannot serve as the expected result; a reference decoding of the
  // same bytes does. Making the picture again relies on the encoder giving identical bytes for
  // identical arguments.
  const std::vector<uint8_t> jpegBytes = pictures::makeJpeg(9, 8, false);
  const Page jpeg = describeAndLoad(file.name(), 4, &record);
  const auto reference = pictures::decodeJpegReference(jpegBytes.data(), jpegBytes.size(), false);
  ASSERT_TRUE(reference.has_value());
  EXPECT_EQ(jpeg.pixels, reference->pixels);

  // An Exif JPEG is not recognised: the default description and a white page.
  const Page unknown = describeAndLoad(file.name(), 5, &record);
  EXPECT_EQ(unknown.info.width, 256);
  EXPECT_EQ(unknown.info.bitsPerPixel, 24);
  EXPECT_EQ(unknown.pixels, std::vector<uint8_t>(256 * 256 * 3, 0xFF));

  // Must come after the last page, because each query and load above shares this record.
  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(record.privateData), 0), STATUS_OK);
}

TEST_F(EndToEnd, ThumbsDbPagesDecodeFromTheirStreams) {
  const std::vector<uint8_t> colour = pictures::makeJpeg(12, 10, false);
  const std::vector<uint8_t> grey = pictures::makeJpeg(8, 6, true);
  // The Catalog is nonzero at byte 0 and takes no page, so the file has two pages although it
  // holds three streams.
  TempFile file(cfbwriter::write({cfbwriter::stream(u"1", cfbwriter::thumbnailStream(1, colour)),
                                  cfbwriter::stream(u"2", cfbwriter::thumbnailStream(1, grey)),
                                  cfbwriter::stream(u"Catalog", {0x10, 0, 7, 0})}));
  FilterCacheRecord record{};

  const Page first = describeAndLoad(file.name(), 1, &record);
  EXPECT_EQ(first.info.format, FORMAT_TDB);
  EXPECT_EQ(first.info.totalPages, 2);
  EXPECT_EQ(first.info.width, 12);
  EXPECT_EQ(first.info.height, 10);
  const auto colourReference = pictures::decodeJpegReference(colour.data(), colour.size(), false);
  ASSERT_TRUE(colourReference.has_value());
  EXPECT_EQ(first.pixels, colourReference->pixels);

  // The mingw build's encoder (stb_image_write) writes colour JPEGs only, so
  // its grey picture has three components there.
#if defined(_WIN32)
  constexpr bool kGreyEncoded = false;
#else
  constexpr bool kGreyEncoded = true;
#endif
  const Page second = describeAndLoad(file.name(), 2, &record);
  EXPECT_EQ(second.info.bitsPerPixel, kGreyEncoded ? 8 : 24);
  // The reference must be decoded with as many components as the page has, or the sizes could not
  // match: 8 x 6 pixels are 48 bytes in grey and 144 in colour.
  const auto greyReference = pictures::decodeJpegReference(grey.data(), grey.size(), kGreyEncoded);
  ASSERT_TRUE(greyReference.has_value());
  EXPECT_EQ(second.pixels, greyReference->pixels);

  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(record.privateData), 0), STATUS_OK);
}

// Streams as Windows Vista and 7 write them, first in enumeration order and
// beside one as XP writes it: each page's picture is decoded from byte 24 of
// its stream, by the format it holds.
TEST_F(EndToEnd, VistaStreamsDecodeFromTheirPictures) {
  const std::vector<uint8_t> png = pictures::makePng(11, 7, 4);
  const std::vector<uint8_t> jfif = pictures::makeJpeg(12, 10, false);
  const std::vector<uint8_t> exif = pictures::makeExifJpeg(9, 6);
  // The XP stream stands between two Vista ones, so the kind of header has to be worked out for
  // each stream and cannot be carried over from the first.
  TempFile file(cfbwriter::write({cfbwriter::stream(u"1", filtertest::vistaStream(png)),
                                  cfbwriter::stream(u"2", cfbwriter::thumbnailStream(1, jfif)),
                                  cfbwriter::stream(u"3", filtertest::vistaStream(exif))}));
  FilterCacheRecord record{};

  const Page first = describeAndLoad(file.name(), 1, &record);
  EXPECT_EQ(first.info.format, FORMAT_TDB);
  EXPECT_EQ(first.info.totalPages, 3);
  EXPECT_EQ(first.info.width, 11);
  EXPECT_EQ(first.info.height, 7);
  EXPECT_EQ(first.info.bitsPerPixel, 32);
  EXPECT_EQ(first.pixels, pictures::pattern(11, 7, 4));

  const Page second = describeAndLoad(file.name(), 2, &record);
  const auto jfifReference = pictures::decodeJpegReference(jfif.data(), jfif.size(), false);
  ASSERT_TRUE(jfifReference.has_value());
  EXPECT_EQ(second.pixels, jfifReference->pixels);

  // The same kind of picture that gets a white page in a thumbnail cache is decoded here, so the
  // third page is compared with a real reference decoding.
  const Page third = describeAndLoad(file.name(), 3, &record);
  EXPECT_EQ(third.info.width, 9);
  EXPECT_EQ(third.info.height, 6);
  const auto exifReference = pictures::decodeJpegReference(exif.data(), exif.size(), false);
  ASSERT_TRUE(exifReference.has_value());
  EXPECT_EQ(third.pixels, exifReference->pixels);

  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(record.privateData), 0), STATUS_OK);
}

// A file that changes between the query and the load: the host sized its
// destination from the first version, the load decodes the second. A picture
// of another shape delivers no row; one of the same shape loads.
struct SwapCase {
  const char* name;
  // Makes the picture the query sees; the destination is sized from it.
  std::vector<uint8_t> (*before)();
  // Makes the picture that has replaced it by the time of the load.
  std::vector<uint8_t> (*after)();
  int32_t status;
};

// Wraps the picture as the single entry of a cache file, so it is page 1. The identifier is fixed,
// which leaves the picture as the only input that differs between two versions.
std::vector<uint8_t> cacheOf(const std::vector<uint8_t>& picture) {
  cachewriter::File cache;
  cachewriter::Entry entry;
  entry.identifier.assign(8, 's');
  entry.payload = picture;
  cache.entries.push_back(entry);
  return cachewriter::write(cache);
}

class FileSwappedBeforeTheLoad : public EndToEnd, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(FileSwappedBeforeTheLoad, LoadsOnlyAPictureOfTheDestinationsShape) {
  const SwapCase& c = GetParam();
  const WideChar* name = WIDE_TEXT("swapped-cache");
  const std::vector<uint8_t> before = cacheOf(c.before());
  const std::vector<uint8_t> after = cacheOf(c.after());
  // The first version. Registering the same name again further down puts the second version in its
  // place.
  ASSERT_EQ(kernelRedirectFromMemory(name, before.data(), static_cast<uint32_t>(before.size())), STATUS_OK);
  FileInfoRecord info{};
  {
    OpenFile handle(name);
    filtertest::InfoSetup query(name, handle.handle(), 1);
    ASSERT_EQ(fltInfo(&query.call), STATUS_OK);
    // Only this copy of the description outlives the block. The handle is closed and the private
    // data released before the swap, so nothing else of the first version can help the load.
    info = query.info;
    EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(query.privateData()), 0), STATUS_OK);
  }
  ASSERT_EQ(kernelRedirectFromMemory(name, after.data(), static_cast<uint32_t>(after.size())), STATUS_OK);

  // Without a cache record the load must read the file again and so meets the second version.
  filtertest::LoadSetup load(name, FORMAT_TDB_CACHE, nullptr);
  load.info = info;
  // The shape comes from the first version: in "Narrower" the destination is 64 x 4 at 24 bits
  // while the load meets a picture 9 pixels wide.
  ASSERT_EQ(hostInitBitmap(&load.destination, BITMAP_RECORD_SIZE, info.width, info.height, info.bitsPerPixel),
            STATUS_OK);
  ASSERT_EQ(hostAllocBitmapPixels(&load.destination, 1), STATUS_OK);
  // Cleared after the destination has been set up, so the count of completed loads below covers
  // fltLoad alone.
  kernelClearCallLog();
  EXPECT_EQ(fltLoad(&load.call), c.status);
  // recordRow notes one index per call and expects one row in each, so this is the number of rows
  // delivered.
  const size_t rows = load.rows.indices.size();
  if (c.status == STATUS_OK) {
    EXPECT_EQ(rows, static_cast<size_t>(info.height));
  } else {
    EXPECT_EQ(rows, 0u) << "no row of the other picture reaches the host";
    EXPECT_EQ(kernelCallsOf(filtertest::kOrdinalCompleteLoad), 0);
  }
  EXPECT_EQ(hostReleaseBitmap(&load.destination), STATUS_OK);
  kernelUnregisterRedirect(name);
}

// The failing cases change one property each: width, height or components. In "OtherDepth" a
// destination row holds 12 x 3 = 36 bytes of pixels and a grey row 12. "SameShape" turns a PNG
// into a BMP, which shows that the shape counts and not the file format.
INSTANTIATE_TEST_SUITE_P(
    Versions, FileSwappedBeforeTheLoad,
    ::testing::Values(
        SwapCase{"Narrower", [] { return pictures::makePng(64, 4, 3); }, [] { return pictures::makePng(9, 4, 3); },
                 STATUS_READ_FAILED},
        SwapCase{"Wider", [] { return pictures::makePng(9, 4, 3); }, [] { return pictures::makePng(64, 4, 3); },
                 STATUS_READ_FAILED},
        SwapCase{"Taller", [] { return pictures::makePng(8, 3, 3); }, [] { return pictures::makePng(8, 30, 3); },
                 STATUS_READ_FAILED},
        SwapCase{"Shorter", [] { return pictures::makePng(8, 30, 3); }, [] { return pictures::makePng(8, 3, 3); },
                 STATUS_READ_FAILED},
        // The host's word 0x34 stays 0 here, so the decoder keeps the
        // picture's own depth: grey rows are a third of the destination's.
        SwapCase{"OtherDepth", [] { return pictures::makePng(12, 5, 3); }, [] { return pictures::makePng(12, 5, 1); },
                 STATUS_READ_FAILED},
        SwapCase{"SameShape", [] { return pictures::makePng(12, 5, 3); }, [] { return pictures::makeBmp(12, 5, 24); },
                 STATUS_OK}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
