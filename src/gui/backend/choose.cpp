// Choosing the backend on first use, and loading the toolkit module.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/config.h"
#include "gui/backend/backend.h"
#include "gui/backend/own_stack.h"
#include "gui/backend/session_screen.h"
#include "gui/backend/tools_screen.h"
#include "platform/console.h"
#include "platform/dynlib.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "ws/handles.h"

namespace tv::gui {

namespace {

Backend* g_chosen = nullptr;
Sink* g_backend_sink = nullptr;
void* g_lib = nullptr;       // the toolkit module, once loaded
Backend* g_toolkit = nullptr;
Backend* g_toolkit_own = nullptr;  // g_toolkit entered on the own stack
// The module's loop host and GUI hook.
void* g_module_loop = nullptr;
void (*g_module_hook)() = nullptr;

void host_set_loop(void* h) {
  g_module_loop = h;
  if (g_toolkit_own) own_stack_loop(h, nullptr);
  else loop::set_host(static_cast<loop::LoopHost*>(h));
}
void host_set_gui_hook(void (*fn)()) {
  g_module_hook = fn;
  if (g_toolkit_own) own_stack_loop(nullptr, fn);
  else loop::set_hook(loop::HOOK_GUI_DISPATCH, fn);
}
void host_warn(const char* s) { std::fprintf(stderr, "tarvok: %s\n", s); }
uint32_t host_handle_new(void* o, void (*release)(void*)) { return handle_new(o, release); }

std::string gui_folder_of(const std::string& file) {
  size_t k = file.rfind('/');
  return k == std::string::npos ? std::string(".") : file.substr(0, k);
}

// The folders the module is looked for in, in turn: the one the
// environment names; else the folder of the file that holds the
// interpreter when that is a shared library (libtarvok.so inside a program
// that hosts it, such as a .NET program run by the runtime's executable),
// then the program's folder. Both come from the loader and the kernel
// (never argv[0] nor the current folder).
std::vector<std::string> gui_module_folders() {
  if (const char* d = platform::os_getenv("TARVOK_MODULE_DIR"); d && *d) return {d};
  std::vector<std::string> out;
  std::string own = platform::dl_library_of(reinterpret_cast<const void*>(&gui_folder_of));
  if (!own.empty()) out.push_back(gui_folder_of(own));
  std::string program = gui_folder_of(platform::program_path());
  if (out.empty() || out[0] != program) out.push_back(program);
  return out;
}

// The toolkit backend, or nullptr with the reason.
Backend* load_toolkit(std::string* why) {
  if (g_toolkit) return g_toolkit;
  std::string file, err;
  void* lib = nullptr;
  for (const std::string& folder : gui_module_folders()) {
    file = folder + "/tarvok-gtk3.so";
    std::string e;
    lib = platform::dl_open(file.c_str(), &e);
    if (lib) break;
    err += (err.empty() ? "cannot load " : "; nor ") + file + ": " + e;
  }
  if (!lib) {
    *why = err;
    return nullptr;
  }
  auto entry = reinterpret_cast<ModuleEntry>(platform::dl_symbol(lib, "tarvok_gui_backend_v1"));
  if (!entry) {
    *why = file + " has no entry tarvok_gui_backend_v1";
    platform::dl_close(lib);
    return nullptr;
  }
  loop::init();
  static ModuleHost host;
  host.handle_new = host_handle_new;
  host.handle_object = handle_object;
  host.handle_detach = handle_detach;
  host.set_host = host_set_loop;
  host.dispatch_ready = loop::dispatch_ready;
  host.set_gui_hook = host_set_gui_hook;
  host.warn = host_warn;
  host.wait_round = [](int ms) { loop::wait(loop::deadline_after_ms(ms)); };
  host.auto_dpi = config_int("AutoDPI", 0);
  char buf[256] = {0};
  Backend* b = entry(&host, buf, sizeof buf - 1);
  if (!b) {
    // The toolkit may have started threads and hooks: the library stays.
    *why = buf[0] ? buf : "the toolkit did not start";
    return nullptr;
  }
  g_lib = lib;  // the library stays loaded for the life of the process
  g_toolkit = b;
  return b;
}

Backend& choose() {
  const char* gui = platform::os_getenv("GUI");
  std::string mode = gui && *gui ? gui : "auto";
  bool want = false;
  if (mode == "gtk") {
    want = true;
  } else if (mode == "auto") {
    const char* d = platform::os_getenv("DISPLAY");
    want = d && *d;
  }
  if (want) {
    std::string why;
    if (Backend* b = load_toolkit(&why)) return *b;
    std::fprintf(stderr, "tarvok: GUI: %s; running headless\n", why.c_str());
  }
  return headless_backend();
}

}  // namespace

Backend& backend() {
  if (!g_chosen) {
    g_chosen = &choose();
    g_chosen->set_sink(g_backend_sink);
  }
  return *g_chosen;
}

SessionScreen* session_screen(const SessionEvents* events, std::string* why) {
  if (!load_toolkit(why)) return nullptr;
  if (!g_chosen) {
    g_chosen = g_toolkit;
    g_chosen->set_sink(g_backend_sink);
  }
  auto entry = reinterpret_cast<SessionEntry>(platform::dl_symbol(g_lib, "tarvok_gui_session_v1"));
  SessionScreen* s = entry ? entry(events) : nullptr;
  if (!s) *why = "the toolkit module has no session windows";
  return s;
}

ToolsScreen* tools_screen(const ToolsEvents* events, std::string* why) {
  if (!load_toolkit(why)) return nullptr;
  auto entry = reinterpret_cast<ToolsEntry>(platform::dl_symbol(g_lib, "tarvok_gui_tools_v1"));
  ToolsScreen* s = entry ? entry(events) : nullptr;
  if (!s) *why = "the toolkit module has no tool windows";
  return s;
}

void set_event_sink(Sink* s) {
  g_backend_sink = s;
  headless_backend().set_sink(s);
  if (g_chosen) g_chosen->set_sink(s);
  if (g_toolkit) g_toolkit->set_sink(s);
  if (g_toolkit_own) g_toolkit_own->set_sink(s);
}

void toolkit_on_own_stack(void* (*begin)(), void (*end)(void*)) {
  if (!g_toolkit || g_toolkit_own) return;
  g_toolkit_own = own_stack_backend(g_toolkit, begin, end);
  if (g_chosen == g_toolkit) g_chosen = g_toolkit_own;
  own_stack_loop(g_module_loop, g_module_hook);
}

}  // namespace tv::gui
