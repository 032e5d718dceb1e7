// The command line beyond the commands' work: --version, `tdb help COMMAND`,
// and the progress bar at a terminal for every command that visits pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "looksfixtures.h"
#include "toolrunner.h"

namespace {

using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::ToolRun;

TEST(ToolVersion, PrintsTheProjectVersion) {
  const ToolRun result = runTool({"--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, std::string("tdb ") + TDB_EXPECTED_VERSION + "\n");
}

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

// At a terminal, the bar shows pages done, their rate and the time left, and
// is gone before the first line of what the command found.
struct ProgressCase {
  std::string command;
  std::string summary;  // the first line the command prints when done
};

class ToolProgress : public testing::TestWithParam<ProgressCase> {};

TEST_P(ToolProgress, RateAndTimeLeftClearedBeforeTheSummary) {
  TempFolder dir;
  const auto cache = dir.path() / "thumbcache_32.db";
  tooltest::writeBytes(cache, tooltest::solidCacheFile());
  std::vector<std::string> arguments{GetParam().command, cache.string()};
  if (GetParam().command != "info") arguments.insert(arguments.end(), {"-o", (dir.path() / "out").string()});
  const ToolRun result = tooltest::runToolOnTerminal(arguments, true);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string& screen = result.err;
  const size_t bar = screen.rfind("] 3/3  ");
  ASSERT_NE(bar, std::string::npos) << screen;
  const size_t rate = screen.find(" pages/s  ", bar);
  EXPECT_NE(rate, std::string::npos) << screen;
  EXPECT_NE(screen.find(" left", rate), std::string::npos) << screen;
  const size_t cleared = screen.find("\r\033[K", bar);
  const size_t summary = screen.find(GetParam().summary);
  ASSERT_NE(cleared, std::string::npos) << screen;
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
