// Find, A⍷B: a Boolean array of B's shape marking every position where an
// occurrence of A begins, A laid over B with their last axes aligned.
//
// A and B are read once into arrays of their comparison type (exact 64-bit
// keys for characters and integers, float64, complex or decimal values
// compared within the tolerance, or the items of nested arrays compared by
// match). A pattern of rank 2 or more is searched row by row; a position is
// marked when every row of A is found at its offset from it and A fits there.
//
// Exact comparison types use Boyer–Moore with the strong good-suffix rule,
// Galil's rule after a match, and for one-byte keys the bad-character rule.
// Those shifts assume that equality is transitive; tolerant equality is not,
// so tolerant comparison types compare every window in full.
#include <cmath>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "ws/decimal.h"
#include "sort/grade.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

enum class Cmp { None, Exact, Float, Cmpx, Dec, Nested };

bool is_char(uint32_t t) { return kElementTypes[t].flags & ETF_CHAR; }
bool is_int(uint32_t t) { return t == ET_BOOLEAN || t == ET_INT8 || t == ET_INT16 || t == ET_INT32 || t == ET_INT64; }

Cmp comparison_type(uint32_t ta, uint32_t tb) {
  if (ta == ET_NESTED || tb == ET_NESTED) return Cmp::Nested;
  if (ta == ET_RATS || tb == ET_RATS) return Cmp::None;
  if (is_char(ta) || is_char(tb)) {
    if (!is_char(ta) || !is_char(tb)) return Cmp::None;
    return (ta == ET_CHAR8) == (tb == ET_CHAR8) ? Cmp::Exact : Cmp::None;
  }
  if (is_int(ta) && is_int(tb)) return Cmp::Exact;
  if (ta == ET_INT64 || tb == ET_INT64) {
    // 64-bit integers compare with integers exactly and with float64 within
    // the tolerance; no wider type holds them.
    return ta == ET_FLOAT64 || tb == ET_FLOAT64 ? Cmp::Float : Cmp::None;
  }
  if (ta == ET_CMPX || tb == ET_CMPX) return Cmp::Cmpx;
  if (ta == ET_DECF_DPD || tb == ET_DECF_DPD) return Cmp::Dec;
  return Cmp::Float;
}

bool find_bit_at(const uint8_t* d, uint64_t i) { return d[i >> 3] >> (7 - (i & 7)) & 1; }

// Element i of simple numeric data as an integer, a double, a decimal.
int64_t int_at(uint32_t t, const void* d, uint64_t i) {
  switch (t) {
    case ET_BOOLEAN: return find_bit_at(static_cast<const uint8_t*>(d), i);
    case ET_INT8: return static_cast<const int8_t*>(d)[i];
    case ET_INT16: return static_cast<const int16_t*>(d)[i];
    case ET_INT32: return static_cast<const int32_t*>(d)[i];
    default: return static_cast<const int64_t*>(d)[i];
  }
}
double real_at(uint32_t t, const void* d, uint64_t i) {
  if (t == ET_FLOAT64) return static_cast<const double*>(d)[i];
  if (t == ET_CMPX) return static_cast<const double*>(d)[2 * i];
  if (t == ET_DECF_DPD) return dec_to_double(static_cast<const Dec128*>(d)[i]);
  return static_cast<double>(int_at(t, d, i));
}
Dec128 dec_at(uint32_t t, const void* d, uint64_t i) {
  if (t == ET_DECF_DPD) return static_cast<const Dec128*>(d)[i];
  if (t == ET_FLOAT64) return dec_from_double(static_cast<const double*>(d)[i]);
  return dec_from_int64(int_at(t, d, i));
}
uint32_t char_at(uint32_t t, const void* d, uint64_t i) {
  if (t == ET_WCHAR32) return static_cast<const uint32_t*>(d)[i];
  if (t == ET_WCHAR16) return static_cast<const uint16_t*>(d)[i];
  return static_cast<const uint8_t*>(d)[i];
}

bool cmpx_eq(const double* a, const double* b, double ct) {
  if (a[0] == b[0] && a[1] == b[1]) return true;
  if (ct == 0) return false;
  if (((a[0] < 0) != (b[0] < 0)) && ((a[1] < 0) != (b[1] < 0))) return false;
  return std::hypot(a[0] - b[0], a[1] - b[1]) <= ct * std::max(std::hypot(a[0], a[1]), std::hypot(b[0], b[1]));
}

// The strong good-suffix shifts of a pattern of length L under an exact
// equality: shift[i + 1] after a mismatch at position i, shift[0] (the
// pattern's smallest period) after a match.
template <class T>
std::vector<uint32_t> good_suffix(const T* a, uint32_t L) {
  std::vector<uint32_t> s(L + 1, 0), f(L + 1, 0);
  uint32_t i = L, j = L + 1;
  f[i] = j;
  while (i > 0) {
    while (j <= L && !(a[i - 1] == a[j - 1])) {
      if (s[j] == 0) s[j] = j - i;
      j = f[j];
    }
    --i;
    --j;
    f[i] = j;
  }
  j = f[0];
  for (i = 0; i <= L; ++i) {
    if (s[i] == 0) s[i] = j;
    if (i == j) j = f[j];
  }
  return s;
}

// Boyer–Moore over rows of W keys; marks[start] = 1 where the pattern occurs.
template <class T>
void search_exact(const T* a, uint32_t L, const T* b, uint64_t rows, uint64_t W, bool bytes, uint8_t* marks) {
  const std::vector<uint32_t> s = good_suffix(a, L);
  const uint32_t period = s[0];
  uint64_t bad[256];
  if (bytes) {
    for (uint64_t& x : bad) x = L + 1;
    for (uint32_t k = 0; k < L; ++k) bad[static_cast<uint8_t>(a[k])] = L - k;
  }
  const T z = a[L - 1];
  for (uint64_t r = 0; r < rows; ++r) {
    const T* row = b + r * W;
    uint64_t e = L;  // window end
    uint32_t known = 0;
    while (e <= W) {
      if (bytes && !(row[e - 1] == z)) {
        e = e - 1 + bad[static_cast<uint8_t>(row[e - 1])];
        known = 0;
        continue;
      }
      int64_t i = static_cast<int64_t>(L) - 1;
      const uint64_t start = e - L;
      while (i >= static_cast<int64_t>(known) && row[start + i] == a[i]) --i;
      if (i < static_cast<int64_t>(known)) {
        marks[r * W + start] = 1;
        known = L - period;
        e += period;
      } else {
        uint64_t next = e + s[i + 1];
        if (bytes) next = std::max<uint64_t>(next, start + i + bad[static_cast<uint8_t>(row[start + i])]);
        known = 0;
        e = next;
      }
    }
  }
}

// Every window compared in full (tolerant equality is not transitive).
template <class Eq>
void search_full(uint32_t L, uint64_t rows, uint64_t W, Eq eq, uint8_t* marks) {
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t st = 0; st + L <= W; ++st) {
      uint32_t k = 0;
      while (k < L && eq(k, r * W + st + k)) ++k;
      if (k == L) marks[r * W + st] = 1;
    }
}

struct Layout {
  uint32_t rank;        // B's rank (a scalar B is taken as one element)
  uint32_t a_len[15];   // A's lengths, padded with 1s to B's rank
  uint32_t b_len[15];
  uint64_t L, W, b_count;
};

// The comparison arrays of A and B and the vector search over them.
class Finder {
 public:
  Finder(Cmp cmp, const Layout& lay) : cmp_(cmp), lay_(lay) {}

  void read(Ref a, Ref b) {
    ta_ = pocket_etype(a);
    tb_ = pocket_etype(b);
    const uint64_t na = pocket_count(a), nb = pocket_count(b);
    const void* da = at<void>(pocket_data(a));
    const void* db = at<void>(pocket_data(b));
    ct_ = quad_fr() == 1287 ? dct_double() : quad_ct();
    dct_ = quad_dct_dec();
    switch (cmp_) {
      case Cmp::Exact: {
        bytes_ = ta_ == tb_ && ta_ != ET_BOOLEAN && kElementTypes[ta_].bytes == 1;
        auto key = [&](uint32_t t, const void* d, uint64_t i) -> uint64_t {
          if (bytes_) return static_cast<const uint8_t*>(d)[i];
          return is_char(t) ? char_at(t, d, i) : static_cast<uint64_t>(int_at(t, d, i));
        };
        for (uint64_t i = 0; i < na; ++i) ka_.push_back(key(ta_, da, i));
        for (uint64_t i = 0; i < nb; ++i) kb_.push_back(key(tb_, db, i));
        break;
      }
      case Cmp::Float:
        for (uint64_t i = 0; i < na; ++i) fa_.push_back(real_at(ta_, da, i));
        for (uint64_t i = 0; i < nb; ++i) fb_.push_back(real_at(tb_, db, i));
        break;
      case Cmp::Cmpx:
        for (uint64_t i = 0; i < na; ++i) push_cmpx(fa_, ta_, da, i);
        for (uint64_t i = 0; i < nb; ++i) push_cmpx(fb_, tb_, db, i);
        break;
      case Cmp::Dec:
        for (uint64_t i = 0; i < na; ++i) da_.push_back(dec_at(ta_, da, i));
        for (uint64_t i = 0; i < nb; ++i) db_.push_back(dec_at(tb_, db, i));
        break;
      case Cmp::Nested:
        ra_.assign(static_cast<const uint32_t*>(da), static_cast<const uint32_t*>(da) + na);
        rb_.assign(static_cast<const uint32_t*>(db), static_cast<const uint32_t*>(db) + nb);
        break;
      case Cmp::None: break;
    }
  }

  // Marks where A's row at ravel offset `off` occurs along B's last axis.
  void row(uint64_t off, uint8_t* marks) const {
    const uint32_t L = static_cast<uint32_t>(lay_.L);
    const uint64_t W = lay_.W, rows = W ? lay_.b_count / W : 0;
    if (L == 0) {
      std::memset(marks, 1, lay_.b_count);
      return;
    }
    const double ct = ct_;
    switch (cmp_) {
      case Cmp::Exact:
        search_exact(ka_.data() + off, L, kb_.data(), rows, W, bytes_, marks);
        return;
      case Cmp::Float: {
        const double* a = fa_.data() + off;
        const double* b = fb_.data();
        search_full(L, rows, W, [a, b, ct](uint64_t k, uint64_t j) { return a[k] == b[j] || tolerant_eq(a[k], b[j], ct); }, marks);
        return;
      }
      case Cmp::Cmpx: {
        const double* a = fa_.data() + 2 * off;
        const double* b = fb_.data();
        search_full(L, rows, W, [a, b, ct](uint64_t k, uint64_t j) { return cmpx_eq(a + 2 * k, b + 2 * j, ct); }, marks);
        return;
      }
      case Cmp::Dec: {
        const Dec128* a = da_.data() + off;
        const Dec128* b = db_.data();
        const Dec128 dct = dct_;
        search_full(L, rows, W, [a, b, dct](uint64_t k, uint64_t j) { return dec_tolerant_eq(a[k], b[j], dct); }, marks);
        return;
      }
      case Cmp::Nested: {
        const uint32_t* a = ra_.data() + off;
        const uint32_t* b = rb_.data();
        search_full(L, rows, W, [a, b](uint64_t k, uint64_t j) { return match_arrays(a[k], b[j]) != 0; }, marks);
        return;
      }
      case Cmp::None: return;
    }
  }

 private:
  static double dct_double() {
    const Dec128 d = quad_dct_dec();
    return dec_is_zero(d) ? 0.0 : dec_to_double(d);
  }
  static void push_cmpx(std::vector<double>& v, uint32_t t, const void* d, uint64_t i) {
    v.push_back(real_at(t, d, i));
    v.push_back(t == ET_CMPX ? static_cast<const double*>(d)[2 * i + 1] : 0.0);
  }

  Cmp cmp_;
  Layout lay_;
  uint32_t ta_ = 0, tb_ = 0;
  bool bytes_ = false;
  double ct_ = 0;
  Dec128 dct_{};
  std::vector<uint64_t> ka_, kb_;
  std::vector<double> fa_, fb_;
  std::vector<Dec128> da_, db_;
  std::vector<uint32_t> ra_, rb_;
};

// The marks as the Boolean result of B's shape.
void marks_result(Ref bslot, const std::vector<uint8_t>& m) {
  Ref b = slot_pocket(bslot);
  const uint32_t rank = pocket_rank(b);
  uint32_t shape[15];
  std::memcpy(shape, pocket_shape(b), 4 * rank);
  slot_set(sys_slot(SLOT_RESULT), array_alloc(ET_BOOLEAN, rank, shape));
  uint8_t* z = pocket_data_as<uint8_t>(slotp(SLOT_RESULT));
  const uint64_t n = m.size();
  std::memset(z, 0, (n + 7) / 8);
  for (uint64_t i = 0; i < n; ++i)
    if (m[i]) z[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
}

}  // namespace

int prim_find() {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  for (Ref s : {ls, rs}) {
    LocalAccessor acc;
    acc_open(acc.ref(), s, 0);
    slot_accessor(s) = 0;
  }
  for (Ref s : {ls, rs})
    if (!is_array(slot_pocket(s))) TV_SIGNAL(EN_DOMAIN, 0, "find", 189);
  Ref a = slot_pocket(ls), b = slot_pocket(rs);
  const uint32_t ra = pocket_rank(a), rb = pocket_rank(b);
  Layout lay{};
  lay.rank = rb ? rb : 1;
  lay.b_count = pocket_count(b);
  std::vector<uint8_t> marks(lay.b_count, 0);
  bool fits = ra <= rb || ra == 0;
  if (fits) {
    for (uint32_t k = 0; k < lay.rank; ++k) {
      lay.b_len[k] = rb ? pocket_shape(b)[k] : 1;
      const uint32_t ak = lay.rank - 1 - k;  // axes counted from the last
      lay.a_len[k] = ra > ak ? (ra ? pocket_shape(a)[ra - 1 - ak] : 1) : 1;
      if (lay.a_len[k] > lay.b_len[k]) fits = false;
    }
  }
  if (!fits || lay.b_count == 0) {
    marks_result(rs, marks);
    return 0;
  }
  if (ra > 1 && axis_given()) TV_SIGNAL(EN_SYNTAX, 0, "find", 221);
  lay.L = lay.a_len[lay.rank - 1];
  lay.W = lay.b_len[lay.rank - 1];
  const Cmp cmp = comparison_type(pocket_etype(a), pocket_etype(b));
  if (cmp == Cmp::None) {
    marks_result(rs, marks);
    return 0;
  }
  if (cmp == Cmp::Nested) {
    // Both sides as nested arrays, so that items compare by match.
    if (pocket_etype(a) != ET_NESTED) pocket_nest(ls);
    if (pocket_etype(slotp(SLOT_RIGHT)) != ET_NESTED) pocket_nest(rs);
  }
  Finder finder(cmp, lay);
  finder.read(slotp(SLOT_LEFT), slotp(SLOT_RIGHT));
  if (ra <= 1) {
    finder.row(0, marks.data());
    marks_result(rs, marks);
    return 0;
  }
  // Where A fits: every coordinate c[k] + a_len[k] <= b_len[k].
  const uint32_t R = lay.rank;
  uint64_t stride[15];
  stride[R - 1] = 1;
  for (uint32_t k = R - 1; k-- > 0;) stride[k] = stride[k + 1] * lay.b_len[k + 1];
  uint32_t c[15] = {};
  for (uint64_t x = 0; x < lay.b_count; ++x) {
    bool in = true;
    for (uint32_t k = 0; k < R && in; ++k) in = c[k] + lay.a_len[k] <= lay.b_len[k];
    marks[x] = in;
    for (uint32_t k = R; k-- > 0;) {
      if (++c[k] < lay.b_len[k]) break;
      c[k] = 0;
    }
  }
  // Each row of A, at its offset along B's leading axes.
  std::vector<uint8_t> found(lay.b_count);
  uint64_t a_rows = 1;
  for (uint32_t k = 0; k + 1 < R; ++k) a_rows *= lay.a_len[k];
  uint32_t rc[15] = {};
  for (uint64_t row = 0; row < a_rows; ++row) {
    uint64_t shift = 0;
    for (uint32_t k = 0; k + 1 < R; ++k) shift += rc[k] * stride[k];
    std::fill(found.begin(), found.end(), 0);
    finder.row(row * lay.L, found.data());
    for (uint64_t x = 0; x < lay.b_count; ++x)
      if (marks[x]) marks[x] = found[x + shift];
    for (uint32_t k = R - 1; k-- > 0;) {
      if (++rc[k] < lay.a_len[k]) break;
      rc[k] = 0;
    }
  }
  marks_result(rs, marks);
  return 0;
}

}  // namespace tv
