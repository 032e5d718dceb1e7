// Read access to compound files for the rest of the filter, whether the host
// kernel serves a file from the file system or through its redirect
// callbacks.
#pragma once

#include <cstdint>

#include "common/storage.h"
#include "host/hostdefs.h"

// 1 when `name` (as the host gave it) is a compound file; -9 for a readable
// file that is not one; otherwise the status of the failure (a redirected
// open that failed, a lookup of the redirect callbacks that failed, or a
// storage error through statusFromHResult). Nothing stays open afterwards.
[[nodiscard]] int32_t isCompoundFile(const WideChar* name);

// Opens `name` read-only, others denied writing (STGM_READ |
// STGM_SHARE_DENY_WRITE, direct). On 1, `*storage` holds a storage that the
// caller owns and releases; a redirected file stays open until then. On any
// other status nothing stays open, and `*storage` was written only by the
// platform's open call: callers set it to null beforehand and release it only
// when it is not null.
[[nodiscard]] int32_t openCompoundFile(const WideChar* name, IStorage** storage);

// The host status for a storage HRESULT: S_OK is 1, missing files -14,
// exhausted memory or handles -1, access and sharing failures -1846, a
// rejected name -8, anything else (S_FALSE included) -9.
[[nodiscard]] int32_t statusFromHResult(HRESULT hr);
