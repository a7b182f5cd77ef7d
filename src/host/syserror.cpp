// System errors, aplcore files and the event log. What runs once a system
// error has begun goes through the async-signal-safe writer: the same path
// serves a fault caught in a signal handler.
#include "host/syserror.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/error.h"
#include "host/config.h"
#include "persist/wsfile.h"
#include "platform/crashio.h"
#include "platform/fault.h"
#include "ws/arena.h"
#include "ws/ws.h"

namespace tv {

int g_syserror_trapped = 0;

void (*g_syserror_hook)(int number, int code) = nullptr;

namespace {

volatile sig_atomic_t g_depth = 0;
uint32_t g_build_id = 0;
volatile sig_atomic_t g_build_id_made = 0;

constexpr size_t kPath = 4096;
char g_name[kPath];
char g_path[kPath];

// The settings a system error reads, taken once ahead of any failure: the
// lookups allocate, and a fault may come from inside the allocator.
struct Settings {
  bool read = false;
  int create = 1;      // CreateAplcoreOnSyserror
  int max_cores = 10000;  // MaxAplcores (and MAXAPLCORES as the switch)
  int pass = 0;        // PassExceptionsToOpSys
  int64_t limit = 2147483647;  // MAXAPLCORES as the bound
  int level = 0;       // TARVOK_EVENTLOGGINGLEVEL
  char name[kPath] = "aplcore";  // APLCORENAME
  char log_file[kPath] = "";     // EVENTLOG_FILE
  char ident[260] = "Tarvok APL";  // TARVOK_EVENTLOGNAME
};
Settings g_set;

int eventlog_level();

const Settings& settings() {
  if (g_set.read) return g_set;
  g_set.create = config_int("CreateAplcoreOnSyserror", 1);
  g_set.max_cores = config_int("MaxAplcores", 10000);
  g_set.pass = config_int("PassExceptionsToOpSys", 0);
  char lim[260];
  if (config_str("MAXAPLCORES", "", lim, sizeof lim)) g_set.limit = std::atoll(lim);
  g_set.level = eventlog_level();
  if (config_str("APLCORENAME", "aplcore", g_set.name, sizeof g_set.name) == 0 || std::strlen(g_set.name) >= 260)
    std::strcpy(g_set.name, "aplcore");
  config_str("EVENTLOG_FILE", "", g_set.log_file, sizeof g_set.log_file);
  if (config_str("TARVOK_EVENTLOGNAME", "", g_set.ident, sizeof g_set.ident) == 0)
    std::strcpy(g_set.ident, "Tarvok APL");
  g_set.read = true;
  return g_set;
}

size_t len_of(const char* s) { return std::strlen(s); }

void copy_text(char* out, size_t cap, const char* s) {
  size_t n = len_of(s);
  if (n >= cap) n = cap - 1;
  std::memcpy(out, s, n);
  out[n] = 0;
}

void append_text(char* out, size_t cap, const char* s) {
  size_t at = len_of(out);
  if (at < cap) copy_text(out + at, cap - at, s);
}

// The full path of name: relative names are taken in the current folder.
// Appends the decimal digits of v.
void decimal_to(char* out, size_t cap, int64_t v) {
  char d[24];
  int n = 0;
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    d[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) d[n++] = '-';
  char t[25];
  for (int i = 0; i < n; ++i) t[i] = d[n - 1 - i];
  t[n] = 0;
  append_text(out, cap, t);
}

void full_path(const char* name, char* out, size_t cap) {
  out[0] = 0;
  if (name[0] != '/') {
    if (!platform::crash_cwd(out, cap - 2)) out[0] = 0;
    if (out[0]) append_text(out, cap, "/");
  }
  append_text(out, cap, name);
}

void item_register(const char* name, uint64_t v, void* cp) {
  static_cast<platform::CrashWriter*>(cp)->hex(name, v);
}

// The main arena's bounds, wherever the current arena is.
void main_arena(Ref* start, Ref* end) {
  if (g_cur_arena == ARENA_MAIN) {
    *start = g_start;
    *end = g_end;
  } else {
    *start = g_arenas[ARENA_MAIN].start;
    *end = g_arenas[ARENA_MAIN].end_plus ? g_arenas[ARENA_MAIN].end_plus - 4 : 0;
  }
}

void write_image(platform::CrashWriter& w) {
  Ref start = 0, end = 0;
  main_arena(&start, &end);
  if (!g_ws_base || !start || end <= start) return;
  uint32_t words = (end - start) / 4;
  uint8_t head[WS_HEADER_BYTES] = {WS_MAGIC, WS_KIND_WORKSPACE, WS_VERSION >> 8, WS_VERSION & 0xFF,
                                   0x0E,     0x01,              0xF1,             WS_ARCH};
  // Stored addresses are the live ones: the pointer base is the arena's start.
  std::memcpy(head + 8, &start, 4);
  w.bytes(head, sizeof head);
  static uint32_t sys[WS_SYS_WORDS];
  std::memcpy(sys, wp(SYSBLOCK), sizeof sys);
  // The slots' own addresses belong to this run.
  for (uint32_t k = 4; k < 36; ++k)
    if ((k - 3) % 3 != 0) sys[k] = 0;
  sys[0] = static_cast<uint32_t>(-static_cast<int32_t>(WS_SYS_WORDS + words));
  sys[1] = WS_SYS_WORDS;
  w.bytes(sys, sizeof sys);
  w.bytes(wp(start), 4ull * words);
}

void write_text(platform::CrashWriter& w, int code, int err, int sig, siginfo_t* si, void* uc) {
  w.text(kAplcoreText);
  w.hex("BuildID:", build_id());
  w.dec("syserror:", code);
  w.dec("errno:", err);
  w.dec("MAXWS:", static_cast<int64_t>(g_maxws / 1024));
  w.dec("MAJOR_VERSION:", 14);
  w.dec("MINOR_VERSION:", 1);
  w.dec("BITS:", 64);
  w.text("!EDITION:                            Unicode\n");
  w.dec("DEBUG:", 0);
  w.text("CommandLine: ");
  w.file_words("/proc/self/cmdline");
  w.text("\n");
  Ref start = 0, end = 0;
  main_arena(&start, &end);
  w.ptr("wsptr:", reinterpret_cast<uintptr_t>(g_ws_base) + start);
  w.ptr("wsend:", reinterpret_cast<uintptr_t>(g_ws_base) + end);
  w.dec("arena:", g_cur_arena);
  if (sig) {
    w.hex("ExceptionCode:", static_cast<uint32_t>(sig));
    w.hex("ExceptionFlags:", si ? static_cast<uint32_t>(si->si_code) : 0);
    w.ptr("ExceptionAddress:", si ? reinterpret_cast<uintptr_t>(si->si_addr) : 0);
    platform::crash_registers(uc, item_register, &w);
  }
  w.text("\n");
  w.text("APLStack: END.\n\n");
  static void* frames[64];
  int n = platform::crash_backtrace(frames, 63);
  for (int i = 0; i < n; ++i) w.ptr("CStack:", reinterpret_cast<uintptr_t>(frames[i]));
  w.text("CStack: END.\n");
#if defined(__x86_64__)
  if (uc) {
    const auto* ctx = static_cast<const ucontext_t*>(uc);
    int k = 0;
    bool whole = platform::crash_frame_walk(static_cast<uintptr_t>(ctx->uc_mcontext.gregs[REG_RBP]), frames, 63, &k);
    for (int i = 0; i < k; ++i) w.ptr("ExceptionStack:", reinterpret_cast<uintptr_t>(frames[i]));
    w.text(whole ? "ExceptionStack: END.\n" : "ExceptionStack: CRASHED.\n");
  }
#endif
  w.text("\n");
  if (g_local_head)
    w.ptr("LOCALP:", g_local_head);
  else
    w.text("LOCALPs: NONE.\n");
  w.text("\nAddressSpace: start end protection offset device inode module\n");
  w.file_lines("/proc/self/maps", "AddressSpace: ");
  w.text("\n");
}

// The event log's level: TARVOK_EVENTLOGGINGLEVEL (at most three digits in
// the environment; longer reads as 0).
int eventlog_level() {
  if (const char* e = std::getenv("TARVOK_EVENTLOGGINGLEVEL"); e && *e) {
    if (len_of(e) > 3) return 0;
    return std::atoi(e);
  }
  return config_int("TARVOK_EVENTLOGGINGLEVEL", 0);
}

// The report and the end, shared by syserror and the fault handler: in a
// signal handler nothing here may allocate.
[[noreturn]] void syserror_finish(int number, int code, int err, bool from_signal, int sig, siginfo_t* si,
                                  void* uc) {
  const Settings& set = settings();
  const char* name = set.name;
  if (std::strchr(name, '*')) {
    aplcore_number_name(name, g_name, sizeof g_name);
  } else {
    copy_text(g_name, sizeof g_name, name);
  }
  full_path(g_name, g_path, sizeof g_path);
  static char message[128];
  copy_text(message, sizeof message, "Syserror: ");
  decimal_to(message, sizeof message, number);
  append_text(message, sizeof message, " code: ");
  decimal_to(message, sizeof message, code ? code : err);
  bool written = false;
  if (set.create != 0 && set.max_cores != 0) written = write_aplcore(g_path, number, err, sig, si, uc);
  platform::CrashWriter out;
  out.attach(2);
  out.text(message);
  out.text("\n");
  static char report[kPath + 256];
  if (written) {
    copy_text(report, sizeof report, "An aplcore file \"");
    append_text(report, sizeof report, g_path);
    append_text(report, sizeof report, "\" has been created.");
  } else {
    copy_text(report, sizeof report, "  Aplcore was not created.");
  }
  out.text(report);
  out.text("\n");
  out.close();
  static char logged[kPath + 384];
  copy_text(logged, sizeof logged, message);
  append_text(logged, sizeof logged, "\n");
  append_text(logged, sizeof logged, report);
  // The system log takes locks: from a signal handler only the file form.
  if (!from_signal || set.log_file[0]) eventlog_report(5, logged);
  platform::crash_exit(3);
}

void on_unguarded_fault(int sig, siginfo_t* si, void* uc) {
  if (g_depth) platform::crash_exit(3);  // a fault while the report is written
  if (g_set.pass != 0) return;
  int err = errno;
  g_depth = 1;
  syserror_finish(999, sig, err, true, sig, si, uc);
}

}  // namespace

void syserror(int number, int code) {
  int err = errno;
  if (g_syserror_trapped) throw SysErrorTrap{number, code};
  // An exception in an external library is APL error 91 when the settings
  // say so: no system error then.
  if (number == 995 && !g_depth && config_int("ErrorOnExternalException", 0) != 0)
    TV_SIGNAL(91, 0, "syserror", 995);  // EXTERNAL DLL EXCEPTION
  if (g_depth) platform::crash_exit(3);
  std::fflush(stdout);
  std::fflush(stderr);
  if (auto hook = g_syserror_hook) {
    g_syserror_hook = nullptr;  // once, also when the hook itself fails
    hook(number, code);
  }
  g_depth = 1;
  syserror_finish(number, code, err, false, 0, nullptr, nullptr);
}

void syserror_prime() {
  settings();
  platform::fault_report_on(on_unguarded_fault);
}

bool write_aplcore(const char* path, int code, int err, int sig, siginfo_t* si, void* uc) {
  platform::CrashWriter w;
  if (!w.open(path)) return false;
  write_image(w);
  write_text(w, code, err, sig, si, uc);
  return w.close();
}

bool dump_workspace(const char* name) {
  static char target[kPath], temp[kPath + 8];
  if (std::strchr(name, '*')) {
    aplcore_number_name(name, target, sizeof target);
  } else {
    copy_text(target, sizeof target, name);
  }
  const int err = errno;
  platform::CrashWriter w;
  if (!w.open_beside(target, temp, sizeof temp)) return false;
  write_image(w);
  write_text(w, 993, err, 0, nullptr, nullptr);
  if (!w.close()) {
    platform::crash_publish(temp, "");  // only takes the partial file away
    return false;
  }
  return platform::crash_publish(temp, target);
}

void aplcore_number_name(const char* name, char* out, size_t cap) {
  const char* star = std::strchr(name, '*');
  if (!star) {
    copy_text(out, cap, name);
    return;
  }
  const char* slash = std::strrchr(name, '/');
  size_t folder_len = slash ? static_cast<size_t>(slash - name + 1) : 0;
  if (std::strchr(star + 1, '*') || (slash && star < slash) || folder_len >= 260) {
    copy_text(out, cap, "aplcore");
    return;
  }
  char folder[260], prefix[260], suffix[260];
  std::memcpy(folder, name, folder_len);
  folder[folder_len] = 0;
  size_t lp = static_cast<size_t>(star - name) - folder_len;
  std::memcpy(prefix, name + folder_len, lp);
  prefix[lp] = 0;
  copy_text(suffix, sizeof suffix, star + 1);
  const int64_t limit = settings().limit;
  uint64_t highest = 0;
  char oldest[256];
  int count = platform::crash_numbered_files(folder, prefix, suffix, &highest, oldest, sizeof oldest);
  if (count > 0 && limit > 0 && count >= limit && oldest[0]) platform::crash_unlink(folder, oldest);
  copy_text(out, cap, folder);
  append_text(out, cap, prefix);
  decimal_to(out, cap, static_cast<int64_t>(highest + 1));
  append_text(out, cap, suffix);
}

void eventlog_report(int category, const char* text) {
  const Settings& set = settings();
  if (set.level <= 0) return;
  int priority = category == 1 || category == 2 ? 1 : category == 3 ? 2 : 3;
  platform::eventlog_write(set.log_file, set.ident, priority, text);
}

void build_id_set_bound(uint32_t id) {
  if (!id) return;  // a stored 0 falls back to the program's checksum
  g_build_id = id;
  g_build_id_made = 1;
}

void build_id_vector_set() {
  static const char kHex[] = "0123456789abcdef";
  char text[24] = "BuildID=";
  uint32_t id = build_id();
  for (int i = 0; i < 8; ++i) text[8 + i] = kHex[(id >> (28 - 4 * i)) & 0xF];
  std::memcpy(&sysw(SW_BUILD_ID), text, sizeof text);
}

uint32_t build_id() {
  if (!g_build_id_made) {
    g_build_id = platform::file_xor_checksum("/proc/self/exe");
    g_build_id_made = 1;
  }
  return g_build_id;
}

}  // namespace tv
