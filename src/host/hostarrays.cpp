#include "host/hostarrays.h"

#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/utf.h"
#include "dotnet/metadata.h"
#include "engine/ns.h"
#include "platform/eventloop.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/handles.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {
namespace {

// The handle object of every number the services hand out: a number whose
// object is another is none of theirs.
int g_marker;
constexpr uint32_t kValueWord = 4;  // a native-data handle pocket's first reference word

bool g_serving = false;
std::thread::id g_owner;
bool allowed() { return g_serving && std::this_thread::get_id() == g_owner; }

// The values made, oldest first, each with the serial number marks count.
std::vector<std::pair<uint32_t, TarvokValue>> g_made;
uint32_t g_serial = 1;

Ref holder_of(TarvokValue h) {
  if (!h || handle_object(h) != &g_marker) return 0;
  for (Ref x = handle_list(HANDLE_DATA); x; x = is_pocket_ref(W(x, 3)) ? W(x, 3) : 0)
    if (handle_pocket_number(x) == h) return x;
  return 0;
}
Ref value_of(TarvokValue h) {
  Ref p = holder_of(h);
  return p ? W(p, kValueWord) : 0;
}

// A new number holding v (a counted reference it takes over).
TarvokValue hold(Ref v) {
  LocalRoots r(1);
  r.set(0, v);
  TarvokValue h = handle_new(&g_marker, nullptr);
  if (!h) return 0;
  Ref p;
  try {
    p = handle_pocket_new(HANDLE_DATA, h);
  } catch (const AplError&) {
    handle_detach(h);
    throw;
  }
  // The list's link is the pocket's one reference: the services hold the
  // number, not the pocket.
  --W(p, 1);
  W(p, kValueWord) = r.take(0);
  g_made.emplace_back(g_serial++, h);
  return h;
}

// The number's value replaced by v (a counted reference it takes over).
void replace(TarvokValue h, Ref v) {
  Ref p = holder_of(h);
  if (!p) return pocket_release(v);
  Ref old = W(p, kValueWord);
  W(p, kValueWord) = v;
  pocket_release(old);
}

void let_go(TarvokValue h) {
  for (size_t i = g_made.size(); i-- > 0;)
    if (g_made[i].second == h) {
      g_made.erase(g_made.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  // Off the list, the pocket's number is detached and its value let go.
  if (Ref p = holder_of(h)) {
    extref_unlink(p);
    pocket_ref(p);
    pocket_release(p);
  }
}

// What an interpreter error would signal becomes 0: whatever the making
// held is let go as its local roots unwind.
template <class F>
TarvokValue trapped(F make) {
  if (!allowed()) return 0;
  try {
    return hold(make());
  } catch (const AplError&) {
    return 0;
  }
}

// The value of h in a local root while f changes it there; the result
// becomes the number's value. f's answer, or false after an error (the
// value then stays as it was).
template <class F>
bool in_root(TarvokValue h, F f) {
  if (!allowed()) return false;
  Ref v = value_of(h);
  if (!is_pocket_ref(v)) return false;
  LocalRoots r(1);
  r.hold(0, v);
  try {
    if (!f(r.slot(0))) return false;
  } catch (const AplError&) {
    return false;
  }
  replace(h, r.take(0));
  return true;
}

bool is_array(Ref v) { return is_pocket_ref(v) && kind_is_array(pocket_kind(v)); }
bool is_simple_array(Ref v) { return is_array(v) && pocket_kind(v) == KIND_SIMPLE; }

uint64_t data_bytes(Ref v) {
  const ElementTypeInfo& t = kElementTypes[pocket_etype(v)];
  uint64_t n = pocket_count(v);
  return t.bytes ? n * t.bytes : (n + 7) / 8;
}

TarvokValue svc_words(TarvokArrays*, uint32_t count) {
  uint32_t header = pocket_words(ET_INT32, 1, 0);
  if (count < header) return 0;
  return trapped([&] {
    Ref p = pocket_alloc(ET_INT32, 1, count - header);
    std::memset(pocket_data_as<uint8_t>(p), 0, 4ull * (count - header));
    return p;
  });
}

TarvokValue svc_array(TarvokArrays*, uint32_t type, uint32_t rank, uint32_t count) {
  if (type >= ET_COUNT || rank > 15 || (rank == 0 && count != 1)) return 0;
  return trapped([&] {
    uint32_t shape[15];
    for (uint32_t i = 0; i < rank; ++i) shape[i] = i + 1 == rank ? count : 1;
    Ref p = array_alloc(type, rank, shape);
    std::memset(pocket_data_as<uint8_t>(p), 0, data_bytes(p));
    return p;
  });
}

TarvokValue svc_record(TarvokArrays*, uint32_t code, uint32_t size, uint32_t slots) {
  if (slots > size) return 0;
  return trapped([&] { return record_new(code, size, slots); });
}

int svc_check(TarvokArrays*, int quick) {
  if (!allowed()) return 0;
  ws_check(quick);
  return 1;
}

uint32_t svc_link_root(TarvokArrays*) { return allowed() ? g_serial : 0; }
void svc_release_to(TarvokArrays*, uint32_t mark) {
  if (!allowed()) return;
  while (!g_made.empty() && g_made.back().first >= mark) let_go(g_made.back().second);
}
int svc_unlink_root(TarvokArrays*, uint32_t) { return allowed() ? 1 : 0; }

void svc_release(TarvokArrays*, TarvokValue h) {
  if (allowed()) let_go(h);
}

uint32_t svc_count(TarvokArrays*, TarvokValue h) {
  if (!allowed()) return 0;
  Ref v = value_of(h);
  if (!is_pocket_ref(v)) return 0;
  if (is_array(v)) return pocket_count(v);
  return 1;
}

TarvokValue svc_item(TarvokArrays*, TarvokValue array, uint32_t index, TarvokValue result) {
  if (!allowed()) return 0;
  Ref a = value_of(array);
  if (!is_array(a) || index >= pocket_count(a)) return 0;
  if (result && holder_of(result)) {
    try {
      replace(result, array_item(a, index));
    } catch (const AplError&) {
      return 0;
    }
    return result;
  }
  return trapped([&] { return array_item(value_of(array), index); });
}

TarvokValue svc_path(TarvokArrays*, TarvokValue h) {
  Ref ns = allowed() ? ns_of_ref(value_of(h)) : 0;
  if (!ns) return 0;
  return trapped([&] { return chars_pocket(ns_path(ns)); });
}

int svc_nest(TarvokArrays*, TarvokValue h) {
  return in_root(h, [](Ref s) {
    if (!is_array(slot_pocket(s))) return false;
    pocket_nest(s);
    return true;
  });
}

int svc_to_01(TarvokArrays*, TarvokValue h) {
  return in_root(h, [](Ref s) {
    Ref v = slot_pocket(s);
    if (!is_simple_array(v) || !(kElementTypes[pocket_etype(v)].flags & ETF_NUMERIC)) return false;
    uint32_t n = pocket_count(v), rank = pocket_rank(v);
    std::vector<int16_t> bits(n);
    for (uint32_t i = 0; i < n; ++i) {
      LocalRoots e(1);
      e.set(0, array_item(slot_pocket(s), i));
      Ref x = e.get(0);
      double d = 0;
      switch (pocket_etype(x)) {
        case ET_BOOLEAN: d = (*pocket_data_as<uint8_t>(x) >> 7) & 1; break;
        case ET_INT8: d = *pocket_data_as<int8_t>(x); break;
        case ET_INT16: d = *pocket_data_as<int16_t>(x); break;
        case ET_INT32: d = *pocket_data_as<int32_t>(x); break;
        case ET_INT64: d = static_cast<double>(*pocket_data_as<int64_t>(x)); break;
        case ET_FLOAT64: d = *pocket_data_as<double>(x); break;
        default: return false;
      }
      if (d != 0 && d != 1) return false;
      bits[i] = static_cast<int16_t>(d);
    }
    std::vector<uint32_t> shape(pocket_shape(slot_pocket(s)), pocket_shape(slot_pocket(s)) + rank);
    Ref out = array_alloc(ET_INT16, rank, shape.data());
    std::memcpy(pocket_data_as<int16_t>(out), bits.data(), 2ull * n);
    slot_set(s, out);
    return true;
  });
}

int64_t svc_integer_item(TarvokArrays*, TarvokValue array, uint32_t index) {
  if (!allowed()) return 0;
  Ref a = value_of(array);
  if (!is_simple_array(a) || index >= pocket_count(a)) return 0;
  switch (pocket_etype(a)) {
    case ET_BOOLEAN: return (pocket_data_as<uint8_t>(a)[index / 8] >> (7 - index % 8)) & 1;
    case ET_INT8: return pocket_data_as<int8_t>(a)[index];
    case ET_INT16: return pocket_data_as<int16_t>(a)[index];
    case ET_INT32: return pocket_data_as<int32_t>(a)[index];
    case ET_INT64: return pocket_data_as<int64_t>(a)[index];
    case ET_FLOAT64: {
      double d = pocket_data_as<double>(a)[index];
      return d == std::floor(d) && std::fabs(d) < 9.2e18 ? static_cast<int64_t>(d) : 0;
    }
    default: return 0;
  }
}

TarvokValue svc_text(TarvokArrays*, const uint16_t* text, uint32_t length) {
  if (!text && length) return 0;
  std::u32string s;
  for (uint32_t i = 0; i < length;) {
    uint32_t c = 0;
    int n = utf16_decode_char(&c, text + i, length - i);
    i += n > 0 ? static_cast<uint32_t>(n) : 1;
    s.push_back(c);
  }
  return trapped([&] {
    Ref p = chars_pocket(s);
    pocket_squeeze(p);
    return p;
  });
}

int svc_squeeze(TarvokArrays*, TarvokValue h) {
  Ref v = allowed() ? value_of(h) : 0;
  return is_simple_array(v) ? pocket_squeeze(v) : 0;
}

void svc_callbacks(TarvokArrays*) {
  if (!allowed()) return;
  try {
    loop::run_hook(loop::HOOK_PROMPT_EVENTS);
  } catch (const AplError&) {
  }
}

int svc_simplify(TarvokArrays*, TarvokValue h) {
  return in_root(h, [](Ref s) {
    if (!is_array(slot_pocket(s))) return false;
    nested_to_simple(s);
    return true;
  });
}

uint64_t svc_read(TarvokArrays*, TarvokValue h, void* buffer, uint64_t bytes) {
  Ref v = allowed() ? value_of(h) : 0;
  if (!is_simple_array(v)) return 0;
  uint64_t n = data_bytes(v);
  if (buffer) std::memcpy(buffer, pocket_data_as<uint8_t>(v), bytes < n ? bytes : n);
  return n;
}

uint64_t svc_write(TarvokArrays*, TarvokValue h, const void* data, uint64_t bytes) {
  Ref v = allowed() ? value_of(h) : 0;
  if (!is_simple_array(v)) return 0;
  // Shared data is not changed under its other users: a copy first.
  if (!in_root(h, [](Ref s) {
        pocket_unshare(s);
        return true;
      }))
    return 0;
  v = value_of(h);
  uint64_t n = data_bytes(v);
  if (data) std::memcpy(pocket_data_as<uint8_t>(v), data, bytes < n ? bytes : n);
  W(v, 2) &= ~POCKET_SQUEEZED;
  return n;
}

// ---------------------------------------------------------------- metadata records

// The tree of metadata records (array_services_ext): record code 58, slots
// name, first list, second list, base class, properties, events,
// constructors, then the next record of the same list; a last word (no
// reference) is 1 once the record is in a list. The loaded assemblies' list
// is held by a number of its own, outside the marks.
constexpr uint32_t kMetaCode = 58, kMetaSlots = 8, kMetaSize = 9;
constexpr uint32_t kMetaName = 5, kMetaFirst = 6, kMetaSecond = 7, kMetaBase = 8, kMetaProperties = 9,
                   kMetaEvents = 10, kMetaConstructors = 11, kMetaNext = 12, kMetaListed = 13;
TarvokValue g_loaded;      // its value: the newest assembly record, or 0
uint64_t g_meta_changes;   // counts every change of the tree

bool is_text(Ref v) {
  return is_array(v) && pocket_rank(v) <= 1 && (kElementTypes[pocket_etype(v)].flags & ETF_CHAR);
}
// One of the records below (a record of that code made otherwise has no
// name and is none).
bool is_meta(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_RECORD && tw_record_code(W(v, 2)) == kMetaCode &&
         W(v, 4) == kMetaSlots && block_words(v) >= kMetaSize + 5 && is_text(W(v, kMetaName));
}

// The list's head (0 when none, or when the workspace holding it went).
Ref loaded_head() {
  Ref p = holder_of(g_loaded);
  return p ? W(p, kValueWord) : 0;
}

// A new record named by the text n (a counted reference it takes over).
Ref meta_new(Ref n) {
  LocalRoots r(1);
  r.set(0, n);
  Ref rec = record_new(kMetaCode, kMetaSize, kMetaSlots);
  W(rec, kMetaName) = r.take(0);
  return rec;
}

Ref child_named(Ref owner, const std::u32string& name) {
  for (Ref c = W(owner, kMetaFirst); c; c = W(c, kMetaNext))
    if (pocket_chars(W(c, kMetaName)) == name) return c;
  return 0;
}

int ext_find_assembly(TarvokArraysExt*, const uint16_t* name) {
  if (!allowed() || !name) return 0;
  std::u32string want;
  for (const uint16_t* u = name; *u;) {
    uint32_t c = 0;
    int n = utf16_decode_char(&c, u, 2);
    u += n > 0 ? n : 1;
    want.push_back(c);
  }
  for (Ref a = loaded_head(); a; a = W(a, kMetaNext))
    if (pocket_chars(W(a, kMetaName)) == want) return 1;
  return 0;
}

int ext_add_assembly(TarvokArraysExt*, TarvokValue assembly) {
  if (!allowed()) return 0;
  Ref v = value_of(assembly);
  if (!is_meta(v) && !is_text(v)) return 0;
  try {
    if (!is_meta(v)) {
      pocket_ref(v);
      replace(assembly, meta_new(v));
    }
    if (!holder_of(g_loaded)) {
      TarvokValue h = hold(0);
      g_made.pop_back();  // the list is not the marks'
      g_loaded = h;
    }
  } catch (const AplError&) {
    return 0;
  }
  Ref a = value_of(assembly);
  // A record already in a list stays where it is.
  if (W(a, kMetaListed)) return 0;
  W(a, kMetaListed) = 1;
  pocket_ref(a);
  W(a, kMetaNext) = loaded_head();
  W(holder_of(g_loaded), kValueWord) = a;
  ++g_meta_changes;
  return 1;
}

int ext_find_or_add_child(TarvokArraysExt*, TarvokValue owner, TarvokValue* name) {
  if (!allowed() || !name || !is_meta(value_of(owner))) return 0;
  if (*name && !is_text(value_of(*name))) return 0;
  try {
    if (!*name) *name = hold(chars_pocket(dotnet::kMetaUnnamed));
    if (!*name) return 0;
    Ref found = child_named(value_of(owner), pocket_chars(value_of(*name)));
    if (found) {
      pocket_ref(found);
      replace(*name, found);
      return 1;
    }
    Ref n = value_of(*name);
    pocket_ref(n);
    Ref rec = meta_new(n);
    Ref o = value_of(owner);  // the making may have moved it
    W(rec, kMetaNext) = W(o, kMetaFirst);
    W(rec, kMetaListed) = 1;
    pocket_ref(rec);
    W(o, kMetaFirst) = rec;
    replace(*name, rec);
  } catch (const AplError&) {
    return 0;
  }
  ++g_meta_changes;
  return 1;
}

const TarvokArraysExtMethods kExtMethods = {ext_find_assembly, ext_add_assembly, ext_find_or_add_child};
TarvokArraysExt g_ext = {&kExtMethods};

// What the .NET page shows of a record's list, newest first.
template <class T, class F>
std::vector<T> read_list(Ref first, F each) {
  std::vector<T> out;
  for (Ref c = first; c; c = W(c, kMetaNext)) {
    out.emplace_back();
    out.back().name = pocket_chars(W(c, kMetaName));
    each(out.back(), c);
  }
  return out;
}
std::vector<std::u32string> read_names(Ref first) {
  std::vector<std::u32string> out;
  for (Ref c = first; c; c = W(c, kMetaNext)) out.push_back(pocket_chars(W(c, kMetaName)));
  return out;
}

void read_tree(std::vector<dotnet::MetaAssembly>& out) {
  using namespace dotnet;
  out = read_list<MetaAssembly>(loaded_head(), [](MetaAssembly& a, Ref r) {
    a.modules = read_list<MetaModule>(W(r, kMetaFirst), [](MetaModule& m, Ref r) {
      m.namespaces = read_list<MetaNamespace>(W(r, kMetaFirst), [](MetaNamespace& n, Ref r) {
        n.classes = read_list<MetaClass>(W(r, kMetaFirst), [](MetaClass& c, Ref r) {
          if (Ref b = W(r, kMetaBase)) c.base = pocket_chars(W(b, kMetaName));
          c.methods = read_names(W(r, kMetaFirst));
          c.fields = read_names(W(r, kMetaSecond));
          c.properties = read_names(W(r, kMetaProperties));
          c.events = read_names(W(r, kMetaEvents));
          c.constructors = read_names(W(r, kMetaConstructors));
        });
        n.enums = read_list<MetaEnum>(W(r, kMetaSecond),
                                      [](MetaEnum& e, Ref r) { e.fields = read_names(W(r, kMetaSecond)); });
      });
    });
  });
}

// The page's unload of an assembly of the list: taken out, its reference let go.
bool unload_named(const std::u32string& name) {
  Ref p = holder_of(g_loaded);
  if (!p) return false;
  Ref before = 0;
  for (Ref a = W(p, kValueWord); a; before = a, a = W(a, kMetaNext)) {
    if (pocket_chars(W(a, kMetaName)) != name) continue;
    (before ? W(before, kMetaNext) : W(p, kValueWord)) = W(a, kMetaNext);
    W(a, kMetaNext) = 0;
    W(a, kMetaListed) = 0;
    pocket_release(a);
    ++g_meta_changes;
    return true;
  }
  return false;
}

// A change of the tree, or a workspace that no longer holds it.
uint64_t tree_version() { return g_meta_changes * 2 + (holder_of(g_loaded) != 0); }

const TarvokArraysMethods kMethods = {
    svc_words,   svc_array,   svc_record,       svc_check,   svc_link_root, svc_release_to, svc_unlink_root,
    svc_release, svc_count,   svc_item,         svc_path,    svc_nest,      svc_to_01,      svc_integer_item,
    svc_text,    svc_squeeze, svc_callbacks,    svc_release, svc_simplify,  svc_read,       svc_write,
};
TarvokArrays g_arrays = {&kMethods};

}  // namespace

TarvokArrays* host_array_services() { return &g_arrays; }
TarvokArraysExt* host_array_services_ext() { return &g_ext; }

void host_metadata_install() { dotnet::metadata_source_install({tree_version, read_tree, unload_named}); }

void host_arrays_serve(bool serve) {
  g_serving = serve;
  g_owner = std::this_thread::get_id();
}

TarvokValue host_arrays_hold(Ref v) {
  if (!allowed()) {
    pocket_release(v);
    return 0;
  }
  return hold(v);
}

uint32_t host_arrays_held() {
  uint32_t n = 0;
  for (const auto& m : g_made) n += holder_of(m.second) != 0;
  return n;
}

}  // namespace tv
