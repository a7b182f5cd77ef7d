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

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "Tarvok APL could not initialise because %s.\n", why.c_str());
  std::exit(1);
}

// The folder stored as resource BR_ENGINE_FOLDER, "" when there is none.
std::string stored_folder(int fd) {
  off_t size = lseek(fd, 0, SEEK_END);
  uint8_t t[tv::kBoundTrailer];
  if (size < static_cast<off_t>(sizeof t) || pread(fd, t, sizeof t, size - static_cast<off_t>(sizeof t)) != sizeof t ||
      std::memcmp(t + 24, tv::kBoundMagic, 8) != 0)
    return "";
  uint64_t program, dir;
  uint32_t count;
  std::memcpy(&program, t, 8);
  std::memcpy(&dir, t + 8, 8);
  std::memcpy(&count, t + 16, 4);
  uint64_t end = static_cast<uint64_t>(size) - sizeof t;
  if (count > 4096 || program > dir || dir > end || end - dir != uint64_t{count} * tv::kBoundEntry) return "";
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t e[tv::kBoundEntry];
    if (pread(fd, e, sizeof e, static_cast<off_t>(dir + uint64_t{i} * sizeof e)) != sizeof e) return "";
    uint32_t type;
    uint64_t at, n;
    std::memcpy(&type, e, 4);
    std::memcpy(&at, e + 8, 8);
    std::memcpy(&n, e + 16, 8);
    if (type != tv::BR_ENGINE_FOLDER || at > dir - program || n > dir - program - at || n > PATH_MAX) continue;
    std::string f(n, '\0');
    if (pread(fd, f.data(), n, static_cast<off_t>(program + at)) != static_cast<ssize_t>(n)) return "";
    return f;
  }
  return "";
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
    folder = stored_folder(fd);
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
