// tdb verify: every checksum and every stated size a database keeps, checked
// against its bytes; one line per finding and a summary per file.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "arguments.h"
#include "commandline.h"
#include "indexcheck.h"
#include "indextext.h"
#include "pagetext.h"
#include "provenance.h"
#include "commands/options.h"
#include "commands/table.h"
#include "containerkind.h"
#include "exitcodes.h"
#include "failuretext.h"
#include "output.h"
#include "outputnames.h"
#include "pagerecords.h"
#include "safetext.h"

namespace tdb {
namespace {

struct Findings {
  std::vector<std::string> lines;  // problems
  std::vector<std::string> notes;  // what is so in real files and no damage
  size_t checked = 0;
};

std::string entryName(const PageRecord& entry, size_t page) {
  std::string text = page != 0 ? "page " + std::to_string(page) + " (entry" : "entry";
  text += " at offset " + std::to_string(entry.offset) + ", hash " + hexDigits(entry.hash) + (page != 0 ? ")" : "");
  return text;
}

// "checksum stored S, computed C".
std::string mismatch(const StoredChecksum& checksum) {
  return "checksum stored " + hexDigits(checksum.stored) + ", computed " + hexDigits(checksum.computed);
}

// An entry's checksums and where its payload lies.
void checkEntry(const PageRecord& entry, const std::string& where, Findings& findings) {
  ++findings.checked;
  if (!entry.headerChecksum.ok()) findings.lines.push_back(where + ": header " + mismatch(entry.headerChecksum));
  if (!entry.payloadInside) {
    findings.lines.push_back(where + ": its payload of " + std::to_string(entry.storedSize) +
                             " bytes does not lie inside the entry and the file");
  } else if (!entry.dataChecksum.ok()) {
    findings.lines.push_back(where + ": data " + mismatch(entry.dataChecksum));
  }
}

// Where the walk stopped short of the first free byte or the file's end,
// and what it left unread.
void checkWalk(const FileRecords& records, Findings& findings) {
  const CacheWalk& walk = records.walk;
  if (walk.firstEntry > walk.fileSize) {
    findings.lines.push_back("its first entry's offset " + std::to_string(walk.firstEntry) +
                             " lies past the end of the file (" + std::to_string(walk.fileSize) + " bytes)");
  }
  if (!walk.brokeOff()) return;
  const bool toFirstFree = walk.expectedEnd == walk.firstFree;
  findings.lines.push_back("the walk of its entries breaks off at offset " + std::to_string(walk.end) + ", before " +
                           (toFirstFree ? "the first free byte at " + std::to_string(walk.firstFree)
                                        : "the end of the file at " + std::to_string(walk.fileSize)) +
                           ": " + std::to_string(walk.expectedEnd - walk.end) + " bytes after it are read by no walk");
}

void checkCache(const FileRecords& records, Findings& findings) {
  size_t page = 0;  // pages found so far: records.pages lists their entries in file order
  for (size_t i = 0; i < records.entries.size(); ++i) {
    const PageRecord& entry = records.entries[i];
    const bool isPage = page < records.pages.size() && records.pages[page] == i;
    if (isPage) ++page;
    checkEntry(entry, entryName(entry, isPage ? page : 0), findings);
  }
  checkWalk(records, findings);
  for (const PageRecord& entry : records.recovered) {
    const std::string where = entryName(entry, 0);
    findings.lines.push_back(where + ": no walk of the file reaches it; recovered by its header checksum (payload " +
                             payloadFormatName(entry.payload) + ", " + std::to_string(entry.storedSize) + " bytes)");
    checkEntry(entry, where, findings);
  }
}

std::string streamWhere(const PageRecord& element) {
  return element.page != 0 ? "page " + std::to_string(element.page) + " (stream " + element.stream + ")"
                           : "stream " + element.stream;
}

// True for an all-digit name that ends in 0: it reads as a thumbnail index
// only with its zeros dropped ("10" and "100" as 1).
bool endsInDroppedZero(const std::string& name) {
  if (name.size() < 2 || name.back() != '0') return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Elements that share a name, exactly or ignoring case: a reader that opens
// by name gets one of them whichever was meant.
void checkNames(const FileRecords& records, Findings& findings) {
  std::map<std::string, std::vector<std::string>> byFolded;
  for (const PageRecord& element : records.entries) byFolded[caseFolded(element.stream)].push_back(element.stream);
  for (const auto& [folded, names] : byFolded) {
    if (names.size() < 2) continue;
    const bool allSame = std::all_of(names.begin(), names.end(), [&](const std::string& n) { return n == names[0]; });
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    findings.lines.push_back(std::to_string(names.size()) + " elements are named " +
                             (allSame ? names[0] : list + " (equal ignoring case)") +
                             ": opened by name, one of them stands for all");
  }
}

// The names of a Thumbs.db's streams and Catalog against its folder. When
// none of them is there, the folder is not the one the file was made in (or
// every picture is gone): one note says so rather than one per stream.
void checkFolderNames(const FileRecords& records, Findings& findings) {
  std::vector<std::string> missing;
  size_t checked = 0;
  for (const PageRecord& element : records.entries) {
    const PageOrigin& origin = element.origin;
    if (!origin.namesChecked) continue;
    ++checked;
    if (origin.present) continue;
    const std::string where = "stream " + element.stream + (element.page != 0 ? ", page " + std::to_string(element.page) : "");
    missing.push_back(where + (element.inCatalog ? " (" + element.original + "): " + missingFromFolder
                                                 : std::string(": no file of the folder hashes to its id")));
  }
  if (missing.empty()) return;
  if (missing.size() == checked && checked > 1) {
    findings.notes.push_back("none of the " + std::to_string(checked) +
                             " names of its streams is in the folder: it is not the folder the file was made in, or "
                             "every picture is gone");
    return;
  }
  findings.notes.insert(findings.notes.end(), missing.begin(), missing.end());
}

// A type-1 stream's XP header and its second header's picture size, against
// the stream and the JPEG's frame.
void checkType1(const thumbstream::Type1Frame& type1, const std::string& where, Findings& findings) {
  if (!type1.xpHeaderFits) {
    findings.lines.push_back(where + ": its XP header does not state the stream's size less 12 bytes");
  }
  if (!type1.frameFits) {
    findings.lines.push_back(where + ": its JPEG is not a frame of four components without tables");
  } else if (type1.statedWidth != type1.frameWidth || type1.statedHeight != type1.frameHeight) {
    findings.lines.push_back(where + ": its second header states " + std::to_string(type1.statedWidth) + " x " +
                             std::to_string(type1.statedHeight) + ", its JPEG's frame " +
                             std::to_string(type1.frameWidth) + " x " + std::to_string(type1.frameHeight));
  }
}

void checkCompound(const FileRecords& records, Findings& findings) {
  bool hasIndexedStream = false;
  for (const PageRecord& element : records.entries) {
    if (element.isStream && !element.holdsAllBytes) {
      findings.lines.push_back(streamWhere(element) + ": its " + std::to_string(element.streamSize) +
                               " bytes are not all in the file (its chain runs past the end, or the file is cut short)");
    }
    if (element.isStream && element.page == 0 && element.payload != PayloadFormat::none) {
      findings.lines.push_back(streamWhere(element) + ": it holds a " + payloadFormatName(element.payload) +
                               " picture that no page shows");
    }
    if (!element.isStream || element.style == StreamStyle::none) continue;
    ++findings.checked;
    // XP and type-1 streams are named by their thumbnail's index, which the
    // Catalog's records name.
    const bool namedByCatalog = element.style == StreamStyle::xp || element.style == StreamStyle::type1;
    hasIndexedStream |= namedByCatalog;
    const std::string where = streamWhere(element);
    if (!element.statedSizeFits) {
      const uint64_t header = element.headerSize;
      findings.lines.push_back(where + ": its header states " + std::to_string(element.storedSize) +
                               " bytes, the stream holds " +
                               std::to_string(element.streamSize >= header ? element.streamSize - header : 0) +
                               " after its header");
    }
    if (element.style == StreamStyle::type1) checkType1(element.type1, where, findings);
    if (element.inCatalog && element.originalCut) {
      findings.lines.push_back(where + ": its Catalog record stores more after the name's terminator (" +
                               element.original + ")");
    }
    if (namedByCatalog && endsInDroppedZero(element.stream)) {
      findings.lines.push_back(where + ": its name is no thumbnail index's digits reversed (it ends in 0), so no "
                                       "Catalog record names it");
    } else if (records.hasCatalog && namedByCatalog && !element.inCatalog) {
      findings.lines.push_back(where + ": no Catalog record names it");
    }
  }
  if (hasIndexedStream && !records.hasCatalog) {
    findings.lines.push_back("it has no Catalog: the original names and times of its thumbnails are missing");
  }
  checkNames(records, findings);
  checkFolderNames(records, findings);
  if (records.catalogDamaged) findings.lines.push_back("the Catalog is damaged; its records after the damage are lost");
  // Windows drops a thumbnail and keeps its Catalog record: a removed
  // picture, which real files hold many of, not damage.
  for (const OrphanRecord& orphan : records.orphans) {
    findings.notes.push_back("Catalog record of thumbnail " + std::to_string(orphan.thumbnailIndex) + " (" +
                             orphan.original + ", " + orphan.modified + "): removed, no stream holds it" +
                             (orphan.originalCut ? "; it stores more after the name's terminator" : "") +
                             (orphan.namesChecked && !orphan.present ? std::string("; ") + missingFromFolder : ""));
  }
  if (records.orphansNotKept != 0) {
    findings.notes.push_back("and " + std::to_string(records.orphansNotKept) +
                             " more Catalog records of removed pictures that no stream holds");
  }
}

// "N problems" and, when there are any, ", K notes".
std::string findingCounts(size_t problems, size_t notes) {
  std::string text = std::to_string(problems) + " problem" + (problems == 1 ? "" : "s");
  if (notes != 0) text += ", " + std::to_string(notes) + " note" + (notes == 1 ? "" : "s");
  return text;
}

// A finding quotes names from the file (and from its folder, its index and
// the caches beside it): each is shown as a terminal may.
void printFindings(const std::string& shown, const Findings& findings) {
  for (const std::string& line : findings.lines) printOut("%s: %s\n", shown.c_str(), terminalText(line).c_str());
  for (const std::string& note : findings.notes) {
    printOut("%s: note: %s\n", shown.c_str(), terminalText(note).c_str());
  }
}

// The index against the caches of its folder; false when anything is wrong.
bool verifyIndex(const std::string& path, const IndexFile& index) {
  const std::string shown = displayName(path);
  if (index.release.empty() || index.status != STATUS_OK) {
    printOut("%s: cannot be read whole: %s\n", shown.c_str(), terminalText(indexFailure(index)).c_str());
    if (index.release.empty()) return false;
  }
  const IndexFindings checked = checkIndexAgainstCaches(path, index);
  Findings findings;
  findings.lines = checked.problems;
  findings.notes = checked.notes;
  printFindings(shown, findings);
  printOut("%s: %zu index record%s checked against the caches, %s\n", shown.c_str(), checked.checked,
           checked.checked == 1 ? "" : "s", findingCounts(findings.lines.size(), findings.notes.size()).c_str());
  return findings.lines.empty() && index.status == STATUS_OK;
}

struct VerifyOptions {
  FileArguments files;
  ProvenanceOptions origins;
};

void addVerifyOptions(CLI::App& command, VerifyOptions& options, int32_t) {
  addFileArguments(command, options.files);
  addFolderSearch(command, options.files);
  addProvenanceOptions(command, options.origins);
}

// 0 when every file was read and nothing is wrong in any, 1 otherwise. The
// records are read beside the filter, through the kernel's file services,
// which serve standard input too once the host has redirected it.
int runVerify(const Host&, const VerifyOptions& options) {
  Provenance provenance;
  if (!provenance.prepare(options.origins, options.files)) return exitFileFailed;
  bool allGood = true;
  // Each index once, after the files: those given and those beside a cache.
  std::vector<std::string> indexes;
  const auto checkIndex = [&indexes](const std::string& path) {
    if (std::find(indexes.begin(), indexes.end(), path) == indexes.end()) indexes.push_back(path);
  };
  for (const std::string& argument : options.files.files) {
    const std::string shown = displayName(argument);
    if (provenance.indexes().count(argument) != 0) {
      checkIndex(argument);
      continue;
    }
    std::string error;
    const ContainerKind kind = containerKindOf(hostNameOf(argument), error);
    if (kind.format == 0) {
      reportError(argument, error);
      allGood = false;
      continue;
    }
    FileRecords records = readFileRecords(hostNameOf(argument), kind.format);
    provenance.annotate(argument, records);
    if (records.isCache && provenance.indexBeside(argument) != nullptr) {
      checkIndex(utf8Of(pathFromUtf8(folderOf(argument)) / indexFileName));
    }
    Findings findings;
    if (records.status != STATUS_OK) {
      findings.lines.push_back("cannot be read whole: " + describeStatus(records.status));
    }
    if (records.isCache) {
      checkCache(records, findings);
    } else {
      checkCompound(records, findings);
    }
    printFindings(shown, findings);
    const char* what = records.isCache ? "entr" : "stream";
    const char* plural = records.isCache ? (findings.checked == 1 ? "y" : "ies") : (findings.checked == 1 ? "" : "s");
    printOut("%s: %zu %s%s checked, %s\n", shown.c_str(), findings.checked, what, plural,
             findingCounts(findings.lines.size(), findings.notes.size()).c_str());
    allGood &= findings.lines.empty();
  }
  for (const std::string& path : indexes) {
    const auto index = provenance.indexes().find(path);
    if (index != provenance.indexes().end()) allGood &= verifyIndex(path, index->second);
  }
  return allGood ? exitOk : exitFileFailed;
}

}  // namespace

std::unique_ptr<Command> makeVerifyCommand() {
  return std::make_unique<FileCommand<VerifyOptions>>(addVerifyOptions, runVerify);
}

}  // namespace tdb
