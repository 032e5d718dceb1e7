/*
 * Turns UTF-16 names into the byte strings that open(2) takes, and the errno of a failed open into
 * a storage result. The conversion hands over its result only when the whole name was converted.
 * The errno mapping is a fixed table except for ENOENT, where the file system is asked once more
 * about the parent folder.
 */
#include "filename.h"

#include <sys/stat.h>

#include <cerrno>

namespace tdbplatform {

bool utf8FromWide(const WCHAR* name, std::string* out) {
  std::string result;
  for (size_t i = 0; name[i] != 0; ++i) {
    uint32_t cp = static_cast<uint16_t>(name[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // At the end of the name this reads the terminator, which is no low surrogate, so nothing
      // beyond it is read.
      uint32_t low = static_cast<uint16_t>(name[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
      // A byte of a file name that is not UTF-8, as the kernel carries it.
      result.push_back(static_cast<char>(cp - 0xDC00));
      // Falling through would encode the surrogate as three bytes instead of the one it carries.
      continue;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    if (cp < 0x80) {
      result.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      result.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      result.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      result.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      result.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      result.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  *out = std::move(result);
  return true;
}

namespace {

// The platform tells a missing file in an existing folder from a missing folder.
bool parentFolderExists(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "a/b" gives "a" and "b" gives "."; "/b" keeps its slash, since an empty string would not name
  // the root.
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
