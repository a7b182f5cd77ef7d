// Array compression and serialisation. See compress.h.
#include "text/compress.h"

#include <lz4.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "base/error.h"
#include "text/serial.h"
#include "sysfn/ibeam.h"
#include "sysfn/values.h"
#include "text/scratch.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

[[noreturn]] void compress_fail(int en, int msgno, int line) { TV_SIGNAL(en, msgno, "compress", line); }

constexpr uint8_t kCheckByte = 201;
constexpr uint8_t kSerialMarker = 223;
constexpr int64_t kMaxCount = 2147483647;

bool is_int8_vector(Ref v) {
  return is_array_value(v) && pocket_kind(v) == KIND_SIMPLE && pocket_etype(v) == ET_INT8 && pocket_rank(v) == 1;
}

// The address holds only until the next pocket allocation, which can move blocks. Code that
// allocates calls this again afterwards and keeps the slot, not the pointer.
uint8_t* bytes_of(Ref v) { return at<uint8_t>(pocket_data(v)); }

Ref int8_vector(size_t n) {
  if (n > static_cast<size_t>(kMaxCount)) compress_fail(EN_LIMIT, 366, 1);
  Ref p = pocket_alloc(ET_INT8, 1, static_cast<uint32_t>(n));
  wp(p)[2] |= POCKET_FIXED;
  return p;
}

// The array's serialised form behind the architecture byte, as bytes.
std::vector<uint8_t> serialise(Ref slot) {
  std::vector<uint32_t> words;
  partner_write(slot, words);
  // One byte is added in front for the architecture, so the words start at offset 1, off their
  // alignment: hence the byte copy here and StreamCopy when they are read back.
  std::vector<uint8_t> out(1 + 4 * words.size());
  out[0] = ARCH_BYTE_SELF;
  if (!words.empty()) std::memcpy(out.data() + 1, words.data(), 4 * words.size());
  return out;
}

// A stream's bytes copied out of the pocket they lie in (which may move
// once reading allocates) into host words kept from one call to the next:
// fresh pages would fault in one by one for every large stream.
KeptArray<uint32_t> g_kept_stream;
// Gives the readers an aligned copy of a stream, which begins 1 or 2 bytes into its vector. The
// buffer is taken from g_kept_stream and handed back by the destructor, so an object must not be
// copied.
class StreamCopy {
 public:
  StreamCopy(const uint8_t* p, size_t n) : n_(n) {
    take_buffer(w_, g_kept_stream);
    w_.size = 0;
    // Rounded up to whole words: 5 bytes take 2. The last word is cleared before the copy, so the
    // bytes behind the stream's end are zero and not left from an earlier call.
    size_t words = (n + 3) / 4;
    uint32_t* d = w_.room(words ? words : 1);
    if (words) d[words - 1] = 0;
    std::memcpy(d, p, n);
  }
  ~StreamCopy() { give_buffer(w_, g_kept_stream); }
  StreamCopy(const StreamCopy&) = delete;
  StreamCopy& operator=(const StreamCopy&) = delete;
  const uint32_t* words() const { return w_.data(); }
  size_t bytes() const { return n_; }

 private:
  KeptArray<uint32_t> w_;
  size_t n_;
};

std::vector<uint32_t> g_kept_out;

// Rebuilds an array into the slot from a stream written on a machine of
// architecture byte `arch`. left_over_msg: the event for bytes left once the
// array is read (DOMAIN 368 inside compressed data, INTERNAL 354 for 220⌶,
// which also takes namespaces).
void rebuild(uint8_t arch_byte, const StreamCopy& in, Ref slot, int left_over_en, int left_over_msg,
             bool arrays_only = true) {
  size_t n = in.bytes();
  uint8_t arch[6];
  arch_decode(arch_byte, arch);
  // A difference in bit 1 is an architecture of no known layout.
  bool unknown = ((arch_byte & 0x08 ? arch_byte_map(arch_byte) : arch_byte) ^ ARCH_BYTE_SELF) & 0x02;
  if ((arch[0] || arch[1]) && !unknown) {
    // Written with the other byte order or 64-bit words: converted.
    size_t used = 0;
    if (partner_read_foreign(slot, reinterpret_cast<const uint8_t*>(in.words()), n, &used, arch[0], arch[1],
                             arrays_only))
      compress_fail(EN_DOMAIN, 354, 13);
    // The array is already in the slot at this point. It is released first because compress_fail
    // does not come back, and a refused stream must leave no result.
    if (used != n) {
      slot_release(slot);
      compress_fail(left_over_en, left_over_msg, 14);
    }
    return;
  }
  if (arch[5]) compress_fail(EN_DOMAIN, 354, 11);
  // The division by 4 below would drop a tail of 1 to 3 bytes unseen, so a stream that is not
  // whole words is refused here.
  if (n % 4) compress_fail(EN_DOMAIN, 354, 12);
  size_t pos = 0;
  if (partner_read(slot, in.words(), n / 4, &pos, arrays_only)) compress_fail(EN_DOMAIN, 354, 13);
  if (pos != n / 4) {
    slot_release(slot);
    compress_fail(left_over_en, left_over_msg, 14);
  }
}

// The most a method can give from n compressed bytes.
uint64_t expansion_bound(int method, size_t n) {
  // An LZ4 length byte stands for at most 255 bytes and deflate reaches about 1032 to 1; the 64
  // leaves room for very short input. For 10 bytes this gives 2614 and 10384, so an LZ4 header
  // that claims 3000 is refused. The same limit tells expand_bytes when a larger buffer is
  // pointless.
  if (method == 1) return 255ull * n + 64;
  return 1032ull * n + 64;
}

// ---- deflate ----------------------------------------------------------------

int deflate_framed(uint8_t* dst, size_t* dlen, const uint8_t* src, size_t n, int level, bool gzip) {
  z_stream s{};
  // 15 asks zlib for its largest window and its own framing; 16 more, hence 31, switches to gzip
  // framing. inflate_framed must pass the same value, or it rejects the data.
  int r = deflateInit2(&s, level, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
  if (r != Z_OK) return r;
  s.next_in = const_cast<Bytef*>(src);
  s.avail_in = static_cast<uInt>(n);
  s.next_out = dst;
  s.avail_out = static_cast<uInt>(*dlen);
  r = deflate(&s, Z_FINISH);
  if (r == Z_STREAM_END) {
    *dlen = s.total_out;
    return deflateEnd(&s);
  }
  deflateEnd(&s);
  // deflate answers Z_OK when the output is full before the end is reached. In a single call that
  // is a failure, so it is turned into Z_BUF_ERROR and not passed on as success.
  return r ? r : Z_BUF_ERROR;
}

// Z_OK with *dlen the bytes produced; Z_BUF_ERROR when dst is too small.
int inflate_framed(uint8_t* dst, size_t* dlen, const uint8_t* src, size_t n, bool gzip) {
  z_stream s{};
  int r = inflateInit2(&s, gzip ? 31 : 15);
  if (r != Z_OK) return r;
  s.next_in = const_cast<Bytef*>(src);
  s.avail_in = static_cast<uInt>(n);
  s.next_out = dst;
  s.avail_out = static_cast<uInt>(*dlen);
  r = inflate(&s, Z_FINISH);
  size_t out = s.total_out;
  bool input_done = s.avail_in == 0;
  bool output_full = s.avail_out == 0;
  inflateEnd(&s);
  if (r == Z_STREAM_END) {
    *dlen = out;
    return Z_OK;
  }
  if (r == Z_NEED_DICT) return Z_DATA_ERROR;
  // zlib gives Z_BUF_ERROR both for cut-off input and for a full output. Input used up with room
  // to spare means it was cut off, so it counts as bad data; otherwise the caller may try again
  // with more room.
  if (r == Z_BUF_ERROR) return input_done && !output_full ? Z_DATA_ERROR : Z_BUF_ERROR;
  return r;
}

// ---- compressing ------------------------------------------------------------

void compress_bytes(Ref dst, const uint8_t* src_fixed, Ref src_slot, size_t n, int method, int header_mode,
                    int level, bool serialised) {
  // src_fixed: host bytes; otherwise the int8 pocket held in src_slot (read
  // after the allocation: blocks move).
  if (n > static_cast<size_t>(kMaxCount)) compress_fail(EN_LIMIT, 366, 20);
  // The worst case for data that do not compress, so that one call is enough and a lack of room is
  // an internal error. For 1000 bytes it is 1019 with LZ4, 1013 with zlib framing and 1037 with
  // gzip, whose 24 extra bytes cover its larger frame.
  uint64_t bound = method == 1 ? n + n / 255 + 16 : n + (n >> 12) + (n >> 14) + (n >> 25) + 13 + (method == 3 ? 24 : 0);
  size_t head = header_mode == 1 ? 8 : 0;
  if (bound + head > static_cast<uint64_t>(kMaxCount)) compress_fail(EN_LIMIT, 366, 21);
  LocalRoots keep(2);
  keep.set(0, int8_vector(bound + head));
  const uint8_t* src = src_fixed ? src_fixed : bytes_of(slot_pocket(src_slot));
  uint8_t* out = bytes_of(keep.get(0)) + head;
  size_t written = 0;
  if (method == 1) {
    int r = LZ4_compress_default(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(out), static_cast<int>(n),
                                 static_cast<int>(bound));
    if (r <= 0 && n) compress_fail(EN_INTERNAL, 371, 22);
    written = static_cast<size_t>(r > 0 ? r : 0);
    if (!n) written = static_cast<size_t>(r);
  } else {
    size_t d = bound;
    int r = deflate_framed(out, &d, src, n, level, method == 3);
    if (r == Z_MEM_ERROR) compress_fail(EN_WS_FULL, 370, 23);
    if (r != Z_OK) compress_fail(EN_INTERNAL, 371, 24);
    written = d;
  }
  // The length is that of the uncompressed bytes, high byte first, so the header does not depend
  // on the machine's byte order. 1000 int8 elements through LZ4 give 8 201 1 0 0 0 3 232.
  uint8_t header[8] = {8, kCheckByte, static_cast<uint8_t>(method), static_cast<uint8_t>(serialised ? 1 : 0),
                       static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                       static_cast<uint8_t>(n)};
  if (header_mode == 1) std::memcpy(bytes_of(keep.get(0)), header, 8);
  vector_shrink(keep.get(0), static_cast<uint32_t>(written + head));
  if (header_mode != 2) {
    slot_set(dst, keep.take(0));
    return;
  }
  keep.set(1, int8_vector(8));
  std::memcpy(bytes_of(keep.get(1)), header, 8);
  // Allocated after both items, and filled before anything else is allocated, so the pair never
  // stands half filled while blocks move.
  Ref pair = pocket_alloc(ET_NESTED, 1, 2);
  W(pocket_data(pair), 0) = keep.take(1);
  W(pocket_data(pair), 1) = keep.take(0);
  slot_set(dst, pair);
}

// ---- expanding --------------------------------------------------------------

// Expands n bytes at data (int8 pocket `holder`, offset `skip`) with the
// method into dst. length: known length or −1. with_header: errors are 368,
// else 369.
void expand_bytes(Ref dst, Ref holder_slot, size_t skip, size_t n, int method, int64_t length, bool with_header,
                  bool serialised) {
  int bad = with_header ? 368 : 369;
  if (method < 1 || method > 3) compress_fail(EN_DOMAIN, with_header ? 368 : 364, 30);
  if (length > kMaxCount) compress_fail(EN_LIMIT, 366, 31);
  if (length >= 0 && static_cast<uint64_t>(length) > expansion_bound(method, n)) compress_fail(EN_DOMAIN, bad, 32);
  LocalRoots keep(1);
  // Fetches the source address at each call, because the output allocated before it may have moved
  // the holder.
  auto run = [&](uint8_t* out, size_t cap, size_t* got) -> int {  // 0 ok, 1 too small, 2 bad data
    const uint8_t* src = bytes_of(slot_pocket(holder_slot)) + skip;
    if (method == 1) {
      if (!n) {
        *got = 0;
        return 2;
      }
      int r = LZ4_decompress_safe(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(out), static_cast<int>(n),
                                  static_cast<int>(cap));
      // LZ4 returns a negative number for corrupt data and for lack of room alike. Both are
      // reported as too small, so with an unknown length bad data are given up only once the
      // buffer reaches the limit.
      if (r < 0) return 1;
      *got = static_cast<size_t>(r);
      return 0;
    }
    size_t d = cap;
    int r = inflate_framed(out, &d, src, n, method == 3);
    if (r == Z_MEM_ERROR) compress_fail(EN_WS_FULL, 370, 33);
    if (r == Z_BUF_ERROR) return 1;
    if (r == Z_DATA_ERROR) return 2;
    if (r != Z_OK) compress_fail(EN_INTERNAL, 371, 34);
    *got = d;
    return 0;
  };
  size_t got = 0;
  if (length >= 0) {
    keep.set(0, int8_vector(static_cast<size_t>(length)));
    // One spare byte shows data that give more than the length.
    std::vector<uint8_t> spare;
    int r = run(bytes_of(keep.get(0)), static_cast<size_t>(length), &got);
    if (r != 0 || got != static_cast<size_t>(length)) {
      if (r == 0 || r == 1 || method == 1) compress_fail(EN_DOMAIN, bad, 35);
      compress_fail(EN_DOMAIN, bad, 36);
    }
  } else {
    // Starts from twice the input and doubles: 100 LZ4 bytes are tried with 200, 400 and so on up
    // to 25600, the first size past the bound of 25564, and then refused. Empty input starts at 1,
    // since doubling 0 would never grow.
    uint64_t cap = n ? 2ull * n : 1;
    for (;;) {
      if (cap > static_cast<uint64_t>(kMaxCount)) cap = kMaxCount;
      std::vector<uint8_t> buf(cap);
      int r = run(buf.data(), buf.size(), &got);
      if (r == 0) {
        keep.set(0, int8_vector(got));
        if (got) std::memcpy(bytes_of(keep.get(0)), buf.data(), got);
        break;
      }
      if (r == 2 && method != 1) compress_fail(EN_DOMAIN, bad, 37);
      if (cap >= static_cast<uint64_t>(kMaxCount) || cap >= expansion_bound(method, n)) compress_fail(EN_DOMAIN, bad, 38);
      cap = cap >= (1ull << 30) ? static_cast<uint64_t>(kMaxCount) : 2 * cap;
    }
  }
  if (!serialised) {
    slot_set(dst, keep.take(0));
    return;
  }
  size_t got_bytes = pocket_count(keep.get(0));
  if (got_bytes < 1) compress_fail(EN_DOMAIN, 354, 10);
  // The first byte is the architecture and the rest the stream. Both are copied out before the
  // expanded vector is dropped, and it is dropped before rebuild allocates, so the workspace need
  // not hold it and the array together.
  StreamCopy in(bytes_of(keep.get(0)) + 1, got_bytes - 1);
  uint8_t arch = bytes_of(keep.get(0))[0];
  keep.set(0, 0);
  rebuild(arch, in, dst, EN_DOMAIN, 368);
}

// Checks the shape for the header mode, then finds the holder, the offset and the parameters for
// expand_bytes. With a header the method and length arguments are not looked at: its bytes 2 and 4
// to 7 decide.
void zip_expand(Ref src, Ref dst, int method, int header_mode, int64_t length) {
  Ref v = slot_pocket(src);
  if (header_mode == 2) {
    if (!is_array_value(v) || pocket_kind(v) != KIND_NESTED) compress_fail(EN_DOMAIN, 368, 40);
    if (pocket_rank(v) != 1) compress_fail(EN_RANK, 368, 41);
    if (pocket_count(v) != 2) compress_fail(EN_LENGTH, 368, 42);
    for (int i = 0; i < 2; ++i) {
      Ref it = W(pocket_data(v), i);
      if (!is_array_value(it) || pocket_rank(it) != 1) compress_fail(EN_RANK, 368, 43);
      if (!is_int8_vector(it)) compress_fail(EN_DOMAIN, 368, 44);
    }
  } else if (!is_int8_vector(v)) {
    compress_fail(EN_DOMAIN, 368, 45);
  }
  if (header_mode == 0) {
    LocalRoots hold(1);
    hold.hold(0, v);
    expand_bytes(dst, hold.slot(0), 0, pocket_count(v), method, length, false, false);
    return;
  }
  Ref hv = header_mode == 2 ? W(pocket_data(v), 0) : v;
  if (pocket_count(hv) < 8) compress_fail(EN_DOMAIN, 368, 46);
  const uint8_t* h = bytes_of(hv);
  if (h[0] < 4 || h[1] != kCheckByte || h[3] > 1) compress_fail(EN_DOMAIN, 368, 47);
  if (h[0] != 8) compress_fail(EN_DOMAIN, 367, 48);
  int m = h[2];
  bool serialised = h[3] == 1;
  // Put together unsigned and then widened, so a high byte of 128 or more cannot turn the length
  // negative, which expand_bytes would take for unknown. Such a length is refused there as over
  // kMaxCount.
  int64_t len = static_cast<int64_t>(static_cast<uint32_t>(h[4]) << 24 | static_cast<uint32_t>(h[5]) << 16 |
                                     static_cast<uint32_t>(h[6]) << 8 | h[7]);
  Ref holder = header_mode == 2 ? W(pocket_data(v), 1) : v;
  size_t skip = header_mode == 2 ? 0 : 8;
  // Cannot wrap: in mode 1 holder is the vector just checked for 8 bytes, and in mode 2 nothing is
  // skipped.
  size_t n = pocket_count(holder) - skip;
  LocalRoots keep(1);
  keep.hold(0, holder);
  expand_bytes(dst, keep.slot(0), skip, n, m, len, true, serialised);
}

}  // namespace

void zip_run(Ref src, Ref dst, int method, int header_mode, int64_t arg) {
  if (method <= 0) {
    zip_expand(src, dst, method ? -method : 0, header_mode, method ? arg : -1);
    return;
  }
  if (method > 3) compress_fail(EN_DOMAIN, 364, 50);
  // An explicit level for LZ4 is refused and not ignored; the other two methods take 1 to 9, or
  // −1, which zlib reads as its default.
  if (method == 1 && arg >= 0) compress_fail(EN_DOMAIN, 365, 51);
  if (method != 1 && arg != -1 && (arg < 1 || arg > 9)) compress_fail(EN_DOMAIN, 372, 52);
  int level = method == 1 ? 0 : static_cast<int>(arg);
  Ref v = slot_pocket(src);
  if (is_int8_vector(v)) {
    LocalRoots keep(1);
    keep.hold(0, v);
    compress_bytes(dst, nullptr, keep.slot(0), pocket_count(v), method, header_mode, level, false);
    return;
  }
  // Bare compressed bytes have nowhere to note that they hold a serialised array, so other arrays
  // need a header mode.
  if (header_mode == 0) compress_fail(EN_DOMAIN, 367, 53);
  std::vector<uint8_t> bytes = serialise(src);
  compress_bytes(dst, bytes.data(), 0, bytes.size(), method, header_mode, level, true);
}

namespace {

struct ZipProtected {
  int en;
};
// Throwing carries the error straight out of zip_run to the catch below, and unwinding runs
// destructors on the way, such as StreamCopy's, which returns the kept buffer.
void protect_hook(int en) { throw ZipProtected{en}; }
int g_last_protected = 0;

}  // namespace

int zip_run_protected(Ref src, Ref dst, int method, int header_mode, int64_t arg) {
  ErrorHook saved = error_hook_get();
  set_error_hook(protect_hook);
  int en = 0;
  try {
    zip_run(src, dst, method, header_mode, arg);
  } catch (const ZipProtected& e) {
    en = e.en;
  }
  set_error_hook(saved);
  g_last_protected = en;
  return en;
}

// ---- the I-beams ------------------------------------------------------------

namespace {

// The left argument: method and optional second item.
struct LeftArg {
  int method;
  int64_t second = -1;
  bool has_second = false;
};

// Takes a scalar or a vector of one or two numbers, the method first and within lo to hi. The
// second is a level when compressing and an expected length when expanding, hence its range up to
// 2^32 − 1; zip_run narrows levels to 1 to 9.
LeftArg read_left(int lo, int hi, int msg_shape) {
  Ref a = slot_pocket(sys_slot(SLOT_LEFT));
  if (!is_array_value(a) || pocket_rank(a) > 1) compress_fail(EN_RANK, msg_shape, 60);
  uint32_t n = pocket_count(a);
  if (n < 1 || n > 2) compress_fail(EN_LENGTH, msg_shape, 61);
  double x;
  if (pocket_kind(a) != KIND_SIMPLE || !number_at(a, 0, x) || x != static_cast<double>(static_cast<int>(x)) || x < lo ||
      x > hi)
    compress_fail(EN_DOMAIN, 364, 62);
  LeftArg l{static_cast<int>(x)};
  if (n == 2) {
    if (l.method == 0) compress_fail(EN_LENGTH, msg_shape, 63);
    if (l.method == 1) compress_fail(EN_LENGTH, 365, 64);
    double y;
    if (!number_at(a, 1, y) || y < 0 || y != static_cast<double>(static_cast<int64_t>(y)) || y > 4294967295.0)
      compress_fail(EN_DOMAIN, 372, 65);
    l.second = static_cast<int64_t>(y);
    l.has_second = true;
  }
  return l;
}

// The right slot's array squeezed; a Boolean vector becomes one byte per
// element (bytes: otherwise DOMAIN ERROR msg).
void ready_bytes(Ref slot, bool booleans, int msg) {
  Ref v = slot_pocket(slot);
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE) compress_fail(EN_DOMAIN, msg, 70);
  pocket_squeeze(v);
  // Read again here and after int8_vector, since either step may move the array or put another in
  // the slot.
  v = slot_pocket(slot);
  if (pocket_etype(v) == ET_INT8) return;
  if (!booleans || pocket_etype(v) != ET_BOOLEAN) compress_fail(EN_DOMAIN, msg, 71);
  uint32_t n = pocket_count(v);
  Ref p = int8_vector(n);
  v = slot_pocket(slot);
  const uint8_t* bits = at<uint8_t>(pocket_data(v));
  uint8_t* out = bytes_of(p);
  // Booleans are packed with the first element in the highest bit: element 10 is bit 5 of byte 1.
  for (uint32_t i = 0; i < n; ++i) out[i] = (bits[i >> 3] >> (7 - (i & 7))) & 1;
  slot_set(slot, p);
}

// A positive method gives the pair (header, bytes), which method 0 expands again; a negative one
// takes bare bytes and an optional length. The right slot is readied first, because the expanding
// side accepts int8 vectors only.
void ibeam_compress(bool) {
  LeftArg l = read_left(-3, 3, 363);
  Ref right = sys_slot(SLOT_RIGHT);
  Ref result = sys_slot(SLOT_RESULT);
  if (l.method == 0) {
    Ref v = slot_pocket(right);
    if (!is_array_value(v) || pocket_rank(v) != 1) compress_fail(EN_RANK, 367, 80);
    if (pocket_count(v) != 2) compress_fail(EN_LENGTH, 367, 81);
    if (pocket_kind(v) != KIND_NESTED) compress_fail(EN_DOMAIN, 367, 82);
    // The items squeezed, the data item's Booleans made bytes, in a fresh pair.
    LocalRoots keep(1);
    keep.set(0, pocket_alloc(ET_NESTED, 1, 2));
    // The two item words are cleared at once, because ready_bytes can allocate while the pair is
    // still waiting for its items.
    std::memset(at<uint32_t>(pocket_data(keep.get(0))), 0, 8);
    LocalRoots item(1);
    for (int i = 0; i < 2; ++i) {
      Ref it = W(pocket_data(slot_pocket(right)), i);
      if (!is_array_value(it) || pocket_rank(it) != 1) compress_fail(EN_RANK, 367, 83);
      item.hold(0, it);
      ready_bytes(item.slot(0), i == 1, 367);
      W(pocket_data(keep.get(0)), i) = item.take(0);
    }
    slot_set(right, keep.take(0));
    zip_run(right, result, 0, 2, -1);
    return;
  }
  Ref v = slot_pocket(right);
  if (!is_array_value(v) || pocket_rank(v) != 1) compress_fail(EN_RANK, 367, 84);
  ready_bytes(right, true, 367);
  if (l.method > 0)
    zip_run(right, result, l.method, 2, l.has_second ? l.second : -1);
  else
    zip_run(right, result, l.method, 0, l.has_second ? l.second : -1);
}

// Squeezing lets a simple vector whose values fit in a byte become int8, so zip_run can compress
// it directly instead of serialising it.
void ready_any(Ref slot) {
  Ref v = slot_pocket(slot);
  if (is_int8_vector(v)) return;
  if (is_array_value(v) && pocket_kind(v) == KIND_SIMPLE) pocket_squeeze(v);
}

void ibeam_compress_array(bool) {
  LeftArg l = read_left(0, 3, 363);
  Ref right = sys_slot(SLOT_RIGHT);
  ready_any(right);
  if (l.method == 0)
    zip_run(right, sys_slot(SLOT_RESULT), 0, 1, -1);
  else
    zip_run(right, sys_slot(SLOT_RESULT), l.method, 1, l.has_second ? l.second : -1);
}

// 1 on the left serialises and 0 rebuilds. The bytes are the marker 223, the architecture byte and
// the words, so 3 words take 14 bytes.
void ibeam_serialise(bool) {
  Ref a = slot_pocket(sys_slot(SLOT_LEFT));
  if (!is_array_value(a) || pocket_rank(a) > 1) compress_fail(EN_RANK, 41, 90);
  if (pocket_count(a) != 1) compress_fail(EN_LENGTH, 41, 91);
  double x;
  if (pocket_kind(a) != KIND_SIMPLE || !number_at(a, 0, x) || (x != 0 && x != 1)) compress_fail(EN_DOMAIN, 41, 92);
  Ref right = sys_slot(SLOT_RIGHT);
  if (x == 1) {
    if (uint64_t n = partner_simple_words(slot_pocket(right))) {
      // A simple array goes straight into the result.
      Ref p = int8_vector(2 + 4 * n);
      uint8_t* b = bytes_of(p);
      b[0] = kSerialMarker;
      b[1] = ARCH_BYTE_SELF;
      partner_write_simple(slot_pocket(right), b + 2);
      slot_set(sys_slot(SLOT_RESULT), p);
      return;
    }
    std::vector<uint32_t> words;
    take_buffer(words, g_kept_out);
    partner_write(right, words, false);
    Ref p = int8_vector(2 + 4 * words.size());
    uint8_t* b = bytes_of(p);
    b[0] = kSerialMarker;
    b[1] = ARCH_BYTE_SELF;
    if (!words.empty()) std::memcpy(b + 2, words.data(), 4 * words.size());
    give_buffer(words, g_kept_out);
    slot_set(sys_slot(SLOT_RESULT), p);
    return;
  }
  ready_any(right);
  Ref v = slot_pocket(right);
  if (!is_array_value(v) || pocket_rank(v) != 1) compress_fail(EN_RANK, 354, 93);
  if (!is_int8_vector(v)) compress_fail(EN_DOMAIN, 354, 94);
  uint32_t n = pocket_count(v);
  if (n < 2 || bytes_of(v)[0] != kSerialMarker) compress_fail(EN_DOMAIN, 354, 95);
  // A simple array from this machine goes straight into the result.
  if (bytes_of(v)[1] == ARCH_BYTE_SELF && partner_read_simple(sys_slot(SLOT_RESULT), right, 2, n - 2)) return;
  StreamCopy in(bytes_of(v) + 2, n - 2);
  rebuild(bytes_of(v)[1], in, sys_slot(SLOT_RESULT), EN_INTERNAL, 354, false);
}

}  // namespace

[[gnu::cold]] void compress_install() {
  // All three are dyadic because their handlers read the left slot.
  ibeam_register(219, ibeam_compress, IBEAM_DYADIC);
  ibeam_register(220, ibeam_serialise, IBEAM_DYADIC);
  ibeam_register(2194, ibeam_compress_array, IBEAM_DYADIC);
}

}  // namespace tv
