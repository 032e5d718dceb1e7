// The storage routines' tests' sample: a small Thumbs.db-like compound file,
// the names it holds, and readers of what a storage holds, to compare.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cfbwriter.h"
#include "common/storage.h"
#include "tests/support/kerneltest.h"

namespace storagetest {

typedef std::basic_string<WideChar> WideString;

inline WideString wideOf(const std::u16string& text) { return WideString(text.begin(), text.end()); }

// Three thumbnail-like streams, a catalog and a sub-storage; one stream is
// large enough to live outside the mini stream.
inline std::vector<cfbwriter::Element> sampleElements() {
  using cfbwriter::storage;
  using cfbwriter::stream;
  std::vector<uint8_t> big(5000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
  return {stream(u"1", {0x10, 0, 7, 0, 'a', 'b'}), stream(u"2", big), stream(u"Catalog", {1, 2, 3, 4}),
          storage(u"sub", {stream(u"x", {9})})};
}

inline std::vector<WideString> sampleNames() {
  std::vector<WideString> names{WIDE_TEXT("1"), WIDE_TEXT("2"), WIDE_TEXT("Catalog"), WIDE_TEXT("sub")};
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<uint8_t> sampleCompoundFile() { return cfbwriter::write(sampleElements()); }

// The names of a storage's elements, sorted; every name freed again.
inline std::vector<WideString> elementNames(IStorage* storage) {
  std::vector<WideString> names;
  IEnumSTATSTG* enumerator = nullptr;
  if (storage->EnumElements(0, nullptr, 0, &enumerator) != S_OK || enumerator == nullptr) return names;
  for (;;) {
    STATSTG element{};
    ULONG fetched = 0;
    if (enumerator->Next(1, &element, &fetched) != S_OK || fetched != 1) break;
    names.emplace_back(element.pwcsName);
    CoTaskMemFree(element.pwcsName);
  }
  enumerator->Release();
  std::sort(names.begin(), names.end());
  return names;
}

// All bytes of one stream of a storage.
inline std::vector<uint8_t> streamBytes(IStorage* storage, const WideChar* name) {
  std::vector<uint8_t> bytes;
  IStream* stream = nullptr;
  if (storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream) != S_OK) return bytes;
  uint8_t chunk[700];
  for (;;) {
    ULONG got = 0;
    if (stream->Read(chunk, sizeof chunk, &got) != S_OK || got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  stream->Release();
  return bytes;
}

// The name the host would pass for a file on disk.
inline WideString hostName(const std::filesystem::path& path) { return tdbtest::wide(path.string()); }

}  // namespace storagetest
