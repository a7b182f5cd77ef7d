// Images and streams written by a machine of the other byte order.
//
// Such a machine stores every 4-byte word with its bytes the other way
// round, 2-, 8- and 16-byte element data likewise, and lays the bit fields
// of a type word out in the opposite order: a type word is read by
// reversing its bytes and then moving its fields by the table of its kind
// (kind in the top four bits after the reversal). Byte data (characters of
// one byte, Booleans, token bytes, whose longer fields are big-endian) is
// the same on both machines.
#pragma once
#include <cstdint>

namespace tv {

// Moves the fields of a byte-reversed type word of the given stored kind
// into this machine's layout; false for a kind or layout that cannot come
// from such a machine.
bool foreign_type_word(uint32_t reversed, uint32_t* out);
// Reverses element data of element type et in place, by element width.
void swap_element_data(uint8_t* data, uint64_t bytes, uint32_t et);

// Converts an image's stored system block (`sys_words` words) in place.
void swap_image_sysblock(uint32_t* sys, uint32_t sys_words);
// Converts its arena words in place, the system block already converted.
// base: the stored address of the first arena word. false: the image is
// not one such a machine wrote.
bool swap_image_arena(const uint32_t* sys, uint32_t* arena, uint32_t words, uint32_t base);

}  // namespace tv
