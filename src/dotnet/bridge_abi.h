// What the interpreter and the bridge library (bridge141_unicode.so) share:
// the value tree that crosses between them, the context with its methods,
// and the entry points. Plain C layout; neither side includes the other's
// headers, and the library never touches the workspace.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

extern "C" {

// The version the interpreter requires of the library (its third part).
#define TARVOK_BRIDGE_VERSION 24591

// A value: a tree in native memory, malloc'ed by whoever makes it and
// freed with net_value_clear.
enum NetTag : int32_t {
  NV_NONE = 0,    // no value (a method that returns nothing)
  NV_NULL = 1,    // a null reference
  NV_BOOL = 2,    // i
  NV_INT = 3,     // i
  NV_FLOAT = 4,   // f
  NV_CHAR = 5,    // i: a UTF-16 unit
  NV_STRING = 6,  // count UTF-16 units at data
  NV_HANDLE = 7,  // handle: an object of the library (the value owns it)
  NV_ARRAY = 8,   // rank, shape[rank], count items at data of type elem
};
#define NV_MAX_RANK 15
#define NV_BORROWED 1
struct NetHandle;
struct NetValue {
  int32_t tag;
  int32_t rank;   // NV_ARRAY
  int32_t elem;   // NV_ARRAY: NV_BOOL (uint8), NV_INT (int64), NV_FLOAT
                  // (double), NV_CHAR (uint16), NV_STRING (rank 1: count
                  // texts, data int64 offsets[count+1] in UTF-16 units,
                  // the units after them) or 0 (NetValue items)
  int32_t flags;  // NV_BORROWED: data is the maker's own memory, valid
                  // until the call it is handed to returns (never freed)
  int64_t count;  // NV_STRING units, NV_ARRAY items
  int64_t i;
  double f;
  NetHandle* handle;
  int64_t shape[NV_MAX_RANK];
  void* data;
};

// A library record for one object, type, member or domain. The interpreter
// reads the first words only and gives it back with method 7.
struct BridgeContext;
struct NetHandle {
  uint32_t magic;     // 0x4e455448
  int32_t domain_id;
  BridgeContext* context;
  uint32_t flags;     // bit 0 usable from any thread, bit 3 never equal
  uint32_t gchandle;  // the library's
  void* fast;         // the library's: a member's direct call, found once
};

// The interpreter's services to the library (unused fields are null);
// field 1 is the .NET callback interface (NetCallbacks).
struct STarvok {
  uint32_t size;
  void* fields[7];
};
#define STARVOK_NET_CALLBACKS 1

struct BridgeContext;
// What the library asks of the interpreter.
struct NetCallbacks {
  // An event's APL handler: the function named fn (a full path, UTF-16,
  // NUL-terminated) applied to args (a vector; its handles are taken over,
  // also on failure). On the interpreter's thread it runs at once: its
  // value is handed to take(take_ctx, value) while it lives (not at all
  // when it gave none), and the result is 0 or an event number with the
  // error's text in message. On any other thread it is queued to run when
  // the interpreter waits, and the result is 0 at once (take is not called).
  int (*run)(BridgeContext* c, const char16_t* fn, NetValue* args, void (*take)(void*, const NetValue*),
             void* take_ctx, char16_t* message, int capacity);
  // A member of an exported APL class called from .NET, on any thread:
  // kind 1 the function fn of the class cls (a full path, UTF-16) applied
  // to args (a vector of the .NET arguments) in the instance of that key
  // (0: in the class), its value in *result; kind 2 a new instance of cls
  // made with args, its key (NV_INT) in *result; kind 3 the instance of that
  // key let go (nothing waits for it); kind 4 a request of a bound list
  // (method 91). The handles of args become the
  // interpreter's; those of *result are the caller's to give back. The result is
  // 0, or an event number with the error's text in message.
  int (*member)(BridgeContext* c, int kind, const char16_t* cls, int64_t instance, const char16_t* fn,
                NetValue* args, NetValue* result, char16_t* message, int capacity);
  // From any thread: calls are queued for the interpreter; it is to call
  // the context's serve_calls on its own thread when it next can. 0 when
  // the interpreter serves nothing any more.
  int (*wake)(BridgeContext* c);
  // Memory of a new large array about to be filled (may be null): the
  // system is asked to make its pages present at once. A pure hint.
  void (*prepare_write)(void* p, uint64_t bytes);
  // On the interpreter's thread: fn(arg) on the thread's own stack (the one
  // the system gives it), at once when that is in use; an APL thread's
  // stack waits meanwhile. It may run where it was called when no room is
  // left there (the caller checks).
  void (*own_stack)(void (*fn)(void* arg), void* arg);
  // On the interpreter's thread while an APL thread's stack is in use: the
  // lowest address of the thread's own stack in use (0: not known).
  uintptr_t (*own_stack_floor)();
  // From any thread: a member of a COM interface held by .NET (an
  // IDispatch) called by name with args (a vector; its handles are taken
  // over), its value in *result (handles the caller's to give back). The
  // result is 0, or an event number with the error's text in message.
  int (*com_call)(BridgeContext* c, void* iface, const char16_t* name, NetValue* args, NetValue* result,
                  char16_t* message, int capacity);
  // From any thread (the collector's finaliser): the reference .NET held
  // on a COM interface is let go; the release is handed to the
  // interpreter's thread.
  void (*com_release)(void* iface);
};

// Results of methods: an event number (0 success; 90 EXCEPTION, the
// exception then taken by the caller with take_failure on the same thread,
// as is the message that may go with another event number).
struct BridgeContext {
  uint32_t usable;
  void* lib[2];
  // 0: fill the flags word
  int (*m0_flags)(BridgeContext*, STarvok*, uint32_t* flags);
  // 7: release a handle
  void (*m7_release)(BridgeContext*, STarvok*, NetHandle* h);
  // 16: a type of the using list by full name; 1 found
  int (*m16_find_type)(BridgeContext*, STarvok*, NetHandle* using_list, const char16_t* name, NetHandle** type);
  // 17: 1 when a dotted name is a namespace of the using list
  int (*m17_namespace)(BridgeContext*, STarvok*, NetHandle* using_list, const char16_t* name);
  // 35: the using handle of an assembly list text
  NetHandle* (*m35_using)(BridgeContext*, STarvok*, NetHandle* home, const char16_t* assemblies);
  // 5: a member by name: 0 none, 1 property, 2 field, 3 method, 4 a nested
  // type (member receives the type); *flags: 2 a method none of whose
  // overloads takes an argument, 4 a property that takes indices, 8 a
  // method one of whose overloads takes no argument
  int (*m5_member)(BridgeContext*, STarvok*, NetHandle* object, NetHandle* type, const char16_t* name,
                   NetHandle** member, int* flags);
  // 9: call a method or read a property/field; arg null: no argument
  int (*m9_call)(BridgeContext*, STarvok*, NetHandle* object, NetHandle* member, const NetValue* arg,
                 NetValue* result);
  // 15: set a property or field (index null: none)
  int (*m15_set)(BridgeContext*, STarvok*, NetHandle* object, NetHandle* member, const NetValue* value,
                 const NetValue* index);
  // 32: construct an instance of a type (types: the constructor whose
  // parameters are exactly these; casts: each argument converted to its
  // type first; a null list: none given)
  int (*m32_new)(BridgeContext*, STarvok*, NetHandle* type, const NetValue* arg, NetHandle** types, int ntypes,
                 NetHandle** casts, int ncasts, NetValue* result);
  // 4: the type of an object
  NetHandle* (*m4_type_of)(BridgeContext*, STarvok*, NetHandle* object);
  // 42: the message of an exception, cut to capacity; its full length
  int (*m42_message)(BridgeContext*, STarvok*, NetHandle* exc, char16_t* buf, int capacity);
  // 48: the text of an object
  int (*m48_text)(BridgeContext*, STarvok*, NetHandle* object, NetValue* result);
  // 29: a new exception with a message
  NetHandle* (*m29_exception)(BridgeContext*, STarvok*, const char16_t* message);
  // 43: the same object
  int (*m43_same)(BridgeContext*, STarvok*, NetHandle* a, NetHandle* b);
  // 46: another handle to the same object
  NetHandle* (*m46_dup)(BridgeContext*, STarvok*, NetHandle* h);
  // 52: grade n objects (1 up, 0 down) into out
  int (*m52_grade)(BridgeContext*, STarvok*, NetHandle** items, int n, int up, int32_t* out);
  // 54: an enumerator on an object, or null
  NetHandle* (*m54_enum)(BridgeContext*, STarvok*, NetHandle* object);
  // 55: the next item (*got 0 at the end)
  int (*m55_next)(BridgeContext*, STarvok*, NetHandle* enumerator, NetValue* item, int* got);
  // 57: a dyadic scalar function (*found 0: no operator)
  int (*m57_dyadic)(BridgeContext*, STarvok*, const NetValue* left, const NetValue* right, int code,
                    NetValue* result, int* found);
  // 58: a monadic scalar function
  int (*m58_monadic)(BridgeContext*, STarvok*, const NetValue* arg, int code, NetValue* result, int* found);
  // 36: cast a value to a type
  int (*m36_cast)(BridgeContext*, STarvok*, NetHandle* type, const NetValue* value, NetValue* result);
  // 77: the default member (an indexer) of an object, or null
  NetHandle* (*m77_default)(BridgeContext*, STarvok*, NetHandle* object);
  // 79: ⎕CLASS: the type of an object (or a type) and its bases
  int (*m79_class)(BridgeContext*, STarvok*, NetHandle* object, NetValue* result);
  // 93: the domain's System.AppDomain object
  NetHandle* (*m93_domain)(BridgeContext*, STarvok*);
  // 94: dispose n objects
  int (*m94_dispose)(BridgeContext*, STarvok*, NetHandle** items, int n);
  // 24: raise an event of an object with the arguments (a vector)
  int (*m24_raise)(BridgeContext*, STarvok*, NetHandle* object, const char16_t* name, const NetValue* args);
  // live handles of the library (all contexts)
  int64_t (*live_handles)(BridgeContext*);
  // 63: call a method with parameter types (⍠ OverloadTypes: the overload
  // whose parameters are exactly these; CastToTypes: each argument converted
  // to its type first); a null entry or a null list: none given
  int (*m63_call_typed)(BridgeContext*, STarvok*, NetHandle* object, NetHandle* member, const NetValue* arg,
                        NetHandle** types, int ntypes, NetHandle** casts, int ncasts, NetValue* result);
  // The calling thread's failure of its last call: the exception of event
  // 90 (taken over; null when none) and a message (256 units, NUL-ended).
  void (*take_failure)(BridgeContext*, NetHandle** exception, char16_t* message);
  // The calling thread runs other stacks from now on (APL threads): it is
  // known to the runtime only while its calls run.
  void (*leave_thread)(BridgeContext*);
  // 2: 1 when the name is an event of the object (or of the type: static)
  int (*m2_is_event)(BridgeContext*, STarvok*, NetHandle* object, NetHandle* type, const char16_t* name);
  // 11: binds the APL function named fn (a full path) to an event of the
  // object; replace: the one bound this way before goes (an empty fn then
  // binds nothing)
  int (*m11_add_handler)(BridgeContext*, STarvok*, NetHandle* object, const char16_t* event, const char16_t* fn,
                         int replace);
  // 19: builds the in-memory assembly `name` (replacing one built before)
  // from class descriptions, each {type name (a nested type's own), APL
  // path, base type name or '', members, the enclosing type's name or ''}
  // (an enclosing type before the types nested in it), a member {name,
  // kind 1 method, 2 constructor or 3
  // property, static, return type name or '', parameter type names,
  // parameter names, APL name, settable}, type names full; its handle in
  // *assembly. A property's members are called as NetCallbacks::member kind
  // 1 with the name after a unit 1 (read) or 2 (set, the value the argument).
  int (*m19_export)(BridgeContext*, STarvok*, const char16_t* name, const NetValue* classes, NetHandle** assembly);
  // Runs the calls into APL queued by other threads (through
  // NetCallbacks::member, on the interpreter's thread); how many.
  int (*serve_calls)(BridgeContext*);
  // 59: the type of an object seen through another type (a new handle);
  // null when it is seen through its own type or is gone
  NetHandle* (*m59_own_type)(BridgeContext*, STarvok*, NetHandle* object, NetHandle* seen);
  // 87: writes a matrix into a System.Data.DataTable, its missing columns
  // added and typed from the data. data: its columns, a vector (count the
  // columns, i the rows) of vectors, each one row long; mask (NV_NONE, or
  // one item per cell, in row order): DBNull where not 0; rows (NV_NONE, or
  // one per row of the data): the table's rows (from 0) they replace, else
  // they are added.
  // Null when the library has no data tables.
  int (*m87_table_write)(BridgeContext*, STarvok*, NetHandle* table, const NetValue* data, const NetValue* mask,
                         const NetValue* rows);
  // 88: a DataTable's rows (NV_NONE all, else those) as a matrix, a DBNull
  // cell the column's item of nulls (NV_NONE: a null reference)
  int (*m88_table_read)(BridgeContext*, STarvok*, NetHandle* table, const NetValue* nulls, const NetValue* rows,
                        NetValue* result);
  // A result of methods 9 and 63 may be an array lent by the library
  // (NV_BORROWED, its data the library's): once read, or when dropped, it
  // is given back here (any thread) and becomes NV_NONE.
  void (*give_back)(BridgeContext*, NetValue* value);
  // 27: builds the assembly `name` as method 19 does and writes it to the
  // file. Its members find the interpreter of the domain that
  // loads it when they are called: used where no interpreter serves it,
  // they throw. With an image (a workspace image of length bytes) the file
  // also carries it and the path of the interpreter's library (libtarvok.so):
  // where no interpreter serves it, the first use of one of its types starts
  // the interpreter inside the process and loads the image.
  int (*m27_save)(BridgeContext*, STarvok*, const char16_t* name, const NetValue* classes, const char16_t* file,
                  const uint8_t* image, int64_t length, const char16_t* library);
  // 91: the list of a data binding, a vector {binding index, tag, kind (0
  // rows, 2 a vector, 5 a table), name, column names, column types (handles
  // or nulls), item count}; the list's handle in *result. Its reads and
  // changes come back through NetCallbacks::member kind 4 (cls and fn null),
  // args {operation, index, tag, item, value, path}, result {status, answer}.
  int (*m91_bind)(BridgeContext*, STarvok*, const NetValue* description, NetValue* result);
  // 92: a bound variable was assigned in APL: its list, now count items long,
  // tells its listeners.
  int (*m92_changed)(BridgeContext*, STarvok*, NetHandle* list, const char16_t* name, int64_t count);
  // 34: the metadata of the assembly in a file (loaded into the domain), a
  // description {name, modules}: a module {name, namespaces}, a namespace
  // {name or null, classes, enumerations}, a class {name, base type's full
  // name or '', constructors, methods, fields, properties, events} (texts),
  // an enumeration {name, fields}; a text, the reason, when it cannot be read.
  int (*m34_metadata)(BridgeContext*, STarvok*, const char16_t* file, NetValue* result);
  // 39: the same for the type of a full name alone (in its assembly, module
  // and namespace); NV_NULL when no such public type is found.
  int (*m39_type_metadata)(BridgeContext*, STarvok*, const char16_t* name, NetValue* result);
  // The calling thread (the interpreter's, on its own stack) runs code that
  // may call managed code back from native frames (the toolkit, whose .NET
  // binding's objects do) until callbacks_end with the word given: known to
  // the runtime, outside managed work but for such callbacks. Pairs nest.
  void* (*callbacks_begin)(BridgeContext*);
  void (*callbacks_end)(BridgeContext*, void* word);
  // A .NET reference (Tarvok.Bridge.ComInterface) to a COM interface (an
  // IDispatch) whose reference it takes over; null: none made (the
  // reference stays the caller's).
  NetHandle* (*com_wrap)(BridgeContext*, STarvok*, void* iface);
  // The COM interface a ComInterface holds (the handle keeps it; null: the
  // handle holds no ComInterface).
  void* (*com_pointer)(BridgeContext*, STarvok*, NetHandle* h);
};

// Entry points, found by name.
typedef int (*TarvokBridgeVersionFn)(void);
typedef BridgeContext* (*InitBridgeFn)(STarvok*, const char16_t* domain_name, uint64_t* domain_word);
typedef int (*GetAppDomainIDFn)(STarvok*, NetHandle* domain);
typedef int (*BinAppDomainFn)(STarvok*, void* domain_word_or_handle, int own);
// Run when an interpreter hosted in a .NET program ends: the types of
// assemblies it served throw from then on.
typedef void (*ExitApplicationFn)(int);
// Run when the program hosting the interpreter ends (1: by the
// interpreter's thread as it stops for good).
// The number of calls of exported members the program's threads gave up.
typedef int (*ProgramEndingFn)(int);
// Run when a call into the interpreter was given up as the program ends: a
// thread of the library stops for good there, out of the runtime, which
// left(ctx) tells; any other thread returns, left(ctx) told first.
typedef void (*CallGivenUpFn)(void (*left)(void*), void* ctx);

static inline void net_value_clear(NetValue* v);
static inline void net_value_clear(NetValue* v) {
  if (v->tag == NV_ARRAY && v->elem == 0 && v->data) {
    NetValue* items = (NetValue*)v->data;
    for (int64_t k = 0; k < v->count; ++k) net_value_clear(&items[k]);
  }
  if ((v->tag == NV_STRING || v->tag == NV_ARRAY) && !(v->flags & NV_BORROWED)) free(v->data);
  v->flags = 0;
  v->data = NULL;
  v->tag = NV_NONE;
}
}
