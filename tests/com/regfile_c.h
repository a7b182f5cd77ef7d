/* The registry file as the C clients of the tests read it
 * ($XDG_CONFIG_HOME/tarvok/com/registry, a KEY=value line each): a key's
 * value, the number of keys under a prefix, and a GUID's text. */
#ifndef TESTS_REGFILE_C_H
#define TESTS_REGFILE_C_H

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "com_c.h"

static FILE* reg_open(void) {
  char path[PATH_MAX];
  const char* home = getenv("XDG_CONFIG_HOME");
  if (!home) return NULL;
  snprintf(path, sizeof path, "%s/tarvok/com/registry", home);
  return fopen(path, "r");
}

/* The value of a key ("" when the file has none). */
static const char* reg_get(const char* key) {
  static char value[PATH_MAX + 64];
  char line[PATH_MAX + 256];
  value[0] = 0;
  FILE* f = reg_open();
  if (!f) return value;
  size_t k = strlen(key);
  while (fgets(line, sizeof line, f)) {
    if (strncasecmp(line, key, k) != 0 || line[k] != '=') continue;
    snprintf(value, sizeof value, "%s", line + k + 1);
    value[strcspn(value, "\n")] = 0;
    break;
  }
  fclose(f);
  return value;
}

/* The number of keys under a prefix. */
static int reg_lines(const char* prefix) {
  char line[PATH_MAX + 256];
  FILE* f = reg_open();
  if (!f) return 0;
  int n = 0;
  while (fgets(line, sizeof line, f)) n += strncasecmp(line, prefix, strlen(prefix)) == 0;
  fclose(f);
  return n;
}

static int parse_guid(const char* t, GUID* g) {
  unsigned d1, d2, d3, b[8];
  if (sscanf(t, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
             &b[6], &b[7]) != 11)
    return 0;
  g->d1 = d1;
  g->d2 = (uint16_t)d2;
  g->d3 = (uint16_t)d3;
  for (int i = 0; i < 8; ++i) g->d4[i] = (uint8_t)b[i];
  return 1;
}

#endif
