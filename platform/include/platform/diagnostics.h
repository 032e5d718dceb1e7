// Instrumentation of the storage stand-in for tests: live objects, and faults
// injected into its methods so that callers' error paths can be exercised.
// Not part of the Windows surface; the filter never includes it.
#pragma once

#include <cstdint>

#include "platform/storage.h"

// Storage, stream and enumerator objects alive, plus CoTaskMemAlloc blocks
// not yet freed. 0 when a caller has released everything it obtained.
int32_t platformLiveObjectCount();

struct PlatformCounters {
  int32_t storages;      // IStorage objects alive
  int32_t streams;       // IStream objects alive
  int32_t enumerators;   // IEnumSTATSTG objects alive
  int32_t taskBlocks;    // CoTaskMemAlloc blocks not yet freed
  int32_t openFiles;     // compound files open (by name or over a byte array)
  int32_t misuses;       // CoTaskMemFree of an unknown or already freed block
  int32_t mediumReads;   // reads of a file or byte array, since the start
  int32_t tableCacheHits;  // opens by name that reused the tables of an earlier open
};
void platformGetCounters(PlatformCounters* counters);

// Forgets the tables kept from earlier opens by name, so that the next open
// of every file reads them again.
void platformClearTableCache();

// The methods and functions whose results a test can replace.
enum class PlatformCall : int32_t {
  StgOpenStorage,
  StgOpenStorageOnILockBytes,
  StgIsStorageFile,
  StgIsStorageILockBytes,
  CoTaskMemAlloc,         // the injected failure is a null result
  StorageOpenStream,
  StorageOpenStorage,
  StorageEnumElements,
  StorageStat,
  EnumNext,
  EnumSkip,
  EnumReset,
  EnumClone,
  StreamRead,
  StreamSeek,
  StreamStat,
  StreamClone,
  Count
};

// The k-th call of `call` from now (1 = the next one) returns `result`
// without doing its work (out-pointers are set as on failure: null objects,
// 0 counts). k = 0 disarms that call's fault.
void platformFailCall(PlatformCall call, int32_t k, HRESULT result);
// The k-th call of `call` from now and every one after it fail.
void platformFailCallsFrom(PlatformCall call, int32_t k, HRESULT result);
// Disarms every fault and clears the call counts.
void platformClearFaults();
// Calls of `call` since the last platformClearFaults.
int32_t platformCallCount(PlatformCall call);

// By default CoTaskMemFree of a block it did not allocate (or freed already)
// prints a message and aborts; tests of misuse turn that off and read
// PlatformCounters::misuses instead.
void platformSetAbortOnMisuse(bool abort);
