// tarvok-bound: the launcher a NativeExe bound file is a copy of. It finds
// the interpreter (the folder TARVOK names, else the one stored in its own
// resources at bind time) and runs it with TARVOK_BOUND_FILE naming this
// file, whose resources the interpreter then reads as its own. The
// launcher checks only what it reads; the interpreter checks everything.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "persist/bound.h"
#include "persist/bound_folder.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "Tarvok APL could not initialise because %s.\n", why.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) fail("the bound file could not be found");
  self[n] = 0;
  std::string folder;
  if (const char* t = std::getenv("TARVOK"); t && *t) {
    folder = t;
  } else {
    int fd = open(self, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("the bound file could not be read");
    folder = tv::bound_stored_folder(fd);
    close(fd);
  }
  if (folder.empty()) fail("the interpreter's folder is not known (set TARVOK)");
  std::string interpreter = folder + "/tarvok";
  if (setenv("TARVOK_BOUND_FILE", self, 1) != 0) fail("the environment could not be set");
  std::vector<char*> args{const_cast<char*>(interpreter.c_str())};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(interpreter.c_str(), args.data());
  fail("the interpreter " + interpreter + " could not be started");
}
