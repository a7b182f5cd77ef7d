// The session's output as every layer reaches it: the terminal stream (the
// prompt, echoes, messages, error reports), the result stream, status
// messages, and leaving the interpreter. The writers are hooks (g_writers)
// the composition root installs with the character-mode session's; until
// then, and in a program without the session (a unit test), the defaults
// here write the terminal stream to standard error and the result stream to
// standard output. Lower layers include only this.
#pragma once
#include <cstdint>
#include <string>

namespace tv {

// Leaves the engine loop (end of input at the top level, or a nested run).
struct EngineExit {
  int code;
};

// The writers a session installs (every one is set).
struct OutputWriters {
  void (*term_char)(uint32_t c);    // a character of the terminal stream (13 ends a line)
  void (*result_char)(uint32_t c);  // a character of the result stream
  // Ends the terminal stream's current line unless it is empty.
  void (*term_line_start)();
  // Shows a status message status_output keeps (shown: its text with
  // controls as blanks).
  void (*status)(const std::u16string& text, int flags, const std::u32string& shown);
};
extern OutputWriters g_writers;
// The default status writer: the text as a line of the terminal stream.
void status_line(const std::u16string& text, int flags, const std::u32string& shown);

// Run before the session writes to the terminal or reads a line from it
// (the full-screen forms give the terminal back to the session).
extern void (*g_before_session_output)();
// A status message (flags: its category, 1 information, 2 error, 4
// warning; 0 as 1): kept when StatusFlags (default 7) has its category;
// shown to a remote environment, and on the screen session's last row or
// as a line of standard error.
void status_output(const std::u16string& text, int flags = 0);
// A host program's listener: hears every status message that is kept,
// with its category.
extern void (*g_status_forward)(const std::u16string& text, int category);
// Writers.
inline void term_write_char(uint32_t c) { g_writers.term_char(c); }
void term_write(const std::u32string& s);
void term_write_utf8(const char* s);
inline void result_write_char(uint32_t c) { g_writers.result_char(c); }
// Ends the terminal stream's current line unless it is empty (what follows
// starts a line).
inline void term_line_start() { g_writers.term_line_start(); }
// System-command text: tabs to multiples of 8, other controls shown as ⌷.
void print_text(const char* s);
// The next session line to run, before any is read (⎕LX after a load, a
// thread's →⎕LC): the session's, installed by the composition root (none:
// the line is dropped).
extern void (*g_session_queue_line)(const std::u32string& line);
inline void session_queue_line(const std::u32string& line) {
  if (g_session_queue_line) g_session_queue_line(line);
}
// Leave the interpreter with an exit code (unwinds to the engine's caller):
// the terminal is given back and EngineExit thrown.
[[noreturn]] void session_exit(int code);
// When set (a service's run), the prompt ends the interpreter with its
// answer as the exit code instead of reading a line.
extern int (*g_unattended_exit)();

}  // namespace tv
