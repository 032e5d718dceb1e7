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

// The words of the command line tdb was started with, UTF-8, the program's
// first: what the manifest of a run records. Empty before a CommandLine.
const std::vector<std::string>& commandWords();

// The one conversion between UTF-8 and paths. A path made from a
// std::string, or read back with .string(), is in Windows' ANSI code page
// there (mojibake for "café", nothing at all under a code page that lacks a
// character); these go through UTF-16 on Windows and take the bytes as they
// are elsewhere, whatever their encoding.
std::filesystem::path pathFromUtf8(const std::string& utf8);
std::string utf8Of(const std::filesystem::path& path);

}  // namespace tdb
