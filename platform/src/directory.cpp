#include "directory.h"

#include "bytes.h"
#include "text/uppercase.h"

namespace tdbplatform {

std::u16string upperName(const std::u16string& name) {
  std::u16string out(name);
  for (char16_t& c : out) c = utf16::upperUnit(c);
  return out;
}

namespace {

DirectoryEntry decodeEntry(ByteView e, uint16_t majorVersion) {
  DirectoryEntry d;
  d.type = e.u8(entryfield::kType);
  d.left = e.u32(entryfield::kLeft);
  d.right = e.u32(entryfield::kRight);
  d.child = e.u32(entryfield::kChild);
  d.startSector = e.u32(entryfield::kStartSector);
  // Old writers left the high half of a version 3 size uninitialised
  // ([MS-CFB] 2.6.3): it is ignored there.
  d.size = majorVersion == 3 ? e.u32(entryfield::kSize) : e.u64(entryfield::kSize);
  const uint16_t nameBytes = e.u16(entryfield::kNameBytes);
  if (nameBytes >= 4 && nameBytes <= 64 && nameBytes % 2 == 0) {
    const uint32_t units = nameBytes / 2 - 1;
    bool valid = e.u16(entryfield::kName + 2 * units) == 0;
    for (uint32_t i = 0; valid && i < units; ++i) valid = e.u16(entryfield::kName + 2 * i) != 0;
    d.nameValid = valid;
    d.nameUnits = valid ? static_cast<uint8_t>(units) : 0;
  }
  return d;
}

const std::vector<uint32_t> kNoChildren;

}  // namespace

HRESULT Directory::build(std::vector<uint8_t> raw, uint16_t majorVersion, Directory* out) {
  Directory d;
  size_t count = raw.size() / kDirectoryEntryBytes;
  if (count > kMaxDirectoryEntries) count = kMaxDirectoryEntries;
  raw.resize(count * kDirectoryEntryBytes);
  d.raw_ = std::move(raw);
  d.entries_.reserve(count);
  ByteView all(d.raw_.data(), d.raw_.size());
  for (size_t i = 0; i < count; ++i)
    d.entries_.push_back(decodeEntry(all.sub(i * kDirectoryEntryBytes, kDirectoryEntryBytes), majorVersion));
  if (d.entries_.empty() || d.entries_[0].type != kEntryRoot) return STG_E_DOCFILECORRUPT;
  d.walkTrees();
  *out = std::move(d);
  return S_OK;
}

std::u16string Directory::name(uint32_t id) const {
  char16_t units[kMaxNameUnits];
  return std::u16string(units, copyName(id, units));
}

size_t Directory::copyName(uint32_t id, char16_t (&out)[kMaxNameUnits]) const {
  const DirectoryEntry& e = entries_[id];
  ByteView v(raw_.data() + size_t{id} * kDirectoryEntryBytes, kDirectoryEntryBytes);
  auto unit = [&](uint32_t i) { return static_cast<char16_t>(v.u16(entryfield::kName + 2 * i)); };
  size_t n = 0;
  if (e.nameValid) {
    for (; n < e.nameUnits; ++n) out[n] = unit(n);
  } else {
    // Only the root's name is ever shown when damaged: as far as it goes.
    for (; n < kMaxNameUnits && unit(n) != 0; ++n) out[n] = unit(n);
  }
  return n;
}

namespace {
FILETIME fileTimeAt(const std::vector<uint8_t>& raw, uint32_t id, size_t offset) {
  ByteView v(raw.data() + size_t{id} * kDirectoryEntryBytes, kDirectoryEntryBytes);
  FILETIME t;
  t.dwLowDateTime = v.u32(offset);
  t.dwHighDateTime = v.u32(offset + 4);
  return t;
}
}  // namespace

FILETIME Directory::creationTime(uint32_t id) const { return fileTimeAt(raw_, id, entryfield::kCreated); }
FILETIME Directory::modifiedTime(uint32_t id) const { return fileTimeAt(raw_, id, entryfield::kModified); }

CLSID Directory::classId(uint32_t id) const {
  ByteView v(raw_.data() + size_t{id} * kDirectoryEntryBytes, kDirectoryEntryBytes);
  CLSID c;
  c.Data1 = v.u32(entryfield::kClassId);
  c.Data2 = v.u16(entryfield::kClassId + 4);
  c.Data3 = v.u16(entryfield::kClassId + 6);
  for (size_t i = 0; i < 8; ++i) c.Data4[i] = v.u8(entryfield::kClassId + 8 + i);
  return c;
}

uint32_t Directory::stateBits(uint32_t id) const {
  ByteView v(raw_.data() + size_t{id} * kDirectoryEntryBytes, kDirectoryEntryBytes);
  return v.u32(entryfield::kStateBits);
}

const std::vector<uint32_t>& Directory::children(uint32_t storageId) const {
  if (storageId >= childListOf_.size() || childListOf_[storageId] == kNoStream) return kNoChildren;
  return childLists_[childListOf_[storageId]];
}

// A link leads somewhere only to a stream or storage entry; anything else
// (an unused slot, a second root, a link past the directory) ends the branch.
bool Directory::usable(uint32_t id) const {
  if (id >= entries_.size()) return false;
  uint8_t type = entries_[id].type;
  return type == kEntryStream || type == kEntryStorage;
}

void Directory::walkTrees() {
  childListOf_.assign(entries_.size(), kNoStream);
  // Real databases are found with trees whose links come back to an entry
  // already reached; each entry is visited once, over the whole directory,
  // so such a link is walked as if it were empty.
  std::vector<bool> visited(entries_.size(), false);
  visited[0] = true;
  std::vector<uint32_t> pendingStorages{0};
  while (!pendingStorages.empty()) {
    uint32_t storageId = pendingStorages.back();
    pendingStorages.pop_back();
    walkSiblings(storageId, visited, pendingStorages);
  }
}

void Directory::walkSiblings(uint32_t storageId, std::vector<bool>& visited, std::vector<uint32_t>& pendingStorages) {
  std::vector<uint32_t> list;
  std::vector<uint32_t> stack;  // at most one slot per entry, since each is pushed once
  auto descendLeft = [&](uint32_t id) {
    while (usable(id) && !visited[id]) {
      visited[id] = true;
      stack.push_back(id);
      id = entries_[id].left;
    }
  };
  descendLeft(entries_[storageId].child);
  while (!stack.empty()) {
    uint32_t id = stack.back();
    stack.pop_back();
    const DirectoryEntry& e = entries_[id];
    // An entry whose name is damaged cannot be named back to us; it is left
    // out, while its siblings, whose links may be sound, are still walked.
    if (e.nameValid) {
      list.push_back(id);
      if (e.type == kEntryStorage) pendingStorages.push_back(id);
      else streams_.push_back(id);
    }
    descendLeft(e.right);
  }
  childListOf_[storageId] = static_cast<uint32_t>(childLists_.size());
  childLists_.push_back(std::move(list));
}

}  // namespace tdbplatform
