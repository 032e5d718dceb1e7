// The exit codes of tdb, the same for every command.
#pragma once

namespace tdb {

// Every file was read and, for verify, nothing is wrong in any.
constexpr int exitOk = 0;
// A file or a page could not be read or written, the filter could not be
// loaded, a folder held no database, verify found a problem, or standard
// output was lost.
constexpr int exitFileFailed = 1;
// The command line is wrong.
constexpr int exitUsage = 2;
// With --check-leaks: the kernel still holds something at the end of the run.
constexpr int exitLeaks = 3;

}  // namespace tdb
