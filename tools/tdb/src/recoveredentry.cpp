/*
 * Copies a cache entry's stored bytes out of its database file and decodes such bytes into a
 * picture. readStoredPayload fills a vector from the offset and size in the record; the two decode
 * functions take such a vector and share decodePicture, whose course depends on whether it is
 * given a place to report a cut. A failure comes back as false with its text in `error`.
 */
#include "recoveredentry.h"

#include "arguments.h"
#include "failuretext.h"
#include "host/services.h"
#include "kernel/host.h"

namespace tdb {

bool readStoredPayload(const std::string& argument, const PageRecord& record, std::vector<uint8_t>& bytes,
                       std::string& error) {
  if (!record.isCacheEntry || !record.payloadInside || record.storedSize == 0) {
    error = "holds no stored picture";
    return false;
  }
  // The limit is tested before the vector is sized, so a record that states 3 GB ends here and not
  // in an allocation.
  if (record.storedSize > maxStoredPayloadBytes) {
    error = "its payload states " + std::to_string(record.storedSize) + " bytes, more than the " +
            std::to_string(maxStoredPayloadBytes >> 20) + " MiB tdb copies out";
    return false;
  }
  const WideString name = hostNameOf(argument);
  const HostFile file = hostOpenFile(name.c_str(), OPEN_READ, PERMIT_OTHERS_READ);
  if (file == HOST_INVALID_FILE) {
    error = openFailure(argument);
    return false;
  }
  bytes.resize(record.storedSize);
  // A failed seek skips the read, and a short read counts as a failure. `bytes` keeps its full
  // size either way, so its contents mean nothing after false.
  const bool read = hostSeekFile(file, record.payloadOffset, 0, SEEK_ORIGIN_START) == STATUS_OK &&
                    hostReadFile(file, bytes.data(), record.storedSize) == static_cast<int32_t>(record.storedSize);
  (void)hostCloseFile(file);
  if (!read) error = describeStatus(STATUS_READ_FAILED);
  return read;
}

int32_t hostFormatOf(PayloadFormat format) {
  switch (format) {
    case PayloadFormat::jpeg: return FORMAT_JPEG;
    case PayloadFormat::png: return FORMAT_PNG;
    case PayloadFormat::bmp: return FORMAT_BMP;
    // Only a type-1 stream holds one, never a cache entry; its stored bytes
    // lack the tables any decoder needs.
    case PayloadFormat::jpegType1:
    case PayloadFormat::none: break;
  }
  return 0;
}

namespace {

// `cut` null: the picture is decoded only whole.
bool decodePicture(const std::vector<uint8_t>& bytes, PayloadFormat format, Picture& picture, PageDescription& info,
                   bool* cut, std::string& error) {
  FileInfoRecord record{};
  record.structSize = FILE_INFO_RECORD_SIZE;
  record.format = hostFormatOf(format);
  // Zero covers both no picture and a type-1 stream's JPEG; neither reaches a kernel call.
  if (record.format == 0) {
    error = "its payload is no picture";
    return false;
  }
  const auto size = static_cast<uint32_t>(bytes.size());
  int32_t status = STATUS_OK;
  if (cut != nullptr) {
    // A BMP cut short has no description of its own; the resolution is
    // then unknown.
    (void)kernelInfoFromMemory(bytes.data(), &record, FILE_INFO_RECORD_SIZE, size, 0, 0);
    status = picture.decodeCut(bytes.data(), size, &record, cut);
  } else {
    // A whole picture must first be described: if that fails, decoding is skipped and the
    // description's status becomes the error.
    status = kernelInfoFromMemory(bytes.data(), &record, FILE_INFO_RECORD_SIZE, size, 0, 0);
    if (status == STATUS_OK) status = picture.decode(bytes.data(), size, &record);
  }
  if (status != STATUS_OK) {
    error = describeStatus(status);
    return false;
  }
  // Size and depth come from the decoded picture, the resolution from the record; the compression
  // in `info` stays as the caller left it.
  info.width = picture.width();
  info.height = picture.height();
  info.bitsPerPixel = picture.bitsPerPixel();
  info.xResolution = record.xResolution;
  info.yResolution = record.yResolution;
  return true;
}

}  // namespace

bool decodeStoredPicture(const std::vector<uint8_t>& bytes, PayloadFormat format, Picture& picture,
                         PageDescription& info, std::string& error) {
  return decodePicture(bytes, format, picture, info, nullptr, error);
}

bool decodeCarvedPicture(const std::vector<uint8_t>& bytes, PayloadFormat format, Picture& picture,
                         PageDescription& info, bool* cut, std::string& error) {
  // A null pointer would make decodePicture accept whole pictures only, so a local flag is passed
  // even when the caller does not ask about the cut.
  bool wasCut = false;
  const bool decoded = decodePicture(bytes, format, picture, info, &wasCut, error);
  if (cut != nullptr) *cut = wasCut;
  return decoded;
}

std::string recoveredFileName(const PageRecord& record) { return "recovered-" + std::to_string(record.offset); }

}  // namespace tdb
