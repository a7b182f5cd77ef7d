// ⎕NA functions bound to entry points, and their calls.
//
// An external function of ⎕NA (kind 6, sub-kind 1) holds, after its type word:
//   3 the symbol it was fixed under   4 its library (a handle pocket of
//   sub-kind 1: word 4 the name, word 5 the library's handle number)
//   5 the descriptor text (wchar16)   6 the program (char8)
//   7 the handle number of its NaBound   8 0 (no callback records)
// The type word carries 0x40 when the function takes an argument and 0x200
// when it has a result. Word 7 names the native record made when ⎕NA bound
// the function: the entry address, the call interface and the program the
// call runs. A workspace never holds an address: a function whose library
// or record is gone (a saved workspace loaded again) is bound anew from its
// descriptor when it is next called.
#pragma once
#include <ffi.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "ws/extfn.h"
#include "ws/ws.h"

namespace tv {

constexpr uint32_t NA_TYPE_WORD = KIND_EXTFN | EXTFN_NA << 20 | 1u << 24;
constexpr uint32_t NA_WORDS = 9;

struct NaBound {
  // Its owners: the handle, and each asynchronous call its worker has (a
  // call left running when the handle goes, at )CLEAR, still reads it).
  mutable std::atomic<int> owners{1};
  void* entry = nullptr;
  ffi_cif cif{};
  std::vector<ffi_type*> arg_types;
  std::deque<ffi_type> structs;                  // stable addresses for the cif
  std::deque<std::vector<ffi_type*>> elements;
  std::vector<uint8_t> program;
  uint32_t nargs = 0;
  uint8_t result_code = 0;
  bool has_result = false;
  bool async = false;  // called on the APL thread's worker (&)
  std::vector<uint8_t> callback_words;  // of each ∇ item in order
  uint32_t pp_count = 0;                // PP arguments (a root each while called)
  void (*free_result)(void*) = nullptr;  // the library's FreeUsedTarvokResult, if it has one
  // A call of numbers by value giving a number or nothing, synchronous and
  // without callbacks, runs without the program: each argument converted
  // straight into its word, the result made as a scalar. Arguments of any
  // other shape take the program (and its errors).
  static constexpr uint32_t kDirectArgs = 8;
  bool direct = false;
  uint8_t direct_conv[kDirectArgs] = {};
  // A direct call of up to six integer arguments is made through the
  // entry's C type (na_plain_form), not through the call interface.
  static constexpr uint32_t kPlainArgs = 6;
  uint8_t plain = 0;
  // The library's handle number when it was bound.
  uint32_t library = 0;
};

// How a direct call is made through the entry's C type: not at all (libffi
// makes it), or by the class of what it returns.
enum NaPlain : uint8_t { NA_PLAIN_NONE, NA_PLAIN_VOID, NA_PLAIN_INT, NA_PLAIN_F8, NA_PLAIN_F4 };
uint8_t na_plain_form(const NaBound& b);

// Whether p is a ⎕NA function.
inline bool is_na_function(Ref p) { return is_pocket_ref(p) && tw_is_na_function(type_word(p)); }

// Each of a bound function of one integer argument giving an integer, on
// a simple array of Boolean to int32 elements: whether it is such a
// function and argument, and the calls, element by element in order, with
// the results as the direct call reads them into out (nothing allocated;
// the function and the argument are held by the caller).
bool na_int_items_fit(const NaBound& b, Ref arg);
void na_int_items(const NaBound& b, Ref arg, int32_t* out);

// Runs the bound function on its argument (0: none, the empty vector) and
// returns the result (a new reference).
Ref na_run(const NaBound& b, Ref fn, Ref arg);

// Gives up one owner's hold; the last frees it (on whichever thread).
inline void na_bound_release(const NaBound* b) {
  if (b->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
}

}  // namespace tv
