// Standard input as a database: read, then served to the kernel and the
// filter. Up to spoolAfterBytes it is held in memory and served under the
// name "-" through the kernel's memory-backed redirection; beyond, it goes to
// a temporary file, whose name the host then uses in its place, so that a
// database of any size on standard input costs a buffer, not its size.
#pragma once

#include <cstdint>
#include <string>

#include "host/hostdefs.h"
#include "widetext.h"

namespace tdb {

// The name under which standard input is redirected.
inline constexpr WideChar standardInputName[] = WIDE_TEXT("-");

class StandardInput {
 public:
  StandardInput() = default;
  ~StandardInput();  // unregisters the name, removes a spool file
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;

  // Reads all of standard input (at most maxStandardInputBytes) and makes it
  // available; false with the reason in `error`.
  [[nodiscard]] bool capture(std::string& error);

 private:
  [[nodiscard]] bool spool(std::string& held, std::string& error);

  bool registered_ = false;
  std::string spoolPath_;  // UTF-8; empty while standard input is in memory
};

// The name the host gives the kernel and the filter for standard input: "-",
// or the spool file's.
WideString standardInputHostName();

// Standard input held in memory up to this; beyond, it is spooled to a file.
inline constexpr uint64_t spoolAfterBytes = 64ull * 1024ull * 1024ull;

// Larger input is refused: no thumbnail cache holds more than 4 GiB of
// 32-bit offsets.
inline constexpr uint64_t maxStandardInputBytes = 4ull * 1024ull * 1024ull * 1024ull - 1;

}  // namespace tdb
