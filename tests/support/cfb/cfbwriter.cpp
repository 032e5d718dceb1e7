/*
 * Builds compound files in memory from a tree of storages and streams, and can then alter single
 * fields of the result in place. build flattens the tree into a table of directory entries, links
 * siblings into red-black trees, counts the sectors, allocates them and only then writes the
 * bytes. The Layout it fills on the way is what the offset helpers read, so they work only once
 * the chains they look up are in it. The setters use the same helpers to reach one FAT, mini FAT
 * or directory field. The last two functions make stream contents to put into such a tree.
 */
#include "cfbwriter.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "text/uppercase.h"

namespace cfbwriter {
namespace {

constexpr uint32_t kHeaderDifatCount = 109;
constexpr size_t kEntryLeft = 68, kEntryRight = 72, kEntryChild = 76;

// One directory entry in the making; its index in the vector is its id in the file. The element
// pointer refers into the caller's tree and owns nothing, so that tree must stay alive and unmoved
// until the stream contents are copied.
struct FlatEntry {
  const Element* element = nullptr;  // null for the root
  std::u16string name;
  std::u16string path;
  uint8_t type = kTypeUnused;
  std::vector<uint32_t> children;  // sorted
  uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  uint8_t color = kBlack;
  // A mini sector number for a stream in the mini stream, a file sector number otherwise. An empty
  // stream keeps the end-of-chain mark.
  uint32_t start = kEndOfChain;
  uint64_t size = 0;
};

// Gives the children of one storage consecutive ids before going a level deeper. The parent must
// already be in `out`, since its path and child list are used through its index.
void flatten(std::vector<FlatEntry>& out, uint32_t parent, const std::vector<Element>& children) {
  std::vector<const Element*> sorted;
  for (const Element& e : children) sorted.push_back(&e);
  // linkTree builds a search tree from this order, so it must be the order readers compare names
  // by. Elements with equal names are both kept, in the order given.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Element* a, const Element* b) { return compareNames(a->name, b->name) < 0; });
  for (const Element* e : sorted) {
    FlatEntry f;
    f.element = e;
    f.name = e->name;
    f.path = out[parent].path.empty() ? e->name : out[parent].path + u"/" + e->name;
    f.type = e->isStorage ? kTypeStorage : kTypeStream;
    f.size = e->isStorage ? 0 : e->data.size();
    // The size before the push is the id the new entry is about to get.
    out[parent].children.push_back(static_cast<uint32_t>(out.size()));
    out.push_back(std::move(f));
  }
  // Ids of this storage's children were assigned above; descend afterwards.
  const std::vector<uint32_t> ids = out[parent].children;
  // The loop runs over a copy because the recursion appends to `out`, which may reallocate and
  // leave a reference to the child list dangling.
  for (uint32_t id : ids)
    if (out[id].type == kTypeStorage) flatten(out, id, out[id].element->children);
}

int floorLog2(size_t n) {
  int r = 0;
  while (n > 1) { n >>= 1; ++r; }
  return r;
}

// Median split: every null link lies at depth >= floor(log2 n), so colouring
// the deepest level red (and everything else black) keeps the black height
// equal on every path.
uint32_t linkTree(std::vector<FlatEntry>& entries, const std::vector<uint32_t>& ids, size_t lo, size_t hi, int depth,
                  int maxDepth) {
  if (lo >= hi) return kNoStream;
  // Takes the lower middle of the range. Four children give 1 as the root, 0 and 2 below it and 3
  // under 2; with maxDepth 2 only 3 is red.
  size_t mid = lo + (hi - lo - 1) / 2;
  FlatEntry& node = entries[ids[mid]];
  // A lone child has maxDepth 0 and stays black, as the root of a tree must.
  node.color = (depth == maxDepth && maxDepth > 0) ? kRed : kBlack;
  uint32_t left = linkTree(entries, ids, lo, mid, depth + 1, maxDepth);
  uint32_t right = linkTree(entries, ids, mid + 1, hi, depth + 1, maxDepth);
  entries[ids[mid]].left = left;
  entries[ids[mid]].right = right;
  return ids[mid];
}

// Rounds up, so 65 bytes take two 64-byte mini sectors and 0 bytes take none.
uint32_t ceilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

}  // namespace

Element stream(std::u16string name, std::vector<uint8_t> data) {
  Element e;
  e.name = std::move(name);
  e.data = std::move(data);
  return e;
}

Element storage(std::u16string name, std::vector<Element> children) {
  Element e;
  e.isStorage = true;
  e.name = std::move(name);
  e.children = std::move(children);
  return e;
}

// Directory order of the format: the shorter name comes first whatever its letters, so "b" sorts
// before "aa". Names of equal length are compared unit by unit in upper case, which makes names
// that differ only in case equal.
int compareNames(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = utf16::upperUnit(a[i]), y = utf16::upperUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void putU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  // Reaching for the last byte first makes a write past the end throw std::out_of_range before
  // anything is changed. The vector never grows here.
  bytes.at(offset + 1);
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  bytes.at(offset + 3);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getU32(const std::vector<uint8_t>& bytes, size_t offset) {
  bytes.at(offset + 3);
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[offset + i];
  return v;
}

// Throws std::invalid_argument for a version other than 3 or 4, and std::length_error when the
// sectors would outnumber what the format can address.
Built build(const std::vector<Element>& rootChildren, const Options& options) {
  if (options.majorVersion != 3 && options.majorVersion != 4) throw std::invalid_argument("version 3 or 4");
  const uint32_t sectorSize = options.majorVersion == 3 ? 512 : 4096;
  const uint32_t perSector = sectorSize / 4;

  std::vector<FlatEntry> entries(1);
  entries[0].name = options.rootName;
  entries[0].type = kTypeRoot;
  flatten(entries, 0, rootChildren);
  // Linking waits until flatten is done, because the trees store ids and all entries must have
  // theirs. Only the storage's own entry points to the root of its children's tree.
  for (FlatEntry& e : entries) {
    if (e.type == kTypeStream) continue;
    if (e.children.empty()) continue;
    int maxDepth = floorLog2(e.children.size());
    e.child = linkTree(entries, e.children, 0, e.children.size(), 0, maxDepth);
  }

  Built built;
  Layout& layout = built.layout;
  layout.sectorSize = sectorSize;
  layout.entries.resize(entries.size());

  // Mini sectors, laid out in entry order.
  uint32_t miniSectors = 0;
  std::vector<bool> inMini(entries.size(), false);
  for (size_t id = 0; id < entries.size(); ++id) {
    FlatEntry& e = entries[id];
    layout.entries[id].path = e.path;
    layout.entries[id].type = e.type;
    if (e.type != kTypeStream || e.size == 0) continue;
    // Short streams are packed into mini sectors in id order: streams of 100 and 10 bytes take
    // mini sectors 0 to 1 and 2.
    if (options.useMiniStream && e.size < options.miniStreamCutoff) {
      inMini[id] = true;
      layout.entries[id].inMiniStream = true;
      uint32_t n = ceilDiv(e.size, kMiniSectorSize);
      e.start = miniSectors;
      for (uint32_t k = 0; k < n; ++k) layout.entries[id].chain.push_back(miniSectors + k);
      miniSectors += n;
    }
  }
  const uint32_t containerSectors = ceilDiv(uint64_t{miniSectors} * kMiniSectorSize, sectorSize);
  const uint32_t miniFatSectors = ceilDiv(uint64_t{miniSectors} * 4, sectorSize);
  const uint32_t directoryEntries = static_cast<uint32_t>(entries.size()) + options.extraDirectoryEntries;
  const uint32_t directorySectors = ceilDiv(uint64_t{directoryEntries} * kDirectoryEntrySize, sectorSize);
  uint64_t regularSectors = 0;
  for (size_t id = 0; id < entries.size(); ++id)
    if (entries[id].type == kTypeStream && entries[id].size > 0 && !inMini[id])
      regularSectors += ceilDiv(entries[id].size, sectorSize);
  const uint64_t dataSectors = uint64_t{directorySectors} + miniFatSectors + containerSectors + regularSectors;

  // The header holds the first 109 FAT sector numbers; each DIFAT sector holds perSector - 1 more,
  // its last slot being the link. With 512-byte sectors, 110 to 236 FAT sectors need one DIFAT
  // sector and 237 need two.
  auto difatFor = [&](uint64_t fat) -> uint64_t {
    return fat > kHeaderDifatCount ? (fat - kHeaderDifatCount + perSector - 2) / (perSector - 1) : 0;
  };
  // The FAT must also map its own sectors and the DIFAT's, so the count is raised until it covers
  // itself. With 128 entries a sector, 127 data sectors fit in one FAT sector, but 128 need two.
  uint64_t fatCount = 0;
  while (fatCount * perSector < dataSectors + fatCount + difatFor(fatCount)) ++fatCount;
  // Added after the search, so the DIFAT count below must be taken again from the raised number.
  fatCount += options.extraFatSectors;
  const uint64_t difatCount = difatFor(fatCount);
  const uint64_t totalSectors = dataSectors + fatCount + difatCount;
  // Sector numbers above this limit are the format's special marks, such as free and end of chain.
  if (totalSectors >= 0xFFFFFFFA) throw std::length_error("compound file too large");

  std::vector<uint32_t> fat(fatCount * perSector, kFreeSector);
  uint32_t next = 0;
  // Hands out the next `count` sectors as one run and chains them in the FAT: three sectors from 5
  // give 5 to 6, 6 to 7 and 7 to the end mark. A count of 0 changes nothing.
  auto allocate = [&](uint32_t count, std::vector<uint32_t>& chain) {
    for (uint32_t k = 0; k < count; ++k) {
      chain.push_back(next);
      if (k > 0) fat[next - 1] = next;
      ++next;
    }
    if (count > 0) fat[next - 1] = kEndOfChain;
  };
  // FAT and DIFAT sectors are marked by kind instead of being chained; they are found through the
  // header and the DIFAT.
  for (uint64_t k = 0; k < fatCount; ++k) { layout.fatSectors.push_back(next); fat[next++] = kFatSector; }
  for (uint64_t k = 0; k < difatCount; ++k) { layout.difatSectors.push_back(next); fat[next++] = kDifatSector; }
  allocate(directorySectors, layout.directorySectors);
  allocate(miniFatSectors, layout.miniFatSectors);
  // The root entry's chain is the container that holds the mini sectors, so miniSectorOffset
  // depends on it.
  allocate(containerSectors, layout.entries[0].chain);
  entries[0].start = containerSectors > 0 ? layout.entries[0].chain[0] : kEndOfChain;
  entries[0].size = uint64_t{miniSectors} * kMiniSectorSize;
  for (size_t id = 0; id < entries.size(); ++id) {
    if (entries[id].type != kTypeStream || entries[id].size == 0 || inMini[id]) continue;
    allocate(ceilDiv(entries[id].size, sectorSize), layout.entries[id].chain);
    entries[id].start = layout.entries[id].chain[0];
  }

  std::vector<uint8_t>& bytes = built.bytes;
  // The extra sector is the header, which fills a whole sector in either version. The size is
  // final here, and the zero fill serves as padding after names and short last sectors.
  bytes.assign((totalSectors + 1) * sectorSize, 0);

  // Header.
  const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(signature, signature + 8, bytes.begin());
  putU16(bytes, 0x18, 0x3E);
  putU16(bytes, kHeaderMajorVersion, options.majorVersion);
  putU16(bytes, kHeaderByteOrder, 0xFFFE);
  putU16(bytes, kHeaderSectorShift, options.majorVersion == 3 ? 9 : 12);
  putU16(bytes, kHeaderMiniSectorShift, 6);
  // The format requires 0 here in version 3; only version 4 states the count.
  putU32(bytes, kHeaderDirectorySectorCount, options.majorVersion == 3 ? 0 : directorySectors);
  putU32(bytes, kHeaderFatSectorCount, static_cast<uint32_t>(fatCount));
  putU32(bytes, kHeaderFirstDirectorySector, layout.directorySectors.at(0));
  putU32(bytes, kHeaderMiniStreamCutoff, 4096);
  putU32(bytes, kHeaderFirstMiniFatSector, miniFatSectors > 0 ? layout.miniFatSectors[0] : kEndOfChain);
  putU32(bytes, kHeaderMiniFatSectorCount, miniFatSectors);
  putU32(bytes, kHeaderFirstDifatSector, difatCount > 0 ? layout.difatSectors[0] : kEndOfChain);
  putU32(bytes, kHeaderDifatSectorCount, static_cast<uint32_t>(difatCount));
  for (uint32_t k = 0; k < kHeaderDifatCount; ++k)
    putU32(bytes, kHeaderDifat + 4 * k, k < fatCount ? layout.fatSectors[k] : kFreeSector);

  // DIFAT sectors: FAT sector numbers past the header's 109, then the link.
  for (size_t d = 0; d < layout.difatSectors.size(); ++d) {
    size_t base = sectorOffset(built, layout.difatSectors[d]);
    for (uint32_t k = 0; k + 1 < perSector; ++k) {
      // With 512-byte sectors the first DIFAT sector covers FAT sectors 109 to 235 and the second
      // starts at 236.
      uint64_t index = kHeaderDifatCount + d * (perSector - 1) + k;
      putU32(bytes, base + 4 * k, index < fatCount ? layout.fatSectors[index] : kFreeSector);
    }
    putU32(bytes, base + 4 * (perSector - 1),
           d + 1 < layout.difatSectors.size() ? layout.difatSectors[d + 1] : kEndOfChain);
  }
  for (size_t k = 0; k < fat.size(); ++k)
    putU32(bytes, sectorOffset(built, layout.fatSectors[k / perSector]) + 4 * (k % perSector), fat[k]);

  // Mini FAT: each mini stream is one contiguous run.
  std::vector<uint32_t> miniFat(miniFatSectors * perSector, kFreeSector);
  // These links are mini sector numbers, counted from the start of the container, not file
  // sectors.
  for (size_t id = 0; id < entries.size(); ++id) {
    if (!inMini[id]) continue;
    const std::vector<uint32_t>& chain = layout.entries[id].chain;
    for (size_t k = 0; k < chain.size(); ++k) miniFat[chain[k]] = k + 1 < chain.size() ? chain[k + 1] : kEndOfChain;
  }
  for (size_t k = 0; k < miniFat.size(); ++k)
    putU32(bytes, sectorOffset(built, layout.miniFatSectors[k / perSector]) + 4 * (k % perSector), miniFat[k]);

  // Directory.
  for (uint32_t id = 0; id < directoryEntries; ++id) {
    size_t base = entryOffset(built, id);
    // Set before the check below so that the extra, unused entries link to nothing; a zero would
    // name the root entry.
    putU32(bytes, base + kEntryLeft, kNoStream);
    putU32(bytes, base + kEntryRight, kNoStream);
    putU32(bytes, base + kEntryChild, kNoStream);
    if (id >= entries.size()) continue;
    const FlatEntry& e = entries[id];
    // The field has room for 32 units, one of them the terminator, so a longer name is cut to 31.
    // The length counts bytes with the terminator: ten units give 22.
    size_t units = std::min<size_t>(e.name.size(), 31);
    for (size_t k = 0; k < units; ++k) putU16(bytes, base + 2 * k, e.name[k]);
    putU16(bytes, base + 64, static_cast<uint16_t>((units + 1) * 2));
    bytes[base + 66] = e.type;
    bytes[base + 67] = e.color;
    putU32(bytes, base + kEntryLeft, e.left);
    putU32(bytes, base + kEntryRight, e.right);
    putU32(bytes, base + kEntryChild, e.child);
    // A storage has no data and gets 0, while an empty stream gets the end-of-chain mark.
    putU32(bytes, base + 116, e.type == kTypeStorage ? 0 : e.start);
    putU32(bytes, base + 120, static_cast<uint32_t>(e.size));
    // Version 3 takes the upper half from the options as given, not from the size.
    putU32(bytes, base + 124,
           options.majorVersion == 3 ? options.v3SizeHighGarbage : static_cast<uint32_t>(e.size >> 32));
  }

  // Stream contents.
  for (size_t id = 0; id < entries.size(); ++id) {
    if (entries[id].type != kTypeStream || entries[id].size == 0) continue;
    const std::vector<uint8_t>& data = entries[id].element->data;
    const std::vector<uint32_t>& chain = layout.entries[id].chain;
    const uint32_t unit = inMini[id] ? kMiniSectorSize : sectorSize;
    for (size_t k = 0; k < chain.size(); ++k) {
      size_t from = k * unit;
      // The last piece may be short: 100 bytes in mini sectors are copied as 64 and 36. The
      // subtraction cannot wrap, because the chain was sized from the same length.
      size_t count = std::min<size_t>(unit, data.size() - from);
      size_t at = inMini[id] ? miniSectorOffset(built, chain[k]) : sectorOffset(built, chain[k]);
      std::copy(data.begin() + from, data.begin() + from + count, bytes.begin() + at);
    }
  }
  return built;
}

std::vector<uint8_t> write(const std::vector<Element>& rootChildren, const Options& options) {
  return build(rootChildren, options).bytes;
}

void save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open stays failed through the write, so this check covers both.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Paths are matched exactly, case included, with "/" between names; an empty path gives 0, the
// root.
uint32_t entryId(const Built& built, std::u16string_view path) {
  for (size_t id = 0; id < built.layout.entries.size(); ++id)
    if (built.layout.entries[id].path == path) return static_cast<uint32_t>(id);
  throw std::out_of_range("no such element");
}

// Sector 0 follows the header, hence the added one. The sector number is not checked against the
// size of the file.
size_t sectorOffset(const Built& built, uint32_t sector) {
  return (size_t{sector} + 1) * built.layout.sectorSize;
}

size_t entryOffset(const Built& built, uint32_t id) {
  const uint32_t perSector = built.layout.sectorSize / kDirectoryEntrySize;
  return sectorOffset(built, built.layout.directorySectors.at(id / perSector)) + (id % perSector) * kDirectoryEntrySize;
}

// Goes through the root's chain, as the container need not be addressed directly: with 512-byte
// sectors, mini sector 9 lies 64 bytes into the second container sector.
size_t miniSectorOffset(const Built& built, uint32_t miniSector) {
  const uint32_t perSector = built.layout.sectorSize / kMiniSectorSize;
  return sectorOffset(built, built.layout.entries.at(0).chain.at(miniSector / perSector)) +
         (miniSector % perSector) * kMiniSectorSize;
}

// Changes the bytes only. The chains in the layout still describe the file as built, so the offset
// helpers go on finding the same places afterwards.
void setFatEntry(Built& built, uint32_t sector, uint32_t next) {
  const uint32_t perSector = built.layout.sectorSize / 4;
  putU32(built.bytes, sectorOffset(built, built.layout.fatSectors.at(sector / perSector)) + 4 * (sector % perSector),
         next);
}

void setMiniFatEntry(Built& built, uint32_t miniSector, uint32_t next) {
  const uint32_t perSector = built.layout.sectorSize / 4;
  putU32(built.bytes,
         sectorOffset(built, built.layout.miniFatSectors.at(miniSector / perSector)) + 4 * (miniSector % perSector),
         next);
}

void setEntryField(Built& built, uint32_t id, EntryField field, uint32_t value) {
  // The enumerator's value is the field's byte offset within the entry; the switch picks only the
  // width to write.
  size_t at = entryOffset(built, id) + static_cast<uint32_t>(field);
  switch (field) {
    case EntryField::NameLength: putU16(built.bytes, at, static_cast<uint16_t>(value)); break;
    case EntryField::Type:
    case EntryField::Color: built.bytes.at(at) = static_cast<uint8_t>(value); break;
    default: putU32(built.bytes, at, value); break;
  }
}

// Overwrites all 32 units, with zeros after a short name. Units past 32 are dropped, a name of 32
// leaves no terminator, and the stored name length stays as it was.
void setEntryNameUnits(Built& built, uint32_t id, const std::u16string& units) {
  size_t base = entryOffset(built, id);
  for (size_t k = 0; k < 32; ++k) putU16(built.bytes, base + 2 * k, k < units.size() ? units[k] : 0);
}

std::vector<uint8_t> catalogStream(const std::vector<std::pair<uint32_t, std::u16string>>& records) {
  std::vector<uint8_t> bytes = {16, 0, 7, 0, static_cast<uint8_t>(records.size()), 0, 0, 0, 96, 0, 0, 0, 96, 0, 0, 0};
  for (const auto& [index, name] : records) {
    // The length counts the whole record: four words, the name and four closing zero bytes, so a
    // name of five units gives 30.
    const uint32_t length = 16 + 2 * static_cast<uint32_t>(name.size()) + 4;
    for (uint32_t word : {length, index, 0xD5E8A000u + index, 0x01C95767u}) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    }
    for (char16_t unit : name) bytes.insert(bytes.end(), {static_cast<uint8_t>(unit), static_cast<uint8_t>(unit >> 8)});
    bytes.insert(bytes.end(), 4, 0);
  }
  return bytes;
}

std::vector<uint8_t> thumbnailStream(uint32_t index, const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> bytes;
  // The first word is the header's own length, three words of four bytes; the picture follows
  // directly.
  for (uint32_t word : {12u, index, static_cast<uint32_t>(jpeg.size())}) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
  bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
  return bytes;
}

}  // namespace cfbwriter
