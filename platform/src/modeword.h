// The parts of an STGM mode word the engine reads, and the size of the
// chunks it copies streams in.
#pragma once

#include "platform/storage.h"

namespace tdbplatform {

// Bits 0-1: STGM_READ, STGM_WRITE, STGM_READWRITE; 3 is no access mode.
constexpr DWORD kAccessBits = 0x3;
// Bits 4-6: STGM_SHARE_EXCLUSIVE, _DENY_READ, _DENY_WRITE, _DENY_NONE.
constexpr DWORD kShareBits = 0x70;

inline DWORD accessOf(DWORD mode) { return mode & kAccessBits; }
inline DWORD shareOf(DWORD mode) { return mode & kShareBits; }

// CopyTo moves stream bytes through a buffer of this size.
constexpr ULONG kCopyChunkBytes = 64 * 1024;

}  // namespace tdbplatform
