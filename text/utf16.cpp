/*
 * Converts between UTF-16 and UTF-8 in both directions while keeping bytes that are not valid
 * UTF-8 recoverable. Both toUtf8 overloads run through convert, which joins surrogate pairs,
 * applies the caller's rule to lone surrogates and hands each piece to a callback that fills a
 * string or a bounded buffer. In the other direction fromUtf8 walks the text with nextCodePoint,
 * which wraps decodeUtf8 and turns a decoding failure into one raw byte.
 */
#include "utf16.h"

#include <cstdint>

namespace utf16 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char16_t kEscapedByteBase = 0xDC00;
constexpr char16_t kFirstEscapedByte = 0xDC80;
constexpr char16_t kLastEscapedByte = 0xDCFF;

// The UTF-8 of one code point, into `out` (at least 4 bytes); its length.
size_t encodeUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Converts `units` as toUtf8 does, handing each piece of UTF-8 to `put(bytes,
// length)`, which answers false to stop. False when a unit fails the rule or
// `put` refused.
template <typename Put>
bool convert(const char16_t* units, size_t maxUnits, LoneSurrogate rule, Put put) {
  char piece[4];
  // A null `units` counts as empty text and succeeds.
  for (size_t i = 0; units != nullptr && i < maxUnits && units[i] != 0; ++i) {
    const char32_t unit = units[i];
    // The bound on i + 1 keeps the look-ahead inside the buffer; a high surrogate in the last unit
    // is therefore treated as lone. For a pair such as D83D DE00 the sum is 0x10000 + 0xF400 +
    // 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < maxUnits) {
      const char32_t low = units[i + 1];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        if (!put(piece, encodeUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), piece))) return false;
        ++i;
        continue;
      }
    }
    if (unit < 0xD800 || unit > 0xDFFF) {
      if (!put(piece, encodeUtf8(unit, piece))) return false;
    } else if (rule != LoneSurrogate::replace && unit >= kFirstEscapedByte && unit <= kLastEscapedByte) {
      // Undoes the escape that fromUtf8 applies: 0xDCE9 becomes the single byte 0xE9.
      piece[0] = static_cast<char>(unit - kEscapedByteBase);
      if (!put(piece, 1)) return false;
    } else if (rule == LoneSurrogate::byteOrFail) {
      return false;
    } else if (!put(piece, encodeUtf8(kReplacement, piece))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
  char piece[4];
  out.append(piece, encodeUtf8(cp, piece));
}

namespace {

// Decodes one code point at `i`, advancing it; overlong forms, surrogates,
// out-of-range values and truncated sequences give kReplacement.
char32_t decodeUtf8(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  size_t extra = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return kReplacement;
  }
  for (size_t k = 0; k < extra; ++k) {
    if (i >= text.size()) return kReplacement;
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (next & 0x3F);
    ++i;
  }
  // `minimum` catches overlong forms: C0 AF decodes to 0x2F, which is below 0x80 and needs only
  // one byte.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

}  // namespace

bool nextCodePoint(std::string_view text, size_t& i, char32_t* cp) {
  const size_t start = i;
  *cp = decodeUtf8(text, i);
  // A genuine U+FFFD in the text decodes to the same value as a failure, so its three bytes are
  // compared to tell the two apart.
  if (*cp != kReplacement || text.compare(start, 3, "\xEF\xBF\xBD") == 0) return true;
  *cp = static_cast<unsigned char>(text[start]);
  // decodeUtf8 may have moved past several bytes before failing. Stepping back to the second byte
  // lets each one be judged again: a cut E2 82 at the end is reported as two single bytes.
  i = start + 1;
  return false;
}

bool toUtf8(const char16_t* units, size_t maxUnits, LoneSurrogate rule, std::string* out) {
  std::string text;
  if (!convert(units, maxUnits, rule, [&text](const char* bytes, size_t length) {
        text.append(bytes, length);
        return true;
      })) {
    return false;
  }
  *out = std::move(text);
  return true;
}

bool toUtf8(const char16_t* units, size_t maxUnits, LoneSurrogate rule, char* out, size_t capacity) {
  if (capacity == 0) return false;
  size_t used = 0;
  const bool whole = convert(units, maxUnits, rule, [&](const char* bytes, size_t length) {
    // `used` stays below `capacity`, so the subtraction cannot wrap.
    if (length >= capacity - used) return false;  // and room for the terminator
    for (size_t k = 0; k < length; ++k) out[used + k] = bytes[k];
    used += length;
    return true;
  });
  // Pieces stored before a failure are hidden by putting the terminator at the start.
  out[whole ? used : 0] = 0;
  return whole;
}

std::u16string fromUtf8(std::string_view utf8) {
  std::u16string out;
  // One unit per byte is enough: sequences of up to three bytes give one unit, and four bytes give
  // two.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    if (!nextCodePoint(utf8, i, &cp)) {
      // A rejected byte is at least 0x80, since lower ones always decode, so the unit lands in
      // DC80 to DCFF.
      out.push_back(static_cast<char16_t>(kEscapedByteBase + cp));
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace utf16
