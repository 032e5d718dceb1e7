// What every fuzz target asserts after each input: the kernel holds nothing
// the input's calls took, and saw no misuse. A finding aborts.
#pragma once

#include <cstdlib>

#include "host/services.h"
#include "kernel/instrumentation.h"

namespace fuzzcheck {

inline void checkNothingLeaked() {
  KernelCounters counters{};
  kernelGetCounters(&counters);
  if (counters.liveBlocks != 0 || counters.openFiles != 0 || counters.trackedObjects != 0 ||
      counters.liveBitmaps != 0 || counters.misuses != 0 || kernelOpenMemoryRedirects() != 0) {
    std::abort();
  }
}

}  // namespace fuzzcheck
