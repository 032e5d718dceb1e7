// The bitmap services: geometry and bounds, pixel storage, fill, row copies,
// release of records in every state, and completion.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/instrumentation.h"
#include "tests/support/kerneltest.h"

namespace {

using tdbtest::kernelCounters;

// GoogleTest constructs a new fixture object for each test, so no record state carries over from
// one test to the next.
class Bitmaps : public tdbtest::KernelTest {
 protected:
  // The braces zero the record, which is the state that owns no pixels. The injected-failure test
  // relies on it when it reads width 0 as proof that a failed init wrote nothing.
  BitmapRecord bitmap_{};
};

struct GeometryCase {
  const char* name;
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  // Expected line length: the row's bits rounded up to a multiple of 32, in bytes. Five pixels of
  // 24 bits are 120 bits, rounded up to 128, so 16 bytes.
  int32_t bytesPerLine;
};

class BitmapGeometry : public tdbtest::KernelTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(BitmapGeometry, InitSetsTheNamedWords) {
  const GeometryCase& c = GetParam();
  BitmapRecord bitmap{};
  // Set before init so that its survival can be checked; init fills the geometry words around it.
  bitmap.preferredBitsPerPixel = 24;
  ASSERT_EQ(hostInitBitmap(&bitmap, BITMAP_RECORD_SIZE, c.width, c.height, c.bitsPerPixel), STATUS_OK);
  EXPECT_EQ(bitmap.width, c.width);
  EXPECT_EQ(bitmap.height, c.height);
  EXPECT_EQ(bitmap.bitsPerPixel, c.bitsPerPixel);
  EXPECT_EQ(bitmap.bytesPerLine, c.bytesPerLine);
  EXPECT_EQ(bitmap.preferredBitsPerPixel, 24) << "the caller's word stays";
  // Allocation has to succeed for the zero-row case too, and that bitmap counts as live like the
  // others, so its release must still be called.
  ASSERT_EQ(hostAllocBitmapPixels(&bitmap, 1), STATUS_OK);
  EXPECT_EQ(kernelCounters().liveBitmaps, 1);
  EXPECT_EQ(hostReleaseBitmap(&bitmap), STATUS_OK);
}

// NoRows still has a line length: 10 x 24 = 240 bits become 256, which is 32 bytes. Rgba7 needs no
// padding, as 7 x 32 bits are already whole 32-bit words. LargestThumbnail takes 2560 x 2560 x 4 =
// 26,214,400 bytes, or 25 MiB, under the 32 MiB budget.
INSTANTIATE_TEST_SUITE_P(Rows, BitmapGeometry,
                         ::testing::Values(GeometryCase{"Grey1", 1, 1, 8, 4}, GeometryCase{"Grey5", 5, 2, 8, 8},
                                           GeometryCase{"Rgb1", 1, 3, 24, 4}, GeometryCase{"Rgb3", 3, 3, 24, 12},
                                           GeometryCase{"Rgb5", 5, 1, 24, 16}, GeometryCase{"Rgba7", 7, 2, 32, 28},
                                           GeometryCase{"NoRows", 10, 0, 24, 32},
                                           GeometryCase{"Widest", KERNEL_MAX_DIMENSION, 1, 32, KERNEL_MAX_DIMENSION * 4},
                                           // The largest thumbnail Windows keeps fits the pixel budget.
                                           GeometryCase{"LargestThumbnail", 2560, 2560, 32, 2560 * 4}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  int32_t recordSize;
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
};

class BitmapRefused : public tdbtest::KernelTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BitmapRefused, InitFailsAndLeavesNothing) {
  const RefusedCase& c = GetParam();
  BitmapRecord bitmap{};
  EXPECT_EQ(hostInitBitmap(&bitmap, c.recordSize, c.width, c.height, c.bitsPerPixel), STATUS_BAD_FORMAT);
  // The refused init must not leave geometry that an allocation would accept. Just the failure is
  // fixed here, not which status reports it.
  EXPECT_NE(hostAllocBitmapPixels(&bitmap, 1), STATUS_OK);
  EXPECT_EQ(hostReleaseBitmap(&bitmap), STATUS_OK);
}

// TooWide and TooHigh use 8 bits and a single row or column, so their byte count is tiny and the
// dimension limit alone can refuse them. PastThePixelBudget has allowed dimensions, but 4096 x 4 x
// 2049 is 16,384 bytes over 32 MiB.
INSTANTIATE_TEST_SUITE_P(
    Bounds, BitmapRefused,
    ::testing::Values(RefusedCase{"RecordSize", 200, 4, 4, 24}, RefusedCase{"Depth16", 216, 4, 4, 16},
                      RefusedCase{"Depth1", 216, 4, 4, 1}, RefusedCase{"NegativeWidth", 216, -1, 4, 24},
                      RefusedCase{"NegativeHeight", 216, 4, -4, 24},
                      RefusedCase{"TooWide", 216, KERNEL_MAX_DIMENSION + 1, 1, 8},
                      RefusedCase{"TooHigh", 216, 1, KERNEL_MAX_DIMENSION + 1, 8},
                      // 16384 x 16384 x 4 bytes is 1 GiB, past the pixel budget.
                      RefusedCase{"TooManyBytes", 216, KERNEL_MAX_DIMENSION, KERNEL_MAX_DIMENSION, 32},
                      // One row past 32 MiB.
                      RefusedCase{"PastThePixelBudget", 216, 4096, 2049, 32}),
    [](const auto& info) { return std::string(info.param.name); });

// A null record shows up differently by return type: services that return a status give a failure,
// the row copy returns a byte count and so gives 0, and the row lookup gives a null pointer.
TEST_F(Bitmaps, NullRecordIsRefusedEverywhere) {
  uint8_t row[4];
  EXPECT_EQ(hostInitBitmap(nullptr, 216, 1, 1, 24), STATUS_NULL_ARGUMENT);
  EXPECT_EQ(hostAllocBitmapPixels(nullptr, 1), STATUS_NULL_ARGUMENT);
  EXPECT_NE(hostFillBitmap(nullptr, 0xFFFFFF), STATUS_OK);
  EXPECT_NE(hostPrepareRowAccess(nullptr, 0), STATUS_OK);
  EXPECT_EQ(hostReadBitmapRow(nullptr, row, 0, 4), 0);
  EXPECT_EQ(hostReleaseBitmap(nullptr), STATUS_NULL_ARGUMENT);
  EXPECT_EQ(kernelBitmapRow(nullptr, 0), nullptr);
}

// Three pixels of 24 bits are 72 bits, rounded up to 96, so each line has 9 pixel bytes and 3
// bytes of padding.
TEST_F(Bitmaps, PixelsStartZeroAndFillWritesTheColourInRgbOrder) {
  ASSERT_EQ(hostInitBitmap(&bitmap_, 216, 3, 2, 24), STATUS_OK);
  EXPECT_NE(hostFillBitmap(&bitmap_, 0x123456), STATUS_OK) << "no pixels yet";
  ASSERT_EQ(hostAllocBitmapPixels(&bitmap_, 1), STATUS_OK);
  // Filled with a value other than zero, so the zeros found after the read must have been copied
  // from the bitmap.
  std::vector<uint8_t> row(12, 0xEE);
  ASSERT_EQ(hostReadBitmapRow(&bitmap_, row.data(), 1, 12), 12);
  EXPECT_EQ(row, std::vector<uint8_t>(12, 0));
  ASSERT_EQ(hostFillBitmap(&bitmap_, 0x123456), STATUS_OK);
  ASSERT_EQ(hostReadBitmapRow(&bitmap_, row.data(), 1, 12), 12);
  EXPECT_EQ(row, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x12, 0x34, 0x56, 0x12, 0x34, 0x56, 0, 0, 0}))
      << "R, G, B, and the padding stays zero";
  EXPECT_EQ(hostReleaseBitmap(&bitmap_), STATUS_OK);
}

TEST_F(Bitmaps, FillOfGreyAndAlphaBitmaps) {
  // Two records are held at once, so the live count of 2 shows that each allocation is counted
  // separately.
  BitmapRecord grey{};
  BitmapRecord rgba{};
  ASSERT_EQ(hostInitBitmap(&grey, 216, 2, 1, 8), STATUS_OK);
  ASSERT_EQ(hostInitBitmap(&rgba, 216, 1, 1, 32), STATUS_OK);
  ASSERT_EQ(hostAllocBitmapPixels(&grey, 1), STATUS_OK);
  ASSERT_EQ(hostAllocBitmapPixels(&rgba, 1), STATUS_OK);
  EXPECT_EQ(kernelCounters().liveBitmaps, 2);
  // White has equal components, so this check does not depend on how a colour is weighted into
  // grey.
  ASSERT_EQ(hostFillBitmap(&grey, 0xFFFFFF), STATUS_OK);
  // Three different bytes show the channel order. The colour has no alpha part, so the fourth byte
  // comes from the fill itself.
  ASSERT_EQ(hostFillBitmap(&rgba, 0xFF8000), STATUS_OK);
  EXPECT_EQ(kernelBitmapRow(&grey, 0)[0], 255);
  EXPECT_EQ(kernelBitmapRow(&grey, 0)[1], 255);
  EXPECT_EQ(kernelBitmapRow(&grey, 0)[2], 0) << "padding";
  const uint8_t* pixel = kernelBitmapRow(&rgba, 0);
  EXPECT_EQ(pixel[0], 0xFF);
  EXPECT_EQ(pixel[1], 0x80);
  EXPECT_EQ(pixel[2], 0x00);
  EXPECT_EQ(pixel[3], 0xFF) << "opaque";
  EXPECT_EQ(hostReleaseBitmap(&grey), STATUS_OK);
  EXPECT_EQ(hostReleaseBitmap(&rgba), STATUS_OK);
}

TEST_F(Bitmaps, RowCopiesAreBoundedByTheLineAndTheRows) {
  ASSERT_EQ(hostInitBitmap(&bitmap_, 216, 2, 3, 24), STATUS_OK);  // 8 bytes per line
  ASSERT_EQ(hostAllocBitmapPixels(&bitmap_, 1), STATUS_OK);
  // Each row gets its own byte, 0x10 to 0x12, over all 8 bytes of the line, so a copied byte tells
  // which row it came from.
  for (int32_t r = 0; r < 3; ++r) std::memset(kernelBitmapRow(&bitmap_, r), 0x10 + r, 8);
  // Succeeds now that pixels exist; NoPixelsNoRowAccess checks the same call failing without them.
  ASSERT_EQ(hostPrepareRowAccess(&bitmap_, 0), STATUS_OK);
  uint8_t buffer[32];
  std::memset(buffer, 0xEE, sizeof(buffer));
  EXPECT_EQ(hostReadBitmapRow(&bitmap_, buffer, 2, 32), 8) << "never more than a line";
  // Two 24-bit pixels fill 6 bytes, so byte 7 is padding: a row copy delivers the whole line, not
  // just its pixels.
  EXPECT_EQ(buffer[7], 0x12);
  EXPECT_EQ(buffer[8], 0xEE);
  EXPECT_EQ(hostReadBitmapRow(&bitmap_, buffer, 0, 5), 5);
  EXPECT_EQ(hostReadBitmapRow(&bitmap_, buffer, 3, 8), 0) << "past the last row";
  EXPECT_EQ(hostReadBitmapRow(&bitmap_, buffer, -1, 8), 0);
  EXPECT_EQ(hostReadBitmapRow(&bitmap_, nullptr, 0, 8), 0);
  EXPECT_EQ(hostReadBitmapRow(&bitmap_, buffer, 0, 0), 0);
  EXPECT_EQ(kernelBitmapRow(&bitmap_, 3), nullptr);
  // Rows lie one line length apart in increasing order, so row 0 is at the lowest address.
  EXPECT_EQ(kernelBitmapRow(&bitmap_, 1) - kernelBitmapRow(&bitmap_, 0), 8);
  EXPECT_EQ(hostReleaseBitmap(&bitmap_), STATUS_OK);
}

// Init alone sets the geometry but no storage, so a row index within the height is still refused
// until pixels are allocated.
TEST_F(Bitmaps, NoPixelsNoRowAccess) {
  ASSERT_EQ(hostInitBitmap(&bitmap_, 216, 2, 2, 24), STATUS_OK);
  uint8_t buffer[8];
  EXPECT_NE(hostPrepareRowAccess(&bitmap_, 0), STATUS_OK);
  EXPECT_EQ(hostReadBitmapRow(&bitmap_, buffer, 0, 8), 0);
  EXPECT_EQ(kernelBitmapRow(&bitmap_, 0), nullptr);
  EXPECT_EQ(hostReleaseBitmap(&bitmap_), STATUS_OK);
}

TEST_F(Bitmaps, ReleaseAcceptsZeroedPartialReleasedAndCopiedRecords) {
  BitmapRecord zeroed{};
  EXPECT_EQ(hostReleaseBitmap(&zeroed), STATUS_OK);

  BitmapRecord partial{};
  ASSERT_EQ(hostInitBitmap(&partial, 216, 4, 4, 32), STATUS_OK);
  EXPECT_EQ(hostReleaseBitmap(&partial), STATUS_OK);

  BitmapRecord full{};
  ASSERT_EQ(hostInitBitmap(&full, 216, 4, 4, 32), STATUS_OK);
  ASSERT_EQ(hostAllocBitmapPixels(&full, 1), STATUS_OK);
  // A plain struct copy taken while the pixels are alive: two records now refer to one allocation,
  // and releasing the first must make the second harmless.
  const BitmapRecord copy = full;
  EXPECT_EQ(kernelCounters().liveBitmaps, 1);
  EXPECT_EQ(hostReleaseBitmap(&full), STATUS_OK);
  EXPECT_EQ(kernelCounters().liveBitmaps, 0);
  EXPECT_EQ(hostReleaseBitmap(&full), STATUS_OK) << "released twice";
  BitmapRecord stale = copy;
  EXPECT_EQ(hostReleaseBitmap(&stale), STATUS_OK) << "a copy of a released record frees nothing";
  EXPECT_EQ(kernelBitmapRow(&stale, 0), nullptr);

  // Stands for a record that was never initialised. Release must recognise that its words refer to
  // no allocation instead of freeing what they seem to point at.
  BitmapRecord garbage;
  std::memset(&garbage, 0xA5, sizeof(garbage));
  EXPECT_EQ(hostReleaseBitmap(&garbage), STATUS_OK);
  EXPECT_EQ(kernelCounters().liveBitmaps, 0);
  // Covers the whole test: neither the double release, the stale copy nor the garbage record
  // counts as a misuse.
  EXPECT_EQ(kernelCounters().misuses, 0);
}

TEST_F(Bitmaps, ReinitialisingReleasesThePixelsItHad) {
  ASSERT_EQ(hostInitBitmap(&bitmap_, 216, 4, 4, 24), STATUS_OK);
  ASSERT_EQ(hostAllocBitmapPixels(&bitmap_, 1), STATUS_OK);
  ASSERT_EQ(hostAllocBitmapPixels(&bitmap_, 1), STATUS_OK) << "a second allocation keeps the first";
  EXPECT_EQ(kernelCounters().liveBitmaps, 1);
  ASSERT_EQ(hostInitBitmap(&bitmap_, 216, 2, 2, 8), STATUS_OK);
  // The new init freed the old pixels without allocating others, so the count follows pixel
  // storage and not initialised records.
  EXPECT_EQ(kernelCounters().liveBitmaps, 0);
  EXPECT_EQ(hostReleaseBitmap(&bitmap_), STATUS_OK);
}

TEST_F(Bitmaps, ChangedGeometryWordsCannotReachPastThePixels) {
  ASSERT_EQ(hostInitBitmap(&bitmap_, 216, 2, 2, 24), STATUS_OK);
  ASSERT_EQ(hostAllocBitmapPixels(&bitmap_, 1), STATUS_OK);
  // The caller can write to the record's words, so a row bound cannot rest on the height word
  // alone. Row 999 would start 7,992 bytes in, while two rows of 8 bytes were allocated.
  bitmap_.height = 1000;
  uint8_t buffer[8];
  EXPECT_EQ(hostReadBitmapRow(&bitmap_, buffer, 999, 8), 0);
  EXPECT_EQ(kernelBitmapRow(&bitmap_, 999), nullptr);
  bitmap_.height = 2;
  EXPECT_EQ(hostReadBitmapRow(&bitmap_, buffer, 1, 8), 8);
  EXPECT_EQ(hostReleaseBitmap(&bitmap_), STATUS_OK);
}

TEST_F(Bitmaps, CompleteLoadCountsAndReturnsItsStatus) {
  EXPECT_EQ(hostCompleteLoad(&bitmap_, 1, 1), 1);
  EXPECT_EQ(hostCompleteLoad(&bitmap_, 1, -7), -7);
  EXPECT_EQ(kernelCounters().completedLoads, 2);
  // The injected status replaces the one passed in, yet the call is still counted and logged, as
  // the checks below show.
  kernelFailService(ORDINAL_hostCompleteLoad, -1846);
  EXPECT_EQ(hostCompleteLoad(&bitmap_, 1, 1), -1846);
  EXPECT_EQ(kernelCounters().completedLoads, 3);
  const KernelCall* last = kernelCallAt(kernelCallCount() - 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->ordinal, ORDINAL_hostCompleteLoad);
  EXPECT_EQ(last->pointer, &bitmap_);
  EXPECT_EQ(last->value, 1);
}

TEST_F(Bitmaps, InjectedFailuresOfBitmapServices) {
  kernelFailService(ORDINAL_hostInitBitmap, -1);
  EXPECT_EQ(hostInitBitmap(&bitmap_, 216, 2, 2, 24), -1);
  EXPECT_EQ(bitmap_.width, 0) << "nothing done";
  kernelClearServiceFailures();
  ASSERT_EQ(hostInitBitmap(&bitmap_, 216, 2, 2, 24), STATUS_OK);
  kernelFailService(ORDINAL_hostAllocBitmapPixels, -1);
  EXPECT_EQ(hostAllocBitmapPixels(&bitmap_, 1), -1);
  EXPECT_EQ(kernelCounters().liveBitmaps, 0);
  kernelFailService(ORDINAL_hostPrepareRowAccess, -9);
  kernelFailService(ORDINAL_hostReadBitmapRow, 3);
  // Clearing lifts the allocation failure set above as well, which the real allocation below needs
  // in order to succeed.
  kernelClearServiceFailures();
  // This service returns a byte count, so an injected 3 acts as a short copy of the 8 bytes asked
  // for, not as an error status.
  kernelFailService(ORDINAL_hostReadBitmapRow, 3);
  ASSERT_EQ(hostAllocBitmapPixels(&bitmap_, 1), STATUS_OK);
  uint8_t buffer[8];
  EXPECT_EQ(hostReadBitmapRow(&bitmap_, buffer, 0, 8), 3) << "a shortened row copy";
  kernelClearServiceFailures();
  EXPECT_EQ(hostReleaseBitmap(&bitmap_), STATUS_OK);
}

}  // namespace
