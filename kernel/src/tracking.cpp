// Object tracking and module registration.
#include <unordered_map>

#include "state.h"

namespace kernel {
namespace {

// State shared by the four functions below, each of which takes kernelLock before touching it. The
// address alone is the key, so one object has one kind at a time.
struct Tracking {
  std::unordered_map<const void*, int32_t> objects;  // object -> kind
  const void* registeredModule = nullptr;
};

// Created at first use and never deleted, so it still exists while static destructors run at exit.
Tracking& tracking() {
  static auto* state = new Tracking();
  return *state;
}

}  // namespace
}  // namespace kernel

using namespace kernel;

HOST_SERVICE int32_t TDB_STDCALL hostTrackObject(int32_t kind, void* object, int32_t line, const WideChar* file) {
  Guard guard(kernelLock());
  logCall(ORDINAL_hostTrackObject, object, kind, line);
  if (const auto injected = injectedStatus(ORDINAL_hostTrackObject)) return *injected;
  if (object == nullptr) return STATUS_NULL_ARGUMENT;
  auto& objects = tracking().objects;
  // Checked first because emplace would silently keep the old entry while the counter still rose.
  if (objects.count(object) != 0) {
    reportMisuse("hostTrackObject of an object already tracked", object, line, file);
    return STATUS_BAD_FORMAT;
  }
  // A failed allocation becomes a status instead of an exception crossing the service boundary,
  // and the counter is not yet raised.
  try {
    objects.emplace(object, kind);
  } catch (...) {
    return STATUS_NO_MEMORY;
  }
  ++counters().trackedObjects;
  return STATUS_OK;
}

HOST_SERVICE int32_t TDB_STDCALL hostUntrackObject(int32_t kind, void* object, int32_t line, const WideChar* file) {
  Guard guard(kernelLock());
  logCall(ORDINAL_hostUntrackObject, object, kind, line);
  if (const auto injected = injectedStatus(ORDINAL_hostUntrackObject)) return *injected;
  auto& objects = tracking().objects;
  const auto found = objects.find(object);
  // An object tracked as kind 2 and untracked as kind 3 is refused and stays tracked.
  if (found == objects.end() || found->second != kind) {
    reportMisuse("hostUntrackObject of an object not tracked (as this kind)", object, line, file);
    return STATUS_BAD_FORMAT;
  }
  objects.erase(found);
  --counters().trackedObjects;
  return STATUS_OK;
}

HOST_SERVICE int32_t TDB_STDCALL hostRegisterModule(const void* addressInModule) {
  Guard guard(kernelLock());
  logCall(ORDINAL_hostRegisterModule, addressInModule, 0);
  // Stored before the injected status is looked at, so the address is recorded even when the call
  // reports failure.
  tracking().registeredModule = addressInModule;
  if (const auto injected = injectedStatus(ORDINAL_hostRegisterModule)) return *injected;
  return STATUS_OK;
}

KERNEL_API const void* kernelRegisteredModule() {
  Guard guard(kernelLock());
  return tracking().registeredModule;
}
