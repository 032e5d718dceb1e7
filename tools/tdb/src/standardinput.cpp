#include "standardinput.h"

#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/hostdefs.h"
#include "kernel/host.h"

namespace tdb {

StandardInput::~StandardInput() {
  if (registered_) kernelUnregisterRedirect(standardInputName);
}

bool StandardInput::capture(std::string& error) {
  std::vector<uint8_t> bytes;
  constexpr size_t chunk = 1 << 16;
#if defined(_WIN32)
  // The CRT reads standard input as text unless told otherwise.
  (void)_setmode(STDIN_FILENO, _O_BINARY);
#endif
  for (;;) {
    if (bytes.size() > maxStandardInputBytes - chunk) {
      error = "standard input is larger than " + std::to_string(maxStandardInputBytes >> 20) + " MiB";
      return false;
    }
    const size_t used = bytes.size();
    bytes.resize(used + chunk);
    const ssize_t got = ::read(STDIN_FILENO, bytes.data() + used, chunk);
    if (got < 0 && errno == EINTR) {
      bytes.resize(used);
      continue;
    }
    if (got < 0) {
      error = std::string("cannot read standard input: ") + std::strerror(errno);
      return false;
    }
    bytes.resize(used + static_cast<size_t>(got));
    if (got == 0) break;
  }
  const int32_t status = kernelRedirectFromMemory(standardInputName, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (status != STATUS_OK) {
    error = "the kernel cannot serve standard input (status " + std::to_string(status) + ")";
    return false;
  }
  registered_ = true;
  return true;
}

}  // namespace tdb
