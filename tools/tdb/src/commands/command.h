// One command of tdb: its options, added to a subcommand of its own, and its
// run. main makes every command of the table (table.h), parses the command
// line, and runs the one that was given.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "tdbhost.h"

namespace tdb {

// The databases a command reads, as its FILE arguments name them.
struct FileArguments {
  std::vector<std::string> files;
  // Whether a folder stands for the databases in it (addFolderSearch);
  // otherwise a folder is refused as any file that is no database.
  bool searchesFolders = false;
  bool recursive = false;  // -r: and those in the folders below it
  std::vector<std::string> folders;  // the folders given as FILE, once `files` stands for what is in them
  std::vector<std::string> roots;    // of each of `files`, the folder it was found below; empty for one given
  std::vector<std::string> skipped;  // what the folders hold that is no database
  bool verbose = false;              // --verbose: the skipped files are listed, not only counted
};

// What a command that visits pages is told: its files, which page and how
// many workers.
struct PageRunOptions {
  FileArguments files;
  int32_t page = 0;  // 0: every page
  int32_t jobs = 1;  // workers, each with a file session of its own
};

class Command {
 public:
  virtual ~Command() = default;

  // Adds the command's options, arguments and help to `command`; `cores`
  // is the default of --jobs.
  virtual void addOptions(CLI::App& command, int32_t cores) = 0;

  // The databases the command reads; null for one that reads none.
  virtual FileArguments* files() { return nullptr; }

  // Runs the command and gives the process's exit code. `host` has the
  // filter loaded for a command that reads databases; a command that reads
  // none runs before any filter is loaded, and gets null.
  virtual int run(Host* host) = 0;
};

// A command that reads databases: its options, a struct whose FileArguments
// are `files`, the function that adds them to the command line and the one
// that runs the command with them.
template <typename Options>
class FileCommand final : public Command {
 public:
  using AddOptions = void (*)(CLI::App& command, Options& options, int32_t cores);
  using Run = int (*)(const Host& host, const Options& options);

  FileCommand(AddOptions add, Run run) : add_(add), run_(run) {}

  void addOptions(CLI::App& command, int32_t cores) override { add_(command, options_, cores); }
  FileArguments* files() override { return &options_.files; }
  int run(Host* host) override { return run_(*host, options_); }

 private:
  AddOptions add_;
  Run run_;
  Options options_;
};

}  // namespace tdb
