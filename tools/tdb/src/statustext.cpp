/*
 * Maps the status codes of the filter and the kernel to fixed phrases, and builds the longer form
 * with the number on top of that mapping. No state is kept.
 */
#include "statustext.h"

#include "host/hostdefs.h"

namespace tdb {

std::string statusText(int32_t status) {
  switch (status) {
    case STATUS_OK:
      return "success";
    case STATUS_NO_MEMORY:
      return "out of memory, or the file asks for more than tdb allows";
    case STATUS_ENUM_FAILED:
      return "the elements of the compound file could not be listed";
    case STATUS_READ_FAILED:
      return "a read came back short, or a thumbnail could not be decoded";
    case STATUS_BAD_NAME:
      return "the storage library rejected the file name";
    case STATUS_BAD_FORMAT:
      return "not a thumbnail database, or it holds no thumbnail tdb can read";
    case STATUS_NULL_ARGUMENT:
      return "the filter was called with an incomplete record";
    case STATUS_OPEN_FAILED:
      return "the file could not be opened";
    case STATUS_CREATE_FAILED:
      return "the file could not be created";
    case STATUS_ACCESS_DENIED:
      return "access denied, or the file is locked by another program";
    // Codes without a phrase of their own all end here; only the number that describeStatus()
    // appends tells them apart, so messages for people should prefer that form.
    default:
      return "the filter failed";
  }
}

std::string describeStatus(int32_t status) { return statusText(status) + " (status " + std::to_string(status) + ")"; }

}  // namespace tdb
