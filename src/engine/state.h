// The engine's registers that do not live in the system block.
//
// The registers that must survive compaction and workspace save live in the
// system block: the token-line slot (slot 0, whose interior pointer is the
// token pointer), the left, right and result slots, the line symbol list
// (word 36), curfn (word 46), pendfn (word 47) and the SI top (word 37).
#pragma once
#include <cstdint>
#include <cstring>

#include "ws/ws.h"

namespace tv {

// Action codes: the engine's only way in. ORDER ActionCode
enum ActionCode : int {
  ACT_DERIVED = 2,        // run the operator dispatcher on curfn
  ACT_CALL = 3,           // call the function in curfn
  ACT_RETURN_SI = 7,      // a function returned (SI code)
  ACT_RETURN = 8,         // a function returned: continue with the result
  ACT_VALUE = 9,          // a value is ready: bind it (state 1)
  ACT_APPLY = 10,         // apply curfn now
  ACT_READ = 11,          // poll and read the next token
  ACT_RESTART_LINE = 17,  // restart the current line
  ACT_STATEMENT = 48,     // statement start
  ACT_ERROR = 52,         // an error was signalled
  ACT_RUN_PREPARED = 53,  // run what the immediate-execution loop prepared
  ACT_NESTED = 55,        // start of a nested run
  ACT_APPLY_CONTINUE = 56,
  ACT_SHOW = 58,          // display the result and return to the prompt
  ACT_STRAND = 63,
  ACT_TOP = 66,           // start of the top level
};

constexpr int PARSER_FLAG_COUNT = 19;
constexpr uint32_t FLAG_STMT_START = 0;     // a value is expected, none produced yet
constexpr uint32_t FLAG_FROM_INPUT = 1;     // the line came from an evaluated-input frame
constexpr uint32_t FLAG_ONE_ITEM = 2;       // result slot: one item for stranding
constexpr uint32_t FLAG_LEFT_ONE_ITEM = 3;  // flag 2 of the value in the left slot
constexpr uint32_t FLAG_TARGET = 4;         // assignment-target mode
constexpr uint32_t FLAG_NO_RESULT_OK = 8;   // a missing value is accepted at a statement end
constexpr uint32_t FLAG_SELECTIVE = 11;
constexpr uint32_t FLAG_NO_COMPILE = 12;
constexpr uint32_t FLAG_SHY = 13;           // the statement's value is shy (assignment)

struct EngineRegs {
  uint8_t flags[20];       // parser flags; saved in frames as five words
  uint32_t fnresult;       // function-result word (1 plain function, 2 derived)
  uint32_t special_count;  // futures, isolates, property references alive
  int in_engine;           // APL code is running
  int first_entry;
  int statement_pending;
  uint32_t saved_code, saved_offset, saved_third;  // what action 53 runs
  uint32_t pending_input;
  // Token offsets (from the token line's pocket) for the error report: the
  // token being read, the functions in pendfn and curfn, and where an error
  // raised now is to be shown.
  uint32_t pendfn_pos, curfn_pos, error_pos;
  // Tokens that may still be read before a weak interrupt (0: no limit).
  // Set by test harnesses that run lines which might never end.
  uint64_t token_budget;
};
extern EngineRegs g_eng;

inline bool pflag(uint32_t i) { return g_eng.flags[i] != 0; }
inline void pflag_set(uint32_t i, bool v) { g_eng.flags[i] = v ? 1 : 0; }
inline uint32_t parser_flags_pack() {
  uint32_t m = 0;
  for (int i = 0; i < PARSER_FLAG_COUNT; ++i)
    if (g_eng.flags[i]) m |= 1u << i;
  return m;
}
inline void parser_flags_unpack(uint32_t m) {
  for (int i = 0; i < PARSER_FLAG_COUNT; ++i) g_eng.flags[i] = (m >> i) & 1;
}
// The five flag words as frames store them.
inline void flags_to_words(uint32_t* w) { std::memcpy(w, g_eng.flags, 20); }
inline void flags_from_words(const uint32_t* w) { std::memcpy(g_eng.flags, w, 20); }

// Registers in the system block.
inline Ref line_slot() { return sys_slot(SLOT_FIRST); }
inline uint32_t& curfn() { return sysw(SW_CURFN); }
inline uint32_t& pendfn() { return sysw(SW_PENDFN); }
inline uint32_t& si_top() { return sysw(SW_SI_TOP); }
inline uint32_t& line_symbols() { return sysw(SW_LINE_LIST); }
constexpr uint32_t SW_THIS = 96;
constexpr uint32_t SW_ERROR_LOCATION = 75;
constexpr uint32_t SW_SYSVAR_BLOCK = 53;
constexpr uint32_t SP_CURRENT_NS = 10;

}  // namespace tv
