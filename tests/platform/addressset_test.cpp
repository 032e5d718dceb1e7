// The set that remembers live task-memory blocks: it must agree with a plain
// set through any mix of inserts and removals, also where runs of colliding
// members wrap around the end of its array and removals shift them back.
#include <gtest/gtest.h>

#include <random>
#include <unordered_set>
#include <vector>

#include "addressset.h"

namespace {

using tdbplatform::AddressSet;

const void* address(uintptr_t n) { return reinterpret_cast<const void*>(n * 8); }

struct Mix {
  const char* label;
  uint32_t distinct;  // addresses drawn from 1..distinct (times 8)
  uint32_t steps;
  uint32_t seed;
};

class AddressSetMix : public ::testing::TestWithParam<Mix> {};

TEST_P(AddressSetMix, AgreesWithAPlainSet) {
  const Mix& mix = GetParam();
  AddressSet set;
  std::unordered_set<const void*> reference;
  std::mt19937 random(mix.seed);
  std::uniform_int_distribution<uint32_t> pick(1, mix.distinct);
  for (uint32_t step = 0; step < mix.steps; ++step) {
    const void* a = address(pick(random));
    // Inserts outweigh removals early, removals later: the set grows, then drains.
    const bool grow = (random() % mix.steps) > step;
    if (grow) {
      ASSERT_EQ(set.insert(a), reference.insert(a).second) << "step " << step;
    } else {
      ASSERT_EQ(set.erase(a), reference.erase(a) == 1) << "step " << step;
    }
    ASSERT_EQ(set.size(), reference.size()) << "step " << step;
    // Every probe sequence must still reach every member.
    if (step % 97 == 0) {
      for (uint32_t n = 1; n <= mix.distinct; ++n)
        ASSERT_EQ(set.contains(address(n)), reference.count(address(n)) == 1) << "step " << step << " n " << n;
    }
  }
  for (uint32_t n = 1; n <= mix.distinct; ++n) EXPECT_EQ(set.contains(address(n)), reference.count(address(n)) == 1);
}

INSTANTIATE_TEST_SUITE_P(Mixes, AddressSetMix,
                         ::testing::Values(Mix{"few_addresses_many_repeats", 12, 4000, 1},
                                           Mix{"crowded_small_table", 40, 20000, 2},
                                           Mix{"thousands_growing_and_draining", 5000, 60000, 3}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(AddressSet, NullIsNeverAMember) {
  AddressSet set;
  EXPECT_FALSE(set.contains(nullptr));
  EXPECT_FALSE(set.erase(nullptr));
  EXPECT_TRUE(set.insert(address(1)));
  EXPECT_FALSE(set.contains(nullptr));
  EXPECT_FALSE(set.erase(nullptr));
  EXPECT_EQ(set.size(), 1u);
}

}  // namespace
