// One open compound file: header, FAT, mini FAT, directory and every chain,
// read and validated once when it is opened. Storages, streams and
// enumerators share it; it ends (closing the file or releasing the byte
// array) when the last of them goes, in whatever order they are released.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bytesource.h"
#include "chains.h"
#include "directory.h"
#include "header.h"

namespace tdbplatform {

// Where a stream's bytes are: `count` sectors of `unit` bytes, of which the
// first `validBytes` can be read; a read beyond them, but within `size`,
// meets damage.
struct StreamExtent {
  bool mini = false;
  const uint32_t* sectors = nullptr;
  size_t count = 0;
  uint64_t size = 0;
  uint64_t validBytes = 0;
};

// How the medium was handed to the open: the platform reports bytes that hold
// no compound file differently for a name and for a byte array.
enum class Medium { named, byteArray };

class CompoundFile {
 public:
  // Reads the file's structures. Not a compound file: by name
  // STG_E_FILEALREADYEXISTS; on a byte array STG_E_FILENOTFOUND without a
  // whole header, STG_E_INVALIDHEADER for a header without the signature. A
  // bad header: STG_E_INVALIDHEADER; the file ending before a table sector or
  // the first directory sector: STG_E_READFAULT; tables or directory out of
  // bounds: STG_E_DOCFILECORRUPT; a failing medium: its error.
  [[nodiscard]] static HRESULT open(std::unique_ptr<ByteSource> source, Medium medium,
                                    std::shared_ptr<CompoundFile>* out);

  // S_OK when the medium starts with the compound-file signature, S_FALSE
  // when it does not, or the medium's error.
  [[nodiscard]] static HRESULT probe(ByteSource& source);

  [[nodiscard]] const Directory& directory() const { return directory_; }

  // Looks a child of a storage up by name, ignoring case as the platform does.
  [[nodiscard]] bool findChild(uint32_t storageId, const std::u16string& name, uint32_t* childId);

  [[nodiscard]] StreamExtent extent(uint32_t streamId) const;

  // Copies up to `count` bytes of a stream from `position`. S_OK with fewer
  // bytes only at the stream's end; STG_E_DOCFILECORRUPT when damage stops
  // the read first (the bytes before it are copied and counted).
  [[nodiscard]] HRESULT readStream(uint32_t streamId, uint64_t position, void* buffer, uint32_t count,
                                   uint32_t* copied);

  // An element open with STGM_SHARE_EXCLUSIVE cannot be opened again until
  // it is released.
  [[nodiscard]] bool claimExclusive(uint32_t entryId);
  void releaseExclusive(uint32_t entryId);

 private:
  CompoundFile() = default;
  [[nodiscard]] HRESULT load(Medium medium);
  [[nodiscard]] HRESULT loadFat();
  [[nodiscard]] HRESULT loadDirectory();
  [[nodiscard]] HRESULT loadMiniFat();
  void mapStreams();
  [[nodiscard]] bool pastTheEnd(uint32_t sector) const;
  [[nodiscard]] bool chainEndsInTheFat(uint32_t sector) const;
  [[nodiscard]] HRESULT readSectors(const std::vector<uint32_t>& sectors, std::vector<uint8_t>& out);
  [[nodiscard]] HRESULT readPieces(const StreamExtent& extent, uint64_t position, uint8_t* buffer, uint32_t count);

  struct ChainRef {
    size_t begin = 0;
    size_t count = 0;
    uint64_t validBytes = 0;
    bool mini = false;
  };

  std::unique_ptr<ByteSource> source_;
  Header header_;
  uint32_t sectorsInFile_ = 0;  // sectors that start inside the medium
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> miniFat_;
  std::unique_ptr<SectorOwners> owners_;
  std::unique_ptr<SectorOwners> miniOwners_;
  Directory directory_;
  std::vector<uint32_t> miniStreamSectors_;  // the root's chain, holding the mini stream
  uint64_t miniStreamValidBytes_ = 0;
  std::vector<uint32_t> chainSectors_;       // every stream's sectors, back to back
  std::vector<uint32_t> miniChainSectors_;
  std::unordered_map<uint32_t, ChainRef> chains_;  // by stream entry id

  std::mutex mutex_;  // guards what follows
  std::unordered_set<uint32_t> exclusive_;
  std::unordered_map<uint32_t, std::unordered_map<std::u16string, uint32_t>> nameIndex_;
};

}  // namespace tdbplatform
