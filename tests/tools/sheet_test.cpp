// tdb sheet: labelled cells, a cap of pages per sheet with further sheets
// beyond it, several files, --page, and the folder made for the sheet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfbwriter.h"
#include "examplefiles.h"
#include "laterwriter.h"
#include "looksfixtures.h"
#include "pictures.h"
#include "toolrunner.h"

namespace {

using tooltest::runTool;
using tooltest::TempFolder;
using tooltest::ToolRun;

// The sheet's geometry: cells 8 pixels apart and from the edges, and under
// each picture a band of two lines of 9 pixels after a gap of 2.
constexpr int kGap = 8;
constexpr int kLabelBand = 2 + 2 * 9;
constexpr uint8_t kInk = 0x20;

int sheetWidth(int columns, int cell) { return columns * (cell + kGap) + kGap; }
int sheetHeight(int rows, int cell) { return rows * (cell + kLabelBand + kGap) + kGap; }

pictures::Raster decoded(const std::filesystem::path& path) {
  auto picture = pictures::decodePngToRgb(tooltest::readBytes(path));
  return picture ? *picture : pictures::Raster{};
}

const uint8_t* at(const pictures::Raster& picture, int x, int y) {
  return &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 3];
}

bool is(const uint8_t* pixel, tooltest::Colour colour, int tolerance = 10) {
  return std::abs(pixel[0] - colour.r) <= tolerance && std::abs(pixel[1] - colour.g) <= tolerance &&
         std::abs(pixel[2] - colour.b) <= tolerance;
}

// The ink of one label line of cell (column, row): the pixels drawn in the
// text colour (or the red of a damaged page's), row by row, over `width`
// columns from the cell's left edge.
std::vector<bool> labelInk(const pictures::Raster& sheet, int column, int row, int line, int cell, int width) {
  const int left = kGap + column * (cell + kGap);
  const int top = kGap + row * (cell + kLabelBand + kGap) + cell + 2 + line * 9;
  std::vector<bool> ink;
  for (int y = top; y < top + 7; ++y) {
    for (int x = left; x < left + width; ++x) {
      const uint8_t* pixel = at(sheet, x, y);
      ink.push_back(pixel[0] == kInk || (pixel[0] == 0xC0 && pixel[1] == 0));
    }
  }
  return ink;
}

size_t inkCount(const std::vector<bool>& ink) { return static_cast<size_t>(std::count(ink.begin(), ink.end(), true)); }

using SheetTest = tooltest::SolidDatabases;

TEST_F(SheetTest, CellsAreLabelledWithNumberAndNameInAFolderMadeForThem) {
  const auto path = out.path() / "new" / "folder" / "sheet.png";
  const ToolRun result = runTool({"sheet", cache.string(), "-o", path.string(), "--cell", "64"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("sheet of 3 pages written to " + path.string()), std::string::npos) << result.out;
  const pictures::Raster sheet = decoded(path);
  ASSERT_EQ(sheet.width, sheetWidth(3, 64));
  ASSERT_EQ(sheet.height, sheetHeight(1, 64));
  const tooltest::Colour colours[] = {tooltest::kRed, tooltest::kGreen, tooltest::kBlue};
  std::vector<std::vector<bool>> numbers;
  for (int cell = 0; cell < 3; ++cell) {
    SCOPED_TRACE("cell " + std::to_string(cell));
    EXPECT_TRUE(is(at(sheet, kGap + cell * 72 + 32, kGap + 32), colours[cell]));
    numbers.push_back(labelInk(sheet, cell, 0, 0, 64, 64));
    EXPECT_GT(inkCount(numbers.back()), 10u) << "the number is drawn";
    EXPECT_GT(inkCount(labelInk(sheet, cell, 0, 1, 64, 64)), 10u) << "the name is drawn";
    // Nothing is drawn past the cell, however long the name: the gap to the
    // next cell stays clear.
    const std::vector<bool> past = labelInk(sheet, cell, 0, 1, 64, 64 + kGap);
    EXPECT_EQ(inkCount(past), inkCount(labelInk(sheet, cell, 0, 1, 64, 64)));
  }
  EXPECT_NE(numbers[0], numbers[1]);
  EXPECT_NE(numbers[1], numbers[2]);
  // "red.png" is shorter than the hostile name, which is cut to the cell.
  EXPECT_LT(inkCount(labelInk(sheet, 0, 0, 1, 64, 64)), inkCount(labelInk(sheet, 1, 0, 1, 64, 64)));
}

TEST_F(SheetTest, PagesBeyondTheCapGoOnFurtherSheets) {
  const auto path = out.path() / "sheet.png";
  const ToolRun result = runTool({"sheet", cache.string(), "-o", path.string(), "--cell", "64", "--per-sheet", "2"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_NE(result.out.find("written to " + (out.path() / "sheet-1.png").string() + " to " +
                            (out.path() / "sheet-2.png").string()),
            std::string::npos)
      << result.out;
  const pictures::Raster first = decoded(out.path() / "sheet-1.png");
  const pictures::Raster second = decoded(out.path() / "sheet-2.png");
  ASSERT_EQ(first.width, sheetWidth(2, 64));
  ASSERT_EQ(second.width, sheetWidth(1, 64));
  EXPECT_TRUE(is(at(first, kGap + 32, kGap + 32), tooltest::kRed));
  EXPECT_TRUE(is(at(first, kGap + 72 + 32, kGap + 32), tooltest::kGreen));
  EXPECT_TRUE(is(at(second, kGap + 32, kGap + 32), tooltest::kBlue));
}

// Without --per-sheet, 64 pages fill a sheet of 8 rows of 8: the 2,000-page
// sheet of 34,008 pixels' height is a thing of the past.
TEST_F(SheetTest, DefaultCapIsEightRowsOfEight) {
  const auto many = inputs.path() / "many.db";
  tooltest::writeBytes(many, examples::cacheFile(0, examples::manyThumbs(70, false, 32)));
  const auto path = out.path() / "many.png";
  const ToolRun result = runTool({"sheet", many.string(), "-o", path.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const pictures::Raster first = decoded(out.path() / "many-1.png");
  const pictures::Raster second = decoded(out.path() / "many-2.png");
  EXPECT_EQ(first.width, sheetWidth(8, 128));
  EXPECT_EQ(first.height, sheetHeight(8, 128));
  EXPECT_EQ(second.width, sheetWidth(6, 128));
  EXPECT_EQ(second.height, sheetHeight(1, 128));
  EXPECT_FALSE(std::filesystem::exists(out.path() / "many-3.png"));
}

TEST_F(SheetTest, SeveralFilesAndOnePageOfEach) {
  const auto path = out.path() / "sheet.png";
  const ToolRun result =
      runTool({"sheet", cache.string(), thumbs.string(), "--page", "1", "-o", path.string(), "--cell", "64"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("f1 " + cache.string() + ": sheet of 1 page written"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("f2 " + thumbs.string() + ": sheet of 1 page written"), std::string::npos) << result.out;
  const pictures::Raster sheet = decoded(path);
  ASSERT_EQ(sheet.width, sheetWidth(2, 64));
  EXPECT_TRUE(is(at(sheet, kGap + 32, kGap + 32), tooltest::kRed));
  EXPECT_TRUE(is(at(sheet, kGap + 72 + 32, kGap + 32), tooltest::kOrange));
  // "f1 #1" and "f2 #1": the labels say which file.
  EXPECT_NE(labelInk(sheet, 0, 0, 0, 64, 64), labelInk(sheet, 1, 0, 0, 64, 64));
}

// The ink of a label line drawn in `red` (a damaged page's colour) or not.
size_t redInk(const pictures::Raster& sheet, int column, int line, int cell) {
  const int left = kGap + column * (cell + kGap);
  const int top = kGap + cell + 2 + line * 9;
  size_t ink = 0;
  for (int y = top; y < top + 7; ++y) {
    for (int x = left; x < left + cell; ++x) ink += at(sheet, x, y)[0] == 0xC0 && at(sheet, x, y)[1] == 0;
  }
  return ink;
}

// A name the built-in font has no glyph for gives way to the page's id,
// which it draws: a Catalog name in Japanese is labelled as its stream, "1",
// is, and not with boxes.
TEST_F(SheetTest, NamesTheFontCannotDrawGiveWayToTheId) {
  const std::vector<uint8_t> jpeg = pictures::makeJpeg(8, 8, false);
  const auto named = [&](const std::u16string& original) {
    return cfbwriter::write({cfbwriter::stream(u"1", cfbwriter::thumbnailStream(1, jpeg)),
                             cfbwriter::stream(u"Catalog", cfbwriter::catalogStream({{1, original}}))});
  };
  std::vector<std::vector<bool>> labels;
  for (const std::u16string& original : {std::u16string(u"\u65e5\u672c\u8a9e.jpg"), std::u16string(u"1"),
                                         std::u16string(u"2")}) {
    const auto file = inputs.path() / "Thumbs.db";
    tooltest::writeBytes(file, named(original));
    const auto path = out.path() / std::to_string(labels.size()) / "sheet.png";
    const ToolRun result = runTool({"sheet", file.string(), "-o", path.string(), "--cell", "64"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    labels.push_back(labelInk(decoded(path), 0, 0, 1, 64, 64));
  }
  EXPECT_GT(inkCount(labels[0]), 0u);
  EXPECT_EQ(labels[0], labels[1]);
  EXPECT_NE(labels[1], labels[2]);
}

// A page whose checksum fails is labelled "damaged" and framed, in red; an
// intact one beside it is neither.
TEST_F(SheetTest, DamagedPagesAreMarked) {
  laterwriter::File file;
  for (uint64_t page = 1; page <= 2; ++page) {
    laterwriter::Entry entry;
    entry.hash = 0x100 + page;
    entry.payload = pictures::makePng(8, 8, 3);
    entry.badDataChecksum = page == 2;
    file.entries.push_back(entry);
  }
  const auto cache = inputs.path() / "thumbcache_96.db";
  tooltest::writeBytes(cache, laterwriter::write(file));
  const auto path = out.path() / "sheet.png";
  ASSERT_EQ(runTool({"sheet", cache.string(), "-o", path.string(), "--cell", "64"}).exitCode, 0);
  const pictures::Raster sheet = decoded(path);
  const uint8_t* intactCorner = at(sheet, kGap, kGap);
  const uint8_t* damagedCorner = at(sheet, kGap + 64 + kGap, kGap);
  EXPECT_FALSE(intactCorner[0] == 0xC0 && intactCorner[1] == 0);
  EXPECT_TRUE(damagedCorner[0] == 0xC0 && damagedCorner[1] == 0 && damagedCorner[2] == 0);
  EXPECT_EQ(redInk(sheet, 0, 0, 64), 0u);
  EXPECT_GT(redInk(sheet, 1, 0, 64), 0u);
  EXPECT_GT(redInk(sheet, 1, 1, 64), 0u) << "the id is red too";
  // "#2 damaged" holds more ink than "#1".
  EXPECT_GT(redInk(sheet, 1, 0, 64), inkCount(labelInk(sheet, 0, 0, 0, 64, 64)));
}

// The longer side fills the cell exactly, for any proportions: 67 x 60
// pixels make a tile of 128 x 114 (60 * 128 / 67 = 114.6) in the middle of
// its cell, whatever rounding the machine's floating point would do.
TEST_F(SheetTest, LongerSideFillsTheCellExactly) {
  const auto file = inputs.path() / "odd.db";
  tooltest::writeBytes(file, tooltest::cacheFileOf({tooltest::solidPng(67, 60, tooltest::kRed),
                                                    tooltest::solidPng(60, 67, tooltest::kBlue)}));
  const auto path = out.path() / "odd.png";
  const ToolRun result = runTool({"sheet", file.string(), "-o", path.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const pictures::Raster sheet = decoded(path);
  ASSERT_EQ(sheet.width, sheetWidth(2, 128));
  const int top = kGap + (128 - 114) / 2;
  const int middle = kGap + 64;
  // The wide page: every column of its cell, rows top..top+113.
  EXPECT_TRUE(is(at(sheet, kGap, middle), tooltest::kRed));
  EXPECT_TRUE(is(at(sheet, kGap + 127, middle), tooltest::kRed));
  EXPECT_FALSE(is(at(sheet, kGap + 128, middle), tooltest::kRed));
  EXPECT_TRUE(is(at(sheet, kGap + 64, top), tooltest::kRed));
  EXPECT_TRUE(is(at(sheet, kGap + 64, top + 113), tooltest::kRed));
  EXPECT_FALSE(is(at(sheet, kGap + 64, top - 1), tooltest::kRed));
  EXPECT_FALSE(is(at(sheet, kGap + 64, top + 114), tooltest::kRed));
  // The tall page: every row of its cell, columns left..left+113.
  const int left = kGap + 136 + (128 - 114) / 2;
  EXPECT_TRUE(is(at(sheet, left, kGap), tooltest::kBlue));
  EXPECT_TRUE(is(at(sheet, left + 113, kGap + 127), tooltest::kBlue));
  EXPECT_FALSE(is(at(sheet, left - 1, middle), tooltest::kBlue));
  EXPECT_FALSE(is(at(sheet, left + 114, middle), tooltest::kBlue));
}

// Sheets are made several at a time, each encoded by whichever worker places
// its last page: over several rounds of sheets, with pages that fail on some
// of them, every worker count writes the same sheets and says the same.
TEST_F(SheetTest, SameSheetsAndMessagesForEveryWorkerCount) {
  std::vector<std::vector<uint8_t>> pictures;
  for (int page = 0; page < 150; ++page) {
    pictures.push_back(tooltest::solidPng(20 + page % 7, 24, page % 2 ? tooltest::kRed : tooltest::kBlue));
  }
  // Cut short, pages 5 and 100 cannot be decoded.
  for (size_t broken : {4u, 99u}) pictures[broken].resize(pictures[broken].size() / 2);
  const auto file = inputs.path() / "many.db";
  tooltest::writeBytes(file, tooltest::cacheFileOf(pictures));
  std::vector<std::vector<std::vector<uint8_t>>> sheetsOf;
  std::vector<ToolRun> runs;
  for (const char* jobs : {"1", "3", "16"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const auto folder = out.path() / jobs;
    runs.push_back(runTool({"sheet", file.string(), "-o", (folder / "s.png").string(), "--cell", "16",
                            "--per-sheet", "4", "--jobs", jobs}));
    EXPECT_EQ(runs.back().exitCode, 1) << runs.back().err;
    EXPECT_NE(runs.back().err.find("page 5:"), std::string::npos) << runs.back().err;
    EXPECT_NE(runs.back().err.find("page 100:"), std::string::npos) << runs.back().err;
    std::vector<std::vector<uint8_t>> sheets;
    for (int s = 1; s <= 38; ++s) {
      char name[16];
      std::snprintf(name, sizeof name, "s-%02d.png", s);
      sheets.push_back(tooltest::readBytes(folder / name));
      EXPECT_FALSE(sheets.back().empty()) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "s-39.png"));
    sheetsOf.push_back(std::move(sheets));
  }
  for (size_t run = 1; run < runs.size(); ++run) {
    EXPECT_TRUE(sheetsOf[run] == sheetsOf[0]) << "run " << run;
    EXPECT_EQ(runs[run].err, runs[0].err);
    std::string out = runs[run].out;
    const std::string folder = "/" + std::to_string(run == 1 ? 3 : 16) + "/";
    out.replace(out.find(folder), folder.size(), "/1/");
    out.replace(out.find(folder), folder.size(), "/1/");
    EXPECT_EQ(out, runs[0].out);
  }
  // A cell whose page failed is left as background; its neighbours are drawn.
  const pictures::Raster second = decoded(out.path() / "1" / "s-02.png");
  ASSERT_EQ(second.width, sheetWidth(4, 16));
  EXPECT_FALSE(is(at(second, kGap + 8, kGap + 8), tooltest::kBlue));
  EXPECT_TRUE(is(at(second, kGap + 24 + 8, kGap + 8), tooltest::kRed));
}

struct SheetUsage {
  std::string label;
  std::vector<std::string> arguments;
  std::string message;
};

class SheetUsageErrors : public testing::TestWithParam<SheetUsage> {};

TEST_P(SheetUsageErrors, ExitTwo) {
  const ToolRun result = runTool(GetParam().arguments);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetUsageErrors,
    testing::Values(SheetUsage{"PerSheetZero", {"sheet", "x.db", "-o", "s.png", "--per-sheet", "0"}, "--per-sheet"},
                    SheetUsage{"PerSheetPastTheLimit", {"sheet", "x.db", "-o", "s.png", "--per-sheet", "4097"}, "--per-sheet"},
                    SheetUsage{"PageZero", {"sheet", "x.db", "-o", "s.png", "--page", "0"}, "--page"},
                    SheetUsage{"NoOutput", {"sheet", "x.db"}, "--output is required"}),
    [](const testing::TestParamInfo<SheetUsage>& info) { return info.param.label; });

}  // namespace
