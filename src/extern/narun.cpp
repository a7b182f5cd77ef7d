// Running the marshalling program of a ⎕NA function for one call.
//
// The input section converts each argument into native data in a staging
// area, the push section makes the call's argument list (by value: the
// staging data; through a pointer: a heap block), the call goes through
// libffi, and the output section builds the result by a depth-first
// traversal: each visit runs the program up to NO_DESCEND or NO_NO_DESCEND,
// and NO_OUTPUT makes a nested array whose items the next visits fill.
//
// Nothing is allocated in the workspace before the call, so the argument's
// data is read where it lies; from the output section on, every array is
// reached again from the local root that holds the result. Staging areas and
// blocks are native memory owned by the run and freed however it ends.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/error.h"
#include "engine/state.h"
#include "extern/nabind.h"
#include "extern/nacallback.h"
#include "extern/ffilib.h"
#include "extern/nacompile.h"
#include "base/syserror.h"
#include "ws/decimal.h"
#include "text/serial.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "threads/aplthreads.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr uint32_t kMaxArgs = 256;
constexpr uint32_t kMaxBlocks = 64;
constexpr uint32_t kMaxLoops = 15;
constexpr uint32_t kMaxDepth = 96;
constexpr size_t kInlineBytes = 2048;

// One APL scalar as the conversions read it.
struct Scalar {
  enum Kind : uint8_t { INT, FLOAT, CHAR, CMPX, DEC } kind;
  int64_t i = 0;
  double d = 0, im = 0;
  uint32_t ch = 0;
  Dec128 dec{};
};

Scalar element(const uint8_t* data, uint32_t et, uint32_t k) {
  Scalar s{};
  s.kind = Scalar::INT;
  switch (et) {
    case ET_BOOLEAN: s.i = (data[k >> 3] >> (7 - (k & 7))) & 1; break;
    case ET_INT8: s.i = reinterpret_cast<const int8_t*>(data)[k]; break;
    case ET_INT16: s.i = reinterpret_cast<const int16_t*>(data)[k]; break;
    case ET_INT32: s.i = reinterpret_cast<const int32_t*>(data)[k]; break;
    case ET_INT64: std::memcpy(&s.i, data + 8ull * k, 8); break;
    case ET_FLOAT64:
      s.kind = Scalar::FLOAT;
      std::memcpy(&s.d, data + 8ull * k, 8);
      break;
    case ET_CMPX:
      s.kind = Scalar::CMPX;
      std::memcpy(&s.d, data + 16ull * k, 8);
      std::memcpy(&s.im, data + 16ull * k + 8, 8);
      break;
    case ET_DECF_DPD:
      s.kind = Scalar::DEC;
      std::memcpy(&s.dec, data + 16ull * k, 16);
      break;
    case ET_CHAR8: case ET_WCHAR8: s.kind = Scalar::CHAR; s.ch = data[k]; break;
    case ET_WCHAR16: s.kind = Scalar::CHAR; s.ch = reinterpret_cast<const uint16_t*>(data)[k]; break;
    case ET_WCHAR32: s.kind = Scalar::CHAR; s.ch = reinterpret_cast<const uint32_t*>(data)[k]; break;
    default: TV_SIGNAL(EN_DOMAIN, 0, "na", 100);
  }
  return s;
}

[[noreturn]] void domain(int line) { TV_SIGNAL(EN_DOMAIN, 0, "na", line); }
// An element of a simple argument as a scalar of its own.
Ref element_scalar(const Scalar& s) {
  switch (s.kind) {
    case Scalar::INT:
      if (s.i >= INT32_MIN && s.i <= INT32_MAX) return scalar_int(static_cast<int32_t>(s.i));
      return scalar_int64(static_cast<uint32_t>(s.i), static_cast<uint32_t>(static_cast<uint64_t>(s.i) >> 32));
    case Scalar::CHAR: return scalar_char32(s.ch);
    case Scalar::FLOAT: return scalar_float(s.d);
    case Scalar::CMPX: {
      const double z[2] = {s.d, s.im};
      return scalar_make_squeezed(ET_CMPX, z);
    }
    default: return scalar_make_squeezed(ET_DECF_DPD, &s.dec);
  }
}

// A serialised array a library hands back that is not one.
constexpr int kMsgBadStream = 354;
[[noreturn]] void bad_stream(int line) { TV_SIGNAL(EN_DOMAIN, kMsgBadStream, "na", line); }

// A number read as a real: complex numbers need a zero imaginary part.
double real_of(const Scalar& s) {
  switch (s.kind) {
    case Scalar::INT: return static_cast<double>(s.i);
    case Scalar::FLOAT: return s.d;
    case Scalar::CMPX:
      if (s.im != 0) domain(101);
      return s.d;
    case Scalar::DEC: return dec_to_double(s.dec);
    default: domain(102);
  }
}

// A whole number read as an integer of at most 53 bits' precision
// (within 1e-14 of a whole number).
int64_t whole_of(const Scalar& s) {
  if (s.kind == Scalar::INT) return s.i;
  if (s.kind == Scalar::CHAR) domain(103);
  double x = real_of(s);
  double r = std::round(x);
  if (!(std::fabs(x - r) <= 1e-14 * std::max(1.0, std::fabs(r)))) domain(104);
  if (std::fabs(r) > 9.2e18) domain(105);
  return static_cast<int64_t>(r);
}

Dec128 dec_of(const Scalar& s) {
  switch (s.kind) {
    case Scalar::INT: return dec_from_int64(s.i);
    case Scalar::DEC: return s.dec;
    case Scalar::CHAR: domain(106);
    default: return dec_from_double(real_of(s));
  }
}

// A whole number for I8 and U8 rounded half away from zero, as a decimal
// when it does not come as an integer; false when out of [lo, hi].
uint64_t wide_whole(const Scalar& s, bool is_signed) {
  if (s.kind == Scalar::INT) {
    if (!is_signed && s.i < 0) domain(107);
    return static_cast<uint64_t>(s.i);
  }
  if (s.kind == Scalar::FLOAT || s.kind == Scalar::CMPX) {
    double x = real_of(s);
    double r = std::round(x);
    if (!(std::fabs(x - r) <= (r == 0 ? 1e-14 : 1e-14 * std::fabs(r)))) domain(108);
    if (is_signed) {
      if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) domain(109);
      return static_cast<uint64_t>(static_cast<int64_t>(r));
    }
    if (!(r >= 0 && r < 18446744073709551616.0)) domain(110);
    return static_cast<uint64_t>(r);
  }
  Dec128 d = dec_of(s);
  if (!dec_is_finite(d)) domain(111);
  Dec128 v = dec_to_integral(d);
  if (!dec_near_integral(d, v)) domain(112);
  static const Dec128 lo_s = dec_from_string("-9223372036854775808");
  static const Dec128 hi_s = dec_from_string("9223372036854775807");
  static const Dec128 hi_u = dec_from_string("18446744073709551615");
  static const Dec128 two63 = dec_from_string("9223372036854775808");
  if (is_signed) {
    if (dec_lt(v, lo_s) || dec_gt(v, hi_s)) domain(113);
    return static_cast<uint64_t>(dec_to_int64(v));
  }
  if (dec_is_negative(v) || dec_gt(v, hi_u)) domain(114);
  if (dec_lt(v, two63)) return static_cast<uint64_t>(dec_to_int64(v));
  return static_cast<uint64_t>(dec_to_int64(dec_sub(v, two63))) + (1ull << 63);
}

// One APL scalar into its native form (row code) at dst.
void store(uint8_t code, const Scalar& s, uint8_t* dst) {
  auto need_char = [&] {
    if (s.kind != Scalar::CHAR) domain(120);
    return s.ch;
  };
  auto ranged = [&](int64_t lo, int64_t hi) {
    int64_t v = whole_of(s);
    if (v < lo || v > hi) domain(121);
    return v;
  };
  switch (code) {
    case CV_C1: *dst = static_cast<uint8_t>(need_char()); return;
    case CV_C2: { uint16_t v = static_cast<uint16_t>(need_char()); std::memcpy(dst, &v, 2); return; }
    case CV_C4: { uint32_t v = need_char(); std::memcpy(dst, &v, 4); return; }
    case CV_I1: *dst = static_cast<uint8_t>(ranged(-128, 127)); return;
    case CV_U1: *dst = static_cast<uint8_t>(ranged(0, 255)); return;
    case CV_I2: { int16_t v = static_cast<int16_t>(ranged(-32768, 32767)); std::memcpy(dst, &v, 2); return; }
    case CV_U2: { uint16_t v = static_cast<uint16_t>(ranged(0, 65535)); std::memcpy(dst, &v, 2); return; }
    case CV_I4: { int32_t v = static_cast<int32_t>(ranged(INT32_MIN, INT32_MAX)); std::memcpy(dst, &v, 4); return; }
    case CV_U4: {
      double x = real_of(s);
      double t = std::trunc(x);
      if (!(x >= -1e-14 && x <= 4294967295.0) || std::fabs(x - t) > 1e-14) domain(122);
      uint32_t v = static_cast<uint32_t>(std::max(0.0, std::round(x)));
      std::memcpy(dst, &v, 4);
      return;
    }
    case CV_P: {
      int64_t v = whole_of(s);
      if (v < 0 || v > (int64_t{1} << 53)) domain(123);
      std::memcpy(dst, &v, 8);
      return;
    }
    case CV_F4: {
      double x = real_of(s);
      if (std::fabs(x) > 3.4028234663852886e38) domain(124);
      float f = static_cast<float>(x);
      std::memcpy(dst, &f, 4);
      return;
    }
    case CV_F8: { double x = real_of(s); std::memcpy(dst, &x, 8); return; }
    case CV_I8: { uint64_t v = wide_whole(s, true); std::memcpy(dst, &v, 8); return; }
    case CV_U8: { uint64_t v = wide_whole(s, false); std::memcpy(dst, &v, 8); return; }
    case CV_J16: {
      if (s.kind == Scalar::CHAR) domain(125);
      double re = s.kind == Scalar::CMPX ? s.d : real_of(s), im = s.kind == Scalar::CMPX ? s.im : 0;
      std::memcpy(dst, &re, 8);
      std::memcpy(dst + 8, &im, 8);
      return;
    }
    case CV_D16: { Dec128 d = dec_of(s); std::memcpy(dst, &d, 16); return; }
    default: syserror(299);
  }
}

// UTF-8 (at most 4 bytes) or UTF-16 (1 or 2 units) of a code point; DOMAIN
// ERROR for what no encoding holds.
size_t utf_encode(uint32_t c, uint32_t utf, uint8_t* dst) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) domain(130);
  if (utf == 16) {
    uint16_t u[2];
    size_t n = 1;
    if (c < 0x10000) {
      u[0] = static_cast<uint16_t>(c);
    } else {
      c -= 0x10000;
      u[0] = static_cast<uint16_t>(0xD800 + (c >> 10));
      u[1] = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
      n = 2;
    }
    std::memcpy(dst, u, 2 * n);
    return 2 * n;
  }
  if (c < 0x80) {
    dst[0] = static_cast<uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    dst[0] = static_cast<uint8_t>(0xC0 | c >> 6);
    dst[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    dst[0] = static_cast<uint8_t>(0xE0 | c >> 12);
    dst[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    dst[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  dst[0] = static_cast<uint8_t>(0xF0 | c >> 18);
  dst[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
  dst[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
  dst[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

// One code point from [p, end): its length in bytes, 0 when malformed.
size_t utf_decode(const uint8_t* p, const uint8_t* end, uint32_t utf, uint32_t* out) {
  if (utf == 16) {
    if (end - p < 2) return 0;
    uint16_t u;
    std::memcpy(&u, p, 2);
    if (u < 0xD800 || u > 0xDFFF) {
      *out = u;
      return 2;
    }
    if (u > 0xDBFF || end - p < 4) return 0;
    uint16_t l;
    std::memcpy(&l, p + 2, 2);
    if (l < 0xDC00 || l > 0xDFFF) return 0;
    *out = 0x10000 + ((u - 0xD800u) << 10) + (l - 0xDC00u);
    return 4;
  }
  uint8_t b = p[0];
  size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (!n || static_cast<size_t>(end - p) < n) return 0;
  uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
  for (size_t k = 1; k < n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    c = c << 6 | (p[k] & 0x3F);
  }
  static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *out = c;
  return n;
}

struct Row {
  Ref value = 0;          // the argument (a pocket), or the simple array holding it
  bool is_element = false;  // value is the array and index the element
  uint32_t index = 0;
  // The elements read: where they lie, or a flat copy of a nested value.
  const uint8_t* data = nullptr;
  uint32_t etype = 0;
  uint32_t available = 0;
  uint32_t used = 0;
  std::vector<Scalar> flat;
  bool loaded = false;
  // Staging.
  uint8_t* stage = nullptr;
  size_t stage_size = 0;
  size_t write = 0;
  bool zeroed = false;
};

// What the conversions did not write of a staging area is zero before the
// library sees it (all of it for an output).
void finish_stage(Row& r) {
  if (r.zeroed || !r.stage) return;
  if (r.write < r.stage_size) std::memset(r.stage + r.write, 0, r.stage_size - r.write);
  r.zeroed = true;
}

struct Block {
  void* p;
  size_t size;
  uint8_t kind;
  uint32_t pp = kNoPP;  // a PP argument: the number of its root
  uint8_t head = 0;     // A (8) or Z (16): the bytes before the records
  static constexpr uint32_t kNoPP = ~0u;
};

// Large native buffers are kept from one call to the next, so that a call
// passing a large array does not fault in fresh pages every time.
constexpr size_t kPoolFrom = 64 << 10;
constexpr size_t kPoolKeep = 256 << 20;
struct Buffer {
  uint8_t* p;
  size_t cap;
};
std::vector<Buffer>& pool() {
  static std::vector<Buffer> v;
  return v;
}
size_t g_pool_bytes = 0;

Buffer buffer_take(size_t n) {
  std::vector<Buffer>& v = pool();
  size_t best = v.size();
  for (size_t k = 0; k < v.size(); ++k)
    if (v[k].cap >= n && (best == v.size() || v[k].cap < v[best].cap)) best = k;
  if (best < v.size() && v[best].cap / 4 <= n) {
    Buffer b = v[best];
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(best));
    g_pool_bytes -= b.cap;
    return b;
  }
  auto* p = static_cast<uint8_t*>(std::malloc(n ? n : 16));
  if (!p) TV_SIGNAL(EN_LIMIT, 0, "na", 178);
  return Buffer{p, n};
}

void buffer_give(Buffer b) {
  std::vector<Buffer>& v = pool();
  if (b.cap >= kPoolFrom && g_pool_bytes + b.cap <= kPoolKeep && v.size() < 8) {
    v.push_back(b);
    g_pool_bytes += b.cap;
  } else {
    std::free(b.p);
  }
}

class Run {
 public:
  Run(const NaBound& b, Ref fn, Ref arg)
      : b_(b),
        pp_base_(kFirstCallback + static_cast<uint32_t>(b.callback_words.size())),
        roots_(pp_base_ + b.pp_count) {
    roots_.set(0, fn);
    pocket_ref(fn);
    roots_.set(1, arg);
    pocket_ref(arg);
  }
  ~Run() {
    for (const Buffer& b : owned_) buffer_give(b);
  }
  Ref go();

 private:
  const NaBound& b_;
  static constexpr uint32_t kFirstCallback = 3;
  const uint32_t pp_base_;
  LocalRoots roots_;  // 0 the function, 1 the argument, 2 the result, the callbacks, the PP arguments
  uint32_t callbacks_ = 0;  // bound so far
  uint32_t pps_ = 0;        // PP roots handed out so far
  const uint8_t* pc_ = nullptr;
  uint32_t n_ = 0;
  Row few_[4];
  std::vector<Row> many_;
  Row* rows_ = few_;
  uint32_t row_ = 0;
  // Per-item working state.
  uint32_t width_ = 0, count_ = 0, utf_ = 0;
  bool extra_ = false;
  uint8_t conv_ = CV_I4;
  // Loops.
  struct Loop { const uint8_t* body; uint32_t left; };
  Loop loops_[kMaxLoops];
  uint32_t nloops_ = 0;
  // Native memory.
  alignas(16) uint8_t inline_[kInlineBytes];
  size_t inline_used_ = 0;
  std::vector<Buffer> owned_;  // staging areas and blocks on the heap
  std::vector<uint32_t> az_;   // the records of the A or Z block being made
  uint8_t* heap(size_t n) {
    owned_.reserve(owned_.size() + 1);
    Buffer b = buffer_take(n);
    owned_.push_back(b);
    return b.p;
  }
  Block blocks_[kMaxBlocks];
  uint32_t nblocks_ = 0, read_back_ = 0;
  void* avalue_[kMaxArgs];
  void* pointers_[kMaxArgs];
  uint32_t pushed_ = 0;
  alignas(16) uint8_t result_[16] = {};
  bool result_read_ = false;
  // Output.
  const uint8_t* out_ = nullptr;
  size_t out_size_ = 0, cursor_ = 0;
  struct Level { uint32_t index, count; };
  Level levels_[kMaxDepth];
  uint32_t depth_ = 0;
  bool traversal_done_ = false;
  bool output_ = false;  // in the output section: arrays may have moved
  bool made_container_ = false;
  uint32_t made_items_ = 0;

  uint8_t byte() { return *pc_++; }
  uint32_t number();
  uint8_t* stage_alloc(size_t n);
  void load_row(uint32_t i);
  Ref read_az(const Block& bk, bool z);
  Ref read_library_z(uint64_t at);
 public:
  void free_library(uint64_t at);
 private:
  // The current argument read again where it lies now.
  // Everything the rows hold read again (after an allocation moved it).
  void reload_rows() {
    for (uint32_t k = 0; k < n_; ++k) {
      rows_[k].loaded = false;
      rows_[k].flat.clear();
      rows_[k].data = nullptr;
      rows_[k].is_element = false;
    }
    if (row_ < n_) load_row(row_);
  }
  void reload_row() {
    if (row_ >= n_) return;
    Row& r = rows_[row_];
    r.loaded = false;
    r.flat.clear();
    r.data = nullptr;
    r.is_element = false;
    load_row(row_);
  }
  Row& row() { return rows_[row_]; }
  void convert();
  void end_visit(bool descend);
  void place(Ref v);
  void make();
  void output_array(uint32_t n);
  void input_op(uint8_t op);
  void output_op(uint8_t op);
  void call();
};

uint32_t Run::number() {
  uint8_t p = byte();
  switch (p) {
    case NN_BYTE: return byte();
    case NN_SHORT: { uint32_t v = byte(); return v << 8 | byte(); }
    case NN_WORD: {
      uint32_t v = 0;
      for (int k = 0; k < 4; ++k) v = v << 8 | byte();
      return v;
    }
    case NN_LONG: {
      uint64_t v = 0;
      for (int k = 0; k < 8; ++k) v = v << 8 | byte();
      if (v >> 32) TV_SIGNAL(EN_LIMIT, 0, "na", 140);
      return static_cast<uint32_t>(v);
    }
    case NN_VALUE: {
      if (output_) reload_row();
      Row& r = row();
      if (!r.loaded || r.available != 1) TV_SIGNAL(EN_LENGTH, 0, "na", 141);
      Scalar s = r.flat.empty() ? element(r.data, r.etype, r.is_element ? r.index : 0) : r.flat[0];
      double x = real_of(s);
      if (x < 0 || std::fabs(x - std::round(x)) > 1e-14) domain(142);
      if (x > 4294967295.0) TV_SIGNAL(EN_LIMIT, 0, "na", 143);
      return static_cast<uint32_t>(std::round(x));
    }
    case NN_ELEMENTS:
      if (output_) reload_row();
      return row().available;
    default: syserror(299);
  }
}

uint8_t* Run::stage_alloc(size_t n) {
  n = (n + 15) & ~size_t{15};
  if (n <= kInlineBytes - inline_used_) {
    uint8_t* p = inline_ + inline_used_;
    inline_used_ += n;
    return p;
  }
  return heap(n);
}

// The argument i: its value and, where it is enlisted, its elements.
void Run::load_row(uint32_t i) {
  row_ = i;
  Row& r = rows_[i];
  if (r.loaded || i >= n_) return;
  r.loaded = true;
  Ref arg = roots_.get(1);
  if (n_ == 1) {
    r.value = arg;
  } else if (pocket_kind(arg) == KIND_NESTED) {
    r.value = W(pocket_data(arg), i);
  } else {
    r.value = arg;
    r.is_element = true;
    r.index = i;
  }
  Ref v = r.value;
  if (!is_pocket_ref(v) || !kind_is_array(pocket_kind(v))) {
    r.available = 0;
    return;
  }
  if (pocket_kind(v) == KIND_SIMPLE) {
    r.data = at<uint8_t>(pocket_data(v));
    r.etype = pocket_etype(v);
    r.available = r.is_element ? 1 : pocket_count(v);
    if (r.is_element) {
      r.flat.push_back(element(r.data, r.etype, r.index));
      r.data = nullptr;
    }
    return;
  }
  // A nested value: its simple scalars in enlist order.
  struct At { Ref a; uint32_t k, n; };
  std::vector<At> stack{{v, 0, pocket_count(v)}};
  if (pocket_count(v) == 0) stack.clear();
  while (!stack.empty()) {
    At& top = stack.back();
    if (top.k == top.n) {
      stack.pop_back();
      continue;
    }
    Ref item = W(pocket_data(top.a), top.k++);
    if (!is_pocket_ref(item) || !kind_is_array(pocket_kind(item))) domain(150);
    uint32_t c = pocket_count(item);
    if (pocket_kind(item) == KIND_NESTED) {
      if (c) stack.push_back({item, 0, c});
      continue;
    }
    const uint8_t* d = at<uint8_t>(pocket_data(item));
    for (uint32_t k = 0; k < c; ++k) r.flat.push_back(element(d, pocket_etype(item), k));
  }
  r.available = static_cast<uint32_t>(r.flat.size());
}

// Converts count_ elements of the current argument into the staging area.
void Run::convert() {
  Row& r = row();
  if (static_cast<uint64_t>(r.used) + count_ > r.available) TV_SIGNAL(EN_LENGTH, 0, "na", 160);
  const uint32_t w = kNaConv[conv_].bytes;
  if (!utf_ && r.write + static_cast<size_t>(count_) * w > r.stage_size) TV_SIGNAL(EN_LENGTH, 0, "na", 161);
  uint8_t* dst = r.stage + r.write;
  const uint32_t from = r.used;
  // The usual cases straight from the array's data.
  if (!utf_ && r.data) {
    if ((conv_ == CV_F8 && r.etype == ET_FLOAT64) || (conv_ == CV_I4 && r.etype == ET_INT32) ||
        (conv_ == CV_C1 && (r.etype == ET_WCHAR8 || r.etype == ET_CHAR8)) ||
        (conv_ == CV_C2 && r.etype == ET_WCHAR16) || (conv_ == CV_C4 && r.etype == ET_WCHAR32)) {
      std::memcpy(dst, r.data + static_cast<size_t>(from) * w, static_cast<size_t>(count_) * w);
      r.write += static_cast<size_t>(count_) * w;
      r.used += count_;
      return;
    }
    if (conv_ == CV_F8 && (r.etype == ET_INT32 || r.etype == ET_INT16 || r.etype == ET_INT8)) {
      double* o = reinterpret_cast<double*>(dst);
      for (uint32_t k = 0; k < count_; ++k) o[k] = static_cast<double>(element(r.data, r.etype, from + k).i);
      r.write += static_cast<size_t>(count_) * 8;
      r.used += count_;
      return;
    }
  }
  for (uint32_t k = 0; k < count_; ++k) {
    Scalar s = r.data ? element(r.data, r.etype, from + k) : r.flat[from + k];
    if (utf_) {
      if (s.kind != Scalar::CHAR) domain(162);
      if (r.write + 4 > r.stage_size) TV_SIGNAL(EN_LENGTH, 0, "na", 163);
      r.write += utf_encode(s.ch, utf_, r.stage + r.write);
    } else {
      store(conv_, s, r.stage + r.write);
      r.write += w;
    }
  }
  r.used += count_;
}

void Run::input_op(uint8_t op) {
  Row& r = row();
  switch (op) {
    case NO_RANK:
      if (!r.is_element && is_pocket_ref(r.value) && kind_is_array(pocket_kind(r.value)) && pocket_rank(r.value) > 1)
        TV_SIGNAL(EN_RANK, 0, "na", 170);
      return;
    case NO_WIDTH: width_ = number(); return;
    case NO_COUNT: count_ = number(); return;
    case NO_EXTRA: extra_ = true; return;
    case NO_UTF: utf_ = number(); return;
    case NO_TEXT: return;
    case NO_CONVERT_IN: {
      uint32_t c = number();
      if (c >= CV_ROWS || c == CV_NONE) syserror(299);
      conv_ = static_cast<uint8_t>(c);
      return;
    }
    case NO_STAGE: {
      uint64_t rows = static_cast<uint64_t>(count_) + (extra_ ? 1 : 0);
      uint64_t w = utf_ == 8 ? 5 : utf_ == 16 ? 4 : width_;
      uint64_t bytes = rows * w;
      if (bytes > 0x7FFFFFFFull) TV_SIGNAL(EN_LIMIT, 0, "na", 171);
      r.stage = stage_alloc(bytes);
      r.stage_size = bytes;
      r.write = 0;
      r.zeroed = false;
      return;
    }
    case NO_COUNT_PREFIX: {
      uint32_t lim = kNaConv[conv_].limit;
      if (lim && count_ > lim) TV_SIGNAL(EN_LENGTH, 0, "na", 172);
      Scalar s{};
      s.kind = Scalar::INT;
      s.i = count_;
      uint8_t saved = conv_;
      if (conv_ == CV_C1 || conv_ == CV_C2 || conv_ == CV_C4) {
        s.kind = Scalar::CHAR;
        s.ch = count_;
      }
      if (r.write + kNaConv[conv_].bytes > r.stage_size) TV_SIGNAL(EN_LENGTH, 0, "na", 173);
      store(conv_, s, r.stage + r.write);
      conv_ = saved;
      r.write += kNaConv[conv_].bytes;
      return;
    }
    case NO_ZERO: {
      size_t z = utf_ == 16 ? 2 : utf_ == 8 ? 1 : kNaConv[conv_].bytes;
      if (r.write + z > r.stage_size) TV_SIGNAL(EN_LENGTH, 0, "na", 174);
      std::memset(r.stage + r.write, 0, z);
      r.write += z;
      return;
    }
    case NO_ELEMENTS: convert(); return;
    case NO_ALL_USED:
      if (r.used != r.available) TV_SIGNAL(EN_LENGTH, 0, "na", 175);
      return;
    case NO_BLOCK: {
      if (nblocks_ == kMaxBlocks) TV_SIGNAL(EN_LIMIT, 0, "na", 176);
      finish_stage(r);
      size_t size = r.stage_size;
      // A staging area of its own on the heap is the block itself.
      bool own = r.stage && (r.stage < inline_ || r.stage >= inline_ + kInlineBytes);
      void* p = own ? r.stage : heap(size);
      if (!own) std::memset(p, 0, size);
      blocks_[nblocks_++] = Block{p, size, 0};
      pointers_[pushed_] = p;
      avalue_[pushed_] = &pointers_[pushed_];
      ++pushed_;
      return;
    }
    case NO_FILL_BLOCK:
      if (blocks_[nblocks_ - 1].p != r.stage) std::memcpy(blocks_[nblocks_ - 1].p, r.stage, r.stage_size);
      return;
    case NO_BLOCK_KIND: blocks_[nblocks_ - 1].kind = static_cast<uint8_t>(number()); return;
    case NO_PUSH: case NO_PUSH_INT: case NO_PUSH_CHAR: case NO_PUSH_FLOAT: case NO_PUSH_DEC: case NO_PUSH_CMPX:
      finish_stage(r);
      avalue_[pushed_++] = r.stage;
      return;
    case NO_BLOCK_PP: {
      // The library gets the address of a root's word: the array's
      // reference, kept up to date while the workspace moves.
      if (nblocks_ == kMaxBlocks || pps_ >= b_.pp_count) TV_SIGNAL(EN_LIMIT, 0, "na", 177);
      const uint32_t k = pps_++;
      pointers_[pushed_] = g_ws_base + roots_.slot(pp_base_ + k);
      avalue_[pushed_] = &pointers_[pushed_];
      ++pushed_;
      blocks_[nblocks_++] = Block{pointers_[pushed_ - 1], 0, 0, k};
      return;
    }
    case NO_FILL_PP: {
      Ref v = r.is_element ? 0 : r.value;
      if (r.is_element) {
        // An element of a simple argument becomes a scalar of its own.
        v = element_scalar(r.flat.empty() ? element(r.data, r.etype, r.index) : r.flat[0]);
        roots_.set(pp_base_ + blocks_[nblocks_ - 1].pp, v);
        reload_rows();
        return;
      }
      if (!is_pocket_ref(v) || !kind_is_array(pocket_kind(v))) domain(179);
      roots_.hold(pp_base_ + blocks_[nblocks_ - 1].pp, v);
      return;
    }
    case NO_OUT_PP: return;  // its root starts empty
    case NO_BLOCK_A: case NO_BLOCK_Z: {
      // The argument's serialised records after the block's first word (an
      // 8-byte address of the records), Z with its length and architecture
      // in two big-endian words between.
      if (nblocks_ == kMaxBlocks) TV_SIGNAL(EN_LIMIT, 0, "na", 240);
      az_.clear();
      if (r.is_element) {
        LocalRoots t(1);
        t.set(0, element_scalar(r.flat.empty() ? element(r.data, r.etype, r.index) : r.flat[0]));
        partner_write(t.slot(0), az_);
        reload_rows();
      } else {
        if (!is_pocket_ref(r.value) || !kind_is_array(pocket_kind(r.value))) domain(242);
        partner_write_value(r.value, az_);
      }
      const size_t head = op == NO_BLOCK_Z ? 16 : 8;
      const size_t size = head + 4 * az_.size();
      if (size > 0x7FFFFFFFull) TV_SIGNAL(EN_LIMIT, 0, "na", 243);
      auto* p = heap(size);
      std::memset(p, 0, size);
      const uint64_t first = reinterpret_cast<uint64_t>(p + 8);
      std::memcpy(p, &first, 8);
      if (op == NO_BLOCK_Z) {
        const uint32_t len = __builtin_bswap32(static_cast<uint32_t>(size - 8));
        const uint32_t arch = __builtin_bswap32(ARCH_BYTE_SELF);
        std::memcpy(p + 8, &len, 4);
        std::memcpy(p + 12, &arch, 4);
      }
      blocks_[nblocks_++] = Block{p, size, 0, Block::kNoPP, static_cast<uint8_t>(head)};
      pointers_[pushed_] = p;
      avalue_[pushed_] = &pointers_[pushed_];
      ++pushed_;
      return;
    }
    case NO_FILL_A: case NO_FILL_Z: {
      Block& bk = blocks_[nblocks_ - 1];
      if (bk.head < 8 || bk.head + 4 * az_.size() != bk.size) syserror(299);
      if (!az_.empty()) std::memcpy(static_cast<uint8_t*>(bk.p) + bk.head, az_.data(), 4 * az_.size());
      return;
    }
    case NO_OUT_AZ:
      // Sized for the argument, the records left as an empty slot (the
      // word 0) for the library to write.
      if (blocks_[nblocks_ - 1].head < 8) syserror(299);
      return;
    case NO_PUSH_CALLBACK: {
      const uint32_t k = callbacks_++;
      if (k >= b_.callback_words.size()) syserror(299);
      // Nothing here allocates: the arguments' data stays where it lies.
      pointers_[pushed_] = na_callback_bind(k, b_.callback_words[k], r.is_element ? 0 : r.value, roots_,
                                            kFirstCallback + k);
      avalue_[pushed_] = &pointers_[pushed_];
      ++pushed_;
      return;
    }
    default:
      // Results of A, Z and PP are refused when the function is bound.
      syserror(299);
  }
}

void Run::call() {
  uint32_t code = number();
  if (code == CV_J16 || code == CV_D16) TV_SIGNAL(EN_NONCE, 0, "na", 180);
  if (pushed_ != b_.nargs) syserror(299);
  if (b_.async) {
    // On the APL thread's worker: other APL threads run meanwhile. What the
    // call uses lies in this frame, which outlives it.
    struct Job {
      const NaBound* b;
      void* result;
      void** avalue;
      int err;
      int fault;
    } job{&b_, result_, avalue_, *thread_errno_cell(), 0};
    // The call holds the bound function: it may outlive its handle.
    b_.owners.fetch_add(1, std::memory_order_relaxed);
    thread_run_on_worker(
        [](void* p) {
          auto* j = static_cast<Job*>(p);
          errno = j->err;
          j->fault = na_call_on_worker(const_cast<ffi_cif*>(&j->b->cif), j->b->entry, j->result, j->avalue);
          j->err = errno;
          na_bound_release(j->b);
        },
        &job);
    *thread_errno_cell() = job.err;
    // A fault on the worker is this thread's error only; what the library
    // left behind on that OS thread goes with it.
    if (job.fault) {
      thread_worker_retire();
      na_fault_signal(true, job.fault);
    }
    return;
  }
  NaCallFrame frame;
  frame.words = b_.callback_words.data();
  frame.count = callbacks_;
  frame.roots = &roots_;
  frame.base = kFirstCallback;
  frame.pp_base = pp_base_;
  frame.pp_count = b_.pp_count;
  int saved = errno;
  errno = *thread_errno_cell();
  // An error from a callback or a fault comes back as an APL error: errno
  // is the interpreter's again first.
  struct Errno {
    int saved;
    ~Errno() {
      *thread_errno_cell() = errno;
      errno = saved;
    }
  } keep{saved};
  na_call_guarded(const_cast<ffi_cif*>(&b_.cif), b_.entry, result_, avalue_, frame);
}

// The value v (a new reference) goes to the place the traversal is at.
void Run::place(Ref v) {
  if (depth_ == 0) {
    roots_.set(2, v);
    return;
  }
  Ref c = roots_.get(2);
  for (uint32_t k = 0; k + 1 < depth_; ++k) c = W(pocket_data(c), levels_[k].index);
  Ref d = pocket_data(c) + 4 * levels_[depth_ - 1].index;
  Ref old = W(d, 0);
  W(d, 0) = v;
  pocket_release(old);
}

void Run::output_array(uint32_t n) {
  if (traversal_done_) syserror(299);
  Ref v;
  if (n == 0) {
    v = sysw(SW_EMPTY_NUM);
    pocket_ref(v);
  } else {
    v = pocket_alloc(ET_NESTED, n == 1 ? 0 : 1, n);
    Ref zero = sysw(SW_ZERO);
    Ref d = pocket_data(v);
    for (uint32_t k = 0; k < n; ++k) W(d, k) = zero;
    W(zero, 1) += n;
  }
  place(v);
  made_container_ = true;
  made_items_ = n;
}

void Run::end_visit(bool descend) {
  if (descend && made_container_ && made_items_) {
    if (depth_ == kMaxDepth) TV_SIGNAL(EN_LIMIT, 0, "na", 190);
    levels_[depth_++] = Level{0, made_items_};
  } else if (depth_ == 0) {
    traversal_done_ = true;
  } else {
    for (;;) {
      Level& l = levels_[depth_ - 1];
      if (++l.index < l.count) break;
      if (--depth_ == 0) {
        traversal_done_ = true;
        break;
      }
    }
  }
  made_container_ = false;
  made_items_ = 0;
}

// n native elements of type T from p into o, one typed pass.
template <class T, class O>
void widen(O* o, const uint8_t* p, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) {
    T x;
    std::memcpy(&x, p + sizeof(T) * k, sizeof(T));
    o[k] = static_cast<O>(x);
  }
}

// Copies n doubles from p to o: false when one is a NaN or infinite. The
// exponent bits plus one carry into the sign bit exactly when they are all
// ones, so the test is adds and ors in the copy's own pass.
bool copy_finite(double* o, const uint8_t* p, uint32_t n) {
  constexpr uint64_t kExp = 0x7FF0000000000000ull, kOne = 0x0010000000000000ull;
  uint64_t bad = 0;
  uint32_t k = 0;
#if defined(__SSE2__)
  const __m128i e = _mm_set1_epi64x(static_cast<long long>(kExp)), one = _mm_set1_epi64x(static_cast<long long>(kOne));
  __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
  for (; k + 4 <= n; k += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8ull * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8ull * k + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k + 2), b);
    acc0 = _mm_or_si128(acc0, _mm_add_epi64(_mm_and_si128(a, e), one));
    acc1 = _mm_or_si128(acc1, _mm_add_epi64(_mm_and_si128(b, e), one));
  }
  alignas(16) uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_or_si128(acc0, acc1));
  bad = lanes[0] | lanes[1];
#endif
  for (; k < n; ++k) {
    uint64_t b;
    std::memcpy(&b, p + 8ull * k, 8);
    std::memcpy(o + k, &b, 8);
    bad |= (b & kExp) + kOne;
  }
  return !(bad >> 63);
}

// NO_MAKE: count_ elements of the output row from the staging cursor.
void Run::make() {
  if (traversal_done_) syserror(299);
  const uint32_t w = kNaConv[conv_].bytes;
  const uint8_t* p = out_ + cursor_;
  const uint8_t* end = out_ + out_size_;
  const uint32_t n = count_;
  const uint32_t rank = n == 1 ? 0 : 1;
  if (!utf_ && static_cast<uint64_t>(n) * w > static_cast<uint64_t>(end - p)) TV_SIGNAL(EN_LIMIT, 0, "na", 200);
  Ref v;
  switch (conv_) {
    case CV_C1: case CV_C2: case CV_C4: {
      if (utf_) {
        v = pocket_alloc(ET_WCHAR32, rank, n);
        uint32_t* o = pocket_data_as<uint32_t>(v);
        for (uint32_t k = 0; k < n; ++k) {
          size_t len = utf_decode(p, end, utf_, &o[k]);
          if (!len) {
            pocket_release(v);
            domain(201);
          }
          p += len;
        }
      } else {
        v = pocket_alloc(conv_ == CV_C1 ? ET_WCHAR8 : conv_ == CV_C2 ? ET_WCHAR16 : ET_WCHAR32, rank, n);
        std::memcpy(at<uint8_t>(pocket_data(v)), p, static_cast<size_t>(n) * w);
        if (conv_ == CV_C4) {
          const uint32_t* o = pocket_data_as<uint32_t>(v);
          for (uint32_t k = 0; k < n; ++k)
            if (o[k] > 0x10FFFF) {
              pocket_release(v);
              domain(202);
            }
        }
        p += static_cast<size_t>(n) * w;
      }
      break;
    }
    case CV_I1: case CV_U1: case CV_I2: case CV_U2: case CV_I4: {
      v = pocket_alloc(ET_INT32, rank, n);
      int32_t* o = pocket_data_as<int32_t>(v);
      switch (conv_) {
        case CV_I1: widen<int8_t>(o, p, n); break;
        case CV_U1: widen<uint8_t>(o, p, n); break;
        case CV_I2: widen<int16_t>(o, p, n); break;
        case CV_U2: widen<uint16_t>(o, p, n); break;
        default: std::memcpy(o, p, static_cast<size_t>(n) * 4); break;
      }
      p += static_cast<size_t>(n) * w;
      break;
    }
    case CV_U4: case CV_P: case CV_F4: case CV_F8: {
      v = pocket_alloc(ET_FLOAT64, rank, n);
      double* o = pocket_data_as<double>(v);
      switch (conv_) {
        case CV_U4: widen<uint32_t>(o, p, n); break;
        case CV_P: widen<uint64_t>(o, p, n); break;
        case CV_F4: widen<float>(o, p, n); break;
        default: break;
      }
      const bool finite = conv_ == CV_F8 ? copy_finite(o, p, n) : copy_finite(o, at<uint8_t>(pocket_data(v)), n);
      p += static_cast<size_t>(n) * w;
      if (!finite) {
        pocket_release(v);
        domain(203);
      }
      break;
    }
    case CV_I8: case CV_U8: {
      v = pocket_alloc(ET_DECF_DPD, rank, n);
      Dec128* o = pocket_data_as<Dec128>(v);
      for (uint32_t k = 0; k < n; ++k, p += 8) {
        uint64_t x;
        std::memcpy(&x, p, 8);
        if (conv_ == CV_I8 || x < (1ull << 63)) {
          o[k] = dec_from_int64(static_cast<int64_t>(x));
        } else {
          o[k] = dec_add(dec_from_int64(static_cast<int64_t>(x - (1ull << 63))), dec_from_string("9223372036854775808"));
        }
      }
      break;
    }
    case CV_J16: {
      v = pocket_alloc(ET_CMPX, rank, n);
      double* o = pocket_data_as<double>(v);
      std::memcpy(o, p, 16ull * n);
      p += 16ull * n;
      for (uint64_t k = 0; k < 2ull * n; ++k)
        if (!std::isfinite(o[k])) {
          pocket_release(v);
          domain(204);
        }
      break;
    }
    case CV_D16: {
      v = pocket_alloc(ET_DECF_DPD, rank, n);
      Dec128* o = pocket_data_as<Dec128>(v);
      std::memcpy(o, p, 16ull * n);
      p += 16ull * n;
      for (uint32_t k = 0; k < n; ++k)
        if (!dec_is_finite(o[k])) {
          pocket_release(v);
          domain(205);
        }
      break;
    }
    default: syserror(299);
  }
  cursor_ = static_cast<size_t>(p - out_);
  if (v && pocket_kind(v) == KIND_SIMPLE && (conv_ <= CV_I4 || conv_ == CV_U4 || conv_ == CV_P || conv_ == CV_F4))
    pocket_squeeze(v);
  place(v);
}

void Run::output_op(uint8_t op) {
  switch (op) {
    case NO_OUTPUT: output_array(number()); return;
    case NO_READ_BLOCK:
      if (b_.has_result && !result_read_) {
        result_read_ = true;
        out_ = result_;
        out_size_ = sizeof result_;
      } else {
        while (read_back_ < nblocks_ && blocks_[read_back_].kind == 0) ++read_back_;
        if (read_back_ == nblocks_ || blocks_[read_back_].pp != Block::kNoPP) syserror(299);
        out_ = static_cast<const uint8_t*>(blocks_[read_back_].p);
        out_size_ = blocks_[read_back_].size;
        ++read_back_;
      }
      cursor_ = 0;
      return;
    case NO_CONVERT_OUT: {
      uint32_t c = number();
      if (c >= CV_ROWS || c == CV_NONE) syserror(299);
      conv_ = static_cast<uint8_t>(c);
      utf_ = 0;
      return;
    }
    case NO_UTF: utf_ = number(); return;
    case NO_COUNT: count_ = number(); return;
    case NO_TEXT: return;
    case NO_COUNT_OUT: {
      // The count the library wrote: within what the block holds after it.
      const uint32_t w = kNaConv[conv_].bytes;
      if (cursor_ + w > out_size_) TV_SIGNAL(EN_LIMIT, 0, "na", 210);
      Scalar s{};
      int64_t c = 0;
      const uint8_t* p = out_ + cursor_;
      switch (conv_) {
        case CV_I1: c = static_cast<int8_t>(*p); break;
        case CV_C1: case CV_U1: c = *p; break;
        case CV_I2: { int16_t x; std::memcpy(&x, p, 2); c = x; break; }
        case CV_C2: case CV_U2: { uint16_t x; std::memcpy(&x, p, 2); c = x; break; }
        case CV_I4: { int32_t x; std::memcpy(&x, p, 4); c = x; break; }
        case CV_C4: case CV_U4: { uint32_t x; std::memcpy(&x, p, 4); c = x; break; }
        case CV_I8: case CV_U8: case CV_P: {
          int64_t x;
          std::memcpy(&x, p, 8);
          c = conv_ == CV_I8 ? x : (x < 0 ? INT64_MAX : x);
          break;
        }
        default: {
          double x;
          if (conv_ == CV_F4) { float f; std::memcpy(&f, p, 4); x = f; }
          else std::memcpy(&x, p, 8);
          if (conv_ == CV_J16) {
            double im;
            std::memcpy(&im, p + 8, 8);
            if (im != 0) TV_SIGNAL(EN_LIMIT, 0, "na", 211);
          }
          if (!(x >= 0 && x < 9e18) || x != std::trunc(x)) TV_SIGNAL(EN_LIMIT, 0, "na", 212);
          c = static_cast<int64_t>(x);
        }
      }
      (void)s;
      cursor_ += w;
      uint64_t room = (out_size_ - cursor_) / (utf_ == 16 ? 2 : utf_ == 8 ? 1 : w);
      if (c < 0 || static_cast<uint64_t>(c) > room) TV_SIGNAL(EN_LIMIT, 0, "na", 213);
      count_ = static_cast<uint32_t>(c);
      return;
    }
    case NO_ZERO_OUT: {
      // Up to the first zero element, never past the block's end.
      const uint8_t* p = out_ + cursor_;
      const uint8_t* end = out_ + out_size_;
      uint32_t n = 0;
      if (utf_) {
        size_t unit = utf_ == 16 ? 2 : 1;
        while (static_cast<size_t>(end - p) >= unit) {
          uint32_t c = 0;
          std::memcpy(&c, p, unit);
          if (!c) break;
          size_t len = utf_decode(p, end, utf_, &c);
          if (!len) domain(214);
          p += len;
          ++n;
        }
      } else {
        const uint32_t w = kNaConv[conv_].bytes;
        static const uint8_t zero[16] = {};
        while (static_cast<size_t>(end - p) >= w && std::memcmp(p, zero, w) != 0) {
          p += w;
          ++n;
        }
      }
      count_ = n;
      return;
    }
    case NO_MAKE: make(); return;
    case NO_RESULT_A: case NO_RESULT_Z: {
      // Only arguments: a result's descriptor takes no direction.
      while (read_back_ < nblocks_ && blocks_[read_back_].kind == 0) ++read_back_;
      if (read_back_ == nblocks_ || blocks_[read_back_].head < 8 || traversal_done_) syserror(299);
      const Block& bk = blocks_[read_back_++];
      place(read_az(bk, op == NO_RESULT_Z));
      return;
    }
    case NO_RESULT_PP: {
      // What the PP argument's root holds now (an empty vector for none).
      while (read_back_ < nblocks_ && blocks_[read_back_].kind == 0) ++read_back_;
      if (read_back_ == nblocks_ || blocks_[read_back_].pp == Block::kNoPP || traversal_done_) syserror(299);
      Ref v = roots_.take(pp_base_ + blocks_[read_back_++].pp);
      if (!v) {
        v = sysw(SW_EMPTY_NUM);
        pocket_ref(v);
      }
      place(v);
      return;
    }
    default: syserror(299);
  }
}

// The value of an A or Z block after the call: the records its first word
// addresses, checked as they are read.
Ref Run::read_az(const Block& bk, bool z) {
  const auto* p = static_cast<const uint8_t*>(bk.p);
  uint64_t first;
  std::memcpy(&first, p, 8);
  if (first != reinterpret_cast<uint64_t>(p + 8)) {
    // The library's own records: a Z stream says how long it is; an A
    // stream does not, and is refused.
    if (z) return read_library_z(first);
    free_library(first);
    bad_stream(250);
  }
  const uint8_t* rec = p + 8;
  size_t n = bk.size - 8;
  uint8_t d[6] = {0};
  if (z) {
    uint32_t len, arch;
    std::memcpy(&len, p + 8, 4);
    std::memcpy(&arch, p + 12, 4);
    len = __builtin_bswap32(len);
    arch = __builtin_bswap32(arch);
    if (len < 8 || len > n || arch > 0xFF) bad_stream(251);
    arch_decode(static_cast<uint8_t>(arch), d);
    rec += 8;
    n = len - 8;
  }
  LocalRoots t(1);
  size_t used = 0;
  partner_read_foreign(t.slot(0), rec, n, &used, d[0] != 0, d[1] != 0, true);
  Ref v = t.take(0);
  if (!v) {
    // The empty slot of an output the library left alone: as an empty PP.
    v = sysw(SW_EMPTY_NUM);
    pocket_ref(v);
  }
  return v;
}

void Run::free_library(uint64_t at) {
  if (at && b_.free_result) b_.free_result(reinterpret_cast<void*>(at));
}

// Z records the library made, at the address at: given back to the library
// (its FreeUsedTarvokResult) once read, however the reading ends.
Ref Run::read_library_z(uint64_t at) {
  struct Give {
    Run* run;
    uint64_t at;
    ~Give() { run->free_library(at); }
  } give{this, at};
  if (!at) bad_stream(253);
  const auto* p = reinterpret_cast<const uint8_t*>(at);
  uint32_t len, arch;
  std::memcpy(&len, p, 4);
  std::memcpy(&arch, p + 4, 4);
  len = __builtin_bswap32(len);
  arch = __builtin_bswap32(arch);
  if (len < 8 || len > 0x7FFFFFFFu || arch > 0xFF) bad_stream(254);
  uint8_t d[6] = {0};
  arch_decode(static_cast<uint8_t>(arch), d);
  LocalRoots t(1);
  size_t used = 0;
  partner_read_foreign(t.slot(0), p + 8, len - 8, &used, d[0] != 0, d[1] != 0, true);
  Ref v = t.take(0);
  if (!v) bad_stream(255);
  return v;
}

Ref Run::go() {
  pc_ = b_.program.data();
  const uint8_t* const start = pc_;
  for (;;) {
    uint8_t op = byte();
    switch (op) {
      case NO_END: {
        if (!output_) syserror(299);
        Ref r = roots_.take(2);
        if (!r) syserror(299);
        if (pocket_kind(r) == KIND_NESTED && pocket_rank(r) == 0) {
          // One value: the function returns it itself.
          Ref item = W(pocket_data(r), 0);
          pocket_ref(item);
          pocket_release(r);
          r = item;
        }
        roots_.set(2, r);
        nested_to_simple(roots_.slot(2));
        return roots_.take(2);
      }
      case NO_HEADER: number(); number(); break;
      case NO_ARGS: {
        n_ = number();
        if (n_ > kMaxArgs) syserror(299);
        for (uint32_t k = 0; k < n_; ++k) number();
        Ref arg = roots_.get(1);
        uint32_t t = type_word(arg);
        if (!kind_is_array(tw_kind(t))) domain(220);
        if (n_ == 0) {
          if (pocket_count(arg) != 0) TV_SIGNAL(EN_LENGTH, 0, "na", 221);
        } else if (n_ > 1) {
          if (tw_rank(t) > 1) TV_SIGNAL(EN_RANK, 0, "na", 222);
          if (pocket_count(arg) != n_) TV_SIGNAL(EN_LENGTH, 0, "na", 223);
        }
        if (n_ > 4) {
          many_.resize(n_);
          rows_ = many_.data();
        }
        load_row(0);
        break;
      }
      case NO_FIRST_ROW:
      case NO_NEXT_ROW:
        if (op == NO_NEXT_ROW && row_ + 1 >= std::max(n_, 1u)) syserror(299);
        width_ = count_ = utf_ = 0;
        extra_ = false;
        load_row(op == NO_FIRST_ROW ? 0 : row_ + 1);
        break;
      case NO_LOOP: {
        uint32_t c = number();
        if (c == 0) {
          // Past the matching end, counting the loops between.
          for (uint32_t level = 1; level;) {
            uint8_t b = byte();
            if (b >= NN_BYTE && b <= NN_ELEMENTS) {
              --pc_;
              number();
            } else if (b == NO_LOOP) {
              ++level;
            } else if (b == NO_LOOP_END) {
              --level;
            } else if (b == NO_END) {
              syserror(299);
            }
          }
          break;
        }
        if (nloops_ == kMaxLoops) TV_SIGNAL(EN_LIMIT, 0, "na", 230);
        loops_[nloops_++] = Loop{pc_, c};
        break;
      }
      case NO_LOOP_END:
        if (!nloops_) syserror(299);
        if (--loops_[nloops_ - 1].left == 0) --nloops_;
        else pc_ = loops_[nloops_ - 1].body;
        break;
      case NO_CALL: call(); break;
      case NO_OUTPUT_SECTION:
        // The call is made; what the rows read is found again as needed.
        output_ = true;
        for (uint32_t k = 0; k < n_; ++k) {
          rows_[k].loaded = false;
          rows_[k].flat.clear();
          rows_[k].data = nullptr;
          rows_[k].is_element = false;
        }
        break;
      case NO_DESCEND: end_visit(true); break;
      case NO_NO_DESCEND: end_visit(false); break;
      default:
        if (output_) output_op(op);
        else input_op(op);
    }
    if (static_cast<size_t>(pc_ - start) > b_.program.size()) syserror(299);
  }
}

// While native calls run, errno is the APL thread's own (kept between its
// calls); the interpreter's comes back afterwards.
struct ThreadErrno {
  int saved = errno;
  ThreadErrno() { errno = *thread_errno_cell(); }
  ~ThreadErrno() {
    *thread_errno_cell() = errno;
    errno = saved;
  }
  ThreadErrno(const ThreadErrno&) = delete;
  ThreadErrno& operator=(const ThreadErrno&) = delete;
};

// A plain call (NaBound::plain): integer arguments in the integer
// registers, each widened to 64 bits as its C type extends (a callee of a
// narrower type reads only its low bits), the result read as its class
// returns it. The entry is called through a function type of as many
// arguments: on the 64-bit ABIs this build runs on, the call is the one its
// own C type makes. (UBSan's check of the called function's type would call
// it undefined; it is what a libffi call does in assembly: the check is off
// here.)
#if defined(__clang__)
#define TV_CALL_OF_ANOTHER_TYPE __attribute__((no_sanitize("function")))
#else
#define TV_CALL_OF_ANOTHER_TYPE
#endif
template <class R>
TV_CALL_OF_ANOTHER_TYPE R plain_n(void* f, const uint64_t* a, uint32_t n) {
  using U = uint64_t;
  switch (n) {
    case 0: return reinterpret_cast<R (*)()>(f)();
    case 1: return reinterpret_cast<R (*)(U)>(f)(a[0]);
    case 2: return reinterpret_cast<R (*)(U, U)>(f)(a[0], a[1]);
    case 3: return reinterpret_cast<R (*)(U, U, U)>(f)(a[0], a[1], a[2]);
    case 4: return reinterpret_cast<R (*)(U, U, U, U)>(f)(a[0], a[1], a[2], a[3]);
    case 5: return reinterpret_cast<R (*)(U, U, U, U, U)>(f)(a[0], a[1], a[2], a[3], a[4]);
    default: return reinterpret_cast<R (*)(U, U, U, U, U, U)>(f)(a[0], a[1], a[2], a[3], a[4], a[5]);
  }
}
#undef TV_CALL_OF_ANOTHER_TYPE
struct PlainCall {
  const NaBound* b;
  const uint64_t* args;
  uint8_t* result;
};
void plain_call_of(void* c) {
  const PlainCall& p = *static_cast<PlainCall*>(c);
  const NaBound& b = *p.b;
  switch (b.plain) {
    case NA_PLAIN_VOID: plain_n<void>(b.entry, p.args, b.nargs); return;
    case NA_PLAIN_INT: { const uint64_t v = plain_n<uint64_t>(b.entry, p.args, b.nargs); std::memcpy(p.result, &v, 8); return; }
    case NA_PLAIN_F8: { const double v = plain_n<double>(b.entry, p.args, b.nargs); std::memcpy(p.result, &v, 8); return; }
    default: { const float v = plain_n<float>(b.entry, p.args, b.nargs); std::memcpy(p.result, &v, 4); return; }
  }
}

// The argument word of a converted integer, as its C type extends.
uint64_t widened(uint8_t code, const uint8_t* w) {
  switch (code) {
    case CV_I1: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(w[0])));
    case CV_U1: return w[0];
    case CV_I2: { int16_t v; std::memcpy(&v, w, 2); return static_cast<uint64_t>(static_cast<int64_t>(v)); }
    case CV_U2: { uint16_t v; std::memcpy(&v, w, 2); return v; }
    case CV_I4: { int32_t v; std::memcpy(&v, w, 4); return static_cast<uint64_t>(static_cast<int64_t>(v)); }
    case CV_U4: { uint32_t v; std::memcpy(&v, w, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, w, 8); return v; }
  }
}

// The scalar pocket_squeeze makes of a float scalar of x, made at once:
// a new integer scalar of the narrowest type (int8 at least) where x is a
// whole number in the int32 range, else x; marked squeezed.
Ref squeezed_scalar(double x) {
  Ref p;
  if (x >= -2147483648.0 && x <= 2147483647.0 && x == std::nearbyint(x)) {
    const int32_t v = static_cast<int32_t>(x);
    const uint32_t et = v >= -128 && v <= 127 ? ET_INT8 : v >= -32768 && v <= 32767 ? ET_INT16 : ET_INT32;
    p = pocket_alloc(et, 0, 1);
    W(p, 3) = 0;
    if (et == ET_INT8) *at<int8_t>(pocket_data(p)) = static_cast<int8_t>(v);
    else if (et == ET_INT16) *at<int16_t>(pocket_data(p)) = static_cast<int16_t>(v);
    else *at<int32_t>(pocket_data(p)) = v;
  } else {
    p = scalar_float(x);
  }
  W(p, 2) |= POCKET_SQUEEZED;
  return p;
}

// The direct call of a bound function of numbers (NaBound::direct): 0 when
// the argument is not of the plain shape (a scalar, or a simple or nested
// vector of one scalar an argument), which the program then takes. Nothing
// is allocated before the call; the function is held by the caller.
Ref direct_run(const NaBound& b, Ref arg) {
  const uint32_t n = b.nargs;
  if (!is_pocket_ref(arg)) return 0;
  const uint32_t tw = type_word(arg);
  const uint32_t kind = tw_kind(tw);
  if ((kind != KIND_SIMPLE && kind != KIND_NESTED) || tw_rank(tw) > 1 || pocket_count(arg) != n) return 0;
  if (n == 1 && kind != KIND_SIMPLE) return 0;
  alignas(16) uint8_t words[NaBound::kDirectArgs][16];
  void* avalue[NaBound::kDirectArgs];
  for (uint32_t k = 0; k < n; ++k) {
    Ref v = arg;
    uint32_t index = k;
    if (kind == KIND_NESTED) {
      v = W(pocket_data(arg), k);
      if (!is_pocket_ref(v)) return 0;
      const uint32_t t = type_word(v);
      if (tw_kind(t) != KIND_SIMPLE || tw_rank(t) > 1 || pocket_count(v) != 1) return 0;
      index = 0;
    }
    store(b.direct_conv[k], element(at<uint8_t>(pocket_data(v)), pocket_etype(v), index), words[k]);
    avalue[k] = words[k];
  }
  alignas(16) uint8_t result[16] = {};
  NaCallFrame frame;  // no callbacks, no PP roots
  const ThreadErrno keep;
  if (b.plain) {
    uint64_t regs[NaBound::kPlainArgs];
    for (uint32_t k = 0; k < n; ++k) regs[k] = widened(b.direct_conv[k], words[k]);
    PlainCall c{&b, regs, result};
    na_calls_guarded(plain_call_of, &c, frame);
  } else {
    na_call_guarded(const_cast<ffi_cif*>(&b.cif), b.entry, result, avalue, frame);
  }
  if (!b.has_result) {
    Ref e = sysw(SW_EMPTY_NUM);
    pocket_ref(e);
    return e;
  }
  double x;
  switch (b.result_code) {
    case CV_I1: return scalar_int(static_cast<int8_t>(result[0]));
    case CV_U1: return scalar_int(result[0]);
    case CV_I2: { int16_t v; std::memcpy(&v, result, 2); return scalar_int(v); }
    case CV_U2: { uint16_t v; std::memcpy(&v, result, 2); return scalar_int(v); }
    case CV_I4: { int32_t v; std::memcpy(&v, result, 4); return scalar_int(v); }
    case CV_U4: { uint32_t v; std::memcpy(&v, result, 4); x = v; break; }
    case CV_P: { uint64_t v; std::memcpy(&v, result, 8); x = static_cast<double>(v); break; }
    case CV_F4: { float v; std::memcpy(&v, result, 4); x = v; break; }
    case CV_F8: std::memcpy(&x, result, 8); break;
    default: syserror(299);
  }
  if (!std::isfinite(x)) domain(203);
  return b.result_code == CV_F8 ? scalar_float(x) : squeezed_scalar(x);
}

}  // namespace

uint8_t na_plain_form(const NaBound& b) {
#if (defined(__x86_64__) || defined(__aarch64__)) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (!b.direct || b.nargs > NaBound::kPlainArgs || b.cif.abi != FFI_DEFAULT_ABI) return NA_PLAIN_NONE;
  for (uint32_t k = 0; k < b.nargs; ++k)
    if (b.direct_conv[k] == CV_F4 || b.direct_conv[k] == CV_F8) return NA_PLAIN_NONE;
  if (!b.has_result) return NA_PLAIN_VOID;
  return b.result_code == CV_F8 ? NA_PLAIN_F8 : b.result_code == CV_F4 ? NA_PLAIN_F4 : NA_PLAIN_INT;
#else
  (void)b;
  return NA_PLAIN_NONE;
#endif
}

bool na_int_items_fit(const NaBound& b, Ref arg) {
  if (!b.direct || b.nargs != 1 || !b.has_result || (b.direct_conv[0] != CV_I4 && b.direct_conv[0] != CV_I8))
    return false;
  switch (b.result_code) {
    case CV_I1: case CV_U1: case CV_I2: case CV_U2: case CV_I4: break;
    default: return false;
  }
  if (!is_pocket_ref(arg)) return false;
  const uint32_t tw = type_word(arg);
  return tw_kind(tw) == KIND_SIMPLE && tw_etype(tw) >= ET_BOOLEAN && tw_etype(tw) <= ET_INT32;
}

namespace {

// The calls of na_int_items, all under one guard: straight through the
// entry's C type where the call interface is the plain one of an integer
// giving an integer, else through the interface.
struct IntItems {
  const NaBound* b;
  const uint8_t* data;
  uint32_t n, et;
  int32_t* out;
};
int32_t narrowed(uint8_t code, int32_t v) {
  switch (code) {
    case CV_I1: return static_cast<int8_t>(v);
    case CV_U1: return static_cast<uint8_t>(v);
    case CV_I2: return static_cast<int16_t>(v);
    case CV_U2: return static_cast<uint16_t>(v);
    default: return v;
  }
}
void int_items_calls(void* c) {
  const IntItems& t = *static_cast<IntItems*>(c);
  const NaBound& b = *t.b;
  const bool wide = b.direct_conv[0] == CV_I8;
  const uint8_t code = b.result_code;
  if (b.cif.abi == FFI_DEFAULT_ABI) {
    if (wide) {
      auto* f = reinterpret_cast<int32_t (*)(int64_t)>(b.entry);
      for (uint32_t k = 0; k < t.n; ++k) t.out[k] = narrowed(code, f(element(t.data, t.et, k).i));
    } else {
      auto* f = reinterpret_cast<int32_t (*)(int32_t)>(b.entry);
      if (t.et == ET_INT32) {
        const auto* d = reinterpret_cast<const int32_t*>(t.data);
        for (uint32_t k = 0; k < t.n; ++k) t.out[k] = narrowed(code, f(d[k]));
      } else {
        for (uint32_t k = 0; k < t.n; ++k) t.out[k] = narrowed(code, f(static_cast<int32_t>(element(t.data, t.et, k).i)));
      }
    }
    return;
  }
  alignas(16) uint8_t word[16] = {};
  void* avalue[1] = {word};
  for (uint32_t k = 0; k < t.n; ++k) {
    const int64_t x = element(t.data, t.et, k).i;
    if (wide) {
      std::memcpy(word, &x, 8);
    } else {
      const int32_t v = static_cast<int32_t>(x);
      std::memcpy(word, &v, 4);
    }
    alignas(16) uint8_t result[16] = {};
    ffi_lib().call(const_cast<ffi_cif*>(&b.cif), FFI_FN(b.entry), result, avalue);
    int32_t v;
    std::memcpy(&v, result, 4);
    t.out[k] = narrowed(code, v);
  }
}

}  // namespace

void na_int_items(const NaBound& b, Ref arg, int32_t* out) {
  IntItems t{&b, at<uint8_t>(pocket_data(arg)), pocket_count(arg), pocket_etype(arg), out};
  const ThreadErrno keep;
  NaCallFrame frame;  // no callbacks, no PP roots
  na_calls_guarded(int_items_calls, &t, frame);
}

Ref na_run(const NaBound& b, Ref fn, Ref arg) {
  if (!arg) arg = sysw(SW_EMPTY_NUM);
  if (b.direct)
    if (Ref r = direct_run(b, arg)) return r;
  Run run(b, fn, arg);
  return run.go();
}

}  // namespace tv
