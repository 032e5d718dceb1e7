// Standard input as a database: read whole, then served to the kernel and the
// filter under the name "-" through the kernel's memory-backed redirection.
#pragma once

#include <cstdint>
#include <string>

#include "host/hostdefs.h"

namespace tdb {

// The name under which standard input is redirected.
inline constexpr WideChar standardInputName[] = WIDE_TEXT("-");

class StandardInput {
 public:
  StandardInput() = default;
  ~StandardInput();  // unregisters the name
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;

  // Reads all of standard input (at most maxStandardInputBytes) and registers
  // it; false with the reason in `error`.
  [[nodiscard]] bool capture(std::string& error);

 private:
  bool registered_ = false;
};

// A database on standard input is held in memory whole; this bounds it.
inline constexpr uint64_t maxStandardInputBytes = 1024ull * 1024ull * 1024ull;

}  // namespace tdb
