// Futures: values an APL thread is still computing.
//
// A future is a special pocket (subtype 24) that stands for the result of
// one thread's function. It can be stored, passed and put in arrays like
// any value; where a primitive or the engine needs its contents it is
// resolved: a computed future gives its value, a pending one makes the
// reading thread wait (state 84, through the scheduler: other threads run)
// until the computing thread has delivered. A thread that fails fails its
// future, and every read of it is FUTURE ERROR with the thread's error; a
// thread ended without a value (killed, a workspace replaced) leaves
// FUTURE ERROR "Future has no value".
//
// Words after the header: 3 the value (counted, once computed), 4 the TID
// of the computing thread, 5 status (bit 0 computed, bit 1 failed, bit 2 a
// value), 6 and 7 unused (0), 8 the failure's event number, 9 its message
// (a character vector, counted, or 0), 10 the failing thread's ⎕DMX record
// (counted, or 0). The thread's record
// holds its future, so the future lives at least as long as the thread.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

enum : uint32_t {
  FUT_VALUE = 3, FUT_TID = 4, FUT_STATUS = 5, FUT_EN = 8, FUT_MESSAGE = 9, FUT_DMX = 10, FUT_WORDS = 11,
};
enum : uint32_t { FUT_COMPUTED = 1, FUT_FAILED = 2, FUT_HAS_VALUE = 4 };

// Delivers the thread's result (0: it gave none); waiting readers wake.
void future_set(Ref future, Ref value);
// Fails a future not yet computed: en the thread's error (its message is
// taken from the current ⎕DMX), or 0 for a thread that ended without one.
void future_fail(Ref future, int en);

// The value of a future, waited for; a failed one signals its thread's own
// error (not FUTURE ERROR). 0 when it gave no value. A new reference.
Ref future_take(Ref future);

void futures_install();

}  // namespace tv
