// Damaged compound files, each made from one valid file by breaking one
// structure: what stays readable reads right, the rest fails cleanly, and no
// stream ever returns bytes that are not its own.
#include <functional>

#include "platformtest.h"

namespace {

using namespace platformtest;
using cfbwriter::Built;
using cfbwriter::EntryField;
using cfbwriter::storage;
using cfbwriter::stream;

// The valid file: mini streams a, b (and x inside storage s), regular
// streams c, d (d last in the file). Ids in sorted order: root 0, a 1, b 2,
// c 3, d 4, s 5, x 6; the root's tree is c (a (-, b), d (-, s)). Seven
// entries fill two directory sectors; the mini stream takes two sectors.
std::vector<uint8_t> content(const std::u16string& name) {
  if (name == u"a") return pattern(1, 200);
  if (name == u"b") return pattern(2, 300);
  if (name == u"c") return pattern(3, 6000);
  if (name == u"d") return pattern(4, 5000);
  if (name == u"s/x") return pattern(5, 100);
  return {};
}

Built validFile() {
  return cfbwriter::build({stream(u"d", content(u"d")), stream(u"a", content(u"a")), stream(u"c", content(u"c")),
                           storage(u"s", {stream(u"x", content(u"s/x"))}), stream(u"b", content(u"b"))});
}

uint32_t id(const Built& b, const char16_t* path) { return cfbwriter::entryId(b, path); }
const std::vector<uint32_t>& chain(const Built& b, const char16_t* path) {
  return b.layout.entries[id(b, path)].chain;
}

constexpr HRESULT kAsByName = 0x7FFFFFFF;

struct DamageCase {
  const char* label;
  std::function<void(Built&)> damage;
  HRESULT openResult;
  std::vector<std::u16string> enumeration;     // of the root, when the open succeeds
  std::vector<std::u16string> readable;        // read whole and right ("s/x" inside s)
  std::vector<std::u16string> failing;         // a whole read fails; what it delivers is right
  std::vector<std::u16string> prefixReadable;  // the first 25 bytes read right
  HRESULT byteArrayOpenResult = kAsByName;     // bytes without a compound file fail otherwise there
  HRESULT probeResult = S_OK;                  // StgIsStorageFile and StgIsStorageILockBytes
};

const std::vector<std::u16string> kAll = {u"a", u"b", u"c", u"d", u"s"};

std::vector<DamageCase> cases() {
  return {
      {"valid", [](Built&) {}, S_OK, kAll, {u"a", u"b", u"c", u"d", u"s/x"}, {}, {}},
      {"sibling_cycle",
       [](Built& b) {
         cfbwriter::setEntryField(b, id(b, u"s"), EntryField::Right, id(b, u"c"));  // back to the tree's root
         cfbwriter::setEntryField(b, id(b, u"b"), EntryField::Left, id(b, u"a"));   // back to its parent
         cfbwriter::setEntryField(b, id(b, u"a"), EntryField::Left, id(b, u"a"));   // to itself
       },
       S_OK, kAll, {u"a", u"b", u"c", u"d", u"s/x"}, {}, {}},
      {"child_link_back_to_ancestor",
       [](Built& b) { cfbwriter::setEntryField(b, id(b, u"s/x"), EntryField::Left, id(b, u"s")); },
       S_OK, kAll, {u"a", u"b", u"c", u"d", u"s/x"}, {}, {}},
      {"directory_chain_back_to_its_start",
       [](Built& b) { cfbwriter::setFatEntry(b, b.layout.directorySectors[1], b.layout.directorySectors[0]); },
       S_OK, kAll, {u"a", u"b", u"c", u"d", u"s/x"}, {}, {}},
      {"directory_chain_pointing_to_itself",
       [](Built& b) { cfbwriter::setFatEntry(b, b.layout.directorySectors[0], b.layout.directorySectors[0]); },
       // Only the first sector (root, a, b, c) is read; links beyond it end.
       S_OK, {u"a", u"b", u"c"}, {u"a", u"b", u"c"}, {}, {}},
      {"mini_stream_container_loop",
       [](Built& b) { cfbwriter::setFatEntry(b, chain(b, u"")[0], chain(b, u"")[0]); },
       // The mini stream keeps its first sector: mini sectors 0-7; b needs 4-8.
       S_OK, kAll, {u"a", u"c", u"d"}, {u"b", u"s/x"}, {u"b"}},
      {"loop_in_one_mini_fat_chain",
       [](Built& b) { cfbwriter::setMiniFatEntry(b, chain(b, u"b")[2], chain(b, u"b")[0]); },
       S_OK, kAll, {u"a", u"c", u"d", u"s/x"}, {u"b"}, {u"b"}},
      {"file_cut_short_inside_a_stream",
       [](Built& b) { b.bytes.resize(cfbwriter::sectorOffset(b, chain(b, u"d").back()) + 100); },
       S_OK, kAll, {u"a", u"b", u"c", u"s/x"}, {u"d"}, {u"d"}},
      {"file_cut_short_at_a_sector_boundary",
       [](Built& b) { b.bytes.resize(cfbwriter::sectorOffset(b, chain(b, u"d")[3])); },
       S_OK, kAll, {u"a", u"b", u"c", u"s/x"}, {u"d"}, {u"d"}},
      // The file ends inside a table: a short read of the FAT or of the
      // directory's first sector fails the open; the rest of the directory
      // and the mini FAT are kept as far as they go.
      {"file_cut_at_the_end_of_the_header",
       [](Built& b) { b.bytes.resize(512); },
       STG_E_READFAULT, {}, {}, {}, {}},
      {"file_cut_inside_the_fat",
       [](Built& b) { b.bytes.resize(cfbwriter::sectorOffset(b, b.layout.fatSectors[0]) + 100); },
       STG_E_READFAULT, {}, {}, {}, {}},
      {"file_cut_inside_the_first_directory_sector",
       [](Built& b) { b.bytes.resize(cfbwriter::sectorOffset(b, b.layout.directorySectors[0]) + 100); },
       STG_E_READFAULT, {}, {}, {}, {}},
      {"file_cut_before_the_second_directory_sector",
       [](Built& b) { b.bytes.resize(cfbwriter::sectorOffset(b, b.layout.directorySectors[1])); },
       // Entries 0-3 are there (root, a, b, c); every stream lies past the end.
       S_OK, {u"a", u"b", u"c"}, {}, {u"a", u"b", u"c"}, {}},
      {"file_cut_inside_the_second_directory_sector",
       [](Built& b) { b.bytes.resize(cfbwriter::sectorOffset(b, b.layout.directorySectors[1]) + 200); },
       // d's entry is whole, s's is not.
       S_OK, {u"a", u"b", u"c", u"d"}, {}, {u"a", u"b", u"c", u"d"}, {}},
      {"file_cut_inside_the_mini_fat",
       [](Built& b) { b.bytes.resize(cfbwriter::sectorOffset(b, b.layout.miniFatSectors[0]) + 100); },
       S_OK, kAll, {}, {u"a", u"b", u"c", u"d", u"s/x"}, {}},
      {"stream_chain_out_of_range",
       [](Built& b) { cfbwriter::setFatEntry(b, chain(b, u"c")[1], 0x7FFFFFF0); },
       S_OK, kAll, {u"a", u"b", u"d", u"s/x"}, {u"c"}, {u"c"}},
      {"stream_chain_loop",
       [](Built& b) { cfbwriter::setFatEntry(b, chain(b, u"c")[5], chain(b, u"c")[2]); },
       S_OK, kAll, {u"a", u"b", u"d", u"s/x"}, {u"c"}, {u"c"}},
      {"stream_chains_cross",
       [](Built& b) { cfbwriter::setFatEntry(b, chain(b, u"c")[3], chain(b, u"d")[1]); },
       // The shared sector belongs to neither stream.
       S_OK, kAll, {u"a", u"b", u"s/x"}, {u"c", u"d"}, {u"c", u"d"}},
      {"mini_streams_start_in_one_sector",
       [](Built& b) { cfbwriter::setEntryField(b, id(b, u"b"), EntryField::StartSector, chain(b, u"a")[0]); },
       // Their first sector belongs to neither: nothing of either is theirs.
       S_OK, kAll, {u"c", u"d", u"s/x"}, {u"a", u"b"}, {}},
      {"streams_start_in_one_sector",
       [](Built& b) { cfbwriter::setEntryField(b, id(b, u"d"), EntryField::StartSector, chain(b, u"c")[0]); },
       S_OK, kAll, {u"a", u"b", u"s/x"}, {u"c", u"d"}, {}},
      {"stream_runs_into_the_fat",
       [](Built& b) { cfbwriter::setFatEntry(b, chain(b, u"d")[0], b.layout.fatSectors[0]); },
       S_OK, kAll, {u"a", u"b", u"c", u"s/x"}, {u"d"}, {u"d"}},
      {"stream_size_beyond_its_chain",
       [](Built& b) { cfbwriter::setEntryField(b, id(b, u"c"), EntryField::SizeLow, 6000 + 2048); },
       S_OK, kAll, {u"a", u"b", u"d", u"s/x"}, {u"c"}, {u"c"}},
      {"mini_stream_past_its_container",
       [](Built& b) { cfbwriter::setEntryField(b, 0, EntryField::SizeLow, 320); },
       S_OK, kAll, {u"a", u"c", u"d"}, {u"b", u"s/x"}, {u"b"}},
      {"mini_stream_start_past_the_mini_fat",
       [](Built& b) { cfbwriter::setEntryField(b, id(b, u"b"), EntryField::StartSector, 5000); },
       S_OK, kAll, {u"a", u"c", u"d", u"s/x"}, {u"b"}, {}},
      {"mini_fat_chain_out_of_range",
       [](Built& b) { cfbwriter::putU32(b.bytes, cfbwriter::kHeaderFirstMiniFatSector, 0x7FFFFFF0); },
       S_OK, kAll, {u"c", u"d"}, {u"a", u"b", u"s/x"}, {}},
      {"name_without_terminator",
       [](Built& b) {
         cfbwriter::setEntryNameUnits(b, id(b, u"c"), std::u16string(32, u'c'));
         cfbwriter::setEntryField(b, id(b, u"c"), EntryField::NameLength, 64);
       },
       // The unnamed entry is left out; its siblings are still reached.
       S_OK, {u"a", u"b", u"d", u"s"}, {u"a", u"b", u"d", u"s/x"}, {}, {}},
      {"name_length_beyond_the_field",
       [](Built& b) { cfbwriter::setEntryField(b, id(b, u"a"), EntryField::NameLength, 66); },
       S_OK, {u"b", u"c", u"d", u"s"}, {u"b", u"c", u"d", u"s/x"}, {}, {}},
      {"link_past_the_directory",
       [](Built& b) { cfbwriter::setEntryField(b, id(b, u"a"), EntryField::Left, 5000); },
       S_OK, kAll, {u"a", u"b", u"c", u"d", u"s/x"}, {}, {}},
      {"link_to_an_entry_of_no_known_type",
       [](Built& b) { cfbwriter::setEntryField(b, id(b, u"a"), EntryField::Type, 7); },
       // The branch ends there: a and the b below it are not reached.
       S_OK, {u"c", u"d", u"s"}, {u"c", u"d", u"s/x"}, {}, {}},
      {"root_entry_is_no_root",
       [](Built& b) { cfbwriter::setEntryField(b, 0, EntryField::Type, cfbwriter::kTypeStorage); },
       STG_E_DOCFILECORRUPT, {}, {}, {}, {}},
      // A table sector past the end of the file reads short, as does a
      // directory chain that leaves the FAT past it.
      {"directory_start_out_of_range",
       [](Built& b) { cfbwriter::putU32(b.bytes, cfbwriter::kHeaderFirstDirectorySector, 0xFFFFFF00); },
       STG_E_READFAULT, {}, {}, {}, {}},
      {"directory_chain_out_of_range",
       [](Built& b) { cfbwriter::setFatEntry(b, b.layout.directorySectors[0], 0x7FFFFFF0); },
       STG_E_READFAULT, {}, {}, {}, {}},
      {"directory_chain_past_the_file_into_a_free_sector",
       [](Built& b) { cfbwriter::setFatEntry(b, b.layout.directorySectors[0], 100); },
       STG_E_READFAULT, {}, {}, {}, {}},
      {"directory_chain_past_the_file_to_its_end",
       [](Built& b) {
         cfbwriter::setFatEntry(b, b.layout.directorySectors[0], 100);
         cfbwriter::setFatEntry(b, 100, cfbwriter::kEndOfChain);
       },
       // The second directory sector is not there: only root, a, b, c are.
       S_OK, {u"a", u"b", u"c"}, {u"a", u"b", u"c"}, {}, {}},
      {"directory_chain_to_a_free_sector",
       [](Built& b) { cfbwriter::setFatEntry(b, b.layout.directorySectors[0], cfbwriter::kFreeSector); },
       STG_E_DOCFILECORRUPT, {}, {}, {}, {}},
      {"fat_sector_past_the_file",
       [](Built& b) { cfbwriter::putU32(b.bytes, cfbwriter::kHeaderDifat, 0x100000); },
       STG_E_READFAULT, {}, {}, {}, {}},
      {"fat_sector_count_beyond_the_file",
       [](Built& b) { cfbwriter::putU32(b.bytes, cfbwriter::kHeaderFatSectorCount, 100000); },
       STG_E_DOCFILECORRUPT, {}, {}, {}, {}},
      {"fat_sectors_listed_twice",
       [](Built& b) {
         cfbwriter::putU32(b.bytes, cfbwriter::kHeaderFatSectorCount, 2);
         cfbwriter::putU32(b.bytes, cfbwriter::kHeaderDifat + 4, b.layout.fatSectors[0]);
       },
       STG_E_DOCFILECORRUPT, {}, {}, {}, {}},
      {"file_cut_inside_the_header",
       [](Built& b) { b.bytes.resize(300); },
       STG_E_FILEALREADYEXISTS, {}, {}, {}, {}, STG_E_FILENOTFOUND},
      {"bad_major_version",
       [](Built& b) { cfbwriter::putU16(b.bytes, cfbwriter::kHeaderMajorVersion, 5); },
       STG_E_INVALIDHEADER, {}, {}, {}, {}},
      {"version_and_sector_size_disagree",
       [](Built& b) { cfbwriter::putU16(b.bytes, cfbwriter::kHeaderSectorShift, 12); },
       STG_E_INVALIDHEADER, {}, {}, {}, {}},
      {"bad_byte_order",
       [](Built& b) { cfbwriter::putU16(b.bytes, cfbwriter::kHeaderByteOrder, 0xFEFF); },
       STG_E_INVALIDHEADER, {}, {}, {}, {}},
      {"bad_mini_sector_shift",
       [](Built& b) { cfbwriter::putU16(b.bytes, cfbwriter::kHeaderMiniSectorShift, 7); },
       STG_E_INVALIDHEADER, {}, {}, {}, {}},
      {"bad_mini_stream_cutoff",
       [](Built& b) { cfbwriter::putU32(b.bytes, cfbwriter::kHeaderMiniStreamCutoff, 8192); },
       STG_E_INVALIDHEADER, {}, {}, {}, {}},
      {"not_a_compound_file",
       [](Built& b) { b.bytes[0] = 'P'; },
       STG_E_FILEALREADYEXISTS, {}, {}, {}, {}, STG_E_INVALIDHEADER, S_FALSE},
  };
}

class DamageChecks : public PlatformTest {
 protected:
  // The element at "name" or "storage/name", opened from the root.
  HRESULT openStream(IStorage* root, const std::u16string& path, Ref<IStorage>& holder, Ref<IStream>& out) {
    IStorage* parent = root;
    std::u16string name = path;
    const size_t slash = path.find(u'/');
    if (slash != std::u16string::npos) {
      HRESULT hr = root->OpenStorage(path.substr(0, slash).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                     nullptr, 0, holder.put());
      if (FAILED(hr)) return hr;
      parent = holder.get();
      name = path.substr(slash + 1);
    }
    return parent->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, out.put());
  }

  void check(IStorage* root, const DamageCase& c) {
    EXPECT_EQ(names(enumerate(root)), c.enumeration);
    for (const std::u16string& path : c.readable) {
      Ref<IStorage> holder;
      Ref<IStream> s;
      ASSERT_EQ(openStream(root, path, holder, s), S_OK) << narrow(path);
      const std::vector<uint8_t> expected = content(path);
      std::vector<uint8_t> got(expected.size() + 10);
      ULONG n = 0;
      EXPECT_EQ(s->Read(got.data(), static_cast<ULONG>(got.size()), &n), S_OK) << narrow(path);
      got.resize(n);
      EXPECT_EQ(got, expected) << narrow(path);
    }
    for (const std::u16string& path : c.failing) {
      Ref<IStorage> holder;
      Ref<IStream> s;
      if (FAILED(openStream(root, path, holder, s))) continue;  // failing to open is clean too
      // The whole stream, as long as its entry says it is.
      STATSTG st{};
      ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
      const std::vector<uint8_t> expected = content(path);
      std::vector<uint8_t> got(static_cast<size_t>(st.cbSize.QuadPart), 0xEE);
      ULONG n = 0;
      HRESULT hr = s->Read(got.data(), static_cast<ULONG>(got.size()), &n);
      EXPECT_TRUE(FAILED(hr)) << narrow(path) << " read " << n << " bytes with " << std::hex << hr;
      EXPECT_LT(n, got.size()) << narrow(path);
      const size_t compared = std::min<size_t>(n, expected.size());
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + compared, expected.begin()))
          << narrow(path) << ": wrong bytes";
    }
    for (const std::u16string& path : c.prefixReadable) {
      Ref<IStorage> holder;
      Ref<IStream> s;
      ASSERT_EQ(openStream(root, path, holder, s), S_OK) << narrow(path);
      uint8_t prefix[25] = {};
      ULONG n = 0;
      ASSERT_EQ(s->Read(prefix, 25, &n), S_OK) << narrow(path);
      ASSERT_EQ(n, 25u);
      const std::vector<uint8_t> expected = content(path);
      EXPECT_TRUE(std::equal(prefix, prefix + 25, expected.begin())) << narrow(path);
    }
  }
};

class DamageTest : public DamageChecks, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, ReadableStaysRightAndTheRestFailsCleanly) {
  const DamageCase& c = GetParam();
  Built built = validFile();
  c.damage(built);

  // Through a byte array.
  {
    MemoryLockBytes bytes(built.bytes);
    Ref<IStorage> root;
    ASSERT_EQ(openBytes(bytes, root.put()), c.byteArrayOpenResult == kAsByName ? c.openResult : c.byteArrayOpenResult);
    if (root) check(root.get(), c);
    root.reset();
    EXPECT_EQ(bytes.refs.load(), 1u);
    EXPECT_EQ(StgIsStorageILockBytes(&bytes), c.probeResult);
  }
  // By name.
  TempFolder dir;
  const std::u16string name = wide(dir.write("damaged.db", built.bytes));
  EXPECT_EQ(StgIsStorageFile(name.c_str()), c.probeResult);
  Ref<IStorage> root;
  ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root.put()),
            c.openResult);
  if (root) check(root.get(), c);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamageTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.label); });

// The tables of a settled file are kept for the next open, with the first
// bytes of every stream: every damaged file must read through them as it
// reads from its medium, in whole reads, in the first bytes a census reads,
// and in small reads on both sides of where the kept bytes end.
TEST_F(DamageChecks, KeptTablesReadEveryDamagedFileAsItsMediumDoes) {
  platformClearTableCache();
  TempFolder dir;
  const std::vector<DamageCase> all = cases();
  std::vector<Built> files;
  std::vector<std::u16string> paths;
  for (const DamageCase& c : all) {
    files.push_back(validFile());
    c.damage(files.back());
    paths.push_back(wide(dir.write(std::string(c.label) + ".db", files.back().bytes)));
  }
  letTheFilesSettle();
  // Reads of 9 bytes from the start, as far as 150 bytes: each result and
  // what it delivered, until a read fails or delivers nothing.
  auto smallReads = [&](IStorage* root, const std::u16string& path) {
    std::vector<std::pair<HRESULT, std::vector<uint8_t>>> reads;
    Ref<IStorage> holder;
    Ref<IStream> s;
    const HRESULT opened = openStream(root, path, holder, s);
    if (FAILED(opened)) return decltype(reads){{opened, {}}};
    for (size_t done = 0; done < 150;) {
      uint8_t piece[9] = {};
      ULONG n = 0;
      const HRESULT hr = s->Read(piece, sizeof piece, &n);
      reads.emplace_back(hr, std::vector<uint8_t>(piece, piece + n));
      if (FAILED(hr) || n == 0) break;
      done += n;
    }
    return reads;
  };
  for (size_t i = 0; i < all.size(); ++i) {
    const DamageCase& c = all[i];
    SCOPED_TRACE(c.label);
    PlatformCounters before{};
    platformGetCounters(&before);
    Ref<IStorage> first;
    ASSERT_EQ(StgOpenStorage(paths[i].c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, first.put()),
              c.openResult);
    if (!first) continue;
    first.reset();
    Ref<IStorage> root;
    ASSERT_EQ(StgOpenStorage(paths[i].c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root.put()),
              S_OK);
    PlatformCounters after{};
    platformGetCounters(&after);
    EXPECT_EQ(after.tableCacheHits, before.tableCacheHits + 1) << "the second open did not use the kept tables";
    check(root.get(), c);

    MemoryLockBytes bytes(files[i].bytes);
    Ref<IStorage> medium;
    ASSERT_EQ(openBytes(bytes, medium.put()), S_OK);
    for (const char16_t* path : {u"a", u"b", u"c", u"d", u"s/x"})
      EXPECT_EQ(smallReads(root.get(), path), smallReads(medium.get(), path)) << narrow(path);
  }
}

// The DIFAT chain of a file with more than 109 FAT sectors.
struct DifatCase {
  const char* label;
  std::function<void(Built&)> damage;
  HRESULT openResult;
};

class DifatDamageTest : public PlatformTest, public ::testing::WithParamInterface<DifatCase> {};

TEST_P(DifatDamageTest, OpenReportsIt) {
  cfbwriter::Options options;
  options.majorVersion = 4;
  options.extraFatSectors = 1200;  // 1201 FAT sectors: two DIFAT sectors
  Built built = cfbwriter::build({stream(u"a", pattern(1, 9000))}, options);
  ASSERT_EQ(built.layout.difatSectors.size(), 2u);
  GetParam().damage(built);
  MemoryLockBytes bytes(built.bytes);
  Ref<IStorage> root;
  ASSERT_EQ(openBytes(bytes, root.put()), GetParam().openResult);
  if (!root) return;
  std::vector<uint8_t> a;
  ASSERT_EQ(readStream(root.get(), u"a", &a), S_OK);
  EXPECT_EQ(a, pattern(1, 9000));
}

size_t difatNext(const Built& b, size_t index) {
  return cfbwriter::sectorOffset(b, b.layout.difatSectors[index]) + b.layout.sectorSize - 4;
}

INSTANTIATE_TEST_SUITE_P(
    Difat, DifatDamageTest,
    ::testing::Values(
        DifatCase{"valid", [](Built&) {}, S_OK},
        DifatCase{"chain_back_to_itself",
                  [](Built& b) { cfbwriter::putU32(b.bytes, difatNext(b, 0), b.layout.difatSectors[0]); },
                  STG_E_DOCFILECORRUPT},
        DifatCase{"chain_ends_early", [](Built& b) { cfbwriter::putU32(b.bytes, difatNext(b, 0), cfbwriter::kEndOfChain); },
                  STG_E_DOCFILECORRUPT},
        DifatCase{"chain_out_of_range", [](Built& b) { cfbwriter::putU32(b.bytes, difatNext(b, 0), 0x7FFFFFF0); },
                  STG_E_READFAULT},
        DifatCase{"file_cut_inside_the_second_difat_sector",
                  [](Built& b) { b.bytes.resize(cfbwriter::sectorOffset(b, b.layout.difatSectors[1]) + 100); },
                  STG_E_READFAULT},
        DifatCase{"file_cut_before_the_last_fat_sector",
                  [](Built& b) { b.bytes.resize(cfbwriter::sectorOffset(b, b.layout.fatSectors.back())); },
                  STG_E_READFAULT},
        DifatCase{"first_sector_missing",
                  [](Built& b) { cfbwriter::putU32(b.bytes, cfbwriter::kHeaderFirstDifatSector, cfbwriter::kFreeSector); },
                  STG_E_DOCFILECORRUPT}),
    [](const auto& info) { return std::string(info.param.label); });

// The layout the cases rely on.
TEST(DamageFixtureTest, ValidFileHasTheLayoutTheCasesAssume) {
  Built b = validFile();
  EXPECT_EQ(id(b, u"a"), 1u);
  EXPECT_EQ(id(b, u"c"), 3u);
  EXPECT_EQ(id(b, u"s/x"), 6u);
  EXPECT_EQ(b.layout.directorySectors.size(), 2u);
  EXPECT_EQ(chain(b, u"").size(), 2u);
  EXPECT_TRUE(b.layout.entries[id(b, u"b")].inMiniStream);
  EXPECT_EQ(chain(b, u"b"), (std::vector<uint32_t>{4, 5, 6, 7, 8}));
  EXPECT_FALSE(b.layout.entries[id(b, u"d")].inMiniStream);
  EXPECT_EQ(cfbwriter::sectorOffset(b, chain(b, u"d").back()) + 512, b.bytes.size()) << "d ends the file";
  EXPECT_EQ(cfbwriter::getU32(b.bytes, cfbwriter::entryOffset(b, 0) + 76), id(b, u"c")) << "c is the tree's root";
}

}  // namespace
