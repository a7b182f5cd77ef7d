// UTF-8 decoding a register at a time. The kernel takes whole windows (64
// bytes with AVX-512, 32 with AVX2) of characters of one to three bytes and
// stops at the first window it cannot take (a longer character, a bad or
// overlong sequence, fewer bytes left than a window, or fewer units of room):
// the caller's character loop goes on from there. Bytes consumed always end
// on a character boundary. Chosen once from the processor's features; none
// on a processor without AVX2, where the character loop does all the work.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv {

// Decodes from src (n bytes) into units of `width` bytes (1, 2 or 4; the
// narrow ones keep the low bits) at dst, with room for `room` units.
// Returns the bytes consumed and puts the units written in *written.
using Utf8DecodeBlocks = size_t (*)(const uint8_t* src, size_t n, void* dst, size_t room, size_t* written);
// The kernel for that width, or null.
Utf8DecodeBlocks utf8_decode_kernel(int width);

// The form in use: 0 none, 1 AVX2, 2 AVX-512.
int utf8_decode_variant();

// Tests turn the kernel off (false) to compare it with the character loop.
void utf8_kernel_enable(bool on);

}  // namespace tv
