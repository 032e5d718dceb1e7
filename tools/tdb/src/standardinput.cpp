/*
 * Reads standard input in 64 KiB steps into a string and, while that stays below spoolAfterBytes,
 * registers it with the kernel under "-". Once the string reaches that size, its contents and the
 * rest of the input go to a temporary file instead. The file's name is published in spoolName,
 * which standardInputHostName() returns in place of "-", so callers should ask for the name after
 * capture() has succeeded. The destructor undoes whichever of the two took place.
 */
#include "standardinput.h"

#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "commandline.h"
#include "failuretext.h"
#include "host/hostdefs.h"
#include "kernel/host.h"

namespace tdb {
namespace {

// The spool file's name once standard input went to one; read by every
// worker after capture, written once before.
std::string spoolName;

constexpr size_t chunk = 1 << 16;

// Reads up to `count` bytes of standard input into `buffer`; -1 on failure.
ssize_t readInput(char* buffer, size_t count) {
  // A signal can interrupt a read before any byte arrives; that is not a failure, so the read is
  // tried again.
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// A new file of its own in the temporary folder, open for writing: its name
// in `path` (UTF-8) and its descriptor; -1 when none can be made.
int createSpoolFile(std::string& path) {
#if defined(_WIN32)
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  // With 0 as its third argument GetTempFileNameW creates the file as well as naming it, so the
  // open below needs no create flag.
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"tdb", 0, name) == 0) return -1;
  const std::u8string utf8 = std::filesystem::path(name).u8string();
  path.assign(utf8.begin(), utf8.end());
  return _wopen(name, _O_WRONLY | _O_BINARY | _O_TRUNC);
#else
  std::error_code failed;
  std::string pattern = (std::filesystem::temp_directory_path(failed) / "tdb-stdin-XXXXXX").string();
  if (failed) pattern = "/tmp/tdb-stdin-XXXXXX";
  // mkstemp replaces the X's inside `pattern` itself, so the final name is known only after the
  // call.
  const int fd = ::mkstemp(pattern.data());
  if (fd >= 0) path = pattern;
  return fd;
#endif
}

bool writeAll(int fd, const char* bytes, size_t size) {
  while (size != 0) {
    const ssize_t put = ::write(fd, bytes, static_cast<unsigned>(size < chunk ? size : chunk));
    if (put < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, since retrying it could loop forever.
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

std::string tooLarge() {
  // The limit is one byte short of 4 GiB; adding it back before the shift gives 4096 MiB, not
  // 4095.
  return "standard input is larger than " + std::to_string((maxStandardInputBytes + 1) >> 20) +
         " MiB, more than any thumbnail database holds";
}

}  // namespace

StandardInput::~StandardInput() {
  if (registered_) kernelUnregisterRedirect(standardInputName);
  if (!spoolPath_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(pathFromUtf8(spoolPath_), ignored);
    spoolName.clear();
  }
}

WideString standardInputHostName() { return spoolName.empty() ? WideString(standardInputName) : toWide(spoolName); }

bool StandardInput::spool(std::string& held, std::string& error) {
  std::string path;
  const int fd = createSpoolFile(path);
  if (fd < 0) {
    error = std::string("standard input is larger than ") + std::to_string(spoolAfterBytes >> 20) +
            " MiB and no temporary file can hold it: " + std::strerror(errno);
    return false;
  }
  // Recorded before any byte is copied, so the destructor removes the file on every failure path
  // below.
  spoolPath_ = path;
  uint64_t total = held.size();
  bool written = writeAll(fd, held.data(), held.size());
  // The held bytes are in the file now; their 64 MiB are given up before the rest is copied
  // through the fixed buffer.
  held.clear();
  held.shrink_to_fit();
  char buffer[chunk];
  while (written) {
    const ssize_t got = readInput(buffer, chunk);
    if (got < 0) {
      error = std::string("cannot read standard input: ") + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    // Tested before the write: 4294967295 bytes in total pass, one more is refused.
    if (total > maxStandardInputBytes) {
      error = tooLarge();
      ::close(fd);
      return false;
    }
    written = writeAll(fd, buffer, static_cast<size_t>(got));
  }
  // close() comes first in the condition so that the descriptor is released even after a failed
  // write; it can also report a write error that surfaced late.
  if (::close(fd) != 0 || !written) {
    error = "cannot write standard input to " + path + ": " + std::strerror(errno);
    return false;
  }
  spoolName = path;
  return true;
}

bool StandardInput::capture(std::string& error) {
#if defined(_WIN32)
  // The CRT reads standard input as text unless told otherwise.
  (void)_setmode(STDIN_FILENO, _O_BINARY);
#endif
  std::string bytes;
  for (;;) {
    // Input of exactly 64 MiB is spooled too, so what reaches the redirection below is smaller and
    // its size fits the 32-bit cast.
    if (bytes.size() >= spoolAfterBytes) return spool(bytes, error);
    const size_t used = bytes.size();
    bytes.resize(used + chunk);
    const ssize_t got = readInput(bytes.data() + used, chunk);
    if (got < 0) {
      error = std::string("cannot read standard input: ") + std::strerror(errno);
      return false;
    }
    // Cuts off the part of the step that the read did not fill; at end of input this restores the
    // former size.
    bytes.resize(used + static_cast<size_t>(got));
    if (got == 0) break;
  }
  const int32_t status = kernelRedirectFromMemory(standardInputName, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (status != STATUS_OK) {
    error = "the kernel cannot serve standard input: " + describeStatus(status);
    return false;
  }
  registered_ = true;
  return true;
}

}  // namespace tdb
