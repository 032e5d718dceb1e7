#include "arguments.h"

#include <filesystem>

#include "standardinput.h"

namespace tdb {

bool isStandardInput(const std::string& argument) { return argument == "-"; }

std::string displayName(const std::string& argument) { return isStandardInput(argument) ? "standard input" : argument; }

WideString hostNameOf(const std::string& argument) {
  return isStandardInput(argument) ? WideString(standardInputName) : toWide(argument);
}

std::string stemOf(const std::string& argument) {
  return isStandardInput(argument) ? "stdin" : std::filesystem::path(argument).stem().string();
}

}  // namespace tdb
