#include "compoundfile.h"

#include <algorithm>

namespace tdbplatform {
namespace {

// Structures are read in pieces of at most this many bytes.
constexpr uint32_t kMaxReadChunk = 1u << 20;

uint64_t ceilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

constexpr uint32_t kSignatureBytes = 8;

// Bytes without a compound file. Opened by name, the platform says the file
// is there but is none; on a byte array it calls bytes too short for a header
// a missing file, and a header without the signature a bad header.
HRESULT notACompoundFile(Medium medium, bool wholeHeader) {
  if (medium == Medium::named) return STG_E_FILEALREADYEXISTS;
  return wholeHeader ? STG_E_INVALIDHEADER : STG_E_FILENOTFOUND;
}

}  // namespace

// The platform's probe looks at the signature alone: eight bytes make a
// compound file for it, whatever follows them.
HRESULT CompoundFile::probe(ByteSource& source) {
  uint8_t bytes[kSignatureBytes];
  uint32_t got = 0;
  HRESULT hr = source.readAt(0, bytes, kSignatureBytes, &got);
  if (FAILED(hr)) return hr;
  return hasSignature(ByteView(bytes, got)) ? S_OK : S_FALSE;
}

HRESULT CompoundFile::open(std::unique_ptr<ByteSource> source, Medium medium, std::shared_ptr<CompoundFile>* out) {
  std::shared_ptr<CompoundFile> file(new CompoundFile());
  file->source_ = std::move(source);
  HRESULT hr = file->load(medium);
  if (FAILED(hr)) return hr;
  *out = std::move(file);
  return S_OK;
}

HRESULT CompoundFile::load(Medium medium) {
  uint8_t bytes[kHeaderBytes];
  uint32_t got = 0;
  HRESULT hr = source_->readAt(0, bytes, kHeaderBytes, &got);
  if (FAILED(hr)) return hr;
  // Anything without a whole header behind the signature is not ours.
  if (got < kHeaderBytes || !hasSignature(ByteView(bytes, got)))
    return notACompoundFile(medium, got == kHeaderBytes);
  hr = parseHeader(ByteView(bytes, got), &header_);
  if (FAILED(hr)) return hr;

  const uint64_t size = source_->size();
  const uint32_t sectorSize = header_.sectorSize;
  const uint64_t sectors = size > sectorSize ? ceilDiv(size - sectorSize, sectorSize) : 0;
  sectorsInFile_ = static_cast<uint32_t>(std::min<uint64_t>(sectors, uint64_t{kMaxRegularSector} + 1));

  if (FAILED(hr = loadFat())) return hr;
  if (FAILED(hr = loadDirectory())) return hr;
  if (FAILED(hr = loadMiniFat())) return hr;
  mapStreams();
  return S_OK;
}

// A sector number that could be a sector, but whose bytes the medium does not
// hold: reading it comes back short.
bool CompoundFile::pastTheEnd(uint32_t sector) const { return sector <= kMaxRegularSector && sector >= sectorsInFile_; }

// Reads the sectors in order until the medium ends: `out` holds what it
// delivered, fewer bytes than asked for when the file ends inside them.
HRESULT CompoundFile::readSectors(const std::vector<uint32_t>& sectors, std::vector<uint8_t>& out) {
  const uint32_t sectorSize = header_.sectorSize;
  out.clear();
  size_t i = 0;
  while (i < sectors.size()) {
    size_t run = 1;
    while (i + run < sectors.size() && sectors[i + run] == sectors[i] + run && (run + 1) * sectorSize <= kMaxReadChunk)
      ++run;
    // Memory grows only with what the medium delivers, whatever a byte
    // array claims its size to be.
    const uint32_t want = static_cast<uint32_t>(run * sectorSize);
    const size_t at = out.size();
    out.resize(at + want);
    uint32_t got = 0;
    HRESULT hr = source_->readAt((uint64_t{sectors[i]} + 1) * sectorSize, out.data() + at, want, &got);
    if (FAILED(hr)) return hr;
    if (got != want) {
      out.resize(at + got);
      return S_OK;
    }
    i += run;
  }
  return S_OK;
}

HRESULT CompoundFile::loadFat() {
  const uint32_t sectorSize = header_.sectorSize;
  const uint32_t perSector = sectorSize / 4;
  const uint32_t count = header_.fatSectorCount;
  // No count check up front: every FAT sector below is one the medium holds,
  // so the table stays as large as the bytes it delivered.
  const uint64_t tableEntries = uint64_t{count} * perSector;
  const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(tableEntries, sectorsInFile_));

  // The FAT and DIFAT sectors, each listed once: a repeat is a loop or a
  // table that overlaps itself. One that lies past the end of the file reads
  // short, which the platform reports as a read fault.
  std::unordered_set<uint32_t> seen;
  auto claim = [&](uint32_t sector) -> HRESULT {
    if (pastTheEnd(sector)) return STG_E_READFAULT;
    return sector < limit && seen.insert(sector).second ? S_OK : STG_E_DOCFILECORRUPT;
  };
  std::vector<uint32_t> fatSectors;
  std::vector<uint32_t> difatSectors;
  for (uint32_t i = 0; i < count && i < kHeaderDifatEntries; ++i) fatSectors.push_back(header_.difat[i]);

  // The DIFAT chain lists the FAT sectors beyond the header's 109.
  uint32_t difatSector = header_.firstDifatSector;
  std::vector<uint8_t> block(sectorSize);
  while (fatSectors.size() < count) {
    HRESULT hr = claim(difatSector);
    if (FAILED(hr)) return hr;
    difatSectors.push_back(difatSector);
    uint32_t got = 0;
    hr = source_->readAt((uint64_t{difatSector} + 1) * sectorSize, block.data(), sectorSize, &got);
    if (FAILED(hr)) return hr;
    if (got != sectorSize) return STG_E_READFAULT;  // the file ends inside the DIFAT
    ByteView v(block.data(), sectorSize);
    for (uint32_t k = 0; k + 1 < perSector && fatSectors.size() < count; ++k) fatSectors.push_back(v.u32(4 * k));
    difatSector = v.u32(4 * (perSector - 1));
  }
  for (uint32_t sector : fatSectors) {
    HRESULT hr = claim(sector);
    if (FAILED(hr)) return hr;
  }

  std::vector<uint8_t> bytes;
  HRESULT hr = readSectors(fatSectors, bytes);
  if (FAILED(hr)) return hr;
  if (bytes.size() != tableEntries * 4) return STG_E_READFAULT;  // the file ends inside the FAT
  fat_.resize(tableEntries);
  ByteView v(bytes.data(), bytes.size());
  for (size_t k = 0; k < fat_.size(); ++k) fat_[k] = v.u32(4 * k);

  // Only now, with the table read, is the ownership map as large as it.
  owners_ = std::make_unique<SectorOwners>(limit);
  for (uint32_t sector : fatSectors) owners_->set(sector, SectorOwners::kFatSectors);
  for (uint32_t sector : difatSectors) owners_->set(sector, SectorOwners::kFatSectors);
  return S_OK;
}

// Whether the FAT takes a chain from `sector` to its end, without a free or
// missing link and without a loop (which would run longer than the table).
bool CompoundFile::chainEndsInTheFat(uint32_t sector) const {
  for (size_t steps = 0; sector != kEndOfChain; ++steps) {
    if (sector >= fat_.size() || steps >= fat_.size()) return false;
    sector = fat_[sector];
  }
  return true;
}

HRESULT CompoundFile::loadDirectory() {
  const uint32_t limit = static_cast<uint32_t>(owners_->size());
  const uint64_t maxSectors = uint64_t{kMaxDirectoryEntries} * kDirectoryEntryBytes / header_.sectorSize;
  std::vector<uint32_t> sectors;
  ChainEnd end = walkChain(fat_, header_.firstDirectorySector, maxSectors, limit, SectorOwners::kDirectory, *owners_,
                           sectors);
  // A directory chain that comes back into itself is read up to the loop, as
  // the platform reads such files; any other break is damage.
  if (end == ChainEnd::Crossed) return STG_E_DOCFILECORRUPT;
  if (end == ChainEnd::OutOfRange) {
    const uint32_t next = sectors.empty() ? header_.firstDirectorySector : fat_[sectors.back()];
    if (!pastTheEnd(next)) return STG_E_DOCFILECORRUPT;
    // As the platform does: a file that ends inside its directory opens with
    // the entries it holds, but one that ends before the root's sector, or
    // whose directory chain past the end is no chain of the FAT, fails as a
    // short read.
    if (sectors.empty() || !chainEndsInTheFat(next)) return STG_E_READFAULT;
  }
  if (sectors.empty()) return STG_E_DOCFILECORRUPT;
  std::vector<uint8_t> raw;
  HRESULT hr = readSectors(sectors, raw);
  if (FAILED(hr)) return hr;
  if (raw.size() < header_.sectorSize) return STG_E_READFAULT;  // the file ends inside the root's sector
  return Directory::build(std::move(raw), header_.majorVersion, &directory_);
}

HRESULT CompoundFile::loadMiniFat() {
  const uint32_t limit = static_cast<uint32_t>(owners_->size());
  // A damaged mini FAT chain, or one the file ends inside, is kept up to the
  // damage: the mini streams that need the rest fail when they are read, the
  // others stay readable.
  std::vector<uint32_t> sectors;
  (void)walkChain(fat_, header_.firstMiniFatSector, limit, limit, SectorOwners::kMiniFat, *owners_, sectors);
  std::vector<uint8_t> bytes;
  HRESULT hr = readSectors(sectors, bytes);
  if (FAILED(hr)) return hr;
  miniFat_.resize(bytes.size() / 4);
  ByteView v(bytes.data(), bytes.size());
  for (size_t k = 0; k < miniFat_.size(); ++k) miniFat_[k] = v.u32(4 * k);
  miniOwners_ = std::make_unique<SectorOwners>(miniFat_.size());

  // The root entry's chain holds the mini stream.
  const DirectoryEntry& root = directory_.entry(0);
  if (root.size > 0) {
    (void)walkChain(fat_, root.startSector, ceilDiv(root.size, header_.sectorSize), limit, SectorOwners::kMiniStream,
                    *owners_, miniStreamSectors_);
    miniStreamValidBytes_ = std::min<uint64_t>(root.size, uint64_t{miniStreamSectors_.size()} * header_.sectorSize);
  }
  return S_OK;
}

void CompoundFile::mapStreams() {
  const uint32_t sectorSize = header_.sectorSize;
  const uint32_t limit = static_cast<uint32_t>(owners_->size());
  const uint32_t miniLimit =
      static_cast<uint32_t>(std::min<uint64_t>(miniFat_.size(), miniStreamValidBytes_ / kMiniSectorSize));
  for (uint32_t id : directory_.reachableStreams()) {
    const DirectoryEntry& e = directory_.entry(id);
    if (e.size == 0) continue;
    ChainRef ref;
    ref.mini = e.size < kMiniStreamCutoff;
    const uint32_t owner = SectorOwners::kFirstStream + id;
    if (ref.mini) {
      ref.begin = miniChainSectors_.size();
      (void)walkChain(miniFat_, e.startSector, ceilDiv(e.size, kMiniSectorSize), miniLimit, owner, *miniOwners_,
                      miniChainSectors_);
      ref.count = miniChainSectors_.size() - ref.begin;
    } else {
      ref.begin = chainSectors_.size();
      (void)walkChain(fat_, e.startSector, ceilDiv(e.size, sectorSize), limit, owner, *owners_, chainSectors_);
      ref.count = chainSectors_.size() - ref.begin;
    }
    chains_[id] = ref;
  }
  // Sectors that two streams claim belong to neither: both end before them.
  for (auto& [id, ref] : chains_) {
    const std::vector<uint32_t>& all = ref.mini ? miniChainSectors_ : chainSectors_;
    const SectorOwners& owners = ref.mini ? *miniOwners_ : *owners_;
    size_t good = uncontestedPrefix(all.data() + ref.begin, ref.count, owners);
    const uint64_t unit = ref.mini ? kMiniSectorSize : sectorSize;
    ref.validBytes = std::min<uint64_t>(directory_.entry(id).size, good * unit);
  }
}

StreamExtent CompoundFile::extent(uint32_t streamId) const {
  StreamExtent x;
  x.size = directory_.entry(streamId).size;
  auto it = chains_.find(streamId);
  if (it == chains_.end()) return x;
  const ChainRef& ref = it->second;
  x.mini = ref.mini;
  x.sectors = (ref.mini ? miniChainSectors_ : chainSectors_).data() + ref.begin;
  x.count = ref.count;
  x.validBytes = ref.validBytes;
  return x;
}

HRESULT CompoundFile::readStream(uint32_t streamId, uint64_t position, void* buffer, uint32_t count,
                                 uint32_t* copied) {
  *copied = 0;
  const StreamExtent x = extent(streamId);
  if (position >= x.size || count == 0) return S_OK;
  const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(count, x.size - position));
  const uint32_t readable =
      x.validBytes > position ? static_cast<uint32_t>(std::min<uint64_t>(wanted, x.validBytes - position)) : 0;

  const uint32_t sectorSize = header_.sectorSize;
  const uint32_t unit = x.mini ? kMiniSectorSize : sectorSize;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint64_t runStart = 0;
  uint32_t runLength = 0;
  uint32_t done = 0;  // bytes already delivered by finished runs
  auto flush = [&]() -> HRESULT {
    if (runLength == 0) return S_OK;
    uint32_t got = 0;
    HRESULT hr = source_->readAt(runStart, out + done, runLength, &got);
    if (FAILED(hr)) return hr;
    done += got;
    if (got != runLength) return STG_E_DOCFILECORRUPT;  // the file ends inside the stream
    runLength = 0;
    return S_OK;
  };
  uint64_t at = position;
  uint32_t planned = 0;
  while (planned < readable) {
    const uint64_t index = at / unit;
    const uint32_t within = static_cast<uint32_t>(at % unit);
    const uint32_t piece = std::min<uint32_t>(unit - within, readable - planned);
    uint64_t fileOffset;
    if (x.mini) {
      const uint64_t inContainer = uint64_t{x.sectors[index]} * kMiniSectorSize + within;
      fileOffset = (uint64_t{miniStreamSectors_[inContainer / sectorSize]} + 1) * sectorSize + inContainer % sectorSize;
    } else {
      fileOffset = (uint64_t{x.sectors[index]} + 1) * sectorSize + within;
    }
    if (runLength > 0 && (runStart + runLength != fileOffset || runLength + piece > kMaxReadChunk)) {
      HRESULT hr = flush();
      if (FAILED(hr)) {
        *copied = done;
        return hr;
      }
    }
    if (runLength == 0) runStart = fileOffset;
    runLength += piece;
    planned += piece;
    at += piece;
  }
  HRESULT hr = flush();
  *copied = done;
  if (FAILED(hr)) return hr;
  // Damage before the end the caller may read: the stream stops being ours.
  return readable < wanted ? STG_E_DOCFILECORRUPT : S_OK;
}

bool CompoundFile::findChild(uint32_t storageId, const std::u16string& name, uint32_t* childId) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& index = nameIndex_[storageId];
  const std::vector<uint32_t>& children = directory_.children(storageId);
  if (index.empty() && !children.empty())
    for (uint32_t id : children) index.emplace(upperName(directory_.name(id)), id);
  auto it = index.find(upperName(name));
  if (it == index.end()) return false;
  *childId = it->second;
  return true;
}

bool CompoundFile::claimExclusive(uint32_t entryId) {
  std::lock_guard<std::mutex> lock(mutex_);
  return exclusive_.insert(entryId).second;
}

void CompoundFile::releaseExclusive(uint32_t entryId) {
  std::lock_guard<std::mutex> lock(mutex_);
  exclusive_.erase(entryId);
}

}  // namespace tdbplatform
