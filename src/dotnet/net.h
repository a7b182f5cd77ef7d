// The .NET interface, the interpreter's half: loading the bridge library
// (bridge141_unicode.so, src/dotnet/bridge) on first use, ⎕USING, .NET
// objects as NetClient and NetType GUI objects, their members, ⎕EXCEPTION,
// scalar functions, match, grading and enumeration of .NET references.
// The library holds the objects; the workspace holds handle-table numbers
// whose release gives each library handle back (method 7).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dotnet/bridge_abi.h"
#include "ws/ws.h"

namespace tv::dotnet {

// ---- loader.cpp
// Loads the library and makes the default domain, once (later calls only
// make a new default domain after 2101⌶); the current context or null.
BridgeContext* bridge_load();
// The context of the calling thread without loading anything (null when the
// library is absent or unloaded).
BridgeContext* bridge_current();
// The interpreter's services handed to every method.
STarvok* starvok();
// Live handles of the library (for tests); -1 without it.
int64_t bridge_live_handles();
// Where the library is looked for after TARVOK_MODULE_DIR: set by an
// interpreter running inside a .NET program (the folder of libtarvok.so);
// empty: beside the program.
extern std::string g_bridge_folder;
// The library's ExitApplication, when it is loaded (the hosted interpreter's end).
void bridge_exit_application();
// The library's ProgramEnding, when it is loaded (the hosting program ends;
// stopping: called by the interpreter's thread as it stops for good).
// The number of the program's calls of exported members given up then.
int bridge_program_ending(bool stopping);
// A call into the interpreter given up as the program ends: a thread of
// the library stops for good inside it, which calls left(ctx) once it is
// out of the runtime; any other thread returns, left(ctx) called first.
void bridge_call_given_up(void (*left)(void*), void* ctx);

// ---- handles: a library handle entered in the handle table, released
// through method 7 when its last user detaches.
uint32_t net_handle_enter(NetHandle* h);
NetHandle* net_handle_of(uint32_t number);
// The context of a handle, null when its domain has gone.
BridgeContext* ctx_of(NetHandle* h);
// The context a call on two handles goes to (either may be null): the
// first one's; handles of two contexts DOMAIN ERROR; null when that context
// is not usable (the call is not made).
BridgeContext* ctx_of_pair(NetHandle* a, NetHandle* b);
// The handles in a value handed out of the workspace made the receiver's
// own: each duplicated (the workspace keeps its own), a gone domain's null.
void own_value_handles(NetValue* v);

// Descriptions made for the bridge: a text, an integer, a vector of the
// items (taken over). WS FULL when memory runs out.
// A nested vector the .NET layer keeps under a hidden name of the root
// (name class 14), or 0; and the same vector lengthened by `more` zeros,
// its items kept.
Ref root_table(const std::u16string& name);
void root_table_grow(const std::u16string& name, uint32_t more);

NetValue nv_text(const std::u16string& s);
NetValue nv_int(int64_t i);
NetValue nv_list(std::vector<NetValue>& items);
// 1 when two handles stand for the same object (asked of the library only
// for two objects of one domain, neither marked never equal), else 0.
int same_object(NetHandle* x, NetHandle* y);

// ---- members.cpp
// The object (a handle number, attached: the caller detaches it or hands it
// to a pocket) of the property a chain named last as an assignment target;
// 0 when none. Taken once.
uint32_t take_target_object();

// ---- objects.cpp
enum ObjectKind { OBJ_NONE = 0, OBJ_CLIENT = 1, OBJ_TYPE = 2 };
// The kind of the GUI object of namespace ns, with its object handle
// number (an instance, or the type of a NetType) and a cast type number.
ObjectKind object_kind(Ref ns, uint32_t* handle = nullptr, uint32_t* cast = nullptr);
// The GUI handle of the first live NetClient or NetControl object (or
// NetType, unless TARVOK_12021 is 1) standing for the same object as h and
// not seen through a cast; 0 when there is none.
uint32_t object_for_handle(NetHandle* h);
// Stores a handle number (taken over; 0: none) as the sink handle of a
// NetClient or NetType object, by GUI handle: kept until another is stored
// or the object goes, let go with it. False (the number let go) for any
// other object.
bool object_set_sink(uint32_t gui, uint32_t number);
// The library handle of a value: a reference to a NetClient or NetType
// object (types: true for NetTypes too), else null.
NetHandle* handle_of_value(Ref v, bool types);
// A new NetClient object for a handle number (a user taken over), its
// namespace made in the current space (or the nearest enclosing one that
// is no .NET object); a new reference to the namespace. cast: a type seen
// through (0: its own).
Ref client_new(uint32_t number, uint32_t cast = 0);
// A NetType namespace named `name` bound in space `in` for a type handle
// number (taken over); borrowed.
Ref type_space_new(Ref in, const std::u16string& name, uint32_t type_number, const std::u16string& full);
// A type space's handle found again (the number taken over).
void type_space_renew(Ref ns, uint32_t number);
// A space for a .NET namespace (its types and namespaces found by name
// inside it); borrowed. And whether a space is one.
Ref namespace_space_new(Ref in, const std::u16string& name, const std::u16string& full);
bool is_namespace_space(Ref ns);
// The full .NET name a NetType space stands for.
std::u16string type_full_name(Ref ns);
// Every handle the objects hold is forgotten (a domain went, or the
// workspace is replaced).
void objects_forget_all();
// Objects of a context whose domain was unloaded lose their handles.
void objects_forget_context(BridgeContext* c);

// The domain word of a NetClient made by 2018⌶ (0: none).
void domain_word_bind(Ref ns_ref, uint64_t word);
uint64_t domain_word_of(Ref ns_ref);
void domain_word_clear(Ref ns_ref);
void loader_install();

// The message of the current exception (cut at 256 with "...").
std::u32string exception_text();
// The current exception: set from a library handle (taken over).
void exception_set(NetHandle* h);
// The current exception object becomes the NetClient reference v.
void exception_hold(Ref v);
// The failure that goes with a method's event number: the exception of 90
// and a message (taken from the library on the thread that made the call).
struct Failure {
  bool valid = false;
  BridgeContext* context = nullptr;
  NetHandle* exception = nullptr;
  char16_t message[256] = {0};
};
// The calling thread's failure (or one deposited for it); forgetting one
// releases its exception; dropping one takes and forgets it.
Failure failure_take(BridgeContext* c);
void failure_forget(Failure& f);
void failure_drop(BridgeContext* c);
// A failure taken on a worker, to be taken by the next failure_take here.
void failure_deposit(const Failure& f);
// Signal an event number a method returned (90: the exception taken from
// the library).
void signal_event(BridgeContext* c, int ev);
[[noreturn]] void signal_text(int en, const std::u32string& text, const char* where);

// ---- values.cpp
// An APL value as a NetValue (handles borrowed). `string_whole`: a simple
// character vector is one string (else, as the whole value, a list of its
// characters: the arguments of a call).
void value_to_net(Ref v, NetValue* out, bool string_whole);
// The columns of a matrix (the bridge's table write): a vector (i the rows)
// of one vector per column, numbers as one typed vector, texts as one block
// of units, anything else item by item.
void columns_to_net(Ref matrix, NetValue* out);
// A NetValue made into an APL value (a new reference); its handles are
// taken over (every one of them, also on error).
Ref value_from_net(NetValue* v);
// Release every handle in a value (when it is not made into an array).
void value_drop_handles(NetValue* v);

// ---- using.cpp
// The entries of the current space's ⎕USING (empty when none).
std::vector<std::u16string> using_entries();
// The assembly list text and the namespace list text of entries.
std::u16string using_assembly_text(const std::vector<std::u16string>& entries);
std::u16string using_namespace_text(const std::vector<std::u16string>& entries);
// The using handle of the current space (made when needed), or null.
NetHandle* using_handle();
// A type name looked up through ⎕USING: its handle number (0: none) and
// full name.
uint32_t using_find_type(const std::u16string& name, std::u16string* full);
void using_install();

// ---- members.cpp
void members_install();
// ⎕NEW of a NetType space with the argument in slot arg (0: none).
void net_new(Ref type_ns, Ref arg_slot);

// ---- events.cpp
// The library's callbacks set up, 2455⌶.
void events_install();
// The full path of a handler's name given as a character array.
std::u16string event_handler_text(Ref v);
// ⎕OFF inside an event's handler is passed on here, after the .NET call
// that raised the event has returned.
void events_leave_if_asked();
// ⎕OFF in APL that .NET called: asked here, passed on as above; taken (and
// cleared) by a caller that passes it on itself.
void events_ask_leave();
bool events_leave_taken();

// ---- export.cpp
// 2100⌶ and the library's calls into exported classes (after events_install).
void export_install();

// ---- park.cpp
// Whether a call made now runs on the APL thread's worker (an APL thread
// other than 0 is running).
bool call_parks();
// Runs job(ctx) on that worker, the thread parked in state meanwhile.
void park_run(void (*job)(void*), void* ctx, int state);
// A value's borrowed data copied into memory of its own.
void net_value_own(NetValue* v);
constexpr int kParkCall = 81, kParkEvent = 82, kParkEnumerate = 86;

// A bridge call f() (an event number) on context c with its argument value
// arg (or null): at once on APL thread 0; from another APL thread on its
// worker, parked in state, the failure it left deposited for signal_event.
// f touches native memory only.
template <class F>
int bridge_call(BridgeContext* c, NetValue* arg, int state, F&& f) {
  if (!call_parks()) return f();
  if (arg) net_value_own(arg);
  if (c && c->leave_thread) c->leave_thread(c);
  struct Job {
    F* f;
    BridgeContext* c;
    int ev;
    Failure failure;
  } job{&f, c, 0, {}};
  park_run(
      [](void* p) {
        auto* j = static_cast<Job*>(p);
        j->ev = (*j->f)();
        if (j->ev && j->c && j->c->take_failure) {
          j->c->take_failure(j->c, &j->failure.exception, j->failure.message);
          j->failure.context = j->c;
          j->failure.valid = true;
        }
      },
      &job, state);
  if (job.ev) failure_deposit(job.failure);
  return job.ev;
}

// Whether an object is a NetControl's widget (objects.cpp).
bool net_control_object(NetHandle* object);

// A bridge call on an object, as above; but a NetControl's widget lives on
// the interpreter's thread, as the toolkit does: a call on it is made there,
// whichever APL thread makes it.
template <class F>
int bridge_call(BridgeContext* c, NetHandle* object, NetValue* arg, int state, F&& f) {
  if (net_control_object(object)) return f();
  return bridge_call(c, arg, state, std::forward<F>(f));
}

// ---- refarith.cpp
void refarith_install();

// ---- methodinfo.cpp
// ⎕NQ SetMethodInfo, GetMethodInfo, SetFieldInfo, GetFieldInfo of NetType
// objects; what an object kept goes when it closes.
void methodinfo_install();
void methodinfo_forget(uint32_t gui_handle);
void methodinfo_forget_all();
// The records themselves, for Object Properties' export pages. A method's
// bits: 1 public, 2 constructor, 4 method, 8 property set, 16 property get,
// 32 virtual, 64 static, 128 protected, 256 web method, 512 class
// constructor, 1024 final, 0x8000 overridable; a parameter's modifiers: 1
// In, 2 Out, 4 Modify, 8 Optional.
struct NetParamRecord {
  std::u32string type, name;
  uint32_t modifiers = 1;
};
struct NetMethodRecord {
  uint32_t bits = 4;
  std::u32string ret, property;
  std::vector<NetParamRecord> params;
};
struct NetFieldRecord {
  uint32_t bits = 0;
  std::u32string type;
};
// The names of an object's method (fields: false) records, in name order.
std::vector<std::u32string> net_record_names(uint32_t gui_handle, bool methods);
bool net_method_record(uint32_t gui_handle, const std::u32string& name, NetMethodRecord* out);
bool net_field_record(uint32_t gui_handle, const std::u32string& name, NetFieldRecord* out);
// Stores a record (its types found through ⎕USING of the object's space and
// kept by their full names); false, with the type not found in *missing,
// storing nothing.
bool net_method_record_set(uint32_t gui_handle, const std::u32string& name, NetMethodRecord r, std::u32string* missing);
bool net_field_record_set(uint32_t gui_handle, const std::u32string& name, NetFieldRecord r, std::u32string* missing);
void net_record_drop(uint32_t gui_handle, const std::u32string& name, bool method);

// ---- tables.cpp
// 2010⌶ and 2011⌶.
void tables_install();
// The cells of a matrix that match their column's item of nulls (a vector
// of one item per column): a Boolean matrix of the data's shape.
Ref null_mask(Ref data, Ref nulls);

// ---- databind.cpp
// 2012⌶ 2014⌶ 2015⌶, the owner of bound variables (special subtype 26).
void databind_install();
// Serves a request of a bound list (NetCallbacks::member kind 4) on the
// interpreter's thread: args (op, index, tag, item, value, path), *result
// (status, answer); an event number with the error's message otherwise.
extern int (*g_databind_serve)(NetValue* args, NetValue* result, std::u16string* message);
// The namespace behind a binding (table index from 1, tag): a bound
// namespace itself; for a matrix bound from a variable, the namespace that
// holds the variable; else (or for no such binding) 0. Borrowed.
Ref databind_namespace_of(uint32_t index, int32_t tag);

}  // namespace tv::dotnet
