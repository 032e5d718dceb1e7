// Diagnostic tags of the filter-operations unit: every allocator call carries
// the calling line and this unit's path.
#pragma once

#include "host/hostdefs.h"

#define TDB_UNIT_TAG __LINE__, WIDE_TEXT("api/filters/tdb/common/tdb")
