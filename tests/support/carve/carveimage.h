// Test-side generator of disk images for `tdb carve`: the repository's real
// caches, indexes and Thumbs.db files, and Thumbs.db files of the test
// writer, laid whole or cut into pieces at odd offsets in deterministic
// noise that holds thousands of planted false signatures ("CMMM", "IMMM",
// compound-file headers, stream headers before pictures that are none) and
// broken entry headers (a byte flipped, or cut short). It says where every
// real thing went and what a carver must find of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace carveimage {

struct Options {
  uint64_t seed = 1;
  std::filesystem::path dataDir;  // tests/data
  // Noise between the pieces, in all; the image is this plus the pieces.
  uint64_t noiseBytes = 3u << 20;
  // How many times the whole set of databases is laid down (a large image
  // for the timing runs holds many copies).
  uint32_t copies = 1;
  // False signatures of each kind planted per copy.
  uint32_t falseSignatures = 1000;
};

// An entry whose header lies whole in the image: it must be found, at its
// offset, with its id; its data checksum holds when its payload is whole.
struct Entry {
  uint64_t offset;
  uint64_t hash;
  bool payloadWhole;
  bool picture;      // it holds a picture (a stated payload)
  uint32_t version;  // its cache's, whose layout it is to be read by (20, 21 or 32)
};

// A compound file laid whole at a 512-byte boundary, and the names of its
// streams (UTF-8).
struct Compound {
  uint64_t offset;
  uint64_t size;
  std::vector<std::string> streams;
};

// A stream header of a Thumbs.db in the image: `whole` when its picture
// follows it whole (it must be found), else cut (it may be).
struct Fragment {
  uint64_t offset;
  bool whole;
};

struct Index {
  uint64_t offset;
  uint32_t records;  // used records
};

// A whole picture laid down: an entry's payload or a stream's picture.
struct Picture {
  uint64_t offset;
  uint64_t size;
};

struct Planted {
  uint64_t size = 0;
  std::vector<Entry> entries;
  std::vector<Compound> compounds;
  std::vector<Fragment> fragments;
  std::vector<Index> indexes;
  uint64_t falseSignatures = 0;
  // Pictures laid down whole: entries with a payload and thumbnail streams.
  uint64_t thumbnails = 0;
  // Where those of them lie that were laid in one run of bytes (a Thumbs.db
  // stream in sectors out of order has none).
  std::vector<Picture> pictures;
};

// Writes the image to `path` (replacing it) a piece at a time, so an image
// of any size needs no more memory than its largest piece. Throws
// std::runtime_error when a file cannot be read or written.
Planted write(const std::filesystem::path& path, const Options& options);

}  // namespace carveimage
