// Counters and fault injection shared by the engine's units (behind
// platform/diagnostics.h).
#pragma once

#include <cstdint>

#include "platform/diagnostics.h"

namespace tdbplatform {

enum class LiveKind { Storage, Stream, Enumerator, TaskBlock, File };

void countLive(LiveKind kind, int32_t delta);
// One read of a medium (a pread or a byte array's ReadAt loop).
void countMediumRead();
// One open that found its tables kept from an earlier open.
void countTableCacheHit();

// Counts one call of `call`; true when an injected fault replaces it, with
// the result to return in *result.
[[nodiscard]] bool injectedFault(PlatformCall call, HRESULT* result);

// A caller broke the rules (freed a block twice, or one it never had).
void reportMisuse(const char* what, const void* pointer);

// One live object of `kind` for as long as it exists.
template <LiveKind kind>
struct LiveToken {
  LiveToken() { countLive(kind, 1); }
  LiveToken(const LiveToken&) { countLive(kind, 1); }
  LiveToken& operator=(const LiveToken&) = default;
  ~LiveToken() { countLive(kind, -1); }
};

}  // namespace tdbplatform
