/* A stand-in for libtarvokstub.so whose bound copies refuse to register:
 * TarvokRegisterServer answers E_FAIL and leaves a mark file named by
 * REFUSINGSTUB_MARK (the registration ran in this process). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int32_t TarvokRegisterServer(int unregister) {
  const char* mark = getenv("REFUSINGSTUB_MARK");
  if (mark) {
    FILE* f = fopen(mark, "w");
    if (f) {
      fprintf(f, "asked %d\n", unregister);
      fclose(f);
    }
  }
  return (int32_t)0x80004005u;
}
