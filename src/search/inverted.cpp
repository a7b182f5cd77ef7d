// Index of on inverted tables: X (8⌶) Y, where X and Y keep their records
// by column (a nested vector whose items are simple vectors, one element a
// record, or simple matrices, one row a record). Records are hashed and
// compared column by column where they lie, without mixing the columns into
// one matrix. Columns of one pair compare by value whatever their storage:
// numbers as numbers, characters by code point; a column narrower than its
// partner matches when the partner's extra positions hold only fill (blank
// or zero). Comparison is exact: ⎕CT plays no part.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "kernels/maxmin.h"
#include "ops/key.h"
#include "search/inverted.h"
#include "struct/structutil.h"
#include "ws/pockutil.h"
#include "ws/util.h"
#include "platform/cpu.h"

namespace tv {

namespace {

constexpr uint32_t ROW_HASH_SEED = 1999999973u;

bool is_char(uint32_t t) { return kElementTypes[t].flags & ETF_CHAR; }

// How a pair of columns compares.
enum class Common : uint8_t { INTEGER, REAL, CHAR };

// One column of one table.
struct Column {
  Ref pocket = 0;    // re-read after every allocation through `slot`
  uint32_t type = 0;
  uint32_t width = 1;   // elements per row
  uint32_t shared = 1;  // the smaller width of the pair
  Common common = Common::INTEGER;
};

// Element e of row r as the value it compares by: an integer, the bits of a
// real (¯0 read as 0) or a code point.
uint64_t element(const Column& c, uint64_t r, uint32_t e) {
  uint64_t i = r * c.width + e;
  Ref d = pocket_data(c.pocket);
  int64_t v;
  switch (c.type) {
    case ET_BOOLEAN: v = at<uint8_t>(d)[i >> 3] >> (7 - (i & 7)) & 1; break;
    case ET_INT8: v = at<int8_t>(d)[i]; break;
    case ET_INT16: v = at<int16_t>(d)[i]; break;
    case ET_INT32: v = at<int32_t>(d)[i]; break;
    case ET_INT64: v = at<int64_t>(d)[i]; break;
    case ET_FLOAT64: {
      double x = at<double>(d)[i];
      return std::bit_cast<uint64_t>(x == 0 ? 0.0 : x);
    }
    case ET_CHAR8:
    case ET_WCHAR8: return at<uint8_t>(d)[i];
    case ET_WCHAR16: return at<uint16_t>(d)[i];
    default: return at<uint32_t>(d)[i];
  }
  if (c.common == Common::REAL) return std::bit_cast<uint64_t>(static_cast<double>(v == 0 ? 0 : v));
  return static_cast<uint64_t>(v);
}

// True when the row's elements past the pair's shared width are all fill.
bool tail_is_fill(const Column& c, uint64_t r) {
  const uint64_t fill = c.common == Common::CHAR ? 32 : c.common == Common::REAL ? std::bit_cast<uint64_t>(0.0) : 0;
  for (uint32_t e = c.shared; e < c.width; ++e)
    if (element(c, r, e) != fill) return false;
  return true;
}

struct Tables {
  std::vector<Column> x, y;
  uint64_t n = 0, q = 0;
  bool uniform = true, x_wider = false, y_wider = false;
  bool crc = true;  // the row hash: CRC-32C, or a multiplicative mix
};

uint32_t row_hash(const Tables& t, const std::vector<Column>& cols, uint64_t r) {
  uint32_t h = ROW_HASH_SEED;
  for (const Column& c : cols)
    for (uint32_t e = 0; e < c.shared; ++e) {
      uint64_t v = element(c, r, e);
      if (t.crc) {
        h = crc32c_hash(h, 8, &v);
      } else {
        uint64_t m = (static_cast<uint64_t>(h) ^ v) * 0x9E3779B97F4A7C15ull;
        h = static_cast<uint32_t>(m >> 32) ^ static_cast<uint32_t>(m);
      }
    }
  return h;
}

bool rows_equal(const std::vector<Column>& a, uint64_t ra, const std::vector<Column>& b, uint64_t rb) {
  for (size_t k = 0; k < a.size(); ++k)
    for (uint32_t e = 0; e < a[k].shared; ++e)
      if (element(a[k], ra, e) != element(b[k], rb, e)) return false;
  return true;
}

Ref item_of(Ref nested, uint32_t k) { return W(pocket_data(nested), k); }

uint32_t column_rank(Ref c) { return is_pocket_ref(c) && is_array(c) ? pocket_rank(c) : 0; }

// Checks the arguments and fills the descriptors (errors as they come).
void analyse(Tables& t, Ref a, Ref b) {
  if (!a) TV_SIGNAL(EN_VALUE, 0, "itix", 321);
  if (!is_array(a) || !is_array(b) || pocket_etype(a) != ET_NESTED || pocket_etype(b) != ET_NESTED)
    TV_SIGNAL(EN_DOMAIN, 0, "itix", 322);
  if (pocket_rank(a) != 1 || pocket_rank(b) != 1) TV_SIGNAL(EN_RANK, 0, "itix", 323);
  uint32_t k = W(a, 3);
  if (k == 0 || k != W(b, 3)) TV_SIGNAL(EN_LENGTH, 0, "itix", 325);
  if (column_rank(item_of(a, 0)) == 0) TV_SIGNAL(EN_RANK, 0, "itix", 326);
  if (column_rank(item_of(b, 0)) == 0) TV_SIGNAL(EN_RANK, 0, "itix", 327);
  t.n = W(item_of(a, 0), 3);
  t.q = W(item_of(b, 0), 3);
  for (uint32_t i = 0; i < k; ++i) {
    Ref xc = item_of(a, i), yc = item_of(b, i);
    uint32_t rx = column_rank(xc), ry = column_rank(yc);
    if (rx != ry || (rx != 1 && rx != 2)) TV_SIGNAL(EN_RANK, 0, "itix", 347);
    if (W(xc, 3) != t.n) TV_SIGNAL(EN_LENGTH, 0, "itix", 348);
    if (W(yc, 3) != t.q) TV_SIGNAL(EN_LENGTH, 0, "itix", 349);
    uint32_t tx = pocket_etype(xc), ty = pocket_etype(yc);
    if (tx == ET_NESTED || tx == ET_RATS || pocket_kind(xc) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "itix", 352);
    if (ty == ET_NESTED || ty == ET_RATS || pocket_kind(yc) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "itix", 353);
    if (is_char(tx) != is_char(ty)) TV_SIGNAL(EN_DOMAIN, 0, "itix", 354);
    if (tx == ET_CMPX || tx == ET_DECF_DPD || ty == ET_CMPX || ty == ET_DECF_DPD) TV_SIGNAL(EN_DOMAIN, 0, "itix", 355);
    uint32_t wx = rx == 2 ? W(xc, 4) : 1, wy = ry == 2 ? W(yc, 4) : 1;
    // A Boolean row of several bits pairs only with a Boolean row of as
    // many: its bits are then compared as they stand.
    auto bool_ok = [&](uint32_t type, uint32_t w, uint32_t other_type, uint32_t other_w) {
      return type != ET_BOOLEAN || w == 1 || (w % 8 == 0 && other_type == ET_BOOLEAN && other_w == w);
    };
    if (!bool_ok(tx, wx, ty, wy)) TV_SIGNAL(EN_NONCE, 0, "itix", 359);
    if (!bool_ok(ty, wy, tx, wx)) TV_SIGNAL(EN_NONCE, 0, "itix", 360);
    Common common = is_char(tx) ? Common::CHAR
                    : (tx == ET_FLOAT64 || ty == ET_FLOAT64) ? Common::REAL
                                                             : Common::INTEGER;
    uint32_t shared = std::min(wx, wy);
    t.x.push_back({xc, tx, wx, shared, common});
    t.y.push_back({yc, ty, wy, shared, common});
    auto norm = [](uint32_t ty2) { return ty2 == ET_BOOLEAN ? ET_INT8 : ty2; };
    if (norm(tx) != norm(ty)) t.uniform = false;
    t.x_wider |= wx > wy;
    t.y_wider |= wy > wx;
  }
}

bool x_row_usable(const Tables& t, uint64_t r) {
  if (!t.x_wider) return true;
  for (const Column& c : t.x)
    if (!tail_is_fill(c, r)) return false;
  return true;
}
bool y_row_usable(const Tables& t, uint64_t r) {
  if (!t.y_wider) return true;
  for (const Column& c : t.y)
    if (!tail_is_fill(c, r)) return false;
  return true;
}

}  // namespace

void inverted_index_of(int mode, int variant) {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  Ref a = slot_pocket(ls), b = slot_pocket(rs);
  Tables t;
  t.crc = variant <= 1 && platform::cpu_has(platform::Cpu::SSE42);
  analyse(t, a, b);
  const bool self = a == b;
  const int io = quad_io();
  Ref res = sys_slot(SLOT_RESULT);
  if (mode == 3) {
    int32_t info[7] = {platform::cpu_has(platform::Cpu::SSE42) ? 1 : 0, 0, 1, t.crc ? 1 : 2,
                       t.uniform, t.x_wider, t.y_wider};
    slot_set(res, pocket_alloc(ET_INT32, 1, 7));
    std::memcpy(pocket_data_as<int32_t>(slot_pocket(res)), info, sizeof info);
    return;
  }
  if (mode == 2) {
    if (t.n > 0x7FFFFFFFull) TV_SIGNAL(EN_NONCE, 0, "itix", 740);
    slot_set(res, pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(t.n)));
    // The columns are re-read from the arguments: the allocation may move them.
    for (uint32_t k = 0; k < t.x.size(); ++k) t.x[k].pocket = item_of(slot_pocket(ls), k);
    int32_t* z = pocket_data_as<int32_t>(slot_pocket(res));
    for (uint64_t r = 0; r < t.n; ++r) z[r] = static_cast<int32_t>(row_hash(t, t.x, r));
    return;
  }
  uint64_t m = hash_table_size(t.n ? t.n : 1);
  if (m > 0x40000000ull || t.q > 0x7FFFFFFFull) TV_SIGNAL(EN_LIMIT, 0, "itix", 2);
  const bool wide_result = t.n + io > 0x7FFFFFFFull;
  LocalRoots work(1);
  work.set(0, pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(m)));
  slot_set(res, pocket_alloc(wide_result ? ET_FLOAT64 : ET_INT32, 1, static_cast<uint32_t>(t.q)));
  for (uint32_t k = 0; k < t.x.size(); ++k) {
    t.x[k].pocket = item_of(slot_pocket(ls), k);
    t.y[k].pocket = item_of(slot_pocket(rs), k);
  }
  int32_t* tab = pocket_data_as<int32_t>(work.get(0));
  std::fill(tab, tab + m, -1);
  const uint64_t mask = m - 1;
  auto put = [&](uint64_t j, int64_t v) {
    Ref z = slot_pocket(res);
    if (wide_result)
      pocket_data_as<double>(z)[j] = static_cast<double>(v);
    else
      pocket_data_as<int32_t>(z)[j] = static_cast<int32_t>(v);
  };
  if (self) {
    for (uint64_t i = 0; i < t.n; ++i) {
      uint64_t h = row_hash(t, t.x, i) & mask;
      for (;; h = (h + 1) & mask) {
        if (tab[h] < 0) {
          tab[h] = static_cast<int32_t>(i);
          put(i, static_cast<int64_t>(i) + io);
          break;
        }
        if (rows_equal(t.x, static_cast<uint64_t>(tab[h]), t.x, i)) {
          put(i, tab[h] + io);
          break;
        }
      }
    }
  } else {
    for (uint64_t i = 0; i < t.n; ++i) {
      if (!x_row_usable(t, i)) continue;
      for (uint64_t h = row_hash(t, t.x, i) & mask;; h = (h + 1) & mask) {
        if (tab[h] < 0) {
          tab[h] = static_cast<int32_t>(i);
          break;
        }
        if (rows_equal(t.x, static_cast<uint64_t>(tab[h]), t.x, i)) break;
      }
    }
    const int64_t miss = static_cast<int64_t>(t.n) + io;
    for (uint64_t j = 0; j < t.q; ++j) {
      int64_t found = miss;
      if (y_row_usable(t, j))
        for (uint64_t h = row_hash(t, t.y, j) & mask; tab[h] >= 0; h = (h + 1) & mask)
          if (rows_equal(t.x, static_cast<uint64_t>(tab[h]), t.y, j)) {
            found = tab[h] + io;
            break;
          }
      put(j, found);
    }
  }
  if (mode == 1) slot_set(res, work.take(0));
}

}  // namespace tv
