// Little-endian loads from a bounded slice of file bytes. The offsets passed
// are the format's constants, so a bad one is our bug (assert), never input.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace tdbplatform {

class ByteView {
 public:
  ByteView(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] uint8_t u8(size_t offset) const {
    assert(offset < size_);
    return data_[offset];
  }
  [[nodiscard]] uint16_t u16(size_t offset) const {
    assert(offset + 2 <= size_);
    return static_cast<uint16_t>(data_[offset] | (data_[offset + 1] << 8));
  }
  [[nodiscard]] uint32_t u32(size_t offset) const {
    assert(offset + 4 <= size_);
    return static_cast<uint32_t>(data_[offset]) | (static_cast<uint32_t>(data_[offset + 1]) << 8) |
           (static_cast<uint32_t>(data_[offset + 2]) << 16) | (static_cast<uint32_t>(data_[offset + 3]) << 24);
  }
  [[nodiscard]] uint64_t u64(size_t offset) const {
    return static_cast<uint64_t>(u32(offset)) | (static_cast<uint64_t>(u32(offset + 4)) << 32);
  }
  [[nodiscard]] ByteView sub(size_t offset, size_t size) const {
    assert(offset <= size_ && size <= size_ - offset);
    return ByteView(data_ + offset, size);
  }
  [[nodiscard]] const uint8_t* data() const { return data_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace tdbplatform
