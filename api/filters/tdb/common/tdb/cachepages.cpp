#include "filters/tdb/common/tdb/cachepages.h"

#include "filters/tdb/common/read/hostfile.h"
#include "filters/tdb/common/tdb/tdbunit.h"

namespace {

// Regions up to this are read whole at once, their first bytes sniffed in
// memory; larger ones are sniffed by a read of their own first, so that a
// region that is no picture costs no buffer of its stated size.
constexpr uint32_t kReadWholeBytes = 1u << 20;

}  // namespace

int32_t readCachePage(HostFile file, const ThumbnailIndex* index, int32_t page, CachePage* out,
                      FileInfoRecord* templateRecord) {
  out->location = locatePagePayload(file, index, page);
  if (out->location.status != STATUS_OK) return out->location.status;
  if (out->location.kind == PayloadKind::none) return STATUS_READ_FAILED;
  const FileRegion& region = out->location.region;
  if (region.size > kReadWholeBytes) {
    uint8_t first[kSniffBytes] = {};
    if (!hostfile::readAt(file, region.offset, first, kSniffBytes)) return STATUS_READ_FAILED;
    if (sniffPagePayload(index, first, kSniffBytes, templateRecord) != 1) return STATUS_OK;
  }
  out->bytes = HostBlock(region.size, 1, TDB_UNIT_TAG);
  if (out->bytes.get() == nullptr) return STATUS_NO_MEMORY;
  if (!hostfile::readAt(file, region.offset, out->bytes.get(), region.size)) return STATUS_READ_FAILED;
  out->picture = sniffPagePayload(index, out->bytes.get(), region.size, templateRecord) == 1;
  if (!out->picture) out->bytes.reset();
  return STATUS_OK;
}
