/*
 * Brings a run up in a fixed order, library, load hook, then standard input, stopping at the first
 * step that fails, and later turns the kernel's counters into a readable list.
 */
#include "tdbhost.h"

#include "failuretext.h"
#include "kernel/host.h"

namespace tdb {

bool Host::start(const std::string& filterPath, bool readsStandardInput, std::string& error) {
  const std::string path = filterPath.empty() ? defaultFilterPath() : filterPath;
  library_ = FilterLibrary::open(path, error);
  if (!library_) return false;
  const int32_t registered = library_->entries().loadHook();
  if (registered != STATUS_OK) {
    error = "the kernel refused to register the filter " + path + ": " + describeStatus(registered);
    return false;
  }
  // Standard input comes last, so a filter that fails to load or register leaves it unread.
  return !readsStandardInput || input_.capture(error);
}

bool Host::leaksFound(std::string& report) const {
  KernelHoldings held{};
  kernelGetHoldings(&held);
  report.clear();
  auto note = [&report](int32_t count, const char* what) {
    // Zero counts are skipped, so an empty report means nothing is held: two files and one bitmap
    // give "2 open files, 1 bitmaps".
    if (count == 0) return;
    if (!report.empty()) report += ", ";
    report += std::to_string(count) + " " + what;
  };
  note(held.liveBlocks, "host blocks");
  note(held.openFiles, "open files");
  note(held.trackedObjects, "tracked objects");
  note(held.liveBitmaps, "bitmaps");
  note(held.openMemoryRedirects, "redirected opens");
  note(held.misuses, "misuses");
  return !report.empty();
}

}  // namespace tdb
