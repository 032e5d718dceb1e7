/*
 * Frees the kept index and private data from the inside out, because each outer block holds the
 * pointers needed to free what lies within it.
 */
#include "filters/tdb/common/tdb/privatedata.h"

#include "filters/tdb/common/tdb/tdbunit.h"
#include "host/services.h"

void releaseThumbnailIndex(ThumbnailIndex* index) {
  if (index == nullptr) return;
  releaseOffsets(index);
  (void)hostFree(index, TDB_UNIT_TAG);
}

void releasePrivateData(FilterPrivateData* privateData) {
  if (privateData == nullptr) return;
  releaseSessionStorage(&privateData->storage);
  if (privateData->index != nullptr) releaseThumbnailIndex(privateData->index);
  (void)hostFree(privateData, TDB_UNIT_TAG);
}
