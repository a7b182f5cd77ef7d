// )COPY, )PCOPY and ⎕CY: values taken from a workspace file.
//
// The source image is staged in the spare area and read in place; nothing
// of it is linked into the workspace. Arrays travel through their
// serialised form, system variables through their validation.
#include "persist/copy.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "fndef/bytecode.h"
#include "engine/dfn.h"
#include "engine/error.h"
#include "engine/fnlines.h"
#include "engine/localise.h"
#include "engine/si.h"
#include "engine/ns.h"
#include "persist/commands.h"
#include "persist/serial.h"
#include "persist/wsfile.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "session/session.h"
#include "session/syscmd.h"
#include "struct/assign.h"
#include "sysfn/dispatch.h"
#include "sysfn/sysvars.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/handles.h"
#include "ws/mapped.h"
#include "ws/roots.h"
#include "ws/symtab.h"
#include "ws/walk.h"

namespace tv {

namespace {

// What is taken from the source before anything is stored.
struct Taken {
  std::u16string name;
  uint32_t cls = 0;                  // 2 variable, 3 function, 4 operator, 15 system variable
  uint32_t sysvar = 0;
  std::vector<uint32_t> stream;      // a variable's value
  uint32_t fn = 0;                   // a function's item in the holder of rebuilt values
};

// A staged symbol's name.
std::u16string staged_name(Ref node) {
  uint32_t t = type_word(node);
  uint32_t len = block_words(node);
  uint32_t first = (t & SYM_SECOND) ? 7 : 6;
  std::u16string s;
  if (first >= len) return s;
  if (t & SYM_UTF16) {
    const char16_t* c = at<char16_t>(node + 4 * first);
    for (uint32_t i = 0; i < 2 * (len - first) && c[i]; ++i) s.push_back(c[i]);
  } else {
    const uint8_t* c = at<uint8_t>(node + 4 * first);
    for (uint32_t i = 0; i < 4 * (len - first) && c[i]; ++i) s.push_back(c[i]);
  }
  return s;
}

// Every named node of a staged symbol table, in any order (bounded by the
// number of blocks, so a damaged table cannot loop).
std::vector<Ref> staged_table_symbols(const StagedImage& st, Ref root) {
  std::vector<Ref> out;
  if (!is_pocket_ref(root) || tw_kind(type_word(root)) != KIND_SYMBOL) return out;
  std::vector<Ref> todo{W(root, 3)};
  size_t budget = st.words;
  while (!todo.empty() && budget--) {
    Ref n = todo.back();
    todo.pop_back();
    if (!is_pocket_ref(n) || tw_kind(type_word(n)) != KIND_SYMBOL) continue;
    out.push_back(n);
    todo.push_back(W(n, 3));
    if (!(type_word(n) & SYM_THREAD)) todo.push_back(W(n, 4));
  }
  return out;
}

// The names of the source's current namespace.
std::vector<Ref> staged_symbols(const StagedImage& st) {
  return staged_table_symbols(st, st.sys[SW_SYSPTR0 + SP_SYMTAB]);
}

// A system variable's cell in the staged image: at the place of the live
// one, in the source's current namespace or (namespace scope) in the block
// of the namespace given.
Ref staged_sysvar_cell(const StagedImage& st, uint32_t n, Ref ns = 0) {
  Ref live = sysvar_cell(n);
  if (!live) return 0;
  int scope = sysvar_scope(n);
  if (scope == SCOPE_SESSION) return 0;
  uint32_t sp = scope == SCOPE_WORKSPACE ? SP_SYSVARS_B : SP_SYSVARS_C;
  Ref lb = sysptr(sp), sb = ns && scope == SCOPE_NAMESPACE ? W(ns, NSW_SYSVARS) : st.sys[SW_SYSPTR0 + sp];
  if (!is_pocket_ref(lb) || !is_pocket_ref(sb) || pocket_kind(sb) != KIND_NESTED) return 0;
  uint32_t i = (live - pocket_data(lb)) / 4;
  if (i >= pocket_count(sb)) return 0;
  return pocket_data(sb) + 4 * i;
}

// The staged namespace a dotted path names from the source's current
// namespace (a.b.c), or 0.
Ref staged_namespace(const StagedImage& st, const std::u16string& path) {
  std::vector<Ref> symbols = staged_symbols(st);
  Ref ns = 0;
  size_t from = 0;
  for (;;) {
    size_t dot = path.find(u'.', from);
    std::u16string part = path.substr(from, dot == std::u16string::npos ? std::u16string::npos : dot - from);
    ns = 0;
    for (Ref node : symbols)
      if (staged_name(node) == part && name_class(node) == NC_NSREF) ns = ns_of_ref(W(node, 5));
    auto staged = [&st](Ref p) { return is_pocket_ref(p) && p >= st.at && p < st.at + 4 * st.words; };
    if (!staged(ns) || block_words(ns) < NS_WORDS || !staged(W(ns, NSW_SYSVARS))) return 0;
    if (dot != std::u16string::npos && !staged(W(ns, NSW_SYMTAB))) return 0;
    if (dot == std::u16string::npos) return ns;
    symbols = staged_table_symbols(st, W(ns, NSW_SYMTAB));
    from = dot + 1;
  }
}

// ---------------------------------------------------------------- functions
//
// A function value is rebuilt in the workspace block by block from the
// stage: its blocks are listed first (nothing allocates meanwhile), then
// each gets its copy with every reference field clear, held by one nested
// vector, and only then are the fields filled in. So no pocket of the
// workspace refers into the stage at any time, and every allocation sees a
// sound workspace. Names are bound by name in the current table; what ties
// a value to the source (namespaces, handles, pending values) is refused.

struct StagedGraph {
  const StagedImage* st;
  std::vector<Ref> blocks;                 // pre-order, the root first
  std::unordered_map<Ref, uint32_t> index; // block → position in blocks
  bool ok = true;
};

bool in_stage(const StagedImage& st, Ref p) { return p >= st.at && p < st.at + 4 * st.words; }

void list_field(Ref field, void* ctx) {
  StagedGraph& g = *static_cast<StagedGraph*>(ctx);
  Ref p = W(field, 0);
  if (!in_stage(*g.st, p)) {
    g.ok = false;
    return;
  }
  if (g.index.emplace(p, static_cast<uint32_t>(g.blocks.size())).second) g.blocks.push_back(p);
}

// The global state of the names a suspended or running function of the
// source had localised: for each such symbol, the value and name class
// saved by its oldest localisation (walked from the SI top down, so the
// oldest entry is met last). System variables are left as they stand.
struct Saved {
  Ref value;
  uint32_t cls;
};
std::unordered_map<Ref, Saved> staged_globals(const StagedImage& st) {
  std::unordered_map<Ref, Saved> out;
  size_t budget = st.words;
  for (Ref f = st.sys[SW_SI_TOP]; in_stage(st, f) && budget; f = W(f, 3), --budget) {
    uint32_t cls = frame_class(f);
    if (cls == SI_BOTTOM) break;
    if (cls != SI_LOCAL) continue;
    uint32_t n = W(f, 4);
    if (5 + static_cast<uint64_t>(LOCAL_ENTRY_WORDS) * n > block_words(f)) continue;
    for (uint32_t i = 0; i < n; ++i) {
      Ref e = f + 4 * (5 + LOCAL_ENTRY_WORDS * i);
      Ref sym = W(e, 0);
      if (!in_stage(st, sym) || tw_kind(type_word(sym)) != KIND_SYMBOL || name_class(sym) == NC_SYSVAR) continue;
      out[sym] = Saved{W(e, 1), W(e, 2) & 0xF};
    }
  }
  return out;
}

bool is_constant_node(Ref b) { return (type_word(b) & 0xFFFF) == CONST_NODE_TW; }

// Whether a staged block can be rebuilt here; symbols are bound by name,
// shared constants interned again.
bool rebuildable(const StagedImage& st, Ref b) {
  uint32_t t = type_word(b);
  switch (tw_kind(t)) {
    case KIND_SYMBOL: {
      if (is_constant_node(b)) {
        Ref c = W(b, 5);
        return is_pocket_ref(c) && in_stage(st, c) && kind_is_array(pocket_kind(c));
      }
      std::u16string n = staged_name(b);
      return !n.empty() && n[0] != 0xFFFF && (t & 0xFFFF) != CONST_NODE_TW;
    }
    case KIND_RECORD:
      // Plain records and dfns; namespaces and the rest belong to their workspace.
      return tw_record_class(t) == 3 || tw_record_class(t) == 4 || t == DFN_TYPE_WORD;
    case KIND_LIST: case KIND_DEFFN: case KIND_NESTED: case KIND_FUNCTION: case KIND_TOKENS:
    case KIND_SIMPLE:
      return true;
    default:
      return false;
  }
}

bool list_graph(StagedGraph& g, Ref root) {
  if (!is_pocket_ref(root) || !in_stage(*g.st, root)) return false;
  g.blocks.push_back(root);
  g.index.emplace(root, 0);
  for (size_t i = 0; i < g.blocks.size() && g.ok; ++i) {
    Ref b = g.blocks[i];
    if (!rebuildable(*g.st, b)) return false;
    if (tw_kind(type_word(b)) != KIND_SYMBOL) pocket_children(list_field, &g, b);
  }
  return g.ok;
}

struct FieldList {
  Ref base;
  std::vector<uint32_t> words;
};
void note_field(Ref field, void* ctx) {
  FieldList& f = *static_cast<FieldList*>(ctx);
  f.words.push_back((field - f.base) / 4);
}

// The copy of one staged block with its reference fields clear (a new
// reference), or the live symbol of its name (one more reference).
Ref rebuild_block(Ref b) {
  uint32_t t = type_word(b);
  uint32_t k = tw_kind(t);
  if (k == KIND_SYMBOL && is_constant_node(b)) {
    std::vector<uint32_t> stream;
    partner_write_value(W(b, 5), stream);
    LocalRoots r(1);
    size_t pos = 0;
    partner_read(r.slot(0), stream.data(), stream.size(), &pos, true);
    Ref node = pocket_intern(INTERN_CREATE, r.get(0));
    pocket_ref(node);
    return node;
  }
  if (k == KIND_SYMBOL) {
    std::u16string n = staged_name(b);
    Ref node = n[0] == u'⎕' ? symtab_find_text(n.data(), static_cast<uint32_t>(n.size()))
                            : symtab_lookup_utf16(n.c_str(), symbol_create);
    if (!node) return 0;
    pocket_ref(node);
    return node;
  }
  uint32_t len = block_words(b);
  Ref c;
  if (k == KIND_SIMPLE || k == KIND_NESTED) {
    c = array_alloc(tw_etype(t), tw_rank(t), wp(b) + 3);
    // A function's locals record must keep its width: compaction narrows
    // every array not marked fixed.
    W(c, 2) |= t & POCKET_FIXED;
    uint32_t from = 3 + tw_rank(t), n = std::min(len, block_words(c));
    if (k == KIND_SIMPLE && n > from) std::memcpy(wp(c) + from, wp(b) + from, 4ull * (n - from));
    return c;
  }
  c = getspace(len);
  uint32_t n = block_words(c);
  W(c, 1) = 1;
  std::memcpy(wp(c) + 2, wp(b) + 2, 4ull * (len - 2));
  if (n > len) std::memset(wp(c) + len, 0, 4ull * (n - len));
  if (t == NS_TYPE_WORD) g_ws_ns_flags |= W(c, NSW_FLAGS);
  FieldList f{b, {}};
  pocket_children(note_field, &f, b);
  for (uint32_t w : f.words) W(c, w) = 0;
  return c;
}

// The rebuilt value of a staged function, or 0 when it cannot be rebuilt.
// The copies live in *holder until the caller takes the root (item 0).
Ref rebuild_value(const StagedImage& st, Ref root) {
  StagedGraph g{&st, {}, {}, true};
  if (!list_graph(g, root)) return 0;
  uint32_t n = static_cast<uint32_t>(g.blocks.size());
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t i = 0; i < n; ++i) {
    Ref c = rebuild_block(g.blocks[i]);
    if (!c) return 0;
    W(pocket_data(r.get(0)), i) = c;
  }
  // Every copy exists: fill in the references.
  Ref items = pocket_data(r.get(0));
  for (uint32_t i = 0; i < n; ++i) {
    Ref b = g.blocks[i];
    if (tw_kind(type_word(b)) == KIND_SYMBOL) continue;
    FieldList f{b, {}};
    pocket_children(note_field, &f, b);
    Ref c = W(items, i);
    for (uint32_t w : f.words) {
      Ref target = W(items, g.index.at(W(b, w)));
      pocket_ref(target);
      W(c, w) = target;
    }
  }
  Ref v = W(items, 0);
  pocket_ref(v);
  return v;
}

// Whether a staged value is an array whose items are arrays all the way
// down, as the serialised form a copied variable travels in needs (a
// namespace reference or ⎕NULL among its items cannot travel).
bool all_arrays(Ref v) {
  std::vector<Ref> todo{v};
  while (!todo.empty()) {
    Ref p = todo.back();
    todo.pop_back();
    if (!is_pocket_ref(p) || !kind_is_array(pocket_kind(p))) return false;
    if (pocket_kind(p) != KIND_NESTED) continue;
    uint32_t n = pocket_count(p);
    for (uint32_t i = 0; i < (n ? n : 1); ++i) todo.push_back(W(pocket_data(p), i));
  }
  return true;
}

int quad_number(const std::u16string& name) {
  for (uint32_t n = 0; n < SYSVAR_COUNT; ++n)
    if (name == sysvar_name(n) && *sysvar_name(n)) return static_cast<int>(n);
  return -1;
}

enum Outcome { TAKEN, NOT_FOUND, NOT_COPIED, COPIED };

// ---------------------------------------------------------------- namespaces
//
// A namespace of the source is rebuilt in the workspace while the image is
// staged: a named child made where it goes, then its names one by one
// (variables through their serialised form, functions block by block as
// above, bound in the new space, named child spaces the same way, deeper),
// then its own system variables through their assignment. Classes and
// instances stay behind (they belong to their workspace), and so does a
// name that refers to a namespace other than its own named child, or to a
// value that is no array.

// The staged namespace a value refers to when it is a plain one (no class,
// no instance, no session space), else 0.
Ref staged_plain_space(const StagedImage& st, Ref v) {
  if (!in_stage(st, v)) return 0;
  Ref ns = ns_of_ref(v);
  if (!in_stage(st, ns) || type_word(ns) != NS_TYPE_WORD || block_words(ns) < NS_WORDS) return 0;
  if (W(ns, NSW_FLAGS) & (0x30008 | NSF_SESSION | NSF_ROOT | NSF_DETACHED)) return 0;
  Ref table = W(ns, NSW_SYMTAB);
  if (!in_stage(st, table) || tw_kind(type_word(table)) != KIND_SYMBOL) return 0;
  return ns;
}

// Whether the staged namespace is the named child `name` of `parent`.
bool staged_named_child(const StagedImage& st, Ref ns, Ref parent, const std::u16string& name) {
  Ref up = W(ns, NSW_PARENT), text = W(ns, NSW_NAME);
  if (!in_stage(st, up) || ns_of_ref(up) != parent || !in_stage(st, text) || !is_simple_char(text)) return false;
  return pocket_chars(text) == std::u32string(name.begin(), name.end());
}

// A copy of a staged array value in the workspace (a new reference), or 0
// when it is no array all the way down.
Ref staged_array_copy(Ref v) {
  if (!all_arrays(v)) return 0;
  std::vector<uint32_t> stream;
  partner_write_value(v, stream);
  LocalRoots r(1);
  size_t pos = 0;
  partner_read(r.slot(0), stream.data(), stream.size(), &pos, true);
  return r.take(0);
}

void space_fill(const StagedImage& st, Ref src, Ref live, uint32_t depth);

// The staged namespace rebuilt as the named child `name` of live namespace
// `parent` (replacing the value of that name there). The new namespace.
Ref space_copy(const StagedImage& st, Ref src, Ref parent, const std::u16string& name, uint32_t depth) {
  LocalRoots r(1);
  r.set(0, ns_create_child(parent, name.data(), static_cast<uint32_t>(name.size())));
  space_fill(st, src, r.get(0), depth);
  return r.take(0);
}

void space_fill(const StagedImage& st, Ref src, Ref live, uint32_t depth) {
  LocalRoots r(2);
  pocket_ref(live);
  r.set(0, live);
  std::vector<std::pair<std::u16string, Ref>> names;
  for (Ref node : staged_table_symbols(st, W(src, NSW_SYMTAB))) {
    std::u16string n = staged_name(node);
    if (!n.empty() && n[0] != 0xFFFF && n[0] != u'⎕') names.emplace_back(std::move(n), node);
  }
  std::sort(names.begin(), names.end());
  for (const auto& [name, node] : names) {
    uint32_t cls = name_class(node);
    Ref v = W(node, 5);
    if (cls == 1 || cls == NC_VARIABLE) {
      r.set(1, staged_array_copy(v));
      if (r.get(1)) ns_assign_in(r.get(0), name.data(), static_cast<uint32_t>(name.size()), r.get(1));
    } else if (cls == NC_FUNCTION || cls == NC_OPERATOR) {
      InSpace in(r.get(0));
      r.set(1, rebuild_value(st, v));
      if (!r.get(1)) continue;
      Ref target = ns_symbol(r.get(0), name, true);
      if (name_class(target) != 0) continue;
      W(target, 5) = r.take(1);
      set_name_class(target, cls);
    } else if (cls == NC_NSREF) {
      Ref child = staged_plain_space(st, v);
      if (!child || depth + 1 >= NS_MAX_DEPTH || !staged_named_child(st, child, src, name)) continue;
      r.set(1, space_copy(st, child, r.get(0), name, depth + 1));
    }
    r.set(1, 0);
  }
  // Its own system variables, stored as they are (their cells hold what
  // their assignment made of them in the source).
  for (uint32_t n = 0; n < SYSVAR_COUNT; ++n) {
    if (!namespace_sysvar(n)) continue;
    Ref cell = staged_sysvar_cell(st, n, src);
    if (!cell || !is_pocket_ref(W(cell, 0))) continue;
    r.set(1, staged_array_copy(W(cell, 0)));
    if (!r.get(1)) continue;
    InSpace in(r.get(0));
    sysvar_ns_unshare();
    Ref live_cell = sysvar_cell(n);
    if (!live_cell) continue;
    Ref old = W(live_cell, 0);
    W(live_cell, 0) = r.take(1);
    pocket_release(old);
  }
}

// A namespace name of the source's root copied into the current space.
Outcome copy_space_named(const StagedImage& st, Ref v, const std::u16string& name, CopyMode mode) {
  Ref src = staged_plain_space(st, v);
  if (!src) return NOT_COPIED;
  Ref there = symtab_lookup_utf16(name.c_str(), nullptr);
  uint32_t cls = there ? name_class(there) : 0;
  if (mode == COPY_PROTECTED && cls != 0) return NOT_COPIED;
  if (cls != 0 && cls != 1 && cls != NC_VARIABLE && cls != NC_NSREF) return NOT_COPIED;
  LocalRoots r(1);
  if (staged_named_child(st, src, st.sys[SW_SYSPTR0 + 10], name)) {
    r.set(0, space_copy(st, src, ns_current(), name, ns_depth(ns_current())));
  } else {
    // Another name of a namespace, or an unnamed one: a new unnamed
    // namespace holds the copy of its names.
    r.set(0, ns_create(0));
    space_fill(st, src, r.get(0), ns_depth(ns_current()));
    ns_assign_new(name.data(), static_cast<uint32_t>(name.size()), r.get(0));
  }
  return COPIED;
}

// fns: a local root holding a nested vector with an item for each name
// asked for; k: this name's item, where a function is kept until stored.
Outcome take(const StagedImage& st, const std::vector<Ref>& symbols, const std::unordered_map<Ref, Saved>& globals,
             const std::u16string& name, Taken* t, Ref fns, uint32_t k) {
  t->name = name;
  // ⎕X, or ns.⎕X: the variable of the source's namespace ns.
  size_t quad = name.rfind(u'⎕');
  if (quad != std::u16string::npos && (quad == 0 || name[quad - 1] == u'.')) {
    int n = quad_number(name.substr(quad));
    if (n < 0 || sysvar_scope(static_cast<uint32_t>(n)) == SCOPE_SESSION) return NOT_FOUND;
    Ref ns = 0;
    if (quad > 0) {
      ns = staged_namespace(st, name.substr(0, quad - 1));
      if (!ns) return NOT_FOUND;
    }
    Ref cell = staged_sysvar_cell(st, static_cast<uint32_t>(n), ns);
    if (!cell || !is_pocket_ref(W(cell, 0))) return NOT_FOUND;
    Ref v = W(cell, 0);
    if (pocket_kind(v) == KIND_NESTED && n == SYSVAR_WSID) return NOT_COPIED;
    t->cls = NC_SYSVAR;
    t->sysvar = static_cast<uint32_t>(n);
    partner_write_value(v, t->stream);
    return TAKEN;
  }
  for (Ref node : symbols) {
    if (staged_name(node) != name) continue;
    uint32_t cls = name_class(node);
    Ref v = W(node, 5);
    if (auto g = globals.find(node); g != globals.end()) cls = g->second.cls, v = g->second.value;
    if (cls == 1 || cls == NC_VARIABLE) {
      // A label becomes a variable holding its line number.
      if (!all_arrays(v)) return NOT_COPIED;
      t->cls = NC_VARIABLE;
      partner_write_value(v, t->stream);
      return TAKEN;
    }
    if (cls == NC_NSREF) return NOT_COPIED;  // by copy_space_named
    if (cls == NC_FUNCTION || cls == NC_OPERATOR) {
      Ref f = rebuild_value(st, v);
      if (!f) return NOT_COPIED;
      t->cls = cls;
      W(pocket_data(slot_pocket(fns)), k) = f;
      t->fn = k;
      return TAKEN;
    }
    return cls == 0 ? NOT_FOUND : NOT_COPIED;
  }
  return NOT_FOUND;
}

bool has_value(const std::u16string& name) {
  if (!name.empty() && name[0] == u'⎕') return false;
  Ref node = symtab_lookup_utf16(name.c_str(), nullptr);
  return node && name_class(node) != 0;
}

// Binds a rebuilt function or operator to the name.
bool store_function(const Taken& t, Ref fns) {
  Ref node = symtab_lookup_utf16(t.name.c_str(), symbol_create);
  uint32_t cls = name_class(node);
  if (cls > NC_OPERATOR) return false;
  Ref items = pocket_data(slot_pocket(fns));
  Ref value = W(items, t.fn);
  W(items, t.fn) = 0;
  Ref old = W(node, 5);
  W(node, 5) = value;
  set_name_class(node, t.cls);
  if (is_pocket_ref(old) && cls >= NC_FUNCTION) {
    // Held across the redefinition, which may move blocks.
    LocalRoots keep(1);
    keep.set(0, old);
    auto body = [](Ref f) { return tw_kind(type_word(f)) == KIND_FUNCTION ? W(f, 4) : f; };
    si_redefine(body(old), body(value));
    old = keep.take(0);
  }
  pocket_release(old);
  return true;
}

// Stores what was taken. False when the name cannot take it.
bool store(const Taken& t, bool quiet_errors, Ref fns) {
  if (t.cls == NC_FUNCTION || t.cls == NC_OPERATOR) return store_function(t, fns);
  size_t pos = 0;
  LocalRoots r(1);
  partner_read(r.slot(0), t.stream.data(), t.stream.size(), &pos, true);
  if (t.cls == NC_SYSVAR) {
    slot_set(sys_slot(SLOT_RIGHT), r.take(0));
    if (!quiet_errors) {
      sysvar_set(t.sysvar);
      slot_release(sys_slot(SLOT_RIGHT));
      return true;
    }
    try {
      sysvar_set(t.sysvar);
    } catch (const AplError&) {
      slot_release(sys_slot(SLOT_RIGHT));
      return false;
    }
    slot_release(sys_slot(SLOT_RIGHT));
    return true;
  }
  Ref node = symtab_lookup_utf16(t.name.c_str(), symbol_create);
  uint32_t cls = name_class(node);
  if (cls != 0 && cls != NC_VARIABLE && cls != 1) return false;
  if (cls == 1) set_name_class(node, NC_VARIABLE);
  pocket_ref(node);
  slot_set(sys_slot(SLOT_LEFT), node);
  slot_set(sys_slot(SLOT_RIGHT), r.take(0));
  name_assign();
  slot_release(sys_slot(SLOT_RIGHT));
  return true;
}

// While one lives, every name the SI has localised shows its global value,
// so that the copy commands bind the global names. An error signalled
// meanwhile puts the local values back before the error path looks at the
// SI.
bool g_global_names = false;  // the locals are swapped out
ErrorHook g_global_outer = nullptr;

void global_names_error(int en) {
  if (g_global_names) {
    si_swap_locals(1);
    g_global_names = false;
  }
  if (ErrorHook h = std::exchange(g_global_outer, nullptr)) h(en);
}

class GlobalNames {
 public:
  GlobalNames() {
    si_swap_locals(0);
    g_global_names = true;
    g_global_outer = error_hook_get();
    set_error_hook(global_names_error);
  }
  ~GlobalNames() {
    if (!g_global_names) return;
    g_global_names = false;
    si_swap_locals(1);
    if (error_hook_get() == global_names_error) set_error_hook(g_global_outer);
    g_global_outer = nullptr;
  }
  GlobalNames(const GlobalNames&) = delete;
  GlobalNames& operator=(const GlobalNames&) = delete;
};

std::vector<std::u16string> split_names(const std::u32string& text) {
  std::vector<std::u16string> out;
  std::u32string cur;
  for (char32_t c : text) {
    if (c == U' ') {
      if (!cur.empty()) out.push_back(to_u16(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(to_u16(cur));
  return out;
}

}  // namespace

int ws_copy(const std::u32string& ws, const std::vector<std::u16string>* names, CopyMode mode) {
  bool verbose = mode != COPY_QUAD;
  std::u32string found;
  if (ws.empty() || !ws_find(ws, &found)) {
    if (verbose) print_text("ws not found.\n");
    return -1;
  }
  std::vector<Taken> taken;
  LocalRoots fns(1);
  {
    StagedImage st;
    int64_t mtime = 0;
    int r = ws_stage(to_u16(found), &st, &mtime);
    if (r) {
      if (verbose) {
        if (r == WSR_NOT_A_WS) print32(found);
        print_text(ws_error_text(r));
        print_text("\n");
      }
      return -1;
    }
    if (verbose) print32(found + U" saved " + ws_time_text(mtime) + U"\n");
    std::vector<Ref> symbols = staged_symbols(st);
    // The commands take the source's global values; ⎕CY what its SI shows.
    std::unordered_map<Ref, Saved> globals;
    if (verbose) globals = staged_globals(st);
    std::vector<std::u16string> wanted;
    if (names) {
      wanted = *names;
    } else {
      for (Ref n : symbols) {
        uint32_t c = name_class(n);
        if (auto g = globals.find(n); g != globals.end()) c = g->second.cls;
        // Namespaces too; classes and instances stay behind unmentioned.
        if ((c >= 1 && c <= 4) || (c == NC_NSREF && staged_plain_space(st, W(n, 5))))
          wanted.push_back(staged_name(n));
      }
    }
    fns.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(wanted.size())));
    for (uint32_t k = 0; k < wanted.size(); ++k) {
      const std::u16string& name = wanted[k];
      Taken t;
      Outcome o = NOT_FOUND;
      bool space = false;
      for (Ref node : symbols) {
        if (staged_name(node) != name) continue;
        uint32_t c = name_class(node);
        Ref v = W(node, 5);
        if (auto g = globals.find(node); g != globals.end()) c = g->second.cls, v = g->second.value;
        if (c == NC_NSREF) {
          o = copy_space_named(st, v, name, mode);
          space = true;
        }
        break;
      }
      if (!space) o = take(st, symbols, globals, name, &t, fns.slot(0), k);
      if (o != TAKEN && o != COPIED && !verbose) return -2;
      if (o == NOT_FOUND) print32(U"not found " + std::u32string(name.begin(), name.end()) + U"\n");
      if (o == NOT_COPIED) print32(U"not copied " + std::u32string(name.begin(), name.end()) + U"\n");
      if (o == TAKEN) taken.push_back(std::move(t));
    }
  }
  for (const Taken& t : taken) {
    std::u32string n32(t.name.begin(), t.name.end());
    if (mode == COPY_PROTECTED && has_value(t.name)) {
      print32(U"not copied " + n32 + U"\n");
      continue;
    }
    if (!store(t, verbose, fns.slot(0))) {
      if (!verbose) {
        bc_verify_all();
        return -2;
      }
      print32(U"not copied " + n32 + U"\n");
    }
  }
  // Copied functions' bytecode is checked as a loaded one is.
  bc_verify_all();
  return 0;
}

int ws_copy_spaces(const uint8_t* data, size_t n) {
  StagedImage st;
  if (ws_stage_bytes(data, n, &st)) return 14;
  int copied = 0;
  for (Ref node : staged_symbols(st)) {
    if (name_class(node) != NC_NSREF) continue;
    std::u16string name = staged_name(node);
    if (Ref there = symtab_lookup_utf16(name.c_str(), nullptr); there && name_class(there) != 0) return -1;
    if (copy_space_named(st, W(node, 5), name, COPY_QUAD) != COPIED) return -1;
    ++copied;
  }
  bc_verify_all();
  return copied ? 0 : -1;
}

std::vector<uint32_t> session_image() {
  Ref se = ns_session();
  if (!se || g_cur_arena != ARENA_MAIN || g_local_head) return {};
  Ref table = W(se, NSW_SYMTAB);
  if (!is_pocket_ref(table) || !is_pocket_ref(W(table, 3))) return {};
  return partner_write_names(se);
}

void session_names_carry(const std::vector<uint32_t>& image) {
  if (image.empty() || !g_sysvar_owners.se_create) return;
  g_sysvar_owners.se_create();
  if (Ref se = ns_session()) partner_read_names(se, image);
}

int session_file_load(const std::u16string& path) {
  if (path.empty() || g_cur_arena != ARENA_MAIN || !g_sysvar_owners.se_create) return -1;
  StagedImage st;
  if (ws_stage(path, &st, nullptr, WS_KIND_SESSION)) return -1;
  // The image's ⎕SE: the cell at the place of the live one in its block of
  // session variables.
  Ref live = sysvar_cell(SYSVAR_SE), lb = sysptr(SP_SYSVARS_A), sb = st.sys[SW_SYSPTR0 + SP_SYSVARS_A];
  if (!live || !is_pocket_ref(lb) || !in_stage(st, sb) || pocket_kind(sb) != KIND_NESTED) return -1;
  uint32_t i = (live - pocket_data(lb)) / 4;
  if (i >= pocket_count(sb)) return -1;
  Ref v = W(pocket_data(sb) + 4 * i, 0);
  if (!in_stage(st, v)) return -1;
  Ref se = ns_of_ref(v);
  if (!in_stage(st, se) || type_word(se) != NS_TYPE_WORD || block_words(se) < NS_WORDS ||
      !(W(se, NSW_FLAGS) & NSF_SESSION) || !in_stage(st, W(se, NSW_SYMTAB)) ||
      tw_kind(type_word(W(se, NSW_SYMTAB))) != KIND_SYMBOL)
    return -1;
  try {
    g_sysvar_owners.se_create();
    Ref fresh = ns_session();
    if (!fresh) return -1;
    space_fill(st, se, fresh, 0);
  } catch (const AplError&) {
    g_sysvar_owners.se_create();
    return -1;
  }
  return 0;
}

namespace {

// In a copy of the process: the workspace there becomes a clear one holding
// the session namespace alone, which is saved as an image of kind 7. The
// native objects, mapped files and threads belong to the original process
// and are left alone (letting go of a copy's handle releases nothing).
int session_save_in_child(void* arg) {
  const std::u16string& path = *static_cast<const std::u16string*>(arg);
  std::vector<uint32_t> names = session_image();
  handles_keep_natives();
  g_ws_before_replace = nullptr;
  g_ws_replaced = nullptr;
  // Mapped arrays stay the original's: none is flushed or let go here, and
  // the clear workspace refers to none.
  g_mapped_drop_all = nullptr;
  g_mapped_count = nullptr;
  ws_clear_init();
  try {
    g_sysvar_owners.se_create();
    if (!names.empty()) {
      if (Ref se = ns_session()) partner_read_names(se, names);
    }
  } catch (const AplError&) {
    return 1;
  }
  if (g_local_head || !ns_session()) return 1;
  int rc = ws_save(path, WS_KIND_SESSION);
  return rc ? -rc - 400 : 0;
}

}  // namespace

std::u16string session_file_name(const std::u16string& name) {
  size_t slash = name.find_last_of(u'/');
  size_t dot = name.find_last_of(u'.');
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return name + u".TSE";
  return name;
}

int session_file_save(const std::u16string& path) {
  if (path.empty() || path.size() > 259) return WSR_CANT_CREATE;
  if (g_cur_arena != ARENA_MAIN || g_local_head || !g_sysvar_owners.se_create) return WSR_CANT_CREATE;
  std::u16string p = path;
  int code = platform::run_in_child(session_save_in_child, &p);
  if (code == 0) return WSR_OK;
  return code >= 34 && code <= 71 ? -(code + 400) : WSR_WRITE_FAILED;
}

namespace {

std::u32string char_arg(Ref v) {
  std::u32string s;
  uint32_t n = pocket_count(v);
  for (uint32_t i = 0; i < n; ++i) s.push_back(static_cast<char32_t>(char_at(v, i)));
  return s;
}

int quadcy() {
  Ref r = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_simple_char(r) && !(is_array_value(r) && pocket_count(r) == 0)) TV_SIGNAL(EN_DOMAIN, 0, "copy", 1);
  if (pocket_rank(r) > 1) TV_SIGNAL(EN_RANK, 0, "copy", 2);
  std::u32string ws = char_arg(r);
  while (!ws.empty() && ws.back() == U' ') ws.pop_back();
  while (!ws.empty() && ws.front() == U' ') ws.erase(ws.begin());
  Ref l = slot_pocket(sys_slot(SLOT_LEFT));
  std::vector<std::u16string> names;
  bool some = false;
  if (is_pocket_ref(l)) {
    if (!is_simple_char(l) && !(is_array_value(l) && pocket_count(l) == 0)) TV_SIGNAL(EN_DOMAIN, 0, "copy", 3);
    if (pocket_rank(l) > 2) TV_SIGNAL(EN_RANK, 0, "copy", 4);
    some = true;
    uint32_t cols = pocket_rank(l) == 2 ? pocket_shape(l)[1] : pocket_count(l);
    uint32_t rows = pocket_rank(l) == 2 ? pocket_shape(l)[0] : 1;
    std::u32string all = char_arg(l);
    for (uint32_t i = 0; i < rows; ++i) {
      std::vector<std::u16string> row = split_names(all.substr(static_cast<size_t>(i) * cols, cols));
      // An empty row is a name that is not found.
      if (row.empty()) row.push_back(u"");
      names.insert(names.end(), row.begin(), row.end());
    }
  }
  if (ws_copy(ws, some ? &names : nullptr, COPY_QUAD) != 0) TV_SIGNAL(EN_DOMAIN, 0, "copy", 5);
  return 0;
}

void copy_command(size_t pos, CopyMode mode) {
  std::u32string rest = pos < g_input_line.size() ? g_input_line.substr(pos) : U"";
  size_t b = rest.find_first_not_of(U' ');
  if (b == std::u32string::npos) {
    print_text("ws not found.\n");
    return;
  }
  rest = rest.substr(b);
  std::u32string ws;
  size_t e;
  if (rest[0] == U'"') {
    e = rest.find(U'"', 1);
    if (e == std::u32string::npos) {
      print_text("unacceptable char\n");
      return;
    }
    ws = rest.substr(1, e - 1);
    ++e;
  } else {
    e = rest.find(U' ');
    if (e == std::u32string::npos) e = rest.size();
    ws = rest.substr(0, e);
  }
  if (ws.find(U'⌷') != std::u32string::npos) {
    print_text("unacceptable char\n");
    return;
  }
  std::vector<std::u16string> names = split_names(rest.substr(e));
  // The commands bind the global names; ⎕CY those visible where it runs.
  GlobalNames global;
  ws_copy(ws, names.empty() ? nullptr : &names, mode);
}

void syscmd_copy(size_t pos, int) { copy_command(pos, COPY_COMMAND); }
void syscmd_pcopy(size_t pos, int) { copy_command(pos, COPY_PROTECTED); }

}  // namespace

[[gnu::cold]] void copy_install() {
  g_syscmd_handlers[SC_COPY] = syscmd_copy;
  g_syscmd_handlers[SC_PCOPY] = syscmd_pcopy;
  sysfn_install(u"CY", quadcy, quadcy);
}

}  // namespace tv
