// tdb report: index.html and its pictures, as a browser shows them (Debian's
// chromium, headless) and as the HTML reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "browser.h"
#include "cfbwriter.h"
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
  // Each database's pictures in the folder that mirrors its path.
  const std::string cacheFolder = cache.relative_path().generic_string();
  const std::string thumbsFolder = thumbs.relative_path().generic_string();
  EXPECT_EQ(sources, (std::vector<std::string>{cacheFolder + "/0001.png", cacheFolder + "/0002.png",
                                               cacheFolder + "/0003.png", thumbsFolder + "/0001.png"}));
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
  // Tall enough for the case's header and summary above the pictures.
  const tooltest::Screenshot shot = tooltest::screenshot(out.path() / "index.html", 1300, 2200);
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
  ASSERT_TRUE(std::filesystem::remove(tooltest::databaseFolder(out.path()) / "0003.png"));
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
  EXPECT_NE(html.find("<img src=\"stdin/0002.png\""), std::string::npos) << html;
  EXPECT_EQ(html.find("stdin/0001.png"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(out.path() / "stdin" / "0001.png"));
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
  EXPECT_NE(html.find("<img src=\"" + cache.relative_path().generic_string() + "/0001.png\""), std::string::npos);

  // A run that reads no database writes no report that would block the next.
  TempFolder nothing;
  const ToolRun none = report({notAFolder.string(), "-o", nothing.path().string()});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_TRUE(std::filesystem::is_empty(nothing.path())) << none.err;
  EXPECT_EQ(report({cache.string(), "-o", nothing.path().string()}).exitCode, 0);
}

// A folder that cannot be written stops the run with one line, not one a
// page, and writes nothing: a file where a database's folder would go, and
// (where permissions hold: not for root) a folder without write permission.
TEST_F(ReportTest, FolderThatCannotBeWrittenIsSaidOnce) {
  const std::filesystem::path blocked = out.path() / "blocked";
  std::filesystem::create_directories(blocked);
  tooltest::writeBytes(blocked / *cache.relative_path().begin(), {'x'});
  for (const char* command : {"report", "extract"}) {
    const ToolRun result = runTool({command, cache.string(), thumbs.string(), "-o", blocked.string()});
    EXPECT_EQ(result.exitCode, 1) << command;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << command << ": " << result.err;
    EXPECT_NE(result.err.find("in the way"), std::string::npos) << result.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(blocked), std::filesystem::directory_iterator()), 1);
  }
  if (::geteuid() == 0) return;
  const std::filesystem::path readOnly = out.path() / "read-only";
  std::filesystem::create_directories(readOnly);
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  for (const char* command : {"report", "extract"}) {
    const ToolRun result = runTool({command, cache.string(), thumbs.string(), "-o", readOnly.string()});
    EXPECT_EQ(result.exitCode, 1) << command;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << command << ": " << result.err;
    EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
  }
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
}

// A tree of databases in one report: each database's section reached from
// the summary, every picture of the tree shown, the kinds of entry marked,
// and, over --pictures-per-page, the sections on pages of their own. The
// browser parses each page; the checks are on the DOM it gives.
TEST_F(ReportInBrowser, ReportOfATreeLinksEverySectionAndShowsEveryPicture) {
  TempFolder evidence;
  const std::filesystem::path pc1 = evidence.path() / "PC01" / "Users" / "alice";
  const std::filesystem::path pc2 = evidence.path() / "PC02" / "Documents and Settings" / "bob #1";
  std::filesystem::create_directories(pc1);
  std::filesystem::create_directories(pc2);
  std::filesystem::copy_file(cache, pc1 / "thumbcache_32.db");
  std::filesystem::copy_file(thumbs, pc2 / "Thumbs.db");
  std::filesystem::copy_file(std::filesystem::path(TDB_HOSTILE_DIR) / "cache-v32-damaged-signature.db",
                             pc1 / "thumbcache_96.db");
  // A picture whose thumbnail Windows removed: its Catalog record is left.
  const std::vector<uint8_t> jpeg = pictures::makeJpeg(8, 8, false);
  tooltest::writeBytes(pc2 / "Thumbs-old.db",
                       cfbwriter::write({cfbwriter::stream(u"1", cfbwriter::thumbnailStream(1, jpeg)),
                                         cfbwriter::stream(u"Catalog", cfbwriter::catalogStream(
                                                                           {{1, u"kept.jpg"}, {9, u"gone.jpg"}}))}));
  const ToolRun result =
      report({"-r", evidence.path().string(), "-o", out.path().string(), "--pictures-per-page", "5"});
  ASSERT_EQ(result.exitCode, 0) << result.err;

  // What the report must show: every page and every recovered entry that
  // holds a picture, as info tells them.
  const ToolRun info = runTool({"info", "--json", "-r", evidence.path().string()});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  size_t pictures = 0;
  const nlohmann::json described = nlohmann::json::parse(info.out);
  for (const auto& file : described["files"]) {
    pictures += file["page"].size();
    for (const auto& entry : file.value("recovered", nlohmann::json::array())) pictures += entry["payload"] != "none";
  }
  ASSERT_GT(pictures, 5u);

  const tooltest::PageDom index = tooltest::dumpDom(out.path() / "index.html");
  ASSERT_FALSE(index.html.empty()) << index.log;
  EXPECT_NE(index.html.find("<table class=\"summary\">"), std::string::npos) << index.html;
  // The case: the command and each source with its digests.
  EXPECT_NE(index.html.find("--pictures-per-page 5"), std::string::npos);
  EXPECT_NE(index.html.find("<th>SHA-256</th>"), std::string::npos);
  const std::regex link("<a href=\"([^\"#]*)#(db-[0-9]+)\">");
  std::map<std::string, std::string> pages;  // each page of the report, as the browser parsed it
  size_t links = 0;
  for (auto it = std::sregex_iterator(index.html.begin(), index.html.end(), link); it != std::sregex_iterator(); ++it) {
    const std::string file = (*it)[1].str().empty() ? "index.html" : (*it)[1].str();
    if (!pages.count(file)) {
      ASSERT_TRUE(std::filesystem::exists(out.path() / file)) << file;
      pages[file] = file == "index.html" ? index.html : tooltest::dumpDom(out.path() / file).html;
    }
    EXPECT_NE(pages[file].find("<section id=\"" + (*it)[2].str() + "\">"), std::string::npos)
        << file << "#" << (*it)[2];
    ++links;
  }
  EXPECT_EQ(links, 4u) << "a row per database";
  EXPECT_GT(pages.size(), 2u) << "the sections are on pages of their own";

  size_t shown = 0;
  std::string all;
  const std::regex image("<img src=\"([^\"]*)\"");
  for (const auto& [file, html] : pages) {
    all += html;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), image); it != std::sregex_iterator(); ++it) {
      std::string path = (*it)[1];
      // Undo the percent-encoding of the link.
      for (size_t at = path.find('%'); at != std::string::npos; at = path.find('%', at + 1)) {
        path.replace(at, 3, 1, static_cast<char>(std::stoi(path.substr(at + 1, 2), nullptr, 16)));
      }
      EXPECT_TRUE(std::filesystem::exists(out.path() / path)) << path;
      ++shown;
    }
  }
  EXPECT_EQ(shown, pictures);
  for (const char* mark : {"mark recovered", "mark removed", "mark damaged"}) {
    EXPECT_NE(all.find(std::string("<span class=\"") + mark + "\">"), std::string::npos) << mark;
  }
}

}  // namespace
