/*
 * Gathers a file's size, times and, if asked, its digests into one SourceFacts, with either
 * platform's times turned into FILETIME ticks. A step that fails returns at once with the reason
 * in `error`. `known` is set last, so it is true only when everything asked for was obtained.
 */
#include "sourcefacts.h"

// Before windows.h, whose status macros would take the host's names.
#include "widetext.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "arguments.h"
#include "commandline.h"
#include "digest.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace tdb {
namespace {

// 1601-01-01 to 1970-01-01 in FILETIME ticks.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

#if defined(_WIN32)
uint64_t ticksOf(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
#else
uint64_t ticksOf(int64_t seconds, uint32_t nanoseconds) {
  // Zero stands for no time, so the epoch itself and anything before it count as none. Otherwise 1
  // second and 500 nanoseconds give the epoch's ticks plus 10000000 plus 5.
  if (seconds < 0 || (seconds == 0 && nanoseconds == 0)) return 0;
  return kUnixEpochTicks + static_cast<uint64_t>(seconds) * 10000000ull + nanoseconds / 100;
}
#endif

}  // namespace

uint64_t filetimeNow() {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return kUnixEpochTicks + static_cast<uint64_t>(since.count()) / 100;
}

SourceFacts sourceFactsOf(const std::string& argument, bool sha256, bool md5) {
  SourceFacts facts;
  if (isStandardInput(argument)) {
    facts.error = "standard input is no file to look at";
    return facts;
  }
  const std::filesystem::path path = pathFromUtf8(argument);
#if defined(_WIN32)
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) == 0) {
    facts.error = "cannot be looked at (error " + std::to_string(GetLastError()) + ")";
    return facts;
  }
  facts.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  facts.modified = ticksOf(data.ftLastWriteTime);
  facts.created = ticksOf(data.ftCreationTime);
  facts.accessed = ticksOf(data.ftLastAccessTime);
#else
  struct statx state {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &state) != 0) {
    facts.error = std::string("cannot be looked at: ") + std::strerror(errno);
    return facts;
  }
  facts.size = state.stx_size;
  facts.modified = ticksOf(state.stx_mtime.tv_sec, state.stx_mtime.tv_nsec);
  facts.accessed = ticksOf(state.stx_atime.tv_sec, state.stx_atime.tv_nsec);
  // The mask tells whether the file system supplied a creation time; without the bit `created`
  // stays 0.
  if ((state.stx_mask & STATX_BTIME) != 0) facts.created = ticksOf(state.stx_btime.tv_sec, state.stx_btime.tv_nsec);
#endif
  if (sha256 || md5) {
    FileDigests digests;
    // Comes after the times are taken, since reading the whole file can move its access time. On
    // failure the size and times stay filled in while `known` stays false.
    if (!digestFile(path, md5, digests, facts.error)) return facts;
    facts.sha256 = digests.sha256;
    facts.md5 = digests.md5;
  }
  facts.known = true;
  return facts;
}

}  // namespace tdb
