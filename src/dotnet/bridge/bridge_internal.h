// What the parts of the bridge module share: a context (one application
// domain and its managed entry points) and the helpers each part calls.
#pragma once
#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/class.h>
#include <mono/metadata/object.h>

#include <atomic>
#include <cstdint>

#include "dotnet/bridge_abi.h"

namespace bridge {

constexpr uint32_t MAGIC = 0x4e455448;
constexpr int EV_WSFULL = 1, EV_VALUE = 6, EV_RANK = 4, EV_DOMAIN = 11, EV_EXCEPTION = 90;

// A context: one application domain and the managed entry points in it.
struct Context {
  BridgeContext pub;
  MonoDomain* domain = nullptr;
  int domain_id = 0;
  MonoClass* core = nullptr;
  MonoClass* failure = nullptr;
  MonoClass* void_class = nullptr;
  MonoClass* member_ref = nullptr;
  MonoClass* type_class = nullptr;  // System.Type
  MonoClassField *f_fast = nullptr, *f_fast_arg = nullptr, *f_fast_ret = nullptr;  // MemberRef.Fast, .FastArg, .FastRet
  MonoMethod *call_typed = nullptr;
  MonoMethod *make_using, *find_type, *member, *type_of, *call, *set, *create, *default_member, *text, *ex_message,
      *fail_event, *fail_error, *fail_message, *new_exception, *type_name, *shape_of, *flatten, *reshape, *dyadic,
      *monadic, *same, *class_of, *grade, *enumerator, *next, *dispose, *cast, *domain_obj, *raise, *is_namespace,
      *is_event, *add_handler, *export_build;
  MonoMethod* export_ended = nullptr;
  MonoMethod *table_write = nullptr, *table_read = nullptr;  // Tables (when built with System.Data)
  MonoMethod *bind_make = nullptr, *bind_changed = nullptr;  // Binding
  MonoMethod *meta_load = nullptr, *meta_type = nullptr;      // Metadata
  MonoMethod* com_make = nullptr;                              // ComInterface.Make
  MonoClass* com_class = nullptr;                              // ComInterface
  MonoClassField* com_field = nullptr;                         // ComInterface.pointer
};

// ---- bridge.cpp
extern NetCallbacks* g_callbacks;
extern std::atomic<int64_t> g_live;
MonoObject* invoke(Context* c, MonoMethod* m, void** args, MonoObject** exc);
NetHandle* handle_new(Context* c, MonoObject* o);
// The object a handle holds, null for none.
MonoObject* target(NetHandle* h);
int escaped(Context* c, MonoObject* exc);
// Whether a managed answer is the managed half's Failure, and its event.
bool is_failure(Context* c, MonoObject* r);
int failure_event(Context* c, MonoObject* r);

// ---- bridge_values.cpp: values to managed objects and back
MonoObject* box_int(Context* c, int64_t i);
// A value as a managed object; *bad when it has none.
MonoObject* to_managed(Context* c, const NetValue* v, bool* bad, int depth = 0);
// filled: the caller writes every element (no zeroing).
bool alloc_array(NetValue* out, int elem, int64_t n, size_t width, bool filled = false);
void drop_made_handles(NetValue* v);
// A managed object as a value: 0, or an event number.
int from_managed(Context* c, MonoObject* o, NetValue* out, int depth = 0);
int result_of(Context* c, MonoObject* r, MonoObject* exc, NetValue* out);
int lent_result_of(Context* c, MonoObject* r, MonoObject* exc, NetValue* out);
void give_back(BridgeContext*, NetValue* v);

// A managed object kept from the collector while native code holds it: a
// GC handle for the guard's life (none for null). A collection may move
// the object: read it again through get() after making others.
class Kept {
 public:
  explicit Kept(MonoObject* o) : h_(o ? mono_gchandle_new(o, false) : 0) {}
  explicit Kept(MonoArray* a) : Kept(reinterpret_cast<MonoObject*>(a)) {}
  ~Kept() {
    if (h_) mono_gchandle_free(h_);
  }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  uint32_t handle() const { return h_; }
  MonoObject* get() const { return h_ ? mono_gchandle_get_target(h_) : nullptr; }

 private:
  uint32_t h_;
};

}  // namespace bridge
