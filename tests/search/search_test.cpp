// The set functions against a plain reference: every key compared with
// every item in turn, by ≡ under the same tolerance. Arguments of every
// element type, sizes on both sides of the points where the driver changes
// strategy, values on and just off each other's tolerance.
#include <algorithm>
#include <functional>
#include <random>

#include "scalar/scalar_support.h"
#include "ws/decimal.h"
#include "search/context.h"
#include "search/reference.h"
#include "search/search.h"
#include "struct/struct_fixture.h"
#include "ws/pockutil.h"

namespace tv::test {
namespace {

constexpr uint32_t kTypes[] = {ET_BOOLEAN, ET_INT8,  ET_INT16,   ET_INT32,    ET_FLOAT64, ET_CMPX,
                               ET_CHAR8,   ET_WCHAR8, ET_WCHAR16, ET_DECF_DPD, ET_NESTED};

class SearchDiffTest : public StructTest {
 protected:
  void SetUp() override {
    StructTest::SetUp();
    search_install();
    set_ct(1e-14);
  }
  void TearDown() override {
    set_fr(645);
    StructTest::TearDown();
  }

  // A value for item k of a side: an integer from the pool, or for real
  // types a value on or just off a pool integer's tolerance.
  Ref item_value(uint32_t type, std::mt19937& rng, uint32_t pool, double ct) {
    int32_t k = static_cast<int32_t>(rng() % (pool + 1));
    double off[] = {0, 0, 0, 0.5, ct * 0.5, -ct * 0.5, ct * 2, -ct * 2};
    double x = k + k * off[rng() % 8];
    switch (type) {
      case ET_BOOLEAN: return make_scalar(ET_BOOLEAN, k & 1);
      case ET_INT8: return make_scalar(ET_INT8, k % 120 - 5);
      case ET_INT16: return make_scalar(ET_INT16, k - 3);
      case ET_INT32: return make_scalar(ET_INT32, k * 7 - 11);
      case ET_FLOAT64: return make_scalar(ET_FLOAT64, x);
      case ET_CMPX: {
        Ref p = pocket_alloc(ET_CMPX, 0, 1);
        double v[2] = {x, rng() % 3 == 0 ? 1.0 : 0.0};
        std::memcpy(pocket_data_as<double>(p), v, 16);
        return p;
      }
      case ET_CHAR8: return make_scalar(ET_CHAR8, 'a' + k % 26);
      case ET_WCHAR8: return make_scalar(ET_WCHAR8, 'a' + k % 26);
      case ET_WCHAR16: return make_scalar(ET_WCHAR16, 0x3b1 + k % 40);
      case ET_DECF_DPD: {
        Dec128 d = dec_from_double(x);
        uint32_t w[4];
        std::memcpy(w, &d, 16);
        return scalar_dec128(w[0], w[1], w[2], w[3]);
      }
      default: {
        switch (rng() % 4) {
          case 0: return make_scalar(ET_WCHAR8, 'a' + k % 3);
          case 1: return make_scalar(ET_INT32, k);
          case 2: return make_scalar(ET_FLOAT64, x);
          default: {
            Ref v = pocket_alloc(ET_INT8, 1, 2);
            pocket_data_as<int8_t>(v)[0] = static_cast<int8_t>(k % 3);
            pocket_data_as<int8_t>(v)[1] = static_cast<int8_t>(k % 2);
            return v;
          }
        }
      }
    }
  }

  // A vector of n items of the type (built nested, then made simple).
  Ref make_side(uint32_t type, uint32_t n, std::mt19937& rng, uint32_t pool, double ct) {
    LocalRoots r(1);
    r.set(0, pocket_alloc(ET_NESTED, 1, n));
    std::memset(at<uint32_t>(pocket_data(r.get(0))), 0, 4ull * (n ? n : 1));
    if (n == 0 && type != ET_NESTED) return pocket_alloc(type, 1, 0);
    if (n == 0) {
      Ref proto = item_value(type == ET_NESTED ? ET_INT32 : type, rng, 0, 0);
      W(pocket_data(r.get(0)), 0) = proto;
    }
    for (uint32_t i = 0; i < n; ++i) {
      Ref it = item_value(type, rng, pool, ct);
      W(pocket_data(r.get(0)), i) = it;
    }
    if (type != ET_NESTED) {
      // Every item simple: one vector of the type.
      Ref v = pocket_alloc(type, 1, n);
      Ref s = r.get(0);
      uint32_t b = kElementTypes[type].bytes;
      if (type == ET_BOOLEAN) std::memset(pocket_data_as<uint8_t>(v), 0, (n + 7) / 8);
      for (uint32_t i = 0; i < n; ++i) {
        Ref it = W(pocket_data(s), i);
        if (type == ET_BOOLEAN) {
          if (pocket_data_as<uint8_t>(it)[0]) pocket_data_as<uint8_t>(v)[i >> 3] |= 0x80 >> (i & 7);
        } else {
          std::memcpy(pocket_data_as<uint8_t>(v) + i * b, pocket_data_as<uint8_t>(it), b);
        }
      }
      return v;
    }
    return r.take(0);
  }

  static std::string dump(Ref v) {
    std::string s = "\n";
    for (uint32_t i = 0; i < pocket_count(v); ++i) {
      if (pocket_etype(v) == ET_DECF_DPD) {
        Dec128 d;
        std::memcpy(&d, pocket_data_as<char>(v) + 16 * i, 16);
        s += dec_to_string(d) + " ";
      } else if (pocket_etype(v) == ET_FLOAT64) {
        char b[40];
        snprintf(b, sizeof b, "%.17g ", pocket_data_as<double>(v)[i]);
        s += b;
      } else {
        s += std::to_string(elem(v, i)) + " ";
      }
    }
    return s;
  }

  // The arguments are read from the two slots (local roots of the caller)
  // at each use: the call may move every block.
  void check(HashOp op, Ref sa, Ref sb, const std::string& what) {
    auto a = [&] { return slot_pocket(sa); };
    auto b = [&] { return slot_pocket(sb); };
    if (op != HOP_UNIQUE) {
      pocket_ref(a());
      set_left(a());
    }
    pocket_ref(b());
    set_right(b());
    int (*prim)() = op == HOP_MEMBER      ? prim_member_of
                    : op == HOP_INDEX     ? prim_index_of
                    : op == HOP_UNION     ? prim_union
                    : op == HOP_INTERSECT ? prim_intersection
                    : op == HOP_WITHOUT   ? prim_without
                                          : prim_unique;
    if (moving_) {
      g_debug_flags = 0x20;
      g_debug_countdown = 0;
    }
    int en = error_of([&] { call(prim); });
    g_debug_flags = 0;
    ASSERT_EQ(0, en) << what;
    LocalRoots r(1);
    r.set(0, slot_pocket(sys_slot(SLOT_RESULT)));
    pocket_ref(r.get(0));
    slot_release(sys_slot(SLOT_RESULT));
    SearchExpect e = search_reference(op, a(), b());
    ASSERT_EQ("", search_compare(op, op == HOP_UNIQUE ? 0 : a(), b(), e, r.get(0)))
        << what << " strategy " << search_last_strategy() << dump(a()) << dump(b());
  }
  bool moving_ = false;
  void differential(uint32_t seed, int rounds, uint32_t largest);
};

void SearchDiffTest::differential(uint32_t seed, int rounds, uint32_t largest) {
  std::mt19937 rng(seed);
  const uint32_t sizes[] = {0, 1, 3, 4, 5, 6, 9, 10, 11, 12, 40, largest};
  const double cts[] = {0, 1e-14, 1e-10};
  const HashOp ops[] = {HOP_MEMBER, HOP_INDEX, HOP_UNION, HOP_INTERSECT, HOP_WITHOUT, HOP_UNIQUE};
  for (uint32_t ta : kTypes)
    for (uint32_t tb : kTypes)
      for (int round = 0; round < rounds; ++round) {
        // ≡, the reference, does not compare classic characters with
        // Unicode ones.
        auto wide = [](uint32_t t) { return t == ET_WCHAR8 || t == ET_WCHAR16 || t == ET_NESTED; };
        if ((ta == ET_CHAR8 && wide(tb)) || (tb == ET_CHAR8 && wide(ta))) break;
        double ct = cts[rng() % 3];
        // Decimal items are compared as decimals under ⎕FR 1287 only.
        bool decimal = round % 6 == 5 || ta == ET_DECF_DPD || tb == ET_DECF_DPD;
        set_ct(ct);
        set_fr(decimal ? 1287 : 645);
        uint32_t na = sizes[rng() % 12], nb = sizes[rng() % 12];
        // Value pools around twice the items, and wider.
        uint32_t pool = std::max(na, nb) * (rng() % 2 ? 2 : 7) + 1;
        HashOp op = ops[rng() % 6];
        LocalRoots r(2);
        r.set(0, make_side(ta, na, rng, pool, ct));
        r.set(1, make_side(tb, nb, rng, pool, ct));
        std::string what = "op " + std::to_string(op) + " types " + std::to_string(ta) + "/" + std::to_string(tb) +
                           " sizes " + std::to_string(na) + "/" + std::to_string(nb) + " ct " + std::to_string(ct * 1e14) + "e-14" +
                           (decimal ? " FR 1287" : "");
        check(op, r.slot(0), r.slot(1), what);
        if (HasFatalFailure()) return;
      }
}

TEST_F(SearchDiffTest, EveryOperationAgreesWithALinearScan) { differential(26, 12, 130); }

// The same with every allocation moving every block.
TEST_F(SearchDiffTest, EveryOperationAgreesWhenBlocksMove) {
  moving_ = true;
  differential(14, 2, 30);
}

// Integer sides whose value range lies around the direct table's limit, and
// two-byte sides around 5000 items.
TEST_F(SearchDiffTest, IntegerRangesAroundTheDirectTableLimit) {
  std::mt19937 rng(7);
  for (uint32_t n : {20u, 100u, 4999u, 5000u}) {
    for (uint32_t spread : {n * 2 - 2, n * 2, n * 2 + 2, 1000000u}) {
      for (uint32_t type : {ET_INT16, ET_INT32}) {
        if (type == ET_INT16 && spread > 30000) continue;
        LocalRoots r(2);
        r.set(0, pocket_alloc(type, 1, n));
        r.set(1, pocket_alloc(ET_INT32, 1, 60));
        for (uint32_t i = 0; i < n; ++i) {
          int32_t v = i == 0 ? 0 : i == 1 ? static_cast<int32_t>(spread) : static_cast<int32_t>(rng() % (spread + 1));
          if (type == ET_INT16) pocket_data_as<int16_t>(r.get(0))[i] = static_cast<int16_t>(v);
          else pocket_data_as<int32_t>(r.get(0))[i] = v;
        }
        for (uint32_t j = 0; j < 60; ++j)
          pocket_data_as<int32_t>(r.get(1))[j] = static_cast<int32_t>(rng() % (spread + 3)) - 1;
        std::string what = "n " + std::to_string(n) + " spread " + std::to_string(spread);
        check(HOP_INDEX, r.slot(0), r.slot(1), what);
        check(HOP_MEMBER, r.slot(1), r.slot(0), what);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Index of into a direct table with thousands of keys: blocks of keys all
// inside the table's range, and blocks with keys just below or above it;
// int8, int16 and int32 keys, and results of one, two and four bytes.
TEST_F(SearchDiffTest, IndexOfKeysInAndOutOfTheDirectRange) {
  std::mt19937 rng(5);
  for (uint32_t n : {100u, 1500u, 40000u}) {
    for (uint32_t type : {ET_INT8, ET_INT16, ET_INT32}) {
      if (type == ET_INT8 && n > 100) continue;
      // Each value of base … top at least twice: the first position answers.
      const uint32_t values = std::min(n / 2, 1000u);
      const int32_t base = -5, top = base + static_cast<int32_t>(values) - 1;
      const uint32_t p = n > 1500 ? 2 * 2048 + 3 : 3 * 2048 + 37;
      std::vector<double> table(n), keys(p);
      for (uint32_t i = 0; i < n; ++i) table[i] = base + static_cast<double>((i * 7919u) % values);
      for (double& v : keys) v = base + static_cast<double>(rng() % values);
      // One key below the range early in the first block of 2048, one
      // above it in the second (where no test would be made), keys at a
      // block's first and last places, and at the very end.
      const uint32_t places[] = {5, 2048 + 40, 4096, std::min(6143u, p - 2), p - 1};
      const double outside[] = {base - 1.0, top + 2.0, top + 1.0, base - 1.0, top + 2.0};
      for (uint32_t k = 0; k < 5; ++k) keys[places[k]] = outside[k];
      keys[2048] = top;
      keys[2049] = base;
      LocalRoots r(2);
      r.set(0, make_array(ET_INT32, table));
      r.set(1, make_array(type, keys));
      check(HOP_INDEX, r.slot(0), r.slot(1), "n " + std::to_string(n) + " key type " + std::to_string(type));
      if (HasFatalFailure()) return;
    }
  }
}

// The extreme int32 values: a table holding ¯2147483648 but not 2147483647
// does not find 2147483647; one holding both finds both.
TEST_F(SearchDiffTest, ExtremeIntegersAreOrdinaryValues) {
  for (bool both : {false, true}) {
    std::vector<int32_t> t = {INT32_MIN, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    if (both) t.push_back(INT32_MAX);
    set_left(ivec(t));
    set_right(ivec({INT32_MAX, INT32_MIN, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    call(prim_index_of);
    std::vector<int64_t> want = both ? std::vector<int64_t>{13, 1, 6, 14, 14, 14, 14, 14, 2, 3, 4, 5}
                                     : std::vector<int64_t>{13, 1, 6, 13, 13, 13, 13, 13, 2, 3, 4, 5};
    EXPECT_EQ(want, elems(result())) << both;
  }
}

}  // namespace
}  // namespace tv::test

namespace tv::test {
namespace {

// Membership of non-integral decimals, more than ten items on each side,
// tolerance in force: answered (item by item), every operation.
TEST_F(SearchDiffTest, DecimalsUnderTolerance) {
  set_fr(1287);
  std::mt19937 rng(3);
  for (double dct : {0.0, 1e-28, 1e-10}) {
    Dec128 d = dec_from_double(dct);
    uint32_t w[4];
    std::memcpy(w, &d, 16);
    set_sysvar(SP_SYSVARS_B, SV_DCT, scalar_dec128(w[0], w[1], w[2], w[3]));
    for (HashOp op : {HOP_MEMBER, HOP_INDEX, HOP_UNION, HOP_INTERSECT, HOP_WITHOUT, HOP_UNIQUE}) {
      LocalRoots r(2);
      r.set(0, make_side(ET_DECF_DPD, 20, rng, 12, dct));
      r.set(1, make_side(op == HOP_INDEX ? ET_INT16 : ET_DECF_DPD, 30, rng, 12, dct));
      check(op, r.slot(0), r.slot(1), "decimals op " + std::to_string(op) + " dct " + std::to_string(dct * 1e10));
      if (HasFatalFailure()) return;
      // Under a tolerance that non-integral values feel, the binary search in
      // the graded table answers.
      if (dct == 1e-10 && op != HOP_UNIQUE && op != HOP_INDEX) {
        EXPECT_EQ(1, search_last_strategy()) << op;
      }
    }
  }
}

}  // namespace
}  // namespace tv::test

namespace tv::test {
namespace {

// Membership of int32 keys in a bitmap of the table's range, eight keys at
// a time: keys below, above and far outside the range (the extremes of
// int32), counts that are not a multiple of 8.
TEST_F(SearchDiffTest, Int32MembershipInARangeBitmap) {
  std::mt19937 rng(3);
  for (int32_t lo : {-5, 1000, 2147483647 - 3000, -2147483647 - 1}) {
    std::vector<double> table(1500), keys(1000 + static_cast<uint32_t>(lo & 7) + 3);
    for (double& v : table) v = lo + static_cast<double>(rng() % 3000);
    table[0] = lo;
    for (double& v : keys) {
      switch (rng() % 4) {
        case 0: v = lo + static_cast<double>(rng() % 3000); break;
        case 1: v = rng() % 2 ? -2147483648.0 : 2147483647.0; break;
        case 2: v = static_cast<double>(lo) - 1 - rng() % 3; break;
        default: v = static_cast<double>(static_cast<int32_t>(rng())); break;
      }
      v = std::clamp(v, -2147483648.0, 2147483647.0);
    }
    set_left(make_array(ET_INT32, keys));
    set_right(make_array(ET_INT32, table));
    call(prim_member_of);
    Val z = read_val(result());
    ASSERT_EQ(keys.size(), z.num.size());
    for (size_t j = 0; j < keys.size(); ++j)
      EXPECT_EQ(std::find(table.begin(), table.end(), keys[j]) != table.end(), z.num[j] != 0) << lo << " " << keys[j];
    slot_release(sys_slot(SLOT_RESULT));
  }
}

// A prepared search (the outer product's ∘.⍳ and kin) keeps the table it
// builds for its table side and uses it on the next call, with keys of any
// type; the answers are those of the plain primitive.
TEST_F(SearchDiffTest, PreparedSearchKeepsItsTable) {
  std::mt19937 rng(11);
  struct Case {
    uint32_t type, pool;
    double ct;
    bool kept;
  };
  const Case cases[] = {{ET_INT8, 40, 1e-14, true},   {ET_INT32, 100000, 1e-14, true}, {ET_FLOAT64, 30, 0, true},
                        {ET_FLOAT64, 30, 1e-14, true}, {ET_NESTED, 12, 0, true},        {ET_WCHAR8, 40, 1e-14, true},
                        {ET_CMPX, 30, 1e-14, true},    {ET_CMPX, 30, 0, true}};
  for (const Case& k : cases) {
    set_ct(k.ct);
    for (HashOp op : {HOP_INDEX, HOP_MEMBER}) {
      // 0 table side, 1 to 3 keys (the third of another type), 4 the
      // prepared search, 5 the plain answer.
      LocalRoots r(6);
      r.set(0, make_side(k.type, 40, rng, k.pool, k.ct));
      r.set(1, make_side(k.type, 25, rng, k.pool, k.ct));
      r.set(2, make_side(k.type, 3, rng, k.pool, k.ct));
      r.set(3, make_side(k.type == ET_NESTED ? ET_INT32 : ET_FLOAT64, 7, rng, k.pool, k.ct));
      r.set(4, fn_pocket_new(op == HOP_INDEX ? 287 : 288));
      Ref table = r.get(0);
      pocket_ref(table);
      W(r.get(4), 3) = table;
      Ref kept = 0;
      for (uint32_t keys : {1u, 2u, 3u}) {
        for (bool prepared : {false, true}) {
          Ref t = r.get(0), q = r.get(keys);
          pocket_ref(t);
          pocket_ref(q);
          set_left(op == HOP_INDEX ? t : q);
          set_right(op == HOP_INDEX ? q : t);
          if (prepared) pocket_ref(r.get(4));
          curfn() = prepared ? r.get(4) : 0;
          call(op == HOP_INDEX ? prim_index_of : prim_member_of);
          if (prepared) pocket_release(r.get(4));
          curfn() = 0;
          Ref z = result();
          pocket_ref(z);
          if (!prepared) {
            r.set(5, z);
            continue;
          }
          std::string what = "type " + std::to_string(k.type) + " op " + std::to_string(op) + " keys " + std::to_string(keys);
          EXPECT_EQ(1, match_arrays(z, r.get(5))) << what;
          pocket_release(z);
          Ref now = W(r.get(4), 5);
          if (!k.kept) {
            EXPECT_EQ(0u, now) << what;
            continue;
          }
          EXPECT_NE(0u, now) << what;
          // The first keys' table serves the second keys (as few as 3).
          if (keys == 2) {
            EXPECT_EQ(kept, now) << what;
          }
          kept = now;
        }
      }
      if (HasFatalFailure()) return;
    }
  }
  set_ct(1e-14);
}

// A prepared search under a changed ⎕CT: a real or complex table (whose
// keys depend on the tolerance) is built again, an integer one is not; the
// answers are those of the plain search under the new tolerance.
TEST_F(SearchDiffTest, ChangedToleranceRebuildsOnlyToleranceTables) {
  std::mt19937 rng(5);
  for (uint32_t type : {ET_INT32, ET_FLOAT64, ET_CMPX}) {
    LocalRoots r(4);
    set_ct(1e-14);
    r.set(0, make_side(type, 40, rng, 30, 1e-14));
    // Keys 4E¯13 relative off the items: found only under 1E¯10.
    r.set(1, make_side(type, 40, rng, 30, 1e-14));
    if (type != ET_INT32) {
      double* d = pocket_data_as<double>(r.get(1));
      for (uint32_t i = 0; i < (type == ET_CMPX ? 80u : 40u); ++i) d[i] *= 1 + 4e-13;
    }
    r.set(2, fn_pocket_new(287));
    pocket_ref(r.get(0));
    W(r.get(2), 3) = r.get(0);
    Ref before = 0;
    for (double ct : {1e-14, 1e-10}) {
      set_ct(ct);
      for (bool prepared : {false, true}) {
        pocket_ref(r.get(0));
        pocket_ref(r.get(1));
        set_left(r.get(0));
        set_right(r.get(1));
        curfn() = prepared ? r.get(2) : 0;
        call(prim_index_of);
        curfn() = 0;
        Ref z = result();
        pocket_ref(z);
        if (!prepared) {
          r.set(3, z);
          continue;
        }
        EXPECT_EQ(1, match_arrays(z, r.get(3))) << type << " ct " << ct;
        pocket_release(z);
      }
      Ref now = W(r.get(2), 5);
      EXPECT_NE(0u, now);
      if (before) {
        EXPECT_EQ(type == ET_INT32, now == before) << type;
      }
      before = now;
    }
  }
  set_ct(1e-14);
}

// Complex items near each other's tolerance in both parts, around zero
// parts, powers of two and across the signs: every operation equals the
// reference, for complex and real sides in either place.
TEST_F(SearchDiffTest, ComplexItemsWithinToleranceMatch) {
  std::mt19937 rng(9);
  const double bases[] = {0, 1, -1, 0.5, 1024, 3.25, -7.5, 1e-300, 1e300, 5e-320};
  auto value = [&](double ct) {
    double re = bases[rng() % 10] * (1 + rng() % 3), im = bases[rng() % 10];
    if (rng() % 3 == 0) im = 0;
    // Moves of up to 1.2 ct of the magnitude, in a random direction.
    double m = std::hypot(re, im), f = (static_cast<double>(rng() % 25) / 20) * ct * m;
    double a = static_cast<double>(rng() % 360) * 0.0174533;
    return std::pair<double, double>{re + f * std::cos(a), im + f * std::sin(a)};
  };
  auto side = [&](bool cmpx, uint32_t n, double ct) {
    Ref v = pocket_alloc(cmpx ? ET_CMPX : ET_FLOAT64, 1, n);
    for (uint32_t i = 0; i < n; ++i) {
      auto [re, im] = value(ct);
      if (cmpx) {
        pocket_data_as<double>(v)[2 * i] = re;
        pocket_data_as<double>(v)[2 * i + 1] = im;
      } else {
        pocket_data_as<double>(v)[i] = re;
      }
    }
    return v;
  };
  const HashOp ops[] = {HOP_MEMBER, HOP_INDEX, HOP_UNION, HOP_INTERSECT, HOP_WITHOUT, HOP_UNIQUE};
  for (double ct : {0.0, 1e-14, 1e-10})
    for (int round = 0; round < 40; ++round) {
      set_ct(ct);
      bool ca = round % 3 != 1, cb = round % 3 != 2;
      uint32_t na = 11 + rng() % 60, nb = 11 + rng() % 60;
      LocalRoots r(2);
      r.set(0, side(ca, na, ct));
      r.set(1, side(cb, nb, ct));
      HashOp op = ops[round % 6];
      check(op, r.slot(0), r.slot(1), "complex op " + std::to_string(op) + " ct " + std::to_string(ct * 1e14) + "e-14");
      EXPECT_NE(STRATEGY_LINEAR, search_last_strategy());
      if (HasFatalFailure()) return;
    }
  set_ct(1e-14);
}

}  // namespace
}  // namespace tv::test

namespace tv::test {
namespace {

// An array of the type and shape holding the values.
Ref typed(uint32_t type, const std::vector<int32_t>& v, std::vector<uint32_t> shape) {
  Ref p = array_alloc(type, static_cast<uint32_t>(shape.size()), shape.data());
  for (size_t i = 0; i < v.size(); ++i) {
    if (type == ET_INT8) pocket_data_as<int8_t>(p)[i] = static_cast<int8_t>(v[i]);
    else if (type == ET_INT16) pocket_data_as<int16_t>(p)[i] = static_cast<int16_t>(v[i]);
    else if (type == ET_FLOAT64) pocket_data_as<double>(p)[i] = v[i];
    else pocket_data_as<int32_t>(p)[i] = v[i];
  }
  return p;
}

// An int32 table searched for int8, int16 and int32 keys, sizes around the
// ten keys the word cells need and ranges on both sides of the direct
// table's limit (twice the hash slots): ∊ ⍳ and unique equal the reference.
TEST_F(SearchDiffTest, WordCellsAgreeWithALinearScan) {
  std::mt19937 rng(5);
  for (bool moving : {false, true})
    for (uint32_t n : {1u, 10u, 11u, 130u, 1100u})
      for (uint32_t spread : {n, 4 * n + 510, 4 * n + 520, 2000000000u})
        for (uint32_t kt : {ET_INT8, ET_INT16, ET_INT32}) {
          if (moving && n > 130) continue;
          moving_ = moving;
          uint32_t p = 11 + rng() % 20;
          int32_t base = static_cast<int32_t>(rng() % 200) - 100;
          std::vector<int32_t> t(n), k(p);
          for (int32_t& x : t) x = base + static_cast<int32_t>(rng() % (spread + 1));
          int32_t kmax = kt == ET_INT8 ? 127 : kt == ET_INT16 ? 32767 : INT32_MAX;
          for (int32_t& x : k) {
            x = rng() % 2 ? t[rng() % n] : base + static_cast<int32_t>(rng() % (spread + 3)) - 1;
            if (x > kmax || x < -kmax) x = static_cast<int32_t>(rng() % 100);
          }
          LocalRoots r(2);
          r.set(0, typed(ET_INT32, t, {n}));
          r.set(1, typed(kt, k, {p}));
          std::string what = "n " + std::to_string(n) + " spread " + std::to_string(spread) + " keys " +
                             std::to_string(kt) + (moving ? " moving" : "");
          check(HOP_INDEX, r.slot(0), r.slot(1), what);
          check(HOP_MEMBER, r.slot(1), r.slot(0), what);
          check(HOP_UNIQUE, r.slot(0), r.slot(0), what);
          if (HasFatalFailure()) return;
          if (n > 10) {
            EXPECT_EQ(STRATEGY_WORD, search_last_strategy()) << what;
          }
        }
}

// Index of on rows of int16 columns, two (word cells) or three (cells by
// bytes), equals index of on the same rows held as float64 (the general
// search), probes of rank 2 and 3, the table searched for itself too.
TEST_F(SearchDiffTest, RowsByWordsAndBytesAgreeWithTheGeneralSearch) {
  std::mt19937 rng(9);
  for (uint32_t cols : {2u, 3u})
    for (uint32_t n : {1u, 3u, 40u, 600u})
      for (uint32_t spread : {5u, 30000u}) {
        std::vector<int32_t> t(cols * n), k(cols * 12);
        for (int32_t& x : t) x = static_cast<int32_t>(rng() % spread) - 7;
        for (uint32_t j = 0; j < 12; ++j) {
          uint32_t from = rng() % n;
          for (uint32_t e = 0; e < cols; ++e) k[cols * j + e] = t[cols * from + e];
          if (rng() % 3 == 0) k[cols * j] = static_cast<int32_t>(rng() % spread);
        }
        std::vector<int64_t> got[2];
        for (int wide = 0; wide < 2; ++wide) {
          uint32_t type = wide ? ET_FLOAT64 : ET_INT16;
          set_left(typed(type, t, {n, cols}));
          set_right(typed(type, k, {2, 6, cols}));
          call(prim_index_of);
          got[wide] = elems(result());
          EXPECT_EQ((std::vector<uint32_t>{2, 6}), shape(result()));
          slot_release(sys_slot(SLOT_RESULT));
          if (!wide) {
            EXPECT_EQ(cols == 2 ? STRATEGY_WORD : STRATEGY_CELLS, search_last_strategy());
          }
        }
        EXPECT_EQ(got[1], got[0]) << n << " " << spread;
        Ref self = typed(ET_INT16, t, {n, cols});
        pocket_ref(self);
        set_left(self);
        set_right(self);
        call(prim_index_of);
        std::vector<int64_t> s = elems(result());
        slot_release(sys_slot(SLOT_RESULT));
        for (uint32_t i = 0; i < n; ++i) {
          uint32_t first = 0;
          while (!std::equal(t.begin() + cols * first, t.begin() + cols * (first + 1), t.begin() + cols * i)) ++first;
          EXPECT_EQ(first + 1, s[i]) << i;
        }
      }
}

}  // namespace
}  // namespace tv::test
