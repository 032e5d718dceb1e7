// The one UTF-16 conversion: names round-trip through UTF-16, bytes of a
// name that is not UTF-8 included, and each reader of a lone surrogate gets
// the rule it asked for.
#include <gtest/gtest.h>

#include <string>

#include "text/utf16.h"

namespace {

std::string utf8Of(const std::u16string& units, utf16::LoneSurrogate rule, bool* ok = nullptr) {
  // The marker text shows whether toUtf8 wrote its output: a refused conversion leaves it in
  // place.
  std::string out = "unchanged";
  // The limit takes in the terminator that c_str() guarantees, so the zero unit ends the
  // conversion.
  const bool converted = utf16::toUtf8(units.c_str(), units.size() + 1, rule, &out);
  if (ok != nullptr) *ok = converted;
  return out;
}

TEST(Utf16, NamesRoundTripWhateverTheirBytes) {
  for (const std::string name : {"plain.db", "caf\xC3\xA9.db", "\xE4\xB8\x8D\xE5\x8F\xAF.mpg", "\xF0\x9F\x98\x80",
                                 "bad\xFF\xFE.db", "cut\xE4\xB8", "lone\x80", "\xEF\xBF\xBD kept"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(utf8Of(utf16::fromUtf8(name), utf16::LoneSurrogate::byteOrReplace), name);
    bool ok = false;
    EXPECT_EQ(utf8Of(utf16::fromUtf8(name), utf16::LoneSurrogate::byteOrFail, &ok), name);
    EXPECT_TRUE(ok);
  }
  // A byte that is not UTF-8 becomes 0xDC00 plus its value: 0xFF gives the lone surrogate 0xDCFF.
  EXPECT_EQ(utf16::fromUtf8("a\xFF"), (std::u16string{u'a', char16_t{0xDCFF}}));
  EXPECT_EQ(utf16::fromUtf8("\xF0\x9F\x98\x80"), (std::u16string{char16_t{0xD83D}, char16_t{0xDE00}}));
}

TEST(Utf16, LoneSurrogatesFollowTheRuleAsked) {
  // 0xDC80 stands for the byte 0x80 and can be turned back into it. 0xD800 stands for no byte, so
  // the byte rules must replace it or fail.
  const std::u16string escaped{u'x', char16_t{0xDC80}};
  const std::u16string lone{u'x', char16_t{0xD800}};
  EXPECT_EQ(utf8Of(escaped, utf16::LoneSurrogate::replace), "x\xEF\xBF\xBD");
  EXPECT_EQ(utf8Of(escaped, utf16::LoneSurrogate::byteOrReplace), "x\x80");
  EXPECT_EQ(utf8Of(lone, utf16::LoneSurrogate::byteOrReplace), "x\xEF\xBF\xBD");
  bool ok = true;
  EXPECT_EQ(utf8Of(lone, utf16::LoneSurrogate::byteOrFail, &ok), "unchanged");
  EXPECT_FALSE(ok);
}

TEST(Utf16, StopsAtTheTerminatorOrTheLimit) {
  const std::u16string units{u'a', u'b', 0, u'c'};
  std::string out;
  ASSERT_TRUE(utf16::toUtf8(units.data(), units.size(), utf16::LoneSurrogate::replace, &out));
  EXPECT_EQ(out, "ab");
  // With a limit of 1 the conversion ends before 'b'. The output is replaced, not appended to, or
  // it would now read "aba".
  ASSERT_TRUE(utf16::toUtf8(units.data(), 1, utf16::LoneSurrogate::replace, &out));
  EXPECT_EQ(out, "a");
}

}  // namespace
