// The control-structure walk: turns the keyword chain of a line or function
// into the links the engine follows.
//
// A keyword token at position p (its code byte; positions are link values,
// byte offsets from the token block's start) keeps its keyword code at
// p - 1, a big-endian link at p - 3 and p - 2 and its depth at p - 4. The
// tokeniser chains each keyword back to the one before it. The walk reverses
// the chain, then checks the nesting and rewrites the links:
//   - a keyword links to the next keyword of its own structure at its own
//     depth; a nested structure between them is skipped;
//   - a closer (or, for a loop ended by :Until, the last keyword of the
//     :Until condition) links back to its opener;
//   - :Continue and :Leave link to the opener of the innermost enclosing
//     loop (0 when there is none);
//   - every visited keyword holds its depth.
// A keyword that its structure does not allow ends the walk, and it and
// every later keyword lose their links.
//
// The walk keeps its own stack of open structures, so nesting depth costs
// heap, never machine stack.
#pragma once
#include <cstdint>

#include "ws/pocket.h"

namespace tv {

// Starting states of a walk.
enum KeywordWalkStart : uint8_t {
  KWALK_FUNCTION = 0,   // every structure of a defined function or script
  KWALK_IMMEDIATE = 1,  // an immediate-execution line: only dfns
};

// Replaceable link access, so a caller can walk a chain kept in another
// form. pos is the position of a keyword's code byte.
using KeywordLinkRead = uint32_t (*)(const uint8_t* data, uint32_t pos);
using KeywordLinkWrite = void (*)(uint8_t* data, uint32_t pos, uint32_t link);
uint32_t keyword_link_read(const uint8_t* data, uint32_t pos);         // the default
void keyword_link_write(uint8_t* data, uint32_t pos, uint32_t link);  // the default

// Reverses the chain that runs back from the keyword at `last`; returns the
// first keyword's position (0 for an empty chain).
uint32_t keyword_chain_reverse(uint32_t last, uint8_t* data);
// Walks the (reversed) chain from `first` in the given start state.
void keyword_walk(uint32_t first, uint8_t* data, uint8_t state);

// A single immediate-execution line (a token line pocket): reverse its chain
// and link its dfns.
void line_link_dfns(Ref line);
// Walks a token line's keywords as a function's, with the caller's link
// reader and writer installed for the duration.
void keyword_links_rewalk(Ref line, KeywordLinkRead read_link, KeywordLinkWrite write_link);

}  // namespace tv
