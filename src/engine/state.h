// The engine's registers that do not live in the system block.
//
// The registers that must survive compaction and workspace save live in the
// system block: the token-line slot (slot 0, whose interior pointer is the
// token pointer), the left, right and result slots, the line symbol list
// (word 36), curfn (word 46), pendfn (word 47) and the SI top (word 37).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "base/error.h"
#include "ws/ws.h"
#include "platform/linkage.h"

namespace tv {

// Action codes: the engine's only way in. ORDER ActionCode
enum ActionCode : int {
  ACT_CALL = 3,           // call the function in curfn
  ACT_RETURN_SI = 7,      // a function returned (SI code)
  ACT_RETURN = 8,         // a function returned: continue with the result
  ACT_VALUE = 9,          // a value is ready: bind it (state 1)
  ACT_READ = 11,          // poll and read the next token
  ACT_STATEMENT = 48,     // statement start
  ACT_ERROR = 52,         // an error was signalled
  ACT_NESTED = 55,        // start of a nested run (its barrier is on top of the SI)
  ACT_NESTED_CALL = 56,   // a nested run applies the function in curfn to the argument slots
  ACT_RUN_END = 57,       // a nested run's barrier was popped: the run is over
  ACT_TOP = 66,           // start of the top level
  // 67 to 70 are the engine loop's own labels: new codes take free numbers
  // below them, which keeps the loop's switch one dense table.
};

constexpr int PARSER_FLAG_COUNT = 20;
constexpr uint32_t FLAG_STMT_START = 0;     // a value is expected, none produced yet
constexpr uint32_t FLAG_ONE_ITEM = 2;       // result slot: one item for stranding
constexpr uint32_t FLAG_LEFT_ONE_ITEM = 3;  // flag 2 of the value in the left slot
constexpr uint32_t FLAG_TARGET = 4;         // assignment-target mode
constexpr uint32_t FLAG_SHY = 13;           // the statement's value is shy (assignment)
// An operator waits for the value of the application it made: a missing
// result is an error. Saved with the other flags by every call frame, so
// that an error that cuts the operator's record away leaves the caller's.
constexpr uint32_t FLAG_RESULT_REQUIRED = 19;

struct ScalarFnTables;
struct RunContext;

// Everything that belongs to one running APL thread and holds no workspace
// reference. What holds references lives in the system block. A nested run
// copies this struct; switching APL threads swaps it as a unit.
struct EngineRegs {
  uint8_t flags[PARSER_FLAG_COUNT];  // parser flags; saved in frames as five words
  uint32_t fnresult;       // function-result word (1 plain function, 2 derived)
  int in_engine;           // a token line is being executed
  int depth;               // engine_run levels active on this thread
  // Token offsets (from the token line's pocket) for the error report: the
  // token being read, the functions in pendfn and curfn, and where an error
  // raised now is to be shown.
  uint32_t pendfn_pos, curfn_pos, error_pos;
  uint32_t token_start;    // offset of the token being handled
  bool tail_position;      // the application ending a dfn statement is its last act
  bool result_shy;         // the value ⍎ or a dfn returns is shy (an assignment's): it stays shy
  bool error_step;         // the error path builds its records or writes its report
  ErrorHook error_hook;    // run once before an error's jump (native tidy-up)
  // Synchronous ⎕NA calls in foreign code (a callback's APL runs with 0):
  // while above 0 an error leaves by ForeignUnwind (engine/error.h).
  int foreign_calls;
  void* na_call;  // the innermost of those calls made by this APL thread (extern/nacallback.h)
  // While a call has switched to its namespace and has no frame yet to say
  // where it returns: two local roots holding the caller's space and ⎕THIS,
  // which an error then makes current again (0 otherwise).
  Ref space_hold;
  // Qualified assignments in progress: while above 0 the space frame on top
  // of the SI holds the space the assignment was written in.
  int qualified_assigning;
  // Tokens that may still be read before a weak interrupt (0: no limit).
  // Set by test harnesses that run lines which might never end.
  uint64_t token_budget;
  // The scalar functions' descriptor set of the ⎕FR in force (null before
  // the scalar functions are installed) and that ⎕FR (0 before any).
  const ScalarFnTables* fr_tables;
  int32_t active_fr;
  // What ⍞ output wrote on the current terminal line: the start of the next
  // ⍞ input line.
  std::u32string qq_prompt;
  // The nested run in progress (null at the top level), and the head of the
  // local-root chain at its start: the error path releases local roots down
  // to it, never the native caller's (engine/nested.h).
  RunContext* run;
  Ref local_mark;
  int leave_code;  // )OFF's exit code while it passes through nested runs
  // Frames above the level in which ⎕SIGNAL raises its event (those of the
  // function that used it): its :Trap and dfn guards may still catch.
  int signal_frames;
  // The operator dispatcher's entry: 0 on a first entry, non-zero when the
  // engine resumes an operator whose record is on top of the SI; its code.
  uint32_t op_stage;
  uint32_t op_code;
  // Monitored lines started and not yet finished (their counters wait).
  uint32_t monitor_open;
  // The performance monitor is counting (host/aplmon.h).
  bool aplmon;
  // An item loop's operator asked the engine to call its dfn (the call's
  // frame is then marked as driven by the loop), and the error hook that was
  // in force while the loop moves between items.
  bool item_call;
  ErrorHook item_outer_hook;
  // A dfn's last value handed to its item loop's step as a number (its type
  // int16 or int32; 0 for none), the result slot left empty.
  uint32_t item_value_type;
  int32_t item_value;
  // The next defined function called is traced: its frame stops before
  // each of its lines (set by the session's trace key, cleared by the call
  // or the next prompt). A trace stop suspends without a report.
  bool trace_next_call;
  bool trace_stop;
  // An error suspended execution and was reported (the session may open
  // tracers on the suspended calls; it clears this when it reads a line).
  bool error_reported;
};
TV_LOCAL extern EngineRegs g_eng;

inline bool pflag(uint32_t i) { return g_eng.flags[i] != 0; }
inline void pflag_set(uint32_t i, bool v) { g_eng.flags[i] = v ? 1 : 0; }
// The five flag words as frames store them.
inline void flags_to_words(uint32_t* w) { std::memcpy(w, g_eng.flags, 20); }
inline void flags_from_words(const uint32_t* w) { std::memcpy(g_eng.flags, w, 20); }

// Registers in the system block.
inline Ref line_slot() { return sys_slot(SLOT_FIRST); }
inline uint32_t& curfn() { return sysw(SW_CURFN); }
inline uint32_t& pendfn() { return sysw(SW_PENDFN); }
inline uint32_t& si_top() { return sysw(SW_SI_TOP); }
inline uint32_t& line_symbols() { return sysw(SW_LINE_LIST); }
constexpr uint32_t SP_CURRENT_NS = 10;

}  // namespace tv
