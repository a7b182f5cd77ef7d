// Idioms: short fixed phrases of primitives that the tokeniser recognises
// and the engine may run as one function.
//
// The table gives each idiom a row; its function code is 256 + row. The
// tokeniser walks a tree built from the rows' patterns (one node per
// character) while it writes a line, and after the last token of a phrase
// that completes a pattern it writes a marker: L, row, 27, where L counts
// the line bytes of the phrase's tokens, which stay in the line. Reading
// right to left, the engine meets the marker before the phrase, asks the
// dispatcher whether the idiom applies there, and either reads the whole
// phrase as the function 256 + row or steps over the marker and reads the
// primitives one by one.
#pragma once
#include <cstdint>
#include <string>

#include "ws/ws.h"

namespace tv {

constexpr uint32_t IDIOM_ROWS = 60;
constexpr uint32_t IDIOM_CODE_BASE = 256;

enum IdiomKind : int32_t {
  IDIOM_SEQUENCE = -10,  // primitives applied to an argument
  IDIOM_DFN = 32,        // a dfn written in braces
  IDIOM_DERIVED = 33,    // an operator expression or a modified assignment
};

struct IdiomEntry {
  IdiomKind kind;
  const char16_t* pattern;  // empty: the tokeniser never produces the row
};

// Row `row` of the table; NONCE ERROR for a row outside it.
const IdiomEntry& idiom_entry(int64_t row);

// The pattern written for people: U+00C1 (the constant 0.5) as "0.5".
std::u16string idiom_pattern_text(uint32_t row);

// The recognition tree. A walk is a node index (0 is the root). Feeding a
// character gives -3 when it begins a pattern, -1 when a pattern goes on,
// a row number when one is complete, and -2 (the walk back at the root)
// when nothing matches.
constexpr int32_t IDIOM_FIRST = -3, IDIOM_NONE = -2, IDIOM_INNER = -1;
int32_t idiom_tree_step(uint32_t& state, char32_t c);
int32_t idiom_tree_value(uint32_t state);
// Nodes the tree holds (the root included).
uint32_t idiom_tree_nodes();

// The listing: a nested vector of the patterns in row order (wchar16 text).
Ref idiom_list();

// Idioms are taken where they apply (a test switch: off, the primitives
// always run).
extern bool g_idioms;

// The engine's test at a marker: row, and the line position of the
// marker's code byte. Non-zero: run the idiom. Set by idiom_install.
extern bool (*g_idiom_check)(uint32_t row, uint32_t marker_pos);
void idiom_install();

}  // namespace tv
