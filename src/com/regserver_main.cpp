// tarvok-regserver: registers a bound in-process server or control file as
// the file registers itself, in a process of its own: loads FILE and calls
// its TarvokRegisterServer(0) (1 with -u: unregisters). The file starts an
// interpreter inside this process to do it; the interpreter that bound the
// file runs this program and waits for it, so no second interpreter starts
// inside its own process.
//   tarvok-regserver [-u] FILE
// Exit code: 0 done, 1 the entry failed, 2 FILE could not be loaded, 3 it
// has no TarvokRegisterServer, 64 a wrong command line.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>

int main(int argc, char** argv) {
  int unregister = 0, at = 1;
  if (argc > 1 && strcmp(argv[1], "-u") == 0) unregister = 1, at = 2;
  if (argc != at + 1) {
    fprintf(stderr, "usage: tarvok-regserver [-u] FILE\n");
    return 64;
  }
  void* lib = dlopen(argv[at], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "tarvok-regserver: %s\n", dlerror());
    return 2;
  }
  auto entry = reinterpret_cast<int32_t (*)(int)>(dlsym(lib, "TarvokRegisterServer"));
  if (!entry) {
    fprintf(stderr, "tarvok-regserver: %s has no TarvokRegisterServer\n", argv[at]);
    return 3;
  }
  const int32_t r = entry(unregister);
  fflush(stdout);
  fflush(stderr);
  // The interpreter the file started lives until the process ends: it is
  // let go with the process, not taken down.
  _exit(r == 0 ? 0 : 1);
}
