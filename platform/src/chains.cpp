/*
 * Claims a chain's sectors in the shared ownership map while following its links, so chains walked
 * earlier limit later ones.
 */
#include "chains.h"

#include "header.h"

namespace tdbplatform {

ChainEnd walkChain(const std::vector<uint32_t>& table, uint32_t start, uint64_t maxSectors, uint32_t limit,
                   uint32_t owner, SectorOwners& owners, std::vector<uint32_t>& out) {
  uint32_t sector = start;
  for (uint64_t taken = 0; taken < maxSectors; ++taken) {
    if (sector == kEndOfChain) return ChainEnd::EndOfChain;
    if (sector >= limit || sector >= table.size() || sector >= owners.size()) return ChainEnd::OutOfRange;
    const uint32_t current = owners.owner(sector);
    if (current == owner) return ChainEnd::Loop;
    if (current != SectorOwners::kNobody) {
      // kContested is below kFirstStream, so a third stream crossing here leaves the mark as it
      // is.
      if (owner >= SectorOwners::kFirstStream && current >= SectorOwners::kFirstStream)
        owners.set(sector, SectorOwners::kContested);
      return ChainEnd::Crossed;
    }
    owners.set(sector, owner);
    out.push_back(sector);
    sector = table[sector];
  }
  // The link after the last sector taken goes unchecked: 5, 6, end with maxSectors 2 gives Long,
  // not EndOfChain.
  return ChainEnd::Long;
}

}  // namespace tdbplatform
