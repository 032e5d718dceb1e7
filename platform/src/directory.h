// The directory: 128-byte entries ([MS-CFB] 2.6) and, for every storage, its
// children in the order of an in-order walk of its red-black tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/storage.h"

namespace tdbplatform {

constexpr uint32_t kDirectoryEntryBytes = 128;

// Fields of a 128-byte directory entry ([MS-CFB] 2.6.1), by offset.
namespace entryfield {
constexpr size_t kName = 0;         // 32 UTF-16 units, zero-terminated
constexpr size_t kNameBytes = 64;   // u16: the name's bytes, terminator included
constexpr size_t kType = 66;        // u8
constexpr size_t kLeft = 68;        // u32: left sibling
constexpr size_t kRight = 72;       // u32: right sibling
constexpr size_t kChild = 76;       // u32: child of a storage
constexpr size_t kClassId = 80;     // 16 bytes
constexpr size_t kStateBits = 96;   // u32
constexpr size_t kCreated = 100;    // FILETIME
constexpr size_t kModified = 108;   // FILETIME
constexpr size_t kStartSector = 116;  // u32
constexpr size_t kSize = 120;       // u64 (version 3: u32 and an unused high half)
}  // namespace entryfield
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint32_t kMaxNameUnits = 31;  // a name and its terminator fill 64 bytes

// Entry types ([MS-CFB] 2.6.1).
constexpr uint8_t kEntryUnused = 0;
constexpr uint8_t kEntryStorage = 1;
constexpr uint8_t kEntryStream = 2;
constexpr uint8_t kEntryRoot = 5;

// Bounds the directory we are willing to parse: 4 Mi entries (512 MiB of
// directory sectors), far beyond any thumbnail database, so that the memory
// of a hostile file stays a small multiple of its size.
constexpr uint32_t kMaxDirectoryEntries = 1u << 22;

struct DirectoryEntry {
  uint8_t type = kEntryUnused;
  bool nameValid = false;  // a terminated name of 1..31 units without an inner zero
  uint8_t nameUnits = 0;
  uint32_t left = kNoStream;
  uint32_t right = kNoStream;
  uint32_t child = kNoStream;
  uint32_t startSector = 0;
  uint64_t size = 0;  // version 3: the low 32 bits only
};

class Directory {
 public:
  // Decodes the entries of `raw` (whole entries only) and walks every
  // storage's tree from the root. STG_E_DOCFILECORRUPT when entry 0 is no root.
  [[nodiscard]] static HRESULT build(std::vector<uint8_t> raw, uint16_t majorVersion, Directory* out);

  [[nodiscard]] uint32_t count() const { return static_cast<uint32_t>(entries_.size()); }
  [[nodiscard]] const DirectoryEntry& entry(uint32_t id) const { return entries_[id]; }
  [[nodiscard]] std::u16string name(uint32_t id) const;
  // The entry's name into `out`, without a terminator; its length in units.
  size_t copyName(uint32_t id, char16_t (&out)[kMaxNameUnits]) const;
  [[nodiscard]] FILETIME creationTime(uint32_t id) const;
  [[nodiscard]] FILETIME modifiedTime(uint32_t id) const;
  [[nodiscard]] CLSID classId(uint32_t id) const;
  [[nodiscard]] uint32_t stateBits(uint32_t id) const;

  // Children of a storage reached from the root, in enumeration order; an
  // empty list for anything else.
  [[nodiscard]] const std::vector<uint32_t>& children(uint32_t storageId) const;
  // Stream entries that the walk reached: the only ones that can be opened.
  [[nodiscard]] const std::vector<uint32_t>& reachableStreams() const { return streams_; }

 private:
  void walkTrees();
  void walkSiblings(uint32_t storageId, std::vector<bool>& visited, std::vector<uint32_t>& pendingStorages);
  [[nodiscard]] bool usable(uint32_t id) const;

  std::vector<uint8_t> raw_;
  std::vector<DirectoryEntry> entries_;
  std::vector<uint32_t> childListOf_;  // per entry: index into childLists_, or kNoStream
  std::vector<std::vector<uint32_t>> childLists_;
  std::vector<uint32_t> streams_;
};

// The name with every unit upper-cased (text/uppercase.h), the form in which
// sibling names compare.
[[nodiscard]] std::u16string upperName(const std::u16string& name);

}  // namespace tdbplatform
