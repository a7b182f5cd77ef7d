// Random small arrays of every element type and rank through every
// experimental I-beam number, 9000 to 9401, monadic and dyadic. The left
// argument may be the right one itself, or one of the workspace's shared
// constants (entries that write in place must refuse those). Any APL error
// is a fair outcome; what must not happen is a read or write outside an
// array (the sanitizers watch) or a reference count the workspace check
// finds wrong afterwards.
//
// Input bytes: the number (two bytes), the valence, the sharing and the
// form of the arguments, then each argument as its element type, rank,
// lengths and values (missing bytes read as 0).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "fuzz_support.h"
#include "ws/decimal.h"
#include "search/search.h"
#include "sysfn/ibeamx.h"
#include "ws/constants.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace {

using namespace tv;

struct Bytes {
  const uint8_t* d;
  size_t n, at = 0;
  uint8_t next() { return at < n ? d[at++] : 0; }
};

constexpr uint32_t kTypes[] = {ET_BOOLEAN, ET_INT8,    ET_INT16,    ET_INT32,  ET_FLOAT64, ET_CMPX,  ET_WCHAR8,
                               ET_WCHAR16, ET_WCHAR32, ET_DECF_DPD, ET_INT64, ET_NESTED,  ET_CHAR8};

// A random array; a type, rank or length below 0 is chosen from the bytes;
// natural: integers not negative.
Ref array_of(Bytes& in, int depth, int type = -1, int want_rank = -1, int length = -1, bool natural = false) {
  const uint32_t t = type >= 0 ? static_cast<uint32_t>(type) : kTypes[in.next() % (depth ? 11 : 13)];
  const uint32_t rank = want_rank >= 0 ? static_cast<uint32_t>(want_rank) : in.next() % 4;
  uint32_t shape[3] = {0, 0, 0};
  uint64_t n = 1;
  for (uint32_t a = 0; a < rank; ++a)
    shape[a] = length >= 0 ? static_cast<uint32_t>(length) : in.next() % (rank == 1 ? 70 : 9), n *= shape[a];
  LocalRoots r(1);
  r.set(0, array_alloc(t, rank, shape));
  Ref d = pocket_data(r.get(0));
  if (t == ET_NESTED) {
    std::memset(at<uint32_t>(d), 0, 4 * (n ? n : 1));
    for (uint64_t i = 0; i < (n ? n : 1); ++i) {
      Ref item = array_of(in, depth + 1);
      W(pocket_data(r.get(0)), i) = item;
    }
    return r.take(0);
  }
  if (t == ET_BOOLEAN) std::memset(at<uint8_t>(d), 0, (n + 7) / 8);
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t v = in.next();
    const int32_t s = natural ? v & 0x7F : static_cast<int8_t>(v);
    switch (t) {
      case ET_BOOLEAN:
        if (v & 1) at<uint8_t>(d)[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
        break;
      case ET_INT8: at<int8_t>(d)[i] = static_cast<int8_t>(s % 20); break;
      case ET_INT16: at<int16_t>(d)[i] = static_cast<int16_t>(v & 0x80 ? s * 250 : s % 20); break;
      case ET_INT32: at<int32_t>(d)[i] = v & 0x80 ? s * 16777216 : s % 20; break;
      case ET_FLOAT64: at<double>(d)[i] = v >= 0xF0 ? s * 1e300 : s / 4.0; break;
      case ET_INT64: at<int64_t>(d)[i] = v & 0x80 ? s * (int64_t{1} << 56) : s % 20; break;
      case ET_CMPX:
        at<double>(d)[2 * i] = s / 4.0;
        at<double>(d)[2 * i + 1] = v & 1;
        break;
      case ET_CHAR8: case ET_WCHAR8: at<uint8_t>(d)[i] = static_cast<uint8_t>('a' + v % 8); break;
      case ET_WCHAR16: at<uint16_t>(d)[i] = static_cast<uint16_t>(0x100 + v); break;
      case ET_WCHAR32: at<uint32_t>(d)[i] = 0x10000u + v; break;
      case ET_DECF_DPD: {
        Dec128 x = dec_from_double(s / 4.0);
        std::memcpy(at<char>(d) + 16 * i, &x, 16);
        break;
      }
      default: break;
    }
  }
  return r.take(0);
}

int g_runs = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::interpreter_once();
  if (g_runs++ % 256 == 0) ws_clear_init();
  if (size > 600) return 0;
  Bytes in{data, size};
  int32_t number = 9000 + (in.next() | in.next() << 8) % 402;
  // 9039 to 9041 hand the engine a primitive to run (tested through
  // sessions); 9401 times the tokenising of text as many times as asked.
  if ((number >= 9039 && number <= 9041) || number == 9401) number = 9042;
  const uint8_t how = in.next();
  const bool dyadic = how & 1;
  g_debug_flags = 0;
  {
    // ⎕IO (several entries want 0) is the third item of the vector in
    // system pointer 13.
    Ref v = sysptr(SP_SYSVARS_C);
    if (is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED && W(v, 3) > SV_IO) {
      Ref io = how & 128 ? shared_zero() : shared_one();
      pocket_ref(io);
      Ref cell = pocket_data(v) + 4 * SV_IO;
      Ref old = W(cell, 0);
      W(cell, 0) = io;
      pocket_release(old);
    }
  }
  LocalRoots r(2);
  switch (how >> 4 & 3) {
    case 1:  // a switch: the shared scalar 0 or 1
      r.set(1, how & 64 ? shared_one() : shared_zero());
      pocket_ref(r.get(1));
      break;
    case 2: {  // target, source and offsets of a bit copy
      uint32_t three = 3;
      r.set(1, array_alloc(ET_NESTED, 1, &three));
      std::memset(at<uint32_t>(pocket_data(r.get(1))), 0, 12);
      for (uint32_t k = 0; k < 3; ++k) {
        Ref item = k < 2 ? array_of(in, 1, ET_BOOLEAN, 1) : array_of(in, 1, ET_INT8, 1, 3, true);
        W(pocket_data(r.get(1)), k) = item;
      }
      break;
    }
    case 3: r.set(1, array_of(in, 0, ET_INT8, 1, -1, true)); break;  // positions
    default: r.set(1, array_of(in, 0)); break;
  }
  if (dyadic && (how >> 4 & 3) == 3) {  // a Boolean vector to index or write into
    r.set(0, array_of(in, 0, ET_BOOLEAN, 1));
    pocket_ref(r.get(0));
    slot_set(sys_slot(SLOT_LEFT), r.get(0));
  } else if (dyadic) {
    switch (how >> 1 & 7) {
      case 0: r.set(0, r.get(1)), pocket_ref(r.get(1)); break;  // one array on both sides
      case 1: r.set(0, shared_one()), pocket_ref(shared_one()); break;
      case 2: r.set(0, shared_zero()), pocket_ref(shared_zero()); break;
      case 3: r.set(0, shared_empty_num()), pocket_ref(shared_empty_num()); break;
      case 4: r.set(0, array_of(in, 0, static_cast<int>(pocket_etype(r.get(1))))); break;  // the same type
      default: r.set(0, array_of(in, 0)); break;
    }
    pocket_ref(r.get(0));
    slot_set(sys_slot(SLOT_LEFT), r.get(0));
  }
  pocket_ref(r.get(1));
  slot_set(sys_slot(SLOT_RIGHT), r.get(1));
  try {
    if (!search_ibeam_run(number, dyadic)) ibeamx_dispatch(number, dyadic);
  } catch (const AplError&) {
  }
  ibeamx_state_reset();
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
  slot_release(sys_slot(SLOT_RESULT));
  r.release();
  ws_check(1);
  return 0;
}
