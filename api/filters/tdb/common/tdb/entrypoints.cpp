// The filter's exports: the only surface the host sees.
#include "filters/tdb/common/tdb/entrypoints.h"

#include "filters/tdb/common/tdb/infoquery.h"
#include "filters/tdb/common/tdb/pageload.h"
#include "filters/tdb/common/tdb/privatedata.h"
#include "host/services.h"

FILTER_EXPORT int32_t TDB_STDCALL fltFreeData(FilterPrivateData* privateData, int32_t keepData) {
  if (keepData != 0) return STATUS_OK;
  releasePrivateData(privateData);
  return STATUS_OK;
}

FILTER_EXPORT int32_t TDB_STDCALL fltInfo(InfoCall* call) {
  if (call == nullptr) return STATUS_NULL_ARGUMENT;
  return queryFileInfo(call);
}

FILTER_EXPORT int32_t TDB_STDCALL fltLoad(LoadCall* call) {
  if (call == nullptr) return STATUS_NULL_ARGUMENT;
  return loadPage(call);
}

FILTER_EXPORT int32_t TDB_STDCALL ZAMO_Load() {
  return hostRegisterModule(reinterpret_cast<const void*>(&ZAMO_Load));
}

#if defined(_WIN32)
// Attach and detach do no work of the filter's own. Declared without
// <windows.h>, whose status macros would shadow the host's statuses.
extern "C" int TDB_STDCALL DllMain(void* instance, unsigned long reason, void* reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return 1;
}
#endif
