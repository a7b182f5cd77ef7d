/*
 * Searches the records of loaded type libraries by name, GUID, DISPID or position and turns what
 * it finds into bindings, flags, name lists and descriptive text. Records hang on chains linked
 * through word 3, and a member table gives a row three slots (parameters, result, names) and two
 * data words (DISPID, then packed flags). Lookups fill a MemberBinding with borrowed refs;
 * tlib_binding_save keeps one as a record, which the syntax and member-info functions read later.
 * An allocation can invalidate a borrowed ref, so the functions that build nested results root
 * them and fetch addresses again after allocating. Positions of properties and events count
 * through the tables in one fixed order, which the matching name lists and tlib_event_at depend
 * on.
 */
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

// Folds A to Z only, so accented letters still differ when case is ignored.
char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool same_name(const std::u32string& a, const std::u32string& b, bool ignore_case) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ignore_case ? lower(a[i]) != lower(b[i]) : a[i] != b[i]) return false;
  return true;
}

// A row takes three slots, so a table of 12 slots has 4 members. A slot without a table counts as
// 0 rows, which lets callers loop over it without a test of their own.
uint32_t members(Ref table) { return is_pocket_ref(table) ? rec_slot_count(table) / 3 : 0; }

// A member without parameters has no type record in its first slot, which reads here as 0.
uint32_t param_count(Ref table, uint32_t row) {
  Ref t = rec_slot(table, 3 * row);
  return is_pocket_ref(t) ? rec_slot_count(t) : 0;
}

// The upper half of a parameter's data word holds its flags, and 8 marks the return value. A word
// 0x000A400C gives 0x0A after the shift, and 0x0A & 8 is nonzero, so that parameter is a return
// value.
bool only_retval(Ref table, uint32_t row) {
  Ref t = rec_slot(table, 3 * row);
  return is_pocket_ref(t) && rec_slot_count(t) == 1 && (rec_data(t, 0) >> 16 & 8);
}

// The first row of the table with the name that the test accepts, or -1.
template <class Accept>
int64_t find_row(Ref table, const std::u32string& name, bool ignore_case, Accept accept) {
  // The name is tested before the accept test. A row that is refused does not end the search, so a
  // later row of the same name with another parameter count can still be found.
  for (uint32_t r = 0; r < members(table); ++r)
    if (same_name(tlib_name_at(rec_slot(table, 3 * r + 2), 0), name, ignore_case) && accept(r)) return r;
  return -1;
}

// Builds a nested vector of character vectors and hands its reference to the caller. The vector is
// rooted because each text made for it is another allocation.
Ref names_vector(const std::vector<std::u32string>& names) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(names.size())));
  // The elements are zeroed before anything else is allocated, so the half-filled vector holds
  // nothing but zeros and real references. An empty vector still has one element to fill, its
  // prototype.
  for (size_t i = 0; i < (names.empty() ? 1 : names.size()); ++i) W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = 0;
  if (names.empty()) {
    Ref e = shared_empty_char();
    pocket_ref(e);
    W(pocket_data(r.get(0)), 0) = e;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    // The text is made first and the vector's address fetched afterwards, since the allocation may
    // have moved the vector.
    Ref c = chars_pocket(names[i]);
    W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = c;
  }
  return r.take(0);
}

std::u32string ascii(const std::string& s) { return std::u32string(s.begin(), s.end()); }

}  // namespace

// Looks in the four property tables independently and adds up what matched: a name with both a get
// and a put returns 2 + 4 = 6, with the rows in entries 2 and 3. Entries of tables without a match
// keep what the caller had in them.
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
      // Simple means without an index: a get takes no parameter or just its return value, and a
      // put takes exactly one, the new value.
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

// With simple_only this is the counterpart of the property lookup: a get needs at least 1
// parameter and a put at least 2 (an index and the value) to be taken for a method. Without it the
// name alone decides. Dispatch properties are not searched.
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
    // Taking from the back makes the search depth first, with the link pushed last visited next.
    Ref l = work.back();
    work.pop_back();
    bool was = false;
    for (Ref s : seen) was |= s == l;
    // Libraries may link each other in a circle; skipping those already seen is what ends the
    // loop.
    if (was) continue;
    seen.push_back(l);
    for (Ref e = rec_slot(l, 2); e; e = W(e, 3)) {
      Ref m = rec_slot(e, 1);
      // An enumeration without constants has a matrix of 0 rows whose single prototype element
      // must not be read as a constant.
      uint32_t rows = is_pocket_ref(m) && pocket_rank(m) == 2 ? pocket_shape(m)[0] : 0;
      for (uint32_t r = 0; r < rows; ++r) {
        // A row holds name, help string and value; the name or the help string may match, with
        // case respected.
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

// Returns an empty text when there is no such type, which tlib_member_signature turns into
// VT_VOID. The mask drops the parameter flags in the upper half of the word.
std::u32string tlib_type_text(Ref types, uint32_t k) {
  if (!is_pocket_ref(types) || k >= rec_slot_count(types)) return U"";
  uint32_t code = rec_data(types, k) & 0xFFFF;
  uint32_t base = code & VT_TYPEMASK;
  Ref named = rec_slot(types, k);
  std::u32string name = is_pocket_ref(named) ? tlib_record_name(named) : U"";
  // A named interface or co-class is shown by its name alone, even behind a pointer. Without a
  // name it falls through to the general description.
  if ((base == VT_DISPATCH || base == VT_COCLASS) && !name.empty()) return name;
  if (base == VT_USERDEFINED || base == VT_STRUCTURE) {
    std::u32string t;
    // The pointer prefix goes before the array prefix, so a type with both bits reads as a pointer
    // to an array of the named type.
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
    // Name 0 is the member's own, so parameter k has name k + 1.
    std::u32string pn = tlib_name_at(rec_slot(table, 3 * row + 2), k + 1);
    // The optional parameters are the last opt ones: with n = 3 and opt = 1, only k = 2 satisfies
    // k + 1 >= 3 and gets brackets.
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
    // An item of one text becomes a plain character vector, an item of two a nested pair. The pair
    // is built in root 1, and take empties that root for the next round.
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

// A property with both a get and a put appears twice, once for each table. The table order equals
// that of tlib_property_index, whose result is therefore a position in this list.
Ref tlib_property_names(Ref iface) {
  std::vector<std::u32string> names;
  for (uint32_t s : {IF_PROPS, IF_GETS, IF_PUTS, IF_PUTREFS}) {
    Ref t = rec_slot(iface, s);
    for (uint32_t r = 0; r < members(t); ++r) names.push_back(tlib_name_at(rec_slot(t, 3 * r + 2), 0));
  }
  return names_vector(names);
}

}  // namespace tv::com

namespace tv::com {

namespace {

Ref first_item(Ref table, uint32_t row, uint32_t slot_of_row) { return rec_slot(table, 3 * row + slot_of_row); }

// The libraries reachable from lib through its links, lib first, each once.
std::vector<Ref> linked_libraries(Ref lib) {
  // Works as a queue, so directly linked libraries come before the ones those link. The test
  // against order keeps out duplicates and ends circular links.
  std::vector<Ref> order, work{lib};
  while (!work.empty()) {
    Ref l = work.front();
    work.erase(work.begin());
    bool seen = false;
    for (Ref s : order) seen |= s == l;
    if (seen || !is_pocket_ref(l)) continue;
    order.push_back(l);
    for (Ref k = rec_slot(l, 5); k; k = W(k, 3))
      if (is_pocket_ref(rec_slot(k, 0))) work.push_back(rec_slot(k, 0));
  }
  return order;
}

bool guid_listed(const std::vector<Guid>& list, Ref rec) {
  Guid g = tlib_record_guid(rec);
  for (const Guid& c : list)
    if (c == g) return true;
  return false;
}

uint32_t events_of(Ref set) { return members(rec_slot(set, IF_METHODS)); }

// "Col" agrees with "Colours" because only the first 3 characters are compared. An empty text
// agrees with every name, since then nothing is compared.
bool agrees_over_shorter(std::u32string a, std::u32string b) {
  for (char32_t& c : a) c = lower(c);
  for (char32_t& c : b) c = lower(c);
  size_t k = std::min(a.size(), b.size());
  return a.compare(0, k, b, 0, k) == 0;
}

// The first enumeration whose name agrees with the text over the shorter
// length, through the linked libraries.
Ref enum_agreeing(Ref lib, const std::u32string& name) {
  // The first agreement ends the search, so an earlier partial one wins over a later exact one.
  for (Ref l : linked_libraries(lib))
    for (Ref e = rec_slot(l, 2); e; e = W(e, 3))
      if (agrees_over_shorter(tlib_record_name(e), name)) return e;
  return 0;
}

uint32_t constant_rows(Ref e) {
  Ref m = rec_slot(e, 1);
  return is_pocket_ref(m) && pocket_rank(m) == 2 ? pocket_shape(m)[0] : 0;
}

}  // namespace

int64_t tlib_property_index(Ref iface, const std::u32string& name, bool simple_only) {
  int64_t base = 0;
  for (uint32_t slot : {IF_PROPS, IF_GETS, IF_PUTS, IF_PUTREFS}) {
    Ref table = rec_slot(iface, slot);
    int64_t row = find_row(table, name, true, [&](uint32_t r) {
      if (!simple_only || slot == IF_PROPS) return true;
      if (slot == IF_GETS) return param_count(table, r) == 0 || only_retval(table, r);
      return param_count(table, r) == 1;
    });
    if (row >= 0) return base + row;
    // Rows of the tables passed over are counted whether or not they could match: after 3 dispatch
    // properties and 4 gets, row 1 of the puts is position 3 + 4 + 1 = 8.
    base += members(table);
  }
  return -1;
}

uint32_t tlib_default_member(Ref iface, MemberBinding& b) {
  struct {
    uint32_t slot, entry, flag;
  } const tables[] = {{IF_PROPS, 1, 1}, {IF_GETS, 2, 2}, {IF_PUTS, 3, 4}, {IF_PUTREFS, 4, 8}, {IF_METHODS, 0, 0x10}};
  uint32_t flags = 0;
  for (auto t : tables) {
    Ref table = rec_slot(iface, t.slot);
    // Counts down so that the last row with DISPID 0 wins. The test comes before the decrement, so
    // an empty table is never indexed.
    for (uint32_t r = members(table); r-- > 0;)
      if (rec_data(table, 2 * r) == 0) {
        b.table[t.entry] = table;
        b.row[t.entry] = r;
        flags |= t.flag;
        break;
      }
  }
  return flags;
}

bool tlib_find_enum(Ref lib, const std::u32string& name, MemberBinding& b) {
  for (Ref l : linked_libraries(lib))
    for (Ref e = rec_slot(l, 2); e; e = W(e, 3))
      if (tlib_record_name(e) == name) {
        b.table[7] = e;
        b.row[7] = 0;
        return true;
      }
  return false;
}

// Compares the refs themselves, not GUIDs, so two libraries describing the same GUID are told
// apart. The result is borrowed from the library chain.
Ref tlib_owner_library(Ref rec) {
  for (uint32_t chain : {1u, 2u, 4u, 3u})
    for (Ref l = tlib_first_library(); l; l = W(l, 3))
      for (Ref r = rec_slot(l, chain); r; r = W(r, 3))
        if (r == rec) return l;
  return 0;
}

int64_t tlib_find_event(Ref lib, const std::vector<Guid>& connected, const std::u32string& name, bool ignore_case) {
  int64_t base = 0;
  for (Ref s = rec_slot(lib, 4); s; s = W(s, 3)) {
    if (guid_listed(connected, s)) {
      int64_t row = find_row(rec_slot(s, IF_METHODS), name, ignore_case, [](uint32_t) { return true; });
      if (row >= 0) return base + row;
    }
    // Sets that are not connected still advance the base, which keeps the index library-wide: with
    // 5 events in an unconnected first set, row 2 of the second is event 7.
    base += events_of(s);
  }
  return -1;
}

int64_t tlib_find_event_by_dispid(Ref lib, const std::vector<Guid>& connected, const Guid& set, int32_t dispid) {
  const Guid null{};
  int64_t base = 0;
  for (Ref s = rec_slot(lib, 4); s; s = W(s, 3)) {
    bool wanted = set == null ? guid_listed(connected, s) : tlib_record_guid(s) == set;
    if (wanted) {
      Ref t = rec_slot(s, IF_METHODS);
      // DISPIDs are stored as unsigned words; the cast back lets negative ones, common for
      // standard events, compare equal.
      for (uint32_t r = 0; r < members(t); ++r)
        if (static_cast<int32_t>(rec_data(t, 2 * r)) == dispid) return base + r;
    }
    base += events_of(s);
  }
  return -1;
}

// Undoes the numbering of the event searches: index 7 over sets of 5 and 4 events passes the first
// set and leaves 7 - 5 = 2, the row in the second.
bool tlib_event_at(Ref lib, int64_t index, MemberBinding& b) {
  if (index < 0) return false;
  for (Ref s = rec_slot(lib, 4); s; s = W(s, 3)) {
    uint32_t n = events_of(s);
    if (index < n) {
      b.table[8] = rec_slot(s, IF_METHODS);
      b.row[8] = static_cast<uint32_t>(index);
      return true;
    }
    index -= n;
  }
  return false;
}

// Turns borrowed refs into owned ones. In the slot map 9 means that no entry belongs there, and an
// enumeration in entry 7 takes slot 5 ahead of a constant.
Ref tlib_binding_save(const MemberBinding& b) {
  // Entries 0-5 in slots 0-5 (entry 7's enumeration in slot 5 when it is
  // set), entry 8 in slot 7; rows in data 0-5, 6 (entry 7), 7 (entry 8).
  static constexpr uint32_t kSlotEntry[9] = {0, 1, 2, 3, 4, 5, 9, 8, 9};
  uint32_t rows[8] = {b.row[0], b.row[1], b.row[2], b.row[3], b.row[4], b.row[5], b.row[7], b.row[8]};
  // The tables are held before the record is allocated, because that allocation could otherwise
  // invalidate the borrowed refs; take then moves the held references into the slots.
  LocalRoots hold(9);
  for (uint32_t s = 0; s < 9; ++s) {
    uint32_t e = kSlotEntry[s];
    Ref r = e == 9 ? 0 : b.table[e];
    if (s == 5 && b.table[7]) r = b.table[7];
    if (!is_pocket_ref(r)) continue;
    hold.hold(s, r);
  }
  Ref rec = record_new(TLIB_BINDING, 9 + 8, 9);
  for (uint32_t s = 0; s < 9; ++s) rec_slot(rec, s) = hold.take(s);
  for (uint32_t d = 0; d < 8; ++d) rec_data(rec, d) = rows[d];
  return rec;
}

// The refs put in b belong to the record and are not counted again, so b is usable only while the
// record keeps them. Slot 5 fills both entry 5 and entry 7, and the reader must know which one it
// wants.
void tlib_binding_restore(Ref rec, MemberBinding& b) {
  b = MemberBinding{};
  for (uint32_t e = 0; e < 6; ++e) {
    b.table[e] = rec_slot(rec, e);
    b.row[e] = rec_data(rec, e);
  }
  // Slot 5 holds an enumeration constant's record or a whole enumeration.
  b.table[7] = rec_slot(rec, 5);
  b.row[7] = rec_data(rec, 6);
  b.table[8] = rec_slot(rec, 7);
  b.row[8] = rec_data(rec, 7);
}

// Adds up the flags of all bound entries: a get without parameters that returns VT_I4 gives 32, a
// put of one value gives 4, and the two together 36.
uint32_t tlib_syntax_flags(Ref rec) {
  uint32_t flags = 0;
  // Puts by reference, puts, gets, dispatch properties, methods.
  for (uint32_t e : {4u, 3u, 2u, 1u, 0u}) {
    Ref t = rec_slot(rec, e);
    if (!is_pocket_ref(t) || rec_code(t) != TLIB_MEMBERS) continue;
    uint32_t row = rec_data(rec, e);
    if (row >= members(t)) continue;
    if (rec_data(t, 2 * row + 1) >> 8 & 1) {
      flags |= 60;
      continue;
    }
    bool params = param_count(t, row) > 0;
    if (e == 3 || e == 4) {
      // A put's parameters include the new value, so more than 1 means that there is an index as
      // well.
      flags |= param_count(t, row) > 1 ? 28 : params ? 4 : 0;
      continue;
    }
    // A VT_VOID result is no result.
    Ref result = rec_slot(t, 3 * row + 1);
    if (!is_pocket_ref(result) || !rec_slot_count(result) || (rec_data(result, 0) & 0xFFFF) == VT_VOID) {
      flags |= params ? 4 : 0;
      continue;
    }
    // The mask removes the pointer and array bits, so a pointer to an interface is treated like
    // the interface.
    uint32_t vt = rec_data(result, 0) & VT_TYPEMASK;
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN || vt == VT_COCLASS) flags |= params ? 124 : 96;
    else if (vt == VT_VARIANT) flags |= params ? 60 : 32;
    else flags |= params ? 36 : 32;
  }
  return flags;
}

// The first usable entry settles the answer, even with a count of 0; the method is looked at only
// when no get is bound. Three parameters of which the last is the return value count as 2.
uint32_t tlib_argument_count(const MemberBinding& b) {
  for (uint32_t e : {2u, 0u}) {
    Ref t = b.table[e];
    if (!is_pocket_ref(t) || b.row[e] >= members(t)) continue;
    Ref p = rec_slot(t, 3 * b.row[e]);
    uint32_t n = 0;
    for (uint32_t k = 0; is_pocket_ref(p) && k < rec_slot_count(p); ++k) n += !(rec_data(p, k) >> 16 & 8);
    return n;
  }
  return 0;
}

Ref tlib_enum_of_property(const MemberBinding& b) {
  Ref t = b.table[1];
  if (!is_pocket_ref(t) || b.row[1] >= members(t)) return 0;
  Ref result = rec_slot(t, 3 * b.row[1] + 1);
  if (!is_pocket_ref(result) || !rec_slot_count(result)) return 0;
  Ref named = rec_slot(result, 0);
  return is_pocket_ref(named) && rec_code(named) == TLIB_ENUM ? named : 0;
}

Ref tlib_enum_constant_value(const std::u32string& text, Ref e, uint32_t* vt) {
  Ref m = rec_slot(e, 1);
  for (uint32_t r = 0; r < constant_rows(e); ++r)
    if (pocket_chars(W(pocket_data(m), 3 * r)) == text || pocket_chars(W(pocket_data(m), 3 * r + 1)) == text) {
      // The value stays owned by the matrix, so the caller gets a reference of its own. The type
      // written to vt is the one kept for the whole enumeration, and it is left alone when nothing
      // matches.
      Ref v = W(pocket_data(m), 3 * r + 2);
      pocket_ref(v);
      *vt = rec_data(e, 5);
      return v;
    }
  return 0;
}

// Collects the wanted event sets first and then walks the library's chain, so the names come out
// in event-number order whatever order the sets were collected in. An interface that no library
// owns gives an empty list.
Ref tlib_event_names(Ref iface, const std::vector<Guid>& connected, bool class_wide) {
  std::vector<std::u32string> names;
  Ref lib = tlib_owner_library(iface);
  auto add = [&](Ref set) {
    Ref t = rec_slot(set, IF_METHODS);
    for (uint32_t r = 0; r < members(t); ++r) names.push_back(tlib_name_at(first_item(t, r, 2), 0));
  };
  if (lib) {
    std::vector<Ref> sets;
    if (class_wide) {
      for (Ref k = rec_slot(lib, 3); k && sets.empty(); k = W(k, 3)) {
        bool implements = false;
        for (Ref l = rec_slot(k, 1); l; l = W(l, 3)) implements |= rec_slot(l, 0) == iface;
        if (!implements) continue;
        for (Ref l = rec_slot(k, 2); l; l = W(l, 3)) sets.push_back(rec_slot(l, 0));
        // The 0 makes the list nonempty, which stops the co-class loop and the fall-back to all
        // sets, yet it equals no real set, so no names are added.
        if (sets.empty()) sets.push_back(0);  // a co-class without event sets
      }
      if (sets.empty())
        for (Ref s = rec_slot(lib, 4); s; s = W(s, 3)) sets.push_back(s);
    } else {
      for (Ref s = rec_slot(lib, 4); s; s = W(s, 3))
        if (guid_listed(connected, s)) sets.push_back(s);
    }
    // Event sets in chain order.
    for (Ref s = rec_slot(lib, 4); s; s = W(s, 3))
      for (Ref w : sets)
        if (w == s) add(s);
  }
  return names_vector(names);
}

Ref tlib_enum_names(Ref lib) {
  std::vector<std::u32string> names;
  for (Ref e = rec_slot(lib, 2); e; e = W(e, 3)) names.push_back(tlib_record_name(e));
  return names_vector(names);
}

Ref tlib_enum_constants(Ref lib, const std::u32string& name) {
  Ref e = enum_agreeing(lib, name);
  if (!e) return 0;
  LocalRoots r(3);
  // The enumeration is borrowed from its chain and several allocations follow, so it is rooted
  // with a reference of its own and read through the root from here on.
  r.set(2, e);
  pocket_ref(e);
  uint32_t n = constant_rows(e);
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t i = 0; i < (n ? n : 1); ++i) W(pocket_data(r.get(0)), i) = 0;
  if (!n) {
    // Without constants the result is an empty vector whose prototype is a triple of empty texts,
    // so its shape matches a real row.
    Ref p = pocket_alloc(ET_NESTED, 1, 3);
    for (uint32_t k = 0; k < 3; ++k) {
      Ref s = shared_empty_char();
      pocket_ref(s);
      W(pocket_data(p), k) = s;
    }
    W(pocket_data(r.get(0)), 0) = p;
  }
  for (uint32_t i = 0; i < n; ++i) {
    r.set(1, pocket_alloc(ET_NESTED, 1, 3));
    for (uint32_t k = 0; k < 3; ++k) W(pocket_data(r.get(1)), k) = 0;
    static constexpr uint32_t kFrom[3] = {0, 2, 1};  // name, value, help string
    for (uint32_t k = 0; k < 3; ++k) {
      // The element is shared with the matrix rather than copied, hence the added reference. For i
      // = 2 the value, k = 1, comes from element 3 * 2 + 2 = 8.
      Ref v = W(pocket_data(rec_slot(r.get(2), 1)), 3 * i + kFrom[k]);
      pocket_ref(v);
      W(pocket_data(r.get(1)), k) = v;
    }
    W(pocket_data(r.get(0)), i) = r.take(1);
  }
  return r.take(0);
}

namespace {

void describe_row(Ref iface, Ref table, uint32_t row, MemberDescription& d) {
  if (d.request & MD_NAME) d.name = tlib_name_at(rec_slot(table, 3 * row + 2), 0);
  if (d.request & MD_TYPE) {
    Ref result = rec_slot(table, 3 * row + 1);
    bool has = is_pocket_ref(result) && rec_slot_count(result);
    d.type_code = has ? rec_data(result, 0) & 0xFFFF : uint32_t{VT_VOID};
    d.type_text = has ? tlib_type_text(result, 0) : U"VT_VOID";
  }
  if ((d.request & MD_INTERFACE) && iface) d.interface_name = tlib_record_name(iface);
  // The help fields are cleared instead of skipped, so a description used again does not show the
  // texts of an earlier member.
  if (d.request & MD_HELP) {
    d.help.clear();
    d.help_file.clear();
    d.help_context = 0;
  }
}

void describe_enum(Ref iface, Ref e, MemberDescription& d) {
  if (d.request & MD_NAME) d.name = tlib_record_name(e);
  if (d.request & MD_TYPE) {
    d.type_code = rec_data(e, 5);
    d.type_text = ascii(vt_describe(d.type_code));
  }
  if ((d.request & MD_INTERFACE) && iface) d.interface_name = tlib_record_name(iface);
  if (d.request & MD_HELP) {
    d.help.clear();
    d.help_file.clear();
    d.help_context = 0;
  }
}

}  // namespace

bool tlib_member_info(Ref iface, Ref rec, MemberDescription& d) {
  MemberBinding b;
  tlib_binding_restore(rec, b);
  // Request bit, binding entry, in the order they are looked at.
  static constexpr std::pair<uint32_t, uint32_t> kOrder[] = {
      {MD_METHODS, 0}, {MD_PROPERTIES, 1}, {MD_GETS, 2}, {MD_PUTS, 3}, {MD_PUTREFS, 4}, {MD_CONSTANT, 5}, {MD_EVENT, 8}, {MD_ENUM, 7}};
  for (auto [bit, e] : kOrder) {
    if (!(d.request & bit)) continue;
    Ref t = b.table[e];
    if (!is_pocket_ref(t)) continue;
    // Both entries come from the same slot after the restore, so the record's code is checked
    // before it is described as an enumeration.
    if (e == 5 || e == 7) {
      if (rec_code(t) != TLIB_ENUM) continue;
      describe_enum(iface, t, d);
      return true;
    }
    if (rec_code(t) != TLIB_MEMBERS || b.row[e] >= members(t)) continue;
    describe_row(iface, t, b.row[e], d);
    return true;
  }
  return false;
}

// Help is always requested, which clears those fields on a match. For a member of an event set the
// set itself serves as the interface, so its name is the one reported.
bool tlib_find_member_info(Ref lib, const std::u32string& name, MemberDescription& d) {
  d.request |= MD_HELP;
  for (Ref i = rec_slot(lib, 1); i; i = W(i, 3))
    for (uint32_t slot : {IF_METHODS, IF_PROPS, IF_GETS, IF_PUTS, IF_PUTREFS}) {
      Ref t = rec_slot(i, slot);
      for (uint32_t r = members(t); r-- > 0;)
        if (tlib_name_at(rec_slot(t, 3 * r + 2), 0) == name) {
          describe_row(i, t, r, d);
          return true;
        }
    }
  for (Ref s = rec_slot(lib, 4); s; s = W(s, 3)) {
    Ref t = rec_slot(s, IF_METHODS);
    for (uint32_t r = members(t); r-- > 0;)
      if (tlib_name_at(rec_slot(t, 3 * r + 2), 0) == name) {
        describe_row(s, t, r, d);
        return true;
      }
  }
  return false;
}

std::u32string tlib_event_name(Ref lib, int64_t index) {
  MemberBinding b;
  if (!tlib_event_at(lib, index, b)) return U"";
  return tlib_name_at(rec_slot(b.table[8], 3 * b.row[8] + 2), 0);
}

}  // namespace tv::com
