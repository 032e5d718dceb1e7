// The kernel's locks: std::mutex, std::shared_mutex and std::recursive_mutex
// on Linux; on Windows the system's own slim reader/writer lock and critical
// section. The threads library that the Windows build links makes a waiting
// thread wait on an event, and under wine every such wait is a round trip to
// its server: with every core extracting pages, the waits for the shards of
// host blocks and the table of file handles took most of the time.
#pragma once

#if !defined(_WIN32)
#include <mutex>
#include <shared_mutex>
#endif

namespace kernel {

#if defined(_WIN32)

// Lockable and SharedLockable, for std::lock_guard and std::shared_lock. The
// system's types stay in locks_win32.cpp, since <windows.h> names things the
// kernel names too (OpenFile); here they are storage of their size.
class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;
  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  void* lock_ = nullptr;  // an SRWLOCK, whose initial state is all zero
};

using Mutex = SharedMutex;

class RecursiveMutex {
 public:
  RecursiveMutex();
  ~RecursiveMutex();
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;
  void lock();
  bool try_lock();
  void unlock();

 private:
  alignas(void*) unsigned char section_[24];  // a CRITICAL_SECTION
};

#else

using Mutex = std::mutex;
using SharedMutex = std::shared_mutex;
using RecursiveMutex = std::recursive_mutex;

#endif

}  // namespace kernel
