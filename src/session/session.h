// The character-mode session: the prompt, line reading (the terminal's line
// editor, or redirected input read character by character), system
// commands, the display of results and the error report.
//
// Streams: results (⎕← and unassigned values) go to the output stream, which
// is standard output, or standard error when both reach the same file or
// device; the prompt, the echo of redirected input, the error report and the
// messages of system commands go to the terminal stream, standard error.
#pragma once
#include <cstdint>
#include <string>

#include "base/output.h"
#include "ws/ws.h"

namespace tv {

struct SessionState {
  int session = 0;        // SESSION: 1 a session window, 0 the console
  int quit = 2;           // QUIT: 1 "+q", 0 "-q", 2 not given
  bool input_terminal = false;  // standard input is a terminal: the line editor reads it
  bool echo = false;      // the session echoes redirected input
  bool eof_seen = false;  // the end of input was read: the next prompt ends the interpreter
  bool eof_pending = false;  // the input ended after a last line without a line end
  bool off_at_eof = false;  // run )OFF at the end of input (no option sets it)
  bool no_indent = false;
  int out_fd = 1;         // results
  int term_fd = 2;        // prompt, echo, messages, error reports
  int term_column = 0;    // column of the terminal stream's current line
};
extern SessionState g_session;

// Install the session's writers of base/output.h (the composition root; a
// test of the session alone).
void session_writers_install();
// Install the session's engine hooks and choose the streams (output set-up).
void session_init();
// Open the keystroke log "apllog" (debug letter K), readable and writable by
// its owner only.
void keylog_open();
void keylog_write(int32_t code);

// The engine's input step: 0 when a token line is ready, 1 at the end of input.
int session_input(bool quad_input);
// A line that starts with ∇ goes to this editor instead of the engine.
extern void (*g_nabla_hook)(const std::u32string& line);
// Writes the prompt and reads a line that starts with it (the prompt is part
// of what may be typed over). Redirected input goes on at cursor (default:
// the prompt's end; the terminal's line editor starts at the end). The end
// of input signals EOF INTERRUPT.
std::u32string session_read_prompted(const std::u32string& prompt,
                                     size_t cursor = std::u32string::npos);

// The engine's error report.
void session_error_report(int en, bool pending_fn);
// The engine's display of the value in the right slot.
void session_show_value();

// The display of a value: the display subsystem installs its own; the stand-in
// shows simple scalars and vectors of numbers and characters.
extern void (*g_display_value)(Ref value, int mode);
void display_value_standin(Ref value, int mode);

// Host entries of ⍞ and session text. quote_quad_output writes the value in
// the right slot without a line end; what it wrote on the current line is the
// start of the line that quote_quad_input then reads (the typed text
// follows it), and that whole line is the result, in the result slot.
void quote_quad_output();
void quote_quad_input();
// One character to the session; NUL is written as 127.
void session_out_char(uint32_t c);

// Run before the session reads a line from the terminal: the terminal's
// edit and trace windows are served first while any is open.
// True when a window gives the line to run instead (a tracer resumes).
extern bool (*g_serve_windows)(std::u32string& line);

// The remote development environment, when one is configured, takes the
// session's input and hears its output. read_line reads a line into `line`
// (which holds the prompt, kind 1 the session's, 2 ⎕ input, 4 ⍞) and is
// false when the environment is not in charge; output hears every character
// written to the session; error hears each error report; status hears the
// lines meant for the status window (with their category flags).
struct RemoteSession {
  bool (*read_line)(std::u32string& line, int kind) = nullptr;
  void (*output)(uint32_t c) = nullptr;
  void (*error)(int en) = nullptr;
  void (*status)(const std::u16string& text, int flags) = nullptr;
};
extern RemoteSession g_remote_session;

// The screen session's hooks (session/screensession.h): output to the
// terminal goes into its log (true: taken), its screen reads the lines, and
// an error report resets its modified lines.
extern bool (*g_screen_output)(int fd, uint32_t c);
extern void (*g_screen_read)(std::u32string& line);
extern void (*g_screen_error)();
extern void (*g_screen_status)(const std::u32string& text);

// The next line to run before any is read (base/output.h
// g_session_queue_line, installed by the composition root).
void session_queue_next(const std::u32string& line);
// The workspace named at start-up: load(name, latent) runs before the first
// line is read.
void session_start_with(const std::u32string& name, bool latent, void (*load)(const std::u32string&, bool));
// The end of input, or a refused line with redirected input under QUIT,
// ends the interpreter (exit code 2).
void exit_if_input_ended();

// Column writer of the error report and of listings: wraps at the width
// (continuation lines indented six places) and never writes trailing
// blanks. A text longer than a line is continued over as many lines as it
// needs: nothing is cut.
class ColumnWriter {
 public:
  explicit ColumnWriter(void (*put)(uint32_t)) : put_(put) {}
  void reset(int width);
  // Write count characters (one token), with a leading blank first when asked.
  // Returns the remaining columns of the line.
  int write(const char32_t* s, int count, bool lead_blank);
  int remaining() const { return remaining_; }

 private:
  void newline_continued();
  void (*put_)(uint32_t);
  int width_ = 80;
  int remaining_ = 80;
  int pending_ = 0;
};

// Saves ⎕SE to the session file a user named (".TSE" goes on a name
// without an extension); its full name goes to *shown. The result is the
// message to show: that it was saved, or why not (*saved says which).
std::u32string session_file_save_named(const std::u32string& typed, std::u32string* shown, bool* saved);

}  // namespace tv
