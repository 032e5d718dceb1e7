// png_choices [--rounds N] [--max-pictures N] [--only FAMILY,...] [--levels A-B] PNG|DIR...
//
// Decodes each picture once (a folder: every .png below it), then encodes all
// of them to memory with every encoder, level and filter this build can
// write PNG with, and prints each one's time and bytes against the
// reference (what tdb wrote before: zlib level 3 with Paeth on every row
// through libspng on Linux, stb_image_write on Windows) and the raw pixels.
// Rounds are interleaved, each encoder once a round, best time kept, so that
// a busy machine slows every row alike. A row marked `*` is on the frontier:
// no other row is as fast and as small with one of the two strictly better.
// Built on both targets; under wine it measures the Windows writers. tdb's
// rows name what each level writes: the filter, then on Linux the
// compressor (d: libdeflate, z: zlib through libspng) and its level.
#include "png_choices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Options {
  int rounds = 3;
  size_t maxPictures = 0;
  std::vector<std::string> only;
  int lowestLevel = 0;
  int highestLevel = 99;
  std::vector<std::string> inputs;
};

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool hasValue = i + 1 < argc;
    if (word == "--rounds" && hasValue) {
      options.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (word == "--max-pictures" && hasValue) {
      options.maxPictures = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (word == "--only" && hasValue) {
      options.only = split(argv[++i]);
    } else if (word == "--levels" && hasValue) {
      const std::string range = argv[++i];
      const size_t dash = range.find('-');
      options.lowestLevel = std::atoi(range.c_str());
      options.highestLevel = dash == std::string::npos ? options.lowestLevel : std::atoi(range.c_str() + dash + 1);
    } else if (word.rfind("--", 0) == 0) {
      return false;
    } else {
      options.inputs.push_back(word);
    }
  }
  return !options.inputs.empty();
}

std::vector<std::string> pngFiles(const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const std::string& input : inputs) {
    std::error_code failed;
    if (!fs::is_directory(input, failed)) {
      files.push_back(input);
      continue;
    }
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(input, failed)) {
      if (entry.is_regular_file() && entry.path().extension() == ".png") found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

// Every step-th file, so that a sample spans the whole set.
std::vector<std::string> sample(const std::vector<std::string>& files, size_t most) {
  if (most == 0 || files.size() <= most) return files;
  std::vector<std::string> chosen;
  for (size_t i = 0; i < most; ++i) chosen.push_back(files[i * files.size() / most]);
  return chosen;
}

}  // namespace

namespace bench {

tdb::ImageView viewOf(const Picture& p) {
  tdb::ImageView image;
  image.width = p.width;
  image.height = p.height;
  image.channels = p.channels;
  const size_t rowBytes = static_cast<size_t>(p.width) * static_cast<size_t>(p.channels);
  image.row = [&p, rowBytes](int32_t r) { return p.pixels.data() + static_cast<size_t>(r) * rowBytes; };
  return image;
}

size_t encodedBytes(const std::function<bool(const tdb::PngSink&)>& encode) {
  size_t bytes = 0;
  const tdb::PngSink count = [&bytes](const uint8_t*, size_t size) {
    bytes += size;
    return true;
  };
  return encode(count) ? bytes : 0;
}

size_t tdbEncode(const Picture& p, int level) {
  std::string error;
  return encodedBytes([&](const tdb::PngSink& sink) { return tdb::encodePng(viewOf(p), level, sink, error); });
}

}  // namespace bench

namespace {

struct Measured {
  double seconds = 1e30;
  uint64_t bytes = 0;
  bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: png_choices [--rounds N] [--max-pictures N] [--only FAMILY,...] [--levels A-B] PNG|DIR...\n");
    return 2;
  }
  const std::vector<std::string> files = sample(pngFiles(options.inputs), options.maxPictures);
  std::vector<bench::Picture> pictures;
  uint64_t pixelBytes = 0;
  for (const std::string& file : files) {
    bench::Picture picture;
    if (!bench::loadPicture(file, picture)) {
      std::fprintf(stderr, "png_choices: %s is no 8-bit grey, RGB or RGBA PNG; left out\n", file.c_str());
      continue;
    }
    pixelBytes += picture.pixels.size();
    pictures.push_back(std::move(picture));
  }
  if (pictures.empty()) {
    std::fprintf(stderr, "png_choices: no picture to encode\n");
    return 2;
  }

  std::vector<bench::Encoder> all = bench::encoders();
  std::vector<bench::Encoder> encoders;
  for (bench::Encoder& e : all) {
    const bool wanted = e.reference || ((options.only.empty() || std::find(options.only.begin(), options.only.end(),
                                                                            e.family) != options.only.end()) &&
                                        e.level >= options.lowestLevel && e.level <= options.highestLevel);
    if (wanted) encoders.push_back(std::move(e));
  }
  std::vector<Measured> results(encoders.size());
  for (int round = 0; round < options.rounds; ++round) {
    for (size_t e = 0; e < encoders.size(); ++e) {
      uint64_t total = 0;
      bool failed = false;
      const auto start = std::chrono::steady_clock::now();
      for (const bench::Picture& p : pictures) {
        const size_t bytes = encoders[e].encode(p);
        failed |= bytes == 0;
        total += bytes;
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      results[e].seconds = std::min(results[e].seconds, seconds);
      results[e].bytes = total;
      results[e].failed |= failed;
    }
  }

  size_t reference = 0;
  for (size_t e = 0; e < encoders.size(); ++e) {
    if (encoders[e].reference) reference = e;
  }
  const Measured& ref = results[reference];
  const auto onFrontier = [&](size_t e) {
    for (size_t o = 0; o < encoders.size(); ++o) {
      if (o == e || results[o].failed) continue;
      const bool asGood = results[o].seconds <= results[e].seconds && results[o].bytes <= results[e].bytes;
      const bool better = results[o].seconds < results[e].seconds || results[o].bytes < results[e].bytes;
      if (asGood && better) return false;
    }
    return true;
  };
  std::printf("%zu pictures, %.1f MB of pixels, best of %d interleaved rounds\n", pictures.size(), pixelBytes / 1e6,
              options.rounds);
  std::printf("reference: %s level %d %s, %.1f ms, %llu bytes (%.3f of the pixels)\n",
              encoders[reference].family.c_str(), encoders[reference].level, encoders[reference].filter.c_str(),
              ref.seconds * 1e3, static_cast<unsigned long long>(ref.bytes),
              static_cast<double>(ref.bytes) / static_cast<double>(pixelBytes));
  std::printf("   encoder     level  filter           ms  time/ref  bytes/raw  bytes/ref\n");
  size_t fastestNoLarger = reference;
  for (size_t e = 0; e < encoders.size(); ++e) {
    const Measured& m = results[e];
    if (m.failed) {
      std::printf("   %-10s  %5d  %-13s  failed\n", encoders[e].family.c_str(), encoders[e].level,
                  encoders[e].filter.c_str());
      continue;
    }
    std::printf(" %c %-10s  %5d  %-13s %7.1f  %8.2f  %9.3f  %9.3f\n", onFrontier(e) ? '*' : ' ',
                encoders[e].family.c_str(), encoders[e].level, encoders[e].filter.c_str(), m.seconds * 1e3,
                m.seconds / ref.seconds, static_cast<double>(m.bytes) / static_cast<double>(pixelBytes),
                static_cast<double>(m.bytes) / static_cast<double>(ref.bytes));
    if (encoders[e].family != "tdb" && m.bytes <= ref.bytes && m.seconds < results[fastestNoLarger].seconds) {
      fastestNoLarger = e;
    }
  }
  std::printf("fastest at no more bytes than the reference: %s level %d %s, %.2f of its time, %.3f of its bytes\n",
              encoders[fastestNoLarger].family.c_str(), encoders[fastestNoLarger].level,
              encoders[fastestNoLarger].filter.c_str(), results[fastestNoLarger].seconds / ref.seconds,
              static_cast<double>(results[fastestNoLarger].bytes) / static_cast<double>(ref.bytes));
  return 0;
}
