/*
 * Derives the shown and the host-side name of a FILE argument; both use one test for "-", so they
 * agree on standard input.
 */
#include "arguments.h"

#include <filesystem>

#include "safetext.h"
#include "standardinput.h"

namespace tdb {

bool isStandardInput(const std::string& argument) { return argument == "-"; }

std::string displayName(const std::string& argument) {
  return isStandardInput(argument) ? "standard input" : terminalText(argument);
}

WideString hostNameOf(const std::string& argument) {
  return isStandardInput(argument) ? standardInputHostName() : toWide(argument);
}

}  // namespace tdb
