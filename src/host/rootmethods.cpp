// Root's methods that belong to the host: Bind, GetBuildID, and the
// service's SetServiceState and GetServiceState. They join the GUI core's
// default processing ahead of the other owners.
#include "host/rootmethods.h"


#include <cmath>
#include <string>

#include "base/error.h"
#include "gui/codes.h"
#include "gui/events.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/values.h"
#include "host/service.h"
#include "base/config.h"
#include "base/syserror.h"
#include "extern/hostwait.h"
#include "platform/coredump.h"
#include "platform/crashio.h"
#include "platform/console.h"
#include "platform/eventloop.h"
#include "platform/process.h"
#include "persist/bind.h"
#include "platform/utf8.h"
#include "session/session.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"
#include "platform/utf16.h"

namespace tv {

namespace {

using gui::is_chars;
using gui::is_nested;
using gui::is_num;
using gui::item;

int (*g_next)(uint32_t, int, bool, Ref, Ref) = nullptr;

uint32_t msg_count(Ref rec_slot) {
  Ref m = item(slot_pocket(rec_slot), gui::RI_MESSAGE);
  return m && is_nested(m) ? pocket_count(m) : 0;
}
Ref msg_item(Ref rec_slot, uint32_t i) {
  Ref m = item(slot_pocket(rec_slot), gui::RI_MESSAGE);
  return m && is_nested(m) && i < pocket_count(m) ? item(m, i) : 0;
}

std::u16string text_arg(Ref v, int at) {
  if (!v || (is_pocket_ref(v) && pocket_count(v) == 0)) return u"";
  if (!is_chars(v) || pocket_rank(v) > 1) TV_SIGNAL(EN_DOMAIN, 0, "bind", at);
  return utf16_of(pocket_chars(v));
}

// 2 ⎕NQ'.' 'Bind' target type flags text icon command-line: fields not
// given keep what the workspace's options hold.
void bind_method(Ref rec_slot, Ref work_slot) {
  uint32_t n = msg_count(rec_slot);
  if (n < 3 || n > 8) TV_SIGNAL(EN_LENGTH, 0, "bind", 1);
  BindOptions o;
  bind_options_get(&o);
  o.target = text_arg(msg_item(rec_slot, 2), 2);
  o.type = bind_type_code(n > 3 ? text_arg(msg_item(rec_slot, 3), 3) : u"");
  if (n > 4) {
    Ref f = msg_item(rec_slot, 4);
    double d = 0;
    if (!is_num(f) || pocket_count(f) != 1 || !gui::num_at(f, 0, &d) || d != std::floor(d) || d < 0 || d > 0xFFFFFFFF)
      TV_SIGNAL(EN_DOMAIN, 0, "bind", 4);
    o.flags = static_cast<uint32_t>(d);
  }
  if (n > 5) o.text = text_arg(msg_item(rec_slot, 5), 5);
  if (n > 6) o.icon = text_arg(msg_item(rec_slot, 6), 6);
  if (n > 7) o.command_line = text_arg(msg_item(rec_slot, 7), 7);
  std::string why;
  int r = bind_dispatch(o, &why);
  if (r == -1) {
    print_text("A latent expression is required to build a .exe file\n");
  } else if (r == 0) {
    gui::signal_msg(EN_DOMAIN, U"Bind: ", utf8_decode(why.c_str()));
  } else {
    bind_options_put(o);
  }
  slot_set(work_slot, scalar_int(r));
}

void set_service_state(Ref rec_slot, Ref work_slot) {
  Ref v = msg_item(rec_slot, 2);
  if (!v || !is_num(v) || pocket_rank(v) > 1) TV_SIGNAL(EN_DOMAIN, 0, "w3service", 434);
  uint32_t n = pocket_count(v);
  if (n > 7) TV_SIGNAL(EN_DOMAIN, 0, "w3service", 435);
  auto& st = service_status();
  for (uint32_t i = 0; i < n; ++i) {
    double d = 0;
    if (!gui::num_at(v, i, &d) || !std::isfinite(d) || d < -2147483648.0 || d >= 2147483648.0)
      TV_SIGNAL(EN_DOMAIN, 0, "w3service", 436);
    st[i] = static_cast<int32_t>(std::floor(d));
  }
  slot_set(work_slot, scalar_int(service_status_report()));
}

// DumpWS file [n]: 1 when the dump was written, 0 when the file could not
// be made or a file of that name is there already.
void dump_ws_method(Ref rec_slot, Ref work_slot) {
  const uint32_t n = msg_count(rec_slot);
  if (n < 3 || n > 4) TV_SIGNAL(EN_LENGTH, 0, "syserror", 1);
  Ref name = msg_item(rec_slot, 2);
  if (!name || !is_chars(name) || pocket_rank(name) > 1 || pocket_count(name) == 0)
    TV_SIGNAL(EN_DOMAIN, 0, "syserror", 2);
  if (n == 4) {
    Ref x = msg_item(rec_slot, 3);
    double d = 0;
    if (!x || !is_num(x) || pocket_count(x) != 1 || !gui::num_at(x, 0, &d)) TV_SIGNAL(EN_DOMAIN, 0, "syserror", 3);
  }
  const std::string path = utf8_string(pocket_chars(name));
  if (path.find('\0') != std::string::npos) TV_SIGNAL(EN_DOMAIN, 0, "syserror", 2);
  slot_set(work_slot, scalar_int(dump_workspace(path.c_str()) ? 1 : 0));
}

// CoreDump [file]: a core of the process a debugger reads, written by a
// copy of it while this waits through the loop (an interrupt ends the copy).
// With no file, the setting tarvok_core_file names it; with neither nothing
// is written. 1 written, 0 not (a file of that name is there, say).
void core_dump_method(Ref rec_slot, Ref work_slot) {
  const uint32_t n = msg_count(rec_slot);
  if (n < 2 || n > 3) TV_SIGNAL(EN_LENGTH, 0, "syserror", 4);
  std::string path;
  if (n == 3) {
    Ref name = msg_item(rec_slot, 2);
    if (!name || !is_chars(name) || pocket_rank(name) > 1) TV_SIGNAL(EN_DOMAIN, 0, "syserror", 5);
    path = utf8_string(pocket_chars(name));
    if (path.find('\0') != std::string::npos) TV_SIGNAL(EN_DOMAIN, 0, "syserror", 5);
  }
  if (path.empty())
    if (const char* c = getconfig("tarvok_core_file")) path = c;
  bool written = false;
  platform::CoreDump d;
  if (!path.empty() && platform::core_dump_start(path.c_str(), &d)) {
    const int fd = platform::process_exit_fd(d.pid);
    FdWait w = FdWait::ready;
    if (fd >= 0) {
      w = wait_readable(fd, loop::kNever);
      platform::fd_close(fd);
    }
    int status = -1;
    if (w == FdWait::ready) {
      // Without a descriptor for its end: collected as it ends.
      while ((status = platform::process_reap(d.pid)) < 0)
        if (loop::sleep_until(loop::deadline_after_ms(10)) == loop::Wait::interrupt) break;
    }
    if (status < 0) {
      // Interrupted: the copy ends and its file goes; the interrupt is
      // reported as usual.
      platform::process_signal(d.pid, SIGKILL);
      platform::process_reap_later(d.pid);
    }
    written = platform::core_dump_finish(path.c_str(), &d, status);
  }
  slot_set(work_slot, scalar_int(written ? 1 : 0));
}

// GetBuildID [file]: the checksum of the file (the XOR of its 32-bit words;
// none: the interpreter's own file) as eight hexadecimal digits.
void get_build_id_method(Ref rec_slot, Ref work_slot) {
  const uint32_t n = msg_count(rec_slot);
  if (n > 3) TV_SIGNAL(EN_LENGTH, 0, "syserror", 8);
  uint32_t sum = 0;
  if (n == 3) {
    Ref name = msg_item(rec_slot, 2);
    if (!name || !is_chars(name) || pocket_rank(name) > 1) TV_SIGNAL(EN_DOMAIN, 0, "syserror", 9);
    const std::string path = utf8_string(pocket_chars(name));
    if (path.find('\0') != std::string::npos) TV_SIGNAL(EN_DOMAIN, 0, "syserror", 9);
    sum = path.empty() ? build_id() : platform::file_xor_checksum(path.c_str());
  } else {
    sum = build_id();
  }
  static const char kHex[] = "0123456789abcdef";
  std::u32string text(8, U'0');
  for (int i = 0; i < 8; ++i) text[static_cast<size_t>(i)] = static_cast<char32_t>(kHex[(sum >> (28 - 4 * i)) & 0xF]);
  slot_set(work_slot, chars_pocket(text));
}

int process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  // The diagnostic methods every object has.
  if (ev == gui::events::kDumpWS) {
    dump_ws_method(rec_slot, work_slot);
    return 1;
  }
  if (ev == gui::events::kCoreDump) {
    core_dump_method(rec_slot, work_slot);
    return 1;
  }
  if (h == gui::ROOT_HANDLE && enabled) {
    switch (ev) {
      case gui::events::kBind: bind_method(rec_slot, work_slot); return 1;
      case gui::events::kGetBuildID: get_build_id_method(rec_slot, work_slot); return 1;
      case gui::events::kGetServiceState: {
        Ref v = pocket_alloc(ET_INT32, 1, 7);
        for (int i = 0; i < 7; ++i) pocket_data_as<int32_t>(v)[i] = service_status()[static_cast<size_t>(i)];
        slot_set(work_slot, v);
        return 1;
      }
      case gui::events::kSetServiceState: set_service_state(rec_slot, work_slot); return 1;
      default:
        break;
    }
  }
  return g_next ? g_next(h, ev, enabled, rec_slot, work_slot) : -1;
}

}  // namespace

[[gnu::cold]] void root_methods_install() {
  static bool done = false;
  if (done) return;
  done = true;
  g_next = gui::g_owner_process;
  gui::g_owner_process = process;
}

}  // namespace tv
