// The command line of the commands that show pages (sheet, report), of
// `tdb help COMMAND` and of --version, kept apart from info and extract.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "report.h"
#include "sheetcommand.h"
#include "tdbhost.h"

namespace tdb {

class ToolCommands {
 public:
  // Adds the commands to `app`, with `cores` as the default of --jobs and
  // `pngLevel` set by --png-level.
  ToolCommands(CLI::App& app, int32_t cores, int32_t& pngLevel);

  // Whether one of the commands that read files was given, and its files.
  bool parsed() const;
  std::vector<std::string> files() const;
  // Runs that command; its exit code.
  int run(Host& host);

  // `tdb help [COMMAND]`: prints the help and gives the exit code, when
  // that was the command; false otherwise.
  bool help(int& code) const;

 private:
  CLI::App& app_;
  CLI::App* sheetCommand_ = nullptr;
  CLI::App* reportCommand_ = nullptr;
  CLI::App* helpCommand_ = nullptr;
  SheetOptions sheet_;
  std::string sheetPath_;
  ReportOptions report_;
  std::string reportDir_;
  std::string helpTopic_;
};

// "info, extract, ..." : every command of `app`, for messages.
std::string commandNames(const CLI::App& app);

}  // namespace tdb
