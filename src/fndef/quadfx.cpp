// ⎕FX, ⎕NR, ⎕CR, ⎕VR and ⎕AT: functions from text and back.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/chain.h"
#include "engine/dfn.h"
#include "base/error.h"
#include "engine/fnlines.h"
#include "engine/ns.h"
#include "engine/state.h"
#include "fndef/compile.h"
#include "fndef/deffn.h"
#include "fndef/fntext.h"
#include "format/fnvalue.h"
#include "engine/aplmon.h"
#include "ops/fnvalue.h"
#include "platform/localtime.h"
#include "base/output.h"
#include "struct/assign.h"
#include "sysfn/dispatch.h"
#include "sysfn/ibeam.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/texts.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv {

namespace {

// Reads the slot anew at each call. Loops over a nested argument call it per item instead of
// keeping an address, because blocks may move.
inline Ref right_value() { return slot_pocket(sys_slot(SLOT_RIGHT)); }

// True for simple arrays of the four character types. Rank is not looked at, so a caller that
// needs a scalar or vector tests it separately.
bool is_char_array(Ref v) {
  if (!is_pocket_ref(v) || tw_kind(type_word(v)) != KIND_SIMPLE) return false;
  uint32_t e = pocket_etype(v);
  return e == ET_CHAR8 || e == ET_WCHAR8 || e == ET_WCHAR16 || e == ET_WCHAR32;
}

// The characters of a simple character array, in ravel order.
void set_result(Ref v) {
  // The value goes into the slot first and is squeezed after. A result that is not simple, such as
  // a nested one, skips the squeeze.
  slot_set(sys_slot(SLOT_RESULT), v);
  if (tw_kind(type_word(v)) == KIND_SIMPLE) pocket_squeeze(v);
}

// The ∇ form: "∇header⏎[1] line⏎...⏎∇". Returns false with *bad at the
// line whose number prefix does not match.
bool nabla_form(const std::u32string& text, std::vector<std::u32string>& lines, uint32_t* bad) {
  // Each CR, LF or 0x85 ends a line by itself. The vector starts with one empty line, so raw[0]
  // and raw.back() exist even for empty text.
  std::vector<std::u32string> raw(1);
  for (char32_t c : text) {
    if (c == 13 || c == 0x85 || c == 10)
      raw.emplace_back();
    else
      raw.back() += c;
  }
  size_t first = raw[0].find_first_not_of(U' ');
  *bad = 0;
  if (first == std::u32string::npos || raw[0][first] != U'∇') return false;
  std::u32string last = raw.back();
  size_t lf = last.find_first_not_of(U' ');
  // At least two lines are needed, and the last must be ∇ with nothing but blanks before it. These
  // failures leave *bad at 0, the header line.
  if (raw.size() < 2 || lf == std::u32string::npos || last.substr(lf) != U"∇") return false;
  lines.push_back(raw[0].substr(first + 1));
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    std::u32string want = U"[" + std::u32string() ;
    for (char c : std::to_string(i)) want += static_cast<char32_t>(c);
    want += U"]";
    const std::u32string& l = raw[i];
    if (l.compare(0, want.size(), want) != 0) {
      *bad = static_cast<uint32_t>(i);
      return false;
    }
    // Blanks are dropped up to column 6, the width of the number field, and deeper indentation is
    // kept: "[1]" followed by five blanks and x gives two blanks and x.
    size_t k = want.size();
    while (k < l.size() && k < 6 && l[k] == U' ') ++k;
    lines.push_back(l.substr(k));
  }
  return true;
}

}  // namespace

// The steps run in a fixed order: build the function, let the hook accept it, bind it to its name,
// then compile it. A failure at any of the first three returns false before compiling. The root
// keeps the function alive throughout, and name may be null when the caller does not want it.
bool fx_lines(const std::vector<std::u32string>& lines, uint32_t* bad, std::u32string* name) {
  LocalRoots keep(1);
  keep.set(0, fix_lines(lines, bad, keep_own_indent()));
  if (!keep.get(0)) return false;
  // The hook receives the root's slot, not the value, so the code after it reads keep.get(0) again
  // instead of using an earlier copy.
  if (g_fx_member_hook && !g_fx_member_hook(keep.slot(0), lines, bad)) return false;
  if (!deffn_bind(keep.get(0))) {
    *bad = 0;
    return false;
  }
  compile_on_fix(keep.get(0));
  Ref fn = keep.get(0);
  if (name) *name = is_dfn_record(fn) ? pocket_chars(W(fn, DFR_NAME)) : deffn_name(fn);
  return true;
}

namespace {

// Turns each accepted form of argument into lines and hands them to fx_lines. A wrong kind or rank
// of argument signals; a definition that cannot be fixed gives a number as its result.
int quadfx() {
  AplmonItemScope timing(APLMON_ITEM_QUADFX, g_eng.aplmon);
  Ref v = right_value();
  uint32_t t = type_word(v);
  std::vector<std::u32string> lines;
  uint32_t bad = 0;
  bool ok = true;
  if (tw_kind(t) == KIND_DEFFN) TV_SIGNAL(EN_NONCE, 0, "iofun", 1);
  if (tw_kind(t) == KIND_NESTED) {
    if (tw_rank(t) != 1) TV_SIGNAL(EN_RANK, 0, "iofun", 2);
    uint32_t n = pocket_count(v);
    for (uint32_t i = 0; i < n && ok; ++i) {
      Ref it = W(pocket_data(right_value()), i);
      // The first item that is not a character scalar or vector ends the loop, and its index is
      // reported like a bad line.
      if (!is_char_array(it) || pocket_rank(it) > 1) {
        bad = i;
        ok = false;
      } else {
        lines.push_back(pocket_chars(it));
      }
    }
  } else if (is_char_array(v)) {
    uint32_t rank = tw_rank(t);
    std::u32string s = pocket_chars(v);
    if (rank >= 3) TV_SIGNAL(EN_RANK, 0, "iofun", 3);
    if (rank == 2) {
      uint32_t rows = pocket_shape(v)[0], cols = pocket_shape(v)[1];
      // The product is formed in size_t so that a large matrix does not overflow 32 bits. Rows
      // keep their trailing blanks.
      for (uint32_t i = 0; i < rows; ++i) lines.push_back(s.substr(size_t(i) * cols, cols));
    } else if (s.find_first_of(U"\r\u0085\n") != std::u32string::npos) {
      ok = nabla_form(s, lines, &bad);
    } else {
      // A vector without line breaks is taken as a list of one-character lines: 'abc' gives the
      // header a and the lines b and c.
      for (char32_t c : s) lines.push_back(std::u32string(1, c));
    }
  } else {
    TV_SIGNAL(EN_DOMAIN, 0, "iofun", 4);
  }
  std::u32string name;
  if (ok) ok = fx_lines(lines, &bad, &name);
  if (!ok) {
    // The line index counts from 0 and is shifted by the index origin, so a bad header gives 1
    // when the origin is 1. A numeric result in place of a name is how the caller sees the
    // failure.
    set_result(scalar_int(quad_io() + static_cast<int32_t>(bad)));
    return 0;
  }
  set_result(chars_pocket(name));
  return 0;
}

// What an argument of ⎕NR, ⎕CR and ⎕VR names (borrowed): a defined
// function or operator, a dfn, another function value, or 0. A name may be
// dotted; a function qualified by its namespace, and an operator waiting for
// its operands, stand for the function or operator itself.
Ref function_arg() {
  Ref v = right_value();
  // A function passed as a value is returned at once; what follows is for names and for function
  // values that wrap a dfn.
  if (tw_kind(type_word(v)) == KIND_DEFFN) return v;
  if (Ref d = value_dfn(v)) return d;
  if (!is_char_array(v)) TV_SIGNAL(EN_DOMAIN, 34, "aplfun", 894);
  if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "aplfun", 900);
  std::u32string s = pocket_chars(v);
  size_t a = s.find_first_not_of(U' '), b = s.find_last_not_of(U' ');
  // A blank or empty name means no function. The callers turn 0 into an empty result and do not
  // signal.
  if (a == std::u32string::npos) return 0;
  s = s.substr(a, b - a + 1);
  Ref sym;
  if (s.find(U'.') != std::u32string::npos) {
    bool valid = false;
    sym = ns_lookup_path(std::u16string(s.begin(), s.end()), &valid);
  } else {
    sym = symtab_lookup(s.data(), static_cast<uint32_t>(s.size()), 4, symbol_find_only, 0);
  }
  // Names of variables and unused names give 0 in the same way as unknown ones.
  if (!sym || (name_class(sym) != NC_FUNCTION && name_class(sym) != NC_OPERATOR)) return 0;
  Ref fn = W(sym, 5);
  // Peels one wrapper per pass, either a namespace qualification or an operator with both operand
  // words empty. The limit of 256 ends the loop even if the wrappers form a ring.
  for (int hops = 0; hops < 256 && is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_FUNCTION; ++hops) {
    if (W(fn, 4) == FC_QUALIFIED && W(fn, 3)) {
      fn = W(fn, 3);
    } else if (!W(fn, 3) && !W(fn, 5) && !is_operator_array(W(fn, 4)) && is_pocket_ref(operator_itself(W(fn, 4))) &&
               tw_kind(type_word(operator_itself(W(fn, 4)))) == KIND_DEFFN) {
      fn = operator_itself(W(fn, 4));
    } else {
      break;
    }
  }
  // Asked again after the peeling, since the wrapper may have hidden a dfn.
  if (Ref d = value_dfn(fn)) return d;
  if (!is_pocket_ref(fn)) return 0;
  if (tw_kind(type_word(fn)) == KIND_FUNCTION) return fn;
  if (tw_kind(type_word(fn)) != KIND_DEFFN) return 0;
  // Locked against display.
  if ((type_word(fn) & 0x100000) && !(type_word(fn) & 0x1000000)) return 0;
  return fn;
}

// A function value other than a defined function or dfn is listed as the
// display shows it: its text is the result. False for anything else.
bool listed_as_shown(Ref fn) {
  // Callers run this before testing fn for 0, so it must give false for 0 as well. When it gives
  // true the result is already set.
  if (!is_pocket_ref(fn) || is_dfn_record(fn) || tw_kind(type_word(fn)) != KIND_FUNCTION) return false;
  set_result(value_text_array(fn));
  return true;
}

std::vector<std::u32string> fn_lines(Ref fn) { return is_dfn_record(fn) ? dfn_lines(fn) : deffn_lines(fn); }

int quadcr() {
  Ref fn = function_arg();
  if (listed_as_shown(fn)) return 0;
  std::vector<std::u32string> lines;
  // Without a function there are no lines, and the matrix below comes out 0 by 0.
  if (fn) lines = fn_lines(fn);
  size_t cols = 0;
  for (auto& l : lines) cols = std::max(cols, l.size());
  // The element type must stay ET_WCHAR32 because the loop writes through a char32_t pointer.
  // Short lines are filled with blanks: lines of 5 and 3 characters give a 2 by 5 matrix.
  Ref m = matrix_alloc(ET_WCHAR32, static_cast<uint32_t>(lines.size()), static_cast<uint32_t>(cols));
  char32_t* d = pocket_data_as<char32_t>(m);
  for (size_t i = 0; i < lines.size(); ++i)
    for (size_t j = 0; j < cols; ++j) d[i * cols + j] = j < lines[i].size() ? lines[i][j] : U' ';
  set_result(m);
  return 0;
}

// The lines of the function named by the right argument; false, with an
// empty character vector as the result, when it names none.
bool named_fn_lines(std::vector<std::u32string>& lines) {
  Ref fn = function_arg();
  // False here means that the result is set already, so quadnr and quadvr return at once on false
  // and must not set another.
  if (listed_as_shown(fn)) return false;
  if (fn) lines = fn_lines(fn);
  if (lines.empty()) {
    Ref e = shared_empty_char();
    // The empty vector is shared, so it gains a reference for the result slot that is about to
    // hold it.
    pocket_ref(e);
    set_result(e);
    return false;
  }
  return true;
}

int quadnr() {
  AplmonItemScope timing(APLMON_ITEM_QUADNR, g_eng.aplmon);
  std::vector<std::u32string> lines;
  if (!named_fn_lines(lines)) return 0;
  // One item per line, the nested form that quadfx takes back as its argument.
  slot_set(sys_slot(SLOT_RESULT), texts_pocket(lines));
  return 0;
}

int quadvr() {
  std::vector<std::u32string> lines;
  if (!named_fn_lines(lines)) return 0;
  set_result(chars_pocket(fn_listing(lines)));
  return 0;
}

// ⎕AT: the names of the argument, one per row of a matrix, per item of a
// nested vector, or one for a simple vector (*single set).
std::vector<std::u32string> at_names(bool* single) {
  Ref v = right_value();
  uint32_t t = type_word(v);
  std::vector<std::u32string> names;
  *single = false;
  // Names are trimmed at both ends. An all-blank one becomes empty but keeps its place, so rows of
  // the result still match rows of the argument.
  auto trimmed = [](std::u32string s) {
    size_t a = s.find_first_not_of(U' '), b = s.find_last_not_of(U' ');
    return a == std::u32string::npos ? std::u32string() : s.substr(a, b - a + 1);
  };
  if (tw_kind(t) == KIND_NESTED) {
    if (tw_rank(t) > 1) TV_SIGNAL(EN_RANK, 0, "iofun", 20);
    for (uint32_t i = 0; i < pocket_count(v); ++i) {
      Ref it = W(pocket_data(right_value()), i);
      // Unlike ⎕FX, a wrong item here signals an error.
      if (!is_char_array(it)) TV_SIGNAL(EN_DOMAIN, 0, "iofun", 21);
      if (pocket_rank(it) > 1) TV_SIGNAL(EN_RANK, 0, "iofun", 22);
      names.push_back(trimmed(pocket_chars(it)));
    }
    return names;
  }
  if (!is_char_array(v)) TV_SIGNAL(EN_DOMAIN, 0, "iofun", 23);
  uint32_t rank = tw_rank(t);
  if (rank > 2) TV_SIGNAL(EN_RANK, 0, "iofun", 24);
  std::u32string s = pocket_chars(v);
  // A simple scalar or vector is one name, however many blanks it holds inside. This is the one
  // case that sets *single.
  if (rank < 2) {
    *single = true;
    names.push_back(trimmed(s));
    return names;
  }
  uint32_t rows = pocket_shape(v)[0], cols = pocket_shape(v)[1];
  for (uint32_t i = 0; i < rows; ++i) names.push_back(trimmed(s.substr(size_t(i) * cols, cols)));
  return names;
}

// The first item of a simple array as an integer; 0 when it is not one.
int64_t first_integer(Ref v) {
  // The array must have at least one item, because item 0 is read without a test.
  switch (pocket_etype(v)) {
    // Booleans are packed eight to a byte with the first item in the top bit, so a byte 0x80 gives
    // 1.
    case ET_BOOLEAN: return pocket_data_as<uint8_t>(v)[0] >> 7;
    case ET_INT8: return pocket_data_as<int8_t>(v)[0];
    case ET_INT16: return pocket_data_as<int16_t>(v)[0];
    case ET_INT32: return pocket_data_as<int32_t>(v)[0];
    case ET_FLOAT64: {
      double d = pocket_data_as<double>(v)[0];
      // A fraction gives 0, so 1.5 on the left of ⎕AT becomes 0 and fails the range test there.
      return d == static_cast<double>(static_cast<int64_t>(d)) ? static_cast<int64_t>(d) : 0;
    }
    default: return 0;
  }
}

// What ⎕AT reads of one name.
struct Attributes {
  // Result, arguments and operands in that order: result 1, or -1 when shy; arguments 0, 1, 2, or
  // -2 for an optional left; operands 0, 1 or 2.
  int8_t syntax[3] = {0, 0, 0};
  // Year to second fill six items. The seventh stays 0, since stamps hold whole seconds.
  int16_t time[7] = {0, 0, 0, 0, 0, 0, 0};
  int8_t lock = 0;
  int8_t attrs[4] = {0, 0, 0, 0};
  double size = 0;
  std::u32string author;
};

Attributes attributes_of(const std::u32string& name) {
  // Starts with zeros and fills in what the name's value offers, so each early return yields a
  // complete answer and an unknown name yields all zeros.
  Attributes a;
  Ref sym = name.empty() ? 0 : symtab_lookup(name.data(), static_cast<uint32_t>(name.size()), 4, symbol_find_only, 0);
  if (!sym) return a;
  uint32_t cls = name_class(sym);
  Ref v = W(sym, 5);
  if (!is_pocket_ref(v)) return a;
  if (cls == NC_VARIABLE) {
    a.syntax[0] = 1;
    // A word is 4 bytes, so this is the size in bytes of the value's own block.
    a.size = 4.0 * block_words(v);
    return a;
  }
  if (cls != NC_FUNCTION && cls != NC_OPERATOR) return a;
  a.size = 4.0 * block_words(v);
  if (Ref d = value_dfn(v)) {
    // A dfn takes an optional left argument and gives a result, as
    // header flags 0x63D say (0x80 more for an operator, 0x180 for a
    // dyadic one); it cannot be locked.
    uint32_t role = dfn_role(d);
    a.syntax[0] = 1;
    a.syntax[1] = -2;
    a.syntax[2] = role == 5 ? 2 : role == 4 ? 1 : 0;
    // A dfn keeps its time as a scalar value, which may be an integer or a float, hence
    // first_integer; a defined function keeps the seconds directly in a word. Without a stored
    // time the zeros stay.
    Ref time = W(d, DFR_FIX_TIME);
    if (is_pocket_ref(time)) {
      int parts[6];
      platform::local_time_parts(static_cast<uint32_t>(first_integer(time)), parts);
      for (int i = 0; i < 6; ++i) a.time[i] = static_cast<int16_t>(parts[i]);
    }
    Ref au = W(d, DFR_AUTHOR);
    if (is_pocket_ref(au) && is_char_array(au)) a.author = pocket_chars(au);
    return a;
  }
  uint32_t t = type_word(v);
  if (tw_kind(t) != KIND_DEFFN) {
    // A primitive or derived function value.
    if (tw_kind(t) == KIND_FUNCTION) a.attrs[1] = a.attrs[2] = 1;
    return a;
  }
  uint32_t flags = deffn_flags(v);
  // The order of the tests decides: shy wins over a plain result, and on the next line an optional
  // left argument wins over the left and right flags.
  a.syntax[0] = flags & HDR_SHY ? -1 : flags & HDR_RESULT ? 1 : 0;
  a.syntax[1] = flags & HDR_OPT_LEFT ? -2 : flags & HDR_LEFT ? 2 : flags & HDR_RIGHT ? 1 : 0;
  a.syntax[2] = flags & HDR_DYADIC_OP ? 2 : flags & HDR_OPERATOR ? 1 : 0;
  bool locked = t & 0x100000;
  // Bits 24 and 25 are permissions, so flipping them gives what is locked: 00 becomes 3, 01
  // becomes 2 and 11 becomes 0. An unlocked function gives 0 whatever those bits hold.
  a.lock = locked ? static_cast<int8_t>(((t >> 24) & 3) ^ 3) : 0;
  a.attrs[0] = a.lock & 1;
  a.attrs[1] = (a.lock >> 1) & 1;
  // Bit 1 of the lock set means no display, and then the author stays empty too.
  if (locked && (a.lock & 1)) return a;  // no display: no fix time either
  int parts[6];
  platform::local_time_parts(W(v, DF_TIME), parts);
  for (int i = 0; i < 6; ++i) a.time[i] = static_cast<int16_t>(parts[i]);
  Ref au = W(v, DF_AUTHOR);
  if (is_pocket_ref(au) && is_char_array(au)) a.author = pocket_chars(au);
  return a;
}

// T must be the C++ type of the given element type, as the number of bytes copied comes from
// sizeof(T).
template <class T>
Ref small_vector(uint32_t type, const T* items, uint32_t n) {
  Ref r = pocket_alloc(type, 1, n);
  std::memcpy(pocket_data_as<T>(r), items, sizeof(T) * n);
  return r;
}

int quadat() {
  bool single;
  std::vector<std::u32string> names = at_names(&single);
  uint32_t n = static_cast<uint32_t>(names.size());
  LocalRoots r(1);
  // One name gives a 4-item vector, several give a row each. The result is rooted because every
  // item stored in it needs an allocation.
  r.set(0, single ? pocket_alloc(ET_NESTED, 1, 4) : matrix_alloc(ET_NESTED, n, 4));
  // All items are zeroed before the first one is allocated, so the block holds no stray words
  // while allocations run.
  for (uint32_t i = 0; i < 4 * n; ++i) W(pocket_data(r.get(0)), i) = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Attributes a = attributes_of(names[i]);
    Ref items[4] = {small_vector<int8_t>(ET_INT8, a.syntax, 3), 0, 0, 0};
    // Item k of name i is word 4×i+k. The result's address is fetched again for each store because
    // an allocation may have moved it.
    W(pocket_data(r.get(0)), 4 * i) = items[0];
    W(pocket_data(r.get(0)), 4 * i + 1) = small_vector<int16_t>(ET_INT16, a.time, 7);
    W(pocket_data(r.get(0)), 4 * i + 2) = scalar_int(a.lock);
    Ref au = chars_pocket(a.author);
    pocket_squeeze(au);
    W(pocket_data(r.get(0)), 4 * i + 3) = au;
  }
  slot_set(sys_slot(SLOT_RESULT), r.take(0));
  return 0;
}

int quadat_dyadic() {
  Ref l = slot_pocket(sys_slot(SLOT_LEFT));
  if (!kind_is_array(tw_kind(type_word(l))) || tw_kind(type_word(l)) != KIND_SIMPLE)
    TV_SIGNAL(EN_DOMAIN, 0, "iofun", 30);
  // The count is tested before first_integer, which needs an item to read.
  if (pocket_count(l) != 1) TV_SIGNAL(EN_LENGTH, 0, "iofun", 31);
  int64_t which = first_integer(l);
  if (which < 1 || which > 4) TV_SIGNAL(EN_DOMAIN, 0, "iofun", 32);
  bool single;
  std::vector<std::u32string> names = at_names(&single);
  uint32_t n = static_cast<uint32_t>(names.size());
  // Both tables are indexed by the left argument, 1 to 4, so entry 0 is filler. They must agree
  // with the copies in the switch: case 2 copies 7 two-byte items, which is 14 bytes.
  static const uint32_t cols_of[5] = {0, 3, 7, 4, 2};
  static const uint32_t type_of[5] = {0, ET_INT8, ET_INT16, ET_INT8, ET_FLOAT64};
  uint32_t cols = cols_of[which];
  Ref m = matrix_alloc(type_of[which], n, cols);
  for (uint32_t i = 0; i < n; ++i) {
    Attributes a = attributes_of(names[i]);
    switch (which) {
      case 1: std::memcpy(pocket_data_as<int8_t>(m) + 3 * i, a.syntax, 3); break;
      case 2: std::memcpy(pocket_data_as<int16_t>(m) + 7 * i, a.time, 14); break;
      case 3: std::memcpy(pocket_data_as<int8_t>(m) + 4 * i, a.attrs, 4); break;
      // Both columns of the size matrix receive the same number.
      default: pocket_data_as<double>(m)[2 * i] = pocket_data_as<double>(m)[2 * i + 1] = a.size; break;
    }
  }
  set_result(m);
  return 0;
}

// I-beam 1159: fix stamps (the time and author of ⎕AT's items 2 and 4) set
// on the named defined functions and dfns. The left argument holds one row
// of ⎕AT's form per name: a 4-item vector for one name, a 4-column matrix
// for several.
void fix_stamp_set(bool dyadic) {
  if (!dyadic) TV_SIGNAL(EN_SYNTAX, 23, "iofun", 40);
  bool single;
  std::vector<std::u32string> names = at_names(&single);
  uint32_t n = static_cast<uint32_t>(names.size());
  Ref l = slot_pocket(sys_slot(SLOT_LEFT));
  uint32_t lt = type_word(l);
  if (!kind_is_array(tw_kind(lt)) || tw_kind(lt) != KIND_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "iofun", 41);
  // The form of the left argument must match the number of names: a vector of 4 goes with exactly
  // one name, a matrix needs one row for each.
  if (tw_rank(lt) == 1) {
    if (pocket_count(l) != 4 || n != 1) TV_SIGNAL(EN_LENGTH, 0, "iofun", 42);
  } else if (tw_rank(lt) == 2) {
    if (pocket_shape(l)[1] != 4 || pocket_shape(l)[0] != n) TV_SIGNAL(EN_LENGTH, 0, "iofun", 43);
  } else {
    TV_SIGNAL(EN_RANK, 0, "iofun", 44);
  }
  // Every stamp is checked before any is set.
  struct Stamp {
    Ref target = 0;  // the function or dfn record, 0 to pass over
    bool dfn = false;
    uint32_t seconds = 0;
  };
  std::vector<Stamp> stamps(n);
  // Names that are no defined function or dfn keep 0 here, and their rows on the left are passed
  // over unchecked.
  std::vector<int8_t> done(n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    Ref sym = names[i].empty() ? 0 : symtab_lookup(names[i].data(), static_cast<uint32_t>(names[i].size()), 4, symbol_find_only, 0);
    if (!sym || (name_class(sym) != NC_FUNCTION && name_class(sym) != NC_OPERATOR)) continue;
    Ref v = W(sym, 5);
    if (!is_pocket_ref(v)) continue;
    Ref d = value_dfn(v);
    if (!d && tw_kind(type_word(v)) != KIND_DEFFN) continue;
    // Set before the checks and before the lock test, so a 1 in the result means the name was a
    // function to stamp, even when its lock kept the old stamp.
    done[i] = 1;
    // Rows are found by byte offset: 4 items of 4 bytes make 16, so the third name's row starts at
    // 32. Items 1 and 3, the time and the author, are read and the other two ignored.
    Ref row = pocket_data(slot_pocket(sys_slot(SLOT_LEFT))) + 16 * i;
    Ref ts = W(row, 1), au = W(row, 3);
    if (!is_pocket_ref(ts) || !kind_is_array(pocket_kind(ts)) || pocket_kind(ts) != KIND_SIMPLE ||
        !(kElementTypes[pocket_etype(ts)].flags & ETF_NUMERIC))
      TV_SIGNAL(EN_DOMAIN, 0, "iofun", 45);
    if (pocket_rank(ts) != 1) TV_SIGNAL(EN_RANK, 0, "iofun", 46);
    if (pocket_count(ts) != 7) TV_SIGNAL(EN_LENGTH, 0, "iofun", 47);
    int parts[7];
    for (uint32_t k = 0; k < 7; ++k) {
      double x = 0;
      // The bound of a million keeps the conversion to int in range; the exact limits of each part
      // are tested below.
      if (!number_at(ts, k, x) || x != std::floor(x) || std::fabs(x) > 1e6) TV_SIGNAL(EN_DOMAIN, 0, "iofun", 48);
      parts[k] = static_cast<int>(x);
    }
    static const int days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int y = parts[0], mo = parts[1], dd = parts[2];
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The table allows 29 days in February and the leap test then refuses 2023 2 29. The seventh
    // part must be 0 because a stamp has no room for less than a second.
    if (y < 1970 || mo < 1 || mo > 12 || dd < 1 || dd > days[mo - 1] || (mo == 2 && dd == 29 && !leap) ||
        parts[3] < 0 || parts[3] > 23 || parts[4] < 0 || parts[4] > 59 || parts[5] < 0 || parts[5] > 59 || parts[6] != 0)
      TV_SIGNAL(EN_DOMAIN, 0, "iofun", 49);
    int64_t secs = platform::local_time_seconds(parts);
    // The seconds are stored in 32 unsigned bits, so a time that converts to 0, less, or more than
    // that is refused.
    if (secs <= 0 || secs > 0xFFFFFFFFll) TV_SIGNAL(EN_DOMAIN, 0, "iofun", 50);
    if (!is_pocket_ref(au) || !is_char_array(au)) TV_SIGNAL(EN_DOMAIN, 0, "iofun", 51);
    if (pocket_rank(au) > 1) TV_SIGNAL(EN_RANK, 0, "iofun", 52);
    if (pocket_count(au) == 0) TV_SIGNAL(EN_LENGTH, 0, "iofun", 53);
    // A function locked against display keeps its stamps.
    if (!d && (type_word(v) & 0x100000) && !((type_word(v) >> 24) & 1)) continue;
    stamps[i] = {d ? d : v, d != 0, static_cast<uint32_t>(secs)};
  }
  // Stored name by name: each author is re-read from the argument after the
  // allocations of the one before (blocks may move).
  for (uint32_t i = 0; i < n; ++i) {
    if (!stamps[i].target) continue;
    LocalRoots r(2);
    // The name is looked up again instead of using stamps[i].target, whose address may be out of
    // date after earlier allocations. The stored target serves just as a mark that there is
    // something to set.
    Ref sym = symtab_lookup(names[i].data(), static_cast<uint32_t>(names[i].size()), 4, symbol_find_only, 0);
    Ref v = W(sym, 5);
    Ref target = stamps[i].dfn ? value_dfn(v) : v;
    r.hold(0, target);
    Ref au = W(pocket_data(slot_pocket(sys_slot(SLOT_LEFT))) + 16 * i, 3);
    r.set(1, chars_pocket(pocket_chars(au)));
    pocket_squeeze(r.get(1));
    uint32_t secs = stamps[i].seconds;
    // Seconds up to 2147483647 fit an integer scalar; larger ones become a float, which
    // first_integer reads back exactly. The new scalar is held in no root, so no allocation may
    // come between here and its store.
    Ref time = !stamps[i].dfn ? 0
               : secs <= 0x7FFFFFFFu ? scalar_int(static_cast<int32_t>(secs))
                                     : scalar_float(static_cast<double>(secs));
    // Fetched from the root once more, as making the author and time may have moved the target.
    target = r.get(0);
    uint32_t author_word = stamps[i].dfn ? static_cast<uint32_t>(DFR_AUTHOR) : static_cast<uint32_t>(DF_AUTHOR);
    // The old author is released before its word is overwritten, and take then passes the new one
    // from the root to the record.
    release_word(target + 4 * author_word);
    W(target, author_word) = r.take(1);
    if (stamps[i].dfn) {
      release_word(target + 4 * DFR_FIX_TIME);
      W(target, DFR_FIX_TIME) = time;
    } else {
      // A defined function's time is a plain number in the block, so there is no old value to
      // release.
      W(target, DF_TIME) = stamps[i].seconds;
    }
  }
  Ref z = pocket_alloc(ET_INT8, 1, n);
  for (uint32_t i = 0; i < n; ++i) pocket_data_as<int8_t>(z)[i] = done[i];
  set_result(z);
}

}  // namespace

// A null handler marks the functions that have no dyadic form here; ⎕AT alone installs both.
[[gnu::cold]] void fndef_install() {
  fnlines_install();
  sysfn_install(u"FX", quadfx, nullptr);
  sysfn_install(u"CR", quadcr, nullptr);
  sysfn_install(u"NR", quadnr, nullptr);
  sysfn_install(u"VR", quadvr, nullptr);
  sysfn_install(u"AT", quadat, quadat_dyadic);
  ibeam_register(1159, fix_stamp_set, IBEAM_DYADIC);
}

}  // namespace tv
