#include "extern/hostcmd.h"

#include <cerrno>
#include <csignal>
#include <functional>

#include "base/error.h"
#include "engine/events.h"
#include "engine/si.h"
#include "extern/hostwait.h"
#include "base/config.h"
#include "platform/console.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "base/output.h"
#include "base/syscmd.h"
#include "struct/structutil.h"
#include "sysfn/dispatch.h"
#include "text/casemap.h"
#include "text/overstrike.h"
#include "text/utf.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

// Set by the auxiliary processors: ⎕SH and ⎕CMD with a left argument.
int (*g_ap_start)() = nullptr;

namespace {

constexpr size_t kSessionLineMax = 2048;
constexpr size_t kStateMax = 31;
constexpr size_t kProgramMax = 8191;

// A line of output as characters: UTF-8 (a stray byte stands for itself),
// backspaces struck over the column before.
std::u32string line_text(const std::string& bytes) {
  std::u32string s;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* end = p + bytes.size();
  bool overstrike = false;
  while (p < end) {
    uint32_t c = utf8_next_lenient(p, end);
    if (c == 8) overstrike = true;
    s.push_back(c);
  }
  if (!overstrike) return s;
  // The composer stops at a 0: a NUL goes through it as a code no text
  // holds, and comes back.
  constexpr char32_t kNul = 0x110000;
  for (char32_t& c : s)
    if (c == 0) c = kNul;
  const size_t cols = compose_line_length(s.c_str(), 9);
  std::vector<uint32_t> out(cols + 1, 0);
  compose_line(out.data(), s.c_str(), 9, cols);
  for (uint32_t& c : out)
    if (c == kNul) c = 0;
  return std::u32string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(cols));
}

// unread: its output could not be read to the end (the error in *err).
// not_found: the shell could not find or run the command (it ended with
// 127 or 126 and wrote nothing): the command did not start.
enum class RunEnd { done, not_started, too_long, unread, not_found };

// The shell's exit statuses for a command it could not find and for one it
// found but could not run.
constexpr int kShellNotFound = 127;
constexpr int kShellNotRunnable = 126;

// Whether the UTF-8 line holds more than max characters.
bool longer_than(const std::string& line, size_t max) {
  if (line.size() <= max) return false;
  size_t chars = 0;
  for (unsigned char c : line) chars += (c & 0xC0) != 0x80;
  return chars > max;
}

// An interrupt that ended a command, kept until the command's output is
// delivered. A strong one is given back then; so is a weak one when a
// function runs the command: the program stops at the engine's next poll,
// as it would have without the command (a loop of commands is not run on to
// its end). A weak one ends only a command typed at the prompt, whose line
// goes on with the lines read so far.
struct HeldInterrupt {
  bool taken = false, strong = false;
  void give_back() {
    if (taken && (strong || si_program_runs())) interrupt_give_back(strong);
    taken = strong = false;
  }
};

// Runs the command, handing each line of its output to on_line (without its
// line feed; a last line without one when it is not empty). A line longer
// than max_line bytes (0: no limit) stops the reading. An interrupt ends the
// command and is kept in held.
RunEnd run_words(const std::vector<std::string>& words, size_t max_line,
                 const std::function<void(std::string&)>& on_line, int* err, HeldInterrupt& held, int* status) {
  platform::streams_flush();  // the command writes to the same streams
  int fd = -1;
  int pid = platform::spawn_piped(words, &fd, err);
  if (pid < 0) return RunEnd::not_started;
  struct Child {
    int pid, fd;
    ~Child() {
      if (fd >= 0) platform::os_close(fd);
      platform::process_reap_later(pid);
    }
  } child{pid, fd};
  bool stopped = false, wrote = false;
  RunEnd end = RunEnd::done;
  std::string line;
  char buf[4096];
  for (;;) {
    FdWait w = wait_readable(fd, loop::kNever);
    if (w == FdWait::weak || w == FdWait::strong) {
      // The interrupt ends the command; what it wrote so far is read on.
      bool strong = interrupt_take();
      held.taken = true;
      held.strong = held.strong || strong;
      platform::process_group_signal(pid, stopped ? SIGKILL : strong ? SIGTERM : SIGINT);
      stopped = true;
      continue;
    }
    long n = platform::os_read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      *err = errno;
      end = RunEnd::unread;
      break;
    }
    if (n == 0) break;
    wrote = true;
    size_t start = 0;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      if (buf[i] != '\n') continue;
      line.append(buf + start, i - start);
      start = i + 1;
      if (max_line && longer_than(line, max_line)) break;
      on_line(line);
      line.clear();
    }
    if (start < static_cast<size_t>(n)) line.append(buf + start, static_cast<size_t>(n) - start);
    if (max_line && longer_than(line, max_line)) {
      end = RunEnd::too_long;
      break;
    }
  }
  if (end == RunEnd::done && !line.empty()) on_line(line);
  platform::os_close(fd);
  child.fd = -1;
  // The command has closed its output: wait for it to end, as a shell does,
  // an interrupt still ending it.
  if (end == RunEnd::done) {
    int exit_fd = platform::process_exit_fd(pid);
    while (exit_fd >= 0) {
      FdWait w = wait_readable(exit_fd, loop::kNever);
      if (w == FdWait::ready) break;
      bool strong = interrupt_take();
      held.taken = true;
      held.strong = held.strong || strong;
      platform::process_group_signal(pid, stopped ? SIGKILL : strong ? SIGTERM : SIGINT);
      stopped = true;
    }
    if (exit_fd >= 0) {
      platform::os_close(exit_fd);
      const int code = stopped ? -1 : platform::process_reap(pid);
      // A program run by its words answers its own exit code; a command
      // the shell could not find or run is told apart from one that ran.
      if (status) *status = code;
      else if (!wrote && (code == kShellNotFound || code == kShellNotRunnable)) {
        *err = code == kShellNotFound ? ENOENT : EACCES;
        end = RunEnd::not_found;
      }
    }
  }
  return end;
}

RunEnd run_command(const std::string& command, size_t max_line, const std::function<void(std::string&)>& on_line,
                   int* err, HeldInterrupt& held) {
  return run_words(command_words(command), max_line, on_line, err, held, nullptr);
}

}  // namespace

int run_program(const std::vector<std::string>& argv, void (*on_line)(const std::string& line)) {
  int err = 0, status = -1;
  HeldInterrupt held;
  RunEnd end = run_words(argv, 0, [&](std::string& l) { on_line(l); }, &err, held, &status);
  held.give_back();
  return end == RunEnd::done ? status : -1;
}

Ref text_lines_pocket(const std::vector<std::u32string>& lines) {
  const uint32_t n = static_cast<uint32_t>(lines.size());
  LocalRoots r(1);
  Ref v = pocket_alloc(ET_NESTED, 1, n);
  if (n == 0) {
    Ref e = shared_empty_char();
    pocket_ref(e);
    W(pocket_data(v), 0) = e;
    return v;
  }
  Ref zero = shared_zero();
  for (uint32_t k = 0; k < n; ++k) W(pocket_data(v), k) = zero;
  W(zero, 1) += n;
  r.set(0, v);
  for (uint32_t k = 0; k < n; ++k) {
    Ref s = chars_pocket(lines[k]);
    Ref d = pocket_data(r.get(0)) + 4 * k;
    Ref old = W(d, 0);
    W(d, 0) = s;
    pocket_release(old);
  }
  return r.take(0);
}

namespace {

bool is_chars(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && (kElementTypes[pocket_etype(v)].flags & ETF_CHAR);
}
bool is_empty_array(Ref v) { return is_pocket_ref(v) && kind_is_array(pocket_kind(v)) && pocket_count(v) == 0; }

// The command text of a simple character scalar or vector (an empty
// numeric vector is the empty command).
std::string command_text(Ref v) {
  if (is_empty_array(v) && pocket_kind(v) == KIND_SIMPLE) return {};
  if (!is_chars(v)) TV_SIGNAL(EN_DOMAIN, 0, "quadcmd", 1);
  if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "quadcmd", 2);
  std::u32string s = pocket_chars(v);
  if (s.find(U'\0') != std::u32string::npos) TV_SIGNAL(EN_DOMAIN, 0, "quadcmd", 3);
  return utf8_string(s);
}

// A command that could not be started: no process to be had (the system's
// table full, or no memory for one) is event 76, which names the cause;
// anything else a DOMAIN ERROR.
[[noreturn]] void not_started(int err, int line) {
  if (err == EAGAIN || err == ENOMEM) ::tv::signal_error_at(EN_NO_PROCESS, 0, err, "quadcmd", line);
  TV_SIGNAL(EN_DOMAIN, 0, "quadcmd", line);
}

// ⎕SH and ⎕CMD of one command: the lines of its output.
void shell_lines(const std::string& command) {
  std::vector<std::u32string> lines;
  HeldInterrupt held;
  if (!command.empty()) {
    int err = 0;
    RunEnd end = run_command(command, 0, [&](std::string& l) { lines.push_back(line_text(l)); }, &err, held);
    if (end == RunEnd::not_started) not_started(err, 4);
    if (end == RunEnd::not_found) {
      held.give_back();
      ::tv::signal_error_at(EN_DOMAIN, 0, err, "quadcmd", 6);
    }
    if (end == RunEnd::unread) {
      held.give_back();
      ::tv::signal_error_at(EN_DOMAIN, 0, err, "quadcmd", 5);
    }
  }
  slot_set(sys_slot(SLOT_RESULT), text_lines_pocket(lines));
  held.give_back();
}

int state_show_value(const std::u32string& state) {
  std::u32string up;
  for (char32_t c : state) up.push_back(char_upper(c));
  static const struct {
    const char32_t* name;
    int show;
  } kStates[] = {{U"", 1},          {U"NORMAL", 1},    {U"HIDDEN", 0},    {U"MAXIMIZED", 3},
                 {U"MAXIMISED", 3}, {U"MINIMIZED", 7}, {U"MINIMISED", 7}, {U"UNFOCUSED", 4}};
  for (const auto& s : kStates)
    if (up == s.name) return s.show;
  return -1;
}

// ⎕CMD (program state): starts the program on its own and gives its
// process id, or ¯1 for a state not known (nothing is started). The state
// means nothing on a terminal.
void cmd_with_state(Ref right) {
  if (pocket_rank(right) != 1) TV_SIGNAL(EN_RANK, 0, "quadcmd", 10);
  if (pocket_count(right) != 2) TV_SIGNAL(EN_LENGTH, 0, "quadcmd", 11);
  Ref program = W(pocket_data(right), 0), state = W(pocket_data(right), 1);
  if (!is_chars(state) && !is_empty_array(state)) TV_SIGNAL(EN_DOMAIN, 0, "quadcmd", 12);
  if (pocket_rank(state) != 1) TV_SIGNAL(EN_RANK, 0, "quadcmd", 13);
  if (pocket_count(state) > kStateMax) TV_SIGNAL(EN_LENGTH, 0, "quadcmd", 14);
  if (!is_chars(program) && !is_empty_array(program)) TV_SIGNAL(EN_DOMAIN, 0, "quadcmd", 15);
  if (pocket_rank(program) != 1) TV_SIGNAL(EN_RANK, 0, "quadcmd", 16);
  if (pocket_count(program) > kProgramMax) TV_SIGNAL(EN_LENGTH, 0, "quadcmd", 17);
  const std::u32string state_text = is_chars(state) ? pocket_chars(state) : U"";
  const std::u32string program_text = is_chars(program) ? pocket_chars(program) : U"";
  int pid = -1;
  if (state_show_value(state_text) >= 0) {
    if (program_text.find(U'\0') != std::u32string::npos) TV_SIGNAL(EN_DOMAIN, 0, "quadcmd", 18);
    std::vector<std::string> words;
    if (!split_words(utf8_string(program_text), &words) || words.empty()) TV_SIGNAL(EN_DOMAIN, 0, "quadcmd", 19);
    int err = 0;
    pid = platform::spawn_detached(words, &err);
    if (pid < 0) not_started(err, 20);
  }
  slot_set(sys_slot(SLOT_RESULT), scalar_int(pid));
}

int quadcmd() {
  Ref right = slotp(SLOT_RIGHT);
  if (slotp(SLOT_LEFT)) {
    if (!g_ap_start) TV_SIGNAL(EN_NONCE, 0, "quadcmd", 30);
    return g_ap_start();
  }
  if (is_pocket_ref(right) && pocket_kind(right) == KIND_NESTED) {
    cmd_with_state(right);
    return 0;
  }
  std::string command = command_text(right);
  if (g_strong_interrupt && g_interrupts_enabled) TV_SIGNAL(EN_INTERRUPT, 0, "quadcmd", 5);
  run_event_hooks(EV_AROUND_IO);
  shell_lines(command);
  return 0;
}

}  // namespace

bool split_words(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  std::string w;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words->push_back(w);
      w.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      size_t close = line.find('\'', i + 1);
      if (close == std::string::npos) return false;
      w.append(line, i + 1, close - i - 1);
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) return false;
        if (line[i] == '"') break;
        if (line[i] == '\\' && i + 1 < line.size() &&
            (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$'))
          ++i;
        w.push_back(line[i]);
      }
    } else if (c == '\\' && i + 1 < line.size()) {
      w.push_back(line[++i]);
    } else {
      w.push_back(c);
    }
  }
  if (in_word) words->push_back(w);
  return true;
}

std::vector<std::string> command_words(const std::string& command) {
  const char* p = getconfig("cmd_prefix");
  if (!p || !*p) return {"/bin/sh", "-c", command};
  std::string line = p;  // the next lookup may reuse the value's buffer
  line += command;
  if (const char* post = getconfig("cmd_postfix")) line += post;
  std::vector<std::string> words;
  // An open quote leaves nothing to run: the start fails.
  if (!split_words(line, &words)) return {};
  return words;
}

std::string shell_to_session(const std::string& command, bool* started) {
  *started = false;
  if (command.find('\0') != std::string::npos) return "";
  int err = 0;
  HeldInterrupt held;
  RunEnd end = run_command(
      command, kSessionLineMax,
      [](std::string& l) {
        std::string text = utf8_string(line_text(l));
        text.push_back('\n');
        print_text(text.c_str());
      },
      &err, held);
  held.give_back();
  *started = end != RunEnd::not_started && end != RunEnd::not_found;
  if (end == RunEnd::unread) return platform::os_strerror(err);
  return end == RunEnd::too_long ? "line too long" : "";
}

[[gnu::cold]] void hostcmd_install() {
  sysfn_install(u"SH", quadcmd, quadcmd);
  sysfn_install(u"CMD", quadcmd, quadcmd);
  g_shell_to_session = shell_to_session;
}

}  // namespace tv
