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

// The largest thumbnail side Windows keeps (thumbcache_2560.db): a page drawn
// white, whose payload is no picture, is never larger.
constexpr uint32_t kMaxThumbnailSide = 2560;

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

// Where an entry keeps its picture.
enum class PayloadPlacement : uint8_t {
  // The last dataSize bytes of the entry; when they are no known picture, the
  // bytes after the name to the entry's end are taken instead (Windows Vista).
  entryTail,
  // dataSize bytes after the entry header, the name and the padding; bytes
  // may follow it before the entry's end.
  afterName,
};

// How a payload's first bytes tell a JPEG.
enum class JpegMark : uint8_t {
  jfif,         // "JFIF" at bytes 6..9: a JFIF APP0 segment first
  startMarker,  // FF D8 FF, whatever segment follows (Windows 10 keeps Exif JPEGs)
};

struct Layout {
  uint32_t version;
  const char* release;  // the Windows release that writes it
  Walk walk;
  PayloadPlacement payload;
  JpegMark jpeg;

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
inline constexpr Layout kVistaLayout = {20, "Windows Vista", Walk::byEntryCount, PayloadPlacement::entryTail,
                                        JpegMark::jfif,
                                        /*fileHeaderSize*/ 24, /*firstEntryField*/ 12, /*firstFreeField*/ 16,
                                        /*entryCountField*/ 20,
                                        /*entryHeaderSize*/ 56, /*extensionField*/ 16, /*nameSizeField*/ 24,
                                        /*paddingSizeField*/ 28, /*dataSizeField*/ 32, /*widthField*/ kAbsent,
                                        /*heightField*/ kAbsent, /*dataChecksumField*/ 40,
                                        /*headerChecksumField*/ 48};

constexpr Layout windows7Layout(uint32_t version, const char* release) {
  return {version, release, Walk::toFirstFree, PayloadPlacement::afterName, JpegMark::startMarker,
          /*fileHeaderSize*/ 24, /*firstEntryField*/ 12, /*firstFreeField*/ 16, /*entryCountField*/ 20,
          /*entryHeaderSize*/ 48, /*extensionField*/ kAbsent, /*nameSizeField*/ 16, /*paddingSizeField*/ 20,
          /*dataSizeField*/ 24, /*widthField*/ kAbsent, /*heightField*/ kAbsent,
          /*dataChecksumField*/ 32, /*headerChecksumField*/ 40};
}

// Windows 8 to 11: the entry stores its picture's width and height. The
// first builds (version 26) keep the Windows 7 file header with its count;
// version 28 has a 28-byte header with a count after its first-free field;
// the releases from version 30 on keep no count.
enum class Windows8Header : uint8_t { windows7, withTrailingCount, withoutCount };

constexpr Layout windows8Layout(uint32_t version, const char* release, Windows8Header header) {
  const bool likeWindows7 = header == Windows8Header::windows7;
  const bool trailingCount = header == Windows8Header::withTrailingCount;
  return {version, release, Walk::toFirstFree, PayloadPlacement::afterName, JpegMark::startMarker,
          /*fileHeaderSize*/ trailingCount ? 28u : 24u, /*firstEntryField*/ likeWindows7 ? 12u : 16u,
          /*firstFreeField*/ likeWindows7 ? 16u : 20u,
          /*entryCountField*/ likeWindows7 ? 20u : trailingCount ? 24u : kAbsent,
          /*entryHeaderSize*/ 56, /*extensionField*/ kAbsent, /*nameSizeField*/ 16, /*paddingSizeField*/ 20,
          /*dataSizeField*/ 24, /*widthField*/ 28, /*heightField*/ 32,
          /*dataChecksumField*/ 40, /*headerChecksumField*/ 48};
}

inline constexpr Layout kLaterLayouts[] = {
    windows7Layout(21, "Windows 7"),
    windows8Layout(26, "Windows 8 (first builds)", Windows8Header::windows7),
    windows8Layout(28, "Windows 8 (first builds)", Windows8Header::withTrailingCount),
    windows8Layout(30, "Windows 8", Windows8Header::withoutCount),
    windows8Layout(31, "Windows 8.1", Windows8Header::withoutCount),
    windows8Layout(32, "Windows 10 and 11", Windows8Header::withoutCount),
};

// Every field a row names lies inside the header it belongs to, so a header
// buffer of the row's size holds each field the row reads.
constexpr bool fieldFits(uint32_t field, uint32_t width, uint32_t headerSize) {
  return field == kAbsent || (field <= headerSize && width <= headerSize - field);
}
constexpr bool fieldsFit(const Layout& layout) {
  const uint32_t file = layout.fileHeaderSize;
  const uint32_t entry = layout.entryHeaderSize;
  return fieldFits(kSignatureField, 4, file) && fieldFits(kVersionField, 4, file) &&
         fieldFits(kCacheTypeField, 4, file) && fieldFits(layout.firstEntryField, 4, file) &&
         fieldFits(layout.firstFreeField, 4, file) && fieldFits(layout.entryCountField, 4, file) &&
         fieldFits(kSignatureField, 4, entry) && fieldFits(kEntrySizeField, 4, entry) &&
         fieldFits(kEntryHashField, 8, entry) && fieldFits(layout.extensionField, 8, entry) &&
         fieldFits(layout.nameSizeField, 4, entry) && fieldFits(layout.paddingSizeField, 4, entry) &&
         fieldFits(layout.dataSizeField, 4, entry) && fieldFits(layout.widthField, 4, entry) &&
         fieldFits(layout.heightField, 4, entry) && fieldFits(layout.dataChecksumField, 8, entry) &&
         // The header checksum covers the bytes before it and ends the header.
         layout.headerChecksumField != kAbsent && layout.headerChecksumField + 8 == entry;
}
static_assert(fieldsFit(kVistaLayout));
static_assert([] {
  for (const Layout& layout : kLaterLayouts) {
    if (!fieldsFit(layout)) return false;
  }
  return true;
}());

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
