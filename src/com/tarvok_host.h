/* The interpreter inside a host program: libtarvok.so's entry points.
 *
 * A host initialises the interpreter once, hands it a workspace image that
 * sits in memory, and then either serves its OLEServer objects to COM-style
 * clients (Tarvok_DllGetClassObject, Tarvok_DllCanUnloadNow) or runs the
 * interpreter's top level (Tarvok_RunLX). All calls are made on the one
 * thread that becomes the interpreter's. Texts are NUL-terminated UTF-16.
 * Once the interpreter has ended (its top level left through )OFF or ⎕OFF),
 * every entry answers failure. */
#ifndef TARVOK_HOST_H
#define TARVOK_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TARVOK_API __attribute__((visibility("default")))

typedef struct TarvokGuid {
  uint32_t data1;
  uint16_t data2, data3;
  uint8_t data4[8];
} TarvokGuid;

/* Hears the interpreter's end: the exit code; the host's process goes on. */
typedef int (*TarvokExitFn)(int code);
/* Hears each status message: the module's file name, the text, and its
 * category (1 information, 2 error, 4 warning). */
typedef void (*TarvokOutputFn)(const uint16_t* module, const uint16_t* text, int category);

/* Non-zero when the interpreter is initialised (at once when it already
 * was). The command line is the program's (settings and options), or null.
 * Without an exit callback the interpreter's end ends the process. */
TARVOK_API int Tarvok_Initialize(void* module, const uint16_t* command_line, uint32_t options, TarvokExitFn exit_fn);
/* Installs the status listener (null stops it); returns it. */
TARVOK_API TarvokOutputFn Tarvok_InstallOutputTextFn(TarvokOutputFn fn);
/* Copies the top-level namespaces of the workspace image into the active
 * workspace (initialising first when needed). Mode 0 copies only; 1 also
 * registers the workspace's servers again; 3 only unregisters them. With a
 * class id, the workspace must then hold an OLEServer of that ClassID.
 * 0; 14 when the image cannot be read or the class is not there; E_FAIL
 * (0x80004005) when a namespace is already present or cannot be copied. */
TARVOK_API int32_t Tarvok_Load(const void* image, size_t length, int mode, const TarvokGuid* class_id,
                               intptr_t registration);
/* Loads the workspace a bound in-process server file carries (path, UTF-8,
 * absolute), its resources checked whole first, as Tarvok_LoadWorkspace
 * does (its latent expression is not run); mode as Tarvok_Load's. The file
 * then serves the workspace's classes: their type library is the file's
 * name with .tlb, classes without a ClassID are identified by it, and
 * registration (mode 1, Tarvok_RegisterActiveXControls) writes
 * InProcServer32 naming the file. The interpreter holds one file's
 * workspace: the same file again only registers, another is refused.
 * 0; 14 when the file is no sound bound file or holds no workspace; E_FAIL
 * when another file's workspace is held or a registration failed. */
TARVOK_API int32_t Tarvok_LoadBound(const char* path, int mode);
/* Loads the image as )LOAD does (its latent expression is run by
 * Tarvok_RunLX): 1, or 0 when it cannot be loaded (and for a null image). */
TARVOK_API int Tarvok_LoadWorkspace(const void* image, size_t length);
/* Registers (non-zero flag) or only unregisters the workspace's servers:
 * 0 or E_FAIL. */
TARVOK_API int32_t Tarvok_RegisterActiveXControls(int register_them, intptr_t registration);
/* Runs the top level (the latent expression, then the session) until it
 * ends; then the exit callback hears the code. 0. */
TARVOK_API int Tarvok_RunLX(void);
/* 1 when no object handed to a client is alive and no lock is held. */
TARVOK_API int Tarvok_DllCanUnloadNow(void);
/* The class object of the OLEServer whose ClassID is class_id:
 * 0 with *out set; E_UNEXPECTED (0x8000FFFF) when no server has that id;
 * CLASS_E_CLASSNOTAVAILABLE (0x80040111) for an interface it does not give. */
TARVOK_API int32_t Tarvok_DllGetClassObject(const TarvokGuid* class_id, const TarvokGuid* iid, void** out);
/* Compound files (OLE2 structured storage) as IStorage: a new empty one
 * whose Commit writes the file at path (UTF-8), or the one in the file at
 * path. 0 with *out set; STG_E_FILENOTFOUND (0x80030002) when the file
 * cannot be read, STG_E_INVALIDHEADER (0x800300FB) when it is no compound
 * file this runtime reads, E_NOTIMPL when the compound-file library is not
 * installed. Any thread; the storage is used by one thread at a time. */
TARVOK_API int32_t Tarvok_StgCreateDocfile(const char* path, void** out);
TARVOK_API int32_t Tarvok_StgOpenStorage(const char* path, void** out);

/* ---- The interpreter's services to code in its process (Tarvok_GetSTarvok).
 * Each interface is a static object whose first word points to its
 * methods; every method takes the interface first. They are not COM
 * objects (no QueryInterface, AddRef or Release) and live as long as the
 * process. */
typedef struct TarvokExec TarvokExec;
typedef struct TarvokExecMethods {
  /* Appends indent TABs (0 to 64) and the text to the status messages in
   * the category (1 information, 2 error, 4 warning), which the output
   * listener hears: 1. From any thread but the interpreter's, and when the
   * interpreter has not started or has ended, nothing is written: 0. */
  int (*output)(TarvokExec* self, int indent, const uint16_t* text, int category);
  /* The lock of STarvok (below). */
  void* (*lock)(TarvokExec* self);
  /* Clears the state indicator of the hosted interpreter and lets go what
   * its suspended functions held: 1; 0 on any other thread, before the
   * start and after the end. */
  int (*reset)(TarvokExec* self);
  /* Frees a block of the process heap that the interpreter handed out
   * (null is ignored). */
  void (*free)(TarvokExec* self, void* block);
} TarvokExecMethods;
struct TarvokExec {
  const TarvokExecMethods* methods;
};

typedef struct TarvokNotify TarvokNotify;
typedef struct TarvokNotifyMethods {
  void (*first)(TarvokNotify* self, intptr_t a, intptr_t b);  /* does nothing */
  void (*second)(TarvokNotify* self, intptr_t a, intptr_t b); /* does nothing */
} TarvokNotifyMethods;
struct TarvokNotify {
  const TarvokNotifyMethods* methods;
};

typedef void (*TarvokRequestFn)(void* context);
typedef struct TarvokRequests TarvokRequests;
typedef struct TarvokRequestsMethods {
  /* From any thread: fn(context) runs on the interpreter's thread when it
   * next waits (at its prompt, in ⎕DQ or ⎕DL, in a call out), each request
   * once and in the order each thread handed them over: 1; 0 (and fn never
   * runs) when the interpreter is not running. */
  int (*post)(TarvokRequests* self, TarvokRequestFn fn, void* context);
} TarvokRequestsMethods;
struct TarvokRequests {
  const TarvokRequestsMethods* methods;
};

/* The seven words Tarvok_GetSTarvok fills. The .NET callback interface and
 * the two array-service interfaces belong to the .NET bridge and are null
 * here: they hand out workspace memory, which moves whenever the
 * interpreter allocates. The lock is a pthread mutex that the host's own
 * threads may share; the workspace is touched on the interpreter's thread
 * only, whoever holds it. */
typedef struct TarvokServices {
  TarvokExec* exec;
  void* net_callbacks;
  void* array_services;
  TarvokNotify* notify;
  TarvokRequests* requests;
  void* array_services_ext;
  void* lock;
} TarvokServices;

/* Fills *services when it is given (null: nothing written); returns the exec
 * interface in any case. */
TARVOK_API TarvokExec* Tarvok_GetSTarvok(TarvokServices* services);

#ifdef __cplusplus
}
#endif

#endif
