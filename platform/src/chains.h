// Sector chains through an allocation table (the FAT or the mini FAT).
//
// Every chain that the engine reads is walked once, when the file is opened,
// against one ownership map of the table: a sector belongs to at most one
// chain. A walk therefore ends at a loop (a sector already in its own chain)
// and where it would cross into another chain, so no stream can ever read
// bytes that belong to something else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tdbplatform {

// Who a sector of one table belongs to.
class SectorOwners {
 public:
  static constexpr uint32_t kNobody = 0;
  static constexpr uint32_t kContested = 1;  // claimed by two stream chains: neither gets it
  static constexpr uint32_t kFatSectors = 2;
  static constexpr uint32_t kDirectory = 3;
  static constexpr uint32_t kMiniFat = 4;
  static constexpr uint32_t kMiniStream = 5;
  static constexpr uint32_t kFirstStream = 6;  // stream entry id + kFirstStream

  explicit SectorOwners(size_t sectors) : owners_(sectors, kNobody) {}
  [[nodiscard]] size_t size() const { return owners_.size(); }
  [[nodiscard]] uint32_t owner(uint32_t sector) const { return owners_[sector]; }
  void set(uint32_t sector, uint32_t owner) { owners_[sector] = owner; }

 private:
  std::vector<uint32_t> owners_;
};

enum class ChainEnd {
  Long,        // reached the number of sectors asked for
  EndOfChain,  // the table said the chain ends
  OutOfRange,  // a link to a sector that the table or the file does not have
  Loop,        // a link back into this chain
  Crossed,     // a link into a sector that another chain owns
};

// Follows `table` from `start`, appending to `out` at most `maxSectors`
// sectors, each below `limit` (the sectors that both the table and the medium
// have), claiming each for `owner`. When the walk meets a sector of another
// stream chain, that sector becomes contested.
[[nodiscard]] ChainEnd walkChain(const std::vector<uint32_t>& table, uint32_t start, uint64_t maxSectors,
                                 uint32_t limit, uint32_t owner, SectorOwners& owners, std::vector<uint32_t>& out);

}  // namespace tdbplatform
