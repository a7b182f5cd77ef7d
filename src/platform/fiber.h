// Machine-stack contexts for the green APL threads. Every APL thread but the
// first runs its engine on a stack of its own; the interpreter thread moves
// between them only where a thread waits (never from a signal handler, never
// from inside a loop handler).
//
// Invariants:
// - A stack is mapped with a guard page below it; an overflow faults there.
// - No C++ exception crosses a context's entry function: it catches what its
//   body throws.
// - A context is freed only from another context (its own stack is in use
//   while it runs).
#pragma once
#include <cstddef>

namespace tv::platform {

struct Fiber;
using FiberFn = void (*)(void* arg);

// The context of the interpreter thread's own stack (made on first use).
Fiber* fiber_main();
// A new context that runs fn(arg) on a stack of stack_bytes when first
// switched to; fn must never return (it switches away for good instead).
// Null when the stack cannot be mapped.
Fiber* fiber_new(FiberFn fn, void* arg, size_t stack_bytes);
// Saves the running context in `from` and continues `to`.
void fiber_switch(Fiber* from, Fiber* to);
// Releases a context that is not running (its stack kept for the next one).
void fiber_free(Fiber* f);

}  // namespace tv::platform
