#include "commandline.h"

// Before windows.h, whose status macros would take the host's names.
#include "widetext.h"

#include <cstdio>

#include "text/utf16.h"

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

namespace {

std::vector<std::string>& givenWords() {
  static std::vector<std::string> words;
  return words;
}

}  // namespace

const std::vector<std::string>& commandWords() { return givenWords(); }

CommandLine::CommandLine(int argc, char** argv) {
#if defined(_WIN32)
  words_ = wideArguments();
  const UINT codePage = GetConsoleOutputCP();
  if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) consoleCodePage_ = codePage;
  enableControlSequences(STD_ERROR_HANDLE);
#endif
  if (words_.empty()) words_.assign(argv, argv + argc);
  givenWords() = words_;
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
  const WideString wide = toWide(utf8);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(utf8);
#endif
}

std::string utf8Of(const std::filesystem::path& path) {
#if defined(_WIN32)
  // U+DC80..U+DCFF, the bytes of a name that was no UTF-8, go back to them.
  const std::wstring& wide = path.native();
  std::string utf8;
  (void)utf16::toUtf8(wide.c_str(), wide.size(), utf16::LoneSurrogate::byteOrReplace, &utf8);
  return utf8;
#else
  return path.string();
#endif
}

}  // namespace tdb
