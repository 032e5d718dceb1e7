#include "mappedwindow.h"

#if defined(__linux__)
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tdb {

#if !defined(__linux__)
std::unique_ptr<MappedWindow> MappedWindow::reserve(int, uint32_t) {
  return nullptr;
}
#else
namespace {

// Linux 5.14's: map every page of a range now, saying when one cannot be read.
#if !defined(MADV_POPULATE_READ)
#define MADV_POPULATE_READ 22
#endif

// The page cache's large pages map whole only at this alignment.
constexpr uintptr_t kLargePageBytes = 2u << 20;

// The windows the bus-error handler knows, one per scanning worker; a
// worker past them reads.
constexpr size_t kMaxWindows = 256;

// Where a window's mapping lies, and whether a page of it failed. Written by
// the window's own thread, read by the handler on that thread (a fault's
// signal goes to the thread that took it).
struct WindowSlot {
  std::atomic<bool> taken{false};
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> failed{false};
};

WindowSlot gSlots[kMaxWindows];
struct sigaction gPrevious {};
uintptr_t gPageBytes = 4096;

// A bus error in a window: the page is replaced by one of zeros, so the
// scan goes on, and the window marked. Any other is handed back to what
// was there before, as if tdb had never caught it.
void onBusError(int signal, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (info->si_code > 0) {  // a fault, not a signal sent
    for (WindowSlot& slot : gSlots) {
      if (address < slot.begin.load(std::memory_order_relaxed) || address >= slot.end.load(std::memory_order_relaxed)) {
        continue;
      }
      void* page = reinterpret_cast<void*>(address & ~(gPageBytes - 1));
      const int interrupted = errno;  // the code the fault stopped may be reading it
      const bool replaced = mmap(page, gPageBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
                            MAP_FAILED;
      errno = interrupted;
      if (!replaced) break;
      slot.failed.store(true, std::memory_order_relaxed);
      return;
    }
  }
  sigaction(SIGBUS, &gPrevious, nullptr);
  // A fault happens again on return; a sent signal is sent again.
  if (info->si_code <= 0) raise(signal);
}

bool catchBusErrors() {
  static std::once_flag once;
  static bool caught = false;
  std::call_once(once, [] {
    gPageBytes = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    caught = sigaction(SIGBUS, &action, &gPrevious) == 0;
  });
  return caught;
}

struct Faults {
  long minor = 0;
  long major = 0;
};

Faults threadFaults() {
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return {};
  return {usage.ru_minflt, usage.ru_majflt};
}

Faults faultsSince(const Faults& start) {
  const Faults now = threadFaults();
  return {now.minor - start.minor, now.major - start.major};
}

class LinuxWindow final : public MappedWindow {
 public:
  LinuxWindow(int file, WindowSlot& slot, void* reservation, size_t reserved, uint8_t* base)
      : file_(file), slot_(slot), reservation_(reservation), reserved_(reserved), base_(base) {}
  ~LinuxWindow() override {
    slot_.end.store(0);
    slot_.begin.store(0);
    // A map that failed for want of memory may have left part of the range
    // to whoever maps next: it is then left as it is, rather than unmapped
    // from under them.
    if (!rangeGiven_) munmap(reservation_, reserved_);
    slot_.taken.store(false);
  }
  LinuxWindow(const LinuxWindow&) = delete;
  LinuxWindow& operator=(const LinuxWindow&) = delete;

  const uint8_t* map(uint64_t offset, uint32_t count) override {
    slot_.end.store(0);
    slot_.failed.store(false);
    count_ = count;
    const size_t length = (count + gPageBytes - 1) & ~(gPageBytes - 1);
    if (broken_ || count == 0 ||
        length > reserved_ - static_cast<size_t>(base_ - static_cast<uint8_t*>(reservation_))) {
      return nullptr;
    }
    // Shared and read-only over a descriptor opened for reading: the
    // mapping can never be made writable.
    void* mapped = mmap(base_, length, PROT_READ, MAP_SHARED | MAP_FIXED, file_, static_cast<off_t>(offset));
    if (mapped == MAP_FAILED) {
      // A file that cannot be mapped (the range is as it was), or no room:
      // its worker copies from now on.
      broken_ = true;
      rangeGiven_ = errno == ENOMEM;
      return nullptr;
    }
    // The pages are mapped before they are read, so that the faults counted
    // are the mapping's alone; a page that cannot be read is said so here,
    // and the bytes are then copied by reads that report it.
    start_ = threadFaults();
    populated_ = madvise(base_, length, MADV_POPULATE_READ) == 0;
    if (!populated_ && errno != EINVAL) return nullptr;
    if (populated_) populating_ = faultsSince(start_);
    slot_.begin.store(reinterpret_cast<uintptr_t>(base_));
    slot_.end.store(reinterpret_cast<uintptr_t>(base_) + length);
    return base_;
  }

  bool held() const override { return !slot_.failed.load(); }

  bool costly() const override {
    // Without populating (a kernel before 5.14), the faults of reading the
    // window, counted with whatever else the thread took since.
    const Faults faults = populated_ ? populating_ : faultsSince(start_);
    // Mapped in large pages, a window takes a fault for each (and one for
    // a page at its end); in smaller ones, each of their table entries costs
    // about what copying its bytes does, before they are read.
    const uint64_t largePages = (uint64_t{count_} + kLargePageBytes - 1) / kLargePageBytes;
    return faults.major > 0 || static_cast<uint64_t>(faults.minor) > largePages + 1;
  }

 private:
  int file_;
  WindowSlot& slot_;
  void* reservation_;
  size_t reserved_;
  uint8_t* base_;
  uint32_t count_ = 0;
  Faults start_;
  bool populated_ = false;
  Faults populating_;
  bool broken_ = false;
  bool rangeGiven_ = false;
};

}  // namespace

std::unique_ptr<MappedWindow> MappedWindow::reserve(int file, uint32_t largest) {
  if (!catchBusErrors()) return nullptr;
  WindowSlot* slot = nullptr;
  for (WindowSlot& candidate : gSlots) {
    bool free = false;
    if (candidate.taken.compare_exchange_strong(free, true)) {
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) return nullptr;
  const size_t length = (size_t{largest} + gPageBytes - 1) & ~(gPageBytes - 1);
  const size_t reserved = length + kLargePageBytes;
  void* reservation = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reservation == MAP_FAILED) {
    slot->taken.store(false);
    return nullptr;
  }
  auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(reservation) + kLargePageBytes - 1) &
                                          ~(kLargePageBytes - 1));
  return std::make_unique<LinuxWindow>(file, *slot, reservation, reserved, base);
}
#endif

}  // namespace tdb
