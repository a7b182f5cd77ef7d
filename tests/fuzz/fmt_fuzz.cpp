// Random format strings through dyadic ⎕FMT, and random texts through ⎕VFI.
// The first byte chooses: even bytes give ⎕FMT a small array described by the
// next bytes and the rest as its format string; odd bytes give ⎕VFI its
// separators (up to a '\n') and its text. Each call must end in an APL error
// or a result of the right form (a character matrix; two vectors of one
// length), and leave the workspace consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "format/quadfmt.h"
#include "host/install.h"
#include "base/syserror.h"
#include "support/line_feed.h"
#include "sysfn/vfi.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/ws.h"

namespace {

using namespace tv;

// Reads the bytes left to right; zero past the end.
struct Bytes {
  const uint8_t* p;
  size_t n;
  uint8_t next() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};

Ref text_vector(const std::u32string& t) {
  Ref v = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(t.size()));
  for (size_t k = 0; k < t.size(); ++k) pocket_data_as<char32_t>(v)[k] = t[k];
  return v;
}

// A simple array of rank 0 to 2, at most 3 by 3, of one of five kinds.
Ref small_array(Bytes& b) {
  uint8_t shape = b.next(), kind = b.next() % 5;
  uint32_t rank = shape % 3, rows = (shape >> 2) % 4, cols = (shape >> 4) % 4;
  uint32_t n = rank == 0 ? 1 : rank == 1 ? cols : rows * cols;
  static const uint32_t types[] = {ET_INT32, ET_FLOAT64, ET_WCHAR32, ET_INT8, ET_FLOAT64};
  Ref v = pocket_alloc(types[kind], rank, n);
  if (rank == 1) W(v, 3) = cols;
  if (rank == 2) W(v, 3) = rows, W(v, 4) = cols;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t x = b.next() | uint32_t(b.next()) << 8;
    switch (kind) {
      case 0: pocket_data_as<int32_t>(v)[i] = int32_t(x * 40503u); break;
      case 1: pocket_data_as<double>(v)[i] = (int32_t(x) - 32768) / 7.0; break;
      case 2: pocket_data_as<char32_t>(v)[i] = U' ' + x % 95; break;
      case 3: pocket_data_as<int8_t>(v)[i] = int8_t(x); break;
      default: pocket_data_as<double>(v)[i] = (x & 1 ? -1.0 : 1.0) * double(x) * 1e30; break;
    }
  }
  return v;
}

void fmt_case(Bytes b) {
  slot_set(sys_slot(SLOT_RIGHT), small_array(b));
  slot_set(sys_slot(SLOT_LEFT), text_vector(tv::test::decode_utf8_bytes(b.p, b.n)));
  try {
    quadfmt_dyadic();
  } catch (const AplError&) {
    slots_release_all();
    return;
  }
  Ref z = slot_pocket(sys_slot(SLOT_RESULT));
  if (!is_pocket_ref(z) || pocket_kind(z) != KIND_SIMPLE || pocket_rank(z) != 2 ||
      !(kElementTypes[pocket_etype(z)].flags & ETF_CHAR))
    abort();
  slots_release_all();
}

void vfi_case(Bytes b) {
  std::u32string all = tv::test::decode_utf8_bytes(b.p, b.n);
  size_t cut = all.find(U'\n');
  if (cut != std::u32string::npos) {
    slot_set(sys_slot(SLOT_LEFT), text_vector(all.substr(0, cut)));
    all.erase(0, cut + 1);
  }
  slot_set(sys_slot(SLOT_RIGHT), text_vector(all));
  try {
    quadvfi();
  } catch (const AplError&) {
    slots_release_all();
    return;
  }
  Ref z = slot_pocket(sys_slot(SLOT_RESULT));
  if (!is_pocket_ref(z) || pocket_kind(z) != KIND_NESTED || pocket_count(z) != 2) abort();
  Ref valid = W(pocket_data(z), 0), values = W(pocket_data(z), 1);
  if (pocket_count(valid) != pocket_count(values)) abort();
  slots_release_all();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    g_maxws = 16ull << 20;
    install_subsystems();
    g_syserror_trapped = 0;
    ws_clear_init();
    ready = true;
  }
  if (size == 0 || size > 2048) return 0;
  Bytes b{data + 1, size - 1};
  if (data[0] & 1) vfi_case(b);
  else fmt_case(b);
  ws_check(1);
  return 0;
}
