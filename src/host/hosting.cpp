// The interpreter inside a host program (libtarvok.so): start-up without
// entering the engine, a workspace handed over in memory, the top level run
// on the host's call, the class objects of the workspace's OLEServers, and
// the services handed to code in the process (status output, reset,
// requests from other threads run on the interpreter's).
// The host's thread becomes the interpreter's. After the top level has ended
// the interpreter is shut down for good: every later entry answers failure
// rather than touch what the shut-down let go.
#include "com/tarvok_host.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "com/abi.h"
#include "com/axexport.h"
#include "com/server.h"
#include "com/storage.h"
#include "dotnet/bridge_abi.h"
#include "dotnet/net.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/ns.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "base/config.h"
#include "host/hostarrays.h"
#include "host/startup.h"
#include "persist/commands.h"
#include "platform/eventloop.h"
#include "platform/fileview.h"
#include "persist/bound.h"
#include "persist/copy.h"
#include "platform/utf8.h"
#include "base/output.h"
#include "text/utf.h"
#include "sysfn/syscmds.h"
#include "ws/pockutil.h"

namespace tv::com {
namespace {

enum HostState { HS_NONE, HS_READY, HS_ENDED };
HostState g_host_state = HS_NONE;
bool host_ready() { return g_host_state == HS_READY; }
TarvokExitFn g_host_exit = nullptr;
TarvokOutputFn g_host_output = nullptr;
constexpr int32_t kHostFail = static_cast<int32_t>(0x80004005u);
std::thread::id g_host_thread;  // the interpreter's, once started

std::string host_utf8(const uint16_t* t) {
  std::u32string s;
  for (uint32_t c; t && *t; t += utf16_decode_char(&c, t, t[1] ? 2 : 1)) s.push_back(c);
  return utf8_string(s);
}

void forward_status(const std::u16string& text, int category) {
  if (!g_host_output) return;
  static const std::u16string module = u"libtarvok.so";
  g_host_output(reinterpret_cast<const uint16_t*>(module.c_str()), reinterpret_cast<const uint16_t*>(text.c_str()),
                category);
}

// The start-up of the program, up to the engine; false (and ended) when it
// failed: what it had set up cannot be trusted for a second try.
bool host_start(const uint16_t* command_line) {
  if (g_host_state != HS_NONE) return g_host_state == HS_READY;
  g_hosted = true;
  g_host_state = HS_ENDED;
  try {
    config_set_command_line(host_utf8(command_line));
    int ended = 0;
    if (!interpreter_prepare(&ended)) return false;
  } catch (const HostedStartFailed&) {
    return false;
  } catch (...) {
    return false;
  }
  g_status_forward = forward_status;
  g_server_ready = host_ready;
  g_host_thread = std::this_thread::get_id();
  g_host_state = HS_READY;
  host_arrays_serve(true);
  return true;
}

// ---- the services of Tarvok_GetSTarvok

pthread_mutex_t g_services_lock = PTHREAD_MUTEX_INITIALIZER;

bool on_interpreter_thread() { return host_ready() && std::this_thread::get_id() == g_host_thread; }

int svc_output(TarvokExec*, int indent, const uint16_t* text, int category) {
  if (!on_interpreter_thread() || !text) return 0;
  std::u16string line(static_cast<size_t>(indent < 0 ? 0 : indent > 64 ? 64 : indent), u'\t');
  for (const uint16_t* t = text; *t; ++t) line.push_back(static_cast<char16_t>(*t));
  try {
    status_output(line, category == 2 || category == 4 ? category : 1);
  } catch (...) {
    return 0;
  }
  return 1;
}
void* svc_lock(TarvokExec*) { return &g_services_lock; }
int svc_reset(TarvokExec*) {
  if (!on_interpreter_thread()) return 0;
  try {
    si_reset();
    ns_switch(ns_root());
  } catch (...) {
    return 0;
  }
  return 1;
}
void svc_free(TarvokExec*, void* block) { std::free(block); }
const TarvokExecMethods kExecMethods = {svc_output, svc_lock, svc_reset, svc_free};
TarvokExec g_exec = {&kExecMethods};

void svc_nothing(TarvokNotify*, intptr_t, intptr_t) {}
const TarvokNotifyMethods kNotifyMethods = {svc_nothing, svc_nothing};
TarvokNotify g_notify = {&kNotifyMethods};

struct HostRequest {
  TarvokRequestFn fn;
  void* context;
};
void run_request(void* arg) noexcept {
  auto* r = static_cast<HostRequest*>(arg);
  HostRequest copy = *r;
  delete r;
  if (!host_ready()) return;  // ended meanwhile: the request is dropped
  try {
    copy.fn(copy.context);
  } catch (...) {
  }
}
int svc_post(TarvokRequests*, TarvokRequestFn fn, void* context) {
  if (!fn || !host_ready()) return 0;
  auto* r = new HostRequest{fn, context};
  if (loop::post(run_request, r)) return 1;
  delete r;
  return 0;
}
const TarvokRequestsMethods kRequestsMethods = {svc_post};
TarvokRequests g_requests = {&kRequestsMethods};

// Mode 3 unregisters the workspace's servers, mode 1 registers them; 0 or
// the failure code.
int32_t register_by_mode(int mode) {
  try {
    if (mode == 3) return unregister_servers() ? 0 : kHostFail;
    if (mode == 1) return process_servers(true) ? 0 : kHostFail;
  } catch (...) {
    return kHostFail;
  }
  return 0;
}

// Copies the image's top-level namespaces in (Tarvok_Load's work).
int32_t load_spaces(const void* image, size_t length, int mode, const TarvokGuid* class_id) {
  if (!image) return 14;
  int r;
  try {
    ns_switch(ns_root());
    r = ws_copy_spaces(static_cast<const uint8_t*>(image), length);
  } catch (...) {
    r = -1;
  }
  if (r == 14) return 14;
  if (r != 0) return kHostFail;
  if (class_id) {
    Guid g;
    std::memcpy(&g, class_id, sizeof g);
    if (!server_of_class(g)) return 14;
  }
  return register_by_mode(mode);
}

}  // namespace
}  // namespace tv::com

using namespace tv;
using namespace tv::com;

extern "C" {

TARVOK_API int Tarvok_Initialize(void*, const uint16_t* command_line, uint32_t, TarvokExitFn exit_fn) {
  if (g_host_state == HS_READY) return 1;
  g_host_exit = exit_fn;
  return host_start(command_line) ? 1 : 0;
}

TARVOK_API TarvokOutputFn Tarvok_InstallOutputTextFn(TarvokOutputFn fn) {
  g_host_output = fn;
  return fn;
}

TARVOK_API int32_t Tarvok_Load(const void* image, size_t length, int mode, const TarvokGuid* class_id,
                               intptr_t) {
  if (!host_start(nullptr)) return kHostFail;
  return load_spaces(image, length, mode, class_id);
}

TARVOK_API int32_t Tarvok_LoadBound(const char* path, int mode) {
  if (!host_start(nullptr)) return kHostFail;
  if (!path || !*path) return 14;
  static std::string loaded;  // the file whose workspace the interpreter holds
  if (loaded.empty()) {
    // The file's resources are checked whole (bounds and checksum) before
    // the workspace in them is read.
    platform::FileView view;
    if (!view.open(path)) return 14;
    BoundFile bound;
    if (bound_parse(view.data(), view.size(), &bound) != BOUND_OK) return 14;
    const BoundEntry* ws = bound.find(BR_WORKSPACE);
    if (!ws) return 14;
    try {
      if (load_image_at_start(bound.bytes(*ws), static_cast<size_t>(ws->size)) != 0) return 14;
      si_reset();
      ns_switch(ns_root());
      set_inproc_server_file(path);
    } catch (...) {
      return kHostFail;
    }
    loaded = path;
  } else if (loaded != path) {
    return kHostFail;  // the interpreter serves one file's workspace
  }
  return register_by_mode(mode);
}

TARVOK_API int Tarvok_LoadWorkspace(const void* image, size_t length) {
  if (!image || g_host_state != HS_READY) return 0;
  try {
    if (load_image_at_start(static_cast<const uint8_t*>(image), length) != 0) return 0;
    si_reset();
    ns_switch(ns_root());
  } catch (...) {
    return 0;
  }
  return 1;
}

TARVOK_API int32_t Tarvok_RegisterActiveXControls(int register_them, intptr_t) {
  if (g_host_state != HS_READY) return kHostFail;
  try {
    return (register_them ? process_servers(true) : unregister_servers()) ? 0 : kHostFail;
  } catch (...) {
    return kHostFail;
  }
}

TARVOK_API int Tarvok_RunLX(void) {
  if (g_host_state != HS_READY) return 0;
  int code = interpreter_leave(engine_run(ACT_TOP));
  // Shut down: what the leaving let go stays let go.
  g_host_state = HS_ENDED;
  host_arrays_serve(false);
  g_status_forward = nullptr;
  if (!g_host_exit) std::exit(code);
  g_host_exit(code);
  return 0;
}

TARVOK_API int Tarvok_DllCanUnloadNow(void) {
  return live_server_dispatches() == 0 && server_locks() <= 0 ? 1 : 0;
}

TARVOK_API int32_t Tarvok_DllGetClassObject(const TarvokGuid* class_id, const TarvokGuid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (g_host_state != HS_READY || !class_id) return E_UNEXPECTED_;
  Guid g;
  std::memcpy(&g, class_id, sizeof g);
  uint32_t h = server_of_class(g);
  if (!h) return E_UNEXPECTED_;
  void* f = server_class_factory_new(h);
  HResult r = vtbl_of<IUnknownVtbl>(f)->QueryInterface(f, reinterpret_cast<const Guid*>(iid), out);
  com_release(f);
  return r == S_OK_ ? S_OK_ : CLASS_E_CLASSNOTAVAILABLE_;
}

TARVOK_API int32_t Tarvok_StgCreateDocfile(const char* path, void** out) {
  return storage_create(path ? path : "", out);
}
TARVOK_API int32_t Tarvok_StgOpenStorage(const char* path, void** out) { return storage_open(path ? path : "", out); }

TARVOK_API TarvokExec* Tarvok_GetSTarvok(TarvokServices* services) {
  if (services) {
    services->exec = &g_exec;
    services->net_callbacks = dotnet::starvok()->fields[STARVOK_NET_CALLBACKS];
    services->array_services = host_array_services();
    services->notify = &g_notify;
    services->requests = &g_requests;
    services->array_services_ext = host_array_services_ext();
    services->lock = &g_services_lock;
  }
  return &g_exec;
}

}  // extern "C"
