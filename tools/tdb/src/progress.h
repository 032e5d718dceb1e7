// A one-line progress bar on standard error, drawn only when standard error
// is a terminal, so that logs and pipes see none of it: the pages (or bytes)
// done, their rate and the time left at that rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tdb {

// What the bar counts.
enum class ProgressUnit { pages, bytes };

class ProgressBar {
 public:
  ProgressBar(std::string label, int64_t total, ProgressUnit unit = ProgressUnit::pages);
  ~ProgressBar();  // clears the line
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void update(int64_t done);

  // Clears the line and draws no more: called before a command prints what
  // it found, so the bar never stands in the way of the summary.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;

  std::string label_;
  int64_t total_;
  ProgressUnit unit_;
  bool enabled_;
  int32_t drawnWidth_ = -1;
  Clock::time_point started_;
  Clock::time_point drawn_;
};

}  // namespace tdb
