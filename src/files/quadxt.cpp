// ⎕XT: binds a variable name to a file that holds its value (an external
// variable), and tells the file a name is bound to.
#include <string>

#include "engine/chain.h"
#include "base/error.h"
#include "engine/ns.h"
#include "engine/state.h"
#include "files/xvar.h"
#include "fndef/scan.h"
#include "struct/assign.h"
#include "sysfn/dispatch.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/symtab.h"

namespace tv {

namespace {

[[noreturn]] void xt_err(int en, int line) { signal_error_at(en, 0, 0, "quadxt", line); }

constexpr uint32_t XVAR_TYPE = KIND_SPECIAL | SPECIAL_FILE_ARRAY << 4 | SPECIAL_TW_FLAG;

// The record of an external variable's own pocket (0: not one).
uint32_t xvar_record(Ref v) {
  if (!is_pocket_ref(v) || type_word(v) != XVAR_TYPE || W(v, 5) != 0) return 0;
  return W(v, 4);
}

// The text of a simple character scalar or vector, blanks dropped at both
// ends; DOMAIN ERROR for anything else, RANK ERROR above rank 1.
std::u32string xt_text_of(Ref v, bool trim_leading) {
  if (!is_array_value(v) || (pocket_count(v) && !is_simple_char(v)) || pocket_kind(v) != KIND_SIMPLE)
    xt_err(EN_DOMAIN, __LINE__);
  if (pocket_rank(v) > 1) xt_err(EN_RANK, __LINE__);
  std::u32string s = pocket_count(v) ? pocket_chars(v) : U"";
  while (!s.empty() && s.back() == U' ') s.pop_back();
  if (trim_leading) s.erase(0, s.find_first_not_of(U' ') == std::u32string::npos ? s.size() : s.find_first_not_of(U' '));
  return s;
}

bool plain_name(const std::u16string& s) {
  return !s.empty() && s[0] != u'⎕' && name_prefix_length(s.data(), TEXT_W16, s.size()) == s.size();
}

// The symbol the name stands for, created when absent (a dotted name in the
// namespace its path leads to).
Ref name_symbol(const std::u32string& text) {
  std::u16string s;
  for (char32_t c : text) {
    if (c > 0xFFFF) xt_err(EN_DOMAIN, __LINE__);
    s.push_back(static_cast<char16_t>(c));
  }
  size_t dot = s.rfind(u'.');
  if (dot == std::u16string::npos) {
    if (!plain_name(s)) xt_err(EN_DOMAIN, __LINE__);
    return symtab_lookup(s.data(), static_cast<uint32_t>(s.size()), 2, symbol_create, 0);
  }
  std::u16string last = s.substr(dot + 1);
  if (!plain_name(last)) xt_err(EN_DOMAIN, __LINE__);
  bool valid = false;
  Ref holder = ns_lookup_path(s.substr(0, dot), &valid);
  if (!valid || !holder || !is_ns_ref(W(holder, 5))) xt_err(EN_DOMAIN, __LINE__);
  return ns_symbol(W(holder, 5), last, true);
}


Ref name_text(uint32_t record) { return chars_pocket(xvar_file_name(record)); }

// The file name of a ⎕XT left argument: blanks dropped at the end, ".TXV"
// added when its last part has no extension; empty for a temporary file.
std::u32string file_name_of(Ref v) {
  std::u32string s = xt_text_of(v, false);
  if (s.empty()) return s;
  for (char32_t c : s)
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) signal_error_at(22, 234, 0, "quadxt", __LINE__);
  size_t slash = s.rfind(U'/');
  size_t dot = s.rfind(U'.');
  if (s.back() != U'/' && (dot == std::u32string::npos || (slash != std::u32string::npos && dot < slash)))
    s += U".TXV";
  if (s.size() > 259) signal_error_at(22, 234, 0, "quadxt", __LINE__);
  return s;
}

int quadxt_query() {
  std::u32string name = xt_text_of(slot_pocket(sys_slot(SLOT_RIGHT)), true);
  if (name.empty()) xt_err(EN_DOMAIN, __LINE__);
  Ref sym = name_symbol(name);
  uint32_t record = symbol_class(sym) == 2 ? xvar_record(W(sym, 5)) : 0;
  slot_set(sys_slot(SLOT_RESULT), record ? name_text(record) : chars_pocket(U""));
  return 0;
}

int quadxt_bind() {
  std::u32string name = xt_text_of(slot_pocket(sys_slot(SLOT_RIGHT)), true);
  if (name.empty()) xt_err(EN_DOMAIN, __LINE__);
  std::u32string file = file_name_of(slot_pocket(sys_slot(SLOT_LEFT)));
  LocalRoots roots(2);  // 0 the symbol, 1 the new pocket
  Ref sym = name_symbol(name);
  roots.hold(0, sym);
  uint32_t cls = symbol_class(sym);
  if (cls != 0 && cls != 2) xt_err(EN_DOMAIN, __LINE__);
  Ref old = W(sym, 5);
  if (cls == 2 && is_special(old) && tw_special_subtype(type_word(old)) != SPECIAL_FILE_ARRAY) xt_err(EN_NONCE, __LINE__);
  uint32_t record = xvar_open(file);
  roots.set(1, file_array_special(record, nullptr, 0));
  sym = roots.get(0);
  old = W(sym, 5);
  W(sym, 5) = roots.take(1);
  W(sym, 2) = (W(sym, 2) & ~SYM_CLASS_MASK) | 2u << 12;
  pocket_release(old);
  slot_set(sys_slot(SLOT_RESULT), name_text(record));
  pflag_set(FLAG_SHY, true);
  slot_release(sys_slot(SLOT_LEFT));
  return 0;
}

// An assignment to an external variable's name writes the file.
bool (*g_assign_before)(Ref) = nullptr;
bool assign_xvar(Ref sym) {
  if (xvar_record(W(sym, 5))) {
    special_assign(W(sym, 5), 0);
    return true;
  }
  return g_assign_before && g_assign_before(sym);
}

// Reading an external variable's name gives its whole value from the file.
int (*g_read_before)(Ref, Ref, uint32_t*) = nullptr;
int read_xvar(Ref ns, Ref sym, uint32_t* out) {
  if (!xvar_record(W(sym, 5))) return g_read_before ? g_read_before(ns, sym, out) : 0;
  LocalRoots roots(1);
  pocket_ref(W(sym, 5));
  roots.set(0, W(sym, 5));
  special_force_deep(roots.slot(0));
  *out = roots.take(0);
  return CHAIN_VALUE;
}

}  // namespace

int64_t xt_file_size(Ref v) {
  uint32_t record = xvar_record(v);
  if (!record) xt_err(EN_NONCE, __LINE__);
  int64_t n = xvar_file_size(record);
  if (n < 0) xt_err(EN_VALUE, __LINE__);
  return n;
}

[[gnu::cold]] void quadxt_install() {
  sysfn_install(u"XT", quadxt_query, quadxt_bind);
  g_assign_before = g_assign_special;
  g_assign_special = assign_xvar;
  g_read_before = g_chain_special_read;
  g_chain_special_read = read_xvar;
}

}  // namespace tv
