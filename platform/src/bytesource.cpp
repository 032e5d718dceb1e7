#include "bytesource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "filename.h"

namespace tdbplatform {
namespace {

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, const FileVersion& version, bool settled) : fd_(fd), version_(version), settled_(settled) {}
  ~FileSource() override { ::close(fd_); }
  uint64_t size() const override { return version_.size; }
  bool version(FileVersion* out) const override {
    *out = version_;
    return settled_;
  }

  HRESULT readAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* got) override {
    countMediumRead();
    uint32_t done = 0;
    while (done < count) {
      ssize_t n = ::pread64(fd_, static_cast<uint8_t*>(buffer) + done, count - done,
                            static_cast<off64_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return STG_E_READFAULT;
      if (n == 0) break;
      done += static_cast<uint32_t>(n);
    }
    *got = done;
    return S_OK;
  }

  ShareClaim share;

 private:
  int fd_;
  FileVersion version_;
  bool settled_;
};

// File times come from a coarse clock: a file changed twice within one tick
// keeps its times, and a same-sized rewrite would look unchanged. Its version
// tells it apart only once its last change is this far in the past.
constexpr int64_t kSettledAfterNanoseconds = 100 * 1000 * 1000;

int64_t nanoseconds(const struct timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

bool settledSince(int64_t changed) {
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  return nanoseconds(now) - changed >= kSettledAfterNanoseconds;
}

class LockBytesSource final : public ByteSource {
 public:
  LockBytesSource(ILockBytes* bytes, uint64_t size) : bytes_(bytes), size_(size) { bytes_->AddRef(); }
  ~LockBytesSource() override { bytes_->Release(); }
  uint64_t size() const override { return size_; }

  HRESULT readAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* got) override {
    // A byte array need not be safe for two callers at once.
    std::lock_guard<std::mutex> lock(mutex_);
    countMediumRead();
    uint32_t done = 0;
    while (done < count) {
      ULARGE_INTEGER at;
      at.QuadPart = offset + done;
      ULONG n = 0;
      HRESULT hr = bytes_->ReadAt(at, static_cast<uint8_t*>(buffer) + done, count - done, &n);
      if (FAILED(hr)) return hr;
      if (n == 0) break;
      if (n > count - done) return STG_E_READFAULT;  // a byte array that overran our buffer
      done += n;
    }
    *got = done;
    return S_OK;
  }

 private:
  std::mutex mutex_;
  ILockBytes* bytes_;
  uint64_t size_;
};

}  // namespace

HRESULT openFileSource(const WCHAR* name, DWORD mode, std::unique_ptr<ByteSource>* out) {
  std::string path;
  if (!utf8FromWide(name, &path)) return STG_E_INVALIDNAME;
  // Non-blocking, so that a FIFO given as a name cannot stall the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_LARGEFILE);
  if (fd < 0) return openErrorResult(path, errno);
  struct stat64 info {};
  if (::fstat64(fd, &info) != 0) {
    ::close(fd);
    return STG_E_READFAULT;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return STG_E_ACCESSDENIED;  // folders and devices, as the platform refuses them
  }
  std::unique_ptr<FileSource> source;
  try {
    FileVersion version;
    version.device = static_cast<uint64_t>(info.st_dev);
    version.inode = static_cast<uint64_t>(info.st_ino);
    version.size = static_cast<uint64_t>(info.st_size);
    version.modifiedNanoseconds = nanoseconds(info.st_mtim);
    version.changedNanoseconds = nanoseconds(info.st_ctim);
    const bool settled = settledSince(std::max(version.modifiedNanoseconds, version.changedNanoseconds));
    source = std::make_unique<FileSource>(fd, version, settled);
  } catch (...) {
    ::close(fd);
    throw;
  }
  HRESULT hr = source->share.acquire(info.st_dev, info.st_ino, mode);
  if (FAILED(hr)) return hr;
  *out = std::move(source);
  return S_OK;
}

HRESULT openLockBytesSource(ILockBytes* bytes, std::unique_ptr<ByteSource>* out) {
  STATSTG stat{};
  HRESULT hr = bytes->Stat(&stat, STATFLAG_NONAME);
  // A byte array may hand out a name even when asked not to; it is ours to free.
  CoTaskMemFree(stat.pwcsName);
  if (FAILED(hr)) return hr;
  *out = std::make_unique<LockBytesSource>(bytes, stat.cbSize.QuadPart);
  return S_OK;
}

}  // namespace tdbplatform
