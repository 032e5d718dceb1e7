// The one place the filter gets the platform's structured-storage names from:
// COM types and interfaces (IUnknown, ILockBytes, IStorage, IStream,
// IEnumSTATSTG, STATSTG), the Stg* functions, CoTaskMemAlloc/CoTaskMemFree
// and GetLastError. On Windows they are ole32's and kernel32's own; elsewhere
// the stand-in layer provides the same names with the same values.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// winnt.h would otherwise define the kernel's STATUS_* codes as macros, and
// STATUS_NO_MEMORY is also the name of a host status.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
// objbase.h brings objidl.h (the interfaces) and the Stg* functions.
#include <objbase.h>
#else
#include "platform/storage.h"
#endif
