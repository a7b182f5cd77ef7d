// libtarvokstub.so: the library a bound in-process server file (Bind of an
// InProcessServer or an ActiveXControl) is a copy of, with the workspace and
// its resources appended (persist/bound.h). At its first call the copy opens
// the interpreter library (libtarvok.so in the folder TARVOK names, else in
// the folder stored at bind time, else beside the copy), hands it the copy's
// own file (Tarvok_LoadBound checks the resources whole and copies the
// workspace in), and from then on answers its clients through it. The stub
// reads only the stored folder, bounded; the interpreter checks the rest.
// Exports: TarvokDllGetClassObject and TarvokDllCanUnloadNow (what every
// component library exports) and TarvokRegisterServer (0 registers the
// file's classes, naming the file as their in-process server; any other
// value unregisters them).
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "com/tarvok_host.h"
#include "persist/bound.h"
#include "persist/bound_folder.h"

namespace {

constexpr int32_t kStubFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kStubNoClass = static_cast<int32_t>(0x80040111u);  // CLASS_E_CLASSNOTAVAILABLE

struct Engine {
  int (*initialize)(void*, const uint16_t*, uint32_t, TarvokExitFn) = nullptr;
  int32_t (*load_bound)(const char*, int) = nullptr;
  int32_t (*class_object)(const TarvokGuid*, const TarvokGuid*, void**) = nullptr;
  int32_t (*register_all)(int, intptr_t) = nullptr;
};
Engine g_engine;
enum { STUB_UNTRIED, STUB_RUNNING, STUB_FAILED } g_stub_state = STUB_UNTRIED;

std::string stub_own_file() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&stub_own_file), &info) || !info.dli_fname) return "";
  char real[PATH_MAX];
  return realpath(info.dli_fname, real) ? std::string(real) : std::string();
}

// The folder stored as resource BR_ENGINE_FOLDER ("" when none): the
// trailer and the one directory entry read with their bounds checked.
std::string stub_stored_folder(const std::string& file) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string found = tv::bound_stored_folder(fd);
  close(fd);
  return found;
}

// The interpreter's end (⎕OFF in a function a client called): the client's
// process goes on; the interpreter answers nothing more.
int stub_heard_end(int code) { return code; }

bool stub_start() {
  if (g_stub_state != STUB_UNTRIED) return g_stub_state == STUB_RUNNING;
  g_stub_state = STUB_FAILED;
  const std::string self = stub_own_file();
  if (self.empty()) return false;
  std::string folders[3];
  if (const char* t = getenv("TARVOK"); t && *t) folders[0] = t;
  folders[1] = stub_stored_folder(self);
  folders[2] = self.substr(0, self.rfind('/'));
  void* lib = nullptr;
  for (const std::string& f : folders) {
    if (f.empty()) continue;
    if ((lib = dlopen((f + "/libtarvok.so").c_str(), RTLD_NOW | RTLD_LOCAL))) break;
  }
  if (!lib) return false;
  *reinterpret_cast<void**>(&g_engine.initialize) = dlsym(lib, "Tarvok_Initialize");
  *reinterpret_cast<void**>(&g_engine.load_bound) = dlsym(lib, "Tarvok_LoadBound");
  *reinterpret_cast<void**>(&g_engine.class_object) = dlsym(lib, "Tarvok_DllGetClassObject");
  *reinterpret_cast<void**>(&g_engine.register_all) = dlsym(lib, "Tarvok_RegisterActiveXControls");
  if (!g_engine.initialize || !g_engine.load_bound || !g_engine.class_object || !g_engine.register_all) return false;
  if (!g_engine.initialize(nullptr, nullptr, 0, stub_heard_end)) return false;
  if (g_engine.load_bound(self.c_str(), 0) != 0) return false;
  g_stub_state = STUB_RUNNING;
  return true;
}

}  // namespace

extern "C" {

TARVOK_API int32_t TarvokDllGetClassObject(const TarvokGuid* clsid, const TarvokGuid* iid, void** out) {
  if (out) *out = nullptr;
  if (!stub_start()) return kStubNoClass;
  return g_engine.class_object(clsid, iid, out);
}

// The interpreter inside cannot be started a second time once it ran: a
// started copy is never to be unloaded (S_FALSE); an untouched one may be (S_OK).
TARVOK_API int32_t TarvokDllCanUnloadNow(void) { return g_stub_state == STUB_UNTRIED ? 0 : 1; }

TARVOK_API int32_t TarvokRegisterServer(int unregister) {
  if (!stub_start()) return kStubFail;
  return g_engine.register_all(unregister ? 0 : 1, 0);
}

}  // extern "C"
