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
  arguments.searchesFolders = true;
  command.add_flag("-r,--recursive", arguments.recursive, "with a folder as FILE: search the folders below it too");
}

void addPageOption(CLI::App& command, int32_t& page, const std::string& help) {
  // CLI11's own range check would print the whole range of a double.
  const CLI::Validator fromOne(
      [](std::string& text) {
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
                  "zlib level of the PNG files, 0-9 (default " + std::to_string(defaultPngLevel) +
                      "; higher: smaller files, slower)")
      ->check(CLI::Range(0, maxPngLevel));
}

}  // namespace tdb
