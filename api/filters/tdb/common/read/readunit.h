// Diagnostic tags of the container-reading unit: every allocator call carries
// the calling line and this unit's path.
#pragma once

#include "host/hostdefs.h"

#define READ_UNIT_TAG __LINE__, WIDE_TEXT("api/filters/tdb/common/read")
