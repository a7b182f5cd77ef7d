// Shared libraries through the dynamic loader.
#include "platform/dynlib.h"
#include "platform/sys.h"

#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cstring>

namespace tv::platform {

namespace {

// The system error a loader's text stands for: the text of one it names,
// else ENOEXEC where the file is there but is no library it can load.
int cause_of(const std::string& text) {
  static const int kNamed[] = {ENOENT, EISDIR, EACCES, EIO, ENOTDIR, ELOOP, ENAMETOOLONG, ENOMEM, EMFILE, ENFILE,
                               EPERM, ENOEXEC};
  for (int e : kNamed)
    if (text.find(std::strerror(e)) != std::string::npos) return e;
  static const char* const kNotLibrary[] = {"ELF", "file too short", "not a dynamic", "undefined symbol"};
  for (const char* t : kNotLibrary)
    if (text.find(t) != std::string::npos) return ENOEXEC;
  return ENOENT;
}

}  // namespace

void* dl_open(const char* file, std::string* error, int* cause) {
  dlerror();  // a stale text must not be taken for this call's
  void* h = sys().dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    std::string text = e ? e : "cannot open shared object file";
    if (cause) *cause = cause_of(text);
    if (error) *error = std::move(text);
  }
  return h;
}

void* dl_symbol(void* handle, const char* name) {
  dlerror();
  return sys().dlsym(handle, name);
}

void dl_close(void* handle) {
  if (handle) sys().dlclose(handle);
}

bool dl_is_loaded(const char* file) {
  void* h = sys().dlopen(file, RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  sys().dlclose(h);
  return true;
}

std::string dl_file_of(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

std::string dl_library_of(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map || !map->l_name) return {};
  // The program's own entry has no name (dladdr would give argv[0] for it,
  // which whoever started the program chose).
  if (map->l_name[0] != '/') return {};
  return map->l_name;
}

}  // namespace tv::platform
