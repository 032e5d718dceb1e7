// tdb: reads Windows thumbnail databases (Thumbs.db and thumbcache_*.db)
// through the tdb filter library, as an imaging host does.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "commandline.h"
#include "commands/table.h"
#include "exitcodes.h"
#include "filerun.h"
#include "filterlibrary.h"
#include "inputs.h"
#include "output.h"
#include "safetext.h"
#include "tdbhost.h"
#include "workers.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace {

constexpr const char* footer = R"(FILE may be "-" for a database on standard input (once per run).
A folder as FILE stands for every thumbnail database in it (-r: below it too).
Extracted pages are written as DIR/<the database's path>/<page>.png (at least
4 digits; standard input's path is "stdin"), the path relative to a folder
given, and manifest.json and manifest.csv record the run. Nothing is
replaced without --force.

Exit codes: 0 every file was read (verify: and nothing is wrong), 1 a file
could not be read or verify found a problem, 2 usage.)";

// What tdb was told before the command's own words.
struct ToolOptions {
  std::string filterPath;
  bool checkLeaks = false;
};

// The first word that is neither a global option nor its value, if any.
std::string firstCommandWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--filter") {
      ++i;
    } else if (word.rfind("--filter=", 0) != 0 && word != "--check-leaks") {
      return word;
    }
  }
  return {};
}

// False, having said why, when standard output lost anything.
bool outputFinished() {
  std::string error;
  if (tdb::finishOutput(error)) return true;
  std::fprintf(stderr, "tdb: %s\n", error.c_str());
  return false;
}

// Folders among the command's files stand for the databases in them; false
// when one holds none or cannot be listed (said on standard error).
bool expandFolders(tdb::FileArguments& arguments) {
  if (!arguments.searchesFolders) return true;
  tdb::Inputs inputs = tdb::expandInputs(arguments.files, arguments.recursive);
  arguments.folders = std::move(inputs.folders);
  arguments.roots = std::move(inputs.roots);
  arguments.skipped = std::move(inputs.skipped);
  for (const std::string& error : inputs.errors) std::fprintf(stderr, "tdb: %s\n", tdb::terminalText(error).c_str());
  arguments.files = std::move(inputs.files);
  return inputs.errors.empty();
}

// The files the folders hold that are no database, counted once the command
// has said what it found (on standard error: standard output may be one JSON
// document), and listed with --verbose.
void sayWhatWasSkipped(const tdb::FileArguments& arguments) {
  const size_t count = arguments.skipped.size();
  if (count == 0) return;
  if (arguments.verbose) {
    for (const std::string& path : arguments.skipped) {
      std::fprintf(stderr, "tdb: skipped %s: no thumbnail database\n", tdb::terminalText(path).c_str());
    }
  }
  std::fprintf(stderr, "tdb: %zu file%s in the folders skipped: no thumbnail database%s\n", count,
               count == 1 ? "" : "s", arguments.verbose ? "" : " (--verbose lists them)");
}

// Runs a command that reads databases with the filter loaded and, with
// --check-leaks, fails when the kernel still holds anything at the end.
int runWithFilter(tdb::Command& command, tdb::FileArguments& arguments, const ToolOptions& tool) {
  const bool foldersRead = expandFolders(arguments);
  const auto standardInputs = std::count(arguments.files.begin(), arguments.files.end(), "-");
  if (standardInputs > 1) {
    std::fprintf(stderr, "tdb: standard input (\"-\") can be read only once\n");
    return tdb::exitUsage;
  }
  int code = tdb::exitOk;
  bool leaked = false;
  std::string leaks;
  {
    tdb::Host host;
    std::string error;
    if (!host.start(tool.filterPath, standardInputs == 1, error)) {
      std::fprintf(stderr, "tdb: %s\n", error.c_str());
      return tdb::exitFileFailed;
    }
    code = command.run(&host);
    leaked = host.leaksFound(leaks);
  }
  if (!foldersRead) code = tdb::exitFileFailed;
  sayWhatWasSkipped(arguments);
  if (!outputFinished()) code = tdb::exitFileFailed;
  if (tool.checkLeaks && leaked) {
    std::fprintf(stderr, "tdb: the kernel still holds %s\n", leaks.c_str());
    return tdb::exitLeaks;
  }
  return code;
}

int runCommand(tdb::Command& command, const ToolOptions& tool) {
  if (tdb::FileArguments* arguments = command.files()) return runWithFilter(command, *arguments, tool);
  const int code = command.run(nullptr);
  return outputFinished() ? code : tdb::exitFileFailed;
}

}  // namespace

int main(int rawArgc, char** rawArgv) {
#if !defined(_WIN32)
  // extract and report hold each database's output folder open for the run:
  // a tree of thousands of databases needs more than the usual soft limit.
  struct rlimit files {};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &files);
  }
#endif
  tdb::CommandLine commandLine(rawArgc, rawArgv);
  const int argc = commandLine.argc();
  char** argv = commandLine.argv();
  CLI::App app{"tdb: read the thumbnails of Windows thumbnail databases (Thumbs.db, thumbcache_*.db)", "tdb"};
  app.footer(footer);
  app.require_subcommand(1);
  app.fallthrough();
  // A path such as /tmp/x.db is a file on every system, never a Windows-style
  // option; subcommands take this setting when they are added.
  app.allow_windows_style_options(false);

  ToolOptions tool;
  app.add_option("--filter", tool.filterPath,
                 std::string("the filter library (default: ") + tdb::filterLibraryName() + " beside tdb)");
  // For the test suites: fail when the kernel still holds anything at the end.
  app.add_flag("--check-leaks", tool.checkLeaks)->group("");
  app.set_version_flag("--version", "tdb " TDB_VERSION, "print tdb's version and exit");

  // Pages are spread over this many workers; output is the same for any number.
  const int32_t cores = std::min(tdb::machineCores(), tdb::maxJobs);
  struct Given {
    CLI::App* line;
    std::unique_ptr<tdb::Command> command;
  };
  std::vector<Given> commands;
  for (const tdb::CommandRow& row : tdb::commandTable()) {
    Given given{app.add_subcommand(row.name, row.summary), row.make()};
    given.command->addOptions(*given.line, cores);
    commands.push_back(std::move(given));
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const std::string word = firstCommandWord(argc, argv);
    if (!word.empty() && word[0] != '-' && app.get_subcommands().empty()) {
      std::fprintf(stderr, "tdb: unknown command \"%s\" (commands: %s)\n", word.c_str(), tdb::commandNames().c_str());
      return tdb::exitUsage;
    }
    const int code = app.exit(e);
    return code == 0 ? tdb::exitOk : tdb::exitUsage;
  }
  // require_subcommand(1): exactly one was given.
  const auto given = std::find_if(commands.begin(), commands.end(), [](const Given& c) { return c.line->parsed(); });
  try {
    return runCommand(*given->command, tool);
  } catch (const std::bad_alloc&) {
    // Sizes come from the files: whatever one claims, running out of memory
    // ends the run with words, not an abort.
    std::fprintf(stderr, "tdb: out of memory: a file claims more than this process can hold\n");
    return tdb::exitFileFailed;
  }
}
