// What a filter or kernel status means, in words for the person at the
// terminal.
#pragma once

#include <cstdint>
#include <string>

namespace tdb {

// A sentence fragment without the number, e.g. for -9 "not a thumbnail
// database, or it holds no thumbnail tdb can read".
std::string statusText(int32_t status);

// "<text> (status <n>)".
std::string describeStatus(int32_t status);

}  // namespace tdb
