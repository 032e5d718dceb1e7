/*
 * Turns status codes and the state of a failed file into sentence fragments, and prints the
 * finished error line. openFailure examines the path through the filesystem, while failureCause
 * examines the content: it settles the container kind first, reads the records for that kind, and
 * picks its words from both. Both draw on describeStatus for general wording.
 */
#include "failuretext.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "arguments.h"
#include "commandline.h"
#include "containerkind.h"
#include "filters/tdb/common/read/cachefile.h"
#include "filters/tdb/common/read/cachelayout.h"
#include "host/hostdefs.h"
#include "safetext.h"

namespace tdb {

std::string describeStatus(int32_t status) {
  switch (status) {
    case STATUS_OK:
      return "success";
    case STATUS_NO_MEMORY:
      return "out of memory, or the file asks for more than tdb allows";
    case STATUS_ENUM_FAILED:
      return "the elements of the compound file could not be listed";
    case STATUS_READ_FAILED:
      return "a read came back short, or a thumbnail could not be decoded";
    case STATUS_BAD_NAME:
      return "the storage library rejected the file name";
    case STATUS_BAD_FORMAT:
      return "not a thumbnail database, or it holds no thumbnail tdb can read";
    case STATUS_NULL_ARGUMENT:
      return "the filter was called with an incomplete record";
    case STATUS_OPEN_FAILED:
      return "the file could not be opened";
    case STATUS_CREATE_FAILED:
      return "the file could not be created";
    case STATUS_ACCESS_DENIED:
      return "access denied, or the file is locked by another program";
    default:
      return "the filter failed";
  }
}

std::string openFailure(const std::string& argument) {
  std::string text = describeStatus(STATUS_OPEN_FAILED);
  std::error_code failed;
  if (!isStandardInput(argument)) {
    const auto state = std::filesystem::status(pathFromUtf8(argument), failed);
    // A folder is tested before the regular-file check because it would fail that one too and be
    // called a device. A regular file keeps the bare text.
    if (!std::filesystem::exists(state)) {
      text += ": no such file";
    } else if (std::filesystem::is_directory(state)) {
      text += ": it is a folder";
    } else if (!std::filesystem::is_regular_file(state)) {
      text += ": not a regular file (a FIFO, socket or device)";
    }
  }
  return text;
}

FailureCause failureCause(const std::string& argument, int32_t status) {
  FailureCause cause;
  std::string notADatabase;
  const ContainerKind kind = containerKindOf(hostNameOf(argument), notADatabase);
  // Without a known format there is nothing to read records with, so they stay
  // default-constructed.
  if (kind.format == 0) {
    cause.text = notADatabase;
    return cause;
  }
  cause.records = readFileRecords(hostNameOf(argument), kind.format);
  const FileRecords& records = cause.records;
  if (kind.format == FORMAT_TDB_CACHE) {
    // A layout whose version differs from the file's own means the version is unknown; this comes
    // first, since entries read by the wrong layout would pass for damage.
    if (cachelayout::layoutFor(kind.cacheVersion).version != kind.cacheVersion) {
      cause.text = "a thumbnail cache of a layout tdb does not know (version " + std::to_string(kind.cacheVersion) +
                   ")";
    } else if (records.status != STATUS_OK) {
      // The break is where the last readable entry ends: one at offset 1000 with size 200 gives
      // 1200. With no entries it is where the first should begin.
      uint32_t end = cachefile::kFirstEntryOffset;
      if (!records.entries.empty()) end = records.entries.back().offset + records.entries.back().entrySize;
      cause.text = "a damaged thumbnail cache: its entries break off at offset " + std::to_string(end);
    } else {
      cause.text = describeStatus(status);
    }
  } else if (records.status != STATUS_OK) {
    // Words the status of reading the records, which locates the damage, rather than the caller's
    // `status`.
    cause.text = "a damaged compound file: " + describeStatus(records.status);
  } else {
    cause.text = "a compound file that holds no thumbnail tdb can read";
  }
  return cause;
}

std::string pageFailure(int32_t page, const std::string& what) {
  return "page " + std::to_string(page) + ": " + what;
}

void reportError(const std::string& argument, const std::string& what) {
  // What went wrong may quote a name from the file.
  std::fprintf(stderr, "tdb: %s: %s\n", displayName(argument).c_str(), terminalText(what).c_str());
}

}  // namespace tdb
