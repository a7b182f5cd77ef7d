/*
 * Adds and updates members in type-library records kept in pockets. An interface has a table per
 * member kind, where a member takes three reference slots (parameter types, result type, names)
 * and two data words (dispatch id, then optional count with function index). tlib_grow_table
 * copies a table with one row more; tlib_generate_method uses it for a member known by name and id
 * alone, tlib_define_member for a full description, which fill_from_spec writes into a new or
 * existing row. The entry points call tlib_changed first, root their records in LocalRoots and
 * reread tables after allocating.
 */
#include "com/tlbgen.h"

#include <cstring>

#include "com/tlbquery.h"
#include "com/tlbrec.h"
#include "com/variant.h"
#include "base/error.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::com {

namespace {

// A slot without a table counts as zero members, so growing can start from nothing.
uint32_t members(Ref table) { return is_pocket_ref(table) ? rec_slot_count(table) / 3 : 0; }

Ref new_record(uint32_t code, uint32_t slots, uint32_t data) { return record_new(code, slots + data, slots); }

// The names vector: the member's name, then each parameter's, each ended
// by NUL, and a final NUL (16-bit characters).
Ref names_of(const MemberSpec& s) {
  std::u32string all = s.name;
  all.push_back(0);
  for (const ParamSpec& p : s.params) {
    all += p.name;
    all.push_back(0);
  }
  all.push_back(0);
  // Add with parameters a and b takes 4 + 2 + 2 + 1 = 9 characters. Anything above 0xFFFF becomes
  // U+FFFD, which keeps one element per character.
  Ref v = pocket_alloc(ET_WCHAR16, 1, static_cast<uint32_t>(all.size()));
  uint16_t* d = pocket_data_as<uint16_t>(v);
  for (size_t i = 0; i < all.size(); ++i) d[i] = static_cast<uint16_t>(all[i] > 0xFFFF ? 0xFFFD : all[i]);
  return v;
}

// One slot for each type's target record and one data word for its type code.
Ref types_record(uint32_t n) { return new_record(TLIB_TYPES, n, n); }

// Fills row of the table in slot k of the interface from the member's description;
// targets[0] the result's record, targets[1 + i] parameter i's (held).
void fill_from_spec(LocalRoots& h, uint32_t k, uint32_t row, const MemberSpec& s, LocalRoots& targets) {
  // h: 0 the interface.
  auto table = [&]() { return rec_slot(h.get(0), k); };
  uint32_t n = static_cast<uint32_t>(s.params.size());
  Ref params = rec_slot(table(), 3 * row);
  uint32_t had = is_pocket_ref(params) ? rec_slot_count(params) : 0;
  // A record of the right length is refilled in place. Otherwise a new one, or 0 for no
  // parameters, is stored before the old one is released.
  if (had != n) {
    Ref fresh = n ? types_record(n) : 0;
    Ref old = rec_slot(table(), 3 * row);
    rec_slot(table(), 3 * row) = fresh;
    if (old) pocket_release(old);
  }
  Ref nm = names_of(s);
  Ref old_names = rec_slot(table(), 3 * row + 2);
  rec_slot(table(), 3 * row + 2) = nm;
  if (old_names) pocket_release(old_names);
  for (uint32_t i = 0; i < n; ++i) {
    Ref p = rec_slot(table(), 3 * row);
    rec_data(p, i) = s.params[i].code & 0xFFFF;
    Ref t = targets.get(1 + i);
    // The slot gets a reference of its own, counted before the old one is released, so an
    // unchanged target keeps a live count throughout.
    if (t) pocket_ref(t);
    Ref old = rec_slot(p, i);
    rec_slot(p, i) = t;
    if (old) pocket_release(old);
  }
  if (s.has_result) {
    if (!is_pocket_ref(rec_slot(table(), 3 * row + 1))) {
      Ref r = types_record(1);
      rec_slot(table(), 3 * row + 1) = r;
    }
    Ref r = rec_slot(table(), 3 * row + 1);
    rec_data(r, 0) = s.result.code & 0xFFFF;
    Ref t = targets.get(0);
    if (t) pocket_ref(t);
    Ref old = rec_slot(r, 0);
    rec_slot(r, 0) = t;
    if (old) pocket_release(old);
  } else if (Ref old = rec_slot(table(), 3 * row + 1)) {
    rec_slot(table(), 3 * row + 1) = 0;
    pocket_release(old);
  }
  uint32_t& info = rec_data(table(), 2 * row + 1);
  // Clears the optional count and the 0x100 mark for unknown parameters. A generated row's
  // 0xFFFF0100 with 2 optional parameters and function index 5 becomes 0xFFFF0002, then
  // 0x00050002; an index of -1 keeps the upper half.
  info = (info & ~0x1FFu) | s.optional;  // known now
  if (s.func_index != -1) info = (info & 0xFFFF) | static_cast<uint32_t>(s.func_index & 0xFFFF) << 16;
}

}  // namespace

// Returns the new member count, so the added row is the result minus 1. Copied references are
// counted for the new table before the old one is released.
uint32_t tlib_grow_table(Ref holder, uint32_t k) {
  tlib_changed();
  LocalRoots h(2);
  h.hold(0, holder);
  uint32_t n = members(rec_slot(holder, k));
  h.set(1, new_record(TLIB_MEMBERS, 3 * (n + 1), 2 * (n + 1)));
  Ref old = rec_slot(h.get(0), k);
  Ref grown = h.get(1);
  for (uint32_t i = 0; i < 3 * n; ++i) {
    Ref v = rec_slot(old, i);
    if (v) pocket_ref(v);
    rec_slot(grown, i) = v;
  }
  for (uint32_t i = 0; i < 2 * n; ++i) rec_data(grown, i) = rec_data(old, i);
  rec_slot(h.get(0), k) = h.take(1);
  if (old) pocket_release(old);
  return n + 1;
}

// The caller gets a reference to the interface, whether it was passed in or made here. A new one
// joins the chain of lib, or of the unknown-types library when lib is null too.
Ref tlib_generate_method(Ref lib, Ref iface, const std::u32string& name, int32_t dispid) {
  tlib_changed();
  LocalRoots h(3);
  if (iface) {
    h.hold(0, iface);
  } else {
    if (lib) {
      h.hold(1, lib);
    } else {
      Ref u = tlib_unknown_types();
      h.hold(1, u);
    }
    h.set(0, new_record(TLIB_INTERFACE, 7, 6));
    Guid g = guid_new();
    std::memcpy(&rec_data(h.get(0), 0), &g, 16);
    Ref nm = chars_pocket(U"Automatically Generated Types");
    rec_slot(h.get(0), 0) = nm;
    // On the library's interface chain (the chain's reference).
    Ref rec = h.get(0);
    pocket_ref(rec);
    // Follows word 3 of each interface, starting from the library's slot 1, until a zero link,
    // which then takes the new record.
    uint32_t* link = &rec_slot(h.get(1), 1);
    while (*link) link = &W(*link, 3);
    *link = rec;
  }
  uint32_t n = tlib_grow_table(h.get(0), IF_METHODS);
  uint32_t row = n - 1;
  MemberSpec s;
  s.name = name;
  Ref names = names_of(s);
  rec_slot(rec_slot(h.get(0), IF_METHODS), 3 * row + 2) = names;
  Ref result = types_record(1);
  rec_slot(rec_slot(h.get(0), IF_METHODS), 3 * row + 1) = result;
  rec_data(result, 0) = VT_VARIANT;
  Ref t = rec_slot(h.get(0), IF_METHODS);
  rec_data(t, 2 * row) = static_cast<uint32_t>(dispid);
  rec_data(t, 2 * row + 1) = 0xFFFF0000u | 0x100u;  // no function description; parameters unknown
  return h.take(0);
}

void tlib_define_member(Ref iface, const MemberSpec& spec, uint32_t kind) {
  tlib_changed();
  uint32_t slot, entry;
  switch (kind) {
    case MK_METHOD: slot = IF_METHODS, entry = 0; break;
    case MK_GET: slot = IF_GETS, entry = 2; break;
    case MK_PUT: slot = IF_PUTS, entry = 3; break;
    case MK_PUTREF: slot = IF_PUTREFS, entry = 4; break;
    case MK_PROPERTY: slot = IF_PROPS, entry = 1; break;
    default: TV_SIGNAL(EN_DOMAIN, 0, "tlib", 1);
  }
  uint32_t n = static_cast<uint32_t>(spec.params.size());
  // Targets are rooted before the lookup and the allocations that follow.
  LocalRoots targets(1 + n);
  auto hold = [&](uint32_t k, Ref r) {
    if (!r) return;
    targets.hold(k, r);
  };
  if (spec.has_result) hold(0, spec.result.target);
  for (uint32_t i = 0; i < n; ++i) hold(1 + i, spec.params[i].target);
  LocalRoots h(1);
  h.hold(0, iface);
  MemberBinding b;
  uint32_t found = kind == MK_METHOD ? tlib_lookup_method(h.get(0), spec.name, b, true, true) & 1
                                     : tlib_lookup_property(h.get(0), spec.name, b, true, true);
  // The property lookup answers with a bit per kind. If get and put exist, found is 6; for MK_GET
  // 6 & 2 is nonzero, and b.row[2] is the row to overwrite.
  uint32_t want = kind == MK_METHOD ? 1 : kind == MK_PROPERTY ? 1 : kind == MK_GET ? 2 : kind == MK_PUT ? 4 : 8;
  uint32_t row;
  if (found & want) {
    row = b.row[entry];
  } else {
    row = tlib_grow_table(h.get(0), slot) - 1;
    Ref t = rec_slot(h.get(0), slot);
    // Set for a new row; redefining an existing member keeps its dispatch id.
    rec_data(t, 2 * row) = static_cast<uint32_t>(spec.dispid);
    rec_data(t, 2 * row + 1) = spec.optional | static_cast<uint32_t>(spec.func_index & 0xFFFF) << 16;
    if (n) {
      Ref p = types_record(n);
      rec_slot(rec_slot(h.get(0), slot), 3 * row) = p;
    }
  }
  fill_from_spec(h, slot, row, spec, targets);
}

}  // namespace tv::com
