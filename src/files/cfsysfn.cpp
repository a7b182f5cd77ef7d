// The ⎕F system functions over the component-file core: arguments,
// results and the order of checks.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/error.h"
#include "files/cfile.h"
#include "files/files.h"
#include "persist/serial.h"
#include "platform/files.h"
#include "sysfn/dispatch.h"
#include "sysfn/ibeam.h"
#include "sysfn/niladic.h"
#include "sysfn/values.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

using namespace cfile;

namespace {

constexpr int MSG_TIE_PASS = 270;      // Tie number and optional passnumber ...
constexpr int MSG_TIE_SPAN = 271;      // Tie number and optional address size ...
constexpr int MSG_TIE_COMP = 272;      // Tie number, component number and optional passnumber ...
constexpr int MSG_TIE_COUNT = 273;     // Tie number, component count and optional passnumber ...

[[noreturn]] void err(int en, int msgno, int line) { signal_error_at(en, msgno, 0, "cfile", line); }

Ref right_arg() { return slot_pocket(sys_slot(SLOT_RIGHT)); }
Ref left_arg() { return slot_pocket(sys_slot(SLOT_LEFT)); }

// Results the caller may not want (tie numbers, component numbers) are
// given like any other: the engine has no shy results for system functions.
void set_result(Ref p, bool) {
  pocket_squeeze(p);
  slot_set(sys_slot(SLOT_RESULT), p);
  slot_release(sys_slot(SLOT_LEFT));
}

Ref int_vector(const std::vector<int64_t>& v) {
  bool small = true;
  for (int64_t x : v) small &= x >= INT32_MIN && x <= INT32_MAX;
  Ref p = pocket_alloc(small ? ET_INT32 : ET_FLOAT64, 1, static_cast<uint32_t>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) {
    if (small) pocket_data_as<int32_t>(p)[i] = static_cast<int32_t>(v[i]);
    else pocket_data_as<double>(p)[i] = static_cast<double>(v[i]);
  }
  return p;
}

// The items of a simple numeric scalar or vector, each an integer.
std::vector<int64_t> int_items(Ref v, int msgno, int line) {
  if (!is_array_value(v)) err(EN_DOMAIN, msgno, line);
  if (pocket_rank(v) > 1) err(EN_RANK, msgno, line);
  if (pocket_kind(v) != KIND_SIMPLE || is_char_etype(pocket_etype(v))) err(EN_DOMAIN, msgno, line);
  uint32_t n = pocket_count(v);
  std::vector<int64_t> out(n);
  for (uint32_t i = 0; i < n; ++i) {
    double x;
    if (!number_at(v, i, x) || x != std::floor(x) || std::fabs(x) > 9.2e18) err(EN_DOMAIN, msgno, line);
    out[i] = static_cast<int64_t>(x);
  }
  return out;
}

struct TieArgs {
  int32_t tie = 0;
  int64_t second = 0;  // component number or count
  int32_t pass = 0;
};

// tie [pass] (with_second: tie n [pass]).
TieArgs tie_args(Ref v, bool with_second, int msgno, bool zero_ok) {
  std::vector<int64_t> it = int_items(v, msgno, __LINE__);
  size_t need = with_second ? 2 : 1;
  if (it.size() < need || it.size() > need + 1) err(EN_LENGTH, msgno, __LINE__);
  TieArgs a;
  if (it[0] < (zero_ok ? 0 : 1) || it[0] > 2147483647) err(EN_DOMAIN, 189, __LINE__);
  a.tie = static_cast<int32_t>(it[0]);
  if (with_second) a.second = it[1];
  if (it.size() > need) {
    int64_t p = it[need];
    if (p < INT32_MIN || p > INT32_MAX) err(EN_DOMAIN, 239, __LINE__);
    a.pass = static_cast<int32_t>(p);
  }
  return a;
}

Tie& select(int32_t number) {
  Tie* t = tie_find(number);
  if (!t) err(FE_TIE, 187, __LINE__);
  return *t;
}

int32_t new_tie_number(int32_t asked) {
  if (asked == 0) {
    int32_t n = tie_lowest_free();
    if (!n) err(FE_TIE_QUOTA, 191, __LINE__);
    return n;
  }
  if (tie_find(asked)) err(FE_TIE, 188, __LINE__);
  return asked;
}

// The file name of the left argument: trailing blanks dropped, ".TCF"
// added when the last part of the name has no ".". Names are never
// rewritten otherwise; "/" is the only separator.
std::u32string file_name(Ref v) {
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE || !is_char_etype(pocket_etype(v)))
    err(FE_NAME, 234, __LINE__);
  if (pocket_rank(v) > 1) err(EN_RANK, 234, __LINE__);
  std::u32string s = pocket_chars(v);
  while (!s.empty() && s.back() == U' ') s.pop_back();
  if (s.empty() || s.size() >= 260) err(FE_NAME, 234, __LINE__);
  for (char32_t c : s)
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) err(FE_NAME, 234, __LINE__);
  size_t slash = s.rfind(U'/');
  size_t dot = s.rfind(U'.');
  bool has_ext = dot != std::u32string::npos && (slash == std::u32string::npos || dot > slash);
  if (s.back() != U'/' && !has_ext) s += U".TCF";
  if (s.size() >= 260) err(FE_NAME, 234, __LINE__);
  return s;
}

// A character matrix of the names, 0 by 0 when there are none.
Ref name_matrix(const std::vector<std::u32string>& names) {
  uint32_t cols = 0;
  for (const auto& s : names) cols = std::max(cols, static_cast<uint32_t>(s.size()));
  uint32_t shape[2] = {static_cast<uint32_t>(names.size()), names.empty() ? 0 : cols};
  Ref p = array_alloc(ET_WCHAR32, 2, shape);
  uint32_t* d = pocket_data_as<uint32_t>(p);
  for (size_t r = 0; r < names.size(); ++r)
    for (uint32_t c = 0; c < cols; ++c) d[r * cols + c] = c < names[r].size() ? names[r][c] : U' ';
  return p;
}

std::u32string shown_name(const std::u32string& s) {
  if (s.size() > 4 && s.compare(s.size() - 4, 4, U".TCF") == 0) return s.substr(0, s.size() - 4);
  return s;
}

// The serialised form of the array in the slot.
std::vector<uint32_t> body_of(Ref slot) {
  std::vector<uint32_t> words;
  partner_write(slot, words);
  return words;
}

// The array of a record's body into the slot.
void array_from(const std::vector<uint32_t>& words, Ref slot) {
  size_t pos = 0;
  partner_read(slot, words.data(), words.size(), &pos, true);
}

// ---- handlers -----------------------------------------------------------------

int quadfcreate() {
  Ref l = left_arg();
  uint64_t limit = ~uint64_t{0};
  std::u32string name;
  if (is_array_value(l) && pocket_kind(l) == KIND_NESTED) {
    if (pocket_rank(l) > 1) err(EN_RANK, 267, __LINE__);
    if (pocket_count(l) != 2) err(EN_LENGTH, 267, __LINE__);
    Ref item = pocket_data_as<uint32_t>(l)[0];
    if (!is_pocket_ref(item)) err(EN_DOMAIN, 267, __LINE__);
    name = file_name(item);
    Ref lim = pocket_data_as<uint32_t>(l)[1];
    if (!is_pocket_ref(lim)) err(EN_DOMAIN, 267, __LINE__);
    std::vector<int64_t> v = int_items(lim, 267, __LINE__);
    if (v.size() != 1 || v[0] < 0) err(EN_DOMAIN, 267, __LINE__);
    limit = static_cast<uint64_t>(v[0]);
    if (limit && limit < 304) err(FE_FULL, 242, __LINE__);
  } else {
    name = file_name(l);
  }
  std::vector<int64_t> it = int_items(right_arg(), MSG_TIE_SPAN, __LINE__);
  if (it.empty() || it.size() > 2) err(EN_LENGTH, MSG_TIE_SPAN, __LINE__);
  if (it[0] < 0 || it[0] > 2147483647) err(EN_DOMAIN, 189, __LINE__);
  if (it.size() == 2 && it[1] != 0 && it[1] != 64) err(EN_DOMAIN, 274, __LINE__);
  int32_t n = new_tie_number(static_cast<int32_t>(it[0]));
  file_create(name, n, g_default_format, limit);
  set_result(scalar_int(n), it[0] != 0);
  return 0;
}

int tie_common(TieMode mode) {
  std::u32string name = file_name(left_arg());
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, true);
  int32_t n = new_tie_number(a.tie);
  file_tie(name, n, mode, a.pass, false);
  set_result(scalar_int(n), a.tie != 0);
  return 0;
}
int quadftie() { return tie_common(TM_EXCLUSIVE); }
int quadfstie() { return tie_common(TM_SHARED); }

int quadfuntie() {
  Ref v = right_arg();
  if (is_array_value(v) && pocket_rank(v) > 1) err(EN_RANK, 189, __LINE__);
  std::vector<int64_t> it = int_items(v, 189, __LINE__);
  std::vector<int64_t> done;
  for (int64_t x : it) {
    if (x < 0 || x > 2147483647) err(EN_DOMAIN, 189, __LINE__);
  }
  for (int64_t x : it) {
    Tie* t = x ? tie_find(static_cast<int32_t>(x)) : nullptr;
    if (!t) continue;
    tie_close(*t);
    done.push_back(x);
  }
  set_result(int_vector(done), true);
  return 0;
}

int quadfappend() {
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = select(a.tie);
  access_check(t, a.pass, 8);
  // Serialise before the operation: a failure there leaves no lock behind.
  std::vector<uint32_t> body = body_of(sys_slot(SLOT_LEFT));
  begin_op(t, 2);
  access_check(t, a.pass, 8);
  uint32_t next = t.h32(H_NEXT);
  if (next >= 4294967294u) fail(FE_FULL, 224, __LINE__);
  uint64_t off = record_write(t, body, static_cast<int32_t>(next));
  index_append(t, off);
  t.set32(H_NEXT, next + 1);
  t.header_dirty = true;
  end_op(t);
  set_result(next > 2147483647u ? scalar_float(next) : scalar_int(static_cast<int32_t>(next)), true);
  return 0;
}

int quadfreplace() {
  TieArgs a = tie_args(right_arg(), true, MSG_TIE_COMP, false);
  Tie& t = select(a.tie);
  if (a.second < 0 || a.second > 4294967295LL) err(EN_DOMAIN, 235, __LINE__);
  std::vector<uint32_t> body = body_of(sys_slot(SLOT_LEFT));
  begin_op(t, 2);
  access_check(t, a.pass, 16);
  uint64_t p = component_position(t, a.second);
  uint64_t old = index_get(t, p);
  uint64_t off = record_write(t, body, static_cast<int32_t>(a.second));
  index_set(t, p, off);
  t.header_dirty = true;
  if (old) space_free(t, old, record_info(t, old).total);
  end_op(t);
  set_result(a.second > 2147483647 ? scalar_float(static_cast<double>(a.second))
                                   : scalar_int(static_cast<int32_t>(a.second)), true);
  return 0;
}

int quadfdrop() {
  TieArgs a = tie_args(right_arg(), true, MSG_TIE_COUNT, false);
  Tie& t = select(a.tie);
  if (a.second < -4294967295LL || a.second > 4294967295LL) err(EN_DOMAIN, 275, __LINE__);
  begin_op(t, 2);
  access_check(t, a.pass, 32);
  int64_t first = t.h32(H_FIRST), next = t.h32(H_NEXT);
  int64_t k = a.second < 0 ? -a.second : a.second;
  if (k > next - first) fail(FE_INDEX, 237, __LINE__);
  std::vector<int64_t> dropped;
  for (int64_t i = 0; i < k; ++i) {
    dropped.push_back(a.second > 0 ? first + i : next - k + i);
    drop_one(t, a.second > 0);
  }
  end_op(t);
  set_result(int_vector(dropped), true);
  return 0;
}

int quadfread() {
  Ref v = right_arg();
  if (is_array_value(v) && pocket_kind(v) == KIND_NESTED) {
    // tie (components) [pass]
    if (pocket_rank(v) > 1) err(EN_RANK, MSG_TIE_COMP, __LINE__);
    uint32_t n = pocket_count(v);
    if (n < 2 || n > 3) err(EN_LENGTH, MSG_TIE_COMP, __LINE__);
    std::vector<int64_t> items[3];
    for (uint32_t i = 0; i < n; ++i) {
      Ref item = pocket_data_as<uint32_t>(v)[i];
      if (!is_pocket_ref(item)) err(EN_DOMAIN, MSG_TIE_COMP, __LINE__);
      if (i == 1 && pocket_rank(item) > 1) err(EN_RANK, 235, __LINE__);
      items[i] = int_items(item, i == 1 ? 235 : MSG_TIE_COMP, __LINE__);
      if (i != 1 && items[i].size() != 1) err(EN_LENGTH, MSG_TIE_COMP, __LINE__);
    }
    if (items[0][0] < 1 || items[0][0] > 2147483647) err(EN_DOMAIN, 189, __LINE__);
    int32_t pass = n == 3 ? static_cast<int32_t>(items[2][0]) : 0;
    Tie& t = select(static_cast<int32_t>(items[0][0]));
    for (int64_t c : items[1])
      if (c < 0 || c > 4294967295LL) err(EN_DOMAIN, 235, __LINE__);
    const std::vector<int64_t> comps = items[1];
    uint32_t count = static_cast<uint32_t>(comps.size());
    LocalRoots roots(2);
    if (count == 0) {
      begin_op(t, 1);
      access_check(t, pass, 1);
      end_op(t);
      set_result(pocket_alloc(ET_BOOLEAN, 1, 0), false);
      return 0;
    }
    Ref list = pocket_alloc(ET_NESTED, 1, count);
    std::memset(pocket_data_as<uint32_t>(list), 0, 4ull * count);
    roots.set(0, list);
    begin_op(t, 1);
    access_check(t, pass, 1);
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t off = index_get(t, component_position(t, comps[i]));
      if (!off) fail(FE_INDEX, 236, __LINE__);
      record_read(t, off, static_cast<int32_t>(comps[i]), words);
      array_from(words, roots.slot(1));
      pocket_data_as<uint32_t>(roots.get(0))[i] = roots.take(1);
    }
    end_op(t);
    Ref r = roots.take(0);
    slot_set(sys_slot(SLOT_RESULT), r);
    nested_to_simple(sys_slot(SLOT_RESULT));
    slot_release(sys_slot(SLOT_LEFT));
    return 0;
  }
  TieArgs a = tie_args(v, true, MSG_TIE_COMP, false);
  if (a.second < 0 || a.second > 4294967295LL) err(EN_DOMAIN, 235, __LINE__);
  Tie& t = select(a.tie);
  begin_op(t, 1);
  access_check(t, a.pass, 1);
  uint64_t off = index_get(t, component_position(t, a.second));
  if (!off) fail(FE_INDEX, 236, __LINE__);
  std::vector<uint32_t> words;
  record_read(t, off, static_cast<int32_t>(a.second), words);
  end_op(t);  // the lock goes before the array is rebuilt
  LocalRoots roots(1);
  array_from(words, roots.slot(0));
  slot_set(sys_slot(SLOT_RESULT), roots.take(0));
  return 0;
}

int quadfsize() {
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = select(a.tie);
  begin_op(t, 1);
  access_check(t, a.pass, -1);
  double v[4] = {static_cast<double>(t.h32(H_FIRST)), static_cast<double>(t.h32(H_NEXT)),
                 static_cast<double>(platform::fd_size64(t.fd)), 0};
  uint64_t lim = t.h64(H_SIZE_LIMIT);
  v[3] = lim == 0 ? 18446744073709551615.0 : static_cast<double>(lim);
  end_op(t);
  Ref p = pocket_alloc(ET_FLOAT64, 1, 4);
  for (int i = 0; i < 4; ++i) pocket_data_as<double>(p)[i] = v[i];
  set_result(p, false);
  return 0;
}

int quadfrdci() {
  TieArgs a = tie_args(right_arg(), true, MSG_TIE_COMP, false);
  if (a.second < 0 || a.second > 4294967295LL) err(EN_DOMAIN, 235, __LINE__);
  Tie& t = select(a.tie);
  begin_op(t, 1);
  access_check(t, a.pass, 512);
  uint64_t off = index_get(t, component_position(t, a.second));
  if (!off) fail(FE_INDEX, 236, __LINE__);
  RecordInfo ri = record_info(t, off);
  end_op(t);
  double ticks = std::floor(static_cast<double>(uint64_t{ri.seconds} * 1000000 + ri.micros) * 0.00006);
  Ref p = pocket_alloc(ET_FLOAT64, 1, 3);
  pocket_data_as<double>(p)[0] = static_cast<double>(ri.total);
  pocket_data_as<double>(p)[1] = ri.user;
  pocket_data_as<double>(p)[2] = ticks;
  set_result(p, false);
  return 0;
}

int quadfhold() {
  Ref v = right_arg();
  if (!is_array_value(v)) err(EN_DOMAIN, 269, __LINE__);
  if (pocket_rank(v) > 2) err(EN_RANK, 269, __LINE__);
  if (pocket_kind(v) != KIND_SIMPLE || is_char_etype(pocket_etype(v))) err(EN_DOMAIN, 269, __LINE__);
  uint32_t rows = 1, cols = pocket_count(v);
  if (pocket_rank(v) == 2) {
    rows = pocket_shape(v)[0];
    cols = pocket_shape(v)[1];
    if (rows < 1 || rows > 2) err(EN_LENGTH, 269, __LINE__);
  }
  std::vector<Tie*> ties;
  std::vector<int32_t> passes;
  for (uint32_t c = 0; c < cols; ++c) {
    double x;
    if (!number_at(v, c, x) || x != std::floor(x) || x < 1 || x > 2147483647) err(EN_DOMAIN, 189, __LINE__);
    ties.push_back(&select(static_cast<int32_t>(x)));
    double p = 0;
    if (rows == 2 && (!number_at(v, cols + c, p) || p != std::floor(p) || std::fabs(p) > 2147483647))
      err(EN_DOMAIN, 239, __LINE__);
    passes.push_back(static_cast<int32_t>(p));
  }
  hold_release_all();
  if (!ties.empty()) hold_acquire(ties, passes);
  pocket_ref(v);
  set_result(v, true);
  return 0;
}

int quadfstac() {
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = select(a.tie);
  Ref m = left_arg();
  if (!is_array_value(m) || pocket_kind(m) != KIND_SIMPLE || is_char_etype(pocket_etype(m)))
    err(EN_DOMAIN, 257, __LINE__);
  uint32_t r = pocket_rank(m);
  if (r < 1 || r > 2) err(EN_RANK, 257, __LINE__);
  uint32_t cols = r == 1 ? pocket_count(m) : pocket_shape(m)[1];
  uint32_t rows = r == 1 ? 1 : pocket_shape(m)[0];
  if (cols != 3) err(EN_LENGTH, 257, __LINE__);
  std::vector<uint32_t> body = {0, 0, rows, 3};
  for (uint32_t i = 0; i < rows * 3; ++i) {
    double x;
    if (!number_at(m, i, x) || x != std::floor(x) || std::fabs(x) > 2147483647) err(EN_DOMAIN, 257, __LINE__);
    body.push_back(static_cast<uint32_t>(static_cast<int32_t>(x)));
  }
  // The matrix travels as an int32 matrix in the serialised form.
  {
    uint32_t shape[2] = {rows, 3};
    LocalRoots roots(1);
    roots.set(0, array_alloc(ET_INT32, 2, shape));
    std::memcpy(pocket_data_as<int32_t>(roots.get(0)), body.data() + 4, 12ull * rows);
    body = body_of(roots.slot(0));
  }
  begin_op(t, 2);
  access_check(t, a.pass, 8192);
  uint64_t old = t.h64(H_ACCESS_MATRIX);
  uint64_t off = record_write(t, body, -1);
  t.set64(H_ACCESS_MATRIX, off);
  t.set32(H_ACCESS_SERIAL, t.h32(H_ACCESS_SERIAL) + 1);
  t.header_dirty = true;
  if (old) space_free(t, old, record_info(t, old).total);
  end_op(t);
  set_result(scalar_int(a.tie), true);
  return 0;
}

int quadfrdac() {
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = select(a.tie);
  begin_op(t, 1);
  access_check(t, a.pass, 4096);
  uint64_t am = t.h64(H_ACCESS_MATRIX);
  std::vector<uint32_t> words;
  if (am) record_read(t, am, -1, words);
  end_op(t);
  if (!am) {
    uint32_t shape[2] = {0, 3};
    set_result(array_alloc(ET_INT32, 2, shape), false);
    return 0;
  }
  LocalRoots roots(1);
  array_from(words, roots.slot(0));
  set_result(roots.take(0), false);
  return 0;
}

// The option words of ⎕FCHK, any case.
int fchk_options(Ref l) {
  static const char32_t* const words[5] = {U"FORCE", U"REPAIR", U"REBUILD", U"_MAP", U"CONCURRENT"};
  static const int flags[5] = {1, 2, 4 | 1, 8 | 1, 16};
  std::vector<std::u32string> items;
  if (!is_pocket_ref(l)) return 0;
  if (!is_array_value(l)) err(EN_DOMAIN, 247, __LINE__);
  if (pocket_kind(l) == KIND_NESTED) {
    if (pocket_rank(l) > 1) err(EN_RANK, 247, __LINE__);
    for (uint32_t i = 0; i < pocket_count(l); ++i) {
      Ref item = pocket_data_as<uint32_t>(l)[i];
      if (!is_simple_char(item)) err(EN_DOMAIN, 247, __LINE__);
      if (pocket_rank(item) > 1) err(EN_RANK, 247, __LINE__);
      if (!pocket_count(item)) err(EN_LENGTH, 247, __LINE__);
      items.push_back(pocket_chars(item));
    }
  } else {
    if (pocket_count(l) && !is_simple_char(l)) err(EN_DOMAIN, 247, __LINE__);
    if (pocket_rank(l) > 1) err(EN_RANK, 247, __LINE__);
    if (pocket_count(l)) items.push_back(pocket_chars(l));
  }
  int f = 0;
  for (std::u32string w : items) {
    for (char32_t& c : w)
      if (c >= U'a' && c <= U'z') c -= 32;
    int k = 0;
    while (k < 5 && w != words[k]) ++k;
    if (k == 5) err(EN_DOMAIN, 247, __LINE__);
    f |= flags[k];
  }
  if ((f & 16) && (f & (2 | 4 | 8))) err(EN_DOMAIN, 240, __LINE__);
  return f;
}

int quadfchk() {
  int opts = fchk_options(left_arg());
  std::u32string name = file_name(right_arg());
  int32_t n = tie_lowest_free();
  if (!n) err(FE_TIE_QUOTA, 191, __LINE__);
  // The body of a placeholder record: an empty vector.
  std::vector<uint32_t> placeholder;
  {
    LocalRoots roots(1);
    roots.set(0, pocket_alloc(ET_BOOLEAN, 1, 0));
    placeholder = body_of(roots.slot(0));
  }
  Tie& t = file_tie(name, n, (opts & 16) ? TM_CONCURRENT : TM_EXCLUSIVE, 0, false);
  std::vector<int64_t> out;
  bool map = opts & 8;
  try {
    if ((opts & (2 | 4)) && !t.C) fail(EN_DOMAIN, 241, __LINE__);
    bool skip = !(opts & 1) && (t.J == 3 || ((t.J == 1 || t.J == 2) && t.h32(H_JOURNAL_WORD) == 0));
    if (map) {
      out = file_map(t);
    } else if (opts & 4) {
      rebuild(t, placeholder);
      out = file_check(t, false, placeholder);
    } else if (!skip) {
      out = file_check(t, opts & 2, placeholder);
    }
  } catch (...) {
    tie_close(t);
    throw;
  }
  tie_close(t);
  if (map) {
    uint32_t shape[2] = {static_cast<uint32_t>(out.size() / 4), 4};
    Ref p = array_alloc(ET_FLOAT64, 2, shape);
    for (size_t i = 0; i < out.size(); ++i) pocket_data_as<double>(p)[i] = static_cast<double>(out[i]);
    set_result(p, false);
    return 0;
  }
  set_result(int_vector(out), false);
  return 0;
}

int quadflib() {
  Ref v = right_arg();
  if (!is_array_value(v) || (pocket_count(v) && !is_simple_char(v))) err(EN_DOMAIN, 234, __LINE__);
  if (pocket_rank(v) > 1) err(EN_RANK, 234, __LINE__);
  std::u32string dir = pocket_count(v) ? pocket_chars(v) : U"";
  if (dir.size() > 258) err(EN_LIMIT, 234, __LINE__);
  for (char32_t c : dir)
    if (c == 0) err(FE_NAME, 234, __LINE__);
  std::u32string prefix = dir;
  if (!prefix.empty() && prefix.back() != U'/') prefix += U'/';
  std::vector<std::u32string> found = component_files_in(dir.empty() ? U"." : dir);
  std::vector<std::u32string> names;
  for (const auto& f : found) {
    std::u32string p = prefix + f;
    if (p.size() > 4) {
      std::u32string tail = p.substr(p.size() - 4);
      for (char32_t& c : tail)
        if (c >= U'a' && c <= U'z') c -= 32;
      if (tail == U".TCF") p.resize(p.size() - 4);
    }
    names.push_back(p);
  }
  set_result(name_matrix(names), false);
  return 0;
}

Ref quadfnums() {
  std::vector<int64_t> v;
  for (Tie* t : ties_in_use())
    if (t->number > 0) v.push_back(t->number);
  Ref p = int_vector(v);
  pocket_squeeze(p);
  return p;
}

Ref quadfnames() {
  std::vector<std::u32string> names;
  for (Tie* t : ties_in_use())
    if (t->number > 0) names.push_back(shown_name(t->name));
  return name_matrix(names);
}

Ref quadfavail() { return scalar_int(1); }

// The default-property I-beams.
int64_t ibeam_one_int(int msgno, int line) {
  Ref v = right_arg();
  std::vector<int64_t> it = int_items(v, msgno, line);
  if (it.size() != 1) err(EN_LENGTH, msgno, line);
  return it[0];
}

void ibeam_result(int64_t v) { set_result(int_vector({v}), false); }

void ibeam_3002(bool) {
  int64_t x = ibeam_one_int(186, __LINE__);
  if (x < 0 || x > 1) err(EN_DOMAIN, 186, __LINE__);
  bool prev = g_verify_checksums;
  g_verify_checksums = x != 0;
  ibeam_result(prev);
}

void set_default(int which, int64_t x, int msgno) {
  Props p;
  format_decode(g_default_format, &p);
  int prev = which == 0 ? 64 : which == 1 ? p.C : p.J;
  if (which == 0) {
    if (x != 64) err(EN_DOMAIN, 248, __LINE__);
  } else if (x < 0 || x > (which == 1 ? 1 : 3)) {
    err(EN_DOMAIN, msgno, __LINE__);
  } else {
    (which == 1 ? p.C : p.J) = static_cast<int>(x);
    int code = format_encode(p);
    if (code < 0) err(EN_DOMAIN, 250, __LINE__);
    g_default_format = code;
  }
  ibeam_result(prev);
}
void ibeam_3003(bool) { set_default(0, ibeam_one_int(248, __LINE__), 248); }
void ibeam_3004(bool) { set_default(1, ibeam_one_int(251, __LINE__), 251); }
void ibeam_3005(bool) { set_default(2, ibeam_one_int(249, __LINE__), 249); }
void ibeam_3006(bool) {
  Props p;
  format_decode(g_default_format, &p);
  set_result(int_vector({64, p.C, p.J}), false);
}

int quadfprops() {
  TieArgs a = tie_args(right_arg(), false, MSG_TIE_PASS, false);
  Tie& t = select(a.tie);
  Ref l = left_arg();
  if (!is_simple_char(l)) err(EN_NONCE, 0, __LINE__);  // setting properties comes later
  if (pocket_rank(l) > 1) err(EN_RANK, 263, __LINE__);
  std::u32string q = pocket_chars(l);
  begin_op(t, 1);
  access_check(t, a.pass, 1);
  Props p;
  format_decode(t.header[H_FORMAT], &p);
  std::vector<int64_t> out;
  for (char32_t c : q) {
    switch (c) {
      case U'B': out.push_back(p.B); break;
      case U'C': out.push_back(p.C); break;
      case U'E': out.push_back(0); break;
      case U'J': out.push_back(p.J); break;
      case U'S': out.push_back(64); break;
      case U'U': out.push_back((t.header[H_ARCH] & 4) ? 1 : 0); break;
      case U'Z': out.push_back(t.h32(H_FILE_FLAGS) & 1); break;
      default: fail(EN_DOMAIN, 264, __LINE__);
    }
  }
  end_op(t);
  set_result(int_vector(out), false);
  return 0;
}

}  // namespace

void component_files_install() {
  sysfn_install(u"FCREATE", nullptr, quadfcreate);
  sysfn_install(u"FTIE", nullptr, quadftie);
  sysfn_install(u"FSTIE", nullptr, quadfstie);
  sysfn_install(u"FUNTIE", quadfuntie, nullptr);
  sysfn_install(u"FAPPEND", nullptr, quadfappend);
  sysfn_install(u"FREPLACE", nullptr, quadfreplace);
  sysfn_install(u"FDROP", quadfdrop, nullptr);
  sysfn_install(u"FREAD", quadfread, nullptr);
  sysfn_install(u"FSIZE", quadfsize, nullptr);
  sysfn_install(u"FRDCI", quadfrdci, nullptr);
  sysfn_install(u"FHOLD", quadfhold, nullptr);
  sysfn_install(u"FSTAC", nullptr, quadfstac);
  sysfn_install(u"FRDAC", quadfrdac, nullptr);
  sysfn_install(u"FCHK", quadfchk, quadfchk);
  sysfn_install(u"FLIB", quadflib, nullptr);
  sysfn_install(u"FPROPS", nullptr, quadfprops);
  g_niladic_owners[31] = quadfavail;
  g_niladic_owners[32] = quadfnames;
  g_niladic_owners[33] = quadfnums;
  component_files_event_install();
  ibeam_register(3002, ibeam_3002, IBEAM_MONADIC);
  ibeam_register(3003, ibeam_3003, IBEAM_MONADIC);
  ibeam_register(3004, ibeam_3004, IBEAM_MONADIC);
  ibeam_register(3005, ibeam_3005, IBEAM_MONADIC);
  ibeam_register(3006, ibeam_3006, IBEAM_MONADIC);
}

}  // namespace tv
