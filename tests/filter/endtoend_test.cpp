// Both operations through the kernel's real decoders, as a host drives them:
// describe a page, set up the destination from the description, load it.
#include <gtest/gtest.h>

#include "cachewriter.h"
#include "compoundfixture.h"
#include "filterfixture.h"
#include "filters/tdb/common/tdb/entrypoints.h"
#include "pictures.h"

namespace {

using filtertest::OpenFile;
using filtertest::TempFile;

// Copies each delivered row into the destination bitmap.
int32_t TDB_STDCALL copyRow(FileInfoRecord*, BitmapRecord* destination, const uint8_t* row, int32_t, int32_t index,
                            int32_t, uint32_t) {
  uint8_t* target = kernelBitmapRow(destination, index);
  if (target == nullptr) return 0;
  std::memcpy(target, row, static_cast<size_t>(destination->bytesPerLine));
  return STATUS_OK;
}

struct Page {
  FileInfoRecord info{};
  std::vector<uint8_t> pixels;  // top-down rows without padding
};

// Describes and loads one page, sharing one cache record as a host does.
Page describeAndLoad(const WideChar* name, int32_t page, FilterCacheRecord* cache) {
  Page result;
  {
    OpenFile handle(name);
    filtertest::InfoSetup info(name, handle.handle(), page);
    info.call.cache = cache;
    EXPECT_EQ(fltInfo(&info.call), STATUS_OK);
    result.info = info.info;
  }
  BitmapRecord destination{};
  EXPECT_EQ(hostInitBitmap(&destination, BITMAP_RECORD_SIZE, result.info.width, result.info.height,
                           result.info.bitsPerPixel),
            STATUS_OK);
  EXPECT_EQ(hostAllocBitmapPixels(&destination, 1), STATUS_OK);
  LoadOptions options{};
  options.pageNumber = page;
  LoadCall call{};
  call.fileName = name;
  call.bitmap = &destination;
  call.rowCallback = copyRow;
  call.fileInfo = &result.info;
  call.cache = cache;
  call.loadOptions = &options;
  call.loadFromMemory = kernelLoadFromMemory;
  EXPECT_EQ(fltLoad(&call), STATUS_OK);
  const size_t rowBytes = static_cast<size_t>(result.info.width) * (result.info.bitsPerPixel / 8);
  for (int32_t r = 0; r < result.info.height; ++r) {
    const uint8_t* row = kernelBitmapRow(&destination, r);
    if (row != nullptr) result.pixels.insert(result.pixels.end(), row, row + rowBytes);
  }
  EXPECT_EQ(hostReleaseBitmap(&destination), STATUS_OK);
  return result;
}

class EndToEnd : public tdbtest::KernelTest {};

TEST_F(EndToEnd, CachePagesOfEveryFormat) {
  cachewriter::File cache;
  cache.sizeClass = 2;
  for (const auto& payload : {pictures::makePng(7, 5, 3), pictures::makeBmp(6, 4, 24), pictures::makePng(3, 3, 4),
                              pictures::makeJpeg(9, 8, false), pictures::makeExifJpeg(4, 4)}) {
    cachewriter::Entry entry;
    entry.identifier.assign(20, 'x');
    entry.payload = payload;
    cache.entries.push_back(entry);
  }
  TempFile file(cachewriter::write(cache));
  FilterCacheRecord record{};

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

  const Page alpha = describeAndLoad(file.name(), 3, &record);
  EXPECT_EQ(alpha.info.bitsPerPixel, 32);
  EXPECT_EQ(alpha.pixels, pictures::pattern(3, 3, 4));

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

  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(record.privateData), 0), STATUS_OK);
}

TEST_F(EndToEnd, ThumbsDbPagesDecodeFromTheirStreams) {
  const std::vector<uint8_t> colour = pictures::makeJpeg(12, 10, false);
  const std::vector<uint8_t> grey = pictures::makeJpeg(8, 6, true);
  TempFile file(cfbwriter::write(
      {cfbwriter::stream(u"1", filtertest::thumbnailStream(colour)),
       cfbwriter::stream(u"2", filtertest::thumbnailStream(grey)), cfbwriter::stream(u"Catalog", {0x10, 0, 7, 0})}));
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
  const auto greyReference = pictures::decodeJpegReference(grey.data(), grey.size(), kGreyEncoded);
  ASSERT_TRUE(greyReference.has_value());
  EXPECT_EQ(second.pixels, greyReference->pixels);

  EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(record.privateData), 0), STATUS_OK);
}

// A file that changes between the query and the load: the host sized its
// destination from the first version, the load decodes the second. A picture
// of another shape delivers no row; one of the same shape loads.
struct SwapCase {
  const char* name;
  std::vector<uint8_t> (*before)();
  std::vector<uint8_t> (*after)();
  int32_t status;
};

std::vector<uint8_t> cacheOf(const std::vector<uint8_t>& picture) {
  cachewriter::File cache;
  cachewriter::Entry entry;
  entry.identifier.assign(8, 's');
  entry.payload = picture;
  cache.entries.push_back(entry);
  return cachewriter::write(cache);
}

int32_t TDB_STDCALL countRow(FileInfoRecord*, BitmapRecord* destination, const uint8_t* row, int32_t, int32_t index,
                             int32_t, uint32_t userData) {
  ++*reinterpret_cast<int32_t*>(static_cast<uintptr_t>(userData));
  return copyRow(nullptr, destination, row, 0, index, 1, 0);
}

class FileSwappedBeforeTheLoad : public EndToEnd, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(FileSwappedBeforeTheLoad, LoadsOnlyAPictureOfTheDestinationsShape) {
  const SwapCase& c = GetParam();
  const WideChar* name = WIDE_TEXT("swapped-cache");
  const std::vector<uint8_t> before = cacheOf(c.before());
  const std::vector<uint8_t> after = cacheOf(c.after());
  ASSERT_EQ(kernelRedirectFromMemory(name, before.data(), static_cast<uint32_t>(before.size())), STATUS_OK);
  FileInfoRecord info{};
  {
    OpenFile handle(name);
    filtertest::InfoSetup query(name, handle.handle(), 1);
    ASSERT_EQ(fltInfo(&query.call), STATUS_OK);
    info = query.info;
    EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(query.privateData()), 0), STATUS_OK);
  }
  ASSERT_EQ(kernelRedirectFromMemory(name, after.data(), static_cast<uint32_t>(after.size())), STATUS_OK);

  BitmapRecord destination{};
  ASSERT_EQ(hostInitBitmap(&destination, BITMAP_RECORD_SIZE, info.width, info.height, info.bitsPerPixel), STATUS_OK);
  ASSERT_EQ(hostAllocBitmapPixels(&destination, 1), STATUS_OK);
  int32_t rows = 0;
  LoadCall call{};
  call.fileName = name;
  call.bitmap = &destination;
  call.rowCallback = countRow;
  call.userData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&rows));
  call.fileInfo = &info;
  call.loadFromMemory = kernelLoadFromMemory;
  kernelClearCallLog();
  EXPECT_EQ(fltLoad(&call), c.status);
  if (c.status == STATUS_OK) {
    EXPECT_EQ(rows, info.height);
  } else {
    EXPECT_EQ(rows, 0) << "no row of the other picture reaches the host";
    EXPECT_EQ(kernelCallsOf(filtertest::kOrdinalCompleteLoad), 0);
  }
  EXPECT_EQ(hostReleaseBitmap(&destination), STATUS_OK);
  kernelUnregisterRedirect(name);
}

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
