/* A library built without unwind tables (-fno-asynchronous-unwind-tables
   -fno-exceptions), as many C libraries are: nothing may be thrown through
   its frames. Its callbacks and services fail; the session goes on. */
#include <stddef.h>
#include <stdint.h>

#include "tarvok_services.h"

typedef int64_t (*cb1)(int64_t);

static const tv_services* svc;

int TarvokGetInterpreterFunctions(const tv_services* s) {
  svc = s;
  return 0;
}

/* n callbacks in a C loop, then 1000 + what they returned in all: the
   library goes on after a callback that failed (it got 0). */
int64_t nu_loop(int32_t n, cb1 f) {
  int64_t s = 1000;
  for (int32_t i = 0; i < n; ++i) s += f(i);
  return s;
}

/* Services asked to fail: what each answered, as one number per case, is
   kept for nu_last (the ⎕NA call itself reports the error). */
static int64_t last;
int64_t nu_last(void) { return last; }
static int64_t answer(int32_t which, int32_t arg);
int64_t nu_service(int32_t which, int32_t arg) {
  last = -2;
  last = answer(which, arg);
  return last;
}
static int64_t answer(int32_t which, int32_t arg) {
  switch (which) {
    case 0: /* the error the library raises */
      svc->arrays->signal(arg);
      return 7;
    case 1: { /* a reference that names no pocket */
      svc->arrays->squeeze((tv_ref)arg);
      return 8;
    }
    case 2: { /* shrinking a reference that names no pocket */
      svc->arrays->vector_shrink((tv_ref)arg, 0);
      return 9;
    }
    case 3: { /* a primitive on a reference that names no pocket */
      tv_ref right = (tv_ref)arg, result = 5;
      int en = svc->environment->primitive(TV_IOTA, -1, NULL, &right, NULL, &result, 0);
      return 1000 * en + (int64_t)result;
    }
    case 4: { /* once an error is pending the services do nothing */
      svc->arrays->signal(arg);
      tv_root r = svc->arrays->root_push();
      tv_ref right = 0, result = 5;
      int en = svc->environment->primitive(TV_IOTA, -1, NULL, &right, NULL, &result, 1);
      return 1000 * en + 100 * (int64_t)result + (int64_t)r;
    }
    default:
      return -1;
  }
}
