// ⎕NC ⎕EX ⎕NL ⎕SIZE ⎕REFS over the names of the current namespace.
#include "sysfn/names.h"

#include <algorithm>
#include <cmath>

#include "engine/chain.h"
#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "fndef/scan.h"
#include "struct/assign.h"
#include "sysfn/quadxt.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/symtab.h"
#include "ws/walk.h"

namespace tv {

namespace {

// ---- name lists ---------------------------------------------------------------

std::u16string char_row(Ref v, uint32_t from, uint32_t n) {
  std::u16string s;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t c = char_at(v, from + i);
    // A name is compared in UTF-16; characters beyond it never name anything.
    s.push_back(c > 0xFFFF ? u'\uFFFF' : static_cast<char16_t>(c));
  }
  return s;
}

// The names of a right argument: a character scalar or vector is one name,
// a matrix one per row, a nested vector one per item (each a character
// scalar or vector). Blanks around a name are dropped.
std::vector<std::u16string> name_list(Ref v) {
  std::vector<std::u16string> names;
  if (!is_array_value(v)) TV_SIGNAL(EN_DOMAIN, 0, "names", 1);
  uint32_t rank = pocket_rank(v);
  if (pocket_kind(v) == KIND_NESTED) {
    if (rank > 1) TV_SIGNAL(EN_RANK, 0, "names", 2);
    uint32_t n = pocket_count(v);
    for (uint32_t i = 0; i < n; ++i) {
      Ref item = W(pocket_data(v), i);
      if (!is_simple_char(item)) TV_SIGNAL(EN_DOMAIN, 0, "names", 3);
      if (pocket_rank(item) > 1) TV_SIGNAL(EN_RANK, 0, "names", 4);
      names.push_back(char_row(item, 0, pocket_count(item)));
    }
  } else {
    if (!is_simple_char(v) && pocket_count(v) != 0) TV_SIGNAL(EN_DOMAIN, 0, "names", 5);
    if (pocket_kind(v) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "names", 5);
    if (rank > 2) TV_SIGNAL(EN_RANK, 0, "names", 6);
    if (rank < 2) {
      names.push_back(is_simple_char(v) ? char_row(v, 0, pocket_count(v)) : std::u16string());
    } else {
      uint32_t rows = W(v, 3), cols = W(v, 4);
      for (uint32_t r = 0; r < rows; ++r) names.push_back(is_simple_char(v) ? char_row(v, r * cols, cols) : u"");
    }
  }
  for (auto& s : names) {
    size_t b = s.find_first_not_of(u' ');
    size_t e = s.find_last_not_of(u' ');
    s = b == std::u16string::npos ? std::u16string() : s.substr(b, e - b + 1);
  }
  return names;
}

bool is_dotted(const std::u16string& s) { return s.find(u'.') != std::u16string::npos; }

bool valid_name(const std::u16string& s) {
  if (s.empty()) return false;
  if (is_dotted(s)) {
    bool valid = false;
    ns_lookup_path(s, &valid);
    return valid;
  }
  if (s[0] == u'⎕') return false;  // a ⎕-name that is not a system variable
  return name_prefix_length(s.data(), TEXT_W16, s.size()) == s.size();
}

// The symbol a name (a dotted one in the namespace its path leads to)
// stands for, or 0.
Ref find_symbol(const std::u16string& s) {
  if (s.empty()) return 0;
  if (is_dotted(s)) {
    bool valid = false;
    return ns_lookup_path(s, &valid);
  }
  Ref sym = symtab_find_text(s.data(), static_cast<uint32_t>(s.size()));
  return sym && g_ns_name_seen ? g_ns_name_seen(sym) : sym;
}

// The innermost dfn running or suspended on the SI (0 when none).
Ref innermost_dfn() {
  for (Ref f = si_top(); is_pocket_ref(f); f = frame_link(f)) {
    if (si_is_floor(f)) return 0;
    if (is_dfn_frame(f)) return f;
    if (frame_class(f) == SI_FUNCTION && (frame_code(f) == FN_RUNNING || frame_code(f) == FN_SUSPENDED)) return 0;
  }
  return 0;
}

// The current value of ⍺ ⍵ ⍺⍺ ⍵⍵ in the innermost dfn; kind: 0 not one of
// them, 1 one of them with no dfn running. Value borrowed (0: none).
Ref special_value(const std::u16string& s, int* kind) {
  static const struct {
    const char16_t* text;
    uint32_t word;
  } kSpecial[] = {{u"⍺", DFR_ALPHA}, {u"⍵", DFR_OMEGA}, {u"⍺⍺", DFR_LEFT_OPERAND}, {u"⍵⍵", DFR_RIGHT_OPERAND}};
  *kind = 0;
  for (const auto& k : kSpecial) {
    if (s != k.text) continue;
    Ref d = innermost_dfn();
    *kind = d ? 2 : 1;
    return d ? W(d, k.word) : 0;
  }
  return 0;
}

// The subclass of a value held under a name of class `cls`.
uint32_t value_subclass(uint32_t cls, Ref v) {
  uint32_t code = cls * 10;
  // A plain wrapper stands for what it holds.
  while (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_FUNCTION && W(v, 4) == 0 && is_pocket_ref(W(v, 3)))
    v = W(v, 3);
  switch (code) {
    case 20:
      return is_pocket_ref(v) && pocket_kind(v) == KIND_SPECIAL ? 26 : 21;
    case 30:
      if (!is_pocket_ref(v)) return 33;
      if (tw_kind(type_word(v)) == KIND_DEFFN) return 31;
      if (is_dfn_record(v)) return 32;
      if (tw_kind(type_word(v)) == KIND_FUNCTION) return 33;
      return 36;
    case 40:
      if (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_DEFFN) return 41;
      if (is_dfn_record(v)) return 42;
      if (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_FUNCTION) {
        // An operator held as a function value with the operator as its code.
        if (is_dfn_record(operator_itself(W(v, 4)))) return 42;
        if (is_defined_operator(operator_itself(W(v, 4)))) return 41;
        return 43;
      }
      return 46;
    case 90:
      return g_ns_space_subclass && is_pocket_ref(v) ? g_ns_space_subclass(ns_of_ref(v)) : 91;
    default:
      return code;
  }
}

// The class a value would give its name: 2, 3, 4 or 9.
uint32_t class_of_value(Ref v) {
  if (!v) return 0;
  if (!is_pocket_ref(v)) return 3;
  if (type_word(v) == NSREF_TYPE_WORD || type_word(v) == NS_TYPE_WORD) return 9;
  if (is_null_value(v)) return 2;
  uint32_t k = tw_kind(type_word(v));
  if (kind_is_array(k)) return 2;
  if (k == KIND_DEFFN) return (deffn_flags(v) & HDR_OPERATOR) ? 4 : 3;
  if (is_dfn_record(v)) {
    uint32_t role = W(v, DFR_FLAGS) & 0xFF;
    return role == 4 || role == 5 ? 4 : 3;
  }
  return 3;
}

// ---- measuring ----------------------------------------------------------------

// An open-addressing set of references (the walk allocates nothing in the
// workspace, so references stay put while it runs).
class RefSet {
 public:
  bool insert(Ref r) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    size_t mask = slots_.size() - 1;
    for (size_t i = hash(r) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == r) return false;
      if (!slots_[i]) {
        slots_[i] = r;
        ++count_;
        return true;
      }
    }
  }

 private:
  static size_t hash(Ref r) { return (static_cast<uint64_t>(r) * 0x9E3779B97F4A7C15ull) >> 20; }
  void grow() {
    std::vector<Ref> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), 0);
    count_ = 0;
    for (Ref r : old)
      if (r) insert(r);
  }
  std::vector<Ref> slots_;
  size_t count_ = 0;
};

}  // namespace

double value_size(Ref value) {
  if (!is_pocket_ref(value)) return 0;
  // A block referred to once is met once: only blocks with more references
  // go through the set of blocks counted.
  RefSet seen;
  auto first_meeting = [&seen](Ref p) { return W(p, 1) == 1 || seen.insert(p); };
  std::vector<Ref> todo{value};
  uint64_t words = 0;
  while (!todo.empty()) {
    Ref p = todo.back();
    todo.pop_back();
    if (!is_pocket_ref(p) || !first_meeting(p)) continue;
    words += block_words(p);
    uint32_t k = tw_kind(type_word(p));
    // A symbol node counts itself only: its links lead into the whole table.
    if (k == KIND_SYMBOL || k == KIND_SIMPLE) continue;
    if (k == KIND_NESTED && pocket_count(p)) {
      // Items are read in place; a simple item has nothing below it.
      for (uint32_t i = 0, n = pocket_count(p); i < n; ++i) {
        Ref c = W(pocket_data(p), i);
        if (!is_pocket_ref(c)) continue;
        if (tw_kind(type_word(c)) != KIND_SIMPLE)
          todo.push_back(c);
        else if (first_meeting(c))
          words += block_words(c);
      }
      continue;
    }
    pocket_children([&](Ref field) {
      Ref c = W(field, 0);
      if (is_pocket_ref(c)) todo.push_back(c);
    }, p);
  }
  return 4.0 * static_cast<double>(words);
}

uint32_t symbol_subclass(Ref sym) {
  uint32_t cls = name_class(sym);
  if (cls == NC_NONE) return 0;
  if (cls == NC_SYSVAR) return 150;
  // A label of a running or suspended function holds its line number.
  if (cls == NC_VARIABLE && symbol_is_label(sym)) return 10;
  if (cls == SYM_CLASS_ALIAS && g_symbol_resolve_alias) {
    // An alias (an instance's name for its class's shared field) is what it names.
    Ref t = g_symbol_resolve_alias(sym);
    if (t != sym && symbol_class(t) != SYM_CLASS_ALIAS) return symbol_subclass(t);
  }
  uint32_t code = value_subclass(cls, W(sym, 5));
  return g_ns_member_subclass ? g_ns_member_subclass(sym, code) : code;
}

bool symbol_is_label(Ref sym) {
  for (Ref f = si_top(); is_pocket_ref(f); f = frame_link(f)) {
    if (si_is_floor(f)) break;
    if (frame_class(f) != SI_FUNCTION || (frame_code(f) != FN_RUNNING && frame_code(f) != FN_SUSPENDED)) continue;
    Ref fn = W(f, FF_FUNCTION);
    if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN) continue;
    Ref rec = W(fn, DF_LOCALS);
    const int32_t* d = pocket_data_as<int32_t>(rec);
    uint32_t n = pocket_count(rec), k = 0;
    auto next = [&]() { return k < n ? d[k++] : 0; };
    auto skip = [&](uint32_t m) { k += m; };
    skip(static_cast<uint32_t>(next()));  // results
    next();                                // left
    if (next() == RIGHT_STRAND) skip(static_cast<uint32_t>(next()));
    bool local = false;
    uint32_t nloc = static_cast<uint32_t>(next());
    for (uint32_t j = 0; j < nloc && k < n; ++j) {
      int32_t i = next();
      if (i >= 0 && i < LOCAL_SYSVAR && deffn_symbol(fn, static_cast<uint32_t>(i)) == sym) local = true;
    }
    uint32_t nlab = static_cast<uint32_t>(next());
    for (uint32_t j = 0; j < nlab && k + 1 < n; ++j) {
      int32_t i = next();
      next();
      if (deffn_symbol(fn, static_cast<uint32_t>(i)) == sym) return true;
    }
    if (local) return false;
  }
  return false;
}

void symbol_clear_value(Ref sym) {
  Ref v = W(sym, 5);
  W(sym, 5) = 0;
  set_name_class(sym, NC_NONE);
  if (is_pocket_ref(v)) pocket_release(v);
}

// ---- the handlers ---------------------------------------------------------------

int quadnc() {
  Ref v = slotp(SLOT_RIGHT);
  bool nested = is_array_value(v) && pocket_kind(v) == KIND_NESTED;
  std::vector<std::u16string> names = name_list(v);
  std::vector<double> out;
  for (const auto& s : names) {
    Ref sym = find_symbol(s);
    uint32_t code = 0;
    bool found = sym && name_class(sym) != NC_NONE;
    if (found) {
      code = symbol_subclass(sym);
      if (code == 150) {
        out.push_back(nested ? -1 : 2);
        continue;
      }
      out.push_back(nested ? code / 10.0 : static_cast<double>(code / 10));
      continue;
    }
    int kind = 0;
    Ref sv = special_value(s, &kind);
    if (kind) {
      if (kind == 1 || !sv) {
        out.push_back(kind == 1 ? -1 : 0);
        continue;
      }
      uint32_t c = value_subclass(class_of_value(sv), sv);
      out.push_back(nested ? c / 10.0 : static_cast<double>(c / 10));
      continue;
    }
    if (s == u"∇" || s == u"∇∇") {
      Ref d = innermost_dfn();
      if (!d) {
        out.push_back(-1);
        continue;
      }
      uint32_t role = W(d, DFR_FLAGS) & 0xFF;
      bool op = role == 4 || role == 5;
      if (s == u"∇")
        out.push_back(nested ? 3.2 : 3);
      else
        out.push_back(op ? (nested ? 4.2 : 4) : 0);
      continue;
    }
    out.push_back(valid_name(s) ? 0 : -1);
  }
  Ref z;
  if (nested) {
    z = pocket_alloc(ET_FLOAT64, 1, static_cast<uint32_t>(out.size()));
    for (size_t i = 0; i < out.size(); ++i) pocket_data_as<double>(z)[i] = out[i];
  } else {
    z = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(out.size()));
    for (size_t i = 0; i < out.size(); ++i) pocket_data_as<int32_t>(z)[i] = static_cast<int32_t>(out[i]);
  }
  pocket_squeeze(z);
  slot_set(sys_slot(SLOT_RESULT), z);
  return 0;
}

int quadex() {
  std::vector<std::u16string> names = name_list(slotp(SLOT_RIGHT));
  std::vector<int32_t> out;
  for (const auto& s : names) {
    Ref sym = find_symbol(s);
    if (!sym || name_class(sym) == NC_NONE || name_class(sym) == NC_SYSVAR || symbol_is_label(sym)) {
      out.push_back(0);
      continue;
    }
    symbol_clear_value(sym);
    out.push_back(1);
  }
  Ref z = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(out.size()));
  for (size_t i = 0; i < out.size(); ++i) pocket_data_as<int32_t>(z)[i] = out[i];
  pocket_squeeze(z);
  slot_set(sys_slot(SLOT_RESULT), z);
  pflag_set(FLAG_SHY, true);  // for a line that uses it
  return 0;
}

int quadsize() {
  std::vector<std::u16string> names = name_list(slotp(SLOT_RIGHT));
  std::vector<double> out;
  for (const auto& s : names) {
    Ref sym = find_symbol(s);
    double size = 0;
    if (sym && name_class(sym) == NC_SYSVAR) {
      size = 0;
    } else if (sym && name_class(sym) != NC_NONE) {
      Ref v = W(sym, 5);
      // An external variable: the size of its file.
      bool xvar = is_pocket_ref(v) && type_word(v) == (KIND_SPECIAL | SPECIAL_FILE_ARRAY << 4 | SPECIAL_TW_FLAG) &&
                  W(v, 5) == 0;
      size = xvar ? static_cast<double>(xt_file_size(v)) : value_size(v);
    } else {
      int kind = 0;
      Ref sv = special_value(s, &kind);
      if (kind == 2 && sv) size = value_size(sv);
    }
    if (!(size >= 0)) TV_SIGNAL(EN_LIMIT, 0, "names", 20);
    out.push_back(size);
  }
  Ref z = pocket_alloc(ET_FLOAT64, 1, static_cast<uint32_t>(out.size()));
  for (size_t i = 0; i < out.size(); ++i) pocket_data_as<double>(z)[i] = out[i];
  pocket_squeeze(z);
  slot_set(sys_slot(SLOT_RESULT), z);
  return 0;
}

namespace {

// A character matrix of the names, padded with blanks (new reference).
Ref name_matrix(const std::vector<std::u16string>& names) {
  size_t width = 0;
  for (const auto& s : names) width = std::max(width, s.size());
  if (names.empty()) width = 0;
  uint32_t shape[2] = {static_cast<uint32_t>(names.size()), static_cast<uint32_t>(width)};
  Ref z = array_alloc(ET_WCHAR16, 2, shape);
  char16_t* d = pocket_data_as<char16_t>(z);
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = 0; j < width; ++j) d[i * width + j] = j < names[i].size() ? names[i][j] : u' ';
  return z;
}

// A nested vector of the names (new reference).
Ref name_vector(const std::vector<std::u16string>& names) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(names.size())));
  if (names.empty()) {
    // The prototype of an empty list of names is an empty text.
    Ref e = shared_empty_char();
    pocket_ref(e);
    W(pocket_data(r.get(0)), 0) = e;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    Ref t = pocket_alloc(ET_WCHAR16, 1, static_cast<uint32_t>(names[i].size()));
    std::copy(names[i].begin(), names[i].end(), pocket_data_as<char16_t>(t));
    W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = t;
  }
  return r.take(0);
}

// The selection of ⎕NL's codes: a class selects its ten subclasses.
void select_code(std::vector<bool>& on, uint32_t c) {
  if (c == 0 || c == 140 || c >= 256) return;
  if (c == 10 || c == 20 || c == 30 || c == 40 || c == 80 || c == 90) {
    for (uint32_t k = c; k < c + 10; ++k) on[k] = true;
    return;
  }
  on[c] = true;
}

// A symbol's name where it lies: 8-bit or UTF-16 code units, ending in 0.
struct NameAt {
  const char16_t* wide = nullptr;
  const uint8_t* narrow = nullptr;
  explicit NameAt(Ref sym) {
    Ref a = symbol_name_address(sym);
    if (type_word(sym) & SYM_UTF16) wide = at<char16_t>(a);
    else narrow = at<uint8_t>(a);
  }
  char16_t operator[](size_t i) const { return wide ? wide[i] : narrow[i]; }
  size_t size() const {
    size_t n = 0;
    while ((*this)[n]) ++n;
    return n;
  }
};

// Calls fn(name) for each name of the table whose root is `root` whose
// class is selected and whose first letter is in `first` (any, when empty),
// in name order. In an instance, a name the code looking at it may not see
// is passed over. Nothing may allocate in the workspace meanwhile.
template <class Fn>
void for_selected_in(Ref root, const std::vector<bool>& on, const std::u16string& first, Fn fn) {
  char16_t lo = 0, hi = 0xFFFF;
  if (!first.empty()) {
    lo = *std::min_element(first.begin(), first.end());
    hi = *std::max_element(first.begin(), first.end());
  }
  bool guarded = root == symtab_current() && g_ns_name_seen;
  for (Ref sym = symtab_next_in(root, 0); sym; sym = symtab_next_in(root, sym)) {
    if (name_class(sym) == NC_NONE) continue;
    NameAt name(sym);
    char16_t c = name[0];
    if (!c || c < lo) continue;
    if (c > hi) break;
    if (!first.empty() && first.find(c) == std::u16string::npos) continue;
    if (guarded && g_ns_name_seen(sym) != sym) continue;
    uint32_t code = symbol_subclass(sym);
    if (code && code < 256 && on[code]) fn(name);
  }
}

template <class Fn>
void for_selected(const std::vector<bool>& on, const std::u16string& first, Fn fn) {
  for_selected_in(symtab_current(), on, first, fn);
}

std::vector<std::u16string> names_selected(const std::vector<bool>& on, const std::u16string& first) {
  std::vector<std::u16string> out;
  auto take = [&](const NameAt& name) {
    size_t n = name.size();
    std::u16string t(n, u' ');
    for (size_t i = 0; i < n; ++i) t[i] = name[i];
    out.push_back(std::move(t));
  };
  for_selected(on, first, take);
  // Names the code of a derived class set where a base has a private member
  // of the same name.
  if (Ref own = g_ns_own_space ? g_ns_own_space() : 0) {
    for_selected_in(W(own, NSW_SYMTAB), on, first, take);
    std::sort(out.begin(), out.end());
  }
  return out;
}

// The selected names as a blank-padded matrix (new reference): counted and
// measured in one walk, written in a second once the matrix is made.
Ref selected_matrix(const std::vector<bool>& on, const std::u16string& first) {
  if (g_ns_own_space && g_ns_own_space()) return name_matrix(names_selected(on, first));
  size_t rows = 0, width = 0;
  for_selected(on, first, [&](const NameAt& name) {
    ++rows;
    width = std::max(width, name.size());
  });
  uint32_t shape[2] = {static_cast<uint32_t>(rows), static_cast<uint32_t>(width)};
  Ref z = array_alloc(ET_WCHAR16, 2, shape);
  char16_t* d = pocket_data_as<char16_t>(z);
  std::fill(d, d + rows * width, u' ');
  size_t row = 0;
  for_selected(on, first, [&](const NameAt& name) {
    if (row >= rows) return;
    char16_t* r = d + row++ * width;
    for (size_t j = 0; j < width && name[j]; ++j) r[j] = name[j];
  });
  return z;
}

}  // namespace

std::vector<std::u16string> names_listed(const std::vector<uint32_t>& codes, const std::u16string& first) {
  std::vector<bool> on(256, false);
  for (uint32_t c : codes) select_code(on, c < 10 ? 10 * c : c);
  return names_selected(on, first);
}

int quadnl() {
  Ref right = slotp(SLOT_RIGHT);
  Ref left = slotp(SLOT_LEFT);
  if (!is_array_value(right)) TV_SIGNAL(EN_DOMAIN, 0, "quadnl", 1);
  if (pocket_rank(right) > 1) TV_SIGNAL(EN_RANK, 0, "quadnl", 2);
  if (pocket_kind(right) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "quadnl", 3);
  std::u16string first;
  if (left) {
    if (!is_array_value(left) || pocket_rank(left) > 1) {
      if (is_array_value(left)) TV_SIGNAL(EN_RANK, 0, "quadnl", 4);
    }
    if (!is_simple_char(left) && !(is_array_value(left) && pocket_count(left) == 0 && pocket_kind(left) == KIND_SIMPLE))
      TV_SIGNAL(EN_DOMAIN, 0, "quadnl", 5);
    if (is_simple_char(left)) first = char_row(left, 0, pocket_count(left));
  }
  std::vector<bool> on(256, false);
  bool members = false;
  uint32_t n = pocket_count(right);
  for (uint32_t i = 0; i < n; ++i) {
    double x;
    if (!number_at(right, i, x)) TV_SIGNAL(EN_DOMAIN, 0, "quadnl", 6);
    double c = std::trunc(x * 10 * 1.00000000000001);
    if (c < 0) {
      members = true;
      c = -c;
    }
    if (!(c < 256)) continue;  // also what is not a number
    select_code(on, static_cast<uint32_t>(c));
  }
  // An empty left argument lets no name qualify.
  bool none = left && pocket_count(left) == 0;
  if (members) {
    std::vector<std::u16string> names;
    if (!none) names = names_selected(on, first);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    slot_set(sys_slot(SLOT_RESULT), name_vector(names));
  } else {
    if (none) on.assign(on.size(), false);
    slot_set(sys_slot(SLOT_RESULT), selected_matrix(on, first));
  }
  return 0;
}

int quadrefs() {
  Ref v = slotp(SLOT_RIGHT);
  LocalRoots keep(1);
  if (is_array_value(v) && pocket_kind(v) == KIND_SIMPLE) {
    if (!is_simple_char(v)) TV_SIGNAL(EN_DOMAIN, 0, "quadrefs", 1);
    if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "quadrefs", 2);
    std::u16string s = char_row(v, 0, pocket_count(v));
    size_t b = s.find_first_not_of(u' '), e = s.find_last_not_of(u' ');
    s = b == std::u16string::npos ? u"" : s.substr(b, e - b + 1);
    Ref sym = find_symbol(s);
    if (!sym || (name_class(sym) != NC_FUNCTION && name_class(sym) != NC_OPERATOR))
      TV_SIGNAL(EN_DOMAIN, 0, "quadrefs", 3);
    v = W(sym, 5);
  }
  std::vector<std::u16string> names;
  Ref list = 0;
  if (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_DEFFN) {
    list = W(v, DF_LIST);
  } else if (is_dfn_record(v)) {
    list = W(v, DFR_SYMBOLS);
  } else if (!is_pocket_ref(v) || tw_kind(type_word(v)) == KIND_FUNCTION) {
    slot_set(sys_slot(SLOT_RESULT), name_matrix({}));
    return 0;
  } else {
    TV_SIGNAL(EN_DOMAIN, 0, "quadrefs", 4);
  }
  if (is_pocket_ref(list)) {
    uint32_t n = tw_list_count(type_word(list));
    for (uint32_t i = 0; i < n; ++i) {
      Ref sym = W(list, 3 + i);
      if (!is_pocket_ref(sym) || tw_kind(type_word(sym)) != KIND_SYMBOL) continue;
      // A node that holds a constant of the function has no name.
      if (symbol_name_address(sym) >= sym + 4 * block_words(sym)) continue;
      std::u16string s = symbol_text(sym);
      if (!s.empty() && s[0] != u' ') names.push_back(std::move(s));
    }
  }
  std::stable_sort(names.begin(), names.end());
  slot_set(sys_slot(SLOT_RESULT), name_matrix(names));
  return 0;
}

}  // namespace tv
