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

/* An entry this build does not provide. */
int32_t unprovided(void) {
  svc->arrays->debug_flags(0);
  return 0;
}

/* An error with ⎕DMX details. */
int32_t sig_dmx(int32_t en) {
  static const uint16_t vendor[] = {'n', 'a', 's', 'v', 'c', 0};
  static const uint16_t message[] = {'b', 'a', 'd', ' ', 'n', 'e', 'w', 's', 0};
  tv_error_record r = {TV_DMX_VENDOR | TV_DMX_MESSAGE, en, 7, vendor, message, NULL};
  svc->arrays->signal_dmx(&r);
  return -1;
}
