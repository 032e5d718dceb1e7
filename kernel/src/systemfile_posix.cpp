// Linux: names go to the system as UTF-8 (converted in utf.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/services.h"
#include "systemfile.h"
#include "utf.h"

namespace kernel::systemfile {

Descriptor open(const WideChar* name, int32_t openFlags, int32_t) {
  // Not blocking in open(2): a FIFO would wait there for a writer for ever.
  // Only regular files are served, so the flag is dropped again at once.
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (openFlags & 3) {
    case OPEN_READ: flags |= O_RDONLY; break;
    case OPEN_WRITE: flags |= O_WRONLY; break;
    case OPEN_READ_WRITE: flags |= O_RDWR; break;
    default: return invalidDescriptor;
  }
  if ((openFlags & OPEN_CREATE) != 0) flags |= O_CREAT;
  const std::string path = utf8FromWide(name);
  if (path.empty()) return invalidDescriptor;
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), flags, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return invalidDescriptor;
  struct stat info {};
  // A folder, FIFO, socket or device is no database: its reads block, never
  // end or have no size.
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(descriptor);
    return invalidDescriptor;
  }
  return descriptor;
}

int32_t readAt(Descriptor descriptor, void* buffer, uint32_t count, uint64_t offset) {
  if (count > 0x7FFFFFFF) count = 0x7FFFFFFF;
  for (;;) {
    const ssize_t got = ::pread(static_cast<int>(descriptor), buffer, count, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<int32_t>(got);
    if (errno != EINTR) return -1;
  }
}

int64_t size(Descriptor descriptor) {
  struct stat info {};
  if (::fstat(static_cast<int>(descriptor), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

void close(Descriptor descriptor) { ::close(static_cast<int>(descriptor)); }

}  // namespace kernel::systemfile
