// Random small arrays of every element type and rank through ⍳ ∊ ∪ ∩ ~ and
// unique. Errors of rank and length are fair outcomes; a result is checked
// against the plain reference (every key against every item, by ≡) where
// the reference applies: vectors and scalars, and ⍳ on the rows of two
// matrices (each row taken as a vector item). Nested items include ⎕NULL.
//
// A first byte of 192 or more runs one of the search's I-beams instead, on
// the same random arrays (monadic for an odd byte): they take any array, so
// only errors of their arguments' kind may come out, and no read may stray
// outside an array (the sanitizers watch).
//
// Input bytes: the operation (and I-beam number), the tolerance, then each
// argument as its element type, rank, lengths and values (missing bytes
// read as 0).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "base/error.h"
#include "engine/ns.h"
#include "host/install.h"
#include "base/syserror.h"
#include "ws/decimal.h"
#include "search/reference.h"
#include "search/search.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace {

using namespace tv;

struct Bytes {
  const uint8_t* d;
  size_t n, at = 0;
  uint8_t next() { return at < n ? d[at++] : 0; }
};

constexpr uint32_t kTypes[] = {ET_BOOLEAN, ET_INT8,  ET_INT16,   ET_INT32,    ET_FLOAT64, ET_CMPX,
                               ET_WCHAR8,  ET_WCHAR16, ET_WCHAR32, ET_DECF_DPD, ET_NESTED};

double g_ct = 0;

// A small value near an integer: on it, or within or just beyond ⎕CT.
double near_value(Bytes& in) {
  uint8_t v = in.next();
  double k = static_cast<int8_t>(v) / 4;
  double off[] = {0, 0, 0.5, 0.5 * g_ct, -0.5 * g_ct, 2 * g_ct, -2 * g_ct, 0.25};
  return k + k * off[in.next() % 8];
}

Ref scalar_of(uint32_t t, Bytes& in);

Ref array_of(uint32_t t, Bytes& in) {
  uint32_t rank = in.next() % 3, shape[2] = {0, 0};
  for (uint32_t a = 0; a < rank; ++a) shape[a] = in.next() % 7;
  uint32_t n = rank == 0 ? 1 : rank == 1 ? shape[0] : shape[0] * shape[1];
  LocalRoots r(1);
  r.set(0, array_alloc(t, rank, shape));
  if (t == ET_NESTED) {
    std::memset(at<uint32_t>(pocket_data(r.get(0))), 0, 4ull * (n ? n : 1));
    for (uint32_t i = 0; i < (n ? n : 1); ++i) {
      uint8_t k = in.next();
      Ref it = k % 16 == 15 ? null_value() : scalar_of(kTypes[k % 9], in);  // no decimal items (below)
      W(pocket_data(r.get(0)), i) = it;
    }
    return r.take(0);
  }
  Ref d = pocket_data(r.get(0));
  if (t == ET_BOOLEAN) std::memset(at<uint8_t>(d), 0, (n + 7) / 8);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t v = in.next();
    switch (t) {
      case ET_BOOLEAN:
        if (v & 1) at<uint8_t>(d)[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
        break;
      case ET_INT8: at<int8_t>(d)[i] = static_cast<int8_t>(v % 16); break;
      case ET_INT16: at<int16_t>(d)[i] = static_cast<int16_t>(v % 16 - (v & 0x80 ? 32768 : 0)); break;
      case ET_INT32: at<int32_t>(d)[i] = static_cast<int32_t>(v % 16) * (v & 0x80 ? 100000 : 1); break;
      case ET_FLOAT64: --in.at, at<double>(d)[i] = near_value(in); break;
      case ET_CMPX:
        --in.at;
        at<double>(d)[2 * i] = near_value(in);
        at<double>(d)[2 * i + 1] = in.next() % 3 == 0 ? 1 : 0;
        break;
      case ET_WCHAR8: at<uint8_t>(d)[i] = static_cast<uint8_t>('a' + v % 8); break;
      case ET_WCHAR16: at<uint16_t>(d)[i] = static_cast<uint16_t>('a' + v % 8); break;
      case ET_WCHAR32: at<uint32_t>(d)[i] = 'a' + v % 8; break;
      case ET_DECF_DPD: {
        --in.at;
        Dec128 x = dec_from_double(near_value(in));
        std::memcpy(at<char>(d) + 16 * i, &x, 16);
        break;
      }
      default: break;
    }
  }
  return r.take(0);
}

// A nested item: a scalar of the type, or a short vector.
Ref scalar_of(uint32_t t, Bytes& in) {
  if (t == ET_NESTED) t = ET_INT8;
  return array_of(t, in);
}

int g_runs = 0;

// The rows of a matrix as a nested vector of vectors.
Ref rows_of(Ref m) {
  uint32_t n = W(m, 3), c = W(m, 4), t = pocket_etype(m);
  LocalRoots r(2);
  r.set(0, m);
  r.set(1, array_alloc(ET_NESTED, 1, &n));
  std::memset(at<uint32_t>(pocket_data(r.get(1))), 0, 4ull * (n ? n : 1));
  for (uint32_t i = 0; i < n; ++i) {
    Ref row = array_alloc(t, 1, &c);
    Ref src = pocket_data(r.get(0)), dst = pocket_data(row);
    if (t == ET_BOOLEAN) {
      std::memset(at<uint8_t>(dst), 0, (c + 7) / 8);
      for (uint32_t e = 0; e < c; ++e) {
        uint64_t k = static_cast<uint64_t>(i) * c + e;
        if (at<uint8_t>(src)[k >> 3] >> (7 - (k & 7)) & 1) at<uint8_t>(dst)[e >> 3] |= static_cast<uint8_t>(0x80 >> (e & 7));
      }
    } else {
      uint32_t b = kElementTypes[t].bytes;
      std::memcpy(at<uint8_t>(dst), at<uint8_t>(src) + static_cast<uint64_t>(i) * c * b, static_cast<uint64_t>(c) * b);
      if (t == ET_NESTED)
        for (uint32_t e = 0; e < c; ++e) pocket_ref(W(dst, e));
    }
    W(pocket_data(r.get(1)), i) = row;
    // Each element a scalar item of its own, so that rows compare element
    // by element as cells do, whatever the matrix's storage.
    Ref boxed = tv::test::boxed_items(row);
    Ref old = W(pocket_data(r.get(1)), i);
    W(pocket_data(r.get(1)), i) = boxed;
    pocket_release(old);
  }
  return r.take(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_runs++ % 256 == 0) {
    g_syserror_trapped = 0;
    g_maxws = 16ull << 20;
    install_subsystems();
    ws_clear_init();
  }
  if (size > 512) return 0;
  Bytes in{data, size};
  const uint8_t first = in.next();
  HashOp op = static_cast<HashOp>(first % 6);
  static const std::vector<int32_t> ibeams = search_ibeam_numbers();
  const int32_t ibeam = first >= 192 ? ibeams[in.next() % ibeams.size()] : 0;
  const bool dyadic = !ibeam || (first & 1) == 0;
  const double cts[] = {0, 1e-14, 1e-10};
  g_ct = cts[in.next() % 3];
  {
    // ⎕CT is the first item of the vector in system pointer 13.
    Ref v = sysptr(SP_SYSVARS_C);
    if (is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED && W(v, 3) > SV_CT) {
      Ref s = scalar_float(g_ct);
      Ref cell = pocket_data(sysptr(SP_SYSVARS_C)) + 4 * SV_CT;
      Ref old = W(cell, 0);
      W(cell, 0) = s;
      pocket_release(old);
    }
  }
  g_ct = quad_ct();
  LocalRoots r(2);
  r.set(0, array_of(kTypes[in.next() % 11], in));
  r.set(1, array_of(kTypes[in.next() % 11], in));
  int (*prim)() = op == HOP_MEMBER      ? prim_member_of
                  : op == HOP_INDEX     ? prim_index_of
                  : op == HOP_UNION     ? prim_union
                  : op == HOP_INTERSECT ? prim_intersection
                  : op == HOP_WITHOUT   ? prim_without
                                        : prim_unique;
  if (ibeam ? dyadic : op != HOP_UNIQUE) {
    pocket_ref(r.get(0));
    slot_set(sys_slot(SLOT_LEFT), r.get(0));
  }
  pocket_ref(r.get(1));
  slot_set(sys_slot(SLOT_RIGHT), r.get(1));
  int en = 0;
  try {
    if (ibeam)
      search_ibeam_run(ibeam, dyadic);
    else
      prim();
  } catch (const AplError& e) {
    en = e.en;
  }
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
  if (ibeam) {
    slot_release(sys_slot(SLOT_RESULT));
    const int fair[] = {0, EN_SYNTAX, EN_RANK, EN_LENGTH, EN_VALUE, EN_LIMIT, EN_DOMAIN, EN_NONCE, EN_WS_FULL};
    if (std::find(std::begin(fair), std::end(fair), en) == std::end(fair)) {
      std::fprintf(stderr, "I-beam %d: unexpected error %d\n", ibeam, en);
      abort();
    }
    return 0;
  }
  if (en) {
    // The fill of a null item is not built yet (0⍴⎕NULL is NONCE ERROR), so an
    // empty result of such items may be NONCE ERROR.
    auto holds_null = [&](Ref a) {
      if (pocket_etype(a) != ET_NESTED) return false;
      uint32_t n = pocket_count(a);
      for (uint32_t i = 0; i < (n ? n : 1); ++i)
        if (is_null_value(W(pocket_data(a), i))) return true;
      return false;
    };
    bool null_fill = en == EN_NONCE && (holds_null(r.get(0)) || holds_null(r.get(1)));
    if (en != EN_RANK && en != EN_LENGTH && en != EN_DOMAIN && en != EN_WS_FULL && !null_fill) {
      std::fprintf(stderr, "unexpected error %d\n", en);
      abort();
    }
    return 0;
  }
  LocalRoots z(1);
  z.set(0, slot_pocket(sys_slot(SLOT_RESULT)));
  pocket_ref(z.get(0));
  slot_release(sys_slot(SLOT_RESULT));
  bool vectors = pocket_rank(r.get(1)) <= 1 && (op == HOP_UNIQUE || pocket_rank(r.get(0)) <= 1);
  // Decimals are compared as decimals under ⎕FR 1287 only; the reference
  // (≡) compares them otherwise as floats.
  bool decimals = pocket_etype(r.get(0)) == ET_DECF_DPD || pocket_etype(r.get(1)) == ET_DECF_DPD;
  if (decimals) return 0;
  // (Rows of no columns are left out: empty rows of two types do not match
  // as vectors, while as cells they have no element to differ in.)
  if (op == HOP_INDEX && pocket_rank(r.get(0)) == 2 && pocket_rank(r.get(1)) == 2 && W(r.get(0), 4) != 0) {
    // Rows: the answers of the same search over the rows as vector items.
    LocalRoots v(2);
    v.set(0, rows_of(r.get(0)));
    v.set(1, rows_of(r.get(1)));
    tv::test::SearchExpect e = tv::test::search_reference(op, v.get(0), v.get(1));
    std::string diff = tv::test::search_compare(op, v.get(0), v.get(1), e, z.get(0));
    if (!diff.empty()) {
      std::fprintf(stderr, "rows: %s\n", diff.c_str());
      abort();
    }
    return 0;
  }
  if (!vectors) return 0;
  tv::test::SearchExpect e = tv::test::search_reference(op, r.get(0), r.get(1));
  std::string diff = tv::test::search_compare(op, op == HOP_UNIQUE ? 0 : r.get(0), r.get(1), e, z.get(0));
  if (!diff.empty()) {
    std::fprintf(stderr, "op %d: %s\n", op, diff.c_str());
    abort();
  }
  return 0;
}
