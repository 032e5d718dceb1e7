// The decoders against the reference corpus: every picture payload of its
// thumbnail cache files, decoded by the kernel, has the manifest's size,
// depth and pixel MD5 (RGB rows, RGBA with alpha, grey expanded to RGB).
// The cache files are read here with a minimal walk of their own (the last
// dataSize bytes of every "CMMM" entry with a payload), independent of the
// filter. Over the reference corpus, where the build reads it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/instrumentation.h"
#include "pictures.h"
#include "tests/support/corpora.h"
#include "tests/support/kerneltest.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t le32(const Bytes& data, size_t at) {
  return data[at] | (uint32_t{data[at + 1]} << 8) | (uint32_t{data[at + 2]} << 16) | (uint32_t{data[at + 3]} << 24);
}

// Payloads of the entries that carry one, in file order.
std::vector<Bytes> cachePayloads(const Bytes& file) {
  std::vector<Bytes> payloads;
  if (file.size() < 24 || std::memcmp(file.data(), "CMMM", 4) != 0) return payloads;
  const uint32_t end = le32(file, 16);
  const uint32_t count = le32(file, 20);
  uint64_t offset = 24;
  for (uint32_t visit = 0; visit < count && offset + 56 <= file.size() && offset != end; ++visit) {
    const uint32_t entrySize = le32(file, offset + 4);
    const uint32_t dataSize = le32(file, offset + 32);
    if (entrySize == 0) break;
    if (std::memcmp(&file[offset], "CMMM", 4) == 0 && dataSize != 0 && dataSize <= entrySize &&
        offset + entrySize <= file.size()) {
      const auto last = file.begin() + static_cast<std::ptrdiff_t>(offset + entrySize);
      payloads.emplace_back(last - dataSize, last);
    }
    offset += entrySize;
  }
  return payloads;
}

Bytes rgbRows(BitmapRecord* bitmap) {
  Bytes out;
  for (int32_t row = 0; row < bitmap->height; ++row) {
    const uint8_t* p = kernelBitmapRow(bitmap, row);
    for (int32_t x = 0; x < bitmap->width; ++x) {
      if (bitmap->bitsPerPixel == 8) {
        out.insert(out.end(), {p[x], p[x], p[x]});
      } else {
        const int32_t n = bitmap->bitsPerPixel / 8;
        out.insert(out.end(), p + x * n, p + x * n + n);
      }
    }
  }
  return out;
}

class CorpusPayloads : public tdbtest::KernelTest, public testing::WithParamInterface<tdbtest::CorpusFolder> {};

TEST_P(CorpusPayloads, DecodeToTheManifestsPixels) {
  const std::filesystem::path& dir = GetParam().dir;
  std::ifstream manifestFile(dir / "manifest.json");
  ASSERT_TRUE(manifestFile) << dir;
  const nlohmann::json manifest = nlohmann::json::parse(manifestFile);
  int checked = 0;
  for (const auto& [name, entry] : manifest.items()) {
    if (entry.value("container", "") != "cache") continue;
    std::ifstream in(dir / name, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<Bytes> payloads = cachePayloads(file);
    const auto& thumbs = entry["thumbs"];
    ASSERT_EQ(payloads.size(), thumbs.size()) << name;
    for (size_t page = 0; page < payloads.size(); ++page) {
      const auto& thumb = thumbs[page];
      const std::string fmt = thumb["fmt"];
      const int32_t format = fmt == "JPEG" ? FORMAT_JPEG : fmt == "PNG" ? FORMAT_PNG : fmt == "BMP" ? FORMAT_BMP : 0;
      if (format == 0) continue;
      SCOPED_TRACE(name + " page " + std::to_string(page + 1) + " " + fmt);
      const Bytes& payload = payloads[page];
      FileInfoRecord info{};
      info.structSize = FILE_INFO_RECORD_SIZE;
      info.format = format;
      info.infoFlags = INFO_FLAGS_TEMPLATE;
      ASSERT_EQ(kernelInfoFromMemory(payload.data(), &info, FILE_INFO_RECORD_SIZE,
                                     static_cast<uint32_t>(payload.size()), 0, 0),
                STATUS_OK);
      EXPECT_EQ(info.width, thumb["width"].get<int>());
      EXPECT_EQ(info.height, thumb["height"].get<int>());
      EXPECT_EQ(info.bitsPerPixel, thumb["bpp"].get<int>());
      BitmapRecord bitmap{};
      ASSERT_EQ(kernelLoadFromMemory(payload.data(), &bitmap, BITMAP_RECORD_SIZE, 0, 0,
                                     static_cast<uint32_t>(payload.size()), nullptr, &info),
                STATUS_OK);
      // The mingw kernel decodes JPEG with stb_image, whose pixels differ
      // slightly from libjpeg-turbo's, with which the MD5s were made.
      const bool exactPixels = pictures::greyJpegHasOneComponent || format != FORMAT_JPEG;
      if (exactPixels) {
        EXPECT_EQ(pictures::md5Hex(rgbRows(&bitmap)), thumb["rgb_md5"].get<std::string>());
      }
      EXPECT_EQ(hostReleaseBitmap(&bitmap), STATUS_OK);
      ++checked;
    }
  }
  EXPECT_GT(checked, 300);
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusPayloads);
INSTANTIATE_TEST_SUITE_P(Corpora, CorpusPayloads,
                         testing::ValuesIn(tdbtest::corpusFolders({tdbtest::Corpus::reference})),
                         tdbtest::corpusCaseName);

}  // namespace
