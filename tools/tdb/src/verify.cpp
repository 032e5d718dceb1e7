/*
 * Checks each named file and prints what is wrong with it. runVerify() finds the container's kind,
 * reads its records, and passes them to checkCache() or checkCompound(), which compare values
 * already held in the records and add a line to a Findings for every mismatch. The lines are then
 * printed with a summary, and a single finding in any file makes the exit code a failure.
 */
#include "verify.h"

#include <cstdio>

#include "arguments.h"
#include "commands.h"
#include "containerkind.h"
#include "output.h"
#include "pagerecords.h"
#include "statustext.h"

namespace tdb {
namespace {

// `checked` counts entries or streams, `lines` counts problems; one entry can add several lines,
// and some lines concern the file as a whole.
struct Findings {
  std::vector<std::string> lines;
  size_t checked = 0;
};

// Page 0 means the entry is not a page, since pages count from 1; the text then starts with
// "entry" and has no parentheses.
std::string entryName(const PageRecord& entry, size_t page) {
  std::string text = page != 0 ? "page " + std::to_string(page) + " (entry" : "entry";
  text += " at offset " + std::to_string(entry.offset) + ", hash " + entry.hash + (page != 0 ? ")" : "");
  return text;
}

void checkCache(const FileRecords& records, Findings& findings) {
  size_t page = 0;  // pages found so far: records.pages lists their entries in file order
  for (size_t i = 0; i < records.entries.size(); ++i) {
    const PageRecord& entry = records.entries[i];
    ++findings.checked;
    // A single forward walk is enough because the page list ascends: with pages {0, 2}, entry 0 is
    // page 1, entry 1 is no page and entry 2 is page 2.
    const bool isPage = page < records.pages.size() && records.pages[page] == i;
    if (isPage) ++page;
    const std::string where = entryName(entry, isPage ? page : 0);
    if (!entry.headerChecksum.ok) {
      findings.lines.push_back(where + ": header checksum stored " + entry.headerChecksum.stored + ", computed " +
                               entry.headerChecksum.computed);
    }
    // The data checksum is compared only when the payload lies inside; the header checksum above
    // is judged either way, so one entry can fail both tests.
    if (!entry.payloadInside) {
      findings.lines.push_back(where + ": its payload of " + std::to_string(entry.storedSize) +
                               " bytes does not lie inside the entry and the file");
    } else if (!entry.dataChecksum.ok) {
      findings.lines.push_back(where + ": data checksum stored " + entry.dataChecksum.stored + ", computed " +
                               entry.dataChecksum.computed);
    }
  }
}

// A type-1 stream's XP header and its second header's picture size, against
// the stream and the JPEG's frame.
void checkType1(const PageRecord& element, const std::string& where, Findings& findings) {
  if (!element.xpHeaderFits) {
    findings.lines.push_back(where + ": its XP header does not state the stream's size less 12 bytes");
  }
  // The frame's width and height are compared only when the frame has the expected form.
  if (!element.frameFits) {
    findings.lines.push_back(where + ": its JPEG is not a frame of four components without tables");
  } else if (element.statedWidth != element.frameWidth || element.statedHeight != element.frameHeight) {
    findings.lines.push_back(where + ": its second header states " + std::to_string(element.statedWidth) + " x " +
                             std::to_string(element.statedHeight) + ", its JPEG's frame " +
                             std::to_string(element.frameWidth) + " x " + std::to_string(element.frameHeight));
  }
}

void checkCompound(const FileRecords& records, Findings& findings) {
  for (const PageRecord& element : records.entries) {
    // Storages and streams without a recognised style are neither checked nor counted.
    if (!element.isStream || element.style.empty()) continue;
    ++findings.checked;
    const std::string where =
        element.page != 0 ? "page " + std::to_string(element.page) + " (stream " + element.stream + ")"
                          : "stream " + element.stream;
    if (!element.statedSizeFits) {
      // Header bytes to take off for each style: a type1 stream of 1000 bytes holds 972 after its
      // header. A stream shorter than its header is shown as holding 0, as the unsigned
      // subtraction would wrap.
      const uint64_t header = element.style == "xp" ? 12 : element.style == "type1" ? 28 : 24;
      findings.lines.push_back(where + ": its header states " + std::to_string(element.storedSize) +
                               " bytes, the stream holds " +
                               std::to_string(element.streamSize >= header ? element.streamSize - header : 0) +
                               " after its header");
    }
    if (element.style == "type1") checkType1(element, where, findings);
    // A missing record is a finding only if the file has a Catalog at all, and only for the styles
    // xp and type1.
    if (records.hasCatalog && (element.style == "xp" || element.style == "type1") && !element.inCatalog) {
      findings.lines.push_back(where + ": no Catalog record names it");
    }
  }
  if (records.catalogDamaged) findings.lines.push_back("the Catalog is damaged; its records after the damage are lost");
  // The opposite direction: Catalog records that no stream answers to. They add findings but leave
  // `checked` as it is.
  for (const OrphanRecord& orphan : records.orphans) {
    findings.lines.push_back("Catalog record of thumbnail " + std::to_string(orphan.thumbnailIndex) + " (" +
                             orphan.original + ", " + orphan.modified + "): no stream holds it");
  }
}

}  // namespace

int runVerify(Host& host, const VerifyOptions& options) {
  (void)host;
  bool allGood = true;
  for (const std::string& argument : options.files) {
    const std::string shown = displayName(argument);
    std::string error;
    const ContainerKind kind = containerKindOf(hostNameOf(argument), error);
    // Format 0 means the kind could not be determined; the file gets no summary, the run fails,
    // and the remaining files are still verified.
    if (kind.format == 0) {
      std::fprintf(stderr, "tdb: %s: %s\n", shown.c_str(), error.c_str());
      allGood = false;
      continue;
    }
    const FileRecords records = readFileRecords(hostNameOf(argument), kind.format);
    Findings findings;
    // A failed read is itself a finding, but the records that were obtained are still checked, so
    // problems in the readable part show up as well.
    if (records.status != STATUS_OK) {
      findings.lines.push_back("cannot be read whole: " + describeStatus(records.status));
    }
    if (records.isCache) {
      checkCache(records, findings);
    } else {
      checkCompound(records, findings);
    }
    for (const std::string& line : findings.lines) printOut("%s: %s\n", shown.c_str(), line.c_str());
    const char* what = records.isCache ? "entr" : "stream";
    // The endings complete the stem above: 1 gives "entry" or "stream", any other count, 0
    // included, "entries" or "streams".
    const char* plural = records.isCache ? (findings.checked == 1 ? "y" : "ies") : (findings.checked == 1 ? "" : "s");
    printOut("%s: %zu %s%s checked, %zu problem%s\n", shown.c_str(), findings.checked, what, plural,
             findings.lines.size(), findings.lines.size() == 1 ? "" : "s");
    allGood &= findings.lines.empty();
  }
  return allGood ? exitOk : exitFileFailed;
}

}  // namespace tdb
