#include "commandline.h"

// Before windows.h, whose status macros would take the host's names.
#include "widetext.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace tdb {

#if defined(_WIN32)
namespace {

// The wide command line as UTF-8 words; empty when Windows cannot split it.
std::vector<std::string> wideArguments() {
  std::vector<std::string> words;
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return words;
  for (int i = 0; i < count; ++i) {
    const auto* text = reinterpret_cast<const WideChar*>(arguments[i]);
    words.push_back(toUtf8(text, wcslen(arguments[i])));
  }
  LocalFree(arguments);
  return words;
}

// Lets the console act on the progress bar's "clear the line" sequence.
void enableControlSequences(DWORD stream) {
  const HANDLE handle = GetStdHandle(stream);
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0) {
    (void)SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

}  // namespace
#endif

CommandLine::CommandLine(int argc, char** argv) {
#if defined(_WIN32)
  words_ = wideArguments();
  const UINT codePage = GetConsoleOutputCP();
  if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) consoleCodePage_ = codePage;
  enableControlSequences(STD_ERROR_HANDLE);
#endif
  if (words_.empty()) words_.assign(argv, argv + argc);
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
}

CommandLine::~CommandLine() {
#if defined(_WIN32)
  if (consoleCodePage_ != 0) (void)SetConsoleOutputCP(consoleCodePage_);
#endif
}

std::filesystem::path pathFromUtf8(const std::string& utf8) {
#if defined(_WIN32)
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return std::filesystem::path(utf8);
#endif
}

bool makeOutputFolder(const std::filesystem::path& folder) {
  std::error_code failed;
  std::filesystem::create_directories(folder, failed);
  if (!failed && std::filesystem::is_directory(folder)) return true;
  std::fprintf(stderr, "tdb: cannot create the folder %s: %s\n", folder.string().c_str(),
               failed ? failed.message().c_str() : "a file of that name is in the way");
  return false;
}

bool writeWholeFile(const std::filesystem::path& path, std::string_view bytes, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) error = "cannot write " + path.string() + ": " + std::strerror(errno);
  return static_cast<bool>(out);
}

}  // namespace tdb
