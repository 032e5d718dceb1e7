#include "browser.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <vector>

#include "toolrunner.h"

extern char** environ;

namespace tooltest {
namespace {

// Starts `words` in a process group of its own with standard output to
// `output` and standard error to `log`; the pid, or -1.
pid_t spawnInGroup(std::vector<std::string> words, const std::filesystem::path& output,
                   const std::filesystem::path& log) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, words[0].c_str(), &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

std::optional<std::filesystem::path> chromiumPath() {
  const char* named = std::getenv("TDB_CHROMIUM");
  const std::filesystem::path path = named != nullptr ? named : "/usr/bin/chromium";
  if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
  return path;
}

namespace {

// What the browser gave: its standard output, and its log with what went wrong.
struct BrowserRun {
  bool started = false;
  std::string output;
  std::string log;
};

// Opens `page` (a file) in the headless browser with `options` besides the
// ones that keep it to itself, files it makes in `work`; killed, with every
// process it started, when it has not finished in `maxSeconds`.
BrowserRun runBrowser(const std::filesystem::path& page, const std::vector<std::string>& options,
                      const TempFolder& work, int maxSeconds) {
  BrowserRun result;
  const auto browser = chromiumPath();
  if (!browser) {
    result.log = "no browser";
    return result;
  }
  const auto output = work.path() / "browser.out";
  const auto log = work.path() / "browser.log";
  std::vector<std::string> words{browser->string(),
                                 "--headless",
                                 "--disable-gpu",
                                 "--no-first-run",
                                 "--disable-background-networking",
                                 "--disable-component-update",
                                 "--disable-sync",
                                 "--disable-extensions",
                                 "--hide-scrollbars",
                                 "--user-data-dir=" + (work.path() / "profile").string()};
  words.insert(words.end(), options.begin(), options.end());
  // The browser's sandbox refuses to run as root.
  if (::geteuid() == 0) words.push_back("--no-sandbox");
  words.push_back("file://" + std::filesystem::absolute(page).string());

  const pid_t pid = spawnInGroup(words, output, log);
  if (pid < 0) {
    result.log = "cannot start " + browser->string();
    return result;
  }
  result.started = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(maxSeconds);
  int status = 0;
  bool exited = false;
  while (!exited) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      exited = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Whatever the browser left running goes with it.
  ::kill(-pid, SIGKILL);
  if (!exited) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.log = "the browser did not finish in " + std::to_string(maxSeconds) + " s\n";
  }
  result.log += readText(log);
  result.output = readText(output);
  return result;
}

}  // namespace

Screenshot screenshot(const std::filesystem::path& page, int width, int height, int maxSeconds) {
  TempFolder work;
  const auto picture = work.path() / "screenshot.png";
  const BrowserRun run = runBrowser(
      page, {"--screenshot=" + picture.string(), "--window-size=" + std::to_string(width) + "," + std::to_string(height)},
      work, maxSeconds);
  Screenshot result;
  result.log = run.log;
  if (std::filesystem::exists(picture)) result.picture = pictures::decodePngToRgb(readBytes(picture));
  return result;
}

PageDom dumpDom(const std::filesystem::path& page, int maxSeconds) {
  TempFolder work;
  // Pictures load before the dump: the DOM is that of the page as shown.
  const BrowserRun run = runBrowser(page, {"--dump-dom", "--virtual-time-budget=5000"}, work, maxSeconds);
  return {run.output, run.log};
}

}  // namespace tooltest
