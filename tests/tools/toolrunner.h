// Runs the built tdb command as a user would and captures what it says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/outputtree.h"
#include "tests/support/tempfolder.h"

namespace tooltest {

struct ToolRun {
  int exitCode = -1;  // -1: the process did not exit normally
  std::string out;
  std::string err;
  long peakKilobytes = 0;  // the process's peak resident memory
};

// The tdb executable under test.
std::filesystem::path toolPath();

// Runs tdb with `arguments` (after the program name) and --check-leaks, with
// standard input from `input` when given (else /dev/null).
ToolRun runTool(const std::vector<std::string>& arguments,
                const std::optional<std::filesystem::path>& input = std::nullopt);

// Runs tdb as runTool does, started in `workingFolder`.
ToolRun runToolIn(const std::filesystem::path& workingFolder, const std::vector<std::string>& arguments);

// Runs tdb with its standard output going to `output` (a file or a device
// such as /dev/full); `out` stays empty.
ToolRun runToolWritingTo(const std::vector<std::string>& arguments, const std::filesystem::path& output);

// Runs tdb with its standard error on a pseudo-terminal, as at a console;
// returns what appeared there in `err`. With `outputToo`, standard output
// goes to the same terminal, so `err` shows both in the order written.
ToolRun runToolOnTerminal(const std::vector<std::string>& arguments, bool outputToo = false);

// tdb started with `arguments` (and --check-leaks), running while the test
// goes on; wait() gives what it said once it has exited.
class BackgroundRun {
 public:
  explicit BackgroundRun(const std::vector<std::string>& arguments);
  ~BackgroundRun();  // waits for the run when wait() was not called
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  ToolRun wait();

 private:
  std::filesystem::path capture_;
  int pid_ = -1;
  bool waited_ = false;
};

// A fresh folder under the test's temporary directory, removed by its owner.
using tdbtest::TempFolder;
using tdbtest::databaseFolder;
using tdbtest::picturesBelow;

// Whether `text` holds `part`.
inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The digest coreutils' `program` (sha256sum, md5sum) prints for `file`:
// an independent reading of the file to hold tdb's digests against.
std::string coreutilsDigest(const char* program, const std::filesystem::path& file);

// RFC 4180 CSV as rows of fields, and the header row's columns by name.
std::vector<std::vector<std::string>> csvRows(const std::string& text);
std::map<std::string, size_t> csvColumns(const std::vector<std::string>& header);

std::vector<uint8_t> readBytes(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// `raw` acquired as an E01 image, as an imaging tool writes one (libewf's
// ewfacquirestream, which scripts/install-deps installs): its first segment
// file, `target` with ".E01" after it; empty when it could not be written.
std::filesystem::path acquiredE01(const std::filesystem::path& raw, const std::filesystem::path& target);

}  // namespace tooltest
