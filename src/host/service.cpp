/*
 * Installs, removes and runs the interpreter as a systemd service. The command line is looked at
 * first: installing or removing does its work and ends the process, while running only marks the
 * process as a service. When the run starts, control signals are watched through the event loop,
 * and each becomes a ServiceNotification message on Root. A shared status array holds the current
 * state: control codes and the workspace both change it, and the service manager is told of it on
 * request.
 */
#include "host/service.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/error.h"
#include "gui/codes.h"
#include "gui/events.h"
#include "gui/nethooks.h"
#include "gui/store.h"
#include "base/config.h"
#include "base/syserror.h"
#include "platform/console.h"
#include "platform/eventloop.h"
#include "platform/process.h"
#include "platform/service.h"
#include "session/session.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"
#include "engine/engine.h"

namespace tv {

namespace {

std::string g_name;
bool g_running = false;
int g_control_fd = -1;
// Set when a stop found no callback; the exit code is then 0 even if errors had reached the
// prompt.
bool g_off_requested = false;
// Item 1 is the state: on_control changes it, and service_status_report turns it into a message
// for the service manager.
std::array<int32_t, 7> g_status = {0x30, 2, 7, 0, 0, 0, 0};

// The name becomes a file name and an argument of systemctl. No slash passes, so the unit file
// lies directly in the unit folder.
bool name_sound(const std::string& n) {
  if (n.empty() || n.size() > 500) return false;
  for (char c : n) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == ':' || c == '@' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void report(int category, const std::string& text) {
  std::fputs(text.c_str(), category >= 4 ? stderr : stdout);
  std::fflush(category >= 4 ? stderr : stdout);
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  eventlog_report(category, line.c_str());
}

void failure(const std::string& action, const std::string& call, int code) {
  // For a service Pay with a refused name this gives: Service Pay installation failed:
  // (CreateService failed, error code = 123).
  report(4, "Service " + g_name + " " + action + " failed: (" + call + " failed, error code = " +
                std::to_string(code) + ")\n");
}

// One word of ExecStart: in double quotes, with the unit file's specifier
// and variable characters doubled and quotes and backslashes escaped.
bool unit_word(const std::string& w, std::string* out) {
  *out = "\"";
  // For example a"b%c$ becomes "a\"b%%c$$". A line break would end the directive in the unit file,
  // so such a word is refused rather than escaped.
  for (char c : w) {
    if (c == '\n' || c == '\r' || c == 0) return false;
    if (c == '%') *out += "%%";
    else if (c == '$') *out += "$$";
    else if (c == '"' || c == '\\') *out += std::string("\\") + c;
    else *out += c;
  }
  *out += "\"";
  return true;
}

// The first that applies wins, and a variable set to nothing counts as not set. Install and remove
// must run with the same user and variables, or remove looks in another folder.
std::string unit_folder() {
  if (const char* d = std::getenv("SERVICE_UNIT_DIR"); d && *d) return d;
  if (platform::is_superuser()) return "/etc/systemd/system";
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/systemd/user";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/systemd/user";
}

void systemctl(const std::vector<std::string>& args) {
  // Without systemctl on the path nothing is run, and its exit status is not looked at: installing
  // then comes down to writing the unit file.
  if (!platform::path_lookup("systemctl").empty()) {
    std::vector<std::string> argv{"systemctl"};
    if (!platform::is_superuser()) argv.push_back("--user");
    argv.insert(argv.end(), args.begin(), args.end());
    platform::run_and_wait(argv);
  }
}

int install() {
  const std::string action = "installation";
  if (!name_sound(g_name)) {
    failure(action, "CreateService", 123);  // an invalid name
    return 1;
  }
  std::string folder = unit_folder(), bad;
  std::string unit = service_unit_text(g_name, platform::program_path(), stored_command_line(),
                                       platform::current_folder(), platform::is_superuser(), &bad);
  // An empty text can only mean failure, since a finished unit starts with its [Unit] heading.
  // Nothing has been written at this point.
  if (unit.empty()) {
    failure(action, "CreateService", 87);  // a word no unit can hold
    return 1;
  }
  if (!platform::make_folders(folder) || !platform::write_file_replacing(folder + "/" + g_name + ".service", unit)) {
    failure(action, "CreateService", errno ? errno : 5);
    return 1;
  }
  // The reload comes after the file is written, so that systemd knows the unit by the time it is
  // enabled.
  systemctl({"daemon-reload"});
  systemctl({"enable", g_name + ".service"});
  report(1, "Service " + g_name + " successfully installed\n");
  return 0;
}

int remove() {
  const std::string action = "removal";
  if (!name_sound(g_name)) {
    failure(action, "OpenService", 123);
    return 1;
  }
  std::string path = unit_folder() + "/" + g_name + ".service";
  // Disabling comes before the file is deleted, because systemctl reads the unit's [Install]
  // section to find the links to take away.
  systemctl({"disable", g_name + ".service"});
  if (!platform::remove_file(path)) {
    failure(action, "DeleteService", errno);
    return 1;
  }
  systemctl({"daemon-reload"});
  report(1, "Service " + g_name + " successfully removed\n");
  return 0;
}

// A control request on the interpreter's thread: the state it asks for,
// then ServiceNotification on Root with the code and the status.
void on_control(int code) {
  // Codes 1 and 5 ask for a stop, and are the ones that end the run below when nobody answers. A
  // code not listed leaves the state as it is but is still passed on.
  if (code == 1 || code == 5) g_status[1] = 3;
  else if (code == 2) g_status[1] = 6;
  else if (code == 3) g_status[1] = 5;
  LocalRoots r(2);
  r.set(0, pocket_alloc(ET_NESTED, 1, 2));
  // Both items are set to 0 first, so the vector holds no stray values while the allocations below
  // run.
  W(pocket_data(r.get(0)), 0) = 0;
  W(pocket_data(r.get(0)), 1) = 0;
  W(pocket_data(r.get(0)), 0) = scalar_int(code);
  Ref v = pocket_alloc(ET_INT32, 1, 7);
  for (int i = 0; i < 7; ++i) pocket_data_as<int32_t>(v)[i] = g_status[static_cast<size_t>(i)];
  W(pocket_data(r.get(0)), 1) = v;
  int fired = gui::fire_message(gui::ROOT_HANDLE, gui::events::kServiceNotification, r.slot(0));
  if (fired == 0) {
    report(4, "Service " + g_name + " failed to respond service notification: callback function not registered\n");
    if (code == 1 || code == 5) {
      // Nobody answers a stop: the run ends (⎕OFF).
      platform::notify_send("STOPPING=1");
      // Set before the interrupt is raised, so the exit code is already settled when the run ends.
      g_off_requested = true;
      raise_strong_interrupt();
    }
  }
}

void on_control_ready(int fd, uint32_t, void*) noexcept {
  for (int code : platform::control_signals_take(fd)) {
    // The try stands inside the loop, so one lost request does not take the remaining codes with
    // it, and nothing escapes this noexcept function.
    try {
      on_control(code);
    } catch (...) {
      // A full workspace while queueing: the request is lost, the run goes on.
    }
  }
}

}  // namespace

std::string service_unit_text(const std::string& name, const std::string& program, const std::string& command_line,
                              const std::string& folder, bool system, std::string* bad) {
  std::vector<std::string> words = platform::command_line_words(command_line);
  bool replaced = false;
  for (std::string& w : words) {
    // The installing command line is reused for the service: APL_ServiceInstall=Pay becomes
    // APL_ServiceRun=Pay, or each start would install again instead of running. Only the first
    // such word is changed.
    const std::string key = "APL_ServiceInstall=";
    if (!replaced && w.size() >= key.size() && w.compare(0, key.size(), key) == 0) {
      w = "APL_ServiceRun=" + w.substr(key.size());
      replaced = true;
    }
  }
  words.push_back("RunAsService=1");
  std::string exec, q;
  if (!unit_word(program, &q)) {
    *bad = program;
    return "";
  }
  exec = q;
  for (const std::string& w : words) {
    if (!unit_word(w, &q)) {
      *bad = w;
      return "";
    }
    exec += " " + q;
  }
  std::string dir;
  for (char c : folder) {
    if (c == '\n' || c == '\r') {
      *bad = folder;
      return "";
    }
    dir += c == '%' ? std::string("%%") : std::string(1, c);
  }
  // With Type=notify systemd holds the unit as starting until READY=1 arrives, which
  // service_run_start sends.
  std::string t = "[Unit]\nDescription=Tarvok APL service " + name + "\n\n[Service]\nType=notify\nNotifyAccess=main\n";
  if (!dir.empty()) t += "WorkingDirectory=" + dir + "\n";
  t += "ExecStart=" + exec + "\n\n[Install]\nWantedBy=" + (system ? "multi-user.target" : "default.target") + "\n";
  return t;
}

// Returns 0 when the process should end with *exit_code, and 1 when it should go on; *exit_code is
// then not written. Installing is looked for before removing, and removing before running.
int service_command_line(int* exit_code) {
  char v[502];
  if (config_str("APL_ServiceInstall", "", v, sizeof v) && *v) {
    g_name = v;
    *exit_code = install();
    return 0;
  }
  if (config_str("APL_ServiceUninstall", "", v, sizeof v) && *v) {
    g_name = v;
    *exit_code = remove();
    return 0;
  }
  if (config_str("APL_ServiceRun", "", v, sizeof v) && *v) {
    g_name = v;
    g_running = true;
    // Without a service manager to tell: the same run as a daemon.
    if (!platform::notify_available()) platform::daemonize();
  }
  return 1;
}

// Control signals are watched and the status is set before READY=1 is sent, so a request that
// follows readiness finds its handler in place. Does nothing outside a service run.
void service_run_start() {
  if (!g_running) return;
  g_control_fd = platform::control_signals_install();
  if (g_control_fd >= 0) loop::watch(g_control_fd, loop::EV_READ, on_control_ready, nullptr);
  // The prompt ends the run: 0, or 2 when an error reached it.
  g_unattended_exit = [] { return g_off_requested || g_untrapped_errors == 0 ? 0 : 2; };
  g_status = {0x30, 4, 7, 0, 0, 0, 0};
  platform::notify_send("READY=1");
}

bool service_running() { return g_running; }

// Gives the array itself: SetServiceState writes through it and then calls service_status_report.
std::array<int32_t, 7>& service_status() { return g_status; }

int service_status_report() {
  if (!g_running) return 0;
  // State 4 is told as ready, 1 and 3 as stopping and 7 as paused; any other state sends nothing.
  switch (g_status[1]) {
    case 4: return platform::notify_send("READY=1") ? 0 : 0;
    case 1: case 3: return platform::notify_send("STOPPING=1") ? 0 : 0;
    case 7: return platform::notify_send("STATUS=paused") ? 0 : 0;
    default: return 0;
  }
}

}  // namespace tv
