// The character terminal of the full-screen forms: whether one is usable,
// its size, the alternate screen the forms are shown on, the terminal's
// character mode, the resize signal and the bell. Output goes to standard
// error, after whatever the session streams hold for it.
//
// Usable means: standard error and the key input (standard input) are both
// terminals, and TERM names a terminal description (terminfo, read through
// libtinfo) that can address the cursor, clear the screen and clear to the
// end of a line. Its strings are what the screen's refresh writes.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tv::platform {

// Strings of a terminal description (empty: the terminal has none).
struct TermStrings {
  std::string cup, clear, el, csr, ind, ri, indn, rin;
  std::string sgr0, bold, smul, blink, rev, setaf, setab;
  std::string civis, cnorm, ss, smcup, rmcup;
  int colors = -1;
  bool rgb = false;  // setaf/setab take a 24-bit colour
  // The strings the terminal's keys send: (capability name, string) for
  // the cursor and editing keys and F1 to F12.
  std::vector<std::pair<std::string, std::string>> keys;
};
// Reads the description of the terminal type; false when there is none.
bool terminfo_load(const char* term, TermStrings* out);
// A parameterised string with its parameters filled in.
std::string term_param(const std::string& cap, int p1, int p2 = 0);

struct TermInfo {
  bool usable = false;
  bool truecolor = false;
  int colors = 8;
  TermStrings strings;
};
// Decided once (later calls give the first answer); term_reset for tests.
const TermInfo& term_probe();
void term_reset();

// The window's rows and columns (false when unknown).
bool term_window_size(int* rows, int* cols);
// Puts the terminal on fd in raw mode, keeping the mode it had in *saved;
// false (nothing changed) when fd is no terminal or the mode cannot be set.
bool term_raw_begin(int fd, std::string* saved);
// Puts back the mode term_raw_begin kept.
void term_raw_end(int fd, const std::string& saved);

// Bytes to the terminal (standard error), after what the streams hold.
void term_write(const std::string& bytes);
// The alternate screen (the forms) or the normal one (the session).
void term_alternate(bool on);
bool term_alternate_shown();
// Mouse reports (SGR form) on or off; with drags, also the moves made
// while a button is held.
void term_mouse(bool on, bool drags = false);
void term_beep();

// The resize signal: installed once; term_resized tells whether a resize
// came since the last call (and clears it). Each resize wakes the loop.
void term_resize_watch();
bool term_resized();

}  // namespace tv::platform
