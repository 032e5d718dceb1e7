#include "filters/tdb/common/read/keptcensus.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/storage.h"

namespace keptcensus {
namespace {

#if defined(_WIN32)
// Every census of every worker takes this lock. The threads library's mutex
// makes a thread that finds it taken wait on an event, which under wine is
// a round trip to its server; the system's slim lock waits in the process.
class TableLock {
 public:
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};
#else
using TableLock = std::mutex;
#endif

// One kept answer, in one block of the C heap: this header, then the
// place of each page's name, then the names, packed.
struct Answer {
  FileVersion version;
  uint32_t count;  // the thumbnails: the pages
  size_t bytes;    // of the whole block
  struct Page {
    uint32_t nameStart;
    uint32_t nameLength;
  };
  // Page p (1-based) is pages()[p - 1].
  Page* pages() { return reinterpret_cast<Page*>(this + 1); }
  WideChar* names() { return reinterpret_cast<WideChar*>(pages() + count); }

  void copyName(uint32_t page, CensusPages::Page* out) {
    const Page& found = pages()[page - 1];
    std::memcpy(out->name, names() + found.nameStart, found.nameLength * sizeof(WideChar));
    out->name[found.nameLength] = 0;
    out->noted = true;
  }
};
static_assert(sizeof(Answer) % alignof(Answer::Page) == 0 && sizeof(Answer::Page) % alignof(WideChar) == 0);

struct Table {
  TableLock mutex;
  Answer* answers[kMaxKeptFiles] = {};  // most recently used first; null past the last
  uint32_t files = 0;
  size_t bytes = 0;
  Statistics statistics{};

  ~Table() {
    for (uint32_t i = 0; i < files; ++i) std::free(answers[i]);
  }

  // Takes out answer i, closing the gap.
  Answer* take(uint32_t i) {
    Answer* answer = answers[i];
    std::memmove(answers + i, answers + i + 1, (files - i - 1) * sizeof answers[0]);
    answers[--files] = nullptr;
    bytes -= answer->bytes;
    return answer;
  }
  // Puts `answer` first.
  void putFirst(Answer* answer) {
    std::memmove(answers + 1, answers, files * sizeof answers[0]);
    answers[0] = answer;
    ++files;
    bytes += answer->bytes;
  }
  [[nodiscard]] int32_t find(const FileVersion& version) const {
    for (uint32_t i = 0; i < files; ++i) {
      if (answers[i]->version == version) return static_cast<int32_t>(i);
    }
    return -1;
  }
};

// Destroyed with the program, or with the library that holds the filter.
Table& table() {
  static Table t;
  return t;
}

// Grows `*array` of `*capacity` items to hold `needed`, doubling.
template <typename T>
bool grow(T** array, uint32_t* capacity, uint32_t needed) {
  if (needed <= *capacity) return true;
  uint32_t wanted = *capacity < 64 ? 64 : *capacity;
  while (wanted < needed) wanted *= 2;
  if (static_cast<size_t>(wanted) * sizeof(T) > kMaxKeptBytes) return false;
  void* grown = std::realloc(*array, static_cast<size_t>(wanted) * sizeof(T));
  if (grown == nullptr) return false;
  *array = static_cast<T*>(grown);
  *capacity = wanted;
  return true;
}

}  // namespace

Recording::~Recording() {
  std::free(nameEnds_);
  std::free(names_);
}

void Recording::addPage(const WideChar* name) {
  if (spoiled_) return;
  uint32_t length = 0;
  while (name != nullptr && length < kElementNameUnits && name[length] != 0) ++length;
  if (name == nullptr || length == kElementNameUnits || !grow(&nameEnds_, &pageCapacity_, pageCount_ + 1) ||
      !grow(&names_, &nameCapacity_, nameUnits_ + length)) {
    spoiled_ = true;
    return;
  }
  std::memcpy(names_ + nameUnits_, name, length * sizeof(WideChar));
  nameUnits_ += length;
  nameEnds_[pageCount_++] = nameUnits_;
}

bool Recording::keep(const FileVersion& version) {
  if (spoiled_) return false;
  const size_t bytes = sizeof(Answer) + static_cast<size_t>(pageCount_) * sizeof(Answer::Page) +
                       static_cast<size_t>(nameUnits_) * sizeof(WideChar);
  if (bytes > kMaxKeptBytes) return false;
  auto* answer = static_cast<Answer*>(std::malloc(bytes));
  if (answer == nullptr) return false;
  answer->version = version;
  answer->count = pageCount_;
  answer->bytes = bytes;
  for (uint32_t page = 0; page < pageCount_; ++page) {
    const uint32_t start = page == 0 ? 0 : nameEnds_[page - 1];
    answer->pages()[page] = Answer::Page{start, nameEnds_[page] - start};
  }
  if (nameUnits_ != 0) std::memcpy(answer->names(), names_, nameUnits_ * sizeof(WideChar));

  Table& t = table();
  Answer* dropped[kMaxKeptFiles + 1] = {};
  uint32_t droppedCount = 0;
  {
    std::lock_guard<TableLock> lock(t.mutex);
    if (const int32_t old = t.find(version); old >= 0) dropped[droppedCount++] = t.take(static_cast<uint32_t>(old));
    while (t.files > 0 && (t.files == kMaxKeptFiles || t.bytes + bytes > kMaxKeptBytes)) {
      dropped[droppedCount++] = t.take(t.files - 1);
    }
    t.putFirst(answer);
    ++t.statistics.kept;
  }
  for (uint32_t i = 0; i < droppedCount; ++i) std::free(dropped[i]);
  return true;
}

bool serve(const FileVersion& version, uint32_t* count, CensusPages* pages) {
  Table& t = table();
  std::lock_guard<TableLock> lock(t.mutex);
  const int32_t found = t.find(version);
  if (found < 0) return false;
  Answer* answer = t.take(static_cast<uint32_t>(found));
  t.putFirst(answer);
  ++t.statistics.served;
  *count = answer->count;
  if (pages != nullptr && answer->count != 0) {
    if (pages->requested >= 1 && static_cast<uint32_t>(pages->requested) <= answer->count) {
      answer->copyName(static_cast<uint32_t>(pages->requested), &pages->requestedPage);
    }
    answer->copyName(1, &pages->firstPage);
    answer->copyName(answer->count, &pages->lastPage);
  }
  return true;
}

void forget(const FileVersion& version) {
  Table& t = table();
  Answer* dropped = nullptr;
  {
    std::lock_guard<TableLock> lock(t.mutex);
    const int32_t found = t.find(version);
    if (found < 0) return;
    dropped = t.take(static_cast<uint32_t>(found));
    ++t.statistics.forgotten;
  }
  std::free(dropped);
}

void forgetAll() {
  Table& t = table();
  Answer* dropped[kMaxKeptFiles] = {};
  uint32_t droppedCount = 0;
  {
    std::lock_guard<TableLock> lock(t.mutex);
    while (t.files > 0) dropped[droppedCount++] = t.take(t.files - 1);
  }
  for (uint32_t i = 0; i < droppedCount; ++i) std::free(dropped[i]);
}

Statistics statistics() {
  Table& t = table();
  std::lock_guard<TableLock> lock(t.mutex);
  Statistics now = t.statistics;
  now.files = t.files;
  now.bytes = t.bytes;
  return now;
}

}  // namespace keptcensus
