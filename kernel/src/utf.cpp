#include "utf.h"

#include "text/utf16.h"

namespace kernel {
namespace {

// Longest name the kernel accepts; a name without a terminator within this
// many units is cut here rather than read without end.
constexpr size_t maxNameUnits = 32768;

}  // namespace

std::string utf8FromWide(const WideChar* text) {
  std::string out;
  (void)utf16::toUtf8(text, maxNameUnits, utf16::LoneSurrogate::byteOrReplace, &out);
  return out;
}

std::u16string wideKey(const WideChar* text) {
  std::u16string out;
  if (text == nullptr) return out;
  for (size_t i = 0; i < maxNameUnits && text[i] != 0; ++i) out.push_back(static_cast<char16_t>(text[i]));
  return out;
}

}  // namespace kernel
