#include "filterlibrary.h"

#include <filesystem>

#include "commandline.h"

#if defined(_WIN32)
#include <windows.h>

#include "widetext.h"
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace tdb {
namespace {

#if defined(_WIN32)
constexpr const char* filterFileName = "tdbfilter.dll";

// Windows' own words for an error code, without the line break it ends in;
// empty when it has none.
std::string systemMessage(DWORD code) {
  LPWSTR text = nullptr;
  const DWORD units = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message;
  if (units != 0 && text != nullptr) message = toUtf8(reinterpret_cast<const WideChar*>(text), units);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

// The path is UTF-8, as every argument is (commandline.h).
void* loadModule(const std::string& path, std::string& error) {
  const WideString name = toWide(path);
  HMODULE module = LoadLibraryW(reinterpret_cast<LPCWSTR>(name.c_str()));
  if (module == nullptr) {
    const DWORD code = GetLastError();
    const std::string words = systemMessage(code);
    error = "cannot load the filter " + path + ": " + (words.empty() ? "Windows error" : words) + " (error " +
            std::to_string(code) + ")";
  }
  return reinterpret_cast<void*>(module);
}

// The DLL exports by ordinal; the names in its table are not relied upon.
template <typename Fn>
bool resolve(void* module, int ordinal, const char* name, Fn& entry, std::string& error) {
  entry = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), MAKEINTRESOURCEA(ordinal))));
  if (entry == nullptr)
    error = std::string("the filter has no entry ") + name + " (ordinal " + std::to_string(ordinal) + ")";
  return entry != nullptr;
}

void unloadModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

std::filesystem::path executableDirectory() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::filesystem::path(std::wstring(buffer, length)).parent_path();
}
#else
constexpr const char* filterFileName = "libtdbfilter.so";

void* loadModule(const std::string& given, std::string& error) {
  // dlopen searches the library path for a bare name; a file the user names
  // is meant as a file, so a bare name that exists here is taken from here.
  std::error_code failed;
  const bool bareLocalFile = given.find('/') == std::string::npos && std::filesystem::exists(given, failed);
  const std::string path = bareLocalFile ? "./" + given : given;
  // RTLD_LOCAL keeps the filter's internals from resolving against ours.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    error = "cannot load the filter: " + std::string(reason != nullptr ? reason : path);
  }
  return module;
}

// ELF cannot carry the stdcall decoration, so the load hook is ZAMO_Load.
template <typename Fn>
bool resolve(void* module, int ordinal, const char* name, Fn& entry, std::string& error) {
  (void)ordinal;
  entry = reinterpret_cast<Fn>(dlsym(module, name));
  if (entry == nullptr) error = std::string("the filter has no entry ") + name;
  return entry != nullptr;
}

void unloadModule(void* module) { dlclose(module); }

std::filesystem::path executableDirectory() {
  std::error_code failed;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
  return failed ? std::filesystem::path() : self.parent_path();
}
#endif

}  // namespace

std::unique_ptr<FilterLibrary> FilterLibrary::open(const std::string& path, std::string& error) {
  std::unique_ptr<FilterLibrary> library(new FilterLibrary());
  library->module_ = loadModule(path, error);
  if (library->module_ == nullptr) return nullptr;
  FilterEntries& e = library->entries_;
#if defined(_WIN32)
  const char* hookName = "_ZAMO_Load@0";
#else
  const char* hookName = "ZAMO_Load";
#endif
  if (!resolve(library->module_, 1, "fltFreeData", e.freeData, error) ||
      !resolve(library->module_, 2, "fltInfo", e.info, error) ||
      !resolve(library->module_, 3, "fltLoad", e.load, error) ||
      !resolve(library->module_, 4, hookName, e.loadHook, error)) {
    return nullptr;
  }
  return library;
}

FilterLibrary::~FilterLibrary() {
  if (module_ != nullptr) unloadModule(module_);
}

std::string defaultFilterPath() { return utf8Of(executableDirectory() / filterFileName); }

const char* filterLibraryName() { return filterFileName; }

}  // namespace tdb
