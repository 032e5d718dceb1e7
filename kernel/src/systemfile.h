// The operating system's files, as the kernel's file handles need them:
// open by name, read at an offset, size, close. One implementation per
// system (systemfile_posix.cpp, systemfile_win32.cpp).
#pragma once

#include <cstdint>

#include "host/hostdefs.h"

namespace kernel::systemfile {

using Descriptor = intptr_t;
constexpr Descriptor invalidDescriptor = -1;

// Opens `name` with the host's open flags (access in bits 0-1, OPEN_CREATE)
// and permission (PERMIT_OTHERS_READ / _WRITE, the share mode where the
// system has one). Directories are refused.
Descriptor open(const WideChar* name, int32_t openFlags, int32_t permission);
// Bytes read at `offset` (0 at the end), or -1. One call is one system read.
int32_t readAt(Descriptor descriptor, void* buffer, uint32_t count, uint64_t offset);
// The file's size, or -1.
int64_t size(Descriptor descriptor);
void close(Descriptor descriptor);

}  // namespace kernel::systemfile
