// The state indicator: a chain of frames, newest first, headed by system word
// 37. Frames are pockets, so they move with compaction and are saved with the
// workspace; whatever a native frame would hold across a call into APL (the
// caller's line and position, the parser flags, the arguments) is pushed as a
// frame instead.
//
// Layouts (words after the common header size, count, type, link):
//   bottom (class 0)        4 words
//   pending call (class 2) 14 words: 4 left, 5 right, 6 curfn, 7 placeholder,
//                          8 curfn's position, 9-13 flags
//   function (class 3)     26 words: 5 line, 6 function, 7 caller's line,
//                          8 caller's offset, 9 caller's symbols, 11 pendfn,
//                          12 space, 13 and 14 the positions of the caller's
//                          pendfn and of the call, 18 own symbols, 19 control
//                          state, 20-24 flags, 25 ⎕THIS
//   localisation (class 4)  4 count, then {symbol, value, flags} entries
//   internal record (5)     4 slot count, slots from word 5
//   diamond (class 6)       4 statements left, 5.. statement offsets
//   holding (class 7)
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/state.h"
#include "ws/ws.h"

namespace tv {

enum FunctionFrameCode : uint32_t {
  FN_INPUT = 3,      // evaluated input
  FN_EXECUTE = 4,    // ⍎ and the system functions that execute text
  FN_NATIVE = 7,     // call from native code
  FN_SUSPENDED = 8,  // suspended defined function
  FN_RUNNING = 9,    // running defined function
};

// Function-frame words.
enum : uint32_t {
  FF_LINE = 5, FF_FUNCTION = 6, FF_SAVED_LINE = 7, FF_SAVED_OFFSET = 8, FF_SAVED_SYMBOLS = 9,
  FF_SAVED_PENDFN = 11, FF_SPACE = 12, FF_PENDFN_POS = 13, FF_CURFN_POS = 14, FF_TRACE_WINDOW = 17, FF_FN_SYMBOLS = 18,
  FF_CTRL_STATE = 19, FF_FLAGS = 20, FF_THIS = 25, FF_WORDS = 26,
};
// A frame's FF_TRACE_WINDOW: the number of the tracer showing it (1..255),
// or this while the frame is traced and its tracer is not yet open.
constexpr uint32_t FRAME_TRACE_PENDING = 256;
// Or this while the frame is traced and the one tracer (SingleTrace) shows a
// call above it: the tracer comes back to it when those calls end.
constexpr uint32_t FRAME_TRACE_PARKED = 257;
// Pending-call words.
// Word 7 of a parenthesis frame holds a selective assignment's placeholder.
enum : uint32_t {
  CF_LEFT = 4, CF_RIGHT = 5, CF_CURFN = 6, CF_PLACEHOLDER = 7, CF_CURFN_POS = 8, CF_FLAGS = 9, CF_WORDS = 14
};

// The positions the error report uses, saved in a call's frame and put back
// when it returns: the caller's pendfn, and the function being called (the
// error position as the call is made), so that an error after the return,
// such as a missing result, is shown at the call.
inline void positions_save(Ref f, uint32_t pendfn_word, uint32_t curfn_word) {
  W(f, pendfn_word) = g_eng.pendfn_pos;
  W(f, curfn_word) = g_eng.error_pos;
}
inline void positions_restore(Ref f, uint32_t pendfn_word, uint32_t curfn_word) {
  g_eng.pendfn_pos = W(f, pendfn_word);
  g_eng.curfn_pos = g_eng.error_pos = W(f, curfn_word);
}

inline uint32_t frame_class(Ref f) { return tw_record_class(type_word(f)); }
inline uint32_t frame_code(Ref f) { return tw_record_code(type_word(f)); }
inline Ref frame_link(Ref f) { return W(f, 3); }
// The record a nested run starts above (engine/nested.h). Every walk that
// cuts or searches the SI stops at it as at the bottom.
constexpr uint32_t REC_RUN_BARRIER = 191;
// A construction of the object layer waiting for the constructor it called
// (its step continues it through the operator dispatcher).
constexpr uint32_t REC_CONSTRUCT = 230;
inline bool si_is_run_barrier(Ref f) {
  return frame_class(f) == SI_RECORD && frame_code(f) == REC_RUN_BARRIER;
}
// The bottom of the SI or of the current run.
inline bool si_is_floor(Ref f) { return frame_class(f) == SI_BOTTOM || si_is_run_barrier(f); }
// The frames of a GUI event wait (⎕DQ) and of ⎕NQ processing an event: a
// callback they start runs above them, and its return continues them
// through the operator dispatcher (codes 6 and 9).
constexpr uint32_t REC_EVENT_FRAME = 6;
constexpr uint32_t REC_NQ_FRAME = 9;
// A synchronous ⎕NA call under the callback its library makes (code 19,
// word 6 holding 65): the callback's nested run ends it, never the engine.
constexpr uint32_t REC_NA_FRAME = 19;
inline bool is_dfn_frame(Ref f) {
  return frame_class(f) == SI_RECORD && frame_code(f) == 20;
}

void si_push_bottom();
Ref si_push_fn_frame(uint32_t code);
Ref si_push_call_frame(uint32_t code);
void si_pop_fn_frame();
void si_pop_call_frame();
// Let the kept parenthesis frame go (at the prompt).
void si_call_spare_drop();
void si_pop_record();
void si_pop_free();
void si_swap_top();
// Pop one frame by its class (the cut-back step).
void si_pop_any();

// A defined function whose type word carries bit 20 and not bit 25 runs
// without suspension: an error inside it is reported at its caller's line.
inline bool fn_no_suspension(Ref fn) {
  return is_pocket_ref(fn) && (type_word(fn) & (1u << 20)) && !(type_word(fn) & (1u << 25));
}
// A function frame is given fn to run: the error path looks for such
// functions again when it is one.
inline void si_note_function(Ref fn) {
  if (fn_no_suspension(fn)) sysw(SW_SI_PLAIN) = 0;
}

Ref si_cut_to(Ref target);
Ref si_cut_to_fn();
Ref si_reporting_frame();
Ref si_cut_to_reporter();
void si_unwind_to_handler();
void si_error_location();

// Queries.
int si_caller_kind(Ref frame);
Ref si_find_fn_frame(Ref frame);
bool si_top_suspended();
// Frames of running or suspended defined functions from f down to the
// bottom of the SI (f's own included).
size_t si_deffn_depth(Ref f);
bool si_at_top_level();
// Does a defined function or a dfn run above the nearest floor (the line
// being run is more than an expression typed at the prompt)?
bool si_program_runs();
// Is the nearest function level an evaluated input (the prompt reads its line)?
bool si_in_evaluated_input();
int si_fn_state(Ref frame, Ref fn);

// The token pointer: the interior pointer of the token-line slot.
inline Ref token_line() { return slot_pocket(line_slot()); }
inline Ref& token_ptr() { return slot_interior(line_slot()); }

}  // namespace tv
