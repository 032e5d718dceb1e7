// Spreads numbered units of work over threads. Each thread keeps one state
// of its own (a file session), made when it first needs it; the units are
// handed out in order, so a thread mostly takes neighbouring pages of one
// file and keeps its session.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tdb {

// The machine's cores, at least 1: the default of --jobs.
inline int32_t machineCores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int32_t>(cores);
}

// Calls work(states[t], unit) once for every unit in [0, count), on up to
// states.size() threads (the caller's own among them), thread t always with
// states[t]; the states outlive the call, so a later call finds the sessions
// an earlier one opened. Returns when every unit is done.
template <typename State, typename Work>
void forEachUnit(std::vector<State>& states, size_t count, Work work) {
  const size_t threads = std::min(states.size(), count);
  if (threads <= 1) {
    for (size_t unit = 0; unit < count; ++unit) work(states[0], unit);
    return;
  }
  std::atomic<size_t> next{0};
  // A unit that throws (running out of memory) stops every thread from
  // taking more; the first exception goes on from the caller's thread once
  // all have stopped.
  std::mutex failedLock;
  std::exception_ptr failed;
  auto run = [&](State& state) {
    try {
      for (size_t unit = next++; unit < count; unit = next++) work(state, unit);
    } catch (...) {
      next = count;
      std::lock_guard<std::mutex> lock(failedLock);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  try {
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(run, std::ref(states[t]));
  } catch (...) {
    // Fewer threads than asked for: the ones running share the work.
  }
  run(states[0]);
  for (std::thread& thread : pool) thread.join();
  if (failed) std::rethrow_exception(failed);
}

}  // namespace tdb
