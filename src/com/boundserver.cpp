// Bound servers: once Bind has written one, the workspace's servers are
// registered as that file's classes.
// An in-process server (a copy of libtarvokstub.so with the workspace
// appended) is registered exactly as the file registers itself
// (TarvokRegisterServer 0, Tarvok_LoadBound): named after the file (its type
// library beside it, classes without a ClassID identified by its name),
// InProcServer32 naming it. The interpreter writes the keys itself rather
// than load the file, which would start a second interpreter inside this
// process.
// A server program (an OutOfProcessServer: a copy of this interpreter with
// the workspace appended) keeps the classes the workspace's own: known by
// ⎕WSID's name (the file's when the workspace has none), the name stored in
// the program so that it serves them under the identifiers registered here.
// The workspace's servers are unregistered first, then registered with
// LocalServer32 naming the program; a client starts it with -Embedding.
#include <strings.h>

#include <string>

#include "com/convert.h"
#include "com/server.h"
#include "persist/bind.h"
#include "platform/files.h"

namespace tv::com {
namespace {

void bound_status(const std::string& line) {
  if (g_com_status) g_com_status(line);
}

// The name an OutOfProcessServer's classes are known by: the workspace's,
// else (a clear workspace) the program's full path.
std::string local_server_name(const std::string& target) {
  set_inproc_server_file("");
  std::string name = servers_known_name();
  if (!name.empty() && strcasecmp(name.c_str(), "CLEAR WS") != 0) return name;
  const size_t slash = target.rfind('/');
  const std::string folder = platform::os_real_path(slash == std::string::npos ? "." : slash ? target.substr(0, slash) : "/");
  return folder.empty() ? target : (folder == "/" ? "" : folder) + "/" + target.substr(slash + 1);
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

bool register_bound_file(const std::string& target, int type) {
  if (type == 4) return register_local_server(target);
  const std::string kind = type == 0 ? "OCX Control" : "In Process Server";
  bound_status("Registering " + kind + "...");
  const std::string file = platform::os_real_path(target);
  bool ok = !file.empty();
  if (ok) {
    set_inproc_server_file(file);
    try {
      ok = process_servers(true);
    } catch (...) {
      set_inproc_server_file("");
      throw;
    }
    set_inproc_server_file("");
  }
  bound_status(ok ? "Registered " + kind : "Could not register " + kind);
  return ok;
}

}  // namespace

[[gnu::cold]] void bound_server_install() {
  g_bind_register = register_bound_file;
  g_bind_server_name = local_server_name;
}

}  // namespace tv::com
