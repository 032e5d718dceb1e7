/*
 * Opens a compound file and steps through its root's elements one at a time; open() must succeed
 * before next(), which uses the enumerator unchecked and keeps one element's name alive until the
 * following call.
 */
#include "filters/tdb/common/read/compoundwalk.h"

#include <cstring>

#include "common/docutils/docutils.h"
#include "host/records.h"

CompoundWalk::~CompoundWalk() {
  releaseElementName();
  // Still null when open() did not query the root, and CoTaskMemFree ignores null.
  CoTaskMemFree(root_.pwcsName);
  enumerator_.reset();
  storage_.reset();
}

int32_t CompoundWalk::open(const WideChar* fileName, bool statRoot) {
  if (const int32_t status = isCompoundFile(fileName); status != STATUS_OK) {
    failure_ = Failure::notCompound;
    return status;
  }
  if (const int32_t status = openCompoundFile(fileName, storage_.put()); status != STATUS_OK) {
    failure_ = Failure::open;
    return status;
  }
  if (statRoot && storage_->Stat(&root_, STATFLAG_DEFAULT) != S_OK) {
    failure_ = Failure::rootStatistics;
    return STATUS_READ_FAILED;
  }
  if (storage_->EnumElements(0, nullptr, 0, enumerator_.put()) != S_OK || !enumerator_) {
    failure_ = Failure::enumeration;
    return STATUS_READ_FAILED;
  }
  return STATUS_OK;
}

bool CompoundWalk::next() {
  // Must precede the memset, which would wipe the pointer and leak the name.
  releaseElementName();
  std::memset(&element_, 0, sizeof element_);
  ULONG fetched = 0;
  lastNext_ = enumerator_->Next(1, &element_, &fetched);
  if (lastNext_ != S_OK || fetched == 0) return false;
  // Storages count too, so streams on either side of one are numbered 1 and 3.
  ++position_;
  return true;
}

void CompoundWalk::releaseElementName() {
  CoTaskMemFree(element_.pwcsName);
  // Nulled so that a later release, by next() or the destructor, does not free the name twice.
  element_.pwcsName = nullptr;
}

HRESULT openElementStream(IStorage* storage, const WideChar* name, ComRef<IStream>* stream) {
  const HRESULT opened = storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream->put());
  if (opened == S_OK && !*stream) return E_FAIL;
  return opened;
}
