// A FILETIME as tdb shows the search database's times: UTC in ISO 8601 with
// all seven digits of its 100 ns ticks, "2023-05-01T12:34:56.1234567Z".
#pragma once

#include <cstdint>
#include <string>

namespace tdb {

std::string preciseUtcText(uint64_t filetime);
// The same, empty for 0: a time the file does not keep.
std::string preciseUtcTextOrEmpty(uint64_t filetime);

}  // namespace tdb
