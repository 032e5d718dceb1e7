// One pass over the elements of a compound file's root storage: the one
// place that opens a Thumbs.db as a storage and enumerates it, for the
// census and the listing.
//
// It owns the storage, its enumerator, the name in the root's statistics and
// the element last fetched, and releases them in the reverse of that order:
// the element's name, the root's name, the enumerator, the storage. A stream
// opened from the walk belongs to its caller, who declares it after the walk
// so that it is released first, as the platform expects of a stream and the
// storage it came from.
#pragma once

#include <cstdint>

#include "common/comref.h"
#include "common/storage.h"
#include "host/hostdefs.h"

// A FILETIME as its 64-bit count of 100 ns ticks.
inline uint64_t filetimeValue(const FILETIME& time) {
  return uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
}

// Opens the element `name` of `storage` as a stream for reading (STGM_READ |
// STGM_SHARE_EXCLUSIVE). S_OK only with a stream.
[[nodiscard]] HRESULT openElementStream(IStorage* storage, const WideChar* name, ComRef<IStream>* stream);

class CompoundWalk {
 public:
  // The step at which open() failed.
  enum class Failure : uint8_t { none, notCompound, open, rootStatistics, enumeration };

  CompoundWalk() = default;
  ~CompoundWalk();
  CompoundWalk(const CompoundWalk&) = delete;
  CompoundWalk& operator=(const CompoundWalk&) = delete;

  // Tests and opens `fileName` read-only; with `statRoot`, queries the root's
  // statistics (STATFLAG_DEFAULT, so they hold a name that is released with
  // the walk; nothing of them is used); then creates the enumerator. Returns
  // 1, or the status of isCompoundFile or openCompoundFile; failure() names
  // the step that failed (rootStatistics and enumeration return -7 here and
  // the caller gives its own status).
  [[nodiscard]] int32_t open(const WideChar* fileName, bool statRoot);
  [[nodiscard]] Failure failure() const { return failure_; }

  // Fetches the next element, after releasing the previous one's name. False
  // at the end of the enumeration, on its failure, and for an enumerator that
  // answers S_OK without an element (which would otherwise be asked for
  // ever); lastNext() tells which.
  [[nodiscard]] bool next();
  [[nodiscard]] HRESULT lastNext() const { return lastNext_; }
  [[nodiscard]] const STATSTG& element() const { return element_; }
  [[nodiscard]] bool elementIsStream() const { return element_.type == STGTY_STREAM; }
  // The 1-based position of the element last fetched in enumeration order.
  [[nodiscard]] uint32_t position() const { return position_; }
  // Releases the element's name now, where the platform wants it gone before
  // the next call.
  void releaseElementName();

  // Opens the current element as a stream for reading (STGM_READ |
  // STGM_SHARE_EXCLUSIVE). S_OK only with a stream.
  [[nodiscard]] HRESULT openStream(ComRef<IStream>* stream) const { return openStream(element_.pwcsName, stream); }
  // The same for the root's element `name`.
  [[nodiscard]] HRESULT openStream(const WideChar* name, ComRef<IStream>* stream) const {
    return openElementStream(storage_.get(), name, stream);
  }

 private:
  ComRef<IStorage> storage_;
  ComRef<IEnumSTATSTG> enumerator_;
  STATSTG root_{};
  STATSTG element_{};
  HRESULT lastNext_ = S_OK;
  uint32_t position_ = 0;
  Failure failure_ = Failure::none;
};
