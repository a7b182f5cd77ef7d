/* A library that uses the interpreter's services (the ⎕NA services tests).
   Built twice: with NASVC_REFUSE its TarvokGetInterpreterFunctions refuses. */
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tarvok_services.h"

static const tv_services* svc;

int TarvokGetInterpreterFunctions(const tv_services* s) {
#ifdef NASVC_REFUSE
  (void)s;
  return 11;
#else
  svc = s;
  return 0;
#endif
}

/* The group sizes, then the version record of the given size. */
int32_t sizes(int32_t* out) {
  out[0] = (int32_t)svc->size;
  out[1] = (int32_t)svc->arrays->size;
  out[2] = (int32_t)svc->decimals->size;
  out[3] = (int32_t)svc->environment->size;
  out[4] = (int32_t)svc->clipboard->size;
  out[5] = (int32_t)svc->config->size;
  return 0;
}
int32_t version(int32_t size, int32_t* out) {
  tv_version v;
  memset(&v, 0, sizeof v);
  v.size = size;
  int32_t r = svc->config->version(&v);
  memcpy(out, v.words, sizeof v.words);
  return r;
}

/* Signals en: never returns. */
int32_t sig(int32_t en) {
  svc->arrays->signal(en);
  return -1;
}

/* x + (x+1) + (x+2), through an array the interpreter makes in a root. */
int32_t roots(int32_t x) {
  tv_root r = svc->arrays->root_push();
  uint64_t shape = 3;
  tv_ref a = svc->arrays->array_new(TV_INT32, 1, &shape, r);
  int32_t* d = (int32_t*)TV_DATA(svc, a, 1);
  for (int i = 0; i < 3; ++i) d[i] = x + i;
  /* Another allocation may move it: read it again through the root. */
  tv_root r2 = svc->arrays->root_push();
  svc->arrays->array_new(TV_INT32, 1, &shape, r2);
  a = *(tv_ref*)TV_ADDRESS(svc, r);
  d = (int32_t*)TV_DATA(svc, a, 1);
  int32_t sum = d[0] + d[1] + d[2];
  svc->arrays->root_pop(r2);
  svc->arrays->root_pop(r);
  return sum;
}

/* Roots left behind, and roots given back out of order. */
int32_t keep_roots(int32_t n) {
  uint64_t shape = 1000;
  for (int32_t i = 0; i < n; ++i) svc->arrays->array_new(TV_INT32, 1, &shape, svc->arrays->root_push());
  return n;
}
int32_t bad_pop(void) {
  tv_root a = svc->arrays->root_push();
  svc->arrays->root_push();
  svc->arrays->root_pop(a);
  return 0;
}

/* ⎕IO×100 + ⎕PP. */
int32_t io_pp(void) {
  int32_t io = -1, pp = -1;
  svc->environment->io_pp(&io, &pp);
  return io * 100 + pp;
}

/* The length of a setting, or of the default when it has none. */
int32_t setting(void) {
  static const uint16_t name[] = {'N', 'o', 'S', 'u', 'c', 'h', 'S', 'e', 't', 't', 'i', 'n', 'g', 0};
  static const uint16_t def[] = {'a', 'b', 'c', 'd', 0};
  uint16_t buffer[16];
  return (int32_t)svc->config->config_string(name, def, buffer, 16);
}

/* A service called from a thread of the library's own does nothing. */
static void* version_thread(void* arg) {
  tv_version* v = arg;
  svc->config->version(v);
  return NULL;
}
int32_t version_from_thread(void) {
  tv_version v;
  memset(&v, 0, sizeof v);
  v.size = 28;
  pthread_t t;
  if (pthread_create(&t, NULL, version_thread, &v) != 0) return -1;
  pthread_join(t, NULL);
  return v.words[0];
}

/* The debug flags cleared and put back: each call answers the flags it
   replaced. */
int32_t debug_flags(void) {
  uint32_t old = svc->arrays->debug_flags(0);
  uint32_t cleared = svc->arrays->debug_flags(old);
  return cleared == 0 && svc->arrays->debug_flags(old) == old;
}

/* An error with ⎕DMX details. */
int32_t sig_dmx(int32_t en) {
  static const uint16_t vendor[] = {'n', 'a', 's', 'v', 'c', 0};
  static const uint16_t message[] = {'b', 'a', 'd', ' ', 'n', 'e', 'w', 's', 0};
  tv_error_record r = {TV_DMX_VENDOR | TV_DMX_MESSAGE, en, 7, vendor, message, NULL};
  svc->arrays->signal_dmx(&r);
  return -1;
}

/* ---- arrays handed over as PP */

static int32_t* ints(tv_ref a, uint32_t rank) { return (int32_t*)TV_DATA(svc, a, rank); }

/* Calls f with 1 2 ... n and sums the answer weighted by position
   (1×a[0] + 2×a[1] + ...), so that the order shows. */
typedef void (*array_cb)(tv_ref* in, tv_ref* out);
int32_t sum_back(int32_t n, array_cb f) {
  tv_root in = svc->arrays->root_push();
  tv_root out = svc->arrays->root_push();
  uint64_t shape = (uint64_t)n;
  tv_ref a = svc->arrays->array_new(TV_INT32, 1, &shape, in);
  for (int32_t i = 0; i < n; ++i) ints(a, 1)[i] = i + 1;
  f((tv_ref*)TV_ADDRESS(svc, in), (tv_ref*)TV_ADDRESS(svc, out));
  /* The result may be of any integer type: read it as int32. */
  tv_accessor acc;
  svc->arrays->accessor_open(&acc, out, TV_INT32);
  int32_t sum = 0;
  for (uint64_t i = 0; i < acc.count; ++i) sum += (int32_t)(i + 1) * ints(acc.array, acc.rank)[i];
  svc->arrays->root_pop(out);
  svc->arrays->root_pop(in);
  return sum;
}

/* A primitive on a PP argument into a PP result: its error number with
   the guard. Under migration level `level` for the tokens that have one. */
int32_t prim(int32_t token, int32_t level, int32_t guard, tv_ref* right, tv_ref* result) {
  return svc->environment->primitive(token, level, NULL, right, NULL, result, guard);
}
int32_t prim2(int32_t token, tv_ref* left, tv_ref* right, tv_ref* axis, tv_ref* result) {
  return svc->environment->primitive(token, -1, left, right, axis, result, 1);
}

/* The array made a copy of its own and its first item set to x: the
   caller's variable keeps its value. */
int32_t poke(int32_t x, tv_ref* a) {
  tv_accessor acc;
  tv_root r = TV_ROOT_OF(svc, a);
  svc->arrays->accessor_open(&acc, r, TV_INT32);
  tv_ref own = svc->arrays->unshare(r);
  ints(own, acc.rank)[0] = x;
  return 0;
}

/* A vector 1..n shortened to m items; a matrix n×2 shortened to m rows. */
int32_t shrunk(int32_t n, int32_t m, tv_ref* v, tv_ref* mat) {
  tv_accessor acc = {TV_INT32, 1, 0, {(uint64_t)n}, 0};
  svc->arrays->accessor_result(&acc, TV_ROOT_OF(svc, v));
  for (int32_t i = 0; i < n; ++i) ints(acc.array, 1)[i] = i + 1;
  svc->arrays->vector_shrink(acc.array, (uint64_t)m);
  tv_accessor am = {TV_INT32, 2, 0, {(uint64_t)n, 2}, 0};
  svc->arrays->accessor_result(&am, TV_ROOT_OF(svc, mat));
  for (int32_t i = 0; i < 2 * n; ++i) ints(am.array, 2)[i] = i;
  svc->arrays->matrix_shrink(am.array, (uint64_t)m);
  return (int32_t)am.count;
}

/* A nested vector of the scalars 1..n, made simple. */
int32_t simple(int32_t n, tv_ref* out) {
  tv_root r = TV_ROOT_OF(svc, out), old = svc->arrays->root_push();
  uint64_t shape = (uint64_t)n;
  svc->arrays->array_new(TV_NESTED, 1, &shape, r);
  for (int32_t i = 0; i < n; ++i) {
    tv_ref s = svc->arrays->int_scalar(i + 1);
    /* The scalar's allocation may have moved the array. */
    tv_ref* item = (tv_ref*)TV_DATA(svc, *(tv_ref*)TV_ADDRESS(svc, r), 1) + i;
    /* The item's reference passes to the array; the one it held goes
       through a root. */
    *(tv_ref*)TV_ADDRESS(svc, old) = *item;
    *item = s;
    svc->arrays->release(old);
  }
  svc->arrays->root_pop(old);
  svc->arrays->simplify(r);
  return svc->arrays->ws_check(0);
}

/* Shared constants: null for 0 and 15, a reference for 1 to 14. */
int32_t constants(void) {
  int32_t ok = svc->arrays->shared_constant(0) == 0 && svc->arrays->shared_constant(15) == 0;
  tv_root r = svc->arrays->root_push();
  for (int k = 1; k <= 14; ++k) {
    tv_ref c = svc->arrays->shared_constant(k);
    ok = ok && c != 0;
    /* The root takes the reference and lets it go. */
    *(tv_ref*)TV_ADDRESS(svc, r) = c;
    svc->arrays->release(r);
  }
  svc->arrays->root_pop(r);
  return ok;
}

/* ---- decimals */

/* The decimal of n formatted into a buffer of size bytes. */
int32_t dec_text(int32_t n, int32_t size, char* out) {
  unsigned char d[16];
  svc->decimals->dec_from_int(d, n);
  svc->decimals->dec_format(d, out, (uint64_t)size);
  return svc->decimals->dec_to_int(d);
}
/* Text parsed: truncated to an integer, and whether it is a NaN. */
int32_t dec_read(const char* text, int32_t* nan) {
  unsigned char d[16];
  svc->decimals->dec_parse(d, text);
  *nan = svc->decimals->dec_is_nan(d);
  return svc->decimals->dec_to_int(d);
}

/* ---- ⎕AV */

/* Positions to characters and back; the count translated back. */
int32_t av_round(int32_t n, const uint8_t* pos, uint16_t* chars) {
  svc->environment->av_to_unicode(chars, pos, (uint64_t)n);
  return (int32_t)svc->environment->unicode_to_av((uint8_t*)pos, chars, (uint64_t)n);
}
int32_t to_av(int32_t n, const uint16_t* chars, uint8_t* pos) {
  return (int32_t)svc->environment->unicode_to_av(pos, chars, (uint64_t)n);
}

/* The array callback given an address that is no root's word. */
int32_t bad_root(array_cb f) {
  tv_ref not_a_root = 0;
  f(&not_a_root, NULL);
  return 0;
}

/* A new array of n elements left as the interpreter made it. */
int32_t fresh(int32_t type, int32_t n, tv_ref* out) {
  uint64_t shape = (uint64_t)n;
  svc->arrays->array_new((uint32_t)type, 1, &shape, TV_ROOT_OF(svc, out));
  return 0;
}

/* A root of this call given back by a call made inside it (through a
   callback): refused, the root stays this call's. */
static tv_root outer_root;
typedef int64_t (*word_cb)(int64_t);
int32_t outer_pop(word_cb f) {
  outer_root = svc->arrays->root_push();
  int32_t r = (int32_t)f(0);
  svc->arrays->root_pop(outer_root);
  return r;
}
int32_t pop_outer(void) {
  svc->arrays->root_pop(outer_root);
  return 0;
}
