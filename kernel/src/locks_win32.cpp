// Windows: the kernel's locks on the system's own.
#include "locks.h"

#include <windows.h>

namespace kernel {
namespace {

// SRWLOCK_INIT is a null pointer.
static_assert(sizeof(SRWLOCK) == sizeof(void*));
// Only an upper bound, since section_ is a fixed 24 bytes: a 32-bit CRITICAL_SECTION fits exactly,
// while the 40-byte 64-bit one stops the build here instead of overrunning the array.
static_assert(sizeof(CRITICAL_SECTION) <= 24);

}  // namespace

// Not recursive: a thread that already holds the lock, shared or exclusive, deadlocks here, and
// Mutex is this same type.
void SharedMutex::lock() { AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&lock_)); }
bool SharedMutex::try_lock() { return TryAcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&lock_)) != 0; }
void SharedMutex::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&lock_)); }
void SharedMutex::lock_shared() { AcquireSRWLockShared(reinterpret_cast<SRWLOCK*>(&lock_)); }
bool SharedMutex::try_lock_shared() { return TryAcquireSRWLockShared(reinterpret_cast<SRWLOCK*>(&lock_)) != 0; }
// Pairs only with a shared acquire; an exclusive hold must end through unlock().
void SharedMutex::unlock_shared() { ReleaseSRWLockShared(reinterpret_cast<SRWLOCK*>(&lock_)); }

RecursiveMutex::RecursiveMutex() { InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section_)); }
RecursiveMutex::~RecursiveMutex() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section_)); }
// The owning thread may enter again; after two lock() calls the first unlock() still leaves it
// held.
void RecursiveMutex::lock() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section_)); }
bool RecursiveMutex::try_lock() { return TryEnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section_)) != 0; }
void RecursiveMutex::unlock() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section_)); }

}  // namespace kernel
