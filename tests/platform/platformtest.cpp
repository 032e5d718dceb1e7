/*
 * Helpers shared by the platform tests: they list and read storages through the COM interfaces,
 * convert names and make repeatable test bytes. enumerate and readStream return plain copies, so
 * callers have no COM memory or stream to release.
 */
#include "platformtest.h"

#include "tests/support/widetext.h"

#include <chrono>
#include <thread>

namespace platformtest {

std::vector<Element> enumerate(IStorage* storage) {
  std::vector<Element> out;
  Ref<IEnumSTATSTG> e;
  HRESULT hr = storage->EnumElements(0, nullptr, 0, e.put());
  EXPECT_EQ(hr, S_OK);
  if (FAILED(hr)) return out;
  for (;;) {
    STATSTG s{};
    ULONG fetched = 0;
    hr = e->Next(1, &s, &fetched);
    // S_FALSE is the normal end; the check after the loop reports any other result.
    if (hr != S_OK || fetched != 1) break;
    out.push_back({std::u16string(s.pwcsName), s.type, s.cbSize.QuadPart});
    // Next allocates the name and leaves it to the caller to free, here after it has been copied.
    CoTaskMemFree(s.pwcsName);
  }
  EXPECT_EQ(hr, S_FALSE);
  return out;
}

std::vector<std::u16string> names(const std::vector<Element>& elements) {
  std::vector<std::u16string> out;
  for (const Element& e : elements) out.push_back(e.name);
  return out;
}

void letTheFilesSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }

HRESULT readStream(IStorage* storage, const std::u16string& name, std::vector<uint8_t>* out) {
  Ref<IStream> stream;
  HRESULT hr = storage->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put());
  if (FAILED(hr)) return hr;
  STATSTG s{};
  hr = stream->Stat(&s, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  // One byte more than the stream holds: never a null buffer, and a read
  // that delivers more than the stream's size would show.
  out->assign(static_cast<size_t>(s.cbSize.QuadPart) + 1, 0);
  ULONG got = 0;
  hr = stream->Read(out->data(), static_cast<ULONG>(out->size()), &got);
  // Cut to what was delivered, even when Read failed, so a caller can inspect the partial bytes.
  out->resize(got);
  return hr;
}

std::u16string wide(const std::string& utf8) { return tdbtest::wide(utf8); }

std::u16string wide(const std::filesystem::path& path) { return wide(path.string()); }

std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

HRESULT openBytes(MemoryLockBytes& bytes, IStorage** out) {
  return StgOpenStorageOnILockBytes(&bytes, nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, out);
}

std::vector<uint8_t> pattern(uint32_t seed, size_t size) {
  std::vector<uint8_t> out(size);
  // Xorshift never leaves a zero state; the + 1 keeps seed 0 from yielding only zero bytes. Equal
  // seeds give equal bytes, a shorter pattern being the start of a longer one.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x);
  }
  return out;
}

}  // namespace platformtest
