// ⎕STOP ⎕TRACE ⎕MONITOR ⎕LOCK: the stop, trace and monitor bits of the
// lines of a function (bits 0 to 2 of each line's word in its token block,
// line 0 the header), and the lock of a defined function.
#include "sysfn/lineattrs.h"

#include <cmath>
#include <vector>

#include "engine/dfn.h"
#include "engine/error.h"
#include "fndef/deffn.h"
#include "struct/assign.h"
#include "sysfn/values.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv {

namespace {

inline Ref slotp(uint32_t k) { return slot_pocket(sys_slot(k)); }

// The function named by the right argument (its value, looked through a
// plain wrapper).
Ref named_function() {
  Ref v = slotp(SLOT_RIGHT);
  if (!is_simple_char(v)) TV_SIGNAL(EN_DOMAIN, 0, "lineattr", 1);
  if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "lineattr", 2);
  std::u16string s;
  for (uint32_t i = 0; i < pocket_count(v); ++i) {
    uint32_t c = char_at(v, i);
    s.push_back(c > 0xFFFF ? u'\uFFFF' : static_cast<char16_t>(c));
  }
  Ref sym = symtab_find_text(s.data(), static_cast<uint32_t>(s.size()));
  if (!sym || (name_class(sym) != NC_FUNCTION && name_class(sym) != NC_OPERATOR))
    TV_SIGNAL(EN_DOMAIN, 0, "lineattr", 3);
  Ref fn = W(sym, 5);
  while (is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_FUNCTION && W(fn, 4) == 0 && is_pocket_ref(W(fn, 3)))
    fn = W(fn, 3);
  if (is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_FUNCTION && is_dfn_record(W(fn, 4))) fn = W(fn, 4);
  return fn;
}

bool is_deffn(Ref fn) { return is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN; }

// The token block whose line words carry the bits (0: the function has none
// that may be changed or listed).
Ref attr_block(Ref fn, uint32_t attr) {
  if (is_deffn(fn)) {
    uint32_t t = type_word(fn);
    if ((t & FN_LOCKED) && !(t & FN_MAY_SHOW)) return 0;
    return deffn_block(fn);
  }
  // A dfn written on lines of its own keeps stops only.
  if (is_dfn_record(fn) && attr == 0 && is_token_block(W(fn, DFR_BODY))) return W(fn, DFR_BODY);
  return 0;
}

// The line numbers whose bit is set, ascending (int32 vector, new reference).
Ref lines_with(Ref block, uint32_t bit) {
  std::vector<int32_t> lines;
  uint32_t n = block_line_count(block);
  for (uint32_t i = 0; i < n; ++i)
    if (W(block, 3 + i) & bit) lines.push_back(static_cast<int32_t>(i));
  Ref z = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(lines.size()));
  for (size_t i = 0; i < lines.size(); ++i) pocket_data_as<int32_t>(z)[i] = lines[i];
  return z;
}

// Sets the bit on exactly the lines the left argument lists (other numbers
// are ignored, whatever their size).
void set_lines(Ref block, uint32_t bit, Ref left) {
  if (!is_array_value(left) || pocket_kind(left) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "lineattr", 4);
  if (pocket_rank(left) > 1) TV_SIGNAL(EN_RANK, 0, "lineattr", 5);
  uint32_t count = pocket_count(left);
  std::vector<double> want(count);
  for (uint32_t i = 0; i < count; ++i)
    if (!number_at(left, i, want[i])) TV_SIGNAL(EN_DOMAIN, 0, "lineattr", 6);
  uint32_t n = block_line_count(block);
  for (uint32_t i = 0; i < n; ++i) W(block, 3 + i) &= ~bit;
  for (double x : want)
    if (x >= 0 && x < n && x == std::floor(x)) W(block, 3 + static_cast<uint32_t>(x)) |= bit;
}

int apply(uint32_t attr) {
  Ref fn = named_function();
  Ref block = attr_block(fn, attr);
  Ref left = slotp(SLOT_LEFT);
  uint32_t bit = 1u << attr;
  if (!block) {
    if (attr == 2 && !left && !is_deffn(fn)) {
      uint32_t shape[2] = {0, 5};
      slot_set(sys_slot(SLOT_RESULT), array_alloc(ET_BOOLEAN, 2, shape));
      return 0;
    }
    Ref e = shared_empty_num();
    pocket_ref(e);
    slot_set(sys_slot(SLOT_RESULT), e);
    return 0;
  }
  if (left) set_lines(block, bit, left);
  if (attr == 2 && !left && is_deffn(fn)) {
    // One row per monitored line: its number, then its counters.
    LocalRoots r(1);
    r.set(0, lines_with(block, bit));
    uint32_t rows = pocket_count(r.get(0));
    uint32_t shape[2] = {rows, 5};
    Ref z = array_alloc(ET_INT32, 2, shape);
    int32_t* d = pocket_data_as<int32_t>(z);
    for (uint32_t i = 0; i < rows; ++i) {
      d[5 * i] = pocket_data_as<int32_t>(r.get(0))[i];
      for (uint32_t j = 1; j < 5; ++j) d[5 * i + j] = 0;
    }
    slot_set(sys_slot(SLOT_RESULT), z);
    return 0;
  }
  slot_set(sys_slot(SLOT_RESULT), lines_with(block, bit));
  return 0;
}

}  // namespace

int quadstop() { return apply(0); }
int quadtrace() { return apply(1); }
int quadmonitor() { return apply(2); }

int quadlock() {
  Ref left = slotp(SLOT_LEFT);
  int32_t how = 3;
  if (left) {
    if (!is_array_value(left) || pocket_kind(left) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "lineattr", 10);
    if (pocket_count(left) != 1) TV_SIGNAL(EN_LENGTH, 0, "lineattr", 11);
    double x = 0;
    if (!number_at(left, 0, x) || x != std::floor(x) || x < 0 || x > 3) TV_SIGNAL(EN_DOMAIN, 0, "lineattr", 12);
    how = static_cast<int32_t>(x);
  }
  if (how == 0) return 0;
  Ref fn = named_function();
  if (!is_deffn(fn)) return 0;
  Ref block = deffn_block(fn);
  uint32_t n = block_line_count(block);
  for (uint32_t i = 0; i < n; ++i) W(block, 3 + i) &= ~7u;
  uint32_t t = type_word(fn);
  uint32_t may = (t & FN_LOCKED) ? t & (FN_MAY_SHOW | FN_MAY_SUSPEND) : FN_MAY_SHOW | FN_MAY_SUSPEND;
  if (how & 1) may &= ~FN_MAY_SHOW;
  if (how & 2) may &= ~FN_MAY_SUSPEND;
  W(fn, 2) = (t & ~(FN_MAY_SHOW | FN_MAY_SUSPEND)) | FN_LOCKED | may;
  return 0;
}

}  // namespace tv
