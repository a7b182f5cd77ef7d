// APL classes made .NET types (2100⌶): every named class of the root
// becomes a type of the in-memory assembly "TarvokActiveWorkspace", built by
// the library (method 19), whose public functions are its methods (shared
// ones static) and whose public constructors are its constructors. A
// function's :Signature gives its .NET types (found through ⎕USING of the
// class); without one every argument and the result are System.Object,
// one parameter per name of a right-argument strand.
//
// Calls from .NET come back through NetCallbacks::member. On the
// interpreter's thread (inside a .NET call APL made) the function runs at
// once in a nested run; on any other thread the call is handed to the event
// loop as a request and the caller waits until a serving APL thread has run
// it: only the interpreter's thread touches the workspace. An APL error
// reaches .NET as an exception carrying the error's text.
//
// Instances made by .NET are held by the root's hidden name " NetExported"
// (a nested vector, grown as the other root tables are), found again by a
// key that the .NET object keeps; the .NET object's finaliser lets its
// instance go, and a load lets them all go.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dotnet/net.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/events.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "fndef/deffn.h"
#include "oo/oo.h"
#include "oo/oo_internal.h"
#include "persist/bind.h"
#include "persist/quadsave.h"
#include "platform/console.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/fileview.h"
#include "platform/utf8.h"
#include "sysfn/ibeam.h"
#include "struct/assign.h"
#include "sysfn/dmx.h"
#include "sysfn/messages.h"
#include "threads/requests.h"
#include "ws/handles.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"
#include "platform/utf16.h"

namespace tv::dotnet {

void own_value_handles(NetValue* v) {
  if (v->tag == NV_HANDLE && v->handle) {
    BridgeContext* hc = ctx_of(v->handle);
    v->handle = hc ? hc->m46_dup(hc, starvok(), v->handle) : nullptr;
    if (!v->handle) v->tag = NV_NULL;
  } else if (v->tag == NV_ARRAY && v->elem == 0 && v->data) {
    auto* items = static_cast<NetValue*>(v->data);
    for (int64_t k = 0; k < v->count; ++k) own_value_handles(&items[k]);
  }
}

int (*g_databind_serve)(NetValue*, NetValue*, std::u16string*) = nullptr;

NetValue nv_text(const std::u16string& s) {
  NetValue v{};
  v.tag = NV_STRING;
  v.count = static_cast<int64_t>(s.size());
  v.data = std::malloc(s.empty() ? 2 : s.size() * 2);
  if (!v.data) TV_SIGNAL(EN_WS_FULL, 0, "complus", 170);
  for (size_t k = 0; k < s.size(); ++k) static_cast<char16_t*>(v.data)[k] = s[k];
  return v;
}

NetValue nv_int(int64_t i) {
  NetValue v{};
  v.tag = NV_INT;
  v.i = i;
  return v;
}

// A vector of the items (taken over).
NetValue nv_list(std::vector<NetValue>& items) {
  NetValue v{};
  v.tag = NV_ARRAY;
  v.rank = 1;
  v.elem = 0;
  v.count = static_cast<int64_t>(items.size());
  v.shape[0] = v.count;
  v.data = std::malloc(items.empty() ? sizeof(NetValue) : items.size() * sizeof(NetValue));
  if (!v.data) {
    for (NetValue& x : items) net_value_clear(&x);
    TV_SIGNAL(EN_WS_FULL, 0, "complus", 171);
  }
  for (size_t k = 0; k < items.size(); ++k) static_cast<NetValue*>(v.data)[k] = items[k];
  items.clear();
  return v;
}

namespace {

std::thread::id g_interpreter;
NetHandle* g_assembly = nullptr;  // the last assembly built (held while the library lives)

// ---------------------------------------------------------------- native descriptions

struct ValueHolder {  // frees a description however the export ends
  NetValue v{};
  ~ValueHolder() { net_value_clear(&v); }
};

// ---------------------------------------------------------------- collecting classes

struct Member {
  std::u16string name, apl;  // .NET name, the function's
  int kind = 1;              // 1 method, 2 constructor, 3 property
  bool is_static = false;
  bool settable = false;     // a property
  std::u16string ret;        // full type name, empty: none
  std::vector<std::u16string> types, names;
};

struct ClassOut {
  std::u16string net_name, path, base;
  std::u16string outer;  // the enclosing class's .NET full name, empty: none
  std::vector<Member> members;
};

struct TypeMissing {
  std::u16string name;
};

// A type name through the current space's ⎕USING: its full name.
std::u16string full_type(const std::u32string& name) {
  std::u16string n = utf16_of(name);
  size_t b = n.find_first_not_of(u' '), e = n.find_last_not_of(u' ');
  n = b == std::u16string::npos ? std::u16string() : n.substr(b, e - b + 1);
  if (n.empty()) return n;
  if (n.size() > 2 && n.ends_with(u"[]")) return full_type(name.substr(0, name.rfind(U'['))) + u"[]";
  std::u16string full;
  if (uint32_t number = using_find_type(n, &full)) {
    handle_detach(number);
    return full;
  }
  throw TypeMissing{n};
}

// The names of a defined function's result and right argument.
void header_names(Ref fn, bool* result, std::vector<std::u16string>* right) {
  uint32_t flags = deffn_flags(fn);
  *result = flags & HDR_RESULT;
  Ref rec = W(fn, DF_LOCALS);
  if (!is_pocket_ref(rec) || pocket_kind(rec) != KIND_SIMPLE) {
    if (flags & HDR_RIGHT) right->push_back(u"arg");
    return;
  }
  const uint32_t n = pocket_count(rec);
  auto at = [&](uint32_t i) { return i < n ? static_cast<int32_t>(int_at(rec, i)) : -1; };
  uint32_t i = 0;
  int32_t results = at(i++);
  i += results > 0 ? static_cast<uint32_t>(results) : 0;
  ++i;  // the left argument
  int32_t r = at(i++);
  auto name_of = [&](int32_t index) {
    Ref sym = index >= 0 ? deffn_symbol(fn, static_cast<uint32_t>(index)) : 0;
    return sym ? symbol_text(sym) : std::u16string(u"arg");
  };
  if (r == RIGHT_STRAND) {
    int32_t count = at(i++);
    for (int32_t k = 0; k < count; ++k) right->push_back(name_of(at(i++)));
  } else if (r >= 0 || (flags & HDR_RIGHT)) {
    right->push_back(name_of(r));
  }
}

// The exported members of the current space, a class. Looking a type up
// may allocate: the class is read again after each.
std::vector<Member> class_members() {
  std::vector<Member> out;
  for (const MemberInfo& mi : members_of(ns_current())) {
    Ref cls = ns_current();
    if (!(mi.word & ACC_PUBLIC)) continue;
    if (mi.kind == MK_FIELD || (mi.kind == MK_PROPERTY && !(mi.word & (PROP_KEYED | PROP_NUMBERED)))) {
      // A field or a simple property: a .NET property, settable unless the
      // field is read-only or the property has no set function.
      Member m;
      m.name = m.apl = utf16_of(mi.name);
      m.kind = 3;
      m.is_static = mi.word & ACC_SHARED;
      m.ret = u"System.Object";
      size_t comma = mi.text.find(U',');
      m.settable = mi.kind == MK_FIELD ? !(mi.word & ACC_READONLY)
                                       : comma != std::u32string::npos && comma + 1 < mi.text.size() &&
                                             mi.text[comma + 1] != U',';
      out.push_back(std::move(m));
      continue;
    }
    if (mi.kind != MK_FUNCTION) continue;
    if (mi.word & (ROLE_DESTRUCTOR | ROLE_CLASS_CONSTRUCTOR | ROLE_PROPERTY_GET | ROLE_PROPERTY_SET |
                   ROLE_PROPERTY_SHAPE | ROLE_PROPERTY))
      continue;
    Member m;
    m.name = m.apl = utf16_of(mi.name);
    m.kind = mi.word & ROLE_CONSTRUCTOR ? 2 : 1;
    m.is_static = mi.word & ACC_SHARED;
    std::vector<SignatureInfo> sigs = signatures_of(cls, mi.name);
    if (!sigs.empty()) {
      const SignatureInfo& s = sigs.front();
      if (!s.name.empty() && m.kind == 1) m.name = utf16_of(s.name);
      m.ret = full_type(s.ret);
      for (size_t k = 0; k < s.params.size(); k += 2) {
        m.types.push_back(full_type(s.params[k]));
        m.names.push_back(k + 1 < s.params.size() ? utf16_of(s.params[k + 1]) : u"arg");
      }
    } else {
      Ref sym = ns_symbol(cls, m.apl, false);
      Ref fn = sym ? W(sym, 5) : 0;
      if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN) continue;
      bool result = false;
      header_names(fn, &result, &m.names);
      if (result && m.kind == 1) m.ret = u"System.Object";
      m.types.assign(m.names.size(), u"System.Object");
    }
    out.push_back(std::move(m));
  }
  return out;
}

// A class that is exported: a named class (no interface, no instance)
// of the root, or nested in one that is exported.
bool exported_class(Ref cls) {
  if (!cls || !(ns_flags(cls) & NS_CLASS) || (ns_flags(cls) & (NS_INTERFACE | NS_INSTANCE))) return false;
  Ref parent = ns_parent(cls);
  return parent == ns_root() || exported_class(parent);
}

// Its .NET full name: its name, after its enclosing class's and a "+".
std::u16string net_full_name(Ref cls) {
  std::u16string path = utf16_of(ns_path(cls));
  std::u16string own = path.substr(path.rfind(u'.') + 1);
  Ref parent = ns_parent(cls);
  return parent == ns_root() ? own : net_full_name(parent) + u"+" + own;
}

// The space at a full path ("#.A.B"), name by name from the root.
Ref class_at(const std::u16string& path) {
  Ref at = ns_root();
  for (size_t b = path.find(u'.'); at && b != std::u16string::npos;) {
    size_t e = path.find(u'.', b + 1);
    std::u16string name = path.substr(b + 1, e == std::u16string::npos ? std::u16string::npos : e - b - 1);
    Ref sym = ns_symbol(at, name, false);
    at = sym ? ns_of_ref(W(sym, 5)) : 0;
    b = e;
  }
  return at;
}

// The paths of the exported classes named in a space.
std::vector<std::u16string> classes_in(Ref space) {
  std::vector<std::u16string> paths;
  if (!space) return paths;
  LocalRoots r(2);  // 0 the names, 1 the space
  r.hold(1, space);
  si_push_space_frame();
  ns_switch(r.get(1));
  int en = apl_run_text(U"⎕NL ¯9.4", r.slot(0), true);
  si_pop_space_frame();
  space = r.get(1);
  Ref names = r.get(0);
  if (en || !is_pocket_ref(names) || pocket_kind(names) != KIND_NESTED) return paths;
  for (uint32_t i = 0, n = pocket_count(names); i < n; ++i) {  // nothing allocates in here
    Ref nm = W(pocket_data(names), i);
    if (!is_pocket_ref(nm) || pocket_kind(nm) != KIND_SIMPLE) continue;
    Ref sym = ns_symbol(space, utf16_of(pocket_chars(nm)), false);
    Ref cls = sym ? ns_of_ref(W(sym, 5)) : 0;
      if (cls && ns_parent(cls) == space && exported_class(cls)) paths.push_back(utf16_of(ns_path(cls)));
  }
  return paths;
}

// A class after its enclosing class and its base class when these are
// exported too (a class met before its base is still taken once), then
// the classes nested in it.
void collect(const std::u16string& path, std::vector<ClassOut>& out, std::vector<std::u16string>& seen) {
  for (const std::u16string& s : seen)
    if (s == path) return;
  seen.push_back(path);
  Ref cls = class_at(path);
  if (!cls) return;
  if (ns_parent(cls) != ns_root()) {
    collect(utf16_of(ns_path(ns_parent(cls))), out, seen);
    cls = class_at(path);
  }
  Ref base = class_info_item(cls, CI_BASE);
  ClassOut c;
  c.path = path;
  if (exported_class(base)) {
    c.base = net_full_name(base);
    collect(utf16_of(ns_path(base)), out, seen);
    cls = class_at(path);
  }
  c.net_name = path.substr(path.rfind(u'.') + 1);
  if (ns_parent(cls) != ns_root()) c.outer = net_full_name(ns_parent(cls));
  out.push_back(std::move(c));
  for (const std::u16string& p : classes_in(class_at(path))) collect(p, out, seen);
}

std::vector<ClassOut> root_classes() {
  std::vector<ClassOut> out;
  std::vector<std::u16string> seen;
  for (const std::u16string& p : classes_in(ns_root())) collect(p, out, seen);
  return out;
}

// The descriptions of the workspace's classes, for methods 19 and 27
// (the caller clears the value); false with *missing naming a type ⎕USING
// cannot find.
bool describe_classes(NetValue* out, std::u16string* missing) {
  std::vector<ClassOut> classes = root_classes();
  std::vector<NetValue> items;
  struct Clear {
    std::vector<NetValue>& v;
    ~Clear() {
      for (NetValue& x : v) net_value_clear(&x);
    }
  } clear{items};
  for (ClassOut& k : classes) {
    si_push_space_frame();
    Ref cls = class_at(k.path);
    if (!cls) {
      si_pop_space_frame();
      continue;
    }
    ns_switch(cls);
    try {
      k.members = class_members();
    } catch (const TypeMissing& t) {
      si_pop_space_frame();
      *missing = t.name;
      return false;
    }
    si_pop_space_frame();
    std::vector<NetValue> ms;
    for (const Member& m : k.members) {
      std::vector<NetValue> types, names, one;
      for (const auto& t : m.types) types.push_back(nv_text(t));
      for (const auto& t : m.names) names.push_back(nv_text(t));
      one.push_back(nv_text(m.name));
      one.push_back(nv_int(m.kind));
      one.push_back(nv_int(m.is_static));
      one.push_back(nv_text(m.ret));
      one.push_back(nv_list(types));
      one.push_back(nv_list(names));
      one.push_back(nv_text(m.apl));
      one.push_back(nv_int(m.settable));
      ms.push_back(nv_list(one));
    }
    std::vector<NetValue> one;
    one.push_back(nv_text(k.net_name));
    one.push_back(nv_text(k.path));
    one.push_back(nv_text(k.base));
    one.push_back(nv_list(ms));
    one.push_back(nv_text(k.outer));
    items.push_back(nv_list(one));
  }
  *out = nv_list(items);
  return true;
}

// The text of the library's failure of its last call (taken).
std::u16string failure_text(BridgeContext* c) {
  Failure f = failure_take(c);
  std::u16string m(f.message);
  if (f.exception && c->m42_message) {
    char16_t buf[256] = {0};
    c->m42_message(c, starvok(), f.exception, buf, 255);
    m = buf;
  }
  failure_forget(f);
  return m;
}

// UTF-16 text as UTF-8, and back (pairs kept whole).
std::string narrow(const std::u16string& s) { return utf8_string(utf32_of(s)); }

std::u16string widen(const std::string& s) {
  return utf16_of(utf8_decode(s.c_str()));
}

// 2100⌶: the active workspace's classes made .NET types; 1, or 0 when the
// library could not build them.
void ibeam_2100(bool) {
  BridgeContext* c = bridge_load();
  if (!c || !c->m19_export) {
    slot_set(sys_slot(SLOT_RESULT), scalar_int(0));
    return;
  }
  ValueHolder desc;
  std::u16string missing;
  if (!describe_classes(&desc.v, &missing)) {
    std::fprintf(stderr, "tarvok: .NET type not found: %s\n", narrow(missing).c_str());
    slot_set(sys_slot(SLOT_RESULT), scalar_int(0));
    return;
  }
  NetHandle* assembly = nullptr;
  int ev = bridge_call(c, nullptr, kParkCall,
                       [&] { return c->m19_export(c, starvok(), u"TarvokActiveWorkspace", &desc.v, &assembly); });
  if (ev) {
    // What the library could not build is told on standard error.
    std::u16string m = failure_text(c);
    std::fprintf(stderr, "tarvok: the active workspace's classes were not made .NET types%s%s\n",
                 m.empty() ? "" : ": ", narrow(m).c_str());
  }
  if (!ev && assembly) {
    if (g_assembly) c->m7_release(c, starvok(), g_assembly);
    g_assembly = assembly;
  }
  slot_set(sys_slot(SLOT_RESULT), scalar_int(!ev && assembly ? 1 : 0));
}

// Bind of a library: the workspace's classes written as the .NET assembly
// file `target`, named after the file.
// The interpreter's library a written assembly starts where no interpreter
// serves it: this one when the interpreter runs inside a program, else the
// one beside the program; empty when there is none (the assembly then asks
// the loader for it by name).
std::string host_library_path() {
  std::string own = platform::dl_file_of(reinterpret_cast<const void*>(&host_library_path));
  const std::string lib = "/libtarvok.so";
  auto ends = [&](const std::string& p) { return p.size() > lib.size() && p.compare(p.size() - lib.size(), lib.size(), lib) == 0; };
  if (ends(own) && own[0] == '/') return own;
  std::string prog = platform::program_path();
  size_t k = prog.rfind('/');
  if (k == std::string::npos || prog[0] != '/') return {};
  std::string beside = prog.substr(0, k) + lib;
  if (FILE* f = std::fopen(beside.c_str(), "rb")) {
    std::fclose(f);
    return beside;
  }
  return {};
}

// The image of the workspace as a fresh save would write it (made by a copy
// of this process, so the running line is no part of it), read back from a
// file beside the target; false when it cannot be made.
bool workspace_image(const std::string& target, std::vector<uint8_t>* out) {
  std::string tmp;
  int fd = platform::temp_file_beside(target, &tmp);
  if (fd < 0) return false;
  bool ok = snapshot_image_to(fd);
  int64_t size = ok ? platform::fd_size(fd) : -1;
  ok = size > 0;
  if (ok) {
    out->resize(static_cast<size_t>(size));
    for (uint64_t at = 0; ok && at < out->size();) {
      long got = platform::os_pread(fd, out->data() + at, out->size() - at, at);
      ok = got > 0;
      at += ok ? static_cast<uint64_t>(got) : 0;
    }
  }
  platform::os_close(fd);
  std::u16string t16 = widen(tmp);
  platform::os_remove(t16.c_str());
  return ok;
}

int bind_library(const std::u16string& target, std::string* why) {
  BridgeContext* c = bridge_load();
  if (!c || !c->m27_save) {
    *why = "Could not create the assembly: the .NET bridge is not available.";
    return 0;
  }
  std::string path = narrow(target);
  size_t slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string stem = file.size() > 4 && file.compare(file.size() - 4, 4, ".dll") == 0 ? file.substr(0, file.size() - 4) : file;
  if (stem.empty()) {
    *why = "Could not create file " + path + ".";
    return 0;
  }
  std::u16string name16 = widen(stem);
  ValueHolder desc;
  std::u16string missing;
  if (!describe_classes(&desc.v, &missing)) {
    *why = "Could not create the assembly: .NET type not found: " + narrow(missing);
    return 0;
  }
  // The workspace goes with the types: a program that uses them without an
  // interpreter starts one with it.
  std::vector<uint8_t> image;
  if (!workspace_image(path, &image)) {
    *why = "Could not create the assembly: the workspace could not be written.";
    return 0;
  }
  std::u16string library = widen(host_library_path());
  int ev = bridge_call(c, nullptr, kParkCall, [&] {
    return c->m27_save(c, starvok(), name16.c_str(), &desc.v, target.c_str(), image.data(),
                       static_cast<int64_t>(image.size()), library.c_str());
  });
  if (ev) {
    std::u16string m = failure_text(c);
    *why = "Could not create the assembly" + (m.empty() ? std::string() : ": " + narrow(m));
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------- instances made by .NET

const std::u16string kRegistry = u" NetExported";
int64_t g_next_key = 0;
// The key of each entry of the table (0: free). Keys are never reused in a
// process, so a key .NET kept past its instance's end finds nothing. Each
// key's entry, and the free entries, beside them: a call finds its
// instance, and a new instance its entry, without a search of the table.
std::vector<int64_t> g_keys;
std::unordered_map<int64_t, uint32_t> g_key_entry;
std::vector<uint32_t> g_free_entries;

void keys_reset(size_t n) {
  g_keys.assign(n, 0);
  g_key_entry.clear();
  g_free_entries.clear();
  for (size_t i = n; i-- > 0;) g_free_entries.push_back(static_cast<uint32_t>(i));
}

// The table, when it is the one the keys were given for.
Ref registry() {
  Ref t = root_table(kRegistry);
  return t && pocket_count(t) == g_keys.size() ? t : 0;
}

// .NET's objects belong to this process and this workspace: a loaded
// workspace brings no instance of theirs (a table saved with it held the
// saving run's), and the instances held here went with the workspace the
// load replaced. Their keys then find nothing ("The APL instance is gone").
EventHook g_registry_hook_before = nullptr;
[[gnu::cold]] void registry_at_event(int type) {
  if (g_registry_hook_before) g_registry_hook_before(type);
  if (type != EV_WS_LOADED && type != EV_WS_UPGRADED) return;
  keys_reset(0);
  if (Ref sym = ns_symbol(ns_root(), kRegistry, false)) {
    Ref v = W(sym, 5);
    W(sym, 5) = 0;
    set_name_class(sym, NC_NONE);
    if (is_pocket_ref(v)) pocket_release(v);
  }
}

// Holds an instance (a new reference, taken over) in a free entry, the
// table grown by half (at least sixteen entries) when none is; its key.
int64_t registry_put(Ref inst) {
  LocalRoots r(1);
  r.set(0, inst);
  // Entries no key accounts for (the table of a workspace cleared since,
  // or none yet) are free.
  if (!registry()) {
    Ref t = root_table(kRegistry);
    keys_reset(t ? pocket_count(t) : 0);
  }
  if (g_free_entries.empty()) {
    size_t had = g_keys.size();
    size_t more = std::max<size_t>(16, had / 2);
    root_table_grow(kRegistry, static_cast<uint32_t>(more));
    g_keys.resize(had + more, 0);
    for (size_t i = had + more; i-- > had;) g_free_entries.push_back(static_cast<uint32_t>(i));
  }
  uint32_t at = g_free_entries.back();
  Ref reg = registry();
  Ref was = W(pocket_data(reg), at);
  W(pocket_data(reg), at) = r.take(0);
  g_free_entries.pop_back();
  g_keys[at] = ++g_next_key;
  g_key_entry[g_next_key] = at;
  if (is_pocket_ref(was)) pocket_release(was);
  return g_next_key;
}

Ref registry_find(int64_t key, uint32_t* index = nullptr) {
  Ref reg = registry();
  if (!reg || !key) return 0;
  auto it = g_key_entry.find(key);
  if (it == g_key_entry.end()) return 0;
  uint32_t i = it->second;
  if (index) *index = i;
  return ns_of_ref(W(pocket_data(reg), i)) ? W(pocket_data(reg), i) : 0;
}

void registry_drop(int64_t key) {
  uint32_t i = 0;
  if (!registry_find(key, &i)) return;
  Ref reg = registry();
  Ref was = W(pocket_data(reg), i);
  W(pocket_data(reg), i) = scalar_int(0);
  g_keys[i] = 0;
  g_key_entry.erase(key);
  g_free_entries.push_back(i);
  pocket_release(was);
}

// ---------------------------------------------------------------- calls from .NET

struct Call {
  BridgeContext* c;
  int kind;
  std::u16string cls, fn;
  int64_t instance;
  NetValue* args;  // taken over
  NetValue* result;
  std::u16string message;
};


// The arguments as APL sees them: none, the one item, or the vector.
void args_into(NetValue* args, Ref slot) {
  if (args->tag == NV_ARRAY && args->elem == 0 && args->rank == 1 && args->count <= 1) {
    if (args->count == 1) slot_set(slot, value_from_net(static_cast<NetValue*>(args->data)));
    net_value_clear(args);
    return;
  }
  if (args->tag == NV_NONE) return;
  slot_set(slot, value_from_net(args));
}

// Runs a call on the interpreter's thread: the event number.
int run_call(Call& k) {
  if (k.kind == 4) {
    // A request of a bound list.
    if (!g_databind_serve) return EN_DOMAIN;
    NetValue* a = k.args;
    k.args = nullptr;
    int en = g_databind_serve(a, k.result, &k.message);
    value_drop_handles(a);
    net_value_clear(a);
    return en;
  }
  if (k.kind == 3) {
    registry_drop(k.instance);
    return 0;
  }
  LocalRoots r(4);  // 0 the space, 1 the function, 2 the argument, 3 the result
  args_into(k.args, r.slot(2));
  Ref cls = class_at(k.cls);
  if (!cls || !(ns_flags(cls) & NS_CLASS)) {
    k.message = u"The APL class " + k.cls + u" is gone";
    return EN_VALUE;
  }
  r.hold(0, cls);
  if (k.kind == 2) {
    // ⎕NEW of the class run in the root by a function made there, as APL
    // in the root makes an instance: the instance's parent is the root
    // (a space of its own holding the class would be the parent of every
    // instance .NET makes, walked whenever a count of one drops).
    si_push_space_frame();
    ns_switch(ns_root());
    bool arg = r.get(2) != 0;
    int en = apl_run_text(arg ? U"{⎕NEW ⍺ ⍵}" : U"{⎕NEW ⍵}", r.slot(1), true);
    if (!en) en = apl_run_fn(r.slot(1), arg ? r.slot(0) : 0, arg ? r.slot(2) : r.slot(0), r.slot(3));
    si_pop_space_frame();
    if (en) return en;
    if (!ns_of_ref(r.get(3))) return EN_DOMAIN;
    Ref inst = r.get(3);
    pocket_ref(inst);
    int64_t key = registry_put(inst);
    *k.result = nv_int(key);
    return 0;
  }
  if (k.instance) {
    Ref inst = registry_find(k.instance);
    if (!inst) {
      k.message = u"The APL instance is gone";
      return EN_VALUE;
    }
    r.hold(0, inst);
  }
  if (!k.fn.empty() && (k.fn[0] == u'\x01' || k.fn[0] == u'\x02')) {
    // A property read (1) or set (2): as APL outside the instance (or the
    // class) reads or sets it, in a space of its own holding the two.
    bool set = k.fn[0] == u'\x02';
    std::u32string name = utf32_of(std::u16string_view(k.fn).substr(1));
    si_push_space_frame();
    r.set(1, ns_create_unparented(0));
    ns_assign_in(r.get(1), u"i", 1, r.get(0));
    if (set) ns_assign_in(r.get(1), u"a", 1, r.get(2));
    ns_switch(r.get(1));
    int en = apl_run_text((set ? U"i." + name + U"←a" : U"i." + name), r.slot(3), true);
    si_pop_space_frame();
    if (en) return en;
    if (Ref v = set ? 0 : r.get(3)) {
      value_to_net(v, k.result, true);
      net_value_own(k.result);
      own_value_handles(k.result);
    }
    return 0;
  }
  Ref space = ns_of_ref(r.get(0));
  Ref sym = ns_symbol(space, k.fn, false);
  r.set(1, sym ? symbol_function(sym) : 0);
  if (!r.get(1)) return EN_VALUE;
  si_push_space_frame();
  ns_switch(ns_of_ref(r.get(0)));
  int en = apl_run_fn(r.slot(1), 0, r.get(2) ? r.slot(2) : 0, r.slot(3));
  si_pop_space_frame();
  if (en && en != RUN_LEAVE) {
    // The error's message (⎕DMX.Message) goes with its name.
    r.set(3, dmx_property(dmx_property_index(U"Message")));
    Ref m = r.get(3);
    if (is_pocket_ref(m) && pocket_kind(m) == KIND_SIMPLE && pocket_count(m) &&
        kElementTypes[pocket_etype(m)].char_class)
      k.message = utf16_of(pocket_chars(m));
  }
  if (en) return en;
  if (Ref v = r.get(3)) {
    value_to_net(v, k.result, true);
    net_value_own(k.result);
    own_value_handles(k.result);
  }
  return 0;
}

int run_guarded(Call& k) {
  int en;
  try {
    en = run_call(k);
  } catch (const AplError& e) {
    en = e.en;
  } catch (...) {
    en = EN_WS_FULL;
  }
  if (k.args) {
    try {
      value_drop_handles(k.args);
    } catch (...) {
    }
    net_value_clear(k.args);
  }
  if (en && k.result) {
    value_drop_handles(k.result);
    net_value_clear(k.result);
  }
  return en;
}

void put_message(char16_t* message, int capacity, const std::u16string& text) {
  if (capacity <= 0) return;
  size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
  for (size_t k = 0; k < n; ++k) message[k] = text[k];
  message[n] = 0;
}

// The library runs every call on the interpreter's thread (it queues those
// of other threads and serves them when the interpreter waits, see wake).
int member(BridgeContext* c, int kind, const char16_t* cls, int64_t instance, const char16_t* fn, NetValue* a,
           NetValue* result, char16_t* message, int capacity) {
  if (std::this_thread::get_id() != g_interpreter) {
    put_message(message, capacity, u"Not on the interpreter's thread");
    return EN_DOMAIN;
  }
  Call k{c, kind, {}, {}, instance, kind == 3 ? nullptr : a, kind == 3 ? nullptr : result, {}};
  int en;
  try {
    k.cls = cls ? cls : u"";
    k.fn = fn ? fn : u"";
    en = run_guarded(k);
  } catch (...) {
    en = EN_WS_FULL;
  }
  if (en == RUN_LEAVE || en == EN_INTERRUPT) {
    // ⎕OFF: the interpreter leaves once the .NET code returns to it.
    if (en == RUN_LEAVE) events_ask_leave();
    put_message(message, capacity, u"The interpreter is being left");
    en = EN_INTERRUPT;
  } else if (en) {
    std::u16string t = apl_event_text(en);
    if (!k.message.empty()) t += u": " + k.message;
    put_message(message, capacity, t);
  }
  return en;
}

// The library's calls from other threads, served on the interpreter's
// thread when it waits.
int wake_served(void* ctx) {
  auto* c = static_cast<BridgeContext*>(ctx);
  if (c->serve_calls) c->serve_calls(c);
  return events_leave_taken() ? RUN_LEAVE : 0;
}
void wake_done(void*, int) {}
int wake(BridgeContext* c) {
  return thread_request_post(NativeRequest{nullptr, wake_done, c, wake_served}) ? 1 : 0; }

}  // namespace

[[gnu::cold]] void export_install() {
  g_interpreter = std::this_thread::get_id();
  auto* cb = static_cast<NetCallbacks*>(starvok()->fields[STARVOK_NET_CALLBACKS]);
  cb->member = member;
  cb->wake = wake;
  ibeam_register(2100, ibeam_2100, IBEAM_MONADIC);
  g_bind_library = bind_library;
  g_registry_hook_before = event_hook_get(HOOK_NET);
  event_hook_set(HOOK_NET, registry_at_event);
}

}  // namespace tv::dotnet
