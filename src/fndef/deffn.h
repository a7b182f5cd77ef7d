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
// Keyword links and depths are those of one walk through every line; a
// line that ends inside a dfn (keyword 35, a final separator aside) holds
// in its keyword's first two bytes the offset of the next line's last byte.
//
// A text whose header is name←{… fixes instead as a dfn record (see
// engine/dfn.h) over such a block: its braces pair the header's left brace
// with the right brace that ends the last line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv {

enum : uint32_t {
  DF_LIST = 3, DF_BLOCK = 4, DF_MONITOR = 5, DF_AUTHOR = 6, DF_TIME = 7, DF_SCRIPT = 8, DF_LOCALS = 9,
  DF_CODE = 10, DF_WORDS = 11,
};
// Header flags.
constexpr uint32_t HDR_RIGHT = 0x4, HDR_LEFT = 0x8, HDR_OPT_LEFT = 0x10, HDR_RESULT = 0x20,
                   HDR_SHY = 0x40, HDR_OPERATOR = 0x80, HDR_DYADIC_OP = 0x100;

// Bits 22 and 23 of a defined function's type word: the export state that
// ⎕EXPORT sets and reads; a function fixed anew is exported.
constexpr uint32_t DEFFN_EXPORT_SHIFT = 22, DEFFN_EXPORT_MASK = 3u << DEFFN_EXPORT_SHIFT;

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
// the result names, the left and right argument names (-1 for none; a right
// argument of RIGHT_STRAND is followed by the count and the names its items
// are given to), the local count, the locals (a LineList index, or LOCAL_SYSVAR + the
// variable's number), the label count, then label, line pairs.
constexpr int32_t LOCAL_SYSVAR = 0x100000;
constexpr int32_t RIGHT_STRAND = -2;

// The LineList entry at index i of the function.
inline Ref deffn_symbol(Ref fn, uint32_t i) { return W(W(fn, DF_LIST), 3 + i); }
// The symbol that names the function (its line 0 label value), and the
// same for any fixed token block with its LineList.
Ref deffn_name_symbol(Ref fn);
Ref block_name_symbol(Ref block, Ref list);
std::u32string deffn_name(Ref fn);

// The text of line i as the detokeniser writes it. When pos (a block
// offset inside the line) is given, *column receives the output column of
// the token there. May allocate: fn is held meanwhile, callers re-read
// their references afterwards.
std::u32string deffn_line_text(Ref fn, uint32_t i, uint32_t pos = 0, uint32_t* column = nullptr);
// The same for line i of any token block (kind 14) and its LineList.
std::u32string block_line_text(Ref block, Ref list, uint32_t i, uint32_t pos = 0, uint32_t* column = nullptr);
// The bytes from..to (offsets in a token block or line, inclusive, each
// range of whole tokens) written as one line; depth is the number of dfn
// braces open where they begin.
// layout, when given, sets the indentation of the line (see DscanOptions).
struct DscanOptions;
std::u32string token_range_text(Ref body, Ref list, uint32_t from, uint32_t to, int32_t depth = 0,
                                uint32_t pos = 0, uint32_t* column = nullptr, const DscanOptions* layout = nullptr);
// Lines first to last of a token block; the first written from offset
// `from`, the last up to offset `to`, when these are given.
std::vector<std::u32string> block_lines(Ref block, Ref list, uint32_t first, uint32_t last, uint32_t from = 0,
                                        uint32_t to = 0);
// Is v a token block (a function's lines), not a single token line?
inline bool is_token_block(uint32_t v) { return is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_TOKENS; }
// Lines of a token block, and the block offsets of line i's eol and last byte.
inline uint32_t block_line_count(Ref block) { return (type_word(block) >> 4) & 0xFFF; }
inline uint32_t block_line_end(Ref block, uint32_t i) { return W(block, 3 + i) >> 16; }
inline uint32_t block_line_start(Ref block, uint32_t i) {
  return i == 0 ? 12 + 4 * block_line_count(block) : block_line_end(block, i - 1) + 1;
}
// Every line's text (nr_lines), as listings show them: control-structure
// bodies indented by the TabStops setting (4), or each line's own leading
// blanks when the function was fixed keeping them.
std::vector<std::u32string> deffn_lines(Ref fn);
// Token-block type-word bit: one byte a line after the last line's tokens
// holds the line's own leading blanks (fixed by ⎕FX while AutoFormat is 0).
constexpr uint32_t BLOCK_OWN_INDENT = 1u << 16;
// AutoFormat is 0: ⎕FX keeps each line's own leading blanks.
bool keep_own_indent();

// Tokenises the texts as the lines of a function (line 0 the header) and
// fixes them. Returns the new function (a new reference): a defined
// function, or a dfn record when line 0 is name←{… and the last line ends
// with the brace that pairs with that one (blanks and a comment may
// follow); 0 with *bad_line the index of the line that stopped the fix.
Ref fix_lines(const std::vector<std::u32string>& lines, uint32_t* bad_line, bool keep_indent = false);
// ⎕FX's fixing of lines: fixes them (in a class, reading the function's
// member statements too) and binds the function to its name. False, with
// *bad the line at fault (0 when the name could not take it), when nothing
// was fixed; else *name (when given) is the name bound. May allocate.
bool fx_lines(const std::vector<std::u32string>& lines, uint32_t* bad, std::u32string* name = nullptr);
// Binds a fixed function or dfn to its name in the current table (an
// operator dfn as an operator value), or to the symbol given. False when the name belongs to
// something other than a function or operator (nothing changes).
bool deffn_bind(Ref fn, Ref symbol = 0);
// Set by the object layer: a function or operator was bound by deffn_bind
// to a name of the current table that had no value (classes that include
// the current space take it in). May allocate.
extern void (*g_fn_bound_hook)();
// Set by the object layer: ⎕FX has fixed the function in fn_slot from
// lines in the current table, not yet bound. In a class its member
// statements are read; false (with *bad the line at fault) when they were
// not right: nothing is bound. May allocate.
extern bool (*g_fx_member_hook)(Ref fn_slot, const std::vector<std::u32string>& lines, uint32_t* bad);

// ⎕FX, ⎕NR, ⎕CR, ⎕VR, ⎕AT and the defined-function services of the engine
// and the session. Called once at start-up.
void fndef_install();

}  // namespace tv
