// Upper case of one UTF-16 code unit, the way compound files compare the
// names of sibling elements: unit by unit, without a locale, for the scripts
// a thumbnail database's names come from (Latin, Greek, Cyrillic and the
// full-width Latin letters). The storage stand-in looks names up with it and
// the tests' compound-file writer orders siblings by it, so that both agree
// on which names are the same.
#pragma once

namespace utf16 {

[[nodiscard]] char16_t upperUnit(char16_t c);

}  // namespace utf16
