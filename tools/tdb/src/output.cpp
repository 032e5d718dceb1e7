#include "output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tdb {
namespace {

// The first failure's errno, 0 while every write has succeeded.
int firstFailure = 0;

void noteFailure() {
  if (firstFailure == 0) firstFailure = errno != 0 ? errno : EIO;
}

}  // namespace

void printOut(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  errno = 0;
  if (std::vfprintf(stdout, format, arguments) < 0) noteFailure();
  va_end(arguments);
}

bool finishOutput(std::string& error) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) noteFailure();
  if (firstFailure == 0) return true;
  error = std::string("cannot write the output: ") + std::strerror(firstFailure);
  return false;
}

}  // namespace tdb
