// Data binding: an APL variable handed to .NET as a list that .NET binding
// code reads and changes (the library's BoundList: IBindingList, ITypedList).
//
// 2015⌶'v' replaces v's value by a binding slot (special subtype 26) whose
// word 3 holds the array: APL reads it as before, and every assignment to v
// (whole, indexed, selective) stores the new array there and tells the list
// (bridge method 92), whose listeners see ListChanged. .NET's reads and
// changes come back as requests (NetCallbacks::member kind 4), served on the
// interpreter's thread; a request names its binding by table index and tag,
// so one made through a list whose binding went (even when its entry was
// taken again) is refused with status -3.
//
// The bindings live in a nested vector under a hidden name of the root; a
// loaded workspace brings none (a saved one's are undone as it arrives).
#include <cstdlib>
#include <string>
#include <vector>

#include "dotnet/net.h"
#include "engine/chain.h"
#include "engine/error.h"
#include "engine/events.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "struct/assign.h"
#include "sysfn/dmx.h"
#include "sysfn/ibeam.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/symtab.h"

namespace tv::dotnet {

namespace databind_detail {

// Words of a binding slot.
constexpr uint32_t DB_VALUE = 3, DB_ONE = 4, DB_INDEX = 5, DB_TAG = 6, DB_KIND = 7, DB_SYM = 8, DB_SOURCE = 10,
                   DB_ELEM = 11, DB_SCHEMA = 12, DB_OUTER = 13, DB_WORDS = 14;
// Binding kinds.
constexpr uint32_t DBK_ROWS = 0, DBK_VECTOR = 2, DBK_TABLE = 5;
constexpr uint32_t DB_TYPE = KIND_SPECIAL | SPECIAL_DATABOUND << 4 | SPECIAL_TW_FLAG;

const std::u16string kTableName = u" DataBindingTable";
int32_t g_last_tag = 0;  // tags count down from -1, once per process

[[noreturn]] void fail(int en, int line) { TV_SIGNAL(en, 0, "databind", line); }

bool is_slot(Ref v) { return is_pocket_ref(v) && type_word(v) == DB_TYPE; }

bool is_plain_array(Ref v) {
  return is_pocket_ref(v) && !ns_of_ref(v) && (pocket_kind(v) == KIND_SIMPLE || pocket_kind(v) == KIND_NESTED);
}

bool is_char_array(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && (pocket_count(v) == 0 || kElementTypes[pocket_etype(v)].char_class);
}

std::u16string u16_of(const std::u32string& s) { return std::u16string(s.begin(), s.end()); }

// The table (a nested vector of slots and zeros), or 0.
Ref table() {
  Ref sym = ns_symbol(ns_root(), kTableName, false);
  Ref v = sym ? W(sym, 5) : 0;
  return is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED ? v : 0;
}

// The slot of entry i (from 1), or 0.
Ref entry(uint32_t i) {
  Ref t = table();
  if (!t || i == 0 || i > pocket_count(t)) return 0;
  Ref s = W(pocket_data(t), i - 1);
  return is_slot(s) ? s : 0;
}

// The index of the first free entry, the table made or lengthened by 20
// when there is none.
uint32_t free_entry() {
  if (Ref t = table()) {
    for (uint32_t i = 0; i < pocket_count(t); ++i)
      if (!is_slot(W(pocket_data(t), i))) return i + 1;
  }
  uint32_t had = table() ? pocket_count(table()) : 0;
  uint32_t n = had + 20;
  LocalRoots r(1);
  r.set(0, array_alloc(ET_NESTED, 1, &n));
  Ref t = table();
  for (uint32_t i = 0; i < n; ++i) {
    Ref x = i < had ? W(pocket_data(t), i) : scalar_int(0);
    if (i < had) pocket_ref(x);
    W(pocket_data(r.get(0)), i) = x;
  }
  Ref sym = ns_symbol(ns_root(), kTableName, true);
  Ref prev = W(sym, 5);
  W(sym, 5) = r.take(0);
  set_name_class(sym, 14);
  W(sym, 2) |= SYM_VISIBLE;
  pocket_release(prev);
  return had + 1;
}

// A slot whose last holder is the table goes, its entry cleared (the
// variable that held it was erased).
int slot_release(Ref p) {
  if (W(p, 1) >= 1) {
    Ref t = table();
    uint32_t i = W(p, DB_INDEX);
    if (!t || i == 0 || i > pocket_count(t) || W(pocket_data(t), i - 1) != p) return 1;
    W(pocket_data(t), i - 1) = scalar_int(0);
  }
  return 0;
}

// The item count .NET sees: rows of a matrix, items of a vector, 1 for a scalar.
int64_t item_count(Ref v) {
  if (!is_pocket_ref(v) || ns_of_ref(v)) return 1;
  uint32_t rank = pocket_rank(v);
  if (rank == 0) return 1;
  return pocket_shape(v)[0];
}

// Tells the slot's list that its value changed (assignment in APL).
void notify(Ref slot) {
  NetHandle* h = handle_of_value(W(slot, DB_SOURCE), false);
  BridgeContext* c = h ? ctx_of(h) : nullptr;
  if (!c || !c->m92_changed) return;
  std::u16string name = is_pocket_ref(W(slot, DB_SYM)) ? symbol_text(W(slot, DB_SYM)) : u"";
  int64_t count = item_count(W(slot, DB_VALUE));
  int ev = bridge_call(c, nullptr, 87, [&] { return c->m92_changed(c, starvok(), h, name.c_str(), count); });
  signal_event(c, ev);
}

void store(Ref slot, Ref v) {
  Ref old = W(slot, DB_VALUE);
  pocket_ref(v);
  W(slot, DB_VALUE) = v;
  pocket_release(old);
}

// ---- the special pocket's owner

Ref slot_fetch(Ref sp, uint32_t) {
  Ref v = W(sp, DB_VALUE);
  pocket_ref(v);
  return v;
}

// The array in the right-argument slot becomes the bound value.
void slot_assign(Ref sp, uint32_t) {
  LocalRoots h(2);
  pocket_ref(sp);
  h.set(0, sp);
  pocket_ref(slot_pocket(sys_slot(SLOT_RIGHT)));
  h.set(1, slot_pocket(sys_slot(SLOT_RIGHT)));
  special_force_value(h.slot(1));
  if (!is_plain_array(h.get(1))) fail(EN_DOMAIN, 10);  // a bound variable holds arrays
  uint32_t rank = pocket_rank(h.get(1));
  if (rank > 2) fail(EN_RANK, 11);
  if (W(h.get(0), DB_KIND) == DBK_TABLE && rank != 2) fail(EN_RANK, 12);
  store(h.get(0), h.get(1));
  notify(h.get(0));
}

// A bound variable read by name: its array.
int (*g_read_before)(Ref, Ref, uint32_t*) = nullptr;
int read_hook(Ref ns, Ref sym, uint32_t* out) {
  Ref v = W(sym, 5);
  if (!is_slot(v)) return g_read_before ? g_read_before(ns, sym, out) : 0;
  *out = slot_fetch(v, 0);
  return CHAIN_VALUE;
}

bool (*g_assign_before)(Ref) = nullptr;
bool assign_hook(Ref sym) {
  if (!is_slot(W(sym, 5))) return g_assign_before && g_assign_before(sym);
  slot_assign(W(sym, 5), 0);
  return true;
}

// ---- making and undoing bindings

struct Column {
  std::u16string name;
  NetHandle* type = nullptr;  // borrowed
};

// The columns a schema (a two-column matrix of name and .NET type) gives.
std::vector<Column> schema_columns(Ref schema) {
  if (!is_plain_array(schema)) fail(EN_DOMAIN, 30);
  if (pocket_rank(schema) != 2) fail(EN_RANK, 31);
  if (pocket_shape(schema)[1] != 2) fail(EN_LENGTH, 32);
  std::vector<Column> out;
  uint32_t rows = pocket_shape(schema)[0];
  LocalRoots h(2);
  pocket_ref(schema);
  h.set(0, schema);
  for (uint32_t i = 0; i < rows; ++i) {
    h.set(1, array_item(h.get(0), 2 * i));
    Ref nm = h.get(1);
    if (!is_char_array(nm)) fail(EN_DOMAIN, 33);
    if (pocket_rank(nm) > 1) fail(EN_RANK, 34);
    if (pocket_count(nm) > 255) fail(EN_LENGTH, 35);
    Column c;
    c.name = u16_of(pocket_chars(nm));
    h.set(1, array_item(h.get(0), 2 * i + 1));
    c.type = handle_of_value(h.get(1), true);  // a matrix: a nested table, no type
    if (!c.type && !(is_plain_array(h.get(1)) && pocket_rank(h.get(1)) == 2)) fail(EN_DOMAIN, 36);
    out.push_back(c);
  }
  return out;
}

// Columns of a value bound without a schema: Column1, Column2 … of a table
// (or of a collection of rows, from its first row), Value of a vector.
std::vector<Column> plain_columns(Ref v, uint32_t kind) {
  uint32_t n = 1;
  if (kind == DBK_TABLE) {
    n = pocket_shape(v)[1];
  } else if (kind == DBK_ROWS) {
    LocalRoots h(1);
    h.set(0, pocket_count(v) ? array_item(v, 0) : 0);
    n = is_pocket_ref(h.get(0)) && pocket_rank(h.get(0)) == 1 ? pocket_count(h.get(0)) : 1;
  }
  std::vector<Column> out(n);
  if (kind == DBK_VECTOR) {
    out[0].name = u"Value";
    return out;
  }
  for (uint32_t j = 0; j < n; ++j) {
    std::string s = "Column" + std::to_string(j + 1);
    out[j].name.assign(s.begin(), s.end());
  }
  return out;
}

// Makes the binding of the variable of symbol sym_slot (its value an array),
// with the left argument in left_slot (0: none); the list (a NetClient
// reference) in the result slot.
void bind_variable(Ref sym_slot, Ref left_slot) {
  LocalRoots r(4);  // 0 symbol, 1 left, 2 list, 3 slot
  pocket_ref(W(sym_slot, 0));
  r.set(0, W(sym_slot, 0));
  if (left_slot) {
    pocket_ref(slot_pocket(left_slot));
    r.set(1, slot_pocket(left_slot));
  }
  std::u16string name = symbol_text(r.get(0));
  if (name.size() > 255) fail(EN_DOMAIN, 40);
  Ref v = W(r.get(0), 5);
  if (!is_plain_array(v)) fail(EN_DOMAIN, 41);
  uint32_t rank = pocket_rank(v);
  if (rank > 2) fail(EN_DOMAIN, 42);
  uint32_t kind = rank == 2 ? DBK_TABLE : pocket_kind(v) == KIND_NESTED && rank == 1 ? DBK_ROWS : DBK_VECTOR;
  NetHandle* elem = nullptr;
  std::vector<Column> cols;
  if (r.get(1) && kind == DBK_VECTOR) {
    elem = handle_of_value(r.get(1), true);
    if (!elem) fail(EN_DOMAIN, 43);  // a simple vector's items: a .NET type
    cols = plain_columns(v, kind);
    cols[0].type = elem;
  } else if (r.get(1)) {
    cols = schema_columns(r.get(1));
  } else {
    cols = plain_columns(v, kind);
  }
  BridgeContext* c = bridge_load();
  if (!c) fail(EN_DOMAIN, 44);
  if (!c->m91_bind) fail(EN_DOMAIN, 45);  // a library without data binding
  uint32_t index = free_entry();
  int32_t tag = --g_last_tag;
  NetValue desc{}, res{};
  {
    std::vector<NetValue> names, types, all;
    for (const Column& k : cols) {
      names.push_back(nv_text(k.name));
      NetValue t{};
      t.tag = k.type ? NV_HANDLE : NV_NULL;
      t.handle = k.type;
      types.push_back(t);
    }
    all.push_back(nv_int(index));
    all.push_back(nv_int(tag));
    all.push_back(nv_int(kind));
    all.push_back(nv_text(name));
    all.push_back(nv_list(names));
    all.push_back(nv_list(types));
    all.push_back(nv_int(item_count(W(r.get(0), 5))));
    desc = nv_list(all);
  }
  int ev = bridge_call(c, &desc, kParkCall, [&] { return c->m91_bind(c, starvok(), &desc, &res); });
  // The type handles were borrowed: they are not the description's to free.
  for (int64_t k = 0; k < static_cast<NetValue*>(desc.data)[5].count; ++k)
    static_cast<NetValue*>(static_cast<NetValue*>(desc.data)[5].data)[k].tag = NV_NONE;
  net_value_clear(&desc);
  if (ev) {
    value_drop_handles(&res);
    net_value_clear(&res);
    signal_event(c, ev);
  }
  r.set(2, value_from_net(&res));
  if (!ns_of_ref(r.get(2))) fail(EN_DOMAIN, 46);  // the library made no list
  r.set(3, special_alloc(DB_WORDS, SPECIAL_DATABOUND));
  Ref s = r.get(3);
  W(s, DB_ONE) = 1;
  W(s, DB_INDEX) = index;
  W(s, DB_TAG) = static_cast<uint32_t>(tag);
  W(s, DB_KIND) = kind;
  pocket_ref(r.get(0));
  W(s, DB_SYM) = r.get(0);
  pocket_ref(r.get(2));
  W(s, DB_SOURCE) = r.get(2);
  if (r.get(1)) {
    pocket_ref(r.get(1));
    W(s, kind == DBK_VECTOR ? DB_ELEM : DB_SCHEMA) = r.get(1);
  }
  W(s, DB_OUTER) = 0;
  // The variable's array moves into the slot; the slot takes its place.
  Ref sym = r.get(0);
  W(s, DB_VALUE) = W(sym, 5);
  pocket_ref(s);
  W(sym, 5) = s;
  pocket_ref(s);
  Ref was = W(pocket_data(table()), index - 1);
  W(pocket_data(table()), index - 1) = s;
  pocket_release(was);
  slot_set(sys_slot(SLOT_RESULT), r.take(2));
}

// The variable gets its array back; the slot leaves the table.
void unbind(Ref slot) {
  LocalRoots h(1);
  pocket_ref(slot);
  h.set(0, slot);
  Ref sym = W(slot, DB_SYM);
  if (is_pocket_ref(sym) && W(sym, 5) == slot) {
    Ref v = W(slot, DB_VALUE);
    pocket_ref(v);
    W(sym, 5) = v;
    pocket_release(slot);
  }
  Ref t = table();
  uint32_t i = W(h.get(0), DB_INDEX);
  if (t && i && i <= pocket_count(t) && W(pocket_data(t), i - 1) == h.get(0)) {
    W(pocket_data(t), i - 1) = scalar_int(0);
    pocket_release(h.get(0));
  }
}

void unbind_all() {
  while (Ref t = table()) {
    Ref found = 0;
    for (uint32_t i = 0; i < pocket_count(t) && !found; ++i)
      if (is_slot(W(pocket_data(t), i))) found = W(pocket_data(t), i);
    if (!found) break;
    unbind(found);
  }
  // The table goes: an empty vector in its place.
  if (Ref sym = ns_symbol(ns_root(), kTableName, false)) {
    uint32_t zero = 0;
    Ref empty = array_alloc(ET_BOOLEAN, 1, &zero);
    sym = ns_symbol(ns_root(), kTableName, false);
    Ref prev = W(sym, 5);
    W(sym, 5) = empty;
    pocket_release(prev);
  }
}

// The symbol a character right argument names (DOMAIN ERROR when none).
Ref named_symbol(Ref arg) {
  if (!is_char_array(arg) || pocket_count(arg) == 0) fail(EN_DOMAIN, 50);
  if (pocket_rank(arg) > 1) fail(EN_RANK, 51);
  bool valid = false;
  Ref sym = ns_lookup_path(u16_of(pocket_chars(arg)), &valid);
  if (!sym || !valid) fail(EN_DOMAIN, 52);
  return sym;
}

// 2015⌶ name: the list a variable is bound to (bound now when it is not).
void ibeam_2015(bool dyadic) {
  Ref sym = named_symbol(slot_pocket(sys_slot(SLOT_RIGHT)));
  Ref v = W(sym, 5);
  if (is_slot(v)) {
    if (dyadic) fail(EN_DOMAIN, 60);  // already bound: its description stays
    if (ns_of_ref(W(v, DB_SOURCE)) && handle_of_value(W(v, DB_SOURCE), false)) {
      pocket_ref(W(v, DB_SOURCE));
      slot_set(sys_slot(SLOT_RESULT), W(v, DB_SOURCE));
      return;
    }
    unbind(v);  // its list has gone: bound afresh
  }
  uint32_t cls = name_class(sym);
  if (cls == NC_NSREF) fail(EN_NONCE, 61);  // namespaces are not bound
  if (cls != NC_VARIABLE) fail(EN_DOMAIN, 62);
  LocalRoots h(1);
  pocket_ref(sym);
  h.set(0, sym);
  bind_variable(h.slot(0), dyadic ? sys_slot(SLOT_LEFT) : 0);
}

// 2014⌶ name: that variable unbound; any other argument: every binding.
void ibeam_2014(bool) {
  Ref arg = slot_pocket(sys_slot(SLOT_RIGHT));
  if (is_char_array(arg) && pocket_count(arg)) {
    Ref sym = named_symbol(arg);
    if (is_slot(W(sym, 5))) unbind(W(sym, 5));
  } else {
    unbind_all();
  }
  slot_set(sys_slot(SLOT_RESULT), scalar_int(1));
}

// 2012⌶: the bound values, in table order.
void ibeam_2012(bool) {
  std::vector<uint32_t> at;
  if (Ref t = table())
    for (uint32_t i = 0; i < pocket_count(t); ++i)
      if (is_slot(W(pocket_data(t), i))) at.push_back(i);
  if (at.empty()) {
    LocalRoots z(1);
    if (int en = apl_run_text(U"0⍴⊂⍬", z.slot(0), true)) fail(en, 70);
    slot_set(sys_slot(SLOT_RESULT), z.take(0));
    return;
  }
  uint32_t n = static_cast<uint32_t>(at.size());
  LocalRoots z(1);
  z.set(0, array_alloc(ET_NESTED, 1, &n));
  Ref t = table();
  for (uint32_t k = 0; k < n; ++k) {
    Ref v = W(W(pocket_data(t), at[k]), DB_VALUE);
    pocket_ref(v);
    W(pocket_data(z.get(0)), k) = v;
  }
  slot_set(sys_slot(SLOT_RESULT), z.take(0));
}

// ---- requests from .NET

// What each operation runs (⎕IO 0): w the bound value, a the value sent, i
// the item or row, p the path (a vector of row-column pairs). Each gives
// (changed answer value).
const char32_t* op_text(int64_t op) {
  switch (op) {
    case 0:  // get: the whole value, an item, or a row of a table
    case 6:  // get row
      return U"{⎕IO←0 ⋄ i<0:0 w w ⋄ i≥≢w:⎕SIGNAL 3 ⋄ 2=≢⍴w:0 (w[i;]) w ⋄ 0 (i⊃w) w}0";
    case 1:  // append: one item (a row of a table) at the end; its index
      return U"{⎕IO←0 ⋄ 2=≢⍴w:1 (≢w) (w⍪a) ⋄ 1 (≢w) (w,⊂a)}0";
    case 2:  // delete the item at i, or (i ¯1) the one equal to a: 1; none there: 0
      return U"{⎕IO←0 ⋄ j←{⍵≥0:⍵ ⋄ (↓⍣(2=≢⍴w)⊢w)⍳⊂a}i ⋄ j≥≢w:0 0 w ⋄ 1 1 ((j≠⍳≢w)⌿w)}0";
    case 3:  // set the item (row) at i: 1, past the end 0; the whole value (i ¯1): its count
      return U"{⎕IO←0 ⋄ i<0:1 (≢a) a ⋄ i≥≢w:0 0 w ⋄ x←w ⋄ 2=≢⍴w:1 1 x⊣x[i;]←a ⋄ 1 1 x⊣x[i]←⊂a}0";
    case 4:  // index of a (¯1: absent)
      return U"{⎕IO←0 ⋄ j←(↓⍣(2=≢⍴w)⊢w)⍳⊂a ⋄ 0 ((j≥≢w)⊃j ¯1) w}0";
    case 7:
      return U"0 0 w";
    case 9:  // set the item at the path
      return U"{⎕IO←0 ⋄ x←w ⋄ (p⊃x)←a ⋄ 1 1 x}0";
    case 10:  // delete row i of the table at the path
      return U"{⎕IO←0 ⋄ t←p{0=≢⍺:⍵ ⋄ ⍺⊃⍵}w ⋄ i≥≢t:0 0 w ⋄ t←(i≠⍳≢t)⌿t ⋄ 0=≢p:1 1 t ⋄ x←w ⋄ (p⊃x)←t ⋄ 1 1 x}0";
    case 11:  // insert a row at i modulo rows+1 in the table at the path; its index
      return U"{⎕IO←0 ⋄ t←p{0=≢⍺:⍵ ⋄ ⍺⊃⍵}w ⋄ r←i|⍨1+≢t ⋄ t←(r≠⍳1+≢t)⍀t ⋄ t[r;]←a ⋄ 0=≢p:1 r t ⋄ x←w ⋄ (p⊃x)←t ⋄ 1 r x}0";
    default:
      return nullptr;
  }
}

int64_t int_of(const NetValue& v) {
  if (v.tag == NV_INT || v.tag == NV_BOOL) return v.i;
  if (v.tag == NV_FLOAT) return static_cast<int64_t>(v.f);
  return 0;
}

// A request: args (op, index, tag, item, value, path: flat row-column
// pairs); *result (status, answer). Status 0 done, -3 the binding has gone.
int serve(NetValue* args, NetValue* result, std::u16string* message) {
  if (args->tag != NV_ARRAY || args->elem != 0 || args->count != 6) return EN_DOMAIN;
  auto* item = static_cast<NetValue*>(args->data);
  int64_t op = int_of(item[0]), index = int_of(item[1]), tag = int_of(item[2]), at = int_of(item[3]);
  Ref slot = index > 0 && index <= 0x7FFFFFFF ? entry(static_cast<uint32_t>(index)) : 0;
  std::vector<NetValue> out;
  if (!slot || static_cast<int32_t>(W(slot, DB_TAG)) != tag) {
    out.push_back(nv_int(-3));
    out.push_back(nv_int(0));
    *result = nv_list(out);
    return 0;
  }
  const char32_t* text = op_text(op);
  if (!text) return EN_DOMAIN;
  LocalRoots r(5);  // 0 slot, 1 space, 2 value sent, 3 path, 4 the run's result
  pocket_ref(slot);
  r.set(0, slot);
  r.set(2, value_from_net(&item[4]));
  r.set(3, value_from_net(&item[5]));
  r.set(1, ns_create_unparented(0));
  if (!r.get(2)) r.set(2, scalar_int(0));
  if (!r.get(3)) r.set(3, scalar_int(0));
  ns_assign_in(r.get(1), u"w", 1, W(r.get(0), DB_VALUE));
  ns_assign_in(r.get(1), u"a", 1, r.get(2));
  ns_assign_in(r.get(1), u"q", 1, r.get(3));
  r.set(4, scalar_int(static_cast<int32_t>(at < -1 ? -1 : at > 0x7FFFFFFF ? 0x7FFFFFFF : at)));
  ns_assign_in(r.get(1), u"i", 1, r.get(4));
  r.set(4, 0);
  si_push_space_frame();
  ns_switch(r.get(1));
  int en = apl_run_text(U"p←{⎕IO←0 ⋄ ↓((⌊0.5×≢⍵),2)⍴⍵},q", r.slot(4), true);
  if (!en) en = apl_run_text(text, r.slot(4), true);
  si_pop_space_frame();
  if (en) {
    if (en != RUN_LEAVE) {
      LocalRoots m(1);
      m.set(0, dmx_property(dmx_property_index(U"Message")));
      Ref t = m.get(0);
      if (is_char_array(t) && pocket_count(t)) *message = u16_of(pocket_chars(t));
    }
    return en;
  }
  Ref z = r.get(4);
  if (!is_pocket_ref(z) || pocket_kind(z) != KIND_NESTED || pocket_count(z) != 3) return EN_DOMAIN;
  LocalRoots k(3);
  k.set(0, array_item(z, 0));
  k.set(1, array_item(r.get(4), 1));
  k.set(2, array_item(r.get(4), 2));
  NetValue flag{};
  value_to_net(k.get(0), &flag, true);
  bool changed = (flag.tag == NV_INT || flag.tag == NV_BOOL) && flag.i != 0;
  net_value_clear(&flag);
  NetValue answer{};
  value_to_net(k.get(1), &answer, true);
  net_value_own(&answer);
  own_value_handles(&answer);
  out.push_back(nv_int(0));
  out.push_back(answer);
  *result = nv_list(out);
  if (changed) {
    // The slot may have gone while APL ran: the value goes where it is now.
    LocalRoots v(1);
    pocket_ref(k.get(2));
    v.set(0, k.get(2));
    nested_to_simple(v.slot(0));
    Ref s = entry(static_cast<uint32_t>(index));
    if (s && static_cast<int32_t>(W(s, DB_TAG)) == tag) store(s, v.get(0));
  }
  return 0;
}

// .NET lists do not outlive the process: a loaded workspace brings no
// binding (a saved one's bound variables get their arrays back).
EventHook g_hook_before = nullptr;
void at_event(int type) {
  if (g_hook_before) g_hook_before(type);
  if (type == EV_WS_UPGRADED || type == EV_WS_LOADED) unbind_all();
}

}  // namespace databind_detail

[[gnu::cold]] void databind_install() {
  namespace d = databind_detail;
  g_special_owners[SPECIAL_DATABOUND] = {d::slot_fetch, d::slot_assign};
  g_special_release[SPECIAL_DATABOUND] = {1, d::slot_release};
  d::g_assign_before = g_assign_special;
  g_assign_special = d::assign_hook;
  d::g_read_before = g_chain_special_read;
  g_chain_special_read = d::read_hook;
  g_databind_serve = d::serve;
  d::g_hook_before = event_hook_get(HOOK_NET);
  event_hook_set(HOOK_NET, d::at_event);
  ibeam_register(2015, d::ibeam_2015);
  ibeam_register(2014, d::ibeam_2014, IBEAM_MONADIC);
  ibeam_register(2012, d::ibeam_2012, IBEAM_MONADIC);
}

}  // namespace tv::dotnet
