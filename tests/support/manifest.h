// The reference corpus's manifest.json: what a correct reader reports for
// each of its files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace tdbtest {

inline nlohmann::json loadManifest(const std::filesystem::path& corpus) {
  std::ifstream in(corpus / "manifest.json");
  if (!in) return nlohmann::json::object();
  return nlohmann::json::parse(in, nullptr, false);
}

// Whether a corpus file is a thumbcache_idx.db, by its first bytes ("IMMM"
// at 0 or 4): the manifest lists an index as no database (format 0), which
// tdb describes from its records.
inline bool isCacheIndexFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char bytes[8] = {};
  in.read(bytes, sizeof bytes);
  const auto at = [&](std::streamsize offset) {
    return in.gcount() >= offset + 4 && std::string(bytes + offset, 4) == "IMMM";
  };
  return at(0) || at(4);
}

// The file's page count in the manifest, or -1 when it is not listed.
inline int64_t manifestPages(const std::filesystem::path& corpus, const std::string& file) {
  const nlohmann::json manifest = loadManifest(corpus);
  if (!manifest.is_object() || !manifest.contains(file)) return -1;
  return manifest[file].value("pages", int64_t{-1});
}

}  // namespace tdbtest
