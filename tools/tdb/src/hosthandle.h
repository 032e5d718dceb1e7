// A file opened read-only through the host's file services, closed at the
// end of its owner's scope.
#pragma once

#include "host/services.h"
#include "widetext.h"

namespace tdb {

class HostHandle {
 public:
  explicit HostHandle(const WideString& name) : handle_(hostOpenFile(name.c_str(), OPEN_READ, PERMIT_OTHERS_READ)) {}
  ~HostHandle() {
    if (handle_ != HOST_INVALID_FILE) (void)hostCloseFile(handle_);
  }
  HostHandle(const HostHandle&) = delete;
  HostHandle& operator=(const HostHandle&) = delete;
  HostFile get() const { return handle_; }

 private:
  HostFile handle_;
};

}  // namespace tdb
