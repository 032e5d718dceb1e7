// Reading compound files that the project writes itself: order of
// enumeration, contents, the interfaces' results and object lifetimes.
#include <algorithm>
#include <random>
#include <thread>

#include "tests/support/rootmodes.h"
#include "platformtest.h"

namespace {

using namespace platformtest;
using cfbwriter::storage;
using cfbwriter::stream;

// Tests open a root with this mode: it denies only writing, so several opens of one file can
// coexist, as ModesAndSharingBetweenOpens shows.
const DWORD kReadDenyWrite = STGM_READ | STGM_SHARE_DENY_WRITE;
// Streams and sub-storages are opened with this one, because an element opened with
// STGM_SHARE_DENY_WRITE is refused with STG_E_INVALIDFLAG. On a root it means that no other open
// of the file may exist.
const DWORD kReadExclusive = STGM_READ | STGM_SHARE_EXCLUSIVE;

// Gives each test a temporary folder of its own and a short way to turn built bytes into an open
// root. Keep COM references as locals of the test body and not as members here: locals are gone
// before TearDown counts live objects, while fixture members are destroyed only after it and would
// be counted as leaks.
class StorageTest : public PlatformTest {
 protected:
  // Goes through a real file and StgOpenStorage, so the path by name is exercised too. A function
  // that returns a value cannot use ASSERT_EQ, so a failed open is recorded and a null pointer
  // comes back; callers need ASSERT_TRUE on the result before they use it. Each call writes the
  // same file name, so a test that calls this in a loop lets go of the earlier root first.
  Ref<IStorage> open(const std::vector<uint8_t>& bytes) {
    path_ = dir_.write("file.db", bytes);
    Ref<IStorage> s;
    EXPECT_EQ(StgOpenStorage(wide(path_).c_str(), nullptr, kReadDenyWrite, nullptr, 0, s.put()), S_OK);
    return s;
  }
  TempFolder dir_;
  std::filesystem::path path_;
};

// ---- Version, placement and order -------------------------------------------------

struct Layout {
  // Becomes the last part of the test's name, so it must be unique among the layouts and hold only
  // letters, digits and underscores.
  const char* label;
  uint16_t version;
  bool mini;
  // Size of the first stream; stream i gets streamSize + i bytes, so lengths differ within a
  // layout and a mix-up of two streams shows in the size as well.
  size_t streamSize;
};

// The fixture comes from StorageTest and only the parameter from WithParamInterface; deriving from
// TestWithParam instead would bring in a second ::testing::Test base.
class StorageLayoutTest : public StorageTest, public ::testing::WithParamInterface<Layout> {};

// Writes the same nine names under each layout, then checks order and contents separately: order
// against a literal list, contents by opening every stream by name. With v3_empty the sizes run
// from 0 to 8 bytes, so one stream is truly empty and the others barely filled.
TEST_P(StorageLayoutTest, EnumeratesSortedAndReadsEveryStreamExactly) {
  const Layout& p = GetParam();
  // Names given out of order; the format sorts by length, then upper case.
  std::vector<std::u16string> given = {u"Catalog", u"10", u"2", u"b", u"A", u"1", u"zz", u"Zy", u"abc"};
  std::vector<cfbwriter::Element> children;
  // The index in the given list is both the seed and the size offset. The read loop below has to
  // walk the same list, since the enumerated order would pair names with the wrong seeds.
  for (size_t i = 0; i < given.size(); ++i) children.push_back(stream(given[i], pattern(i, p.streamSize + i)));
  cfbwriter::Options options;
  options.majorVersion = p.version;
  options.useMiniStream = p.mini;
  Ref<IStorage> root = open(cfbwriter::write(children, options));
  ASSERT_TRUE(root);

  // Upper-cased, "ZY" sorts before "ZZ".
  const std::vector<std::u16string> expected = {u"1", u"2", u"A", u"b", u"10", u"Zy", u"zz", u"abc", u"Catalog"};
  // Length decides first, so "b" comes before "10" and "Catalog" comes last; a plain string sort
  // would put "10" between "1" and "2".
  std::vector<Element> elements = enumerate(root.get());
  EXPECT_EQ(names(elements), expected);
  for (size_t i = 0; i < given.size(); ++i) {
    std::vector<uint8_t> bytes;
    ASSERT_EQ(readStream(root.get(), given[i], &bytes), S_OK) << narrow(given[i]);
    EXPECT_EQ(bytes, pattern(i, p.streamSize + i)) << narrow(given[i]);
  }
  for (const Element& e : elements) EXPECT_EQ(e.type, static_cast<DWORD>(STGTY_STREAM));
}

// The sizes lie on both sides of the format's 4096-byte cutoff between mini stream and ordinary
// sectors: 100 and 3000 below it, 9000 and 20000 above it, for both versions. The label gives
// names that end in, for example, "/v3_mini".
INSTANTIATE_TEST_SUITE_P(Layouts, StorageLayoutTest,
                         ::testing::Values(Layout{"v3_mini", 3, true, 100},
                                           Layout{"v3_large", 3, true, 9000}, Layout{"v4_mini", 4, true, 3000},
                                           Layout{"v4_large", 4, true, 20000}, Layout{"v3_empty", 3, true, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// Nests one storage in the root and checks it from both sides: as an entry in the parent's
// enumeration and as an opened object with children of its own. Its streams of 5000 bytes and 1
// byte fall on either side of the mini stream cutoff.
TEST_F(StorageTest, SubStorageIsReportedAsStorageAndOpens) {
  Ref<IStorage> root = open(cfbwriter::write(
      {stream(u"1", pattern(1, 50)), storage(u"ZZZ", {stream(u"x", pattern(2, 5000)), stream(u"y", {7})})}));
  ASSERT_TRUE(root);
  std::vector<Element> elements = enumerate(root.get());
  // Exactly two: "x" and "y" belong to "ZZZ" and must not show up among the root's children. The
  // longer name sorts last, which is why index 1 is the storage.
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[1].name, u"ZZZ");
  EXPECT_EQ(elements[1].type, static_cast<DWORD>(STGTY_STORAGE));
  EXPECT_EQ(elements[1].size, 0u);

  Ref<IStorage> sub;
  ASSERT_EQ(root->OpenStorage(u"zzz", nullptr, kReadExclusive, nullptr, 0, sub.put()), S_OK);  // any case
  EXPECT_EQ(names(enumerate(sub.get())), (std::vector<std::u16string>{u"x", u"y"}));
  std::vector<uint8_t> x;
  ASSERT_EQ(readStream(sub.get(), u"x", &x), S_OK);
  EXPECT_EQ(x, pattern(2, 5000));

  // Stat reports the name as stored, "ZZZ", and not the "zzz" it was opened by. With
  // STATFLAG_DEFAULT the name is a task block that the caller frees; leaving it would fail the
  // live object check in TearDown.
  STATSTG s{};
  ASSERT_EQ(sub->Stat(&s, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(std::u16string(s.pwcsName), u"ZZZ");
  EXPECT_EQ(s.type, static_cast<DWORD>(STGTY_STORAGE));
  CoTaskMemFree(s.pwcsName);

  // A storage is not a stream and a stream is not a storage.
  Ref<IStream> wrong;
  // Both names exist, but as the other kind of element. The kind is part of the lookup, so the
  // answer is the same as for a missing name.
  EXPECT_EQ(root->OpenStream(u"ZZZ", nullptr, kReadExclusive, 0, wrong.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(wrong.get(), nullptr);
  Ref<IStorage> wrong2;
  EXPECT_EQ(root->OpenStorage(u"1", nullptr, kReadExclusive, nullptr, 0, wrong2.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(wrong2.get(), nullptr);
}

// Each 5000-byte stream takes ten 512-byte sectors, so the data alone needs 15000 FAT entries. At
// 128 entries per FAT sector that is 118 FAT sectors, nine more than the 109 that the header can
// list.
TEST_F(StorageTest, ManyStreamsWithDifatChainReadBack) {
  // 1500 streams of 5000 bytes in 512-byte sectors need more than 109 FAT
  // sectors, so the DIFAT continues in sectors of its own.
  std::vector<cfbwriter::Element> children;
  for (int i = 0; i < 1500; ++i) children.push_back(stream(wide(std::to_string(i)), pattern(i, 5000)));
  cfbwriter::Built built = cfbwriter::build(children);
  // Proves that the input reaches the case under test. If the writer or the sizes changed so that
  // the header sufficed, the rest would pass without following a DIFAT chain.
  ASSERT_GE(built.layout.difatSectors.size(), 1u);
  Ref<IStorage> root = open(built.bytes);
  ASSERT_TRUE(root);
  EXPECT_EQ(enumerate(root.get()).size(), 1500u);
  // A sample is enough for the contents: the first two streams, one from the middle and the last
  // one written. The number is both the stream's name and its seed.
  for (int i : {0, 1, 599, 1499}) {
    std::vector<uint8_t> bytes;
    ASSERT_EQ(readStream(root.get(), wide(std::to_string(i)), &bytes), S_OK);
    EXPECT_EQ(bytes, pattern(i, 5000)) << i;
  }
}

// Reaches the second link of the DIFAT chain without a huge file. A 4096-byte DIFAT sector holds
// 1024 entries, the last of which points to the next sector, so the header and one sector cover
// 109 + 1023 = 1132 FAT sectors; 1200 extra ones go past that.
TEST_F(StorageTest, Version4WithExtraFatSectorsNeedsDifatChain) {
  cfbwriter::Options options;
  options.majorVersion = 4;
  options.extraFatSectors = 1200;  // beyond 109 + 1023 per DIFAT sector: two DIFAT sectors
  // One stream lies above the mini stream cutoff and one below it, so both ways of finding data
  // depend on the FAT read through the chain.
  cfbwriter::Built built = cfbwriter::build({stream(u"a", pattern(1, 10000)), stream(u"b", pattern(2, 10))}, options);
  ASSERT_EQ(built.layout.difatSectors.size(), 2u);
  Ref<IStorage> root = open(built.bytes);
  ASSERT_TRUE(root);
  std::vector<uint8_t> a, b;
  ASSERT_EQ(readStream(root.get(), u"a", &a), S_OK);
  ASSERT_EQ(readStream(root.get(), u"b", &b), S_OK);
  EXPECT_EQ(a, pattern(1, 10000));
  EXPECT_EQ(b, pattern(2, 10));
}

// Puts garbage in the upper 32 bits of the 64-bit size field. A reader that took the whole field
// would see 0xDEADBEEF0000012C instead of 0x12C, which is 300. The test sets no majorVersion and
// so relies on the writer's default being version 3.
TEST_F(StorageTest, Version3IgnoresHighHalfOfStreamSize) {
  cfbwriter::Options options;
  options.v3SizeHighGarbage = 0xDEADBEEF;
  Ref<IStorage> root = open(cfbwriter::write({stream(u"a", pattern(1, 300))}, options));
  ASSERT_TRUE(root);
  std::vector<Element> elements = enumerate(root.get());
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].size, 300u);
  std::vector<uint8_t> a;
  ASSERT_EQ(readStream(root.get(), u"a", &a), S_OK);
  EXPECT_EQ(a, pattern(1, 300));
}

// Compares the engine's walk with the writer's ordering over twenty generated sets of names.
// Modulo on the raw generator is used because the standard fixes the output of mt19937 but not
// that of its distributions, so the names are the same with every standard library.
TEST_F(StorageTest, RandomTreesEnumerateInFormatOrder) {
  std::mt19937 random(20240601);  // fixed seed: reproducible trees
  for (int round = 0; round < 20; ++round) {
    std::vector<std::u16string> given;
    std::vector<cfbwriter::Element> children;
    // An upper bound of 1 to 60: names that are skipped below are not replaced, so a round may
    // hold fewer children.
    const int count = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) {
      std::u16string name;
      const int length = 1 + static_cast<int>(random() % 8);
      // Draws from '0' (48) to 'z' (122), which covers digits, both letter cases and the
      // punctuation between them. Upper and lower case have to be mixed for the comparison to
      // matter.
      for (int k = 0; k < length; ++k) name.push_back(static_cast<char16_t>(u'0' + random() % 75));
      if (std::find(given.begin(), given.end(), name) != given.end()) continue;
      bool clash = false;
      // Two names that differ only in case count as equal siblings, so "ab" is dropped when "AB"
      // is already there. With both kept, the sort below would have no defined order for them.
      for (const auto& g : given) clash = clash || cfbwriter::compareNames(g, name) == 0;
      if (clash || name.find_first_of(u"/\\:!") != std::u16string::npos) continue;
      given.push_back(name);
      children.push_back(stream(name, {static_cast<uint8_t>(i)}));
    }
    std::vector<std::u16string> expected = given;
    // The expected order comes from the writer's own compareNames, so this checks that both sides
    // agree; the literal list in StorageLayoutTest is what pins the order itself.
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return cfbwriter::compareNames(a, b) < 0; });
    Ref<IStorage> root = open(cfbwriter::write(children));
    ASSERT_TRUE(root);
    EXPECT_EQ(names(enumerate(root.get())), expected) << "round " << round;
  }
}

TEST_F(StorageTest, DegenerateTreeIsWalkedWhole) {
  // Every sibling hangs off the right link of the one before: a tree as deep
  // as it has entries, the worst a writer can produce without a cycle.
  std::vector<cfbwriter::Element> children;
  // All names have five digits, from "10000" to "14999", so the format's order by length and then
  // by character equals numeric order. The cast wraps the content byte after 255, which does no
  // harm since contents are not read here.
  for (int i = 0; i < 5000; ++i) children.push_back(stream(wide(std::to_string(10000 + i)), {static_cast<uint8_t>(i)}));
  cfbwriter::Built built = cfbwriter::build(children);
  std::vector<std::u16string> expected;
  for (int i = 0; i < 5000; ++i) {
    const std::u16string name = wide(std::to_string(10000 + i));
    expected.push_back(name);
    // Ids are looked up by name, so the test does not depend on how the writer numbers its
    // entries. The links become 10000 to 10001 and so on, and "14999" ends the chain with
    // kNoStream.
    const uint32_t id = cfbwriter::entryId(built, name);
    cfbwriter::setEntryField(built, id, cfbwriter::EntryField::Left, cfbwriter::kNoStream);
    cfbwriter::setEntryField(built, id, cfbwriter::EntryField::Right,
                             i + 1 < 5000 ? cfbwriter::entryId(built, wide(std::to_string(10001 + i))) : cfbwriter::kNoStream);
  }
  // Entry 0 is the root. Its child link must move to "10000", because all left links are now
  // cleared: if it still pointed into the middle of the old tree, every name before that point
  // would be unreachable.
  cfbwriter::setEntryField(built, 0, cfbwriter::EntryField::Child, cfbwriter::entryId(built, expected[0]));
  // Declared before the storage that reads it, so it is destroyed after it. MemoryLockBytes never
  // deletes itself on Release, so its lifetime is the scope, and the engine's reference has to be
  // gone before the scope ends.
  MemoryLockBytes bytes(built.bytes);
  Ref<IStorage> root;
  ASSERT_EQ(openBytes(bytes, root.put()), S_OK);
  EXPECT_EQ(names(enumerate(root.get())), expected);
}

// ---- IStream -------------------------------------------------------------------------

TEST_F(StorageTest, StreamReadSeekStatClone) {
  // A size of 5000 lies above the mini stream cutoff and is no multiple of 512, so the last sector
  // is only partly used and the end of the stream has to come from its size, not from its sectors.
  const std::vector<uint8_t> data = pattern(9, 5000);
  Ref<IStorage> root = open(cfbwriter::write({stream(u"s", data)}));
  ASSERT_TRUE(root);
  Ref<IStream> s;
  ASSERT_EQ(root->OpenStream(u"s", nullptr, kReadExclusive, 0, s.put()), S_OK);

  // Larger than one 512-byte sector, so the first read has to join data from two sectors.
  uint8_t buffer[700];
  ULONG got = 0;
  ASSERT_EQ(s->Read(buffer, 700, &got), S_OK);
  ASSERT_EQ(got, 700u);
  EXPECT_TRUE(std::equal(buffer, buffer + 700, data.begin()));

  LARGE_INTEGER move;
  ULARGE_INTEGER position;
  // Counts back from the end: 5000 - 100 = 4900, which leaves 100 bytes for the next read of 700.
  move.QuadPart = -100;
  ASSERT_EQ(s->Seek(move, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 4900u);
  // Asking for more than is left: S_OK with what there is.
  ASSERT_EQ(s->Read(buffer, 700, &got), S_OK);
  EXPECT_EQ(got, 100u);
  EXPECT_TRUE(std::equal(buffer, buffer + 100, data.begin() + 4900));
  // At the end a read still succeeds and reports 0 bytes. Callers have to look at the count, not
  // at the HRESULT, to notice the end.
  ASSERT_EQ(s->Read(buffer, 700, &got), S_OK);
  EXPECT_EQ(got, 0u);

  // A position before the start is refused, and so is an origin other than the three STREAM_SEEK
  // values 0, 1 and 2. The second call also passes no address for the new position, which is
  // optional.
  move.QuadPart = -1;
  EXPECT_EQ(s->Seek(move, STREAM_SEEK_SET, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->Seek(move, 3, nullptr), STG_E_INVALIDFUNCTION);
  move.QuadPart = 10000;
  ASSERT_EQ(s->Seek(move, STREAM_SEEK_SET, &position), S_OK);  // beyond the end is allowed
  ASSERT_EQ(s->Read(buffer, 10, &got), S_OK);
  EXPECT_EQ(got, 0u);

  move.QuadPart = 1234;
  // Sets a position that is neither the start nor the end, so that the clone can be seen to begin
  // where its source stands.
  ASSERT_EQ(s->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
  Ref<IStream> clone;
  ASSERT_EQ(s->Clone(clone.put()), S_OK);
  ASSERT_EQ(clone->Read(buffer, 10, &got), S_OK);
  EXPECT_TRUE(std::equal(buffer, buffer + 10, data.begin() + 1234));
  move.QuadPart = 0;
  // Moving by 0 from the current position only asks for it. The clone has read on to 1244 by now,
  // so 1234 shows that its read did not move the source.
  ASSERT_EQ(s->Seek(move, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 1234u) << "a clone has a position of its own";

  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(std::u16string(st.pwcsName), u"s");
  EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(st.cbSize.QuadPart, 5000u);
  EXPECT_EQ(st.grfMode, kReadExclusive);
  CoTaskMemFree(st.pwcsName);
  // The field still holds the address freed above, so a null here proves that Stat writes it even
  // when no name is wanted. Nothing is allocated in this case and nothing has to be freed.
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.pwcsName, nullptr);
  EXPECT_EQ(s->Stat(&st, 7), STG_E_INVALIDFLAG);
  EXPECT_EQ(s->Read(nullptr, 1, &got), STG_E_INVALIDPOINTER);

  void* unknown = nullptr;
  // A successful query adds a reference, which is released at once so that the stream does not
  // stay alive past the test.
  ASSERT_EQ(s->QueryInterface(IID_ISequentialStream, &unknown), S_OK);
  static_cast<IUnknown*>(unknown)->Release();
  // The variable still holds the earlier address, so the null check shows that a failed query
  // clears the caller's pointer.
  EXPECT_EQ(s->QueryInterface(IID_IStorage, &unknown), E_NOINTERFACE);
  EXPECT_EQ(unknown, nullptr);
}

// Goes through the writing calls of a stream and a storage and expects STG_E_ACCESSDENIED from
// each. Out values start with something other than zero, so the checks show that the refusal
// clears them and does not just leave them alone.
TEST_F(StorageTest, EveryWriteIsRefused) {
  Ref<IStorage> root = open(cfbwriter::write({stream(u"s", {1, 2, 3})}));
  ASSERT_TRUE(root);
  Ref<IStream> s;
  ASSERT_EQ(root->OpenStream(u"s", nullptr, kReadExclusive, 0, s.put()), S_OK);
  ULONG written = 99;
  EXPECT_EQ(s->Write("x", 1, &written), STG_E_ACCESSDENIED);
  EXPECT_EQ(written, 0u);
  ULARGE_INTEGER size;
  size.QuadPart = 1;
  EXPECT_EQ(s->SetSize(size), STG_E_ACCESSDENIED);

  // A plain pointer and not a Ref, because the starting value 1 is no object: a Ref holding it
  // would call Release on that address.
  IStream* created = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(root->CreateStream(u"n", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &created), STG_E_ACCESSDENIED);
  EXPECT_EQ(created, nullptr);
  IStorage* createdStorage = reinterpret_cast<IStorage*>(1);
  EXPECT_EQ(root->CreateStorage(u"n", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &createdStorage),
            STG_E_ACCESSDENIED);
  EXPECT_EQ(createdStorage, nullptr);
  EXPECT_EQ(root->DestroyElement(u"s"), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->RenameElement(u"s", u"t"), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->SetElementTimes(u"s", nullptr, nullptr, nullptr), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->SetClass(CLSID_NULL), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->SetStateBits(1, 1), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->MoveElementTo(u"s", root.get(), u"t", STGMOVE_COPY), STG_E_ACCESSDENIED);
  // Opening an element for writing in a read-only file.
  Ref<IStream> w;
  EXPECT_EQ(root->OpenStream(u"s", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, w.put()), STG_E_ACCESSDENIED);
  // Nothing changed, so committing is harmless.
  EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
}

// Follows the claim that an open stream holds on its element: when it is taken, that it covers one
// element only, and when it ends.
TEST_F(StorageTest, ExclusiveStreamCannotBeOpenedTwiceWhileOpen) {
  Ref<IStorage> root = open(cfbwriter::write({stream(u"s", {1, 2, 3}), stream(u"t", {4})}));
  ASSERT_TRUE(root);
  Ref<IStream> first, second, other;
  ASSERT_EQ(root->OpenStream(u"s", nullptr, kReadExclusive, 0, first.put()), S_OK);
  // The second open spells the name in the other case and is still refused, so the claim belongs
  // to the element and not to the spelling.
  EXPECT_EQ(root->OpenStream(u"S", nullptr, kReadExclusive, 0, second.put()), STG_E_ACCESSDENIED);
  EXPECT_EQ(second.get(), nullptr);
  EXPECT_EQ(root->OpenStream(u"t", nullptr, kReadExclusive, 0, other.put()), S_OK);
  // A clone shares the open and does not keep the claim.
  Ref<IStream> clone;
  ASSERT_EQ(first->Clone(clone.put()), S_OK);
  // The clone is still alive when "s" is opened again, and the open succeeds: the claim ends with
  // the stream that OpenStream returned, however many clones remain.
  first.reset();
  EXPECT_EQ(root->OpenStream(u"s", nullptr, kReadExclusive, 0, second.put()), S_OK);
  // Elements of a storage open only exclusively.
  Ref<IStream> shared;
  // Here "t" is still held by the other reference, yet the answer is STG_E_INVALIDFLAG and not
  // STG_E_ACCESSDENIED. The mode is judged before the claim is looked at.
  EXPECT_EQ(root->OpenStream(u"t", nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, 0, shared.put()), STG_E_INVALIDFLAG);
}

// Gives one bad argument per call with the rest valid, so that each error code can be traced to a
// single cause.
TEST_F(StorageTest, OpenStreamArguments) {
  Ref<IStorage> root = open(cfbwriter::write({stream(u"s", {1})}));
  ASSERT_TRUE(root);
  Ref<IStream> s;
  EXPECT_EQ(root->OpenStream(u"missing", nullptr, kReadExclusive, 0, s.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(root->OpenStream(nullptr, nullptr, kReadExclusive, 0, s.put()), STG_E_INVALIDNAME);
  EXPECT_EQ(root->OpenStream(u"s", nullptr, kReadExclusive, 0, nullptr), STG_E_INVALIDPOINTER);
  int reserved = 0;
  EXPECT_EQ(root->OpenStream(u"s", &reserved, kReadExclusive, 0, s.put()), STG_E_INVALIDPARAMETER);
  // This name has 34 characters; the format leaves room for 31 and a terminator. It is refused as
  // a bad name, not reported as missing.
  EXPECT_EQ(root->OpenStream(u"0123456789012345678901234567890123", nullptr, kReadExclusive, 0, s.put()),
            STG_E_INVALIDNAME);
  Ref<IEnumSTATSTG> e;
  EXPECT_EQ(root->EnumElements(1, nullptr, 0, e.put()), STG_E_INVALIDPARAMETER);
  EXPECT_EQ(e.get(), nullptr);
}

// ---- IEnumSTATSTG ----------------------------------------------------------------

TEST_F(StorageTest, EnumeratorNextSkipResetClone) {
  // In format order these are a, b, c and dd, with the storage last because its name is longer.
  // The positions used below count on that.
  Ref<IStorage> root = open(cfbwriter::write(
      {stream(u"a", {1}), stream(u"b", {1, 2}), stream(u"c", {1, 2, 3}), storage(u"dd", {})}));
  ASSERT_TRUE(root);
  Ref<IEnumSTATSTG> e;
  ASSERT_EQ(root->EnumElements(0, nullptr, 0, e.put()), S_OK);

  STATSTG batch[3] = {};
  ULONG fetched = 0;
  ASSERT_EQ(e->Next(2, batch, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(std::u16string(batch[0].pwcsName), u"a");
  EXPECT_EQ(std::u16string(batch[1].pwcsName), u"b");
  EXPECT_EQ(batch[1].cbSize.QuadPart, 2u);
  // Only the first fetched entries own a name. Each must be freed before the batch is filled
  // again, or the address is lost and TearDown finds the block.
  for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(batch[i].pwcsName);

  // Taken after two elements, so the clone has to deliver "c" next, even though the original runs
  // to the end before the clone is used.
  Ref<IEnumSTATSTG> clone;
  ASSERT_EQ(e->Clone(clone.put()), S_OK);

  // Fewer than asked: S_FALSE with the count fetched.
  ASSERT_EQ(e->Next(3, batch, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(std::u16string(batch[0].pwcsName), u"c");
  EXPECT_EQ(std::u16string(batch[1].pwcsName), u"dd");
  EXPECT_EQ(batch[1].type, static_cast<DWORD>(STGTY_STORAGE));
  for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(batch[i].pwcsName);
  ASSERT_EQ(e->Next(1, batch, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  ASSERT_EQ(e->Next(1, batch, nullptr), S_FALSE);  // one element may go without a count
  // Without a count the caller could not learn how many of several entries were filled, so a null
  // count is allowed only when one element is asked for.
  EXPECT_EQ(e->Next(2, batch, nullptr), STG_E_INVALIDPARAMETER);

  // The clone kept its own position.
  ASSERT_EQ(clone->Next(1, batch, &fetched), S_OK);
  EXPECT_EQ(std::u16string(batch[0].pwcsName), u"c");
  CoTaskMemFree(batch[0].pwcsName);

  ASSERT_EQ(e->Reset(), S_OK);
  // Passes a, b and c, which leaves "dd" as the next element.
  EXPECT_EQ(e->Skip(3), S_OK);
  ASSERT_EQ(e->Next(1, batch, &fetched), S_OK);
  EXPECT_EQ(std::u16string(batch[0].pwcsName), u"dd");
  CoTaskMemFree(batch[0].pwcsName);
  ASSERT_EQ(e->Reset(), S_OK);
  // There are only four elements. Skipping five reports S_FALSE and leaves the enumerator at the
  // end, so the next call fetches nothing.
  EXPECT_EQ(e->Skip(5), S_FALSE);
  ASSERT_EQ(e->Next(1, batch, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // Zero elements asked and zero delivered is a full success, even at the end of the enumeration.
  EXPECT_EQ(e->Next(0, batch, &fetched), S_OK);
}

// Lets the second name allocation fail when the first name is already in the batch. Next then has
// to undo its work: free the name of "a", clear the entry, report 0 and stay where it was. A name
// that was not freed would show up in TearDown.
TEST_F(StorageTest, EnumeratorNameAllocationFailureLeavesNothing) {
  Ref<IStorage> root = open(cfbwriter::write({stream(u"a", {1}), stream(u"b", {2})}));
  ASSERT_TRUE(root);
  Ref<IEnumSTATSTG> e;
  ASSERT_EQ(root->EnumElements(0, nullptr, 0, e.put()), S_OK);
  platformFailCall(PlatformCall::CoTaskMemAlloc, 2, S_OK);
  STATSTG batch[2] = {};
  ULONG fetched = 7;
  EXPECT_EQ(e->Next(2, batch, &fetched), STG_E_INSUFFICIENTMEMORY);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(batch[0].pwcsName, nullptr);
  // The enumerator did not move.
  ASSERT_EQ(e->Next(1, batch, &fetched), S_OK);
  EXPECT_EQ(std::u16string(batch[0].pwcsName), u"a");
  CoTaskMemFree(batch[0].pwcsName);
}

// ---- Lifetimes --------------------------------------------------------------------

TEST_F(StorageTest, ChildrenOutliveTheirStorage) {
  // Opens one child of each kind, a stream, an enumerator and a sub-storage, then drops the root
  // before using any of them. Each has to keep the file's data and tables alive by itself.
  const std::vector<uint8_t> data = pattern(3, 2000);
  Ref<IStorage> root = open(cfbwriter::write({stream(u"s", data), storage(u"sub", {stream(u"x", {5, 6})})}));
  ASSERT_TRUE(root);
  Ref<IStream> s;
  Ref<IEnumSTATSTG> e;
  Ref<IStorage> sub;
  ASSERT_EQ(root->OpenStream(u"s", nullptr, kReadExclusive, 0, s.put()), S_OK);
  ASSERT_EQ(root->EnumElements(0, nullptr, 0, e.put()), S_OK);
  ASSERT_EQ(root->OpenStorage(u"sub", nullptr, kReadExclusive, nullptr, 0, sub.put()), S_OK);
  root.reset();

  std::vector<uint8_t> bytes(data.size());
  ULONG got = 0;
  ASSERT_EQ(s->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got), S_OK);
  EXPECT_EQ(bytes, data);
  STATSTG st{};
  ULONG fetched = 0;
  ASSERT_EQ(e->Next(1, &st, &fetched), S_OK);
  EXPECT_EQ(std::u16string(st.pwcsName), u"s");
  CoTaskMemFree(st.pwcsName);
  // Goes one step further than reading: a new stream is opened through the sub-storage after the
  // root is gone.
  std::vector<uint8_t> x;
  ASSERT_EQ(readStream(sub.get(), u"x", &x), S_OK);
  EXPECT_EQ(x, (std::vector<uint8_t>{5, 6}));

  // Three objects remain, but they share one open file, so the counter is 1 and not 3. It falls to
  // 0 only when the last of them is released.
  PlatformCounters counters{};
  platformGetCounters(&counters);
  EXPECT_EQ(counters.openFiles, 1) << "the file stays open for its last object";
  s.reset();
  e.reset();
  sub.reset();
  platformGetCounters(&counters);
  EXPECT_EQ(counters.openFiles, 0);
}

TEST_F(StorageTest, ByteArrayIsReadOnlyThroughReadAtAndStatAndReleasedByTheLastObject) {
  const std::vector<uint8_t> data = pattern(4, 7000);
  MemoryLockBytes bytes(cfbwriter::write({stream(u"a", data), stream(u"b", {1})}));
  // At 300 bytes per call, the 7000 bytes take many ReadAt calls. The engine has to go on until
  // the request is filled; taking the first short answer as the end would return too little.
  bytes.maxChunk = 300;  // a byte array may deliver less than asked
  Ref<IStorage> root;
  ASSERT_EQ(openBytes(bytes, root.put()), S_OK);
  // One reference is the test's own, from the initial value of refs, and one is the engine's.
  EXPECT_EQ(bytes.refs.load(), 2u) << "the storage holds a reference of its own";
  Ref<IStream> a;
  ASSERT_EQ(root->OpenStream(u"a", nullptr, kReadExclusive, 0, a.put()), S_OK);
  root.reset();  // the stream keeps the byte array
  // Still 2 after the root has gone: the stream and the root shared a single reference to the byte
  // array, which passes on with whichever object lives longest.
  EXPECT_EQ(bytes.refs.load(), 2u);
  std::vector<uint8_t> got(data.size());
  ULONG n = 0;
  ASSERT_EQ(a->Read(got.data(), static_cast<ULONG>(got.size()), &n), S_OK);
  EXPECT_EQ(n, data.size());
  EXPECT_EQ(got, data);
  a.reset();
  EXPECT_EQ(bytes.refs.load(), 1u);
  EXPECT_GT(bytes.reads, 0);
  // Open, read and release together ask for the size just once. Checked before the second open
  // below, which calls Stat again.
  EXPECT_EQ(bytes.stats, 1);
  EXPECT_EQ(bytes.otherCalls, 0);

  STATSTG st{};
  ASSERT_EQ(openBytes(bytes, root.put()), S_OK);
  // An array has no file name to report, so the root gives the name stored in its directory entry,
  // unlike a root opened by name.
  ASSERT_EQ(root->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(std::u16string(st.pwcsName), u"Root Entry");
  EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STORAGE));
  EXPECT_EQ(st.grfMode, kReadDenyWrite);
  CoTaskMemFree(st.pwcsName);
  // The name and mode have been read, so the root goes first and the count can show that a second
  // open and release of the same array balances too.
  root.reset();
  EXPECT_EQ(bytes.refs.load(), 1u);
}

TEST_F(StorageTest, ByteArrayFailuresAndForeignBytes) {
  // A whole header without the signature is a bad header; bytes too short
  // for a header are no file at all, even when they start with the signature.
  MemoryLockBytes notCompound(std::vector<uint8_t>(2048, 0x41));
  Ref<IStorage> root;
  EXPECT_EQ(openBytes(notCompound, root.put()), STG_E_INVALIDHEADER);
  EXPECT_EQ(StgIsStorageILockBytes(&notCompound), S_FALSE);
  EXPECT_EQ(notCompound.refs.load(), 1u) << "a failed open keeps no reference";
  MemoryLockBytes shortText(std::vector<uint8_t>(511, 0x41));
  EXPECT_EQ(openBytes(shortText, root.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(StgIsStorageILockBytes(&shortText), S_FALSE);
  // A valid file is cut shorter and shorter: 511 bytes is one less than a header, 8 is the whole
  // signature and 7 is one byte less than that. Each MemoryLockBytes copies the vector, so a later
  // resize does not reach the earlier arrays.
  std::vector<uint8_t> header = cfbwriter::write({stream(u"a", {1})});
  header.resize(511);
  MemoryLockBytes shortHeader(header);
  EXPECT_EQ(openBytes(shortHeader, root.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(StgIsStorageILockBytes(&shortHeader), S_OK) << "the probe looks at the signature alone";
  header.resize(8);
  MemoryLockBytes signature(header);
  EXPECT_EQ(openBytes(signature, root.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(StgIsStorageILockBytes(&signature), S_OK);
  header.resize(7);
  MemoryLockBytes partOfTheSignature(header);
  EXPECT_EQ(StgIsStorageILockBytes(&partOfTheSignature), S_FALSE);
  MemoryLockBytes empty({});
  EXPECT_EQ(openBytes(empty, root.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(StgIsStorageILockBytes(&empty), S_FALSE);
  EXPECT_EQ(root.get(), nullptr);

  MemoryLockBytes failing(cfbwriter::write({stream(u"a", {1})}));
  EXPECT_EQ(StgIsStorageILockBytes(&failing), S_OK);
  // The same bytes were recognised one line earlier, so the change in results comes from the
  // failing read alone. The error of ReadAt is passed on as it is and not turned into "not a
  // compound file".
  failing.failReads = true;
  EXPECT_EQ(openBytes(failing, root.put()), STG_E_READFAULT);
  EXPECT_EQ(StgIsStorageILockBytes(&failing), STG_E_READFAULT);
  EXPECT_EQ(failing.refs.load(), 1u);
  EXPECT_EQ(StgIsStorageILockBytes(nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(StgOpenStorageOnILockBytes(nullptr, nullptr, kReadDenyWrite, nullptr, 0, root.put()),
            STG_E_INVALIDPOINTER);
}

// A byte array may claim more bytes than it delivers: what is really there
// still reads, and tables that would lie beyond it fail as short reads
// without being sized from the claim.
class OverstatedLockBytes final : public ILockBytes {
 public:
  explicit OverstatedLockBytes(std::vector<uint8_t> bytes) : inner_(std::move(bytes)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return inner_.QueryInterface(riid, ppv); }
  ULONG STDMETHODCALLTYPE AddRef() override { return inner_.AddRef(); }
  // Counting is left to inner_, so there is one reference count, which refs() reads. As with
  // MemoryLockBytes, the last Release deletes nothing.
  ULONG STDMETHODCALLTYPE Release() override { return inner_.Release(); }
  HRESULT STDMETHODCALLTYPE ReadAt(ULARGE_INTEGER o, void* pv, ULONG cb, ULONG* n) override {
    return inner_.ReadAt(o, pv, cb, n);
  }
  HRESULT STDMETHODCALLTYPE WriteAt(ULARGE_INTEGER o, const void* pv, ULONG cb, ULONG* n) override {
    return inner_.WriteAt(o, pv, cb, n);
  }
  HRESULT STDMETHODCALLTYPE Flush() override { return inner_.Flush(); }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER cb) override { return inner_.SetSize(cb); }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER o, ULARGE_INTEGER cb, DWORD t) override {
    return inner_.LockRegion(o, cb, t);
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER o, ULARGE_INTEGER cb, DWORD t) override {
    return inner_.UnlockRegion(o, cb, t);
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* s, DWORD flag) override {
    HRESULT hr = inner_.Stat(s, flag);
    // Just under 4 GiB and a multiple of 4096, so it is a whole number of sectors for both sector
    // sizes. Only the size is replaced; the other fields stay as the inner array filled them.
    s->cbSize.QuadPart = 0xFFFFF000ull;
    return hr;
  }
  ULONG refs() const { return inner_.refs.load(); }

 private:
  MemoryLockBytes inner_;
};

TEST_F(StorageTest, ByteArrayThatOverstatesItsSize) {
  const std::vector<uint8_t> data = pattern(6, 6000);
  OverstatedLockBytes valid(cfbwriter::write({stream(u"a", data)}));
  Ref<IStorage> root;
  ASSERT_EQ(StgOpenStorageOnILockBytes(&valid, nullptr, kReadDenyWrite, nullptr, 0, root.put()), S_OK);
  std::vector<uint8_t> a;
  ASSERT_EQ(readStream(root.get(), u"a", &a), S_OK);
  EXPECT_EQ(a, data);
  root.reset();

  // A header that claims a million FAT sectors, which would need a DIFAT
  // chain the bytes do not hold.
  cfbwriter::Built built = cfbwriter::build({stream(u"a", data)});
  // The first DIFAT sector, 2000000, would start at (2000000 + 1) * 512 = 1024000512. That lies
  // inside the claimed size but far beyond the real bytes, so a check against Stat lets it pass
  // and only the read itself can fail, with STG_E_READFAULT.
  cfbwriter::putU32(built.bytes, cfbwriter::kHeaderFatSectorCount, 1000000);
  cfbwriter::putU32(built.bytes, cfbwriter::kHeaderFirstDifatSector, 2000000);
  OverstatedLockBytes lying(built.bytes);
  EXPECT_EQ(StgOpenStorageOnILockBytes(&lying, nullptr, kReadDenyWrite, nullptr, 0, root.put()), STG_E_READFAULT);
  // The failed open gives back the reference it took on the array.
  EXPECT_EQ(lying.refs(), 1u);
}

// Eight threads each read a stream of their own, all over one shared byte array. The sizes run
// from 3000 to 10000 bytes, so the first two streams lie below the mini stream cutoff and the rest
// above it.
TEST_F(StorageTest, StreamsOfOneFileReadFromSeveralThreads) {
  std::vector<cfbwriter::Element> children;
  for (int i = 0; i < 8; ++i) children.push_back(stream(wide(std::to_string(i)), pattern(i, 3000 + 1000 * i)));
  MemoryLockBytes bytes(cfbwriter::write(children));
  Ref<IStorage> root;
  ASSERT_EQ(openBytes(bytes, root.put()), S_OK);
  // Plain pointers, because each reference is given up inside its worker thread and not at the end
  // of this scope.
  std::vector<IStream*> streams(8, nullptr);
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(root->OpenStream(wide(std::to_string(i)).c_str(), nullptr, kReadExclusive, 0, &streams[i]), S_OK);
  // One counter per thread: each worker writes only its own element, so no lock is needed, and the
  // values are checked after all threads have joined.
  std::vector<int> right(8, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        LARGE_INTEGER zero{};
        std::vector<uint8_t> got(3000 + 1000 * i);
        ULONG n = 0;
        if (streams[i]->Seek(zero, STREAM_SEEK_SET, nullptr) == S_OK &&
            streams[i]->Read(got.data(), static_cast<ULONG>(got.size()), &n) == S_OK && got == pattern(i, got.size()))
          ++right[i];
      }
      streams[i]->Release();  // from another thread than the one that opened it
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(right[i], 20) << i;
}

TEST_F(StorageTest, TwoSiblingsOfOneNameBothEnumerateAndTheNameOpensTheFirst) {
  // Only a damaged file has them; found by fuzzing.
  cfbwriter::Built built = cfbwriter::build({stream(u"a", pattern(1, 100)), stream(u"b", pattern(2, 200))});
  // Only the stored name changes; the tree links stay as built, so both entries are still reached.
  // The contents tell them apart: 100 bytes of seed 1 for the first and 200 bytes of seed 2 for
  // the renamed one.
  cfbwriter::setEntryNameUnits(built, cfbwriter::entryId(built, u"b"), u"a");
  MemoryLockBytes bytes(built.bytes);
  Ref<IStorage> root;
  ASSERT_EQ(openBytes(bytes, root.put()), S_OK);
  std::vector<Element> elements = enumerate(root.get());
  EXPECT_EQ(names(elements), (std::vector<std::u16string>{u"a", u"a"}));
  std::vector<uint8_t> a;
  ASSERT_EQ(readStream(root.get(), u"a", &a), S_OK);
  EXPECT_EQ(a, pattern(1, 100));
}

// Names are looked up unit by unit in upper case, outside ASCII too, and
// only among the children of the storage asked.
TEST_F(StorageTest, NamesAreFoundIgnoringCaseAmongTheStoragesOwnChildren) {
  Ref<IStorage> root = open(cfbwriter::write({stream(u"\u00C91", pattern(1, 40)), stream(u"\u03C2x", pattern(2, 50)),
                                              stream(u"\u0416\u0443\u043A", pattern(3, 60)),
                                              stream(u"abc", pattern(4, 70)),
                                              storage(u"s", {stream(u"abc", pattern(5, 80)),
                                                             stream(u"only", pattern(6, 90))})}));
  ASSERT_TRUE(root);
  Ref<IStorage> sub;
  ASSERT_EQ(root->OpenStorage(u"S", nullptr, kReadExclusive, nullptr, 0, sub.put()), S_OK);
  struct Lookup {
    bool inSub;
    std::u16string name;
    uint32_t seed;  // 0: not found
    size_t size;
  };
  const Lookup lookups[] = {
      {false, u"\u00E91", 1, 40},                 // e acute, small
      {false, u"\u03A3X", 2, 50},                 // final sigma as capital sigma
      {false, u"\u0436\u0423\u041A", 3, 60},     // Cyrillic, mixed case
      {false, u"ABC", 4, 70},
      {true, u"ABC", 5, 80},                      // the sub-storage's own "abc"
      {true, u"Only", 6, 90},
      {false, u"only", 0, 0},                     // a grandchild is no child
      {false, u"ab", 0, 0},
      {false, u"abcd", 0, 0},
      {false, u"\u00C9", 0, 0},
  };
  for (const Lookup& l : lookups) {
    std::vector<uint8_t> bytes;
    const HRESULT hr = readStream(l.inSub ? sub.get() : root.get(), l.name, &bytes);
    // Seed 0 marks a name that must not be found, which is why the streams above use seeds from 1
    // upwards.
    if (l.seed == 0) {
      EXPECT_EQ(hr, STG_E_FILENOTFOUND) << narrow(l.name);
    } else {
      EXPECT_EQ(hr, S_OK) << narrow(l.name);
      EXPECT_EQ(bytes, pattern(l.seed, l.size)) << narrow(l.name);
    }
  }
}

// ---- Opening by name ------------------------------------------------------------

TEST_F(StorageTest, ErrorsOfOpeningByName) {
  // Each path stands for one kind of failure, and open and probe are both asked, because their
  // answers differ: a missing folder has its own code when opening but not when probing, and a
  // file with only the signature cannot be opened yet passes the probe.
  const std::u16string missing = wide(dir_.path() / "missing.db");
  const std::u16string missingFolder = wide(dir_.path() / "nofolder" / "x.db");
  const std::u16string plain = wide(dir_.write("plain.txt", std::vector<uint8_t>(600, 'x')));
  const std::u16string tiny = wide(dir_.write("tiny.db", {0xD0, 0xCF, 0x11, 0xE0}));
  const std::u16string signature =
      wide(dir_.write("signature.db", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}));
  const std::u16string folder = wide(dir_.path());
  Ref<IStorage> s;
  EXPECT_EQ(StgOpenStorage(missing.c_str(), nullptr, kReadDenyWrite, nullptr, 0, s.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(StgOpenStorage(missingFolder.c_str(), nullptr, kReadDenyWrite, nullptr, 0, s.put()), STG_E_PATHNOTFOUND);
  // A named file that is no compound file gives STG_E_FILEALREADYEXISTS, whether it is long enough
  // for a header or not. For the same kinds of bytes in a byte array the codes are
  // STG_E_INVALIDHEADER and STG_E_FILENOTFOUND.
  EXPECT_EQ(StgOpenStorage(plain.c_str(), nullptr, kReadDenyWrite, nullptr, 0, s.put()), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(StgOpenStorage(tiny.c_str(), nullptr, kReadDenyWrite, nullptr, 0, s.put()), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(StgOpenStorage(signature.c_str(), nullptr, kReadDenyWrite, nullptr, 0, s.put()), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(StgOpenStorage(folder.c_str(), nullptr, kReadDenyWrite, nullptr, 0, s.put()), STG_E_ACCESSDENIED);
  EXPECT_EQ(StgOpenStorage(nullptr, nullptr, kReadDenyWrite, nullptr, 0, s.put()), STG_E_INVALIDNAME);
  EXPECT_EQ(s.get(), nullptr);
  // 0xD800 is the first half of a surrogate pair without its second half. It has no UTF-8 form, so
  // the name is refused before a file is looked for.
  const char16_t loneSurrogate[] = {u'a', 0xD800, 0};
  EXPECT_EQ(StgOpenStorage(loneSurrogate, nullptr, kReadDenyWrite, nullptr, 0, s.put()), STG_E_INVALIDNAME);

  EXPECT_EQ(StgIsStorageFile(missing.c_str()), STG_E_FILENOTFOUND);
  EXPECT_EQ(StgIsStorageFile(missingFolder.c_str()), STG_E_FILENOTFOUND) << "the probe tells no folder from no file";
  EXPECT_EQ(StgIsStorageFile(plain.c_str()), S_FALSE);
  EXPECT_EQ(StgIsStorageFile(tiny.c_str()), S_FALSE);
  EXPECT_EQ(StgIsStorageFile(signature.c_str()), S_OK);
  EXPECT_EQ(StgIsStorageFile(nullptr), STG_E_INVALIDNAME);

  if (::geteuid() != 0) {  // root reads everything
    const std::filesystem::path locked = dir_.write("locked.db", cfbwriter::write({stream(u"a", {1})}));
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    EXPECT_EQ(StgOpenStorage(wide(locked).c_str(), nullptr, kReadDenyWrite, nullptr, 0, s.put()),
              STG_E_ACCESSDENIED);
    EXPECT_EQ(StgIsStorageFile(wide(locked).c_str()), STG_E_ACCESSDENIED);
  }
}

TEST_F(StorageTest, NamesOutsideAsciiReachTheFileSystem) {
  // The escapes are UTF-8 for U+00FC and U+1F600. The second lies outside the 16-bit range and
  // takes two UTF-16 units, so the name has to survive the conversion of a surrogate pair in both
  // directions.
  const std::filesystem::path p = dir_.write("Bilder \xC3\xBC\xF0\x9F\x98\x80.db", cfbwriter::write({stream(u"a", {1})}));
  EXPECT_EQ(StgIsStorageFile(wide(p).c_str()), S_OK);
  Ref<IStorage> s;
  ASSERT_EQ(StgOpenStorage(wide(p).c_str(), nullptr, kReadDenyWrite, nullptr, 0, s.put()), S_OK);
  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(std::u16string(st.pwcsName), wide(p)) << "a root opened by name reports that name";
  CoTaskMemFree(st.pwcsName);
}

// First come arguments that are refused whatever else is open, then the rules between opens of one
// file. The refused calls must leave no claim behind, or the opens that follow would fail.
TEST_F(StorageTest, ModesAndSharingBetweenOpens) {
  const std::u16string name = wide(dir_.write("f.db", cfbwriter::write({stream(u"a", {1})})));
  Ref<IStorage> a, b, c;
  EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, a.put()),
            STG_E_ACCESSDENIED);
  EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_CREATE, nullptr, 0, a.put()), STG_E_INVALIDFLAG);
  // The access values are 0, 1 and 2 for read, write and read-write; 3 is none of them.
  EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, 3, nullptr, 0, a.put()), STG_E_INVALIDFLAG);
  EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, kReadDenyWrite, nullptr, 1, a.put()), STG_E_INVALIDPARAMETER);
  EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, kReadDenyWrite, nullptr, 0, nullptr), STG_E_INVALIDPOINTER);

  // Readers that deny only writing coexist.
  ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, kReadDenyWrite, nullptr, 0, a.put()), S_OK);
  ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, kReadDenyWrite, nullptr, 0, b.put()), S_OK);
  // An exclusive open must be alone, and keeps every other open out.
  EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, kReadExclusive, nullptr, 0, c.put()), STG_E_SHAREVIOLATION);
  a.reset();
  b.reset();
  // Succeeds only because both readers are gone, and it also shows that the refused attempt above
  // left nothing in the share table.
  ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, kReadExclusive, nullptr, 0, c.put()), S_OK);
  EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, kReadDenyWrite, nullptr, 0, a.put()), STG_E_SHAREVIOLATION);
  // The probe has to open the file as well, so an exclusive open shuts it out until c is released.
  EXPECT_EQ(StgIsStorageFile(name.c_str()), STG_E_SHAREVIOLATION);
  c.reset();
  EXPECT_EQ(StgIsStorageFile(name.c_str()), S_OK);
}

// The read modes as the platform answers them (a table the Windows suites
// run against the platform itself), and the modes that ask for writing,
// which the read-only engine refuses once their share mode would be taken:
// share modes come before access.
using tdbtest::RootModeCase;
using RootMode = RootModeCase;

// Two rows expect different results for the two ways of opening: one way refuses the share mode
// with STG_E_INVALIDFLAG, while the other gets as far as the access check. In the remaining rows
// the share mode passes and writing is what is refused.
const RootMode kWritingRootModes[] = {
    {STGM_WRITE | STGM_SHARE_DENY_WRITE, STG_E_ACCESSDENIED, STG_E_ACCESSDENIED},
    {STGM_WRITE | STGM_SHARE_DENY_NONE, STG_E_INVALIDFLAG, STG_E_ACCESSDENIED},
    {STGM_READWRITE | STGM_SHARE_EXCLUSIVE, STG_E_ACCESSDENIED, STG_E_ACCESSDENIED},
    {STGM_READWRITE | STGM_SHARE_DENY_WRITE, STG_E_INVALIDFLAG, STG_E_ACCESSDENIED},
    {STGM_TRANSACTED | STGM_READWRITE, STG_E_ACCESSDENIED, STG_E_ACCESSDENIED},
};

// Joins the shared table with the writing modes. A mode may appear only once in the two lists
// together, because the test name is built from the mode alone and GoogleTest rejects duplicate
// names.
std::vector<RootMode> everyRootMode() {
  std::vector<RootMode> modes = tdbtest::sharedRootModes();
  modes.insert(modes.end(), std::begin(kWritingRootModes), std::end(kWritingRootModes));
  return modes;
}

class RootModeTest : public StorageTest, public ::testing::WithParamInterface<RootMode> {};

// Opens the same bytes with one mode in both ways, by name and over a byte array. Besides the
// result it checks that a root is handed out exactly when the call returns S_OK.
TEST_P(RootModeTest, ShareModeThenAccess) {
  const std::vector<uint8_t> bytes = cfbwriter::write({stream(u"a", {1})});
  const std::u16string name = wide(dir_.write("f.db", bytes));
  Ref<IStorage> root;
  EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, GetParam().mode, nullptr, 0, root.put()), GetParam().byName);
  EXPECT_EQ(static_cast<bool>(root), GetParam().byName == S_OK);
  MemoryLockBytes array(bytes);
  EXPECT_EQ(StgOpenStorageOnILockBytes(&array, nullptr, GetParam().mode, nullptr, 0, root.put()),
            GetParam().onByteArray);
  EXPECT_EQ(static_cast<bool>(root), GetParam().onByteArray == S_OK);
  // Needed for more than the count: root was declared before the array and would otherwise be
  // destroyed after it, releasing an object that no longer exists.
  root.reset();
  EXPECT_EQ(array.refs.load(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RootModeTest, ::testing::ValuesIn(everyRootMode()),
    [](const ::testing::TestParamInfo<RootMode>& info) { return "Mode" + std::to_string(info.param.mode); });

// ---- Fault injection for callers' error paths --------------------------------------

TEST_F(StorageTest, InjectedFaultsReplaceResults) {
  const std::u16string name = wide(dir_.write("f.db", cfbwriter::write({stream(u"a", {1}), stream(u"b", {2})})));
  Ref<IStorage> root;
  platformFailCall(PlatformCall::StgOpenStorage, 1, STG_E_INSUFFICIENTMEMORY);
  EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, kReadDenyWrite, nullptr, 0, root.put()), STG_E_INSUFFICIENTMEMORY);
  ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, kReadDenyWrite, nullptr, 0, root.put()), S_OK);
  // The call that was made to fail is counted too: one failure and one success make 2.
  EXPECT_EQ(platformCallCount(PlatformCall::StgOpenStorage), 2);

  Ref<IEnumSTATSTG> e;
  ASSERT_EQ(root->EnumElements(0, nullptr, 0, e.put()), S_OK);
  // The first Next still works, and every later one fails. The fault stays armed to the end of the
  // test, where TearDown clears it.
  platformFailCallsFrom(PlatformCall::EnumNext, 2, E_FAIL);
  STATSTG st{};
  ULONG fetched = 0;
  ASSERT_EQ(e->Next(1, &st, &fetched), S_OK);
  CoTaskMemFree(st.pwcsName);
  EXPECT_EQ(e->Next(1, &st, &fetched), E_FAIL);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Next(1, &st, &fetched), E_FAIL) << "sticky";

  platformFailCall(PlatformCall::StreamRead, 1, STG_E_READFAULT);
  Ref<IStream> s;
  ASSERT_EQ(root->OpenStream(u"a", nullptr, kReadExclusive, 0, s.put()), S_OK);
  uint8_t byte = 0;
  ULONG got = 9;
  EXPECT_EQ(s->Read(&byte, 1, &got), STG_E_READFAULT);
  EXPECT_EQ(got, 0u);
  // The stream holds a single byte, so getting 1 here shows that the injected failure did not move
  // the position; otherwise the read would be at the end and byte would still be 0.
  EXPECT_EQ(s->Read(&byte, 1, &got), S_OK);
  EXPECT_EQ(byte, 1);
}

}  // namespace
