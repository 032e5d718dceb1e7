#include "carveimage.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "cfbwriter.h"
#include "laterwriter.h"
#include "pictures.h"

namespace carveimage {
namespace {

using Bytes = std::vector<uint8_t>;

// splitmix64: the same image from the same seed on every machine.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [low, high].
  uint64_t between(uint64_t low, uint64_t high) { return low + next() % (high - low + 1); }
  void fill(uint8_t* bytes, size_t size) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      const uint64_t word = next();
      for (int b = 0; b < 8; ++b) bytes[i + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    for (; i < size; ++i) bytes[i] = static_cast<uint8_t>(next());
  }

 private:
  uint64_t state_;
};

uint32_t u32(const Bytes& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}
uint64_t u64(const Bytes& bytes, size_t at) {
  return u32(bytes, at) | uint64_t{u32(bytes, at + 4)} << 32;
}
void putU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A run of real bytes to lay down, with what lies in it, offsets from its start.
struct Piece {
  Bytes bytes;
  bool aligned = false;  // at a 512-byte boundary of the image
  std::vector<Entry> entries;
  std::vector<Compound> compounds;
  std::vector<Fragment> fragments;
  std::vector<Index> indexes;
  uint64_t thumbnails = 0;
  std::vector<Picture> pictures;
};

// An entry as a cache's own walk finds it.
struct CacheEntry {
  size_t offset;
  size_t headerSize;
  size_t payloadEnd;
  size_t payloadSize;
  uint64_t hash;
  bool picture;
};

// The used part of a cache (to its first free byte) and its entries, walked
// by the fields of versions 20, 21 and 32; a version 20 entry's payload is
// its last bytes.
std::vector<CacheEntry> walkCache(Bytes& bytes) {
  const uint32_t version = u32(bytes, 4);
  if (version != 20 && version != 21 && version != 32) throw std::runtime_error("a cache of an unexpected version");
  const bool vista = version == 20;
  const bool windows7 = version == 21;
  const size_t headerSize = windows7 ? 48 : 56;
  const size_t firstEntry = u32(bytes, windows7 || vista ? 12 : 16);
  const size_t firstFree = u32(bytes, windows7 || vista ? 16 : 20);
  const size_t dataSizeField = vista ? 32 : 24;
  bytes.resize(std::min(bytes.size(), firstFree));
  std::vector<CacheEntry> entries;
  for (size_t at = firstEntry; at + headerSize <= bytes.size() && u32(bytes, at) == 0x4D4D4D43;) {
    const uint32_t size = u32(bytes, at + 4);
    const uint32_t dataSize = u32(bytes, at + dataSizeField);
    const size_t payloadEnd = vista ? at + size
                                    : at + headerSize + u32(bytes, at + 16) + u32(bytes, at + 20) + dataSize;
    entries.push_back({at, headerSize, payloadEnd, dataSize, u64(bytes, at + 8), dataSize != 0});
    if (size == 0) break;
    at += size;
  }
  return entries;
}

// A cache cut at `cuts` (offsets into it, ascending) into pieces: each entry
// whose header lies whole in a piece is expected there.
std::vector<Piece> cutCache(Bytes bytes, const std::vector<size_t>& cuts) {
  const std::vector<CacheEntry> entries = walkCache(bytes);
  const uint32_t version = u32(bytes, 4);
  std::vector<Piece> pieces;
  size_t from = 0;
  for (size_t c = 0; c <= cuts.size(); ++c) {
    const size_t to = c < cuts.size() ? std::min(cuts[c], bytes.size()) : bytes.size();
    Piece piece;
    piece.bytes.assign(bytes.begin() + static_cast<ptrdiff_t>(from), bytes.begin() + static_cast<ptrdiff_t>(to));
    for (const CacheEntry& entry : entries) {
      if (entry.offset < from || entry.offset + entry.headerSize > to) continue;
      piece.entries.push_back({entry.offset - from, entry.hash, entry.payloadEnd <= to, entry.picture, version});
      if (entry.picture && entry.payloadEnd <= to) {
        ++piece.thumbnails;
        piece.pictures.push_back({entry.payloadEnd - entry.payloadSize - from, entry.payloadSize});
      }
    }
    pieces.push_back(std::move(piece));
    from = to;
  }
  return pieces;
}

// Cut points at odd offsets, roughly evenly over `size` bytes.
std::vector<size_t> oddCuts(size_t size, size_t count, Random& random) {
  std::vector<size_t> cuts;
  for (size_t i = 1; i <= count; ++i) cuts.push_back((size * i / (count + 1) + random.between(0, 999)) | 1);
  return cuts;
}

// A Thumbs.db of the test writer: XP streams (a header and a JFIF JPEG) with
// a Catalog, or Vista streams (a 24-byte header and a PNG or JPEG). Its
// pictures are large enough that every stream lies in sectors of its own.
// A Windows Vista cache (version 20) of the test writer, as no real one is
// at hand: JPEG entries named by their extension, and one without a picture.
Bytes vistaCache(uint32_t variant) {
  laterwriter::File cache;
  cache.version = 20;
  cache.freeBlockSize = 0;
  for (uint32_t i = 0; i < 6; ++i) {
    laterwriter::Entry entry;
    entry.hash = 0x2000000000000000ull + 0x10001ull * (variant * 8 + i + 1);
    if (i != 3) entry.payload = pictures::makeJpeg(90 + static_cast<int>(7 * i + variant % 16), 64, false);
    cache.entries.push_back(entry);
  }
  return laterwriter::write(cache);
}

struct ThumbsFile {
  Bytes bytes;
  std::vector<std::string> streams;
  std::vector<Bytes> thumbnailStreams;
};

ThumbsFile thumbsFile(bool vista, uint32_t variant) {
  ThumbsFile file;
  std::vector<cfbwriter::Element> children;
  std::vector<std::pair<uint32_t, std::u16string>> catalog;
  for (uint32_t i = 1; i <= 3; ++i) {
    const int width = 150 + static_cast<int>(8 * i + variant);
    Bytes stream;
    std::u16string name;
    if (vista) {
      const Bytes picture = i == 2 ? pictures::makeJpeg(width, 110, false) : pictures::makePng(width, 110, 3);
      stream.resize(24);
      putU32(stream.data(), 24);
      putU32(stream.data() + 4, 3);
      putU32(stream.data() + 8, static_cast<uint32_t>(picture.size()));
      putU32(stream.data() + 12, 1);
      stream.insert(stream.end(), picture.begin(), picture.end());
      name = u"256_" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u"0123456789abcde";
    } else {
      stream = cfbwriter::thumbnailStream(i, pictures::makeJpeg(width, 120, false));
      name = std::u16string(1, static_cast<char16_t>(u'0' + i));
      catalog.emplace_back(i, u"picture" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".jpg");
    }
    file.streams.push_back(std::string(name.begin(), name.end()));
    file.thumbnailStreams.push_back(stream);
    children.push_back(cfbwriter::stream(name, std::move(stream)));
  }
  if (!vista) {
    children.push_back(cfbwriter::stream(u"Catalog", cfbwriter::catalogStream(catalog)));
    file.streams.push_back("Catalog");
  }
  file.bytes = cfbwriter::write(children);
  return file;
}

// The picture of a thumbnail stream that lies at `offset`: after its XP
// header (u32 12 first) or its Vista header.
Picture pictureOf(const Bytes& stream, size_t offset) {
  const size_t header = u32(stream, 0);
  return {offset + header, stream.size() - header};
}

// Where each thumbnail stream of `file` lies in it: a stream laid in
// sectors one after another shows its bytes whole.
std::vector<size_t> streamOffsets(const ThumbsFile& file) {
  std::vector<size_t> offsets;
  for (const Bytes& stream : file.thumbnailStreams) {
    const auto at = std::search(file.bytes.begin(), file.bytes.end(), stream.begin(), stream.end());
    if (at == file.bytes.end()) throw std::runtime_error("a stream of the test Thumbs.db is not contiguous");
    offsets.push_back(static_cast<size_t>(at - file.bytes.begin()));
  }
  return offsets;
}

// A Thumbs.db laid whole at a boundary: a compound file with every stream.
Piece wholeThumbs(const ThumbsFile& file) {
  Piece piece;
  piece.bytes = file.bytes;
  piece.aligned = true;
  piece.compounds.push_back({0, file.bytes.size(), file.streams});
  const std::vector<size_t> offsets = streamOffsets(file);
  for (size_t s = 0; s < offsets.size(); ++s) {
    piece.fragments.push_back({offsets[s], true});
    piece.pictures.push_back(pictureOf(file.thumbnailStreams[s], offsets[s]));
  }
  piece.thumbnails = file.thumbnailStreams.size();
  return piece;
}

// A Thumbs.db cut into pieces at odd offsets: no compound file, but its
// streams as fragments, whole where no cut falls in them.
std::vector<Piece> cutThumbs(const ThumbsFile& file, Random& random) {
  const std::vector<size_t> offsets = streamOffsets(file);
  std::vector<size_t> cuts = oddCuts(file.bytes.size(), 2, random);
  std::vector<Piece> pieces;
  size_t from = 0;
  for (size_t c = 0; c <= cuts.size(); ++c) {
    const size_t to = c < cuts.size() ? cuts[c] : file.bytes.size();
    Piece piece;
    piece.bytes.assign(file.bytes.begin() + static_cast<ptrdiff_t>(from),
                       file.bytes.begin() + static_cast<ptrdiff_t>(to));
    for (size_t s = 0; s < offsets.size(); ++s) {
      if (offsets[s] < from || offsets[s] + 64 > to) continue;
      const bool whole = offsets[s] + file.thumbnailStreams[s].size() <= to;
      piece.fragments.push_back({offsets[s] - from, whole});
      piece.thumbnails += whole;
      if (whole) piece.pictures.push_back(pictureOf(file.thumbnailStreams[s], offsets[s] - from));
    }
    pieces.push_back(std::move(piece));
    from = to;
  }
  return pieces;
}

Piece wholeIndex(const std::filesystem::path& path) {
  Piece piece;
  piece.bytes = readFile(path);
  const bool atFour = u32(piece.bytes, 4) == 0x4D4D4D49;  // "IMMM" 4 bytes in: Windows 8 to 11
  piece.indexes.push_back({0, u32(piece.bytes, atFour ? 20 : 12)});
  return piece;
}

// The compound files of the repository, with the streams its manifest names.
Piece realThumbs(const std::filesystem::path& folder, const std::string& name) {
  std::ifstream in(folder / "manifest.json");
  const nlohmann::json manifest = nlohmann::json::parse(in);
  Piece piece;
  piece.bytes = readFile(folder / name);
  piece.aligned = true;
  piece.compounds.push_back(
      {0, piece.bytes.size(), manifest.at(name).at("enumeration").get<std::vector<std::string>>()});
  piece.thumbnails = manifest.at(name).at("pages").get<uint64_t>();
  return piece;
}

// Every database of one copy, in the order it is laid down: the pieces of a
// cut file lie apart, among the others.
std::vector<Piece> databases(const std::filesystem::path& dataDir, uint32_t copy, Random& random) {
  const std::filesystem::path windows = dataDir / "corpus-windows";
  std::vector<Piece> pieces;
  const auto add = [&pieces](std::vector<Piece> more) {
    for (Piece& piece : more) pieces.push_back(std::move(piece));
  };
  add(cutCache(readFile(windows / "win7_thumbcache_256.db"), {}));
  add(cutCache(readFile(windows / "win10_thumbcache_32.db"), {}));
  add(cutCache(readFile(windows / "win10_thumbcache_256.db"), {}));
  Bytes large = readFile(windows / "win10_thumbcache_96.db");
  add(cutCache(large, oddCuts(walkCache(large).back().payloadEnd, 3, random)));
  Bytes medium = readFile(windows / "win10_thumbcache_48.db");
  add(cutCache(medium, oddCuts(walkCache(medium).back().payloadEnd, 2, random)));
  add(cutCache(vistaCache(copy), {}));
  Bytes vista = vistaCache(copy + 100);
  add(cutCache(vista, oddCuts(walkCache(vista).back().payloadEnd, 2, random)));
  pieces.push_back(wholeIndex(windows / "win10_thumbcache_idx.db"));
  pieces.push_back(wholeIndex(windows / "win7_thumbcache_idx.db"));
  pieces.push_back(realThumbs(windows, "xp_mymediaplayer_testdata.db"));
  pieces.push_back(wholeThumbs(thumbsFile(false, copy)));
  pieces.push_back(wholeThumbs(thumbsFile(true, copy)));
  add(cutThumbs(thumbsFile(false, copy + 100), random));
  add(cutThumbs(thumbsFile(true, copy + 100), random));
  // The pieces of one file apart: a fixed shuffle.
  for (size_t i = pieces.size(); i > 1; --i) std::swap(pieces[i - 1], pieces[random.next() % i]);
  return pieces;
}

// A real entry header to break: the first of the Windows 10 cache.
Bytes entryHeaderTemplate(const std::filesystem::path& dataDir) {
  Bytes bytes = readFile(dataDir / "corpus-windows" / "win10_thumbcache_32.db");
  const size_t first = u32(bytes, 16);
  return Bytes(bytes.begin() + static_cast<ptrdiff_t>(first), bytes.begin() + static_cast<ptrdiff_t>(first + 56));
}

// Plants false signatures in `gap` (noise that begins at image offset `at`):
// each is told by its signature as a real one would be, and is none.
uint64_t plantFalse(Bytes& gap, uint64_t at, uint32_t count, const Bytes& header, Random& random) {
  static constexpr uint8_t compound[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  static constexpr uint8_t jfif[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01};
  static constexpr uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  constexpr size_t room = 1100;  // bytes a plant may take, a boundary included
  if (gap.size() < 2 * room) return 0;
  uint64_t planted = 0;
  for (uint32_t i = 0; i < count; ++i) {
    size_t p = random.between(0, gap.size() - room);
    uint8_t* where = gap.data() + p;
    switch (i % 9) {
      case 0: std::memcpy(where, "CMMM", 4); break;
      case 1: {  // a real entry header with one byte of its checksummed span changed
        std::memcpy(where, header.data(), header.size());
        where[random.between(4, 47)] ^= static_cast<uint8_t>(random.between(1, 255));
        break;
      }
      case 2:  // a real entry header cut short: noise follows its first bytes
        std::memcpy(where, header.data(), random.between(4, header.size() - 1));
        break;
      case 3: std::memcpy(where, "CMMM\x20\x00\x00\x00", 8); break;  // a file header's start, version 32
      case 4: std::memcpy(where, "IMMM", 4); break;
      case 5:  // a Windows 10 index header whose counts parse, its records noise
        std::memcpy(where, "\0\0\0\0IMMM\x20\x00\x00\x00", 12);
        putU32(where + 20, 3);
        putU32(where + 24, 3);
        break;
      case 6: {  // at a 512-byte boundary of the image, with a header that parses
        const uint64_t aligned = (at + p + 511) / 512 * 512 - at;
        where = gap.data() + aligned;
        std::memcpy(where, compound, sizeof compound);
        if (i % 2 == 0) {
          where[0x1A] = 3;
          where[0x1B] = 0;
          where[0x1C] = 0xFE;
          where[0x1D] = 0xFF;
          where[0x1E] = 9;
          where[0x1F] = 0;
          where[0x20] = 6;
          where[0x21] = 0;
          std::memset(where + 0x22, 0, 6);
          putU32(where + 0x2C, 1);
          putU32(where + 0x38, 4096);
          putU32(where + 0x4C, 0);
          std::memset(where + 0x50, 0xFF, 4 * 108);
        }
        break;
      }
      case 7:  // an XP stream header before a JPEG's first segment, then noise
        putU32(where, 12);
        putU32(where + 4, 1);
        putU32(where + 8, static_cast<uint32_t>(random.between(100, 5000)));
        std::memcpy(where + 12, jfif, sizeof jfif);
        break;
      case 8:  // a Vista stream header before a PNG's signature, then noise
        putU32(where, 24);
        putU32(where + 4, 3);
        putU32(where + 8, static_cast<uint32_t>(random.between(100, 5000)));
        std::memcpy(where + 24, png, sizeof png);
        break;
    }
    ++planted;
  }
  return planted;
}

}  // namespace

Planted write(const std::filesystem::path& path, const Options& options) {
  Random random(options.seed);
  const Bytes header = entryHeaderTemplate(options.dataDir);
  std::vector<Piece> pieces;
  for (uint32_t copy = 0; copy < options.copies; ++copy) {
    for (Piece& piece : databases(options.dataDir, copy, random)) pieces.push_back(std::move(piece));
  }
  // Written in large blocks, as an imaging tool writes an image: the page
  // cache then holds it in large pages, as it holds a file read in.
  std::vector<char> buffer(4u << 20);
  std::ofstream out;
  out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  out.open(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  Planted planted;
  const uint64_t gapBytes = options.noiseBytes / (pieces.size() + 1);
  const uint32_t plantsPerGap = static_cast<uint32_t>(
      uint64_t{options.falseSignatures} * 9 * options.copies / (pieces.size() + 1) + 1);
  uint64_t at = 0;
  // Noise a slice at a time, so that a gap of any size costs a slice.
  constexpr uint64_t slice = 4u << 20;
  Bytes gap;
  const auto writeGap = [&](uint64_t size) {
    for (uint64_t done = 0; done < size;) {
      const uint64_t part = std::min(slice, size - done);
      gap.resize(part);
      random.fill(gap.data(), gap.size());
      const uint32_t plants = static_cast<uint32_t>(uint64_t{plantsPerGap} * part / std::max<uint64_t>(size, 1));
      planted.falseSignatures += plantFalse(gap, at, plants, header, random);
      out.write(reinterpret_cast<const char*>(gap.data()), static_cast<std::streamsize>(gap.size()));
      at += part;
      done += part;
    }
  };
  for (const Piece& piece : pieces) {
    uint64_t size = gapBytes / 2 + random.between(0, gapBytes);
    // Odd offsets, or a 512-byte boundary for a whole compound file.
    if (piece.aligned) {
      size += (512 - (at + size) % 512) % 512;
    } else if ((at + size) % 2 == 0) {
      ++size;
    }
    writeGap(size);
    for (const Entry& e : piece.entries) {
      planted.entries.push_back({at + e.offset, e.hash, e.payloadWhole, e.picture, e.version});
    }
    for (const Compound& c : piece.compounds) planted.compounds.push_back({at + c.offset, c.size, c.streams});
    for (const Fragment& f : piece.fragments) planted.fragments.push_back({at + f.offset, f.whole});
    for (const Index& i : piece.indexes) planted.indexes.push_back({at + i.offset, i.records});
    planted.thumbnails += piece.thumbnails;
    for (const Picture& p : piece.pictures) planted.pictures.push_back({at + p.offset, p.size});
    out.write(reinterpret_cast<const char*>(piece.bytes.data()), static_cast<std::streamsize>(piece.bytes.size()));
    at += piece.bytes.size();
  }
  // A whole number of 512-byte sectors, as a disk's image is.
  writeGap(gapBytes + (512 - (at + gapBytes) % 512) % 512);
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  planted.size = at;
  return planted;
}

}  // namespace carveimage
