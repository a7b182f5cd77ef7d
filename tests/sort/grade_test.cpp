// Grades and the value sort against std::stable_sort with a lexicographic row
// comparator, on every ordered element type, around every method boundary.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/maxmin.h"
#include "ws/decimal.h"
#include "sort/grade.h"
#include "struct/struct_fixture.h"
#include "ws/arena.h"

namespace tv::test {
namespace {

using V = std::vector<int64_t>;

class GradeTest : public StructTest {};

// -1, 0 or 1: element i against element j of data of type t.
int elem_cmp(uint32_t t, const void* data, uint64_t i, uint64_t j) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
  switch (t) {
    case ET_CHAR8:
    case ET_WCHAR8: return cmp(static_cast<const uint8_t*>(data)[i], static_cast<const uint8_t*>(data)[j]);
    case ET_BOOLEAN: {
      auto d = static_cast<const uint8_t*>(data);
      return cmp(d[i >> 3] >> (7 - (i & 7)) & 1, d[j >> 3] >> (7 - (j & 7)) & 1);
    }
    case ET_INT8: return cmp(static_cast<const int8_t*>(data)[i], static_cast<const int8_t*>(data)[j]);
    case ET_INT16: return cmp(static_cast<const int16_t*>(data)[i], static_cast<const int16_t*>(data)[j]);
    case ET_INT32: return cmp(static_cast<const int32_t*>(data)[i], static_cast<const int32_t*>(data)[j]);
    case ET_INT64: return cmp(static_cast<const int64_t*>(data)[i], static_cast<const int64_t*>(data)[j]);
    case ET_WCHAR16: return cmp(static_cast<const uint16_t*>(data)[i], static_cast<const uint16_t*>(data)[j]);
    case ET_WCHAR32: return cmp(static_cast<const uint32_t*>(data)[i], static_cast<const uint32_t*>(data)[j]);
    case ET_FLOAT64: return cmp(static_cast<const double*>(data)[i], static_cast<const double*>(data)[j]);
    case ET_DECF_DPD: {
      auto d = static_cast<const Dec128*>(data);
      return dec_eq(d[i], d[j]) ? 0 : dec_lt(d[i], d[j]) ? -1 : 1;
    }
  }
  return 0;
}

// The stable reference grade (0-based) of n cells of r elements.
std::vector<int32_t> reference(uint32_t t, const void* data, uint32_t n, uint32_t r, int dir) {
  std::vector<int32_t> p(n);
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<int32_t>(i);
  std::stable_sort(p.begin(), p.end(), [&](int32_t a, int32_t b) {
    for (uint32_t e = 0; e < r; ++e) {
      int c = elem_cmp(t, data, static_cast<uint64_t>(a) * r + e, static_cast<uint64_t>(b) * r + e);
      if (c) return dir > 0 ? c < 0 : c > 0;
    }
    return false;
  });
  return p;
}

// An array of n cells of r elements of type t with many ties; `spread`
// limits integer values to 0 ... spread-1 (0: full range).
Ref make_array(uint32_t t, uint32_t n, uint32_t r, std::mt19937& rng, uint32_t spread = 0) {
  uint32_t shape[2] = {n, r};
  Ref p = array_alloc(t, r == 1 ? 1 : 2, shape);
  uint64_t count = static_cast<uint64_t>(n) * r;
  auto pick = [&](uint64_t full) -> uint64_t {
    uint64_t x = (static_cast<uint64_t>(rng()) << 32) | rng();
    if (spread) return x % spread;
    return rng() % 3 == 0 ? x % 5 : (full ? x % full : x);
  };
  Ref d = pocket_data(p);
  for (uint64_t i = 0; i < count; ++i) {
    switch (t) {
      case ET_CHAR8:
      case ET_WCHAR8:
      case ET_INT8: at<uint8_t>(d)[i] = static_cast<uint8_t>(pick(256)); break;
      case ET_BOOLEAN:
        if (i % 8 == 0) at<uint8_t>(d)[i / 8] = 0;
        if (pick(2) & 1) at<uint8_t>(d)[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        break;
      case ET_INT16:
      case ET_WCHAR16: at<uint16_t>(d)[i] = static_cast<uint16_t>(pick(65536)); break;
      case ET_INT32:
      case ET_WCHAR32: at<uint32_t>(d)[i] = static_cast<uint32_t>(pick(0)); break;
      case ET_INT64: at<uint64_t>(d)[i] = pick(0); break;
      case ET_FLOAT64: {
        static const double vals[] = {-0.0, 0.0, -1.5, 2.25, -1e300, 1e-300, 7.0, -7.0};
        at<double>(d)[i] = rng() % 2 ? vals[rng() % 8] : (static_cast<double>(static_cast<int32_t>(rng())) / 1024.0);
        break;
      }
      case ET_DECF_DPD: at<Dec128>(d)[i] = dec_from_int32(static_cast<int32_t>(pick(7)) - 3); break;
    }
  }
  return p;
}

V plus_one(const std::vector<int32_t>& p) {
  V v;
  for (int32_t x : p) v.push_back(x + 1);
  return v;
}

// Grades the array both ways through the primitives and checks the value sort.
void check_array(Ref p, const char* what) {
  const uint32_t t = pocket_etype(p), n = pocket_rank(p) ? pocket_shape(p)[0] : 1;
  const uint32_t r = n ? pocket_count(p) / n : 1;
  LocalRoots keep(1);
  keep.set(0, p);
  for (int dir : {1, -1}) {
    std::vector<int32_t> want = reference(t, at<void>(pocket_data(keep.get(0))), n, r, dir);
    pocket_ref(keep.get(0));
    set_right(keep.get(0));
    call(dir > 0 ? prim_grade_up : prim_grade_down);
    ASSERT_EQ(plus_one(want), elems(result())) << what << " type " << t << " n " << n << " r " << r << " dir " << dir;
    // The value sort gives the cells in that order, bit for bit.
    pocket_ref(keep.get(0));
    set_right(keep.get(0));
    int done = sort_values(dir);
    slot_release(sys_slot(SLOT_RIGHT));
    if (!done) continue;
    Ref z = result(), a = keep.get(0);
    ASSERT_EQ(pocket_count(a), pocket_count(z));
    if (t == ET_BOOLEAN) {
      for (uint32_t i = 0; i < n; ++i)
        for (uint32_t e = 0; e < r; ++e)
          ASSERT_EQ(elem(a, want[i] * r + e), elem(z, i * r + e)) << what << " sorted bits";
    } else {
      const uint32_t b = kElementTypes[t].bytes * r;
      for (uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(0, std::memcmp(pocket_data_as<char>(a) + static_cast<size_t>(want[i]) * b,
                                 pocket_data_as<char>(z) + static_cast<size_t>(i) * b, b))
            << what << " sorted cell " << i << " type " << t << " dir " << dir;
    }
  }
}

TEST_F(GradeTest, SmallCountsEveryType) {
  std::mt19937 rng(7);
  for (uint32_t t : {ET_CHAR8, ET_WCHAR8, ET_BOOLEAN, ET_INT8, ET_INT16, ET_INT32, ET_INT64, ET_WCHAR16,
                     ET_WCHAR32, ET_FLOAT64, ET_DECF_DPD})
    for (uint32_t n : {0u, 1u, 2u, 4u, 5u, 6u, 17u, 200u})
      for (uint32_t r : {1u, 3u}) {
        if (t == ET_INT64 && r > 1 && n > 1) continue;  // no row order (below)
        check_array(make_array(t, n, r, rng), "small");
      }
}

TEST_F(GradeTest, MethodBoundaries) {
  std::mt19937 rng(11);
  struct Case {
    uint32_t t, r;
    std::vector<uint32_t> ns;
  } cases[] = {
      // two-byte cells
      {ET_INT16, 1, {5999, 6000}},   {ET_WCHAR16, 1, {5999, 6000}}, {ET_CHAR8, 2, {5999, 6000}},
      {ET_INT8, 2, {5999, 6000}},    {ET_BOOLEAN, 16, {5999, 6000}},
      // four-byte cells
      {ET_INT32, 1, {11999, 12000}}, {ET_WCHAR32, 1, {11999, 12000}}, {ET_INT16, 2, {11999, 12000}},
      {ET_INT8, 4, {11999, 12000}},  {ET_WCHAR8, 4, {11999, 12000}},
      // eight-byte cells
      {ET_FLOAT64, 1, {20999, 21000}}, {ET_INT64, 1, {20999, 21000}}, {ET_INT32, 2, {20999, 21000}},
      {ET_INT16, 4, {20999, 21000}},   {ET_CHAR8, 8, {20999, 21000}}, {ET_BOOLEAN, 64, {20999, 21000}},
      // int32 vectors: the top-byte split of grades, the value sort's change
      // from the vectorised quicksort to the split
      {ET_INT32, 1, {262143, 262144, 393215, 393216}},
      // one-byte cells and Boolean vectors have no threshold
      {ET_INT8, 1, {300, 40000}}, {ET_BOOLEAN, 8, {300, 40000}}, {ET_BOOLEAN, 1, {300, 40000}},
      // cells of other widths take the comparison path at every size
      {ET_CHAR8, 3, {30000}}, {ET_BOOLEAN, 12, {9000}},
  };
  for (const Case& c : cases)
    for (uint32_t n : c.ns) check_array(make_array(c.t, n, c.r, rng), "boundary");
  // Without the processor kernels the int32 value sort is the radix one at
  // every size.
  processor_kernels_enable(false);
  for (uint32_t n : {11999u, 12000u, 262143u, 262144u}) check_array(make_array(ET_INT32, n, 1, rng), "boundary, plain");
  processor_kernels_enable(true);
}

TEST_F(GradeTest, Int32RangeCounting) {
  std::mt19937 rng(5);
  // 0 ... 1998 over 1000 items counts over the range; 0 ... 1999 does not.
  for (int32_t top : {1998, 1999}) {
    std::vector<int32_t> v(1000);
    for (int32_t& x : v) x = static_cast<int32_t>(rng() % (top + 1));
    v[3] = 0;
    v[700] = top;
    check_array(ivec(v), "range");
  }
  // Full range with extremes, and negative minima.
  std::vector<int32_t> w = {INT32_MIN, INT32_MAX, -1, 0, INT32_MIN, 5, INT32_MAX};
  check_array(ivec(w), "extremes");
  std::vector<int32_t> neg;
  for (int i = 0; i < 50; ++i) neg.push_back(-1000 + static_cast<int32_t>(rng() % 30));
  check_array(ivec(neg), "negative range");
  // 40000 items over ranges of 65536 (counted) and 65537 and 79999, too
  // wide to count in cache: the radix passes of the digits the range leaves.
  // Half a million items over a range of 2^20 + 1: keys of 22 bits.
  {
    std::vector<int32_t> wide(600000);
    for (int32_t& x : wide) x = static_cast<int32_t>(rng() % (1u << 20)) + 5;
    wide[9] = 4;
    wide[99] = (1 << 20) + 4;
    check_array(ivec(wide), "22-bit range");
  }
  for (int32_t range : {65536, 65537, 79999}) {
    std::vector<int32_t> wide(40000);
    for (int32_t& x : wide) x = static_cast<int32_t>(rng() % range) - 40000;
    wide[0] = -40000;
    wide[1] = range - 40001;
    check_array(ivec(wide), "wide range");
  }
}

TEST_F(GradeTest, LargeInt32GradesAndValueSorts) {
  // The grade from 2^18 int32 values on, the value sort from 3·2^17 on
  // (without the vectorised quicksort, so also with the processor kernels
  // off), split by the top byte and sort each bucket apart: a third of the
  // values in 0 ... 4 (one bucket holding far more than the rest), and
  // values mostly below 1000 with a few across the whole range (buckets of
  // a handful, with ties).
  std::mt19937 rng(23);
  const uint32_t n = 400000;
  const char* what[4] = {"skewed", "few wide", "even", "even, then one bucket"};
  LocalRoots keep(4);
  keep.set(0, make_array(ET_INT32, n, 1, rng));
  std::vector<int32_t> v(n);
  for (uint32_t i = 0; i < n; ++i)
    v[i] = static_cast<int32_t>(i % 1000 == 7 ? static_cast<int64_t>(rng() % 50) * 80000000 - 2000000000 : rng() % 1000);
  keep.set(1, ivec(v));
  // Values spread evenly over the whole range fill the buckets nearly alike
  // and are put there without being counted first: 60000 distinct values,
  // each about seven times (ties keep their index order); then the same
  // until 300000 items and the rest below 1000, so that one bucket outgrows
  // its room late and the split starts again counted.
  std::vector<int32_t> pool(60000);
  for (int32_t& x : pool) x = static_cast<int32_t>(rng());
  for (uint32_t i = 0; i < n; ++i) v[i] = pool[rng() % pool.size()];
  keep.set(2, ivec(v));
  for (uint32_t i = 300000; i < n; ++i) v[i] = static_cast<int32_t>(rng() % 1000);
  keep.set(3, ivec(v));
  for (bool kernels : {true, false}) {
    processor_kernels_enable(kernels);
    for (uint32_t k = 0; k < 4; ++k) {
      pocket_ref(keep.get(k));
      check_array(keep.get(k), what[k]);
    }
  }
  processor_kernels_enable(true);
}

TEST_F(GradeTest, RadixSkipsDigitsThatNeverChange) {
  // Above the radix thresholds, keys that differ only in some bits: none
  // (all equal), the lowest byte, the two lowest, two apart, three, all,
  // and exactly one 11-bit digit (the first, second, third and fourth).
  std::mt19937 rng(9);
  for (uint32_t t : {ET_WCHAR32, ET_INT64})
    for (uint64_t mask : {0x0ull, 0xFFull, 0xFFFFull, 0xFF00FFull, 0xFFFF00FFull, 0xFF0000FF00ull, ~0ull, 0x7FFull,
                          0x3FF800ull, 0xFFC00000ull, 0x7FFull << 33}) {
      const uint32_t n = t == ET_WCHAR32 && mask >= 0xFFFF00FFull ? 70000 : 22000;
      Ref p = pocket_alloc(t, 1, n);
      for (uint32_t i = 0; i < n; ++i) {
        const uint64_t v = (0x5A5A5A5A5A5A5A5Aull & ~mask) | ((static_cast<uint64_t>(rng()) << 32 | rng()) & mask);
        if (t == ET_INT64) pocket_data_as<uint64_t>(p)[i] = v;
        else pocket_data_as<uint32_t>(p)[i] = static_cast<uint32_t>(v);
      }
      check_array(p, "digits");
    }
  // Full-range int32 with a third of the keys in 0 ... 4: one run far larger
  // than the rest.
  check_array(make_array(ET_INT32, 70000, 1, rng), "skewed");
}

TEST_F(GradeTest, EightByteKeysThatTieInTheirHighBits) {
  // Eight-byte keys are sorted by their 32 highest differing bits first;
  // cells that tie there are then ordered by the bits below. Runs of such
  // ties: short ones (a few high values), one longer than the rest, and one
  // holding nearly every cell (a lone outlier sets the highest bit).
  std::mt19937 rng(13);
  const uint32_t n = 30000;
  auto random64 = [&] { return static_cast<uint64_t>(rng()) << 32 | rng(); };
  auto int64s = [&](auto f) {
    Ref p = pocket_alloc(ET_INT64, 1, n);
    for (uint32_t i = 0; i < n; ++i) pocket_data_as<uint64_t>(p)[i] = f(i);
    return p;
  };
  check_array(int64s([&](uint32_t) { return static_cast<uint64_t>(rng() % 9000) << 40 | (random64() & 0xFFFFF); }), "short runs");
  check_array(int64s([&](uint32_t i) { return i % 2 ? 77ull << 40 | rng() % 5000 : random64() >> 4; }), "long run");
  check_array(int64s([&](uint32_t i) { return i == 17 ? ~0ull >> 1 : rng() % 100000; }), "outlier");
  // The bits that differ are guessed from the first 4096 keys and their
  // digits counted in the read that finds them all: an outlier after those
  // (the guess too low), and keys that differ only below 32 bits at first.
  check_array(int64s([&](uint32_t i) { return i == n - 5 ? ~0ull >> 1 : rng() % 100000 << 20; }), "late outlier");
  check_array(int64s([&](uint32_t i) { return i < 5000 ? rng() % 1000 : random64(); }), "late spread");
  // float64 that share their high bits: 1 + k·2⁻⁴⁴, with −0 and 0 among them.
  Ref f = pocket_alloc(ET_FLOAT64, 1, n);
  for (uint32_t i = 0; i < n; ++i)
    pocket_data_as<double>(f)[i] =
        i % 7 == 0 ? (i % 14 ? -0.0 : 0.0) : (i % 2 ? -1.0 : 1.0) + std::ldexp(static_cast<double>(rng() % 3000), -44);
  check_array(f, "close floats");
  // Two int32 per cell: the first element decides the high bits.
  uint32_t sh[2] = {n, 2};
  Ref m = array_alloc(ET_INT32, 2, sh);
  for (uint32_t i = 0; i < 2 * n; ++i) pocket_data_as<int32_t>(m)[i] = static_cast<int32_t>(i % 2 ? rng() : rng() % 40);
  check_array(m, "int32 pairs");
}

// A workspace large enough for grades whose work areas are given back when
// the grade ends.
class LargeGradeTest : public GradeTest {
 protected:
  uint64_t maxws() const override { return 512ull << 20; }
};

TEST_F(LargeGradeTest, WorkAreasOutliveTheInnerSorts) {
  // 17 million float64 that tie in their high bits: the tie ranks are read
  // after the first sort ends, from areas above the size kept between calls.
  // Checked in one pass: ascending, ties in index order, every index once.
  const uint32_t n = 17000000;
  std::mt19937 rng(19);
  Ref p = pocket_alloc(ET_FLOAT64, 1, n);
  double* d = pocket_data_as<double>(p);
  for (uint32_t i = 0; i < n; ++i)
    d[i] = static_cast<double>(rng() % 4000000) + std::ldexp(static_cast<double>(rng() % 64), -40);
  set_right(p);
  pocket_ref(p);
  call(prim_grade_up);
  const int32_t* z = pocket_data_as<int32_t>(result());
  d = pocket_data_as<double>(p);
  std::vector<bool> seen(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t c = static_cast<uint32_t>(z[i] - 1);
    ASSERT_LT(c, n);
    ASSERT_FALSE(seen[c]) << i;
    seen[c] = true;
    if (i) {
      const uint32_t b = static_cast<uint32_t>(z[i - 1] - 1);
      ASSERT_TRUE(d[b] < d[c] || (d[b] == d[c] && b < c)) << i;
    }
  }
  pocket_release(p);
}

// The place an error was signalled from, as "file line", or "none".
template <class F>
std::string signalled_at(F f) {
  try {
    f();
  } catch (const AplError& e) {
    return std::string(e.file) + " " + std::to_string(e.line) + " en " + std::to_string(e.en);
  }
  return "none";
}

TEST_F(LargeGradeTest, SizeLimitsAreErrorsBeforeAnythingIsAllocated) {
  // 2^31 - 1 cells: under ⎕IO 1 the last index does not fit an int32.
  // The argument's bits are never read.
  set_right(pocket_alloc(ET_BOOLEAN, 1, 0x7FFFFFFFu));
  const uint64_t before = arena_stats().used_bytes;
  for (auto prim : {prim_grade_up, prim_grade_down})
    EXPECT_EQ("grade 938 en " + std::to_string(EN_LIMIT), signalled_at(prim));
  EXPECT_EQ(before, arena_stats().used_bytes);
  EXPECT_EQ(0u, slotp(SLOT_RESULT));
  slot_release(sys_slot(SLOT_RIGHT));
  // A collating array of rank 15 gives every character of B 15 keys: for
  // 286331154 characters that is past 2^32 key elements.
  uint32_t ones[15];
  std::fill(ones, ones + 15, 1u);
  Ref a = array_alloc(ET_WCHAR8, 15, ones);
  pocket_data_as<uint8_t>(a)[0] = 'a';
  set_left(a);
  set_right(pocket_alloc(ET_WCHAR8, 1, 286331154u));
  const uint64_t held = arena_stats().used_bytes;
  EXPECT_EQ(EN_LIMIT, error_of(prim_grade_up_collate));
  EXPECT_LE(arena_stats().used_bytes, held);
  EXPECT_EQ(0u, slotp(SLOT_RESULT));
}

TEST_F(GradeTest, NegativeZeroEqualsZeroOnEveryPath) {
  // −0 and 0 interleaved: ties in index order below and above the radix
  // threshold, and in the value sort.
  for (uint32_t n : {10u, 21000u}) {
    Ref p = pocket_alloc(ET_FLOAT64, 1, n);
    double* d = pocket_data_as<double>(p);
    for (uint32_t i = 0; i < n; ++i) d[i] = i % 3 == 0 ? -0.0 : i % 3 == 1 ? 0.0 : -1.0;
    check_array(p, "zeros");
  }
}

TEST_F(GradeTest, AllEqualKeysGiveTheIdentity) {
  for (uint32_t n : {5u, 7000u, 30000u}) {
    set_right(ivec(std::vector<int32_t>(n, 42)));
    call(prim_grade_down);
    V want;
    for (uint32_t i = 1; i <= n; ++i) want.push_back(i);
    EXPECT_EQ(want, elems(result()));
  }
}

TEST_F(GradeTest, ResultTypesAndErrors) {
  // ⍋0 1 0 1: int8; a 3×0 matrix: ⎕IO+⍳3, int32.
  set_right(bvec({0, 1, 0, 1}));
  call(prim_grade_up);
  EXPECT_EQ(ET_INT8, pocket_etype(result()));
  EXPECT_EQ((V{1, 3, 2, 4}), elems(result()));
  set_right(cvec(std::string(200, 'a')));
  call(prim_grade_up);
  EXPECT_EQ(ET_INT16, pocket_etype(result()));
  set_right(ivec({}, {3, 0}));
  call(prim_grade_up);
  EXPECT_EQ(ET_INT32, pocket_etype(result()));
  EXPECT_EQ((V{1, 2, 3}), elems(result()));
  // An int64 matrix of two columns has no order; of one row it grades.
  uint32_t sh[2] = {3, 2};
  set_right(array_alloc(ET_INT64, 2, sh));
  std::memset(pocket_data_as<char>(slotp(SLOT_RIGHT)), 0, 48);
  EXPECT_EQ(EN_DOMAIN, error_of(prim_grade_up));
  sh[0] = 1;
  set_right(array_alloc(ET_INT64, 2, sh));
  std::memset(pocket_data_as<char>(slotp(SLOT_RIGHT)), 0, 16);
  call(prim_grade_up);
  EXPECT_EQ((V{1}), elems(result()));
  // Scalars, nested vectors, complex.
  set_right(iscalar(5));
  EXPECT_EQ(EN_RANK, error_of(prim_grade_up));
  set_right(nvec({ivec({1, 2}), ivec({3})}));
  EXPECT_EQ(EN_DOMAIN, error_of(prim_grade_up));
  set_right(iscalar(5));
  EXPECT_EQ(EN_RANK, error_of([] { sort_values(1); }));
  set_right(nvec({ivec({1, 2}), ivec({3})}));
  EXPECT_EQ(EN_DOMAIN, error_of([] { sort_values(1); }));
  // No method: decimal cells and three-byte cells; empty: the argument itself.
  std::mt19937 rng(1);
  set_right(make_array(ET_CHAR8, 4, 3, rng));
  EXPECT_EQ(0, sort_values(1));
  Ref e = ivec({});
  set_right(e);
  EXPECT_EQ(1, sort_values(1));
  EXPECT_EQ(e, result());
}

}  // namespace
}  // namespace tv::test
