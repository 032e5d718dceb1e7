// The filter over compound files that the platform's own storage wrote: the
// storage open and probe by name and through the redirected byte array, the
// thumbnail census, every page through fltInfo and fltLoad, and the census
// kept for a file at rest. Under wine this runs on ole32; on Linux on the
// stand-in, over the same files.
#include <gtest/gtest.h>

#include "common/docutils/docutils.h"
#include "filterfixture.h"
#include "filters/tdb/common/read/probe.h"
#include "filters/tdb/common/tdb/entrypoints.h"
#include "fixturecases.h"
#include "keptpages.h"

namespace {

using filtertest::InfoSetup;
using filtertest::LoadSetup;
using filtertest::OpenFile;
using stgfixtures::Element;
using stgfixtures::Fixture;
using stgfixtures::Kind;
using WideString = std::basic_string<WideChar>;

using stgfixtures::allFixtureCases;
using stgfixtures::fixtureCaseName;

class CompoundFixtureTest : public stgfixtures::FixtureFileTest {
 protected:
  void SetUp() override {
    FixtureFileTest::SetUp();
    order = stgfixtures::enumerationOrder(fixture());
  }
  // The element that page `page` selects: the page-th thumbnail in
  // enumeration order, whatever elements come before it.
  const Element& elementOfPage(uint32_t page) const {
    uint32_t seen = 0;
    for (const Element& element : order) {
      if (element.kind == Kind::thumbnail && ++seen == page) return element;
    }
    ADD_FAILURE() << "no page " << page;
    return order.front();
  }

  std::vector<Element> order;
};

size_t countElements(IStorage* storage) {
  IEnumSTATSTG* elements = nullptr;
  EXPECT_EQ(storage->EnumElements(0, nullptr, 0, &elements), S_OK);
  if (elements == nullptr) return 0;
  size_t count = 0;
  STATSTG element{};
  while (elements->Next(1, &element, nullptr) == S_OK) {
    CoTaskMemFree(element.pwcsName);
    element = STATSTG{};
    ++count;
  }
  elements->Release();
  return count;
}

TEST_P(CompoundFixtureTest, OpensByName) {
  EXPECT_EQ(isCompoundFile(name.c_str()), STATUS_OK);
  IStorage* storage = nullptr;
  ASSERT_EQ(openCompoundFile(name.c_str(), &storage), STATUS_OK);
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(countElements(storage), order.size());
  storage->Release();
}

TEST_P(CompoundFixtureTest, OpensThroughTheRedirectedByteArray) {
  const std::vector<uint8_t> content = stgfixtures::fileBytes(path);
  const WideString redirected = WIDE_TEXT("memory:") + name;
  ASSERT_EQ(kernelRedirectFromMemory(redirected.c_str(), content.data(), static_cast<uint32_t>(content.size())),
            STATUS_OK);
  EXPECT_EQ(isCompoundFile(redirected.c_str()), STATUS_OK);
  EXPECT_EQ(kernelOpenMemoryRedirects(), 0) << "the probe closes the file again";
  IStorage* storage = nullptr;
  ASSERT_EQ(openCompoundFile(redirected.c_str(), &storage), STATUS_OK);
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(kernelOpenMemoryRedirects(), 1) << "the storage holds the file open";
  EXPECT_EQ(countElements(storage), order.size());
  storage->Release();
  EXPECT_EQ(kernelOpenMemoryRedirects(), 0) << "releasing the storage closes it";

  uint32_t count = 12345;
  EXPECT_EQ(probeContainer(0, redirected.c_str(), nullptr, &count, nullptr, 1), fixture().censusStatus);
  if (fixture().censusStatus == STATUS_OK) {
    EXPECT_EQ(count, fixture().thumbnails);
  }
  kernelUnregisterRedirect(redirected.c_str());
}

TEST_P(CompoundFixtureTest, CensusCountsTheJfifStreams) {
  uint32_t count = 12345;
  EXPECT_EQ(probeContainer(0, name.c_str(), nullptr, &count, nullptr, 1), fixture().censusStatus);
  if (fixture().censusStatus == STATUS_OK) {
    EXPECT_EQ(count, fixture().thumbnails);
  }

  // Through a host handle the probe reads the signature first.
  OpenFile handle(name.c_str());
  ASSERT_NE(handle.handle(), HOST_INVALID_FILE);
  int32_t isCacheFile = 0;
  count = 12345;
  EXPECT_EQ(probeContainer(handle.handle(), name.c_str(), &isCacheFile, &count, nullptr, 0), fixture().censusStatus);
  EXPECT_EQ(isCacheFile, 0);
  if (fixture().censusStatus == STATUS_OK) {
    EXPECT_EQ(count, fixture().thumbnails);
  }
}

TEST_P(CompoundFixtureTest, InformationQueryDescribesEveryPage) {
  const uint32_t pages = fixture().thumbnails;
  OpenFile handle(name.c_str());
  ASSERT_NE(handle.handle(), HOST_INVALID_FILE);
  if (pages == 0) {
    InfoSetup setup(name.c_str(), handle.handle(), 1);
    EXPECT_NE(fltInfo(&setup.call), STATUS_OK);
    if (setup.privateData() != nullptr) {
      EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(setup.privateData()), 0), 1);
    }
    return;
  }
  // Page 32000 is past the end: the query describes the last page.
  std::vector<uint32_t> requested;
  for (uint32_t page = 1; page <= pages; ++page) requested.push_back(page);
  requested.push_back(32000);
  for (const uint32_t page : requested) {
    const uint32_t described = page > pages ? pages : page;
    const Element& element = elementOfPage(described);
    SCOPED_TRACE(std::string(fixture().file) + " page " + std::to_string(page) + ": " +
                 stgfixtures::printable(element.name));
    InfoSetup setup(name.c_str(), handle.handle(), static_cast<int32_t>(page));
    ASSERT_EQ(fltInfo(&setup.call), STATUS_OK);
    EXPECT_EQ(setup.info.format, FORMAT_TDB);
    EXPECT_EQ(setup.info.totalPages, static_cast<int32_t>(pages));
    EXPECT_EQ(setup.info.pageNumber, static_cast<int32_t>(described));
    EXPECT_EQ(setup.info.width, element.width);
    EXPECT_EQ(setup.info.height, element.height);
    EXPECT_EQ(setup.info.bitsPerPixel, 24);
    ASSERT_NE(setup.privateData(), nullptr) << "the compound branch keeps its private data";
    EXPECT_EQ(fltFreeData(static_cast<FilterPrivateData*>(setup.privateData()), 0), 1);
  }
}

TEST_P(CompoundFixtureTest, PageLoadDeliversEveryRow) {
  const uint32_t pages = fixture().thumbnails;
  if (pages == 0) {
    LoadSetup setup(name.c_str(), FORMAT_TDB, nullptr, 1);
    EXPECT_EQ(fltLoad(&setup.call), STATUS_BAD_FORMAT);
    EXPECT_TRUE(setup.rows.indices.empty());
    return;
  }
  // Page 32000 is past the end: the load reads page 1.
  std::vector<uint32_t> requested;
  for (uint32_t page = 1; page <= pages; ++page) requested.push_back(page);
  requested.push_back(32000);
  for (const uint32_t page : requested) {
    const uint32_t loaded = page > pages ? 1 : page;
    const Element& element = elementOfPage(loaded);
    SCOPED_TRACE(std::string(fixture().file) + " page " + std::to_string(page) + ": " +
                 stgfixtures::printable(element.name));
    LoadSetup setup(name.c_str(), FORMAT_TDB, nullptr, static_cast<int32_t>(page));
    setup.rows.rowBytes = 3;
    setup.describeDestination(element.width, element.height, 24);
    setup.destination.preferredBitsPerPixel = 24;
    ASSERT_EQ(fltLoad(&setup.call), STATUS_OK);
    ASSERT_EQ(setup.rows.indices.size(), static_cast<size_t>(element.height));
    for (int32_t row = 0; row < element.height; ++row) EXPECT_EQ(setup.rows.indices[row], row);
  }
}

// Once the file has settled, its census is kept: every page, through one
// session and through 16 at once, is what a count at every call gives.
TEST_P(CompoundFixtureTest, KeptCensusGivesThePagesACountGives) {
  keptcensus::forgetAll();
  filtertest::waitUntilSettled(name.c_str());
  filtertest::expectKeptPagesAsCounted(fixture().file, name.c_str(), stgfixtures::fileBytes(path));
  keptcensus::forgetAll();
}

INSTANTIATE_TEST_SUITE_P(Written, CompoundFixtureTest, ::testing::ValuesIn(allFixtureCases()), fixtureCaseName);

}  // namespace
