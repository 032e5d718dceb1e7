// Writes the compound-file fixtures with the platform's own structured
// storage: StgCreateDocfile for version 3 files and StgCreateStorageEx with a
// 4096-byte sector size for version 4. Also writes the files that are not
// compound files, which the readers use for the error paths.
//   stgfixtures OUTPUT-FOLDER
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "stgfixtures.h"

namespace {

using stgfixtures::Element;
using stgfixtures::Fixture;
using stgfixtures::Kind;

// STGM_CREATE replaces a file that is already there, so the writer can run again into the same
// folder.
constexpr DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// Streams and sub-storages have to be opened exclusively, whatever the mode of their parent.
constexpr DWORD kChildMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Accepts S_OK alone, so other success codes such as S_FALSE count as failures too. The name is
// optional and printed only when given.
bool check(HRESULT hr, const char* what, const std::u16string& name = u"") {
  if (hr == S_OK) return true;
  std::fprintf(stderr, "stgfixtures: %s", what);
  if (!name.empty()) {
    std::fputs(" '", stderr);
    // Characters outside ASCII are shown as question marks, which keeps the message readable on
    // any console.
    for (char16_t c : name) std::fputc(c < 0x80 ? static_cast<int>(c) : '?', stderr);
    std::fputs("'", stderr);
  }
  std::fprintf(stderr, " failed: 0x%08lX\n", static_cast<unsigned long>(hr));
  return false;
}

// Works because wchar_t is 16 bits wide on Windows. The pointer belongs to the string and is valid
// only as long as that string lives unchanged.
const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// An empty vector creates an empty stream: Write is skipped and the zero count equals the size. A
// write that stores fewer bytes than asked returns false even if the call reported S_OK.
bool writeStream(IStorage* parent, const std::u16string& name, const std::vector<uint8_t>& bytes) {
  IStream* stream = nullptr;
  if (!check(parent->CreateStream(wide(name), kChildMode, 0, 0, &stream), "CreateStream", name)) return false;
  ULONG written = 0;
  HRESULT hr = S_OK;
  if (!bytes.empty()) hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  // Released before the result is looked at, so the failing paths do not leak the stream.
  stream->Release();
  if (!check(hr, "Write", name)) return false;
  return written == bytes.size();
}

// The seed feeds the thumbnail generator alone; other streams depend on their kind and size.
bool writeElement(IStorage* root, const Element& element, uint32_t seed) {
  switch (element.kind) {
    case Kind::thumbnail:
      return writeStream(root, element.name, stgfixtures::thumbnailStream(element.width, element.height, seed));
    case Kind::storage: {
      IStorage* child = nullptr;
      if (!check(root->CreateStorage(wide(element.name), kChildMode, 0, 0, &child), "CreateStorage", element.name))
        return false;
      // A thumbnail inside a sub-storage is none of the root's pages.
      const bool ok = writeStream(child, u"1", stgfixtures::thumbnailStream(20, 20, seed + 100));
      // Commit and Release run even when the inner stream failed, so the child is not leaked. The
      // earlier failure is then returned without a second message about the commit.
      const HRESULT hr = child->Commit(STGC_DEFAULT);
      child->Release();
      return ok && check(hr, "Commit", element.name);
    }
    default:
      return writeStream(root, element.name, stgfixtures::otherStream(element.kind, element.size));
  }
}

bool writeFixture(const std::wstring& folder, const Fixture& fixture) {
  const std::wstring path = folder + L"\\" + std::wstring(fixture.file, fixture.file + strlen(fixture.file));
  IStorage* root = nullptr;
  // StgCreateDocfile takes no sector size and produces 512-byte sectors, so any other size goes
  // through StgCreateStorageEx with options.
  if (fixture.sectorSize == 512) {
    if (!check(StgCreateDocfile(path.c_str(), kCreateMode, 0, &root), "StgCreateDocfile")) return false;
  } else {
    // Zero initialisation leaves the fields not set below at zero.
    STGOPTIONS options{};
    options.usVersion = 1;
    options.ulSectorSize = fixture.sectorSize;
    if (!check(StgCreateStorageEx(path.c_str(), kCreateMode, STGFMT_DOCFILE, 0, &options, nullptr, IID_IStorage,
                                  reinterpret_cast<void**>(&root)),
               "StgCreateStorageEx"))
      return false;
  }
  bool ok = true;
  uint32_t seed = 1;
  // After the first failure the short circuit skips the remaining elements and the commit, while
  // the Release below still runs. Seeds start at 1, so the third element gets 3, and a thumbnail
  // inside it would get 103.
  for (const Element& element : stgfixtures::elementsOf(fixture)) ok = ok && writeElement(root, element, seed++);
  ok = ok && check(root->Commit(STGC_DEFAULT), "Commit");
  root->Release();
  return ok;
}

// Replaces an existing file. For empty input WriteFile is not called, and the zero count matches
// the size.
bool writeBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

// Returns an empty vector when the file cannot be opened or read, so callers judge the result by
// its size.
std::vector<uint8_t> readBytes(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  bytes.resize(GetFileSize(file, nullptr));
  DWORD read = 0;
  if (!bytes.empty() && !ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) read = 0;
  // Keeps just the bytes that were really read; a failed read has set the count to zero.
  bytes.resize(read);
  CloseHandle(file);
  return bytes;
}

// Files that are not (whole) compound files.
bool writeNonCompoundFiles(const std::wstring& folder) {
  const std::string text = "This is a plain text file, not a compound file.\n";
  // The cut files are prefixes of basic.db, so the fixtures have to be written before this runs.
  const std::vector<uint8_t> basic = readBytes(folder + L"\\basic.db");
  // Guards the iterator arithmetic below, whose longest prefix is 1024 bytes.
  if (basic.size() < 1024) return false;
  return writeBytes(folder + L"\\plain.txt", std::vector<uint8_t>(text.begin(), text.end())) &&
         writeBytes(folder + L"\\zero-length.db", {}) &&
         writeBytes(folder + L"\\signature-only.db", std::vector<uint8_t>(basic.begin(), basic.begin() + 8)) &&
         writeBytes(folder + L"\\header-only.db", std::vector<uint8_t>(basic.begin(), basic.begin() + 512)) &&
         writeBytes(folder + L"\\truncated.db", std::vector<uint8_t>(basic.begin(), basic.begin() + 1024));
}

}  // namespace

// Exits with 2 for wrong arguments, 1 if anything could not be written and 0 otherwise.
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: stgfixtures OUTPUT-FOLDER\n", stderr);
    return 2;
  }
  const std::wstring folder = argv[1];
  // The result is not needed: the folder may already exist, and if it could not be made, the
  // writes below fail and are counted.
  CreateDirectoryW(folder.c_str(), nullptr);
  int failures = 0;
  for (const Fixture& fixture : stgfixtures::fixtures()) {
    // A failure is counted and the loop goes on, so one run reports all the fixtures that could
    // not be written.
    if (!writeFixture(folder, fixture)) {
      std::fprintf(stderr, "stgfixtures: could not write %s\n", fixture.file);
      ++failures;
    }
  }
  if (!writeNonCompoundFiles(folder)) {
    std::fputs("stgfixtures: could not write the non-compound files\n", stderr);
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
