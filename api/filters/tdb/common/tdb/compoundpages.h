// A compound file's page as both operations read it.
#pragma once

#include <cstdint>

#include "filters/tdb/common/hostblock.h"
#include "filters/tdb/common/read/census.h"
#include "host/records.h"

// One element's stream of a compound file, read whole. `data` holds nothing
// when the element is not a readable stream.
struct CompoundPage {
  HostBlock data;
  uint32_t streamSize = 0;  // low 32 bits of the stream's size
  uint32_t bytesRead = 0;   // what the stream's Read reported
  bool opened = false;      // the element opened as a stream
};

// Reads the root storage's element `element` (a name the census noted; the
// census says which element a page is), opened by its name: its stream into
// a buffer of streamSize + 1 cleared bytes. A null name gives no data. The
// file is opened without a probe (the census has just found it a compound
// file): a file that is none fails its open, as a bad format.
//
// With a `session` and the `version` of a kept census answer, the storage the
// session holds for that version is read instead of opening the file, and a
// storage opened here is left in the session (sessionstorage.h); an element
// that does not open releases it. Otherwise no storage object is left open
// on return.
[[nodiscard]] int32_t readCompoundPage(const WideChar* fileName, const WideChar* element, CompoundPage* out,
                                       SessionStorage* session = nullptr, const FileVersion* version = nullptr);

// The page an operation selects among `count` thumbnails from the one it
// was asked for.
using PageSelector = int32_t (*)(int32_t requested, uint32_t count);

// The census's page as an operation reads it: `pages` and *count are the
// census's answer, *page is set to the page `select` picks and `out` to its
// stream, read through the session's storage where `pages` names one. A page whose element does not open (the file, or the element)
// forgets a kept answer; one given from an earlier census is counted again,
// once, and the page selected and read from the new count, which *count
// and `pages` then hold (its failure is that of a census: -1 for memory, -9
// otherwise, and for no thumbnail).
[[nodiscard]] int32_t readCensusPage(const WideChar* fileName, PageSelector select, ThumbnailIndex* index,
                                     uint32_t* count, CensusPages* pages, int32_t* page, CompoundPage* out);

// A census's status as the operations give it: running out of memory says
// nothing of the file; any other failure, or no thumbnail, is a bad format.
[[nodiscard]] int32_t censusStatus(int32_t counted, uint32_t count);

// Fills `record` as the template for a JFIF picture.
void fillJpegTemplate(FileInfoRecord* record);

// What a decoder gets of a page: the bytes and how many of them, and for a
// type-1 stream the JPEG made of it, whose decoded rows the page's rows are
// made from (type1picture.h).
struct PagePicture {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  bool type1 = false;
  HostBlock assembled;  // holds `bytes` for a type-1 stream
  uint32_t statedWidth = 0;  // a type-1 stream's second header's
  uint32_t statedHeight = 0;
};

// The picture of a page's stream of `size` bytes (the stream's size or the
// count read) and its template in `record`, into *picture: a Vista/7
// stream's picture after its 24-byte header, by the format it holds; a
// type-1 stream's JPEG with its tables; any other stream whole, as JPEG, from
// its first byte. STATUS_OK, or the status of assembling a type-1 stream's
// JPEG.
[[nodiscard]] int32_t compoundPicture(const CompoundPage& page, uint32_t size, FileInfoRecord* record,
                                      PagePicture* picture);
