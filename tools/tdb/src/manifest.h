// The record of a run that writes files (extract, report, sheet):
// manifest.json and manifest.csv beside what it wrote, with the tool's
// version, the command line and the run's start and end (UTC); each source
// database's path, size, times, SHA-256 and MD5; and each file written, with
// its SHA-256 and the page or entry it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "pagerecords.h"
#include "sourcefacts.h"

namespace tdb {

class OutputFolder;

// A file the run wrote, or one picture of a sheet.
struct WrittenFile {
  std::string name;    // below the output folder, "/" between folders
  std::string sha256;  // of the file's bytes as written
  size_t source = 0;   // among the run's sources
  bool hasSource = false;
  int32_t page = 0;                    // 0: no page (a recovered entry, the report's own pages)
  const PageRecord* record = nullptr;  // the page's or entry's record, when the records hold one
  // Of a find carved from an image, which no record describes: where it
  // lies in the image, its id (empty: none) and its checksums' state.
  uint64_t offset = UINT64_MAX;
  std::string id = {};
  std::string checksums = {};
  std::string stream = {};  // a carved compound file's stream the file holds the picture of
};

inline constexpr const char* manifestJsonName = "manifest.json";
inline constexpr const char* manifestCsvName = "manifest.csv";

class RunManifest {
 public:
  RunManifest();  // the run starts now
  ~RunManifest();
  RunManifest(const RunManifest&) = delete;
  RunManifest& operator=(const RunManifest&) = delete;

  // The run's sources, in order: their facts and digests are read by up to
  // `jobs` threads of their own while the run goes on, each file once.
  void addSources(const std::vector<std::string>& arguments, int32_t jobs);
  const std::vector<std::string>& sources() const { return sources_; }
  // Waits for the sources' facts.
  const std::vector<SourceFacts>& facts() const;

  void add(WrittenFile file) { written_.push_back(std::move(file)); }
  uint64_t started() const { return started_; }

  // The documents, the run ending now.
  std::string json() const;
  std::string csv() const;

  // Writes both into `folder`, each whole or not at all. False with the
  // reason in `error`.
  [[nodiscard]] bool write(const OutputFolder& folder, bool replace, std::string& error);

 private:
  uint64_t started_;
  mutable uint64_t ended_ = 0;
  std::vector<std::string> sources_;
  std::vector<SourceFacts> facts_;
  mutable std::vector<std::thread> readers_;  // of the sources' facts, until they are done
  std::vector<WrittenFile> written_;
};

// The command line as one text, words with a space or a quote in quotes.
std::string commandText();

// The state of a record's checksums: "ok", "header bad", "data bad",
// "both bad", or "none" for a stream of a compound file, which keeps none.
std::string checksumState(const PageRecord& record);

}  // namespace tdb
