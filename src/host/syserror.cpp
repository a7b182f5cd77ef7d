// System errors, aplcore files and the event log. What runs once a system
// error has begun goes through the async-signal-safe writer: the same path
// serves a fault caught in a signal handler.
#include "base/syserror.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/dfn.h"
#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "base/config.h"
#include "persist/wsfile.h"
#include "platform/crashio.h"
#include "platform/fault.h"
#include "platform/process.h"
#include "sysfn/sysvars.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/symtab.h"
#include "ws/ws.h"

namespace tv {

int g_syserror_trapped = 0;

void (*g_syserror_hook)(int number, int code) = nullptr;

namespace {

volatile sig_atomic_t g_depth = 0;
uint32_t g_build_id = 0;
volatile sig_atomic_t g_build_id_made = 0;

constexpr size_t kPath = 4096;
char g_syserror_name[kPath];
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
  // The start-up settings the aplcore's text names.
  int startup[11] = {};
};
constexpr const char* kStartupNames[11] = {"DFLAGS", "MAXWP", "FXQLX", "SESSION", "INASCII", "QUIT",
                                           "PBANNER", "EXITCODE", "LOAD_EVENT", "DEFAULT_QFILE", "FAST_FCHK"};
Settings g_set;

int eventlog_level();

[[gnu::cold]] const Settings& settings_read();

const Settings& settings() { return g_set.read ? g_set : settings_read(); }

// The settings, read once.
const Settings& settings_read() {
  g_set.create = config_int("CreateAplcoreOnSyserror", 1);
  g_set.max_cores = config_int("MaxAplcores", 10000);
  g_set.pass = config_int("PassExceptionsToOpSys", 0);
  char lim[260];
  if (config_str("MAXAPLCORES", "", lim, sizeof lim)) g_set.limit = std::atoll(lim);
  g_set.level = eventlog_level();
  for (int i = 0; i < 11; ++i) g_set.startup[i] = config_int(kStartupNames[i], 0);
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

// A record after the main image: a header whose third byte is the record's
// number (an arena's number plus 10, 26 for the machine stack, an arena's
// number plus 13 for its local roots, 20 for the releases still to run) and
// whose bytes 4 to 7 hold the words that follow; bytes 8 to 11 the address
// of the first of them (0 for the lists).
void record_head(platform::CrashWriter& w, uint32_t number, uint32_t words, Ref base) {
  uint8_t head[WS_HEADER_BYTES] = {WS_MAGIC, WS_KIND_WORKSPACE, static_cast<uint8_t>(number), WS_VERSION & 0xFF};
  std::memcpy(head + 4, &words, 4);
  std::memcpy(head + 8, &base, 4);
  w.bytes(head, sizeof head);
}

// The type words of the list records and of the wrapped machine stack.
constexpr uint32_t kListRecord = 24533, kReleaseRecord = 24549;
// Addresses gathered for a list record, and the words of the stack taken.
constexpr uint32_t kListMax = 16384, kStackWords = 65541;
uint32_t g_list[kListMax];

struct ListWalk {
  Ref head;
  uint32_t link;  // the word that holds the next record's address
  uint32_t count;
};

// Counts the records of a chain while each is readable (a fault ends the
// walk where it happened).
void list_walk(void* cp) {
  auto* lw = static_cast<ListWalk*>(cp);
  for (Ref r = lw->head; r && lw->count < kListMax; r = W(r, lw->link)) {
    if (r < IMMEDIATE_LIMIT || r % 4) break;
    g_list[lw->count] = r;
    lw->count = lw->count + 1;
  }
}

void write_list(platform::CrashWriter& w, uint32_t number, uint32_t type, Ref head, uint32_t link) {
  ListWalk lw{head, link, 0};
  platform::crash_guarded(list_walk, &lw);
  uint32_t rec[5] = {static_cast<uint32_t>(-static_cast<int32_t>(lw.count + 5)), 0, type, 0, lw.count};
  record_head(w, number, 5 + lw.count + 1, 0);
  w.bytes(rec, sizeof rec);
  w.bytes(g_list, 4ull * lw.count);
  const uint32_t zero = 0;
  w.bytes(&zero, 4);
}

// Every other arena that has a chain (only the main one has a workspace
// image), the machine stack of the interpreter's thread from the failing
// frame up, the local roots and the releases still to run.
void write_records(platform::CrashWriter& w, void* uc) {
  static const int kOrder[] = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 3, 2, 1, 0};
  for (int a : kOrder) {
    Ref start = a == g_cur_arena ? g_start : g_arenas[a].start;
    Ref end = a == g_cur_arena ? g_end : (g_arenas[a].end_plus ? g_arenas[a].end_plus - 4 : 0);
    if (!g_ws_base || !start || end <= start) continue;
    uint32_t words = (end - start) / 4 + 1;  // to the end word inclusive
    record_head(w, static_cast<uint32_t>(a + 10), words, start);
    w.bytes(wp(start), 4ull * words);
  }
  uintptr_t from = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#if defined(__x86_64__)
  if (uc) from = static_cast<uintptr_t>(static_cast<const ucontext_t*>(uc)->uc_mcontext.gregs[REG_RSP]);
#else
  (void)uc;
#endif
  from &= ~uintptr_t{3};
  if (platform::crash_on_noted_stack(from)) {
    uint64_t n = (platform::crash_stack_top() - from) / 4;
    if (n > kStackWords) n = kStackWords;
    uint32_t block[3] = {static_cast<uint32_t>(-static_cast<int32_t>(n + 3)), 0, kListRecord};
    record_head(w, 26, static_cast<uint32_t>(n + 3), 0);
    w.bytes(block, sizeof block);
    w.stack_words(reinterpret_cast<const void*>(from), n);
  }
  if (!g_ws_base) return;
  if (g_local_head) write_list(w, static_cast<uint32_t>(g_loaded_arena + 13), kListRecord, g_local_head, 4);
  if (Ref d = deferred_release_head()) write_list(w, 20, kReleaseRecord, d, 1);
}

// UTF-8 of a line of text (code points), into a static buffer.
char g_line[4 * 512 + 8];
const char* utf8_line(const char32_t* text, uint32_t n) {
  size_t k = 0;
  for (uint32_t i = 0; i < n && k + 4 < sizeof g_line; ++i) {
    uint32_t c = text[i];
    if (c < 0x80) {
      g_line[k++] = static_cast<char>(c);
    } else if (c < 0x800) {
      g_line[k++] = static_cast<char>(0xC0 | c >> 6);
      g_line[k++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      g_line[k++] = static_cast<char>(0xE0 | c >> 12);
      g_line[k++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      g_line[k++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      g_line[k++] = static_cast<char>(0xF0 | (c >> 18 & 7));
      g_line[k++] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
      g_line[k++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      g_line[k++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  g_line[k] = 0;
  return g_line;
}

// The APL stack, newest first, each line after a prefix; walked under a
// fault guard (the workspace may be what failed). Whether the walk ended.
platform::CrashWriter* g_stack_out = nullptr;
const char* g_stack_prefix = "";
int g_stack_lines = 0;

void stack_line(const char32_t* text, uint32_t n) {
  if (++g_stack_lines > 1000) return;  // a chain that loops
  g_stack_out->text(g_stack_prefix);
  g_stack_out->text(utf8_line(text, n));
  g_stack_out->text("\n");
}

// The levels of the SI as )SI shows them ("name[line]", a "*" for a
// suspended one, ⍎ and ⎕), into static buffers: nothing allocates, so the
// walk also serves a fault inside the allocator.
char32_t g_level[512];
uint32_t g_level_n = 0;

void level_put(char32_t c) {
  if (g_level_n < sizeof g_level / sizeof g_level[0]) g_level[g_level_n++] = c;
}

void level_number(uint32_t v) {
  char32_t d[12];
  int n = 0;
  do {
    d[n++] = static_cast<char32_t>(U'0' + v % 10);
    v /= 10;
  } while (v);
  while (n) level_put(d[--n]);
}

void level_symbol_name(Ref sym) {
  Ref a = symbol_name_address(sym);
  if (type_word(sym) & SYM_UTF16) {
    for (const char16_t* p = at<char16_t>(a); *p && g_level_n < 480; ++p) level_put(*p);
  } else {
    for (const uint8_t* p = at<uint8_t>(a); *p && g_level_n < 480; ++p) level_put(*p);
  }
}

void si_levels_write(void*) {
  for (Ref f = si_top(); is_pocket_ref(f) && frame_class(f) != SI_BOTTOM; f = frame_link(f)) {
    g_level_n = 0;
    if (is_dfn_frame(f)) {
      if (!dfn_is_level(f)) continue;
      Ref name = W(f, DFR_NAME);
      if (is_array_value(name) && is_simple_char(name)) {
        for (uint32_t i = 0, n = pocket_count(name); i < n && g_level_n < 480; ++i) level_put(char_at(name, i));
      } else {
        level_put(U'{');
        level_put(U'}');
      }
      level_put(U'[');
      level_number(dfn_current_line(f));
      level_put(U']');
      if (W(f, DFR_FLAGS) & DFF_SUSPENDED) level_put(U'*');
    } else if (frame_class(f) == SI_FUNCTION && frame_code(f) == FN_INPUT) {
      level_put(U'⎕');
    } else if (frame_class(f) == SI_FUNCTION && frame_code(f) == FN_EXECUTE) {
      level_put(U'⍎');
    } else if (frame_class(f) == SI_FUNCTION && (frame_code(f) == FN_RUNNING || frame_code(f) == FN_SUSPENDED)) {
      Ref fn = W(f, FF_FUNCTION);
      if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN) continue;
      level_symbol_name(deffn_name_symbol(fn));
      level_put(U'[');
      level_number(W(f, FF_LINE));
      level_put(U']');
      if (frame_code(f) == FN_SUSPENDED) level_put(U'*');
    } else {
      continue;
    }
    stack_line(g_level, g_level_n);
  }
}

bool write_apl_stack(platform::CrashWriter& w, const char* prefix) {
  if (!g_ws_base) return true;
  g_stack_out = &w;
  g_stack_prefix = prefix;
  g_stack_lines = 0;
  return platform::crash_guarded(si_levels_write, nullptr);
}

// The workspace's name as ⎕WSID holds it (read in place: nothing allocates).
void wsid_write(void* cp) {
  auto& w = *static_cast<platform::CrashWriter*>(cp);
  Ref cell = sysvar_cell(SYSVAR_WSID);
  Ref v = cell ? W(cell, 0) : 0;
  if (!is_array_value(v) || !is_simple_char(v)) return;
  static char32_t text[512];
  uint32_t n = pocket_count(v) < 511 ? pocket_count(v) : 511;
  for (uint32_t i = 0; i < n; ++i) text[i] = char_at(v, i);
  w.text(utf8_line(text, n));
}

void write_text(platform::CrashWriter& w, int code, int err, int sig, siginfo_t* si, void* uc) {
  w.text(kAplcoreText);
  w.hex("BuildID:", build_id());
  w.dec("syserror:", code);
  w.dec("errno:", err);
  const Settings& set = settings();
  static char item[40];
  for (int i = 0; i < 11; ++i) {
    copy_text(item, sizeof item, kStartupNames[i]);
    append_text(item, sizeof item, ":");
    if (i == 0)
      w.hex(item, static_cast<uint32_t>(set.startup[i]));
    else
      w.dec(item, set.startup[i]);
    if (i == 0) w.dec("MAXWS:", static_cast<int64_t>(g_maxws / 1024));
  }
  w.dec("MAJOR_VERSION:", 14);
  w.dec("MINOR_VERSION:", 1);
  w.dec("SVN_REVISION:", 25329);
  w.dec("BITS:", 64);
  w.text("!EDITION:                            Unicode\n");
  w.dec("DEBUG:", 0);
  w.text(build_created_text());
  w.text("\n");
  w.text("CommandLine: ");
  w.file_words("/proc/self/cmdline");
  w.text("\n");
  w.text("WSID: ");
  if (g_ws_base) platform::crash_guarded(wsid_write, &w);
  w.text("\n");
  Ref start = 0, end = 0;
  main_arena(&start, &end);
  w.ptr("sediment:", reinterpret_cast<uintptr_t>(g_ws_base));
  w.ptr("wsptr:", reinterpret_cast<uintptr_t>(g_ws_base) + start);
  w.ptr("wsend:", reinterpret_cast<uintptr_t>(g_ws_base) + end);
  w.dec("arena:", g_cur_arena);
  w.ptr("top_of_Cstack:", platform::crash_stack_top());
  if (sig) {
    w.hex("ExceptionCode:", static_cast<uint32_t>(sig));
    w.hex("ExceptionFlags:", si ? static_cast<uint32_t>(si->si_code) : 0);
    w.ptr("ExceptionAddress:", si ? reinterpret_cast<uintptr_t>(si->si_addr) : 0);
    platform::crash_registers(uc, item_register, &w);
  }
  w.text("\n");
  w.text(write_apl_stack(w, "APLStack: ") ? "APLStack: END.\n\n" : "APLStack: CRASHED.\n\n");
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
// (The caller's code is not reported: the report gives errno.)
[[noreturn]] void syserror_finish(int number, int /*code*/, int err, bool from_signal, int sig, siginfo_t* si,
                                  void* uc) {
  const Settings& set = settings();
  const char* name = set.name;
  if (std::strchr(name, '*')) {
    aplcore_number_name(name, g_syserror_name, sizeof g_syserror_name);
  } else {
    copy_text(g_syserror_name, sizeof g_syserror_name, name);
  }
  full_path(g_syserror_name, g_path, sizeof g_path);
  static char message[128];
  copy_text(message, sizeof message, "Syserror: ");
  decimal_to(message, sizeof message, number);
  append_text(message, sizeof message, " code: ");
  decimal_to(message, sizeof message, err);  // the C library's error number when it began
  bool written = false;
  if (set.create != 0 && set.max_cores != 0) written = write_aplcore(g_path, number, err, sig, si, uc);
  platform::CrashWriter out;
  out.attach(2);
  // The explanation and the APL stack: no dialog shows them.
  out.text(number == 995 ? "An exception has occurred in an external DLL.\n"
                         : "A fatal error has occurred. Tarvok APL cannot continue.\n");
  out.text("In workspace ");
  if (g_ws_base) platform::crash_guarded(wsid_write, &out);
  out.text(" (process ID:");
  out.number(static_cast<int64_t>(platform::process_id()));
  out.text(")\nInterpreter BuildID: ");
  out.hexnum(build_id(), 8);
  out.text("\nInterpreter Version 14.1.25329.0 / 64 / Unicode\nAPL Stack trace->\n");
  out.text(write_apl_stack(out, "") ? "<-End of APL Stack trace\n" : "Further stack not available\n");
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

[[gnu::cold]] void syserror_prime() {
  settings();
  platform::crash_stack_note();
  platform::fault_report_on(on_unguarded_fault);
}

bool write_aplcore(const char* path, int code, int err, int sig, siginfo_t* si, void* uc) {
  platform::CrashWriter w;
  if (!w.open(path)) return false;
  write_image(w);
  write_records(w, uc);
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
  write_records(w, nullptr);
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
