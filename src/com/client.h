// Objects of registered classes, made and called through IDispatch.
//
// A class is named by its ProgID (the key <ProgID>\CLSID, or <ProgID>\CurVer
// naming the current version's ProgID) or by its CLSID in braces; its server
// is the shared library of CLSID\{…}\InProcServer32. Libraries are opened
// once and stay open; their class factories come from
// TarvokDllGetClassObject. Failures are HRESULTs, never APL errors.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "com/abi.h"

namespace tv::com {

// The CLSID and server library of a class name (REGDB_E_CLASSNOTREG: none);
// a class served by another process gives its LocalServer32 command line
// after kLocalServerMark.
inline constexpr char kLocalServerMark[] = "\x01";
HResult class_lookup(const std::u32string& name, Guid& clsid, std::string& server);
// The class factory of a class of that server (a new reference in *out).
HResult get_class_object(const Guid& clsid, const std::string& server, void** out, std::string* why = nullptr);
// The class-object entry of an in-process server's library (opened once),
// and whether it is the interpreter's own library.
HResult inproc_entry(const std::string& server, GetClassObjectFn* get, bool* own);
// A new instance of the named class, asked for its IDispatch.
HResult create_dispatch(const std::u32string& name, void** out, Guid* clsid = nullptr);
// The DISPID of a member name.
HResult dispatch_id_of(void* disp, const std::u16string& name, int32_t& id);

// One call: the arguments in the caller's order (positional first, then the
// named ones, whose DISPIDs are in `named`), the result filled (VT_EMPTY for
// none), the exception filled for DISP_E_EXCEPTION, arg_err the position
// (in the caller's order) of the argument a type mismatch refers to. A
// count the DISPPARAMS cannot carry is E_INVALIDARG before any call.
struct DispatchCall {
  std::vector<Variant> args;
  std::vector<int32_t> named;
  Variant result{};
  ExcepInfo excep{};
  uint32_t arg_err = 0;
};
HResult dispatch_invoke(void* disp, int32_t id, uint16_t flags, DispatchCall& call);

// Tests: forget the opened libraries' factories cache (libraries stay open).
size_t opened_server_count();

// A library's help file opened by the desktop's opener (xdg-open); a name
// without a folder lies beside the library's file. 1 when opened; 0 when
// there is none, or (after the box saying so) when the file is not there.
int open_help_file(const std::u16string& helpfile, const std::string& library_file);

}  // namespace tv::com
