// Test-side writer of compound files (the OLE structured-storage format), so
// a test can build a valid Thumbs.db-like file and then break exactly one
// structure of it.
//
// Usage:
//   using namespace cfbwriter;
//   std::vector<uint8_t> bytes = write({stream(u"1", jpeg), stream(u"Catalog", catalog),
//                                       storage(u"sub", {stream(u"x", {1, 2})})});
//   save(path, bytes);
//
// For damage, build() also returns where everything went (Layout), and the
// patch helpers below rewrite one table entry or directory field in place:
//   Built b = build(children);
//   setFatEntry(b, b.layout.entries[entryId(b, u"1")].chain[0], b.layout.entries[...].chain[0]);
//
// Children may be given in any order: every storage's children are sorted the
// format's way (by name length, then by upper-cased UTF-16 code units) and
// linked as a valid red-black tree. Streams below the mini-stream cutoff go to
// the mini stream. Names are at most 31 code
// units and must not contain '/', '\\', ':' or '!' (the writer does not check).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cfbwriter {

// Special sector numbers of the allocation tables.
constexpr uint32_t kDifatSector = 0xFFFFFFFC;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kNoStream = 0xFFFFFFFF;  // directory link to nothing
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint32_t kDirectoryEntrySize = 128;

// Directory entry types and colours.
constexpr uint8_t kTypeUnused = 0;
constexpr uint8_t kTypeStorage = 1;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;
constexpr uint8_t kRed = 0;
constexpr uint8_t kBlack = 1;

struct Element {
  bool isStorage = false;
  std::u16string name;
  std::vector<uint8_t> data;        // a stream's bytes
  std::vector<Element> children;    // a storage's elements, any order
};

[[nodiscard]] Element stream(std::u16string name, std::vector<uint8_t> data);
[[nodiscard]] Element storage(std::u16string name, std::vector<Element> children);

struct Options {
  uint16_t majorVersion = 3;          // 3: 512-byte sectors, 4: 4096-byte sectors
  // Where streams go. The format puts every stream below 4096 bytes (the
  // cutoff the header states) in the mini stream; other values, or no mini
  // stream, make files that break that rule, for tests of damage.
  uint32_t miniStreamCutoff = 4096;
  bool useMiniStream = true;
  // FAT sectors beyond those needed, all free entries: makes a small file need
  // DIFAT sectors (more than 109 FAT sectors) without writing megabytes.
  uint32_t extraFatSectors = 0;
  // Free directory entries appended after the used ones.
  uint32_t extraDirectoryEntries = 0;
  std::u16string rootName = u"Root Entry";
  // Writes the high 32 bits of every stream size as this value in a version 3
  // file, as some old writers left them (readers must ignore them there).
  uint32_t v3SizeHighGarbage = 0;
};

// Where build() put each structure; sector numbers are the file's (sector s
// starts at byte (s + 1) * sectorSize).
struct EntryLayout {
  std::u16string path;          // "" for the root, "a/b" below it
  uint8_t type = kTypeUnused;
  bool inMiniStream = false;    // chain holds mini sector numbers
  std::vector<uint32_t> chain;  // the entry's sectors (root: the mini stream's container)
};

struct Layout {
  uint32_t sectorSize = 512;
  std::vector<uint32_t> fatSectors;        // in FAT order
  std::vector<uint32_t> difatSectors;      // in chain order
  std::vector<uint32_t> miniFatSectors;
  std::vector<uint32_t> directorySectors;
  std::vector<EntryLayout> entries;        // by directory entry id; 0 is the root
};

struct Built {
  std::vector<uint8_t> bytes;
  Layout layout;
};

[[nodiscard]] Built build(const std::vector<Element>& rootChildren, const Options& options = {});
[[nodiscard]] std::vector<uint8_t> write(const std::vector<Element>& rootChildren, const Options& options = {});

// Writes bytes to a file (replacing it); throws std::runtime_error on failure.
void save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// ---- Inspection and damage ---------------------------------------------------------

// Directory entry id of the element at `path` ("" root, "a/b"); throws
// std::out_of_range when there is none.
[[nodiscard]] uint32_t entryId(const Built& built, std::u16string_view path);
// Byte offset of a sector, of a directory entry, and of a mini sector's bytes.
[[nodiscard]] size_t sectorOffset(const Built& built, uint32_t sector);
[[nodiscard]] size_t entryOffset(const Built& built, uint32_t entryId);
[[nodiscard]] size_t miniSectorOffset(const Built& built, uint32_t miniSector);

// Rewrites one link of the FAT or mini FAT.
void setFatEntry(Built& built, uint32_t sector, uint32_t next);
void setMiniFatEntry(Built& built, uint32_t miniSector, uint32_t next);

// Directory entry fields (byte offsets inside the 128-byte entry).
enum class EntryField : uint32_t {
  NameLength = 64,   // 16 bits: bytes of the name including its terminator
  Type = 66,         // 8 bits
  Color = 67,        // 8 bits
  Left = 68,
  Right = 72,
  Child = 76,
  CreatedLow = 100,  // the creation FILETIME, low then high 32 bits
  CreatedHigh = 104,
  ModifiedLow = 108,  // the modification FILETIME
  ModifiedHigh = 112,
  StartSector = 116,
  SizeLow = 120,
  SizeHigh = 124,
};
void setEntryField(Built& built, uint32_t entryId, EntryField field, uint32_t value);
// Replaces the 64 name bytes of an entry (units beyond 32 are dropped; no
// terminator is added), leaving the name-length field as it is.
void setEntryNameUnits(Built& built, uint32_t entryId, const std::u16string& units);

// The bytes of a Windows XP Thumbs.db "Catalog" stream: its 16-byte header,
// then for each record its length, thumbnail index, modification time
// (FILETIME 0x01C95767D5E8A000 plus the index, in 2008) and UTF-16 name with
// four bytes of zeros.
std::vector<uint8_t> catalogStream(const std::vector<std::pair<uint32_t, std::u16string>>& records);

// The bytes of a Windows XP Thumbs.db thumbnail stream: its 12-byte header
// (the header's size 12, the thumbnail's index, the picture's size, each a
// little-endian 32-bit word), then the picture, a JFIF JPEG, so that "JFIF"
// lands at bytes 18 to 21.
std::vector<uint8_t> thumbnailStream(uint32_t index, const std::vector<uint8_t>& jpeg);

// Header fields (byte offsets in the 512-byte header).
constexpr size_t kHeaderMajorVersion = 0x1A;
constexpr size_t kHeaderByteOrder = 0x1C;
constexpr size_t kHeaderSectorShift = 0x1E;
constexpr size_t kHeaderMiniSectorShift = 0x20;
constexpr size_t kHeaderDirectorySectorCount = 0x28;
constexpr size_t kHeaderFatSectorCount = 0x2C;
constexpr size_t kHeaderFirstDirectorySector = 0x30;
constexpr size_t kHeaderMiniStreamCutoff = 0x38;
constexpr size_t kHeaderFirstMiniFatSector = 0x3C;
constexpr size_t kHeaderMiniFatSectorCount = 0x40;
constexpr size_t kHeaderFirstDifatSector = 0x44;
constexpr size_t kHeaderDifatSectorCount = 0x48;
constexpr size_t kHeaderDifat = 0x4C;  // 109 FAT sector numbers

void putU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);
void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
[[nodiscard]] uint32_t getU32(const std::vector<uint8_t>& bytes, size_t offset);

// The format's order of sibling names: shorter first, then by upper-cased
// code units. Negative, 0 or positive like strcmp.
[[nodiscard]] int compareNames(std::u16string_view a, std::u16string_view b);

}  // namespace cfbwriter
