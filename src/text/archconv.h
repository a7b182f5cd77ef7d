// Images and streams written by a machine of the other byte order.
//
// Such a machine stores every 4-byte word with its bytes the other way
// round, 2-, 8- and 16-byte element data likewise, and lays the bit fields
// of a type word out in the opposite order: a type word is read by
// reversing its bytes and then moving its fields by the table of its kind
// (kind in the top four bits after the reversal). Byte data (characters of
// one byte, Booleans, token bytes, whose longer fields are big-endian) is
// the same on both machines.
//
// A machine with 64-bit words stores every word as an 8-byte slot (a
// 32-bit field such as a type word in the slot's first four bytes), element
// data, names and token bytes as they are, padded to a whole slot; blocks
// lie one after the other and references are byte addresses as here. Token
// positions count the same on both machines.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

namespace tv {

// Moves the fields of a byte-reversed type word of the given stored kind
// into this machine's layout; false for a kind or layout that cannot come
// from such a machine.
bool foreign_type_word(uint32_t reversed, uint32_t* out);
// Reverses element data of element type et in place, by element width.
void swap_element_data(uint8_t* data, uint64_t bytes, uint32_t et);

// Converts an image's stored system block (`sys_words` words) in place.
void swap_image_sysblock(uint32_t* sys, uint32_t sys_words);

// (stored address, new stored address) of blocks a narrowing moved.
using MovedBlocks = std::vector<std::pair<uint32_t, uint32_t>>;

// Converts its arena words in place, the system block already converted.
// base: the stored address of the first arena word; moved: the blocks a
// narrowing moved, when the image was also narrowed. false: the image is
// not one such a machine wrote.
bool swap_image_arena(const uint32_t* sys, uint32_t* arena, uint32_t words, uint32_t base,
                      const MovedBlocks* moved = nullptr);

// Narrows the arena of an image of 8-byte slots (`slots` of them, read to
// `a`) in place into 2 * slots words: each block stays at its byte
// address, the room it no longer needs becomes a free block after it. An
// array whose element data would lose its alignment begins up to three
// words later, behind a free block of that length; `moved` gets each such
// block, ascending, for the references to follow. base: the stored address
// of the first slot (16-byte aligned). false: the image is not one such a
// machine wrote.
//
// With other_order the slots are those of a 64-bit machine of the other
// byte order: a number in the slot's order, its low half in the last four
// bytes; a 32-bit field (a type word, a token block's line words, the flag
// words of SI frames and dfn records) in the first four. The narrowed words
// stay in that order for swap_image_arena to convert.
bool narrow_image_arena(uint8_t* a, uint64_t slots, uint32_t base, MovedBlocks* moved, bool other_order = false);
// The system block's first n slots as n words (in the image's byte order).
void narrow_image_sysblock(const uint8_t* in, uint32_t* out, uint32_t n, bool other_order = false);

}  // namespace tv
