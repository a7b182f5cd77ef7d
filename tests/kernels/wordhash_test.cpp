// The vector word-hash walks give what a walk a slot at a time gives.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "kernels/maxmin.h"
#include "kernels/wordhash.h"

namespace tv {
namespace {

// A table of m slots built from x, and the positions (plus io) of the keys
// y, by the kernels; empty when the processor lacks them.
struct Built {
  std::vector<int32_t> slots, first, index;
};

Built run_kernels(uint64_t m, const std::vector<int32_t>& x, const std::vector<int32_t>& y, int32_t io,
                  int32_t miss) {
  uint32_t shift = 32;
  while ((1ull << (32 - shift)) < m) --shift;
  Built b;
  b.slots.assign(2 * m, -1);
  b.first.assign(x.size(), 0);
  b.index.assign(y.size(), 0);
  if (!wordhash_build(b.slots.data(), m, shift, reinterpret_cast<const uint8_t*>(x.data()), x.size(), b.first.data(),
                      io))
    return Built{};
  EXPECT_TRUE(wordhash_index(b.slots.data(), m, shift, reinterpret_cast<const uint8_t*>(y.data()), y.size(), io, miss,
                             b.index.data()));
  return b;
}

// Values whose walks start in the given slot of a table of m slots.
std::vector<int32_t> starting_at(uint64_t m, uint32_t slot, size_t count, int32_t from) {
  uint32_t shift = 32;
  while ((1ull << (32 - shift)) < m) --shift;
  std::vector<int32_t> v;
  for (int32_t k = from; v.size() < count; ++k)
    if (word_hash_slot(k, shift) == slot) v.push_back(k);
  return v;
}

TEST(ProcessorKernels, WordHashWalksFindFirstPositions) {
  processor_kernels_enable(true);
  const uint64_t m = 256;
  std::mt19937 gen(5);
  struct Case {
    const char* what;
    std::vector<int32_t> x, y;
  };
  std::vector<Case> cases;
  // Walks of up to 20 slots from one slot: longer than the eight tested at once.
  {
    std::vector<int32_t> run = starting_at(m, 100, 20, 0);
    std::vector<int32_t> x(run.begin(), run.begin() + 12), y = run;
    x.push_back(run[3]);
    cases.push_back({"long walks", x, y});
  }
  // Walks that start in the last slots and wrap to the first.
  {
    std::vector<int32_t> x, y;
    for (uint32_t slot = 249; slot < 256; ++slot) {
      std::vector<int32_t> run = starting_at(m, slot, 4, 0);
      x.insert(x.end(), run.begin(), run.begin() + 3);
      y.insert(y.end(), run.begin(), run.end());
    }
    for (int32_t v : starting_at(m, 0, 3, 0)) x.push_back(v);
    cases.push_back({"wrapping walks", x, y});
  }
  // −1, the word an empty slot holds, as a table word and as a key.
  cases.push_back({"minus one", {5, -1, 7, -1}, {-1, 7, 6, -1}});
  cases.push_back({"minus one absent", {5, 7}, {-1, 5, -2}});
  // Random words with many repeats, the table nearly half full.
  {
    std::vector<int32_t> x(120), y(300);
    for (int32_t& v : x) v = static_cast<int32_t>(gen() % 90) - 45;
    for (int32_t& v : y) v = static_cast<int32_t>(gen() % 140) - 70;
    cases.push_back({"repeats", x, y});
  }
  for (const Case& c : cases) {
    const int32_t io = 1, miss = static_cast<int32_t>(c.x.size()) + io;
    Built b = run_kernels(m, c.x, c.y, io, miss);
    if (b.slots.empty()) GTEST_SKIP() << "no vector word-hash kernels on this processor";
    std::unordered_map<int32_t, int32_t> first;
    for (size_t i = 0; i < c.x.size(); ++i) first.emplace(c.x[i], static_cast<int32_t>(i));
    for (size_t i = 0; i < c.x.size(); ++i) EXPECT_EQ(b.first[i], first[c.x[i]] + io) << c.what << " word " << i;
    for (size_t j = 0; j < c.y.size(); ++j) {
      auto f = first.find(c.y[j]);
      EXPECT_EQ(b.index[j], f == first.end() ? miss : f->second + io) << c.what << " key " << j;
    }
  }
}

}  // namespace
}  // namespace tv
