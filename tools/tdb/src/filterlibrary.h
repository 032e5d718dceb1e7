// The filter library, loaded at run time as a host loads it: by path, with its
// four entry points found by name (ELF) or by ordinal (Windows).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/records.h"

namespace tdb {

typedef int32_t(TDB_STDCALL* FltInfoFn)(InfoCall* call);
typedef int32_t(TDB_STDCALL* FltLoadFn)(LoadCall* call);
typedef int32_t(TDB_STDCALL* FltFreeDataFn)(void* privateData, int32_t keepData);
typedef int32_t(TDB_STDCALL* ZamoLoadFn)();

struct FilterEntries {
  FltFreeDataFn freeData = nullptr;  // ordinal 1
  FltInfoFn info = nullptr;          // ordinal 2
  FltLoadFn load = nullptr;          // ordinal 3
  ZamoLoadFn loadHook = nullptr;     // ordinal 4
};

class FilterLibrary {
 public:
  // Loads the library at `path` and resolves all four entries; null with the
  // reason in `error` when the library or one of its entries is missing.
  static std::unique_ptr<FilterLibrary> open(const std::string& path, std::string& error);
  ~FilterLibrary();
  FilterLibrary(const FilterLibrary&) = delete;
  FilterLibrary& operator=(const FilterLibrary&) = delete;

  const FilterEntries& entries() const { return entries_; }

 private:
  FilterLibrary() = default;
  void* module_ = nullptr;
  FilterEntries entries_;
};

// The filter beside the running executable (libtdbfilter.so, tdbfilter.dll).
std::string defaultFilterPath();

// The filter's file name on this system: libtdbfilter.so, tdbfilter.dll.
const char* filterLibraryName();

}  // namespace tdb
