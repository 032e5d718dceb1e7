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

// One version of a file, as the file system tells it apart from the next:
// on Linux its device, inode, size and modification and change times (ns);
// on Windows its volume's serial number, file index, size and last-write
// time (100-ns units; `changed` is 0). A file rewritten in place within the
// clock's resolution with the same size keeps its version.
struct FileVersion {
  uint64_t volume = 0;
  uint64_t file = 0;
  uint64_t size = 0;
  int64_t modified = 0;
  int64_t changed = 0;
  [[nodiscard]] bool operator==(const FileVersion&) const = default;
};

// How long a file must have been left alone before its version is trusted.
// File times come from coarse clocks (2 s on FAT volumes): a file changed
// twice within one tick keeps its times.
constexpr int64_t kFileVersionSettleSeconds = 2;

// True with *version for a name the host does not redirect, naming a file the
// file system holds, last written at least kFileVersionSettleSeconds ago.
// False for a redirected name (its bytes come from the host's callbacks and
// tell no version), a file that cannot be examined, and one written since.
// Opens nothing that stays open.
[[nodiscard]] bool settledFileVersion(const WideChar* name, FileVersion* version);

// The host status for a storage HRESULT: S_OK is 1, missing files -14,
// exhausted memory or handles -1, access and sharing failures -1846, a
// rejected name -8, anything else (S_FALSE included) -9.
[[nodiscard]] int32_t statusFromHResult(HRESULT hr);
