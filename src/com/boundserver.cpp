// Bound servers: once Bind has written one, the workspace's servers are
// registered as that file's classes.
// An in-process server (a copy of libtarvokstub.so with the workspace
// appended) registers itself: tarvok-regserver, run as a process of its own
// and waited for, loads the file and calls its TarvokRegisterServer(0)
// (loading it here would start a second interpreter inside this process).
// The file's classes are named after it (its type library beside it,
// classes without a ClassID identified by its name), InProcServer32 naming
// it.
// A server program (an OutOfProcessServer: a copy of this interpreter with
// the workspace appended) keeps the classes the workspace's own: known by
// ⎕WSID's name (the file's when the workspace has none), the name stored in
// the program so that it serves them under the identifiers registered here.
// The workspace's servers are unregistered first, then registered with
// LocalServer32 naming the program; a client starts it with -Embedding.
#include <strings.h>

#include <string>

#include "base/config.h"
#include "com/convert.h"
#include "com/server.h"
#include "extern/hostcmd.h"
#include "persist/bind.h"
#include "platform/files.h"
#include "platform/console.h"

namespace tv::com {
namespace {

void bound_status(const std::string& line) {
  if (g_com_status) g_com_status(line);
}

// The name an OutOfProcessServer's classes are known by: the workspace's,
// else (a clear workspace) the program's full path.
// The full path of a file that may not be there yet: its folder's real
// path and its name (the path as given when the folder has none).
std::string full_path_of(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string folder = platform::os_real_path(slash == std::string::npos ? "." : slash ? target.substr(0, slash) : "/");
  return folder.empty() ? target : (folder == "/" ? "" : folder) + "/" + target.substr(slash + 1);
}

std::string local_server_name(const std::string& target) {
  set_inproc_server_file("");
  std::string name = servers_known_name();
  if (!name.empty() && strcasecmp(name.c_str(), "CLEAR WS") != 0) return name;
  return full_path_of(target);
}

// What an in-process server file carries: the type library its own
// registration saves beside it (named after the file), and its controls'
// toolbox bitmaps.
bool bound_data(const std::string& target, std::vector<uint8_t>* typelib, std::vector<std::vector<uint8_t>>* bitmaps,
                std::string* step) {
  set_inproc_server_file(full_path_of(target));
  bool ok = false;
  try {
    ok = server_typelib_bytes(typelib);
  } catch (...) {
    set_inproc_server_file("");
    throw;
  }
  set_inproc_server_file("");
  if (!ok) *step = "insert type library";
  else if (!(ok = server_toolbox_bitmaps(bitmaps))) *step = "insert bitmaps";
  return ok;
}

bool register_local_server(const std::string& target) {
  const std::string file = platform::os_real_path(target);
  bool ok = !file.empty();
  if (ok) {
    set_local_server(local_server_name(target), file);
    try {
      // What an earlier registration of the workspace's classes wrote goes
      // first, whatever served them.
      unregister_servers();
      ok = process_servers(true);
    } catch (...) {
      set_local_server("", "");
      throw;
    }
    set_local_server("", "");
  }
  bound_status(ok ? "Out of Process server registered successfully." : "Could not register Out of Process server");
  return ok;
}

// The program that registers a bound file in a process of its own: in the
// installation folder (TARVOK, else this program's).
std::string registration_program() {
  const char* t = getconfig("TARVOK");
  std::string folder = t && *t ? t : platform::program_path();
  if (!(t && *t)) folder = folder.substr(0, folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
  return folder + "/tarvok-regserver";
}

bool register_bound_file(const std::string& target, int type) {
  if (type == 4) return register_local_server(target);
  const std::string kind = type == 0 ? "OCX Control" : "In Process Server";
  bound_status("Registering " + kind + "...");
  const std::string file = platform::os_real_path(target);
  // The registration program loads the file and calls its
  // TarvokRegisterServer(0); what the interpreter it starts reports is
  // passed on line by line.
  const bool ok = !file.empty() &&
                  run_program({registration_program(), file}, [](const std::string& line) { bound_status(line); }) == 0;
  bound_status(ok ? "Registered " + kind : "Could not register " + kind);
  return ok;
}

}  // namespace

[[gnu::cold]] void bound_server_install() {
  g_bind_register = register_bound_file;
  g_bind_server_name = local_server_name;
  g_bind_server_data = bound_data;
}

}  // namespace tv::com
