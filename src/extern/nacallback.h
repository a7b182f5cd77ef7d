// Callbacks of ⎕NA functions, and the guard around every synchronous call.
//
// A ∇ item hands the library the address of a native entry point that runs
// an APL function. The entry points are libffi closures, one for each slot
// (the position of the ∇ among the descriptor's callbacks, 0 to 15) and
// word count (1 to 16 eight-byte words), made the first time a ⎕NA
// function needs them. The function's argument is the words as a numeric
// vector (exact for every address); the entry point returns its result
// when that is one whole number, else 0. The function a slot runs is the
// one the running APL thread's innermost synchronous call bound for it: a
// call from any other OS thread, or from a library that kept the address
// past its call, runs no APL and returns 0.
//
// The callback's APL runs in a nested run (engine/nested.h) above a ⎕NA
// record on the SI. No exception ever leaves an entry point into the
// interpreter (a callback or a service): an APL error that the callback
// does not trap, or a service's failure, is kept as the pending error of
// the call in progress and the library gets 0 (a service its error answer);
// while it is pending, further callbacks of that call run no APL and
// services do nothing. When the library returns, the error is signalled at
// the ⎕NA call. A processor fault in the library while the call is guarded is APL
// error 91 when ErrorOnExternalException is set, else system error 995.
#pragma once
#include <ffi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/si.h"
#include "extern/naparse.h"
#include "ws/roots.h"

namespace tv {

// The word counts of a descriptor's callbacks in order (NA_CALLBACK_ARRAY
// for the array form <PP >PP); "unsupported callback syntax" for any other
// argument list but one to sixteen plain P items.
constexpr uint8_t NA_CALLBACK_ARRAY = 17;
std::vector<uint8_t> na_callback_forms(const std::u16string& text, const NaParse& p);

// Makes the entry points those callbacks use (at ⎕NA time).
void na_callback_prepare(const std::vector<uint8_t>& words);

// The callbacks a synchronous call has bound: slot k's function is in
// roots->slot(base + k).
struct NaCallFrame {
  const uint8_t* words = nullptr;
  uint32_t count = 0;
  const LocalRoots* roots = nullptr;
  uint32_t base = 0;
  // The roots of its PP arguments: roots->slot(pp_base + k).
  uint32_t pp_base = 0, pp_count = 0;
  // The services' roots held when it began: those above are its own.
  size_t services_mark = 0;
  // The error of a callback or a service, signalled at the call once the
  // library has returned (pending 0: none; the first error stays).
  int pending = 0, pending_msgno = 0, pending_oserr = 0, pending_line = 0;
  const char* pending_file = nullptr;
  NaCallFrame* outer = nullptr;
};

// Binds slot k (of the given word count) to the argument v, keeping the
// function in roots->slot(index); returns the address the library gets.
// A character vector names a function; a ⎕NA function passes its own entry.
// VALUE ERROR (327) for a name with no value, DOMAIN ERROR (327) otherwise.
void* na_callback_bind(uint32_t k, uint8_t words, Ref v, LocalRoots& roots, uint32_t index);

// Calls entry through cif with the interpreter's guard: callbacks of frame
// may run, errors come back out of the library and faults are caught.
void na_call_guarded(ffi_cif* cif, void* entry, void* result, void** avalue, NaCallFrame& frame);
// The same guard about calls(ctx), which may make many calls one after
// another (nothing in it may have a destructor: a fault jumps over it).
void na_calls_guarded(void (*calls)(void*), void* ctx, NaCallFrame& frame);

// An asynchronous call on its worker thread, guarded against faults only
// (asynchronous calls have no callbacks): 0, or the fault's signal.
int na_call_armed(ffi_cif* cif, void* entry, void* result, void** avalue);
int na_call_on_worker(ffi_cif* cif, void* entry, void* result, void** avalue);
// A fault in a library: APL error 91 with ErrorOnExternalException set,
// else system error 995 (996 for a worker's).
[[noreturn]] void na_fault_signal(bool worker, int sig);

// How many synchronous calls have been made into libraries.
uint64_t na_calls_made();

// Whether a synchronous call is in progress on this thread (the services
// of libraries may run).
bool na_call_in_progress();
// The event number of the error pending on the innermost call (0: none).
int na_call_pending();
// Runs fn(ctx) at an entry point a library calls: true when it finished;
// otherwise what it threw is the pending error of the innermost call and
// nothing leaves (an interpreter being left is pending as EN_LEAVE).
bool na_entry_guard(void (*fn)(void*), void* ctx) noexcept;
template <class F>
bool na_entry_run(F&& f) noexcept {
  return na_entry_guard([](void* c) { (*static_cast<F*>(c))(); }, &f);
}

// The count of services' roots held when the innermost call began: a call
// gives back only roots it took itself.
size_t na_call_services_mark();

// APL run from inside a library (a callback, a service): a nested run
// above a ⎕NA record on the SI, with the library's fault guard and error
// path off while it runs. Returns as apl_run_fn and apl_run_text do.
int na_run_apl(Ref fn, Ref left, Ref right, Ref result);
int na_run_apl_text(const std::u32string& text, Ref result);

// Whether the root slot s holds a PP argument of a call in progress.
bool na_call_pp_root(Ref s);
// Whether s is a root a library may name: a PP argument's or one the
// services handed out (naservices.cpp).
bool na_root_known(Ref s);

// The entry address of a bound ⎕NA function, or null when it must be bound
// again first (na.cpp).
void* na_entry_if_bound(Ref fn);

}  // namespace tv
