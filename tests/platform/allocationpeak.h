// The test binary that links this replaces the global operator new and
// delete with ones that count the bytes held, so that a test can bound the
// memory that one call takes.
#pragma once

#include <cstddef>

namespace platformtest {

// Bytes allocated through operator new and not yet freed.
std::size_t bytesHeld();
// Starts measuring: the peak becomes what is held now.
void resetPeak();
// The most held at once since resetPeak.
std::size_t peakBytesHeld();

}  // namespace platformtest
