// TCPSocket data transfer: values into bytes by the socket's style and
// encoding, the send queue and its pump, and bytes back into values.
//
// Style Char sends characters as bytes (encoding None) or UTF-8; Raw sends
// integers as bytes; Apl sends whole arrays, each one frame: 8 bytes (the
// payload length, then the architecture code in bits 0-10 of the second
// word, both big-endian) and the array's serialised form. A frame's length
// comes from the peer: one longer than the workspace is refused (TCPError
// "malloc", 12) before anything is allocated, and the payload grows only
// as its bytes arrive.
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "base/error.h"
#include "gui/events.h"
#include "gui/values.h"
#include "engine/quiet.h"
#include "net/tcp.h"
#include "text/serial.h"
#include "sysfn/avu.h"
#include "platform/eventloop.h"
#include "platform/netsock.h"
#include "text/utf.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/util.h"

namespace tv::net {

namespace {

constexpr uint8_t ARCH_CLASSIC = 0x90;

// One value shared by all sockets: halved when the system runs short of
// buffers.
size_t g_chunk = 2147483647;

// Buffers of sent elements kept for the next ones (up to 64 MB), so that a
// stream of large sends does not map fresh pages for each.
std::vector<std::vector<uint8_t>> g_spare;
size_t g_spare_bytes = 0;
constexpr size_t kSpareLimit = 64u << 20;

std::vector<uint8_t> take_buffer(size_t n) {
  for (size_t i = g_spare.size(); i-- > 0;)
    if (g_spare[i].capacity() >= n) {
      std::vector<uint8_t> b = std::move(g_spare[i]);
      g_spare.erase(g_spare.begin() + static_cast<std::ptrdiff_t>(i));
      g_spare_bytes -= b.capacity();
      return b;
    }
  return {};
}

void give_back(std::vector<uint8_t>&& b) {
  if (b.capacity() < 4096 || g_spare_bytes + b.capacity() > kSpareLimit) return;
  g_spare_bytes += b.capacity();
  b.clear();
  g_spare.push_back(std::move(b));
}

bool is_cont(uint8_t b) { return (b & 0xC0) == 0x80; }

int expected_length(uint8_t b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;  // a continuation byte, or a lead of more than four bytes
}

bool decode_all(const uint8_t* p, size_t n, std::u32string* out) {
  for (size_t i = 0; i < n;) {
    uint32_t cp = 0;
    int k = utf8_decode_char(&cp, p + i, n - i);
    if (k < 1 || k > 4) return false;
    out->push_back(static_cast<char32_t>(cp));
    i += static_cast<size_t>(k);
  }
  return true;
}

uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// ---- values into bytes

void char_bytes(Ref v, std::vector<uint8_t>& out, bool utf8) {
  if (is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && pocket_count(v) == 0 &&
      pocket_etype(v) != ET_BOOLEAN)
    return;
  if (!gui::is_chars(v)) TV_SIGNAL(EN_DOMAIN, 0, "tcp", 6430);
  if (!utf8 && pocket_etype(v) == ET_WCHAR8) {
    const uint8_t* p = pocket_data_as<uint8_t>(v);
    out = take_buffer(pocket_count(v));
    out.assign(p, p + pocket_count(v));
    return;
  }
  std::u32string t = pocket_chars(v);
  if (!utf8) {
    out.resize(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] > 255) TV_SIGNAL(EN_DOMAIN, 0, "tcp", 6431);
      out[i] = static_cast<uint8_t>(t[i]);
    }
    return;
  }
  out.reserve(t.size());
  for (char32_t c : t) {
    if (c > 0x1FFFFF) refuse(EN_DOMAIN, U"Illegal unicode character.");
    uint8_t b[6];
    int k = utf8_encode_char(c, b);
    out.insert(out.end(), b, b + k);
  }
}

void raw_bytes(Ref v, std::vector<uint8_t>& out) {
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "tcp", 6432);
  uint32_t n = pocket_count(v);
  if (n && !gui::is_num(v)) TV_SIGNAL(EN_DOMAIN, 0, "tcp", 6433);
  out.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    double d = 0;
    if (!gui::num_at(v, i, &d) || d != static_cast<double>(static_cast<int64_t>(d))) TV_SIGNAL(EN_DOMAIN, 0, "tcp", 6434);
    if (d < -128 || d > 255) refuse(EN_DOMAIN, U"Value cannot be represented in a byte.");
    out[i] = static_cast<uint8_t>(static_cast<int>(d) & 0xFF);
  }
}

// ---- the Classic form: character arrays as atomic-vector positions
//
// The serialised stream of an array is records in pre-order: a length word
// (0 for a null item), a type word (kind, rank, element type in 4 bits
// each), the shape, and a simple array's data. A peer of encoding Classic
// holds characters as one-byte ⎕AV positions; the streams are turned
// record by record through the current ⎕AVU.

bool is_char_type(uint32_t et) { return et == ET_CHAR8 || et == ET_WCHAR8 || et == ET_WCHAR16 || et == ET_WCHAR32; }

uint32_t stream_char(const uint32_t* data, uint32_t et, uint64_t i) {
  const auto* b = reinterpret_cast<const uint8_t*>(data);
  switch (et) {
    case ET_WCHAR16: return reinterpret_cast<const uint16_t*>(b)[i];
    case ET_WCHAR32: return reinterpret_cast<const uint32_t*>(b)[i];
    default: return b[i];
  }
}

// Rewrites the simple character records of the stream: to_classic, each
// character becomes its position (TRANSLATION ERROR for one with none);
// otherwise each char8 record's positions become their code points. A
// stream that is no records is left as it is, for the reader to refuse.
void classic_stream(std::vector<uint32_t>& w, bool to_classic) {
  std::vector<uint32_t> out;
  out.reserve(w.size());
  AvuPush avu;
  size_t i = 0;
  while (i < w.size()) {
    uint32_t len = w[i];
    if (len == 0) {
      out.push_back(0);
      ++i;
      continue;
    }
    if (i + 2 > w.size()) return;
    uint32_t t = w[i + 1], rank = tw_rank(t), et = tw_etype(t);
    if (len < 3 || t > 0xFFF || (tw_kind(t) != KIND_SIMPLE && tw_kind(t) != KIND_NESTED) || i + 2 + rank > w.size())
      return;
    uint64_t n = 1;
    for (uint32_t k = 0; k < rank; ++k) n *= w[i + 2 + k];
    if (tw_kind(t) != KIND_SIMPLE) {
      out.insert(out.end(), w.begin() + static_cast<std::ptrdiff_t>(i),
                 w.begin() + static_cast<std::ptrdiff_t>(i + 2 + rank));
      i += 2 + rank;
      continue;
    }
    size_t end = i + 2 + (len - 3);
    if (len - 3 < rank || end > w.size()) return;
    bool convert = to_classic ? is_char_type(et) : et == ET_CHAR8;
    if (!convert) {
      out.insert(out.end(), w.begin() + static_cast<std::ptrdiff_t>(i), w.begin() + static_cast<std::ptrdiff_t>(end));
      i = end;
      continue;
    }
    const uint32_t* data = w.data() + i + 2 + rank;
    uint64_t have = 4ull * (len - 3 - rank) / std::max<uint32_t>(1, kElementTypes[et].bytes);
    if (n > have) return;
    std::vector<uint32_t> codes(n);
    uint32_t widest = 0;
    for (uint64_t k = 0; k < n; ++k) {
      uint32_t c = stream_char(data, et, k);
      codes[k] = to_classic ? avu_index_of(avu.block(), c) : avu.block()->codes[c & 0xFF];
      widest = std::max(widest, codes[k]);
    }
    uint32_t net = to_classic ? ET_CHAR8 : widest < 256 ? ET_WCHAR8 : ET_WCHAR16;
    uint32_t nt = (t & ~0xF00u) | net << 8;
    uint32_t bytes = kElementTypes[net].bytes;
    uint64_t data_words = (n * bytes + 3) / 4;
    out.push_back(static_cast<uint32_t>(3 + rank + data_words));
    out.push_back(nt);
    out.insert(out.end(), w.begin() + static_cast<std::ptrdiff_t>(i + 2), w.begin() + static_cast<std::ptrdiff_t>(i + 2 + rank));
    size_t at = out.size();
    out.resize(at + data_words, 0);
    auto* d = reinterpret_cast<uint8_t*>(out.data() + at);
    for (uint64_t k = 0; k < n; ++k) {
      if (bytes == 1)
        d[k] = static_cast<uint8_t>(codes[k]);
      else
        reinterpret_cast<uint16_t*>(d)[k] = static_cast<uint16_t>(codes[k]);
    }
    i = end;
  }
  w.swap(out);
}

void apl_bytes(Ref value_slot, int encoding, std::vector<uint8_t>& out) {
  std::vector<uint32_t> words;
  partner_write(value_slot, words, true);
  if (encoding == EN_CLASSIC) classic_stream(words, true);
  size_t len = words.size() * 4;
  if (len > 0xFFFFFFFFu) TV_SIGNAL(EN_LIMIT, 0, "tcp", 6435);
  out.resize(8 + len);
  put_be32(out.data(), static_cast<uint32_t>(len));
  put_be32(out.data() + 4, encoding == EN_CLASSIC ? ARCH_CLASSIC : ARCH_BYTE_SELF);
  std::memcpy(out.data() + 8, words.data(), len);
}

// ---- bytes into values

Ref stored_error(int en) {
  Ref sp = special_alloc(5, SPECIAL_ERROR);
  W(sp, 4) = static_cast<uint32_t>(en);
  return sp;
}

Ref byte_chars(const uint8_t* p, size_t n) {
  Ref z = pocket_alloc(ET_WCHAR8, 1, static_cast<uint32_t>(n));
  if (n) std::memcpy(pocket_data_as<uint8_t>(z), p, n);
  return z;
}

Ref raw_value(const uint8_t* p, size_t n) {
  Ref z = pocket_alloc(ET_INT16, 1, static_cast<uint32_t>(n));
  int16_t* d = pocket_data_as<int16_t>(z);
  for (size_t i = 0; i < n; ++i) d[i] = p[i];
  pocket_squeeze(z);
  return z;
}

}  // namespace

Ref apl_message_value(const std::vector<uint8_t>& payload, uint32_t arch) {
  LocalRoots r(1);
  try {
    // Served in a round of ⎕DQ: what the peer sent must not fail the ⎕DQ.
    QuietErrors quiet;
    if (payload.size() % 4) TV_SIGNAL(EN_DOMAIN, 0, "tcp", 6440);
    uint8_t d[6] = {0};
    if (arch != ARCH_BYTE_SELF && arch != ARCH_CLASSIC) arch_decode(static_cast<uint8_t>(arch), d);
    if (d[5]) {
      size_t used = 0;
      partner_read_foreign(r.slot(0), payload.data(), payload.size(), &used, d[0] != 0, d[1] != 0, true);
    } else {
      std::vector<uint32_t> words(payload.size() / 4);
      if (!words.empty()) std::memcpy(words.data(), payload.data(), payload.size());
      if (arch == ARCH_CLASSIC) classic_stream(words, false);
      size_t pos = 0;
      partner_read(r.slot(0), words.data(), words.size(), &pos, true);
    }
    if (!slot_pocket(r.slot(0))) TV_SIGNAL(EN_DOMAIN, 0, "tcp", 6441);
    return r.take(0);
  } catch (const AplError& e) {
    status_line("Can't read or write the APL data.");
    return stored_error(e.en == EN_WS_FULL ? EN_WS_FULL : EN_DOMAIN);
  }
}

namespace {

std::u32string dotted32(uint32_t a) {
  std::string s = a ? netsock::dotted(a) : "";
  return std::u32string(s.begin(), s.end());
}

// TCPRecv with the value in the slot, the sender's address and port.
void raise_recv(uint32_t h, Ref value_slot) {
  Record* r = record_of(h);
  if (!r) return;
  uint32_t a = r->remote_addr;
  uint16_t port = r->remote_port;
  LocalRoots args(1);
  args.set(0, pocket_alloc(ET_NESTED, 1, 3));
  for (uint32_t i = 0; i < 3; ++i) W(pocket_data(args.get(0)), i) = 0;
  Ref v = slot_pocket(value_slot);
  pocket_ref(v);
  W(pocket_data(args.get(0)), 0) = v;
  Ref t = chars_pocket(dotted32(a));
  W(pocket_data(args.get(0)), 1) = t;
  Ref p = scalar_int(ntohs(port));
  W(pocket_data(args.get(0)), 2) = p;
  raise(h, EV_TCPRECV, args.slot(0));
}

// The value of a block of bytes by the style (Char and Raw).
Ref block_value(Record* r, const uint8_t* p, size_t n) {
  if (r->style == ST_RAW) return raw_value(p, n);
  if (r->encoding != EN_UTF8) return byte_chars(p, n);
  std::u32string t;
  if (!utf8_block(r->utf8_pending, &r->utf8_count, p, n, &t)) {
    r->utf8_count = 0;
    return stored_error(EN_TRANSLATION);
  }
  Ref z = chars_pocket(t);
  pocket_squeeze(z);
  return z;
}

// Bytes of a stream socket: TCPRecv for each piece.
void take_bytes(uint32_t h, const uint8_t* p, size_t n) {
  Record* r = record_of(h);
  if (r->style != ST_APL) {
    LocalRoots v(1);
    v.set(0, block_value(r, p, n));
    // Bytes that only begin a character wait for the rest: no empty TCPRecv.
    Ref x = v.get(0);
    if (n && is_pocket_ref(x) && pocket_kind(x) == KIND_SIMPLE && pocket_count(x) == 0) return;
    raise_recv(h, v.slot(0));
    return;
  }
  while (n) {
    r = record_of(h);
    if (!r) return;
    bool complete = false, too_long = false;
    size_t used = apl_frame_take(r->apl, p, n, g_maxws, &complete, &too_long);
    if (too_long) {
      r->apl = AplFrameReader{};
      report_error(h, 12, "malloc");
      return;
    }
    p += used;
    n -= used;
    if (complete) {
      std::vector<uint8_t> payload;
      payload.swap(r->apl.payload);
      uint32_t arch = r->apl.arch;
      r->apl = AplFrameReader{};
      LocalRoots v(1);
      v.set(0, apl_message_value(payload, arch));
      raise_recv(h, v.slot(0));
    }
  }
}

}  // namespace

bool utf8_block(uint8_t pending[4], int* npending, const uint8_t* p, size_t n, std::u32string* out) {
  size_t i = 0;
  if (*npending) {
    int k = *npending;
    while (k < 4 && i < n && is_cont(p[i])) pending[k++] = p[i++];
    int want = expected_length(pending[0]);
    uint32_t cp = 0;
    if (k < want && i == n) {
      // Still cut off: the whole block went into the sequence.
      *npending = k;
      return true;
    }
    *npending = 0;
    int got = utf8_decode_char(&cp, pending, static_cast<size_t>(k));
    std::memset(pending, 0, 4);
    if (want == 0 || got != k || k != want) return false;
    out->push_back(static_cast<char32_t>(cp));
  }
  if (i == n) return true;
  // The last sequence of the block: complete, or kept for the next block.
  size_t j = n - 1;
  int back = 0;
  while (j > i && back < 3 && is_cont(p[j])) --j, ++back;
  int want = expected_length(p[j]);
  if (want == 0) return false;
  size_t have = n - j;
  if (have > static_cast<size_t>(want)) return false;
  size_t end = n;
  if (have < static_cast<size_t>(want)) {
    std::memcpy(pending, p + j, have);
    *npending = static_cast<int>(have);
    end = j;
  }
  return decode_all(p + i, end - i, out);
}

size_t apl_frame_take(AplFrameReader& r, const uint8_t* p, size_t n, uint64_t limit, bool* complete, bool* too_long) {
  *complete = *too_long = false;
  size_t used = 0;
  if (!r.in_payload) {
    size_t k = std::min(n, 8 - r.header_got);
    std::memcpy(r.header + r.header_got, p, k);
    r.header_got += k;
    used += k;
    if (r.header_got < 8) return used;
    uint32_t len = be32(r.header), w1 = be32(r.header + 4);
    r.arch = w1 & 0x7FF;
    if ((w1 >> 11) != 0 || len > limit) {
      *too_long = true;
      return used;
    }
    r.expected = len;
    r.payload.clear();
    r.in_payload = true;
    r.header_got = 0;
  }
  size_t k = static_cast<size_t>(std::min<uint64_t>(n - used, r.expected - r.payload.size()));
  r.payload.insert(r.payload.end(), p + used, p + used + k);
  used += k;
  if (r.payload.size() == r.expected) {
    r.in_payload = false;
    *complete = true;
  }
  return used;
}

void queue_value(uint32_t h, Ref value_slot) {
  Record* r = record_of(h);
  if (!r) return;
  int style = r->style, encoding = r->encoding;
  SendElement e;
  special_force_value(value_slot);
  Ref v = slot_pocket(value_slot);
  switch (style) {
    case ST_CHAR:
      if (encoding != EN_NONE && encoding != EN_UTF8) TV_SIGNAL(EN_NONCE, 0, "tcp", 6436);
      char_bytes(v, e.bytes, encoding == EN_UTF8);
      break;
    case ST_RAW: raw_bytes(v, e.bytes); break;
    case ST_APL: apl_bytes(value_slot, encoding, e.bytes); break;
    default: refuse(EN_NONCE, U"Illegal socket style.");
  }
  r = record_of(h);
  if (!r) return;
  e.addr = r->remote_addr;
  e.port = r->remote_port;
  r->queue.push_back(std::move(e));
}

void send_bytes(uint32_t h, std::vector<uint8_t> bytes) {
  Record* r = record_of(h);
  if (!r) return;
  if (r->style != ST_RAW) refuse(EN_NONCE, U"Illegal socket style.");
  SendElement e;
  e.bytes = std::move(bytes);
  e.addr = r->remote_addr;
  e.port = r->remote_port;
  r->queue.push_back(std::move(e));
  pump(h);
}

void pump(uint32_t h) {
  Record* r = record_of(h);
  if (!r || r->sock < 0) return;
  bool udp = r->socket_type == 1;
  if (!udp && r->current != S_CONNECTED && r->current != S_PARTNERCLOSED) return;
  while (!r->queue.empty()) {
    SendElement& e = r->queue.front();
    size_t left = e.bytes.size() - e.sent;
    size_t k = udp ? left : std::min(left, g_chunk);
    long n = netsock::send_to(r->sock, e.bytes.data() + e.sent, k, e.addr, e.port, udp);
    if (n == -EAGAIN || n == -EWOULDBLOCK) {
      renotify(h);
      return;
    }
    if (n == -ENOBUFS) {
      g_chunk /= 2;
      if (g_chunk >= 1023) continue;
      g_chunk = 2147483647;
    }
    if (n < 0) {
      report_error(h, static_cast<int>(-n), "sendto");
      return;
    }
    e.sent += static_cast<size_t>(n);
    if (e.sent >= e.bytes.size()) {
      give_back(std::move(e.bytes));
      r->queue.pop_front();
      // TCPReady comes before what the drained queue lets happen (a close).
      if (r->queue.empty()) raise(h, EV_TCPREADY, 0);
      drive(h);
      r = record_of(h);
      if (!r || r->sock < 0) return;
    }
  }
  renotify(h);
}

namespace {

// The sockets whose reading waits for room in the workspace.
std::vector<uint32_t> g_paused;
// The most a stream socket's TCPRecv carries: a sixteenth of the
// workspace, at most a megabyte (a value of style Raw takes twice its bytes).
long read_piece() { return static_cast<long>(std::min<uint64_t>(1u << 20, g_maxws / 16)); }

void pause_reading(uint32_t h, bool full);

// n bytes went to TCPRecv events: true when reading waits now, the events
// not yet handled holding an eighth of the workspace.
bool queued_enough(uint32_t h, size_t n) {
  Record* r = record_of(h);
  if (!r) return true;
  r->queued_bytes += n;
  if (r->queued_bytes < g_maxws / 8) return false;
  pause_reading(h, false);
  return true;
}

// The other styles and encodings: the bytes into a buffer, read until a
// read comes back short (the watcher, level-triggered, reports what comes
// after): no count asked for first, no read that only finds the socket
// empty. The bytes are kept in the record until they are taken: those a
// full workspace had no room for are given again when reading goes on.
// (A buffer of each call's own: the callbacks of its bytes may read the
// socket again.)
void read_stream(uint32_t h) {
  const size_t block = std::min<size_t>(64 * 1024, static_cast<size_t>(read_piece()));
  std::vector<uint8_t> buf;
  for (int round = 0; round < 64; ++round) {
    Record* r = record_of(h);
    if (!r || r->sock < 0) return;
    buf.resize(block);
    long k = netsock::recv_from(r->sock, buf.data(), block, nullptr, nullptr);
    if (k == -EAGAIN || k == -EWOULDBLOCK || k == 0) return;
    if (k < 0) {
      report_error(h, static_cast<int>(-k), "recvfrom()");
      return;
    }
    buf.resize(static_cast<size_t>(k));
    r->unread.swap(buf);
    take_bytes(h, r->unread.data(), r->unread.size());
    if ((r = record_of(h))) r->unread.clear();
    drive(h);
    if (queued_enough(h, static_cast<size_t>(k))) return;
    if (static_cast<size_t>(k) < block) return;
  }
}

void read_rounds(uint32_t h) {
  std::vector<uint8_t> buf;
  for (int round = 0; round < 64; ++round) {
    Record* r = record_of(h);
    if (!r || r->sock < 0) return;
    int fd = r->sock;
    if (r->socket_type == 1) {
      buf.resize(65536);
      uint32_t a = 0;
      uint16_t p = 0;
      long k = netsock::recv_from(fd, buf.data(), buf.size(), &a, &p);
      if (k == -EAGAIN || k == -EWOULDBLOCK) return;
      if (k < 0) {
        report_error(h, static_cast<int>(-k), "recvfrom()");
        return;
      }
      r->remote_addr = a;
      r->remote_port = p;
      take_bytes(h, buf.data(), static_cast<size_t>(k));
      continue;
    }
    if (r->style != ST_CHAR || r->encoding != EN_NONE) {
      read_stream(h);
      return;
    }
    long waiting = netsock::bytes_waiting(fd);
    if (waiting <= 0) waiting = waiting < 0 ? 4096 : 0;
    if (waiting == 0) return;
    // Style Char without an encoding, a piece at a time (a peer's burst as
    // one value could not fit a small workspace however often reading went
    // on), straight into the value's own pocket: no byte copied twice.
    waiting = std::min<long>(waiting, read_piece());
    LocalRoots v(1);
    v.set(0, pocket_alloc(ET_WCHAR8, 1, static_cast<uint32_t>(waiting)));
    long k = netsock::recv_from(fd, pocket_data_as<uint8_t>(v.get(0)), static_cast<size_t>(waiting), nullptr, nullptr);
    if (k == -EAGAIN || k == -EWOULDBLOCK || k == 0) return;
    if (k < 0) {
      report_error(h, static_cast<int>(-k), "recvfrom()");
      return;
    }
    if (k < waiting) v.set(0, byte_chars(pocket_data_as<uint8_t>(v.get(0)), static_cast<size_t>(k)));
    raise_recv(h, v.slot(0));
    drive(h);
    if (queued_enough(h, static_cast<size_t>(k))) return;
  }
}

// No reading until the TCPRecv events queued are handled; where the
// workspace is full, first a TCPRecv with WS FULL as its data (when there is
// room even for that).
void pause_reading(uint32_t h, bool full) {
  Record* r = record_of(h);
  if (!r) return;
  r->read_paused = true;
  if (std::find(g_paused.begin(), g_paused.end(), h) == g_paused.end()) g_paused.push_back(h);
  if (!renotify(h) || !full) return;
  try {
    QuietErrors quiet;
    raise_error_data(h, EN_WS_FULL);
  } catch (const AplError&) {
  }
}

}  // namespace

void read_ready(uint32_t h) {
  if (Record* r = record_of(h); !r || r->read_paused) return;
  try {
    // Nothing here runs APL: a WS FULL is answered here, not reported.
    QuietErrors quiet;
    read_rounds(h);
  } catch (const AplError& e) {
    if (e.en != EN_WS_FULL) throw;
    pause_reading(h, true);
  }
}

void resume_reading() {
  std::vector<uint32_t> paused;
  paused.swap(g_paused);
  for (uint32_t h : paused) {
    Record* r = record_of(h);
    if (!r || r->sock < 0) continue;
    if (gui::queue_holds(h, EV_TCPRECV)) {
      g_paused.push_back(h);
      continue;
    }
    r->read_paused = false;
    r->queued_bytes = 0;
    try {
      QuietErrors quiet;
      if (!r->unread.empty()) {
        take_bytes(h, r->unread.data(), r->unread.size());
        if ((r = record_of(h))) r->unread.clear();
      }
    } catch (const AplError& e) {
      if (e.en != EN_WS_FULL) throw;
      pause_reading(h, true);
      continue;
    }
    renotify(h);
  }
}

void raise_error_data(uint32_t h, int en) {
  LocalRoots v(1);
  v.set(0, stored_error(en));
  raise_recv(h, v.slot(0));
}

bool utf8_left_over(uint32_t h) {
  Record* r = record_of(h);
  return r && r->utf8_count;
}

}  // namespace tv::net
