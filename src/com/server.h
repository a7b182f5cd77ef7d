// OLEServer objects: their member information (ExportedFns, ExportedVars,
// ExportedEvents and the Set…Info methods), LastError, and the type library
// that describes a workspace's servers, written beside the workspace.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "com/variant.h"
#include "ws/ws.h"

namespace tv::com {

enum MemberKind : int { MK_FN = 0, MK_EVENT = 1, MK_VAR = 2 };

struct ParamEntry {
  std::u32string name;
  uint32_t code = 12;  // a VARTYPE with VT_BYREF or VT_ARRAY
  bool optional = false;
};
struct MemberInfo {
  std::u32string name;
  bool described = false;           // has a parameter list
  std::vector<ParamEntry> entries;  // [0] the result
  std::u32string help, property;
  int32_t help_number = -1;
  uint32_t invoke = 1;
  bool hidden = false;
};
struct MemberList {
  bool exists = false;
  int def = 0;  // 2 exported, 1 or 0 not
  std::vector<MemberInfo> members;
};

// The list of a kind for an object (an empty one when it has none).
const MemberList& member_list(uint32_t h, int kind);
// Is the member exported? Without a list an OLEServer exports all, an
// ActiveXControl nothing.
bool is_exported(uint32_t h, int kind, const std::u32string& name, bool server);
// GetMethodInfo's answer: 0 (no information) or ((help, result type), (name, type)…).
Ref member_info_pairs(uint32_t h, int kind, const std::u32string& name);
// The value of an Exported… property as ⎕WG shows it.
Ref exported_value(uint32_t h, int kind, bool server);
// Object Properties' export pages: a member's information as kept (false:
// none); information stored as given (a name new to the kind's list joins
// it at its end); the kind's list made these names in this order, the
// information of a name kept staying with it.
bool member_info_of(uint32_t h, int kind, const std::u32string& name, MemberInfo* out);
void member_info_store(uint32_t h, int kind, const MemberInfo& m);
void member_list_names(uint32_t h, int kind, const std::vector<std::u32string>& names);
// Removes the member's information from the kind's list (nothing when it has none).
void member_info_delete(uint32_t h, int kind, const std::u32string& name);

// The bytes of the workspace's servers' type library as process_servers
// would save it (named as it names it), made without a report shown or a
// file written: false when it cannot be made.
bool server_typelib_bytes(std::vector<uint8_t>* bytes);
// The toolbox bitmaps of the workspace's ActiveXControls that name a Bitmap
// object, in object order (numbered from 1000 as they are registered), as
// BMP files hold them: false when one cannot be encoded.
bool server_toolbox_bitmaps(std::vector<std::vector<uint8_t>>* bitmaps);

// The type-library file of a workspace identifier: the extension replaced
// by .tlb (or .tlb appended when it has none).
std::string typelib_file_name(const std::string& wsid);
// Describes every OLEServer of the workspace in the library beside it;
// false when a class failed (nothing is written then).
bool process_servers(bool register_it);
// The library beside the workspace written again when it is there already
// (its servers were registered), so that clients reading it see the members
// as they now are; nothing is registered. False when it could not be
// written (its name then in *file); true when there is none.
bool typelib_refresh(std::string* file);
// Names the in-process server file (a bound library) that serves the
// workspace's classes: their type library and the identifiers of classes
// without a ClassID follow its name instead of ⎕WSID's, and registration
// writes InProcServer32 naming it in place of LocalServer32. "" undoes it.
void set_inproc_server_file(const std::string& file);
// Names the bound program that serves the workspace's classes from another
// process (an OutOfProcessServer file): the classes and their type library
// are identified by `name` (the name they were bound under) whatever ⎕WSID
// says, and registration writes LocalServer32 as the program's file, quoted.
// Both "" undo it.
void set_local_server(const std::string& name, const std::string& file);
// The name the workspace's classes are known by: a bound server's, else
// ⎕WSID's ("" when the workspace has none).
std::string servers_known_name();
// Removes the registry keys of every OLEServer and ActiveXControl of the
// workspace (its ProgID, its class, its dispatch interface, the workspace's
// type library) and deletes the type-library file; reported as it goes.
// False when a key could not be removed.
bool unregister_servers();
// What the last process_servers reported, a line each.
const std::vector<std::string>& server_report();

// The exception a COM call reports, in the 64-bit layout.
struct ExcepInfo {
  uint16_t wCode = 0, wReserved = 0;
  Bstr bstrSource = nullptr, bstrDescription = nullptr, bstrHelpFile = nullptr;
  uint32_t dwHelpContext = 0;
  void* pvReserved = nullptr;
  void* pfnDeferredFillIn = nullptr;
  int32_t scode = 0;
};
static_assert(sizeof(ExcepInfo) == 64);
void excepinfo_clear(ExcepInfo& e);  // frees its texts

// LastError: a failed call recorded against an object and the Root (an
// HRESULT of 0 records nothing); with report, a line in the Status window.
void record_ole_error(uint32_t h, uint32_t hr, const ExcepInfo* ei, bool report);
// A failure that comes with its reason (a server that could not start says
// why): LastError holds the HRESULT's name, the reason as its description
// and what failed as its source; the Status window's line says all three.
void record_ole_failure(uint32_t h, uint32_t hr, const std::u32string& description, const std::u32string& source,
                        bool report);
// The value ⎕WG shows (a new reference): "S_OK" and empty fields when unset.
Ref read_last_error(uint32_t h);
// DOMAIN ERROR naming the Root's last recorded HRESULT.
[[noreturn]] void signal_last_ole_error();
// What an exported call hands back: 0 when the object's LastError holds
// nothing, else its HRESULT with the EXCEPINFO filled.
uint32_t exception_from_last_error(uint32_t h, ExcepInfo& ei);
// Checks a value APL set (RANK, LENGTH or DOMAIN ERROR) and fills the
// EXCEPINFO from it; returns the HRESULT.
uint32_t set_last_error_from_array(Ref v, ExcepInfo& ei);

void server_install();

// The members of an object's dispatch interface, numbered as its type
// library numbers them: functions first, then property functions (those of
// one property sharing a number), then variables.
struct DispatchMember {
  int32_t id = 0;
  std::u32string name;      // as clients name it
  std::u32string apl_name;  // the function or variable
  bool variable = false;
  bool takes_right = false;
  uint32_t invoke = 1;  // 1 method, 2 get, 4 put, 8 put by reference
};
std::vector<DispatchMember> dispatch_members(uint32_t h);
// Changes whenever what dispatch_members gives may have changed: a name
// added, erased or changing its class, a function fixed again, the object's
// member lists set. Walks the namespace's table; allocates nothing.
uint64_t dispatch_signature(uint32_t h);
// Forgets the object's LastError (before a call runs).
void clear_last_error(uint32_t h);

// The identifier of an object's events interface in the workspace's library.
Guid events_iid(uint32_t h);
// The events an object raises, in the library's order (hidden ones too).
// The DISPID of the named event (16777216 + its place), or -1.
int32_t event_dispid(uint32_t h, const std::u32string& name);

// COM calls into the interpreter's objects in progress, one inside another
// (each Invoke of an exported object is one): at most this many; entering
// one more is system error 230. A call that runs APL is a nested run of the
// engine, whose own, lower limit it meets first.
constexpr int kMaxIncomingCalls = 512;
void com_call_enter();
void com_call_leave();
// The dispatches handed out for an object stop answering once it closes.
void server_dispatch_closed(uint32_t h);
// A type library written again: the dispatches number their members as it
// does from now on.
void server_members_renumber();
// The dispatches handed out that a client still holds.
size_t live_server_dispatches();
void server_dispatch_install();
// A new dispatch of the object (one reference).
void* server_dispatch_new(uint32_t h);
// The object's connection-point interface for iid (one reference), or null.
void* server_events_query(uint32_t h, const Guid& iid);
// A container froze (true) or thawed the object's events: while frozen,
// 4 ⎕NQ calls no sink and answers the arguments.
void server_events_freeze(uint32_t h, bool frozen);
// The object is closing: its clients' sinks are released.
void server_events_closed(uint32_t h);
void server_events_install();

// ---- instances of exported classes (instances.cpp)

enum RunMode : int { RM_SINGLE_USE = 0, RM_MULTI_USE = 1, RM_MULTI_USE_SEPARATE = 2, RM_RUNNING_OBJECT = 123 };
// Names compared without regard to case; -1 for none.
int run_mode_value(const std::u32string& name);
// The name of a mode ("" for none).
std::u32string run_mode_name(int value);
// The object's mode: its RunMode (MultiUse when unset, and for a server
// inside another).
int run_mode(uint32_t h);
// The object that serves a new client of the class object: the class object
// itself (SingleUse, RunningObject), a new instance (MultiUse), or 0.
uint32_t create_for_client(uint32_t cls);
// The class's identifier: its ClassID, else one that stays the same for its
// place in the workspace (the type library's co-class says the same).
Guid server_class_id(uint32_t h);
// The class object (no instance) whose identifier names the class, or 0.
uint32_t server_of_class(const Guid& id);
// The class of an instance, or 0 (the object is no instance).
uint32_t instance_class(uint32_t h);
// The last client reference to the object went: an instance closes; a
// SingleUse or RunningObject class object serving another process retires.
void server_unreferenced(uint32_t h);
// The object closed: forgotten here.
void server_instances_closed(uint32_t h);
// The process serves clients of other processes (-Embedding).
void set_out_of_process_server(bool on);
// A class object (IClassFactory, one reference) of the OLEServer.
void* server_class_factory_new(uint32_t h);
// LockServer's count.
int server_locks();
// Whether the interpreter takes calls now (the host sets it up).
extern bool (*g_server_ready)();
// The instance takes the class's member information.
void server_state_copy(uint32_t from, uint32_t to);

}  // namespace tv::com
