/* The processor side of an auxiliary processor (see tarvokap.h). */
#include "tarvokap.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* The value is read by tvap_connect as two hexadecimal numbers, of which the second is the
   descriptor of the inherited socket. */
#define ENV_NAME "Tarvok_task_swap_env"
/* Array records: type word = element type << 8 | rank << 4 | kind. */
#define TW_CHAR8_VECTOR (0u << 8 | 1u << 4 | 15u)
/* Gives 0x617. read_value takes the type word apart the same way: the low four bits (7) mark a
   nested record, the next four are the rank. */
#define TW_NESTED_VECTOR (6u << 8 | 1u << 4 | 7u)

/* A growing buffer of words: n in use, cap allocated. All zero is a valid empty one, and whoever
   declares it frees words. */
struct tvap_result {
  uint32_t* words;
  size_t n, cap;
};

static int g_fd = -1;

/* Appends n words, doubling from 64: with 60 held, 10 more take cap to 128. Growth may move words,
   so keep indexes into it, not pointers. When it fails, the old words stay valid and owned by r. */
static int put_words(struct tvap_result* r, const uint32_t* w, size_t n) {
  if (r->n + n > r->cap) {
    size_t cap = r->cap ? r->cap : 64;
    while (cap < r->n + n) cap *= 2;
    uint32_t* p = realloc(r->words, cap * sizeof *p);
    if (!p) return -1;
    r->words = p;
    r->cap = cap;
  }
  memcpy(r->words + r->n, w, n * sizeof *w);
  r->n += n;
  return 0;
}

static int send_all(const void* buf, size_t n) {
  const char* p = buf;
  while (n) {
    /* A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
       into an error return instead of a SIGPIPE that would end the program. */
    ssize_t k = send(g_fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return -1;
    p += k;
    n -= (size_t)k;
  }
  return 0;
}

/* 1: all n bytes read; 0: the end came first; -1: failure. */
static int recv_all(void* buf, size_t n) {
  char* p = buf;
  while (n) {
    ssize_t k = recv(g_fd, p, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return -1;
    if (k == 0) return 0;
    p += k;
    n -= (size_t)k;
  }
  return 1;
}

int tvap_connect(void) {
  const char* v = getenv(ENV_NAME);
  unsigned pid = 0, fd = 0;
  if (!v || sscanf(v, "%08x %08x", &pid, &fd) != 2) return -1;
  g_fd = (int)fd;
  return 0;
}

/* The wide form is told apart by two words of -1 before the count. Each name then goes as its
   length in characters, its bytes unpadded, its flags and its number: a narrow "Add" takes 4 + 3 +
   8 = 15 bytes. */
static int announce(int count, const void* const names[], const int flags[], int wide) {
  struct tvap_result r = {0};
  int32_t head[3] = {-1, -1, count};
  int ok = wide ? put_words(&r, (const uint32_t*)head, 3) : put_words(&r, (const uint32_t*)&head[2], 1);
  for (int i = 0; ok == 0 && i < count; ++i) {
    size_t len = 0;
    if (wide)
      while (((const uint16_t*)names[i])[len]) ++len;
    else
      len = strlen(names[i]);
    size_t bytes = len * (wide ? 2 : 1);
    int32_t l = (int32_t)len;
    ok = put_words(&r, (const uint32_t*)&l, 1);
    /* The name's bytes, then the flags and the number (words of bytes). */
    uint8_t* tmp = malloc(bytes + 8);
    if (!tmp) ok = -1;
    if (ok == 0) {
      memcpy(tmp, names[i], bytes);
      int32_t tail[2] = {flags[i], i};
      memcpy(tmp + bytes, tail, 8);
      ok = send_all(r.words, r.n * 4);
      /* The head leaves with the first name's length; emptying the buffer keeps it from being sent
         again. */
      r.n = 0;
      if (ok == 0) ok = send_all(tmp, bytes + 8);
    }
    free(tmp);
  }
  /* Words are left here only when count is 0: the head then goes alone. */
  if (ok == 0 && r.n) ok = send_all(r.words, r.n * 4);
  free(r.words);
  return ok;
}

int tvap_announce(int count, const char* const names[], const int flags[]) {
  return announce(count, (const void* const*)names, flags, 0);
}

int tvap_announce_wide(int count, const uint16_t* const names[], const int flags[]) {
  return announce(count, (const void* const*)names, flags, 1);
}

/* Reads one value's records: the record's length word tells how many words
 * follow, and a nested record's items follow it. */
static int read_value(struct tvap_result* v) {
  /* Records still to come. A nested vector of two simple items takes it from 1 to 0, up to 2, then
     down to 0. */
  uint64_t owed = 1;
  int first = 1;
  while (owed) {
    --owed;
    uint32_t len;
    int k = recv_all(&len, 4);
    if (k <= 0) return k;
    if (put_words(v, &len, 1)) return -1;
    /* Only the first word may stand for no value; inside a nested array it is a failure. */
    if ((int32_t)len <= 0) {
      if (!first) return -1;
      return 1;
    }
    first = 0;
    uint32_t t;
    if (recv_all(&t, 4) <= 0 || put_words(v, &t, 1)) return -1;
    uint32_t rank = (t >> 4) & 0xF;
    if (len < 3 + rank || len > (1u << 28)) return -1;
    /* A simple array's shape and data; a nested one's shape alone. */
    int nested = (t & 0xF) == 7;
    /* The length word is two more than the words after it in a simple record: five characters have
       length 6, leaving 6 - 3 = 3 words here, one of shape and two of data. */
    size_t rest = nested ? rank : len - 3;
    size_t at = v->n;
    uint32_t zero = 0;
    for (size_t i = 0; i < rest; ++i)
      if (put_words(v, &zero, 1)) return -1;
    /* The zeros above made the room, so at is applied only now that the buffer has stopped moving. */
    if (rest && recv_all(v->words + at, rest * 4) <= 0) return -1;
    if (nested) {
      uint64_t items = 1;
      for (uint32_t i = 0; i < rank; ++i) items *= v->words[at + i];
      if (items > (1u << 28)) return -1;
      /* An empty nested array is still followed by one record, as tvap_return_strings writes it. */
      owed += items ? items : 1;
    }
  }
  return 1;
}

int tvap_serve(tvap_fn fn) {
  for (;;) {
    int32_t number;
    int k = recv_all(&number, 4);
    /* An end before a call's number is the normal close and gives 0. */
    if (k <= 0) return k;
    struct tvap_result args[2] = {{0}, {0}};
    struct tvap_result out = {0};
    tvap_value a[2];
    for (int i = 0; i < 2; ++i) {
      k = read_value(&args[i]);
      if (k <= 0) {
        free(args[0].words);
        free(args[1].words);
        return k < 0 ? -1 : 0;
      }
      a[i].words = args[i].n == 1 && args[i].words[0] == 0 ? NULL : args[i].words;
      a[i].n = args[i].n;
    }
    /* The arguments' words are freed after the reply, so fn must copy what it wants to keep. */
    fn(number, &a[0], &a[1], &out);
    /* The interpreter is owed a reply even when fn set no result: a single 0 word. */
    if (out.n == 0) {
      uint32_t none = 0;
      put_words(&out, &none, 1);
    }
    int rc = send_all(out.words, out.n * 4);
    free(args[0].words);
    free(args[1].words);
    free(out.words);
    if (rc) return -1;
  }
}

void tvap_return_value(tvap_result* out, const tvap_value* v) {
  out->n = 0;
  if (v && v->words) put_words(out, v->words, v->n);
}

static void chars_record(tvap_result* out, const char* s, size_t n) {
  /* Five characters fill (5 + 3) / 4 = 2 data words, so the length is 6 and the shape 5. */
  uint32_t head[3] = {(uint32_t)(4 + (n + 3) / 4), TW_CHAR8_VECTOR, (uint32_t)n};
  put_words(out, head, 3);
  size_t words = (n + 3) / 4;
  /* Zeroed, so the last word's spare bytes are defined; at least one word, since calloc of nothing
     may return NULL and look like a failure. */
  uint32_t* data = calloc(words ? words : 1, 4);
  if (!data) return;
  memcpy(data, s, n);
  put_words(out, data, words);
  free(data);
}

void tvap_return_chars(tvap_result* out, const char* s, size_t n) {
  out->n = 0;
  chars_record(out, s, n);
}

void tvap_return_strings(tvap_result* out, const char* const s[], size_t count) {
  out->n = 0;
  uint32_t head[3] = {(uint32_t)(4 + (count ? count : 1)), TW_NESTED_VECTOR, (uint32_t)count};
  put_words(out, head, 3);
  if (count == 0) chars_record(out, "", 0);
  for (size_t i = 0; i < count; ++i) chars_record(out, s[i], strlen(s[i]));
}
