// The compound-file engine on a thumbnail database with 10,000 streams: the
// work the filter's census does at every page load (open, enumerate, read 25
// bytes of every stream) and a full read of every stream.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "manystreams.h"
#include "platform/storage.h"

namespace {

constexpr uint32_t kStreams = 10000;

class ManyStreamFile {
 public:
  ManyStreamFile() {
    // The process id keeps two runs at the same time from overwriting or removing each other's
    // file.
    path_ = std::filesystem::temp_directory_path() / ("tdb-bench-" + std::to_string(::getpid()) + ".db");
    cfbwriter::save(path_, benchfile::manyStreams(kStreams));
    // Going through unsigned char stops sign extension where char is signed: byte E9 becomes 00E9,
    // not FFE9.
    for (char c : path_.string()) name_.push_back(static_cast<unsigned char>(c));
  }
  ~ManyStreamFile() { std::filesystem::remove(path_); }
  const WCHAR* name() const { return name_.c_str(); }

 private:
  std::filesystem::path path_;
  std::u16string name_;
};

const ManyStreamFile& file() {
  // Created on first use and destroyed at normal program exit, which is when the file is removed.
  static ManyStreamFile f;
  return f;
}

// Opens, enumerates and reads `prefix` bytes (0: all) of every stream.
void readEveryStream(benchmark::State& state, ULONG prefix) {
  // Kept across streams and passes, and grown only when a stream is larger than what it holds.
  std::vector<uint8_t> buffer(8192);
  for (auto _ : state) {
    IStorage* root = nullptr;
    if (StgOpenStorage(file().name(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root) != S_OK) {
      state.SkipWithError("open failed");
      return;
    }
    IEnumSTATSTG* e = nullptr;
    (void)root->EnumElements(0, nullptr, 0, &e);
    STATSTG s;
    ULONG fetched = 0;
    uint64_t bytes = 0;
    while (e->Next(1, &s, &fetched) == S_OK && fetched == 1) {
      IStream* stream = nullptr;
      // Structured storage requires exclusive sharing for a stream opened inside a storage, even
      // for reading. A stream that fails to open adds no bytes, and the walk goes on.
      if (root->OpenStream(s.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream) == S_OK) {
        ULONG want = prefix != 0 ? prefix : static_cast<ULONG>(s.cbSize.QuadPart);
        if (buffer.size() < want) buffer.resize(want);
        ULONG got = 0;
        (void)stream->Read(buffer.data(), want, &got);
        // Adds what was really read, which is less than `want` when a stream is shorter than the
        // prefix.
        bytes += got;
        stream->Release();
      }
      // The enumerator allocates each name for its caller, so it is freed here whether or not the
      // stream opened.
      CoTaskMemFree(s.pwcsName);
    }
    e->Release();
    root->Release();
    benchmark::DoNotOptimize(bytes);
    // Set anew in each pass, so the counter shows the bytes of one pass and not a sum over all of
    // them.
    state.counters["bytes"] = static_cast<double>(bytes);
  }
  state.counters["streams"] = kStreams + 1;
}

void BM_OpenOnly(benchmark::State& state) {
  for (auto _ : state) {
    IStorage* root = nullptr;
    if (StgOpenStorage(file().name(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root) != S_OK) {
      state.SkipWithError("open failed");
      return;
    }
    root->Release();
  }
}

void BM_CensusOfEveryStream(benchmark::State& state) { readEveryStream(state, 25); }
void BM_ReadEveryStreamWhole(benchmark::State& state) { readEveryStream(state, 0); }

BENCHMARK(BM_OpenOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CensusOfEveryStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEveryStreamWhole)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
