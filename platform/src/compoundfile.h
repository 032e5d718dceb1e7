// One open compound file. Its tables (header, FAT, mini FAT, directory, and
// how far every stream's chain is its own) are read and validated once per
// version of a file and shared, read-only, by every open of that version;
// a stream's sector list is mapped when the stream is first read. Storages,
// streams and enumerators share the open; it ends (closing the file or
// releasing the byte array) when the last of them goes, in whatever order
// they are released.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "bytesource.h"
#include "directory.h"
#include "header.h"
#include "nameindex.h"

namespace tdbplatform {

// How the medium was handed to the open: the platform reports bytes that hold
// no compound file differently for a name and for a byte array.
enum class Medium { named, byteArray };

// How much of one stream's chain is its own: the first `sectors` links of
// its chain from the entry's start sector, of which the first `validBytes`
// can be read; a read beyond them, but within the size, meets damage.
struct StreamChain {
  bool mini = false;
  uint8_t keptBytes = 0;  // of the stream's first bytes, how many FileTables::keptPrefixes holds
  uint32_t sectors = 0;
  uint32_t keptAt = 0;  // where they start there
  uint64_t validBytes = 0;
};

// A census reads the first bytes of every stream: this many of them are kept
// with the tables of a named file, as far as they can be read. Enough for any
// header a thumbnail stream starts with, and one mini sector at most.
constexpr uint32_t kKeptPrefixBytes = 64;

// The medium is read in pieces of at most this many bytes, tables and stream
// data alike.
constexpr uint32_t kMaxReadChunk = 1u << 20;

// Everything an open reads before the first stream: immutable once built.
struct FileTables {
  Header header;
  uint32_t sectorsInFile = 0;  // sectors that start inside the medium
  std::vector<uint32_t> fat;   // entries for the sectors the medium holds, and those before the FAT's last needed sector
  std::vector<uint32_t> miniFat;
  Directory directory;
  std::vector<uint32_t> miniStreamSectors;  // the root's chain, holding the mini stream
  uint64_t miniStreamValidBytes = 0;
  std::vector<StreamChain> chains;  // by entry id; none (no sectors) for anything but a reachable stream
  // The first bytes of streams, for a named file whose tables are kept:
  // kKeptPrefixBytes a stream, at StreamChain::keptAt.
  std::vector<uint8_t> keptPrefixes;
  NameIndex names;

  // What keeping these tables costs, for the cache's budget.
  [[nodiscard]] size_t approximateBytes() const;
};

class CompoundFile {
 public:
  // Reads the file's structures, or takes them from the table cache when
  // this version of the named file was read before. Not a compound file: by
  // name STG_E_FILEALREADYEXISTS; on a byte array STG_E_FILENOTFOUND without
  // a whole header, STG_E_INVALIDHEADER for a header without the signature.
  // A bad header: STG_E_INVALIDHEADER; the file ending before a table sector
  // or the first directory sector: STG_E_READFAULT; tables or directory out
  // of bounds: STG_E_DOCFILECORRUPT; a failing medium: its error.
  [[nodiscard]] static HRESULT open(std::unique_ptr<ByteSource> source, Medium medium,
                                    std::shared_ptr<CompoundFile>* out);

  // S_OK when the medium starts with the compound-file signature, S_FALSE
  // when it does not, or the medium's error.
  [[nodiscard]] static HRESULT probe(ByteSource& source);

  [[nodiscard]] const Directory& directory() const { return tables_->directory; }

  // Looks a child of a storage up by name (`length` units), ignoring case as
  // the platform does.
  [[nodiscard]] bool findChild(uint32_t storageId, const char16_t* name, size_t length, uint32_t* childId) const;

  // Whether a stream's size is one that a chain in this file could hold:
  // a larger one is refused when the stream is opened, before anyone sizes a
  // buffer from it.
  [[nodiscard]] bool sizeFitsTheFile(uint32_t streamId) const;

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
  // The sectors of a stream's chain, mapped on first use; empty for a stream
  // without sectors.
  [[nodiscard]] const std::vector<uint32_t>& sectorsOf(uint32_t streamId, const StreamChain& chain);

  std::unique_ptr<ByteSource> source_;
  std::shared_ptr<const FileTables> tables_;

  std::mutex mutex_;  // guards what follows
  std::vector<bool> exclusive_;  // by entry id, sized at the first claim
  std::unordered_map<uint32_t, std::vector<uint32_t>> mapped_;  // by stream entry id; nodes never move
};

}  // namespace tdbplatform
