// Loading libffi at its first use.
#include "extern/ffilib.h"

#include <string>

#include "base/error.h"
#include "platform/dynlib.h"
#include "sysfn/dmx.h"

namespace tv {

namespace {

FfiLib g_ffi{};
bool g_loaded = false;

// The names tried: the library this program was built against (its
// versioned name), then the plain one.
constexpr const char* kNames[] = {TARVOK_FFI_SONAME, "libffi.so.8", "libffi.so"};

template <class T>
bool take(void* h, const char* name, T* out) {
  *out = reinterpret_cast<T>(platform::dl_symbol(h, name));
  return *out != nullptr;
}

}  // namespace

const FfiLib& ffi_lib() {
  if (g_loaded) return g_ffi;
  std::string why;
  void* h = nullptr;
  for (const char* name : kNames)
    if (*name && (h = platform::dl_open(name, &why))) break;
  if (!h) {
    // FILE ERROR, with the loader's text as a missing library's.
    const std::u16string name(u"libffi"), e(why.begin(), why.end());
    MsgArg args[2] = {MsgArg(name.c_str()), MsgArg(e.c_str())};
    dmx_pending_args(args, 2);
    TV_SIGNAL(102, 324, "ffi", 1);  // the message of a library that does not load
  }
  FfiLib f{};
  const bool ok = take(h, "ffi_prep_cif", &f.prep_cif) && take(h, "ffi_call", &f.call) &&
                  take(h, "ffi_closure_alloc", &f.closure_alloc) && take(h, "ffi_closure_free", &f.closure_free) &&
                  take(h, "ffi_prep_closure_loc", &f.prep_closure_loc) && take(h, "ffi_type_void", &f.type_void) &&
                  take(h, "ffi_type_uint8", &f.uint8) && take(h, "ffi_type_sint8", &f.sint8) &&
                  take(h, "ffi_type_uint16", &f.uint16) && take(h, "ffi_type_sint16", &f.sint16) &&
                  take(h, "ffi_type_uint32", &f.uint32) && take(h, "ffi_type_sint32", &f.sint32) &&
                  take(h, "ffi_type_uint64", &f.uint64) && take(h, "ffi_type_sint64", &f.sint64) &&
                  take(h, "ffi_type_float", &f.type_float) && take(h, "ffi_type_double", &f.type_double) &&
                  take(h, "ffi_type_pointer", &f.pointer);
  if (!ok) {
    platform::dl_close(h);
    TV_SIGNAL(102, 0, "ffi", 2);
  }
  // Complex numbers are optional: a J16 item is refused without them.
  take(h, "ffi_type_complex_double", &f.complex_double);
  // Kept for the life of the process: closures and call interfaces point
  // into it.
  g_ffi = f;
  g_loaded = true;
  return g_ffi;
}

}  // namespace tv
