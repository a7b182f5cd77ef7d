/* The processor side of an auxiliary processor: a program the interpreter
 * starts (⎕CMD with the program's name on the left) and talks to over the
 * stream socket it inherits. The program announces its functions once, then
 * serves calls until the interpreter closes the channel.
 *
 * Values travel in the interpreter's serialised form: one record per array
 * in pre-order, each its length word, its type word, its shape and (for a
 * simple array) its data; the items of a nested array follow its record. A
 * single word 0 is no value. All words are in this machine's byte order.
 */
#ifndef TARVOKAP_H
#define TARVOKAP_H
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Syntax flags of a function. */
enum {
  TVAP_RIGHT = 4,         /* takes a right argument */
  TVAP_LEFT = 8,          /* takes a left argument (with TVAP_RIGHT) */
  TVAP_LEFT_OPTIONAL = 16,/* the left argument may be omitted (with TVAP_LEFT) */
  TVAP_RESULT = 32,       /* returns a result */
  TVAP_SHY = 64           /* the result is shy (with TVAP_RESULT) */
};

typedef struct {
  const uint32_t* words; /* the value's records; NULL for no value */
  size_t n;              /* words */
} tvap_value;

typedef struct tvap_result tvap_result;

/* Called for each call: the function's number (its place in the announced
 * list), its arguments (words NULL when not given) and the result to fill
 * (no value unless one of the tvap_return_* functions is called). */
typedef void (*tvap_fn)(int number, const tvap_value* left, const tvap_value* right, tvap_result* out);

/* Finds the channel the interpreter handed over. 0, or -1 when the program
 * was not started as an auxiliary processor. */
int tvap_connect(void);
/* Announces count functions named in 1-byte characters, or (wide) in
 * 2-byte characters given as 0-terminated uint16_t strings. 0 or -1. */
int tvap_announce(int count, const char* const names[], const int flags[]);
int tvap_announce_wide(int count, const uint16_t* const names[], const int flags[]);
/* Serves calls until the interpreter closes the channel (0) or the channel
 * fails (-1). */
int tvap_serve(tvap_fn fn);

/* Results. */
void tvap_return_value(tvap_result* out, const tvap_value* v);
void tvap_return_chars(tvap_result* out, const char* s, size_t n);
void tvap_return_strings(tvap_result* out, const char* const s[], size_t count);

#ifdef __cplusplus
}
#endif
#endif
