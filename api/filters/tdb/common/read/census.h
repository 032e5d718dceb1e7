// Counts the thumbnail streams of a compound-file thumbnail database.
#pragma once

#include <cstdint>

#include "common/docutils/docutils.h"
#include "filters/tdb/common/read/sessionstorage.h"
#include "filters/tdb/common/read/thumbnailindex.h"
#include "host/hostdefs.h"

// The longest element name of a compound file, with its terminator: a
// directory entry holds 32 UTF-16 units.
constexpr uint32_t kElementNameUnits = 32;

// Where a census found the pages an operation may select afterwards, so that
// page N is read from the element the census counted as the N-th thumbnail,
// opened by its name. A selection gives the requested page when the file has
// it, else page 1 or the last page: those three are noted, and nothing else.
struct CensusPages {
  explicit CensusPages(int32_t requestedPage) : requested(requestedPage) {}

  // The name of a page's element, once noted.
  struct Page {
    bool noted = false;
    WideChar name[kElementNameUnits] = {};
    // Notes `element`; a name without its terminator within
    // kElementNameUnits is no name a compound file holds and is not noted.
    void note(const WideChar* element);
  };

  // How the census answered: counted the file, counted it and kept the
  // answer, or gave the answer kept from an earlier census.
  enum class Answer : uint8_t { counted, countedAndKept, served };

  int32_t requested;
  Page requestedPage;
  Page firstPage;
  Page lastPage;
  Answer answer = Answer::counted;
  // The version the answer is kept for, unless it was only counted.
  FileVersion version;
  // The storage the calling session keeps open (null without a session):
  // the census takes the file's version through it, and the page is read
  // from it.
  SessionStorage* session = nullptr;

  // The version a page read from this answer may keep its storage for: none
  // for an answer only counted.
  [[nodiscard]] const FileVersion* keptVersion() const { return answer == Answer::counted ? nullptr : &version; }

  // The element name of `page` of `count`, one of the three noted; null for
  // any other page.
  [[nodiscard]] const WideChar* elementOf(int32_t page, uint32_t count) const {
    const Page* found = nullptr;
    if (page == requested && requestedPage.noted) {
      found = &requestedPage;
    } else if (page == 1) {
      found = &firstPage;
    } else if (page >= 1 && static_cast<uint32_t>(page) == count) {
      found = &lastPage;
    }
    return found != nullptr && found->noted ? found->name : nullptr;
  }
};

// Opens `fileName` read-only, walks the root storage's elements once and
// counts the thumbnail streams (thumbstream::isThumbnailStream: an XP stream
// with "JFIF" at bytes 18..21, or a Vista/7 stream with its PNG or JPEG). The
// count goes to *thumbnailCount and, when index is not null, to
// index->count; `pages` (may be null) notes where the pages lie.
//
// For a file whose version is settled (settledFileVersion, or the version of
// the storage `pages->session` holds) the answer is kept (keptcensus), and a
// census of the same version gives it without opening the file;
// `pages->answer` says which it was.
[[nodiscard]] int32_t runCensus(const WideChar* fileName, uint32_t* thumbnailCount, ThumbnailIndex* index,
                                CensusPages* pages = nullptr);

// Runs the census again, counting the file, after a page read from its
// answer failed: an answer that was kept is forgotten first, so that the
// next census counts the file too. Returns runCensus's status, or 0 when the
// answer was counted now and counting again would tell nothing new (`pages`
// is left as it was then).
[[nodiscard]] int32_t recountAfterFailedPage(const WideChar* fileName, uint32_t* thumbnailCount, ThumbnailIndex* index,
                                             CensusPages* pages);
