// Owns one block from the host's allocators and frees it on every exit, with
// the diagnostic tags of the unit that allocated it.
#pragma once

#include <cstdint>

#include "host/services.h"

class HostBlock {
 public:
  // Allocates count x size bytes; get() is null when the host has none.
  // `line` and `unit` tag both the allocation and the release.
  HostBlock(uint32_t count, uint32_t size, int32_t line, const WideChar* unit)
      : bytes_(static_cast<uint8_t*>(hostAlloc(count, size, line, unit))), line_(line), unit_(unit) {}
  // Takes over a block allocated elsewhere (may be null), to be freed with
  // these tags.
  static HostBlock adopt(uint8_t* bytes, int32_t line, const WideChar* unit) { return HostBlock(bytes, line, unit); }
  HostBlock() = default;
  ~HostBlock() { reset(); }
  HostBlock(HostBlock&& other) noexcept : bytes_(other.release()), line_(other.line_), unit_(other.unit_) {}
  HostBlock& operator=(HostBlock&& other) noexcept {
    if (this != &other) {
      reset();
      line_ = other.line_;
      unit_ = other.unit_;
      bytes_ = other.release();
    }
    return *this;
  }
  HostBlock(const HostBlock&) = delete;
  HostBlock& operator=(const HostBlock&) = delete;

  uint8_t* get() const { return bytes_; }

  // Hands the block over: the caller frees it.
  [[nodiscard]] uint8_t* release() {
    uint8_t* bytes = bytes_;
    bytes_ = nullptr;
    return bytes;
  }

  // Frees the block now.
  void reset() {
    if (bytes_ != nullptr) (void)hostFree(bytes_, line_, unit_);
    bytes_ = nullptr;
  }

 private:
  HostBlock(uint8_t* bytes, int32_t line, const WideChar* unit) : bytes_(bytes), line_(line), unit_(unit) {}

  uint8_t* bytes_ = nullptr;
  int32_t line_ = 0;
  const WideChar* unit_ = nullptr;
};
