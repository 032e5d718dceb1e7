// A walk's report of every cache entry it reads.
#pragma once

#include <cstdint>

// Called for every entry a walk reads, in file order, with whether it holds
// a picture (and so is a page).
struct CacheEntryVisitor {
  void* context;
  void (*visit)(void* context, uint32_t entryOffset, bool holdsPicture);
};

inline void visitEntry(const CacheEntryVisitor* visitor, uint32_t entryOffset, bool holdsPicture) {
  if (visitor != nullptr) visitor->visit(visitor->context, entryOffset, holdsPicture);
}
