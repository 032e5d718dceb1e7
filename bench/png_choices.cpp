// png_choices PNG...   decodes each picture once, then writes all of them to
// memory with every zlib level and filter choice the PNG writer could use,
// printing bytes and time of each against the library's default (level 6,
// adaptive filters). Measures the default of tdb's PNG writer.
#include <spng.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Picture {
  spng_ihdr header{};
  std::vector<uint8_t> pixels;
};

struct ContextFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

bool load(const char* path, Picture& out) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  Context c(spng_ctx_new(0));
  spng_set_png_file(c.get(), file);
  size_t size = 0;
  bool ok = spng_get_ihdr(c.get(), &out.header) == 0 && out.header.bit_depth == 8 &&
            spng_decoded_image_size(c.get(), SPNG_FMT_PNG, &size) == 0;
  if (ok) {
    out.pixels.resize(size);
    ok = spng_decode_image(c.get(), out.pixels.data(), size, SPNG_FMT_PNG, 0) == 0;
  }
  std::fclose(file);
  return ok;
}

size_t encode(const Picture& p, int level, int filters) {
  Context c(spng_ctx_new(SPNG_CTX_ENCODER));
  spng_set_option(c.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(c.get(), SPNG_IMG_COMPRESSION_LEVEL, level);
  spng_set_option(c.get(), SPNG_FILTER_CHOICE, filters);
  spng_ihdr h = p.header;
  spng_set_ihdr(c.get(), &h);
  if (spng_encode_image(c.get(), p.pixels.data(), p.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) return 0;
  size_t length = 0;
  int error = 0;
  void* png = spng_get_png_buffer(c.get(), &length, &error);
  std::free(png);
  return length;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Picture> pictures;
  uint64_t pixelBytes = 0;
  for (int i = 1; i < argc; ++i) {
    Picture p;
    if (load(argv[i], p)) {
      pixelBytes += p.pixels.size();
      pictures.push_back(std::move(p));
    }
  }
  if (pictures.empty()) {
    std::fprintf(stderr, "usage: png_choices PNG...\n");
    return 2;
  }
  struct Filter {
    const char* name;
    int choice;
  };
  const Filter filters[] = {{"none", SPNG_FILTER_CHOICE_NONE},
                            {"sub", SPNG_FILTER_CHOICE_SUB},
                            {"up", SPNG_FILTER_CHOICE_UP},
                            {"paeth", SPNG_FILTER_CHOICE_PAETH},
                            {"adaptive", SPNG_FILTER_CHOICE_ALL}};
  constexpr int kRounds = 5;
  auto measure = [&](int level, int choice, size_t* bytes) {
    double best = 1e30;
    for (int r = 0; r < kRounds; ++r) {
      size_t total = 0;
      const auto start = std::chrono::steady_clock::now();
      for (const Picture& p : pictures) total += encode(p, level, choice);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (seconds < best) best = seconds;
      *bytes = total;
    }
    return best;
  };
  size_t defaultBytes = 0;
  const double defaultTime = measure(6, SPNG_FILTER_CHOICE_ALL, &defaultBytes);
  std::printf("%zu pictures, %.1f MB of pixels; default (level 6, adaptive): %.1f ms, %zu bytes\n", pictures.size(),
              pixelBytes / 1e6, defaultTime * 1e3, defaultBytes);
  std::printf("level  filters    time/default  bytes/default\n");
  for (int level = 0; level <= 9; ++level) {
    for (const Filter& f : filters) {
      size_t bytes = 0;
      const double time = measure(level, f.choice, &bytes);
      std::printf("%5d  %-9s  %12.2f  %13.3f\n", level, f.name, time / defaultTime,
                  static_cast<double>(bytes) / static_cast<double>(defaultBytes));
    }
  }
  return 0;
}
