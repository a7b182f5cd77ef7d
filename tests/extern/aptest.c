/* An auxiliary processor for the tests, built on libtarvokap.
 *   aptest [ARGS...]       echo (right → right), args (niladic: its
 *                          arguments), both (optional left: the left one
 *                          when given), none (no result), die (ends at once,
 *                          answering nothing), hang (never answers)
 *   aptest --wide          two functions named in 2-byte characters
 *   aptest --badflags      a function with a left argument and no right one
 *   aptest --badlist       a list that claims 100000 functions
 *   aptest --silent        never announces anything
 */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tarvokap.h"

static int g_argc;
static char** g_argv;

static void serve(int number, const tvap_value* left, const tvap_value* right, tvap_result* out) {
  switch (number) {
    case 0: tvap_return_value(out, right); break;
    case 1: tvap_return_strings(out, (const char* const*)(g_argv + 1), (size_t)(g_argc - 1)); break;
    case 2: tvap_return_value(out, left->words ? left : right); break;
    case 3: break;
    case 4: _exit(0);
    case 5: for (;;) pause();
    case 6: tvap_return_chars(out, "hi", 2); break;
  }
}

static void wide_serve(int number, const tvap_value* left, const tvap_value* right, tvap_result* out) {
  (void)left;
  (void)right;
  tvap_return_chars(out, number ? "b" : "a", 1);
}

int main(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  if (tvap_connect() != 0) return 2;
  const char* mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "--silent") == 0) {
    for (;;) pause();
  }
  if (strcmp(mode, "--wide") == 0) {
    static const uint16_t a[] = {0x2206, 'a', 0}, b[] = {0x2206, 'b', 0};
    const uint16_t* names[] = {a, b};
    const int flags[] = {TVAP_RESULT, TVAP_RESULT};
    if (tvap_announce_wide(2, names, flags)) return 3;
    return tvap_serve(wide_serve) ? 4 : 0;
  }
  if (strcmp(mode, "--badflags") == 0) {
    const char* names[] = {"bad"};
    const int flags[] = {TVAP_LEFT | TVAP_RESULT};
    if (tvap_announce(1, names, flags)) return 3;
    return tvap_serve(serve) ? 4 : 0;
  }
  if (strcmp(mode, "--badlist") == 0) {
    const char* names[] = {"one"};
    const int flags[] = {TVAP_RESULT};
    /* Announce one function, but claim many. */
    int32_t many = 100000;
    if (write(3, &many, 4) != 4) return 3;
    (void)names;
    (void)flags;
    return tvap_serve(serve) ? 4 : 0;
  }
  const char* names[] = {"echo", "args", "both", "none", "die", "hang", "greet"};
  const int flags[] = {TVAP_RIGHT | TVAP_RESULT, TVAP_RESULT,
                       TVAP_RIGHT | TVAP_LEFT | TVAP_LEFT_OPTIONAL | TVAP_RESULT,
                       TVAP_RIGHT, TVAP_RIGHT | TVAP_RESULT, TVAP_RIGHT | TVAP_RESULT, TVAP_RESULT};
  if (tvap_announce(7, names, flags)) return 3;
  return tvap_serve(serve) ? 4 : 0;
}
