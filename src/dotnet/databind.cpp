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
// A namespace is bound too (kind 3): its variables are the columns, read
// and set by name; it keeps its list in a hidden variable " DataSource", and
// assigning one of its variables tells the list. A collection of
// namespaces gives each row's namespace a binding of its own when .NET
// first reads it, and a new row (the list's AddNew) is a copy of a row's
// namespace beside it. A matrix inside a table's cell is opened as a table
// of its own (a binding inside the table's, reached by its path). Bindings
// made inside another go when it goes.
//
// The bindings live in a nested vector under a hidden name of the root; a
// loaded workspace brings none (a saved one's are undone as it arrives).
#include <cstdlib>
#include <string>
#include <vector>

#include "dotnet/net.h"
#include "engine/chain.h"
#include "base/error.h"
#include "engine/events.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "engine/trigger.h"
#include "platform/utf16.h"
#include "struct/assign.h"
#include "sysfn/dmx.h"
#include "sysfn/ibeam.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/symtab.h"

namespace tv::dotnet {

Ref root_table(const std::u16string& name) {
  Ref sym = ns_symbol(ns_root(), name, false);
  Ref v = sym ? W(sym, 5) : 0;
  return is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED ? v : 0;
}

void root_table_grow(const std::u16string& name, uint32_t more) {
  Ref t = root_table(name);
  uint32_t had = t ? pocket_count(t) : 0;
  uint32_t n = had + more;
  LocalRoots r(1);
  r.set(0, array_alloc(ET_NESTED, 1, &n));
  t = root_table(name);
  for (uint32_t i = 0; i < n; ++i) {
    Ref x = i < had ? W(pocket_data(t), i) : scalar_int(0);
    if (i < had) pocket_ref(x);
    W(pocket_data(r.get(0)), i) = x;
  }
  Ref sym = ns_symbol(ns_root(), name, true);
  Ref prev = W(sym, 5);
  W(sym, 5) = r.take(0);
  set_name_class(sym, 14);
  W(sym, 2) |= SYM_VISIBLE;
  pocket_release(prev);
}

namespace databind_detail {

// Words of a binding slot.
// Word 9 holds the path (flat row-column pairs) of a table opened inside
// another binding's value, from that binding's value.
constexpr uint32_t DB_VALUE = 3, DB_ONE = 4, DB_INDEX = 5, DB_TAG = 6, DB_KIND = 7, DB_SYM = 8, DB_PATH = 9,
                   DB_SOURCE = 10, DB_ELEM = 11, DB_SCHEMA = 12, DB_OUTER = 13, DB_WORDS = 14;
// Binding kinds.
constexpr uint32_t DBK_ROWS = 0, DBK_VECTOR = 2, DBK_SPACE = 3, DBK_TABLE = 5;
constexpr uint32_t DB_TYPE = KIND_SPECIAL | SPECIAL_DATABOUND << 4 | SPECIAL_TW_FLAG;

const std::u16string kTableName = u" DataBindingTable";
const std::u16string kSourceName = u" DataSource";
int32_t g_last_tag = 0;  // tags count down from -1, once per process

// Messages: "Binding types cannot be redefined", "The variable's name is
// too long".
constexpr int kTypesFixed = 387, kNameTooLong = 388;
[[noreturn]] void fail(int en, int line, int msgno = 0) { TV_SIGNAL(en, msgno, "databind", line); }

bool is_slot(Ref v) { return is_pocket_ref(v) && type_word(v) == DB_TYPE; }

bool is_plain_array(Ref v) {
  return is_pocket_ref(v) && !ns_of_ref(v) && (pocket_kind(v) == KIND_SIMPLE || pocket_kind(v) == KIND_NESTED);
}

bool is_char_array(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && (pocket_count(v) == 0 || kElementTypes[pocket_etype(v)].char_class);
}

// The table (a nested vector of slots and zeros), or 0.
Ref table() { return root_table(kTableName); }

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
  root_table_grow(kTableName, 20);
  return had + 1;
}

// A slot whose last holder is the table goes, its entry cleared (the
// variable that held it was erased). A binding of no variable (a
// namespace's, a table's inside another) is the table's own.
int slot_release(Ref p) {
  if (W(p, 1) >= 1) {
    if (!is_pocket_ref(W(p, DB_SYM))) return 1;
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

// Tells the slot's list that a value changed (assignment in APL): the
// bound variable's, or (name given) a variable of a bound namespace.
void notify_as(Ref slot, const std::u16string& name, int64_t count) {
  NetHandle* h = handle_of_value(W(slot, DB_SOURCE), false);
  BridgeContext* c = h ? ctx_of(h) : nullptr;
  if (!c || !c->m92_changed) return;
  int ev = bridge_call(c, nullptr, 87, [&] { return c->m92_changed(c, starvok(), h, name.c_str(), count); });
  signal_event(c, ev);
}
void notify(Ref slot) {
  std::u16string name = is_pocket_ref(W(slot, DB_SYM)) ? symbol_text(W(slot, DB_SYM)) : u"";
  notify_as(slot, name, item_count(W(slot, DB_VALUE)));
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
  h.hold(0, sp);
  h.hold(1, slot_pocket(sys_slot(SLOT_RIGHT)));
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

// A namespace that is no .NET object, or 0.
Ref plain_space(Ref v) {
  Ref ns = ns_of_ref(v);
  return ns && object_kind(ns) == OBJ_NONE ? ns : 0;
}

// The names of a namespace's variables (and namespaces held by name), in
// name order; hidden names (a leading blank) left out.
std::vector<std::u16string> space_names(Ref ns) {
  std::vector<std::u16string> out;
  for (Ref n = symtab_next_in(W(ns, NSW_SYMTAB), 0); n; n = symtab_next_in(W(ns, NSW_SYMTAB), n)) {
    uint32_t c = symbol_class(n);
    if ((c != NC_VARIABLE && c != NC_NSREF) || !W(n, 5)) continue;
    std::u16string t = symbol_text(n);
    if (!t.empty() && t[0] != u' ') out.push_back(t);
  }
  return out;
}

// The columns a schema (a two-column matrix of name and .NET type) gives.
std::vector<Column> schema_columns(Ref schema) {
  if (!is_plain_array(schema)) fail(EN_DOMAIN, 30);
  if (pocket_rank(schema) != 2) fail(EN_RANK, 31);
  if (pocket_shape(schema)[1] != 2) fail(EN_LENGTH, 32);
  std::vector<Column> out;
  uint32_t rows = pocket_shape(schema)[0];
  LocalRoots h(2);
  h.hold(0, schema);
  for (uint32_t i = 0; i < rows; ++i) {
    h.set(1, array_item(h.get(0), 2 * i));
    Ref nm = h.get(1);
    if (!is_char_array(nm)) fail(EN_DOMAIN, 33);
    if (pocket_rank(nm) > 1) fail(EN_RANK, 34);
    if (pocket_count(nm) > 255) fail(EN_LENGTH, 35);
    Column c;
    c.name = utf16_of(pocket_chars(nm));
    h.set(1, array_item(h.get(0), 2 * i + 1));
    c.type = handle_of_value(h.get(1), true);  // a matrix: a nested table, no type
    if (!c.type && !(is_plain_array(h.get(1)) && pocket_rank(h.get(1)) == 2)) fail(EN_DOMAIN, 36);
    out.push_back(c);
  }
  return out;
}

// Columns of a value bound without a schema: a namespace's variables (also
// of a collection whose first item is a namespace); Column1, Column2 … of
// a table (or of a collection of rows, from its first row), Value of a
// vector.
std::vector<Column> plain_columns(Ref v, uint32_t kind) {
  uint32_t n = 1;
  std::vector<Column> out;
  if (kind == DBK_SPACE) {
    for (const std::u16string& t : space_names(ns_of_ref(v))) out.push_back({t, nullptr});
    return out;
  }
  if (kind == DBK_TABLE) {
    n = pocket_shape(v)[1];
  } else if (kind == DBK_ROWS) {
    LocalRoots h(1);
    h.set(0, pocket_count(v) ? array_item(v, 0) : 0);
    if (Ref ns = h.get(0) ? plain_space(h.get(0)) : 0) {
      for (const std::u16string& t : space_names(ns)) out.push_back({t, nullptr});
      return out;
    }
    n = is_pocket_ref(h.get(0)) && pocket_rank(h.get(0)) == 1 ? pocket_count(h.get(0)) : 1;
  }
  out.resize(n);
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

// The slot of a tag, or 0.
Ref slot_by_tag(int32_t tag) {
  Ref t = table();
  for (uint32_t i = 0; t && i < pocket_count(t); ++i) {
    Ref s = W(pocket_data(t), i);
    if (is_slot(s) && static_cast<int32_t>(W(s, DB_TAG)) == tag) return s;
  }
  return 0;
}

// The binding of a namespace, or 0.
Ref slot_of_space(Ref ns) {
  Ref t = table();
  for (uint32_t i = 0; t && ns && i < pocket_count(t); ++i) {
    Ref s = W(pocket_data(t), i);
    if (is_slot(s) && W(s, DB_KIND) == DBK_SPACE && ns_of_ref(W(s, DB_VALUE)) == ns) return s;
  }
  return 0;
}

void hide_symbol(Ref sym) {
  set_name_class(sym, 14);
  W(sym, 2) |= SYM_VISIBLE;
}

// What a binding is made of.
struct Making {
  uint32_t kind = DBK_VECTOR;
  std::u16string name;
  std::vector<Column> cols;
  int32_t outer = 0;  // the tag of the binding it is made inside
};

// Makes a binding of the value in slot value (for a variable, sym holds its
// symbol, whose value the binding slot replaces; else 0), with the element
// type or schema in left (or 0) and the path from the outer binding's value
// (an integer vector) in path (or 0). The list is the library's new one,
// or the one in `source` when .NET made it already. On return `source`
// holds the list (a NetClient) and `made` the slot.
void make_binding(const Making& m, Ref value, Ref sym, Ref left, Ref path, Ref source, Ref made) {
  // The slot takes its entry before the library makes the list (which is
  // told the entry): a binding made by a request served meanwhile takes
  // another. A request naming this one cannot come before the list exists.
  uint32_t index = free_entry();
  int32_t tag = --g_last_tag;
  slot_set(made, special_alloc(DB_WORDS, SPECIAL_DATABOUND));
  {
    Ref s = slot_pocket(made);
    W(s, DB_ONE) = 1;
    W(s, DB_INDEX) = index;
    W(s, DB_TAG) = static_cast<uint32_t>(tag);
    W(s, DB_KIND) = m.kind;
    W(s, DB_OUTER) = static_cast<uint32_t>(m.outer);
    auto hold = [&](uint32_t word, Ref from) {
      Ref v = from ? slot_pocket(from) : 0;
      if (v) pocket_ref(v);
      W(s, word) = v;
    };
    hold(DB_VALUE, value);
    hold(DB_PATH, path);
    hold(m.kind == DBK_VECTOR ? DB_ELEM : DB_SCHEMA, left);
    pocket_ref(s);
    Ref was = W(pocket_data(table()), index - 1);
    W(pocket_data(table()), index - 1) = s;
    pocket_release(was);
  }
  // The entry is given back when the list cannot be made.
  auto give_back = [&] {
    Ref t = table();
    Ref s = slot_pocket(made);
    if (!t || index > pocket_count(t) || W(pocket_data(t), index - 1) != s) return;
    Ref zero = scalar_int(0);
    t = table();
    s = slot_pocket(made);
    W(pocket_data(t), index - 1) = zero;
    pocket_release(s);
  };
  if (!slot_pocket(source)) {
    try {
      BridgeContext* c = bridge_load();
      if (!c) fail(EN_DOMAIN, 44);
      if (!c->m91_bind) fail(EN_DOMAIN, 45);  // a library without data binding
      NetValue desc{}, res{};
      {
        std::vector<NetValue> names, types, all;
        for (const Column& k : m.cols) {
          names.push_back(nv_text(k.name));
          NetValue t{};
          t.tag = k.type ? NV_HANDLE : NV_NULL;
          t.handle = k.type;
          types.push_back(t);
        }
        all.push_back(nv_int(index));
        all.push_back(nv_int(tag));
        all.push_back(nv_int(m.kind));
        all.push_back(nv_text(m.name));
        all.push_back(nv_list(names));
        all.push_back(nv_list(types));
        all.push_back(nv_int(item_count(slot_pocket(value))));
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
      slot_set(source, value_from_net(&res));
      if (!ns_of_ref(slot_pocket(source))) fail(EN_DOMAIN, 46);  // the library made no list
    } catch (...) {
      give_back();
      throw;
    }
  }
  // The variable or namespace was bound while the list was made: that
  // binding stands, and its list is the answer.
  Ref other = 0;
  if (sym && slot_pocket(sym) && is_slot(W(slot_pocket(sym), 5))) other = W(slot_pocket(sym), 5);
  if (m.kind == DBK_SPACE && slot_of_space(ns_of_ref(slot_pocket(value))) != slot_pocket(made))
    other = slot_of_space(ns_of_ref(slot_pocket(value)));
  if (other && !ns_of_ref(W(other, DB_SOURCE))) other = 0;
  if (other) {
    pocket_ref(other);
    LocalRoots keep(1);
    keep.set(0, other);
    give_back();
    other = keep.get(0);
    pocket_ref(other);
    slot_set(made, other);
    pocket_ref(W(other, DB_SOURCE));
    slot_set(source, W(other, DB_SOURCE));
    return;
  }
  {
    // Undone while the list was made (every binding undone meanwhile).
    Ref t = table();
    if (!t || index > pocket_count(t) || W(pocket_data(t), index - 1) != slot_pocket(made)) fail(EN_DOMAIN, 47);
  }
  Ref s = slot_pocket(made);
  Ref src = slot_pocket(source);
  pocket_ref(src);
  W(s, DB_SOURCE) = src;
  if (sym && slot_pocket(sym)) {
    // The variable's array moves into the slot; the slot takes its place.
    Ref y = slot_pocket(sym);
    pocket_ref(y);
    W(s, DB_SYM) = y;
    Ref old = W(y, 5);
    pocket_ref(s);
    W(y, 5) = s;
    pocket_release(old);
  }
  if (m.kind == DBK_SPACE) {
    // The namespace keeps its list; assigning its variables is heard.
    Ref ns = ns_of_ref(slot_pocket(value));
    Ref y = ns_assign_in(ns, kSourceName.data(), static_cast<uint32_t>(kSourceName.size()), slot_pocket(source));
    hide_symbol(y);
    ns = ns_of_ref(slot_pocket(value));
    for (Ref n = symtab_next_in(W(ns, NSW_SYMTAB), 0); n; n = symtab_next_in(W(ns, NSW_SYMTAB), n))
      if (symbol_class(n) == NC_VARIABLE || symbol_class(n) == NC_NSREF) W(n, 2) |= SYM_WATCHED;
  }
}

// Binds the variable of the symbol in sym (its value an array), with the
// left argument in left (or 0), inside the binding of tag outer (0: at the
// top); the list in source.
void bind_variable(Ref sym, Ref left, int32_t outer, Ref source) {
  std::u16string name = symbol_text(slot_pocket(sym));
  if (name.size() > 255) fail(EN_DOMAIN, 40, kNameTooLong);
  Ref v = W(slot_pocket(sym), 5);
  if (!is_plain_array(v)) fail(EN_DOMAIN, 41);
  uint32_t rank = pocket_rank(v);
  if (rank > 2) fail(EN_DOMAIN, 42);
  Making m;
  m.kind = rank == 2 ? DBK_TABLE : pocket_kind(v) == KIND_NESTED && rank == 1 ? DBK_ROWS : DBK_VECTOR;
  m.name = name;
  m.outer = outer;
  Ref l = left ? slot_pocket(left) : 0;
  if (l && m.kind == DBK_VECTOR) {
    NetHandle* elem = handle_of_value(l, true);
    if (!elem) fail(EN_DOMAIN, 43);  // a simple vector's items: a .NET type
    m.cols = plain_columns(v, m.kind);
    m.cols[0].type = elem;
  } else if (l) {
    m.cols = schema_columns(l);
  } else {
    m.cols = plain_columns(v, m.kind);
  }
  LocalRoots r(2);
  v = W(slot_pocket(sym), 5);  // the columns may have moved it
  r.hold(0, v);
  make_binding(m, r.slot(0), sym, l ? left : 0, 0, source, r.slot(1));
}

// Binds a namespace (in slot space) under its own name, its columns from
// the schema in left (or 0) or else its variables; the list in source.
void bind_space(Ref space, Ref left, int32_t outer, Ref source) {
  Making m;
  m.kind = DBK_SPACE;
  std::u32string shown = ns_display_name(ns_of_ref(slot_pocket(space)));
  m.name = utf16_of(shown.substr(0, 255));
  m.outer = outer;
  Ref l = left ? slot_pocket(left) : 0;
  m.cols = l ? schema_columns(l) : plain_columns(slot_pocket(space), DBK_SPACE);
  LocalRoots r(1);
  make_binding(m, space, 0, l ? left : 0, 0, source, r.slot(0));
}

void unbind(Ref slot, bool cascade);

// The bindings made inside the binding of a tag go with it.
void unbind_inner(int32_t tag) {
  for (;;) {
    Ref t = table(), found = 0;
    for (uint32_t i = 0; t && i < pocket_count(t) && !found; ++i) {
      Ref s = W(pocket_data(t), i);
      if (is_slot(s) && static_cast<int32_t>(W(s, DB_OUTER)) == tag) found = s;
    }
    if (!found) return;
    unbind(found, true);
  }
}

// The variable gets its array back (a namespace loses its list); the slot
// leaves the table, and with it (unless all go) those made inside it.
void unbind(Ref slot, bool cascade) {
  LocalRoots h(1);
  h.hold(0, slot);
  int32_t tag = static_cast<int32_t>(W(slot, DB_TAG));
  Ref sym = W(slot, DB_SYM);
  if (is_pocket_ref(sym) && W(sym, 5) == slot) {
    Ref v = W(slot, DB_VALUE);
    pocket_ref(v);
    W(sym, 5) = v;
    pocket_release(slot);
  }
  if (W(h.get(0), DB_KIND) == DBK_SPACE) {
    Ref ns = ns_of_ref(W(h.get(0), DB_VALUE));
    Ref y = ns ? ns_symbol(ns, kSourceName, false) : 0;
    if (y && W(y, 5) == W(h.get(0), DB_SOURCE)) {
      Ref v = W(y, 5);
      W(y, 5) = 0;
      set_name_class(y, NC_NONE);
      pocket_release(v);
    }
  }
  Ref t = table();
  uint32_t i = W(h.get(0), DB_INDEX);
  if (t && i && i <= pocket_count(t) && W(pocket_data(t), i - 1) == h.get(0)) {
    W(pocket_data(t), i - 1) = scalar_int(0);
    pocket_release(h.get(0));
  }
  if (cascade) unbind_inner(tag);
}

void unbind_all() {
  while (Ref t = table()) {
    Ref found = 0;
    for (uint32_t i = 0; i < pocket_count(t) && !found; ++i)
      if (is_slot(W(pocket_data(t), i))) found = W(pocket_data(t), i);
    if (!found) break;
    unbind(found, false);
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

// An assignment of a variable of a bound namespace (its symbol marked as
// watched): the namespace's list hears of it.
void (*g_watch_before)(Ref) = nullptr;
void watched_assigned(Ref sym_slot) {
  if (g_watch_before) g_watch_before(sym_slot);
  if (!table()) return;
  Ref sym = slot_pocket(sym_slot);
  Ref ns = (type_word(sym) & SYM_SECOND) ? ns_of_ref(W(sym, 6)) : ns_current();
  if (!ns || is_slot(W(sym, 5))) return;
  Ref s = slot_of_space(ns);
  if (!s) return;
  LocalRoots h(1);
  h.hold(0, s);
  notify_as(h.get(0), symbol_text(slot_pocket(sym_slot)), item_count(W(slot_pocket(sym_slot), 5)));
}

// The symbol a character right argument names (DOMAIN ERROR when none).
Ref named_symbol(Ref arg) {
  if (!is_char_array(arg) || pocket_count(arg) == 0) fail(EN_DOMAIN, 50);
  if (pocket_rank(arg) > 1) fail(EN_RANK, 51);
  bool valid = false;
  Ref sym = ns_lookup_path(utf16_of(pocket_chars(arg)), &valid);
  if (!sym || !valid) fail(EN_DOMAIN, 52);
  return sym;
}

// 2015⌶ name: the list a variable or namespace is bound to (bound now when
// it is not).
void ibeam_2015(bool dyadic) {
  Ref sym = named_symbol(slot_pocket(sys_slot(SLOT_RIGHT)));
  Ref v = W(sym, 5);
  if (is_slot(v)) {
    if (dyadic) fail(EN_DOMAIN, 60, kTypesFixed);  // already bound: its description stays
    if (ns_of_ref(W(v, DB_SOURCE)) && handle_of_value(W(v, DB_SOURCE), false)) {
      pocket_ref(W(v, DB_SOURCE));
      slot_set(sys_slot(SLOT_RESULT), W(v, DB_SOURCE));
      return;
    }
    unbind(v, true);  // its list has gone: bound afresh
    sym = named_symbol(slot_pocket(sys_slot(SLOT_RIGHT)));
  }
  uint32_t cls = name_class(sym);
  LocalRoots h(2);
  if (cls == NC_NSREF) {
    Ref ns = plain_space(W(sym, 5));
    if (!ns) fail(EN_DOMAIN, 61);  // a .NET object holds no array
    if (Ref s = slot_of_space(ns)) {
      if (dyadic) fail(EN_DOMAIN, 63, kTypesFixed);
      if (handle_of_value(W(s, DB_SOURCE), false)) {
        pocket_ref(W(s, DB_SOURCE));
        slot_set(sys_slot(SLOT_RESULT), W(s, DB_SOURCE));
        return;
      }
      unbind(s, true);
      sym = named_symbol(slot_pocket(sys_slot(SLOT_RIGHT)));
    }
    pocket_ref(W(sym, 5));
    h.set(0, W(sym, 5));
    bind_space(h.slot(0), dyadic ? sys_slot(SLOT_LEFT) : 0, 0, h.slot(1));
    slot_set(sys_slot(SLOT_RESULT), h.take(1));
    return;
  }
  if (cls != NC_VARIABLE) fail(EN_DOMAIN, 62);
  h.hold(0, sym);
  bind_variable(h.slot(0), dyadic ? sys_slot(SLOT_LEFT) : 0, 0, h.slot(1));
  slot_set(sys_slot(SLOT_RESULT), h.take(1));
}

// 2014⌶ name: that variable unbound (a namespace: it and those inside it);
// any other argument: every binding.
void ibeam_2014(bool) {
  Ref arg = slot_pocket(sys_slot(SLOT_RIGHT));
  if (is_char_array(arg) && pocket_count(arg)) {
    Ref sym = named_symbol(arg);
    if (is_slot(W(sym, 5))) {
      unbind(W(sym, 5), true);
    } else if (name_class(sym) == NC_NSREF && plain_space(W(sym, 5))) {
      LocalRoots h(1);
      pocket_ref(W(sym, 5));
      h.set(0, W(sym, 5));
      for (;;) {
        Ref t = table(), found = 0, within = ns_of_ref(h.get(0));
        for (uint32_t i = 0; t && i < pocket_count(t) && !found; ++i) {
          Ref s = W(pocket_data(t), i);
          if (!is_slot(s) || W(s, DB_KIND) != DBK_SPACE) continue;
          Ref ns = ns_of_ref(W(s, DB_VALUE));
          if (ns && ns_is_within(ns, within)) found = s;
        }
        if (!found) break;
        unbind(found, true);
      }
    }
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

// What each operation runs (⎕IO 0): w the bound value (of a table opened
// inside another binding: the table), a the value sent, i the item or row,
// p the path (a vector of row-column pairs). Each gives (changed answer
// value). Item -2 asks append for a new item like the others (filled with
// their prototype), and delete for every item. A scalar is a list of one
// item (set, it stays a scalar).
const char32_t* op_text(int64_t op) {
  switch (op) {
    case 0:  // get: the whole value, an item, or a row of a table
    case 6:  // get row
      return U"{⎕IO←0 ⋄ i<0:0 w w ⋄ i≥≢w:⎕SIGNAL 3 ⋄ 2=≢⍴w:0 (w[i;]) w ⋄ 0 (i⊃,w) w}0";
    case 1:  // append: one item (a row of a table) at the end; its index
      return U"{⎕IO←0 ⋄ t←2=≢⍴w ⋄ x←{i=¯2:1↑0⌿w ⋄ t:a ⋄ ⊂a}0 ⋄ t:1 (≢w) (w⍪x) ⋄ 1 (≢w) (w,x)}0";
    case 2:  // delete the item at i, or (i ¯1) the one equal to a: 1; none there: 0
      return U"{⎕IO←0 ⋄ i=¯2:1 (≢w) (0⌿w) ⋄ j←{⍵≥0:⍵ ⋄ ({2=≢⍴⍵:↓⍵ ⋄ ,⍵}w)⍳⊂a}i ⋄ j≥≢w:0 0 w ⋄ 1 1 ((j≠⍳≢w)⌿w)}0";
    case 3:  // set the item (row) at i: 1, past the end 0; the whole value (i ¯1): its count
      return U"{⎕IO←0 ⋄ i<0:1 (≢a) a ⋄ i≥≢w:0 0 w ⋄ 0=≢⍴w:1 1 (⊂a) ⋄ x←w ⋄ 2=≢⍴w:1 1 x⊣x[i;]←a ⋄ 1 1 x⊣x[i]←⊂a}0";
    case 4:  // index of a (¯1: absent)
      return U"{⎕IO←0 ⋄ j←({2=≢⍴⍵:↓⍵ ⋄ ,⍵}w)⍳⊂a ⋄ 0 ((j≥≢w)⊃j ¯1) w}0";
    case 7:
      return U"0 0 w";
    case 8:  // navigate: the item the path leads to
      return U"{⎕IO←0 ⋄ 0=≢p:0 w w ⋄ 0 (p⊃w) w}0";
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

// The numbers of a simple vector (read without allocating in the workspace).
std::vector<int32_t> ints_of(Ref v) {
  std::vector<int32_t> out;
  if (!is_plain_array(v) || pocket_kind(v) != KIND_SIMPLE) return out;
  NetValue x{};
  value_to_net(v, &x, true);
  if (x.tag == NV_ARRAY) {
    for (int64_t k = 0; k < x.count; ++k) {
      if (x.elem == NV_INT) out.push_back(static_cast<int32_t>(static_cast<int64_t*>(x.data)[k]));
      else if (x.elem == NV_BOOL) out.push_back(static_cast<uint8_t*>(x.data)[k]);
      else if (x.elem == NV_FLOAT) out.push_back(static_cast<int32_t>(static_cast<double*>(x.data)[k]));
    }
  } else if (x.tag == NV_INT || x.tag == NV_BOOL || x.tag == NV_FLOAT) {
    out.push_back(static_cast<int32_t>(int_of(x)));
  }
  net_value_clear(&x);
  return out;
}

Ref int_vector(const std::vector<int32_t>& v) {
  uint32_t n = static_cast<uint32_t>(v.size());
  Ref z = array_alloc(ET_INT32, 1, &n);
  for (uint32_t k = 0; k < n; ++k) pocket_data_as<int32_t>(z)[k] = v[k];
  return z;
}

// The answer .NET gets for a value: a namespace's list (it is bound inside
// the binding of tag outer when it is not bound yet), else the value.
void answer_of(Ref v_slot, int32_t outer) {
  Ref ns = plain_space(slot_pocket(v_slot));
  if (!ns) return;
  if (Ref s = slot_of_space(ns)) {
    pocket_ref(W(s, DB_SOURCE));
    slot_set(v_slot, W(s, DB_SOURCE));
    return;
  }
  LocalRoots h(1);
  bind_space(v_slot, 0, outer, h.slot(0));
  slot_set(v_slot, h.take(0));
}

// A variable of a bound namespace read (3: set) by name.
int by_name(Ref slot, int64_t op, const std::u16string& name, Ref sent, Ref out, std::u16string* message) {
  Ref ns = ns_of_ref(W(slot, DB_VALUE));
  Ref sym = ns ? ns_symbol(ns, name, false) : 0;
  if (!sym || (symbol_class(sym) != NC_VARIABLE && symbol_class(sym) != NC_NSREF)) {
    *message = u"No variable " + name + u" in the bound namespace";
    return EN_VALUE;
  }
  Ref v = W(sym, 5);
  if (op == 3) {
    // Only a variable holding a simple array takes a value.
    bool takes = symbol_class(sym) == NC_VARIABLE && is_plain_array(v) && pocket_kind(v) == KIND_SIMPLE;
    if (takes) ns_assign_in(ns, name.data(), static_cast<uint32_t>(name.size()), slot_pocket(sent));
    slot_set(out, scalar_int(takes ? 1 : 0));
    return 0;
  }
  if (is_slot(v)) {
    pocket_ref(W(v, DB_SOURCE));
    slot_set(out, W(v, DB_SOURCE));
    return 0;
  }
  if (is_plain_array(v) && pocket_kind(v) == KIND_NESTED && pocket_rank(v) == 1) {
    // A nested vector is bound as a collection inside the namespace's binding.
    LocalRoots h(1);
    h.hold(0, sym);
    bind_variable(h.slot(0), 0, static_cast<int32_t>(W(slot, DB_TAG)), out);
    return 0;
  }
  pocket_ref(v);
  slot_set(out, v);
  answer_of(out, static_cast<int32_t>(W(slot, DB_TAG)));
  return 0;
}

// A new row like the bound namespace's (operation 5): a namespace beside
// it holding its variables' values, bound to the list .NET sent; the answer
// its binding's index and tag.
int new_row(Ref slot, Ref sent, Ref out) {
  if (!ns_of_ref(slot_pocket(sent)) || object_kind(ns_of_ref(slot_pocket(sent))) != OBJ_CLIENT) return EN_DOMAIN;
  LocalRoots h(4);  // 0 the bound namespace, 1 the new one, 2 the slot, 3 made
  h.hold(2, slot);
  pocket_ref(W(slot, DB_VALUE));
  h.set(0, W(slot, DB_VALUE));
  si_push_space_frame();
  Ref parent = ns_parent(ns_of_ref(h.get(0)));
  ns_switch(parent ? parent : ns_root());
  h.set(1, ns_create(0));
  si_pop_space_frame();
  ns_take_settings(ns_of_ref(h.get(1)), ns_of_ref(h.get(0)));
  for (const std::u16string& n : space_names(ns_of_ref(h.get(0)))) {
    Ref y = ns_symbol(ns_of_ref(h.get(0)), n, false);
    Ref v = y ? W(y, 5) : 0;
    if (is_slot(v)) v = W(v, DB_VALUE);
    if (v) ns_assign_in(ns_of_ref(h.get(1)), n.data(), static_cast<uint32_t>(n.size()), v);
  }
  Making m;
  m.kind = DBK_SPACE;
  m.outer = static_cast<int32_t>(W(h.get(2), DB_OUTER));
  Ref schema = W(h.get(2), DB_SCHEMA);
  LocalRoots l(1);
  if (schema) {
    l.hold(0, schema);
  }
  make_binding(m, h.slot(1), 0, schema ? l.slot(0) : 0, 0, sent, h.slot(3));
  std::vector<int32_t> it = {static_cast<int32_t>(W(h.get(3), DB_INDEX)), static_cast<int32_t>(W(h.get(3), DB_TAG))};
  slot_set(out, int_vector(it));
  return 0;
}

// A matrix that navigation found (operation 8) opened as a table inside the
// binding: its list (the same one each time the same path is asked for).
void open_inner(Ref slot, const std::vector<int32_t>& q, Ref v_slot) {
  int32_t tag = static_cast<int32_t>(W(slot, DB_TAG));
  Ref t = table();
  for (uint32_t i = 0; t && i < pocket_count(t); ++i) {
    Ref s = W(pocket_data(t), i);
    if (!is_slot(s) || static_cast<int32_t>(W(s, DB_OUTER)) != tag || !W(s, DB_PATH)) continue;
    if (ints_of(W(s, DB_PATH)) != q) continue;
    pocket_ref(W(s, DB_SOURCE));
    slot_set(v_slot, W(s, DB_SOURCE));
    return;
  }
  LocalRoots h(5);  // 0 the slot, 1 the matrix, 2 the path, 3 the schema, 4 made
  h.hold(0, slot);
  h.set(1, slot_pocket(v_slot));
  slot_pocket(v_slot) = 0;
  slot_release(v_slot);
  h.set(2, int_vector(q));
  Making m;
  m.kind = DBK_TABLE;
  m.outer = tag;
  m.name = is_pocket_ref(W(h.get(0), DB_SYM)) ? symbol_text(W(h.get(0), DB_SYM)) : u"";
  // The schema's column of a nested table gives that table's schema.
  Ref schema = W(h.get(0), DB_SCHEMA);
  if (schema && q.size() >= 2 && q.back() >= 0 && static_cast<uint32_t>(q.back()) < pocket_shape(schema)[0]) {
    h.set(3, array_item(schema, 2 * static_cast<uint32_t>(q.back()) + 1));
    if (!is_plain_array(h.get(3)) || pocket_rank(h.get(3)) != 2) h.set(3, 0);
  }
  m.cols = h.get(3) ? schema_columns(h.get(3)) : plain_columns(h.get(1), DBK_TABLE);
  make_binding(m, h.slot(1), 0, h.get(3) ? h.slot(3) : 0, h.slot(2), v_slot, h.slot(4));
}

// A request: args (op, index, tag, item, value, path: flat row-column
// pairs, and a name or null); *result (status, answer). Status 0 done, -3
// the binding has gone.
int serve(NetValue* args, NetValue* result, std::u16string* message) {
  if (args->tag != NV_ARRAY || args->elem != 0 || args->count < 6 || args->count > 7) return EN_DOMAIN;
  auto* item = static_cast<NetValue*>(args->data);
  int64_t op = int_of(item[0]), index = int_of(item[1]), tag = int_of(item[2]), at = int_of(item[3]);
  std::u16string name;
  if (args->count == 7 && item[6].tag == NV_STRING)
    name.assign(static_cast<const char16_t*>(item[6].data), static_cast<size_t>(item[6].count));
  Ref slot = index > 0 && index <= 0x7FFFFFFF ? entry(static_cast<uint32_t>(index)) : 0;
  std::vector<NetValue> out;
  auto gone = [&] {
    out.push_back(nv_int(-3));
    out.push_back(nv_int(0));
    *result = nv_list(out);
    return 0;
  };
  if (!slot || static_cast<int32_t>(W(slot, DB_TAG)) != tag) return gone();
  // A table opened inside another binding is reached from the outermost
  // binding's value by its path.
  std::vector<int32_t> prefix;
  Ref root = slot;
  for (int hops = 0; W(root, DB_PATH); ++hops) {
    Ref outer = slot_by_tag(static_cast<int32_t>(W(root, DB_OUTER)));
    if (!outer || hops > 64) return gone();
    std::vector<int32_t> p = ints_of(W(root, DB_PATH));
    prefix.insert(prefix.begin(), p.begin(), p.end());
    root = outer;
  }
  int32_t root_tag = static_cast<int32_t>(W(root, DB_TAG));
  LocalRoots r(6);  // 0 slot, 1 space, 2 value sent, 3 path, 4 the run's result, 5 the answer
  r.hold(0, slot);
  // A list of a bound namespace sent back stands for that namespace.
  if (item[4].tag == NV_HANDLE && item[4].handle) {
    BridgeContext* c = ctx_of(item[4].handle);
    Ref t = table();
    for (uint32_t i = 0; c && c->m43_same && t && i < pocket_count(t) && !r.get(2); ++i) {
      Ref s = W(pocket_data(t), i);
      if (!is_slot(s) || W(s, DB_KIND) != DBK_SPACE) continue;
      NetHandle* h = handle_of_value(W(s, DB_SOURCE), false);
      if (h && c->m43_same(c, starvok(), h, item[4].handle) == 1) {
        s = W(pocket_data(table()), i);
        pocket_ref(W(s, DB_VALUE));
        r.set(2, W(s, DB_VALUE));
      }
      t = table();
    }
  }
  if (!r.get(2)) r.set(2, value_from_net(&item[4]));
  r.set(3, value_from_net(&item[5]));
  if (!r.get(2)) r.set(2, scalar_int(0));
  if (!r.get(3)) r.set(3, scalar_int(0));
  int en = 0;
  bool changed = false;
  if (W(r.get(0), DB_KIND) == DBK_SPACE) {
    if (op == 5) en = new_row(r.get(0), r.slot(2), r.slot(5));
    else if ((op == 0 || op == 3) && !name.empty()) en = by_name(r.get(0), op, name, r.slot(2), r.slot(5), message);
    else en = EN_DOMAIN;
    if (en) return en;
  } else {
    const char32_t* text = op_text(op);
    if (!text) return EN_DOMAIN;
    bool at_root = op >= 9 && op <= 11;  // these follow their paths from the outermost value
    r.set(1, ns_create_unparented(0));
    Ref root_slot = slot_by_tag(root_tag);
    if (!root_slot) return gone();
    ns_assign_in(r.get(1), u"W", 1, W(root_slot, DB_VALUE));
    ns_assign_in(r.get(1), u"a", 1, r.get(2));
    ns_assign_in(r.get(1), u"q", 1, r.get(3));
    r.set(4, int_vector(prefix));
    ns_assign_in(r.get(1), u"P", 1, r.get(4));
    r.set(4, scalar_int(static_cast<int32_t>(at < -2 ? -1 : at > 0x7FFFFFFF ? 0x7FFFFFFF : at)));
    ns_assign_in(r.get(1), u"i", 1, r.get(4));
    r.set(4, 0);
    si_push_space_frame();
    ns_switch(r.get(1));
    en = apl_run_text(U"f←{⎕IO←0 ⋄ ↓((⌊0.5×≢⍵),2)⍴⍵} ⋄ b←f P", r.slot(4), true);
    if (!en)
      en = apl_run_text(at_root ? U"w←W ⋄ p←f P,q" : U"w←b{⎕IO←0 ⋄ 0=≢⍺:⍵ ⋄ ⍺⊃⍵}W ⋄ p←f q", r.slot(4), true);
    if (!en) en = apl_run_text(text, r.slot(4), true);
    Ref z = r.get(4);
    if (!en && (!is_plain_array(z) || pocket_rank(z) != 1 || pocket_count(z) != 3)) en = EN_DOMAIN;
    if (!en) {
      LocalRoots k(1);
      k.set(0, array_item(r.get(4), 0));
      NetValue flag{};
      value_to_net(k.get(0), &flag, true);
      changed = (flag.tag == NV_INT || flag.tag == NV_BOOL) && flag.i != 0;
      net_value_clear(&flag);
      r.set(5, array_item(r.get(4), 1));
      if (changed) {
        // A table inside another binding's value goes back into that value.
        k.set(0, array_item(r.get(4), 2));
        ns_assign_in(r.get(1), u"n", 1, k.get(0));
        const char32_t* back = at_root || prefix.empty() ? U"n" : U"{⎕IO←0 ⋄ x←W ⋄ (b⊃x)←⍵ ⋄ x}n";
        en = apl_run_text(back, r.slot(4), true);
      }
    }
    si_pop_space_frame();
    if (en) {
      if (en != RUN_LEAVE) {
        LocalRoots m(1);
        m.set(0, dmx_property(dmx_property_index(U"Message")));
        Ref t = m.get(0);
        if (is_char_array(t) && pocket_count(t)) *message = utf16_of(pocket_chars(t));
      }
      return en;
    }
    if (op == 8 && is_plain_array(r.get(5)) && pocket_rank(r.get(5)) == 2) {
      std::vector<int32_t> q = ints_of(r.get(3));
      Ref s = entry(static_cast<uint32_t>(index));
      if (!s || static_cast<int32_t>(W(s, DB_TAG)) != tag) return gone();
      open_inner(s, q, r.slot(5));
    } else {
      answer_of(r.slot(5), static_cast<int32_t>(tag));
    }
  }
  NetValue answer{};
  value_to_net(r.get(5), &answer, true);
  net_value_own(&answer);
  own_value_handles(&answer);
  out.push_back(nv_int(0));
  out.push_back(answer);
  *result = nv_list(out);
  if (changed) {
    // The slot may have gone while APL ran: the value goes where it is now.
    LocalRoots v(1);
    v.hold(0, r.get(4));
    nested_to_simple(v.slot(0));
    if (Ref s = slot_by_tag(root_tag)) store(s, v.get(0));
  }
  return 0;
}

// .NET lists do not outlive the process: a loaded workspace brings no
// binding (a saved one's bound variables get their arrays back).
EventHook g_hook_before = nullptr;
[[gnu::cold]] void at_event(int type) {
  if (g_hook_before) g_hook_before(type);
  if (type == EV_WS_UPGRADED || type == EV_WS_LOADED) unbind_all();
}

}  // namespace databind_detail

Ref databind_namespace_of(uint32_t index, int32_t tag) {
  namespace d = databind_detail;
  Ref s = d::entry(index);
  if (!s || static_cast<int32_t>(W(s, d::DB_TAG)) != tag || !W(s, d::DB_VALUE)) return 0;
  Ref v = W(s, d::DB_VALUE);
  if (W(s, d::DB_KIND) == d::DBK_SPACE) return ns_of_ref(v);
  Ref sym = W(s, d::DB_SYM);
  if (!is_pocket_ref(sym) || !d::is_plain_array(v) || pocket_rank(v) != 2) return 0;
  // The space the variable's symbol belongs to.
  Ref ns = (type_word(sym) & SYM_SECOND) ? ns_of_ref(W(sym, 6)) : 0;
  return ns ? ns : ns_current();
}

[[gnu::cold]] void databind_install() {
  namespace d = databind_detail;
  g_special_owners[SPECIAL_DATABOUND] = {d::slot_fetch, d::slot_assign};
  g_special_release[SPECIAL_DATABOUND] = {1, d::slot_release};
  d::g_assign_before = g_assign_special;
  g_assign_special = d::assign_hook;
  d::g_read_before = g_chain_special_read;
  g_chain_special_read = d::read_hook;
  g_databind_serve = d::serve;
  d::g_watch_before = g_watched_assigned;
  g_watched_assigned = d::watched_assigned;
  d::g_hook_before = event_hook_get(HOOK_NET);
  event_hook_set(HOOK_NET, d::at_event);
  ibeam_register(2015, d::ibeam_2015);
  ibeam_register(2014, d::ibeam_2014, IBEAM_MONADIC);
  ibeam_register(2012, d::ibeam_2012, IBEAM_MONADIC);
}

}  // namespace tv::dotnet
