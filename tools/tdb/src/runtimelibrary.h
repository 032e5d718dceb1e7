// A system library loaded when a command first needs it rather than when tdb
// starts: libcrypto, SQLite and libewf together take longer to load than a
// small command takes to run, and most runs need none of them. Linux only;
// each is found where the loader finds the libraries tdb links (tdb's own
// folder, then the system's), never in the working folder.
#pragma once

#include <mutex>
#include <string>

namespace tdb {

class RuntimeLibrary {
 public:
  // The library of the file name `name` (its soname), loaded for the rest of
  // the run; null with `error` saying why when it cannot be.
  static const RuntimeLibrary* load(const char* name, std::string& error);

  // `entry` set to the library's function `name`; false, with `error`
  // naming it, when the library has none.
  template <typename Function>
  bool find(const char* name, Function*& entry, std::string& error) const {
    entry = reinterpret_cast<Function*>(address(name));
    if (entry == nullptr) error = name_ + " has no " + name;
    return entry != nullptr;
  }

 private:
  RuntimeLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void* address(const char* name) const;

  void* handle_;
  std::string name_;
};

// The functions of the library `name`, set once for the run by
// `resolve(library, functions, error)` (each with RuntimeLibrary::find); null
// with `error` saying why when the library or one of them is missing. Each
// library has a `Functions` type of its own.
template <typename Functions, typename Resolve>
const Functions* runtimeFunctions(const char* name, Resolve resolve, std::string& error) {
  static std::once_flag once;
  static Functions functions;
  static bool found = false;
  static std::string failure;
  std::call_once(once, [&] {
    const RuntimeLibrary* library = RuntimeLibrary::load(name, failure);
    found = library != nullptr && resolve(*library, functions, failure);
  });
  if (!found) error = failure;
  return found ? &functions : nullptr;
}

}  // namespace tdb
