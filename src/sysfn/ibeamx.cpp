// The experimental I-beams 9000 to 9999: the table of numbers, the entries
// that live in the dispatcher (9088, 9400, 9401), and the kernel families
// (ibeamx_*.cpp). Every entry checks all of its arguments before it writes
// anything.
#include "sysfn/ibeamx.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "base/error.h"
#include "engine/state.h"
#include "fndef/scan.h"
#include "platform/process.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "sysfn/ibeam.h"
#include "sysfn/ibeamx_util.h"
#include "sysfn/values.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv {

namespace {

using namespace ibx;

bool g_timed_execute = false;  // 9400



// ---- 9018: index of in two ascending vectors by merging --------------------
// The merge keeps an end test on ⍺ always, so unsorted arguments stay
// inside ⍺ (their result is then not that of ⍳).
void ix_merge(bool dyadic) {
  need_left(dyadic);
  Ref a = slotp(SLOT_LEFT), w = slotp(SLOT_RIGHT);
  if (!is_array_value(a) || !is_array_value(w) || pocket_rank(a) != 1 || pocket_rank(w) != 1) fail(EN_RANK, 10);
  uint32_t na = pocket_count(a), nw = pocket_count(w);
  if (na == 0 || nw == 0) {
    LocalRoots r(1);
    r.set(0, int32_vector(nw));
    std::fill_n(pocket_data_as<int32_t>(r.get(0)), nw, 0);
    result_set(r.take(0));
    return;
  }
  uint32_t et = pocket_etype(a);
  if (pocket_kind(a) != KIND_SIMPLE || pocket_kind(w) != KIND_SIMPLE || pocket_etype(w) != et) fail(EN_DOMAIN, 11);
  if (!is_small_int_type(et)) fail(EN_DOMAIN, 12);
  Ref res = int32_vector(nw);
  result_set(res);
  a = slotp(SLOT_LEFT);
  w = slotp(SLOT_RIGHT);
  int32_t* out = pocket_data_as<int32_t>(res);
  uint32_t c = 0;
  for (uint32_t i = 0; i < nw; ++i) {
    int64_t x = int_at(w, et, i);
    while (c < na && int_at(a, et, c) < x) ++c;
    out[i] = static_cast<int32_t>(c < na && int_at(a, et, c) == x ? c : na);
  }
}

// ---- 9086, 9087: counting sort and grade of an integer vector ------------
// Counting runs when the range of values is not much wider than the vector;
// a wider range sorts by comparison, with the same result. Literals narrow,
// so every integer type up to int32 is taken.
void counting(bool dyadic, bool grade) {
  no_left(dyadic);
  Ref w = slotp(SLOT_RIGHT);
  if (!is_array_value(w) || pocket_rank(w) != 1) fail(EN_RANK, 20);
  uint32_t et = pocket_etype(w);
  if (pocket_kind(w) != KIND_SIMPLE || (et != ET_BOOLEAN && !is_small_int_type(et))) fail(EN_DOMAIN, 21);
  uint32_t n = pocket_count(w);
  std::vector<int32_t> v(n), out(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(int_at(w, et, i));
  int32_t io = quad_io();
  if (n) {
    auto mm = std::minmax_element(v.begin(), v.end());
    int64_t lo = *mm.first, range = static_cast<int64_t>(*mm.second) - lo + 1;
    if (range <= std::max<int64_t>(65536, 2 * static_cast<int64_t>(n))) {
      std::vector<uint32_t> start(static_cast<size_t>(range) + 1, 0);
      for (uint32_t i = 0; i < n; ++i) ++start[static_cast<size_t>(v[i] - lo) + 1];
      for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
      if (grade) {
        for (uint32_t i = 0; i < n; ++i) out[start[static_cast<size_t>(v[i] - lo)]++] = static_cast<int32_t>(i) + io;
      } else {
        for (size_t k = 0; k + 1 < start.size(); ++k)
          std::fill(out.begin() + start[k], out.begin() + start[k + 1], static_cast<int32_t>(lo + static_cast<int64_t>(k)));
      }
    } else if (grade) {
      std::iota(out.begin(), out.end(), 0);
      std::stable_sort(out.begin(), out.end(), [&v](int32_t x, int32_t y) { return v[x] < v[y]; });
      for (auto& x : out) x += io;
    } else {
      out = v;
      std::sort(out.begin(), out.end());
    }
  }
  Ref res = int32_vector(n);
  if (n) std::memcpy(pocket_data_as<int32_t>(res), out.data(), 4ull * n);
  result_set(res);
}

// ---- 9039 to 9047: partitions of ⍵ on its first axis by a Boolean ⍺ --------

// ⍺ as bits: a Boolean array, or integers that are all 0 or 1 (⍺ is read,
// never narrowed in place: it may be a constant the workspace shares).
std::vector<uint8_t> partition_bits(Ref a) {
  if (!simple_of(a)) fail(EN_DOMAIN, 30);
  uint32_t et = pocket_etype(a), n = pocket_count(a);
  if (et != ET_BOOLEAN && !is_small_int_type(et)) fail(EN_DOMAIN, 31);
  std::vector<uint8_t> bits(n);
  for (uint32_t i = 0; i < n; ++i) {
    int64_t x = int_at(a, et, i);
    if (x != 0 && x != 1) fail(EN_DOMAIN, 32);
    bits[i] = static_cast<uint8_t>(x);
  }
  return bits;
}

int partition(bool dyadic, int32_t number) {
  if (!dyadic) TV_SIGNAL(EN_SYNTAX, 23, LOC, 33);
  Ref a = slotp(SLOT_LEFT), w = slotp(SLOT_RIGHT);
  if (!is_array_value(a) || !is_array_value(w)) fail(EN_DOMAIN, 34);
  if (pocket_rank(a) > 1) fail(EN_RANK, 35);
  std::vector<uint8_t> bits = partition_bits(a);
  bool scalar = pocket_rank(a) == 0;
  if (pocket_rank(w) == 0) fail(EN_NONCE, 36);
  uint32_t cells = pocket_shape(w)[0];
  if (!scalar && bits.size() != cells) fail(EN_LENGTH, 37);
  if (scalar) bits.assign(cells, bits[0]);
  if (number >= 9039 && number <= 9041) {
    // The partitioned enclose along the first axis.
    slot_set(sys_slot(SLOT_AXIS), scalar_int(quad_io()));
    return prim_partitioned_enclose();
  }
  if (number == 9042 || number == 9044) {
    std::vector<int32_t> lens;
    for (uint32_t i = 0; i < cells; ++i) {
      if (bits[i])
        lens.push_back(1);
      else if (!lens.empty())
        ++lens.back();
    }
    LocalRoots r(1);
    r.set(0, int32_vector(static_cast<uint32_t>(lens.size())));
    if (!lens.empty()) std::memcpy(pocket_data_as<int32_t>(r.get(0)), lens.data(), 4 * lens.size());
    if (number == 9044) pocket_squeeze(r.get(0));
    result_set(r.take(0));
  }
  return 0;  // 9043, 9045 to 9047: no result
}

// ---- the entries of the dispatcher -------------------------------------------

void timed_switch(bool) {
  Ref w = slotp(SLOT_RIGHT);
  if (!is_switch(w)) fail(EN_DOMAIN, 40);
  g_timed_execute = w == shared_one();
}

void shared_empty(bool) {
  Ref v = shared_empty_num();
  pocket_ref(v);
  result_set(v);
}

// The numbers of the experimental table (inclusive ranges). A number in
// the table that its owner has not registered (the random generator's 9003,
// the search's test entries) is NONCE ERROR; every other number is DOMAIN
// ERROR.
constexpr int32_t kTable[][2] = {
    {9001, 9008}, {9010, 9051}, {9053, 9054}, {9056, 9060}, {9062, 9068}, {9070, 9077},
    {9080, 9088}, {9090, 9090}, {9100, 9102}, {9104, 9104}, {9108, 9108}, {9110, 9116},
    {9120, 9125}, {9130, 9135}, {9140, 9148}, {9150, 9158}, {9160, 9168}, {9170, 9178},
    {9180, 9186}, {9200, 9202}, {9210, 9212}, {9220, 9222}, {9230, 9232}, {9400, 9401},
};

bool in_table(int32_t n) {
  for (const auto& r : kTable)
    if (n >= r[0] && n <= r[1]) return true;
  return false;
}

}  // namespace

bool ibeamx_timed_execute() { return g_timed_execute; }
void ibeamx_state_reset() { g_timed_execute = false; }

void time_expression() {
  Ref a = slotp(SLOT_LEFT), w = slotp(SLOT_RIGHT);
  if (!a) TV_SIGNAL(EN_DOMAIN, 23, LOC, 50);
  if (!is_array_value(a) || !is_array_value(w) || pocket_rank(a) != 1 || pocket_rank(w) != 1) fail(EN_RANK, 51);
  if (pocket_count(a) != 2) fail(EN_LENGTH, 52);
  uint32_t et = pocket_etype(a);
  if (pocket_kind(a) != KIND_SIMPLE || (et != ET_BOOLEAN && !is_small_int_type(et))) fail(EN_DOMAIN, 53);
  int64_t passes = int_at(a, et, 0), reps = int_at(a, et, 1);
  if (passes < 0 || reps < 0) fail(EN_DOMAIN, 54);
  if (passes > 800) fail(EN_LIMIT, 55);
  if (!is_simple_char(w)) fail(EN_DOMAIN, 56);
  std::vector<int64_t> times;
  {
    // The running line and its LineList are set aside while the text is
    // tokenised into the line slot with LineLists of its own.
    LocalRoots r(2);
    Ref ls = line_slot();
    const uint32_t saved_offset =
        slot_pocket(ls) && slot_interior(ls) ? slot_interior(ls) - slot_pocket(ls) : 0;
    r.set(0, slot_pocket(ls));
    slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
    r.set(1, sysw(SW_LINE_LIST));
    sysw(SW_LINE_LIST) = 0;
    struct Restore {
      LocalRoots& r;
      Ref ls;
      uint32_t off;
      ~Restore() {
        linelist_free();
        slot_release(ls);
        sysw(SW_LINE_LIST) = r.take(1);
        const Ref back = r.take(0);
        slot_pocket(ls) = back;
        slot_interior(ls) = back ? back + off : 0;
      }
    } restore{r, ls, saved_offset};
    for (int64_t p = 0; p <= passes; ++p) {
      int64_t t0 = platform::monotonic_ns();
      for (int64_t k = 0; k < reps; ++k) {
        linelist_new();
        int rc = scan(nullptr, nullptr);
        slot_release(ls);
        if (rc != SCAN_OK) fail(EN_LIMIT, 57);
      }
      int64_t t1 = platform::monotonic_ns();
      if (p) times.push_back(t1 - t0);
    }
  }
  uint32_t n = static_cast<uint32_t>(times.size());
  bool wide = std::any_of(times.begin(), times.end(), [](int64_t t) { return t > 2147483647; });
  Ref res = array_alloc(wide ? ET_FLOAT64 : ET_INT32, 1, &n);
  for (uint32_t i = 0; i < n; ++i) {
    if (wide)
      pocket_data_as<double>(res)[i] = static_cast<double>(times[i]);
    else
      pocket_data_as<int32_t>(res)[i] = static_cast<int32_t>(times[i]);
  }
  result_set(res);
}

int ibeamx_dispatch(int32_t n, bool dyadic) {
  if (n < 9001 || n > 9401) fail(EN_DOMAIN, 100);
  if (n == 9009 || n == 9055 || (n >= 9302 && n <= 9314)) return 0;  // nothing, no result
  switch (n) {
    case 9018: ix_merge(dyadic); return 0;
    case 9086: counting(dyadic, false); return 0;
    case 9087: counting(dyadic, true); return 0;
    case 9088: shared_empty(dyadic); return 0;
    case 9400: timed_switch(dyadic); return 0;
    case 9401: time_expression(); return 0;
    default: break;
  }
  if (n >= 9039 && n <= 9047) return partition(dyadic, n);
  if (bool_kernels(n, dyadic) || reduce_kernels(n, dyadic) || bits_kernels(n, dyadic) ||
      count_kernels(n, dyadic) || inner_kernels(n, dyadic) || select_kernels(n, dyadic) ||
      tagged_kernels(n, dyadic) || search_kernels(n, dyadic) ||
      matrix_kernels(n, dyadic))
    return 0;
  if (in_table(n)) fail(EN_NONCE, 101);
  fail(EN_DOMAIN, 102);
}

[[gnu::cold]] void ibeamx_install() { g_ibeam_experimental = ibeamx_dispatch; }

}  // namespace tv
