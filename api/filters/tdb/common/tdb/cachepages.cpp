#include "filters/tdb/common/tdb/cachepages.h"

#include "filters/tdb/common/read/hostfile.h"
#include "filters/tdb/common/tdb/tdbunit.h"

int32_t readCachePage(HostFile file, const ThumbnailIndex* index, int32_t page, CachePage* out) {
  out->location = locatePagePayload(file, index, page);
  if (out->location.status != STATUS_OK) return out->location.status;
  if (out->location.kind == PayloadKind::none) return STATUS_READ_FAILED;
  const FileRegion& region = out->location.region;
  out->bytes = HostBlock(region.size, 1, TDB_UNIT_TAG);
  if (out->bytes.get() == nullptr) return STATUS_NO_MEMORY;
  if (!hostfile::readAt(file, region.offset, out->bytes.get(), region.size)) return STATUS_READ_FAILED;
  return STATUS_OK;
}
