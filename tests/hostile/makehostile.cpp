// Writes the hostile inputs of tests/hostile/files: small files whose fields
// claim far more work than they hold, and files whose names are made to
// overwrite pages, act on a terminal or a spreadsheet, or fold alike. The files are checked in; this
// program says how each was made and makes them again:
//   make_hostile tests/hostile/files
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cachewriter.h"
#include "cfbwriter.h"
#include "laterwriter.h"
#include "pictures.h"

namespace {

using Bytes = std::vector<uint8_t>;

void putBe32(Bytes& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void pngChunk(Bytes& png, const char* type, const Bytes& body) {
  putBe32(png, static_cast<uint32_t>(body.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  png.insert(png.end(), typed.begin(), typed.end());
  putBe32(png, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A valid RGB PNG of black rows: deflate shrinks them a thousandfold.
Bytes blackPng(uint32_t width, uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  putBe32(header, width);
  putBe32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  pngChunk(png, "IHDR", header);
  const Bytes raw(static_cast<size_t>(height) * (width * 3 + 1), 0);
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  packed.resize(packedSize);
  pngChunk(png, "IDAT", packed);
  pngChunk(png, "IEND", {});
  return png;
}

// A progressive grey JPEG of one flat shade whose last scan (an AC scan that
// codes one end-of-band run over the whole picture) is repeated until the
// picture has `scans` scans. Every copy is a pass over every block.
Bytes manyScanJpeg(int width, int height, int scans) {
  const Bytes grey(static_cast<size_t>(width) * height, 0x80);
  tjhandle encoder = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  if (tjCompress2(encoder, grey.data(), width, width, height, TJPF_GRAY, &out, &outSize, TJSAMP_GRAY, 50,
                  TJFLAG_PROGRESSIVE) != 0) {
    throw std::runtime_error(tjGetErrorStr2(encoder));
  }
  Bytes jpeg(out, out + outSize);
  tjFree(out);
  tjDestroy(encoder);
  // The last scan runs from its SOS marker to the EOI marker.
  size_t lastScan = 0;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) lastScan = i;
  }
  const size_t end = jpeg.size() - 2;
  const Bytes scan(jpeg.begin() + static_cast<long>(lastScan), jpeg.begin() + static_cast<long>(end));
  int have = 0;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) have += jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA;
  Bytes result(jpeg.begin(), jpeg.begin() + static_cast<long>(end));
  for (int i = have; i < scans; ++i) result.insert(result.end(), scan.begin(), scan.end());
  result.insert(result.end(), {0xFF, 0xD9});
  return result;
}

Bytes cacheOf(const std::vector<Bytes>& payloads, uint32_t claimedEntries = 0) {
  cachewriter::File cache;
  for (const Bytes& payload : payloads) {
    cachewriter::Entry entry;
    entry.identifier.assign(8, 'h');
    entry.payload = payload;
    cache.entries.push_back(entry);
  }
  if (claimedEntries != 0) cache.entryCount = claimedEntries;
  return cachewriter::write(cache);
}

// Windows 10 entries of small BMP pictures, hashes 1, 2, ...
std::vector<laterwriter::Entry> laterPictures(size_t count) {
  std::vector<laterwriter::Entry> entries;
  for (size_t i = 0; i < count; ++i) {
    laterwriter::Entry entry;
    entry.hash = i + 1;
    entry.payload = pictures::makeBmp(4, 3, 24);
    entry.width = 4;
    entry.height = 3;
    entries.push_back(entry);
  }
  return entries;
}

// The original layout's checksums, which cachewriter leaves at 0: the data
// checksum of each entry's tail, then the header checksum over the 48 bytes
// before it.
void checksumVistaEntries(Bytes& bytes, const cachewriter::File& file) {
  for (size_t i = 0; i < file.entries.size(); ++i) {
    const uint32_t at = cachewriter::entryOffset(file, i);
    const Bytes& payload = file.entries[i].payload;
    const uint64_t data = laterwriter::dataChecksum(payload);
    for (int b = 0; b < 8; ++b) bytes[at + 40 + b] = static_cast<uint8_t>(data >> (8 * b));
    const uint64_t header = laterwriter::crc64(~0ULL, bytes.data() + at, 48);
    for (int b = 0; b < 8; ++b) bytes[at + 48 + b] = static_cast<uint8_t>(header >> (8 * b));
  }
}

// The 12-byte header of an XP thumbnail stream (index 1), then the picture.
Bytes xpStream(const Bytes& jpeg) { return cfbwriter::thumbnailStream(1, jpeg); }

// Writes the files whose structure hides sound entries or streams, or cuts
// what it shows.
void writeDamage(const std::filesystem::path& dir) {
  // Windows 7: a sound picture, an entry whose size field says 16 (its
  // checksum holds), then five sound pictures the walk never reaches.
  {
    laterwriter::File file;
    file.version = 21;
    file.entries = laterPictures(7);
    file.entries[1].entrySize = 16;
    Bytes bytes = laterwriter::write(file);
    cachewriter::save(dir / "cache-v21-entry-size-16.db", bytes);
  }
  // Windows Vista: a count of 1 over six sound entries.
  {
    cachewriter::File file;
    for (int i = 0; i < 6; ++i) {
      cachewriter::Entry entry;
      entry.identifier.assign(8, static_cast<uint8_t>('a' + i));
      entry.payload = pictures::makeBmp(3, 2, 24);
      file.entries.push_back(entry);
    }
    file.entryCount = 1;
    Bytes bytes = cachewriter::write(file);
    checksumVistaEntries(bytes, file);
    cachewriter::save(dir / "cache-v20-count-1-of-6.db", bytes);
  }
  // Windows 10: an entry whose size wraps the walk past 4 GiB, then four.
  {
    laterwriter::File file;
    file.entries = laterPictures(6);
    file.entries[1].entrySize = 0xFFFFFF00;
    cachewriter::save(dir / "cache-v32-entry-size-wraps.db", laterwriter::write(file));
  }
  // Windows 10: the first-entry field points past the end of the file.
  {
    laterwriter::File file;
    file.entries = laterPictures(4);
    Bytes bytes = laterwriter::write(file);
    cachewriter::putU32(bytes, 16, 0x00100000);
    cachewriter::putU32(bytes, 20, 0x00100000);
    cachewriter::save(dir / "cache-v32-first-entry-past-end.db", bytes);
  }
  // Windows 10: twelve pictures, the third's signature damaged by one byte.
  {
    laterwriter::File file;
    file.entries = laterPictures(12);
    Bytes bytes = laterwriter::write(file);
    bytes[laterwriter::entryOffset(file, 2) + 3] = 'X';
    cachewriter::save(dir / "cache-v32-damaged-signature.db", bytes);
  }
  // Windows 10: 200 entries whose payloads are no picture and which claim
  // 3340 x 3340 pixels, more than the largest thumbnail Windows keeps.
  {
    laterwriter::File file;
    for (uint64_t hash = 1; hash <= 200; ++hash) {
      laterwriter::Entry entry;
      entry.hash = hash;
      entry.payload.assign(16, 0x5A);
      entry.width = 3340;
      entry.height = 3340;
      file.entries.push_back(entry);
    }
    cachewriter::save(dir / "cache-v32-200-white-3340.db", laterwriter::write(file));
  }
  // Windows 10: an entry named by 300 units, cut to 256 when read.
  {
    laterwriter::File file;
    file.entries = laterPictures(1);
    file.entries[0].name = std::u16string(300, u'n');
    cachewriter::save(dir / "cache-v32-name-300-units.db", laterwriter::write(file));
  }

  const Bytes jpeg = pictures::makeJpeg(8, 8, false);
  // Eight XP thumbnails and their Catalog, the file cut in half.
  {
    std::vector<cfbwriter::Element> elements;
    std::vector<std::pair<uint32_t, std::u16string>> names;
    for (uint32_t i = 1; i <= 8; ++i) {
      Bytes stream = xpStream(pictures::makeJpeg(40, 40, false));
      elements.push_back(cfbwriter::stream(std::u16string(1, static_cast<char16_t>(u'0' + i)), stream));
      names.push_back({i, u"picture" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".jpg"});
    }
    elements.push_back(cfbwriter::stream(u"Catalog", cfbwriter::catalogStream(names)));
    cfbwriter::Options options;
    options.useMiniStream = false;
    Bytes bytes = cfbwriter::build(elements, options).bytes;
    bytes.resize(bytes.size() / 2);
    cfbwriter::save(dir / "thumbs-cut-in-half.db", bytes);
  }
  // A JPEG stream without a header before two thumbnails: no page shows it.
  cfbwriter::save(dir / "thumbs-headerless-picture.db",
                  cfbwriter::write({cfbwriter::stream(u"1", jpeg), cfbwriter::stream(u"2", xpStream(jpeg)),
                                    cfbwriter::stream(u"3", xpStream(jpeg)),
                                    cfbwriter::stream(u"Catalog", cfbwriter::catalogStream(
                                                                      {{1, u"a.jpg"}, {2, u"b.jpg"}, {3, u"c.jpg"}}))}));
  // Two streams named 1.
  cfbwriter::save(dir / "thumbs-two-streams-named-1.db",
                  cfbwriter::write({cfbwriter::stream(u"1", xpStream(jpeg)), cfbwriter::stream(u"1", xpStream(jpeg)),
                                    cfbwriter::stream(u"Catalog", cfbwriter::catalogStream({{1, u"a.jpg"}}))}));
  // A stream "catalog" beside the Catalog, whose names differ.
  cfbwriter::save(dir / "thumbs-catalog-and-lowercase-catalog.db",
                  cfbwriter::write({cfbwriter::stream(u"1", xpStream(jpeg)),
                                    cfbwriter::stream(u"catalog", cfbwriter::catalogStream({{1, u"forged.jpg"}})),
                                    cfbwriter::stream(u"Catalog", cfbwriter::catalogStream({{1, u"real.jpg"}}))}));
  // Streams 10 and 100, which are thumbnail 1 only with their zeros dropped.
  cfbwriter::save(dir / "thumbs-streams-10-and-100.db",
                  cfbwriter::write({cfbwriter::stream(u"10", xpStream(jpeg)), cfbwriter::stream(u"100", xpStream(jpeg)),
                                    cfbwriter::stream(u"Catalog", cfbwriter::catalogStream({{1, u"one.jpg"}}))}));
  // Catalog names past 260 units and with text after a terminator.
  {
    const std::u16string hidden = std::u16string(u"shown.jpg") + u'\0' + u"hidden.exe";
    cfbwriter::save(dir / "thumbs-catalog-hidden-and-long-names.db",
                    cfbwriter::write({cfbwriter::stream(u"1", xpStream(jpeg)), cfbwriter::stream(u"2", xpStream(jpeg)),
                                      cfbwriter::stream(u"Catalog", cfbwriter::catalogStream(
                                                                        {{1, hidden}, {2, std::u16string(300, u'l')}}))}));
  }
  // A Catalog of 60,000 records that no stream holds.
  {
    std::vector<std::pair<uint32_t, std::u16string>> names;
    for (uint32_t i = 2; i < 60002; ++i) names.push_back({i, u"x"});
    names.push_back({1, u"a.jpg"});
    cfbwriter::save(dir / "thumbs-catalog-60000-orphans.db",
                    cfbwriter::write({cfbwriter::stream(u"1", xpStream(jpeg)),
                                      cfbwriter::stream(u"Catalog", cfbwriter::catalogStream(names))}));
  }
}

// A Windows 10 cache of one small PNG page per name, the pictures told
// apart by their width.
Bytes namedCache(const std::vector<std::u16string>& names) {
  laterwriter::File file;
  uint32_t width = 2;
  for (const std::u16string& name : names) {
    laterwriter::Entry entry;
    entry.hash = 0x1000 + width;
    entry.name = name;
    entry.payload = pictures::makePng(width, 2, 3);
    entry.width = width++;
    entry.height = 2;
    file.entries.push_back(entry);
  }
  return laterwriter::write(file);
}

// An XP Thumbs.db of one stream per Catalog name, streams 1, 2, ... in
// Catalog order, the pictures told apart by their width; `orphans` are
// Catalog records without a stream, numbered from 90.
Bytes namedThumbs(const std::vector<std::u16string>& names, const std::vector<std::u16string>& orphans = {}) {
  std::vector<cfbwriter::Element> elements;
  std::vector<std::pair<uint32_t, std::u16string>> catalog;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string digits = std::to_string(i + 1);
    const std::u16string stream(digits.rbegin(), digits.rend());
    elements.push_back(cfbwriter::stream(stream, cfbwriter::thumbnailStream(1, pictures::makeJpeg(static_cast<int>(8 + i), 8, false))));
    catalog.emplace_back(static_cast<uint32_t>(i + 1), names[i]);
  }
  for (size_t i = 0; i < orphans.size(); ++i) catalog.emplace_back(static_cast<uint32_t>(90 + i), orphans[i]);
  elements.push_back(cfbwriter::stream(u"Catalog", cfbwriter::catalogStream(catalog)));
  return cfbwriter::write(elements);
}

void writeNamedFiles(const std::filesystem::path& dir) {
  // Page 3 wants the name page 1 has, made unique as page 2 is named.
  cfbwriter::save(dir / "thumbs-catalog-names-collide.db", namedThumbs({u"x.jpg", u"x-0003.jpg", u"x.jpg"}));

  // Names that set the terminal's title, clear it, start a line of their
  // own, show text backwards and open an 8-bit control sequence.
  cachewriter::save(dir / "cache-names-forge-terminal.db",
                    namedCache({u"\x1b]0;owned\x07\x1b[2J\x1b[H", u"a\nthumbcache_96.db: thumbnail cache, format 338, 0 pages",
                                u"\u202egpj.exe", u"\u009b31mred"}));

  // A stream whose header states more than it holds (a real problem), and a
  // Catalog record without a stream whose name would erase that line and
  // print a clean verdict in its place.
  {
    Bytes cut = cfbwriter::thumbnailStream(1, pictures::makeJpeg(8, 8, false));
    cut.resize(cut.size() - 3);
    const auto catalog = cfbwriter::catalogStream(
        {{1, u"a.jpg"}, {9, u"\x1b[1A\x1b[2K\revidence.db: 1 stream checked, 0 problems\x1b[8m"}});
    cfbwriter::save(dir / "thumbs-orphan-forges-verify.db",
                    cfbwriter::write({cfbwriter::stream(u"1", cut), cfbwriter::stream(u"Catalog", catalog)}));
  }

  // Names a spreadsheet would run as formulas, and one that is a number.
  cachewriter::save(dir / "cache-names-csv-formulas.db",
                    namedCache({u"=HYPERLINK(\"http://example.invalid\",\"x\")", u"+1+1", u"-2+3", u"@SUM(A1)",
                                u"\tTAB", u"\rCR", u"-5"}));

  // Six names outside ASCII, each its own file on every system.
  cfbwriter::save(dir / "thumbs-catalog-non-ascii.db",
                  namedThumbs({u"caf\u00e9.jpg", u"na\u00efve.png", u"\u65e5\u672c\u8a9e.jpg",
                               u"\u0395\u03bb\u03bb\u03ac\u03b4\u03b1.jpg", u"\u00fcber.bmp", u"\U0001F600.jpg"}));

  // Two pairs of names that differ only in case outside ASCII: Armenian
  // capital and small Ayb, and the Kelvin sign, which folds to "k".
  cfbwriter::save(dir / "thumbs-catalog-case-folded.db",
                  namedThumbs({u"\u0531.jpg", u"\u0561.jpg", u"\u212a.jpg", u"k.jpg"}));

  // Entry names with a zero unit inside, longer than tdb reads, and with an
  // unpaired surrogate (no valid UTF-16).
  cachewriter::save(dir / "cache-names-cut.db",
                    namedCache({std::u16string(u"shown\0hidden", 12), std::u16string(300, u'n'), u"odd\xD800name"}));

  // The same in a Catalog: a name cut by a zero unit inside it, one longer
  // than the 260 units of a path (read whole), one with an unpaired
  // surrogate.
  cfbwriter::save(dir / "thumbs-catalog-names-cut.db",
                  namedThumbs({std::u16string(u"shown\0hidden.jpg", 16), std::u16string(300, u'n') + u".jpg",
                               u"odd\xD800.jpg"}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_hostile DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  try {
    // Ten small pages under a header that claims 0x03FFFFFF entry slots.
    std::vector<Bytes> pages(10, pictures::makeBmp(1, 1, 24));
    Bytes cache = cacheOf(pages, 0x03FFFFFF);
    cachewriter::save(dir / "cache-claims-64m-entries.db", cache);

    // A stream of 5,000 bytes in regular sectors whose directory entry says
    // 0x0FFFFFFF bytes.
    Bytes jpeg = pictures::makeJpeg(40, 30, false);
    Bytes stream = cfbwriter::thumbnailStream(1, jpeg);
    stream.resize(5000, 0);
    cfbwriter::Built thumbs = cfbwriter::build({cfbwriter::stream(u"1", stream)});
    cfbwriter::setEntryField(thumbs, cfbwriter::entryId(thumbs, u"1"), cfbwriter::EntryField::SizeLow, 0x0FFFFFFF);
    cfbwriter::save(dir / "thumbs-stream-claims-256mib.db", thumbs.bytes);

    // One page: a progressive JPEG of 1,000 scans over 4096 x 2048 pixels.
    cachewriter::save(dir / "cache-jpeg-1000-scans.db", cacheOf({manyScanJpeg(4096, 2048, 1000)}));

    // The same picture in a Thumbs.db stream.
    const Bytes manyScans = manyScanJpeg(4096, 2048, 1000);
    cfbwriter::save(dir / "thumbs-jpeg-1000-scans.db",
                    cfbwriter::write({cfbwriter::stream(u"1", cfbwriter::thumbnailStream(1, manyScans))}));

    // One page: a PNG of 8192 x 4096 RGB pixels (96 MiB) in 100 KB.
    cachewriter::save(dir / "cache-png-96mib-of-pixels.db", cacheOf({blackPng(8192, 4096)}));

    // 63 pages of the original layout, each of 120 bytes that are no picture
    // and a name size that makes the region after the name, taken in 32-bit
    // arithmetic, 256 MiB long.
    {
      constexpr uint32_t k256MiB = 256u << 20;
      cachewriter::File claims;
      for (int i = 0; i < 63; ++i) {
        cachewriter::Entry entry;
        entry.payload.assign(120, 0x47);
        const uint32_t entrySize = cachewriter::kEntryHeaderSize + static_cast<uint32_t>(entry.payload.size());
        entry.identifierSize = entrySize - k256MiB - cachewriter::kEntryHeaderSize;
        claims.entries.push_back(entry);
      }
      cachewriter::save(dir / "cache-v20-region-claims-256mib.db", cachewriter::write(claims));
    }

    // A Windows 10 cache whose last entry claims 256 MiB and a payload of
    // 256 MiB inside it, past the end of the file.
    {
      laterwriter::File file;
      for (uint64_t hash = 1; hash <= 3; ++hash) {
        laterwriter::Entry entry;
        entry.hash = hash;
        entry.payload = pictures::makeBmp(2, 2, 32);
        entry.width = 2;
        entry.height = 2;
        file.entries.push_back(entry);
      }
      laterwriter::Entry claim = file.entries.back();
      claim.hash = 4;
      claim.entrySize = (256u << 20) + 4096;
      claim.dataSize = 256u << 20;
      file.entries.push_back(claim);
      file.freeBlockSize = 0;
      file.firstFree = 0xFFFFFFF0;
      cachewriter::save(dir / "cache-v32-payload-claims-256mib.db", laterwriter::write(file));
    }
    writeDamage(dir);
    writeNamedFiles(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_hostile: %s\n", e.what());
    return 1;
  }
  return 0;
}
