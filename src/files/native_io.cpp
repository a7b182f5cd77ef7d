// ⎕NREAD, ⎕NAPPEND and ⎕NREPLACE: array data moved to and from a tied
// native file as raw bytes, at an element type named by a conversion code
// or as 8-bit ⎕AV characters (code 82) through the tie's translation.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "files/native.h"
#include "ws/decimal.h"
#include "platform/blockio.h"
#include "platform/nfile.h"
#include "scalar/scalar.h"
#include "sysfn/avu.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

Ref right_value() { return slot_pocket(sys_slot(SLOT_RIGHT)); }
Ref left_value() { return slot_pocket(sys_slot(SLOT_LEFT)); }

uint32_t code_of(double x) { return dr_code_type(x, true); }

// Order in which a requested type may take an array's type without loss.
uint32_t type_rank(uint32_t t) { return t == ET_CHAR8 ? ET_WCHAR8 : t; }

[[noreturn]] void cannot_convert(int line) { nfile_error(EN_DOMAIN, NM_CONVERT, 0, line); }

// The bytes the left argument writes under a code (DR_CHARS82, a type, or
// none: ET_COUNT), for the tie's translation: converted into out, or, when
// they are the array's own data, left there (direct set to its offset).
struct DataBytes {
  std::vector<uint8_t> out;
  Ref direct = 0;
  uint64_t n = 0;
  const uint8_t* data() const { return direct ? at<uint8_t>(direct) : out.data(); }
};

std::vector<uint8_t> converted_bytes(Ref v, uint32_t type, const NativeTie& t, DataBytes& db) {
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE) nfile_error(EN_DOMAIN, NM_BAD_LEFT, 0, 200);
  uint32_t have = pocket_etype(v);
  uint32_t n = pocket_count(v);
  std::vector<uint8_t> out;
  if (type == DR_CHARS82) {
    if (!is_char_etype(have)) nfile_error(EN_DOMAIN, NM_WANT_CHARS, 0, 201);
    AvuPush translation;
    v = left_value();
    out.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t p = avu_index_of(translation.block(), char_at(v, i));
      out[i] = t.xlate ? t.out[p] : static_cast<uint8_t>(p);
    }
    return out;
  }
  if (type == ET_COUNT) {
    if (have == ET_WCHAR16 || have == ET_WCHAR32) cannot_convert(202);
    type = have;
  }
  bool want_char = is_char_etype(type), have_char = is_char_etype(have);
  if (want_char != have_char) cannot_convert(203);
  if (type_rank(type) < type_rank(have)) {
    pocket_squeeze(v);
    have = pocket_etype(v);
  }
  if (type_rank(type) < type_rank(have)) {
    if (type != ET_BOOLEAN || n != 1) cannot_convert(204);
    double x;
    if (!number_at(v, 0, x) || (x != 0 && x != 1)) cannot_convert(205);
    out.push_back(x ? 0x80 : 0);
    return out;
  }
  const uint8_t* src = pocket_data_as<uint8_t>(v);
  if (type == have || (have == ET_CHAR8 && type == ET_WCHAR8) || (have == ET_WCHAR8 && type == ET_CHAR8)) {
    db.direct = pocket_data(v);
    db.n = dr_bytes(type, n);
    return out;
  }
  out.resize(dr_bytes(type, n));
  uint8_t* d = out.data();
  for (uint32_t i = 0; i < n; ++i) {
    if (want_char) {
      uint32_t c = char_at(v, i);
      if (type == ET_WCHAR16) std::memcpy(d + 2 * i, &c, 2);
      else std::memcpy(d + 4 * i, &c, 4);
      continue;
    }
    double x;
    number_at(v, i, x);
    switch (type) {
      case ET_INT8: d[i] = static_cast<uint8_t>(static_cast<int8_t>(x)); break;
      case ET_INT16: { int16_t k = static_cast<int16_t>(x); std::memcpy(d + 2 * i, &k, 2); break; }
      case ET_INT32: { int32_t k = static_cast<int32_t>(x); std::memcpy(d + 4 * i, &k, 4); break; }
      case ET_FLOAT64: std::memcpy(d + 8 * i, &x, 8); break;
      case ET_CMPX: {
        double c[2] = {x, 0};
        if (have == ET_CMPX) std::memcpy(c, src + 16 * i, 16);
        std::memcpy(d + 16 * i, c, 16);
        break;
      }
      case ET_DECF_DPD: {
        Dec128 k = have == ET_FLOAT64 ? dec_from_double(x) : dec_from_int64(static_cast<int64_t>(x));
        std::memcpy(d + 16 * i, &k, 16);
        break;
      }
      default: cannot_convert(206);
    }
  }
  return out;
}

DataBytes data_bytes(Ref v, uint32_t type, const NativeTie& t) {
  DataBytes db;
  db.out = converted_bytes(v, type, t, db);
  if (!db.direct) db.n = db.out.size();
  return db;
}

// The tie and the code of a write's right argument: tie [offset] [code].
struct WriteArgs {
  NativeTie* tie;
  int64_t offset;
  uint32_t type;
};

WriteArgs write_args(bool with_offset) {
  uint32_t lo = with_offset ? 2 : 1;
  std::vector<double> a = ntie_args(right_value(), lo, lo + 1, false);
  WriteArgs w{ntie_find(static_cast<int32_t>(a[0]), true), 0, ET_COUNT};
  if (with_offset) w.offset = ntie_nonneg(a[1], NM_OFFSET);
  if (a.size() > lo) w.type = code_of(a[lo]);
  return w;
}

}  // namespace

int quadnread() {
  std::vector<double> a = ntie_args(right_value(), 3, 4, false);
  NativeTie* t = ntie_find(static_cast<int32_t>(a[0]), true);
  uint32_t type = code_of(a[1]);
  int64_t count = ntie_nonneg(a[2], NM_COUNT);
  int64_t offset = a.size() > 3 ? ntie_nonneg(a[3], NM_OFFSET) : t->position;
  ntie_seek(*t, offset);
  uint32_t et = type == DR_CHARS82 ? ET_CHAR8 : type;
  // Bytes asked for, computed in 64 bits, then no more than a disk file
  // holds past the offset (a device or a pipe has no length to go by).
  uint64_t want;
  if (et == ET_BOOLEAN) {
    want = static_cast<uint64_t>(count);
  } else {
    uint32_t size = kElementTypes[et].bytes;
    if (static_cast<uint64_t>(count) > UINT64_MAX / size) nfile_error(EN_DOMAIN, NM_TOO_LARGE, 0, 210);
    want = static_cast<uint64_t>(count) * size;
  }
  int64_t fsize = platform::fd_size64(t->fd);
  if (fsize >= 0 && platform::nf_is_regular(t->fd)) want = std::min<uint64_t>(want, fsize > offset ? static_cast<uint64_t>(fsize - offset) : 0);
  uint64_t elements = dr_elements(et, want);
  if (elements > 0x7FFFFFFFull) TV_SIGNAL(EN_LIMIT, 0, "nfiles", 211);
  want = dr_bytes(et, elements);
  Ref r = pocket_alloc(et, 1, static_cast<uint32_t>(elements));
  LocalRoots roots(1);
  roots.set(0, r);
  t = ntie_find(static_cast<int32_t>(a[0]), true);
  // A fifo, a pipe or a device read without an offset is read where it
  // stands; Ctrl-C ends the wait for it (what came by then is the result).
  const bool stream = a.size() <= 3 && !platform::nf_is_regular(t->fd) && platform::fd_size64(t->fd) <= 0;
  int64_t got = !want   ? 0
                : stream ? platform::fd_read_stream(t->fd, pocket_data_as<uint8_t>(r), want,
                                                    [] { return g_interrupt_pending != 0; })
                         : platform::fd_pread64(t->fd, pocket_data_as<uint8_t>(r), want, t->position);
  if (got < 0 && errno == EINTR && g_interrupt_pending) {
    g_interrupt_pending = 0;
    TV_SIGNAL(EN_INTERRUPT, 0, "nfiles", 214);
  }
  if (got < 0) ntie_errno_error(errno, false, NM_READ, 212);
  t->position += got;
  uint64_t have = dr_elements(et, static_cast<uint64_t>(got));
  if (have < elements) vector_shrink(r, static_cast<uint32_t>(have));
  if (type == DR_CHARS82) {
    std::vector<uint8_t> bytes(pocket_data_as<uint8_t>(r), pocket_data_as<uint8_t>(r) + have);
    AvuPush translation;
    Ref c = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(have));
    uint32_t* d = pocket_data_as<uint32_t>(c);
    for (uint64_t i = 0; i < have; ++i) d[i] = avu_code_at(t->xlate ? t->in[bytes[i]] : bytes[i]);
    pocket_squeeze(c);
    roots.set(0, c);
  } else {
    // A NaN or an infinity in the file is refused, in every number type.
    check_finite_array(roots.get(0), static_cast<uint32_t>(have));
  }
  nfile_result(roots.take(0), false);
  return 0;
}

namespace {

int write_common(bool replace) {
  WriteArgs w = write_args(replace);
  DataBytes bytes = data_bytes(left_value(), w.type, *w.tie);
  w.tie = ntie_find(static_cast<int32_t>(ntie_args(right_value(), 1, 3, false)[0]), true);
  if (replace) {
    ntie_seek(*w.tie, w.offset);
  } else {
    int64_t end = ntie_size(*w.tie);
    ntie_seek(*w.tie, end);
  }
  ntie_write(*w.tie, bytes.data(), bytes.n);
  nfile_result(scalar_float(static_cast<double>(w.tie->position)), true);
  return 0;
}

}  // namespace

int quadnappend() { return write_common(false); }
int quadnreplace() { return write_common(true); }

}  // namespace tv
