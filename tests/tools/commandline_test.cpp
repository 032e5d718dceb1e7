// The command line beyond the commands' work: --version, `tdb help COMMAND`,
// the README's list of commands against the help, and the progress bar at a
// terminal for every command that visits pages.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "examplefiles.h"
#include "looksfixtures.h"
#include "toolrunner.h"

namespace {

using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::ToolRun;

// Drives the tool through runTool and runToolOnTerminal and judges it by exit code and captured
// text alone. Two small parsers, readmeCommandLines and helpCommands, turn the README and the
// help's listing into data that can be compared in both directions. The help and progress tests
// are tables of cases, one test per row, while the sheet and progress tests first write a cache
// into a TempFolder. No test leaves state for another, so they can run in any order.
TEST(ToolVersion, PrintsTheProjectVersion) {
  const ToolRun result = runTool({"--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, std::string("tdb ") + TDB_EXPECTED_VERSION + "\n");
}

// The label becomes part of the test's name, so it must be unique and hold only letters and
// digits. The expected text is matched as a substring.
struct HelpCase {
  std::string label;
  std::vector<std::string> arguments;
  int exitCode;
  std::string expected;  // in standard output, or standard error for exit 2
};

class ToolHelp : public testing::TestWithParam<HelpCase> {};

TEST_P(ToolHelp, PrintsTheHelpAsked) {
  const ToolRun result = runTool(GetParam().arguments);
  EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err;
  // The stream follows from the exit code the case expects, not the one received: UnknownCommand
  // expects 2, so its text is sought in standard error.
  const std::string& stream = GetParam().exitCode == 0 ? result.out : result.err;
  EXPECT_NE(stream.find(GetParam().expected), std::string::npos) << stream;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolHelp,
    testing::Values(HelpCase{"Info", {"help", "info"}, 0, "Usage: tdb info [OPTIONS] FILE..."},
                    HelpCase{"Extract", {"help", "extract"}, 0, "Usage: tdb extract [OPTIONS] FILE..."},
                    HelpCase{"Sheet", {"help", "sheet"}, 0, "--per-sheet"},
                    HelpCase{"Report", {"help", "report"}, 0, "no server and no network"},
                    HelpCase{"Verify", {"help", "verify"}, 0, "Usage: tdb verify [OPTIONS] FILE..."},
                    HelpCase{"Help", {"help", "help"}, 0, "Usage: tdb help [OPTIONS] [COMMAND]"},
                    HelpCase{"Everything", {"help"}, 0, "Usage: tdb [OPTIONS] SUBCOMMAND"},
                    HelpCase{"NamesTheLinuxFilter", {"--help"}, 0, "default: libtdbfilter.so beside tdb"},
                    HelpCase{"UnknownCommand",
                             {"help", "frobnicate"},
                             2,
                             "tdb: no command \"frobnicate\" (commands: info, extract, sheet, report, help"}),
    [](const testing::TestParamInfo<HelpCase>& info) { return info.param.label; });

// The lines of the README's command list: those that begin "    tdb " in
// "## Using tdb", up to its first blank line after them.
std::vector<std::string> readmeCommandLines() {
  const std::string readme = tooltest::readText(TDB_README_PATH);
  // The newlines on both sides make only a whole heading line match, not a mention of it within a
  // sentence.
  const size_t section = readme.find("\n## Using tdb\n");
  if (section == std::string::npos) return {};
  std::istringstream text(readme.substr(section + 1));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("    tdb ", 0) == 0) {
      lines.push_back(line.substr(4));
    } else if (!lines.empty()) {
      // Once a command line has been kept, the first line without the prefix ends the list, blank
      // or not. Lines before the list are passed over because nothing has been collected yet.
      break;
    }
  }
  return lines;
}

// The commands `tdb help` lists, from its "Subcommands:" block.
std::set<std::string> helpCommands() {
  std::istringstream text(runTool({"help"}).out);
  std::set<std::string> commands;
  bool inList = false;
  for (std::string line; std::getline(text, line);) {
    if (line == "Subcommands:") {
      inList = true;
    } else if (inList && line.empty() && !commands.empty()) {
      // A blank line ends the block only after a command was found, so one directly below the
      // heading does no harm.
      break;
    } else if (inList && line.size() > 2 && line[2] != ' ') {
      // Names start in the third column; a space there marks a continued description. For "  info
      // Text" the next space is at 6, and 6 - 2 gives the four letters of "info".
      commands.insert(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return commands;
}

// Every command of the help is in the README's list, and every option the
// list gives a command is one that command's help names.
TEST(ToolReadme, CommandListAgreesWithTheHelp) {
  const std::vector<std::string> lines = readmeCommandLines();
  // An empty or cut list would let the loop below pass without checking anything.
  ASSERT_GE(lines.size(), 5u) << "no command list under \"## Using tdb\" in " << TDB_README_PATH;
  std::set<std::string> listed;
  // Matches long options only, so a short one such as -o is not compared.
  const std::regex option("--[a-z][a-z-]*");
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // Drops the remark after '#', so options mentioned there are not checked. Without a '#', find
    // gives npos and the whole line is kept.
    const std::string usage = line.substr(0, line.find('#'));
    std::istringstream words(usage);
    std::string tdb, commands;
    words >> tdb >> commands;
    if (commands.rfind("--", 0) == 0) continue;  // tdb --version and the like: no command
    // One line may give several commands: "extract|sheet" yields both, and each must name every
    // long option on that line.
    std::stringstream names(commands);
    for (std::string command; std::getline(names, command, '|');) {
      listed.insert(command);
      const ToolRun help = runTool({"help", command});
      ASSERT_EQ(help.exitCode, 0) << "the README lists \"" << command << "\", which tdb does not know: " << help.err;
      // The iterator refers to usage and option without copying them, so both must be named
      // objects that outlive the loop.
      for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option); it != std::sregex_iterator(); ++it) {
        // The added space keeps a longer option from standing in for a shorter one: "--per-sheet"
        // does not satisfy "--per".
        EXPECT_NE(help.out.find(it->str() + " "), std::string::npos)
            << "tdb help " << command << " names no " << it->str() << ":\n" << help.out;
      }
    }
  }
  // The opposite direction: commands the help lists but the README lacks.
  const std::set<std::string> commands = helpCommands();
  ASSERT_FALSE(commands.empty());
  for (const std::string& command : commands) {
    EXPECT_EQ(listed.count(command), 1u) << "the README's command list leaves out " << command;
  }
}

// The sheets beyond the first are numbered as the README and the help say:
// sheet-1.png, ... up to 9 sheets; sheet-01.png, ... from 10 on.
TEST(ToolReadme, SheetNamesAreThoseTheReadmeAndTheHelpGive) {
  std::string readmeLine;
  for (const std::string& line : readmeCommandLines()) {
    if (line.rfind("tdb sheet ", 0) == 0) readmeLine = line;
  }
  EXPECT_NE(readmeLine.find("sheet-1.png"), std::string::npos) << readmeLine;
  EXPECT_NE(readmeLine.find("sheet-01.png"), std::string::npos) << readmeLine;
  const std::string help = runTool({"help", "sheet"}).out;
  EXPECT_NE(help.find("NAME-1.png"), std::string::npos) << help;
  EXPECT_NE(help.find("NAME-01.png from 10 sheets on"), std::string::npos) << help;

  TempFolder dir;
  std::vector<examples::Thumb> thumbs;
  // Ten thumbs are just enough to reach two-digit sheet numbers at one per sheet; 4 + i runs from
  // 4 to 13, so they differ.
  for (int i = 0; i < 10; ++i) thumbs.push_back(examples::makeThumb(examples::Payload::png, 4 + i, 4, 3));
  const auto cache = dir.path() / "thumbcache_32.db";
  tooltest::writeBytes(cache, examples::cacheFile(32, thumbs));
  struct Case {
    const char* perSheet;
    std::vector<std::string> names;
  };
  // Ten thumbs at 5 per sheet make two sheets, with one-digit numbers; at 1 they make ten, padded
  // to two digits; at 10 a single sheet keeps the plain name.
  const Case cases[] = {{"5", {"sheet-1.png", "sheet-2.png"}},
                        {"1", {"sheet-01.png", "sheet-02.png", "sheet-03.png", "sheet-04.png", "sheet-05.png",
                               "sheet-06.png", "sheet-07.png", "sheet-08.png", "sheet-09.png", "sheet-10.png"}},
                        {"10", {"sheet.png"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--per-sheet ") + c.perSheet);
    // A folder per case keeps one run's sheets out of the next run's listing.
    const auto out = dir.path() / ("out" + std::string(c.perSheet));
    const ToolRun run =
        runTool({"sheet", cache.string(), "-o", (out / "sheet.png").string(), "--per-sheet", c.perSheet, "--cell", "16"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A set, because directory_iterator gives entries in no particular order. Comparing whole sets
    // catches surplus files as well as missing ones.
    std::set<std::string> written;
    // Beside the sheets: the run's manifest.
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      if (name != "manifest.json" && name != "manifest.csv") written.insert(name);
    }
    EXPECT_EQ(written, std::set<std::string>(c.names.begin(), c.names.end()));
  }
}

// At a terminal, the bar shows pages done, their rate and the time left, and
// is gone before the first line of what the command found.
struct ProgressCase {
  // Also serves as the test's name suffix.
  std::string command;
  std::string summary;  // the first line the command prints when done
};

class ToolProgress : public testing::TestWithParam<ProgressCase> {};

TEST_P(ToolProgress, RateAndTimeLeftClearedBeforeTheSummary) {
  TempFolder dir;
  const auto cache = dir.path() / "thumbcache_32.db";
  tooltest::writeBytes(cache, tooltest::solidCacheFile());
  std::vector<std::string> arguments{GetParam().command, cache.string()};
  // Only info runs without an output folder.
  if (GetParam().command != "info") arguments.insert(arguments.end(), {"-o", (dir.path() / "out").string()});
  const ToolRun result = tooltest::runToolOnTerminal(arguments, true);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string& screen = result.err;
  // Takes the last bar drawn with all three pages done; the searches for rate, time left and
  // clearing start from it.
  const size_t bar = screen.rfind("] 3/3  ");
  ASSERT_NE(bar, std::string::npos) << screen;
  const size_t rate = screen.find(" pages/s  ", bar);
  EXPECT_NE(rate, std::string::npos) << screen;
  EXPECT_NE(screen.find(" left", rate), std::string::npos) << screen;
  // Carriage return, then the terminal sequence that erases to the end of the line. Starting at
  // the last full bar keeps earlier clearings from counting.
  const size_t cleared = screen.find("\r\033[K", bar);
  // Searched from the start of the screen, so a summary printed too early gets a smaller position
  // than the clearing and fails the comparison.
  const size_t summary = screen.find(GetParam().summary);
  ASSERT_NE(cleared, std::string::npos) << screen;
  // Must stop the test here: a search starting at npos finds nothing, so the last check would pass
  // without a summary.
  ASSERT_NE(summary, std::string::npos) << screen;
  EXPECT_LT(cleared, summary);
  EXPECT_EQ(screen.find("pages/s", summary), std::string::npos) << "no bar after the summary";
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolProgress,
                         testing::Values(ProgressCase{"info", "thumbnail cache, format 338, 3 pages"},
                                         ProgressCase{"extract", "3 of 3 pages written"},
                                         ProgressCase{"report", "3 of 3 pages in"},
                                         ProgressCase{"sheet", "sheet of 3 pages written"}),
                         [](const testing::TestParamInfo<ProgressCase>& info) { return info.param.command; });

}  // namespace
