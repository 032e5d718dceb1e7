// storage_calls FILE [ROUNDS]
//
// The platform's structured storage, call by call, on one compound file: the
// time of each call the filter makes of it, averaged over every element and
// ROUNDS rounds (default 3), so that bench/side-by-side can set the storage
// that tdb.exe runs on under wine beside the Linux build's engine. Prints one
// line per call: its name, microseconds per call, calls timed.
//
//   version      what the filter asks of the file system to tell one version
//                of the file from the next (CreateFileW for its attributes,
//                GetFileInformationByHandle, CloseHandle; on Linux stat)
//   probe        StgIsStorageFile
//   open         StgOpenStorage (read, deny write) and Release of the root
//   enumerate    EnumElements, then Next, per element
//   open stream  OpenStream by name and Release, per stream
//   read 25      Read of a stream's first 25 bytes (the census's), per stream
//   read all     Read of the whole stream (a page's), per stream
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#else
#include <sys/stat.h>

#include "platform/storage.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Name = std::basic_string<WCHAR>;

Name wideOf(const char* s) {
  Name out;
  for (; *s != 0; ++s) out.push_back(static_cast<WCHAR>(static_cast<unsigned char>(*s)));  // ASCII paths
  return out;
}

struct Timing {
  const char* label;
  double seconds = 0;
  unsigned long calls = 0;
};

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The file system's answer the filter keys its kept census on.
bool askVersion(const Name& file, const char* path) {
#if defined(_WIN32)
  (void)path;
  const HANDLE handle = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  CloseHandle(handle);
  return known;
#else
  (void)file;
  struct stat information {};
  return ::stat(path, &information) == 0;
#endif
}

struct Element {
  Name name;
  ULONG size;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: storage_calls FILE [ROUNDS]\n");
    return 2;
  }
  const Name file = wideOf(argv[1]);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  constexpr DWORD kOpenMode = STGM_READ | STGM_SHARE_DENY_WRITE;
  constexpr DWORD kStreamMode = STGM_READ | STGM_SHARE_EXCLUSIVE;

  Timing version{"version"}, probe{"probe"}, open{"open"}, enumerate{"enumerate"}, openStream{"open stream"}, read25{"read 25"},
      readAll{"read all"};
  std::vector<uint8_t> buffer;
  for (int round = 0; round < rounds; ++round) {
    Clock::time_point start = Clock::now();
    if (!askVersion(file, argv[1])) return 1;
    version.seconds += since(start);
    ++version.calls;

    start = Clock::now();
    if (StgIsStorageFile(file.c_str()) != S_OK) {
      std::fprintf(stderr, "storage_calls: %s is no compound file\n", argv[1]);
      return 1;
    }
    probe.seconds += since(start);
    ++probe.calls;

    IStorage* storage = nullptr;
    start = Clock::now();
    if (StgOpenStorage(file.c_str(), nullptr, kOpenMode, nullptr, 0, &storage) != S_OK) return 1;
    storage->Release();
    open.seconds += since(start);
    ++open.calls;

    if (StgOpenStorage(file.c_str(), nullptr, kOpenMode, nullptr, 0, &storage) != S_OK) return 1;
    std::vector<Element> streams;
    start = Clock::now();
    IEnumSTATSTG* elements = nullptr;
    if (storage->EnumElements(0, nullptr, 0, &elements) != S_OK) return 1;
    STATSTG element{};
    ULONG fetched = 0;
    while (elements->Next(1, &element, &fetched) == S_OK && fetched == 1) {
      ++enumerate.calls;
      if (element.type == STGTY_STREAM) streams.push_back({element.pwcsName, static_cast<ULONG>(element.cbSize.QuadPart)});
      CoTaskMemFree(element.pwcsName);
    }
    elements->Release();
    enumerate.seconds += since(start);

    for (const Element& stream : streams) {
      IStream* opened = nullptr;
      start = Clock::now();
      if (storage->OpenStream(stream.name.c_str(), nullptr, kStreamMode, 0, &opened) != S_OK) return 1;
      opened->Release();
      openStream.seconds += since(start);
      ++openStream.calls;

      if (storage->OpenStream(stream.name.c_str(), nullptr, kStreamMode, 0, &opened) != S_OK) return 1;
      if (buffer.size() < stream.size + 25u) buffer.resize(stream.size + 25u);
      ULONG got = 0;
      start = Clock::now();
      (void)opened->Read(buffer.data(), 25, &got);
      read25.seconds += since(start);
      ++read25.calls;
      LARGE_INTEGER origin{};
      (void)opened->Seek(origin, STREAM_SEEK_SET, nullptr);
      start = Clock::now();
      (void)opened->Read(buffer.data(), stream.size, &got);
      readAll.seconds += since(start);
      ++readAll.calls;
      opened->Release();
    }
    storage->Release();
  }
  for (const Timing* timing : {&version, &probe, &open, &enumerate, &openStream, &read25, &readAll}) {
    const double perCall = timing->calls != 0 ? timing->seconds / static_cast<double>(timing->calls) * 1e6 : 0;
    std::printf("%s\t%.2f\t%lu\n", timing->label, perCall, timing->calls);
  }
  return 0;
}
