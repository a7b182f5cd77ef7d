// Assembly metadata read through the bridge library and kept for the
// Explorer's .NET page.
#include "dotnet/metadata.h"

#include <algorithm>

#include "dotnet/net.h"
#include "platform/utf16.h"

namespace tv::dotnet {

const char32_t* const kMetaUnnamed = U"[Unnamed]";

namespace metadata_detail {

std::vector<MetaAssembly>& loaded() {
  static std::vector<MetaAssembly> list;
  return list;
}

// A text of a description: UTF-16 units decoded (a lone surrogate kept as
// it is); anything else is empty.
std::u32string text_of(const NetValue& v) {
  std::u32string out;
  if (v.tag != NV_STRING || !v.data) return out;
  const auto* u = static_cast<const char16_t*>(v.data);
  for (int64_t i = 0; i < v.count; ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < v.count && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (u[++i] - 0xDC00);
    out.push_back(c);
  }
  return out;
}

// A name as the page shows it: at most 255 characters, "[Unnamed]" for none.
std::u32string name_of(const NetValue& v) {
  std::u32string s = text_of(v);
  if (s.empty()) return kMetaUnnamed;
  if (s.size() > kMetaNameLimit) s.resize(kMetaNameLimit);
  return s;
}

// The items of a list of a description (none for anything else).
struct Items {
  const NetValue* data = nullptr;
  size_t n = 0;
  const NetValue& operator[](size_t i) const { return data[i]; }
};
Items items_of(const NetValue& v) {
  if (v.tag != NV_ARRAY || v.elem != 0 || !v.data || v.count <= 0) return {};
  return {static_cast<const NetValue*>(v.data), static_cast<size_t>(v.count)};
}

std::vector<std::u32string> texts_of(const NetValue& v) {
  std::vector<std::u32string> out;
  Items it = items_of(v);
  for (size_t i = 0; i < it.n; ++i) out.push_back(name_of(it[i]));
  return out;
}

// The child of that name in a list, added at its end when there is none.
template <class T>
T& child(std::vector<T>& list, const std::u32string& name) {
  for (T& t : list)
    if (t.name == name) return t;
  list.emplace_back();
  list.back().name = name;
  return list.back();
}

void merge_class(MetaNamespace& ns, const NetValue& d) {
  Items f = items_of(d);
  if (f.n < 7) return;
  std::u32string name = name_of(f[0]);
  for (const MetaClass& c : ns.classes)
    if (c.name == name) return;  // read before: the same type
  MetaClass c;
  c.name = name;
  c.base = text_of(f[1]);
  if (c.base.size() > kMetaNameLimit) c.base.resize(kMetaNameLimit);
  c.constructors = texts_of(f[2]);
  c.methods = texts_of(f[3]);
  c.fields = texts_of(f[4]);
  c.properties = texts_of(f[5]);
  c.events = texts_of(f[6]);
  ns.classes.push_back(std::move(c));
}

void merge_enum(MetaNamespace& ns, const NetValue& d) {
  Items f = items_of(d);
  if (f.n < 2) return;
  std::u32string name = name_of(f[0]);
  for (const MetaEnum& e : ns.enums)
    if (e.name == name) return;
  ns.enums.push_back(MetaEnum{name, texts_of(f[1])});
}

// An assembly's description merged into the list: a new assembly goes
// first; one already there gains what it lacked.
bool merge(const NetValue& d) {
  Items a = items_of(d);
  if (a.n < 2) return false;
  std::u32string name = name_of(a[0]);
  auto& list = loaded();
  auto at = std::find_if(list.begin(), list.end(), [&](const MetaAssembly& x) { return x.name == name; });
  if (at == list.end()) {
    list.insert(list.begin(), MetaAssembly{name, {}});
    at = list.begin();
  }
  Items mods = items_of(a[1]);
  for (size_t m = 0; m < mods.n; ++m) {
    Items mf = items_of(mods[m]);
    if (mf.n < 2) continue;
    MetaModule& mod = child(at->modules, name_of(mf[0]));
    Items spaces = items_of(mf[1]);
    for (size_t s = 0; s < spaces.n; ++s) {
      Items sf = items_of(spaces[s]);
      if (sf.n < 3) continue;
      MetaNamespace& ns = child(mod.namespaces, name_of(sf[0]));
      Items classes = items_of(sf[1]), enums = items_of(sf[2]);
      for (size_t k = 0; k < classes.n; ++k) merge_class(ns, classes[k]);
      for (size_t k = 0; k < enums.n; ++k) merge_enum(ns, enums[k]);
    }
  }
  return true;
}

std::u16string u16_of(const std::u32string& s) { return utf16_of(s); }

// Calls method 34 or 39 with a text; the event number, the description in
// *out (the caller clears it). A failure the library keeps is let go.
template <class M>
int call(M method, const std::u32string& text, NetValue* out, std::u32string* why) {
  *out = NetValue{};
  BridgeContext* c = bridge_load();
  if (!c || !(c->*method)) {
    if (why) *why = U"The .NET interface is not available.";
    return -1;
  }
  std::u16string t = u16_of(text);
  int ev = bridge_call(c, nullptr, kParkCall, [&] { return (c->*method)(c, starvok(), t.c_str(), out); });
  if (ev) {
    failure_drop(c);
    if (why) *why = U"The bridge could not read it.";
  }
  return ev;
}

}  // namespace metadata_detail

namespace {
MetadataSource g_source{};
// Both lists as the page sees them, made again only when either changed.
std::vector<MetaAssembly> g_both;
uint64_t g_both_version = ~0ull;
bool g_bridge_changed = true;
}  // namespace

void metadata_source_install(MetadataSource source) {
  g_source = source;
  g_bridge_changed = true;
}

const std::vector<MetaAssembly>& metadata_loaded() {
  if (!g_source.version) return metadata_detail::loaded();
  uint64_t v = g_source.version();
  if (v != g_both_version || g_bridge_changed) {
    g_both.clear();
    g_source.list(g_both);
    for (const MetaAssembly& a : metadata_detail::loaded())
      if (std::none_of(g_both.begin(), g_both.end(), [&](const MetaAssembly& x) { return x.name == a.name; }))
        g_both.push_back(a);
    g_both_version = v;
    g_bridge_changed = false;
  }
  return g_both;
}

const MetaAssembly* metadata_assembly(const std::u32string& name) {
  for (const MetaAssembly& a : metadata_loaded())
    if (a.name == name) return &a;
  return nullptr;
}

bool metadata_load_file(const std::u32string& file, std::u32string* error) {
  using namespace metadata_detail;
  NetValue d{};
  std::u32string why;
  int ev = call(&BridgeContext::m34_metadata, file, &d, &why);
  bool ok = !ev && d.tag == NV_ARRAY;
  if (!ev && d.tag == NV_STRING) why = text_of(d);
  if (ok) ok = merge(d);
  g_bridge_changed = true;
  if (!ok && why.empty()) why = U"The file holds no assembly.";
  net_value_clear(&d);
  if (!ok && error) *error = why;
  return ok;
}

bool metadata_load_type(const std::u32string& full_name) {
  using namespace metadata_detail;
  if (full_name.empty()) return false;
  NetValue d{};
  int ev = call(&BridgeContext::m39_type_metadata, full_name, &d, nullptr);
  bool ok = !ev && d.tag == NV_ARRAY && merge(d);
  g_bridge_changed = true;
  net_value_clear(&d);
  return ok;
}

bool metadata_unload(const std::u32string& name) {
  g_bridge_changed = true;
  if (g_source.unload && g_source.unload(name)) return true;
  auto& list = metadata_detail::loaded();
  auto at = std::find_if(list.begin(), list.end(), [&](const MetaAssembly& a) { return a.name == name; });
  if (at == list.end()) return false;
  list.erase(at);
  return true;
}

void metadata_clear() {
  metadata_detail::loaded().clear();
  g_bridge_changed = true;
}

}  // namespace tv::dotnet
