/*
 * Adds the options that several commands share to a CLI11 command and binds each one to a variable
 * of the caller. CLI11 keeps a reference to that variable and writes it while it parses, so the
 * variable must outlive the parse. Defaults that depend on the machine or on a constant are stored
 * before the option is added, so a command line without the option leaves them in place.
 */
#include "commands/options.h"

#include <climits>
#include <exception>

#include "filerun.h"
#include "pngwriter.h"

namespace tdb {

void addFileArguments(CLI::App& command, FileArguments& arguments) {
  command.add_option("FILE", arguments.files, "thumbnail databases")->required();
}

void addFolderSearch(CLI::App& command, FileArguments& arguments) {
  // Set while the options are set up, not by a flag: calling this function is what marks the
  // command as one that searches folders.
  arguments.searchesFolders = true;
  command.add_flag("-r,--recursive", arguments.recursive, "with a folder as FILE: search the folders below it too");
  command.add_flag("--verbose", arguments.verbose, "list each file a folder holds that is no database (else counted)");
}

void addPageOption(CLI::App& command, int32_t& page, const std::string& help) {
  // CLI11's own range check would print the whole range of a double.
  const CLI::Validator fromOne(
      [](std::string& text) {
        // An empty return accepts the text, and any other string is the message shown. stoll stops
        // at the first character that is no digit, so `used` must reach the end: "12x" gives 12
        // with `used` 2 of 3 and is refused. Text without a number, or one too large for long
        // long, throws and falls through to the same message; 3000000000 parses but is above
        // INT32_MAX.
        try {
          size_t used = 0;
          const long long number = std::stoll(text, &used);
          if (used == text.size() && number >= 1 && number <= INT32_MAX) return std::string();
        } catch (const std::exception&) {
        }
        return "pages are counted from 1 (got \"" + text + "\")";
      },
      "PAGE");
  command.add_option("--page", page, help)->check(fromOne);
}

void addJobsOption(CLI::App& command, int32_t& jobs, int32_t cores) {
  jobs = cores;
  command
      .add_option("-j,--jobs", jobs,
                  "workers that read pages at once (default: the " + std::to_string(cores) + " cores)")
      ->check(CLI::Range(1, maxJobs));
}

void addPngLevelOption(CLI::App& command, int32_t& level) {
  level = defaultPngLevel;
  command
      .add_option("--png-level", level,
                  "compression level of the PNG files, 0-9 (default " + std::to_string(defaultPngLevel) +
                      "; higher: smaller files, slower)")
      ->check(CLI::Range(0, maxPngLevel));
}

void addProvenanceOptions(CLI::App& command, ProvenanceOptions& options) {
  command.add_option("--search-db", options.searchDatabase,
                     "Windows 11's search database (Windows.db, with its -wal and -shm beside it): each page's file, "
                     "size and times; read from a private copy, never changed");
  command.add_option("--names-from", options.namesFrom,
                     "a list of the file names of a Thumbs.db's folder (one a line, UTF-8), when the folder itself "
                     "is not at hand");
}

}  // namespace tdb
