#include "session/session.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "editor/pfkey.h"
#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "gui/events.h"
#include "engine/events.h"
#include "engine/fnlines.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/siquery.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "fndef/dscan.h"
#include "fndef/fntext.h"
#include "platform/utf16.h"
#include "platform/console.h"
#include "platform/eventloop.h"
#include "base/config.h"
#include "platform/utf8.h"
#include "gui/charkeys.h"
#include "devtools/gui_commands.h"
#include "base/keys.h"
#include "base/keyq.h"
#include "session/lineedit.h"
#include "session/syscmd.h"
#include "sysfn/dmx.h"
#include "threads/aplthreads.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "persist/copy.h"
#include "persist/wsfile.h"
#include "ws/roots.h"
#include "ws/util.h"
#include "ws/ws.h"

namespace tv {

SessionState g_session;
void (*g_display_value)(Ref value, int mode) = display_value_standin;
void (*g_nabla_hook)(const std::u32string& line) = nullptr;

namespace {

LineEditor g_editor;
int g_keylog = -1;
// A refused line offered again for correction.
bool g_replay = false;
std::u32string g_replay_line;
// A line to run before the next one is read (the latent expression).
std::u32string g_queued_line;

// The session line as the value the scanner reads (right slot).
void line_value_set(const std::u32string& line) {
  Ref v = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(line.size()));
  char32_t* d = pocket_data_as<char32_t>(v);
  for (size_t i = 0; i < line.size(); ++i) d[i] = line[i];
  slot_set(sys_slot(SLOT_RIGHT), v);
}

// A write that fails: when its reader has gone (a closed pipe) the
// interpreter ends; any other failure (a full device, an I/O error) is told
// once on standard error and the session goes on without that output. An
// interrupted call, or one to be repeated, is no failure.
bool g_write_failure_told = false;
void write_failed(int fd) {
  const int e = errno;
  if (e == EINTR || e == EAGAIN) return;
  if (e == EPIPE) session_exit(2);
  if (g_write_failure_told) return;
  g_write_failure_told = true;
  const std::string m = "Tarvok: the session's output (descriptor " + std::to_string(fd) +
                        ") could not be written: " + std::strerror(e) + "; what follows is not shown there\n";
  platform::fd_write_all(2, m.data(), m.size());
}

// NUL goes to the session as character 127.
void put_to(int fd, uint32_t c) {
  if (g_screen_output && g_screen_output(fd, c)) return;
  if (g_before_session_output) g_before_session_output();
  if (!platform::stream_write_char(fd, c == 0 ? 127 : c)) write_failed(fd);
}

}  // namespace

// ---------------------------------------------------------------- writers

bool (*g_serve_windows)(std::u32string& line) = nullptr;
RemoteSession g_remote_session;
bool (*g_screen_output)(int fd, uint32_t c) = nullptr;
void (*g_screen_read)(std::u32string& line) = nullptr;
void (*g_screen_error)() = nullptr;
void (*g_screen_status)(const std::u32string& text) = nullptr;

namespace {

void session_term_char(uint32_t c) {
  if (g_remote_session.output) g_remote_session.output(c);
  put_to(g_session.term_fd, c);
  if (c == 13 || c == 10) {
    g_session.term_column = 0;
    g_eng.qq_prompt.clear();
  }
  else if (c == 8)
    g_session.term_column = g_session.term_column ? g_session.term_column - 1 : 0;
  else
    ++g_session.term_column;
}

void session_result_char(uint32_t c) {
  if (g_session.out_fd == g_session.term_fd) {
    session_term_char(c);
    return;
  }
  if (g_remote_session.output) g_remote_session.output(c);
  put_to(g_session.out_fd, c);
}

void session_line_start() {
  if (g_session.term_column) session_term_char(13);
}

// A remote environment hears it; the screen session shows it on its last
// row; otherwise it is a line of the session's messages (standard error).
void session_status(const std::u16string& text, int flags, const std::u32string& shown) {
  if (g_remote_session.status) g_remote_session.status(text, flags);
  if (g_screen_status)
    g_screen_status(shown);
  else
    status_line(text, flags, shown);
}

}  // namespace

void session_writers_install() {
  g_writers = {session_term_char, session_result_char, session_line_start, session_status};
}

void session_out_char(uint32_t c) { term_write_char(c); }

// ---------------------------------------------------------------- column writer

void ColumnWriter::reset(int width) {
  width_ = width < 8 ? 8 : width;
  remaining_ = width_;
  pending_ = 0;
}

void ColumnWriter::newline_continued() {
  put_(13);
  remaining_ = width_ - 6;
  pending_ = 6;
}

int ColumnWriter::write(const char32_t* s, int count, bool lead_blank) {
  if (count == 1 && !lead_blank) {
    switch (s[0]) {
      case 8:
        if (pending_) {
          --pending_;
          ++remaining_;
          return remaining_;
        }
        remaining_ = std::min(remaining_ + 2, width_ + 1);
        put_(8);
        return remaining_;
      case 10:
        put_(13);
        pending_ = width_ - remaining_;
        return remaining_;
      case 13:
        remaining_ = width_ + 1;
        pending_ = 0;
        put_(13);
        return remaining_;
      case 32:
        if (remaining_) {
          ++pending_;
          --remaining_;
        }
        return remaining_;
      default:
        break;
    }
  }
  if (remaining_ < count + (lead_blank ? 1 : 0)) {
    newline_continued();
  } else if (lead_blank) {
    ++pending_;
    --remaining_;
  }
  for (int i = 0; i < count; ++i) {
    // A token longer than a line goes on over further continuation lines.
    if (remaining_ <= 0) newline_continued();
    if (s[i] == U' ') {
      ++pending_;
    } else {
      for (; pending_ > 0; --pending_) put_(' ');
      put_(s[i]);
    }
    --remaining_;
  }
  return remaining_;
}

// ---------------------------------------------------------------- keystroke log

void keylog_open() {
  g_keylog = platform::file_create_private("apllog");
}

void keylog_write(int32_t code) {
  if (g_keylog < 0) return;
  // Time since 1601 in nanoseconds, split into 10^9-second units, seconds
  // and nanoseconds; then the key; every field big-endian.
  constexpr int64_t kEpochDiffS = 11644473600;
  int64_t ns = platform::wall_clock_ns();
  int64_t secs = ns / 1000000000 + kEpochDiffS;
  uint32_t f[4] = {static_cast<uint32_t>(secs / 1000000000), static_cast<uint32_t>(secs % 1000000000),
                   static_cast<uint32_t>(ns % 1000000000), static_cast<uint32_t>(code)};
  unsigned char rec[16];
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) rec[i * 4 + b] = static_cast<unsigned char>(f[i] >> (24 - 8 * b));
  platform::fd_write_all(g_keylog, rec, sizeof rec);
  platform::fd_sync(g_keylog);
}

// ---------------------------------------------------------------- exit

void session_queue_next(const std::u32string& line) { g_queued_line = line; }

namespace {
std::u32string g_start_ws;
bool g_start_latent = true;
void (*g_start_load)(const std::u32string&, bool) = nullptr;
}  // namespace

void session_start_with(const std::u32string& name, bool latent, void (*load)(const std::u32string&, bool)) {
  g_start_ws = name;
  g_start_latent = latent;
  g_start_load = load;
}

void exit_if_input_ended() {
  if (g_session.eof_seen || (!g_session.input_terminal && g_session.quit == 1)) session_exit(2);
}

namespace {

// The end of input: final. )OFF when asked for, else EOF INTERRUPT.
[[noreturn]] void read_eof() {
  g_session.quit = 1;
  g_session.eof_seen = true;
  if (g_session.off_at_eof) session_exit(0);
  TV_SIGNAL(1005, 0, "iofun", 1);
}

// ---------------------------------------------------------------- line readers

// Waits in the event loop until fd has input or its end (other work of the
// loop goes on meanwhile); an interrupt ends the wait as INTERRUPT. Without
// an event loop the read itself waits.
void wait_for_input(int fd) {
  struct Ready {
    static void on(int, uint32_t, void* ctx) noexcept { *static_cast<bool*>(ctx) = true; }
  };
  bool ready = false;
  struct Watch {
    int h;
    ~Watch() {
      if (h) loop::unwatch(h);
    }
  } w{loop::watch(fd, loop::EV_READ, Ready::on, &ready)};
  if (!w.h) return;
  platform::streams_flush();
  while (!ready) {
    if (pump_one_message(loop::kNever) < 0) {
      signals_reset();
      TV_SIGNAL(EN_INTERRUPT, 0, "iofun", 2);
    }
    // APL threads that a round made ready run while the input waits.
    loop::run_hook(loop::HOOK_IDLE_WAIT);
  }
}

// Redirected input, character by character through the control-character
// map. The line has no length limit. A NUL character is a character of the
// line like any other; only the input's end ends the input.
void read_redirected(std::u32string& line, size_t& cursor) {
  // A last line without a line end is still a line: the end of input is
  // reported at the next read.
  if (g_session.eof_pending) read_eof();
  bool read_any = false;
  auto store = [&](char32_t d) {
    if (cursor == line.size())
      line += d;
    else
      line[cursor] = d;
    ++cursor;
    if (g_session.echo) term_write_char(d);
  };
  constexpr int32_t kEnd = INT32_MIN;
  for (;;) {
    if (!platform::stream_buffered(0)) wait_for_input(0);
    int32_t c = platform::stream_read_char(0);
    if (c == -1) {  // a signal interrupted the wait
      if (g_interrupt_pending || g_strong_interrupt) {
        signals_reset();
        TV_SIGNAL(EN_INTERRUPT, 0, "iofun", 2);
      }
      continue;
    }
    int32_t code = c;
    if (c == platform::STREAM_END) {
      code = kEnd;
    } else if (c > 0 && c <= 32) {
      switch (c) {
        case 3: code = IC_CP; break;
        case 8: code = IC_DB; break;
        case 9: code = IC_TB; break;
        case 13: code = IC_ER; break;
        case 22: code = IC_PT; break;
        case 24: code = IC_CT; break;
        case 27: code = IC_EP; break;
        case 32: code = IC_DP; break;
        default: code = IC_ILLEGAL; break;
      }
      if (code == IC_ILLEGAL) continue;
    }
    keylog_write(code == kEnd ? 0 : code);
    if (code == kEnd && !read_any) read_eof();
    read_any = true;
    switch (code) {
      case kEnd:
        g_session.eof_pending = true;
        [[fallthrough]];
      case IC_ER:
        if (g_session.echo) term_write_char(13);
        return;
      case IC_DP:
        store(U' ');
        break;
      case IC_DB:
        if (cursor) --cursor;
        if (g_session.echo) term_write_char(8);
        store(U' ');
        break;
      case IC_NB:
        if (cursor) --cursor;
        break;
      case IC_CT:
        line.erase(cursor);
        break;
      case IC_TB:
        do store(cursor < line.size() ? line[cursor] : U' ');
        while (cursor % 8);
        break;
      default:
        if (code >= 0) store(static_cast<char32_t>(code));
        break;
    }
  }
}

// The next key of the terminal without an event loop: the read waits.
int32_t terminal_key_blocking() {
  for (;;) {
    // A begun escape sequence whose next byte does not come at once was a
    // key of its own.
    bool lone = g_editor.sequence_pending() && !platform::console_byte_ready(50);
    int b = lone ? 0 : platform::console_read_byte();
    if (b == -2) continue;  // a signal other than the interrupt key: keep waiting
    if (b == -1) return KEYQ_ENDED;
    int32_t code = lone ? g_editor.flush_sequence() : g_editor.decode_byte(b);
    if (code != IC_NONE) return code;
  }
}

// The terminal: the line editor in the terminal's character mode. Keys come
// through the type-ahead queue, fed by the terminal while the read waits.
void read_terminal(std::u32string& line) {
  g_eng.trace_next_call = false;
  if (g_serve_windows && g_serve_windows(line)) {
    // A window gave the line (a tracer's step): the prompt written before it
    // stands on the session's screen, where the line's output now begins at
    // its start, as after a line typed there.
    if (!g_screen_output) platform::stream_write_bytes(g_session.term_fd, "\r", 1);
    g_session.term_column = 0;
    return;
  }
  if (g_screen_read) {
    g_screen_read(line);
    g_session.term_column = 0;
    return;
  }
  if (g_before_session_output) g_before_session_output();
  g_editor.begin(line, g_session.no_indent ? 0 : 6);
  g_editor.set_width(static_cast<size_t>(platform::console_columns()));
  if (!line.empty()) {
    // A line given back for correction is already on the screen after the
    // prompt only in part: show it whole.
    std::string s = "\r";
    for (char32_t c : line) utf8_append(s, c);
    platform::stream_write_bytes(g_session.term_fd, s.data(), s.size());
  }
  platform::streams_flush();
  platform::console_raw();
  int fd = platform::console_fd();
  TtyFeed feed(fd >= 0 ? fd : 0, &g_editor);
  for (;;) {
    // A running function key's codes come before the terminal's.
    int32_t code = editor::pfkey_next();
    if (!code) code = feed.live() ? keyq_get(true) : terminal_key_blocking();
    // A function key with a definition: its codes follow, as if typed.
    if (code <= -256 && code > -512 && editor::pfkey_start(-256 - code)) continue;
    int r;
    if (code == KEYQ_ENDED) {
      r = EDIT_EOF;
    } else if (code == KEYQ_INTERRUPTED) {
      r = EDIT_INTERRUPT;  // kill -INT while the line is typed: as Ctrl-C
    } else {
      keylog_write(code);
      r = g_editor.key(code);
    }
    std::string out = g_editor.take_out();
    if (!out.empty()) platform::stream_write_bytes(g_session.term_fd, out.data(), out.size());
    if (r == EDIT_MORE) continue;
    platform::console_restore();
    g_session.term_column = 0;
    if (r == EDIT_EOF) read_eof();
    if (r == EDIT_INTERRUPT) {
      signals_reset();
      TV_SIGNAL(EN_INTERRUPT, 0, "iofun", 3);
    }
    line = g_editor.line();
    g_eng.trace_next_call = g_editor.trace_requested();
    return;
  }
}

// Is a dfn the innermost function level? Then a line starting with ∇ is
// that dfn, not the start of a definition.
bool under_dfn() {
  Ref f = si_find_fn_frame(si_top());
  return f && is_dfn_frame(f);
}

// 0 a line in the right slot, 1 a system command in g_input_line, 3 an
// empty line (end of input does not return).
int read_session_line(std::u32string line, size_t cursor, int kind) {
  if (g_remote_session.read_line && g_remote_session.read_line(line, kind))
    ;
  else if (g_session.input_terminal)
    read_terminal(line);
  else
    read_redirected(line, cursor);
  size_t first = line.find_first_not_of(U' ');
  if (first == std::u32string::npos) return 3;
  if (line[first] == U')') {
    g_input_line = line;
    return 1;
  }
  if (line[first] == U'∇' && g_nabla_hook && !under_dfn()) {
    g_input_line = line;
    return 4;
  }
  if (line[first] == U']') {
    // User commands go to ⎕SE.UCMD, which a clear session does not have.
    TV_SIGNAL(EN_VALUE, 0, "iofun", 4);
  }
  line_value_set(line);
  g_replay_line = line;
  return 0;
}

}  // namespace

std::u32string session_read_prompted(const std::u32string& prompt, size_t cursor) {
  signals_reset();
  if (g_session.eof_seen) session_exit(2);
  std::u32string line = prompt;
  if (!g_session.input_terminal) term_write(prompt);
  if (cursor > line.size()) cursor = line.size();
  if (g_remote_session.read_line && g_remote_session.read_line(line, 3))
    ;
  else if (g_session.input_terminal)
    read_terminal(line);
  else
    read_redirected(line, cursor);
  return line;
}

// ---------------------------------------------------------------- the input step

namespace {

// A run-time application (a bound program) has no prompt: reaching it with
// nothing suspended ends the run as )OFF does; with a suspended function and
// no session to debug it in, the stack goes to standard error and the run
// ends with exit code 4.
void runtime_app_at_prompt() {
  if (!(g_runtime_flags & RT_RUNTIME_APP)) return;
  if (!si_find_fn_frame(si_top())) session_exit(0);
  if (!session_disabled()) return;
  bool too_many = false;
  std::vector<std::u32string> levels = si_level_texts(1u << 20, &too_many);
  std::string report = "Run-time application stopped at:\n";
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) report += utf8_string(*it) + "\n";
  platform::stream_write_bytes(2, report.data(), report.size());
  session_exit(4);
}

}  // namespace

int session_input(bool quad_input) {
  if (!quad_input && g_start_load) {
    // Once, before the first line: the workspace named at start-up.
    auto load = g_start_load;
    g_start_load = nullptr;
    load(g_start_ws, g_start_latent);
    ns_pending_poll();
  }
  for (;;) {
    signals_reset();
    // The session reads for one APL thread at a time; threads that may run
    // do so before the prompt.
    if (!quad_input) loop::run_hook(loop::HOOK_SESSION_PROMPT);
    // A line queued for this thread (a thread the debugger restarts queues
    // its → ⎕LC in its prompt hook) is taken before any other thread runs:
    // another thread's prompt would take it instead.
    if (!quad_input && g_queued_line.empty()) loop::run_hook(loop::HOOK_IDLE_WAIT);
    if (quad_input) {
      term_write(U"⎕:");
      term_write_char(13);
    }
    std::u32string line;
    int r;
    if (!quad_input && !g_queued_line.empty()) {
      slot_release(sys_slot(SLOT_RIGHT));
      line.swap(g_queued_line);
      line_value_set(line);
      g_replay_line = line;
      r = 0;
    } else {
      if (g_unattended_exit && !quad_input) session_exit(g_unattended_exit());
      if (!quad_input) runtime_app_at_prompt();
      if (g_replay) {
        // The refused line, offered again without a new prompt.
        g_replay = false;
        line = g_replay_line;
        if (!g_session.input_terminal)
          for (char32_t c : line) term_write_char(c);
      } else if (!g_session.no_indent) {
        line = U"      ";
        term_write(line);
      }
      slot_release(sys_slot(SLOT_RIGHT));
      if (g_session.eof_seen) session_exit(2);
      r = read_session_line(line, line.size(), quad_input ? 2 : 1);
    }
    if (r == 3) continue;
    if (r == 1) {
      signals_reset();
      syscmd_dispatch();
      ns_pending_poll();
      // A command that cleared the SI (such as )RESET) ends the input asked for.
      quad_input = quad_input && si_in_evaluated_input();
      continue;
    }
    if (r == 4) {
      g_nabla_hook(g_input_line);
      continue;
    }
    if (!g_services.scan_line) TV_SIGNAL(EN_NONCE, 0, "aplmain", 1000);
    int s = g_services.scan_line();
    if (s == 0) {
      g_interrupts_enabled = 1;
      return 0;
    }
    if (s == -3) print_text("open quote error\n");
    if (s == -2) print_text("too many names\n");
    exit_if_input_ended();
    slot_release(sys_slot(SLOT_RIGHT));
    g_replay = true;
  }
}

// ---------------------------------------------------------------- ⍞

void quote_quad_output() {
  if (g_interrupt_pending) return;
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  uint32_t et = pocket_etype(v);
  bool text_vector = tw_kind(type_word(v)) == KIND_SIMPLE && pocket_rank(v) <= 1 &&
                     (et == ET_CHAR8 || et == ET_WCHAR8 || et == ET_WCHAR16 || et == ET_WCHAR32);
  if (!text_vector) {
    g_display_value(v, 4);
    return;
  }
  std::u32string text = pocket_chars(v);
  for (char32_t c : text) {
    session_out_char(c);
    if (c != 13 && c != 10) g_eng.qq_prompt += c == 0 ? 127 : c;
  }
}

void quote_quad_input() {
  run_event_hooks(EV_AROUND_IO);
  std::u32string line = g_eng.qq_prompt;
  size_t cursor = line.size();
  if (g_remote_session.read_line && g_remote_session.read_line(line, 4))
    ;
  else if (g_session.input_terminal)
    read_terminal(line);
  else
    read_redirected(line, cursor);
  g_eng.qq_prompt.clear();
  g_session.term_column = 0;
  Ref v = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(line.size()));
  char32_t* d = pocket_data_as<char32_t>(v);
  for (size_t i = 0; i < line.size(); ++i) d[i] = line[i];
  slot_set(sys_slot(SLOT_RESULT), v);
}

// ---------------------------------------------------------------- results

void display_value_standin(Ref v, int) {
  uint32_t kind = tw_kind(type_word(v));
  if (kind != KIND_SIMPLE || pocket_rank(v) > 1) {
    TV_SIGNAL(EN_NONCE, 0, "display", 1);
  }
  uint32_t n = pocket_count(v);
  uint32_t et = pocket_etype(v);
  std::u32string out;
  for (uint32_t i = 0; i < n; ++i) {
    switch (et) {
      case ET_CHAR8: case ET_WCHAR8: out += pocket_data_as<uint8_t>(v)[i]; continue;
      case ET_WCHAR16: out += pocket_data_as<uint16_t>(v)[i]; continue;
      case ET_WCHAR32: out += pocket_data_as<char32_t>(v)[i]; continue;
      default: break;
    }
    int64_t x;
    switch (et) {
      case ET_BOOLEAN: x = (pocket_data_as<uint8_t>(v)[i / 8] >> (7 - i % 8)) & 1; break;
      case ET_INT8: x = pocket_data_as<int8_t>(v)[i]; break;
      case ET_INT16: x = pocket_data_as<int16_t>(v)[i]; break;
      case ET_INT32: x = pocket_data_as<int32_t>(v)[i]; break;
      case ET_INT64: x = pocket_data_as<int64_t>(v)[i]; break;
      default: TV_SIGNAL(EN_NONCE, 0, "display", 2);
    }
    if (i) out += U' ';
    if (x < 0) out += U'¯';
    for (char c : std::to_string(x < 0 ? -x : x)) out += static_cast<char32_t>(c);
  }
  for (char32_t c : out) result_write_char(c);
  result_write_char(13);
}

// A defined function shown on its own is listed line by line.
bool show_listing(Ref v) {
  if (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_FUNCTION && W(v, 4) == 0) v = W(v, 3);
  if (!is_pocket_ref(v) || tw_kind(type_word(v)) != KIND_DEFFN) return false;
  for (char32_t c : fn_listing(deffn_lines(v))) result_write_char(c);
  result_write_char(13);
  return true;
}

void session_show_value() {
  if (g_interrupt_pending) return;
  if (show_listing(slot_pocket(sys_slot(SLOT_RIGHT)))) return;
  std::u32string text;
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (is_pocket_ref(v) && !kind_is_array(tw_kind(type_word(v))) && function_text(v, text)) {
    for (char32_t c : text) result_write_char(c);
    result_write_char(13);
    return;
  }
  g_display_value(slot_pocket(sys_slot(SLOT_RIGHT)), 2);
}

// ---------------------------------------------------------------- error report

namespace {

// The three lines of the last error report (⎕DM): the message, the
// statement and the caret line; empty before any error.
std::u32string g_dm[3];
bool g_dm_set = false;
// Set while the lines of the last error are still to be made.
bool g_dm_lazy = false;
int g_dm_en = 0;

// The statement lines of an error's report, from its recorded location: the
// failing line and the index of the caret under it (npos: no caret).
struct ErrorStatement {
  bool shown = false;
  std::u32string text;
  size_t at = std::u32string::npos;
};

// A three-item vector of the lines (new reference).
Ref dm_vector(const std::u32string (&lines)[3]) {
  LocalRoots r(2);
  r.set(0, pocket_alloc(ET_NESTED, 1, 3));
  for (uint32_t i = 0; i < 3; ++i) {
    const std::u32string& t = lines[i];
    r.set(1, pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(t.size())));
    char32_t* d = pocket_data_as<char32_t>(r.get(1));
    for (size_t k = 0; k < t.size(); ++k) d[k] = t[k];
    pocket_squeeze(r.get(1));
    W(pocket_data(r.get(0)), i) = r.take(1);
  }
  return r.take(0);
}

ErrorStatement dm_lines_at(int en, Ref loc, bool statement, std::u32string (&t)[3]);
bool plain_statement(int en);

// ⎕DM: a three-item vector of the last error's lines (new reference).
Ref dm_value() {
  if (!g_dm_set) {
    Ref e = shared_empty_char();
    pocket_ref(e);
    return e;
  }
  if (g_dm_lazy) {
    g_dm_lazy = false;
    dm_lines_at(g_dm_en, sysw(SW_ERROR_LOCATION), plain_statement(g_dm_en), g_dm);
  }
  return dm_vector(g_dm);
}

void term_write_u16(const std::u16string& s) {
  for (char32_t c : utf32_of(s)) term_write_char(c);
}

// The statement line of the report, folded at ⎕PW as the column writer
// folds any output (at blanks; continuation lines start with six blanks),
// then the caret under the character at index `at` of the text (none when
// `at` is npos) on a line of its own.
void write_statement(const std::u32string& text, size_t at) {
  ColumnWriter cw(term_write_char);
  int width = static_cast<int>(quad_pw());
  cw.reset(width);
  int caret = -1;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == U' ') {
      cw.write(U" ", 1, false);
      ++i;
      continue;
    }
    size_t j = text.find(U' ', i);
    if (j == std::u32string::npos) j = text.size();
    cw.write(text.data() + i, static_cast<int>(j - i), false);
    if (at >= i && at < j) {
      int column = width - cw.remaining() - static_cast<int>(j - at);
      caret = column < 0 ? 0 : column;
    }
    i = j;
  }
  // A caret past the text's end stands as far beyond its last character.
  if (at != std::u32string::npos && at >= text.size())
    caret = width - cw.remaining() + static_cast<int>(at - text.size());
  term_write_char(13);
  if (caret >= 0) {
    term_write(std::u32string(static_cast<size_t>(caret), U' '));
    term_write(U"∧");
    term_write_char(13);
  }
}

}  // namespace

namespace {


// loc: the error's location record (held here: the text may allocate);
// statement: whether the report shows a statement at all.
ErrorStatement error_statement(int en, Ref at, bool statement) {
  ErrorStatement out;
  LocalRoots keep(1);
  if (is_pocket_ref(at)) {
    keep.hold(0, at);
  }
  Ref loc = keep.get(0);
  Ref fn = is_pocket_ref(loc) ? W(loc, 6) : 0;
  constexpr size_t kNone = std::u32string::npos;
  // A stop and a weak interrupt show a function's name and line number alone.
  bool prefix_only = en == 1001 || en == 1002 || en == 32772;
  auto set = [&](std::u32string text, size_t at) {
    out.shown = true;
    out.text = std::move(text);
    out.at = at;
  };
  if (statement && is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN && W(loc, 7) == deffn_block(fn)) {
    // A line of a defined function: its name and line number, the line,
    // and the caret under the failing token.
    uint32_t n = W(loc, 5), pos = W(loc, 8);
    std::u32string text = level_label(deffn_name(fn), n) + U" ";
    if (prefix_only || n >= deffn_line_count(fn)) {
      // (At the function's exit there is no line to show.)
      set(text, kNone);
    } else {
      uint32_t column = 0;
      std::u32string body = deffn_line_text(fn, n, pos, &column);
      uint32_t start = deffn_line_start(W(keep.get(0), 6), n);
      bool caret = pos >= start;
      if (pos == start) column = 0;  // found at the line's start: under its first character
      set(text + body, caret ? text.size() + column : kNone);
    }
  } else if (statement && is_dfn_record(fn) && W(loc, 7) == W(fn, DFR_BODY) &&
             (is_pocket_ref(W(fn, DFR_NAME)) || is_token_block(W(fn, DFR_BODY)))) {
    // A line of a named dfn, or of a dfn written in a function: its name and
    // line number, the line and the caret.
    Ref body = W(fn, DFR_BODY);
    uint32_t pos = W(loc, 8);
    std::u32string text = level_label(dfn_display_name(fn), W(loc, 5)) + U" ";
    uint32_t column = 0;
    std::u32string line;
    if (is_token_block(body)) {
      uint32_t i = dfn_body_line(body, pos);
      bool caret = pos >= block_line_start(body, i);
      line = block_line_text(body, W(loc, 9), i, pos, &column);
      if (!caret) column = UINT32_MAX;
    } else {
      DscanOptions opts;
      opts.position = pos > 32 ? pos - 32 : 0;
      column = dscan(body, W(loc, 9), dscan_append, &line, opts);
      if (!opts.position) column = UINT32_MAX;
    }
    if (prefix_only) {
      set(text, kNone);
    } else {
      set(text + line, column == UINT32_MAX ? kNone : text.size() + column);
    }
  } else if (statement && is_pocket_ref(loc) && is_pocket_ref(W(loc, 7))) {
    // The failing statement as the detokeniser writes it, and a caret under
    // the token that failed.
    Ref line = W(loc, 7);
    Ref list = W(loc, 9);
    std::u32string text = U"      ";
    DscanOptions opts;
    uint32_t pos = W(loc, 8);
    opts.position = pos > 32 ? pos - 32 : 0;
    uint32_t column = dscan(line, list, dscan_append, &text, opts);
    // An error found at the line's start (the statement could not be
    // bound) has its caret under the statement's first character.
    set(text, opts.position ? 6 + column : pos == 32 ? 6 : kNone);
  }
  return out;
}

// The three lines of ⎕DM for an error at a location.
ErrorStatement dm_lines_at(int en, Ref loc, bool statement, std::u32string (&t)[3]) {
  ErrorStatement st = error_statement(en, loc, statement);
  t[0] = event_text(en);
  t[1] = st.shown ? st.text : U"";
  t[2].clear();
  if (st.shown && st.at != std::u32string::npos) t[2] = std::u32string(st.at, U' ') + U"∧";
  return st;
}

bool plain_statement(int en) { return en != 1004 && en != 1005; }

// ⎕DM of the error just signalled, whether a trap takes it or it is reported:
// its lines are made when ⎕DM is first read (from the location recorded for
// the error, which stays until the next one), so a trapped error costs
// nothing more.
void dm_note(int en) {
  g_dm_lazy = false;
  if (en == 0) {
    // )RESET: no error any more.
    g_dm_set = false;
    for (std::u32string& t : g_dm) t.clear();
    return;
  }
  g_dm_set = true;
  g_dm_en = en;
  g_dm_lazy = true;
}

// The ⎕DM value of an error at a location (a ⎕DMX record's DM).
Ref dm_value_at(int en, Ref loc) {
  std::u32string t[3];
  dm_lines_at(en, loc, plain_statement(en), t);
  return dm_vector(t);
}

}  // namespace

void session_error_report(int en, bool) {
  if (en > 1000) signals_reset();
  if (g_screen_error) g_screen_error();
  // The location may have moved since the error was noted (a signalled event
  // is reported in its caller).
  dm_note(en);
  g_dm_lazy = false;
  ErrorStatement st = dm_lines_at(
      en, sysw(SW_ERROR_LOCATION), g_eng.in_engine && is_pocket_ref(token_line()) && plain_statement(en), g_dm);
  dmx_store_dm();
  // An error of another thread than thread 0 says whose it is.
  if (const int32_t tid = thread_current_tid(); tid != 0) {
    std::string n = std::to_string(tid) + ":";
    term_write(std::u32string(n.begin(), n.end()));
  }
  term_write(g_dm[0]);
  // The message of ⎕DMX after the event's name, as DMXOUTPUTONERROR asks.
  if (en < 1000) dmx_output_on_error(term_write_u16, nullptr);
  term_write_char(13);
  // The status part on a line of its own.
  if (en < 1000) dmx_output_on_error(nullptr, [](const std::u16string& t) { status_output(t); });
  if (st.shown) write_statement(st.text, st.at);
  if (g_remote_session.error) g_remote_session.error(en);
  exit_if_input_ended();
}

// ---------------------------------------------------------------- set-up

void session_init() {
  g_session.input_terminal = platform::fd_is_terminal(0);
  g_session.echo = !g_session.input_terminal;
  g_session.term_fd = 2;
  g_session.out_fd = platform::fd_same_file(1, 2) ? 2 : 1;
  g_services.session_input = session_input;
  g_services.report_error = session_error_report;
  gui::g_system_action = [](const std::u32string& name) { return action_to_command(name) != 0; };
  g_services.show_value = session_show_value;
  g_dm_value = dm_value;
  g_dm_note = dm_note;
  g_dm_lines = dm_value_at;
  keycodes_sort();
  if (g_debug_flags & 0x8) keylog_open();
  char_keys_unload();
  std::string warning = apl_keyboard_check(g_session.input_terminal);
  if (!warning.empty()) platform::stream_write_bytes(g_session.term_fd, warning.data(), warning.size());
}

std::u32string session_file_save_named(const std::u32string& typed, std::u32string* shown, bool* saved) {
  std::u16string path = session_file_name(std::u16string(typed.begin(), typed.end()));
  *shown = std::u32string(path.begin(), path.end());
  *saved = false;
  if (int rc = session_file_save(path)) {
    std::u32string why = utf8_decode(ws_error_text(rc));
    return U"Can't save the session file " + *shown + (why.empty() ? U"" : U": " + why);
  }
  *saved = true;
  return U"Session file " + *shown + U" saved";
}

}  // namespace tv
