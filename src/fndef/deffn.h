// Defined functions: the record fixfn builds, and the text of its lines.
//
// A DefinedFn (kind 3) is 11 words:
//   2  type word: kind 3, bits 4-19 header flags, bit 21 author and time
//      present, bits 28-31 the record version (3)
//   3  LineList of the function's names and constants
//   4  token block (kind 14)
//   5  0
//   6  author (character vector, or 0)
//   7  fix time, seconds since 1970 (plain)
//   8  script record (0)
//   9  localisation record: an int32 vector, see DfLocals
//  10  bytecode (0)
//
// The token block holds every line: word 2 kind 14 with the line count in
// bits 4-15 (and bits 17, 18 set), then one line word per line (bits 0-2
// stop, trace and monitor; bits 4-15 the label value; bits 16-31 the offset
// of the line's last token byte from the block's start), then the lines'
// token bytes, each line from its eol byte. The engine runs a line by
// pointing its token pointer at the line's last byte inside the block.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv {

enum : uint32_t {
  DF_LIST = 3, DF_BLOCK = 4, DF_AUTHOR = 6, DF_TIME = 7, DF_SCRIPT = 8, DF_LOCALS = 9,
  DF_CODE = 10, DF_WORDS = 11,
};
// Header flags.
constexpr uint32_t HDR_RIGHT = 0x4, HDR_LEFT = 0x8, HDR_OPT_LEFT = 0x10, HDR_RESULT = 0x20,
                   HDR_SHY = 0x40, HDR_OPERATOR = 0x80, HDR_DYADIC_OP = 0x100;

inline uint32_t deffn_flags(Ref fn) { return (type_word(fn) >> 4) & 0xFFFF; }
// A defined function whose header makes it an operator.
inline bool is_defined_operator(uint32_t v) {
  return is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_DEFFN && (deffn_flags(v) & HDR_OPERATOR);
}
inline Ref deffn_block(Ref fn) { return W(fn, DF_BLOCK); }
// Lines, the header (line 0) included.
inline uint32_t deffn_line_count(Ref fn) { return (type_word(deffn_block(fn)) >> 4) & 0xFFF; }
inline uint32_t deffn_line_word(Ref fn, uint32_t i) { return W(deffn_block(fn), 3 + i); }
// Block offset of line i's last byte, and of its eol byte.
inline uint32_t deffn_line_end(Ref fn, uint32_t i) { return deffn_line_word(fn, i) >> 16; }
inline uint32_t deffn_line_start(Ref fn, uint32_t i) {
  return i == 0 ? 12 + 4 * deffn_line_count(fn) : deffn_line_end(fn, i - 1) + 1;
}

// The localisation record's layout (int32 items): the result-name count,
// the result names, the left and right argument names (-1 for none), the
// local count, the locals (a LineList index, or LOCAL_SYSVAR + the
// variable's number), the label count, then label, line pairs.
constexpr int32_t LOCAL_SYSVAR = 0x100000;

// The LineList entry at index i of the function.
inline Ref deffn_symbol(Ref fn, uint32_t i) { return W(W(fn, DF_LIST), 3 + i); }
// The symbol that names the function (its line 0 label value).
Ref deffn_name_symbol(Ref fn);
std::u32string deffn_name(Ref fn);

// The text of line i as the detokeniser writes it. When pos (a block
// offset inside the line) is given, *column receives the output column of
// the token there. May allocate: fn is held meanwhile, callers re-read
// their references afterwards.
std::u32string deffn_line_text(Ref fn, uint32_t i, uint32_t pos = 0, uint32_t* column = nullptr);
// The same for line i of any token block (kind 14) and its LineList.
std::u32string block_line_text(Ref block, Ref list, uint32_t i, uint32_t pos = 0, uint32_t* column = nullptr);
// Lines of a token block, and the block offsets of line i's eol and last byte.
inline uint32_t block_line_count(Ref block) { return (type_word(block) >> 4) & 0xFFF; }
inline uint32_t block_line_end(Ref block, uint32_t i) { return W(block, 3 + i) >> 16; }
inline uint32_t block_line_start(Ref block, uint32_t i) {
  return i == 0 ? 12 + 4 * block_line_count(block) : block_line_end(block, i - 1) + 1;
}
// Every line's text (nr_lines).
std::vector<std::u32string> deffn_lines(Ref fn);

// Tokenises the texts as the lines of a function (line 0 the header) and
// fixes them. Returns the new function (a new reference), or 0 with
// *bad_line the index of the line that stopped the fix.
Ref fix_lines(const std::vector<std::u32string>& lines, uint32_t* bad_line);
// Binds a fixed function to its name in the current table. False when the
// name belongs to something other than a function (nothing changes).
bool deffn_bind(Ref fn);

// ⎕FX, ⎕NR, ⎕CR, ⎕VR, ⎕AT and the defined-function services of the engine
// and the session. Called once at start-up.
void fndef_install();

}  // namespace tv
