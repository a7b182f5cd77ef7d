/* Entry points that call back into APL (the ⎕NA callback tests). */
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

typedef int64_t (*cb1)(int64_t);
typedef int64_t (*cb3)(int64_t, int64_t, int64_t);
typedef int64_t (*cb16)(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t,
                        int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t);

/* The callback's answer for x. */
int32_t twice(int32_t x, cb1 f) { return (int32_t)f(x); }

/* f(a) + g(b): two callbacks in one call. */
int32_t both(int32_t a, cb1 f, int32_t b, cb1 g) { return (int32_t)(f(a) + g(b)); }

/* f(x, x+1, x+2). */
int32_t three(int32_t x, cb3 f) { return (int32_t)f(x, x + 1, x + 2); }

/* Calls callback `which` of the sixteen with the words which×100+1,
   which×100+2, ...: a callback declared with fewer words reads the first
   ones only. */
int64_t drive(int32_t which, void* f0, void* f1, void* f2, void* f3, void* f4, void* f5, void* f6, void* f7,
              void* f8, void* f9, void* f10, void* f11, void* f12, void* f13, void* f14, void* f15) {
  void* fs[16] = {f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15};
  int64_t b = (int64_t)which * 100;
  return ((cb16)fs[which])(b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9, b + 10, b + 11, b + 12,
                           b + 13, b + 14, b + 15, b + 16);
}

/* The int at p, and the order of two ints (a comparator for qsort). */
int32_t peek(const int32_t* p) { return *p; }
int32_t cmp_int(const int32_t* a, const int32_t* b) { return (*a > *b) - (*a < *b); }

/* A callback kept past its call, called later from this thread or from a
   thread of the library's own. */
static cb1 kept;
int32_t keep(cb1 f) {
  kept = f;
  return 0;
}
int32_t call_kept(int32_t x) { return (int32_t)kept(x); }
static void* kept_thread(void* arg) {
  static int64_t out;
  out = kept((int64_t)(intptr_t)arg);
  return &out;
}
int32_t call_kept_thread(int32_t x) {
  pthread_t t;
  void* r = NULL;
  if (pthread_create(&t, NULL, kept_thread, (void*)(intptr_t)x) != 0) return -1;
  pthread_join(t, &r);
  return (int32_t) * (int64_t*)r;
}

/* Faults. */
int32_t write_null(int32_t x) {
  *(volatile int32_t*)(uintptr_t)0 = x;
  return x;
}

/* A C loop of n callbacks (the benchmark). */
int64_t loop(int32_t n, cb1 f) {
  int64_t s = 0;
  for (int32_t i = 0; i < n; ++i) s += f(i);
  return s;
}

/* abort() inside a library. */
int32_t call_abort(int32_t x) {
  if (x >= 0) abort();
  return x;
}

/* A call that never returns (until the process ends). */
int32_t never_return(void) {
  for (;;) pause();
}
