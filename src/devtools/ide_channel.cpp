// The remote development environment's channel (see ide_channel.h): the
// settings and the start, the gate on the transport's thread, dispatch under
// an error trap, the session's input and output, and the session commands.
#include "devtools/ide_channel.h"

#include <cstring>
#include <vector>

#include "base/error.h"
#include "engine/events.h"
#include "engine/quiet.h"
#include "engine/state.h"
#include "base/config.h"
#include "platform/random.h"
#include "base/syserror.h"
#include "net/ide_message.h"
#include "threads/aplthreads.h"
#include "platform/console.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "platform/ide_transport.h"
#include "devtools/debugger.h"
#include "base/keyq.h"
#include "session/screensession.h"
#include "session/session.h"
#include "sysfn/ibeam.h"
#include "sysfn/sysvars.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/types.h"
#include "ws/util.h"

namespace tv::ide {

namespace tp = platform::ide;

namespace {

constexpr int32_t KEY_ER = -4;    // enter
constexpr int32_t KEY_TC = -44;   // enter and trace
constexpr int32_t KEY_IS = -108;  // the input line starts again
constexpr size_t kEchoBuffer = 512;
constexpr size_t kLogLines = 10000;
// The type-ahead holds at most this many codes (a client cannot fill memory
// with keys the session never reads).
constexpr size_t kKeyLimit = 1u << 22;

bool g_enabled = false;    // the channel runs
bool g_connected = false;  // a client logged in (not cleared)
bool g_waiting = false;    // the session waits for a line
std::string g_token;       // read by the gate on the transport's thread
bool g_announced = false;  // the transport announced messages
int g_watch = 0;
std::deque<int32_t> g_keys;
std::u32string g_echo;     // output not yet sent
std::vector<std::u32string> g_log{std::u32string()};  // the session log; the last line is open

[[noreturn]] void channel_fail(int en, int line) { signal_error_at(en, 0, 0, "vorn", line); }

// ---- settings ------------------------------------------------------------------------

[[gnu::cold]] std::string setting(const char* name) {
  char buf[1024];
  size_t n = config_str(name, "", buf, sizeof buf);
  return std::string(buf, n);
}

// ---- the gate (transport's thread) ---------------------------------------------------

int gate(std::string_view msg, bool admitted) {
  int row = parse_command(msg);
  if (!admitted) {
    if (row == ROW_IDENTIFY) return tp::GATE_PASS;
    if (row != ROW_CONNECT) return tp::GATE_CLOSE;
    Arg token{"Token"};
    get_args(msg, &token, 1);
    return token.found && tp::same_secret(token.text, g_token) ? tp::GATE_ADMIT : tp::GATE_CLOSE;
  }
  // Interrupts take effect at once, also while the interpreter is busy.
  if (row == ROW_STRONG_INTERRUPT) {
    raise_strong_interrupt();
    return tp::GATE_CONSUMED;
  }
  if (row == ROW_WEAK_INTERRUPT) {
    raise_weak_interrupt();
    return tp::GATE_CONSUMED;
  }
  return tp::GATE_PASS;
}

// The socket pair's watcher: notes that messages wait (no APL runs in a
// loop handler).
void on_signal(int, uint32_t, void*) noexcept {
  tp::Signal s[64];
  while (tp::read_signals(s, 64) == 64) {
  }
  g_announced = true;
}

// ---- output and the log ---------------------------------------------------------------

void log_char(char32_t c) {
  if (c == U'\n') {
    if (g_log.size() >= kLogLines) g_log.erase(g_log.begin(), g_log.begin() + kLogLines / 10);
    g_log.emplace_back();
  } else {
    g_log.back() += c;
  }
}

void on_output(uint32_t c) {
  char32_t d = c == 13 || c == 10 || c == 133 ? U'\n' : static_cast<char32_t>(c);
  log_char(d);
  if (!g_connected) return;
  g_echo += d;
  if (d == U'\n' || g_echo.size() >= kEchoBuffer) flush_output();
}

void on_error(int en) {
  debug_after_error();
  if (!g_connected) return;
  flush_output();
  std::string e = std::to_string(en);
  send_text(reply("HadError", {{"error", e}, {"dmx", "0"}}));
}

// A status line (category flag 0x10: not for the environment).
void on_status(const std::u16string& text, int flags) {
  if (!g_connected || (flags & 0x10)) return;
  std::u32string t(text.begin(), text.end());
  flush_output();
  std::string info = "<text>" + b64_text(t) + "</text><flags>" + std::to_string(flags) + "</flags>";
  send_field(ROW_STATUS_OUTPUT, "info", info);
}

void send_log(int64_t max) {
  // The open last line (the prompt being typed) is not part of the log.
  size_t n = g_log.size() - 1;
  size_t from = max >= 0 && static_cast<uint64_t>(max) < n ? n - static_cast<size_t>(max) : 0;
  std::string lines = b64_lines(g_log.data() + from, n - from);
  send_field(ROW_GET_LOG, "Log", lines);
}

void send_prompt_state() {
  if (g_waiting)
    send_text(reply(command_name(ROW_AT_INPUT_PROMPT), {{"why", "Descalc"}}));
  else
    send_text(reply(command_name(ROW_NOT_AT_INPUT_PROMPT), nullptr, 0));
}

// ---- the session's input --------------------------------------------------------------

int32_t pop_key() {
  int32_t c = g_keys.front();
  g_keys.pop_front();
  return c;
}

void refresh_focus_thread(int) {
  if (ide_connected()) send_field(ROW_FOCUS_THREAD, "tid", std::to_string(thread_current_tid()));
}

bool read_line(std::u32string& line, int kind) {
  if (!g_enabled) return false;
  const std::u32string prompt = line;
  // The session's indent was written: the environment shows its own. (What
  // ⍞ wrote before its input stays.)
  if (kind != 4 && g_echo.size() >= prompt.size() && g_echo.compare(g_echo.size() - prompt.size(), prompt.size(), prompt) == 0)
    g_echo.resize(g_echo.size() - prompt.size());
  std::u32string input = prompt;
  struct Waiting {
    Waiting() { g_waiting = true; }
    ~Waiting() { g_waiting = false; }
  } waiting;
  if (kind == 1) {
    tracers_refresh();
    // Back at the immediate-execution prompt: the client hears which thread
    // the session reads for before it hears of the prompt.
    debugger_request_refresh(kRefreshAll);
    debugger_serve();
  }
  at_prompt(kind);
  for (;;) {
    service();
    debugger_serve();
    if (kind == 1 && !thread_session_here()) {
      // The session was switched to another thread (SetThread): this one
      // gives up its prompt with an empty line and waits at the next.
      line = prompt;
      g_waiting = false;
      at_prompt(0);
      return true;
    }
    while (!g_keys.empty()) {
      int32_t c = pop_key();
      if (c == CHAR_MARK) {
        if (!g_keys.empty()) input += static_cast<char32_t>(pop_key());
        continue;
      }
      if (c != KEY_MARK || g_keys.empty()) continue;
      int32_t key = pop_key();
      if (key == WINDOW_MARK) {
        if (g_keys.size() < 4) {
          g_keys.clear();
          continue;
        }
        pop_key();
        int32_t win = pop_key();
        pop_key();
        if (int32_t resume = window_key(win, pop_key())) {
          // A tracer steps: the suspended function goes on as →⎕LC would.
          line = U"→⎕LC";
          g_eng.trace_next_call = resume == KEY_TC;
          g_waiting = false;
          at_prompt(0);
          return true;
        }
        continue;
      }
      if (key == KEY_IS) input = prompt;
      if (key == KEY_ER || key == KEY_TC) {
        line = input;
        g_eng.trace_next_call = key == KEY_TC;
        // The line joins the log after its prompt.
        g_log.back() = input;
        log_char(U'\n');
        if (g_connected) send_text(reply("EchoInput", {{"input", b64_text(input + U"\n")}}));
        g_waiting = false;
        at_prompt(0);
        return true;
      }
    }
    if (pump_one_message(loop::kNever) < 0) {
      signals_reset();
      g_waiting = false;
      at_prompt(0);
      TV_SIGNAL(EN_INTERRUPT, 0, "iofun", 2);
    }
    loop::run_hook(loop::HOOK_IDLE_WAIT);
  }
}

// ---- session commands --------------------------------------------------------------------

void cmd_nothing(const Command&) {}

void cmd_unknown(const Command& c) {
  std::string text = "Unknown or malformed VORN command : " + c.name;
  send_field(ROW_UNKNOWN, "message", text.substr(0, 2047));
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", random, made once per process.
const std::string& session_guid() {
  static std::string guid;
  if (!guid.empty()) return guid;
  uint8_t b[16] = {};
  if (platform::random_bytes(b, sizeof b) != 0) return guid;
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static const char kHex[] = "0123456789ABCDEF";
  guid = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) guid += '-';
    guid += kHex[b[i] >> 4];
    guid += kHex[b[i] & 0xF];
  }
  guid += '}';
  return guid;
}

std::string identity() {
  std::u32string wsid;
  if (Ref v = sysvar_get(SYSVAR_WSID)) {
    LocalRoots r(1);
    r.set(0, v);
    if (pocket_kind(v) == KIND_SIMPLE && (kElementTypes[pocket_etype(v)].flags & ETF_CHAR)) wsid = pocket_chars(v);
  }
  std::string t = "<Identity>\n<Port>0</Port>\n<IPAddress></IPAddress>\n<Vendor>Tarvok Limited</Vendor>\n"
                  "<Language>APL</Language>\n<Version>14.1.25329</Version>\n<Machine>";
  t += tp::host_name().substr(0, 128);
  t += "</Machine>\n<Architecture>Unicode/64</Architecture>\n<Project>";
  t += b64_text(wsid.substr(0, 260));
  t += "</Project>\n<Process>tarvok</Process>\n<User>";
  t += platform::account_name();
  t += "</User>\n<pid>" + std::to_string(tp::process_id());
  // The session's token names this session (a GUID made at the first
  // Identify); it is not the login token, which is never handed out.
  t += "</pid>\n<Proxy>0</Proxy>\n<Token>" + session_guid() + "</Token>\n<BuildDate>";
  t += build_created_text();
  t += "</BuildDate>\n<Platform>Linux</Platform>\n</Identity>\n";
  return t;
}

void cmd_identify(const Command& c) {
  std::string id = identity();
  send_text(reply(command_name(ROW_IDENTIFY), {{"identities", id}}), c.generation);
}

void cmd_connect(const Command& c) {
  // The gate let it through: the token was right.
  Arg token{"Token"};
  get_args(c.text, &token, 1);
  g_connected = true;
  send_text(reply(command_name(ROW_CONNECT),
                  {{"Err", "0"}, {"Message", b64("Tarvok has connected")}, {"Token", token.text}}));
  send_log(-1);
  send_prompt_state();
}

void cmd_execute(const Command& c) {
  Arg a[2] = {{"Text"}, {"Trace"}};
  get_args(c.text, a, 2);
  if (!a[0].found) return;
  bool trace = a[1].found && !a[1].text.empty() && a[1].text[0] != '0';
  std::u32string text;
  if (!text_from_b64(a[0].text, &text)) channel_fail(EN_LIMIT, 1);
  if (g_keys.size() + 2 * text.size() + 2 > kKeyLimit) channel_fail(EN_LIMIT, 2);
  queue_key(KEY_IS);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t ch = text[i];
    if (ch == U'\r' || ch == U'\n' || ch == 133) {
      if (ch == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
      queue_key(trace ? KEY_TC : KEY_ER);
      continue;
    }
    queue_char(ch);
  }
}

void cmd_get_log(const Command& c) {
  Arg a{"MaxLineCount", true};
  get_args(c.text, &a, 1);
  send_log(a.found ? a.value : -1);
  send_prompt_state();
}

std::u16string path16(const std::string& name) {
  std::vector<char16_t> buf(name.size() + 1);
  platform::utf8_to_utf16(buf.data(), buf.size(), name.c_str());
  return std::u16string(buf.data());
}

// A regular file read whole (never a fifo or device, nothing over 16 MB).
bool read_whole(const std::string& name, std::string* out) {
  constexpr size_t kMax = 16u << 20;
  int fd = platform::os_open_regular(path16(name).c_str());
  if (fd < 0) return false;
  out->clear();
  char buf[65536];
  long got;
  while ((got = platform::os_read(fd, buf, sizeof buf)) > 0 && out->size() <= kMax) out->append(buf, static_cast<size_t>(got));
  platform::os_close(fd);
  return got == 0;
}


// SaveLog: the log into the log file (LOG_FILE, ".TLF" added when the name
// has no extension), in the session's log-file format, newest line first.
// The name "nul" (the default) is the null device: nothing is written.
std::string log_file_name() {
  std::string name = setting("LOG_FILE");
  size_t slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (config_names_no_file(base.substr(0, base.find('.')).c_str())) return "";
  if (base.find('.') == std::string::npos) name += ".TLF";
  return name;
}

void cmd_save_log(const Command&) {
  const std::string name = log_file_name();
  if (name.empty()) return;
  // The open last line (the input line) counts only when more than its
  // prompt is typed there.
  const bool input_empty = g_log.back().find_first_not_of(U' ') == std::u32string::npos;
  std::vector<std::u32string> newest_first(g_log.rbegin() + (input_empty ? 1 : 0), g_log.rend());
  if (!log_file_write(name, newest_first))
    notify("Failed to complete write of log file.\nProbably because the file cannot be accessed.", 0);
}

// GetLanguageBar: the elements of APL_LANGUAGE_BAR_FILE from its first "<"
// (nothing is sent when it cannot be read), else the session's bar.
void cmd_get_language_bar(const Command&) {
  const std::string file = setting("APL_LANGUAGE_BAR_FILE");
  std::string elements;
  if (!file.empty()) {
    std::string text;
    if (!read_whole(file, &text)) return;
    size_t lt = text.find('<');
    if (lt != std::string::npos) elements = text.substr(lt);
  } else {
    elements = language_bar_elements();
  }
  send_field(ROW_GET_LANGUAGE_BAR, "elements", elements);
}

void cmd_can_accept(const Command&) { send_field(ROW_CAN_ACCEPT_INPUT, "CanAcceptInput", g_waiting ? "1" : "0"); }

void cmd_exit(const Command& c) {
  Arg a{"code", true};
  if (!get_args(c.text, &a, 1)) return;
  flush_output();
  session_exit(static_cast<int>(a.value));
}

void cmd_close_message_box(const Command&) { send_empty(ROW_CLOSE_MESSAGE_BOX); }

constexpr Handler kHandlers[kCommandCount] = {
    cmd_unknown,             // 0 UnknownVORNCommand
    cmd_identify,            // 1 Identify
    cmd_nothing,             // 2 ConnectFromProxy
    cmd_execute,             // 3 Execute
    cmd_nothing,             // 4 WeakInterrupt: raised on arrival
    cmd_nothing,             // 5 StrongInterrupt: raised on arrival
    cmd_edit,                // 6 Edit
    cmd_fix_and_close,       // 7 FixAndClose
    cmd_fix_function,        // 8 FixFunction
    cmd_get_log,             // 9 GetLog
    cmd_save_log,            // 10 SaveLog
    cmd_get_si_stack,        // 11 GetSIStack
    cmd_nothing,             // 12 Disconnect
    cmd_nothing,             // 13 SetPW
    cmd_get_language_bar,    // 14 GetLanguageBar
    cmd_nothing,             // 15 GetLanguageFlags
    cmd_get_autocomplete,    // 16 GetAutoComplete
    cmd_debug_key,           // 17 DebugBackward
    cmd_debug_key,           // 18 DebugForward
    cmd_debug_key,           // 19 DebugCutback
    cmd_nothing,             // 20 DebugSetLine
    cmd_debug_key,           // 21 DebugRunLine
    cmd_debug_key,           // 22 DebugStepInto
    cmd_debug_key,           // 23 DebugContinue
    cmd_debug_key,           // 24 DebugEdit
    cmd_debug_key,           // 25 DebugContinueTrace
    cmd_restart_threads,     // 26 DebugRestartThreads: paused and suspended threads go on
    cmd_unpause_threads,     // 27 DebugUnpauseThreads
    cmd_debug_key,           // 28 DebugClearTraceStopMonitor
    cmd_save_changes,        // 29 SaveChanges
    cmd_nothing,             // 30 MessageBox
    cmd_close_message_box,   // 31 CloseMessageBox
    cmd_nothing,             // 32 OpenWindow
    cmd_close_window,        // 33 CloseWindow
    cmd_nothing,             // 34 HighlightLine
    cmd_nothing,             // 35 UpdateWindow
    cmd_get_syntax_colours,  // 36 GetSyntaxColours
    cmd_nothing,             // 37 StatusOutput
    cmd_nothing,             // 38 SysError
    cmd_nothing,             // 39 FocusWindow
    cmd_nothing,             // 40 FocusThread
    cmd_get_threads,         // 41 GetThreads
    cmd_set_thread,          // 42 SetThread
    cmd_get_window_layout,   // 43 GetWindowLayout
    cmd_connect,             // 44 Connect
    cmd_nothing,             // 45 AtInputPrompt
    cmd_nothing,             // 46 NotAtInputPrompt
    cmd_nothing,             // 47 WindowTypeChanged
    cmd_set_line_attributes, // 48 SetLineAttributes
    cmd_nothing,             // 49 ShowHTML
    cmd_nothing,             // 50 UpdateWsid
    cmd_nothing,             // 51 HadError
    cmd_nothing,             // 52 InternalError
    cmd_can_accept,          // 53 CanSessionAcceptInput
    cmd_exit,                // 54 Exit
    cmd_nothing,             // 55 NotificationMessage
    cmd_nothing,             // 56 MakeWindowReadOnly
};

// ---- I-beams ----------------------------------------------------------------------------------


bool simple_chars(Ref v, bool scalar_ok) {
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE) return false;
  if (pocket_rank(v) > 1 || (!scalar_ok && pocket_rank(v) == 0)) return false;
  return pocket_count(v) == 0 || (kElementTypes[pocket_etype(v)].flags & ETF_CHAR);
}

void ib_show_html(bool dyadic) {
  Ref right = slotp(SLOT_RIGHT);
  Ref left = dyadic ? slotp(SLOT_LEFT) : 0;
  if (dyadic && !simple_chars(left, false)) channel_fail(EN_DOMAIN, 10);
  if (!simple_chars(right, true)) channel_fail(EN_DOMAIN, 11);
  int32_t r = -1;
  if (g_connected && tp::client_admitted()) {
    std::u32string title = dyadic ? pocket_chars(left).substr(0, 255) : std::u32string();
    std::u32string html = pocket_chars(right);
    r = send_text(reply(command_name(ROW_SHOW_HTML), {{"title", b64_text(title)}, {"html", b64_lines(&html, 1)}}))
            ? 0
            : -1;
  }
  slot_set(sys_slot(SLOT_RESULT), scalar_int(r));
}

void ib_connected(bool) { slot_set(sys_slot(SLOT_RESULT), scalar_int(g_connected ? 1 : 0)); }
void ib_start(bool) { slot_set(sys_slot(SLOT_RESULT), scalar_int(ide_start() ? 1 : 0)); }

[[gnu::cold]] void on_event(int type) {
  if (type == EV_STARTUP && !session_disabled()) ide_start();
  if (type == EV_SHUTDOWN && g_enabled) {
    if (g_connected) {
      flush_output();
      std::string args = "<msg>" + b64("Tarvok session has ended") + "</msg><pid>0</pid>";
      send_text(reply("Disconnect", {{"args", args}}));
    }
    if (g_watch) loop::unwatch(g_watch);
    g_watch = 0;
    tp::stop();
    g_enabled = false;
  }
}

void on_wsid_changed() {
  if (!g_connected) return;
  std::u32string wsid;
  if (Ref v = sysvar_get(SYSVAR_WSID)) {
    LocalRoots r(1);
    r.set(0, v);
    if (pocket_kind(v) == KIND_SIMPLE && (kElementTypes[pocket_etype(v)].flags & ETF_CHAR)) wsid = pocket_chars(v);
  }
  wsid = wsid.substr(0, 256);
  wsid += U'\0';
  send_field(ROW_UPDATE_WSID, "wsid", b64_text(wsid));
}

// A system error ends the process at once: the environment is told, and
// the token file goes.
void on_syserror(int number, int code) {
  if (g_connected) {
    flush_output();
    std::string text = "Syserror: " + std::to_string(number) + " code: " + std::to_string(code);
    send_text(reply(command_name(38), {{"text", b64(text)}, {"stack", ""}}));
  }
  tp::remove_token_file();
}

// A status line on the session (the channel could not start).
void status(const std::string& text) { term_write_utf8(("Remote IDE: " + text + "\r").c_str()); }

}  // namespace

// ---- public ---------------------------------------------------------------------------------------

bool ide_enabled() { return g_enabled; }
bool ide_connected() { return g_connected; }
bool waiting_for_input() { return g_waiting; }

[[gnu::cold]] bool ide_start() {
  if (g_enabled) return true;
  std::string init = setting("VORN\\Init"), listen = setting("VORN\\Listen"), connect = setting("VORN\\Connect");
  if (init.empty() && listen.empty() && connect.empty()) return false;
  tp::Options o;
  o.gate = gate;
  std::string where = !connect.empty() ? connect : listen;
  o.connect_out = !connect.empty();
  if (!where.empty()) {
    size_t colon = where.rfind(':');
    std::string port = colon == std::string::npos ? where : where.substr(colon + 1);
    if (colon != std::string::npos && colon) o.address = where.substr(0, colon);
    o.port = static_cast<int>(read_integer(port));
    if (o.port < 0 || o.port > 65535 || (o.connect_out && (colon == std::string::npos || o.port == 0))) {
      status("the address " + where + " is not address:port");
      return false;
    }
  }
  std::string token = setting("VORN\\Token");
  if (!tp::is_loopback(o.address) && (setting("VORN\\AllowRemote") != "1" || token.empty())) {
    status("an address other than loopback needs VORN\\AllowRemote=1 and VORN\\Token; not started");
    return false;
  }
  if (token.empty()) token = tp::make_token();
  if (token.empty()) {
    status("no random token could be made; not started");
    return false;
  }
  g_token = token;
  std::string error;
  if (!tp::start(o, &error)) {
    status(error);
    return false;
  }
  std::string file = tp::write_token_file(tp::port(), g_token);
  if (file.empty()) {
    status("the token file could not be written; not started");
    tp::stop();
    return false;
  }
  status(std::string(o.connect_out ? "connected to " : "listening on ") + o.address + ":" +
         std::to_string(tp::port()) + "; the port and the token are in " + file);
  loop::init();
  g_watch = loop::watch(tp::signal_fd(), loop::EV_READ, on_signal, nullptr);
  g_remote_session.read_line = read_line;
  g_remote_session.output = on_output;
  g_remote_session.error = on_error;
  g_remote_session.status = on_status;
  g_sysvar_owners.wsid_changed = on_wsid_changed;
  g_syserror_hook = on_syserror;
  ide_editor_host_install();
  // The environment is the session: its Debugger's refresh tells it the
  // thread the session reads for.
  debugger_set_refresh(refresh_focus_thread);
  g_enabled = true;
  return true;
}

void dispatch(std::string_view msg, uint32_t generation) {
  std::string name;
  int row = parse_command(msg, &name);
  Command c{row, msg, generation, name};
  // The handler's errors stop here: no trap search, no report, nothing of
  // the session's SI cut back (the error path only throws).
  QuietErrors quiet;
  try {
    kHandlers[row](c);
  } catch (const AplError& e) {
    std::string en = std::to_string(e.en);
    send_text(reply(command_name(ROW_INTERNAL_ERROR),
                    {{"error", en}, {"dmx", "0"}, {"message_name", command_name(row)}}));
  }
}

void service() {
  if (!g_announced) return;
  g_announced = false;
  std::string msg;
  uint32_t gen = 0;
  while (tp::take_next(&msg, &gen)) dispatch(msg, gen);
}

bool send_text(std::string_view text, uint32_t generation) { return tp::send(text, generation); }

bool send_field(int row, std::string_view field, std::string_view value) {
  return send_text(reply(command_name(row), {{field, value}}));
}

bool send_empty(int row) { return send_text(reply_empty(command_name(row))); }

void queue_key(int32_t code) {
  g_keys.push_back(KEY_MARK);
  g_keys.push_back(code);
}
void queue_char(char32_t c) {
  g_keys.push_back(CHAR_MARK);
  g_keys.push_back(static_cast<int32_t>(c));
}
void queue_window_key(int32_t window, int32_t code) {
  for (int32_t k : {KEY_MARK, WINDOW_MARK, KEY_MARK, window, KEY_MARK, code}) g_keys.push_back(k);
}
std::deque<int32_t>& queued_keys() { return g_keys; }

void flush_output() {
  if (g_echo.empty()) return;
  std::string text = b64_text(g_echo);
  g_echo.clear();
  send_field(ROW_EXECUTE, "result", text);
}

void at_prompt(int kind) {
  if (!g_connected) return;
  flush_output();
  if (kind == 0) {
    send_text(reply(command_name(ROW_NOT_AT_INPUT_PROMPT), nullptr, 0));
    return;
  }
  const char* why = kind == 1 ? "Descalc" : kind == 2 ? "QuadInput" : kind == 3 ? "LineEditor" : kind == 4 ? "QuoteQuadInput" : "Prompt";
  send_text(reply(command_name(ROW_AT_INPUT_PROMPT), {{"why", why}}));
}

void notify(std::string_view text, int32_t token) {
  if (!g_connected) return;
  std::string t = std::to_string(token);
  send_text(reply(command_name(ROW_NOTIFICATION_MESSAGE), {{"msg", text}, {"token", t}}));
}

[[gnu::cold]] void ide_install() {
  static bool done = false;
  if (done) return;
  done = true;
  ibeam_register(3500, ib_show_html);
  ibeam_register(3501, ib_connected, IBEAM_MONADIC);
  ibeam_register(3502, ib_start, IBEAM_MONADIC);
  event_hook_set(HOOK_REMOTE, on_event);
}

}  // namespace tv::ide
