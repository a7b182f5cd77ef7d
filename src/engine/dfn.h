// The dfn record: an internal record of code 20 that is both a dfn as a value
// and, while it runs, its own SI frame.
//
// Words 5-18 hold references, words 19-30 are plain. Positions are byte
// offsets from the start of the body pocket, pointing at a keyword's last
// byte (its 111), as keyword links do.
//
// The body is either a token line (a dfn written in a session line or in
// executed text: all of it is line 0) or a token block of kind 14 (a dfn
// fixed from lines, or written inside a defined function): then the dfn's
// line n is the block line n below the one holding its left brace.
#pragma once
#include <cstdint>
#include <string>

#include "ws/ws.h"

namespace tv {

constexpr uint32_t DFN_TYPE_WORD = 0x5145;
enum : uint32_t {
  DFR_BODY = 5,           // token line or block holding the dfn's text
  DFR_CALLER_LINE = 6,    // while running: the caller's token line
  DFR_SYMBOLS = 7,        // line symbol list where the dfn was written
  DFR_CALLER_SYMS = 8,    // while running: the caller's symbol list
  DFR_ALPHA = 9,          // ⍺
  DFR_OMEGA = 10,         // ⍵
  DFR_LEFT_OPERAND = 11,  // ⍺⍺ of an operator dfn
  DFR_RIGHT_OPERAND = 12, // ⍵⍵
  DFR_GUARDS = 13,        // while running: the error guards in force (see engine)
  DFR_CALLER_PENDFN = 14,
  DFR_NAME = 15,          // the name it was given (character vector), or 0
  DFR_AUTHOR = 16,        // fixed from lines: the author (character vector), or 0
  DFR_FIX_TIME = 17,      // fixed from lines: seconds since 1970 (integer scalar), or 0
  DFR_START = 19,         // position of the first statement's end keyword
  DFR_CALLER_OFFSET = 20,
  DFR_OPEN = 21,          // position of the left brace
  DFR_DEPTH = 22,
  DFR_CURRENT = 23,       // position of the current statement's end keyword
  DFR_CLOSE = 24,         // position of the right brace
  DFR_FLAGS = 25,         // byte 0 the role (2 function, 4 monadic, 5 dyadic operator); bits below
  DFR_CALLER_FLAGS = 26,  // words 26-30: the caller's parser flags
  DFR_CALLER_PENDFN_POS = 31,  // while running: the positions of the caller's pendfn and of the call
  DFR_CALLER_CURFN_POS = 32,
  DFR_SLOTS = 14,
  DFR_RECORD_WORDS = 33,
};
// Bits 18-19 hold the export state ⎕EXPORT sets and reads; a new dfn is
// exported (DFF_CREATED).
constexpr uint32_t DFF_EXPORT_SHIFT = 18, DFF_EXPORT_MASK = 3u << DFF_EXPORT_SHIFT;
constexpr uint32_t DFF_CREATED = 1u << 18, DFF_SUSPENDED = 1u << 20, DFF_GIVING = 1u << 21,
                   DFF_GUARD = 1u << 22, DFF_TRANSPARENT = 1u << 23, DFF_ITEM_LOOP = 1u << 24,
                   DFF_ALPHA_FN = 1u << 25;
// A function of the system's own APL texts (engine/magic.h), or a dfn written
// in one: its frames are the primitive's work, not levels of the SI. An error
// while they are the newest frames is the primitive's, reported in the line
// that applied it.
constexpr uint32_t DFF_MAGIC = 1u << 27;
// Some line of the dfn's body has its stop bit set (⎕STOP keeps this mark on
// every record of the body): a call then looks at each line it starts, and
// runs interpreted. Without it no line word is read.
constexpr uint32_t DFF_STOP_MARK = 1u << 26;
// A traced call: bits 8-17 hold what a function frame's FF_TRACE_WINDOW
// holds (its tracer's number, FRAME_TRACE_PENDING or FRAME_TRACE_PARKED);
// such a dfn stops before each statement, and each guard's expression.
// DFF_TRACE_RESUMED: the statement it was resumed at runs without a stop.
constexpr uint32_t DFF_TRACE_SHIFT = 8, DFF_TRACE_MASK = 0x3FFu << DFF_TRACE_SHIFT, DFF_TRACE_RESUMED = 1u << 28;
inline uint32_t dfn_trace_window(Ref d) { return (W(d, DFR_FLAGS) & DFF_TRACE_MASK) >> DFF_TRACE_SHIFT; }
inline void dfn_trace_set(Ref d, uint32_t w) {
  W(d, DFR_FLAGS) = (W(d, DFR_FLAGS) & ~(DFF_TRACE_MASK | DFF_TRACE_RESUMED)) | ((w << DFF_TRACE_SHIFT) & DFF_TRACE_MASK);
}

inline bool is_dfn_record(uint32_t v) { return is_pocket_ref(v) && type_word(v) == DFN_TYPE_WORD; }
inline uint32_t dfn_role(Ref d) { return W(d, DFR_FLAGS) & 0xFF; }
// Is the dfn frame a level of the SI (neither transparent nor a system text's)?
inline bool dfn_is_level(Ref f) { return !(W(f, DFR_FLAGS) & (DFF_TRANSPARENT | DFF_MAGIC)); }
// The value of ⍺ (m 0), ⍵ (m 1), ⍺⍺ (m 3) or ⍵⍵ (m 4) of the running dfn
// (borrowed), 0 when there is none or it is a function.
uint32_t dfn_argument(uint32_t m);
// Does this call of the dfn have error guards in force?
inline bool dfn_has_guards(Ref d) { return W(d, DFR_GUARDS) != 0; }

// A new dfn value (one reference, every word 0 but the type and the role).
Ref dfn_record_new(uint32_t role);

// The body's line holding position pos (0 for a body that is a single line).
uint32_t dfn_body_line(Ref body, uint32_t pos);
// Lines of the dfn, the left brace's line being line 0.
uint32_t dfn_line_count(Ref d);
// The dfn line of the frame: where it is suspended, or where it runs now or
// called the frames above it.
// top: the top of the SI the frame is on (0: the running thread's).
uint32_t dfn_current_line(Ref frame, Ref top = 0);
// The position of the first statement of the dfn that ends on its line n or
// after it (its right brace when none does).
uint32_t dfn_statement_at_line(Ref d, uint32_t n);
// The name a dfn shows under: the name it was given, else "{}".
std::u32string dfn_display_name(Ref d);
// An error guard of a running dfn that catches event en: the SI is cut back
// to that dfn and the engine resumed at the guarded expression (this does
// not return). False when no guard catches it.
bool dfn_error_guard(int en);
// The same for the guards of the running dfn in frame f only.
bool dfn_guard_catch(Ref f, int en);

// → target typed while the dfn on top of the SI is suspended: resumes it at
// that line, or leaves it (no result) for a line outside its body. Returns
// the engine's action code.
int dfn_branch(int64_t target);
// Moves the suspended dfn frame d to the first statement that ends on its
// line n; false (d unchanged) when none does.
bool dfn_set_line(Ref d, uint32_t n);

namespace eng {
// Takes the running dfn on top of the SI off it as its return would: the
// caller's line, position, pending function and flags come back.
void dfn_unwind();
}  // namespace eng

}  // namespace tv
