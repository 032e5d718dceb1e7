#include "runtimelibrary.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

namespace tdb {

const RuntimeLibrary* RuntimeLibrary::load(const char* name, std::string& error) {
  // Each library is loaded once and kept: its functions are called through
  // pointers until the process ends.
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<RuntimeLibrary>> loaded;
  std::lock_guard<std::mutex> held(lock);
  auto& library = loaded[name];
  if (library == nullptr) {
    // RTLD_LOCAL: its symbols resolve none of the libraries loaded after it.
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* reason = dlerror();
      error = std::string(name) + " cannot be loaded: " + (reason != nullptr ? reason : "no reason given");
      loaded.erase(name);
      return nullptr;
    }
    library.reset(new RuntimeLibrary(handle, name));
  }
  return library.get();
}

void* RuntimeLibrary::address(const char* name) const {
  return dlsym(handle_, name);
}

}  // namespace tdb
