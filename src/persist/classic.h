// Images written by an interpreter whose characters are the 256 positions
// of the classic atomic vector.
//
// Such an image has this machine's layouts, but its one-byte character
// arrays (element type char8) and its one-byte names hold atomic-vector
// positions, not code points; its token lines are char8 vectors of token
// bytes. Converting it through ⎕AVU (a position p becomes code point
// codes[p]):
//  - token lines (the bodies of dfns, the lines of the SI and of the first
//    slot) become wchar8 vectors of the same bytes;
//  - a char8 array becomes wchar8 (every code point below 256: in place)
//    or wchar16 (a new, longer block);
//  - a one-byte name becomes a two-byte name (a longer block). The internal
//    names " NetUsingHandle", " NetSavedType" and " FULLNAME" are taken
//    byte for byte; a name that is the single byte 255 or 127 becomes
//    U+FFFF (a table's root).
// Blocks that grow are moved up; every reference follows its block. The
// tables' order by name must be made again afterwards.
//
// The token lines are retyped first and the image is then checked as any
// other; the characters and names are converted after that.
#pragma once
#include <cstdint>

#include "text/archconv.h"
#include "ws/ws.h"

namespace tv {

// Token lines of the staged arena words (char8 vectors referred to where
// token lines are held) become wchar8 vectors, before the image is
// checked. References to blocks that narrowing moved follow `moved`.
// false when the chain of blocks is broken.
bool classic_token_lines(Ref at, uint32_t words, uint32_t base, const uint32_t* sys, uint32_t sys_words,
                         const MovedBlocks& moved);

// The arena words of a staged image (stored references, already checked)
// at `at`, *words of them, room for cap words. base: the stored address of
// the first word. sys: the stored system block; is_ref tells which of its
// words are references. false when the converted image does not fit.
bool classic_convert(Ref at, uint32_t* words, uint32_t cap, uint32_t base, uint32_t* sys, uint32_t sys_words,
                     bool (*is_ref)(uint32_t w), const uint32_t* codes);

}  // namespace tv
