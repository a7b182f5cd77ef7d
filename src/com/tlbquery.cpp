#include "com/tlbquery.h"

#include <vector>

#include "com/tlbrec.h"
#include "com/variant.h"
#include "com/vtnames.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::com {

namespace {

char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool same_name(const std::u32string& a, const std::u32string& b, bool ignore_case) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ignore_case ? lower(a[i]) != lower(b[i]) : a[i] != b[i]) return false;
  return true;
}

uint32_t members(Ref table) { return is_pocket_ref(table) ? rec_slot_count(table) / 3 : 0; }

uint32_t param_count(Ref table, uint32_t row) {
  Ref t = rec_slot(table, 3 * row);
  return is_pocket_ref(t) ? rec_slot_count(t) : 0;
}

bool only_retval(Ref table, uint32_t row) {
  Ref t = rec_slot(table, 3 * row);
  return is_pocket_ref(t) && rec_slot_count(t) == 1 && (rec_data(t, 0) >> 16 & 8);
}

// The first row of the table with the name that the test accepts, or -1.
template <class Accept>
int64_t find_row(Ref table, const std::u32string& name, bool ignore_case, Accept accept) {
  for (uint32_t r = 0; r < members(table); ++r)
    if (same_name(tlib_name_at(rec_slot(table, 3 * r + 2), 0), name, ignore_case) && accept(r)) return r;
  return -1;
}

Ref names_vector(const std::vector<std::u32string>& names) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(names.size())));
  for (size_t i = 0; i < (names.empty() ? 1 : names.size()); ++i) W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = 0;
  if (names.empty()) {
    Ref e = shared_empty_char();
    pocket_ref(e);
    W(pocket_data(r.get(0)), 0) = e;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    Ref c = chars_pocket(names[i]);
    W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = c;
  }
  return r.take(0);
}

std::u32string ascii(const std::string& s) { return std::u32string(s.begin(), s.end()); }

}  // namespace

uint32_t tlib_lookup_property(Ref iface, const std::u32string& name, MemberBinding& b, bool simple_only, bool ignore_case) {
  uint32_t flags = 0;
  struct {
    uint32_t slot, entry, flag;
  } const tables[] = {{IF_PROPS, 1, 1}, {IF_GETS, 2, 2}, {IF_PUTS, 3, 4}, {IF_PUTREFS, 4, 8}};
  for (auto t : tables) {
    Ref table = rec_slot(iface, t.slot);
    if (!is_pocket_ref(table)) continue;
    int64_t row = find_row(table, name, ignore_case, [&](uint32_t r) {
      if (!simple_only || t.slot == IF_PROPS) return true;
      if (t.slot == IF_GETS) return param_count(table, r) == 0 || only_retval(table, r);
      return param_count(table, r) == 1;
    });
    if (row < 0) continue;
    b.table[t.entry] = table;
    b.row[t.entry] = static_cast<uint32_t>(row);
    flags |= t.flag;
  }
  return flags;
}

uint32_t tlib_lookup_method(Ref iface, const std::u32string& name, MemberBinding& b, bool simple_only, bool ignore_case) {
  uint32_t flags = 0;
  struct {
    uint32_t slot, entry, flag, min_params;
  } const tables[] = {{IF_METHODS, 0, 1, 0}, {IF_GETS, 2, 2, 1}, {IF_PUTS, 3, 4, 2}, {IF_PUTREFS, 4, 8, 2}};
  for (auto t : tables) {
    Ref table = rec_slot(iface, t.slot);
    if (!is_pocket_ref(table)) continue;
    int64_t row = find_row(table, name, ignore_case,
                           [&](uint32_t r) { return !simple_only || param_count(table, r) >= t.min_params; });
    if (row < 0) continue;
    b.table[t.entry] = table;
    b.row[t.entry] = static_cast<uint32_t>(row);
    flags |= t.flag;
  }
  return flags;
}

bool tlib_find_enum_constant(Ref lib, const std::u32string& name, MemberBinding& b) {
  // The library, then the libraries it links (a work list, each once).
  std::vector<Ref> work{lib}, seen;
  while (!work.empty()) {
    Ref l = work.back();
    work.pop_back();
    bool was = false;
    for (Ref s : seen) was |= s == l;
    if (was) continue;
    seen.push_back(l);
    for (Ref e = rec_slot(l, 2); e; e = W(e, 3)) {
      Ref m = rec_slot(e, 1);
      uint32_t rows = is_pocket_ref(m) && pocket_rank(m) == 2 ? pocket_shape(m)[0] : 0;
      for (uint32_t r = 0; r < rows; ++r) {
        Ref n = W(pocket_data(m), 3 * r), h = W(pocket_data(m), 3 * r + 1);
        if (pocket_chars(n) == name || pocket_chars(h) == name) {
          b.table[5] = e;
          b.row[5] = r;
          return true;
        }
      }
    }
    for (Ref k = rec_slot(l, 5); k; k = W(k, 3))
      if (is_pocket_ref(rec_slot(k, 0))) work.push_back(rec_slot(k, 0));
  }
  return false;
}

std::u32string tlib_type_text(Ref types, uint32_t k) {
  if (!is_pocket_ref(types) || k >= rec_slot_count(types)) return U"";
  uint32_t code = rec_data(types, k) & 0xFFFF;
  uint32_t base = code & VT_TYPEMASK;
  Ref named = rec_slot(types, k);
  std::u32string name = is_pocket_ref(named) ? tlib_record_name(named) : U"";
  if ((base == VT_DISPATCH || base == VT_COCLASS) && !name.empty()) return name;
  if (base == VT_USERDEFINED || base == VT_STRUCTURE) {
    std::u32string t;
    if (code & VT_BYREF) t += ascii(vt_name(VT_BYREF)) + U" to ";
    if (code & VT_ARRAY) t += ascii(vt_name(VT_ARRAY)) + U" of ";
    return t + (name.empty() ? U"VT_UNSUPPORTED" : name);
  }
  return ascii(vt_describe(code));
}

Ref tlib_member_signature(Ref table, uint32_t row, bool with_type_first) {
  std::u32string result = tlib_type_text(rec_slot(table, 3 * row + 1), 0);
  if (result.empty()) result = U"VT_VOID";
  Ref params = rec_slot(table, 3 * row);
  uint32_t n = is_pocket_ref(params) ? rec_slot_count(params) : 0;
  uint32_t opt = rec_data(table, 2 * row + 1) & 0xFF;
  std::vector<std::pair<std::u32string, std::u32string>> ps;
  for (uint32_t k = 0; k < n; ++k) {
    std::u32string pn = tlib_name_at(rec_slot(table, 3 * row + 2), k + 1);
    if (k + opt >= n) pn = U"[" + pn + U"]";
    ps.emplace_back(pn, tlib_type_text(params, k));
  }
  // No help strings are kept in the records: the help string is empty.
  std::vector<std::vector<std::u32string>> items;
  if (with_type_first) {
    items.push_back({result});
    items.push_back({U""});
  } else {
    items.push_back({U"", result});
  }
  for (auto& p : ps) items.push_back({p.first, p.second});
  LocalRoots r(2);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(items.size())));
  for (size_t i = 0; i < items.size(); ++i) W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    Ref item;
    if (items[i].size() == 1) {
      item = chars_pocket(items[i][0]);
    } else {
      r.set(1, pocket_alloc(ET_NESTED, 1, 2));
      W(pocket_data(r.get(1)), 0) = 0;
      W(pocket_data(r.get(1)), 1) = 0;
      Ref a = chars_pocket(items[i][0]);
      W(pocket_data(r.get(1)), 0) = a;
      Ref c = chars_pocket(items[i][1]);
      W(pocket_data(r.get(1)), 1) = c;
      item = r.take(1);
    }
    W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = item;
  }
  return r.take(0);
}

Ref tlib_method_names(Ref iface) {
  std::vector<std::u32string> names;
  Ref t = rec_slot(iface, IF_METHODS);
  for (uint32_t r = 0; r < members(t); ++r) names.push_back(tlib_name_at(rec_slot(t, 3 * r + 2), 0));
  return names_vector(names);
}

Ref tlib_property_names(Ref iface) {
  std::vector<std::u32string> names;
  for (uint32_t s : {IF_PROPS, IF_GETS, IF_PUTS, IF_PUTREFS}) {
    Ref t = rec_slot(iface, s);
    for (uint32_t r = 0; r < members(t); ++r) names.push_back(tlib_name_at(rec_slot(t, 3 * r + 2), 0));
  }
  return names_vector(names);
}

}  // namespace tv::com
