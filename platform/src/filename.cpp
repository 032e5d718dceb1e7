#include "filename.h"

#include <sys/stat.h>

#include <cerrno>

#include "text/utf16.h"

namespace tdbplatform {

bool utf8FromWide(const WCHAR* name, std::string* out) {
  // Names longer than any path a system takes are cut rather than read
  // without end.
  constexpr size_t kMaxNameUnits = 32768;
  return utf16::toUtf8(name, kMaxNameUnits, utf16::LoneSurrogate::byteOrFail, out);
}

namespace {

// The platform tells a missing file in an existing folder from a missing folder.
bool parentFolderExists(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string parent = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  struct stat info {};
  return !path.empty() && ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

HRESULT openErrorResult(const std::string& path, int error) {
  switch (error) {
    case ENOENT: return parentFolderExists(path) ? STG_E_FILENOTFOUND : STG_E_PATHNOTFOUND;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return STG_E_ACCESSDENIED;
    case EMFILE:
    case ENFILE: return STG_E_TOOMANYOPENFILES;
    case ENOMEM: return STG_E_INSUFFICIENTMEMORY;
    case EIO: return STG_E_READFAULT;
    default: return STG_E_UNKNOWN;
  }
}

}  // namespace tdbplatform
