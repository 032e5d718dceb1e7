// tdb report: index.html and its pictures, as a browser shows them (Debian's
// chromium, headless) and as the HTML reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "browser.h"
#include "looksfixtures.h"
#include "toolrunner.h"

namespace {

using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::ToolRun;

class ReportTest : public tooltest::SolidDatabases {
 protected:
  ToolRun report(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "report");
    return runTool(arguments);
  }
};

// The figure of the page whose caption holds `marker`.
std::string figureWith(const std::string& html, const std::string& marker) {
  const size_t at = html.find(marker);
  if (at == std::string::npos) return {};
  const size_t begin = html.rfind("<figure", at);
  const size_t end = html.find("</figure>", at);
  return begin == std::string::npos || end == std::string::npos ? std::string() : html.substr(begin, end - begin);
}

TEST_F(ReportTest, PageHoldsEveryPageWithItsRecordsAndNothingFromOutside) {
  const ToolRun result = report({cache.string(), thumbs.string(), "-o", out.path().string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("thumbcache_32.db: 3 of 3 pages in"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Thumbs.db: 1 of 1 page in"), std::string::npos) << result.out;
  const std::string html = tooltest::readText(out.path() / "index.html");
  ASSERT_FALSE(html.empty());

  // Every picture is a file of the folder, named by numbers only.
  const std::regex image("<img src=\"([^\"]*)\"");
  std::vector<std::string> sources;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), image); it != std::sregex_iterator(); ++it) {
    sources.push_back((*it)[1]);
  }
  EXPECT_EQ(sources, (std::vector<std::string>{"file1-page1.png", "file1-page2.png", "file1-page3.png",
                                               "file2-page1.png"}));
  for (const std::string& source : sources) EXPECT_TRUE(std::filesystem::exists(out.path() / source)) << source;
  // No address outside the folder: no script, no link, no remote resource.
  EXPECT_EQ(html.find("://"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<link"), std::string::npos);
  EXPECT_EQ(html.find("url("), std::string::npos);

  // The hostile name is text, not markup.
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;&amp;&quot;&#39;.png"), std::string::npos);

  // Records: names, hashes, layout, the Catalog's name and time; the blue
  // entry's data checksum is the one that does not match.
  EXPECT_NE(html.find("layout version 32"), std::string::npos);
  const std::string red = figureWith(html, "#1 red.png");
  const std::string green = figureWith(html, "#2 &lt;img");
  const std::string blue = figureWith(html, "#3 b10e5b10e5b10e5b");
  const std::string orange = figureWith(html, "#1 picture1.jpg");
  ASSERT_FALSE(red.empty() || green.empty() || blue.empty() || orange.empty()) << html;
  EXPECT_NE(red.find("1111111111111111"), std::string::npos);
  EXPECT_NE(red.find("<figure class=\"page\">"), std::string::npos);
  EXPECT_NE(green.find("<figure class=\"page\">"), std::string::npos);
  EXPECT_EQ(red.find("mismatch"), std::string::npos);
  EXPECT_NE(blue.find("<figure class=\"page bad\">"), std::string::npos);
  EXPECT_NE(blue.find("damaged"), std::string::npos);
  const std::regex dataMismatch("data checksum</th><td class=\"bad\">mismatch: stored [0-9a-f]{16}, computed [0-9a-f]{16}");
  EXPECT_TRUE(std::regex_search(blue, dataMismatch)) << blue;
  EXPECT_NE(blue.find("header checksum</th><td class=\"ok\">ok"), std::string::npos) << blue;
  EXPECT_NE(orange.find("original name</th><td>picture1.jpg"), std::string::npos) << orange;
  EXPECT_TRUE(std::regex_search(orange, std::regex("modified \\(UTC\\)</th><td>\\d{4}-\\d\\d-\\d\\dT"))) << orange;
}

// The page as a person sees it: a real browser opens it from the folder and
// shows each page's colour; a picture taken away is missed.
class ReportInBrowser : public ReportTest {
 protected:
  void SetUp() override {
    if (!tooltest::chromiumPath()) {
      std::fprintf(stderr,
                   "\n#### REPORT NOT TESTED IN A BROWSER: /usr/bin/chromium is missing (scripts/install-deps "
                   "installs it) ####\n\n");
      GTEST_SKIP() << "no chromium: the report was not rendered";
    }
    ReportTest::SetUp();
  }
};

TEST_F(ReportInBrowser, ShowsThePictureOfEveryPage) {
  const ToolRun result = report({cache.string(), thumbs.string(), "-o", out.path().string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const tooltest::Screenshot shot = tooltest::screenshot(out.path() / "index.html", 1300, 1100);
  ASSERT_TRUE(shot.picture.has_value()) << shot.log;
  // Each picture is shown at its size or larger: at least its own pixels.
  const size_t shown = static_cast<size_t>(tooltest::kSolidSide) * tooltest::kSolidSide;
  EXPECT_GE(tooltest::pixelsNear(*shot.picture, tooltest::kRed), shown);
  EXPECT_GE(tooltest::pixelsNear(*shot.picture, tooltest::kGreen), shown);
  EXPECT_GE(tooltest::pixelsNear(*shot.picture, tooltest::kBlue), shown);
  EXPECT_GE(tooltest::pixelsNear(*shot.picture, tooltest::kOrange), shown);
  EXPECT_LT(tooltest::pixelsNear(*shot.picture, tooltest::kMagenta), 50u) << "a colour on no page";
}

TEST_F(ReportInBrowser, APictureTakenAwayIsNotShown) {
  const ToolRun result = report({cache.string(), "-o", out.path().string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  ASSERT_TRUE(std::filesystem::remove(out.path() / "file1-page3.png"));
  const tooltest::Screenshot shot = tooltest::screenshot(out.path() / "index.html", 1300, 1100);
  ASSERT_TRUE(shot.picture.has_value()) << shot.log;
  EXPECT_GE(tooltest::pixelsNear(*shot.picture, tooltest::kRed), size_t{tooltest::kSolidSide} * tooltest::kSolidSide);
  EXPECT_LT(tooltest::pixelsNear(*shot.picture, tooltest::kBlue), 50u);
}

// The folder: made when missing, an earlier report kept unless --force, one
// page with --page, standard input as a file.
TEST_F(ReportTest, MakesItsFolderAndKeepsAnEarlierReport) {
  const auto folder = out.path() / "a" / "b";
  ASSERT_EQ(report({cache.string(), "-o", folder.string()}).exitCode, 0);
  tooltest::writeBytes(folder / "index.html", {'k', 'e', 'e', 'p'});
  const ToolRun again = report({cache.string(), "-o", folder.string()});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("index.html exists already; --force replaces"), std::string::npos) << again.err;
  EXPECT_EQ(tooltest::readText(folder / "index.html"), "keep");
  const ToolRun forced = report({"--force", cache.string(), "-o", folder.string()});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_NE(tooltest::readText(folder / "index.html").find("red.png"), std::string::npos);
}

TEST_F(ReportTest, OnePageAndStandardInput) {
  const ToolRun result = runTool({"report", "--page", "2", "-", "-o", out.path().string()}, cache);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("standard input: 1 of 1 page in"), std::string::npos) << result.out;
  const std::string html = tooltest::readText(out.path() / "index.html");
  EXPECT_NE(html.find("<img src=\"file1-page2.png\""), std::string::npos);
  EXPECT_EQ(html.find("file1-page1.png"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(out.path() / "file1-page1.png"));
}

TEST_F(ReportTest, FolderThatIsAFileAndAFileThatIsNoDatabase) {
  const auto notAFolder = inputs.path() / "plain";
  tooltest::writeBytes(notAFolder, {'x'});
  const ToolRun blocked = report({cache.string(), "-o", notAFolder.string()});
  EXPECT_EQ(blocked.exitCode, 1);
  EXPECT_NE(blocked.err.find("cannot create the folder"), std::string::npos) << blocked.err;

  // A file that cannot be read is in the report with its reason; the others
  // are there as well, and the run says it failed.
  const ToolRun mixed = report({notAFolder.string(), cache.string(), "-o", out.path().string()});
  EXPECT_EQ(mixed.exitCode, 1);
  const std::string html = tooltest::readText(out.path() / "index.html");
  EXPECT_NE(html.find("<p class=\"error\">not a thumbnail database"), std::string::npos) << html;
  EXPECT_NE(html.find("<img src=\"file2-page1.png\""), std::string::npos);
}

}  // namespace
