// The test control of libctltest.so (a dial): its type library, and its
// registration under the ProgID Tarvok.Test.Dial in the registry in use.
#pragma once
#include <fstream>
#include <string>
#include <vector>

#include "com/registry.h"
#include "com/tlb.h"
#include "com/tlbrec.h"
#include "typelib_build.h"

namespace tv::test {

using namespace tv::com;

inline const char* const kDialClsid = "{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A21}";

// The control's library: its dispatch interface, its events and the class.
inline TypeLib dial_library() {
  TypeLib lib;
  guid_parse(U"{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A20}", lib.guid);
  lib.name = u"DialLib";
  using tlb::type;
  auto fn = tlb::func;
  auto param = [](const char16_t* name) { return tlb::param(name, tlb::type(VT_I4)); };
  TypeInfo disp = tlb::dispatch(u"IDial", U"{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A23}");
  disp.funcs = {fn(1, u"Colour", INVOKE_PROPERTYGET, VT_I4, {}), fn(1, u"Colour", INVOKE_PROPERTYPUT, VT_VOID, {param(u"c")}),
                fn(2, u"Presses", INVOKE_PROPERTYGET, VT_I4, {}), fn(3, u"Typed", INVOKE_PROPERTYGET, VT_BSTR, {}),
                fn(4, u"Reset", INVOKE_FUNC, VT_I4, {}), fn(5, u"Notices", INVOKE_PROPERTYGET, VT_BSTR, {}),
                fn(6, u"Mnemonics", INVOKE_PROPERTYGET, VT_I4, {}), fn(7, u"Accels", INVOKE_PROPERTYGET, VT_I4, {}),
                fn(8, u"Apart", INVOKE_PROPERTYGET, VT_I4, {})};
  TypeInfo events = tlb::dispatch(u"IDialEvents", U"{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A22}");
  events.funcs = {fn(1, u"Pressed", INVOKE_FUNC, VT_VOID, {param(u"x"), param(u"y")})};
  TypeInfo co = tlb::coclass(u"Dial", U"{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A21}", TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL,
                                {{0, IMPLTYPEFLAG_FDEFAULT}, {1, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}});
  lib.types = {disp, events, co};
  return lib;
}

// The control's keys (its library's file `library`) and its type library
// written to `tlb` and registered.
inline bool dial_register(const std::string& library, const std::string& tlb) {
  reg_set("Tarvok.Test.Dial\\CLSID", kDialClsid);
  reg_set(std::string("CLSID\\") + kDialClsid + "\\InProcServer32", library);
  TypeLib lib = dial_library();
  std::vector<uint8_t> image = tlb_write(lib);
  std::ofstream(tlb, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!tlib_register_file(lib, tlb)) return false;
  reg_set(std::string("CLSID\\") + kDialClsid + "\\TypeLib", guid_text(lib.guid));
  reg_set(std::string("CLSID\\") + kDialClsid + "\\Version", "1.0");
  return true;
}

}  // namespace tv::test
