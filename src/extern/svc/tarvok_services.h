/* The interpreter's services for shared libraries loaded by ⎕NA.
 *
 * A library that exports
 *
 *     int TarvokGetInterpreterFunctions(const tv_services* services);
 *
 * is given the table once, when ⎕NA first loads it; a non-zero return is
 * signalled as that APL error and the library is not kept. The services may
 * be called only on the interpreter's thread, while a ⎕NA call into the
 * library (or a callback it makes) is in progress; at any other time they
 * do nothing and answer 0.
 *
 * Arrays are named by references: 32-bit offsets into the workspace, which
 * TV_ADDRESS turns into addresses. An address is good only until the next
 * service that may allocate (the workspace compacts); a reference stays
 * good while a root holds it. Roots come from svc_root_push and go back in
 * the reverse order by svc_root_pop; roots still held when the call ends
 * are let go then. Word 0 of a root is the reference it holds.
 *
 * A PP argument hands the library the address of a root's word (a
 * tv_ref*): TV_ROOT_OF gives the root, which every service taking a root
 * accepts. An array passed in (<PP, =PP) is shared with the caller's
 * variables: svc_unshare gives the root an array of its own before the
 * library writes into it. What a =PP or >PP root holds when the call
 * returns is that argument's result (an empty vector when it holds none).
 * A callback declared ∇(<PP >PP) takes two such addresses: the array to
 * pass, and the root that receives the function's result (or NULL).
 *
 * A reference a service returns with a count (svc_int_scalar,
 * svc_shared_constant) belongs to whatever word the library stores it in:
 * an item of a nested array it made, or a root (through svc_release first).
 *
 * A service that raises an APL error (svc_signal, svc_signal_dmx, or any
 * service that fails) returns: the error is kept as the pending error of
 * the ⎕NA call and signalled there when the library returns. A service
 * that fails answers 0 (a null pointer; an accessor record all zero),
 * except primitive and ws_check, which answer the event number. While an
 * error is pending, every service does nothing and answers the same way,
 * and every callback of that call returns 0 at once without running APL:
 * the library should return soon. Nothing is ever thrown through the
 * library's frames, so it needs no unwind tables.
 *
 * squeeze, vector_shrink, matrix_shrink and primitive's arguments take
 * bare references: one that names no live array is DOMAIN ERROR.
 *
 * svc_primitive applies the tokens listed below (NONCE ERROR for any
 * other, system functions included). The clipboard group answers 16 (NONCE
 * ERROR) and 0 while the interpreter has no clipboard link.
 */
#ifndef TARVOK_SERVICES_H
#define TARVOK_SERVICES_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t tv_ref;  /* an array (0: none) */
typedef uint32_t tv_root; /* a root: word 0 holds an array's reference */

/* The error svc_signal_dmx raises: ⎕DMX shows the texts flagged (UTF-16,
 * NUL-terminated). */
enum { TV_DMX_VENDOR = 1, TV_DMX_MESSAGE = 2, TV_DMX_CATEGORY = 4 };
typedef struct {
  uint32_t flags;
  int32_t en;  /* 1 to 999 */
  int32_t enx;
  const uint16_t* vendor;
  const uint16_t* message;
  const uint16_t* category;
} tv_error_record;

/* What svc_accessor_open describes and svc_accessor_result makes: an
 * array's element type, rank and shape. */
typedef struct {
  uint32_t type;  /* TV_BOOLEAN ... TV_NESTED */
  uint32_t rank;  /* 0 to 15 */
  uint64_t count; /* the product of the shape (set by both services) */
  uint64_t shape[15];
  tv_ref array;   /* the array (set by both services) */
} tv_accessor;

/* Group 1: arrays and memory. */
typedef struct {
  uint64_t size; /* 8 + 8 × 22 */
  tv_ref (*array_new)(uint32_t type, uint32_t rank, const uint64_t* shape, tv_root into);
  tv_root (*root_push)(void);
  void (*root_pop)(tv_root root);
  void (*slot_release)(tv_root root);
  void (*release_locals_to)(tv_root mark);
  uint64_t (*ws_available)(int compact);
  void (*signal)(int en);
  void* (*error_hook_cell)(void);
  /* Opens acc on the root's array delivering elements of type `type`: an
   * array of another type is replaced in the root by a copy of that type
   * (DOMAIN ERROR for values the type cannot hold). */
  void (*accessor_open)(tv_accessor* acc, tv_root root, uint32_t type);
  /* Makes an array of acc's type, rank and shape into the root. */
  void (*accessor_result)(tv_accessor* acc, tv_root root);
  int (*ws_check)(int flag);
  tv_ref (*unshare)(tv_root root);
  tv_ref (*int_scalar)(int64_t value);
  void (*release)(tv_root root);
  void (*squeeze)(tv_ref array);
  uint32_t (*debug_flags)(uint32_t value);
  void (*simplify)(tv_root root);
  void (*signal_dmx)(const tv_error_record* record);
  void (*vector_shrink)(tv_ref array, uint64_t n);
  void (*matrix_shrink)(tv_ref array, uint64_t n);
  tv_ref (*shared_constant)(int number);
  void* null_entry;
} tv_array_services;

/* Group 2: decimal numbers (16-byte decimal128 values). */
typedef struct {
  uint64_t size; /* 8 + 8 × 6 */
  char* (*dec_format)(const void* dec, char* buffer, uint64_t size);
  void* (*dec_parse)(void* result, const char* text);
  int32_t (*dec_to_int)(const void* dec);
  void* (*dec_from_int)(void* result, int32_t value);
  int (*dec_is_nan)(const void* dec);
  int (*fp_status)(void);
} tv_decimal_services;

/* Group 3: the environment. */
typedef struct {
  uint64_t size; /* 8 + 8 × 8 */
  int (*primitive)(int token, int level, const tv_ref* left, const tv_ref* right, const tv_ref* axis,
                   tv_ref* result, int guard);
  int (*io_pp)(int32_t* io, int32_t* pp);
  int (*event_text)(int en, uint16_t* buffer, uint64_t size);
  int (*interrupt_pending)(void);
  void (*empty5)(void);
  void (*empty6)(void);
  uint64_t (*av_to_unicode)(uint16_t* to, const uint8_t* from, uint64_t count);
  uint64_t (*unicode_to_av)(uint8_t* to, const uint16_t* from, uint64_t count);
} tv_environment_services;

/* Group 4: the clipboard. */
typedef struct {
  uint64_t size; /* 8 + 8 × 3 */
  int (*clipboard_put)(const tv_ref* array);
  int (*clipboard_get)(tv_ref* array);
  int (*clipboard_has_format)(void);
} tv_clipboard_services;

/* The version record: size is set by the caller; the words that fit
 * within it are filled (major 14, minor 1, build, 0, word width 64,
 * Unicode edition 1). */
typedef struct {
  int32_t size;
  int32_t words[6];
} tv_version;

/* Group 5: configuration and version. */
typedef struct {
  uint64_t size; /* 8 + 8 × 2 */
  uint64_t (*config_string)(const uint16_t* name, const uint16_t* def, uint16_t* buffer, uint64_t size);
  int32_t (*version)(tv_version* record);
} tv_config_services;

typedef struct {
  uint64_t size; /* of this record */
  const tv_array_services* arrays;
  const tv_decimal_services* decimals;
  const tv_environment_services* environment;
  const tv_clipboard_services* clipboard;
  const tv_config_services* config;
  uintptr_t base; /* the workspace's address: reference r is at base + r */
} tv_services;

#define TV_ADDRESS(services, ref) ((void*)((services)->base + (uintptr_t)(ref)))
/* An array's elements: after its three header words and its rank shape
 * words (a nested array's elements are references). */
#define TV_DATA(services, ref, rank) ((void*)((services)->base + (uintptr_t)(ref) + 4u * (3u + (rank))))

/* A PP argument's root. */
#define TV_ROOT_OF(services, word) ((tv_root)((uintptr_t)(word) - (services)->base))

/* Element types (a Boolean's bits go from the high bit of each byte; a
 * nested array's elements are references; characters are code points of
 * 1, 2 or 4 bytes). */
enum {
  TV_CHAR8 = 7,
  TV_BOOLEAN = 1,
  TV_INT8 = 2,
  TV_INT16 = 3,
  TV_INT32 = 4,
  TV_FLOAT64 = 5,
  TV_NESTED = 6,
  TV_CHAR16 = 8,
  TV_CHAR32 = 9
};

/* Tokens of svc_primitive (monadic or dyadic as the arguments given). */
enum {
  TV_CATENATE = 33, /* , */
  TV_IOTA = 35,     /* ⍳ */
  TV_TAKE = 36,     /* ↑ (under a migration level) */
  TV_DROP = 37,     /* ↓ */
  TV_GRADE_DOWN = 39,
  TV_GRADE_UP = 40,
  TV_TRANSPOSE = 41,
  TV_ROTATE = 42,       /* ⌽ */
  TV_ROTATE_FIRST = 43, /* ⊖ */
  TV_MEMBER = 44,       /* ∊ (under a migration level) */
  TV_FORMAT = 48,       /* ⍕ */
  TV_ENCLOSE = 50,      /* ⊂ (dyadic: under a migration level) */
  TV_PICK = 51          /* ⊃ (under a migration level) */
};

#ifdef __cplusplus
}
#endif
#endif
