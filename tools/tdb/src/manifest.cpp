/*
 * Gathers what a run read and wrote and renders it as a JSON and a CSV document. Threads started
 * by addSources fill one slot of facts_ per source while the run goes on; facts() joins them, and
 * both renderers reach the slots through it, so neither sees a half-filled one. write() sets the
 * end time once before rendering, which makes the two documents agree on it.
 */
#include "manifest.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

#include "commandline.h"
#include "filetimetext.h"
#include "outputfolder.h"
#include "pagetext.h"

namespace tdb {
namespace {

template <typename... Cells>
std::string csvLineOf(const Cells&... cells) {
  // Cells are matched to columns by position alone and nothing checks their number, so a new
  // column needs a cell in every row that csv() builds.
  return csvLine(std::initializer_list<std::string>{std::string(cells)...});
}

// Where a written file's page or entry lies in its source.
std::string entryOffset(const WrittenFile& file) {
  // A record, when there is one, decides alone; file.offset counts only without it. UINT64_MAX
  // marks "no offset", since 0 is a valid one.
  if (file.record != nullptr) return file.record->isCacheEntry ? std::to_string(file.record->offset) : std::string();
  return file.offset != UINT64_MAX ? std::to_string(file.offset) : std::string();
}

std::string streamOf(const PageRecord* record) {
  return record != nullptr && record->isElement ? record->stream : std::string();
}

std::string idOf(const PageRecord* record) {
  return record != nullptr && record->isCacheEntry ? hexDigits(record->hash) : std::string();
}

}  // namespace

std::string commandText() {
  std::string text;
  for (const std::string& word : commandWords()) {
    if (!text.empty()) text += ' ';
    // An empty word is quoted too, or it would vanish from the line. The words tdb, my dir and an
    // empty one become: tdb "my dir" "".
    if (!word.empty() && word.find_first_of(" \t\"'\\") == std::string::npos) {
      text += word;
      continue;
    }
    text += '"';
    for (const char c : word) {
      // Inside quotes a backslash is doubled and a quote gets one before it, so a quote within a
      // word cannot be taken for its end.
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text;
}

std::string checksumState(const PageRecord& record) {
  if (!record.isCacheEntry) return "none";
  const bool header = record.headerChecksum.ok();
  const bool data = record.dataChecksum.ok();
  if (header && data) return "ok";
  if (!header && !data) return "both bad";
  // Exactly one of the two failed by now, so a good header means the data is bad.
  return header ? "data bad" : "header bad";
}

RunManifest::RunManifest() : started_(filetimeNow()) {}

// The readers use this object's vectors, and destroying a thread that is still joinable ends the
// process, so they are joined first.
RunManifest::~RunManifest() { (void)facts(); }

void RunManifest::addSources(const std::vector<std::string>& arguments, int32_t jobs) {
  // Both vectors get their final size before a reader starts. The threads index them without a
  // lock, so neither may be resized while one runs.
  sources_ = arguments;
  facts_.assign(arguments.size(), SourceFacts());
  // Each reader takes the next source not taken; each fact is written by one.
  auto next = std::make_shared<std::atomic<size_t>>(0);
  // There are never more readers than sources, and a `jobs` of 0 or less still gives one: 3
  // sources with 8 jobs start 3 threads, no sources start none.
  const size_t readers = std::min(arguments.size(), static_cast<size_t>(std::max(jobs, 1)));
  for (size_t r = 0; r < readers; ++r) {
    readers_.emplace_back([this, next] {
      // The counter hands out each index once. With 3 sources and 2 readers, 0 and 1 go first,
      // whoever is done sooner takes 2, and the draws of 3 and 4 end both loops. It is shared by
      // pointer because the threads outlive addSources.
      for (size_t i = (*next)++; i < sources_.size(); i = (*next)++) facts_[i] = sourceFactsOf(sources_[i], true, true);
    });
  }
}

const std::vector<SourceFacts>& RunManifest::facts() const {
  // A joined thread is no longer joinable, so later calls return at once. Joining is not
  // synchronized: call this from one thread at a time.
  for (std::thread& reader : readers_) {
    if (reader.joinable()) reader.join();
  }
  return facts_;
}

std::string RunManifest::json() const {
  // 0 means no end was set yet. The first document rendered fixes it and later ones keep it,
  // unless write() sets it anew.
  if (ended_ == 0) ended_ = filetimeNow();
  nlohmann::ordered_json document;
  document["tool"] = "tdb";
  document["version"] = TDB_VERSION;
  nlohmann::ordered_json words = nlohmann::ordered_json::array();
  for (const std::string& word : commandWords()) words.push_back(word);
  document["command"] = std::move(words);
  document["started"] = preciseUtcText(started_);
  document["ended"] = preciseUtcText(ended_);
  nlohmann::ordered_json sources = nlohmann::ordered_json::array();
  for (size_t i = 0; i < sources_.size(); ++i) {
    const SourceFacts& facts = this->facts()[i];
    nlohmann::ordered_json source = fileJson(sources_[i]);
    if (facts.known) {
      source["size"] = facts.size;
      source["modified"] = preciseUtcTextOrEmpty(facts.modified);
      source["created"] = preciseUtcTextOrEmpty(facts.created);
      source["accessed"] = preciseUtcTextOrEmpty(facts.accessed);
      source["sha256"] = facts.sha256;
      source["md5"] = facts.md5;
    } else {
      source["error"] = facts.error;
    }
    sources.push_back(std::move(source));
  }
  document["sources"] = std::move(sources);
  nlohmann::ordered_json written = nlohmann::ordered_json::array();
  for (const WrittenFile& file : written_) {
    nlohmann::ordered_json entry;
    entry["name"] = file.name;
    entry["sha256"] = file.sha256;
    // file.source means something only with hasSource; its default of 0 would otherwise credit the
    // file to the first source.
    if (file.hasSource) {
      nlohmann::ordered_json source = fileJson(sources_[file.source]);
      entry["source"] = source["file"];
      if (source.contains("fileBytes")) entry["sourceBytes"] = source["fileBytes"];
    }
    if (file.page != 0) entry["page"] = file.page;
    // A record outranks the fields carried by the file itself. With neither a record nor an
    // offset, the entry gets no checksums at all.
    if (const PageRecord* record = file.record) {
      if (record->isCacheEntry) {
        entry["entryOffset"] = record->offset;
        entry["id"] = idOf(record);
      }
      if (record->isElement) entry["stream"] = record->stream;
      if (record->recovered) entry["recovered"] = true;
      entry["checksums"] = checksumState(*record);
    } else if (file.offset != UINT64_MAX) {
      entry["entryOffset"] = file.offset;
      if (!file.id.empty()) entry["id"] = file.id;
      if (!file.stream.empty()) entry["stream"] = file.stream;
      entry["checksums"] = file.checksums;
    }
    written.push_back(std::move(entry));
  }
  document["written"] = std::move(written);
  // Names that are no UTF-8 have their bytes beside them; replace is the
  // last guard all the same.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string RunManifest::csv() const {
  if (ended_ == 0) ended_ = filetimeNow();
  std::string text = csvLineOf("kind", "path", "size", "modified", "created", "accessed", "sha256", "md5", "source",
                               "page", "entryOffset", "stream", "id", "checksums", "error", "version", "started", "ended");
  // The run's row: its command line as its path.
  text += csvLineOf("run", commandText(), "", "", "", "", "", "", "", "", "", "", "", "", "", TDB_VERSION,
                    preciseUtcText(started_), preciseUtcText(ended_));
  for (size_t i = 0; i < sources_.size(); ++i) {
    const SourceFacts& f = facts()[i];
    // The size cell stays empty when the facts are not known, so that an unread source does not
    // look like a file of 0 bytes.
    text += csvLineOf("source", fileJson(sources_[i])["file"].get<std::string>(), f.known ? std::to_string(f.size) : "",
                      preciseUtcTextOrEmpty(f.modified), preciseUtcTextOrEmpty(f.created),
                      preciseUtcTextOrEmpty(f.accessed), f.sha256, f.md5, "", "", "", "", "", "", f.error, "", "", "");
  }
  for (const WrittenFile& file : written_) {
    const PageRecord* record = file.record;
    text += csvLineOf("written", file.name, "", "", "", "", file.sha256, "",
                      file.hasSource ? fileJson(sources_[file.source])["file"].get<std::string>() : "",
                      file.page != 0 ? std::to_string(file.page) : "", entryOffset(file),
                      record != nullptr ? streamOf(record) : file.stream, record != nullptr ? idOf(record) : file.id,
                      record != nullptr ? checksumState(*record) : file.checksums, "", "", "", "");
  }
  return text;
}

bool RunManifest::write(const OutputFolder& folder, bool replace, std::string& error) {
  ended_ = filetimeNow();
  // The CSV is tried only once the JSON is written, and a failure there does not take the JSON
  // back. Rendering waits for any reader still running.
  return folder.writeFileWhole(manifestJsonName, replace, json(), error) &&
         folder.writeFileWhole(manifestCsvName, replace, csv(), error);
}

}  // namespace tdb
