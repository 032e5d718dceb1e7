#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace tdb {
namespace {
constexpr int32_t barWidth = 30;
}

ProgressBar::ProgressBar(std::string label, int32_t total)
    : label_(std::move(label)), total_(total), enabled_(total > 1 && isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() {
  if (enabled_ && drawnWidth_ >= 0) std::fprintf(stderr, "\r\033[K");
}

void ProgressBar::update(int32_t done) {
  if (!enabled_) return;
  const int32_t filled = total_ > 0 ? static_cast<int32_t>(int64_t{done} * barWidth / total_) : barWidth;
  // Redraw only when the bar moves, so thousands of pages cost few writes.
  if (filled == drawnWidth_ && done != total_) return;
  drawnWidth_ = filled;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(barWidth - filled), '.');
  std::fprintf(stderr, "\r%s [%s] %d/%d", label_.c_str(), bar.c_str(), done, total_);
  std::fflush(stderr);
}

}  // namespace tdb
