// The command line as UTF-8 on every system. On Windows the arguments main()
// receives are in the ANSI code page, where a name outside it is lost; they
// are taken again from the wide command line instead. The console shows
// UTF-8 for the run (its code page is given back at the end) and acts on
// the progress bar's control sequences.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tdb {

class CommandLine {
 public:
  CommandLine(int argc, char** argv);
  ~CommandLine();  // gives the console back its code page
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;  // into words_, null at the end
  unsigned consoleCodePage_ = 0;  // Windows: the output code page to give back, 0 when unchanged
};

// A path from a UTF-8 argument. Windows' narrow paths are in the ANSI code
// page; elsewhere the bytes are the name, whatever their encoding.
std::filesystem::path pathFromUtf8(const std::string& utf8);

// Makes the folder a command writes into, with any folders above it; false,
// having said why on standard error, when it cannot.
[[nodiscard]] bool makeOutputFolder(const std::filesystem::path& folder);

// Writes `bytes` to `path`, replacing what is there; false with the reason in
// `error` when it cannot be written whole.
[[nodiscard]] bool writeWholeFile(const std::filesystem::path& path, std::string_view bytes, std::string& error);

}  // namespace tdb
