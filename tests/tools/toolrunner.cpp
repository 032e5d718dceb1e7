/*
 * Starts tdb as a child process with its standard streams redirected, waits for it, and gathers
 * exit code and output into a ToolRun. The launches meet in spawnTool and differ in how they
 * collect: runRedirected blocks and then reads capture files, BackgroundRun splits the start from
 * the wait, and runToolOnTerminal has to read while the child is still running. A failed start is
 * reported in `err` with the exit code left at -1, not thrown. The remaining functions help tests
 * check results: digests and E01 images made by external commands, CSV parsing, and whole-file
 * reads and writes.
 */
#include "toolrunner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

// POSIX has the program declare this itself; spawnTool passes it on, so tdb sees the test's
// environment.
extern char** environ;

namespace tooltest {
namespace {

// A file that cannot be opened reads as an empty string, so a missing capture file does not throw.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where the child's standard streams go: a path and how it is opened.
struct Redirection {
  std::string path;
  int flags;
};

// Starts the built tdb with --check-leaks and `arguments`; the pid, or -1.
pid_t spawnTool(const std::vector<std::string>& arguments, const Redirection& in, const Redirection& out,
                const Redirection& err, const std::filesystem::path& workingFolder = {}) {
  const std::string program = toolPath().string();
  std::vector<std::string> words{program, "--check-leaks"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // argv points into the strings of `words`, so it is filled after the last insert: a later growth
  // of the vector would move the strings and leave the pointers dangling.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order added. The streams are opened before the folder
  // changes, so relative stream paths still resolve against the test's own folder.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.path.c_str(), in.flags, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.path.c_str(), out.flags, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.path.c_str(), err.flags, 0600);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number instead of setting errno, so anything but 0 means that
  // `pid` holds no child.
  return spawned == 0 ? pid : -1;
}

}  // namespace

std::filesystem::path toolPath() {
  // The environment's build folder wins when it really holds a tdb; otherwise the path compiled in
  // is used.
  if (const char* dir = std::getenv("TDB_BINARY_DIR")) {
    const auto built = std::filesystem::path(dir) / "tools" / "tdb" / "tdb";
    if (std::filesystem::exists(built)) return built;
  }
  return TDB_TOOL_PATH;
}

namespace {

// Runs tdb with standard input from `input` and standard output to `output`
// (opened with `outputFlags`), capturing standard error and, when it is a file
// of the capture folder, standard output.
ToolRun runRedirected(const std::vector<std::string>& arguments, const std::string& input,
                      const std::optional<std::filesystem::path>& output,
                      const std::filesystem::path& workingFolder = {}) {
  TempFolder capture;
  const auto outPath = output ? *output : capture.path() / "stdout";
  const auto errPath = capture.path() / "stderr";
  constexpr int kCapture = O_WRONLY | O_CREAT | O_TRUNC;
  // A caller's `output` is opened without O_CREAT or O_TRUNC: it has to exist already, and it is
  // not emptied first.
  const pid_t pid = spawnTool(arguments, {input, O_RDONLY}, {outPath.string(), output ? O_WRONLY : kCapture},
                              {errPath.string(), kCapture}, workingFolder);
  ToolRun run;
  if (pid < 0) {
    run.err = "cannot start " + toolPath().string();
    return run;
  }
  int status = 0;
  struct rusage usage {};
  // A signal can interrupt the wait, which is then repeated. wait4 rather than waitpid, because it
  // also hands back this one child's resource usage.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.peakKilobytes = usage.ru_maxrss;
  if (!output) run.out = slurp(outPath);
  run.err = slurp(errPath);
  return run;
}

}  // namespace

BackgroundRun::BackgroundRun(const std::vector<std::string>& arguments) {
  static std::atomic<int> counter{0};
  // Process id and counter together keep folders apart between parallel test processes and between
  // runs in one process: the first run of process 812 gets "tdb-background-812-0".
  capture_ = std::filesystem::path(::testing::TempDir()) /
             ("tdb-background-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(capture_);
  constexpr int kCapture = O_WRONLY | O_CREAT | O_TRUNC;
  // Output goes to files, not pipes, so tdb cannot stall on a full pipe while the test is busy
  // elsewhere.
  pid_ = spawnTool(arguments, {"/dev/null", O_RDONLY}, {(capture_ / "stdout").string(), kCapture},
                   {(capture_ / "stderr").string(), kCapture});
}

BackgroundRun::~BackgroundRun() {
  // The child must have ended before its capture folder is removed, and reaping it leaves no
  // zombie.
  if (!waited_) (void)wait();
  std::error_code ignored;
  std::filesystem::remove_all(capture_, ignored);
}

ToolRun BackgroundRun::wait() {
  ToolRun run;
  waited_ = true;
  if (pid_ < 0) {
    run.err = "cannot start " + toolPath().string();
    return run;
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the pid may be given to another process, so it is forgotten here.
  pid_ = -1;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.out = slurp(capture_ / "stdout");
  run.err = slurp(capture_ / "stderr");
  return run;
}

ToolRun runTool(const std::vector<std::string>& arguments, const std::optional<std::filesystem::path>& input) {
  return runRedirected(arguments, input ? input->string() : "/dev/null", std::nullopt);
}

ToolRun runToolIn(const std::filesystem::path& workingFolder, const std::vector<std::string>& arguments) {
  return runRedirected(arguments, "/dev/null", std::nullopt, workingFolder);
}

ToolRun runToolWritingTo(const std::vector<std::string>& arguments, const std::filesystem::path& output) {
  return runRedirected(arguments, "/dev/null", output);
}

ToolRun runToolOnTerminal(const std::vector<std::string>& arguments, bool outputToo) {
  ToolRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  // The child's side can be opened once grantpt and unlockpt have succeeded.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
    if (master >= 0) close(master);
    run.err = "no pseudo-terminal";
    return run;
  }
  // Copied at once, since ptsname returns a static buffer that a later call may overwrite.
  const std::string terminal = ptsname(master);
  const Redirection output = outputToo ? Redirection{terminal, O_RDWR | O_NOCTTY} : Redirection{"/dev/null", O_WRONLY};
  const pid_t pid = spawnTool(arguments, {"/dev/null", O_RDONLY}, output, {terminal, O_RDWR | O_NOCTTY});
  if (pid < 0) {
    close(master);
    run.err = "cannot start " + toolPath().string();
    return run;
  }
  // Read while the child runs: a terminal's buffer is small, and what is left
  // in it may be lost once the child's side closes.
  int status = 0;
  bool exited = false;
  // The child's exit is checked when no output was read, and the loop ends after one more pass
  // finds nothing. Output written just before the exit is thus still collected: exit seen, poll
  // again, read what is left, poll again, stop.
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN) != 0) {
      char buffer[4096];
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        run.err.append(buffer, static_cast<size_t>(got));
        continue;
      }
    }
    if (exited) break;
    exited = waitpid(pid, &status, WNOHANG) == pid;
  }
  close(master);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

std::string coreutilsDigest(const char* program, const std::filesystem::path& file) {
  const std::string command = std::string(program) + " -b '" + file.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  const std::string text = read ? line : "";
  // A name with a newline or a backslash is escaped, and its line begins with "\\".
  const size_t from = text.rfind('\\', 0) == 0 ? 1 : 0;
  // The digest ends at the first space: "ab12 *x.db" gives "ab12", and "\ab12 *..." gives the same
  // from position 1.
  return text.substr(from, text.find(' ') - from);
}

// Starts with one row holding one empty field and appends to the last field. The line a,"b,""c"""
// becomes the fields a and b,"c": inside quotes a comma is text and a doubled quote stands for
// one.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\n') {
      rows.emplace_back(1);
    } else {
      rows.back().back() += c;
    }
  }
  // A final newline has opened a row that holds nothing; it is dropped, and empty text gives no
  // rows.
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

std::map<std::string, size_t> csvColumns(const std::vector<std::string>& header) {
  std::map<std::string, size_t> columns;
  // When a name occurs twice, the later column wins.
  for (size_t i = 0; i < header.size(); ++i) columns[header[i]] = i;
  return columns;
}

std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::filesystem::path& path) { return slurp(path); }

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened also leaves the stream failed, so that throws here too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path acquiredE01(const std::filesystem::path& raw, const std::filesystem::path& target) {
  const std::string command = "ewfacquirestream -q -c fast -t '" + target.string() + "' < '" + raw.string() +
                              "' > /dev/null 2>&1";
  // A missing ewfacquirestream also ends here, as the shell then returns a nonzero status.
  if (std::system(command.c_str()) != 0) return {};
  return target.string() + ".E01";
}

}  // namespace tooltest
