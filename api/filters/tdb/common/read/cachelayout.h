// Every thumbnail cache layout Windows has written, keyed on the file
// header's version. Each row names where a layout keeps its fields, so a new
// version is one more row. All fields are little-endian unsigned 32-bit
// unless noted; offsets are from the start of the file header or the entry.
#pragma once

#include <cstdint>

namespace cachelayout {

// Fields every layout keeps in the same place.
constexpr uint32_t kSignatureField = 0;  // "CMMM", in the file header and every entry
constexpr uint32_t kVersionField = 4;    // file header
constexpr uint32_t kCacheTypeField = 8;  // file header: the thumbnails' size class
constexpr uint32_t kEntrySizeField = 4;  // entry: the whole entry, its header included
constexpr uint32_t kEntryHashField = 8;  // entry: u64, the thumbnail cache ID

// A field the layout does not have.
constexpr uint32_t kAbsent = UINT32_MAX;

// How a layout's entries are walked.
enum class Walk : uint8_t {
  // From offset 24, at most the header's entry count, until the next entry's
  // offset equals the end field (Windows Vista).
  byEntryCount,
  // From the first-entry field to the first free byte, the end of the file or
  // the first entry that is not one; the header keeps no count that bounds it.
  toFirstFree,
};

struct Layout {
  uint32_t version;
  const char* release;  // the Windows release that writes it
  Walk walk;
  bool jpegByStartMarker;  // JPEG told by FF D8 FF rather than "JFIF" at 6..9

  // File header.
  uint32_t fileHeaderSize;
  uint32_t firstEntryField;
  uint32_t firstFreeField;   // start of the trailing free block (Vista: where the walk ends)
  uint32_t entryCountField;  // kAbsent from Windows 8 on

  // Entry header; the name (UTF-16LE, no terminator) follows it, then the
  // padding, then the payload.
  uint32_t entryHeaderSize;
  uint32_t extensionField;  // 4 UTF-16 units (Vista only)
  uint32_t nameSizeField;   // bytes
  uint32_t paddingSizeField;
  uint32_t dataSizeField;   // the payload's bytes; 0: no picture
  uint32_t widthField;      // the picture's size, where the entry stores it
  uint32_t heightField;
  uint32_t dataChecksumField;    // u64 CRC-64
  uint32_t headerChecksumField;  // u64 CRC-64 of the header bytes before it
};

// The original layout (version 20), which also serves every version no row
// below names.
inline constexpr Layout kVistaLayout = {20, "Windows Vista", Walk::byEntryCount, false,
                                        /*fileHeaderSize*/ 24, /*firstEntryField*/ 12, /*firstFreeField*/ 16,
                                        /*entryCountField*/ 20,
                                        /*entryHeaderSize*/ 56, /*extensionField*/ 16, /*nameSizeField*/ 24,
                                        /*paddingSizeField*/ 28, /*dataSizeField*/ 32, /*widthField*/ kAbsent,
                                        /*heightField*/ kAbsent, /*dataChecksumField*/ 40,
                                        /*headerChecksumField*/ 48};

constexpr Layout windows7Layout(uint32_t version, const char* release) {
  return {version, release, Walk::toFirstFree, true,
          /*fileHeaderSize*/ 24, /*firstEntryField*/ 12, /*firstFreeField*/ 16, /*entryCountField*/ 20,
          /*entryHeaderSize*/ 48, /*extensionField*/ kAbsent, /*nameSizeField*/ 16, /*paddingSizeField*/ 20,
          /*dataSizeField*/ 24, /*widthField*/ kAbsent, /*heightField*/ kAbsent,
          /*dataChecksumField*/ 32, /*headerChecksumField*/ 40};
}

// Windows 8 to 11: the entry stores its picture's width and height, and the
// header keeps no count (version 28 has one after its first-free field).
constexpr Layout windows8Layout(uint32_t version, const char* release, uint32_t fileHeaderSize) {
  return {version, release, Walk::toFirstFree, true,
          fileHeaderSize, /*firstEntryField*/ 16, /*firstFreeField*/ 20,
          /*entryCountField*/ fileHeaderSize > 24 ? 24 : kAbsent,
          /*entryHeaderSize*/ 56, /*extensionField*/ kAbsent, /*nameSizeField*/ 16, /*paddingSizeField*/ 20,
          /*dataSizeField*/ 24, /*widthField*/ 28, /*heightField*/ 32,
          /*dataChecksumField*/ 40, /*headerChecksumField*/ 48};
}

inline constexpr Layout kLaterLayouts[] = {
    windows7Layout(21, "Windows 7"),
    windows8Layout(26, "Windows 8", 24),
    windows8Layout(28, "Windows 8", 28),
    windows8Layout(30, "Windows 8.1", 24),
    windows8Layout(31, "Windows 10", 24),
    windows8Layout(32, "Windows 10 and 11", 24),
};

// The longest file and entry headers of any layout: buffers that must hold
// either, for whichever layout a file has, are this large.
inline constexpr uint32_t kMaxFileHeaderSize = [] {
  uint32_t size = kVistaLayout.fileHeaderSize;
  for (const Layout& layout : kLaterLayouts) size = layout.fileHeaderSize > size ? layout.fileHeaderSize : size;
  return size;
}();
inline constexpr uint32_t kMaxEntryHeaderSize = [] {
  uint32_t size = kVistaLayout.entryHeaderSize;
  for (const Layout& layout : kLaterLayouts) size = layout.entryHeaderSize > size ? layout.entryHeaderSize : size;
  return size;
}();

// The row for `version`: one of the later layouts, or kVistaLayout.
[[nodiscard]] constexpr const Layout& layoutFor(uint32_t version) {
  for (const Layout& layout : kLaterLayouts) {
    if (layout.version == version) return layout;
  }
  return kVistaLayout;
}

// True when `layout` is one of the later layouts, whose walk and entries
// differ from the original's.
[[nodiscard]] constexpr bool isLaterLayout(const Layout& layout) { return layout.walk == Walk::toFirstFree; }

// The index's record of a walk's layout: the version for a later layout, 0
// for the original one; and back.
[[nodiscard]] inline uint32_t indexTag(const Layout& layout) { return isLaterLayout(layout) ? layout.version : 0; }
[[nodiscard]] inline const Layout& layoutOfIndexTag(uint32_t tag) { return layoutFor(tag); }

}  // namespace cachelayout
