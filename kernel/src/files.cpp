// Host file handles. A handle is either a file of the operating system, read
// through a buffer of its own, or a redirected name whose I/O goes to the
// callbacks registered for it.
//
// Reads are buffered because the cache walk reads one 56-byte entry header at
// a time: a small read is served from the buffer and costs a system read
// (counted in KernelCounters::systemReads and systemBytes) only when it leaves
// the buffered window. The window follows how densely the reads use it: it
// grows while reads run through the file close together, and shrinks, down to
// reading exactly what was asked, while they land far apart (headers several
// KiB apart would otherwise copy the whole file into the buffer).
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "locks.h"
#include "redirect.h"
#include "state.h"
#include "systemfile.h"

namespace kernel {
namespace {

constexpr uint32_t readBufferBytes = 64 * 1024;  // the largest window; larger reads go straight to the caller
constexpr uint32_t minReadWindowBytes = 4 * 1024;  // below this the window closes: reads are exact
// Reads that use at least one byte in this many of the file they move over
// are dense: the window grows; sparser ones shrink it by this factor.
constexpr uint64_t denseReadRatio = 8;
constexpr uint32_t windowShrinkFactor = 4;
constexpr int32_t firstHandle = 100;  // small numbers are never valid, so stray values are caught
constexpr uint32_t maxReadBytes = 0x7FFFFFFF;  // a read returns its count as int32

struct OpenFile {
  // Operating-system file, read without the kernel's lock (one file's reads
  // and seeks take this one), so that reads of different files overlap.
  Mutex mutex;
  systemfile::Descriptor descriptor = systemfile::invalidDescriptor;
  uint64_t position = 0;
  std::unique_ptr<uint8_t[]> buffer;
  uint64_t bufferStart = 0;
  uint32_t bufferLength = 0;
  // The window's state: the size of the next fill (0: exact reads), where the
  // last fill started and how many bytes the caller took since then.
  uint32_t window = readBufferBytes;
  uint64_t fillStart = 0;
  uint64_t takenSinceFill = 0;
  bool filled = false;
  // Redirected name.
  bool redirected = false;
  RedirectCallbacks callbacks{};
  int32_t redirectHandle = -1;
};

struct FileTable {
  // Guards the table itself: reads and seeks look their handle up, sharing
  // it, without the kernel's lock; opens and closes change the table with both.
  SharedMutex mutex;
  // Shared, so that a read in progress keeps its file while another thread
  // closes the handle.
  std::map<int32_t, std::shared_ptr<OpenFile>> files;
  int32_t nextHandle = firstHandle;
};

FileTable& fileTable() {
  static auto* table = new FileTable();
  return *table;
}

std::shared_ptr<OpenFile> findFile(HostFile handle) {
  FileTable& table = fileTable();
  std::shared_lock<SharedMutex> lock(table.mutex);
  const auto found = table.files.find(handle);
  return found == table.files.end() ? nullptr : found->second;
}

// One system read, counted.
int32_t systemRead(const OpenFile& file, void* buffer, uint32_t count, uint64_t offset) {
  const int32_t got = systemfile::readAt(file.descriptor, buffer, count, offset);
  countSystemRead(got > 0 ? static_cast<uint64_t>(got) : 0);
  return got;
}

// The size of the next fill, from how densely the caller used the file since
// the last one: a read before it, or far past it, counts as sparse.
uint32_t nextWindow(const OpenFile& file) {
  if (!file.filled) return file.window;
  const bool ahead = file.position >= file.fillStart;
  const uint64_t distance = ahead ? file.position - file.fillStart : 0;
  const bool dense = ahead && distance <= uint64_t{readBufferBytes} * denseReadRatio &&
                     file.takenSinceFill * denseReadRatio >= distance;
  if (dense) {
    if (file.window == 0) return minReadWindowBytes;
    return file.window >= readBufferBytes / 2 ? readBufferBytes : file.window * 2;
  }
  const uint32_t shrunk = file.window / windowShrinkFactor;
  return shrunk < minReadWindowBytes ? 0 : shrunk;
}

void startFill(OpenFile& file, uint32_t window) {
  file.window = window;
  file.fillStart = file.position;
  file.takenSinceFill = 0;
  file.filled = true;
}

int32_t readSystemFile(OpenFile& file, uint8_t* out, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    const uint32_t remaining = count - done;
    if (file.position >= file.bufferStart && file.position < file.bufferStart + file.bufferLength) {
      const uint64_t inBuffer = file.bufferStart + file.bufferLength - file.position;
      const uint32_t take = inBuffer < remaining ? static_cast<uint32_t>(inBuffer) : remaining;
      std::memcpy(out + done, file.buffer.get() + (file.position - file.bufferStart), take);
      done += take;
      file.position += take;
      file.takenSinceFill += take;
      continue;
    }
    if (remaining >= readBufferBytes) {
      // Large reads (a whole payload) go straight to the caller's buffer.
      const int32_t got = systemRead(file, out + done, remaining, file.position);
      if (got < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
      if (got == 0) break;
      done += static_cast<uint32_t>(got);
      file.position += static_cast<uint64_t>(got);
      continue;
    }
    const uint32_t window = nextWindow(file);
    startFill(file, window);
    if (window <= remaining) {
      // Sparse reads: exactly what was asked, straight to the caller.
      const int32_t got = systemRead(file, out + done, remaining, file.position);
      if (got < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
      if (got == 0) break;
      done += static_cast<uint32_t>(got);
      file.position += static_cast<uint64_t>(got);
      file.takenSinceFill += static_cast<uint64_t>(got);
      continue;
    }
    const int32_t got = systemRead(file, file.buffer.get(), window, file.position);
    if (got < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
    file.bufferStart = file.position;
    file.bufferLength = static_cast<uint32_t>(got);
    if (got == 0) break;
  }
  return static_cast<int32_t>(done);
}

int32_t seekSystemFile(OpenFile& file, int64_t offset, int32_t origin) {
  int64_t base = 0;
  if (origin == SEEK_ORIGIN_CURRENT) {
    base = static_cast<int64_t>(file.position);
  } else if (origin == SEEK_ORIGIN_END) {
    base = systemfile::size(file.descriptor);
    if (base < 0) return STATUS_READ_FAILED;
  } else if (origin != SEEK_ORIGIN_START) {
    return STATUS_READ_FAILED;
  }
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return STATUS_READ_FAILED;
  file.position = static_cast<uint64_t>(base + offset);
  return STATUS_OK;
}

HostFile addFile(std::shared_ptr<OpenFile> file) {
  FileTable& table = fileTable();
  std::lock_guard<SharedMutex> lock(table.mutex);
  while (table.files.count(table.nextHandle) != 0 || table.nextHandle < firstHandle) {
    table.nextHandle = table.nextHandle < firstHandle ? firstHandle : table.nextHandle + 1;
  }
  const HostFile handle = table.nextHandle++;
  table.files.emplace(handle, std::move(file));
  ++counters().openFiles;
  return handle;
}

HostFile openRedirected(const WideChar* name, const RedirectCallbacks& callbacks, int32_t openFlags,
                        int32_t permission) {
  if (callbacks.openCallback == nullptr) return HOST_INVALID_FILE;
  const int32_t redirectHandle = callbacks.openCallback(name, openFlags, permission, callbacks.openUserData);
  if (redirectHandle == -1) return HOST_INVALID_FILE;
  auto file = std::make_shared<OpenFile>();
  file->redirected = true;
  file->callbacks = callbacks;
  file->redirectHandle = redirectHandle;
  return addFile(std::move(file));
}

HostFile openSystemFile(const WideChar* name, int32_t openFlags, int32_t permission) {
  const systemfile::Descriptor descriptor = systemfile::open(name, openFlags, permission);
  if (descriptor == systemfile::invalidDescriptor) return HOST_INVALID_FILE;
  auto file = std::make_shared<OpenFile>();
  file->descriptor = descriptor;
  try {
    file->buffer = std::make_unique<uint8_t[]>(readBufferBytes);
    return addFile(std::move(file));
  } catch (...) {
    systemfile::close(descriptor);
    return HOST_INVALID_FILE;
  }
}

}  // namespace
}  // namespace kernel

using namespace kernel;

HOST_SERVICE HostFile TDB_STDCALL hostOpenFile(const WideChar* name, int32_t openFlags, int32_t permission) {
  Guard guard(kernelLock());
  HostFile handle = HOST_INVALID_FILE;
  if (const auto injected = injectedStatus(ORDINAL_hostOpenFile)) {
    handle = *injected;
  } else if (name != nullptr) {
    try {
      if (const auto callbacks = findRedirect(name)) {
        handle = openRedirected(name, *callbacks, openFlags, permission);
      } else {
        handle = openSystemFile(name, openFlags, permission);
      }
    } catch (...) {
      handle = HOST_INVALID_FILE;
    }
  }
  logCall(ORDINAL_hostOpenFile, name, handle);
  return handle;
}

HOST_SERVICE int32_t TDB_STDCALL hostCloseFile(HostFile handle) {
  Guard guard(kernelLock());
  logCall(ORDINAL_hostCloseFile, nullptr, handle);
  if (const auto injected = injectedStatus(ORDINAL_hostCloseFile)) return *injected;
  std::shared_ptr<OpenFile> closing;
  {
    FileTable& table = fileTable();
    std::lock_guard<SharedMutex> lock(table.mutex);
    const auto found = table.files.find(handle);
    if (found != table.files.end()) {
      closing = std::move(found->second);
      table.files.erase(found);
    }
  }
  if (closing == nullptr) {
    reportMisuse("hostCloseFile of a handle that is not open", reinterpret_cast<const void*>(intptr_t{handle}), 0,
                 nullptr);
    return STATUS_BAD_FORMAT;
  }
  OpenFile& file = *closing;
  if (file.redirected) {
    if (file.callbacks.closeCallback != nullptr) {
      (void)file.callbacks.closeCallback(file.redirectHandle, file.callbacks.closeUserData);
    }
  } else {
    // A read of it on another thread finishes first.
    std::lock_guard<Mutex> fileGuard(file.mutex);
    systemfile::close(file.descriptor);
    file.descriptor = systemfile::invalidDescriptor;
  }
  --counters().openFiles;
  return STATUS_OK;
}

// Reads and seeks run without the kernel's lock, but for a redirected name,
// whose callbacks run under it as they always have.
HOST_SERVICE int32_t TDB_STDCALL hostReadFile(HostFile handle, void* buffer, uint32_t count) {
  logCall(ORDINAL_hostReadFile, buffer, static_cast<int32_t>(count));
  if (const auto injected = injectedStatus(ORDINAL_hostReadFile)) return *injected;
  const std::shared_ptr<OpenFile> file = findFile(handle);
  if (file == nullptr) {
    reportMisuse("hostReadFile of a handle that is not open", reinterpret_cast<const void*>(intptr_t{handle}), 0,
                 nullptr);
    return -1;
  }
  if (count > maxReadBytes) count = maxReadBytes;
  count = takeReadLimit(count);
  if (count == 0) return 0;
  if (buffer == nullptr) return -1;
  if (file->redirected) {
    Guard guard(kernelLock());
    // Closed on another thread since it was looked up: its callbacks are done.
    if (file->callbacks.readCallback == nullptr || findFile(handle) != file) return -1;
    const int32_t got = file->callbacks.readCallback(file->redirectHandle, buffer, count, file->callbacks.readUserData);
    if (got < 0) return -1;
    return static_cast<uint32_t>(got) > count ? static_cast<int32_t>(count) : got;
  }
  std::lock_guard<Mutex> fileGuard(file->mutex);
  return readSystemFile(*file, static_cast<uint8_t*>(buffer), count);
}

HOST_SERVICE int32_t TDB_STDCALL hostSeekFile(HostFile handle, uint32_t offsetLow, uint32_t offsetHigh,
                                              int32_t origin) {
  logCall(ORDINAL_hostSeekFile, nullptr, static_cast<int32_t>(offsetLow));
  if (const auto injected = injectedStatus(ORDINAL_hostSeekFile)) return *injected;
  const std::shared_ptr<OpenFile> file = findFile(handle);
  if (file == nullptr) {
    reportMisuse("hostSeekFile of a handle that is not open", reinterpret_cast<const void*>(intptr_t{handle}), 0,
                 nullptr);
    return STATUS_READ_FAILED;
  }
  const int64_t offset = static_cast<int64_t>((uint64_t{offsetHigh} << 32) | offsetLow);
  if (file->redirected) {
    Guard guard(kernelLock());
    if (file->callbacks.seekCallback == nullptr || findFile(handle) != file) return STATUS_READ_FAILED;
    const int64_t position =
        file->callbacks.seekCallback(file->redirectHandle, offsetLow, offsetHigh, origin, file->callbacks.seekUserData);
    return position < 0 ? STATUS_READ_FAILED : STATUS_OK;
  }
  std::lock_guard<Mutex> fileGuard(file->mutex);
  return seekSystemFile(*file, offset, origin);
}
