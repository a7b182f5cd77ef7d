// Bound in-process servers: once Bind has written one (a copy of
// libtarvokstub.so with the workspace appended), the workspace's servers are
// registered as that file's classes, exactly as the file registers them
// itself (TarvokRegisterServer 0, Tarvok_LoadBound): named after the file
// (its type library beside it, classes without a ClassID identified by its
// name), InProcServer32 naming it. The interpreter writes the keys itself
// rather than load the file, which would start a second interpreter inside
// this process.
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

bool register_bound_file(const std::string& target, int type) {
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

[[gnu::cold]] void bound_server_install() { g_bind_register = register_bound_file; }

}  // namespace tv::com
