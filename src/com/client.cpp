/*
 * Turns a class name into a live IDispatch object and carries calls to it. create_dispatch chains
 * the steps: class_lookup reads the registry for the CLSID and server, get_class_object obtains a
 * factory from a library or another process, and the factory makes the instance. Opened libraries
 * are kept in one map keyed by path, which inproc_entry fills and nothing here closes.
 * dispatch_id_of and dispatch_invoke then work on the pointer, translating between the caller's
 * argument order and the reversed order IDispatch uses. Failures come back as HRESULTs.
 */
#include "com/client.h"

#include <map>

#include "com/outproc.h"
#include "com/registry.h"
#include "platform/dynlib.h"

namespace tv::com {

// GetIDsOfNames and Invoke have a reserved interface argument that must be this null identifier.
const Guid IID_NULL_ = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const Guid IID_IUnknown_ = {0x00000000, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const Guid IID_IDispatch_ = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const Guid IID_IEnumVARIANT_ = {0x00020404, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const Guid IID_IConnectionPointContainer_ = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const Guid IID_IConnectionPoint_ = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const Guid IID_IClassFactory_ = {0x00000001, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

// With lib set but get null, the library opened without offering the entry point; own means
// something only once get is set.
struct Server {
  void* lib = nullptr;
  GetClassObjectFn get = nullptr;
  bool own = false;  // the interpreter's own library (its classes live in the workspace)
};
std::map<std::string, Server>& servers() {
  static std::map<std::string, Server> m;
  return m;
}

// Encodes as UTF-8, since registry keys are byte strings: U+00E9 becomes C3 A9.
std::string narrow(const std::u32string& s) {
  std::string r;
  for (char32_t c : s) {
    if (c < 0x80) {
      r += static_cast<char>(c);
    } else if (c < 0x800) {
      r += static_cast<char>(0xC0 | (c >> 6));
      r += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      r += static_cast<char>(0xE0 | (c >> 12));
      r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      r += static_cast<char>(0xF0 | (c >> 18));
      r += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return r;
}

// A registry key part may hold no separator of its own.
bool plain_key_part(const std::string& s) {
  if (s.empty() || s.size() > 255) return false;
  for (char c : s)
    if (c == '\\' || c == '=' || c == '\n' || c == '\r' || c == 0) return false;
  return true;
}

}  // namespace

HResult class_lookup(const std::u32string& name, Guid& clsid, std::string& server) {
  std::string text;
  if (!name.empty() && name[0] == U'{') {
    if (!guid_parse(name, clsid)) return REGDB_E_CLASSNOTREG_;
  } else {
    std::string prog = narrow(name);
    if (!plain_key_part(prog)) return REGDB_E_CLASSNOTREG_;
    std::optional<std::string> id = reg_get(prog + "\\CLSID");
    if (!id) {
      // A version-independent name: its current version's class.
      std::optional<std::string> cur = reg_get(prog + "\\CurVer");
      // CurVer is followed one step only, and its value must pass the same check as a typed name
      // because it becomes part of a key.
      if (cur && plain_key_part(*cur)) id = reg_get(*cur + "\\CLSID");
    }
    if (!id) return REGDB_E_CLASSNOTREG_;
    if (!guid_parse(std::u32string(id->begin(), id->end()), clsid)) return REGDB_E_CLASSNOTREG_;
  }
  // An in-process server wins over a local one, and an empty value counts as absent. clsid is
  // already written even when neither is found.
  std::optional<std::string> path = reg_get("CLSID\\" + guid_text(clsid) + "\\InProcServer32");
  if (path && !path->empty()) {
    server = *path;
    return S_OK_;
  }
  // Served by another process: its command line, marked as one.
  path = reg_get("CLSID\\" + guid_text(clsid) + "\\LocalServer32");
  if (!path || path->empty()) return REGDB_E_CLASSNOTREG_;
  server = kLocalServerMark + *path;
  return S_OK_;
}

HResult inproc_entry(const std::string& server, GetClassObjectFn* get, bool* own) {
  // Indexing inserts an empty entry, so a failed open must erase it again or opened_server_count
  // would count it.
  Server& s = servers()[server];
  if (!s.get) {
    std::string why;
    if (!s.lib) s.lib = platform::dl_open(server.c_str(), &why);
    if (!s.lib) {
      servers().erase(server);
      return REGDB_E_CLASSNOTREG_;
    }
    s.get = reinterpret_cast<GetClassObjectFn>(platform::dl_symbol(s.lib, "TarvokDllGetClassObject"));
    // The entry stays, so a later call repeats only the symbol lookup, not the open.
    if (!s.get) return CLASS_E_CLASSNOTAVAILABLE_;
    s.own = platform::dl_symbol(s.lib, "TarvokRegisterServer") != nullptr;
  }
  *get = s.get;
  if (own) *own = s.own;
  return S_OK_;
}

HResult get_class_object(const Guid& clsid, const std::string& server, void** out, std::string* why) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (!server.empty() && server[0] == kLocalServerMark[0])
    return outproc_class_object(clsid, server.substr(1), out, why);
  GetClassObjectFn get = nullptr;
  if (HResult r = inproc_entry(server, &get, nullptr); r < 0) return r;
  HResult r = get(&clsid, &IID_IClassFactory_, out);
  // Success without a pointer is turned into an error, so callers may use *out whenever the result
  // is not negative.
  if (r >= 0 && !*out) return E_UNEXPECTED_;
  if (r < 0) *out = nullptr;
  return r;
}

HResult create_dispatch(const std::u32string& name, void** out, Guid* clsid_out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  Guid clsid{};
  std::string server;
  HResult r = class_lookup(name, clsid, server);
  if (r < 0) return r;
  if (clsid_out) *clsid_out = clsid;
  void* factory = nullptr;
  r = get_class_object(clsid, server, &factory);
  if (r < 0) return r;
  void* made = nullptr;
  r = vtbl_of<IClassFactoryVtbl>(factory)->CreateInstance(factory, nullptr, &IID_IDispatch_, &made);
  // Released before the result is examined, so no path leaks the factory.
  com_release(factory);
  if (r < 0) return r;
  if (!made) return E_UNEXPECTED_;
  *out = made;
  return S_OK_;
}

HResult dispatch_id_of(void* disp, const std::u16string& name, int32_t& id) {
  id = DISPID_UNKNOWN;
  if (!disp) return E_POINTER_;
  std::u16string copy = name;
  char16_t* names[1] = {copy.data()};
  HResult r = vtbl_of<IDispatchVtbl>(disp)->GetIDsOfNames(disp, &IID_NULL_, names, 1, 0, &id);
  if (r < 0) id = DISPID_UNKNOWN;
  return r;
}

HResult dispatch_invoke(void* disp, int32_t id, uint16_t flags, DispatchCall& call) {
  // Overwritten without being cleared: a caller reusing a DispatchCall must first free the old
  // result.
  call.result = Variant{};
  call.arg_err = 0;
  if (!disp) return E_POINTER_;
  size_t n = call.args.size(), named = call.named.size();
  if (n > 0xFFFF || named > n) return E_INVALIDARG_;
  // The callee reads them last first; named ones lead in that order.
  std::vector<Variant> rev(call.args.rbegin(), call.args.rend());
  // Arguments A, B, C with named 5, 7 become C, B, A with 7, 5, so each DISPID still lines up with
  // its value.
  std::vector<int32_t> ids(call.named.rbegin(), call.named.rend());
  int32_t put = DISPID_PROPERTYPUT;
  DispParams p{rev.empty() ? nullptr : rev.data(), nullptr, static_cast<uint32_t>(n), static_cast<uint32_t>(named)};
  // A put takes no named arguments from the caller: the last argument is the new value, first
  // after reversal, and is tagged DISPID_PROPERTYPUT.
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    if (n == 0 || named) return E_INVALIDARG_;
    p.named = &put;
    p.named_count = 1;
  } else if (named) {
    p.named = ids.data();
  }
  uint32_t err = 0;
  bool wants = !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF));
  HResult r = vtbl_of<IDispatchVtbl>(disp)->Invoke(disp, id, &IID_NULL_, 0, flags, &p,
                                                   wants ? &call.result : nullptr, &call.excep, &err);
  // Results of by-reference arguments travel back in the caller's order.
  for (size_t i = 0; i < n; ++i) call.args[i] = rev[n - 1 - i];
  // With three arguments, callee index 0 is the caller's position 2. An index out of range leaves
  // 0.
  if (err < n) call.arg_err = static_cast<uint32_t>(n - 1 - err);
  return r;
}

size_t opened_server_count() { return servers().size(); }

}  // namespace tv::com
