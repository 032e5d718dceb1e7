// storage_walk generate FILE COUNT [VERSION]   writes the many-stream file
// storage_walk read FILE [census]              opens FILE, enumerates every
//   element and reads every stream whole (or, with "census", its first 25
//   bytes), printing the number of streams and bytes read.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "manystreams.h"
#include "platform/storage.h"

namespace {

std::u16string wideOf(const char* s) {
  std::u16string out;
  // Going through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (; *s != 0; ++s) out.push_back(static_cast<unsigned char>(*s));  // ASCII paths
  return out;
}

// Passed by reference through the recursion, so nested storages add to the same sums.
struct Totals {
  unsigned long streams = 0;
  unsigned long long bytes = 0;
};

// Walks depth first and stops at the first element that cannot be opened or read, passing the
// failure up through each level. The buffer is shared by all levels and only grows, so allocation
// stays out of most reads.
bool walk(IStorage* storage, bool census, Totals& totals, std::vector<uint8_t>& buffer) {
  IEnumSTATSTG* e = nullptr;
  if (storage->EnumElements(0, nullptr, 0, &e) != S_OK) return false;
  bool ok = true;
  STATSTG s;
  ULONG fetched = 0;
  while (ok && e->Next(1, &s, &fetched) == S_OK && fetched == 1) {
    if (s.type == STGTY_STREAM) {
      IStream* stream = nullptr;
      ok = storage->OpenStream(s.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream) == S_OK;
      if (ok) {
        const ULONG want = census ? 25 : static_cast<ULONG>(s.cbSize.QuadPart);
        // The extra byte keeps the buffer from being empty when the first stream has length 0.
        if (buffer.size() < want + 1) buffer.resize(want + 1);
        ULONG got = 0;
        ok = stream->Read(buffer.data(), want, &got) == S_OK;
        totals.bytes += got;
        ++totals.streams;
        stream->Release();
      }
    } else if (s.type == STGTY_STORAGE) {
      IStorage* sub = nullptr;
      ok = storage->OpenStorage(s.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub) == S_OK;
      if (ok) {
        ok = walk(sub, census, totals, buffer);
        sub->Release();
      }
    }
    // The enumerator allocates each name for the caller. It is freed only here, after the open
    // calls have used it, and also when one of them failed.
    CoTaskMemFree(s.pwcsName);
  }
  e->Release();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "generate") == 0) {
    const uint16_t version = argc >= 5 ? static_cast<uint16_t>(std::atoi(argv[4])) : 3;
    cfbwriter::save(argv[2], benchfile::manyStreams(static_cast<uint32_t>(std::atoi(argv[3])), version));
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "read") == 0) {
    const bool census = argc >= 4 && std::strcmp(argv[3], "census") == 0;
    IStorage* root = nullptr;
    // The root denies writers only, while walk opens everything inside it with
    // STGM_SHARE_EXCLUSIVE, the mode structured storage demands for child elements.
    HRESULT hr = StgOpenStorage(wideOf(argv[2]).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root);
    if (hr != S_OK) {
      std::fprintf(stderr, "storage_walk: cannot open %s: 0x%08lX\n", argv[2], static_cast<unsigned long>(hr));
      return 1;
    }
    Totals totals;
    std::vector<uint8_t> buffer;
    const bool ok = walk(root, census, totals, buffer);
    root->Release();
    // Printed even after a failure, when the sums cover only what was reached. A file generated
    // with COUNT 100 holds 101 streams, the Catalog included, so a census reads 2525 bytes.
    std::printf("streams %lu bytes %llu\n", totals.streams, totals.bytes);
    return ok ? 0 : 1;
  }
  std::fprintf(stderr, "usage: storage_walk generate FILE COUNT [VERSION] | storage_walk read FILE [census]\n");
  return 2;
}
