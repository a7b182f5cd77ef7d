// Random bytes from a conversation's peer: frames cut anywhere, of any
// verb, format, flags and item, handed to a server variable and a client
// variable of that conversation; the values they leave are read. Nothing
// crashes and the workspace stays sound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "host/install.h"
#include "base/syserror.h"
#include "net/sv.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/roots.h"
#include "ws/ws.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tv::g_maxws = 16ull << 20;
  tv::install_subsystems();
  tv::g_syserror_trapped = 0;
  tv::ws_clear_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv::net::sv;
  if (size > 65536) return 0;
  g_vars.clear();
  Var server, client;
  server.id = 1, server.server = true, server.item = "X";
  client.id = 2, client.conn = 7, client.item = "Y", client.link = 2;
  g_vars[1] = server;
  g_vars[2] = client;
  std::string buf(reinterpret_cast<const char*>(data), size);
  for (;;) {
    Frame f;
    size_t used = 0;
    if (frame_parse(buf, &f, &used) != 1) break;
    buf.erase(0, used);
    var_frame(7, f);
  }
  for (auto& [id, v] : g_vars) {
    if (!v.has_value) continue;
    try {
      tv::pocket_release(value_of(v.value));
    } catch (const tv::AplError&) {
    }
  }
  g_vars.clear();
  tv::slots_release_all();
  tv::ws_check(1);
  return 0;
}
