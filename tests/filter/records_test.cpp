// What each page is: cache entry records with their checksums, the elements
// of a compound file with their header styles, and the Catalog of an XP
// Thumbs.db; over written fixtures and the corpora.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cachewriter.h"
#include "filterfixture.h"
#include "filters/tdb/common/read/cacherecord.h"
#include "filters/tdb/common/read/catalog.h"
#include "filters/tdb/common/read/crc64.h"
#include "filters/tdb/common/read/entryscan.h"
#include "filters/tdb/common/read/streamrecord.h"
#include "laterwriter.h"
#include "pictures.h"
#include "tests/support/corpora.h"
#include "tests/support/manifest.h"
#include "thumbsstreams.h"

namespace {

using filtertest::OpenFile;
using filtertest::TempFile;

// The corpus tests derive from this fixture too, so set-up added here also runs for them.
class Records : public tdbtest::KernelTest {};

// Takes exactly `count` units, so the name needs no terminator and a stray zero unit inside it
// shows up as a difference.
filtertest::WideString units(const WideChar* name, uint32_t count) { return filtertest::WideString(name, count); }

// Lossy: U+00E9 and U+4E2D both come out as '?'. It suits names expected to be ASCII; the cache
// corpus test compares its names through units() instead.
std::string narrow(const WideChar* units, uint32_t count) {
  std::string out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(units[i] < 0x80 ? static_cast<char>(units[i]) : '?');
  return out;
}

// A file of a corpus, with what its manifest says.
struct CorpusFile {
  std::string name;
  nlohmann::json entry;
  filtertest::WideString path;
};

// The files of the corpus whose manifest names `container`.
std::vector<CorpusFile> corpusFiles(const std::filesystem::path& dir, const char* container) {
  std::vector<CorpusFile> files;
  const nlohmann::json manifest = tdbtest::loadManifest(dir);
  for (const auto& [name, entry] : manifest.items()) {
    // The entry is copied because the manifest is local and gone on return. Files of another
    // container are passed over silently, which is why the callers count the pages they saw.
    if (entry["container"] == container) files.push_back({name, entry, tdbtest::wide((dir / name).string())});
  }
  return files;
}

// The corpora with per-page records in their manifests: hashes, names,
// checksum states, streams and the Catalog's names and times.
class CorpusRecords : public Records, public testing::WithParamInterface<tdbtest::CorpusFolder> {};

TEST_F(Records, Crc64AgreesWithABitwiseCrcAtEveryChunkBoundary) {
  std::vector<uint8_t> bytes(5000);
  // With i * 7 alone the bytes would repeat every 256; the shifted term makes bytes 256 apart
  // differ by 8, so reading from a wrong chunk meets different data.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
  // The reference gets all ones while the code under test gets its own constant, so this also pins
  // the value of kHeaderSeed.
  EXPECT_EQ(crc64::update(crc64::kHeaderSeed, bytes.data(), 48), laterwriter::crc64(~0ULL, bytes.data(), 48));
  // Eight bytes at a time, then the rest: every length about a few words, from every alignment.
  for (size_t start = 0; start < 8; ++start) {
    // Sizes up to 40 pair zero to five whole words with the possible tails: 29 bytes, for example,
    // are three words and 5 bytes over.
    for (size_t size = 0; size <= 40; ++size) {
      EXPECT_EQ(crc64::update(0x0123456789ABCDEFULL, bytes.data() + start, size),
                laterwriter::crc64(0x0123456789ABCDEFULL, bytes.data() + start, size))
          << "start " << start << ", " << size << " bytes";
    }
  }
  // Sizes on both sides of 1,024, where the checksum turns to chunks, and then 1 to 5 and 400 to
  // 404 bytes beyond it. Size 0 covers an empty payload.
  for (size_t size : {0, 1, 1023, 1024, 1025, 1027, 1028, 1029, 1424, 1425, 1427, 1428, 4999}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> payload(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(crc64::dataChecksum(payload.data(), static_cast<uint32_t>(size)), laterwriter::dataChecksum(payload));
  }
}

// Two parallel lists in visiting order: pictures[i] tells whether the entry at offsets[i] holds a
// picture.
struct Visited {
  std::vector<uint32_t> offsets;
  std::vector<bool> pictures;
};

// Callers set *layout to null first, because it is examined after the visit whatever the status
// was.
Visited visitAll(HostFile file, const cachelayout::Layout** layout, int32_t* status) {
  Visited visited;
  // The lambda captures nothing, so it can serve as a plain function pointer; the list it fills
  // travels through the context argument.
  const CacheEntryVisitor visitor{&visited, [](void* context, uint32_t offset, bool picture) {
                                    auto* v = static_cast<Visited*>(context);
                                    v->offsets.push_back(offset);
                                    v->pictures.push_back(picture);
                                  }};
  uint32_t version = 0;
  *status = visitCacheEntries(file, visitor, &version, layout);
  // ADD_FAILURE rather than an ASSERT macro, which would need a function returning void.
  if (*layout != nullptr && (*layout)->version != version) ADD_FAILURE() << "version " << version << " read as another";
  return visited;
}

// A run of bytes in memory, as a scan reads a disk image.
struct MemoryBytes {
  // Borrowed, not owned: the vector must outlive the scan.
  const std::vector<uint8_t>* bytes;
  static uint32_t read(void* context, uint64_t offset, uint8_t* buffer, uint32_t count) {
    const std::vector<uint8_t>& all = *static_cast<MemoryBytes*>(context)->bytes;
    // Must come before the subtraction below, which would wrap for an offset past the end and make
    // the copy run out of the vector.
    if (offset >= all.size()) return 0;
    // The minimum is taken in 64 bits and only then narrowed. With 10 bytes left and 48 asked for,
    // the reader gets 10, the short read that marks the end.
    const uint32_t got = static_cast<uint32_t>(std::min<uint64_t>(count, all.size() - offset));
    std::memcpy(buffer, all.data() + offset, got);
    return got;
  }
};

// The scan finds a header at every offset a signature can start at within a
// block of starts, across the scan's windows and at the end of the bytes,
// among bytes full of near misses ("CMM", "CCMMM" whose checksum fails,
// "MMMC"), and nothing else.
TEST_F(Records, ScanFindsEveryHeaderWhereverItStarts) {
  laterwriter::File file;
  laterwriter::Entry entry;
  entry.payload = pictures::makeJpeg(4, 4, false);
  file.entries.push_back(entry);
  const std::vector<uint8_t> written = laterwriter::write(file);
  const uint32_t at = laterwriter::entryOffset(file, 0);
  // Only the header is copied, without its name or payload, so an entry has to be recognised by
  // its header alone.
  const std::vector<uint8_t> header(written.begin() + at, written.begin() + at + laterwriter::entryHeaderSize(file.version));

  std::vector<uint8_t> bytes(3 * kScanWindowBytes + 5000);
  const char* misses = "CMM.CCMMMxMMMC.CMMCM";
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(misses[i % std::strlen(misses)]);
  std::vector<uint64_t> placed;
  // The filler text is 20 characters long and 1000 is a multiple of both 20 and 8, so residue 3
  // lands at 3003, which leaves 3 in either. The headers thus start at each phase of the filler
  // and at each alignment to 8 bytes.
  for (uint64_t residue = 0; residue < 20; ++residue) placed.push_back(1000 * residue + residue);
  // The second of these leaves three bytes before the window boundary and the rest after it. It
  // lies 57 bytes past the first, so a header longer than that would be overwritten by the next
  // copy.
  for (const uint64_t near : {kScanWindowBytes - 60u, kScanWindowBytes - 3u, 2u * kScanWindowBytes + 1u}) {
    placed.push_back(near);
  }
  // The last header ends on the last byte, so a scan that wants anything beyond a whole header
  // misses it.
  placed.push_back(bytes.size() - header.size());
  for (const uint64_t offset : placed) std::copy(header.begin(), header.end(), bytes.begin() + static_cast<ptrdiff_t>(offset));

  MemoryBytes source{&bytes};
  const cachelayout::Layout* layouts[] = {&cachelayout::layoutFor(file.version)};
  std::vector<uint64_t> found;
  const FoundEntryVisitor visitor{&found, [](void* context, const FoundEntry& entry) {
                                    static_cast<std::vector<uint64_t>*>(context)->push_back(entry.offset);
                                  }};
  ASSERT_EQ(scanForEntries({&source, MemoryBytes::read}, 0, bytes.size(), layouts, 1, visitor), STATUS_OK);
  // Compares order as well as content, so `placed` has to stay ascending; a missed header, a false
  // hit or one reported twice fails here.
  EXPECT_EQ(found, placed);
}

TEST_F(Records, CacheEntriesOfALaterLayout) {
  laterwriter::File file;
  file.version = 21;
  laterwriter::Entry png;
  png.hash = 0x00ab00cd00ef0012;
  png.payload = pictures::makePng(30, 20, 3);
  // Shifts the payload by two bytes, so a reader that ignores padding computes a wrong payload
  // offset below.
  png.padding = 2;
  laterwriter::Entry bmp;
  bmp.hash = 0x7;
  bmp.name = u"::{645FF040-5081-101B-9F08-00AA002F954E}";
  bmp.payload = pictures::makeBmp(40, 30, 24);  // beyond 1,024 bytes: the chunked data checksum
  bmp.badDataChecksum = true;
  laterwriter::Entry none;
  none.hash = 0x99;
  none.badHeaderChecksum = true;
  // The entry without data sits between the two pictures, to show that the visit steps over it and
  // still reaches the last one.
  file.entries = {png, none, bmp};
  TempFile written(laterwriter::write(file));
  OpenFile handle(written.name());

  const cachelayout::Layout* layout = nullptr;
  int32_t status = 0;
  const Visited visited = visitAll(handle.handle(), &layout, &status);
  // These stop the test at once, since the layout is dereferenced and the offsets are indexed from
  // here on.
  ASSERT_EQ(status, STATUS_OK);
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->version, 21u);
  ASSERT_EQ(visited.offsets.size(), 3u) << "the free block lies past the first free byte";
  EXPECT_EQ(visited.pictures, (std::vector<bool>{true, false, true}));

  CacheEntryRecord record;
  ASSERT_EQ(readCacheEntryRecord(handle.handle(), *layout, visited.offsets[0], &record), STATUS_OK);
  EXPECT_EQ(record.entryOffset, 24u);
  EXPECT_EQ(record.entrySize, laterwriter::entryOffset(file, 1) - 24);
  EXPECT_EQ(record.hash, 0x00ab00cd00ef0012u);
  // No name was set for this entry; the expected one is its hash in hex without the leading zeros,
  // 14 digits and so 28 bytes.
  EXPECT_EQ(narrow(record.name, record.nameUnits), "ab00cd00ef0012");
  EXPECT_EQ(record.storedSize, png.payload.size());
  // File header, entry header, 28 bytes of name and 2 of padding: the payload starts at 102.
  EXPECT_EQ(record.payloadOffset, 24u + 48 + 28 + 2);
  EXPECT_TRUE(record.payloadInside);
  EXPECT_EQ(record.payloadFormat, FORMAT_PNG);
  EXPECT_TRUE(record.headerChecksum.ok());
  EXPECT_TRUE(record.dataChecksum.ok());

  ASSERT_EQ(readCacheEntryRecord(handle.handle(), *layout, visited.offsets[1], &record), STATUS_OK);
  EXPECT_EQ(record.storedSize, 0u);
  EXPECT_FALSE(record.headerChecksum.ok());
  EXPECT_TRUE(record.dataChecksum.ok()) << "no data: stored and computed 0";

  ASSERT_EQ(readCacheEntryRecord(handle.handle(), *layout, visited.offsets[2], &record), STATUS_OK);
  EXPECT_EQ(narrow(record.name, record.nameUnits), "::{645FF040-5081-101B-9F08-00AA002F954E}");
  EXPECT_EQ(record.payloadFormat, FORMAT_BMP);
  EXPECT_TRUE(record.headerChecksum.ok());
  EXPECT_FALSE(record.dataChecksum.ok());
  // The writer spoils a checksum by inverting it, so this also proves that the computed value is
  // right, not merely different.
  EXPECT_EQ(record.dataChecksum.stored, ~record.dataChecksum.computed);
}

TEST_F(Records, PayloadOutsideItsEntryIsReportedNotRead) {
  laterwriter::File file;
  laterwriter::Entry entry;
  entry.payload = pictures::makePng(4, 4, 3);
  // The header claims 65,536 bytes while the entry keeps its true, much smaller size.
  entry.dataSize = 0x10000;
  file.entries = {entry};
  TempFile written(laterwriter::write(file));
  OpenFile handle(written.name());
  CacheEntryRecord record;
  // The layout and offset are given directly instead of coming from a visit, so they rely on the
  // writer's default version matching layout 32 and on the first entry starting at 24.
  ASSERT_EQ(readCacheEntryRecord(handle.handle(), cachelayout::layoutFor(32), 24, &record), STATUS_OK);
  EXPECT_FALSE(record.payloadInside);
  // A computed checksum of 0 shows that no payload bytes went into it, while the stated size is
  // still reported as found.
  EXPECT_EQ(record.dataChecksum.computed, 0u);
  EXPECT_EQ(record.storedSize, 0x10000u);
  // One byte further on there is no entry signature, so the read is refused.
  EXPECT_EQ(readCacheEntryRecord(handle.handle(), cachelayout::layoutFor(32), 25, &record), STATUS_BAD_FORMAT);
}

TEST_F(Records, OriginalLayoutKeepsThePayloadAtTheEntrysTail) {
  cachewriter::File cache;
  cachewriter::Entry entry;
  // Raw bytes rather than units: "ab" in UTF-16, low byte first.
  entry.identifier = {'a', 0, 'b', 0};
  entry.padding = 3;
  entry.payload = pictures::makeJpeg(8, 8, false);
  cache.entries = {entry};
  TempFile written(cachewriter::write(cache));
  OpenFile handle(written.name());
  CacheEntryRecord record;
  ASSERT_EQ(readCacheEntryRecord(handle.handle(), cachelayout::kVistaLayout, 24, &record), STATUS_OK);
  EXPECT_EQ(narrow(record.name, record.nameUnits), "ab");
  // Here the entry header takes 56 bytes: 24 + 56 + 4 of identifier + 3 of padding puts the
  // payload at 87.
  EXPECT_EQ(record.payloadOffset, 24u + 56 + 4 + 3);
  EXPECT_EQ(record.payloadFormat, FORMAT_JPEG);
  EXPECT_EQ(record.dataChecksum.computed, laterwriter::dataChecksum(entry.payload));
}

// Every page of every cache file of the corpus: the manifest's hash, name,
// offset and checksum states.
TEST_P(CorpusRecords, CacheEntriesMatchTheirManifests) {
  int pages = 0;
  for (const CorpusFile& file : corpusFiles(GetParam().dir, "cache")) {
    const nlohmann::json& entry = file.entry;
    if (entry["pages"] == 0) continue;
    SCOPED_TRACE(file.name);
    OpenFile handle(file.path.c_str());
    const cachelayout::Layout* layout = nullptr;
    int32_t status = 0;
    const Visited visited = visitAll(handle.handle(), &layout, &status);
    ASSERT_EQ(status, STATUS_OK);
    EXPECT_EQ(layout->version, entry["version"]);
    // Counts pictures only, while i counts entries. With pictures {true, false, true}, the entry
    // at i = 2 is checked against thumbs[1].
    size_t page = 0;
    for (size_t i = 0; i < visited.offsets.size(); ++i) {
      if (!visited.pictures[i]) continue;
      const nlohmann::json& want = entry["thumbs"][page++];
      CacheEntryRecord record;
      ASSERT_EQ(readCacheEntryRecord(handle.handle(), *layout, visited.offsets[i], &record), STATUS_OK);
      // Sixteen digits and the terminator. The zeros are kept here, so hash 0x7 is expected as
      // 0000000000000007, unlike in a name made from a hash.
      char hash[17];
      std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(record.hash));
      EXPECT_EQ(hash, want["hash"].get<std::string>());
      EXPECT_EQ(units(record.name, record.nameUnits), tdbtest::wide(want["name"].get<std::string>()));
      if (want.contains("offset")) {
        EXPECT_EQ(record.entryOffset, want["offset"]);
      }
      EXPECT_EQ(record.headerChecksum.ok(), want["header_crc_ok"].get<bool>());
      EXPECT_EQ(record.dataChecksum.ok(), want["data_crc_ok"].get<bool>());
      ++pages;
    }
    // Catches a visit that ended early, which the loop alone would accept.
    EXPECT_EQ(page, entry["thumbs"].size());
  }
  // Without this, a corpus with no cache files would pass having checked nothing.
  EXPECT_GT(pages, 0) << "no cache page in " << GetParam().dir;
}

// A Catalog record copied out of the visit, whose name it only points to.
struct KeptCatalogRecord {
  uint64_t modified = 0;
  filtertest::WideString name;
  bool nameCut = false;
};

struct Listed {
  std::vector<ElementRecord> elements;
  std::map<uint32_t, KeptCatalogRecord> catalog;
};

void keepCatalogRecord(void* c, const CatalogRecord& r) {
  // Creates the record or finds an earlier one of the same index. A later duplicate replaces the
  // earlier, which is why the name is cleared before units are appended.
  KeptCatalogRecord& kept = static_cast<Listed*>(c)->catalog[r.thumbnailIndex];
  kept.modified = r.modified;
  kept.name.clear();
  for (uint32_t i = 0; i < r.nameUnits; ++i) kept.name.push_back(catalogNameUnit(r, i));
  kept.nameCut = r.nameCut;
}

// What was listed before a failure stays in `listed`, so a caller can check the status and the
// partial result together.
int32_t list(const WideChar* name, Listed* listed) {
  const CompoundListingVisitor visitor{
      listed, [](void* c, const ElementRecord& r) { static_cast<Listed*>(c)->elements.push_back(r); },
      keepCatalogRecord};
  return listCompoundFile(name, visitor);
}

TEST_F(Records, CompoundElementsWithTheirStylesAndTheCatalog) {
  const std::vector<uint8_t> jpeg = pictures::makeJpeg(8, 8, false);
  std::vector<uint8_t> shortVista = filtertest::vistaStream(pictures::makePng(3, 3, 3));
  // The cut comes after the header was written, so the stated size no longer matches; the
  // picture's first bytes are intact and its format can still be told.
  shortVista.resize(shortVista.size() - 5);  // its header states 5 bytes more than it holds
  // Index 7 has no stream of its own: Catalog records are listed whether or not their thumbnail
  // exists.
  TempFile file(cfbwriter::write({cfbwriter::stream(u"1", cfbwriter::thumbnailStream(1, jpeg)),
                                  cfbwriter::stream(u"2", shortVista),
                                  cfbwriter::stream(u"Catalog", cfbwriter::catalogStream({{1, u"holiday.jpg"}, {7, u"gone.png"}})),
                                  cfbwriter::storage(u"Z", {})}));
  Listed listed;
  ASSERT_EQ(list(file.name(), &listed), STATUS_OK);
  // Shorter names come first in a compound file's order: 1, 2, Z, Catalog.
  ASSERT_EQ(listed.elements.size(), 4u);
  const ElementRecord& xp = listed.elements[0];
  EXPECT_EQ(xp.position, 1u);
  EXPECT_EQ(narrow(xp.name, xp.nameUnits), "1");
  EXPECT_EQ(xp.style, StreamStyle::xp);
  EXPECT_EQ(xp.size, jpeg.size() + 12);
  EXPECT_TRUE(xp.statedSizeFits);
  EXPECT_EQ(xp.payloadFormat, FORMAT_JPEG);
  const ElementRecord& vista = listed.elements[1];
  EXPECT_EQ(vista.style, StreamStyle::vista);
  EXPECT_FALSE(vista.statedSizeFits);
  EXPECT_EQ(vista.payloadFormat, FORMAT_PNG);
  EXPECT_FALSE(listed.elements[2].isStream);
  EXPECT_EQ(narrow(listed.elements[3].name, listed.elements[3].nameUnits), "Catalog");
  EXPECT_EQ(listed.elements[3].style, StreamStyle::none);

  ASSERT_EQ(listed.catalog.size(), 2u);
  EXPECT_EQ(listed.catalog[1].name, tdbtest::wide("holiday.jpg"));
  EXPECT_EQ(listed.catalog[7].modified, 0x01C95767D5E8A007u);
  char text[kUtcTextSize];
  // Read as a FILETIME, the value checked above falls 0.88 seconds after 05:59:43; the expected
  // text has whole seconds, with the fraction dropped and not rounded up.
  filetimeToUtcText(listed.catalog[1].modified, text);
  EXPECT_STREQ(text, "2008-12-06T05:59:43Z");
}

TEST_F(Records, DamagedCatalogKeepsTheRecordsBeforeTheDamage) {
  std::vector<uint8_t> catalog = cfbwriter::catalogStream({{1, u"a.jpg"}, {2, u"b.jpg"}});
  // 16 bytes of Catalog header and 30 of the first record lead to the low byte of the second
  // record's length. A longer first name would move it.
  catalog[16 + 30] = 0xFF;  // the second record's length reaches past the stream
  Listed listed;
  const CatalogVisitor visitor{&listed, keepCatalogRecord};
  // The status reports the damage, yet the first record has already reached the visitor.
  EXPECT_EQ(readCatalog(catalog.data(), static_cast<uint32_t>(catalog.size()), visitor), STATUS_BAD_FORMAT);
  EXPECT_EQ(listed.catalog.size(), 1u);
  // Ten bytes are too few even for the Catalog's header.
  EXPECT_EQ(readCatalog(catalog.data(), 10, visitor), STATUS_BAD_FORMAT);
}

TEST_F(Records, XpStreamNamesAreIndicesWrittenBackwards) {
  // Expected values are signed and 64 bits wide so that -1 can mean "not an index" beside the full
  // range of indices. "21" reads backwards as 12, and "001" as 100.
  const std::vector<std::pair<std::u16string, int64_t>> cases = {
      {u"1", 1}, {u"9", 9}, {u"01", 10}, {u"11", 11}, {u"21", 12}, {u"001", 100}, {u"987654321", 123456789},
      {u"0", 0}, {u"Catalog", -1}, {u"", -1}, {u"1a", -1}, {u"1234567890", -1}, {u"256_9ecdee423a07ae4", -1},
      // 1 only with its zeros dropped: no index's digits reversed.
      {u"10", -1}, {u"100", -1}, {u"010", -1}};
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    uint32_t index = 0;
    const bool known = thumbnailIndexOfStreamName(reinterpret_cast<const WideChar*>(name.c_str()), &index);
    EXPECT_EQ(known, expected >= 0);
    if (known) {
      EXPECT_EQ(index, static_cast<uint32_t>(expected));
    }
  }
}

// Every compound page of the corpus: its stream, and for XP files the
// Catalog's original name and time.
TEST_P(CorpusRecords, StreamsMatchTheirManifests) {
  int pages = 0;
  for (const CorpusFile& file : corpusFiles(GetParam().dir, "compound")) {
    const nlohmann::json& entry = file.entry;
    SCOPED_TRACE(file.name);
    Listed listed;
    ASSERT_EQ(list(file.path.c_str(), &listed), STATUS_OK);
    // Has to hold before elements[i] is used below. The enumeration also counts elements that are
    // no thumbnails, such as the Catalog; the thumbs are matched by position and so must come
    // first.
    ASSERT_EQ(listed.elements.size(), entry["enumeration"].size());
    for (size_t i = 0; i < entry["thumbs"].size(); ++i) {
      const nlohmann::json& want = entry["thumbs"][i];
      const ElementRecord& element = listed.elements[i];
      EXPECT_EQ(narrow(element.name, element.nameUnits), want["stream"].get<std::string>());
      EXPECT_TRUE(element.statedSizeFits);
      ++pages;
      if (!want.contains("original")) continue;
      uint32_t index = 0;
      ASSERT_TRUE(thumbnailIndexOfStreamName(element.name, &index));
      // Checked before the lookup, because operator[] would add an empty record for a missing
      // index and hide the real failure.
      ASSERT_EQ(listed.catalog.count(index), 1u);
      const KeptCatalogRecord& record = listed.catalog[index];
      EXPECT_EQ(record.name, tdbtest::wide(want["original"].get<std::string>()));
      char text[kUtcTextSize];
      filetimeToUtcText(record.modified, text);
      EXPECT_EQ(text, want["time"].get<std::string>());
    }
  }
  EXPECT_GT(pages, 0) << "no compound page in " << GetParam().dir;
}

// Both corpus tests run once per folder, and each demands at least one page, so a folder added
// here needs cache files as well as compound files.
INSTANTIATE_TEST_SUITE_P(Corpora, CorpusRecords,
                         testing::ValuesIn(tdbtest::corpusFolders({tdbtest::Corpus::later, tdbtest::Corpus::windows})),
                         tdbtest::corpusCaseName);

}  // namespace
