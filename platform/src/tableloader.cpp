#include "tableloader.h"

#include <algorithm>
#include <unordered_set>

#include "chains.h"

namespace tdbplatform {
namespace {

// Table sectors this close together are read with the bytes between them in
// one read: copying a few KiB costs less than another system call, and a
// file written a stream at a time interleaves its directory and mini FAT
// sectors with the streams' data.
constexpr uint64_t kMaxBridgedGapBytes = 16 * 1024;

uint64_t ceilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Bytes without a compound file. Opened by name, the platform says the file
// is there but is none; on a byte array it calls bytes too short for a header
// a missing file, and a header without the signature a bad header.
HRESULT notACompoundFile(Medium medium, bool wholeHeader) {
  if (medium == Medium::named) return STG_E_FILEALREADYEXISTS;
  return wholeHeader ? STG_E_INVALIDHEADER : STG_E_FILENOTFOUND;
}

class Loader {
 public:
  Loader(ByteSource& source, FileTables& tables) : source_(source), t_(tables) {}

  HRESULT load(Medium medium) {
    uint8_t bytes[kHeaderBytes];
    uint32_t got = 0;
    HRESULT hr = source_.readAt(0, bytes, kHeaderBytes, &got);
    if (FAILED(hr)) return hr;
    // Anything without a whole header behind the signature is not ours.
    if (got < kHeaderBytes || !hasSignature(ByteView(bytes, got))) return notACompoundFile(medium, got == kHeaderBytes);
    hr = parseHeader(ByteView(bytes, got), &t_.header);
    if (FAILED(hr)) return hr;

    const uint64_t size = source_.size();
    const uint32_t sectorSize = t_.header.sectorSize;
    const uint64_t sectors = size > sectorSize ? ceilDiv(size - sectorSize, sectorSize) : 0;
    t_.sectorsInFile = static_cast<uint32_t>(std::min<uint64_t>(sectors, uint64_t{kMaxRegularSector} + 1));

    if (FAILED(hr = loadFat())) return hr;
    if (FAILED(hr = loadDirectory())) return hr;
    if (FAILED(hr = loadMiniFat())) return hr;
    validateChains();
    t_.names.build(t_.directory);
    return S_OK;
  }

 private:
  // A sector number that could be a sector, but whose bytes the medium does
  // not hold: reading it comes back short.
  bool pastTheEnd(uint32_t sector) const { return sector <= kMaxRegularSector && sector >= t_.sectorsInFile; }

  HRESULT readAt(uint64_t offset, uint8_t* buffer, uint32_t count, uint32_t* got) {
    return source_.readAt(offset, buffer, count, got);
  }

  // Reads the sectors (each listed once) and returns their bytes in the
  // order listed, up to the first one the medium does not deliver whole:
  // `out` is shorter than asked for when the file ends inside them. Sectors
  // are read in file order, close ones together; memory grows only with
  // what the medium delivers, whatever a byte array claims its size to be.
  HRESULT readSectors(const std::vector<uint32_t>& sectors, std::vector<uint8_t>& out) {
    const uint32_t sectorSize = t_.header.sectorSize;
    out.clear();
    std::vector<std::pair<uint32_t, uint32_t>> byPlace;  // sector, index in the list
    byPlace.reserve(sectors.size());
    for (uint32_t i = 0; i < sectors.size(); ++i) byPlace.emplace_back(sectors[i], i);
    std::sort(byPlace.begin(), byPlace.end());

    // Pieces of the medium, in file order, each a run of sectors or a few
    // sectors with the gaps between them.
    struct Piece {
      uint64_t offset;
      std::vector<uint8_t> bytes;
    };
    std::vector<Piece> pieces;
    size_t i = 0;
    bool ended = false;
    while (i < byPlace.size() && !ended) {
      const uint64_t start = (uint64_t{byPlace[i].first} + 1) * sectorSize;
      uint64_t end = start + sectorSize;
      size_t j = i + 1;
      while (j < byPlace.size()) {
        const uint64_t next = (uint64_t{byPlace[j].first} + 1) * sectorSize;
        if (next - end > kMaxBridgedGapBytes || next + sectorSize - start > kMaxReadChunk) break;
        end = next + sectorSize;
        ++j;
      }
      Piece piece{start, std::vector<uint8_t>(static_cast<size_t>(end - start))};
      uint32_t got = 0;
      HRESULT hr = readAt(start, piece.bytes.data(), static_cast<uint32_t>(end - start), &got);
      if (FAILED(hr)) return hr;
      if (got != end - start) {
        piece.bytes.resize(got);
        ended = true;  // nothing past this point of the medium is there
      }
      pieces.push_back(std::move(piece));
      i = j;
    }
    for (uint32_t sector : sectors) {
      const uint64_t offset = (uint64_t{sector} + 1) * sectorSize;
      auto after = std::upper_bound(pieces.begin(), pieces.end(), offset,
                                    [](uint64_t at, const Piece& p) { return at < p.offset; });
      uint32_t got = 0;
      if (after != pieces.begin()) {
        const Piece& p = *(after - 1);
        if (offset < p.offset + p.bytes.size()) {
          got = static_cast<uint32_t>(std::min<uint64_t>(sectorSize, p.offset + p.bytes.size() - offset));
          const uint8_t* at = p.bytes.data() + (offset - p.offset);
          out.insert(out.end(), at, at + got);
        }
      }
      if (got != sectorSize) break;
    }
    return S_OK;
  }

  HRESULT loadFat() {
    const uint32_t sectorSize = t_.header.sectorSize;
    const uint32_t perSector = sectorSize / 4;
    const uint32_t count = t_.header.fatSectorCount;
    // No count check up front: every FAT sector below is one the medium
    // holds, so the lists stay as large as the bytes it delivered.
    const uint64_t tableEntries = uint64_t{count} * perSector;
    const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(tableEntries, t_.sectorsInFile));

    // The FAT and DIFAT sectors must each be a sector of the file, listed
    // once: a repeat is a loop or a table that overlaps itself. One that
    // lies past the end of the file reads short, which the platform reports
    // as a read fault.
    auto inRange = [&](uint32_t sector) -> HRESULT {
      if (pastTheEnd(sector)) return STG_E_READFAULT;
      return sector < limit ? S_OK : STG_E_DOCFILECORRUPT;
    };
    std::vector<uint32_t> difatSectors;
    std::unordered_set<uint32_t> seenDifat;
    for (uint32_t i = 0; i < count && i < kHeaderDifatEntries; ++i) fatSectors_.push_back(t_.header.difat[i]);

    // The DIFAT chain lists the FAT sectors beyond the header's 109. Listing
    // more sectors than the file has means a repeat: the lists never grow
    // past the file, whatever count the header claims.
    uint32_t difatSector = t_.header.firstDifatSector;
    std::vector<uint8_t> block(sectorSize);
    while (fatSectors_.size() < count) {
      HRESULT hr = inRange(difatSector);
      if (FAILED(hr)) return hr;
      if (!seenDifat.insert(difatSector).second) return STG_E_DOCFILECORRUPT;
      difatSectors.push_back(difatSector);
      uint32_t got = 0;
      hr = readAt((uint64_t{difatSector} + 1) * sectorSize, block.data(), sectorSize, &got);
      if (FAILED(hr)) return hr;
      if (got != sectorSize) return STG_E_READFAULT;  // the file ends inside the DIFAT
      ByteView v(block.data(), sectorSize);
      for (uint32_t k = 0; k + 1 < perSector && fatSectors_.size() < count; ++k) fatSectors_.push_back(v.u32(4 * k));
      if (fatSectors_.size() + difatSectors.size() > limit) return STG_E_DOCFILECORRUPT;
      difatSector = v.u32(4 * (perSector - 1));
    }
    for (uint32_t sector : fatSectors_) {
      HRESULT hr = inRange(sector);
      if (FAILED(hr)) return hr;
    }
    {
      std::vector<uint32_t> all(fatSectors_);
      all.insert(all.end(), difatSectors.begin(), difatSectors.end());
      std::sort(all.begin(), all.end());
      if (std::adjacent_find(all.begin(), all.end()) != all.end()) return STG_E_DOCFILECORRUPT;
    }

    // Only the FAT sectors that describe sectors of the medium are read:
    // links to any other sector are out of range for every chain. The rest
    // must still be whole sectors of the file, as a read of them would be.
    const uint64_t needed = std::min<uint64_t>(count, ceilDiv(limit, perSector));
    const uint64_t size = source_.size();
    for (uint64_t k = needed; k < fatSectors_.size(); ++k)
      if ((uint64_t{fatSectors_[k]} + 2) * sectorSize > size) return STG_E_READFAULT;
    std::vector<uint32_t> neededSectors(fatSectors_.begin(), fatSectors_.begin() + static_cast<ptrdiff_t>(needed));
    std::vector<uint8_t> bytes;
    HRESULT hr = readSectors(neededSectors, bytes);
    if (FAILED(hr)) return hr;
    if (bytes.size() != needed * sectorSize) return STG_E_READFAULT;  // the file ends inside the FAT
    t_.fat.resize(bytes.size() / 4);
    ByteView v(bytes.data(), bytes.size());
    for (size_t k = 0; k < t_.fat.size(); ++k) t_.fat[k] = v.u32(4 * k);

    // Only now, with the table read, is the ownership map as large as it.
    owners_ = std::make_unique<SectorOwners>(limit);
    for (uint32_t sector : fatSectors_) owners_->set(sector, SectorOwners::kFatSectors);
    for (uint32_t sector : difatSectors) owners_->set(sector, SectorOwners::kFatSectors);
    return S_OK;
  }

  // The FAT's link from `sector`, reading a FAT sector the open did not keep
  // (one that describes sectors past the end of the medium) when needed.
  // False where the table has no entry or the medium fails.
  bool fatLink(uint32_t sector, uint32_t* next) {
    if (sector < t_.fat.size()) {
      *next = t_.fat[sector];
      return true;
    }
    const uint32_t sectorSize = t_.header.sectorSize;
    const uint32_t perSector = sectorSize / 4;
    const uint64_t k = sector / perSector;
    if (k >= fatSectors_.size()) return false;
    if (spareFatIndex_ != k) {
      spareFat_.resize(sectorSize);
      uint32_t got = 0;
      if (FAILED(readAt((uint64_t{fatSectors_[k]} + 1) * sectorSize, spareFat_.data(), sectorSize, &got)) ||
          got != sectorSize)
        return false;
      spareFatIndex_ = k;
    }
    *next = ByteView(spareFat_.data(), sectorSize).u32(4 * (sector % perSector));
    return true;
  }

  // Whether the FAT takes a chain from `sector` to its end, without a free
  // or missing link and without a loop (which would run longer than the
  // table).
  bool chainEndsInTheFat(uint32_t sector) {
    const uint64_t tableEntries = uint64_t{fatSectors_.size()} * (t_.header.sectorSize / 4);
    for (uint64_t steps = 0; sector != kEndOfChain; ++steps) {
      if (sector >= tableEntries || steps >= tableEntries) return false;
      if (!fatLink(sector, &sector)) return false;
    }
    return true;
  }

  HRESULT loadDirectory() {
    const uint32_t limit = static_cast<uint32_t>(owners_->size());
    const uint64_t maxSectors = uint64_t{kMaxDirectoryEntries} * kDirectoryEntryBytes / t_.header.sectorSize;
    std::vector<uint32_t> sectors;
    ChainEnd end = walkChain(t_.fat, t_.header.firstDirectorySector, maxSectors, limit, SectorOwners::kDirectory,
                             *owners_, sectors);
    // A directory chain that comes back into itself is read up to the loop,
    // as the platform reads such files; any other break is damage.
    if (end == ChainEnd::Crossed) return STG_E_DOCFILECORRUPT;
    if (end == ChainEnd::OutOfRange) {
      const uint32_t next = sectors.empty() ? t_.header.firstDirectorySector : t_.fat[sectors.back()];
      if (!pastTheEnd(next)) return STG_E_DOCFILECORRUPT;
      // As the platform does: a file that ends inside its directory opens
      // with the entries it holds, but one that ends before the root's
      // sector, or whose directory chain past the end is no chain of the
      // FAT, fails as a short read.
      if (sectors.empty() || !chainEndsInTheFat(next)) return STG_E_READFAULT;
    }
    if (sectors.empty()) return STG_E_DOCFILECORRUPT;
    std::vector<uint8_t> raw;
    HRESULT hr = readSectors(sectors, raw);
    if (FAILED(hr)) return hr;
    if (raw.size() < t_.header.sectorSize) return STG_E_READFAULT;  // the file ends inside the root's sector
    return Directory::build(std::move(raw), t_.header.majorVersion, &t_.directory);
  }

  HRESULT loadMiniFat() {
    const uint32_t limit = static_cast<uint32_t>(owners_->size());
    // A damaged mini FAT chain, or one the file ends inside, is kept up to
    // the damage: the mini streams that need the rest fail when they are
    // read, the others stay readable.
    std::vector<uint32_t> sectors;
    (void)walkChain(t_.fat, t_.header.firstMiniFatSector, limit, limit, SectorOwners::kMiniFat, *owners_, sectors);
    std::vector<uint8_t> bytes;
    HRESULT hr = readSectors(sectors, bytes);
    if (FAILED(hr)) return hr;
    t_.miniFat.resize(bytes.size() / 4);
    ByteView v(bytes.data(), bytes.size());
    for (size_t k = 0; k < t_.miniFat.size(); ++k) t_.miniFat[k] = v.u32(4 * k);
    miniOwners_ = std::make_unique<SectorOwners>(t_.miniFat.size());

    // The root entry's chain holds the mini stream.
    const DirectoryEntry& root = t_.directory.entry(0);
    if (root.size > 0) {
      (void)walkChain(t_.fat, root.startSector, ceilDiv(root.size, t_.header.sectorSize), limit,
                      SectorOwners::kMiniStream, *owners_, t_.miniStreamSectors);
      t_.miniStreamValidBytes =
          std::min<uint64_t>(root.size, uint64_t{t_.miniStreamSectors.size()} * t_.header.sectorSize);
    }
    return S_OK;
  }

  // Walks every reachable stream's chain against the ownership maps, in
  // directory order, keeping only how long each is; sectors that two
  // streams claim belong to neither: both end before them.
  void validateChains() {
    const uint32_t sectorSize = t_.header.sectorSize;
    const uint32_t limit = static_cast<uint32_t>(owners_->size());
    const uint32_t miniLimit =
        static_cast<uint32_t>(std::min<uint64_t>(t_.miniFat.size(), t_.miniStreamValidBytes / kMiniSectorSize));
    std::vector<uint32_t> scratch;
    t_.chains.assign(t_.directory.count(), StreamChain{});
    for (uint32_t id : t_.directory.reachableStreams()) {
      const DirectoryEntry& e = t_.directory.entry(id);
      if (e.size == 0) continue;
      StreamChain& chain = t_.chains[id];
      chain.mini = e.size < kMiniStreamCutoff;
      const uint32_t owner = SectorOwners::kFirstStream + id;
      scratch.clear();
      if (chain.mini) {
        (void)walkChain(t_.miniFat, e.startSector, ceilDiv(e.size, kMiniSectorSize), miniLimit, owner, *miniOwners_,
                        scratch);
      } else {
        (void)walkChain(t_.fat, e.startSector, ceilDiv(e.size, sectorSize), limit, owner, *owners_, scratch);
      }
      chain.sectors = static_cast<uint32_t>(scratch.size());
    }
    for (uint32_t id : t_.directory.reachableStreams()) {
      StreamChain& chain = t_.chains[id];
      if (chain.sectors == 0) continue;
      const std::vector<uint32_t>& table = chain.mini ? t_.miniFat : t_.fat;
      const SectorOwners& owners = chain.mini ? *miniOwners_ : *owners_;
      uint32_t good = 0;
      for (uint32_t sector = t_.directory.entry(id).startSector; good < chain.sectors; ++good) {
        if (owners.owner(sector) == SectorOwners::kContested) break;
        sector = table[sector];
      }
      const uint64_t unit = chain.mini ? kMiniSectorSize : sectorSize;
      chain.validBytes = std::min<uint64_t>(t_.directory.entry(id).size, good * unit);
    }
  }

  // Reads the first bytes of every stream that has them, in file order,
  // nearby ones together; each stops where its stream's readable bytes or
  // the medium's end do, so a read past them meets damage as on the medium.
 public:
  HRESULT keepPrefixes() {
    const uint32_t sectorSize = t_.header.sectorSize;
    struct Wanted {
      uint64_t offset;
      uint32_t id;
      uint32_t bytes;
    };
    std::vector<Wanted> wanted;
    for (uint32_t id : t_.directory.reachableStreams()) {
      const StreamChain& chain = t_.chains[id];
      if (chain.sectors == 0 || chain.validBytes == 0) continue;
      const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(chain.validBytes, kKeptPrefixBytes));
      const uint32_t start = t_.directory.entry(id).startSector;
      uint64_t offset;
      if (chain.mini) {
        // A valid mini sector lies in a container sector the root's chain holds.
        const uint64_t inContainer = uint64_t{start} * kMiniSectorSize;
        offset = (uint64_t{t_.miniStreamSectors[inContainer / sectorSize]} + 1) * sectorSize + inContainer % sectorSize;
      } else {
        offset = (uint64_t{start} + 1) * sectorSize;
      }
      wanted.push_back({offset, id, bytes});
    }
    std::sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) { return a.offset < b.offset; });
    t_.keptPrefixes.resize(wanted.size() * size_t{kKeptPrefixBytes});
    std::vector<uint8_t> piece;
    uint32_t slot = 0;
    for (size_t i = 0; i < wanted.size();) {
      const uint64_t start = wanted[i].offset;
      uint64_t end = start + wanted[i].bytes;
      size_t j = i + 1;
      for (; j < wanted.size(); ++j) {
        const uint64_t next = wanted[j].offset;
        const uint64_t nextEnd = std::max(end, next + wanted[j].bytes);
        if (next > end + kMaxBridgedGapBytes || nextEnd - start > kMaxReadChunk) break;
        end = nextEnd;
      }
      piece.resize(static_cast<size_t>(end - start));
      uint32_t got = 0;
      HRESULT hr = readAt(start, piece.data(), static_cast<uint32_t>(piece.size()), &got);
      if (FAILED(hr)) return hr;
      for (; i < j; ++i, ++slot) {
        const Wanted& w = wanted[i];
        const uint64_t within = w.offset - start;
        const uint32_t delivered = got > within ? static_cast<uint32_t>(std::min<uint64_t>(w.bytes, got - within)) : 0;
        StreamChain& chain = t_.chains[w.id];
        chain.keptAt = slot * kKeptPrefixBytes;
        chain.keptBytes = static_cast<uint8_t>(delivered);
        std::copy_n(piece.data() + within, delivered, t_.keptPrefixes.data() + chain.keptAt);
      }
    }
    return S_OK;
  }

 private:
  ByteSource& source_;
  FileTables& t_;
  std::vector<uint32_t> fatSectors_;  // every FAT sector the header and DIFAT list
  std::unique_ptr<SectorOwners> owners_;
  std::unique_ptr<SectorOwners> miniOwners_;
  std::vector<uint8_t> spareFat_;
  uint64_t spareFatIndex_ = UINT64_MAX;
};

}  // namespace

HRESULT loadTables(ByteSource& source, Medium medium, bool keepPrefixes, std::shared_ptr<FileTables>* out) {
  auto tables = std::make_shared<FileTables>();
  Loader loader(source, *tables);
  HRESULT hr = loader.load(medium);
  if (FAILED(hr)) return hr;
  if (keepPrefixes) {
    hr = loader.keepPrefixes();
    if (FAILED(hr)) return hr;
  }
  *out = std::move(tables);
  return S_OK;
}

}  // namespace tdbplatform
