// A one-line progress bar on standard error, drawn only when standard error
// is a terminal, so that logs and pipes see none of it.
#pragma once

#include <cstdint>
#include <string>

namespace tdb {

class ProgressBar {
 public:
  ProgressBar(std::string label, int32_t total);
  ~ProgressBar();  // clears the line
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void update(int32_t done);

 private:
  std::string label_;
  int32_t total_;
  bool enabled_;
  int32_t drawnWidth_ = -1;
};

}  // namespace tdb
