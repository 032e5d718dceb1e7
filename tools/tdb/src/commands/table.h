// The commands of tdb, one row each: a new command is a file of its own under
// commands/ and a row here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/command.h"

namespace tdb {

struct CommandRow {
  const char* name;
  const char* summary;  // its line in `tdb --help`
  std::unique_ptr<Command> (*make)();
};

// Every command, in the order `tdb --help` lists them.
const std::vector<CommandRow>& commandTable();

// "info, extract, ...": every command's name, for messages.
std::string commandNames();

// Each made in the file of its name.
std::unique_ptr<Command> makeInfoCommand();
std::unique_ptr<Command> makeExtractCommand();
std::unique_ptr<Command> makeSheetCommand();
std::unique_ptr<Command> makeReportCommand();
std::unique_ptr<Command> makeHelpCommand();
std::unique_ptr<Command> makeVerifyCommand();
std::unique_ptr<Command> makeCarveCommand();

}  // namespace tdb
