// Requests from other operating-system threads to APL threads.
//
// Only the interpreter thread touches the workspace. Another OS thread (a
// library's worker, a test) asks for a function to be run through
// thread_request_call: the request goes on a locked queue and a record is
// posted to the event loop, which wakes the interpreter wherever it waits
// (the session's idle wait, any APL thread's wait). There the request is
// given to a serving APL thread (TF_SERVE, state 28 "Awaiting request"
// between requests), made on first need; it runs the function as any APL
// thread does, other threads going on meanwhile, and hands the result back.
// The asking thread blocks on its own condition variable only.
//
// Values cross as serialised words (persist/serial.h, arrays only).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv {

// From any OS thread but the interpreter's: applies the function named fn
// (in the root namespace) monadically to the value serialised in arg (empty:
// niladic call), and waits. 0 with the serialised result in *result (empty
// when the function gave none), else the error's event number: VALUE ERROR
// when fn names no function, DOMAIN ERROR for an argument or result that
// cannot cross; 1003 (INTERRUPT) when the interpreter ended serving first.
int thread_request_call(const std::u32string& fn, const std::vector<uint32_t>& arg,
                        std::vector<uint32_t>* result);

// From any OS thread, without waiting: a request whose function and
// argument are made on the interpreter thread when it is served. make fills
// the slots fn and arg (arg left empty: no argument) and returns 0, or an
// event number (nothing runs then); done follows on the interpreter thread
// with the run's event number (EN_INTERRUPT when the interpreter ended
// serving first) and frees ctx. False (nothing called) when the interpreter
// serves no more requests.
// With run set, make is not called: run does the whole work on the
// interpreter thread (in the serving APL thread) and gives its event number.
struct NativeRequest {
  int (*make)(void* ctx, Ref fn, Ref arg);
  void (*done)(void* ctx, int en);
  void* ctx;
  int (*run)(void* ctx) = nullptr;
};
bool thread_request_post(const NativeRequest& r);

// Answers every request not yet served with INTERRUPT (the interpreter is
// leaving); later ones are answered so at once.
void requests_shutdown();

void requests_install();

}  // namespace tv
