// Owns one block from the host's allocators and frees it on every exit, with
// the diagnostic tags of the unit that allocated it.
#pragma once

#include <cstdint>

#include "host/services.h"

class HostBlock {
 public:
  // `line` and `unit` tag both the allocation and the release.
  HostBlock(uint32_t count, uint32_t size, int32_t line, const WideChar* unit)
      : bytes_(static_cast<uint8_t*>(hostAlloc(count, size, line, unit))), line_(line), unit_(unit) {}
  ~HostBlock() {
    if (bytes_ != nullptr) (void)hostFree(bytes_, line_, unit_);
  }
  HostBlock(const HostBlock&) = delete;
  HostBlock& operator=(const HostBlock&) = delete;

  uint8_t* get() const { return bytes_; }

 private:
  uint8_t* bytes_;
  int32_t line_;
  const WideChar* unit_;
};
