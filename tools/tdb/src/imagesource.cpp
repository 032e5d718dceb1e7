/*
 * Opens a disk image and serves its bytes by offset. openImage first opens the path as a plain
 * file and looks at its first bytes; only when they are the EWF signature does it drop that file
 * and open the path again through libewf, in builds that have it. Either way the caller gets an
 * ImageSource that owns its handle and closes it on destruction. PlainImage reads need no lock
 * because each carries its own offset, while EwfImage puts its reads behind a mutex.
 */
#include "imagesource.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "commandline.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(TDB_HAVE_LIBEWF)
#include <libewf.h>

#include "runtimelibrary.h"
#endif

namespace tdb {
namespace {

// The first bytes of an EWF segment file (E01).
constexpr uint8_t kEwfSignature[8] = {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00};

// Turns ByteSource's plain function call back into the virtual read; `context` has to be the
// ImageSource pointer that byteSource stored.
uint32_t readSource(void* context, uint64_t offset, uint8_t* buffer, uint32_t count) {
  return static_cast<ImageSource*>(context)->read(offset, buffer, count);
}

// A plain file, read by offset through the platform's positional reads.
#if defined(_WIN32)
using FileHandle = HANDLE;

// The OVERLAPPED carries the offset in two halves, so 0x100000200 goes in as OffsetHigh 1 and
// Offset 0x200. The handle was opened without FILE_FLAG_OVERLAPPED, so ReadFile still waits for
// the bytes. End of file and failure both come back as 0.
uint32_t readAt(HANDLE file, uint64_t offset, uint8_t* buffer, uint32_t count) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  return ReadFile(file, buffer, count, &got, &at) ? got : 0;
}

void closeFile(HANDLE file) {
  CloseHandle(file);
}
#else
using FileHandle = int;

uint32_t readAt(int file, uint64_t offset, uint8_t* buffer, uint32_t count) {
  // pread takes the offset as an argument and leaves the descriptor's own position alone, which is
  // what lets threads share one descriptor. An error (-1) and the end of the file (0) both become
  // 0.
  const ssize_t got = pread(file, buffer, count, static_cast<off_t>(offset));
  return got > 0 ? static_cast<uint32_t>(got) : 0;
}

void closeFile(int file) {
  close(file);
}
#endif

class PlainImage final : public ImageSource {
 public:
  // Takes over an open file; from here on the destructor closes it, so the opener must not.
  // Copying is deleted since two copies would close one handle twice.
  PlainImage(FileHandle file, uint64_t size) : file_(file), size_(size) {}
  ~PlainImage() override { closeFile(file_); }
  PlainImage(const PlainImage&) = delete;
  PlainImage& operator=(const PlainImage&) = delete;

  uint64_t size() const override { return size_; }
  const char* kind() const override { return "raw"; }
  uint32_t read(uint64_t offset, uint8_t* buffer, uint32_t count) override {
    uint32_t filled = 0;
    // One positional read may return fewer bytes than asked, so the rest is asked for again: with
    // 4096 wanted and 1000 received, the next call reads 3096 bytes at offset + 1000. Only a read
    // of 0 bytes, meaning the end or a failure, ends the loop early.
    while (filled < count) {
      const uint32_t got = readAt(file_, offset + filled, buffer + filled, count - filled);
      if (got == 0) break;
      filled += got;
    }
    return filled;
  }
#if !defined(_WIN32)
  // Windows keeps the base class's null here, and the caller reads instead.
  std::unique_ptr<MappedWindow> mappedWindow(uint32_t largest) override {
    return MappedWindow::reserve(file_, largest);
  }
#endif

 private:
  FileHandle file_;
  uint64_t size_;
};

#if defined(_WIN32)
std::unique_ptr<ImageSource> openPlain(const std::string& path, std::string& error) {
  const std::wstring name = pathFromUtf8(path).wstring();
  // Sharing both reading and writing lets the open succeed while another program has the file open
  // for writing. OPEN_EXISTING keeps a mistyped path from creating a file.
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot be opened for reading";
    return nullptr;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    // No PlainImage owns the handle yet, so this path closes it itself.
    CloseHandle(file);
    error = "its size cannot be read";
    return nullptr;
  }
  return std::make_unique<PlainImage>(file, static_cast<uint64_t>(size.QuadPart));
}
#else
std::unique_ptr<ImageSource> openPlain(const std::string& path, std::string& error) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    error = std::string("cannot be opened for reading: ") + std::strerror(errno);
    return nullptr;
  }
  struct stat facts {};
  // Opening a directory read-only succeeds on POSIX systems, so it has to be turned away here by
  // its mode.
  if (fstat(file, &facts) != 0 || S_ISDIR(facts.st_mode)) {
    close(file);
    error = "is no file";
    return nullptr;
  }
  // A block device states no size: its end is where a seek to the end goes.
  off_t size = facts.st_size;
  // The seek moves the descriptor's position, which does no harm because reads go through pread.
  if (!S_ISREG(facts.st_mode)) size = lseek(file, 0, SEEK_END);
  // lseek gives -1 for what cannot be seeked, such as a pipe; the image then counts as having size
  // 0 instead of a huge unsigned one.
  if (size < 0) size = 0;
  return std::make_unique<PlainImage>(file, static_cast<uint64_t>(size));
}
#endif

#if defined(TDB_HAVE_LIBEWF)
// libewf's functions that an E01 image is read with.
struct Ewf {
  // decltype takes each signature from libewf.h without using the function itself, so the table
  // adds no link-time need for the library; the pointers stay null until ewfLibrary fills them.
  decltype(&libewf_glob) glob = nullptr;
  decltype(&libewf_glob_free) globFree = nullptr;
  decltype(&libewf_get_access_flags_read) readAccess = nullptr;
  decltype(&libewf_handle_initialize) initialize = nullptr;
  decltype(&libewf_handle_open) open = nullptr;
  decltype(&libewf_handle_get_media_size) mediaSize = nullptr;
  decltype(&libewf_handle_read_random) readAt = nullptr;
  decltype(&libewf_handle_close) close = nullptr;
  decltype(&libewf_handle_free) free = nullptr;
  decltype(&libewf_error_sprint) errorText = nullptr;
  decltype(&libewf_error_free) errorFree = nullptr;
};

// Debian's libewf 2 (libewf2).
constexpr const char* kEwfLibrary = "libewf.so.2";

// The library's functions, loaded with the first E01 image; null with
// `error` saying why not.
const Ewf* ewfLibrary(std::string& error) {
  return runtimeFunctions<Ewf>(
      kEwfLibrary,
      [](const RuntimeLibrary& library, Ewf& functions, std::string& failure) {
        // The chain stops at the first function that is not found, and the table counts as filled
        // only when all of them are.
        return library.find("libewf_glob", functions.glob, failure) &&
               library.find("libewf_glob_free", functions.globFree, failure) &&
               library.find("libewf_get_access_flags_read", functions.readAccess, failure) &&
               library.find("libewf_handle_initialize", functions.initialize, failure) &&
               library.find("libewf_handle_open", functions.open, failure) &&
               library.find("libewf_handle_get_media_size", functions.mediaSize, failure) &&
               library.find("libewf_handle_read_random", functions.readAt, failure) &&
               library.find("libewf_handle_close", functions.close, failure) &&
               library.find("libewf_handle_free", functions.free, failure) &&
               library.find("libewf_error_sprint", functions.errorText, failure) &&
               library.find("libewf_error_free", functions.errorFree, failure);
      },
      error);
}

// libewf's handle keeps a read position and chunk cache of its own: reads go
// through it one at a time.
class EwfImage final : public ImageSource {
 public:
  // Takes over a handle that is already open; the destructor closes it first and frees it second.
  EwfImage(const Ewf& ewf, libewf_handle_t* handle, uint64_t size) : ewf_(ewf), handle_(handle), size_(size) {}
  ~EwfImage() override {
    (void)ewf_.close(handle_, nullptr);
    (void)ewf_.free(&handle_, nullptr);
  }
  EwfImage(const EwfImage&) = delete;
  EwfImage& operator=(const EwfImage&) = delete;

  uint64_t size() const override { return size_; }
  const char* kind() const override { return "E01"; }
  uint32_t read(uint64_t offset, uint8_t* buffer, uint32_t count) override {
    // This test must come before the subtraction below, which would wrap for an offset past the
    // end. With a size of 1000, a read of 512 bytes at 900 is cut to 100, and one at 1000 returns
    // 0.
    if (offset >= size_) return 0;
    if (count > size_ - offset) count = static_cast<uint32_t>(size_ - offset);
    // Taken only around the library call: size_ does not change after construction, so the range
    // checks need no lock.
    std::lock_guard<std::mutex> lock(lock_);
    const ssize_t got = ewf_.readAt(handle_, buffer, count, static_cast<off64_t>(offset), nullptr);
    return got > 0 ? static_cast<uint32_t>(got) : 0;
  }

 private:
  // A reference to the shared function table, which must outlive the image because the destructor
  // still calls through it.
  const Ewf& ewf_;
  libewf_handle_t* handle_;
  uint64_t size_;
  std::mutex lock_;
};

// libewf's error as text, freed here.
std::string ewfError(const Ewf& ewf, libewf_error_t* failure) {
  // Zeroed so that a null `failure` gives an empty string.
  char text[512] = {};
  if (failure != nullptr) {
    (void)ewf.errorText(failure, text, sizeof text);
    ewf.errorFree(&failure);
  }
  return text;
}

// Works in stages: load the library, find the segments, open them as one handle, ask for the media
// size. Only when the last stage succeeds does an EwfImage take the handle over; a failure before
// that releases here whatever was acquired.
std::unique_ptr<ImageSource> openEwf(const std::string& path, std::string& error) {
  std::string missing;
  const Ewf* library = ewfLibrary(missing);
  if (library == nullptr) {
    error = "is an E01 image, which needs libewf: " + missing;
    return nullptr;
  }
  const Ewf& ewf = *library;
  libewf_error_t* failure = nullptr;
  char** segments = nullptr;
  int segmentCount = 0;
  // The segment files beside the first (E02, E03, ...) by the format's naming.
  if (ewf.glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &segments, &segmentCount, &failure) != 1) {
    error = "is an E01 image whose segment files cannot be found: " + ewfError(ewf, failure);
    return nullptr;
  }
  libewf_handle_t* handle = nullptr;
  // open runs only after initialize succeeded. `opened` is kept because the clean-up below must
  // close a handle only if it was really opened, but free it even if it was not. The segment list
  // is released right after, whether or not the open worked.
  const bool opened = ewf.initialize(&handle, &failure) == 1 &&
                      ewf.open(handle, segments, segmentCount, ewf.readAccess(), &failure) == 1;
  (void)ewf.globFree(segments, segmentCount, nullptr);
  size64_t mediaSize = 0;
  if (opened && ewf.mediaSize(handle, &mediaSize, &failure) == 1) {
    return std::make_unique<EwfImage>(ewf, handle, mediaSize);
  }
  // The text is built first, since ewfError also frees the error; the close and free below pass
  // null for theirs.
  error = "is an E01 image that cannot be opened: " + ewfError(ewf, failure);
  if (handle != nullptr) {
    if (opened) (void)ewf.close(handle, nullptr);
    (void)ewf.free(&handle, nullptr);
  }
  return nullptr;
}
#endif

}  // namespace

// The default for a source that cannot be mapped; EwfImage keeps it.
std::unique_ptr<MappedWindow> ImageSource::mappedWindow(uint32_t) {
  return nullptr;
}

ByteSource ImageSource::byteSource() {
  // Holds a bare pointer to this image, so the ByteSource must not be used after the image is
  // destroyed.
  return {this, readSource};
}

bool readsEwfImages() {
#if defined(TDB_HAVE_LIBEWF)
  return true;
#else
  return false;
#endif
}

std::unique_ptr<ImageSource> openImage(const std::string& path, std::string& error) {
  std::unique_ptr<ImageSource> plain = openPlain(path, error);
  if (plain == nullptr) return nullptr;
  uint8_t first[sizeof kEwfSignature] = {};
  // A file shorter than the signature fails the length test and is taken as a plain image, however
  // small.
  const bool ewf = plain->read(0, first, sizeof first) == sizeof first &&
                   std::memcmp(first, kEwfSignature, sizeof first) == 0;
  if (!ewf) return plain;
#if defined(TDB_HAVE_LIBEWF)
  // Closes the plain handle before libewf opens the path on its own.
  plain.reset();
  return openEwf(path, error);
#else
  // The file is refused rather than returned as raw, since its bytes are the container's and not
  // the media's; `plain` closes on return.
  error =
      "is an E01 image, which this build of tdb does not read (no libewf for it); convert it to a raw image "
      "first, for example with ewfexport";
  return nullptr;
#endif
}

}  // namespace tdb
