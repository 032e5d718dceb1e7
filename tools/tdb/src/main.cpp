// tdb: reads Windows thumbnail databases (Thumbs.db and thumbcache_*.db)
// through the tdb filter library, as an imaging host does.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <climits>
#include <map>
#include <cstdio>

#include "commandline.h"
#include "commands.h"
#include "inputs.h"
#include "filterlibrary.h"
#include "pngwriter.h"
#include "output.h"
#include "tdbhost.h"
#include "verify.h"
#include "toolcommands.h"
#include "workers.h"

namespace {

constexpr const char* jsonHelp = R"(With --json, standard output holds one JSON document:
  {"files": [
    {"file": NAME, "format": 337 or 338, "container": "compound" or "cache",
     "pages": N,
     "page": [{"page": P, "width": W, "height": H, "bitsPerPixel": B,
               "compression": NAME, "xResolution": X, "yResolution": Y,
               "sizeInBytes": BYTES}, ...]},
    {"file": NAME, "status": S, "error": TEXT}, ...]}
A file that cannot be read gives the second form; a page that cannot be
described appears in "page" as {"page": P, "status": S, "error": TEXT}.)";

constexpr const char* footer = R"(FILE may be "-" for a database on standard input (once per run).
A folder as FILE stands for every thumbnail database in it (-r: below it too).
Extracted pages are written as DIR/<file stem>-<page>.png (at least 4 digits);
for standard input the stem is "stdin". Nothing is replaced without --force.

Exit codes: 0 every file was read (verify: and nothing is wrong), 1 a file
could not be read or verify found a problem, 2 usage.)";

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

bool readsStandardInput(const std::vector<std::string>& files) {
  return std::find(files.begin(), files.end(), "-") != files.end();
}

}  // namespace

int main(int rawArgc, char** rawArgv) {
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

  std::string filterPath;
  app.add_option("--filter", filterPath,
                 std::string("the filter library (default: ") + tdb::filterLibraryName() + " beside tdb)");
  bool checkLeaks = false;
  // For the test suites: fail when the kernel still holds anything at the end.
  app.add_flag("--check-leaks", checkLeaks)->group("");

  // Pages are spread over this many workers; output is the same for any number.
  const int32_t cores = std::min(tdb::machineCores(), tdb::maxJobs);
  const std::string jobsHelp = tdb::jobsHelp(cores);
  const std::string levelHelp = tdb::pngLevelHelp();
  int32_t pngLevel = tdb::defaultPngLevel;

  const CLI::Validator pageNumber = tdb::pageNumberValidator();

  tdb::InfoOptions info;
  info.jobs = cores;
  CLI::App* infoCommand = app.add_subcommand("info", "describe every page: container, size, depth, resolution");
  infoCommand->add_option("FILE", info.files, "thumbnail databases")->required();
  infoCommand->add_option("--page", info.page, "describe only this page (from 1)")->check(pageNumber);
  bool recursive = false;
  infoCommand->add_flag("-r,--recursive", recursive, "with a folder as FILE: search the folders below it too");
  CLI::Option* jsonFlag = infoCommand->add_flag("--json", info.json, "print one JSON document (below)");
  infoCommand->add_flag("--csv", info.csv, "print one CSV row per page, after a header row")->excludes(jsonFlag);
  infoCommand->add_option("-j,--jobs", info.jobs, jobsHelp)->check(CLI::Range(1, tdb::maxJobs));
  infoCommand->footer(jsonHelp);

  tdb::ExtractOptions extract;
  extract.jobs = cores;
  std::string extractDir;
  CLI::App* extractCommand = app.add_subcommand("extract", "decode pages into PNG files");
  extractCommand->add_option("FILE", extract.files, "thumbnail databases")->required();
  extractCommand->add_option("-o,--output", extractDir, "folder for the pictures (created if missing)")->required();
  extractCommand->add_option("--page", extract.page, "only this page (from 1)")->check(pageNumber);
  extractCommand->add_flag("-r,--recursive", recursive, "with a folder as FILE: search the folders below it too");
  extractCommand->add_flag("--raw", extract.raw,
                           "write each picture's bytes as stored (.jpg, .png, .bmp; .bin for no picture)");
  extractCommand->add_flag("--force", extract.force, "replace files that are in DIR already");
  const std::map<std::string, tdb::PageNaming> namings = {
      {"page", tdb::PageNaming::page}, {"hash", tdb::PageNaming::hash}, {"original", tdb::PageNaming::original}};
  extractCommand
      ->add_option("--name", extract.naming,
                   "name files by page number, entry hash (stream name), or original name (Catalog)")
      ->transform(CLI::CheckedTransformer(namings, CLI::ignore_case));
  extractCommand->add_option("-j,--jobs", extract.jobs, jobsHelp)->check(CLI::Range(1, tdb::maxJobs));
  extractCommand->add_option("--png-level", pngLevel, levelHelp)->check(CLI::Range(0, tdb::maxPngLevel));

  // sheet, report, help and --version.
  tdb::ToolCommands toolCommands(app, cores, pngLevel);

  tdb::VerifyOptions verify;
  CLI::App* verifyCommand =
      app.add_subcommand("verify", "check every checksum and stated size; a line per problem, a summary per file");
  verifyCommand->add_option("FILE", verify.files, "thumbnail databases")->required();
  verifyCommand->add_flag("-r,--recursive", recursive, "with a folder as FILE: search the folders below it too");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const std::string word = firstCommandWord(argc, argv);
    if (!word.empty() && word[0] != '-' && app.get_subcommands().empty()) {
      std::fprintf(stderr, "tdb: unknown command \"%s\" (commands: %s)\n", word.c_str(),
                   tdb::commandNames(app).c_str());
      return tdb::exitUsage;
    }
    const int code = app.exit(e);
    return code == 0 ? tdb::exitOk : tdb::exitUsage;
  }

  if (int helpCode = 0; toolCommands.help(helpCode)) {
    std::string outputError;
    if (!tdb::finishOutput(outputError)) {
      std::fprintf(stderr, "tdb: %s\n", outputError.c_str());
      return tdb::exitFileFailed;
    }
    return helpCode;
  }

  // Folders stand for the databases in them.
  std::vector<std::string>* given = infoCommand->parsed()      ? &info.files
                                    : extractCommand->parsed() ? &extract.files
                                    : verifyCommand->parsed()  ? &verify.files
                                                               : nullptr;
  bool foldersFailed = false;
  if (given != nullptr) {
    const tdb::Inputs inputs = tdb::expandInputs(*given, recursive);
    for (const std::string& error : inputs.errors) std::fprintf(stderr, "tdb: %s\n", error.c_str());
    foldersFailed = !inputs.errors.empty();
    *given = inputs.files;
  }
  std::vector<std::string> files;
  if (infoCommand->parsed()) files = info.files;
  if (verifyCommand->parsed()) files = verify.files;
  if (extractCommand->parsed()) files = extract.files;
  if (toolCommands.parsed()) files = toolCommands.files();
  if (std::count(files.begin(), files.end(), "-") > 1) {
    std::fprintf(stderr, "tdb: standard input (\"-\") can be read only once\n");
    return tdb::exitUsage;
  }

  tdb::setPngLevel(pngLevel);

  int code = tdb::exitOk;
  bool leaked = false;
  std::string leaks;
  {
    tdb::Host host;
    std::string error;
    if (!host.start(filterPath, readsStandardInput(files), error)) {
      std::fprintf(stderr, "tdb: %s\n", error.c_str());
      return tdb::exitFileFailed;
    }
    if (infoCommand->parsed()) {
      code = tdb::runInfo(host, info);
    } else if (verifyCommand->parsed()) {
      code = tdb::runVerify(host, verify);
    } else if (extractCommand->parsed()) {
      extract.outputDir = tdb::pathFromUtf8(extractDir);
      code = tdb::runExtract(host, extract);
    } else {
      code = toolCommands.run(host);
    }
    leaked = host.leaksFound(leaks);
  }
  if (foldersFailed) code = tdb::exitFileFailed;
  std::string outputError;
  if (!tdb::finishOutput(outputError)) {
    std::fprintf(stderr, "tdb: %s\n", outputError.c_str());
    code = tdb::exitFileFailed;
  }
  if (checkLeaks && leaked) {
    std::fprintf(stderr, "tdb: the kernel still holds %s\n", leaks.c_str());
    return tdb::exitLeaks;
  }
  return code;
}
