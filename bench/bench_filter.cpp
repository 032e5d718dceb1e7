// The filter's hot paths next to the decode-only limit: the cache walk, a
// page described and loaded with the index the query keeps, the same page's
// payload decoded alone, and the compound-file census at every load.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cachewriter.h"
#include "cfbwriter.h"
#include "filters/tdb/common/read/census.h"
#include "filters/tdb/common/read/probe.h"
#include "filters/tdb/common/tdb/entrypoints.h"
#include "filters/tdb/common/tdb/privatedata.h"
#include "host/services.h"
#include "kernel/instrumentation.h"
#include "pictures.h"

namespace {

using WideString = std::basic_string<WideChar>;

// Widens byte by byte, which is right for ASCII alone; a multi-byte character in the temporary
// directory's path would come out as several characters.
WideString wide(const std::string& ascii) { return WideString(ascii.begin(), ascii.end()); }

// The same file under two spellings, `path` for the writers and `name` for the filter's calls,
// with the bytes stored for one thumbnail.
struct Fixture {
  std::filesystem::path path;
  WideString name;
  std::vector<uint8_t> payload;
};

// A cache file of `entries` JPEG thumbnails of 96 x 96.
const Fixture& cacheFixture() {
  // Built on the first call and shared by the benchmarks that use it. They fetch it before their
  // timed loop, so writing the file is not measured.
  static const Fixture fixture = [] {
    Fixture f;
    f.payload = pictures::makeJpeg(96, 96, false);
    cachewriter::File cache;
    // cachePageWithKeptIndex wraps its page number at this same 3000, so the two must change
    // together.
    for (int i = 0; i < 3000; ++i) {
      cachewriter::Entry entry;
      entry.identifier.assign(32, 'i');
      entry.payload = f.payload;
      cache.entries.push_back(entry);
    }
    f.path = std::filesystem::temp_directory_path() / "tdb-bench-thumbcache.db";
    cachewriter::save(f.path, cachewriter::write(cache));
    f.name = wide(f.path.string());
    return f;
  }();
  return fixture;
}

// A Thumbs.db of `streams` JFIF thumbnails and a catalog.
const Fixture& thumbsFixture() {
  static const Fixture fixture = [] {
    Fixture f;
    const std::vector<uint8_t> jpeg = pictures::makeJpeg(96, 72, false);
    // Here the payload is the whole stream built around the JPEG, whereas the cache fixture keeps
    // the bare JPEG that decodeOnly needs.
    f.payload = cfbwriter::thumbnailStream(1, jpeg);
    std::vector<cfbwriter::Element> elements;
    // The streams are named "1" to "2000", and thumbsPageLoad wraps its page number at the same
    // 2000.
    for (int i = 1; i <= 2000; ++i) elements.push_back(cfbwriter::stream(wide(std::to_string(i)).c_str(), f.payload));
    elements.push_back(cfbwriter::stream(u"Catalog", {0x10, 0, 7, 0}));
    f.path = std::filesystem::temp_directory_path() / "tdb-bench-thumbs.db";
    cfbwriter::save(f.path, cfbwriter::write(elements));
    f.name = wide(f.path.string());
    return f;
  }();
  return fixture;
}

int32_t TDB_STDCALL dropRow(FileInfoRecord*, BitmapRecord*, const uint8_t*, int32_t, int32_t, int32_t, uint32_t) {
  return STATUS_OK;
}

void walkCache(benchmark::State& state) {
  const Fixture& f = cacheFixture();
  const HostFile file = hostOpenFile(f.name.c_str(), OPEN_READ, PERMIT_OTHERS_READ);
  // One index on the stack serves all passes. Its array is freed by hand after the loop, because
  // releaseThumbnailIndex would also try to free the index itself, which did not come from the
  // host's allocator.
  ThumbnailIndex index{nullptr, 0, 0, 0, {}};
  for (auto _ : state) {
    int32_t isCacheFile = 0;
    uint32_t count = 0;
    benchmark::DoNotOptimize(probeContainer(file, f.name.c_str(), &isCacheFile, &count, &index, 0));
  }
  (void)hostFree(index.entryOffsets, __LINE__, WIDE_TEXT("bench"));
  (void)hostCloseFile(file);
}
BENCHMARK(walkCache)->Unit(benchmark::kMicrosecond);

// Loads page `page` as a host does, rows dropped.
void loadPage(const Fixture& f, FilterCacheRecord* cache, int32_t page, int32_t format) {
  FileInfoRecord info{};
  // The format picks the branch in the filter's load: FORMAT_TDB_CACHE reads a cache file, and any
  // other value is taken as a compound file.
  info.format = format;
  BitmapRecord destination{};
  LoadOptions options{};
  options.pageNumber = page;
  LoadCall loadCall{};
  loadCall.fileName = f.name.c_str();
  loadCall.bitmap = &destination;
  loadCall.rowCallback = dropRow;
  loadCall.fileInfo = &info;
  // May be null. A cache-file load then builds an index for itself, and a compound-file load has
  // no kept storage to reuse.
  loadCall.cache = cache;
  loadCall.loadOptions = &options;
  loadCall.loadFromMemory = kernelLoadFromMemory;
  benchmark::DoNotOptimize(fltLoad(&loadCall));
}

// A page load with the index that a query left in the cache record.
void cachePageWithKeptIndex(benchmark::State& state) {
  const Fixture& f = cacheFixture();
  // This handle serves the query alone. Each load opens the file again by name, so that open is
  // part of the measured time.
  const HostFile file = hostOpenFile(f.name.c_str(), OPEN_READ, PERMIT_OTHERS_READ);
  FilterCacheRecord cache{};
  FileInfoRecord info{};
  info.structSize = FILE_INFO_RECORD_SIZE;
  InfoCall infoCall{};
  infoCall.fileName = f.name.c_str();
  infoCall.fileHandle = file;
  infoCall.fileInfo = &info;
  infoCall.cache = &cache;
  infoCall.infoFromMemory = kernelInfoFromMemory;
  // The query runs once, ahead of the timed loop, and leaves its index in cache.privateData.
  // Without that index each load would walk the cache to build its own, and the result would
  // measure something else.
  if (fltInfo(&infoCall) != STATUS_OK) state.SkipWithError("the query failed");
  int32_t page = 1;
  for (auto _ : state) {
    loadPage(f, &cache, page, FORMAT_TDB_CACHE);
    // Steps through pages 1 to 3000 and back: 2999 gives 3000, and 3000 % 3000 + 1 gives 1.
    page = page % 3000 + 1;
  }
  (void)fltFreeData(static_cast<FilterPrivateData*>(cache.privateData), 0);
  (void)hostCloseFile(file);
}
BENCHMARK(cachePageWithKeptIndex)->Unit(benchmark::kMicrosecond);

// The limit: the same payload decoded from memory, rows read once.
void decodeOnly(benchmark::State& state) {
  const Fixture& f = cacheFixture();
  // A 24-bit row of 96 pixels takes 288 bytes, already a multiple of 4, so padding adds nothing. A
  // wider picture or a deeper bitmap needs a larger buffer, since bytesPerLine bytes are read into
  // it.
  std::vector<uint8_t> row(96 * 3);
  for (auto _ : state) {
    FileInfoRecord info{};
    info.structSize = FILE_INFO_RECORD_SIZE;
    // No filter code runs here, so the template that a page load hands to the decoder in its
    // working record is set by hand.
    info.format = FORMAT_JPEG;
    info.infoFlags = INFO_FLAGS_TEMPLATE;
    BitmapRecord bitmap{};
    benchmark::DoNotOptimize(kernelLoadFromMemory(f.payload.data(), &bitmap, BITMAP_RECORD_SIZE, 0, 0,
                                                  static_cast<uint32_t>(f.payload.size()), nullptr, &info));
    (void)hostPrepareRowAccess(&bitmap, 0);
    for (int32_t r = 0; r < bitmap.height; ++r) (void)hostReadBitmapRow(&bitmap, row.data(), r, bitmap.bytesPerLine);
    (void)hostReleaseBitmap(&bitmap);
  }
}
BENCHMARK(decodeOnly)->Unit(benchmark::kMicrosecond);

// Passes neither an index to fill nor pages to select, so the time is that of counting alone.
void census2000(benchmark::State& state) {
  const Fixture& f = thumbsFixture();
  for (auto _ : state) {
    uint32_t count = 0;
    benchmark::DoNotOptimize(runCensus(f.name.c_str(), &count, nullptr));
  }
}
BENCHMARK(census2000)->Unit(benchmark::kMillisecond);

// A Thumbs.db page load: a census, then the page's stream, then the decode.
void thumbsPageLoad(benchmark::State& state) {
  const Fixture& f = thumbsFixture();
  int32_t page = 1;
  for (auto _ : state) {
    // With no cache record there is no session storage to carry over, so each load pays for its
    // own census, whichever page it asks for.
    loadPage(f, nullptr, page, FORMAT_TDB);
    page = page % 2000 + 1;
  }
}
BENCHMARK(thumbsPageLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
