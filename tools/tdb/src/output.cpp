#include "output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tdb {
namespace {

// The first failure's errno, 0 while every write has succeeded.
int firstFailure = 0;

void noteFailure() {
  if (firstFailure == 0) firstFailure = errno != 0 ? errno : EIO;
}

// The Windows runtime writes standard output unbuffered to anything it takes
// for a terminal, which is every character device (NUL, /dev/null under
// wine) and not only a console, and its printf hands over one character at a
// time: a system write per character. Output that is not a console is given
// a buffer, as on Linux; a console gets one write per call.
void bufferStandardOutput() {
#if defined(_WIN32)
  static const bool done = [] {
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0) {
      (void)std::setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);
    }
    return true;
  }();
  (void)done;
#endif
}

}  // namespace

void printOut(const char* format, ...) {
  bufferStandardOutput();
  char text[1024];
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  errno = 0;
  if (length < 0) {
    noteFailure();
  } else if (static_cast<size_t>(length) < sizeof text) {
    if (std::fwrite(text, 1, static_cast<size_t>(length), stdout) != static_cast<size_t>(length)) noteFailure();
  } else {
    std::vector<char> longer(static_cast<size_t>(length) + 1);
    (void)std::vsnprintf(longer.data(), longer.size(), format, again);
    if (std::fwrite(longer.data(), 1, static_cast<size_t>(length), stdout) != static_cast<size_t>(length)) {
      noteFailure();
    }
  }
  va_end(again);
}

bool finishOutput(std::string& error) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) noteFailure();
  if (firstFailure == 0) return true;
  error = std::string("cannot write the output: ") + std::strerror(firstFailure);
  return false;
}

}  // namespace tdb
