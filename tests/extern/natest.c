/* Entry points the ⎕NA tests call: each one does one thing a test can see. */
#include <errno.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

int32_t id(int32_t x) { return x; }
int32_t add1(int32_t x) { return (int32_t)((uint32_t)x + 1u); } /* wraps at the top */
int64_t id8(int64_t x) { return x; }
uint64_t idu8(uint64_t x) { return x; }
int8_t id1(int8_t x) { return x; }
uint32_t idu4(uint32_t x) { return x; }
double idf(double x) { return x; }
int32_t sum3(int32_t a, int32_t b, int32_t c) { return a + b + c; }
float halff(float x) { return x / 2; }
double nanv(void) { return NAN; }
double _Complex cplx(void) { return 1.0; }
void nothing(void) {}

/* Output and input-output arrays of three elements. */
void fill3(int32_t* p) {
  for (int i = 0; i < 3; ++i) p[i] = i;
}
void dbl3(int32_t* p) {
  for (int i = 0; i < 3; ++i) p[i] *= 2;
}
void one(int32_t* p) { *p = 42; }

/* 1 when the text is exactly a, b, c and a zero byte. */
int32_t is_abc(const char* s) { return s[0] == 'a' && s[1] == 'b' && s[2] == 'c' && s[3] == 0; }
int32_t length(const char* s) { return (int32_t)strlen(s); }

/* A count-prefixed output: the count, then that many elements. */
void counted(int32_t* p) {
  int32_t n = p[0];
  for (int32_t i = 1; i <= n; ++i) p[i] = 10 * i;
}
void miscount(int32_t* p) { p[0] = 99; }
void negcount(int32_t* p) { p[0] = -1; }

/* Zero-terminated outputs. */
void hello(char* p) { strcpy(p, "hello"); }
void unterminated(char* p) { memset(p, 'x', 4); }
void utf8_out(char* p) { strcpy(p, "\xc3\xa9t\xc3\xa9"); }
void bad_utf8(char* p) {
  p[0] = (char)0xff;
  p[1] = 0;
}
int32_t utf16_len(const uint16_t* p) {
  int32_t n = 0;
  while (p[n]) ++n;
  return n;
}

/* A packed structure through a pointer: I4, then two bytes. */
int32_t packed(const unsigned char* p) {
  int32_t i;
  memcpy(&i, p, 4);
  return i * 65536 + p[4] * 256 + p[5];
}

/* Structures whose C layout has no gaps, by value and through a pointer. */
struct pair8 {
  int8_t x, y;
};
struct rec {
  int32_t a;
  struct pair8 b[2];
};
int32_t rec_size(void) { return (int32_t)sizeof(struct rec); }
int32_t rec_offset(void) { return (int32_t)offsetof(struct rec, b); }
int32_t rec_value(struct rec r) { return r.a * 10000 + r.b[0].x * 1000 + r.b[0].y * 100 + r.b[1].x * 10 + r.b[1].y; }
int32_t rec_pointer(const struct rec* r) { return rec_value(*r); }
struct mixed {
  double d;
  int32_t n, m;
};
int32_t mixed_size(void) { return (int32_t)sizeof(struct mixed); }
double mixed_value(struct mixed s) { return s.d + s.n * 10 + s.m * 100; }
void mixed_out(struct mixed* s) {
  s->d = 0.5;
  s->n = 7;
  s->m = -8;
}

/* errno as the library sees it. */
void set_errno(int32_t e) { errno = e; }
int32_t get_errno(void) { return errno; }
int32_t swap_errno(int32_t e) {
  int32_t old = errno;
  errno = e;
  return old;
}

/* Sums and fills of doubles. The sum keeps four partial sums, so that it
   runs at the speed of reading the doubles rather than of one chain of
   additions. */
double sumd(const double* p, int32_t n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += p[i];
    s1 += p[i + 1];
    s2 += p[i + 2];
    s3 += p[i + 3];
  }
  for (; i < n; ++i) s0 += p[i];
  return (s0 + s1) + (s2 + s3);
}
void filld(double* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i) p[i] = i;
}

/* Two callers meet: each gets 1 when both were inside at once (the first
   waits up to ten seconds for the second), else 0. Asynchronous calls from
   two APL threads meet; calls made one after the other cannot. */
#include <pthread.h>
#include <time.h>
static pthread_mutex_t meet_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t meet_cond = PTHREAD_COND_INITIALIZER;
static int meet_inside = 0, meet_round = 0;
int32_t rendezvous(void) {
  pthread_mutex_lock(&meet_lock);
  int round = meet_round, met = 1;
  if (++meet_inside == 2) {
    meet_inside = 0;
    ++meet_round;
    pthread_cond_broadcast(&meet_cond);
  } else {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 10;
    while (round == meet_round)
      if (pthread_cond_timedwait(&meet_cond, &meet_lock, &until) == ETIMEDOUT) {
        if (round == meet_round) {
          --meet_inside;
          met = 0;
        }
        break;
      }
  }
  pthread_mutex_unlock(&meet_lock);
  return met;
}

/* A and Z blocks: an 8-byte word holding the address of the records that
   follow it; a Z block has its length (after the first word) and its
   architecture byte as two big-endian words before the records. */
static uint32_t be32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
/* 1 when the first word addresses the records right after it. */
int32_t a_ok(uint8_t* a) { return *(uint8_t**)a == a + 8; }
/* 1 when a Z block's first word and architecture are as the interpreter writes them. */
int32_t z_ok(uint8_t* z) { return *(uint8_t**)z == z + 8 && be32(z + 12) == 0x94 && be32(z + 8) >= 8; }
/* The records of in copied into out (out keeps its own header; the caller
   makes out at least as large). */
void z_echo(uint8_t* in, uint8_t* out) {
  uint32_t n = be32(in + 8), room = be32(out + 8);
  memcpy(out + 16, in + 16, (n < room ? n : room) - 8);
}
void a_keep(uint8_t* a) { (void)a; }
/* Damaged blocks: the first record's length, the Z length, the first word. */
void a_smash(uint8_t* a) { memset(a + 8, 0x7F, 4); }
void z_too_long(uint8_t* z) { z[8] = 0x7F; }
static uint32_t elsewhere[4];
void a_replace(uint8_t* a) { *(uint32_t**)a = elsewhere; }

/* Z records the library makes: a copy of a Z block's length, architecture
   and records, given back through FreeUsedTarvokResult, which counts. */
#include <stdlib.h>
static int32_t frees;
static uint8_t bad_z[16] = {0, 0, 0, 16, 0, 0, 0, 0x94, 0x7F, 0x7F, 0x7F, 0x7F, 0, 0, 0, 0};
void FreeUsedTarvokResult(void* p) {
  ++frees;
  if (p != elsewhere && p != bad_z) free(p);
}
int32_t z_frees(void) { return frees; }
uint8_t* z_copy(uint8_t* z) {
  uint32_t n = be32(z + 8);
  uint8_t* c = malloc(n);
  memcpy(c, z + 8, n);
  return c;
}
void z_swap(uint8_t* z) { *(uint8_t**)z = z_copy(z); }
void z_swap_bad(uint8_t* z) { *(uint8_t**)z = bad_z; }

/* Calls counted: tally gives its argument plus one and counts the call,
   tallied how many calls tally has had since the last tallied. */
static int32_t tallies;
int32_t tally(int32_t x) {
  ++tallies;
  return x + 1;
}
int32_t tallied(void) {
  int32_t n = tallies;
  tallies = 0;
  return n;
}

/* Integer arguments of every width in one call, and a result of each class:
   a wrong extension of any argument changes the sum. */
double mix6(int8_t a, uint8_t b, int16_t c, uint16_t d, uint32_t e, int64_t f) {
  return (double)a - 2.0 * b + 3.0 * c - 5.0 * d + 7.0 * e - 11.0 * (double)f;
}
int32_t alt7(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g) {
  return a - b + c - d + e - f + g;
}
int16_t id2(int16_t x) { return x; }
uint16_t idu2(uint16_t x) { return x; }
uint8_t idu1(uint8_t x) { return x; }
uintptr_t idp(uintptr_t x) { return x; }
float halfi(int32_t x) { return (float)x / 2; }
