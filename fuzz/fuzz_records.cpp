// Arbitrary bytes through the readers only the tdb command uses, as it uses
// them: the records walk with every entry's record, the resync scan over the
// whole file by every layout, and the compound listing with its Catalog.
// The bytes are served under a redirected name; nothing may leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "filters/tdb/common/read/cachelayout.h"
#include "filters/tdb/common/read/cacherecord.h"
#include "filters/tdb/common/read/entryscan.h"
#include "filters/tdb/common/read/streamrecord.h"
#include "host/services.h"
#include "fuzzcheck.h"
#include "kernel/instrumentation.h"

namespace {

// Records read per input, so that a file of many tiny entries stays quick.
constexpr uint32_t kMaxRecords = 4096;

struct Walked {
  HostFile file;
  const cachelayout::Layout* layout;
  uint32_t records;
};

void readRecord(void* context, uint32_t offset, bool) {
  auto* walked = static_cast<Walked*>(context);
  if (walked->layout == nullptr || walked->records >= kMaxRecords) return;
  ++walked->records;
  CacheEntryRecord record;
  const int32_t status = readCacheEntryRecord(walked->file, *walked->layout, offset, &record);
  if (status == STATUS_OK && record.nameUnits > kMaxEntryNameUnits) std::abort();
}

void readCache(const WideChar* name, uint64_t size) {
  const HostFile file = hostOpenFile(name, OPEN_READ, PERMIT_OTHERS_READ);
  if (file == HOST_INVALID_FILE) return;
  // The layout is the walk's: the records of each entry it reads are read
  // as the walk reaches them, through a second handle the visitor owns.
  const HostFile second = hostOpenFile(name, OPEN_READ, PERMIT_OTHERS_READ);
  Walked walked{second, nullptr, 0};
  uint32_t version = 0;
  const cachelayout::Layout* layout = nullptr;
  {
    uint8_t header[8];
    if (hostReadFile(file, header, sizeof header) == 8) {
      layout = &cachelayout::layoutFor(static_cast<uint32_t>(header[4] | header[5] << 8 | header[6] << 16 |
                                                             static_cast<uint32_t>(header[7]) << 24));
    }
  }
  walked.layout = layout;
  const CacheEntryVisitor visitor{&walked, readRecord};
  (void)visitCacheEntries(file, visitor, &version, &layout);

  // Every layout's span, as a carve of unknown bytes would try them.
  const cachelayout::Layout* layouts[] = {&cachelayout::kLaterLayouts[0], &cachelayout::kLaterLayouts[5],
                                          &cachelayout::kVistaLayout};
  struct Found {
    uint64_t last;
    uint64_t size;
  } found{0, size};
  const FoundEntryVisitor foundVisitor{&found, [](void* context, const FoundEntry& entry) {
                                         auto* f = static_cast<Found*>(context);
                                         // In offset order, inside the bytes.
                                         if (entry.offset < f->last || entry.offset >= f->size) std::abort();
                                         f->last = entry.offset;
                                       }};
  const ByteSource source = hostFileSource(&file);
  if (byteSourceSize(source) != size) std::abort();
  (void)scanForEntries(source, 0, size, layouts, 3, foundVisitor);
  if (second != HOST_INVALID_FILE) (void)hostCloseFile(second);
  (void)hostCloseFile(file);
}

void listCompound(const WideChar* name) {
  struct Listed {
    uint32_t elements = 0;
    uint32_t records = 0;
  } listed;
  const CompoundListingVisitor visitor{
      &listed, [](void* context, const ElementRecord& element) {
        auto* l = static_cast<Listed*>(context);
        if (element.nameUnits >= kMaxElementNameUnits || element.position != ++l->elements) std::abort();
      },
      [](void* context, const CatalogRecord& record) {
        ++static_cast<Listed*>(context)->records;
        // The name lies in the Catalog's bytes: every unit reads.
        volatile WideChar sum = 0;
        for (uint32_t i = 0; i < record.nameUnits; ++i) sum = static_cast<WideChar>(sum + catalogNameUnit(record, i));
      }};
  (void)listCompoundFile(name, visitor);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kernelSetCallLog(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const WideChar* name = WIDE_TEXT("fuzz-records.db");
  if (kernelRedirectFromMemory(name, data, static_cast<uint32_t>(size)) != STATUS_OK) return 0;
  readCache(name, size);
  listCompound(name);
  kernelUnregisterRedirect(name);
  fuzzcheck::checkNothingLeaked();
  return 0;
}
