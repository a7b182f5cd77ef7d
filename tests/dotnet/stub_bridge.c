/* A bridge library that is no bridge: it answers its version (STUB_VERSION)
   and makes no context, for the load and version checks. */
#include <stddef.h>

int TarvokBridgeVersion(void) { return STUB_VERSION; }
void* InitBridge(void* st, const void* name, void* word) {
  (void)st;
  (void)name;
  (void)word;
  return NULL;
}
