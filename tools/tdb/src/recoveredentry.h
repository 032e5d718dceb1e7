// The entries a cache's walk does not reach, as tdb extracts and reports
// them: their stored bytes read where the record says, and their pictures
// decoded by the kernel's decoders, as a host decodes any picture. They are
// no page of the filter's, so no filter call is made for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filesession.h"
#include "pagerecords.h"
#include "picture.h"

namespace tdb {

// Stored payloads larger than this are not copied out: no thumbnail is near
// it, and a payload that claims more is refused with its size said.
constexpr uint32_t maxStoredPayloadBytes = 256u * 1024u * 1024u;

// The stored bytes of a cache entry's payload; false with `error` set when
// there are none, they are too large or cannot be read.
[[nodiscard]] bool readStoredPayload(const std::string& argument, const PageRecord& record,
                                     std::vector<uint8_t>& bytes, std::string& error);

// The host format of a payload (FORMAT_JPEG, FORMAT_PNG, FORMAT_BMP; 0 for none
// and for a type-1 stream's JPEG, which decodes only with the filter's tables).
int32_t hostFormatOf(PayloadFormat format);

// Decodes the entry's stored picture into `picture`, described in `info`;
// false with `error` set when it is no picture or does not decode.
[[nodiscard]] bool decodeStoredPicture(const std::vector<uint8_t>& bytes, PayloadFormat format, Picture& picture,
                                       PageDescription& info, std::string& error);

// The same for a picture carved from a disk image, which the image may cut
// short: it is then decoded as far as its bytes go (a PNG on Linux only),
// and *cut set.
[[nodiscard]] bool decodeCarvedPicture(const std::vector<uint8_t>& bytes, PayloadFormat format, Picture& picture,
                                       PageDescription& info, bool* cut, std::string& error);

// The file name, without extension, of a recovered entry in its database's
// folder: "recovered-" and the entry's offset, which no page's name has.
std::string recoveredFileName(const PageRecord& record);

}  // namespace tdb
