#include "arguments.h"

#include <filesystem>

#include "commandline.h"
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

std::string stemOf(const std::string& argument) {
  return isStandardInput(argument) ? "stdin" : utf8Of(pathFromUtf8(argument).stem());
}

}  // namespace tdb
