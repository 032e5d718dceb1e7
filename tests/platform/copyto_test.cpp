// IStorage::CopyTo into a destination that records what it is given: every
// element with its content and nesting, exclusions on the top level only,
// and storages nested far deeper than any call stack would hold.
#include <map>

#include "platformtest.h"

namespace {

using platformtest::MemoryLockBytes;
using platformtest::PlatformTest;
using platformtest::Ref;

// What a destination storage was given, by path ("a/b").
struct Received {
  // An entry appears with the first Write, so a stream that is created but never written to is not
  // listed.
  std::map<std::u16string, std::vector<uint8_t>> streams;
  // In order of creation, a parent before its children. Storages created below depth 8 are left
  // out.
  std::vector<std::u16string> storages;
  // The destination root has depth 0, so this equals the number of storage levels below it.
  size_t deepest = 0;
  int32_t live = 0;  // destination objects not yet released
};

// A destination object, counted in Received::live while it lives, at the
// path it was created for.
template <typename Interface>
class Recording : public Interface {
 public:
  Recording(Received* received, std::u16string path) : received_(received), path_(std::move(path)) {
    ++received_->live;
  }
  // Release deletes through this base class, so the destructor must be virtual for the derived
  // object to be destroyed properly.
  virtual ~Recording() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result is kept in a local because refs_ no longer exists after delete this. For the same
    // reason the live count is lowered before the delete.
    const ULONG left = --refs_;
    if (left == 0) {
      --received_->live;
      delete this;
    }
    return left;
  }

 protected:
  Received* received_;
  std::u16string path_;

 private:
  // A new object starts with the reference of whoever asked for it. The create methods therefore
  // hand it out without AddRef, and one Release by the receiver destroys it.
  ULONG refs_ = 1;
};

// Each implements only what CopyTo uses; everything else refuses.
class RecordingStream final : public Recording<IStream> {
 public:
  using Recording::Recording;
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* written) override {
    auto& bytes = received_->streams[path_];
    // Data is appended, so a stream that arrives in several writes is put together in the order of
    // the calls.
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(pv), static_cast<const uint8_t*>(pv) + cb);
    if (written != nullptr) *written = cb;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
};

// Each storage hands the same Received to the children it creates, so a whole tree reports into
// one flat record. Path, depth and the failure switch are passed down from parent to child.
class RecordingStorage final : public Recording<IStorage> {
 public:
  RecordingStorage(Received* received, std::u16string path, size_t depth)
      : Recording(received, std::move(path)), depth_(depth) {
    received_->deepest = std::max(received_->deepest, depth_);
  }
  HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR* name, DWORD, DWORD, DWORD, IStream** out) override {
    if (failStreams) return STG_E_MEDIUMFULL;
    *out = new RecordingStream(received_, join(name));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR*, void*, DWORD, DWORD, IStream**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR* name, DWORD, DWORD, DWORD, IStorage** out) override {
    // Deep paths are not kept whole: the depth says enough there.
    const std::u16string path = depth_ < 8 ? join(name) : u"...";
    // A parent at depth 7 still records its child, with a path of eight names; one at depth 8 does
    // not. With 100,000 levels, full paths would take memory that grows with the square of the
    // depth.
    if (depth_ < 8) received_->storages.push_back(path);
    auto* sub = new RecordingStorage(received_, path, depth_ + 1);
    // Passed on so that the failure can strike in a nested storage after its parents were created
    // without trouble.
    sub->failStreams = failStreams;
    *out = sub;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(DWORD, const IID*, SNB, IStorage*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR*, const OLECHAR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*,
                                            const FILETIME*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetClass(REFCLSID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStateBits(DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }

  bool failStreams = false;

 private:
  std::u16string join(const OLECHAR* name) const {
    // The root's path is empty, so its children are called "sub" and not "/sub"; one level down
    // the result is "sub/x".
    const std::u16string leaf(name);
    return path_.empty() ? leaf : path_ + u"/" + leaf;
  }
  size_t depth_;
};

class CopyTo : public PlatformTest {
 protected:
  // Opens `bytes` and copies its root into a recording destination.
  HRESULT copy(std::vector<uint8_t> bytes, Received* received, DWORD ciid = 0, const IID* iids = nullptr,
               SNB exclude = nullptr, bool failStreams = false) {
    // Declared before root, so that it is destroyed after it and outlives the storage that reads
    // from it.
    MemoryLockBytes lockBytes(std::move(bytes));
    Ref<IStorage> root;
    EXPECT_EQ(platformtest::openBytes(lockBytes, root.out()), S_OK);
    // The EXPECT above does not end the function, so a failed open has to be caught before root is
    // used.
    if (!root) return E_FAIL;
    // Allocated on the heap because its last Release deletes it. The reference it starts with is
    // given up right after the copy, and only then can the live count reach 0.
    auto* dest = new RecordingStorage(received, u"", 0);
    dest->failStreams = failStreams;
    const HRESULT hr = root->CopyTo(ciid, iids, exclude, dest);
    dest->Release();
    return hr;
  }
};

std::vector<uint8_t> nestedFile() {
  using namespace cfbwriter;
  // At the top are two streams and one storage, and two more streams lie below: 4 streams and 2
  // storages in all. The 5,000-byte stream is above the format's 4,096-byte cutoff and lies in
  // regular sectors, while the short ones go to the mini stream.
  return write({stream(u"1", platformtest::pattern(1, 5000)), stream(u"Catalog", {1, 2, 3}),
                storage(u"sub", {stream(u"x", {7, 8}), storage(u"deeper", {stream(u"y", {9})})})});
}

TEST_F(CopyTo, CopiesEveryElementWithItsContentAndNesting) {
  Received received;
  ASSERT_EQ(copy(nestedFile(), &received), S_OK);
  EXPECT_EQ(received.streams[u"1"], platformtest::pattern(1, 5000));
  EXPECT_EQ(received.streams[u"Catalog"], (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(received.streams[u"sub/x"], (std::vector<uint8_t>{7, 8}));
  EXPECT_EQ(received.streams[u"sub/deeper/y"], (std::vector<uint8_t>{9}));
  EXPECT_EQ(received.streams.size(), 4u);
  EXPECT_EQ(received.storages, (std::vector<std::u16string>{u"sub", u"sub/deeper"}));
  EXPECT_EQ(received.live, 0) << "every storage and stream it created is released";
}

TEST_F(CopyTo, ExclusionsApplyToTheTopLevelOnly) {
  Received noStorages;
  // Leaving out the storages also drops what is in them, so only "1" and "Catalog" arrive.
  ASSERT_EQ(copy(nestedFile(), &noStorages, 1, &IID_IStorage), S_OK);
  EXPECT_TRUE(noStorages.storages.empty());
  EXPECT_EQ(noStorages.streams.size(), 2u);

  Received noStreams;
  ASSERT_EQ(copy(nestedFile(), &noStreams, 1, &IID_IStream), S_OK);
  EXPECT_EQ(noStreams.storages.size(), 2u);
  EXPECT_EQ(noStreams.streams.size(), 2u) << "the streams inside the storages are copied";
  EXPECT_EQ(noStreams.streams.count(u"sub/deeper/y"), 1u);

  WCHAR sub[] = u"sub";
  // The exclusion list is an array of name pointers that ends with a null pointer.
  WCHAR* names[] = {sub, nullptr};
  Received noSub;
  ASSERT_EQ(copy(nestedFile(), &noSub, 0, nullptr, names), S_OK);
  EXPECT_TRUE(noSub.storages.empty());
  EXPECT_EQ(noSub.streams.size(), 2u);
}

TEST_F(CopyTo, FailureInsideANestedStorageReleasesWhatItCreated) {
  Received received;
  EXPECT_EQ(copy(cfbwriter::write({cfbwriter::storage(u"a", {cfbwriter::storage(u"b", {cfbwriter::stream(u"s", {1})})})}),
                 &received, 0, nullptr, nullptr, true),
            STG_E_MEDIUMFULL);
  // Both "a" and "a/b" existed when the stream was refused, so a live count of 0 shows that the
  // error path released each of them.
  EXPECT_EQ(received.storages.size(), 2u);
  EXPECT_EQ(received.live, 0);
}

// Storages nested 100,000 deep: each holds the next and nothing else. The
// writer lays them out side by side under the root; the links are then
// turned into a chain.
std::vector<uint8_t> chainOfStorages(uint32_t depth) {
  std::vector<cfbwriter::Element> flat;
  for (uint32_t i = 0; i < depth; ++i) flat.push_back(cfbwriter::storage(u"s" + platformtest::wide(std::to_string(i)), {}));
  cfbwriter::Built built = cfbwriter::build(flat);
  std::map<std::u16string, uint32_t> ids;
  // Identifiers are looked up by path, since the order of the directory entries need not be the
  // order in which the storages were given.
  for (uint32_t id = 0; id < built.layout.entries.size(); ++id) ids[built.layout.entries[id].path] = id;
  uint32_t parent = 0;
  for (uint32_t i = 0; i < depth; ++i) {
    const uint32_t id = ids.at(u"s" + platformtest::wide(std::to_string(i)));
    // For a depth of 3 the root's child becomes s0, that of s0 becomes s1 and that of s1 becomes
    // s2.
    cfbwriter::setEntryField(built, parent, cfbwriter::EntryField::Child, id);
    // The sibling links come from the flat layout. Left in place, they would make other storages
    // appear beside this one.
    cfbwriter::setEntryField(built, id, cfbwriter::EntryField::Left, cfbwriter::kNoStream);
    cfbwriter::setEntryField(built, id, cfbwriter::EntryField::Right, cfbwriter::kNoStream);
    cfbwriter::setEntryField(built, id, cfbwriter::EntryField::Color, cfbwriter::kBlack);
    // The next pass overwrites this with the following storage, so it lasts only for the innermost
    // one and ends the chain.
    cfbwriter::setEntryField(built, id, cfbwriter::EntryField::Child, cfbwriter::kNoStream);
    parent = id;
  }
  // A member of a local object is not moved on return by itself; without std::move the whole file
  // would be copied.
  return std::move(built.bytes);
}

TEST_F(CopyTo, StoragesNestedFarDeeperThanAStackHolds) {
  constexpr uint32_t depth = 100000;
  Received received;
  ASSERT_EQ(copy(chainOfStorages(depth), &received), S_OK);
  // s0 is created at depth 1 and s99999 at depth 100,000, so equality means that no level was
  // lost.
  EXPECT_EQ(received.deepest, depth);
  EXPECT_EQ(received.live, 0);
}

}  // namespace
