/*
 * Drives the character terminal on standard error from file-wide state: one cached probe result
 * and flags for what is switched on. term_probe fills the cache from TERM and the terminal
 * description, and term_alternate takes its strings from there, with fixed escape sequences where
 * a string is empty. The screen and mouse switches compare a request with their flags first, so a
 * repeated call writes nothing. The resize handler only leaves a mark and wakes the event loop;
 * term_resized collects the mark later, outside the signal.
 */
#include "platform/term.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/eventloop.h"
#include "platform/sys.h"

namespace tv::platform {

namespace {

TermInfo g_info;
bool g_probed = false;
bool g_alternate = false;
bool g_mouse = false;
bool g_mouse_drags = false;
std::atomic<int> g_resized{0};
bool g_resize_installed = false;

// errno is put back because the signal may land between a failed call and the interrupted code's
// look at errno.
void on_winch(int) {
  int e = errno;
  g_resized.store(1, std::memory_order_relaxed);
  loop::wake_from_signal();
  errno = e;
}

}  // namespace

const TermInfo& term_probe() {
  if (g_probed) return g_info;
  // Set before the checks, so a failed probe is cached as well.
  g_probed = true;
  g_info = TermInfo{};
  const char* term = std::getenv("TERM");
  if (!term || !*term) return g_info;
  if (!isatty(2) || !isatty(0)) return g_info;
  TermStrings& t = g_info.strings;
  if (!terminfo_load(term, &t)) return g_info;
  if (t.cup.empty() || t.clear.empty() || t.el.empty()) return g_info;
  g_info.usable = true;
  const char* ct = std::getenv("COLORTERM");
  g_info.truecolor = t.rgb || (ct && (std::strcmp(ct, "truecolor") == 0 || std::strcmp(ct, "24bit") == 0));
  // Rounded down to a palette size: 88 colours give 16, and a missing count (negative) gives 8.
  g_info.colors = t.colors >= 256 ? 256 : t.colors >= 16 ? 16 : 8;
  return g_info;
}

void term_reset() { g_probed = false; }

bool term_window_size(int* rows, int* cols) {
  struct winsize w {};
  if (sys().ioctl(2, TIOCGWINSZ, &w) != 0 || w.ws_row == 0 || w.ws_col == 0) return false;
  *rows = w.ws_row;
  *cols = w.ws_col;
  return true;
}

bool term_raw_begin(int fd, std::string* saved) {
  struct termios mode {};
  if (tcgetattr(fd, &mode) != 0) return false;
  struct termios raw = mode;
  cfmakeraw(&raw);
  if (tcsetattr(fd, TCSADRAIN, &raw) != 0) return false;
  // The mode is kept as raw bytes; term_raw_end ignores a string of another size, such as an empty
  // one.
  saved->assign(reinterpret_cast<const char*>(&mode), sizeof mode);
  return true;
}

void term_raw_end(int fd, const std::string& saved) {
  struct termios mode {};
  if (saved.size() != sizeof mode) return;
  std::memcpy(&mode, saved.data(), sizeof mode);
  tcsetattr(fd, TCSADRAIN, &mode);
}

void term_write(const std::string& bytes) {
  if (bytes.empty()) return;
  stream_write_bytes(2, bytes.data(), bytes.size());
}

void term_alternate(bool on) {
  if (on == g_alternate) return;
  g_alternate = on;
  // The normal screen comes back with its cursor where the session left it.
  const TermStrings& t = term_probe().strings;
  if (on) {
    term_write(t.smcup.empty() ? "\x1b[?1049h" : t.smcup);
    return;
  }
  std::string s = t.sgr0.empty() ? "\x1b[0m" : t.sgr0;
  s += t.cnorm.empty() ? "\x1b[?25h" : t.cnorm;
  if (!t.ss.empty()) s += term_param(t.ss, 0);
  s += t.rmcup.empty() ? "\x1b[?1049l" : t.rmcup;
  term_write(s);
}

bool term_alternate_shown() { return g_alternate; }

void term_mouse(bool on, bool drags) {
  if (on == g_mouse && (!on || drags == g_mouse_drags)) return;
  // The old mode goes off first, because clicks (1000) and drags (1002) are separate modes.
  if (g_mouse) term_write(g_mouse_drags ? "\x1b[?1006l\x1b[?1002l" : "\x1b[?1006l\x1b[?1000l");
  g_mouse = on;
  g_mouse_drags = on && drags;
  if (on) term_write(drags ? "\x1b[?1002h\x1b[?1006h" : "\x1b[?1000h\x1b[?1006h");
}

void term_beep() { term_write("\a"); }

void term_resize_watch() {
  if (g_resize_installed) return;
  g_resize_installed = true;
  struct sigaction sa {};
  sa.sa_handler = on_winch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

// Reading and clearing in one step loses no resize that arrives in between.
bool term_resized() { return g_resized.exchange(0, std::memory_order_relaxed) != 0; }

}  // namespace tv::platform
