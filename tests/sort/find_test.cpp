// Find against a naive window compare: random texts over two- and
// three-letter alphabets, patterns of rank 1 to 3, every comparison type.
#include <cstring>
#include <random>
#include <vector>

#include "ws/decimal.h"
#include "sort/grade.h"
#include "struct/struct_fixture.h"

namespace tv::test {
namespace {

using V = std::vector<int64_t>;

// Each random case is built twice from the same small integers: letters_array lays them out as
// arrays of the two element types under test, and naive works on the integers themselves. The
// arrays go into the left and right slots, prim_find runs, and its elements must equal the naive
// marks. Since the expected answer never depends on an element type, one reference serves every
// type pair. The last test checks a hand-worked result instead, because exact integers cannot show
// tolerant comparison.
class FindTest : public StructTest {};

// An array of type t holding the letters (small integers) in ravel order.
Ref letters_array(uint32_t t, const std::vector<uint32_t>& shape, const std::vector<int>& v) {
  if (t == ET_NESTED) {
    std::vector<Ref> items;
    // Letter x becomes the two-element vector x 7, so items differ only in their first element and
    // a match has to compare inside them.
    for (int x : v) items.push_back(ivec({x, 7}));
    Ref p = nvec(items);
    if (shape.size() != 1 || shape[0] != v.size()) {
      // Reshape by rewriting the header of a fresh pocket of the right rank.
      LocalRoots keep(1);
      keep.set(0, p);
      Ref q = array_alloc(ET_NESTED, static_cast<uint32_t>(shape.size()), shape.data());
      // The item references move to q, read through keep because the allocation came in between.
      // Zeroing the old words leaves each item with one owner, so giving up the old pocket cannot
      // release it too.
      std::memcpy(pocket_data_as<uint32_t>(q), pocket_data_as<uint32_t>(keep.get(0)), 4 * v.size());
      std::memset(pocket_data_as<uint32_t>(keep.get(0)), 0, 4 * v.size());
      if (v.empty()) W(pocket_data(q), 0) = 0;
      return q;
    }
    return p;
  }
  Ref p = array_alloc(t, static_cast<uint32_t>(shape.size()), shape.data());
  Ref d = pocket_data(p);
  // Bits are only ever ORed in below, so the bytes must start at zero; 9 elements take 2 bytes.
  if (t == ET_BOOLEAN) std::memset(at<uint8_t>(d), 0, (v.size() + 7) / 8);
  for (size_t i = 0; i < v.size(); ++i) {
    int x = v[i];
    switch (t) {
      case ET_CHAR8:
      case ET_WCHAR8: at<uint8_t>(d)[i] = static_cast<uint8_t>('a' + x); break;
      case ET_WCHAR16: at<uint16_t>(d)[i] = static_cast<uint16_t>('a' + x); break;
      case ET_WCHAR32: at<uint32_t>(d)[i] = static_cast<uint32_t>('a' + x); break;
      // The first element is the highest bit: i = 10 sets 0x20 in byte 1.
      case ET_BOOLEAN: if (x) at<uint8_t>(d)[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8)); break;
      case ET_INT8: at<int8_t>(d)[i] = static_cast<int8_t>(x); break;
      case ET_INT16: at<int16_t>(d)[i] = static_cast<int16_t>(x); break;
      case ET_INT32: at<int32_t>(d)[i] = x; break;
      case ET_INT64: at<int64_t>(d)[i] = x; break;
      case ET_FLOAT64: at<double>(d)[i] = x; break;
      case ET_CMPX: at<double>(d)[2 * i] = x, at<double>(d)[2 * i + 1] = 0; break;
      case ET_DECF_DPD: at<Dec128>(d)[i] = dec_from_int32(x); break;
    }
  }
  return p;
}

// The naive result: position x of B is marked when A (last axes aligned)
// fits there and every element matches.
V naive(const std::vector<uint32_t>& as, const std::vector<int>& a, const std::vector<uint32_t>& bs,
        const std::vector<int>& b) {
  const size_t R = bs.size();
  std::vector<uint32_t> al(R, 1);
  // Missing leading axes count as length 1: shape 3 against a text of shape 2 5 becomes 1 3. The
  // pattern's rank must not exceed the text's, or the unsigned index wraps.
  for (size_t k = 0; k < as.size(); ++k) al[R - as.size() + k] = as[k];
  V out(b.size(), 0);
  std::vector<uint32_t> c(R, 0);
  for (size_t x = 0; x < b.size(); ++x) {
    bool ok = true;
    // A zero-length axis fits at every coordinate, and an empty pattern has nothing to compare, so
    // shape 2 0 in a 3 by 3 text marks all of rows 0 and 1.
    for (size_t k = 0; k < R; ++k) ok = ok && c[k] + al[k] <= bs[k];
    if (ok) {
      std::vector<uint32_t> e(R, 0);
      for (size_t i = 0; i < a.size() && ok; ++i) {
        size_t pos = 0;
        // With bs 2 5, c 1 1 and e 0 2 this gives 1, then 1·5+1+2 = 8.
        for (size_t k = 0; k < R; ++k) pos = pos * bs[k] + c[k] + e[k];
        ok = b[pos] == a[i];
        // Steps e like an odometer, last axis fastest, which keeps it in step with the ravel index
        // i.
        for (size_t k = R; k-- > 0;) {
          if (++e[k] < al[k]) break;
          e[k] = 0;
        }
      }
    }
    out[x] = ok;
    for (size_t k = R; k-- > 0;) {
      if (++c[k] < bs[k]) break;
      c[k] = 0;
    }
  }
  return out;
}

TEST_F(FindTest, AgainstNaiveWindowCompare) {
  std::mt19937 rng(3);
  struct Pair {
    uint32_t a, b;
  } pairs[] = {{ET_CHAR8, ET_CHAR8},     {ET_WCHAR8, ET_WCHAR8}, {ET_WCHAR8, ET_WCHAR16}, {ET_WCHAR32, ET_WCHAR16},
               {ET_INT8, ET_INT8},       {ET_INT16, ET_INT32},   {ET_BOOLEAN, ET_INT8},   {ET_INT64, ET_INT32},
               {ET_FLOAT64, ET_INT32},   {ET_INT64, ET_FLOAT64}, {ET_CMPX, ET_FLOAT64},   {ET_DECF_DPD, ET_INT16},
               {ET_NESTED, ET_NESTED}};
  for (const Pair& p : pairs)
    for (int letters : {2, 3}) {
      // A Boolean array stores letter 2 as 1, while naive would still tell them apart.
      if (letters == 3 && (p.a == ET_BOOLEAN || p.b == ET_BOOLEAN)) continue;
      for (int iter = 0; iter < 120; ++iter) {
        const uint32_t ra = 1 + rng() % 3, rb = ra + rng() % 2;
        std::vector<uint32_t> as(ra), bs(rb);
        size_t na = 1, nb = 1;
        // Lengths 0 to 3 bring in empty patterns and ones longer than a text axis.
        for (uint32_t& x : as) na *= (x = rng() % 4);
        for (uint32_t& x : bs) nb *= (x = (rb == 1 ? 5 + rng() % 60 : 1 + rng() % 7));
        std::vector<int> a(na), b(nb);
        for (int& x : a) x = static_cast<int>(rng() % letters);
        for (int& x : b) x = static_cast<int>(rng() % letters);
        // Plant the pattern sometimes so that matches occur often.
        if (ra == 1 && rb == 1 && as[0] && as[0] <= bs[0] && rng() % 2)
          for (uint32_t k = 0, at0 = rng() % (bs[0] - as[0] + 1); k < as[0]; ++k) b[at0 + k] = a[k];
        set_left(letters_array(p.a, as, a));
        set_right(letters_array(p.b, bs, b));
        call(prim_find);
        ASSERT_EQ(naive(as, a, bs, b), elems(result())) << "types " << p.a << " " << p.b << " iter " << iter;
        ASSERT_EQ(ET_BOOLEAN, pocket_etype(result()));
      }
    }
}

TEST_F(FindTest, LongTextsAndPeriodicPatterns) {
  // Boyer–Moore shifts over long rows, patterns with long borders.
  std::mt19937 rng(9);
  for (int iter = 0; iter < 400; ++iter) {
    const uint32_t L = 1 + rng() % 9, W = 300;
    std::vector<int> a(L), b(W);
    const int letters = 2 + iter % 2;
    for (int& x : a) x = static_cast<int>(rng() % letters);
    if (iter % 3 == 0)
      for (uint32_t k = 0; k < L; ++k) a[k] = a[k % 2];  // periodic
    for (int& x : b) x = static_cast<int>(rng() % letters);
    for (uint32_t t : {ET_WCHAR8, ET_INT32}) {
      set_left(letters_array(t, {L}, a));
      // Two rows of 150: a run of equal letters crossing the row end must not count as a match.
      set_right(letters_array(t, {2, W / 2}, b));
      call(prim_find);
      ASSERT_EQ(naive({L}, a, {2, W / 2}, b), elems(result())) << iter;
    }
  }
}

TEST_F(FindTest, TolerantEqualityIsNotTransitive) {
  // 1 and 1+8e-15 are equal, so are 1+8e-15 and 1+1.6e-14, but 1 and
  // 1+1.6e-14 are not: only the first window matches.
  Ref a = pocket_alloc(ET_FLOAT64, 1, 2);
  pocket_data_as<double>(a)[0] = 1;
  pocket_data_as<double>(a)[1] = 1.000000000000008;
  set_left(a);
  Ref b = pocket_alloc(ET_FLOAT64, 1, 3);
  pocket_data_as<double>(b)[0] = 1;
  pocket_data_as<double>(b)[1] = 1.000000000000016;
  pocket_data_as<double>(b)[2] = 1.000000000000008;
  set_right(b);
  call(prim_find);
  // Position 1 fails on its first element, 1.000000000000016 against 1; at position 2 only one
  // element is left for a pattern of two.
  EXPECT_EQ((V{1, 0, 0}), elems(result()));
}

}  // namespace
}  // namespace tv::test
