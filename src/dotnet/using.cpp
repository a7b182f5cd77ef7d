// ⎕USING: its check, the assembly and namespace list texts, the using
// handle (the library's list of loaded assemblies, cached by the assembly
// list text) and the look-up of type names through it.
#include <cstdio>
#include <map>

#include "dotnet/net.h"
#include "base/error.h"
#include "engine/ns.h"
#include "platform/utf16.h"
#include "sysfn/names.h"
#include "sysfn/sysvars.h"
#include "ws/constants.h"
#include "ws/handles.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv::dotnet {

namespace {

struct CachedUsing {
  BridgeContext* context = nullptr;
  uint32_t number = 0;
};
std::map<std::u16string, CachedUsing> g_using;

bool is_char_array(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && kElementTypes[pocket_etype(v)].char_class;
}

// Names of the current space that name resolution bound to .NET types go.
void expunge_type_names() {
  std::vector<Ref> found;
  for (Ref s = symtab_next(0); s; s = symtab_next(s)) {
    uint32_t v = W(s, 5);
    if (symbol_class(s) == 9 && is_pocket_ref(v) && object_kind(ns_of_ref(v)) == OBJ_TYPE) found.push_back(s);
  }
  for (Ref s : found) symbol_clear_value(s);
}

// The check of a value assigned to ⎕USING: the value to store (a new
// reference).
Ref using_set(Ref v) {
  LocalRoots r(1);
  if (!v) {
    // The default (a clear workspace): no entries.
    Ref e = shared_empty_char();
    pocket_ref(e);
    return e;
  }
  {
    if (!is_pocket_ref(v) || pocket_rank(v) != 1) TV_SIGNAL(EN_RANK, 0, "using", 1);
    if (pocket_kind(v) == KIND_SIMPLE) {
      if (!is_char_array(v)) TV_SIGNAL(EN_DOMAIN, 0, "using", 2);
      if (pocket_count(v) == 0) {
        // The value ⎕USING starts with (no entries): storing it again (a
        // namespace's names copied elsewhere) changes nothing and loads nothing.
        expunge_type_names();
        pocket_ref(v);
        return v;
      }
      // The text is held while its vector is made (blocks may move).
      r.hold(0, v);
      Ref e = pocket_alloc(ET_NESTED, 1, 1);
      W(pocket_data(e), 0) = r.take(0);
      r.set(0, e);
    } else {
      if (pocket_kind(v) != KIND_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "using", 2);
      r.hold(0, v);
    }
    uint32_t n = pocket_count(r.get(0));
    for (uint32_t i = n; i-- > 0;) {
      Ref it = W(pocket_data(r.get(0)), i);
      if (!is_char_array(it)) TV_SIGNAL(EN_DOMAIN, 0, "using", 3);
      if (pocket_rank(it) != 1) TV_SIGNAL(EN_RANK, 0, "using", 4);
    }
  }
  expunge_type_names();
  return r.take(0);
}

}  // namespace

std::vector<std::u16string> using_entries() {
  std::vector<std::u16string> out;
  Ref cell = sysvar_cell(SYSVAR_USING);
  if (!cell) return out;
  Ref v = W(cell, 0);
  if (!is_pocket_ref(v)) return out;
  if (is_char_array(v)) {
    if (pocket_count(v)) out.push_back(utf16_of(pocket_chars(v)));
    return out;
  }
  if (pocket_kind(v) != KIND_NESTED) return out;
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
    Ref it = W(pocket_data(v), i);
    if (is_char_array(it)) out.push_back(utf16_of(pocket_chars(it)));
  }
  return out;
}

std::u16string using_assembly_text(const std::vector<std::u16string>& entries) {
  std::u16string t = u"mscorlib.dll";
  for (const std::u16string& e : entries) {
    size_t k = e.find(u',');
    if (k != std::u16string::npos) t += u"," + e.substr(k + 1);
  }
  while (!t.empty() && t.back() == u',') t.pop_back();
  return t;
}

std::u16string using_namespace_text(const std::vector<std::u16string>& entries) {
  std::u16string t;
  bool first = true, empty_seen = false;
  for (const std::u16string& e : entries) {
    std::u16string ns = e.substr(0, e.find(u','));
    if (ns.empty()) {
      if (empty_seen) continue;
      empty_seen = true;
    }
    if (!first) t += u",";
    t += ns;
    first = false;
  }
  return t;
}

NetHandle* using_handle() {
  std::vector<std::u16string> entries = using_entries();
  if (entries.empty()) return nullptr;
  BridgeContext* c = bridge_load();
  if (!c) return nullptr;
  std::u16string text = using_assembly_text(entries);
  CachedUsing& u = g_using[text];
  if (u.context == c && net_handle_of(u.number)) return net_handle_of(u.number);
  uint32_t old = u.number;
  u.number = 0;
  handle_detach(old);
  NetHandle* h = c->m35_using(c, starvok(), nullptr, text.c_str());
  if (!h) return nullptr;
  u.number = net_handle_enter(h);
  u.context = c;
  return h;
}

uint32_t using_find_type(const std::u16string& name, std::u16string* full) {
  std::vector<std::u16string> entries = using_entries();
  if (entries.empty()) return 0;
  NetHandle* u = using_handle();
  BridgeContext* c = ctx_of(u);
  if (!c) return 0;
  std::vector<std::u16string> tries;
  if (name.rfind(u"System", 0) == 0 && (name.size() == 6 || name[6] == u'.')) {
    tries.push_back(name);
  } else {
    bool bare = false;
    for (const std::u16string& e : entries) {
      std::u16string ns = e.substr(0, e.find(u','));
      if (ns.empty()) {
        if (bare) continue;
        bare = true;
        tries.push_back(name);
      } else {
        tries.push_back(ns + u"." + name);
      }
    }
  }
  for (const std::u16string& t : tries) {
    NetHandle* type = nullptr;
    if (c->m16_find_type(c, starvok(), u, t.c_str(), &type) && type) {
      *full = t;
      return net_handle_enter(type);
    }
  }
  return 0;
}

void using_forget() {
  for (auto& [t, u] : g_using) {
    uint32_t n = u.number;
    u.number = 0;
    handle_detach(n);
  }
  g_using.clear();
}

[[gnu::cold]] void using_install() { g_sysvar_owners.using_set = using_set; }

}  // namespace tv::dotnet
