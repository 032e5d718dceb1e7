// The redirect registry and the kernel's own memory-backed callbacks.
//
// A memory redirect keeps a private copy of its bytes in a source object. The
// user-data word of its callbacks is the source's number, not a pointer, so a
// table copied out by hostGetRedirectCallbacks stays safe to call after the
// name is unregistered: its opens then fail, and handles already open keep
// their source alive until they are closed.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "redirect.h"
#include "state.h"
#include "utf.h"

namespace kernel {
namespace {

constexpr uint32_t tableMagic = 0x52444952;  // "RIDR", slot 0 of every table the kernel fills

// Filled before it is registered and not changed afterwards, so the registry and any number of
// open handles can share it.
struct MemorySource {
  std::vector<uint8_t> bytes;
};

// Each open has its own position, which may lie past the end of the bytes after a seek.
struct MemoryHandle {
  std::shared_ptr<MemorySource> source;
  uint64_t position = 0;
};

// Reached only with the kernel's lock held. A memory redirect takes an entry in names and one in
// sources, tied by the number in its user data; a handle shares the source directly and needs
// neither entry once open.
struct Registry {
  std::map<std::u16string, RedirectCallbacks> names;
  std::map<uint32_t, std::shared_ptr<MemorySource>> sources;  // by number, while registered
  std::map<int32_t, MemoryHandle> memoryHandles;
  uint32_t nextSource = 1;
  int32_t nextMemoryHandle = 1;
};

// Allocated on first use and never destroyed, so calls made while the process exits still find it.
Registry& registry() {
  static auto* state = new Registry();
  return *state;
}

// Undoes the cast in memoryCallbacks; the word is only a map key and is never dereferenced.
uint32_t sourceNumber(void* userData) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(userData)); }

// The pointer leads into the map and holds until that handle is closed, so callers keep the lock
// while they use it.
MemoryHandle* findMemoryHandle(int32_t handle) {
  auto& handles = registry().memoryHandles;
  const auto found = handles.find(handle);
  return found == handles.end() ? nullptr : &found->second;
}

// Finds the source by its number alone; the name and the mode arguments are ignored. Returns -1
// when the number is no longer registered or memory runs out.
int32_t TDB_STDCALL memoryOpen(const WideChar*, int32_t, int32_t, void* userData) {
  Guard guard(kernelLock());
  Registry& state = registry();
  const auto found = state.sources.find(sourceNumber(userData));
  if (found == state.sources.end()) return -1;
  try {
    while (state.nextMemoryHandle <= 0 || state.memoryHandles.count(state.nextMemoryHandle) != 0) {
      state.nextMemoryHandle = state.nextMemoryHandle <= 0 ? 1 : state.nextMemoryHandle + 1;
    }
    const int32_t handle = state.nextMemoryHandle++;
    state.memoryHandles.emplace(handle, MemoryHandle{found->second, 0});
    return handle;
  } catch (...) {
    return -1;
  }
}

// Delivers what is left when less than `count` remains: with 10 bytes, position 8 and count 4 it
// copies 2 and moves to 10. The next read returns 0, the end of the data; -1 is kept for a handle
// that is not open or a null buffer.
int32_t TDB_STDCALL memoryRead(int32_t handle, void* buffer, uint32_t count, void*) {
  Guard guard(kernelLock());
  MemoryHandle* open = findMemoryHandle(handle);
  if (open == nullptr || (buffer == nullptr && count != 0)) return -1;
  const uint64_t size = open->source->bytes.size();
  // Must come before the subtraction below, which would wrap for a position past the end.
  if (open->position >= size || count == 0) return 0;
  uint64_t take = size - open->position;
  if (take > count) take = count;
  // The count is returned as a signed 32-bit value, where anything larger would look like a
  // failure.
  if (take > 0x7FFFFFFF) take = 0x7FFFFFFF;
  std::memcpy(buffer, open->source->bytes.data() + open->position, static_cast<size_t>(take));
  open->position += take;
  return static_cast<int32_t>(take);
}

// The copy is read-only.
int32_t TDB_STDCALL memoryWrite(int32_t, const void*, uint32_t, void*) { return -1; }

// The two halves form one signed 64-bit offset: low 0xFFFFFFFC with high 0xFFFFFFFF is -4, which
// from the end of 10 bytes gives position 6. A refused seek leaves the position as it was.
int64_t TDB_STDCALL memorySeek(int32_t handle, uint32_t offsetLow, uint32_t offsetHigh, int32_t origin, void*) {
  Guard guard(kernelLock());
  MemoryHandle* open = findMemoryHandle(handle);
  if (open == nullptr) return -1;
  const int64_t offset = static_cast<int64_t>((uint64_t{offsetHigh} << 32) | offsetLow);
  int64_t base;
  switch (origin) {
    case SEEK_ORIGIN_START: base = 0; break;
    case SEEK_ORIGIN_CURRENT: base = static_cast<int64_t>(open->position); break;
    case SEEK_ORIGIN_END: base = static_cast<int64_t>(open->source->bytes.size()); break;
    default: return -1;
  }
  // The base is not negative, so adding a negative offset cannot overflow and only a result below
  // zero is refused. For a positive offset the room left is compared before adding, since the sum
  // itself could overflow. Positions past the end are allowed.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return -1;
  open->position = static_cast<uint64_t>(base + offset);
  return static_cast<int64_t>(open->position);
}

// Erasing the handle drops its share of the source, which frees the bytes if the name is already
// unregistered and no other handle is open on them. The error status is reached only when aborting
// on misuse is turned off.
int32_t TDB_STDCALL memoryClose(int32_t handle, void*) {
  Guard guard(kernelLock());
  if (registry().memoryHandles.erase(handle) == 0) {
    reportMisuse("close of a memory redirect handle that is not open", reinterpret_cast<const void*>(intptr_t{handle}),
                 0, nullptr);
    return STATUS_BAD_FORMAT;
  }
  return STATUS_OK;
}

// Only memoryOpen reads the user data; the other callbacks go by the handle.
RedirectCallbacks memoryCallbacks(uint32_t source) {
  void* userData = reinterpret_cast<void*>(static_cast<uintptr_t>(source));
  RedirectCallbacks table{};
  table.openCallback = memoryOpen;
  table.openUserData = userData;
  table.readCallback = memoryRead;
  table.readUserData = userData;
  table.writeCallback = memoryWrite;
  table.writeUserData = userData;
  table.seekCallback = memorySeek;
  table.seekUserData = userData;
  table.closeCallback = memoryClose;
  table.closeUserData = userData;
  return table;
}

// Drops the registration of `key`, and its memory source if it had one.
void forget(const std::u16string& key) {
  Registry& state = registry();
  const auto found = state.names.find(key);
  if (found == state.names.end()) return;
  // The open callback tells a memory redirect from a caller's own table, whose user data must not
  // be taken for a source number. This has to precede the erase below, which destroys the table
  // being read.
  if (found->second.openCallback == memoryOpen) state.sources.erase(sourceNumber(found->second.openUserData));
  state.names.erase(found);
}

}  // namespace

// Returns a copy, so the result outlives a later unregistration. Building the key may throw, which
// is why the services below call this inside a try.
std::optional<RedirectCallbacks> findRedirect(const WideChar* name) {
  if (name == nullptr) return std::nullopt;
  const auto& names = registry().names;
  const auto found = names.find(wideKey(name));
  if (found == names.end()) return std::nullopt;
  return found->second;
}

}  // namespace kernel

using namespace kernel;

HOST_SERVICE int32_t TDB_STDCALL hostIsNameRedirected(const WideChar* name, int32_t) {
  Guard guard(kernelLock());
  logCall(ORDINAL_hostIsNameRedirected, name, 0);
  if (const auto injected = injectedStatus(ORDINAL_hostIsNameRedirected)) return *injected;
  try {
    return findRedirect(name).has_value() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// The size must match exactly, and the table is written only once the arguments have passed.
HOST_SERVICE int32_t TDB_STDCALL hostGetRedirectCallbacks(const WideChar* name, RedirectCallbacks* table,
                                                          int32_t tableSize, int32_t, int32_t) {
  Guard guard(kernelLock());
  logCall(ORDINAL_hostGetRedirectCallbacks, name, tableSize);
  if (const auto injected = injectedStatus(ORDINAL_hostGetRedirectCallbacks)) return *injected;
  if (name == nullptr || table == nullptr) return STATUS_NULL_ARGUMENT;
  if (tableSize != REDIRECT_CALLBACKS_SIZE) return STATUS_BAD_FORMAT;
  std::optional<RedirectCallbacks> found;
  try {
    found = findRedirect(name);
  } catch (...) {
    return STATUS_NO_MEMORY;
  }
  if (!found) {
    // A caller that ignores the status then finds null callbacks, not garbage.
    std::memset(table, 0, sizeof(*table));
    return STATUS_OPEN_FAILED;
  }
  *table = *found;
  // Only the caller's copy is stamped; the registry's own tables keep zeros in these slots.
  table->kernel0[0] = tableMagic;
  table->kernel0[1] = REDIRECT_CALLBACKS_SIZE;
  return STATUS_OK;
}

// Keeps a copy of the table, so the caller's struct may go away, but whatever its user data points
// to must last as long as the callbacks can be called.
KERNEL_API int32_t kernelRegisterRedirect(const WideChar* name, const RedirectCallbacks* callbacks) {
  if (name == nullptr || callbacks == nullptr || name[0] == 0) return STATUS_NULL_ARGUMENT;
  Guard guard(kernelLock());
  try {
    const std::u16string key = wideKey(name);
    // Assigning over the old entry alone would leave the source of an earlier memory redirect in
    // the registry.
    forget(key);
    RedirectCallbacks copy = *callbacks;
    // A table obtained from hostGetRedirectCallbacks carries the kernel's stamp; what a caller has
    // in the kernel's slots is not stored.
    copy.kernel0[0] = copy.kernel0[1] = 0;
    std::memset(copy.kernel1, 0, sizeof(copy.kernel1));
    registry().names[key] = copy;
    return STATUS_OK;
  } catch (...) {
    return STATUS_NO_MEMORY;
  }
}

// Copies the data before touching the registry, so the caller may free it on return, and running
// out of memory for the copy leaves an earlier registration of the name in place. Size 0 registers
// an empty source whose reads return 0.
KERNEL_API int32_t kernelRedirectFromMemory(const WideChar* name, const void* data, uint32_t size) {
  if (name == nullptr || name[0] == 0 || (data == nullptr && size != 0)) return STATUS_NULL_ARGUMENT;
  Guard guard(kernelLock());
  try {
    auto source = std::make_shared<MemorySource>();
    const auto* bytes = static_cast<const uint8_t*>(data);
    source->bytes.assign(bytes, bytes + size);
    const std::u16string key = wideKey(name);
    forget(key);
    Registry& state = registry();
    // Registering a name again takes a new number, so a table copied out earlier fails to open
    // instead of serving the new bytes.
    const uint32_t number = state.nextSource++;
    state.sources.emplace(number, std::move(source));
    state.names[key] = memoryCallbacks(number);
    return STATUS_OK;
  } catch (...) {
    return STATUS_NO_MEMORY;
  }
}

// A name that is not registered is ignored.
KERNEL_API void kernelUnregisterRedirect(const WideChar* name) {
  if (name == nullptr) return;
  Guard guard(kernelLock());
  try {
    forget(wideKey(name));
  } catch (...) {
  }
}

// Counts open handles, not names, including handles whose name has since been unregistered.
KERNEL_API int32_t kernelOpenMemoryRedirects() {
  Guard guard(kernelLock());
  return static_cast<int32_t>(registry().memoryHandles.size());
}

// countersNow takes the same lock again, which works because it is recursive.
KERNEL_API void kernelGetHoldings(KernelHoldings* out) {
  if (out == nullptr) return;
  Guard guard(kernelLock());
  const KernelCounters live = countersNow();
  *out = KernelHoldings{live.liveBlocks,     live.liveBytes, live.openFiles, live.trackedObjects, live.liveBitmaps,
                        static_cast<int32_t>(registry().memoryHandles.size()), live.misuses};
}
