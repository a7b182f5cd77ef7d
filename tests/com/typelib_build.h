// Small builders for the type libraries tests describe in code: a type by
// its VARTYPE, a parameter, a member function, a dispatch interface and a
// co-class with the interfaces it implements.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "com/tlb.h"
#include "com/variant.h"

namespace tv::test::tlb {

inline com::TypeDesc type(uint16_t vt) {
  com::TypeDesc t;
  t.vt = vt;
  return t;
}

inline com::ParamInfo param(const char16_t* name, com::TypeDesc t, uint16_t flags = com::PARAMFLAG_FIN) {
  com::ParamInfo p;
  p.name = name;
  p.type = std::move(t);
  p.flags = flags;
  return p;
}

inline com::FuncInfo func(int32_t id, const char16_t* name, uint8_t kind, uint16_t result,
                          std::vector<com::ParamInfo> ps) {
  com::FuncInfo f;
  f.memid = id;
  f.name = name;
  f.invkind = kind;
  f.result = type(result);
  f.params = std::move(ps);
  return f;
}

// A type of the given kind, named, with the identifier written in braces
// (a fresh one when none is given).
inline com::TypeInfo typeinfo(com::TypeKind kind, const char16_t* name, const char32_t* guid, uint16_t flags) {
  com::TypeInfo t;
  t.kind = kind;
  if (guid) com::guid_parse(guid, t.guid);
  else t.guid = com::guid_new();
  t.name = name;
  t.flags = flags;
  return t;
}

inline com::TypeInfo dispatch(const char16_t* name, const char32_t* guid = nullptr) {
  return typeinfo(com::TKIND_DISPATCH, name, guid, com::TYPEFLAG_FDISPATCHABLE);
}

// A co-class implementing the library's types at the given places, each
// with its implementation flags.
inline com::TypeInfo coclass(const char16_t* name, const char32_t* guid, uint16_t flags,
                             std::vector<std::pair<int, int>> impls) {
  com::TypeInfo co = typeinfo(com::TKIND_COCLASS, name, guid, flags);
  for (auto [local, f] : impls) {
    com::ImplType it;
    it.ref.local = local;
    it.flags = f;
    co.impls.push_back(it);
  }
  return co;
}

}  // namespace tv::test::tlb
