/* A host program that runs the interpreter inside itself through
 * libtarvok.so, as a program that embeds it would: it hands over two
 * workspace images read from files (argv[1] holds a plain namespace P,
 * argv[2] an OLEServer S of class kServer with Add and Fail, and a latent
 * expression that ends with ⎕OFF; argv[3] names the library), calls S's
 * functions through the class object's dispatch, runs the top level, hears
 * the end, and goes on.
 * Each check prints "ok …" or "FAIL …"; the exit code is the failures. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "com_c.h"
#include "tarvok_host.h"

/* The library is opened once the program runs (argv[3]), as a host that
 * starts the interpreter on demand does; under the sanitizers their run-time
 * is then up before the library's start-up code runs. */
static int (*Initialize)(void*, const uint16_t*, uint32_t, TarvokExitFn);
/* A listener goes in and the installed one comes back, so the caller can compare the two. */
static TarvokOutputFn (*InstallOutputTextFn)(TarvokOutputFn);
static int32_t (*Load)(const void*, size_t, int, const GUID*, intptr_t);
static int (*LoadWorkspace)(const void*, size_t);
static int (*RunLX)(void);
static int (*DllCanUnloadNow)(void);
static int32_t (*DllGetClassObject)(const GUID*, const GUID*, void**);
static TarvokExec* (*GetSTarvok)(TarvokServices*);

/* Answers 1 only when all eight entry points were found. The handle is never closed, so the
   pointers stay good for the rest of the run; RTLD_LOCAL keeps the library's names out of the
   program's own, and the pointers are the way in. */
static int open_library(const char* path) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    printf("FAIL %s\n", dlerror());
    return 0;
  }
/* TAKE(Load) looks up "Tarvok_Load" and stores it in Load. The store goes through a void** because
   ISO C has no conversion from an object pointer to a function pointer. A name not found leaves
   null, which the return below catches. */
#define TAKE(name) *(void**)&name = dlsym(lib, "Tarvok_" #name)
  TAKE(Initialize);
  TAKE(InstallOutputTextFn);
  TAKE(Load);
  TAKE(LoadWorkspace);
  TAKE(RunLX);
  TAKE(DllCanUnloadNow);
  TAKE(DllGetClassObject);
  TAKE(GetSTarvok);
  return Initialize && InstallOutputTextFn && Load && LoadWorkspace && RunLX && DllCanUnloadNow && DllGetClassObject &&
         GetSTarvok;
}

/* The slots are a binary interface: the three of IUnknown, then the factory's two. Their order and
   number must not change, even for slots that are not called here. */
typedef struct {
  HRESULT (*QueryInterface)(void*, const GUID*, void**);
  uint32_t (*AddRef)(void*);
  uint32_t (*Release)(void*);
  HRESULT (*CreateInstance)(void*, void*, const GUID*, void**);
  HRESULT (*LockServer)(void*, int32_t);
} FactoryTable;
/* IDispatch in the same manner: the unused type-information slots hold the places that put
   GetIDsOfNames and Invoke where the object has them. */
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


/* {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}: S's ClassID */
static const GUID kServer = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
/* Differs from kServer in its last byte alone (F1 for F0), so a lookup that compared less than the
   whole GUID would wrongly find S. */
static const GUID kOther = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF1}};

/* S's siblings G (SingleUse) and R (RunningObject) */
static const GUID kSingle = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF2}};
static const GUID kRunning = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF3}};

/* The exit code starts at -1 so that an end with code 0 could be told from no end heard. */
static int g_failures, g_exit_heard = -1, g_status_lines;

/* Flushes each line so that the results so far are out if a later step brings the process down. */
static void check(int ok, const char* what) {
  printf("%s %s\n", ok ? "ok" : "FAIL", what);
  fflush(stdout);
  g_failures += !ok;
}

static int heard_exit(int code) {
  g_exit_heard = code;
  return 0;
}

static char g_last_status[64];
static int g_last_category;
/* Keeps the last message only, and counts them all, so a check can also show that nothing was
   written. */
static void heard_status(const uint16_t* module, const uint16_t* text, int category) {
  (void)module;
  size_t i = 0;
  /* Keeps the low byte of each UTF-16 unit, which is exact for the ASCII texts sent here, and
     stops after 63 to leave room for the zero. */
  for (; text[i] && i < sizeof g_last_status - 1; ++i) g_last_status[i] = (char)text[i];
  g_last_status[i] = 0;
  g_last_category = category;
  ++g_status_lines;
}

/* What another thread gets from the services: output, reset and a request
 * handed to the interpreter's thread. */
static TarvokServices g_services;
static pthread_t g_main_thread;
static int g_request_ran, g_request_on_main;
/* Runs long after the thread that posted it has ended, so its context must be static. It copies
   the value found there (7) instead of setting a flag, which shows that the context arrived too. */
static void a_request(void* context) {
  g_request_ran = *(int*)context;
  g_request_on_main = pthread_equal(pthread_self(), g_main_thread);
}
/* The checks expect 0 or 1, so -1 marks a call that was never made. */
static int g_thread_output = -1, g_thread_reset = -1, g_thread_post = -1, g_thread_count = -1;
static TarvokValue g_array_held;
static int g_request_value = 7;
/* Only records the answers; main judges them after pthread_join, which orders these writes before
   its reads. */
static void* other_thread(void* unused) {
  (void)unused;
  static const uint16_t text[] = {'x', 0};
  TarvokExec* e = g_services.exec;
  g_thread_output = e->methods->output(e, 0, text, 1);
  g_thread_reset = e->methods->reset(e);
  /* The one service expected to accept a call from this thread: it queues the request and does not
     run it. */
  g_thread_post = g_services.requests->methods->post(g_services.requests, a_request, &g_request_value);
  TarvokArrays* a = g_services.array_services;
  g_thread_count = (int)a->methods->count(a, g_array_held);
  return NULL;
}

/* The caller frees the block; n receives the bytes really read. Null means that the file could not
   be opened. */
static void* read_file(const char* path, size_t* n) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  void* p = malloc((size_t)size);
  *n = fread(p, 1, (size_t)size, f);
  fclose(f);
  return p;
}

/* Finds the name's number, then invokes it with two integers. A failure of either step is
   returned, and out is cleared only once the name is found, so read it only after a 0. */
static HRESULT call(void* d, const char* name, int left, int right, VARIANT* out) {
  /* An interface pointer leads to an object whose first word is the address of its method table. */
  const DispatchTable* t = *(const DispatchTable**)d;
  uint16_t wide[16];
  size_t i = 0;
  for (; name[i] && i < 15; ++i) wide[i] = (uint16_t)name[i];
  wide[i] = 0;
  uint16_t* names[1] = {wide};
  int32_t id = -1;
  HRESULT r = t->GetIDsOfNames(d, &kNull, names, 1, 0, &id);
  if (r) return r;
  VARIANT args[2];
  memset(args, 0, sizeof args);
  args[0].vt = VT_I4; /* the last argument first */
  args[0].u.l = right;
  args[1].vt = VT_I4;
  args[1].u.l = left;
  /* Two arguments, none of them named. For Add 2 3, args[0] holds 3 and args[1] holds 2. */
  DISPPARAMS p = {args, NULL, 2, 0};
  EXCEPINFO ei;
  /* Cleared first, so that the texts are null, and the loop below skips them, when the call raises
     no exception. */
  memset(&ei, 0, sizeof ei);
  memset(out, 0, sizeof *out);
  r = t->Invoke(d, id, &kNull, 0, 1, &p, out, &ei, NULL);
  /* The texts of an exception are the caller's to free (a BSTR points past
   * its 4-byte count). */
  uint16_t* texts[3] = {ei.source, ei.description, ei.help_file};
  for (int k = 0; k < 3; ++k)
    if (texts[k]) free((char*)texts[k] - 4);
  return r;
}

/* A client's object of the class (null when refused). */
static void* instance_of(const GUID* cls) {
  void* f = NULL;
  if (DllGetClassObject(cls, &kFactory, &f) != 0 || !f) return NULL;
  const FactoryTable* t = *(const FactoryTable**)f;
  void* d = NULL;
  /* A refused creation is turned into null, so callers need to test the pointer only. */
  if (t->CreateInstance(f, NULL, &kDispatch, &d) != 0) d = NULL;
  /* The instance does not need the factory any longer. The caller owns the reference returned and
     must release it, or the later unload checks fail. */
  t->Release(f);
  return d;
}

/* Takes an integer or a floating result alike; -1 stands for any other type, and no check expects
   a negative answer. */
static double number(const VARIANT* v) { return v->vt == VT_I4 ? v->u.l : v->vt == VT_R8 ? v->u.d : -1; }

int main(int argc, char** argv) {
  /* 99, 98 and 97 set a failed start (arguments, images, library) apart from a count of failed
     checks. */
  if (argc < 4) return 99;
  if (!open_library(argv[3])) return 97;
  size_t plain_n = 0, server_n = 0;
  void* plain = read_file(argv[1], &plain_n);
  void* server = read_file(argv[2], &server_n);
  if (!plain || !server) return 98;
  /* Points at itself just to be non-null, so that finding null later proves the callee cleared it. */
  void* out = &out;

  /* Here 1 means that the library may go and 0 that something keeps it, the reverse of COM's S_OK
     and S_FALSE. */
  check(DllCanUnloadNow() == 1, "nothing alive before start-up");
  check(LoadWorkspace(server, server_n) == 0, "no workspace before start-up");
  static const uint16_t line[] = {0};
  check(Initialize(NULL, line, 0, heard_exit) == 1, "initialised");
  check(Initialize(NULL, line, 0, heard_exit) == 1, "initialised once");
  check(InstallOutputTextFn(heard_status) == heard_status, "status listener installed");
  check(LoadWorkspace(NULL, 0) == 0, "a null image is refused in a host");

  /* The services handed to code in the process. */
  TarvokExec* exec = GetSTarvok(NULL);
  /* The second call fills g_services, which the steps below and the other thread use, so it must
     come before them. */
  check(exec && exec->methods && exec == GetSTarvok(&g_services), "the exec interface, with or without the block");
  check(g_services.exec == exec && g_services.notify && g_services.requests && g_services.lock &&
            g_services.net_callbacks && g_services.array_services && g_services.array_services_ext,
        "the block filled");
  check(exec->methods->lock(exec) == g_services.lock, "the exec lock is the block's");
  pthread_mutex_lock((pthread_mutex_t*)g_services.lock);
  pthread_mutex_unlock((pthread_mutex_t*)g_services.lock);
  g_services.notify->methods->first(g_services.notify, 1, 2);
  g_services.notify->methods->second(g_services.notify, 1, 2);
  static const uint16_t hello[] = {'h', 'e', 'l', 'l', 'o', 0};
  int lines = g_status_lines;
  check(exec->methods->output(exec, 2, hello, 2) == 1 && g_status_lines == lines + 1 &&
            strcmp(g_last_status, "\t\thello") == 0 && g_last_category == 2,
        "output: the status message, indented, in its category");
  check(exec->methods->reset(exec) == 1, "reset on the interpreter's thread");
  exec->methods->free(exec, malloc(16));
  exec->methods->free(exec, NULL);
  /* Arrays by number: a text made, an item read back, let go. */
  TarvokArrays* arrays = g_services.array_services;
  const TarvokArraysMethods* am = arrays->methods;
  TarvokValue text = am->text(arrays, hello, 5);
  /* Items count from 0: item 1 of "hello" is e. It gets a number of its own, released apart from
     the text's. */
  TarvokValue e = am->item(arrays, text, 1, 0);
  uint8_t ch = 0;
  check(am->count(arrays, text) == 5 && am->read(arrays, e, &ch, 1) == 1 && ch == 'e',
        "array services: a text of five, its second item e");
  am->release(arrays, text);
  am->release(arrays, e);
  check(am->count(arrays, text) == 0, "array services: a released number names nothing");
  /* The metadata records: an assembly by its name, a module under it. */
  TarvokArraysExt* ext = g_services.array_services_ext;
  static const uint16_t lib[] = {'L', 'i', 'b', 0};
  TarvokValue assembly = am->text(arrays, lib, 3), module = 0;
  /* The order within the chain matters: the name must be unknown before the add and known after
     it. */
  check(ext->methods->find_assembly(ext, lib) == 0 && ext->methods->add_assembly(ext, assembly) == 1 &&
            ext->methods->find_assembly(ext, lib) == 1 && ext->methods->find_or_add_child(ext, assembly, &module) == 1 &&
            am->count(arrays, module) == 1,
        "metadata records: an assembly added and found, an unnamed module under it");
  am->release(arrays, assembly);
  am->release(arrays, module);
  g_array_held = am->array(arrays, 4, 1, 3);
  g_main_thread = pthread_self();
  pthread_t other;
  lines = g_status_lines;
  /* If no thread can be made, the answers stay at -1 and the checks below fail instead of passing
     unnoticed. */
  if (pthread_create(&other, NULL, other_thread, NULL) == 0) pthread_join(other, NULL);
  check(g_thread_output == 0 && g_thread_reset == 0 && g_status_lines == lines,
        "another thread's output and reset refused, nothing written");
  /* No top level has run yet, so the request must still be waiting; RunLX below gives it its turn. */
  check(g_thread_post == 1 && !g_request_ran, "another thread's request waits for the interpreter");
  check(g_thread_count == 0 && g_services.array_services->methods->count(g_services.array_services, g_array_held) == 3,
        "another thread's array services refused");

  check(Load(plain, plain_n, 0, NULL, 0) == 0, "namespaces copied");
  /* Relies on the copy just made: P is there already. */
  check(Load(plain, plain_n, 0, NULL, 0) == E_FAIL, "a namespace already present refuses the copy");
  check(Load("not a workspace", 15, 0, NULL, 0) == 14, "an unreadable image gives 14");
  check(Load(plain, plain_n, 0, &kServer, 0) == E_FAIL, "a second copy still refused with a class id");

  check(LoadWorkspace(server, server_n) == 1, "workspace loaded");
  check(DllGetClassObject(&kOther, &kFactory, &out) == E_UNEXPECTED && out == NULL,
        "an unknown class gives no object");
  void* factory = NULL;
  check(DllGetClassObject(&kServer, &kDispatch, &factory) == CLASS_E_CLASSNOTAVAILABLE && !factory,
        "the class object gives no dispatch itself");
  check(DllGetClassObject(&kServer, &kFactory, &factory) == 0 && factory, "class object");
  const FactoryTable* ft = factory ? *(const FactoryTable**)factory : NULL;
  if (!ft) return 1 + g_failures;
  void* d = NULL;
  /* Any non-null outer object asks for aggregation; the factory itself serves as one. */
  check(ft->CreateInstance(factory, factory, &kDispatch, &d) == CLASS_E_NOAGGREGATION && !d,
        "an aggregated dispatch is refused");
  check(ft->CreateInstance(factory, NULL, &kDispatch, &d) == 0 && d, "instance made");
  check(DllCanUnloadNow() == 0, "a client's object keeps the library");
  VARIANT r;
  check(call(d, "Add", 2, 3, &r) == 0 && number(&r) == 5, "Add 2 3 answers 5");
  check(call(d, "add", 20, 22, &r) == 0 && number(&r) == 42, "names in any case");
  check(call(d, "Fail", 1, 0, &r) == DISP_E_EXCEPTION, "an APL error comes back as an exception");
  check(call(d, "Add", 1, 1, &r) == 0 && number(&r) == 2, "the server goes on after an error");
  (*(const DispatchTable**)d)->Release(d);
  /* The factory is still held here, so a reference to it does not keep the library; instances and
     locks do. */
  check(DllCanUnloadNow() == 1, "released: the library may go");
  ft->LockServer(factory, 1);
  check(DllCanUnloadNow() == 0, "a lock keeps the library");
  ft->LockServer(factory, 0);
  check(DllCanUnloadNow() == 1, "unlocked");
  ft->Release(factory);

  /* Run modes: a MultiUse class gives each client an instance of its own;
   * SingleUse and RunningObject hand every client the class object itself. */
  static const struct {
    const GUID* cls;
    const char* what;
    int second; /* what the second client's first Bump answers */
  } modes[] = {{&kServer, "MultiUse: each client its own instance", 1},
               {&kSingle, "SingleUse: the one class object (inside a host it serves on)", 3},
               {&kRunning, "RunningObject: the class object shared", 3}};
  for (size_t m = 0; m < sizeof modes / sizeof modes[0]; ++m) {
    void* one = instance_of(modes[m].cls);
    void* two = instance_of(modes[m].cls);
    /* The first client bumps by 1 twice and reads 1, then 2. The second then reads 1 from an
       instance of its own, or 3 if it shares the first one's object. */
    int ok = one && two && call(one, "Bump", 0, 1, &r) == 0 && number(&r) == 1 && call(one, "Bump", 0, 1, &r) == 0 &&
             number(&r) == 2 && call(two, "Bump", 0, 1, &r) == 0 && number(&r) == modes[m].second;
    check(ok, modes[m].what);
    if (one) (*(const DispatchTable**)one)->Release(one);
    if (two) (*(const DispatchTable**)two)->Release(two);
  }
  /* A released instance has gone: the next client starts afresh. */
  void* again = instance_of(&kServer);
  /* The earlier MultiUse client had counted to 2, so state left behind would give 3 here. */
  check(again && call(again, "Bump", 0, 1, &r) == 0 && number(&r) == 1, "a new instance starts from the class");
  if (again) (*(const DispatchTable**)again)->Release(again);
  check(DllCanUnloadNow() == 1, "every instance released");

  /* The latent expression ends with ⎕OFF, which must come back here as a return and not end the
     process. */
  check(RunLX() == 0, "top level ran");
  check(g_exit_heard == 7, "the end was heard with its code");
  /* This 7 is g_request_value, unrelated to the exit code of the same value above. */
  check(g_request_ran == 7 && g_request_on_main, "the request ran on the interpreter's thread as it waited");
  /* The interfaces fetched before the end are still called after it, so their tables must outlive
     the interpreter; each call answers 0. */
  check(exec->methods->output(exec, 0, hello, 1) == 0 && exec->methods->reset(exec) == 0 &&
            g_services.requests->methods->post(g_services.requests, a_request, &g_request_value) == 0 &&
            g_services.array_services->methods->text(g_services.array_services, hello, 5) == 0,
        "ended: the services refuse");
  check(Initialize(NULL, line, 0, heard_exit) == 0, "ended: no second start-up");
  check(Load(plain, plain_n, 0, NULL, 0) == E_FAIL, "ended: no copy");
  check(LoadWorkspace(server, server_n) == 0, "ended: no load");
  /* Made non-null again, as the earlier refusal left it null. */
  out = &out;
  check(DllGetClassObject(&kServer, &kFactory, &out) == E_UNEXPECTED && out == NULL, "ended: no class object");
  check(RunLX() == 0 && g_exit_heard == 7, "ended: no second run");
  printf("the host goes on\n");
  /* The images are kept until now because the calls after the end are handed them once more. */
  free(plain);
  free(server);
  return g_failures;
}
