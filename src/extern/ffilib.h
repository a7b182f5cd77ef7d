// libffi, loaded when ⎕NA first needs it rather than at every start: its
// entry points and the type descriptions it exports.
#pragma once
#include <ffi.h>

namespace tv {

struct FfiLib {
  ffi_status (*prep_cif)(ffi_cif*, ffi_abi, unsigned int, ffi_type*, ffi_type**);
  void (*call)(ffi_cif*, void (*)(void), void*, void**);
  void* (*closure_alloc)(size_t, void**);
  void (*closure_free)(void*);
  ffi_status (*prep_closure_loc)(ffi_closure*, ffi_cif*, void (*)(ffi_cif*, void*, void**, void*), void*, void*);
  ffi_type *type_void, *uint8, *sint8, *uint16, *sint16, *uint32, *sint32, *uint64, *sint64, *type_float,
      *type_double, *pointer, *complex_double;
};

// The library, loaded the first time (FILE ERROR when it cannot be).
const FfiLib& ffi_lib();

}  // namespace tv
