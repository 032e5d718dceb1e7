// The folder a command writes into, opened once. Every file is created in it
// by name, relative to that open folder and exclusively: a name that is there
// already, as a file or as a link (dangling or not), is never written
// through; with replacing asked for, what holds the name is removed first,
// a link itself and never its target, and a folder never. A folder renamed
// or replaced by a link while the run goes on changes nothing of where the
// files go. (Linux: openat on the folder's descriptor with O_EXCL; Windows:
// the folder held open without delete sharing, so it cannot be moved or
// replaced, and CREATE_NEW, which fails on any name that is there.)
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "digest.h"

namespace tdb {

// A file being written; closed when it goes out of scope.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The open stream, null before a create succeeded and after close.
  std::FILE* stream() const { return stream_; }
  // The file as messages name it: the folder and the name, UTF-8.
  const std::string& shownPath() const { return shown_; }

  // Writes `bytes`; false with the reason in `error`.
  [[nodiscard]] bool write(std::string_view bytes, std::string& error);
  // Flushes and closes; false with the reason in `error` when this or an
  // earlier write failed (a full disk).
  [[nodiscard]] bool close(std::string& error);

  // The SHA-256 of every byte written, once close() succeeded: the file's
  // digest for the run's manifest, without reading it back.
  const std::string& sha256() const { return sha256_; }

 private:
  friend class OutputFolder;
  std::FILE* stream_ = nullptr;
  std::string shown_;
  Digest digest_{DigestKind::sha256};
  std::string sha256_;
};

class OutputFolder {
 public:
  OutputFolder() = default;
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Creates `folder` (with any folders above it) when missing and opens it;
  // the path is the one the user gave, followed as given. False, having said
  // why on standard error, when it cannot.
  [[nodiscard]] bool open(const std::filesystem::path& folder);

  // The folder as messages name it, UTF-8.
  const std::string& shownPath() const { return shown_; }
  // `name` inside the folder as messages name it.
  std::string shownPathOf(const std::string& name) const;

  // Opens the folder `components` (each one name, UTF-8) below this one,
  // creating what is missing, each step relative to the one above and never
  // through a link. False with the reason in `error`.
  [[nodiscard]] bool openBelow(const std::vector<std::string>& components, OutputFolder& folder,
                               std::string& error) const;

  // Whether anything holds `name` in the folder: a file, a folder, a link.
  bool holds(const std::string& name) const;

  // Creates the file `name` (UTF-8, one component) for writing. Without
  // `replace` a name that is there already fails ("exists"), with it what
  // holds the name is removed first unless it is a folder. False with the
  // reason in `error`; `exists` tells whether the name was there.
  [[nodiscard]] bool create(const std::string& name, bool replace, OutputFile& file, std::string& error,
                            bool* exists = nullptr) const;

  // Creates `name` and writes `bytes` to it whole.
  [[nodiscard]] bool writeFile(const std::string& name, bool replace, std::string_view bytes,
                               std::string& error) const;

  // Writes `bytes` under a temporary name and then renames it to `name`, so
  // that a run that ends early leaves no `name` that looks finished. Without
  // `replace` a `name` that is there stays, and the call fails.
  [[nodiscard]] bool writeFileWhole(const std::string& name, bool replace, std::string_view bytes,
                                    std::string& error) const;

 private:
  // Renames `from` to `to` inside the folder; `from` is removed when it fails.
  [[nodiscard]] bool renameInside(const std::string& from, const std::string& to, bool replace,
                                  std::string& error) const;

#if defined(_WIN32)
  void* handle_ = nullptr;  // the folder, held without delete sharing
  std::filesystem::path path_;
#else
  int descriptor_ = -1;
#endif
  std::string shown_;
};

}  // namespace tdb
