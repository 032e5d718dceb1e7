// make_carve_image OUTPUT DATA_DIR NOISE_MIB COPIES [SEED [FALSE]]: writes a carve
// test image (carveimage.h) and prints how many thumbnails, entries and
// false signatures it planted, for the timing runs; OUTPUT.pictures lists
// the offset and size of each whole picture laid in one run of bytes, a
// line each, so that what a carver recovers can be told by its bytes.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "carveimage.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: make_carve_image OUTPUT DATA_DIR NOISE_MIB COPIES [SEED [FALSE]]\n");
    return 2;
  }
  carveimage::Options options;
  options.dataDir = argv[2];
  options.noiseBytes = std::strtoull(argv[3], nullptr, 10) << 20;
  options.copies = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  if (argc > 5) options.seed = std::strtoull(argv[5], nullptr, 10);
  // False signatures of each kind a copy.
  if (argc > 6) options.falseSignatures = static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10));
  try {
    const carveimage::Planted planted = carveimage::write(argv[1], options);
    std::FILE* list = std::fopen((std::string(argv[1]) + ".pictures").c_str(), "w");
    if (list == nullptr) throw std::runtime_error("cannot write the list of pictures");
    for (const carveimage::Picture& picture : planted.pictures) {
      std::fprintf(list, "%llu %llu\n", static_cast<unsigned long long>(picture.offset),
                   static_cast<unsigned long long>(picture.size));
    }
    std::fclose(list);
    uint64_t pictures = 0;
    for (const carveimage::Entry& entry : planted.entries) pictures += entry.picture;
    std::printf("size %llu thumbnails %llu entries %zu entry_pictures %llu compounds %zu fragments %zu false %llu\n",
                static_cast<unsigned long long>(planted.size), static_cast<unsigned long long>(planted.thumbnails),
                planted.entries.size(), static_cast<unsigned long long>(pictures), planted.compounds.size(),
                planted.fragments.size(), static_cast<unsigned long long>(planted.falseSignatures));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "make_carve_image: %s\n", failure.what());
    return 1;
  }
  return 0;
}
