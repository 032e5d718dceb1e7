// Writes example thumbnail databases:
//   tdb-examples demo DIR                  the demo's set
//   tdb-examples cache FILE COUNT [SIDE]   a cache file of COUNT thumbnails
//   tdb-examples thumbs FILE COUNT [SIDE]  a Thumbs.db of COUNT thumbnails
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "cachewriter.h"
#include "examplefiles.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tdb-examples demo DIR\n"
               "       tdb-examples cache FILE COUNT [SIDE]\n"
               "       tdb-examples thumbs FILE COUNT [SIDE]\n");
  // Status 2 marks a wrong command line; a run that ends in an exception returns 1.
  return 2;
}

// Accepts the text only when strtol consumes all of it: "12x" stops at the x and an empty string
// leaves end at its start, so both fail. A number too big for long comes back as LONG_MAX, above
// the bounds main passes. value is overwritten even on failure.
bool parseCount(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  try {
    if (mode == "demo" && argc == 3) {
      const std::filesystem::path dir = argv[2];
      std::filesystem::create_directories(dir);
      for (const examples::ExampleFile& file : examples::demoSet()) {
        cachewriter::save(dir / file.name, examples::bytesOf(file));
      }
      return 0;
    }
    long count = 0;
    long side = 96;
    // The argc tests run before parseCount, so argv[3] and argv[4] are parsed only when given. A
    // demo call with extra arguments also ends here.
    if ((mode != "cache" && mode != "thumbs") || argc < 4 || argc > 5 || !parseCount(argv[3], 1, 100000, count) ||
        (argc == 5 && !parseCount(argv[4], 16, 1024, side))) {
      return usage();
    }
    const bool compound = mode == "thumbs";
    const auto thumbs = examples::manyThumbs(static_cast<uint32_t>(count), compound, static_cast<int>(side));
    // A side up to 96 gives 1, 97 to 256 gives 2, and 257 upward gives 3.
    const auto bytes = compound ? examples::thumbsDb(thumbs)
                                : examples::cacheFile(side > 256  ? 3
                                                      : side > 96 ? 2
                                                                  : 1,
                                                      thumbs);
    cachewriter::save(argv[2], bytes);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tdb-examples: %s\n", e.what());
    return 1;
  }
}
