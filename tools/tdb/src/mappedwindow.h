// A window of a file mapped into memory, for a scan that reads every byte
// once: the page cache's pages are read where they lie instead of being
// copied out. Where the cache holds the file in large pages (2 MiB on x86),
// a 2 MiB-aligned window maps each of them with one table entry, and the scan
// costs no more than reading the bytes; where it holds smaller ones, each
// 4 KiB takes a table entry, and mapping costs about what copying does, which
// the page faults a window took tell.
//
// A page the medium cannot give (a read error, or a file cut short under the
// mapping) would stop the process with SIGBUS: it is caught, the page is
// read as zeros, and the window says so, for its bytes to be read again by
// the ordinary reads, which report the failure.
//
// Linux only; elsewhere no window is made and the caller reads.
#pragma once

#include <cstdint>
#include <memory>

namespace tdb {

class MappedWindow {
 public:
  // A window of up to `largest` bytes over `file`, an open descriptor of a
  // plain file that outlives the window. Null where this platform maps none,
  // or the address space for it cannot be reserved.
  static std::unique_ptr<MappedWindow> reserve(int file, uint32_t largest);

  virtual ~MappedWindow() = default;

  // The file's `count` bytes from `offset` (a multiple of the page size;
  // `count` at most `largest`, none past the file's end), replacing what the
  // window held; null when they cannot be mapped, or a page of them cannot
  // be read.
  [[nodiscard]] virtual const uint8_t* map(uint64_t offset, uint32_t count) = 0;

  // Whether every byte of the last map was read from the file: false when a
  // page could not be (it read as zeros).
  [[nodiscard]] virtual bool held() const = 0;

  // Whether mapping the last map's pages cost about as much as copying them
  // or more: more page faults than its large pages, or any that had to read
  // the medium.
  [[nodiscard]] virtual bool costly() const = 0;
};

}  // namespace tdb
