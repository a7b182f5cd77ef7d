#include "host/startup.h"
#include "base/syserror.h"
#include "platform/cpu.h"
#include "com/outproc.h"
#include "threads/isolate.h"


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "editor/termwin.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/events.h"
#include "engine/state.h"
#include "host/cmdline.h"
#include "base/config.h"
#include "platform/console.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/term.h"
#include "platform/threads.h"
#include "screen/translate.h"
#include "host/install.h"
#include "host/rootmethods.h"
#include "host/service.h"
#include "persist/bound.h"
#include "platform/fileview.h"
#include "persist/commands.h"
#include "platform/utf8.h"
#include "devtools/gui_session.h"
#include "session/interrupt.h"
#include "session/screensession.h"
#include "session/session.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/util.h"
#include "ws/ws.h"

namespace tv {

int g_max_threads = 1;
int g_min_parallel = 32768;
int g_structural_mode = 1;
int g_net_mode = 0;
int g_flock_yield = -1, g_flock_pause = -1;

namespace {

// The interrupt key: the first press asks for a weak interrupt, a second
// before the first was seen asks for a strong one. Only flags are set here;
// the interpreter's thread acts on them.
[[noreturn]] void startup_fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // A server started by a client: the client hears why it will not serve.
  com::embedding_start_failed(message);
  apl_exit(1);
}

// The test-script mode: input from the QA folder's script, output to its
// output folder, standard error joined to standard output.
void streams_qa_mode(const std::string& script) {
  const char* qa = getconfig("QA");
  if (!qa || !*qa) startup_fail("must have QA environment variable.");
  std::string folder = qa;
  std::string name = script.substr(script.find_last_of("/\\") == std::string::npos ? 0 : script.find_last_of("/\\") + 1);
  if (chdir(folder.c_str()) != 0) startup_fail("Tarvok APL redirection failure: " + folder);
  std::string in = folder + "/" + name, out = folder + "/../output/" + name;
  if (!platform::fd_redirect(in.c_str(), 0, 0)) startup_fail("Tarvok APL redirection failure: " + in);
  if (!platform::fd_redirect(out.c_str(), 1, 1)) startup_fail("Tarvok APL redirection failure: " + out);
  platform::fd_duplicate(1, 2);
}

}  // namespace

void apl_exit(int code) {
  platform::console_restore();
  std::fflush(stdout);
  std::fflush(stderr);
  // Inside a host program a failed start-up goes back to the host.
  if (g_hosted) throw HostedStartFailed{code};
  std::exit(code);
}

void scan_options(const std::vector<std::string>& args, StartupFlags* f) {
  for (size_t a = 1; a < args.size(); ++a) {
    const std::string& w = args[a];
    if (!w.empty() && w[0] == '+') {
      for (size_t i = 1; i < w.size(); ++i) {
        if (w[i] == 'q') f->quit = 1;
        if (w[i] == 's') f->session = 1;
      }
      continue;
    }
    if (w.empty() || w[0] != '-') {
      f->ws_name = w;
      continue;
    }
    if (strcasecmp(w.c_str(), "-Embedding") == 0) {
      f->embedding = true;
      continue;
    }
    for (size_t i = 1; i < w.size(); ++i) {
      char c = w[i];
      if (c == 'C') {
        f->session = 0;
      } else if (c == 'D') {
        for (++i; i < w.size(); ++i) {
          char d = w[i];
          uint32_t bit = d == '1' || d == 'd' ? 0x1 : d == 'c' ? 0x2 : d == '4' ? 0x4 : d == 'K' ? 0x8
                       : d == 'M' ? 0x10 : d == 'S' ? 0x20 : d == 'W' ? 0x40 : d == 'w' ? 0x80
                       : d == 'h' ? 0x100 : d == 'H' ? 0x200 : 0;
          if (d == 'q') {
            f->qa_script = i + 1 < w.size() ? w.substr(i + 1) : a + 1 < args.size() ? args[++a] : "";
            f->session = 0;
            f->quit = 0;
            break;
          }
          if (!bit) {
            f->debug_flags = 0;
            break;
          }
          f->debug_flags |= bit;
        }
        break;
      } else if (c == 'E' || c == 'e') {
        f->session_nofocus = true;
      } else if (c == 'F') {
        if (strcasecmp(w.c_str() + i + 1, "64") == 0) f->f64 = true;
        break;
      } else if (c == 'N' || c == 'n') {
        if (strcasecmp(w.c_str() + i + 1, "avigate") == 0) {
          f->no_latent = true;
          f->navigate = true;
          break;
        }
      } else if (c == 'a') {
        f->alt_keys = true;
      } else if (c == 'b') {
        f->show_banner = false;
      } else if (c == 'c') {
        return;
      } else if (c == 'q') {
        f->quit = 0;
      } else if (c == 'x') {
        f->no_latent = true;
      }
    }
  }
}

int read_int_config(const char* name, int* out, int low, int high) {
  const char* v = getconfig(name);
  if (!v) return 0;
  char* end = nullptr;
  errno = 0;
  long x = std::strtol(v, &end, 10);
  if (!*v || *end || errno == ERANGE) return -1;
  *out = static_cast<int>(x);
  return x < low || x > high ? -1 : 0;
}

void read_thread_settings(int cpus) {
  const char* v = getconfig("APL_MAX_THREADS");
  g_max_threads = cpus;
  if (v && *v) {
    long x = std::atol(v);
    g_max_threads = x < 1 ? 1 : x > 16L * cpus ? 16 * cpus : static_cast<int>(x);
  }
  v = getconfig("APL_MIN_PARALLEL");
  g_min_parallel = 32768;
  if (v && *v) {
    long x = std::atol(v);
    g_min_parallel = x < 1 ? 1 : x > INT32_MAX ? INT32_MAX : static_cast<int>(x);
  }
}

uint32_t startup_env_problems() {
  uint32_t p = 0;
  int c = 1, j = 1;
  if (read_int_config("APL_FCREATE_PROPS_C", &c, 0, 1) < 0) p |= SP_FCREATE_C;
  if (read_int_config("APL_FCREATE_PROPS_J", &j, 0, 3) < 0) p |= SP_FCREATE_J;
  // Journaling needs checksums.
  if (!p && j > 0 && c != 1) p |= SP_FCREATE_CJ;
  const char* y = getconfig("APL_FLOCK_YIELD");
  bool yield_bad = false;
  if (y) {
    int v = -1;
    yield_bad = read_int_config("APL_FLOCK_YIELD", &v, 0, 2) < 0;
    g_flock_yield = v;
  }
  if (yield_bad || read_int_config("APL_FLOCK_PAUSE", &g_flock_pause, 0, 2147483647) < 0) p |= SP_FLOCK;
  int s = 1;
  if (read_int_config("TARVOK_5977", &s, 0, 2) < 0) s = 1;
  g_structural_mode = s;
  int n = 0;
  if (read_int_config("TARVOK_12021", &n, 0, 1) < 0) n = 0;
  g_net_mode = n;
  return p;
}

std::string startup_report(uint32_t problems) {
  static const char* const kTexts[] = {
      "the environment variable APL_FCREATE_PROPS_C contains an illegal value",
      "the environment variable APL_FCREATE_PROPS_J contains an illegal value",
      "the value in the environment variable APL_FCREATE_PROPS_J requires that APL_FCREATE_PROPS_C be set to 1",
      "the value in the environment variable APL_FAST_FCHK contains an illegal value",
      "the values in the environment variable APL_FLOCK_YIELD and/or APL_FLOCK_PAUSE contain an illegal value",
      "the VORN library could not be loaded",
  };
  std::string list;
  bool first = true;
  for (uint32_t bit = 1, k = 0; bit && list.size() < 1024; bit <<= 1, ++k) {
    if (!(problems & bit)) continue;
    problems &= ~bit;
    list += first ? "" : problems ? ", " : " and ";
    list += k < 6 ? kTexts[k] : "there is an unspecified error";
    first = false;
  }
  return std::string("Tarvok APL could not initialise") + (list.empty() ? "" : " because " + list) + ".";
}

namespace {

// A bound program's own file, mapped while it runs, and its resources.
platform::FileView g_bound_view;
BoundFile g_bound;
bool g_is_bound = false;

// Whether a command line holds the word -Embedding (a client started the
// process as its server).
bool words_ask_embedding(const std::string& line) {
  for (const std::string& w : platform::command_line_words(line))
    if (strcasecmp(w.c_str(), "-Embedding") == 0) return true;
  return false;
}

// Reads the program's own trailer: a bound program takes its stored
// command line, option word and build identifier. Damage ends start-up.
// True when the program is a bound server (Bind's OutOfProcessServer)
// that a client started with -Embedding: the stored command line replaces
// the one it was started with, all but that word.
bool bound_resources_read() {
  // Bytes after the program's own end are a bound program's resources,
  // whole or damaged.
  // A NativeExe's launcher names its file; the name goes no further (to
  // the processes this one starts).
  std::string file = "/proc/self/exe";
  if (const char* b = std::getenv("TARVOK_BOUND_FILE")) {
    file = b;
    unsetenv("TARVOK_BOUND_FILE");
  }
  if (!platform::program_has_appended(file.c_str())) return false;
  BoundState st = BOUND_DAMAGED;
  if (g_bound_view.open(file.c_str())) st = bound_parse(g_bound_view.data(), g_bound_view.size(), &g_bound);
  if (st != BOUND_OK || !g_bound.find(BR_WORKSPACE))
    startup_fail("Tarvok APL could not initialise because the bound program's resources are damaged.");
  g_is_bound = true;
  bool serve = false;
  if (const BoundEntry* e = g_bound.find(BR_SERVER_NAME)) {
    serve = words_ask_embedding(stored_command_line());
    com::local_server_program(std::string(reinterpret_cast<const char*>(g_bound.bytes(*e)), e->size));
  }
  if (const BoundEntry* e = g_bound.find(BR_COMMAND_LINE))
    config_set_command_line(std::string(reinterpret_cast<const char*>(g_bound.bytes(*e)), e->size));
  if (const BoundEntry* e = g_bound.find(BR_OPTIONS); e && e->size >= 4) {
    uint32_t w;
    std::memcpy(&w, g_bound.bytes(*e), 4);
    g_runtime_flags |= w;
  }
  if (const BoundEntry* e = g_bound.find(BR_BUILD_ID); e && e->size >= 4) {
    uint32_t id;
    std::memcpy(&id, g_bound.bytes(*e), 4);
    build_id_set_bound(id);
  }
  return serve;
}

// A server started by a client serves its workspace or nothing: a workspace
// that does not load ends the process (its client hears why).
void embedding_ws_load(const std::u32string& name, bool latent) {
  const std::u32string said = load_at_start_said(name, latent);
  if (!said.empty())
    startup_fail("Tarvok APL could not initialise because the workspace " + utf8_string(name) +
                 " could not be loaded: " + utf8_string(said));
}

void bound_image_load(const std::u32string&, bool) {
  const BoundEntry* e = g_bound.find(BR_WORKSPACE);
  if (load_image_at_start(g_bound.bytes(*e), e->size) != 0)
    startup_fail("Tarvok APL could not initialise because the bound workspace could not be loaded.");
}

}  // namespace

int interpreter_main(int argc, char** argv) {
  config_set_command_line(command_line_from_args(argc, argv));
  int code = 0;
  if (!interpreter_prepare(&code)) return code;
  return interpreter_leave(engine_run(ACT_TOP));
}

bool interpreter_prepare(int* ended) {
  // No window session on this platform: console input and output.
  g_runtime_flags |= RT_NO_WINDOW_SESSION;
  const bool bound_server = bound_resources_read();
  std::vector<std::string> args{"apl", "-C"};
  std::string failed;
  switch (cmdline_split(stored_command_line(), &args, &failed)) {
    case CMDLINE_OK: break;
    case CMDLINE_SYNTAX:
      startup_fail("Tarvok APL could not initialise because a double quote on the command line is not closed: " +
                   stored_command_line());
    case CMDLINE_REDIRECT: startup_fail("Tarvok APL redirection failure: " + failed);
  }
  platform::streams_ensure_standard();
  if (std::string bad = settings_problem(); !bad.empty()) startup_fail(bad);
  if (int code = 0; !service_command_line(&code)) apl_exit(code);

  StartupSizes sizes;
  if (const char* bad = startup_params(&sizes)) startup_fail(bad_value_message(bad));
  read_thread_settings(platform::processor_count());

  StartupFlags flags;
  scan_options(args, &flags);
  if (bound_server) flags.embedding = true;
  uint32_t problems = startup_env_problems();
  if (flags.ws_name.size() > 3 && flags.ws_name.compare(flags.ws_name.size() - 3, 3, ".QA") == 0) {
    streams_qa_mode(flags.ws_name);
    flags.session = flags.quit = 0;
    flags.ws_name = "./CONTINUE";
  } else if (!flags.qa_script.empty()) {
    streams_qa_mode(flags.qa_script);
  }
  // A failed start-up is a failure: the report, then exit code 1.
  if (problems) startup_fail(startup_report(problems));

  g_maxws = sizes.maxws;
  // The debug letters and TARVOK_STRESS=N (move every block at every Nth
  // allocation) set the one set of flags the workspace reads.
  g_debug_flags = flags.debug_flags;
  g_debug_period = config_int_bounded("TARVOK_STRESS", 0, 0, INT32_MAX);
  if (g_debug_period) g_debug_flags |= 0x20;
  install_subsystems();
  root_methods_install();
  syserror_prime();
  platform::cpu_features_detect();
  ws_clear_init();
  isolates_session_setup();
  {
    // An isolate serves its parent (or one client) and has no session.
    char spec[256];
    if (config_str("ISOLATE", "", spec, sizeof spec)) {
      loop::init();
      loop::set_interrupt_test([] { return g_interrupt_pending != 0; });
      *ended = isolate_child_main(spec);
      return false;
    }
  }
  // A server for other processes: no console, its prompt serves their calls.
  if (flags.embedding) com::embedding_start();
  platform::console_init();
  // Every wait goes through the event loop; an interrupt ends it, and what
  // the signal handlers asked for runs after its rounds.
  loop::init();
  loop::set_interrupt_test([] { return g_interrupt_pending != 0; });
  loop::set_round_end(interrupt_callbacks_run);
  interrupt_service_start();
  service_run_start();

  // Output set-up: no session window, so the console session.
  g_session = SessionState{};
  g_session.session = 0;
  g_session.quit = flags.quit;
  session_init();
  // The GTK session: SESSION_MODE=gui, or +s with a display. When the
  // toolkit cannot start, one line says why and the terminal's screen
  // session takes its place.
  char mode[32];
  config_str("SESSION_MODE", "line", mode, sizeof mode);
  bool want_gui = strcasecmp(mode, "gui") == 0;
  if (flags.session == 1 && strcasecmp(mode, "screen") != 0) {
    const char* d = platform::os_getenv("DISPLAY");
    want_gui = want_gui || (d && *d);
  }
  bool gui_on = false;
  if (want_gui) {
    std::string why;
    gui_on = gui_session_start(&why);
    if (!gui_on) std::fprintf(stderr, "tarvok: the GTK session cannot start (%s); the terminal session is used\n", why.c_str());
  }
  // A usable terminal is the session's window: edit and trace windows are
  // shown on it.
  if (!gui_on && g_session.input_terminal && platform::term_probe().usable) {
    // The terminal's translate table; a malformed one ends the start.
    bool fatal = false;
    std::string said = sm::translate_load(&fatal);
    if (fatal) startup_fail(said);
    if (!said.empty()) std::fprintf(stderr, "%s\n", said.c_str());
    g_session.session = 1;
    editor::termwin_install();
    // The screen session: +s or SESSION_MODE=screen (or gui without the toolkit).
    if (flags.session == 1 || want_gui || strcasecmp(mode, "screen") == 0) screen_session_start();
  }
  // The subsystems' start-up step (the remote development environment
  // starts listening here).
  try {
    run_event_hooks(EV_STARTUP);
  } catch (const AplError&) {
    // A subsystem that could not start says so itself; the session goes on.
  }
  if (g_is_bound)
    session_start_with(U"", true, bound_image_load);
  else if (!flags.ws_name.empty())
    session_start_with(utf8_decode(flags.ws_name.c_str()), !flags.no_latent,
                       flags.embedding ? embedding_ws_load : load_at_start);
  return true;
}

int interpreter_leave(int code) {
  // Leaving: the subsystems let go of what the workspace still holds
  // (component ties written and closed, processors and threads ended).
  try {
    run_event_hooks(EV_LEAVE);
  } catch (...) {
    // As at shut-down: the exit code stands.
  }
  screen_session_end();
  gui_session_end();
  try {
    run_event_hooks(EV_SHUTDOWN);
  } catch (...) {
    // The exit code stands whatever a subsystem's last step reports.
  }
  platform::console_restore();
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}

const char* startup_params(StartupSizes* out) {
  const char* folder = getconfig("TARVOK");
  if (!startup_scan(folder ? folder : "/usr/tarvok", 260, &out->install_folder)) return "TARVOK";
  if (!config_size(4194304, 4194304, 'K', "MAXWS", &out->maxws)) return "MAXWS";
  // The reservation holds the workspace beside its fixed low part: a size
  // beyond that cannot be reserved and is refused like any bad size.
  if (out->maxws > MAXWS_LIMIT) return "MAXWS";
  if (!config_size(0, 0, 'G', "APL_WS_BASEADDR", &out->ws_base_address)) return "APL_WS_BASEADDR";
  out->maxwp = out->maxws;
  return nullptr;
}

std::string bad_value_message(const char* name) {
  std::string m = std::string("Tarvok APL could not initialise because of a bad startup value for ") + name + ".";
  if (std::strcmp(name, "MAXWS") == 0)
    m += "\nMAXWS is digits with an optional unit K, M or G, at most " + std::to_string(MAXWS_LIMIT >> 20) + "M.";
  return m;
}

}  // namespace tv
