// Finding thumbnail cache entries without the file's structure: every
// "CMMM" in a run of bytes whose entry-header checksum holds is an entry,
// wherever the file's header or the entries before it say the entries are.
// Real headers always pass the CRC-64 and random bytes essentially never do,
// so the checksum alone tells an entry, and the span it holds over tells the
// layout. Used on a cache file's bytes that no walk reaches, and on any other
// bytes that may hold entries (a disk image, unallocated space).
#pragma once

#include <cstdint>

#include "filters/tdb/common/read/cacheentryheader.h"
#include "filters/tdb/common/read/cachelayout.h"
#include "host/records.h"

// Bytes read by offset from anything that holds them.
struct ByteSource {
  void* context;
  // Fills `buffer` with up to `count` bytes from `offset` and returns how
  // many it filled: fewer only at the end of the bytes (or on a failure).
  uint32_t (*read)(void* context, uint64_t offset, uint8_t* buffer, uint32_t count);
};

// A cache file read through the host's file services.
[[nodiscard]] ByteSource hostFileSource(const HostFile* file);

// The number of bytes the source holds: found by reads of one byte, so that
// a source that cannot tell its size (a redirected name) still answers.
[[nodiscard]] uint64_t byteSourceSize(const ByteSource& source);

struct FoundEntry {
  uint64_t offset;
  const cachelayout::Layout* layout;  // the first layout tried whose header checksum holds
  CacheEntryHeader header;
};

struct FoundEntryVisitor {
  void* context;
  void (*found)(void* context, const FoundEntry& entry);
};

// Bytes of the source read at once: the scan holds this and one header more.
constexpr uint32_t kScanWindowBytes = 64u * 1024u;

// Reports, in offset order, every entry that begins in [begin, end) of
// `source`: "CMMM" whose header, read by one of `layouts` (tried in order),
// carries the CRC-64 of its bytes. A free block (hash 0, no name, no data)
// is no entry. A header may reach past `end`, not past the
// source's end. Returns 1, or -1 without memory for the window.
[[nodiscard]] int32_t scanForEntries(const ByteSource& source, uint64_t begin, uint64_t end,
                                     const cachelayout::Layout* const* layouts, uint32_t layoutCount,
                                     const FoundEntryVisitor& visitor);

// True when `bytes` (layout.entryHeaderSize of them) are an entry header of
// `layout` by its checksum, and not a free block; `out` receives the parse.
[[nodiscard]] bool isChecksummedEntry(const cachelayout::Layout& layout, const uint8_t* bytes,
                                      CacheEntryHeader* out);
