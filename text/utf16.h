// The one conversion between UTF-16 names (the host's, the platform's) and
// UTF-8 (Linux file names, the command line, what people read), shared by the
// kernel, the storage stand-in and the tdb command.
//
// A Linux file name may hold bytes that are no UTF-8. Such a byte, 0x80 to
// 0xFF, travels in UTF-16 as the unpaired surrogate U+DC80 to U+DCFF and
// comes back as the same byte, so that the file still opens by that name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf16 {

// What becomes of an unpaired surrogate on the way to UTF-8.
enum class LoneSurrogate {
  replace,        // U+FFFD, for text that people read
  byteOrReplace,  // U+DC80..U+DCFF: the byte it carries; any other: U+FFFD
  byteOrFail,     // U+DC80..U+DCFF: the byte it carries; any other: failure
};

// UTF-8 of at most `maxUnits` units of `units`, stopping at a zero unit.
// False (with `out` unchanged) only under byteOrFail.
[[nodiscard]] bool toUtf8(const char16_t* units, size_t maxUnits, LoneSurrogate rule, std::string* out);

// The same into `capacity` bytes of `out`, terminated, without allocating
// (for code that may not throw): false, with `out` empty, also when the text
// and its terminator do not fit.
[[nodiscard]] bool toUtf8(const char16_t* units, size_t maxUnits, LoneSurrogate rule, char* out, size_t capacity);

// The same for 16-bit wide characters of another type (Windows' wchar_t).
template <typename Unit>
[[nodiscard]] bool toUtf8(const Unit* units, size_t maxUnits, LoneSurrogate rule, std::string* out) {
  static_assert(sizeof(Unit) == sizeof(char16_t), "UTF-16 code units");
  return toUtf8(reinterpret_cast<const char16_t*>(units), maxUnits, rule, out);
}
template <typename Unit>
[[nodiscard]] bool toUtf8(const Unit* units, size_t maxUnits, LoneSurrogate rule, char* out, size_t capacity) {
  static_assert(sizeof(Unit) == sizeof(char16_t), "UTF-16 code units");
  return toUtf8(reinterpret_cast<const char16_t*>(units), maxUnits, rule, out, capacity);
}

// The code point that begins at byte `i` of `text`, `i` moved past it. False,
// with the byte in *cp and `i` moved past that byte alone, where no valid
// UTF-8 sequence begins (a stray, overlong, surrogate or cut sequence).
[[nodiscard]] bool nextCodePoint(std::string_view text, size_t& i, char32_t* cp);

// Appends the UTF-8 of code point `cp` (at most U+10FFFF, no surrogate).
void appendUtf8(std::string& out, char32_t cp);

// UTF-16 of UTF-8; each byte of a malformed sequence becomes U+DC80..U+DCFF.
[[nodiscard]] std::u16string fromUtf8(std::string_view utf8);

}  // namespace utf16
