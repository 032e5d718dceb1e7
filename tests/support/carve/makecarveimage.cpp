// make_carve_image OUTPUT DATA_DIR NOISE_MIB COPIES [SEED]: writes a carve
// test image (carveimage.h) and prints how many thumbnails, entries and
// false signatures it planted, for the timing runs.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "carveimage.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: make_carve_image OUTPUT DATA_DIR NOISE_MIB COPIES [SEED]\n");
    return 2;
  }
  carveimage::Options options;
  options.dataDir = argv[2];
  options.noiseBytes = std::strtoull(argv[3], nullptr, 10) << 20;
  options.copies = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  if (argc > 5) options.seed = std::strtoull(argv[5], nullptr, 10);
  try {
    const carveimage::Planted planted = carveimage::write(argv[1], options);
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
