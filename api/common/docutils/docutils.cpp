#include "common/docutils/docutils.h"

#include <new>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <time.h>

#include <climits>

#include "text/utf16.h"
#endif

#include "common/redirectlockbytes/redirectlockbytes.h"
#include "host/services.h"

// Diagnostic tag of this unit's tracking calls: the calling line and the path.
#define DOCUTILS_UNIT_TAG __LINE__, WIDE_TEXT("api/common/docutils")

namespace {

// Read-only, others may read but not write; direct mode.
constexpr DWORD kOpenMode = STGM_READ | STGM_SHARE_DENY_WRITE;
static_assert(kOpenMode == 0x20);

// The filter's own open: read access, others may read.
constexpr int32_t kRedirectOpenFlags = OPEN_READ;
constexpr int32_t kRedirectPermission = PERMIT_OTHERS_READ;

// Runs one storage operation on `name`: `byName` on the file system's name, or
// `onBytes` on a byte array over the kernel's callbacks when the name is
// redirected. The byte array lives as long as the routine's reference and any
// reference the operation keeps (an opened storage keeps one).
template <typename ByName, typename OnBytes>
int32_t withCompoundFile(const WideChar* name, ByName byName, OnBytes onBytes) {
  if (hostIsNameRedirected(name, -1) == 0) return statusFromHResult(byName(name));

  int32_t status = STATUS_OK;
  auto* bytes = new (std::nothrow) CRedirectLockBytes(name, kRedirectOpenFlags, kRedirectPermission, &status);
  if (bytes == nullptr) return STATUS_NO_MEMORY;
  (void)hostTrackObject(TRACKED_OBJECT_KIND, bytes, DOCUTILS_UNIT_TAG);
  if (status != STATUS_OK) {
    bytes->Release();
    return status;
  }
  const HRESULT hr = onBytes(bytes);
  bytes->Release();
  return statusFromHResult(hr);
}

}  // namespace

int32_t isCompoundFile(const WideChar* name) {
  return withCompoundFile(
      name, [](const WideChar* fileName) { return StgIsStorageFile(fileName); },
      [](ILockBytes* bytes) { return StgIsStorageILockBytes(bytes); });
}

int32_t openCompoundFile(const WideChar* name, IStorage** storage) {
  return withCompoundFile(
      name,
      [storage](const WideChar* fileName) { return StgOpenStorage(fileName, nullptr, kOpenMode, nullptr, 0, storage); },
      [storage](ILockBytes* bytes) {
        return StgOpenStorageOnILockBytes(bytes, nullptr, kOpenMode, nullptr, 0, storage);
      });
}

namespace {

#if defined(_WIN32)

// FILETIME ticks (100 ns) in a second.
constexpr int64_t kTicksPerSecond = 10 * 1000 * 1000;

int64_t ticksOf(const FILETIME& time) {
  return static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

bool fileSystemVersion(const WideChar* name, FileVersion* version) {
  // Attributes only: the open shares everything, so it stands in nobody's way.
  const HANDLE file = CreateFileW(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  if (!known || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  version->volume = information.dwVolumeSerialNumber;
  version->file = (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  version->size = (uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  version->modified = ticksOf(information.ftLastWriteTime);
  version->changed = 0;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return ticksOf(now) - version->modified >= kFileVersionSettleSeconds * kTicksPerSecond;
}

#else

constexpr int64_t kNanosecondsPerSecond = 1000 * 1000 * 1000;

int64_t nanosecondsOf(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

bool fileSystemVersion(const WideChar* name, FileVersion* version) {
  // The name as the storage engine opens it; one longer than any path the
  // system takes has no version.
  constexpr size_t kMaxNameUnits = 32768;
  char path[PATH_MAX];
  if (!utf16::toUtf8(name, kMaxNameUnits, utf16::LoneSurrogate::byteOrFail, path, sizeof path)) return false;
  struct stat64 information {};
  if (::stat64(path, &information) != 0 || !S_ISREG(information.st_mode)) return false;
  version->volume = static_cast<uint64_t>(information.st_dev);
  version->file = static_cast<uint64_t>(information.st_ino);
  version->size = static_cast<uint64_t>(information.st_size);
  version->modified = nanosecondsOf(information.st_mtim);
  version->changed = nanosecondsOf(information.st_ctim);
  // A change time is set by the system alone, where a writer may set the
  // modification time back: the later of the two says when the file was
  // last touched.
  const int64_t touched = version->modified > version->changed ? version->modified : version->changed;
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  return nanosecondsOf(now) - touched >= kFileVersionSettleSeconds * kNanosecondsPerSecond;
}

#endif

}  // namespace

bool settledFileVersion(const WideChar* name, FileVersion* version) {
  if (name == nullptr || hostIsNameRedirected(name, -1) != 0) return false;
  return fileSystemVersion(name, version);
}

int32_t statusFromHResult(HRESULT hr) {
  switch (hr) {
    case S_OK:
      return STATUS_OK;
    case STG_E_FILENOTFOUND:
      return STATUS_OPEN_FAILED;
    case STG_E_TOOMANYOPENFILES:
    case STG_E_INSUFFICIENTMEMORY:
    case E_OUTOFMEMORY:
      return STATUS_NO_MEMORY;
    case STG_E_ACCESSDENIED:
    case STG_E_SHAREVIOLATION:
      return STATUS_ACCESS_DENIED;
    case STG_E_INVALIDNAME:
      return STATUS_BAD_NAME;
    default:
      return STATUS_BAD_FORMAT;
  }
}
