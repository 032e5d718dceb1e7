// The host's side of a run: the filter loaded and registered through its load
// hook, standard input redirected when a command reads it, and the kernel's
// account of what is still held at the end.
#pragma once

#include <memory>
#include <string>

#include "filterlibrary.h"
#include "standardinput.h"

namespace tdb {

class Host {
 public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads the filter from `filterPath` (empty: beside the executable), calls
  // its load hook, and captures standard input when `readsStandardInput`.
  [[nodiscard]] bool start(const std::string& filterPath, bool readsStandardInput, std::string& error);

  const FilterEntries& filter() const { return library_->entries(); }

  // True when the kernel still holds blocks, files, objects, bitmaps or
  // redirected opens, or saw a misuse; `report` lists them.
  [[nodiscard]] bool leaksFound(std::string& report) const;

 private:
  // Declared first so the filter is unloaded last.
  std::unique_ptr<FilterLibrary> library_;
  StandardInput input_;
};

}  // namespace tdb
