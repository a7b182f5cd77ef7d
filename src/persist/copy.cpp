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
#include "base/error.h"
#include "engine/fnlines.h"
#include "engine/localise.h"
#include "engine/si.h"
#include "engine/ns.h"
#include "oo/oo.h"
#include "persist/commands.h"
#include "text/serial.h"
#include "persist/wsfile.h"
#include "platform/process.h"
#include "platform/utf16.h"
#include "platform/utf8.h"
#include "base/output.h"
#include "base/syscmd.h"
#include "struct/assign.h"
#include "sysfn/dispatch.h"
#include "sysfn/sysvars.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/handles.h"
#include "ws/mapped.h"
#include "ws/guirecord.h"
#include "ws/roots.h"
#include "ws/special.h"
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

// A variable's value as a copy takes it: a variable bound to a .NET list
// holds its array in the binding (word 3), and the list does not outlive
// the process, so the copy is the array alone, as a load gives it.
Ref staged_variable_value(const StagedImage& st, Ref v) {
  if (!in_stage(st, v) || pocket_kind(v) != KIND_SPECIAL || tw_special_subtype(type_word(v)) != SPECIAL_DATABOUND ||
      block_words(v) <= 3)
    return v;
  Ref a = W(v, 3);
  return in_stage(st, a) ? a : v;
}

int quad_number(const std::u16string& name) {
  for (uint32_t n = 0; n < SYSVAR_COUNT; ++n)
    if (name == sysvar_name(n) && *sysvar_name(n)) return static_cast<int>(n);
  return -1;
}

enum Outcome { TAKEN, NOT_FOUND, NOT_COPIED, COPIED };

// ---------------------------------------------------------------- classes
//
// A class or interface of the source is taken as its script, the values of
// its table's variables (shared fields and the values its fields start
// with) and the places of the bases and interfaces it names; an instance as
// the place of its class and its variables. Nothing of the stage is kept:
// after the stage is let go, each class is fixed again from its script
// where it goes (the classes it names first), its variables are given the
// source's values, and each instance is made of its class there, without a
// constructor, holding the source's values. A class named by one that is
// copied comes with it unless the destination already has a class there;
// an instance's class is the one found at the same place in the destination
// when that was fixed from the same script, else the source's comes with it.

// A variable's name and its value in serialised form.
using TakenValues = std::vector<std::pair<std::u16string, std::vector<uint32_t>>>;

struct ClassTaken {
  Ref src = 0;                               // in the stage, while it lives
  std::vector<std::u16string> path;          // from the source's space
  std::vector<std::u32string> lines;
  TakenValues values;
  std::vector<std::vector<std::u16string>> needs;  // the bases and interfaces it names
  bool asked = false;  // false: brought only for a class or instance that needs it
  int state = 0;       // 0 waiting, 1 being fixed, 2 fixed, 3 failed
};

// An instance, or another name for a class (no values then).
struct ObjectTaken {
  std::vector<std::u16string> where;  // the space it goes to, from the copy's
  std::u16string name;
  size_t cls = 0;                     // its class in ObjectsTaken::classes
  bool instance = false;
  TakenValues values;
  uint32_t form = 0;                  // an object's: its form in ObjectsTaken::forms, from 1
};

struct ObjectsTaken {
  std::vector<ClassTaken> classes;
  std::vector<ObjectTaken> objects;
  std::vector<std::u16string> where;  // the space being filled, from the copy's
  std::vector<uint32_t> made;         // the GUI objects made, waiting for their native objects
  std::vector<std::pair<uint32_t, std::vector<int32_t>>> states;  // the servers' states, for them
  LocalRoots forms{1};                // the forms of instances that are objects (a nested vector)
};
// Set while a copy takes classes and instances (else they stay behind).
ObjectsTaken* g_objects = nullptr;

constexpr uint32_t kObjectFlags = NS_CLASS | NS_INTERFACE | NS_INSTANCE;

// Whether a staged array lies whole in its block.
bool staged_array_fits(const StagedImage& st, Ref v) {
  if (!in_stage(st, v) || !kind_is_array(pocket_kind(v))) return false;
  uint64_t words = array_pocket_words(type_word(v), pocket_shape(v));
  return words && words <= block_words(v);
}

// A staged namespace's class-information item, or 0.
Ref staged_class_item(const StagedImage& st, Ref ns, uint32_t item) {
  Ref ci = W(ns, NSW_CLASSINFO);
  if (!staged_array_fits(st, ci) || pocket_kind(ci) != KIND_NESTED || item >= pocket_count(ci)) return 0;
  Ref v = W(pocket_data(ci), item);
  return in_stage(st, v) ? v : 0;
}

// The staged namespace a value refers to (any kind), or 0.
Ref staged_space(const StagedImage& st, Ref v) {
  if (!in_stage(st, v)) return 0;
  Ref ns = ns_of_ref(v);
  if (!in_stage(st, ns) || type_word(ns) != NS_TYPE_WORD || block_words(ns) < NS_WORDS) return 0;
  Ref table = W(ns, NSW_SYMTAB);
  if (!in_stage(st, table) || tw_kind(type_word(table)) != KIND_SYMBOL) return 0;
  return ns;
}

// The names leading from the source's space to a staged namespace, each a
// named child of the one before; false when there is no such path.
bool staged_path(const StagedImage& st, Ref ns, std::vector<std::u16string>* out) {
  out->clear();
  Ref base = st.sys[SW_SYSPTR0 + 10];
  for (uint32_t d = 0; ns != base; ++d) {
    if (d >= NS_MAX_DEPTH || !staged_space(st, ns)) return false;
    Ref text = W(ns, NSW_NAME);
    Ref up = ns_of_ref(W(ns, NSW_PARENT));
    if (!staged_array_fits(st, text) || !is_simple_char(text) || !in_stage(st, up)) return false;
    std::u32string n = pocket_chars(text);
    std::u16string name(n.begin(), n.end());
    bool named = false;
    for (Ref node : staged_table_symbols(st, W(up, NSW_SYMTAB)))
      if (name_class(node) == NC_NSREF && staged_name(node) == name && ns_of_ref(W(node, 5)) == ns) named = true;
    if (!named) return false;
    out->insert(out->begin(), std::move(name));
    ns = up;
  }
  return !out->empty();
}

// The variables of a staged table whose values are arrays all the way down.
// An instance's (strict) must hold nothing else than those, properties and
// the functions of its class: false otherwise (a reference to a namespace,
// say); a class's other values are those its script gives.
bool staged_values(const StagedImage& st, Ref ns, TakenValues* out, bool strict) {
  for (Ref node : staged_table_symbols(st, W(ns, NSW_SYMTAB))) {
    uint32_t cls = name_class(node);
    if (cls != NC_VARIABLE) {
      if (strict && cls != 0 && cls != NC_FUNCTION && cls != NC_OPERATOR && cls != SYM_CLASS_ALIAS) return false;
      continue;
    }
    Ref v = staged_variable_value(st, W(node, 5));
    std::u16string n = staged_name(node);
    if (n.empty() || n[0] == 0xFFFF || n[0] == u'⎕') continue;
    if (!all_arrays(v)) {
      // A property's record is made again by the class.
      if (!strict || (in_stage(st, v) && pocket_kind(v) == KIND_SPECIAL)) continue;
      return false;
    }
    out->emplace_back(std::move(n), std::vector<uint32_t>{});
    partner_write_value(v, out->back().second);
  }
  return true;
}

// Takes a staged class or interface (and those it names); its place in
// g_objects->classes, or -1 when it cannot be copied.
long take_class(const StagedImage& st, Ref ns, bool asked, uint32_t depth = 0) {
  ObjectsTaken& o = *g_objects;
  for (size_t i = 0; i < o.classes.size(); ++i)
    if (o.classes[i].src == ns) {
      o.classes[i].asked |= asked;
      return o.classes[i].state == 3 ? -1 : static_cast<long>(i);
    }
  if (depth > NS_MAX_DEPTH || !staged_space(st, ns)) return -1;
  uint32_t flags = W(ns, NSW_FLAGS);
  if (!(flags & (NS_CLASS | NS_INTERFACE)) || (flags & (NS_INSTANCE | NS_CAST_VIEW | NS_NESTED_SCRIPT | NS_FIX_FAILED)))
    return -1;
  ClassTaken c;
  c.src = ns;
  c.asked = asked;
  Ref src = staged_class_item(st, ns, CI_SOURCE);
  if (!staged_array_fits(st, src) || pocket_kind(src) != KIND_NESTED || !pocket_count(src) || !staged_path(st, ns, &c.path))
    return -1;
  for (uint32_t i = 0, n = pocket_count(src); i < n; ++i) {
    Ref line = W(pocket_data(src), i);
    if (!staged_array_fits(st, line) || pocket_kind(line) != KIND_SIMPLE || pocket_rank(line) > 1) return -1;
    if (pocket_count(line) && !is_simple_char(line)) return -1;
    c.lines.push_back(pocket_count(line) ? pocket_chars(line) : U"");
  }
  staged_values(st, ns, &c.values, false);
  std::vector<Ref> named;
  if (Ref b = staged_space(st, staged_class_item(st, ns, CI_BASE))) named.push_back(b);
  if (Ref in = staged_class_item(st, ns, CI_INTERFACES); staged_array_fits(st, in) && pocket_kind(in) == KIND_NESTED)
    for (uint32_t i = 0, n = pocket_count(in); i < n; ++i)
      if (Ref x = staged_space(st, W(pocket_data(in), i))) named.push_back(x);
  size_t at = o.classes.size();
  o.classes.push_back(std::move(c));
  for (Ref b : named) {
    long k = take_class(st, b, false, depth + 1);
    if (k < 0) {
      o.classes[at].state = 3;
      return -1;
    }
    o.classes[at].needs.push_back(o.classes[static_cast<size_t>(k)].path);
  }
  return static_cast<long>(at);
}

Ref staged_object_entry(const StagedImage& st, Ref ns);
Ref staged_object_form(const StagedImage& st, Ref src, Ref live_slot);

// The form of an object kept until the instance it belongs to is stored:
// its number from 1, 0 when it has none.
uint32_t keep_form(const StagedImage& st, Ref ns) {
  ObjectsTaken& o = *g_objects;
  LocalRoots r(2);
  r.set(0, staged_object_form(st, ns, r.slot(1)));
  if (!r.get(0)) return 0;
  Ref old = o.forms.get(0);
  uint32_t n = old ? pocket_count(old) : 0;
  Ref grown = pocket_alloc(ET_NESTED, 1, n + 1);
  old = o.forms.get(0);
  for (uint32_t i = 0; i < n; ++i) {
    Ref x = W(pocket_data(old), i);
    pocket_ref(x);
    W(pocket_data(grown), i) = x;
  }
  W(pocket_data(grown), n) = r.take(0);
  o.forms.set(0, grown);
  return n + 1;
}

// Takes a name of the source that refers to a class, an interface or an
// instance, to go to the space being filled. False when it cannot be.
bool take_object(const StagedImage& st, Ref ns, const std::u16string& name) {
  ObjectsTaken& o = *g_objects;
  uint32_t flags = W(ns, NSW_FLAGS);
  ObjectTaken t;
  t.where = o.where;
  t.name = name;
  if (flags & NS_INSTANCE) {
    if (flags & (NS_CAST_VIEW | uint32_t{NSF_DETACHED})) return false;
    Ref cls = staged_space(st, staged_class_item(st, ns, CI_CLASS));
    // Names a class's code set over a base's private ones stay with their
    // workspace: such an instance is not copied.
    if (Ref own = staged_class_item(st, ns, CI_OWN_NAMES); staged_array_fits(st, own) && pocket_kind(own) == KIND_NESTED)
      for (uint32_t i = 0, n = pocket_count(own); i < n; ++i)
        if (is_pocket_ref(W(pocket_data(own), i))) return false;
    long k = cls ? take_class(st, cls, false) : -1;
    if (k < 0 || !staged_values(st, ns, &t.values, true)) return false;
    t.cls = static_cast<size_t>(k);
    t.instance = true;
    // An instance of a class based on an object type brings its object.
    if (staged_object_entry(st, ns)) {
      t.form = keep_form(st, ns);
      if (!t.form) return false;
    }
    o.objects.push_back(std::move(t));
    return true;
  }
  long k = take_class(st, ns, false);
  if (k < 0) return false;
  // Under its own name where it lives, the class itself; under another, a
  // name for it.
  std::vector<std::u16string> full = o.where;
  full.push_back(name);
  if (full == o.classes[static_cast<size_t>(k)].path) {
    o.classes[static_cast<size_t>(k)].asked = true;
    return true;
  }
  t.cls = static_cast<size_t>(k);
  o.objects.push_back(std::move(t));
  return true;
}

// The namespace the first n names lead to from the copy's space, or 0.
Ref live_space(const std::vector<std::u16string>& path, size_t n) {
  Ref ns = ns_current();
  for (size_t i = 0; i < n && ns; ++i) {
    Ref sym = ns_symbol(ns, path[i], false);
    ns = sym && name_class(sym) == NC_NSREF ? ns_of_ref(W(sym, 5)) : 0;
  }
  return ns;
}

// The values taken stored in a live namespace's variables as they are (no
// trigger runs, as none ran when the source's were given back by a load); a
// name that holds anything else there (a function, a property) is left.
void give_values(Ref ns_slot, const TakenValues& values) {
  LocalRoots r(1);
  for (const auto& [name, stream] : values) {
    size_t pos = 0;
    partner_read(r.slot(0), stream.data(), stream.size(), &pos, true);
    Ref sym = ns_symbol(slot_pocket(ns_slot), name, true);
    uint32_t cls = name_class(sym);
    Ref old = W(sym, 5);
    if (cls != 0 && !(cls == NC_VARIABLE && is_pocket_ref(old) && kind_is_array(pocket_kind(old)))) continue;
    W(sym, 5) = r.take(0);
    set_name_class(sym, NC_VARIABLE);
    pocket_release(old);
  }
}

struct QuietFix {
  bool was = std::exchange(g_fix_quiet, true);
  ~QuietFix() { g_fix_quiet = was; }
};

// Whether a live class was fixed from these lines.
bool script_is(Ref cls, const std::vector<std::u32string>& lines) {
  Ref src = class_info_item(cls, CI_SOURCE);
  if (!is_pocket_ref(src) || pocket_kind(src) != KIND_NESTED || pocket_count(src) != lines.size()) return false;
  for (uint32_t i = 0; i < lines.size(); ++i) {
    Ref line = W(pocket_data(src), i);
    if ((pocket_count(line) ? pocket_chars(line) : U"") != lines[i]) return false;
  }
  return true;
}

// A live class or interface (else 0) at a path from the copy's space.
Ref live_class(const std::vector<std::u16string>& path) {
  Ref ns = live_space(path, path.size());
  return ns && (ns_flags(ns) & (NS_CLASS | NS_INTERFACE)) && !(ns_flags(ns) & NS_INSTANCE) ? ns : 0;
}

// Fixes class i where it goes, those it names first. False when it cannot be.
bool fix_class(size_t i, CopyMode mode, uint32_t depth = 0) {
  ObjectsTaken& o = *g_objects;
  if (o.classes[i].state == 2) return true;
  if (o.classes[i].state != 0 || depth > NS_MAX_DEPTH) return false;
  o.classes[i].state = 1;
  auto failed = [&o, i] {
    o.classes[i].state = 3;
    return false;
  };
  for (const std::vector<std::u16string>& need : o.classes[i].needs) {
    size_t k = 0;
    while (k < o.classes.size() && o.classes[k].path != need) ++k;
    if (k == o.classes.size()) return failed();
    // One the copy does not bring by itself is taken from the destination
    // when a class is there.
    if (o.classes[k].state == 2 || (!o.classes[k].asked && live_class(need))) continue;
    if (!fix_class(k, mode, depth + 1)) return failed();
  }
  const ClassTaken& c = o.classes[i];
  Ref where = live_space(c.path, c.path.size() - 1);
  if (!where || (ns_flags(where) & kObjectFlags)) return failed();
  const std::u16string& name = c.path.back();
  Ref there = ns_symbol(where, name, false);
  uint32_t cls = there ? name_class(there) : 0;
  if (mode == COPY_PROTECTED && cls != 0) return failed();
  if (cls != 0 && cls != 1 && cls != NC_VARIABLE && cls != NC_NSREF) return failed();
  LocalRoots r(1);
  r.hold(0, where);
  int rc;
  {
    InSpace in(r.get(0));
    QuietFix quiet;
    rc = script_fix_lines(c.lines);
  }
  if (rc) return failed();
  there = ns_symbol(r.get(0), name, false);
  Ref made = there ? ns_of_ref(W(there, 5)) : 0;
  if (!made || !(ns_flags(made) & (NS_CLASS | NS_INTERFACE))) return failed();
  r.hold(0, made);
  give_values(r.slot(0), o.classes[i].values);
  o.classes[i].state = 2;
  return true;
}

// An instance, or a name for a class, stored where it goes.
bool store_object(const ObjectTaken& t, CopyMode mode) {
  ObjectsTaken& o = *g_objects;
  const ClassTaken& c = o.classes[t.cls];
  Ref cls = live_class(c.path);
  if (!cls || (c.state != 2 && !script_is(cls, c.lines))) {
    // A class of another script there is not this one's.
    if (cls || !fix_class(t.cls, mode)) return false;
    cls = live_class(c.path);
    if (!cls) return false;
  }
  if (t.instance)
    for (Ref k = cls; k; k = class_info_item(k, CI_BASE))
      if ((class_info_item(k, CI_GUI_TYPE) && !t.form) || !(ns_flags(k) & NS_CLASS)) return false;
  Ref where = live_space(t.where, t.where.size());
  if (!where || (ns_flags(where) & kObjectFlags)) return false;
  Ref there = ns_symbol(where, t.name, false);
  uint32_t nc = there ? name_class(there) : 0;
  if (mode == COPY_PROTECTED && nc != 0) return false;
  if (nc != 0 && nc != 1 && nc != NC_VARIABLE && nc != NC_NSREF) return false;
  LocalRoots r(3);
  r.hold(2, where);
  r.hold(0, cls);
  if (t.instance) {
    r.set(1, instance_new_unconstructed(r.slot(0)));
    give_values(r.slot(1), t.values);
    if (t.form && g_copy_object_make) {
      LocalRoots f(2);
      Ref form = W(pocket_data(o.forms.get(0)), t.form - 1);
      f.hold(0, form);
      Ref inst = ns_of_ref(r.get(1));
      f.hold(1, inst);
      if (const uint32_t h = g_copy_object_make(f.get(1), f.slot(0))) o.made.push_back(h);
    }
  } else {
    r.set(1, r.take(0));
  }
  ns_assign_in(r.get(2), t.name.data(), static_cast<uint32_t>(t.name.size()), r.get(1));
  return true;
}

// Fixes the classes asked for and stores the instances and names for
// classes. A name of the copy's own space that cannot be copied is reported
// by the commands; ⎕CY stops there (false), unless it copies a whole
// workspace.
bool store_objects(CopyMode mode, bool whole) {
  ObjectsTaken& o = *g_objects;
  bool verbose = mode != COPY_QUAD;
  auto report = [verbose, whole](const std::vector<std::u16string>& where, const std::u16string& name) {
    if (!where.empty() || (whole && !verbose)) return true;
    if (!verbose) return false;
    print32(U"not copied " + std::u32string(name.begin(), name.end()) + U"\n");
    return true;
  };
  for (size_t i = 0; i < o.classes.size(); ++i) {
    if (!o.classes[i].asked || fix_class(i, mode)) continue;
    std::vector<std::u16string> up(o.classes[i].path.begin(), o.classes[i].path.end() - 1);
    if (!report(up, o.classes[i].path.back())) return false;
  }
  for (const ObjectTaken& t : o.objects)
    if (!store_object(t, mode) && !report(t.where, t.name)) return false;
  return true;
}

// Takes part in a copy of classes and instances while it lives.
class TakingObjects {
 public:
  TakingObjects() { g_objects = &objects_; }
  ~TakingObjects() { g_objects = nullptr; }
  TakingObjects(const TakingObjects&) = delete;
  TakingObjects& operator=(const TakingObjects&) = delete;

 private:
  ObjectsTaken objects_;
};


// ---------------------------------------------------------------- namespaces
//
// A namespace of the source is rebuilt in the workspace while the image is
// staged: a named child made where it goes, then its names one by one
// (variables through their serialised form, functions block by block as
// above, bound in the new space, named child spaces the same way, deeper),
// then its own system variables through their assignment. Classes and
// instances inside it are taken as above while a copy takes them (else they
// stay behind); a name that refers to a namespace other than its own named
// child, or to a value that is no array, stays behind.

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

// ---------------------------------------------------------------- GUI objects
//
// A copied namespace that is a GUI object in the source brings its object:
// the type and the property values its saved entry holds (arrays, and the
// event bindings with the namespace each was made in found in the copy) go
// to the object layer, which makes the object in the copied namespace. The
// native objects are made once the copy is complete, parents first. A value
// that is no array (a table the object keeps of its own) stays behind.

// A staged namespace's saved object entry, checked whole, or 0 (none, a
// closed object's, or damaged).
Ref staged_object_entry(const StagedImage& st, Ref ns) {
  using namespace gui;
  Ref e = W(ns, 9);
  if (!staged_array_fits(st, e) || pocket_kind(e) != KIND_NESTED || pocket_rank(e) != 1 || pocket_count(e) != E_ITEMS)
    return 0;
  Ref d = W(pocket_data(e), E_DESC), c = W(pocket_data(e), E_CODES), v = W(pocket_data(e), E_VALUES);
  if (!staged_array_fits(st, d) || pocket_kind(d) != KIND_SIMPLE || pocket_etype(d) != ET_INT32 ||
      pocket_count(d) != D_WORDS || pocket_data_as<int32_t>(d)[D_HANDLE] <= static_cast<int32_t>(ROOT_HANDLE))
    return 0;
  if (!c && !v) return e;
  if (!staged_array_fits(st, c) || pocket_kind(c) != KIND_SIMPLE || pocket_etype(c) != ET_INT32 ||
      pocket_rank(c) != 1 || !staged_array_fits(st, v) || pocket_kind(v) != KIND_NESTED ||
      pocket_count(v) != pocket_count(c))
    return 0;
  return e;
}

int staged_object_type(Ref e) {
  return pocket_data_as<int32_t>(W(pocket_data(e), gui::E_DESC))[gui::D_TYPE];
}

// The namespace a binding of the object in the staged namespace src was made
// in, as a reference in the copy: the copy of that namespace when it lies in
// the copied tree (src or a namespace above it, up to the copy's top), else
// the space the copy is made in.
Ref copied_space_ref(const StagedImage& st, Ref x, Ref src, Ref live) {
  Ref sp = in_stage(st, x) ? staged_space(st, x) : 0;
  const Ref dest = ns_current();
  Ref to = dest, s = src;
  for (uint32_t d = 0; sp && s && live && live != dest && d < NS_MAX_DEPTH; ++d, live = ns_parent(live)) {
    if (s == sp) {
      to = live;
      break;
    }
    Ref up = W(s, NSW_PARENT);
    s = in_stage(st, up) ? staged_space(st, up) : 0;
  }
  Ref ref = W(to, NSW_REF);
  pocket_ref(ref);
  return ref;
}

// A staged Event value rebuilt for the copy (a new reference), or 0 when it
// is damaged.
Ref bindings_copy(const StagedImage& st, Ref v, Ref src, Ref live_slot) {
  using gui::B_ITEMS;
  if (!staged_array_fits(st, v) || pocket_kind(v) != KIND_NESTED || pocket_rank(v) != 1 || !pocket_count(v)) return 0;
  const uint32_t n = pocket_count(v);
  LocalRoots r(2);
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(0)), i) = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Ref b = W(pocket_data(v), i);
    if (!staged_array_fits(st, b) || pocket_kind(b) != KIND_NESTED || pocket_count(b) != B_ITEMS) return 0;
    Ref words = W(pocket_data(b), gui::B_WORDS);
    if (!staged_array_fits(st, words) || pocket_kind(words) != KIND_SIMPLE || pocket_etype(words) != ET_INT32 ||
        pocket_count(words) < 3)
      return 0;
    r.set(1, pocket_alloc(ET_NESTED, 1, B_ITEMS));
    for (uint32_t k = 0; k < B_ITEMS; ++k) W(pocket_data(r.get(1)), k) = 0;
    for (uint32_t k = 0; k < B_ITEMS; ++k) {
      Ref x = W(pocket_data(b), k), c = 0;
      if (k == gui::B_SPACE) {
        c = copied_space_ref(st, x, src, slot_pocket(live_slot));
      } else if (x) {
        if (!in_stage(st, x) || !(c = staged_array_copy(x))) return 0;
      }
      W(pocket_data(r.get(1)), k) = c;
    }
    Ref made = r.take(1);
    W(pocket_data(r.get(0)), i) = made;
  }
  return r.take(0);
}

// The object of the staged namespace src made in the live namespace in
// live_slot (nothing when src is no object or the object cannot be made).
// The form the object layer makes an object from (a new reference; 0 when
// src is no object): the type and codes, and the values.
Ref staged_object_form(const StagedImage& st, Ref src, Ref live_slot) {
  Ref e = staged_object_entry(st, src);
  if (!e) return 0;
  Ref codes = W(pocket_data(e), gui::E_CODES), values = W(pocket_data(e), gui::E_VALUES);
  const uint32_t n = codes ? pocket_count(codes) : 0;
  LocalRoots r(3);
  r.set(0, pocket_alloc(ET_NESTED, 1, 2));
  W(pocket_data(r.get(0)), 0) = 0;
  W(pocket_data(r.get(0)), 1) = 0;
  r.set(1, pocket_alloc(ET_INT32, 1, n + 1));
  pocket_data_as<int32_t>(r.get(1))[0] = staged_object_type(e);
  if (n) std::memcpy(pocket_data_as<int32_t>(r.get(1)) + 1, pocket_data_as<int32_t>(codes), 4ull * n);
  Ref type_codes = r.take(1);
  W(pocket_data(r.get(0)), 0) = type_codes;
  if (n) {
    r.set(1, pocket_alloc(ET_NESTED, 1, n));
    for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(1)), i) = 0;
    for (uint32_t i = 0; i < n; ++i) {
      Ref v = W(pocket_data(values), i);
      if (!v || !in_stage(st, v)) continue;
      Ref c = pocket_data_as<int32_t>(codes)[i] == gui::EVENT_PROPERTY ? bindings_copy(st, v, src, live_slot)
                                                                  : staged_array_copy(v);
      W(pocket_data(r.get(1)), i) = c;
    }
    Ref held = r.take(1);
    W(pocket_data(r.get(0)), 1) = held;
  }
  return r.take(0);
}

void copy_gui_object(const StagedImage& st, Ref src, Ref live_slot) {
  if (!g_objects || !g_copy_object_make) return;
  Ref e = staged_object_entry(st, src);
  if (!e) return;
  LocalRoots r(1);
  r.set(0, staged_object_form(st, src, live_slot));
  if (!r.get(0)) return;
  const uint32_t h = g_copy_object_make(slot_pocket(live_slot), r.slot(0));
  if (!h) return;
  e = staged_object_entry(st, src);
  g_objects->made.push_back(h);
  const uint32_t was = static_cast<uint32_t>(pocket_data_as<int32_t>(W(pocket_data(e), gui::E_DESC))[gui::D_HANDLE]);
  if (g_copy_state_take) {
    std::vector<int32_t> words = g_copy_state_take(st, was);
    if (!words.empty()) g_objects->states.emplace_back(h, std::move(words));
  }
}

// The type of the first GUI object of a staged namespace: its own, else the
// first met depth first among its named child namespaces; -1 when none.
int staged_first_object_type(const StagedImage& st, Ref ns, uint32_t depth) {
  if (Ref e = staged_object_entry(st, ns)) return staged_object_type(e);
  if (depth >= NS_MAX_DEPTH) return -1;
  for (Ref node : staged_table_symbols(st, W(ns, NSW_SYMTAB))) {
    if (name_class(node) != NC_NSREF) continue;
    Ref child = staged_plain_space(st, W(node, 5));
    if (!child || !staged_named_child(st, child, ns, staged_name(node))) continue;
    if (int type = staged_first_object_type(st, child, depth + 1); type >= 0) return type;
  }
  return -1;
}

// Whether the staged namespace may come: its first object must be one the
// current space can hold.
bool copy_gui_object_fits(const StagedImage& st, Ref src) {
  if (!g_objects || !g_copy_object_fits) return true;
  const int type = staged_first_object_type(st, src, 0);
  return type < 0 || g_copy_object_fits(type, ns_current());
}

// The native objects of those the copy made.
void copied_gui_objects_done() {
  if (!g_objects || g_objects->made.empty()) return;
  std::vector<uint32_t> made;
  made.swap(g_objects->made);
  std::vector<std::pair<uint32_t, std::vector<int32_t>>> states;
  states.swap(g_objects->states);
  if (g_copy_objects_done) g_copy_objects_done(made);
  if (g_copy_state_give)
    for (const auto& [h, words] : states) g_copy_state_give(h, words);
}

void space_fill(const StagedImage& st, Ref src, Ref live, uint32_t depth);

// The classes and instances taken while a named space is filled go to it.
class Within {
 public:
  explicit Within(const std::u16string& name) {
    if (g_objects) g_objects->where.push_back(name);
  }
  ~Within() {
    if (g_objects && !g_objects->where.empty()) g_objects->where.pop_back();
  }
  Within(const Within&) = delete;
  Within& operator=(const Within&) = delete;
};

// The staged namespace rebuilt as the named child `name` of live namespace
// `parent` (replacing the value of that name there). The new namespace.
Ref space_copy(const StagedImage& st, Ref src, Ref parent, const std::u16string& name, uint32_t depth) {
  LocalRoots r(1);
  r.set(0, ns_create_child(parent, name.data(), static_cast<uint32_t>(name.size())));
  copy_gui_object(st, src, r.slot(0));
  Within within(name);
  space_fill(st, src, r.get(0), depth);
  return r.take(0);
}

void space_fill(const StagedImage& st, Ref src, Ref live, uint32_t depth) {
  LocalRoots r(2);
  r.hold(0, live);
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
      r.set(1, staged_array_copy(staged_variable_value(st, v)));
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
      if (Ref obj = staged_space(st, v); g_objects && obj && (W(obj, NSW_FLAGS) & kObjectFlags)) {
        take_object(st, obj, name);
        continue;
      }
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
  if (!src || !copy_gui_object_fits(st, src)) return NOT_COPIED;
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
    copy_gui_object(st, src, r.slot(0));
    Within within(name);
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
      v = staged_variable_value(st, v);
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
      if (!cur.empty()) out.push_back(utf16_of(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(utf16_of(cur));
  return out;
}

}  // namespace

bool (*g_copy_object_fits)(int type, Ref place) = nullptr;
uint32_t (*g_copy_object_make)(Ref ns, Ref form_slot) = nullptr;
void (*g_copy_objects_done)(const std::vector<uint32_t>& made) = nullptr;
std::vector<int32_t> (*g_copy_state_take)(const StagedImage& st, uint32_t handle) = nullptr;
void (*g_copy_state_give)(uint32_t h, const std::vector<int32_t>& words) = nullptr;

namespace {

// The copy's work, and then the native objects of the GUI objects it made
// (also when it stops at a name it cannot copy).
int ws_copy_names(const std::u32string& ws, const std::vector<std::u16string>* names, CopyMode mode);
int ws_copy_spaces_in(const uint8_t* data, size_t n);

}  // namespace

int ws_copy(const std::u32string& ws, const std::vector<std::u16string>* names, CopyMode mode) {
  TakingObjects objects;
  int r = ws_copy_names(ws, names, mode);
  copied_gui_objects_done();
  return r;
}

int ws_copy_spaces(const uint8_t* data, size_t n) {
  TakingObjects objects;
  int r = ws_copy_spaces_in(data, n);
  copied_gui_objects_done();
  return r;
}

namespace {

int ws_copy_names(const std::u32string& ws, const std::vector<std::u16string>* names, CopyMode mode) {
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
    int r = ws_stage(utf16_of(found), &st, &mtime);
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
    const std::unordered_map<Ref, Saved> no_globals;
    std::vector<std::u16string> wanted;
    if (names) {
      wanted = *names;
    } else {
      for (Ref n : symbols) {
        uint32_t c = name_class(n);
        if (auto g = globals.find(n); g != globals.end()) c = g->second.cls;
        // Namespaces, classes and instances too.
        if ((c >= 1 && c <= 4) || (c == NC_NSREF && staged_space(st, W(n, 5))))
          wanted.push_back(staged_name(n));
      }
    }
    fns.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(wanted.size())));
    for (uint32_t k = 0; k < wanted.size(); ++k) {
      const std::u16string& asked = wanted[k];
      // A dotted name (Lib.Sq) is found in the source's namespace Lib and
      // copied as Sq into the current namespace; ns.⎕X is taken apart below.
      std::u16string name = asked;
      const std::vector<Ref>* scope = &symbols;
      std::vector<Ref> inner;
      size_t dot = asked.rfind(u'.');
      bool dotted = dot != std::u16string::npos && dot > 0 && dot + 1 < asked.size() && asked[dot + 1] != u'⎕';
      if (dotted) {
        Ref ns = staged_namespace(st, asked.substr(0, dot));
        Ref table = ns ? W(ns, NSW_SYMTAB) : 0;
        if (is_pocket_ref(table) && table >= st.at && table < st.at + 4 * st.words) inner = staged_table_symbols(st, table);
        scope = &inner;
        name = asked.substr(dot + 1);
      }
      Taken t;
      Outcome o = NOT_FOUND;
      bool space = false;
      for (Ref node : *scope) {
        if (staged_name(node) != name) continue;
        uint32_t c = name_class(node);
        Ref v = W(node, 5);
        if (auto g = globals.find(node); g != globals.end()) c = g->second.cls, v = g->second.value;
        if (c == NC_NSREF) {
          space = true;
          if (Ref obj = staged_space(st, v); obj && (W(obj, NSW_FLAGS) & kObjectFlags)) {
            // ⎕CY of a whole workspace passes over what it cannot take.
            o = take_object(st, obj, name) || (!names && !verbose) ? COPIED : NOT_COPIED;
          } else if (names || staged_plain_space(st, v)) {
            o = copy_space_named(st, v, name, mode);
          } else {
            o = COPIED;  // the session's space and the like stay behind unmentioned
          }
        }
        break;
      }
      if (!space) o = take(st, *scope, dotted ? no_globals : globals, dotted ? name : asked, &t, fns.slot(0), k);
      if (o != TAKEN && o != COPIED && !verbose) return -2;
      if (o == NOT_FOUND) print32(U"not found " + std::u32string(asked.begin(), asked.end()) + U"\n");
      if (o == NOT_COPIED) print32(U"not copied " + std::u32string(asked.begin(), asked.end()) + U"\n");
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
  bool stored = store_objects(mode, !names);
  // Copied functions' bytecode is checked as a loaded one is.
  bc_verify_all();
  return stored ? 0 : -2;
}

int ws_copy_spaces_in(const uint8_t* data, size_t n) {
  int copied = 0;
  {
    StagedImage st;
    if (ws_stage_bytes(data, n, &st)) return 14;
    for (Ref node : staged_symbols(st)) {
      if (name_class(node) != NC_NSREF) continue;
      std::u16string name = staged_name(node);
      if (Ref there = symtab_lookup_utf16(name.c_str(), nullptr); there && name_class(there) != 0) return -1;
      Ref obj = staged_space(st, W(node, 5));
      bool taken = obj && (W(obj, NSW_FLAGS) & kObjectFlags) ? take_object(st, obj, name)
                                                             : copy_space_named(st, W(node, 5), name, COPY_QUAD) == COPIED;
      if (!taken) return -1;
      ++copied;
    }
  }
  bool stored = store_objects(COPY_QUAD, false);
  bc_verify_all();
  return copied && stored ? 0 : -1;
}

}  // namespace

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
