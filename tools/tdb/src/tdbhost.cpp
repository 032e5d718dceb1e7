#include "tdbhost.h"

#include "kernel/control.h"

namespace tdb {

bool Host::start(const std::string& filterPath, bool readsStandardInput, std::string& error) {
  // The call log is for test suites; a long run would fill it for nothing.
  kernelSetCallLog(0);
  const std::string path = filterPath.empty() ? defaultFilterPath() : filterPath;
  library_ = FilterLibrary::open(path, error);
  if (!library_) return false;
  const int32_t registered = library_->entries().loadHook();
  if (registered != STATUS_OK) {
    error = "the kernel refused to register the filter " + path + " (status " + std::to_string(registered) + ")";
    return false;
  }
  return !readsStandardInput || input_.capture(error);
}

bool Host::leaksFound(std::string& report) const {
  KernelCounters counters{};
  kernelGetCounters(&counters);
  const int32_t redirectedOpens = kernelOpenMemoryRedirects();
  report.clear();
  auto note = [&report](int32_t count, const char* what) {
    if (count == 0) return;
    if (!report.empty()) report += ", ";
    report += std::to_string(count) + " " + what;
  };
  note(counters.liveBlocks, "host blocks");
  note(counters.openFiles, "open files");
  note(counters.trackedObjects, "tracked objects");
  note(counters.liveBitmaps, "bitmaps");
  note(redirectedOpens, "redirected opens");
  note(counters.misuses, "misuses");
  return !report.empty();
}

}  // namespace tdb
