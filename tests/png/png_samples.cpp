// png_samples OUTDIR: writes every picture of pngcases.h at each of its
// levels with this build's PNG writer, as OUTDIR/<case>-<level>.png. The
// cross-check of the two builds runs the Windows one under wine and decodes
// its files beside the Linux writer's.
#include <cstdio>
#include <filesystem>
#include <string>

#include "pngcases.h"
#include "pngwriter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: png_samples OUTDIR\n");
    return 2;
  }
  // The files are created as tdb creates them, in an output folder.
  tdb::OutputFolder out;
  if (!out.open(argv[1])) return 1;
  int failed = 0;
  for (const pngtest::Case& c : pngtest::cases()) {
    const std::vector<uint8_t> pixels = pngtest::pixelsOf(c);
    for (int32_t level : pngtest::levelsFor(c)) {
      tdb::setPngLevel(level);
      std::string error;
      tdb::OutputFile file;
      if (!out.create(pngtest::sampleName(c, level), true, file, error) ||
          !tdb::writePng(file, pngtest::viewOf(c, pixels), error)) {
        std::fprintf(stderr, "png_samples: %s\n", error.c_str());
        ++failed;
      }
    }
  }
  return failed == 0 ? 0 : 1;
}
