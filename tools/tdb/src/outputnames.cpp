#include "outputnames.h"

#include <algorithm>
#include <map>

#include "arguments.h"
#include "text/casefold.h"

namespace tdb {
namespace {

constexpr size_t kMaxNameBytes = 120;
constexpr int32_t kMinPageDigits = 4;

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
  for (int round = 1; !folded_.insert(caseFolded(name)).second; ++round) {
    name = wanted + "-" + suffix + (round == 1 ? "" : "-" + std::to_string(round));
  }
  return name;
}

std::vector<std::string> distinctStems(const std::vector<std::string>& arguments) {
  // Names compare without case: on Windows Thumbs.db and THUMBS.DB are one file.
  std::map<std::string, int> uses;
  for (const std::string& argument : arguments) ++uses[caseFolded(stemOf(argument))];
  NameSet taken;
  std::vector<std::string> stems;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string stem = stemOf(arguments[i]);
    const std::string position = "file" + std::to_string(i + 1);
    stems.push_back(taken.take(uses[caseFolded(stem)] > 1 ? stem + "-" + position : stem, position));
  }
  return stems;
}

std::string nameStem(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

int32_t pageDigits(int32_t pages) {
  int32_t digits = 1;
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
    if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (!name.empty() && (name == "." || name == ".." || isDeviceName(name))) name.insert(0, "_");
  return name;
}

}  // namespace tdb
