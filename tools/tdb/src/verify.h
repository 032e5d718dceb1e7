// tdb verify: every checksum and every stated size a database keeps, checked
// against its bytes; one line per finding and a summary per file.
#pragma once

#include <string>
#include <vector>

#include "tdbhost.h"

namespace tdb {

struct VerifyOptions {
  std::vector<std::string> files;
};

// 0 when every file was read and nothing is wrong in any, 1 otherwise.
int runVerify(Host& host, const VerifyOptions& options);

}  // namespace tdb
