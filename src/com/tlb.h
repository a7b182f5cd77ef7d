// Type libraries in the MSFT binary format: a C++ model of what a library
// describes (the questions ITypeLib and ITypeInfo answer), a reader that
// checks every offset, count and chain of a file, and a writer of the
// 32-bit form (SYS_WIN32). The reader takes SYS_WIN32 and SYS_WIN64 files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "com/variant.h"

namespace tv::com {

enum TypeKind : uint8_t {
  TKIND_ENUM = 0, TKIND_RECORD = 1, TKIND_MODULE = 2, TKIND_INTERFACE = 3, TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5, TKIND_ALIAS = 6, TKIND_UNION = 7,
};
enum : uint16_t {
  PARAMFLAG_FIN = 1, PARAMFLAG_FOUT = 2, PARAMFLAG_FLCID = 4, PARAMFLAG_FRETVAL = 8, PARAMFLAG_FOPT = 16,
  PARAMFLAG_FHASDEFAULT = 32,
};
enum : int32_t { IMPLTYPEFLAG_FDEFAULT = 1, IMPLTYPEFLAG_FSOURCE = 2, IMPLTYPEFLAG_FRESTRICTED = 4 };
enum : uint16_t { FUNCFLAG_FRESTRICTED = 1, TYPEFLAG_FCANCREATE = 2, TYPEFLAG_FCONTROL = 0x20, TYPEFLAG_FDISPATCHABLE = 0x1000 };
enum : uint8_t { INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8 };
enum : uint8_t { FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL = 1, FUNC_NONVIRTUAL = 2, FUNC_STATIC = 3, FUNC_DISPATCH = 4 };
enum : uint16_t { VAR_PERINSTANCE = 0, VAR_STATIC = 1, VAR_CONST = 2, VAR_DISPATCH = 3 };
enum : uint8_t { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };
constexpr uint8_t CC_STDCALL = 4;

// A reference to a type: one of this library's (index), or one another
// library holds (an entry of imports).
struct TypeRef {
  int32_t local = -1;
  int32_t import = -1;
  bool valid() const { return local >= 0 || import >= 0; }
};

struct TypeDesc {
  uint16_t vt = VT_EMPTY;
  std::shared_ptr<TypeDesc> inner;  // VT_PTR, VT_SAFEARRAY, VT_CARRAY
  TypeRef ref;                      // VT_USERDEFINED
};

// A constant's value as the library stores it.
struct ConstValue {
  uint16_t vt = VT_EMPTY;
  int64_t i = 0;  // integers and VT_BOOL
  double d = 0;   // VT_R4, VT_R8, VT_DATE
  std::u16string s;
};

struct CustomData {
  Guid guid{};
  ConstValue value;
};

struct ParamInfo {
  std::u16string name;
  TypeDesc type;
  uint16_t flags = 0;
};

struct FuncInfo {
  int32_t memid = 0;
  std::u16string name;
  uint8_t funckind = FUNC_DISPATCH, invkind = INVOKE_FUNC, callconv = CC_STDCALL;
  int16_t params_opt = 0;  // -1: a variable argument list
  uint16_t flags = 0;
  int16_t vtable_offset = 0;
  TypeDesc result;
  std::vector<ParamInfo> params;
  std::u16string doc;
  int32_t helpcontext = 0;
  std::vector<CustomData> custom;
};

struct VarInfo {
  int32_t memid = 0;
  std::u16string name;
  uint16_t varkind = VAR_DISPATCH, flags = 0;
  TypeDesc type;
  ConstValue value;  // VAR_CONST
  uint32_t offset = 0;
  std::u16string doc;
  int32_t helpcontext = 0;
};

struct ImplType {
  TypeRef ref;
  int32_t flags = 0;
};

struct TypeInfo {
  TypeKind kind = TKIND_DISPATCH;
  Guid guid{};
  std::u16string name, doc;
  int32_t helpcontext = 0;
  uint16_t flags = 0;
  uint16_t major = 0, minor = 0;
  uint32_t size = 0;
  uint16_t align = 4;
  uint16_t vft_size = 0;
  std::vector<FuncInfo> funcs;
  std::vector<VarInfo> vars;
  std::vector<ImplType> impls;
  TypeDesc alias;  // TKIND_ALIAS
};

// A type of another library: that library and the type's GUID.
struct ImportRef {
  Guid lib{};
  uint16_t major = 0, minor = 0;
  uint32_t lcid = 0;
  std::string file;
  Guid type{};
  TypeKind kind = TKIND_INTERFACE;
};

struct TypeLib {
  Guid guid{};
  uint32_t lcid = 0;
  uint16_t major = 1, minor = 0;
  uint8_t syskind = SYS_WIN32;
  uint16_t flags = 0;
  std::u16string name, doc, helpfile;
  int32_t helpcontext = 0;
  std::vector<TypeInfo> types;
  std::vector<ImportRef> imports;
  // The type of a GUID (-1 when none).
  int32_t find(const Guid& g) const;
};

// Reads a library; false (with the reason) for anything that is not a
// well-formed one. Never reads outside the bytes given.
bool tlb_read(const uint8_t* data, size_t size, TypeLib& out, std::string* why = nullptr);
// The MSFT image of a library (SYS_WIN32, names hashed for LCID 0).
std::vector<uint8_t> tlb_write(const TypeLib& lib);
// The standard 32-bit hash of a name (LHashValOfName) for SYS_WIN32 and a
// Latin locale: the file's name-hash buckets and each name's tag.
uint32_t lhash_val_of_name(const std::string& ansi_name);

}  // namespace tv::com
