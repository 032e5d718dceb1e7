// The platform's structured storage over files that the platform itself wrote
// (StgCreateDocfile / StgCreateStorageEx under wine). On Windows this pins
// down how ole32 behaves where the filter depends on it; on Linux the same
// expectations hold the stand-in to that behaviour.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "tests/support/rootmodes.h"
#include "common/comref.h"
#include "common/redirectlockbytes/redirectlockbytes.h"
#include "common/storage.h"
#include "fixturecases.h"
#include "tests/support/kerneltest.h"

namespace {

using stgfixtures::Element;
using stgfixtures::fileBytes;
using stgfixtures::Fixture;
using stgfixtures::Kind;
using WideString = std::basic_string<WideChar>;

// Mode for opening a root by name or on a byte array. A deny-write share is enough for a root,
// while OpenStream refuses this same mode with STG_E_INVALIDFLAG, so elements need the exclusive
// mode below.
constexpr DWORD kFilterStorageMode = STGM_READ | STGM_SHARE_DENY_WRITE;  // 0x20
// Mode for what lies inside a root. It serves OpenStream and also OpenStorage on a sub-storage.
constexpr DWORD kFilterStreamMode = STGM_READ | STGM_SHARE_EXCLUSIVE;    // 0x10


// Owns the name string that Stat or Next allocates for the caller. CoTaskMemFree accepts null, so
// a record without a name needs no special case. Copying is deleted because two copies would free
// the same string.
struct Stat {
  STATSTG record{};
  Stat() = default;
  Stat(const Stat&) = delete;
  Stat& operator=(const Stat&) = delete;
  ~Stat() { CoTaskMemFree(record.pwcsName); }
  // A null name, as STATFLAG_NONAME leaves it, comes back as an empty string.
  std::u16string name() const {
    std::u16string out;
    for (const WideChar* p = record.pwcsName; p != nullptr && *p != 0; ++p) out.push_back(static_cast<char16_t>(*p));
    return out;
  }
};

// Little-endian, so the bytes 0C 00 00 00 read as 12. The top byte is cast before its shift
// because a promoted int could be shifted into its sign bit. The caller makes sure that at + 3 is
// inside the vector.
uint32_t u32At(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// A copy of what a test compares, so that it outlives the Stat that frees the platform's string.
struct ElementSeen {
  std::u16string name;
  DWORD type;
};

// Every element of `storage`, in the order its enumerator yields them.
std::vector<ElementSeen> enumerate(IStorage* storage) {
  std::vector<ElementSeen> seen;
  ComRef<IEnumSTATSTG> elements;
  // ASSERT macros work only in functions returning void, so a failure is recorded here and the
  // null check below does the leaving.
  EXPECT_EQ(storage->EnumElements(0, nullptr, 0, elements.put()), S_OK);
  if (elements.get() == nullptr) return seen;
  // The bound stops an enumerator that never reports its end from hanging the suite.
  for (size_t guard = 0; guard < 1000; ++guard) {
    // A new record for each round, so the name fetched in the previous round is already freed and
    // cannot be mistaken for this one's.
    Stat element;
    ULONG fetched = 0;
    const HRESULT hr = elements->Next(1, &element.record, &fetched);
    if (hr != S_OK) {
      EXPECT_EQ(hr, S_FALSE) << "the end of an enumeration";
      EXPECT_EQ(fetched, 0u);
      break;
    }
    EXPECT_EQ(fetched, 1u);
    seen.push_back({element.name(), element.record.type});
  }
  return seen;
}

// Returns the whole content of a stream after checking its size and end-of-stream behaviour. The
// stream is opened exclusively, so the caller must not hold it open; it is released on return and
// can then be opened again.
std::vector<uint8_t> readStream(IStorage* storage, const std::u16string& name) {
  ComRef<IStream> stream;
  const WideString wide = stgfixtures::wideOf(name);
  EXPECT_EQ(storage->OpenStream(wide.c_str(), nullptr, kFilterStreamMode, 0, stream.put()), S_OK)
      << stgfixtures::printable(name);
  if (stream.get() == nullptr) return {};
  Stat stat;
  EXPECT_EQ(stream->Stat(&stat.record, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.record.pwcsName, nullptr);
  // Sixteen bytes more than the reported size make the read below ask for too much. A stream of
  // 100 bytes gets a buffer of 116, and the count must still come back as 100.
  std::vector<uint8_t> bytes(static_cast<size_t>(stat.record.cbSize.QuadPart) + 16, 0xEE);
  ULONG got = 0;
  // Asking for more than the stream holds is a short read, not a failure.
  EXPECT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got), S_OK);
  EXPECT_EQ(got, stat.record.cbSize.QuadPart);
  // Cuts off the 0xEE filler, leaving the stream's own bytes for the caller to compare.
  bytes.resize(got);
  // Starts at a value the read cannot return for four bytes, so the zero checked below must have
  // been written by the call.
  ULONG more = 99;
  uint8_t extra[4];
  EXPECT_EQ(stream->Read(extra, sizeof extra, &more), S_OK) << "a read at the end";
  EXPECT_EQ(more, 0u);
  return bytes;
}

// Checks the framing of a thumbnail stream, not its pixels: a 12-byte header, then a JPEG picture
// up to the last byte. The size check comes first because the fixed offsets reach byte 21 and the
// end is indexed backwards.
void expectThumbnail(const std::vector<uint8_t>& bytes, const std::string& what) {
  ASSERT_GE(bytes.size(), 24u) << what;
  EXPECT_EQ(u32At(bytes, 0), 12u) << what;
  // The header counts the picture without itself: a stream of 1012 bytes must hold 1000 at offset
  // 8.
  EXPECT_EQ(u32At(bytes, 8), bytes.size() - 12) << what << ": picture size in the header";
  // Six bytes into the picture: the start marker, the APP0 marker and the segment length take two
  // bytes each before the identifier.
  EXPECT_EQ(std::string(bytes.begin() + 18, bytes.begin() + 22), "JFIF") << what;
  // FF D8 opens a JPEG and FF D9 closes it, so these four checks show that the picture fills the
  // rest of the stream exactly.
  EXPECT_EQ(bytes[12], 0xFF);
  EXPECT_EQ(bytes[13], 0xD8);
  EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
  EXPECT_EQ(bytes[bytes.size() - 1], 0xD9) << what << ": ends with the picture";
}

using stgfixtures::allFixtureCases;
using stgfixtures::fixtureCaseName;

class PlatformFixtureTest : public stgfixtures::FixtureFileTest {
 protected:
  // Hands the storage back through a parameter because the ASSERT macros need a function returning
  // void.
  void open(ComRef<IStorage>& storage) {
    ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, kFilterStorageMode, nullptr, 0, storage.put()), S_OK);
    ASSERT_NE(storage.get(), nullptr);
  }
};

// Reads the header straight from the file, without the storage API, so the sector size is checked
// independently of the code that opens it.
TEST_P(PlatformFixtureTest, IsACompoundFileOfItsSectorSize) {
  EXPECT_EQ(StgIsStorageFile(name.c_str()), S_OK);
  const std::vector<uint8_t> bytes = fileBytes(path);
  ASSERT_GE(bytes.size(), 512u);
  // Both header fields are 16-bit little-endian. The sector size is stored as a power of two: a
  // shift of 9 gives 512 and goes with version 3, a shift of 12 gives 4096 and goes with version
  // 4.
  const uint16_t majorVersion = static_cast<uint16_t>(bytes[0x1A] | bytes[0x1B] << 8);
  const uint16_t sectorShift = static_cast<uint16_t>(bytes[0x1E] | bytes[0x1F] << 8);
  EXPECT_EQ(majorVersion, fixture().sectorSize == 4096 ? 4 : 3);
  EXPECT_EQ(1u << sectorShift, fixture().sectorSize);
  // The file is made of whole sectors, the header's included.
  EXPECT_EQ(bytes.size() % fixture().sectorSize, 0u);
}

TEST_P(PlatformFixtureTest, RootStatisticsNameTheFileAndTheMode) {
  ComRef<IStorage> storage;
  open(storage);
  Stat stat;
  ASSERT_EQ(storage->Stat(&stat.record, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.record.type, static_cast<DWORD>(STGTY_STORAGE));
  EXPECT_EQ(stat.record.grfMode, kFilterStorageMode);
  ASSERT_NE(stat.record.pwcsName, nullptr);
  // Widens the name character by character, which is exact for ASCII names.
  const std::u16string file(fixture().file, fixture().file + std::strlen(fixture().file));
  const std::u16string got = stat.name();
  // Only the end is compared, so a root name that carries a path in front still passes. The length
  // test comes first because the unsigned subtraction would wrap for a name shorter than the
  // file's.
  EXPECT_TRUE(got.size() >= file.size() && got.compare(got.size() - file.size(), file.size(), file) == 0)
      << "root name " << stgfixtures::printable(got);

  // A second record, since reusing the first would overwrite the pointer to a name not yet freed.
  Stat nameless;
  ASSERT_EQ(storage->Stat(&nameless.record, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(nameless.record.pwcsName, nullptr);
}

TEST_P(PlatformFixtureTest, EnumeratesInDirectoryOrder) {
  ComRef<IStorage> storage;
  open(storage);
  // Name and type are joined into one string, so a single comparison covers order, names, types
  // and count, and a mismatch prints readably. A stream named 1 becomes "1:2", as STGTY_STREAM is
  // 2.
  std::vector<std::string> expected;
  for (const Element& element : stgfixtures::enumerationOrder(fixture())) {
    const DWORD type = element.kind == Kind::storage ? STGTY_STORAGE : STGTY_STREAM;
    expected.push_back(stgfixtures::printable(element.name) + ":" + std::to_string(type));
  }
  std::vector<std::string> seen;
  for (const ElementSeen& element : enumerate(storage.get())) {
    seen.push_back(stgfixtures::printable(element.name) + ":" + std::to_string(element.type));
  }
  EXPECT_EQ(seen, expected);
}

// Compares against the generators that the writer uses too. For streams that are not thumbnails,
// the same kind and size must reproduce the same bytes; thumbnails are checked for their framing
// alone.
TEST_P(PlatformFixtureTest, StreamsReadBackAsWritten) {
  ComRef<IStorage> storage;
  open(storage);
  for (const Element& element : stgfixtures::elementsOf(fixture())) {
    const std::string what = std::string(fixture().file) + "/" + stgfixtures::printable(element.name);
    if (element.kind == Kind::storage) {
      // A sub-storage opens only exclusively, and holds its own thumbnail.
      ComRef<IStorage> child;
      const WideString wide = stgfixtures::wideOf(element.name);
      ASSERT_EQ(storage->OpenStorage(wide.c_str(), nullptr, kFilterStreamMode, nullptr, 0, child.put()), S_OK) << what;
      const std::vector<ElementSeen> inside = enumerate(child.get());
      // Must stop the test on failure, because the next line indexes the first element.
      ASSERT_EQ(inside.size(), 1u) << what;
      EXPECT_EQ(inside[0].name, u"1");
      expectThumbnail(readStream(child.get(), u"1"), what + "/1");
    } else if (element.kind == Kind::thumbnail) {
      expectThumbnail(readStream(storage.get(), element.name), what);
    } else {
      EXPECT_EQ(readStream(storage.get(), element.name), stgfixtures::otherStream(element.kind, element.size)) << what;
    }
  }
}

// Takes one enumerator through a full fetch, a skip to the last element and a skip past the end,
// with a Reset before each new pass because the position carries over between calls.
TEST_P(PlatformFixtureTest, EnumeratorSkipsResetsAndEndsWithFalse) {
  ComRef<IStorage> storage;
  open(storage);
  const ULONG count = static_cast<ULONG>(stgfixtures::elementsOf(fixture()).size());
  ComRef<IEnumSTATSTG> elements;
  ASSERT_EQ(storage->EnumElements(0, nullptr, 0, elements.put()), S_OK);

  // Asking for more than there are fetches what there is and says S_FALSE.
  std::vector<STATSTG> batch(count + 5);
  ULONG fetched = 0;
  EXPECT_EQ(elements->Next(count + 5, batch.data(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, count);
  // Next needs a contiguous array of plain records, so these names have no Stat to free them. The
  // second bound keeps the loop inside the array even if the reported count is wrong.
  for (ULONG i = 0; i < fetched && i < batch.size(); ++i) CoTaskMemFree(batch[i].pwcsName);

  EXPECT_EQ(elements->Reset(), S_OK);
  // With four elements this skips three and leaves the last one for Next. With a single element
  // there is nothing to skip.
  if (count > 1) {
    EXPECT_EQ(elements->Skip(count - 1), S_OK);
  }
  Stat last;
  EXPECT_EQ(elements->Next(1, &last.record, nullptr), S_OK) << "one element needs no count";
  EXPECT_EQ(last.name(), stgfixtures::enumerationOrder(fixture()).back().name);

  EXPECT_EQ(elements->Reset(), S_OK);
  EXPECT_EQ(elements->Skip(count + 1), S_FALSE) << "skipping past the end";
  Stat none;
  // A non-zero start shows that Next itself writes the zero, even when it has nothing to give.
  fetched = 7;
  EXPECT_EQ(elements->Next(1, &none.record, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(none.record.pwcsName, nullptr);
}

// Makes one test for each pairing of folder and fixture. The name joins the two and drops the
// extension, so basic.db in the checked-in folder becomes checkedin_basic.
INSTANTIATE_TEST_SUITE_P(Written, PlatformFixtureTest, ::testing::ValuesIn(allFixtureCases()), fixtureCaseName);

// ---- Files that are not (whole) compound files ------------------------------

struct OpenCase {
  // Becomes the end of the test's name, so it must be unique in the table and limited to letters,
  // digits and underscores.
  const char* label;
  const char* relative;  // inside the fixture folder
  HRESULT openResult;    // StgOpenStorage, mode 0x20
  HRESULT probeResult;   // StgIsStorageFile
};

class PlatformOpenErrorTest : public tdbtest::KernelTest, public ::testing::WithParamInterface<OpenCase> {};

// Pins the open and the probe side by side, since they may answer differently for the same file. A
// failed open must also leave the output pointer null.
TEST_P(PlatformOpenErrorTest, GivesThePlatformsResult) {
  const auto folder = stgfixtures::folderOf("checkedin");
  ASSERT_TRUE(folder);
  const WideString name = stgfixtures::hostName(*folder / GetParam().relative);
  ComRef<IStorage> storage;
  EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, kFilterStorageMode, nullptr, 0, storage.put()),
            GetParam().openResult);
  EXPECT_EQ(storage.get(), nullptr);
  EXPECT_EQ(StgIsStorageFile(name.c_str()), GetParam().probeResult);
}

// The three cut files are the first 8, 512 and 1024 bytes of basic.db as the writer stored it, so
// they differ only in how far a reader gets before the data runs out.
INSTANTIATE_TEST_SUITE_P(
    Files, PlatformOpenErrorTest,
    ::testing::Values(
        // Readable files that are no compound file at all.
        OpenCase{"PlainText", "plain.txt", STG_E_FILEALREADYEXISTS, S_FALSE},
        OpenCase{"ZeroLength", "zero-length.db", STG_E_FILEALREADYEXISTS, S_FALSE},
        // The probe looks at the signature alone; the open reads the header
        // and the tables behind it, and a file that ends inside them is a
        // short read.
        OpenCase{"SignatureOnly", "signature-only.db", STG_E_FILEALREADYEXISTS, S_OK},
        OpenCase{"HeaderOnly", "header-only.db", STG_E_READFAULT, S_OK},
        OpenCase{"Truncated", "truncated.db", STG_E_READFAULT, S_OK},
        // Missing: the open tells a missing folder from a missing file, the
        // probe does not.
        OpenCase{"MissingFile", "missing.db", STG_E_FILENOTFOUND, STG_E_FILENOTFOUND},
        OpenCase{"MissingFolder", "no-such-folder/x.db", STG_E_PATHNOTFOUND, STG_E_FILENOTFOUND}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.label); });

// ---- Access and share modes -----------------------------------------------------

struct ModeCase {
  // Tried twice, once on the root and once on a stream, because the two have different rules for
  // the same flags.
  DWORD mode;
  HRESULT storageResult;  // StgOpenStorage of the root with this mode
  HRESULT streamResult;   // OpenStream with this mode
};

class PlatformModeTest : public tdbtest::KernelTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(PlatformModeTest, ReadOnlyDirectOpensNeedADenyingShareMode) {
  const auto folder = stgfixtures::folderOf("checkedin");
  ASSERT_TRUE(folder);
  const WideString name = stgfixtures::hostName(*folder / "basic.db");
  ComRef<IStorage> root;
  EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, GetParam().mode, nullptr, 0, root.put()), GetParam().storageResult);
  // Needed before the next open: if the mode under test was exclusive and succeeded, the root
  // would still hold the file.
  root.reset();

  // The root is opened again in a mode known to work, so the stream result depends on the mode
  // under test alone, even where the root refused it.
  ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, kFilterStorageMode, nullptr, 0, root.put()), S_OK);
  ComRef<IStream> stream;
  EXPECT_EQ(root->OpenStream(WIDE_TEXT("1"), nullptr, GetParam().mode, 0, stream.put()), GetParam().streamResult);
  // The pointer must be null exactly when the call failed.
  EXPECT_EQ(stream.get() == nullptr, GetParam().streamResult != S_OK);
}

// The exclusive mode passes for both, deny-write for the root alone, and the rest for neither.
// STGM_READ is zero, so the last case has no share bits at all. Test names show the mode in
// decimal: 0x20 gives Mode32.
INSTANTIATE_TEST_SUITE_P(
    Modes, PlatformModeTest,
    ::testing::Values(ModeCase{STGM_READ | STGM_SHARE_EXCLUSIVE, S_OK, S_OK},
                      ModeCase{STGM_READ | STGM_SHARE_DENY_WRITE, S_OK, STG_E_INVALIDFLAG},
                      ModeCase{STGM_READ | STGM_SHARE_DENY_READ, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG},
                      ModeCase{STGM_READ | STGM_SHARE_DENY_NONE, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG},
                      ModeCase{STGM_READ, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return "Mode" + std::to_string(info.param.mode); });

class PlatformSharingTest : public tdbtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    const auto folder = stgfixtures::folderOf("checkedin");
    ASSERT_TRUE(folder);
    name = stgfixtures::hostName(*folder / "basic.db");
  }
  WideString name;
};

// The first storage stays open throughout, so both the second open and the probe have to succeed
// beside it.
TEST_F(PlatformSharingTest, ReadersDenyingWritesShareTheFile) {
  ComRef<IStorage> first;
  ComRef<IStorage> second;
  ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, kFilterStorageMode, nullptr, 0, first.put()), S_OK);
  EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, kFilterStorageMode, nullptr, 0, second.put()), S_OK);
  EXPECT_EQ(StgIsStorageFile(name.c_str()), S_OK);
}

// The conflict arises within a single root: its second open of the same stream is refused until
// the first pointer is released.
TEST_F(PlatformSharingTest, AStreamOpensOnceAtATime) {
  ComRef<IStorage> root;
  ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, kFilterStorageMode, nullptr, 0, root.put()), S_OK);
  ComRef<IStream> first;
  ComRef<IStream> second;
  ASSERT_EQ(root->OpenStream(WIDE_TEXT("2"), nullptr, kFilterStreamMode, 0, first.put()), S_OK);
  EXPECT_EQ(root->OpenStream(WIDE_TEXT("2"), nullptr, kFilterStreamMode, 0, second.put()), STG_E_ACCESSDENIED);
  EXPECT_EQ(second.get(), nullptr);
  first.reset();
  EXPECT_EQ(root->OpenStream(WIDE_TEXT("2"), nullptr, kFilterStreamMode, 0, second.put()), S_OK)
      << "free again once released";
}

TEST_F(PlatformSharingTest, StreamNamesMatchWithoutRegardToCase) {
  ComRef<IStorage> root;
  ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, kFilterStorageMode, nullptr, 0, root.put()), S_OK);
  ComRef<IStream> stream;
  EXPECT_EQ(root->OpenStream(WIDE_TEXT("CATALOG"), nullptr, kFilterStreamMode, 0, stream.put()), S_OK);
  stream.reset();
  // The longer name checks that the whole name is matched and not just its beginning.
  EXPECT_EQ(root->OpenStream(WIDE_TEXT("Catalogue"), nullptr, kFilterStreamMode, 0, stream.put()),
            STG_E_FILENOTFOUND);
  EXPECT_EQ(stream.get(), nullptr);
}

#if defined(_WIN32)
// Only a real platform holds share modes against other openers of the file.
TEST_F(PlatformSharingTest, AWriterHoldingTheFileShutsReadersOut) {
  // The process's own copy of the fixtures: nothing else opens it.
  const WideString copy = name;
  {
    // The inner scope releases the writer before the last open, which shows that the refusal ends
    // with the writer.
    ComRef<IStorage> writer;
    ASSERT_EQ(StgOpenStorage(copy.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, writer.put()),
              S_OK);
    ComRef<IStorage> reader;
    EXPECT_EQ(StgOpenStorage(copy.c_str(), nullptr, kFilterStorageMode, nullptr, 0, reader.put()),
              STG_E_SHAREVIOLATION);
    EXPECT_EQ(reader.get(), nullptr);
  }
  ComRef<IStorage> reader;
  EXPECT_EQ(StgOpenStorage(copy.c_str(), nullptr, kFilterStorageMode, nullptr, 0, reader.put()), S_OK);
}
#endif

// ---- The same files through a byte array ----------------------------------------

// Bytes handed to the platform as the kernel's byte array over a redirected
// file in memory; the array is released, and the redirect removed, at the end.
class RedirectedBytes {
 public:
  // The redirect is registered on the memory of bytes_, which stays in place until the destructor
  // body has removed it. Failures are recorded with EXPECT because ASSERT cannot be used in a
  // constructor; tests therefore check get() before going on.
  RedirectedBytes(const WideString& label, std::vector<uint8_t> bytes)
      : bytes_(std::move(bytes)), name_(WIDE_TEXT("redirected:") + label) {
    EXPECT_EQ(kernelRedirectFromMemory(name_.c_str(), bytes_.data(), static_cast<uint32_t>(bytes_.size())), STATUS_OK);
    int32_t status = 0;
    // The nothrow form yields null instead of an exception, and a failure inside the constructor
    // is reported through status.
    lockBytes_ = new (std::nothrow) CRedirectLockBytes(name_.c_str(), 0, PERMIT_OTHERS_READ, &status);
    EXPECT_NE(lockBytes_, nullptr);
    if (lockBytes_ == nullptr) return;
    EXPECT_EQ(hostTrackObject(TRACKED_OBJECT_KIND, lockBytes_, __LINE__, WIDE_TEXT("tests/windows")), STATUS_OK);
    EXPECT_EQ(status, STATUS_OK);
  }
  // A copy would release the same reference and unregister the same name a second time.
  RedirectedBytes(const RedirectedBytes&) = delete;
  RedirectedBytes& operator=(const RedirectedBytes&) = delete;
  // The order matters: the test's reference goes first, then no redirect may still be open, and
  // only then is the name removed. A storage opened on the array must be released before this
  // runs, or the count will not be zero.
  ~RedirectedBytes() {
    release();
    EXPECT_EQ(kernelOpenMemoryRedirects(), 0);
    kernelUnregisterRedirect(name_.c_str());
  }
  ILockBytes* get() const { return lockBytes_; }
  // Drops the test's reference; a storage opened on the array keeps its own.
  void release() {
    // Clearing the pointer lets a test release early and the destructor call this again without a
    // second Release.
    if (lockBytes_ != nullptr) lockBytes_->Release();
    lockBytes_ = nullptr;
  }

 private:
  std::vector<uint8_t> bytes_;
  WideString name_;
  // Holds one reference, given up in release().
  CRedirectLockBytes* lockBytes_ = nullptr;
};

// No vector is longer than this, so the comparison with keep never cuts the file.
constexpr size_t kWholeFile = SIZE_MAX;

// The last two fields have defaults, so a row names them only when it alters the file's bytes
// before handing them over.
struct ByteArrayCase {
  const char* label;
  const char* file;       // in the checked-in fixture folder
  HRESULT probeResult;    // StgIsStorageILockBytes
  HRESULT openResult;     // StgOpenStorageOnILockBytes, mode 0x20
  size_t keep = kWholeFile;   // bytes of the file handed over
  bool breakSignature = false;
};

class PlatformByteArrayTest : public tdbtest::KernelTest, public ::testing::WithParamInterface<ByteArrayCase> {};

TEST_P(PlatformByteArrayTest, ProbesAndOpensThroughTheKernelsCallbacks) {
  const auto folder = stgfixtures::folderOf("checkedin");
  ASSERT_TRUE(folder);
  std::vector<uint8_t> bytes = fileBytes(*folder / GetParam().file);
  // Shortens but never pads: keep = 300 leaves the first 300 bytes of a longer file.
  if (GetParam().keep < bytes.size()) bytes.resize(GetParam().keep);
  if (GetParam().breakSignature) {
    ASSERT_FALSE(bytes.empty());
    // Flipping all bits is certain to change the byte. The length stays whole, which separates a
    // wrong signature from a missing header.
    bytes[0] ^= 0xFF;
  }
  RedirectedBytes array(stgfixtures::hostName(GetParam().file), std::move(bytes));
  ASSERT_NE(array.get(), nullptr);
  EXPECT_EQ(StgIsStorageILockBytes(array.get()), GetParam().probeResult);
  ComRef<IStorage> storage;
  EXPECT_EQ(StgOpenStorageOnILockBytes(array.get(), nullptr, kFilterStorageMode, nullptr, 0, storage.put()),
            GetParam().openResult);
  // From here a storage that opened is the sole holder of the array. After a failed open nothing
  // may hold it, which the array's destructor checks through its count.
  array.release();
  if (GetParam().openResult == S_OK) {
    ASSERT_NE(storage.get(), nullptr);
    // The number of elements in basic.db. Enumerating now also proves that the storage can still
    // read after the test has dropped its reference.
    EXPECT_EQ(enumerate(storage.get()).size(), 4u);
    EXPECT_EQ(kernelOpenMemoryRedirects(), 1) << "the storage keeps the file open";
  } else {
    EXPECT_EQ(storage.get(), nullptr);
  }
}

// The cut at 300 bytes keeps the signature but not the 512-byte header, so the probe accepts it
// and the open does not. At 512 bytes the header is complete and the failure moves to the reads
// behind it.
INSTANTIATE_TEST_SUITE_P(
    Files, PlatformByteArrayTest,
    // Unlike the open by name, the open on a byte array reports bytes too
    // short for a header as a file that is not there, and a header without
    // the signature as a bad header.
    ::testing::Values(ByteArrayCase{"Compound", "basic.db", S_OK, S_OK},
                      ByteArrayCase{"PlainText", "plain.txt", S_FALSE, STG_E_FILENOTFOUND},
                      ByteArrayCase{"ZeroLength", "zero-length.db", S_FALSE, STG_E_FILENOTFOUND},
                      ByteArrayCase{"SignatureOnly", "signature-only.db", S_OK, STG_E_FILENOTFOUND},
                      ByteArrayCase{"CutInsideTheHeader", "basic.db", S_OK, STG_E_FILENOTFOUND, 300},
                      ByteArrayCase{"NoSignature", "basic.db", S_FALSE, STG_E_INVALIDHEADER, kWholeFile, true},
                      ByteArrayCase{"HeaderOnly", "header-only.db", S_OK, STG_E_READFAULT},
                      ByteArrayCase{"Truncated", "truncated.db", S_OK, STG_E_READFAULT}),
    [](const ::testing::TestParamInfo<ByteArrayCase>& info) { return std::string(info.param.label); });

// ---- Root modes by name and on a byte array -------------------------------------

using tdbtest::RootModeCase;

class PlatformRootModeTest : public tdbtest::KernelTest, public ::testing::WithParamInterface<RootModeCase> {};

// Runs one mode through both ways of opening the same content, with a separate expected result for
// each since the two need not agree.
TEST_P(PlatformRootModeTest, DirectOpensRefuseShareModesThatLetWritersIn) {
  const auto folder = stgfixtures::folderOf("checkedin");
  ASSERT_TRUE(folder);
  const WideString name = stgfixtures::hostName(*folder / "basic.db");
  ComRef<IStorage> root;
  EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, GetParam().mode, nullptr, 0, root.put()), GetParam().byName);
  EXPECT_EQ(root.get() == nullptr, GetParam().byName != S_OK);
  // Lets go of the file before it is read again below, as the mode under test may have been
  // exclusive.
  root.reset();

  RedirectedBytes array(WIDE_TEXT("basic.db"), fileBytes(*folder / "basic.db"));
  ASSERT_NE(array.get(), nullptr);
  EXPECT_EQ(StgOpenStorageOnILockBytes(array.get(), nullptr, GetParam().mode, nullptr, 0, root.put()),
            GetParam().onByteArray);
  EXPECT_EQ(root.get() == nullptr, GetParam().onByteArray != S_OK);
  // The root is declared before the array and so would be destroyed after it. Without this reset
  // the array's destructor would still find the redirect open.
  root.reset();
}

// The modes and both expected results come from the shared table in the test support code.
INSTANTIATE_TEST_SUITE_P(Modes, PlatformRootModeTest, ::testing::ValuesIn(tdbtest::sharedRootModes()),
                         [](const ::testing::TestParamInfo<RootModeCase>& info) {
                           return "Mode" + std::to_string(info.param.mode);
                         });

}  // namespace
