// Display of values: every value a user sees passes through display_value,
// in one of six modes.
//
//   0 DISPLAY_FORMAT         monadic ⍕: a character array in the result slot
//   1 DISPLAY_MATRIX         a character matrix (monadic ⎕FMT and other texts)
//   2 DISPLAY_SESSION        session results and ⎕←, to standard output
//   3 DISPLAY_SESSION_ERROR  the line of an error report, to standard error
//   4 DISPLAY_QUOTE_QUAD     ⍞← output: no folding, no break after the last line
//   5 DISPLAY_EDITOR         a character matrix, and beside it (left-argument
//                            slot) a byte matrix of the value class of every
//                            character: 5 number, 4 character, 0 otherwise
//
// The value is read from the right-argument slot. Modes 0, 1 and 5 leave
// their result (32-bit characters) in the result slot. Modes 2 to 4 hand the
// text line by line to the caller's DisplayOutput; modes 2 and 3 fold lines
// wider than ⎕PW into strips, later strips indented by six blanks.
//
// System variables are the caller's to supply (DisplayOptions): ⎕PP is the
// number of significant digits (1 to 17; up to 34 for decimal columns), ⎕PW
// the session width.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv {

enum DisplayMode : int {
  DISPLAY_FORMAT = 0,
  DISPLAY_MATRIX = 1,
  DISPLAY_SESSION = 2,
  DISPLAY_SESSION_ERROR = 3,
  DISPLAY_QUOTE_QUAD = 4,
  DISPLAY_EDITOR = 5,
};

// Where the session modes write. `line` receives one line of 32-bit
// characters; `line_break` is false only for the last line of ⍞ output
// (the prompt stays on it). `stream` is 1 (standard output) or 2 (standard
// error). `interrupted`, when given, is asked after every line; a true
// answer stops the display at that line (the interrupt stays the caller's to
// act on). `flush` is called once at the end with the stream. Any of them
// may allocate in the workspace.
struct DisplayOutput {
  void* context = nullptr;
  void (*line)(void* context, int stream, const char32_t* text, size_t n, bool line_break) = nullptr;
  bool (*interrupted)(void* context) = nullptr;
  void (*flush)(void* context, int stream) = nullptr;
};

struct DisplayOptions {
  int pp = 10;  // ⎕PP of a clear workspace
  int pw = 80;  // ⎕PW of a clear workspace
  const DisplayOutput* output = nullptr;  // required by modes 2 to 4
};

enum DisplayStatus : int {
  DISPLAY_DONE = 0,
  DISPLAY_INTERRUPTED = 1,
};

// NONCE ERROR when the right-argument slot is empty or holds something that
// is not an array (function text comes with function definition), and for
// int64 and rational elements. Decimal elements are NONCE ERROR until the
// decimal conversions are joined.
DisplayStatus display_value(int mode, const DisplayOptions& options);

inline void format_value(const DisplayOptions& o) { display_value(DISPLAY_FORMAT, o); }
inline void format_matrix(const DisplayOptions& o) { display_value(DISPLAY_MATRIX, o); }
inline DisplayStatus display_session_value(const DisplayOptions& o) { return display_value(DISPLAY_SESSION, o); }
inline DisplayStatus display_error_value(const DisplayOptions& o) {
  return display_value(DISPLAY_SESSION_ERROR, o);
}
inline DisplayStatus display_quote_quad(const DisplayOptions& o) { return display_value(DISPLAY_QUOTE_QUAD, o); }
inline void display_editor_value(const DisplayOptions& o) { display_value(DISPLAY_EDITOR, o); }

// ⍕ of each item of the simple numeric vector in the right-argument slot,
// without building the items one by one: the result slot receives a nested
// vector of character vectors.
void format_each_number(const DisplayOptions& options);

}  // namespace tv
