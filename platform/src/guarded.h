// COM methods never let an exception out: an allocation that fails inside
// the engine becomes the platform's out-of-memory result.
#pragma once

#include <new>

#include "platform/storage.h"

namespace tdbplatform {

template <typename Body>
HRESULT guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace tdbplatform
