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

// The file's page count in the manifest, or -1 when it is not listed.
inline int64_t manifestPages(const std::filesystem::path& corpus, const std::string& file) {
  const nlohmann::json manifest = loadManifest(corpus);
  if (!manifest.is_object() || !manifest.contains(file)) return -1;
  return manifest[file].value("pages", int64_t{-1});
}

}  // namespace tdbtest
