/*
 * Declares the sheet, report and help subcommands on a CLI11 app and later runs the one that was
 * given. The constructor binds each option to a member, or to the caller's pngLevel, and parsing
 * the command line fills these in. After that, help() answers the help command by itself, while
 * parsed(), files() and run() deal with sheet and report.
 */
#include "toolcommands.h"

#include <cstdio>

#include "commandline.h"
#include "commands.h"
#include "output.h"
#include "pngwriter.h"
#include "sheet.h"

namespace tdb {
namespace {

constexpr const char* sheetFooter = R"(Each page is labelled with its number ("f2 #3": page 3 of the second file when
there are several) and its name: the cache entry's name, the Catalog's
original name, or the stream's name. With more pages than --per-sheet, the
sheets are NAME-1.png, NAME-2.png, ... beside the one named by -o.)";

constexpr const char* reportFooter = R"(DIR/index.html shows every page's picture (DIR/file<F>-page<P>.png beside
it), its description, its records and whether its checksums match. It needs
no server and no network: open it from the folder in any browser.)";

std::vector<const CLI::App*> allCommands(const CLI::App& app) {
  // Without a filter CLI11 returns just the subcommands given on the command line; one that
  // accepts everything returns all that were declared.
  return app.get_subcommands([](const CLI::App*) { return true; });
}

}  // namespace

// CLI11 keeps references to the bound variables, so this object must stay where it is, and
// `pngLevel` must stay alive, until the command line has been parsed.
ToolCommands::ToolCommands(CLI::App& app, int32_t cores, int32_t& pngLevel) : app_(app) {
  const std::string jobsHelp = tdb::jobsHelp(cores);
  const std::string levelHelp = pngLevelHelp();
  app.set_version_flag("--version", "tdb " TDB_VERSION, "print tdb's version and exit");

  // Set before parsing, which leaves the value alone when --jobs is absent.
  sheet_.jobs = cores;
  sheetCommand_ = app.add_subcommand("sheet", "PNG sheets showing every page, each labelled with its number and name");
  sheetCommand_->add_option("FILE", sheet_.files, "thumbnail databases")->required();
  sheetCommand_->add_option("-o,--output", sheetPath_, "the PNG to write (its folder is created if missing)")
      ->required();
  sheetCommand_->add_option("--page", sheet_.page, "only this page (from 1)")->check(pageNumberValidator());
  sheetCommand_->add_option("--columns", sheet_.columns, "pages in a row")->check(CLI::Range(1, maxSheetColumns));
  sheetCommand_->add_option("--cell", sheet_.cellSize, "size of a page's cell in pixels")
      ->check(CLI::Range(16, maxSheetCell));
  sheetCommand_
      ->add_option("--per-sheet", sheet_.perSheet,
                   "pages on one sheet (default " + std::to_string(defaultPagesPerSheet) + "); more go on further sheets")
      ->check(CLI::Range(1, maxPagesPerSheet));
  sheetCommand_->add_option("-j,--jobs", sheet_.jobs, jobsHelp)->check(CLI::Range(1, maxJobs));
  // Both commands bind --png-level to the same variable, so the caller finds the level there
  // whichever command was given.
  sheetCommand_->add_option("--png-level", pngLevel, levelHelp)->check(CLI::Range(0, maxPngLevel));
  sheetCommand_->footer(sheetFooter);

  report_.jobs = cores;
  reportCommand_ = app.add_subcommand("report", "an HTML page of every page: picture, description, records, checksums");
  reportCommand_->add_option("FILE", report_.files, "thumbnail databases")->required();
  reportCommand_->add_option("-o,--output", reportDir_, "folder for index.html and the pictures (created if missing)")
      ->required();
  reportCommand_->add_option("--page", report_.page, "only this page (from 1)")->check(pageNumberValidator());
  reportCommand_->add_flag("--force", report_.force, "replace the files of an earlier report in the folder");
  reportCommand_->add_option("-j,--jobs", report_.jobs, jobsHelp)->check(CLI::Range(1, maxJobs));
  reportCommand_->add_option("--png-level", pngLevel, levelHelp)->check(CLI::Range(0, maxPngLevel));
  reportCommand_->footer(reportFooter);

  helpCommand_ = app.add_subcommand("help", "the help of a command: tdb help COMMAND");
  // Not required: a bare `tdb help` leaves helpTopic_ empty, which help() answers with the
  // program's own help.
  helpCommand_->add_option("COMMAND", helpTopic_, "a command");
}

// The help command does not count here, so it has to be handled through help().
bool ToolCommands::parsed() const { return sheetCommand_->parsed() || reportCommand_->parsed(); }

std::vector<std::string> ToolCommands::files() const {
  // Sheet is tested before report here and in run(), so the files listed belong to the command
  // that runs.
  if (sheetCommand_->parsed()) return sheet_.files;
  if (reportCommand_->parsed()) return report_.files;
  return {};
}

// Call it only when parsed() is true: whatever is not sheet is run as report.
int ToolCommands::run(Host& host) {
  if (sheetCommand_->parsed()) {
    // The option was stored as UTF-8 text; it becomes a path only now, after parsing.
    sheet_.output = pathFromUtf8(sheetPath_);
    return runSheet(host, sheet_);
  }
  report_.outputDir = pathFromUtf8(reportDir_);
  return runReport(host, report_);
}

// The result says whether help was the command, not whether the topic was found: an unknown topic
// also gives true, with exitUsage in `code` and the known commands on stderr. When it returns
// false, `code` is untouched.
bool ToolCommands::help(int& code) const {
  if (!helpCommand_->parsed()) return false;
  if (helpTopic_.empty()) {
    // App::help() would show the help of the command given, which is help.
    printOut("%s", app_.get_formatter()->make_help(&app_, app_.get_name(), CLI::AppFormatMode::Normal).c_str());
    code = exitOk;
    return true;
  }
  for (const CLI::App* command : allCommands(app_)) {
    if (command->get_name() != helpTopic_) continue;
    // The program's name is passed as a prefix, so that the usage line shows the command as it is
    // typed after it.
    printOut("%s", command->help(app_.get_name()).c_str());
    code = exitOk;
    return true;
  }
  std::fprintf(stderr, "tdb: no command \"%s\" (commands: %s)\n", helpTopic_.c_str(), commandNames(app_).c_str());
  code = exitUsage;
  return true;
}

std::string commandNames(const CLI::App& app) {
  std::string names;
  for (const CLI::App* command : allCommands(app)) {
    if (!names.empty()) names += ", ";
    names += command->get_name();
  }
  return names;
}

}  // namespace tdb
