/* A client of a bound in-process server file, as any program that uses a
 * component would be: it finds the class through the registry file
 * ($XDG_CONFIG_HOME/tarvok/com/registry), loads the library the class's
 * InProcServer32 names, and talks to it through its exports alone.
 *   boundclient serve PROGID FILE    the class is FILE's; its object adds
 *                                    and counts; released, nothing is left
 *   boundclient register PROGID FILE the file registers itself again
 *                                    (TarvokRegisterServer 0) into an empty
 *                                    registry, then unregisters (1)
 *   boundclient damaged FILE         a file whose resources were damaged
 *                                    serves nothing and registers nothing
 *   boundclient typelib FILE TLB     the file carries its type library
 *                                    (resource 19), the bytes of TLB
 *   boundclient bitmaps FILE N       the file carries N toolbox bitmaps
 *                                    (resource 20, numbered from 1000, BMP)
 * Each check prints "ok …" or "FAIL …"; the exit code is the failures. */
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "com_c.h"
#include "regfile_c.h"

typedef struct {
  HRESULT (*QueryInterface)(void*, const GUID*, void**);
  uint32_t (*AddRef)(void*);
  uint32_t (*Release)(void*);
  HRESULT (*CreateInstance)(void*, void*, const GUID*, void**);
  HRESULT (*LockServer)(void*, int32_t);
} FactoryTable;
typedef struct {
  HRESULT (*QueryInterface)(void*, const GUID*, void**);
  uint32_t (*AddRef)(void*);
  uint32_t (*Release)(void*);
  HRESULT (*GetTypeInfoCount)(void*, uint32_t*);
  HRESULT (*GetTypeInfo)(void*, uint32_t, uint32_t, void**);
  HRESULT (*GetIDsOfNames)(void*, const GUID*, uint16_t**, uint32_t, uint32_t, int32_t*);
  HRESULT (*Invoke)(void*, int32_t, const GUID*, uint32_t, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                    uint32_t*);
} DispatchTable;

typedef HRESULT (*GetClassObjectFn)(const GUID*, const GUID*, void**);
typedef HRESULT (*CanUnloadFn)(void);
typedef HRESULT (*RegisterFn)(int);

static int g_failures;
static void check(int ok, const char* what) {
  printf("%s %s\n", ok ? "ok" : "FAIL", what);
  fflush(stdout);
  g_failures += !ok;
}

/* The class of the ProgID and the file its InProcServer32 names. */
static int class_of(const char* progid, GUID* clsid, char* server, size_t cap) {
  char key[256];
  snprintf(key, sizeof key, "%s\\CLSID", progid);
  const char* id = reg_get(key);
  if (!parse_guid(id, clsid)) return 0;
  snprintf(key, sizeof key, "CLSID\\%s\\InProcServer32", id);
  snprintf(server, cap, "%s", reg_get(key));
  return server[0] != 0;
}

static HRESULT call(void* d, const char* name, int nargs, const int* values, VARIANT* out) {
  const DispatchTable* t = *(const DispatchTable**)d;
  uint16_t wide[16];
  size_t i = 0;
  for (; name[i] && i < 15; ++i) wide[i] = (uint16_t)name[i];
  wide[i] = 0;
  uint16_t* names[1] = {wide};
  int32_t id = -1;
  HRESULT r = t->GetIDsOfNames(d, &kNull, names, 1, 0, &id);
  if (r) return r;
  VARIANT args[4];
  memset(args, 0, sizeof args);
  for (int k = 0; k < nargs && k < 4; ++k) {
    args[nargs - 1 - k].vt = VT_I4; /* the last argument first */
    args[nargs - 1 - k].u.l = values[k];
  }
  DISPPARAMS p = {args, NULL, (uint32_t)nargs, 0};
  EXCEPINFO ei;
  memset(&ei, 0, sizeof ei);
  memset(out, 0, sizeof *out);
  r = t->Invoke(d, id, &kNull, 0, DISPATCH_METHOD, &p, out, &ei, NULL);
  uint16_t* texts[3] = {ei.source, ei.description, ei.help_file};
  for (int k = 0; k < 3; ++k)
    if (texts[k]) free((char*)texts[k] - 4);
  return r;
}
static double number(const VARIANT* v) { return v->vt == VT_I4 ? v->u.l : v->vt == VT_R8 ? v->u.d : -1; }

static void* open_server(const char* file, GetClassObjectFn* get, CanUnloadFn* can, RegisterFn* reg) {
  void* lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    printf("  (%s)\n", dlerror());
    return NULL;
  }
  *(void**)get = dlsym(lib, "TarvokDllGetClassObject");
  *(void**)can = dlsym(lib, "TarvokDllCanUnloadNow");
  *(void**)reg = dlsym(lib, "TarvokRegisterServer");
  return *get && *can && *reg ? lib : NULL;
}

static int serve(const char* progid, const char* file) {
  GUID clsid;
  char server[PATH_MAX], real[PATH_MAX];
  check(class_of(progid, &clsid, server, sizeof server), "the class is registered with an in-process server");
  check(realpath(file, real) && strcmp(server, real) == 0, "the server is the bound file");
  GetClassObjectFn get;
  CanUnloadFn can;
  RegisterFn reg;
  void* lib = open_server(server, &get, &can, &reg);
  check(lib != NULL, "the bound file loads and exports the server's entries");
  if (!lib) return g_failures;
  check(can() == 0, "untouched, it may be unloaded");
  void* f = NULL;
  GUID other = clsid;
  other.d1 ^= 1;
  check(get(&other, &kFactory, &f) == E_UNEXPECTED && !f, "another class: E_UNEXPECTED, nothing handed out");
  check(get(&clsid, &kFactory, &f) == 0 && f, "the class object");
  if (!f) return g_failures;
  const FactoryTable* ft = *(const FactoryTable**)f;
  void* d = NULL;
  check(ft->CreateInstance(f, NULL, &kDispatch, &d) == 0 && d, "an object made");
  ft->Release(f);
  if (!d) return g_failures;
  VARIANT r;
  int two_three[] = {2, 3}, one[] = {1}, four[] = {4};
  check(call(d, "Add", 2, two_three, &r) == 0 && number(&r) == 5, "Add 2 3 answers 5");
  check(call(d, "Bump", 1, one, &r) == 0 && number(&r) == 1 && call(d, "Bump", 1, four, &r) == 0 && number(&r) == 5,
        "the object keeps its state between calls");
  check(call(d, "Nothing", 1, one, &r) == DISP_E_UNKNOWNNAME, "a name it lacks: DISP_E_UNKNOWNNAME");
  check(can() == 1, "started, it is never unloaded");
  const DispatchTable* dt = *(const DispatchTable**)d;
  check(dt->Release(d) == 0, "released, no reference is left");
  return g_failures;
}

static int register_again(const char* progid, const char* file) {
  GUID clsid;
  char server[PATH_MAX], real[PATH_MAX];
  check(!class_of(progid, &clsid, server, sizeof server), "the registry starts empty");
  GetClassObjectFn get;
  CanUnloadFn can;
  RegisterFn reg;
  if (!realpath(file, real) || !open_server(real, &get, &can, &reg)) {
    check(0, "the bound file loads");
    return g_failures;
  }
  check(reg(0) == 0, "TarvokRegisterServer(0) answers 0");
  check(class_of(progid, &clsid, server, sizeof server) && strcmp(server, real) == 0,
        "the class is registered again, served by the file");
  /* The type library beside the file: the file's name with .tlb. */
  char tlb[PATH_MAX];
  snprintf(tlb, sizeof tlb, "%.*s.tlb", (int)(strrchr(real, '.') - real), real);
  check(access(tlb, F_OK) == 0, "its type library is beside it");
  check(reg(1) == 0 && !class_of(progid, &clsid, server, sizeof server) && reg_lines("CLSID\\") == 0 &&
            reg_lines("TypeLib\\") == 0,
        "unregistered: no class or type library is left");
  check(access(tlb, F_OK) != 0, "nor its type library");
  return g_failures;
}

static int damaged(const char* file) {
  char real[PATH_MAX];
  GetClassObjectFn get;
  CanUnloadFn can;
  RegisterFn reg;
  if (!realpath(file, real) || !open_server(real, &get, &can, &reg)) {
    check(0, "the damaged file loads");
    return g_failures;
  }
  GUID any = {1, 2, 3, {4}};
  void* f = &f;
  check(get(&any, &kFactory, &f) == CLASS_E_CLASSNOTAVAILABLE && !f, "the damaged file serves no class");
  check(reg(0) == E_FAIL, "nor registers one");
  return g_failures;
}

/* The whole of a file, malloc'ed (*n its size), or NULL. */
static unsigned char* read_whole(const char* name, long* n) {
  FILE* f = fopen(name, "rb");
  if (!f) return NULL;
  unsigned char* b = NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (*n = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0 && (b = malloc((size_t)*n + 1)) &&
      fread(b, 1, (size_t)*n, f) != (size_t)*n) {
    free(b);
    b = NULL;
  }
  fclose(f);
  return b;
}
static uint64_t le(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
/* The bound file's resources of a type, from its directory (the trailer
 * says where it starts): calls each(id, bytes, size, ctx). */
static void resources_of(const unsigned char* f, long n, uint32_t type,
                         void (*each)(uint32_t, const unsigned char*, uint64_t, void*), void* ctx) {
  if (!f || n < 32 || memcmp(f + n - 8, "TVKBOUND", 8) != 0) return;
  const unsigned char* trailer = f + n - 32;
  uint64_t program = le(trailer, 8), dir = le(trailer + 8, 8), count = le(trailer + 16, 4);
  for (uint64_t k = 0; k < count && dir + 24 * (k + 1) <= (uint64_t)n - 32; ++k) {
    const unsigned char* e = f + dir + 24 * k;
    uint64_t at = program + le(e + 8, 8), size = le(e + 16, 8);
    if (le(e, 4) == type && at + size <= (uint64_t)n) each((uint32_t)le(e + 4, 4), f + at, size, ctx);
  }
}
typedef struct { const unsigned char* want; long size; int found; } Same;
static void same_bytes(uint32_t id, const unsigned char* b, uint64_t size, void* ctx) {
  Same* s = ctx;
  (void)id;
  if (size == (uint64_t)s->size && memcmp(b, s->want, (size_t)size) == 0) s->found = 1;
}
/* A resource 19 whose bytes are the type library file's. */
static int typelib(const char* file, const char* tlb) {
  long n = 0, m = 0;
  unsigned char* f = read_whole(file, &n);
  unsigned char* t = read_whole(tlb, &m);
  Same s = {t, m, 0};
  if (t) resources_of(f, n, 19, same_bytes, &s);
  check(t != NULL && m > 0, "the type library is beside the file");
  check(s.found, "the file carries the same type library");
  free(f);
  free(t);
  return g_failures;
}
typedef struct { int count, sound; } Bitmaps;
static void bitmap_seen(uint32_t id, const unsigned char* b, uint64_t size, void* ctx) {
  Bitmaps* s = ctx;
  if (id != 1000u + (uint32_t)s->count || size < 2 || b[0] != 'B' || b[1] != 'M') s->sound = 0;
  s->count++;
}
/* Resources 20 numbered 1000, 1001, … , each a BMP file's bytes. */
static int bitmaps(const char* file, int want) {
  long n = 0;
  unsigned char* f = read_whole(file, &n);
  Bitmaps s = {0, 1};
  resources_of(f, n, 20, bitmap_seen, &s);
  char what[96];
  snprintf(what, sizeof what, "the file carries %d toolbox bitmaps numbered from 1000 (%d)", want, s.count);
  check(s.count == want && s.sound, what);
  free(f);
  return g_failures;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "typelib") == 0) return typelib(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "bitmaps") == 0) return bitmaps(argv[2], atoi(argv[3]));
  if (argc == 4 && strcmp(argv[1], "serve") == 0) return serve(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "register") == 0) return register_again(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "damaged") == 0) return damaged(argv[2]);
  fprintf(stderr, "usage: boundclient serve|register PROGID FILE | damaged FILE | typelib FILE TLB | bitmaps FILE N\n");
  return 2;
}
