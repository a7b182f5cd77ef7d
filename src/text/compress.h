// Array compression and serialisation: byte vectors compressed with LZ4
// blocks or deflate (zlib or gzip framing) behind an 8-byte header, arrays
// serialised to byte vectors, and the I-beams 219⌶ (compress and expand
// bytes), 220⌶ (serialise and rebuild) and 2194⌶ (compress and expand any
// array).
//
// Header: length 8, check byte 201, method (1 LZ4, 2 zlib, 3 gzip),
// serialised flag, uncompressed length (unsigned 32-bit, big-endian). A
// header whose length exceeds what its method can give from the data is
// refused before anything is allocated.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// Header modes: 0 the compressed bytes alone, 1 header and bytes in one int8
// vector, 2 the pair (header, bytes).
//
// zip_run: method 1 to 3 compresses the array in `src` (an int8 vector as it
// is, anything else serialised first) with `arg` the level (−1: the
// library's default); method 0 (header modes 1 and 2) or −1 to −3 (mode 0)
// expands it, `arg` the expected length (−1: unknown). The result goes to
// `dst`. Errors are signalled.
void zip_run(Ref src, Ref dst, int method, int header_mode, int64_t arg);
// The same under an error hook of its own: 0, or the event number of the
// error raised inside (nothing reaches APL, no trap runs).
int zip_run_protected(Ref src, Ref dst, int method, int header_mode, int64_t arg);

void compress_install();

}  // namespace tv
