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
// - Code that a runtime knows the thread by (a managed runtime that checks
//   and scans a thread's stack as the system gives its bounds) runs on the
//   thread's own stack only: fiber_call_on_own_stack takes it there.
#pragma once
#include <cstddef>
#include <cstdint>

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

// Runs fn(arg) on the thread's own stack: at once when that is the stack in
// use, else, from another context, on one of a few parts of it kept for
// such calls (at its low end, far below what the thread's own frames use),
// while the calling context waits. Other contexts may run meanwhile (the
// call may wait): each such call has a part of its own. An exception fn
// throws reaches the caller. With every part in use, or a stack too small
// to keep them, fn runs where the caller is.
void fiber_call_on_own_stack(void (*fn)(void* arg), void* arg);

// While another context runs: the lowest address of the thread's own stack
// that may be in use (the parts of the calls fiber_call_on_own_stack has
// waiting, then the thread's own frames above), all of it mapped up to the
// stack's end; 0 when the own stack is not known.
uintptr_t fiber_own_stack_floor();

// Bytes of machine stack left below the caller on the stack it runs on (a
// context's own, or the thread's own above the parts kept for calls on it);
// SIZE_MAX when that stack's bounds are not known.
size_t fiber_stack_room();

}  // namespace tv::platform
