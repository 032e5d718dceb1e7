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

constexpr double bytesPerMegabyte = 1e6;

// "12.5 pages/s" for `done` pages in `seconds`; "850.3 MB/s" for bytes.
std::string progressRate(int64_t done, double seconds, ProgressUnit unit) {
  const bool bytes = unit == ProgressUnit::bytes;
  if (seconds <= 0) return bytes ? "-- MB/s" : "-- pages/s";
  char text[32];
  std::snprintf(text, sizeof text, bytes ? "%.1f MB/s" : "%.1f pages/s",
                static_cast<double>(done) / seconds / (bytes ? bytesPerMegabyte : 1));
  return text;
}

// "3/10" pages, "120.5/4000.0 MB" of bytes.
std::string progressCount(int64_t done, int64_t total, ProgressUnit unit) {
  char text[64];
  if (unit == ProgressUnit::bytes) {
    std::snprintf(text, sizeof text, "%.1f/%.1f MB", static_cast<double>(done) / bytesPerMegabyte,
                  static_cast<double>(total) / bytesPerMegabyte);
  } else {
    std::snprintf(text, sizeof text, "%lld/%lld", static_cast<long long>(done), static_cast<long long>(total));
  }
  return text;
}

// "1:05 left" at the rate so far; "--:-- left" until a page is done.
std::string progressTimeLeft(int64_t done, int64_t total, double seconds) {
  if (done <= 0 || seconds <= 0) return "--:-- left";
  const double left = seconds / static_cast<double>(done) * static_cast<double>(total - done);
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

ProgressBar::ProgressBar(std::string label, int64_t total, ProgressUnit unit)
    : label_(std::move(label)),
      total_(total),
      unit_(unit),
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

void ProgressBar::update(int64_t done) {
  if (!enabled_) return;
  const int32_t filled = total_ > 0 ? static_cast<int32_t>(done * barWidth / total_) : barWidth;
  const Clock::time_point now = Clock::now();
  if (filled == drawnWidth_ && done != total_ && now - drawn_ < redrawInterval) return;
  drawnWidth_ = filled;
  drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(barWidth - filled), '.');
  // \033[K clears what a longer line drawn before left at the end.
  std::fprintf(stderr, "\r%s [%s] %s  %s  %s\033[K", label_.c_str(), bar.c_str(),
               progressCount(done, total_, unit_).c_str(), progressRate(done, seconds, unit_).c_str(),
               progressTimeLeft(done, total_, seconds).c_str());
  std::fflush(stderr);
}

}  // namespace tdb
