// The census's answers kept for the next census of the same version of the
// same file, so that a Thumbs.db described and loaded page by page is counted
// once instead of at every call: the count and, for each page in order, the
// name of the element it is (the elements that do not count are never asked
// for, and are not kept).
//
// An answer is kept per file version (docutils' settledFileVersion: a file
// the file system holds, left alone for 2 s; never a redirected name or a
// byte array). A few files are kept at most, the least recently used going
// first. The table is the process's, shared by every host session and
// thread: its memory comes from the C heap, not from the host, because a
// host block belongs to the session that took it and counts as its live
// memory until freed, while a kept answer outlives every call and session and
// has no call that would free it but the process's end (or forgetAll).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/docutils/docutils.h"
#include "filters/tdb/common/read/census.h"

namespace keptcensus {

// The files whose answers are kept, and the bytes they may hold in all (a
// 20,000-stream Thumbs.db takes about 1 MiB).
constexpr uint32_t kMaxKeptFiles = 8;
constexpr size_t kMaxKeptBytes = 32u * 1024u * 1024u;

// A census's answer, noted page by page as the census counts, and kept once
// the enumeration has ended. It runs out of memory, or past the budget, by
// keeping nothing; the census goes on.
class Recording {
 public:
  Recording() = default;
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Notes the element of the next page. A name longer than a compound file's
  // element names (kElementNameUnits with its terminator) spoils the
  // recording.
  void addPage(const WideChar* name);
  // Keeps the answer for `version`, replacing one kept for it before. True
  // when it was kept.
  bool keep(const FileVersion& version);

 private:
  // Each page's name ends where the next one's starts.
  uint32_t* nameEnds_ = nullptr;
  uint32_t pageCount_ = 0;
  uint32_t pageCapacity_ = 0;
  WideChar* names_ = nullptr;
  uint32_t nameUnits_ = 0;
  uint32_t nameCapacity_ = 0;
  bool spoiled_ = false;
};

// The answer kept for `version`: true with *count and the pages `pages` notes
// (their element names); false when none is kept.
[[nodiscard]] bool serve(const FileVersion& version, uint32_t* count, CensusPages* pages);
// Forgets the answer kept for `version`, if any.
void forget(const FileVersion& version);
// Forgets every answer, returning their memory.
void forgetAll();

// What the table did since the process started (for tests).
struct Statistics {
  uint32_t served;     // censuses answered from a kept answer
  uint32_t kept;       // answers kept
  uint32_t forgotten;  // answers forgotten for a page that no longer read
  uint32_t files;      // answers kept now
  size_t bytes;        // their memory
};
[[nodiscard]] Statistics statistics();

}  // namespace keptcensus
