// Why something could not be read, in words for the person at the terminal:
// what each filter or kernel status means, and what a file that failed turned
// out to be.
#pragma once

#include <cstdint>
#include <string>

#include "pagerecords.h"

namespace tdb {

// What a filter or kernel status means, as a sentence fragment in words,
// e.g. for -9 "not a thumbnail database, or it holds no thumbnail tdb can
// read". The number itself is for --json alone, beside the words.
std::string describeStatus(int32_t status);

// Why the file of a FILE argument could not be opened: no such file, a
// folder, a FIFO...
std::string openFailure(const std::string& argument);

// What a file that fltInfo could not describe is, read from its bytes.
struct FailureCause {
  // What the file is when it is no thumbnail database, a cache of a layout
  // tdb does not know, or a damaged database and where it breaks.
  std::string text;
  // The records of a thumbnail database, as far as they could be read.
  FileRecords records;
};
FailureCause failureCause(const std::string& argument, int32_t status);

// "page N: WHAT", what went wrong with one page.
std::string pageFailure(int32_t page, const std::string& what);

// "tdb: NAME: WHAT" on standard error, NAME as the argument is shown.
void reportError(const std::string& argument, const std::string& what);

}  // namespace tdb
