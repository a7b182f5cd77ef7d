// The I-beams of the search: index of on inverted tables (8) and the test
// I-beams that run one search routine directly: index of on one- and
// two-byte items (9029 to 9031), the word-cell operations (9140 to 9148), the
// cell-byte operations (9150 to 9178), the nested-row routines (9180 to
// 9186) and the inverted-table modes (9200 to 9232).
#include <cstring>
#include <utility>
#include <vector>

#include "base/error.h"
#include "search/inverted.h"
#include "search/search.h"
#include "search/wordcell.h"
#include "struct/structutil.h"
#include "sysfn/ibeam.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

bool ibeam_is_char(uint32_t t) { return kElementTypes[t].flags & ETF_CHAR; }

// Element i of a simple array as an integer (code point for characters);
// false for a number that is not an integer.
bool integer_at(uint32_t t, Ref d, uint64_t i, int64_t* v) {
  switch (t) {
    case ET_BOOLEAN: *v = at<uint8_t>(d)[i >> 3] >> (7 - (i & 7)) & 1; return true;
    case ET_INT8: *v = at<int8_t>(d)[i]; return true;
    case ET_INT16: *v = at<int16_t>(d)[i]; return true;
    case ET_INT32: *v = at<int32_t>(d)[i]; return true;
    case ET_INT64: *v = at<int64_t>(d)[i]; return true;
    case ET_CHAR8:
    case ET_WCHAR8: *v = at<uint8_t>(d)[i]; return true;
    case ET_WCHAR16: *v = at<uint16_t>(d)[i]; return true;
    case ET_WCHAR32: *v = at<uint32_t>(d)[i]; return true;
    case ET_FLOAT64: {
      double x = at<double>(d)[i];
      if (!(x >= -32768 && x <= 65535) || x != static_cast<double>(static_cast<int64_t>(x))) return false;
      *v = static_cast<int64_t>(x);
      return true;
    }
    default: return false;
  }
}

template <class R>
void index_small(int verify_or_scan, Ref ls, Ref rs, Ref z, int io) {
  Ref a = slot_pocket(ls), b = slot_pocket(rs);
  uint32_t ta = pocket_etype(a), tb = pocket_etype(b);
  uint64_t n = W(a, 3), p = pocket_count(b);
  Ref da = pocket_data(a), db = pocket_data(b);
  R* out = pocket_data_as<R>(z);
  const R miss = static_cast<R>(n + io);
  if (verify_or_scan < 0) {  // the plain scan
    for (uint64_t j = 0; j < p; ++j) {
      int64_t y;
      out[j] = miss;
      if (!integer_at(tb, db, j, &y)) continue;
      for (uint64_t i = 0; i < n; ++i) {
        int64_t x;
        integer_at(ta, da, i, &x);
        if (x == y) {
          out[j] = static_cast<R>(i + io);
          break;
        }
      }
    }
    return;
  }
  // A direct table over every value of ⍺'s type: first positions, filled
  // from the last item; with verify the unfilled entries are not cleared and
  // every entry read is checked against ⍺.
  const int64_t base = ibeam_is_char(ta) ? 0 : ta == ET_INT16 ? -32768 : -128;
  const uint64_t size = ta == ET_INT16 || ta == ET_WCHAR16 ? 65536 : 256;
  std::vector<uint32_t> tab(size);
  if (!verify_or_scan) std::fill(tab.begin(), tab.end(), static_cast<uint32_t>(n));
  for (uint64_t i = n; i-- > 0;) {
    int64_t x;
    integer_at(ta, da, i, &x);
    tab[static_cast<uint64_t>(x - base)] = static_cast<uint32_t>(i);
  }
  for (uint64_t j = 0; j < p; ++j) {
    int64_t y;
    out[j] = miss;
    if (!integer_at(tb, db, j, &y) || static_cast<uint64_t>(y - base) >= size) continue;
    uint32_t k = tab[static_cast<uint64_t>(y - base)];
    int64_t x;
    if (k < n && integer_at(ta, da, k, &x) && x == y) out[j] = static_cast<R>(k + io);
  }
}

// 9029 (direct table), 9030 (scan), 9031 (direct table, verified entries).
void index_bytes(int kind, bool dyadic) {
  int io = quad_io();
  if (!dyadic) TV_SIGNAL(EN_SYNTAX, 0, "ibeamx", 1223);
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  Ref a = slot_pocket(ls), b = slot_pocket(rs);
  if (!is_array(a) || !is_array(b)) TV_SIGNAL(EN_DOMAIN, 0, "ibeamx", 1226);
  if (pocket_rank(a) != 1) TV_SIGNAL(EN_RANK, 0, "ibeamx", 1224);
  uint32_t ta = pocket_etype(a), tb = pocket_etype(b);
  if (ta == ET_NESTED || kElementTypes[ta].bytes > 2) TV_SIGNAL(EN_DOMAIN, 0, "ibeamx", 1225);
  bool na = kElementTypes[ta].flags & ETF_NUMERIC, nb = kElementTypes[tb].flags & ETF_NUMERIC;
  if (ibeam_is_char(ta) != ibeam_is_char(tb) || na != nb || tb == ET_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "ibeamx", 1226);
  uint64_t top = W(a, 3) + static_cast<uint64_t>(io);
  uint32_t rt = top < 128 ? ET_INT8 : top < 32768 ? ET_INT16 : ET_INT32;
  uint32_t rank = pocket_rank(b), shape[15];
  std::memcpy(shape, pocket_shape(b), 4ull * rank);
  slot_set(sys_slot(SLOT_RESULT), array_alloc(rt, rank, shape));
  Ref z = slot_pocket(sys_slot(SLOT_RESULT));
  // Boolean ⍺ is not a one- or two-byte type: scanned.
  if (ta == ET_BOOLEAN) kind = -1;
  if (rt == ET_INT8)
    index_small<int8_t>(kind, ls, rs, z, io);
  else if (rt == ET_INT16)
    index_small<int16_t>(kind, ls, rs, z, io);
  else
    index_small<int32_t>(kind, ls, rs, z, io);
}

// The services registered here, by number (for search_ibeam_numbers and
// search_ibeam_run).
std::vector<std::pair<int32_t, IbeamService>>& services() {
  static std::vector<std::pair<int32_t, IbeamService>> s;
  return s;
}

void add(int32_t number, IbeamService service) {
  ibeam_register(number, service);
  for (auto& e : services())
    if (e.first == number) {
      e.second = service;
      return;
    }
  services().emplace_back(number, service);
}

template <int N>
void word_ibeam(bool) {
  wordcell_run(static_cast<WordOp>(N));
}

template <int N>
void cells_ibeam(bool) {
  cellbytes_run(N % 10, N / 10);
}

template <int... N>
void register_cells(std::integer_sequence<int, N...>) {
  (add(9150 + (N / 9) * 10 + N % 9, cells_ibeam<(N / 9) * 10 + N % 9>), ...);
}

template <int N>
void inverted_ibeam(bool) {
  inverted_index_of(N / 10, N % 10);
}

template <int... N>
void register_words(std::integer_sequence<int, N...>) {
  (add(9140 + N, word_ibeam<N>), ...);
}

}  // namespace

[[gnu::cold]] void search_ibeams_install() {
  add(8, [](bool) { inverted_index_of(0, 0); });
  add(9029, [](bool d) { index_bytes(0, d); });
  add(9030, [](bool d) { index_bytes(-1, d); });
  add(9031, [](bool d) { index_bytes(1, d); });
  register_words(std::make_integer_sequence<int, 9>{});
  register_cells(std::make_integer_sequence<int, 27>{});
  add(9180, [](bool) { nested_rows_run(0, 0); });
  add(9182, [](bool) { nested_rows_run(0, 1); });
  add(9184, [](bool) { nested_rows_run(0, 2); });
  add(9181, [](bool) { nested_rows_run(1, 0); });
  add(9183, [](bool) { nested_rows_run(1, 1); });
  add(9185, [](bool) { nested_rows_run(1, 2); });
  add(9186, [](bool) { nested_rows_describe(); });
  add(9200, inverted_ibeam<0>);
  add(9201, inverted_ibeam<1>);
  add(9202, inverted_ibeam<2>);
  add(9210, inverted_ibeam<10>);
  add(9211, inverted_ibeam<11>);
  add(9212, inverted_ibeam<12>);
  add(9220, inverted_ibeam<20>);
  add(9221, inverted_ibeam<21>);
  add(9222, inverted_ibeam<22>);
  add(9230, inverted_ibeam<30>);
  add(9231, inverted_ibeam<31>);
  add(9232, inverted_ibeam<32>);
}

std::vector<int32_t> search_ibeam_numbers() {
  std::vector<int32_t> v;
  for (auto& e : services()) v.push_back(e.first);
  return v;
}

bool search_ibeam_run(int32_t number, bool dyadic) {
  for (auto& e : services())
    if (e.first == number) {
      e.second(dyadic);
      return true;
    }
  return false;
}

}  // namespace tv
