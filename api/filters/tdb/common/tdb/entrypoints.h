// The four exports of the filter library. On Windows the .def file exports
// them by ordinal (1 fltFreeData, 2 fltInfo, 3 fltLoad, 4 _ZAMO_Load@0); ELF
// cannot hold the decoration, so the load hook is ZAMO_Load there.
#pragma once

#include <cstdint>

#include "filters/tdb/common/tdb/privatedata.h"
#include "host/records.h"

#if defined(_WIN32)
#define FILTER_EXPORT extern "C"
#else
#define FILTER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

FILTER_EXPORT int32_t TDB_STDCALL fltFreeData(FilterPrivateData* privateData, int32_t keepData);
FILTER_EXPORT int32_t TDB_STDCALL fltInfo(InfoCall* call);
FILTER_EXPORT int32_t TDB_STDCALL fltLoad(LoadCall* call);
FILTER_EXPORT int32_t TDB_STDCALL ZAMO_Load();
