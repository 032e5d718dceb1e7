// Standard output, checked: every write goes through printOut, and the run
// ends with finishOutput, so that output lost on a full disk or a closed pipe
// fails the run instead of passing for success.
#pragma once

#include <string>

namespace tdb {

// printf to standard output; a failure is remembered for finishOutput.
#if defined(__GNUC__) && !defined(_WIN32)
void printOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
void printOut(const char* format, ...);
#endif

// Flushes standard output. False, with the reason in `error`, when this or
// any earlier write failed.
[[nodiscard]] bool finishOutput(std::string& error);

}  // namespace tdb
