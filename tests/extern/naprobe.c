/* Whether a library is loaded in the process now, without loading it. */
#include <dlfcn.h>
#include <stdint.h>

int32_t is_loaded(const char* name) {
  void* h = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (!h) return 0;
  dlclose(h);
  return 1;
}
