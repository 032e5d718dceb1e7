#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace tdb {
namespace {

constexpr int32_t barWidth = 30;
// The rate and time left change with every page; a redraw at most this often
// keeps thousands of pages to a few writes.
constexpr auto redrawInterval = std::chrono::milliseconds(200);

// "12.5 pages/s" for `done` pages in `seconds`.
std::string progressRate(int32_t done, double seconds) {
  char text[32];
  if (seconds <= 0) return "-- pages/s";
  std::snprintf(text, sizeof text, "%.1f pages/s", done / seconds);
  return text;
}

// "1:05 left" at the rate so far; "--:-- left" until a page is done.
std::string progressTimeLeft(int32_t done, int32_t total, double seconds) {
  if (done <= 0 || seconds <= 0) return "--:-- left";
  const double left = seconds / done * (total - done);
  const auto whole = static_cast<long long>(std::ceil(left));
  char text[48];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld left", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld left", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

ProgressBar::ProgressBar(std::string label, int32_t total)
    : label_(std::move(label)),
      total_(total),
      enabled_(total > 1 && isatty(STDERR_FILENO) == 1),
      started_(Clock::now()),
      drawn_(started_) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::finish() {
  if (enabled_ && drawnWidth_ >= 0) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }
  enabled_ = false;
}

void ProgressBar::update(int32_t done) {
  if (!enabled_) return;
  const int32_t filled = total_ > 0 ? static_cast<int32_t>(int64_t{done} * barWidth / total_) : barWidth;
  const Clock::time_point now = Clock::now();
  if (filled == drawnWidth_ && done != total_ && now - drawn_ < redrawInterval) return;
  drawnWidth_ = filled;
  drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(barWidth - filled), '.');
  // \033[K clears what a longer line drawn before left at the end.
  std::fprintf(stderr, "\r%s [%s] %d/%d  %s  %s\033[K", label_.c_str(), bar.c_str(), done, total_,
               progressRate(done, seconds).c_str(), progressTimeLeft(done, total_, seconds).c_str());
  std::fflush(stderr);
}

}  // namespace tdb
