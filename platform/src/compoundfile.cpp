#include "compoundfile.h"

#include <algorithm>
#include <cstring>

#include "tablecache.h"
#include "tableloader.h"

namespace tdbplatform {
namespace {

constexpr uint32_t kSignatureBytes = 8;

template <typename T>
size_t bytesOf(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

}  // namespace

size_t FileTables::approximateBytes() const {
  // The directory's entries and child lists cost a few hundred bytes each.
  constexpr size_t kBytesPerEntry = 256;
  return bytesOf(fat) + bytesOf(miniFat) + bytesOf(miniStreamSectors) + bytesOf(chains) + bytesOf(keptPrefixes) +
         size_t{directory.count()} * kBytesPerEntry + names.approximateBytes();
}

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
  FileVersion version;
  const bool named = medium == Medium::named && source->version(&version);
  if (named) file->tables_ = cachedTables(version);
  if (!file->tables_) {
    std::shared_ptr<FileTables> tables;
    HRESULT hr = loadTables(*source, medium, named, &tables);
    if (FAILED(hr)) return hr;
    file->tables_ = tables;
    if (named) keepTables(version, std::move(tables));
  }
  file->source_ = std::move(source);
  *out = std::move(file);
  return S_OK;
}

bool CompoundFile::sizeFitsTheFile(uint32_t streamId) const {
  const DirectoryEntry& e = tables_->directory.entry(streamId);
  // A mini stream is below the cutoff by definition; a regular one cannot
  // have more sectors than the medium holds.
  return e.size < kMiniStreamCutoff || e.size <= uint64_t{tables_->sectorsInFile} * tables_->header.sectorSize;
}

const std::vector<uint32_t>& CompoundFile::sectorsOf(uint32_t streamId, const StreamChain& chain) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = mapped_.find(streamId);
  if (found != mapped_.end()) return found->second;
  // The chain was walked and checked when the tables were read: its first
  // `sectors` links are in range and loop-free.
  const std::vector<uint32_t>& table = chain.mini ? tables_->miniFat : tables_->fat;
  std::vector<uint32_t> sectors;
  sectors.reserve(chain.sectors);
  uint32_t sector = tables_->directory.entry(streamId).startSector;
  for (uint32_t i = 0; i < chain.sectors; ++i) {
    sectors.push_back(sector);
    if (i + 1 < chain.sectors) sector = table[sector];
  }
  return mapped_.emplace(streamId, std::move(sectors)).first->second;
}

HRESULT CompoundFile::readStream(uint32_t streamId, uint64_t position, void* buffer, uint32_t count,
                                 uint32_t* copied) {
  *copied = 0;
  const FileTables& t = *tables_;
  const uint64_t size = t.directory.entry(streamId).size;
  if (position >= size || count == 0) return S_OK;
  const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(count, size - position));
  const StreamChain chain = streamId < t.chains.size() ? t.chains[streamId] : StreamChain{};
  // The first bytes of a stream, a census's whole read, may be kept.
  if (position + wanted <= chain.keptBytes) {
    std::memcpy(buffer, t.keptPrefixes.data() + chain.keptAt + position, wanted);
    *copied = wanted;
    return S_OK;
  }
  const uint32_t readable =
      chain.validBytes > position ? static_cast<uint32_t>(std::min<uint64_t>(wanted, chain.validBytes - position)) : 0;
  const uint32_t sectorSize = t.header.sectorSize;
  const uint32_t unit = chain.mini ? kMiniSectorSize : sectorSize;
  // A read inside the first sector (a census reads a stream's first bytes)
  // needs only the entry's start sector; longer ones map the chain.
  const uint32_t firstSector = t.directory.entry(streamId).startSector;
  const uint32_t* sectors = &firstSector;
  if (readable > 0 && position + readable > unit) sectors = sectorsOf(streamId, chain).data();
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
    if (chain.mini) {
      const uint64_t inContainer = uint64_t{sectors[index]} * kMiniSectorSize + within;
      fileOffset =
          (uint64_t{t.miniStreamSectors[inContainer / sectorSize]} + 1) * sectorSize + inContainer % sectorSize;
    } else {
      fileOffset = (uint64_t{sectors[index]} + 1) * sectorSize + within;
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

bool CompoundFile::findChild(uint32_t storageId, const char16_t* name, size_t length, uint32_t* childId) const {
  return tables_->names.find(tables_->directory, storageId, name, length, childId);
}

bool CompoundFile::claimExclusive(uint32_t entryId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (exclusive_.empty()) exclusive_.resize(tables_->directory.count());
  if (exclusive_[entryId]) return false;
  exclusive_[entryId] = true;
  return true;
}

void CompoundFile::releaseExclusive(uint32_t entryId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entryId < exclusive_.size()) exclusive_[entryId] = false;
}

}  // namespace tdbplatform
