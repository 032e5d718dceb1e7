/*
 * Turns input paths and other text into file and folder names that Windows and Linux both accept.
 * mirroredFolders() has foldersOf() split each path and clean its parts, then settles clashes
 * between inputs on case-folded paths, with NameSet keeping the names already taken. The remaining
 * functions each work on a single name, path or page number.
 */
#include "outputnames.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "arguments.h"
#include "commandline.h"
#include "text/casefold.h"

namespace tdb {
namespace {

// In bytes of UTF-8: 120 ASCII letters, but 40 characters of three bytes.
constexpr size_t kMaxNameBytes = 120;
constexpr int32_t kMinPageDigits = 4;

// Windows takes these names for devices whatever extension follows, so the part before the first
// dot is compared: "NUL.tar.gz" matches, "console" does not.
bool isDeviceName(const std::string& name) {
  static const char* const kDevices[] = {"con", "prn", "aux", "nul", "com1", "com2", "com3", "com4", "com5", "com6",
                                         "com7", "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6",
                                         "lpt7", "lpt8", "lpt9"};
  const std::string base = caseFolded(name.substr(0, name.find('.')));
  return std::any_of(std::begin(kDevices), std::end(kDevices), [&](const char* device) { return base == device; });
}

}  // namespace

std::string caseFolded(const std::string& name) { return casefold::foldUtf8(name); }

std::string NameSet::take(const std::string& wanted, const std::string& suffix) {
  std::string name = wanted;
  // The insert both tests and claims a name. With the suffix "x", three requests for "a" give "a",
  // "a-x" and "a-x-2".
  for (int round = 1; !folded_.insert(caseFolded(name)).second; ++round) {
    name = wanted + "-" + suffix + (round == 1 ? "" : "-" + std::to_string(round));
  }
  return name;
}

namespace {

// Whether a folder named `name` could take the name of a file tdb writes.
bool endsLikeOutput(const std::string& folded) {
  static const char* const kEndings[] = {".png", ".jpg", ".bmp", ".bin", ".jpg-type1", ".html", ".json", ".csv",
                                         ".partial"};
  return std::any_of(std::begin(kEndings), std::end(kEndings), [&](const char* ending) {
    const std::string end = ending;
    return folded.size() >= end.size() && folded.compare(folded.size() - end.size(), end.size(), end) == 0;
  });
}

std::string safeFolderName(const std::string& text) {
  std::string name = safeFileName(text);
  if (name.empty()) return "_";
  // Tested after cleaning, which can shorten the text and so change its ending; "Photos.PNG"
  // becomes "Photos.PNG_".
  if (endsLikeOutput(caseFolded(name))) name += "_";
  return name;
}

// The folders of one input, before they are made unique.
std::vector<std::string> foldersOf(const std::string& file, const std::string& root) {
  if (isStandardInput(file)) return {"stdin"};
  std::filesystem::path path = pathFromUtf8(file);
  if (!root.empty()) {
    // Compares spellings without touching the disk. Under the root "/a", "/a/b/c.db" becomes
    // "b/c.db", while "/d/c.db" gives "../d/c.db" and so keeps its full path.
    const std::filesystem::path below = path.lexically_relative(pathFromUtf8(root));
    if (!below.empty() && *below.begin() != "..") path = below;
  }
  std::vector<std::string> folders;
  for (const std::filesystem::path& part : path.relative_path()) {
    const std::string text = utf8Of(part);
    if (text.empty() || text == ".") continue;
    // A ".." part loses its dots in cleaning and comes out as "_", so no folder leads upwards.
    folders.push_back(safeFolderName(text));
  }
  // An input equal to its root relates as ".", which is skipped; mirroredFolders() needs at least
  // one folder.
  if (folders.empty()) folders.push_back("_");
  return folders;
}

}  // namespace

std::vector<std::vector<std::string>> mirroredFolders(const std::vector<std::string>& files,
                                                      const std::vector<std::string>& roots) {
  std::map<std::string, std::string> spelt;  // a folded path and its first spelling's last folder
  NameSet databases;                          // the folded paths of the inputs' own folders
  std::vector<std::vector<std::string>> result;
  for (size_t i = 0; i < files.size(); ++i) {
    std::vector<std::string> folders = foldersOf(files[i], i < roots.size() ? roots[i] : std::string());
    std::string above;
    for (size_t f = 0; f + 1 < folders.size(); ++f) {
      above += "/" + folders[f];
      // The first spelling of a shared folder wins: after "Pics/a.db", "pics/b.db" goes into
      // "Pics" too.
      folders[f] = spelt.emplace(caseFolded(above), folders[f]).first->second;
    }
    // Inputs whose paths fold alike get separate folders: after "a/x.db", "A/X.db" ends in
    // "X.db-file2". The suffix goes at the end, so cutting off `above` leaves the last folder.
    const std::string path = databases.take(above + "/" + folders.back(), "file" + std::to_string(i + 1));
    folders.back() = path.substr(above.size() + 1);
    spelt.emplace(caseFolded(path), folders.back());
    result.push_back(std::move(folders));
  }
  return result;
}

std::string joinedPath(const std::vector<std::string>& folders) {
  std::string path;
  for (const std::string& folder : folders) path += (path.empty() ? "" : "/") + folder;
  return path;
}

std::string urlOfPath(const std::string& path) {
  static const char digits[] = "0123456789ABCDEF";
  std::string url;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      url.push_back(c);
    } else {
      url += '%';
      // Each byte is escaped by itself, so a character of two UTF-8 bytes gives two escapes; a
      // space, 0x20, gives "%20".
      url.push_back(digits[byte >> 4]);
      url.push_back(digits[byte & 15]);
    }
  }
  return url;
}

std::string nameStem(const std::string& name) {
  const size_t dot = name.rfind('.');
  // A name whose only dot comes first, such as ".db", stays whole; "a.b.db" gives "a.b".
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

int32_t pageDigits(int32_t pages) {
  int32_t digits = 1;
  // 12345 pages need five digits; 7 pages need one and get the minimum of four.
  for (int32_t rest = pages; rest >= 10; rest /= 10) ++digits;
  return std::max(digits, kMinPageDigits);
}

std::string paddedPage(int32_t page, int32_t digits) {
  std::string text = std::to_string(page);
  if (static_cast<int32_t>(text.size()) < digits) text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  return text;
}

std::string safeFileName(const std::string& text) {
  std::string name;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool reserved = byte < 0x20 || byte == 0x7F || std::string("/\\:*?\"<>|").find(c) != std::string::npos;
    name.push_back(reserved ? '_' : c);
  }
  if (name.size() > kMaxNameBytes) {
    name.resize(kMaxNameBytes);
    // Do not end inside a UTF-8 sequence.
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
    // The loop stops at the lead byte of the sequence it stripped, which cannot stand alone.
    if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  // Checked after the trimming, which can lay bare a device name: "nul " becomes "nul", then
  // "_nul".
  if (!name.empty() && (name == "." || name == ".." || isDeviceName(name))) name.insert(0, "_");
  // Empty when the text was empty or held only dots and spaces, which the caller has to handle.
  return name;
}

}  // namespace tdb
