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

/* Arrays made and read by code in the process. Workspace memory moves
 * whenever the interpreter allocates, so a value is never handed out by
 * address: the services hold it and hand out its number (a TarvokValue,
 * 0 for none), which stays valid until it is released, a mark below it is
 * released to, or the workspace is replaced ()LOAD, )CLEAR): a number
 * let go names nothing, also when its place is used again. Element types
 * are the workspace's: 0 char8, 1 Boolean (bits, first element in the
 * most significant bit of each byte), 2 int8, 3 int16, 4 int32, 5 float64,
 * 6 nested, 7 wchar8, 8 wchar16, 9 wchar32, 13 int64. Every method works on
 * the interpreter's thread only, and answers 0 (doing nothing) on any
 * other, before the start and after the end. */
typedef uint32_t TarvokValue;
typedef struct TarvokArrays TarvokArrays;
typedef struct TarvokArraysMethods {
  /* words, array and record answer 0 where the interpreter would signal an
   * error (WS FULL, LIMIT ERROR): nothing is left made. words: a zeroed
   * block of count 32-bit words (an int32 vector with its header words
   * among them); 0 below 4. array: a new array of the element type, rank
   * (at most 15; every axis but the last 1) and element count, zeroed.
   * record: an internal record of the code, size in words and reference
   * slots. */
  TarvokValue (*words)(TarvokArrays* self, uint32_t count);
  TarvokValue (*array)(TarvokArrays* self, uint32_t element_type, uint32_t rank, uint32_t count);
  TarvokValue (*record)(TarvokArrays* self, uint32_t code, uint32_t size, uint32_t slots);
  /* Runs the workspace's consistency check (quick or whole): 1. */
  int (*check)(TarvokArrays* self, int quick);
  /* A mark: release_to lets go every value made after it (its numbers
   * then name nothing); unlink forgets it: 1. */
  uint32_t (*link_root)(TarvokArrays* self);
  void (*release_to)(TarvokArrays* self, uint32_t mark);
  int (*unlink_root)(TarvokArrays* self, uint32_t mark);
  /* Lets go of a value (0 and numbers that name nothing are ignored). */
  void (*release)(TarvokArrays* self, TarvokValue value);
  /* 0 for none; 1 for a record or a namespace; else the element count. */
  uint32_t (*count)(TarvokArrays* self, TarvokValue value);
  /* Element index of an array (an item of a nested one, a scalar of a
   * simple one) into result (its previous value let go; 0: a new number):
   * the result's number, 0 when the index is out of range. */
  TarvokValue (*item)(TarvokArrays* self, TarvokValue array, uint32_t index, TarvokValue result);
  /* The full path name of the namespace the value is (a character vector),
   * 0 for any other value. */
  TarvokValue (*path)(TarvokArrays* self, TarvokValue value);
  /* The value replaced by a nested array of its elements as scalars: 1. */
  int (*nest)(TarvokArrays* self, TarvokValue value);
  /* The value replaced by an int16 array of its shape holding 0 or 1 for
   * each element: 1; 0 (nothing changed) when an element is neither. */
  int (*to_01)(TarvokArrays* self, TarvokValue value);
  /* Element index as an integer: 0 when it is no integer or out of range. */
  int64_t (*integer_item)(TarvokArrays* self, TarvokValue array, uint32_t index);
  /* A character vector of the UTF-16 text (surrogate pairs joined). */
  TarvokValue (*text)(TarvokArrays* self, const uint16_t* text, uint32_t length);
  /* The array narrowed to the narrowest type that holds its values: 1 when
   * it changed. */
  int (*squeeze)(TarvokArrays* self, TarvokValue value);
  /* Runs the callbacks of the GUI events queued meanwhile. */
  void (*callbacks)(TarvokArrays* self);
  /* Lets go of a block made by words (as release). */
  void (*free_block)(TarvokArrays* self, TarvokValue block);
  /* A nested array of simple scalars made simple: 1. */
  int (*simplify)(TarvokArrays* self, TarvokValue value);
  /* Since values are reached by number only: the element data of a simple
   * array copied out to the buffer, or the buffer copied into it, at most
   * bytes of it; the number of bytes the data holds (0 for no simple
   * array). */
  uint64_t (*read)(TarvokArrays* self, TarvokValue array, void* buffer, uint64_t bytes);
  uint64_t (*write)(TarvokArrays* self, TarvokValue array, const void* data, uint64_t bytes);
} TarvokArraysMethods;
struct TarvokArrays {
  const TarvokArraysMethods* methods;
};

/* The further array services, with which code in the process builds the
 * tree of metadata records the Explorer's .NET page shows: the loaded
 * assemblies, newest first, each a record whose first list holds its
 * modules, a module's its namespaces, a namespace's its classes, a class's
 * its methods. Records are reached by number as the array services' values
 * are; the list itself is held by the workspace (a cleared or loaded
 * workspace has none). Names are compared whole. */
typedef struct TarvokArraysExt TarvokArraysExt;
typedef struct TarvokArraysExtMethods {
  /* 1 when an assembly of that name (NUL-terminated) is loaded, else 0. */
  int (*find_assembly)(TarvokArraysExt* self, const uint16_t* name);
  /* Puts the assembly at the head of the list: the number holds a metadata
   * record (code 58, as find_or_add_child makes) or a character vector, its
   * name (the number then holds the new record): 1; 0 for anything else. */
  int (*add_assembly)(TarvokArraysExt* self, TarvokValue assembly);
  /* The owner record's child of the name *name holds (its first list
   * searched): found, or a new record at the head of that list; *name 0
   * stands for "[Unnamed]" and receives a new number. *name then holds the
   * child record: 1; 0 when the owner is no metadata record or the name no
   * character vector. */
  int (*find_or_add_child)(TarvokArraysExt* self, TarvokValue owner, TarvokValue* name);
} TarvokArraysExtMethods;
struct TarvokArraysExt {
  const TarvokArraysExtMethods* methods;
};

/* The seven words Tarvok_GetSTarvok fills. net_callbacks is the interface
 * the .NET bridge module is given (dotnet/bridge_abi.h's NetCallbacks; its
 * methods take the bridge's context). The lock is a pthread mutex that
 * the host's own threads may share; the workspace is touched on the
 * interpreter's thread only, whoever holds it. */
typedef struct TarvokServices {
  TarvokExec* exec;
  void* net_callbacks;
  TarvokArrays* array_services;
  TarvokNotify* notify;
  TarvokRequests* requests;
  TarvokArraysExt* array_services_ext;
  void* lock;
} TarvokServices;

/* Fills *services when it is given (null: nothing written); returns the exec
 * interface in any case. */
TARVOK_API TarvokExec* Tarvok_GetSTarvok(TarvokServices* services);

#ifdef __cplusplus
}
#endif

#endif
