// Bytes from a TCPSocket's peer, cut at random points, through the receive
// steps: the Apl frame reader (header, payload, the serialised form read
// into an array or a stored error) and the UTF-8 decoding that carries a
// cut-off character over to the next read. No crash, no read past the
// bytes given, and the workspace checks clean after each input.
//
// Input: a mode byte (bit 0: UTF-8, else Apl frames; bits 1-7: the seed of
// the cut points), then the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "host/install.h"
#include "base/syserror.h"
#include "net/tcp.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/roots.h"

using namespace tv;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_maxws = 16ull << 20;
  install_subsystems();
  g_syserror_trapped = 0;
  ws_clear_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  uint32_t seed = data[0] >> 1;
  bool utf8 = data[0] & 1;
  const uint8_t* p = data + 1;
  size_t n = size - 1;
  net::AplFrameReader reader;
  uint8_t pending[4] = {0};
  int npending = 0;
  for (size_t at = 0; at < n;) {
    seed = seed * 1103515245u + 12345u;
    size_t piece = std::min<size_t>(n - at, 1 + (seed >> 16) % 64);
    // Each piece is a read of its own: copied so a read past it is caught.
    std::vector<uint8_t> block(p + at, p + at + piece);
    at += piece;
    if (utf8) {
      std::u32string out;
      if (!net::utf8_block(pending, &npending, block.data(), block.size(), &out)) npending = 0;
      if (npending < 0 || npending > 3) std::abort();
      continue;
    }
    for (size_t k = 0; k < block.size();) {
      bool complete = false, too_long = false;
      size_t used = net::apl_frame_take(reader, block.data() + k, block.size() - k, 1u << 16, &complete, &too_long);
      if (used > block.size() - k) std::abort();
      k += used;
      if (too_long) {
        reader = net::AplFrameReader{};
        k = block.size();
        break;
      }
      if (complete) {
        LocalRoots r(1);
        r.set(0, net::apl_message_value(reader.payload, reader.arch));
        reader = net::AplFrameReader{};
      }
    }
  }
  slots_release_all();
  ws_check(1);
  return 0;
}
