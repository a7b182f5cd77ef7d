// The Boolean compress kernels against the count-based copier, and the mask
// left as it was.
#include <random>

#include "kernels/select.h"
#include "struct/compress.h"
#include "struct/struct_fixture.h"
#include "ws/pockutil.h"

namespace tv::test {
namespace {

class CompressTest : public StructTest {
 protected:
  std::mt19937 rng{12345};

  // A random simple array of type t (values that survive any reading).
  Ref random_array(uint32_t t, std::vector<uint32_t> shape) {
    Ref p = array_alloc(t, static_cast<uint32_t>(shape.size()), shape.data());
    uint32_t n = pocket_count(p);
    Ref d = pocket_data(p);
    if (t == ET_NESTED) {
      LocalRoots hold(1);
      std::memset(at<uint32_t>(d), 0, 4ull * n);
      hold.set(0, p);
      for (uint32_t i = 0; i < n; ++i) {
        Ref it = rng() % 2 ? ivec({static_cast<int32_t>(rng() % 100), 7}) : iscalar(static_cast<int32_t>(rng() % 100));
        W(pocket_data(hold.get(0)), i) = it;
      }
      return hold.take(0);
    }
    if (t == ET_FLOAT64) {
      for (uint32_t i = 0; i < n; ++i) at<double>(d)[i] = static_cast<double>(rng() % 1000) / 8;
      return p;
    }
    uint64_t bytes = t == ET_BOOLEAN ? (n + 7) / 8 : static_cast<uint64_t>(n) * et_bytes(t);
    for (uint64_t i = 0; i < bytes; ++i) at<uint8_t>(d)[i] = static_cast<uint8_t>(rng());
    return p;
  }
  // A Boolean mask of m bits whose bits past m are set (they carry no value).
  Ref random_mask(uint32_t m, double density) {
    Ref p = pocket_alloc(ET_BOOLEAN, 1, m);
    uint8_t* d = pocket_data_as<uint8_t>(p);
    std::memset(d, 0xFF, (m + 7) / 8);
    std::bernoulli_distribution bit(density);
    for (uint32_t i = 0; i < m; ++i)
      if (!bit(rng)) d[i >> 3] &= static_cast<uint8_t>(~(0x80u >> (i & 7)));
    return p;
  }
  // The same mask as int32 counts, which the count-based copier reads.
  static Ref as_counts(Ref mask) {
    uint32_t m = pocket_count(mask);
    std::vector<int32_t> v(m);
    for (uint32_t i = 0; i < m; ++i) v[i] = static_cast<int32_t>(elem(mask, i));
    return ivec(v);
  }
  // Compress along axis `first` (0 last) by both paths: same shape and data.
  void check(uint32_t t, std::vector<uint32_t> shape, bool first, double density) {
    LocalRoots k(4);
    k.set(0, random_array(t, shape));
    uint32_t m = first ? shape.front() : shape.back();
    k.set(1, random_mask(m, density));
    uint32_t bytes = (m + 7) / 8;
    std::vector<uint8_t> before(pocket_data_as<uint8_t>(k.get(1)), pocket_data_as<uint8_t>(k.get(1)) + bytes);
    k.set(3, as_counts(k.get(1)));
    for (int path = 0; path < 2; ++path) {
      Ref l = k.get(path ? 3 : 1), r = k.get(0);
      pocket_ref(l);
      pocket_ref(r);
      set_left(l);
      set_right(r);
      replicate_prim(first ? 0 : 1, 0);
      if (path == 0) {
        k.set(2, slot_pocket(sys_slot(SLOT_RESULT)));
        slot_pocket(sys_slot(SLOT_RESULT)) = 0;
      }
    }
    Ref a = k.get(2), b = result();
    ASSERT_EQ(shape_of(a), shape_of(b)) << "type " << t;
    ASSERT_EQ(pocket_etype(a), pocket_etype(b));
    uint32_t n = pocket_count(a);
    if (t == ET_BOOLEAN) {
      for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(elem(a, i), elem(b, i)) << "bit " << i;
    } else {
      uint64_t nb = static_cast<uint64_t>(n) * et_bytes(pocket_etype(a));
      EXPECT_EQ(0, std::memcmp(pocket_data_as<char>(a), pocket_data_as<char>(b), nb)) << "type " << t;
    }
    EXPECT_EQ(1, match_arrays(a, b));
    // The mask, bits past its length included, is as it was.
    EXPECT_EQ(0, std::memcmp(before.data(), pocket_data_as<uint8_t>(k.get(1)), bytes));
  }
  static std::vector<uint32_t> shape_of(Ref p) { return shape(p); }
  void check_all();
};

TEST_F(CompressTest, KernelsEqualTheCountCopier) {
  // Every processor variant this machine has (AVX-512, AVX2, portable).
  const int best = select_variant();
  for (int variant = best; variant >= 0; --variant) {
    select_force_variant(variant);
    check_all();
  }
  select_force_variant(best);
}

void CompressTest::check_all() {
  for (double density : {0.5, 0.1, 0.95}) {
    // Units of 1, 2, 4 and 8 bytes along the last axis, rows not a multiple of 8 long,
    // long enough for whole vector steps.
    for (uint32_t t : {ET_INT8, ET_WCHAR8, ET_INT16, ET_INT32, ET_FLOAT64})
      for (uint32_t m : {1u, 7u, 13u, 64u, 203u, 1029u}) {
        check(t, {m}, false, density);
        check(t, {3, m}, false, density);
      }
    // Units of other sizes: the first axis of matrices (3 and 5 elements per unit).
    for (uint32_t t : {ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64})
      for (uint32_t b : {2u, 3u, 5u}) check(t, {37, b}, true, density);
    // Nested items (b = 1 by the kernel; b = 2 by the general copier).
    check(ET_NESTED, {29}, false, density);
    check(ET_NESTED, {4, 11}, false, density);
    check(ET_NESTED, {11, 2}, true, density);
    // Boolean arguments: b = 1, b not a multiple of 8, b a multiple of 8;
    // rows of whole and partial 64-bit words, starting at any bit.
    for (uint32_t m : {5u, 13u, 100u, 64u, 200u}) {
      check(ET_BOOLEAN, {m}, false, density);
      check(ET_BOOLEAN, {3, m}, false, density);
      check(ET_BOOLEAN, {m, 3}, true, density);
      check(ET_BOOLEAN, {m, 16}, true, density);
      check(ET_BOOLEAN, {2, m, 8}, false, density);
    }
  }
}

TEST_F(CompressTest, AllOnesAndAllZeros) {
  for (uint32_t t : {ET_INT32, ET_BOOLEAN}) {
    set_left(bvec(std::vector<int>(19, 1)));
    set_right(random_array(t, {19}));
    replicate_prim(1, 0);
    EXPECT_EQ(19u, pocket_count(result()));
    set_left(bvec(std::vector<int>(19, 0)));
    set_right(random_array(t, {2, 19}));
    replicate_prim(1, 0);
    EXPECT_EQ((std::vector<uint32_t>{2, 0}), shape(result()));
  }
}

TEST_F(CompressTest, BitSearch) {
  uint8_t d[24] = {};
  d[0] = 0x10;   // bit 3
  d[13] = 0x01;  // bit 111
  d[23] = 0x80;  // bit 184
  for (auto f : {bits_next_one, bits_next_one_words}) {
    EXPECT_EQ(3u, f(d, 0, 192));
    EXPECT_EQ(3u, f(d, 3, 192));
    EXPECT_EQ(111u, f(d, 4, 192));
    EXPECT_EQ(184u, f(d, 112, 192));
    EXPECT_EQ(150u, f(d, 112, 150));  // none before the end
    EXPECT_EQ(192u, f(d, 185, 192));
  }
}

}  // namespace
}  // namespace tv::test
