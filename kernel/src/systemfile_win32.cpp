// Windows: names go to the system as the UTF-16 they are.
#include "host/services.h"
#include "systemfile.h"

// After the host's headers: <windows.h> defines STATUS_* macros of its own,
// and this unit uses none of the host's statuses.
#include <windows.h>

namespace kernel::systemfile {

Descriptor open(const WideChar* name, int32_t openFlags, int32_t permission) {
  DWORD access = 0;
  switch (openFlags & 3) {
    case OPEN_READ: access = GENERIC_READ; break;
    case OPEN_WRITE: access = GENERIC_WRITE; break;
    case OPEN_READ_WRITE: access = GENERIC_READ | GENERIC_WRITE; break;
    default: return invalidDescriptor;
  }
  DWORD share = 0;
  if ((permission & PERMIT_OTHERS_READ) != 0) share |= FILE_SHARE_READ;
  if ((permission & PERMIT_OTHERS_WRITE) != 0) share |= FILE_SHARE_WRITE;
  const DWORD disposition = (openFlags & OPEN_CREATE) != 0 ? OPEN_ALWAYS : OPEN_EXISTING;
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
  HANDLE file = CreateFileW(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return invalidDescriptor;
  // A pipe or a character device is no database: its reads block or never end.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return invalidDescriptor;
  }
  return reinterpret_cast<Descriptor>(file);
}

// The file pointer is moved, then read from, rather than reading at an offset
// given in an OVERLAPPED: the kernel reads each handle on one thread at a
// time, so nothing moves the pointer in between, and a read with an
// OVERLAPPED queues a completion, which under wine is a round trip to its
// server for every read (a cache's entry headers are read one by one).
int32_t readAt(Descriptor descriptor, void* buffer, uint32_t count, uint64_t offset) {
  if (count > 0x7FFFFFFF) count = 0x7FFFFFFF;
  const HANDLE file = reinterpret_cast<HANDLE>(descriptor);
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return -1;
  DWORD got = 0;
  if (!ReadFile(file, buffer, count, &got, nullptr)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return static_cast<int32_t>(got);
}

int64_t size(Descriptor descriptor) {
  LARGE_INTEGER bytes{};
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(descriptor), &bytes)) return -1;
  return bytes.QuadPart;
}

void close(Descriptor descriptor) { CloseHandle(reinterpret_cast<HANDLE>(descriptor)); }

}  // namespace kernel::systemfile
