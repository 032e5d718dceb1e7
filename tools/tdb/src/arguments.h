// The FILE arguments of a command: a path, or "-" for standard input.
#pragma once

#include <string>

#include "widetext.h"

namespace tdb {

bool isStandardInput(const std::string& argument);

// "standard input" for "-", the path otherwise, as a terminal may show it
// (safetext.h): a name found in a folder is the suspect's.
std::string displayName(const std::string& argument);

// The name the kernel and the filter receive.
WideString hostNameOf(const std::string& argument);

}  // namespace tdb
