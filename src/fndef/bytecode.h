// Compiled functions: the bytecode vector and its instruction words.
//
// A vector is a simple int32 vector: word 0 the format version, then one
// unit per compiled function (three header words, then its code). An
// instruction word holds the opcode in bits 0-4; a register in bits 5-7
// (loads and stores), the copy flag in bit 8, an operand kind in bits 9-12
// and the operand's index in bits 13-31; opcodes that carry one number
// (a token code, a jump target, a token offset) hold it in bits 8-31.
//
// Nothing trusts a vector: the executor checks every index it reads
// against the vector, the frame and the function's name list, and leaves
// a word it cannot use to the interpreter.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv {

constexpr uint32_t BC_VERSION = 13;

// Bit 6 of a dfn's slots word: the dfn names nothing of its own but ⍺ and
// ⍵ (no assignment, no ⍺←, no system variable set), so the interpreter can
// take over at any of its statements from ⍺ and ⍵ alone.
constexpr uint32_t BC_HDR_ARGS_ONLY = 64;

// The dfn record's word holding its bytecode (a reference; 0 for none).
constexpr uint32_t DFR_CODE = 18;

enum BcOp : uint32_t {
  BC_HDR_SYSVARS = 0,  // unit header: mask of localised system variables
  BC_HDR_SLOTS = 1,    // unit header: local slots
  BC_HDR_USLOTS = 2,   // unit header: unmanaged slots
  BC_RET = 3,
  BC_EVAL = 4,   // n: the primitive applied; 0: the function in register 6, run compiled
  BC_LOAD = 5,   // register := operand (register 0: release the operand)
  BC_STORE = 6,  // operand := register
  BC_JUMPFALSE = 15,
  BC_JUMPTRUE = 16,
  BC_TOKOFF = 18,
  BC_INDEX = 19,     // the left register indexed by the right (one index, in brackets)
  BC_JUMP = 21,
  BC_LINES = 22,     // a defined function's line table: n words follow, the
                     // code offset of each line (entry 0: the function's exit)
  BC_BRANCH = 23,    // → on the right register; n: 0, or the offset of the table of the slots it lets go
  BC_TABLE = 20,     // n words follow (after the code): slot w&4095 holds a value on lines w>>12&1023
                     // to w>>22; a branch to any other line lets it go
  BC_FORSTART = 24,  // :For: the right register's array into slot n&4095, its pass count (uslot n>>12) to 0
  BC_FORNEXT = 25,   // the next item into the result register, or the jump that follows is taken
  BC_INEACH = 17,    // :For … :InEach: as forstart, the right register a vector of arrays of one shape
  BC_INEACHNEXT = 14,  // the next items of those arrays, a vector, into the result register, or the jump
  BC_ALPHA = 26,     // a dfn's ⍺← statement: to n when ⍺ was given
  BC_PICK = 27,      // (a b …)←: item n&4095 of the result register's n>>12 into the right register
  BC_CASE = 28,      // n 0: :Case (left ≡ right), 1: :CaseList (left ≡ an item of right), into the result register
  BC_INDEXSET = 30,  // slot n&4095 [left register]←right register (one index, in brackets); n>>12 1:
                     // a modified assignment's, whose positions must differ
  BC_OPER = 31,      // an operator's derived function (below): kept for the next, or applied to the
                     // argument registers into the result register (a tokoff follows)
  BC_STRAND = 29,    // a strand of the n operands whose words follow (rightmost first; register 1:
                     // a vector constant, joined as its items) into the result register
};

// Register 6 is the function the next "eval 0" applies (a compiled dfn or
// defined function: ∇, or a name that held one when it was compiled).
enum BcReg : uint32_t { BR_NONE = 0, BR_LARG = 1, BR_RARG = 2, BR_RSLT = 3, BR_FUNC = 6 };

enum BcKind : uint32_t {
  BK_REG = 0,
  BK_SYMFN = 2,       // the function a name of the list holds when the call is made
  BK_SYMVAR = 3,      // the array a name of the list holds when it is read
  BK_TOKEN = 6,
  BK_SLOT = 7,
  BK_LST = 8,         // a constant entry of the name list
  BK_NAMEDCONST = 11, // 0 and 1: the shared scalars; 2: the empty numeric vector
  BK_OPERAND = 12,    // 0: the running function itself (∇)
  BK_INTCONST = 14,   // the integer scalar of the index (a label's line)
  BK_SYSVAR = 15,     // the system variable of that number (one the unit localises, to store)
};

// The system variables a compiled function may localise (a mask by their
// numbers: ⎕CT ⎕DIV ⎕IO ⎕PP ⎕ML, a namespace's own).
constexpr uint32_t BC_LOCALISABLE = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 4 | 1u << 15;
inline bool bc_localisable(uint32_t n) { return n < 24 && (BC_LOCALISABLE >> n & 1); }

constexpr uint32_t BC_COPY = 1u << 8;

inline uint32_t bc_op(uint32_t w) { return w & 31; }
inline uint32_t bc_n(uint32_t w) { return w >> 8; }
inline uint32_t bc_reg(uint32_t w) { return (w >> 5) & 7; }
inline uint32_t bc_kind(uint32_t w) { return (w >> 9) & 15; }
inline uint32_t bc_index(uint32_t w) { return w >> 13; }
constexpr uint32_t bc_word(uint32_t op, uint32_t n) { return op | n << 8; }
constexpr uint32_t bc_move(uint32_t op, uint32_t reg, bool copy, uint32_t kind, uint32_t index) {
  return op | reg << 5 | (copy ? BC_COPY : 0) | kind << 9 | index << 13;
}

// Why a function was not compiled: the event number (2 malformed, 10 a
// limit, 16 unsupported), the token position it was found at, the text and
// the line.
struct BcReason {
  int en;
  uint32_t pos;
  std::u32string text;
  uint32_t line = 0;  // a defined function's line
};

// The functions the caller of 400⌶ gave that declare names the function
// does not hold itself, as local roots: 0 the function compiled (held
// there while they run), 1 quadNC, 2 quadAT, 3 getValue (0 for none), 4 and
// 5 for their results and arguments.
class LocalRoots;
constexpr uint32_t BC_CALLBACK_ROOTS = 6;

// Compile the dfn record d: its bytecode word is set and true given; false
// (and the reasons, when asked for) when it cannot be compiled.
bool bc_compile_dfn(Ref d, std::vector<BcReason>* reasons, LocalRoots* callbacks = nullptr);
// The same for a defined function (a DefinedFn): its bytecode word.
bool bc_compile_deffn(Ref fn, std::vector<BcReason>* reasons, LocalRoots* callbacks = nullptr);
// Why a dfn record or a defined function cannot be compiled (nothing when
// it can), the function left as it is: nothing is allocated.
void bc_refusals(Ref fn, std::vector<BcReason>* reasons);
// The primitive functions compiled code may apply: those whose value depends
// on nothing but their arguments and the system variables they read.
inline bool bc_pure_primitive(uint32_t c) {
  return (c >= 2 && c <= 24 && c != 13) || (c >= 30 && c <= 55 && c != 38 && c != 47);
}
// BC_OPER's number: the operator's code in bits 0-7 (/ ⌿ \ ⍀ ¨ ⍨ with a left
// operand, . and ∘ with both), its left operand in bits 8-15 (a primitive
// function's code, 56 ∘ for ∘., or 0: the function the operator before
// kept), its right operand in bits 16-22 (a primitive's code, 0 for none),
// bit 23: kept for the next operator, not applied.
constexpr uint32_t BC_OPER_KEEP = 1u << 23;
constexpr uint32_t bc_oper_word(uint32_t op, uint32_t left, uint32_t right, bool keep) {
  return bc_word(BC_OPER, op | left << 8 | right << 16 | (keep ? BC_OPER_KEEP : 0));
}
inline uint32_t bc_oper_op(uint32_t w) { return bc_n(w) & 255; }
inline uint32_t bc_oper_left(uint32_t w) { return bc_n(w) >> 8 & 255; }
inline uint32_t bc_oper_right(uint32_t w) { return bc_n(w) >> 16 & 127; }
inline bool bc_oper_keeps(uint32_t w) { return bc_n(w) & BC_OPER_KEEP; }
// Whether compiled code may apply that operator to those operands (what the
// interpreter runs to its end with nothing to call).
inline bool bc_oper_sound(uint32_t op, uint32_t left, uint32_t right) {
  const bool fn_left = left == 0 || bc_pure_primitive(left);
  switch (op) {
    case 64: case 65: case 66: case 67:  // / ⌿ \ ⍀
    case 71:                             // ¨
    case 74:                             // ⍨
      return fn_left && right == 0;
    case 68:  // .
      return (fn_left || left == 56) && bc_pure_primitive(right);
    case 56:  // ∘
      return fn_left && bc_pure_primitive(right);
    default:
      return false;
  }
}

// The function a name's value holds: the one a function value wraps alone.
Ref function_held(Ref v);
// The bytecode of a function value (a dfn record or a defined function), 0 for none.
Ref bc_code_of(Ref fn);
// Drop the bytecode of a dfn record.
void bc_discard(Ref fn);
// Workspace files are not trusted: every function's bytecode that is not
// what the compiler makes of it now is dropped (the function is
// interpreted). Returns how many were.
uint32_t bc_verify_all();
// Drop every compiled function's bytecode.
void bc_discard_all();
// The listing of a compiled function (4⌶400), empty for none.
std::u32string bc_dump(Ref fn);

}  // namespace tv
