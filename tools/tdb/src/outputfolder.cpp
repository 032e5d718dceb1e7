/*
 * Creates files inside a folder that is held open, and takes each file's SHA-256 while it is
 * written. A folder is opened by open() or by openBelow() on another one; create() then gives a
 * stream to an OutputFile, whose write() feeds the file and the digest alike, and whose close()
 * settles whether all of it arrived. writeFile() runs these three in order, and writeFileWhole()
 * adds a rename. The Windows half works by full path under the folder it holds, the other half by
 * names relative to a descriptor.
 */
#include "outputfolder.h"

// Before windows.h, whose status macros would take the host's names.
#include "widetext.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "commandline.h"
#include "safetext.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tdb {
namespace {

// A name that holds on while it is being replaced is someone racing tdb for
// it: give up after a few rounds rather than loop.
constexpr int maxReplaceRounds = 3;

#if defined(_WIN32)
// The system's message in UTF-8: the narrow one is in the ANSI code page.
std::string windowsErrorText(DWORD code) {
  // The system allocates the text and stores its address here, which is why the pointer's own
  // address is passed, cast to a string; LocalFree gives the text back.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message = length != 0 ? toUtf8(reinterpret_cast<const WideChar*>(text), length) : "system error";
  if (text != nullptr) LocalFree(text);
  // System messages end in a full stop and a line break, which go so that the number can follow:
  // "Access is denied." becomes "Access is denied (error 5)".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message + " (error " + std::to_string(code) + ")";
}
#endif

// `name` below the folder shown as `shown`, as messages name it.
std::string shownBelow(const std::string& shown, const std::string& name) {
  // A folder that ends in a separator takes the name directly: "/" and "a" give "/a", not "//a".
  if (shown.empty() || shown.back() == '/' || shown.back() == '\\') return shown + name;
  return shown + "/" + name;
}

}  // namespace

OutputFile::~OutputFile() {
  // Reached with an open stream when the caller left without close(), as after a failed write; a
  // failure to flush goes unreported here.
  if (stream_ != nullptr) std::fclose(stream_);
}

bool OutputFile::write(std::string_view bytes, std::string& error) {
  // A short fwrite need not set errno, and a null stream never does. Cleared first, a 0 afterwards
  // becomes EIO instead of quoting some earlier failure.
  errno = 0;
  if (stream_ != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), stream_) == bytes.size()) {
    // Bytes enter the digest only when fwrite took them all. After a short write the digest no
    // longer fits the file, but the stream's error flag is then set and close() fails.
    digest_.add(bytes);
    return true;
  }
  error = "cannot write " + shown_ + ": " + std::strerror(errno != 0 ? errno : EIO);
  return false;
}

bool OutputFile::close(std::string& error) {
  if (stream_ == nullptr) {
    error = "cannot write " + shown_ + ": it is not open";
    return false;
  }
  errno = 0;
  // A full disk may show only when the buffer is flushed; ferror adds an earlier write whose
  // failure the caller passed over.
  const bool failed = std::fflush(stream_) != 0 || std::ferror(stream_) != 0;
  // Kept now, because fclose may change errno.
  const int flushError = errno;
  const bool closeFailed = std::fclose(stream_) != 0;
  // fclose ends the stream even when it fails, so the pointer is dropped either way and the
  // destructor cannot close it again.
  stream_ = nullptr;
  if (!failed && !closeFailed) {
    // A file is recorded by its digest: one that cannot be taken fails the
    // file, rather than leaving the record without it.
    sha256_ = digest_.hex();
    if (sha256_.empty()) {
      error = "cannot write " + shown_ + ": its digest cannot be taken: " + digest_.failure();
      return false;
    }
    return true;
  }
  error = "cannot write " + shown_ + ": " + std::strerror(flushError != 0 ? flushError : errno != 0 ? errno : EIO);
  return false;
}

std::string OutputFolder::shownPathOf(const std::string& name) const { return shownBelow(shown_, name); }

bool OutputFolder::writeFile(const std::string& name, bool replace, std::string_view bytes,
                             std::string& error) const {
  OutputFile file;
  // The chain stops at the first step that fails, so `error` holds that step's reason.
  return create(name, replace, file, error) && file.write(bytes, error) && file.close(error);
}

bool OutputFolder::writeFileWhole(const std::string& name, bool replace, std::string_view bytes,
                                  std::string& error) const {
  // A leftover of a run that stopped is the only thing of this name, and
  // goes: the run that made it is over.
  const std::string partial = name + ".partial";
  if (!writeFile(partial, true, bytes, error)) return false;
  if (!replace && holds(name)) {
    error = shownPathOf(name) + " exists";
    return false;
  }
  // The rename comes after the file was closed without error, so `name` never stands for half the
  // bytes, and with `replace` the old file stays until then. Without it the rename itself also
  // refuses a `name` that appeared since the check above.
  return renameInside(partial, name, replace, error);
}


#if defined(_WIN32)

OutputFolder::~OutputFolder() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

bool OutputFolder::open(const std::filesystem::path& folder) {
  shown_ = utf8Of(folder);
  std::error_code failed;
  std::filesystem::create_directories(folder, failed);
  // Without delete sharing nobody can rename, remove or replace the folder
  // while tdb holds it.
  const HANDLE handle = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (!failed && handle != INVALID_HANDLE_VALUE && std::filesystem::is_directory(folder, failed)) {
    // Files are later reached through path_, not through the handle, whose job is to keep the
    // folder in place.
    handle_ = handle;
    path_ = folder;
    return true;
  }
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  std::fprintf(stderr, "tdb: cannot create the folder %s: %s\n", terminalText(shown_).c_str(),
               failed ? failed.message().c_str() : "a file of that name is in the way");
  return false;
}

// Walks down one component at a time, checking each before going on. `folder` must not be open
// yet, as its handle is overwritten, not closed. It is filled in after the last step, so a failure
// leaves it as it was, while folders made on the way stay.
bool OutputFolder::openBelow(const std::vector<std::string>& components, OutputFolder& folder,
                             std::string& error) const {
  std::filesystem::path path = path_;
  std::string shown = shown_;
  for (const std::string& component : components) {
    path /= pathFromUtf8(component);
    shown = shownBelow(shown, component);
    // A name that exists is no failure yet; the attributes below tell whether it is a real folder.
    if (CreateDirectoryW(path.c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
      error = "cannot create the folder " + shown + ": " + windowsErrorText(GetLastError());
      return false;
    }
    // A link of that name is never gone through, whatever it points to.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      error = "cannot create the folder " + shown + ": a file or link of that name is in the way";
      return false;
    }
  }
  // Backup semantics is what lets CreateFileW open a folder at all. The reparse flag opens a link
  // itself rather than its target, should one have taken the name since the check.
  const HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = "cannot open the folder " + shown + ": " + windowsErrorText(GetLastError());
    return false;
  }
  folder.handle_ = handle;
  folder.path_ = path;
  folder.shown_ = shown;
  return true;
}

bool OutputFolder::renameInside(const std::string& from, const std::string& to, bool replace,
                                std::string& error) const {
  const std::filesystem::path source = path_ / pathFromUtf8(from);
  if (MoveFileExW(source.c_str(), (path_ / pathFromUtf8(to)).c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0) {
    return true;
  }
  // Read before the clean-up below, which can set an error code of its own.
  const DWORD code = GetLastError();
  error = code == ERROR_ALREADY_EXISTS ? shownPathOf(to) + " exists"
                                       : "cannot rename " + shownPathOf(from) + ": " + windowsErrorText(code);
  (void)DeleteFileW(source.c_str());
  return false;
}

bool OutputFolder::holds(const std::string& name) const {
  // The attributes are those of the name itself, so a link counts even when its target is gone.
  return GetFileAttributesW((path_ / pathFromUtf8(name)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool OutputFolder::create(const std::string& name, bool replace, OutputFile& file, std::string& error,
                          bool* exists) const {
  const std::filesystem::path path = path_ / pathFromUtf8(name);
  file.shown_ = shownPathOf(name);
  if (exists != nullptr) *exists = false;
  // Each round tries to create first and removes the holder only on finding the name taken. A
  // plain replacement thus takes two rounds, one that removes and one that creates, and the third
  // is for a name that came back once.
  for (int round = 0; round < maxReplaceRounds; ++round) {
    // CREATE_NEW fails on any name that is there, a link included; the
    // reparse flag keeps a link that appears meanwhile from being followed.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      // Ownership moves in steps: the descriptor takes over the handle, then the stream takes over
      // the descriptor. On failure only the last owner reached is closed, since _close closes the
      // handle with it.
      const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
      std::FILE* stream = descriptor >= 0 ? _fdopen(descriptor, "wb") : nullptr;
      if (stream == nullptr) {
        if (descriptor >= 0) {
          _close(descriptor);
        } else {
          CloseHandle(handle);
        }
        error = "cannot create " + file.shown_ + ": " + std::strerror(errno);
        return false;
      }
      file.stream_ = stream;
      return true;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      error = "cannot create " + file.shown_ + ": " + windowsErrorText(code);
      return false;
    }
    // Set before `replace` is looked at, so the caller learns that the name was taken even when it
    // is then replaced.
    if (exists != nullptr) *exists = true;
    if (!replace) {
      error = file.shown_ + " exists";
      return false;
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A link to a folder carries both attributes, so both are read: a folder alone is refused, a
    // link goes.
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (folder && !link) {
      error = "cannot replace " + file.shown_ + ": it is a folder";
      return false;
    }
    // A link to a folder is removed as a folder is, the link alone.
    const BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    // A name that has vanished meanwhile is as good as removed, and the next round creates it.
    if (removed == 0 && GetLastError() != ERROR_FILE_NOT_FOUND) {
      error = "cannot replace " + file.shown_ + ": " + windowsErrorText(GetLastError());
      return false;
    }
  }
  error = "cannot create " + file.shown_ + ": something else keeps creating it";
  return false;
}

#else

OutputFolder::~OutputFolder() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

bool OutputFolder::open(const std::filesystem::path& folder) {
  shown_ = utf8Of(folder);
  std::error_code failed;
  std::filesystem::create_directories(folder, failed);
  if (!failed) {
    // O_DIRECTORY makes the open itself the proof that this is a folder. Its errno goes into the
    // same error code, so one message serves both steps.
    descriptor_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor_ >= 0) return true;
    failed = std::error_code(errno, std::generic_category());
  }
  const bool inTheWay = failed == std::errc::not_a_directory || failed == std::errc::file_exists;
  std::fprintf(stderr, "tdb: cannot create the folder %s: %s\n", terminalText(shown_).c_str(),
               inTheWay ? "a file of that name is in the way" : failed.message().c_str());
  return false;
}

bool OutputFolder::openBelow(const std::vector<std::string>& components, OutputFolder& folder,
                             std::string& error) const {
  // `at` is where the next step starts, `owned` the one descriptor this call has to close. They
  // differ at first, so that this folder's own descriptor is used but stays open.
  int at = descriptor_;
  int owned = -1;  // the folder reached so far, when it is not this one
  std::string shown = shown_;
  for (const std::string& component : components) {
    shown = shownBelow(shown, component);
    // EEXIST is no failure here: the openat below tells whether the name is a real folder.
    if (mkdirat(at, component.c_str(), 0777) != 0 && errno != EEXIST) {
      error = "cannot create the folder " + shown + ": " + std::strerror(errno);
      if (owned >= 0) ::close(owned);
      return false;
    }
    // O_NOFOLLOW: a link of that name is never gone through.
    const int next = openat(at, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved before close() can change errno.
    const int why = errno;
    // The folder above was needed for this one step, so a deep path does not pile up descriptors.
    if (owned >= 0) ::close(owned);
    if (next < 0) {
      error = "cannot create the folder " + shown + ": " +
              (why == ELOOP || why == ENOTDIR ? std::string("a file or link of that name is in the way")
                                             : std::string(std::strerror(why)));
      return false;
    }
    at = owned = next;
  }
  // Without components nothing was opened, and the result gets a duplicate: both objects close
  // their descriptor in the end, so they cannot share one.
  if (owned < 0) owned = fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
  if (owned < 0) {
    error = "cannot open the folder " + shown + ": " + std::strerror(errno);
    return false;
  }
  folder.descriptor_ = owned;
  folder.shown_ = shown;
  return true;
}

bool OutputFolder::renameInside(const std::string& from, const std::string& to, bool replace,
                                std::string& error) const {
  // RENAME_NOREPLACE has the kernel refuse a taken `to` in the same step as the rename, leaving no
  // gap between a check and the move.
  if (renameat2(descriptor_, from.c_str(), descriptor_, to.c_str(), replace ? 0 : RENAME_NOREPLACE) == 0) return true;
  error = errno == EEXIST ? shownPathOf(to) + " exists"
                          : "cannot rename " + shownPathOf(from) + ": " + std::strerror(errno);
  (void)unlinkat(descriptor_, from.c_str(), 0);
  return false;
}

bool OutputFolder::holds(const std::string& name) const {
  struct stat state {};
  // The link itself is looked at, so a dangling one counts. A check that fails for another reason
  // than a missing name, such as EACCES, counts as held too.
  return fstatat(descriptor_, name.c_str(), &state, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

bool OutputFolder::create(const std::string& name, bool replace, OutputFile& file, std::string& error,
                          bool* exists) const {
  file.shown_ = shownPathOf(name);
  if (exists != nullptr) *exists = false;
  for (int round = 0; round < maxReplaceRounds; ++round) {
    // O_EXCL fails on any name that is there, a dangling link included.
    const int descriptor =
        openat(descriptor_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor >= 0) {
      // On success the stream owns the descriptor and OutputFile closes both; when fdopen fails,
      // the descriptor is still to be closed here.
      file.stream_ = fdopen(descriptor, "wb");
      if (file.stream_ != nullptr) return true;
      error = "cannot create " + file.shown_ + ": " + std::strerror(errno);
      ::close(descriptor);
      return false;
    }
    // Only a taken name is worth another round; other failures end the call at once.
    if (errno != EEXIST) {
      error = "cannot create " + file.shown_ + ": " + std::strerror(errno);
      return false;
    }
    if (exists != nullptr) *exists = true;
    if (!replace) {
      error = file.shown_ + " exists";
      return false;
    }
    struct stat state {};
    // Asked first to give a clear reason, as unlinkat without AT_REMOVEDIR takes no folder. With
    // AT_SYMLINK_NOFOLLOW a link to a folder does not count as one and is removed below.
    if (fstatat(descriptor_, name.c_str(), &state, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(state.st_mode)) {
      error = "cannot replace " + file.shown_ + ": it is a folder";
      return false;
    }
    // Removes the name itself: a link goes, its target stays as it is.
    if (unlinkat(descriptor_, name.c_str(), 0) != 0 && errno != ENOENT) {
      error = "cannot replace " + file.shown_ + ": " + std::strerror(errno);
      return false;
    }
  }
  error = "cannot create " + file.shown_ + ": something else keeps creating it";
  return false;
}

#endif

}  // namespace tdb
