#include "files/cfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/error.h"
#include "base/config.h"
#include "kernels/fletcher.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "platform/mapguard.h"
#include "text/serial.h"
#include "scalar/scalar.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/roots.h"
#include "ws/util.h"
#include "platform/utf16.h"

namespace tv::cfile {

int g_default_format = 14;
bool g_verify_checksums = true;

namespace {

// Tie table: slots scanned in slot order, each made when a tie first needs
// it and kept (ties_in_use hands out stable pointers). A session that ties
// no file never builds the 512 records.
std::unique_ptr<Tie> g_ties[MAX_TIES];
std::vector<Tie*> g_in_use;
Tie* g_current = nullptr;
ErrorHook g_prev_hook = nullptr;
int g_holds = 0;

constexpr uint32_t JOURNAL_MARKER = 0xA0A0A0A0u;
constexpr uint32_t JOURNAL_OTHER = 0xAAAAAAAAu;
constexpr uint32_t JOURNAL_END = 0xBBBBBBBBu;
constexpr uint64_t ALL_ONES = ~uint64_t{0};

void rebuild_in_use() {
  g_in_use.clear();
  for (const std::unique_ptr<Tie>& t : g_ties)
    if (t && t->number != 0) g_in_use.push_back(t.get());
}

uint64_t rd64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
uint32_t rd32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void wr64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
void wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The tie's error hook: an error inside an operation abandons it.
void op_error_hook(int en) {
  if (g_current) abort_op(*g_current);
  ErrorHook prev = g_prev_hook;
  g_prev_hook = nullptr;
  if (prev) prev(en);
}

[[noreturn]] void damaged(int msgno, int line) { fail(FE_DAMAGED, msgno, line); }

// A 32-bit file cannot grow past 4 GB: FILE FULL, or LIMIT ERROR for the
// file of an external variable.
[[noreturn]] void span_full(const Tie& t, int msgno, int line) {
  if (t.number < 0) fail(EN_LIMIT, 0, line);
  fail(FE_FULL, msgno, line);
}

// The file error of a failing write.
[[noreturn]] void write_failed(int msgno, int line) {
  int e = errno;
  int en = (e == EBADF || e == EACCES || e == EPERM) ? FE_ACCESS : e == EFBIG ? FE_FULL : FE_NO_SPACE;
  fail(en, msgno, line, e);
}

// A flush once the blocks are in place: the file and the tie agree on the
// new state, so the operation completes and reports the failure at its end.
void flush_after(Tie& t) {
  if (platform::fd_flush_data(t.fd) != 0 && !t.flush_error) t.flush_error = errno ? errno : EIO;
}

// The least window a view maps (it grows to twice the file's size).
constexpr uint64_t kViewLeast = 64u << 20;

// Views the system would not give back (each keeps its file open, with the
// locks its ties held): given back at the next tie.
std::vector<std::pair<void*, uint64_t>> g_views_left;

void views_left_end() {
  std::erase_if(g_views_left, [](const auto& v) { return platform::fd_view_end(v.first, v.second); });
}

void view_close(Tie& t) {
  if (t.view) platform::mapguard_remove(t.view);
  if (!platform::fd_view_end(t.view, t.view_len)) g_views_left.emplace_back(t.view, t.view_len);
  t.view = nullptr;
  t.view_len = 0;
}

// Maps a window that holds the file's bytes with room to grow.
bool view_grow(Tie& t) {
  if (t.view_refused || t.fd < 0) return false;
  const uint64_t want = (std::max<uint64_t>(kViewLeast, 2 * static_cast<uint64_t>(t.file_size)) + kViewLeast - 1) &
                        ~(kViewLeast - 1);
  view_close(t);
  void* v = platform::fd_view(t.fd, want);
  // Something that ignores the tie may cut the file short under the view
  // (a native tie of it, another process): the view is a guarded range, so
  // touching the pages past the new end gives FILE DAMAGED (view_check),
  // not the end of the session.
  platform::mapguard_install(nullptr);
  if (v && !platform::mapguard_add(v, want, true)) {
    platform::fd_view_end(v, want);
    v = nullptr;
  }
  if (!v) {
    t.view_refused = true;
    return false;
  }
  t.view = static_cast<uint8_t*>(v);
  t.view_len = want;
  return true;
}

// Whether the tie's view holds the n bytes at off (bytes the file holds).
bool view_holds(Tie& t, uint64_t n, uint64_t off) {
  if (!t.view || t.file_size < 0 || off + n > static_cast<uint64_t>(t.file_size) || off + n < off) return false;
  return off + n <= t.view_len || view_grow(t);
}

// After the view was touched: a fault on it means the file was cut short.
// What was read there is zeros and what was stored is lost, so the view
// goes, the tie asks the file's size again and the operation fails as a
// read of a short file does, acknowledging nothing.
void view_check(Tie& t) {
  if (!platform::mapguard_take_range(t.view)) return;
  view_close(t);
  t.file_size = platform::fd_size64(t.fd);
  damaged(210, __LINE__);  // Unable to read expected data
}

// Writes through the tie's view when it holds the bytes, else with one
// positioned write.
void put_bytes(Tie& t, const void* p, uint64_t n, uint64_t off, int msgno);

}  // namespace

// A flush to disk before the blocks go in place: a failure abandons the
// operation (the journal may not last, so nothing is written over the
// file's blocks).
void flush_before(Tie& t, int msgno, int line) {
  if (platform::fd_flush_data(t.fd) != 0) write_failed(msgno, line);
}

void pwrite_all(Tie& t, const void* p, uint64_t n, uint64_t off, int msgno) {
  if (platform::fd_pwrite64(t.fd, p, n, static_cast<int64_t>(off)) != static_cast<int64_t>(n))
    write_failed(msgno, __LINE__);
  if (static_cast<int64_t>(off + n) > t.file_size) t.file_size = static_cast<int64_t>(off + n);
}

namespace {

void put_bytes(Tie& t, const void* p, uint64_t n, uint64_t off, int msgno) {
  if (view_holds(t, n, off)) {
    std::memcpy(t.view + off, p, n);
    view_check(t);
  } else {
    pwrite_all(t, p, n, off, msgno);
  }
}

}  // namespace

void pread_all(Tie& t, void* p, uint64_t n, uint64_t off) {
  if (!t.pending.empty() && off < t.pending_at + t.node_size && t.pending_at < off + n) pending_flush(t);
  if (view_holds(t, n, off)) {
    std::memcpy(p, t.view + off, n);
    view_check(t);
    return;
  }
  if (platform::fd_pread64(t.fd, p, n, static_cast<int64_t>(off)) != static_cast<int64_t>(n))
    damaged(210, __LINE__);  // Unable to read expected data
}

uint32_t header_length(const Tie& t) {
  uint64_t l = t.h64(H_HEADER_LENGTH);
  return l && l <= t.header_size ? static_cast<uint32_t>(l) : t.header_size;
}

// An offset read from the file: 4-aligned and inside the data area, with
// room for need bytes.
namespace {

bool size_refreshed(const Tie& t) {
  if (!t.size_stale) return false;
  t.size_stale = false;
  t.file_size = platform::fd_size64(t.fd);
  return true;
}

}  // namespace

bool fits(const Tie& t, uint64_t off, uint64_t n) {
  auto in = [&] {
    const uint64_t size = t.file_size < 0 ? 0 : static_cast<uint64_t>(t.file_size);
    return off <= size && n <= size - off;
  };
  return in() || (size_refreshed(t) && in());
}

bool offset_ok(const Tie& t, uint64_t off, uint64_t need) {
  return off % 4 == 0 && off >= t.header_size && fits(t, off, need < 1 ? 1 : need);
}

// A free node named by the file, or made by this operation.
bool node_offset_ok(const Tie& t, uint64_t off) { return offset_ok(t, off, t.node_size) || t.cache.count(off); }

// ---- header ---------------------------------------------------------------

namespace {

// The geometry of a format code; false when the code has no layout.
bool geometry(Tie& t, int code) {
  Props p;
  if (code == XVAR_CODE || code == XVAR_CODE_ALT) p = Props{0, 0, 0, 0};
  else if (!format_decode(code, &p)) return false;
  t.C = p.C;
  t.J = p.J;
  t.wide = p.S;
  t.extended = p.C || p.J || (p.S && (t.header[H_FLAGS5] & 1));
  if (p.S) {
    t.header_size = t.extended ? EXTENDED_HEADER : BASIC_HEADER;
    t.node_size = NODE_SIZE;
    t.block_size = BLOCK_SIZE;
    t.rec_header = RECORD_HEADER;
    t.trailer_size = TRAILER_SIZE;
    t.lock_at = H_LOCKS;
  } else {
    t.header_size = t.extended ? SMALL_EXTENDED_HEADER : SMALL_BASIC_HEADER;
    t.node_size = 24;
    t.block_size = 64;
    t.rec_header = 12;
    t.trailer_size = 44;
    t.lock_at = 44;
  }
  return true;
}

// The 32-bit header: where each field of the 64-bit one lies (bytes 4 to 7
// are the index depth, handled apart), and the width of the field there.
struct SmallField {
  uint16_t at32, at64;
};
constexpr SmallField kSmallFields[] = {
    {8, H_INDEX_BASE}, {12, H_FIRST},         {16, H_NEXT},      {20, H_INDEX_ROOT}, {24, H_ACCESS_MATRIX},
    {28, H_ACCESS_SERIAL}, {32, H_FREE_ADDR}, {36, H_FREE_SIZE}, {40, H_SIZE_LIMIT}, {48, H_OWNER}};
// From byte 52 on, every 32-bit word k stands for the 64-bit field at 72 + 8k.
constexpr bool field_is_32(uint32_t at64) {
  return at64 == H_INDEX_BASE || at64 == H_FIRST || at64 == H_NEXT || at64 == H_ACCESS_SERIAL || at64 == H_OWNER ||
         at64 == H_JOURNAL_WORD || at64 == H_FILE_FLAGS;
}

// Widens a 32-bit header image of n bytes into the tie's header.
void header_widen(Tie& t, const uint8_t* h, uint32_t n) {
  uint8_t* w = t.header;
  std::memset(w, 0, EXTENDED_HEADER);
  std::memcpy(w, h, 4);
  for (const SmallField& f : kSmallFields) {
    if (f.at32 + 4u > n) continue;
    if (field_is_32(f.at64)) wr32(w + f.at64, rd32(h + f.at32));
    else wr64(w + f.at64, rd32(h + f.at32));
  }
  for (uint32_t k = 0; 52 + 4 * k + 4 <= n && 72 + 8 * k < EXTENDED_HEADER; ++k) {
    uint32_t at64 = 72 + 8 * k;
    if (field_is_32(at64)) wr32(w + at64, rd32(h + 52 + 4 * k));
    else wr64(w + at64, rd32(h + 52 + 4 * k));
  }
  // The size limit is not honoured in 32-bit files.
  wr64(w + H_SIZE_LIMIT, 0);
}

// The 32-bit image of the tie's header (144 bytes).
void header_narrow(const Tie& t, uint8_t* h) {
  const uint8_t* w = t.header;
  std::memset(h, 0, SMALL_EXTENDED_HEADER);
  std::memcpy(h, w, 4);
  wr32(h + 4, w[H_DEPTH]);
  for (const SmallField& f : kSmallFields) wr32(h + f.at32, static_cast<uint32_t>(rd64(w + f.at64)));
  wr32(h + 40, 0);
  for (uint32_t k = 0; 52 + 4 * k + 4 <= SMALL_EXTENDED_HEADER && 72 + 8 * k < EXTENDED_HEADER; ++k)
    wr32(h + 52 + 4 * k, static_cast<uint32_t>(rd64(w + 72 + 8 * k)));
  // Words whose 64-bit field is 32 bits wide read only that field.
  wr32(h + 64, rd32(w + H_JOURNAL_WORD));
  wr32(h + 116, rd32(w + H_FILE_FLAGS));
}

// The numbers of a header of the other byte order: the journal word and the
// reserved fields stay as they lie. The owner word holds its architecture
// code in the top 4 bits there, and is rotated into this machine's
// arrangement (to_memory) or back.
constexpr uint16_t kHeader32[] = {H_INDEX_BASE, H_FIRST, H_NEXT, H_ACCESS_SERIAL, H_OWNER, H_FILE_FLAGS};
constexpr uint16_t kHeader64[] = {H_INDEX_ROOT, H_ACCESS_MATRIX, H_FREE_ADDR,  H_FREE_SIZE,       H_SIZE_LIMIT,
                                  H_JOURNAL_OFFSET, H_FREE_BASE, H_HEADER_LENGTH, H_WRITE_SEQ, H_CREATOR,
                                  H_CREATED_S,  H_CREATED_F,     H_TRANSACTION_TYPE, H_UPDATER, H_UPDATED_S,
                                  H_UPDATED_F,  H_ALT_HEADER,    H_TRANSACTION_ID};
// The words of a 32-bit header image (bytes 4 to 7 the depth).
constexpr uint16_t kSmall32[] = {4,  8,  12, 16, 20, 24, 28, 32, 36, 40,  48,  52, 56,
                                 60, 68, 72, 76, 80, 88, 96, 100, 104, 108, 112, 116};
constexpr uint32_t kSmallOwner = 48;

void owner_turn(uint8_t* h, uint32_t at, bool to_memory) {
  const uint32_t v = rd32(h + at);
  wr32(h + at, to_memory ? (v << 4 | v >> 28) : (v >> 4 | v << 28));
}

void small_swap(uint8_t* h, bool to_memory) {
  if (!to_memory) owner_turn(h, kSmallOwner, false);
  for (uint16_t at : kSmall32) wr32(h + at, __builtin_bswap32(rd32(h + at)));
  if (to_memory) owner_turn(h, kSmallOwner, true);
}

}  // namespace

void header_swap(uint8_t* h, bool to_memory) {
  if (!to_memory) owner_turn(h, H_OWNER, false);
  for (uint16_t at : kHeader32) wr32(h + at, __builtin_bswap32(rd32(h + at)));
  for (uint16_t at : kHeader64) wr64(h + at, __builtin_bswap64(rd64(h + at)));
  if (to_memory) owner_turn(h, H_OWNER, true);
}

void layout(Tie& t) {
  int code = t.header[H_FORMAT];
  if (code == NASCENT_CODE) fail(FE_NAME, 276, __LINE__);
  if (!geometry(t, code)) fail(FE_NAME, 198, __LINE__);
}

namespace {

// Reads a 32-bit header (its byte order found from bytes 4 to 7).
void header_read_small(Tie& t, uint8_t* h, int64_t got) {
  if (t.file_size < t.header_size || got < 44) fail(FE_NAME, 199, __LINE__);
  if (got < static_cast<int64_t>(t.header_size)) fail(FE_DAMAGED, 209, __LINE__);
  std::memcpy(t.lock_bytes, h + 44, 4);
  std::memset(h + 44, 0, 4);
  bool other;
  if (h[4]) other = false;
  else if (h[7]) other = true;
  else if (rd32(h + 8) == 1) other = false;
  else if (rd32(h + 8) == 0x01000000u) other = true;
  else damaged(201, __LINE__);  // Incompatible file architecture
  if (h[5] || h[6]) damaged(201, __LINE__);
  if (other) small_swap(h, true);
  const uint32_t depth = rd32(h + 4);
  t.swapped = other;
  // Never written: read-only because of the file architecture.
  if (other) t.read_only = t.arch_read_only = true;
  uint32_t stored = rd32(h + 60);
  uint32_t n = t.header_size;
  if (t.extended && stored && stored < n) n = stored < 64 ? 64 : stored;
  header_widen(t, h, n);
  t.header[H_DEPTH] = static_cast<uint8_t>(depth > 255 ? 255 : depth);
  // The writer's architecture is the owner word's: its order, Unicode off.
  t.header[H_ARCH] = static_cast<uint8_t>(ARCH_BYTE & ~(other ? 0xA4u : 0x24u));
  if (depth > MAX_DEPTH) damaged(204, __LINE__);
}

// A frozen tie of a file that holds a running transaction's data reads the
// file as it was when the transaction began: the snapshot's index and access
// matrix stand in for the current ones. The tie never writes, and the
// writers keep every block the snapshot reaches until the transaction ends.
void snapshot_view(Tie& t) {
  Props p;
  if (!t.frozen || !format_decode(t.header[H_FORMAT], &p) || !p.B || !t.h64(H_TRANSACTION_ID) ||
      !t.h64(H_ALT_HEADER))
    return;
  Snapshot s;
  if (!snapshot_of(t, &s)) damaged(209, __LINE__);  // Unable to read file header
  t.set64(H_INDEX_ROOT, s.root);
  t.set64(H_ACCESS_MATRIX, s.am);
  t.header[H_DEPTH] = static_cast<uint8_t>(s.depth);
  t.set32(H_FIRST, s.first);
  t.set32(H_NEXT, s.next);
  t.set32(H_INDEX_BASE, s.base);
}

}  // namespace

// Reads the header and checks it. One read takes the largest header; the
// bytes past this file's own are not used. Unless sized, the size the tie
// last knew stands until an offset seems to lie past it.
void header_read(Tie& t, bool sized) {
  uint8_t h[EXTENDED_HEADER] = {};
  int64_t got = platform::fd_pread64(t.fd, h, EXTENDED_HEADER, 0);
  if (got < 24) fail(FE_NAME, 209, __LINE__);
  if (h[H_CHECK] != 0xAA) fail(FE_NAME, 198, __LINE__);
  std::memcpy(t.header, h, H_LOCKS);
  layout(t);
  t.size_stale = !sized;
  if (sized) t.file_size = platform::fd_size64(t.fd);
  if (!t.wide) {
    header_read_small(t, h, got);
    if (t.h64(H_FREE_ADDR) == 0) fail(FE_NAME, 200, __LINE__);
    uint32_t ow = t.h32(H_OWNER) >> 4;
    t.owner = ow == 0x0FFFFFFF ? 0 : ow;
    return;
  }
  if (t.file_size < t.header_size || got < H_LOCKS) fail(FE_NAME, 199, __LINE__);
  if (got < static_cast<int64_t>(t.header_size)) fail(FE_DAMAGED, 209, __LINE__);
  std::memcpy(t.lock_bytes, h + H_LOCKS, 4);
  std::memset(h + H_LOCKS, 0, 4);
  std::memset(h + t.header_size, 0, EXTENDED_HEADER - t.header_size);
  t.swapped = !(h[H_ARCH] & 0x80);
  if (t.swapped) header_swap(h, true);
  std::memcpy(t.header, h, t.header_size);
  uint64_t hl = t.h64(H_HEADER_LENGTH);
  if (t.extended && hl && hl < t.header_size) std::memset(t.header + hl, 0, t.header_size - hl);
  if (t.h64(H_FREE_ADDR) == 0) fail(FE_NAME, 200, __LINE__);
  if (t.header[H_DEPTH] > MAX_DEPTH) damaged(204, __LINE__);
  uint32_t ow = t.h32(H_OWNER) >> 4;
  t.owner = ow == 0x0FFFFFFF ? 0 : ow;
  snapshot_view(t);
}

// The header as the file stores it, up to header_length; the lock bytes
// hold what the file held when it was tied, so writing the header leaves
// them as they were.
void header_image(const Tie& t, uint8_t* h) {
  if (t.wide) {
    std::memcpy(h, t.header, EXTENDED_HEADER);
    if (t.swapped) header_swap(h, false);
  } else {
    header_narrow(t, h);
    if (t.swapped) small_swap(h, false);
  }
  std::memcpy(h + t.lock_at, t.lock_bytes, 4);
  if (t.nascent) h[H_FORMAT] = NASCENT_CODE;
}

void header_write(Tie& t) {
  if (!t.h64(H_JOURNAL_OFFSET)) pending_flush(t);
  uint8_t h[EXTENDED_HEADER];
  header_image(t, h);
  put_bytes(t, h, header_length(t), 0, 218);
  t.header_dirty = false;
  if (!t.h64(H_JOURNAL_OFFSET)) t.mark_left = 0;
}

// ---- block cache -------------------------------------------------------------

FreeNode node_from_disk(const Tie& t, const uint8_t* p, uint64_t off) {
  uint64_t w[6];
  for (int i = 0; i < 6; ++i) w[i] = t.wide ? file64(t, rd64(p + 8 * i)) : file32(t, rd32(p + 4 * i));
  if (!t.wide) {
    // The last block's size and the chain mark span the address range:
    // the 64-bit range in memory.
    if (w[0] == 0xFFFFFFFFu - off) w[0] = ALL_ONES - off;
    if (w[5] == 0xFFFFFFFFu) w[5] = ALL_ONES;
  }
  FreeNode n{};
  n.size = w[0];
  n.left[0] = w[1];
  n.right[0] = w[2] & ~uint64_t{3};
  n.bal[0] = static_cast<uint8_t>(w[2] & 3);
  n.left[1] = w[3];
  n.right[1] = w[4] & ~uint64_t{3};
  n.bal[1] = static_cast<uint8_t>(w[4] & 3);
  n.equal = w[5];
  return n;
}

void node_to_disk(const Tie& t, const FreeNode& n, uint8_t* p) {
  const uint64_t w[6] = {n.size, n.left[0], n.right[0] | n.bal[0], n.left[1], n.right[1] | n.bal[1], n.equal};
  for (int i = 0; i < 6; ++i) {
    if (t.wide) wr64(p + 8 * i, file64(t, w[i]));
    else wr32(p + 4 * i, file32(t, static_cast<uint32_t>(w[i])));
  }
}

void block_from_disk(const Tie& t, const uint8_t* p, uint64_t* slots) {
  for (int i = 0; i < 16; ++i) slots[i] = t.wide ? file64(t, rd64(p + 8 * i)) : file32(t, rd32(p + 4 * i));
}

void block_to_disk(const Tie& t, const uint64_t* slots, uint8_t* p) {
  // A 64-bit file in this machine's order holds the slots as they are.
  if (t.wide && !t.swapped) {
    std::memcpy(p, slots, 16 * sizeof *slots);
    return;
  }
  for (int i = 0; i < 16; ++i) {
    if (t.wide) wr64(p + 8 * i, file64(t, slots[i]));
    else wr32(p + 4 * i, file32(t, static_cast<uint32_t>(slots[i])));
  }
}

void cache_drop(Tie& t, uint64_t off);

namespace {

std::pair<uint64_t, CacheEntry*>& recent_of(Tie& t, uint64_t off) {
  return t.recent[(off * 0x9E3779B97F4A7C15ull) >> (64 - Tie::kRecentBits)];
}

// The dirty entry at off leaves the write order.
void order_forget(Tie& t, uint64_t off) {
  for (size_t i = t.cache_order.size(); i-- > 0;)
    if (t.cache_order[i] == off) {
      t.cache_order.erase(t.cache_order.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
}

}  // namespace

CacheEntry* cache_find(Tie& t, uint64_t off) {
  auto& r = recent_of(t, off);
  if (r.second && r.first == off) return r.second;
  auto it = t.cache.find(off);
  if (it == t.cache.end()) return nullptr;
  r = {off, &it->second};
  return &it->second;
}

CacheEntry& cache_get(Tie& t, uint64_t off, bool is_node, bool dirty, bool fresh) {
  CacheEntry* found = cache_find(t, off);
  if (fresh && found && found->is_node != is_node) {
    cache_drop(t, off);
    found = nullptr;
  }
  if (!found) {
    if (!fresh && !offset_ok(t, off, is_node ? t.node_size : t.block_size))
      damaged(is_node ? 203 : 204, __LINE__);
    CacheEntry e{};
    e.is_node = is_node;
    if (!fresh) {
      uint8_t buf[BLOCK_SIZE];
      pread_all(t, buf, is_node ? t.node_size : t.block_size, off);
      if (is_node) {
        e.node = e.as_read = node_from_disk(t, buf, off);
        // A free block other than the tail lies inside the file: a larger
        // one would have allocations grow the file without end.
        const uint64_t z = e.node.size;
        if (z == 0 || (z != ALL_ONES - off && !fits(t, off, z))) damaged(203, __LINE__);
      } else {
        block_from_disk(t, buf, e.slots);
      }
    }
    found = &t.cache.emplace(off, e).first->second;
    recent_of(t, off) = {off, found};
  } else if (found->is_node != is_node) {
    damaged(is_node ? 203 : 204, __LINE__);
  }
  if (dirty) {
    if (!t.writing) fail(EN_INTERNAL, 0, __LINE__);
    if (!found->dirty) t.cache_order.push_back(off);
    found->dirty = true;
    if (!is_node) ++t.block_gen;
  }
  return *found;
}

FreeNode& node(Tie& t, uint64_t off, bool dirty) { return cache_get(t, off, true, dirty, false).node; }
FreeNode& node_new(Tie& t, uint64_t off) {
  CacheEntry& e = cache_get(t, off, true, true, true);
  e.node = FreeNode{};
  return e.node;
}
void cache_drop(Tie& t, uint64_t off) {
  auto it = t.cache.find(off);
  if (it == t.cache.end()) return;
  if (!it->second.is_node) ++t.block_gen;
  if (auto& r = recent_of(t, off); r.second == &it->second) r = {};
  const bool dirty = it->second.dirty;
  t.cache.erase(it);
  if (dirty) order_forget(t, off);
}

void cache_write_back(Tie& t) {
  for (uint64_t off : t.cache_order) {
    CacheEntry* found = cache_find(t, off);
    if (!found || !found->dirty) continue;
    CacheEntry& e = *found;
    uint8_t buf[BLOCK_SIZE];
    if (e.is_node) {
      node_to_disk(t, e.node, buf);
      put_bytes(t, buf, t.node_size, off, 218);
    } else {
      block_to_disk(t, e.slots, buf);
      put_bytes(t, buf, t.block_size, off, 218);
    }
    e.dirty = false;
  }
  t.cache_order.clear();
}

void cache_clear(Tie& t) {
  ++t.block_gen;
  for (auto& r : t.recent) r = {};
  t.cache.clear();
  t.cache_order.clear();
}

namespace {

// ---- free-space trees --------------------------------------------------------

uint64_t& root_of(Tie& t, int tree, uint64_t& scratch) {
  scratch = t.h64(tree ? H_FREE_SIZE : H_FREE_ADDR);
  return scratch;
}

uint64_t key_of(Tie& t, int tree, uint64_t off) { return tree ? node(t, off).size : off; }

// Balance as -1 (left taller), 0, +1.
int bf(const FreeNode& n, int tree) { return n.bal[tree] == 0 ? -1 : n.bal[tree] == 1 ? 1 : 0; }
void set_bf(FreeNode& n, int tree, int b) { n.bal[tree] = static_cast<uint8_t>(b < 0 ? 0 : b > 0 ? 1 : 2); }

uint64_t rotate_right(Tie& t, int tree, uint64_t a) {
  uint64_t b = node(t, a).left[tree];
  node(t, a, true).left[tree] = node(t, b).right[tree];
  node(t, b, true).right[tree] = a;
  return b;
}
uint64_t rotate_left(Tie& t, int tree, uint64_t a) {
  uint64_t b = node(t, a).right[tree];
  node(t, a, true).right[tree] = node(t, b).left[tree];
  node(t, b, true).left[tree] = a;
  return b;
}

// The subtree at root is two levels taller on side (-1 left, +1 right),
// where its child c leans the other way: a double rotation makes c's inner
// child the subtree's root, returned, with the three balance factors set.
uint64_t free_tree_rotate_twice(Tie& t, int tree, uint64_t root, uint64_t c, int side) {
  uint64_t g = side < 0 ? node(t, c).right[tree] : node(t, c).left[tree];
  int gb = bf(node(t, g), tree);
  if (side < 0) {
    node(t, root, true).left[tree] = rotate_left(t, tree, c);
    rotate_right(t, tree, root);
  } else {
    node(t, root, true).right[tree] = rotate_right(t, tree, c);
    rotate_left(t, tree, root);
  }
  set_bf(node(t, root, true), tree, gb == side ? -side : 0);
  set_bf(node(t, c, true), tree, gb == -side ? side : 0);
  set_bf(node(t, g, true), tree, 0);
  return g;
}

// The subtree at root grew on side (-1 left, +1 right): rebalance; grew
// tells whether the whole subtree is now taller.
uint64_t grew_on(Tie& t, int tree, uint64_t root, int side, bool& grew) {
  FreeNode& r = node(t, root, true);
  int b = bf(r, tree);
  if (b == -side) {
    set_bf(r, tree, 0);
    grew = false;
    return root;
  }
  if (b == 0) {
    set_bf(r, tree, side);
    grew = true;
    return root;
  }
  grew = false;
  uint64_t c = side < 0 ? r.left[tree] : r.right[tree];
  if (bf(node(t, c), tree) == side) {
    uint64_t n = side < 0 ? rotate_right(t, tree, root) : rotate_left(t, tree, root);
    set_bf(node(t, root, true), tree, 0);
    set_bf(node(t, c, true), tree, 0);
    return n;
  }
  return free_tree_rotate_twice(t, tree, root, c, side);
}

// The subtree at root shrank on side: rebalance; shrunk tells whether the
// whole subtree is now lower.
uint64_t shrank_on(Tie& t, int tree, uint64_t root, int side, bool& shrunk) {
  FreeNode& r = node(t, root, true);
  int b = bf(r, tree);
  if (b == side) {
    set_bf(r, tree, 0);
    shrunk = true;
    return root;
  }
  if (b == 0) {
    set_bf(r, tree, -side);
    shrunk = false;
    return root;
  }
  // The other side is two levels taller.
  int other = -side;
  uint64_t c = other < 0 ? r.left[tree] : r.right[tree];
  int cb = bf(node(t, c), tree);
  if (cb == 0 || cb == other) {
    uint64_t n = other < 0 ? rotate_right(t, tree, root) : rotate_left(t, tree, root);
    if (cb == 0) {
      set_bf(node(t, root, true), tree, other);
      set_bf(node(t, c, true), tree, side);
      shrunk = false;
    } else {
      set_bf(node(t, root, true), tree, 0);
      set_bf(node(t, c, true), tree, 0);
      shrunk = true;
    }
    return n;
  }
  shrunk = true;
  return free_tree_rotate_twice(t, tree, root, c, other);
}

uint64_t insert_at(Tie& t, int tree, uint64_t root, uint64_t n, uint64_t k, bool& grew, int depth) {
  if (root == 0) {
    FreeNode& x = node(t, n, true);
    x.left[tree] = x.right[tree] = 0;
    x.bal[tree] = 2;
    grew = true;
    return n;
  }
  if (depth > 64) damaged(203, __LINE__);
  if (root == n) damaged(203, __LINE__);
  bool right = k >= key_of(t, tree, root);
  uint64_t child = right ? node(t, root).right[tree] : node(t, root).left[tree];
  uint64_t sub = insert_at(t, tree, child, n, k, grew, depth + 1);
  FreeNode& r = node(t, root, true);
  (right ? r.right[tree] : r.left[tree]) = sub;
  if (!grew) return root;
  return grew_on(t, tree, root, right ? 1 : -1, grew);
}

// Removes the leftmost node of the subtree; its offset in *min.
uint64_t remove_min(Tie& t, int tree, uint64_t root, uint64_t* min, bool& shrunk, int depth) {
  if (depth > 64) damaged(203, __LINE__);
  FreeNode& r = node(t, root);
  if (r.left[tree] == 0) {
    *min = root;
    shrunk = true;
    return r.right[tree];
  }
  uint64_t sub = remove_min(t, tree, r.left[tree], min, shrunk, depth + 1);
  node(t, root, true).left[tree] = sub;
  if (!shrunk) return root;
  return shrank_on(t, tree, root, -1, shrunk);
}

uint64_t delete_at(Tie& t, int tree, uint64_t root, uint64_t n, uint64_t k, bool& shrunk, int depth) {
  if (root == 0 || depth > 64) damaged(203, __LINE__);
  if (root == n) {
    FreeNode& r = node(t, root);
    uint64_t l = r.left[tree], rt = r.right[tree];
    if (l == 0 || rt == 0) {
      shrunk = true;
      return l ? l : rt;
    }
    uint8_t bal = r.bal[tree];
    uint64_t m = 0;
    uint64_t sub = remove_min(t, tree, rt, &m, shrunk, depth + 1);
    FreeNode& x = node(t, m, true);
    x.left[tree] = l;
    x.right[tree] = sub;
    x.bal[tree] = bal;
    if (!shrunk) return m;
    return shrank_on(t, tree, m, 1, shrunk);
  }
  uint64_t rk = key_of(t, tree, root);
  bool right = k > rk || (k == rk && tree == 0);
  if (k == rk && tree == 1) damaged(203, __LINE__);  // one node per size in the tree
  uint64_t child = right ? node(t, root).right[tree] : node(t, root).left[tree];
  uint64_t sub = delete_at(t, tree, child, n, k, shrunk, depth + 1);
  FreeNode& r = node(t, root, true);
  (right ? r.right[tree] : r.left[tree]) = sub;
  if (!shrunk) return root;
  return shrank_on(t, tree, root, right ? 1 : -1, shrunk);
}

void set_root(Tie& t, int tree, uint64_t r) {
  uint32_t f = tree ? H_FREE_SIZE : H_FREE_ADDR;
  if (t.h64(f) != r) {
    t.set64(f, r);
    t.header_dirty = true;
  }
}

void tree_insert(Tie& t, int tree, uint64_t n) {
  bool grew = false;
  uint64_t k = key_of(t, tree, n);
  uint64_t scratch;
  set_root(t, tree, insert_at(t, tree, root_of(t, tree, scratch), n, k, grew, 0));
}

void tree_delete(Tie& t, int tree, uint64_t n) {
  bool shrunk = false;
  uint64_t k = key_of(t, tree, n);
  uint64_t scratch;
  set_root(t, tree, delete_at(t, tree, root_of(t, tree, scratch), n, k, shrunk, 0));
}

// Search: the exact node, the nearest below and the nearest above.
struct Found {
  uint64_t exact = 0, below = 0, above = 0;
};
Found tree_search(Tie& t, int tree, uint64_t k) {
  Found f;
  uint64_t scratch;
  uint64_t at = root_of(t, tree, scratch);
  for (int depth = 0; at; ++depth) {
    if (depth > 64) damaged(203, __LINE__);
    uint64_t ak = key_of(t, tree, at);
    if (ak == k) {
      f.exact = at;
      return f;
    }
    if (k > ak) {
      f.below = at;
      at = node(t, at).right[tree];
    } else {
      f.above = at;
      at = node(t, at).left[tree];
    }
  }
  return f;
}

// The parent's link (or the root) to one node now names another.
void relink(Tie& t, int tree, uint64_t from, uint64_t to, uint64_t key) {
  uint64_t scratch;
  uint64_t at = root_of(t, tree, scratch);
  if (at == from) {
    set_root(t, tree, to);
    return;
  }
  for (int depth = 0; at; ++depth) {
    if (depth > 64) damaged(203, __LINE__);
    FreeNode& n = node(t, at);
    uint64_t ak = key_of(t, tree, at);
    uint64_t next = key > ak || (key == ak && tree == 0) ? n.right[tree] : n.left[tree];
    if (next == from) {
      FreeNode& w = node(t, at, true);
      (w.right[tree] == from ? w.right[tree] : w.left[tree]) = to;
      return;
    }
    at = next;
  }
  damaged(203, __LINE__);
}

void size_enter(Tie& t, uint64_t n) {
  FreeNode& x = node(t, n, true);
  x.left[1] = x.right[1] = 0;
  x.bal[1] = 2;
  x.equal = 0;
  Found f = tree_search(t, 1, x.size);
  if (!f.exact) {
    tree_insert(t, 1, n);
    return;
  }
  uint64_t m = f.exact;
  FreeNode old = node(t, m);
  relink(t, 1, m, n, old.size);
  FreeNode& y = node(t, n, true);
  y.left[1] = old.left[1];
  y.right[1] = old.right[1];
  y.bal[1] = old.bal[1];
  y.equal = m;
  FreeNode& o = node(t, m, true);
  o.left[1] = n;
  o.right[1] = old.equal;
  o.bal[1] = 2;
  o.equal = ALL_ONES;
  if (old.equal) {
    if (!node_offset_ok(t, old.equal)) damaged(203, __LINE__);
    node(t, old.equal, true).left[1] = m;
  }
}

void size_remove(Tie& t, uint64_t n) {
  FreeNode x = node(t, n);
  if (x.equal == ALL_ONES) {
    uint64_t pred = x.left[1], succ = x.right[1];
    if (!node_offset_ok(t, pred)) damaged(203, __LINE__);
    FreeNode& p = node(t, pred, true);
    if (p.equal == n) p.equal = succ;
    else if (p.equal == ALL_ONES && p.right[1] == n) p.right[1] = succ;
    else damaged(203, __LINE__);
    if (succ) {
      if (!node_offset_ok(t, succ)) damaged(203, __LINE__);
      node(t, succ, true).left[1] = pred;
    }
    return;
  }
  tree_delete(t, 1, n);
  if (x.equal) {
    uint64_t f = x.equal;
    if (!node_offset_ok(t, f)) damaged(203, __LINE__);
    FreeNode& y = node(t, f, true);
    if (y.equal != ALL_ONES || y.size != x.size) damaged(203, __LINE__);
    y.equal = y.right[1];
    y.left[1] = y.right[1] = 0;
    if (y.equal) node(t, y.equal, true).left[1] = f;
    tree_insert(t, 1, f);
  }
}

}  // namespace

uint64_t tail_of(Tie& t) {
  uint64_t scratch;
  uint64_t at = root_of(t, 0, scratch);
  for (int depth = 0;; ++depth) {
    if (depth > 64 || at == 0) damaged(203, __LINE__);
    uint64_t r = node(t, at).right[0];
    if (!r) return at;
    at = r;
  }
}

// ---- journal ---------------------------------------------------------------

namespace {

uint32_t journal_word_at(const Tie& t) { return t.wide ? uint32_t{H_JOURNAL_WORD} : 64u; }

// Writes the journal offset into the header, in memory and in the file.
void journal_mark(Tie& t, uint64_t at) {
  if (!at) pending_flush(t);
  t.set64(H_JOURNAL_OFFSET, at);
  uint8_t w[8];
  if (t.wide) wr64(w, file64(t, at));
  else wr32(w, file32(t, static_cast<uint32_t>(at)));
  pwrite_all(t, w, t.wide ? 8 : 4, t.wide ? uint32_t{H_JOURNAL_OFFSET} : 52u, 227);
}

}  // namespace

// The journal keeps the header as memory holds it: a 32-bit file's widened.
uint32_t journal_image(const Tie& t) { return t.wide ? t.header_size : EXTENDED_HEADER; }
size_t journal_fixed(const Tie& t) { return 12 + journal_image(t) + 8 + t.node_size; }

namespace {

// An exclusive tie of a 64-bit file in this machine's order, with the whole
// header and no transactions, at J 1: its commits take fewer writes. The
// new record's bytes wait (a small one whole) to go in one write with the
// free node after them and the journal; the header goes once, with its
// journal mark; the mark stays in the file after the blocks are in place.
// Replaying that journal again writes what the file already holds, and the
// next operation's writes before its own mark land in free space only: a
// journal they overwrite no longer checks and is passed over, the file
// being whole without it. Untying clears the mark.
bool quick_commit(const Tie& t) {
  return t.J == 1 && t.mode == TM_EXCLUSIVE && t.kept_op && t.wide && !t.swapped && !t.nascent &&
         header_length(t) >= H_JOURNAL_WORD + 4;
}

// The head of the last commit's record, still held, goes at the start of
// this commit's one write when this record follows that one: the bytes
// between are those the file holds (that record's rest and the free node
// after it), rewritten as they are. A write cut short leaves a prefix: the
// head in place before the last journal is overwritten, so the file is
// whole without that journal. This commit's own head then waits in its
// journal for the next commit, or for whatever reads it, clears the mark
// or may overwrite the journal first.
void quick_finish(Tie& t, const std::vector<uint8_t>& j, uint64_t at, uint32_t sum) {
  static std::vector<uint8_t> w, next;
  w.clear();
  next.clear();
  const uint32_t ns = t.node_size;
  const DeferredHead* first = t.deferred.empty() ? nullptr : &t.deferred[0];
  const uint8_t* held = t.deferred_bytes.data();
  uint64_t w_at = at;
  bool joined = false;
  if (first) {
    w_at = first->at + ns;
    if (!t.pending.empty() && t.pending_at + t.pending.size() == w_at) {
      w.assign(t.pending.begin(), t.pending.end());
      w_at = t.pending_at;
      joined = true;
    } else {
      pending_flush(t);
    }
    const size_t own = w.size();
    // The block after its head, then the free node that follows it. A
    // record cut from the tail block (at or past the last journal's free
    // node) has only free space behind it: the index blocks this operation
    // made there go in the same write, up to the new tail's node.
    if (first->len > ns) w.insert(w.end(), held + first->from + ns, held + first->from + first->len);
    const bool from_tail = t.mark_left && first->at + ns >= t.mark_left;
    for (uint64_t end = first->at + first->len; end < at;) {
      CacheEntry* found = cache_find(t, end);
      if (!found || !found->dirty || (!found->is_node && !from_tail)) break;
      CacheEntry& e = *found;
      const uint32_t n = e.is_node ? ns : t.block_size;
      w.resize(w.size() + n);
      if (e.is_node) node_to_disk(t, e.node, w.data() + w.size() - n);
      else block_to_disk(t, e.slots, w.data() + w.size() - n);
      e.dirty = false;
      end += n;
      if (e.is_node && !from_tail) break;
    }
    next.assign(held + first->from, held + first->from + ns);
    next.insert(next.end(), w.begin() + static_cast<ptrdiff_t>(own), w.end());
    if (w_at + w.size() != at) {
      if (!w.empty()) pwrite_all(t, w.data(), w.size(), w_at, 218);
      if (joined) t.pending.clear();
      joined = false;
      w.clear();
      w_at = at;
    }
  } else {
    pending_flush(t);
  }
  w.insert(w.end(), j.begin(), j.end());
  pwrite_all(t, w.data(), w.size(), w_at, 227);
  if (joined) t.pending.clear();
  // The header and the blocks behind this write go in place through the
  // view: stores into the file's pages, in order after the write.
  if (!t.view) view_grow(t);
  crash_point_before_mark();
  t.set64(H_JOURNAL_OFFSET, at);
  t.set32(H_JOURNAL_WORD, sum);
  header_write(t);
  crash_point();
  cache_write_back(t);
  if (first) {
    t.pending.assign(next.begin(), next.end());
    t.pending_at = first->at;
  }
  deferred_clear(t);
  t.set64(H_JOURNAL_OFFSET, 0);
  t.mark_left = at;
}

}  // namespace

void journal_commit(Tie& t) {
  uint64_t tail = tail_of(t);
  uint64_t base = t.h64(H_FREE_BASE);
  uint64_t place;
  if (tail <= base) {
    place = base;
    if (tail < base) t.set64(H_FREE_BASE, tail);
  } else {
    place = tail;
    t.set64(H_FREE_BASE, tail);
  }
  uint64_t at = place + t.node_size;
  static std::vector<uint8_t> j;
  // Every number in the file's byte order, written where w stands.
  uint8_t* w = nullptr;
  auto put32 = [&](uint32_t v) {
    wr32(w, file32(t, v));
    w += 4;
  };
  auto put64 = [&](uint64_t v) {
    wr64(w, file64(t, v));
    w += 8;
  };
  auto put_bytes_of = [&](const uint8_t* p, size_t n) {
    if (p) std::memcpy(w, p, n);
    else std::memset(w, 0, n);
    w += n;
  };
  // The dirty entries, looked up once (the journal takes index blocks
  // first, then nodes).
  static std::vector<std::pair<uint64_t, const CacheEntry*>> dirty;
  dirty.clear();
  for (uint64_t off : t.cache_order) {
    const CacheEntry* found = cache_find(t, off);
    if (found && found->dirty) dirty.emplace_back(off, found);
  }
  uint32_t nb = 0, nn = 0;
  for (const auto& d : dirty) ++(d.second->is_node ? nn : nb);
  j.resize(journal_fixed(t) + 136 * size_t{nb} + 72 * size_t{nn} + 4);
  w = j.data();
  put32(JOURNAL_MARKER);
  put32(nb);
  put32(nn);
  uint8_t img[EXTENDED_HEADER];
  std::memcpy(img, t.header, EXTENDED_HEADER);
  if (t.swapped && t.wide) header_swap(img, false);
  put_bytes_of(img, journal_image(t));
  // The journal carries the one held-back head (block_write refuses a second).
  const DeferredHead* first = t.deferred.empty() ? nullptr : &t.deferred[0];
  const uint8_t* held = t.deferred_bytes.data();
  put64(first ? first->at : 0);
  put_bytes_of(first ? held + first->from : nullptr, t.node_size);
  for (const auto& [off, e] : dirty) {
    if (e->is_node) continue;
    put64(off);
    if (t.swapped) {
      for (uint64_t s : e->slots) put64(s);
    } else {
      std::memcpy(w, e->slots, sizeof e->slots);
      w += sizeof e->slots;
    }
  }
  for (const auto& [off, e] : dirty) {
    if (!e->is_node) continue;
    const FreeNode& n = e->node;
    put64(off);
    put64(off);
    put64(n.left[0]);
    put64(n.right[0]);
    put32(n.bal[0]);
    put64(n.size);
    put64(n.left[1]);
    put64(n.right[1]);
    put32(n.bal[1]);
    put64(n.equal);
  }
  put32(JOURNAL_END);
  if (w != j.data() + j.size()) fail(EN_INTERNAL, 0, __LINE__);
  uint32_t sum = checksum(j.data(), j.size(), true);
  if (quick_commit(t)) return quick_finish(t, j, at, sum);
  pending_flush(t);
  pwrite_all(t, j.data(), j.size(), at, 227);
  crash_point_before_mark();
  t.set64(H_JOURNAL_OFFSET, at);
  // The journal word is kept as the file holds it.
  t.set32(H_JOURNAL_WORD, file32(t, sum));
  journal_mark(t, at);
  if (header_length(t) >= journal_word_at(t) + 4) pwrite_all(t, t.header + H_JOURNAL_WORD, 4, journal_word_at(t), 227);
  if (t.J >= 3) flush_before(t, 227, __LINE__);
  crash_point();
  cache_write_back(t);
  if (first) pwrite_all(t, held + first->from, t.node_size, first->at, 218);
  deferred_clear(t);
  // Without flushes (J 1) the header goes with its journal mark cleared:
  // every block is written by now. With them the header is flushed before
  // the mark is cleared.
  if (t.J == 1 && header_length(t) >= (t.wide ? H_JOURNAL_OFFSET + 8u : 56u)) {
    t.set64(H_JOURNAL_OFFSET, 0);
    header_write(t);
    return;
  }
  header_write(t);
  if (t.J >= 2) flush_after(t);
  journal_mark(t, 0);
}

void op_commit(Tie& t) {
  if (t.J) return journal_commit(t);
  static std::vector<uint8_t> joined;
  for (const DeferredHead& d : t.deferred) {
    const uint8_t* p = t.deferred_bytes.data() + d.from;
    uint64_t len = d.len;
    // The free node that follows the block (the rest of the block an
    // append cut) goes in the same write.
    auto it = t.cache.find(d.at + len);
    if (it != t.cache.end() && it->second.is_node && it->second.dirty) {
      joined.assign(p, p + len);
      joined.resize(len + t.node_size);
      node_to_disk(t, it->second.node, joined.data() + len);
      it->second.dirty = false;
      p = joined.data();
      len += t.node_size;
    }
    pwrite_all(t, p, len, d.at, 218);
  }
  deferred_clear(t);
  cache_write_back(t);
  header_write(t);
}

void block_write(Tie& t, const uint8_t* p, uint64_t n, uint64_t off) {
  // A file being made (a copy being filled) is refused until it is
  // finished: nothing need be held back.
  if (t.nascent) {
    pending_flush(t);
    return pwrite_all(t, p, n, off, 218);
  }
  const uint32_t ns = t.node_size;
  // Written in place before the journal, a second head would break the free
  // node under it with no way back.
  if (t.J && !t.deferred.empty()) fail(EN_INTERNAL, 0, __LINE__);
  // Unjournaled or committed in few writes: a small block is held whole.
  const uint64_t hold = (!t.J || quick_commit(t)) && n <= (64u << 10) ? n : ns;
  t.deferred.push_back(DeferredHead{off, t.deferred_bytes.size(), hold});
  t.deferred_bytes.insert(t.deferred_bytes.end(), p, p + hold);
  if (n > hold) {
    pending_flush(t);
    pwrite_all(t, p + hold, n - hold, off + hold, 218);
  }
}

void pending_flush(Tie& t) {
  if (t.pending.empty()) return;
  put_bytes(t, t.pending.data(), t.node_size, t.pending_at, 218);
  t.pending.clear();
}

void deferred_clear(Tie& t) {
  t.deferred.clear();
  t.deferred_bytes.clear();
  t.deferred_at.clear();
  t.deferred_indexed = 0;
}

namespace {

// The held-back piece that starts at or before off (end: none).
std::map<uint64_t, size_t>::iterator deferred_before(Tie& t, uint64_t off) {
  for (; t.deferred_indexed < t.deferred.size(); ++t.deferred_indexed)
    t.deferred_at[t.deferred[t.deferred_indexed].at] = t.deferred_indexed;
  auto it = t.deferred_at.upper_bound(off);
  return it == t.deferred_at.begin() ? t.deferred_at.end() : std::prev(it);
}

}  // namespace

void held_write(Tie& t, const void* p, uint64_t n, uint64_t off) {
  if (t.J || !t.writing) fail(EN_INTERNAL, 0, __LINE__);
  auto it = deferred_before(t, off);
  if (it != t.deferred_at.end()) {
    const DeferredHead& d = t.deferred[it->second];
    if (off + n <= d.at + d.len) {
      std::memcpy(t.deferred_bytes.data() + d.from + (off - d.at), p, n);
      return;
    }
  }
  const auto* b = static_cast<const uint8_t*>(p);
  t.deferred.push_back(DeferredHead{off, t.deferred_bytes.size(), n});
  t.deferred_bytes.insert(t.deferred_bytes.end(), b, b + n);
}

void held_read(Tie& t, void* p, uint64_t n, uint64_t off) {
  pread_all(t, p, n, off);
  if (t.deferred.empty()) return;
  auto it = deferred_before(t, off);
  if (it == t.deferred_at.end()) it = t.deferred_at.begin();
  for (; it != t.deferred_at.end() && it->first < off + n; ++it) {
    const DeferredHead& d = t.deferred[it->second];
    const uint64_t lo = std::max(off, d.at), hi = std::min(off + n, d.at + d.len);
    if (lo < hi) std::memcpy(static_cast<uint8_t*>(p) + (lo - off), t.deferred_bytes.data() + d.from + (lo - d.at), hi - lo);
  }
}

namespace {

// Replays a pending journal (the tie holds the file for writing).
void journal_replay(Tie& t) {
  // Every number in the file's byte order.
  auto r32 = [&](const uint8_t* q) { return file32(t, rd32(q)); };
  auto r64 = [&](const uint8_t* q) { return file64(t, rd64(q)); };
  uint64_t at = t.h64(H_JOURNAL_OFFSET);
  const uint32_t stored_word = t.h32(H_JOURNAL_WORD);
  const uint32_t expect = file32(t, stored_word);
  auto clear = [&] { journal_mark(t, 0); };
  const uint64_t hl = header_length(t);
  const uint64_t fixed = journal_fixed(t);
  uint8_t first[12];
  if (at % 4 || at < hl || platform::fd_pread64(t.fd, first, 12, static_cast<int64_t>(at)) != 12) return clear();
  if (r32(first) == JOURNAL_OTHER) fail(FE_ACCESS, 202, __LINE__);
  if (r32(first) != JOURNAL_MARKER) return clear();
  uint64_t nb = r32(first + 4), nn = r32(first + 8);
  uint64_t total = fixed + 136 * nb + 72 * nn + 4;
  // A journal holds at most the blocks one operation touches: a bound far
  // above any real one, below what a damaged count would claim.
  if (nb > 100000 || nn > 100000 || at + total > static_cast<uint64_t>(t.file_size)) return clear();
  std::vector<uint8_t> j(total);
  if (platform::fd_pread64(t.fd, j.data(), total, static_cast<int64_t>(at)) != static_cast<int64_t>(total))
    return clear();
  if (r32(j.data() + total - 4) != JOURNAL_END || checksum(j.data(), total, true) != expect) return clear();
  auto ok = [&](uint64_t off) { return off % 4 == 0 && off >= hl && off < at; };
  auto link_ok = [&](uint64_t off) { return off == 0 || ok(off); };
  uint8_t img[EXTENDED_HEADER] = {};
  std::memcpy(img, j.data() + 12, journal_image(t));
  if (t.swapped && t.wide) header_swap(img, true);
  // The header image is checked as a header read is.
  if (img[H_CHECK] != 0xAA || img[H_FORMAT] != t.header[H_FORMAT] || img[H_DEPTH] > MAX_DEPTH ||
      !ok(rd64(img + H_FREE_ADDR)) || !link_ok(rd64(img + H_INDEX_ROOT)) || !link_ok(rd64(img + H_ACCESS_MATRIX)))
    return clear();
  uint64_t doff = r64(j.data() + 12 + journal_image(t));
  if (doff && (doff % 4 || doff < hl || doff > at)) return clear();
  const uint8_t* p = j.data() + fixed;
  for (uint64_t i = 0; i < nb; ++i, p += 136) {
    if (!ok(r64(p))) return clear();
    for (int s = 0; s < 16; ++s)
      if (!link_ok(r64(p + 8 + 8 * s))) return clear();
  }
  for (uint64_t i = 0; i < nn; ++i, p += 72) {
    uint64_t eq = r64(p + 64);
    if (!ok(r64(p)) || !link_ok(r64(p + 16)) || !link_ok(r64(p + 24) & ~uint64_t{3}) ||
        !link_ok(r64(p + 44)) || !link_ok(r64(p + 52) & ~uint64_t{3}) || !(eq == ALL_ONES || link_ok(eq)))
      return clear();
  }
  // Usable: every block goes back to its place, the header last.
  std::vector<uint8_t> head(j.begin() + static_cast<ptrdiff_t>(12 + journal_image(t) + 8),
                            j.begin() + static_cast<ptrdiff_t>(fixed));
  p = j.data() + fixed;
  for (uint64_t i = 0; i < nb; ++i, p += 136) {
    uint64_t slots[16];
    for (int k = 0; k < 16; ++k) slots[k] = r64(p + 8 + 8 * k);
    uint8_t buf[BLOCK_SIZE];
    block_to_disk(t, slots, buf);
    pwrite_all(t, buf, t.block_size, r64(p), 218);
  }
  for (uint64_t i = 0; i < nn; ++i, p += 72) {
    FreeNode n{};
    n.left[0] = r64(p + 16);
    n.right[0] = r64(p + 24) & ~uint64_t{3};
    n.bal[0] = static_cast<uint8_t>(r32(p + 32) & 3);
    n.size = r64(p + 36);
    n.left[1] = r64(p + 44);
    n.right[1] = r64(p + 52) & ~uint64_t{3};
    n.bal[1] = static_cast<uint8_t>(r32(p + 60) & 3);
    n.equal = r64(p + 64);
    uint8_t buf[NODE_SIZE];
    node_to_disk(t, n, buf);
    pwrite_all(t, buf, t.node_size, r64(p), 218);
  }
  if (doff) pwrite_all(t, head.data(), t.node_size, doff, 218);
  std::memcpy(t.header, img, journal_image(t));
  std::memset(t.header + H_LOCKS, 0, 4);
  t.set64(H_JOURNAL_OFFSET, at);
  t.set32(H_JOURNAL_WORD, stored_word);
  header_write(t);
  // The mark stays until what it replayed lasts.
  flush_before(t, 227, __LINE__);
  clear();
}

// ---- locks -------------------------------------------------------------------

// 0 granted, 1 busy; anything else is FILE SYSTEM NOT AVAILABLE.
int lock_try(Tie& t, int byte, int type) {
  int r = t.locks.apply(t.fd, type, t.lock_at + byte, 1);
  if (r == platform::LOCK_OK) return 0;
  if (r == platform::LOCK_BUSY) return 1;
  fail(FE_NOT_AVAILABLE, 229, __LINE__, r > 256 ? r - 256 : 0);
}

void lock_release(Tie& t, int byte) {
  if (t.locks.held(t.lock_at + byte, 1)) t.locks.apply(t.fd, 0, t.lock_at + byte, 1);
}

// Sleeps a little between tries in the event loop; an interrupt ends the wait.
void wait_a_little(int round) {
  if (!(g_interrupt_pending && g_interrupts_enabled))
    loop::sleep_until(loop::deadline_after_ms(1 + round % 10));
  if (g_interrupt_pending && g_interrupts_enabled) {
    g_interrupt_pending = 0;
    TV_SIGNAL(EN_INTERRUPT, 0, "cfile", __LINE__);
  }
}

void lock_update_wait(Tie& t, int type) {
  for (int round = 0; lock_try(t, LB_UPDATE, type); ++round) wait_a_little(round);
}

}  // namespace

uint64_t now_micros() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

namespace {

void close_fd(Tie& t) {
  view_close(t);
  if (t.fd >= 0) platform::os_close(t.fd);
  t.fd = -1;
  t.locks.clear();
}

}  // namespace

// ---- public --------------------------------------------------------------------

uint64_t Tie::h64(uint32_t a) const { return rd64(header + a); }
uint32_t Tie::h32(uint32_t a) const { return rd32(header + a); }
void Tie::set64(uint32_t a, uint64_t v) { wr64(header + a, v); }
void Tie::set32(uint32_t a, uint32_t v) { wr32(header + a, v); }

bool format_decode(int code, Props* out) {
  static const int8_t table[][5] = {{1, 0, 0, 0, 0},   {9, 0, 1, 0, 0},   {11, 0, 0, 0, 1},  {12, 0, 1, 0, 1},
                                    {13, 0, 0, 1, 1},  {14, 0, 1, 1, 1},  {15, 0, 0, 1, 2},  {16, 0, 1, 1, 2},
                                    {17, 0, 0, 1, 3},  {18, 0, 1, 1, 3},  {19, 0, 0, 1, 0},  {20, 0, 1, 1, 0},
                                    {22, 1, 1, 1, 1},  {23, 1, 1, 1, 2},  {24, 1, 1, 1, 3}};
  for (const auto& r : table)
    if (r[0] == code) {
      *out = Props{r[1], r[2], r[3], r[4]};
      return true;
    }
  return false;
}

int format_encode(const Props& p) {
  static const int8_t map[32] = {1,  11, -1, -1, 19, 13, 15, 17, 9,  12, -1, -1, 20, 14, 16, 18,
                                 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 22, 23, 24};
  if (p.B < 0 || p.B > 1 || p.S < 0 || p.S > 1 || p.C < 0 || p.C > 1 || p.J < 0 || p.J > 3) return -1;
  return map[16 * p.B + 8 * p.S + 4 * p.C + p.J];
}

void Checksum::add(const uint8_t* p, size_t n) {
  if (n % 4) fail(FE_SYSTEM, 231, __LINE__);
  // Word by word up to the next fold, then whole blocks (a fold and 181
  // words) at once.
  const size_t lead = k == 180 ? 0 : 4 * size_t{180 - k};
  if (n >= lead + 724) {
    add_words(p, lead);
    const size_t blocks = (n - lead) / 724;
    fletcher_blocks(&s1, &s2, p + lead, blocks);
    p += lead + 724 * blocks;
    n -= lead + 724 * blocks;
  }
  add_words(p, n);
}

// The fewest words a run takes the vector path for: below it setting the
// vector sums up costs more than it saves.
constexpr size_t kVectorRun = 32;

void Checksum::add_words(const uint8_t* p, size_t n) {
  uint32_t a = s1, b = s2, c = k;
  size_t i = 0;
  while (i < n) {
    if (c == 180) {
      a = (a & 0xFFFF) + (a >> 16);
      b = (b & 0xFFFF) + (b >> 16);
      c = 0;
      const uint32_t h1 = static_cast<uint32_t>(p[i] << 8 | p[i + 1]), h2 = static_cast<uint32_t>(p[i + 2] << 8 | p[i + 3]);
      b += 2 * a + 2 * h1 + h2;
      a += h1 + h2;
      i += 4;
      continue;
    }
    // Words up to the next fold, two at a time: over halves h1..h4, s1
    // gains their sum and s2 gains 4·s1 + 4h1 + 3h2 + 2h3 + h4 (all modulo
    // 2^32, as adding them one by one gives).
    const size_t m = std::min<size_t>(180 - c, (n - i) / 4);
    c += static_cast<uint32_t>(m);
    if (m >= kVectorRun && fletcher_run(&a, &b, p + i, m)) {
      i += 4 * m;
      continue;
    }
    size_t w = 0;
    for (; w + 2 <= m; w += 2, i += 8) {
      uint64_t v;
      std::memcpy(&v, p + i, 8);
      v = __builtin_bswap64(v);
      const uint32_t h1 = static_cast<uint32_t>(v >> 48), h2 = static_cast<uint32_t>(v >> 32) & 0xFFFF,
                     h3 = static_cast<uint32_t>(v >> 16) & 0xFFFF, h4 = static_cast<uint32_t>(v) & 0xFFFF;
      b += 4 * a + 4 * h1 + 3 * h2 + 2 * h3 + h4;
      a += h1 + h2 + h3 + h4;
    }
    if (w < m) {
      const uint32_t h1 = static_cast<uint32_t>(p[i] << 8 | p[i + 1]), h2 = static_cast<uint32_t>(p[i + 2] << 8 | p[i + 3]);
      b += 2 * a + 2 * h1 + h2;
      a += h1 + h2;
      i += 4;
    }
  }
  s1 = a;
  s2 = b;
  k = c;
}

uint32_t Checksum::value() const { return (((s2 & 0xFFFF) + (s2 >> 16)) << 16) | ((s1 & 0xFFFF) + (s1 >> 16)); }

uint32_t checksum(const uint8_t* p, size_t n, bool zero_start) {
  Checksum c(zero_start);
  c.add(p, n);
  return c.value();
}

uint32_t g_thread_user = 0;
uint64_t g_transaction_id = 0;

namespace {

// The interpreter's user number, looked up at a tie's first operation and
// kept while it is tied: a lookup costs as much as the rest of a small
// append, which needs the number for its access check and its record.
int aplnid_for(Tie& t) {
  if (!t.user_known) {
    t.user = config_int("APLNID", 0);
    t.user_known = true;
  }
  return t.user;
}

int aplnid() { return g_current && g_current->in_op ? aplnid_for(*g_current) : config_int("APLNID", 0); }

}  // namespace

int user_number() { return g_thread_user ? static_cast<int>(g_thread_user) : aplnid(); }

std::u16string name_to_u16(const std::u32string& s) { return utf16_of(s); }

[[noreturn]] void fail(int en, int msgno, int line, int oserr) {
  if (g_current) abort_op(*g_current);
  signal_error_at(en, msgno, oserr, "cfile", line);
}

Tie* tie_find(int32_t number) {
  for (Tie* t : g_in_use)
    if (t->number == number) return t;
  return nullptr;
}

Tie* tie_slot_free() {
  for (std::unique_ptr<Tie>& t : g_ties) {
    if (!t) t = std::make_unique<Tie>();
    if (t->number == 0) return t.get();
  }
  return nullptr;
}

int32_t tie_lowest_free() {
  for (int32_t n = 1; n <= MAX_TIES; ++n)
    if (!tie_find(n)) return n;
  return 0;
}

const std::vector<Tie*>& ties_in_use() { return g_in_use; }

void tie_close(Tie& t) {
  if (t.in_op) abort_op(t);
  if (t.held) {
    t.held = false;
    --g_holds;
  }
  // The head a quick commit left goes in place before its mark is cleared;
  // when it cannot, the mark stays and the next tie replays the journal.
  if (t.fd >= 0 && !t.pending.empty() &&
      platform::fd_pwrite64(t.fd, t.pending.data(), t.node_size, static_cast<int64_t>(t.pending_at)) != t.node_size)
    t.mark_left = 0;
  if (t.fd >= 0 && !t.read_only && t.header_dirty && t.mode == TM_EXCLUSIVE) {
    // Only an exclusive tie of a basic-header file keeps changes in memory.
    uint8_t h[EXTENDED_HEADER];
    header_image(t, h);
    platform::fd_pwrite64(t.fd, h, header_length(t), 0);
  } else if (t.fd >= 0 && !t.read_only && t.mark_left) {
    // The journal mark a quick commit left is cleared, while the file still
    // holds that one.
    uint8_t w[8];
    if (platform::fd_pread64(t.fd, w, 8, H_JOURNAL_OFFSET) == 8 && rd64(w) == t.mark_left) {
      wr64(w, 0);
      platform::fd_pwrite64(t.fd, w, 8, H_JOURNAL_OFFSET);
    }
  }
  close_fd(t);
  if (t.temporary) platform::os_remove(name_to_u16(t.name).c_str());
  if (g_current == &t) g_current = nullptr;
  t = Tie{};
  rebuild_in_use();
}

void untie_all() {
  std::vector<Tie*> all = g_in_use;
  for (Tie* t : all) tie_close(*t);
  g_holds = 0;
}

void begin_op(Tie& t, int kind, bool keep) {
  if (kind == 2 && t.read_only) fail(FE_ACCESS, t.arch_read_only ? 201 : 193, __LINE__);
  g_current = &t;
  // Transactions reach blocks around the cache: files with B keep nothing.
  Props props;
  // A shared tie's plain read need not ask the file's size.
  const bool lazy_size = keep && kind == 1 && t.mode != TM_EXCLUSIVE;
  keep = keep && t.mode == TM_EXCLUSIVE && format_decode(t.header[H_FORMAT], &props) && !props.B;
  const bool reuse = keep && t.cache_kept;
  if (!(keep && kind == 2) && !t.pending.empty()) pending_flush(t);
  t.kept_op = keep;
  t.cache_kept = false;
  if (t.mode != TM_EXCLUSIVE) {
    lock_update_wait(t, kind == 2 ? 2 : 1);
    t.in_op = true;  // from here an error releases the lock
    t.writing = kind == 2;
    std::memcpy(t.saved, t.header, EXTENDED_HEADER);
    header_read(t, !lazy_size);
    if (t.J && t.h64(H_JOURNAL_OFFSET) && !t.frozen) {
      if (t.size_stale) size_refreshed(t);
      if (kind != 2) {
        if (t.read_only) fail(FE_ACCESS, 215, __LINE__);
        lock_release(t, LB_UPDATE);
        lock_update_wait(t, 2);
        header_read(t);
      }
      if (t.h64(H_JOURNAL_OFFSET)) {
        bool w = t.writing;
        t.writing = true;
        journal_replay(t);
        t.writing = w;
      }
    }
  } else {
    t.in_op = true;
    t.writing = kind == 2;
    if (!reuse) t.file_size = platform::fd_size64(t.fd);
  }
  // A write that may restructure the file first clears a journal mark left
  // by a quick commit: that journal must never be replayed over it.
  if (kind == 2 && t.mark_left && !keep) {
    journal_mark(t, 0);
    t.mark_left = 0;
  }
  // Such a write may also cut the file: the view goes until the next quick
  // commit.
  if (kind == 2 && !keep) view_close(t);
  std::memcpy(t.saved, t.header, EXTENDED_HEADER);
  if (!reuse) cache_clear(t);
  deferred_clear(t);
  if (ErrorHook h = error_hook_get(); h != op_error_hook) g_prev_hook = h;
  set_error_hook(op_error_hook);
  if (kind == 2 && !t.nascent) transaction_step(t);
}

void end_op(Tie& t) {
  bool dirty = t.header_dirty || !t.deferred.empty();
  for (uint64_t off : t.cache_order) {
    const CacheEntry* found = cache_find(t, off);
    dirty |= found && found->dirty;
  }
  if (t.writing && dirty) {
    op_commit(t);
    if (t.J >= 3) flush_after(t);
  }
  // Every entry is clean now: what the file holds.
  if (t.kept_op && t.cache.size() <= 4096) t.cache_kept = true;
  else cache_clear(t);
  t.kept_op = false;
  if (t.mode != TM_EXCLUSIVE) lock_release(t, LB_UPDATE);
  t.in_op = false;
  t.writing = false;
  if (g_current == &t) g_current = nullptr;
  if (error_hook_get() == op_error_hook) set_error_hook(g_prev_hook);
  g_prev_hook = nullptr;
  if (const int e = t.flush_error) {
    t.flush_error = 0;
    errno = e;
    write_failed(218, __LINE__);
  }
}

void abort_op(Tie& t) {
  if (!t.in_op) return;
  t.in_op = false;
  std::memcpy(t.header, t.saved, EXTENDED_HEADER);
  // The geometry goes back with the header (a conversion may have changed it).
  geometry(t, t.header[H_FORMAT]);
  t.header_dirty = false;
  cache_clear(t);
  t.cache_kept = t.kept_op = false;
  t.flush_error = 0;
  deferred_clear(t);
  t.writing = false;
  if (t.mode != TM_EXCLUSIVE && t.fd >= 0) lock_release(t, LB_UPDATE);
  if (g_current == &t) g_current = nullptr;
}

// ---- free space ------------------------------------------------------------------

void space_build(Tie& t, uint64_t offset) {
  FreeNode& n = node_new(t, offset);
  n.size = ALL_ONES - offset;
  n.bal[0] = n.bal[1] = 2;
  t.set64(H_FREE_ADDR, offset);
  t.set64(H_FREE_SIZE, offset);
  t.set64(H_FREE_BASE, offset);
  t.header_dirty = true;
}

namespace {

// The tail block at c gives up its first s bytes where taking it out of
// both trees and entering the rest would leave every link and balance as
// it was but the ones naming it: it stays the last by offset and the
// largest by size. That holds when it has no children in the size tree and
// its parent there is even (or it is the root). Its node then moves to
// c + s in place, the nodes on its size path become dirty in the order the
// removal would make them so, and the entry keeps its place in the cache.
// False (nothing changed) for any other shape.
bool tail_shrink(Tie& t, uint64_t c, uint64_t s) {
  FreeNode& n = node(t, c);
  if (n.left[1] || n.right[1] || n.equal) return false;
  uint64_t path[64];
  int depth = 0;
  uint64_t scratch;
  for (uint64_t at = root_of(t, 1, scratch); at != c; at = node(t, at).right[1]) {
    if (!at || depth >= 64 || node(t, at).size >= n.size - s) return false;
    path[depth++] = at;
  }
  if (depth && bf(node(t, path[depth - 1]), 1) != 0) return false;
  if (t.cache.count(c + s)) return false;
  const FreeNode moved = n;
  for (int k = depth; k-- > 0;) node(t, path[k], true);
  relink(t, 0, c, c + s, c);
  auto it = t.cache.find(c);
  if (auto& r = recent_of(t, c); r.second == &it->second) r = {};
  if (it->second.dirty) {
    order_forget(t, c);
    it->second.dirty = false;
  }
  auto handle = t.cache.extract(it);
  handle.key() = c + s;
  CacheEntry* e = &t.cache.insert(std::move(handle)).position->second;
  recent_of(t, c + s) = {c + s, e};
  FreeNode& r = node(t, c + s, true);
  r = moved;
  r.size -= s;
  r.left[1] = r.right[1] = 0;
  r.bal[1] = 2;
  r.equal = 0;
  if (depth) node(t, path[depth - 1], true).right[1] = c + s;
  else set_root(t, 1, c + s);
  return true;
}

}  // namespace

uint64_t space_alloc(Tie& t, uint64_t s) {
  const uint64_t node_sz = t.node_size;
  if (s < node_sz) s = node_sz;
  s = (s + 3) & ~uint64_t{3};
  Found f = tree_search(t, 1, s);
  if (f.exact) {
    uint64_t u = f.exact;
    size_remove(t, u);
    tree_delete(t, 0, u);
    cache_drop(t, u);
    return u;
  }
  uint64_t c = f.above;
  if (!c) fail(FE_FULL, 222, __LINE__);
  if (node(t, c).size < s + node_sz) {
    Found g = tree_search(t, 1, s + node_sz);
    uint64_t d = g.exact ? g.exact : g.above;
    if (d) c = d;
  }
  const uint64_t z = node(t, c).size;
  if (z < s + node_sz) {
    // The rest could not hold a node: the whole block goes.
    size_remove(t, c);
    tree_delete(t, 0, c);
    cache_drop(t, c);
    return c;
  }
  uint64_t limit = t.h64(H_SIZE_LIMIT);
  bool last = z == ALL_ONES - c;
  if (last && limit && limit != ALL_ONES && c + s + node_sz > limit) fail(FE_FULL, 219, __LINE__);
  // A 32-bit file ends below 4 GB.
  if (!t.wide && c + s + node_sz > 0xFFFFFFFFu) span_full(t, 219, __LINE__);
  if (last && tail_shrink(t, c, s)) return c;
  size_remove(t, c);
  FreeNode moved = node(t, c);
  relink(t, 0, c, c + s, c);
  cache_drop(t, c);
  FreeNode& r = node_new(t, c + s);
  r = moved;
  r.size = z - s;
  size_enter(t, c + s);
  return c;
}

void space_take_front(Tie& t, uint64_t start, uint64_t delta) {
  const uint64_t node_sz = t.node_size;
  delta = (delta + 3) & ~uint64_t{3};
  Found f = tree_search(t, 0, start);
  if (!f.exact) fail(FE_DAMAGED, 220, __LINE__);
  const uint64_t z = node(t, start).size;
  const bool last = z == ALL_ONES - start;
  if (!last && z < delta + node_sz) fail(FE_DAMAGED, 220, __LINE__);
  size_remove(t, start);
  FreeNode moved = node(t, start);
  relink(t, 0, start, start + delta, start);
  cache_drop(t, start);
  FreeNode& r = node_new(t, start + delta);
  r = moved;
  r.size = z - delta;
  size_enter(t, start + delta);
}

void space_free(Tie& t, uint64_t a, uint64_t c) {
  const uint64_t node_sz = t.node_size;
  if (c < node_sz) c = node_sz;
  c = (c + 3) & ~uint64_t{3};
  if (a % 4 || a < t.header_size) fail(FE_DAMAGED, 220, __LINE__);
  Found f = tree_search(t, 0, a);
  if (f.exact) fail(FE_DAMAGED, 220, __LINE__);
  // A block overlapping free space is freed twice, or the tree is damaged.
  if (f.above && a + c > f.above) fail(FE_DAMAGED, 220, __LINE__);
  if (f.below && f.below + node(t, f.below).size > a) fail(FE_DAMAGED, 220, __LINE__);
  if (f.above && f.above == a + c) {
    uint64_t u = f.above;
    c += node(t, u).size;
    size_remove(t, u);
    tree_delete(t, 0, u);
    cache_drop(t, u);
  }
  if (f.below && f.below + node(t, f.below).size == a) {
    uint64_t u = f.below;
    uint64_t z = node(t, u).size;
    size_remove(t, u);
    tree_delete(t, 0, u);
    cache_drop(t, u);
    a = u;
    c += z;
  }
  FreeNode& n = node_new(t, a);
  n.size = c;
  n.bal[0] = n.bal[1] = 2;
  tree_insert(t, 0, a);
  size_enter(t, a);
}

// ---- index ------------------------------------------------------------------------

namespace {

uint64_t& slot_ref(Tie& t, uint64_t block, int digit, bool dirty) {
  return cache_get(t, block, false, dirty, false).slots[digit];
}

uint64_t new_block(Tie& t) {
  uint64_t off = space_alloc(t, t.block_size);
  CacheEntry& e = cache_get(t, off, false, true, true);
  std::memset(e.slots, 0, sizeof e.slots);
  return off;
}

// An index block named by the file, or made by this operation.
bool block_ok(const Tie& t, uint64_t off) { return offset_ok(t, off, t.block_size) || t.cache.count(off); }

uint64_t span_of(uint32_t depth) { return depth >= 16 ? ALL_ONES : uint64_t{1} << (4 * depth); }

}  // namespace

void span_check(Tie& t) {
  const uint64_t first = t.h32(H_FIRST), next = t.h32(H_NEXT);
  const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(platform::fd_size64(t.fd), 0));
  if (next < first || next - first > size / t.rec_header) damaged(204, __LINE__);
}

uint64_t component_position(Tie& t, int64_t n) {
  int64_t first = t.h32(H_FIRST), next = t.h32(H_NEXT);
  if (n < first || n >= next) fail(FE_INDEX, 236, __LINE__);
  return static_cast<uint64_t>(n - first) + t.h32(H_INDEX_BASE);
}

namespace {

// The leaf block of position p as found last, or 0.
uint64_t leaf_known(const Tie& t, uint64_t p, uint64_t root, uint32_t d) {
  return t.leaf_gen == t.block_gen && t.leaf_hi == p >> 4 && t.leaf_root == root && t.leaf_depth == d ? t.leaf_blk
                                                                                                      : 0;
}

void leaf_note(Tie& t, uint64_t p, uint64_t root, uint32_t d, uint64_t blk) {
  t.leaf_gen = t.block_gen;
  t.leaf_hi = p >> 4;
  t.leaf_root = root;
  t.leaf_depth = d;
  t.leaf_blk = blk;
}

// A leaf's slot set: no path changes, so the generation stays.
void leaf_slot_set(Tie& t, uint64_t blk, uint64_t p, uint64_t offset) {
  const uint64_t gen = t.block_gen;
  slot_ref(t, blk, static_cast<int>(p & 15), true) = offset;
  t.block_gen = gen;
}

}  // namespace

uint64_t index_get(Tie& t, uint64_t p) {
  uint32_t d = t.header[H_DEPTH];
  uint64_t root = t.h64(H_INDEX_ROOT);
  if (d == 0) return p == 0 ? root : 0;
  if (p >= span_of(d)) return 0;
  if (const uint64_t leaf = leaf_known(t, p, root, d)) return slot_ref(t, leaf, static_cast<int>(p & 15), false);
  uint64_t blk = root;
  for (int level = static_cast<int>(d) - 1;; --level) {
    if (!blk) return 0;
    if (!block_ok(t, blk)) damaged(204, __LINE__);
    uint64_t off = slot_ref(t, blk, static_cast<int>((p >> (4 * level)) & 15), false);
    if (level == 0) {
      leaf_note(t, p, root, d, blk);
      return off;
    }
    blk = off;
  }
}

void index_set(Tie& t, uint64_t p, uint64_t offset) {
  uint32_t d = t.header[H_DEPTH];
  if (d == 0) {
    if (p != 0) damaged(204, __LINE__);
    t.set64(H_INDEX_ROOT, offset);
    t.header_dirty = true;
    return;
  }
  const uint64_t root = t.h64(H_INDEX_ROOT);
  if (const uint64_t leaf = p < span_of(d) ? leaf_known(t, p, root, d) : 0) return leaf_slot_set(t, leaf, p, offset);
  uint64_t blk = root;
  for (int level = static_cast<int>(d) - 1;; --level) {
    if (!block_ok(t, blk)) damaged(204, __LINE__);
    int digit = static_cast<int>((p >> (4 * level)) & 15);
    if (level == 0) {
      leaf_slot_set(t, blk, p, offset);
      leaf_note(t, p, root, d, blk);
      return;
    }
    uint64_t next = slot_ref(t, blk, digit, false);
    if (!next) {
      next = new_block(t);
      slot_ref(t, blk, digit, true) = next;
    }
    blk = next;
  }
}

void index_append(Tie& t, uint64_t offset) {
  uint64_t p = t.h32(H_NEXT) - static_cast<uint64_t>(t.h32(H_FIRST)) + t.h32(H_INDEX_BASE);
  while (p >= span_of(t.header[H_DEPTH])) {
    if (t.header[H_DEPTH] >= MAX_DEPTH) fail(FE_FULL, 224, __LINE__);
    uint64_t root = t.h64(H_INDEX_ROOT);
    uint64_t b = new_block(t);
    slot_ref(t, b, 0, true) = root;
    t.set64(H_INDEX_ROOT, b);
    t.header[H_DEPTH] = static_cast<uint8_t>(t.header[H_DEPTH] + 1);
  }
  index_set(t, p, offset);
  t.header_dirty = true;
}

// Clears a position and frees the blocks it leaves empty.
void index_clear(Tie& t, uint64_t p) {
  uint32_t d = t.header[H_DEPTH];
  if (d == 0) {
    t.set64(H_INDEX_ROOT, 0);
    return;
  }
  std::vector<uint64_t> path;
  uint64_t blk = t.h64(H_INDEX_ROOT);
  for (int level = static_cast<int>(d) - 1; level >= 0; --level) {
    if (!block_ok(t, blk)) damaged(204, __LINE__);
    path.push_back(blk);
    if (level) blk = slot_ref(t, blk, static_cast<int>((p >> (4 * level)) & 15), false);
  }
  for (size_t k = path.size(); k-- > 0;) {
    int level = static_cast<int>(path.size() - 1 - k);
    slot_ref(t, path[k], static_cast<int>((p >> (4 * level)) & 15), true) = 0;
    const uint64_t* s = cache_get(t, path[k], false, false, false).slots;
    bool empty = true;
    for (int i = 0; i < 16; ++i) empty &= s[i] == 0;
    if (!empty) return;
    cache_drop(t, path[k]);
    space_free(t, path[k], t.block_size);
    if (k == 0) {
      t.set64(H_INDEX_ROOT, 0);
      t.header[H_DEPTH] = 0;
      t.set32(H_INDEX_BASE, 1);
    }
  }
}

// Lowers the index after components were dropped.
void index_trim(Tie& t) {
  for (;;) {
    uint32_t d = t.header[H_DEPTH];
    uint64_t root = t.h64(H_INDEX_ROOT);
    if (d == 0 || root == 0) return;
    uint64_t* s = cache_get(t, root, false, false, false).slots;
    int k = 0;
    while (k < 16 && s[k] == 0) ++k;
    if (k == 16) return;
    if (k > 0) {
      s = cache_get(t, root, false, true, false).slots;
      for (int i = 0; i + k < 16; ++i) s[i] = s[i + k];
      for (int i = 16 - k; i < 16; ++i) s[i] = 0;
      t.set32(H_INDEX_BASE, t.h32(H_INDEX_BASE) - static_cast<uint32_t>(k * span_of(d - 1)));
    }
    bool rest = false;
    for (int i = 1; i < 16; ++i) rest |= s[i] != 0;
    if (rest || d == 1) return;
    uint64_t child = s[0];
    cache_drop(t, root);
    space_free(t, root, t.block_size);
    t.set64(H_INDEX_ROOT, child);
    t.header[H_DEPTH] = static_cast<uint8_t>(d - 1);
  }
}

void drop_one(Tie& t, bool front) {
  uint32_t first = t.h32(H_FIRST), next = t.h32(H_NEXT);
  uint32_t n = front ? first : next - 1;
  uint64_t p = component_position(t, n);
  bool keep = transaction_keep(t, n);
  uint64_t off = index_get(t, p);
  if (off && !keep) {
    RecordInfo ri = record_info(t, off);
    space_free(t, off, ri.total);
  }
  index_clear(t, p);
  if (front) {
    t.set32(H_FIRST, first + 1);
    if (t.header[H_DEPTH]) t.set32(H_INDEX_BASE, t.h32(H_INDEX_BASE) + 1);
  } else {
    t.set32(H_NEXT, next - 1);
  }
  t.header_dirty = true;
  index_trim(t);
}

// ---- records -------------------------------------------------------------------------

TrailerLayout trailer_layout(const Tie& t) {
  uint32_t marks = t.wide ? 8 : 4;
  uint32_t copy_at = 2 * marks, number_at = copy_at + t.node_size;
  return TrailerLayout{marks, copy_at, number_at, number_at + 4, number_at + 8};
}

namespace {

// The writer's architecture byte of a 64-bit file's record. Writers of
// earlier versions stored a code from 8 to 15, which stands for a byte.
uint8_t record_arch(const uint8_t* h) { return arch_byte_map(h[4]); }

// The record's header is in the other byte order: in a 64-bit file its
// writer's architecture byte says so, in a 32-bit file the file's order.
bool record_other(const Tie& t, const uint8_t* h) { return t.wide ? !(record_arch(h) & 0x80) : t.swapped; }

}  // namespace

uint32_t record_word(const Tie& t, const uint8_t* h, uint32_t at) {
  const uint32_t v = rd32(h + at);
  return record_other(t, h) ? __builtin_bswap32(v) : v;
}

uint64_t record_total(const Tie& t, const uint8_t* h) {
  uint64_t len = t.wide ? (record_word(t, h, 0) | uint64_t{record_word(t, h, 8)} << 32) : record_word(t, h, 0);
  if (len % 4) return 0;
  return len + t.rec_header;
}

namespace {

uint32_t sum_stored(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The trailer of a record of total bytes in b: marks, the number when
// given, the checksum and the copy of the record's head.
bool trailer_ok(const Tie& t, const uint8_t* b, uint64_t total, int32_t number, bool copy) {
  const TrailerLayout L = trailer_layout(t);
  const uint8_t* tr = b + total - t.trailer_size;
  for (uint32_t i = 0; i < L.marks; ++i)
    if (tr[i] != 0xCC) return false;
  if (number && static_cast<int32_t>(file32(t, rd32(tr + L.number_at))) != number) return false;
  if (checksum(b, total - t.trailer_size + L.sum_at) != sum_stored(tr + L.sum_at)) return false;
  return !copy || std::memcmp(tr + L.copy_at, b, t.node_size) == 0;
}

}  // namespace

uint64_t record_write(Tie& t, const std::vector<uint32_t>& body, int32_t number, bool placeholder,
                      const RecordInfo* stamp, const uint64_t* over) {
  const uint32_t rh = t.rec_header;
  uint64_t total = rh + 4 * uint64_t{body.size()};
  if (total < t.node_size) total = t.node_size;
  if (t.C) total += t.trailer_size;
  if (!t.wide && total > 0xFFFFFFFFu) span_full(t, 244, __LINE__);
  static std::vector<uint8_t> kept;
  KeptBuffer<uint8_t> buffer(kept);
  std::vector<uint8_t>& b = buffer.v;
  b.assign(total, 0);
  uint64_t len = total - rh;
  uint64_t us = now_micros();
  uint64_t secs = us / 1000000;
  if (secs > 0xFFFFFFFFu) fail(EN_LIMIT, 0, __LINE__);
  uint32_t user = stamp ? stamp->user : static_cast<uint32_t>(user_number());
  uint32_t seconds = placeholder ? 0 : stamp ? stamp->seconds : static_cast<uint32_t>(secs);
  uint32_t micros = stamp ? stamp->micros : static_cast<uint32_t>(us % 1000000);
  if (t.wide) {
    // The record says who wrote it: this machine, in the file's character
    // form or the one kept.
    const bool classic = stamp ? stamp->classic : !(t.header[H_ARCH] & 4);
    const uint8_t arch = classic ? ARCH_BYTE & ~uint8_t{4} : ARCH_BYTE;
    wr32(b.data(), static_cast<uint32_t>(len));
    b[4] = arch;
    b[5] = 14;
    b[6] = 4;
    b[7] = arch;
    wr32(b.data() + 8, static_cast<uint32_t>(len >> 32));
    wr32(b.data() + 12, user);
    wr32(b.data() + 16, seconds);
    wr32(b.data() + 20, micros);
  } else {
    // Milliseconds and a 16-bit user number.
    wr32(b.data(), static_cast<uint32_t>(len));
    wr32(b.data() + 4, seconds);
    wr32(b.data() + 8, (micros / 1000) | (user & 0xFFFF) << 16);
  }
  if (!body.empty()) std::memcpy(b.data() + rh, body.data(), 4 * body.size());
  if (t.C) {
    const TrailerLayout L = trailer_layout(t);
    uint8_t* tr = b.data() + total - t.trailer_size;
    std::memset(tr, 0xCC, L.marks);
    std::memcpy(tr + L.copy_at, b.data(), t.node_size);
    wr32(tr + L.number_at, file32(t, static_cast<uint32_t>(number)));
    uint32_t sum = checksum(b.data(), total - t.trailer_size + L.sum_at);
    tr[L.sum_at] = static_cast<uint8_t>(sum >> 24);
    tr[L.sum_at + 1] = static_cast<uint8_t>(sum >> 16);
    tr[L.sum_at + 2] = static_cast<uint8_t>(sum >> 8);
    tr[L.sum_at + 3] = static_cast<uint8_t>(sum);
    if (t.wide) wr64(tr + L.seq_at, file64(t, t.h64(H_WRITE_SEQ)));
    else wr32(tr + L.seq_at, file32(t, static_cast<uint32_t>(t.h64(H_WRITE_SEQ))));
    t.set64(H_WRITE_SEQ, t.h64(H_WRITE_SEQ) + 1);
    t.header_dirty = true;
  }
  uint64_t o;
  if (over && over[1] == total && !t.nascent && (!t.J || over[0] % 4096 + total <= 4096)) {
    // In place: unjournaled, held until the operation commits; journaled,
    // one write inside one page.
    o = over[0];
    pending_flush(t);
    // A journal mark left in the file goes first: replaying it would put
    // back the old record's head.
    if (t.J && t.mark_left) {
      journal_mark(t, 0);
      t.mark_left = 0;
    }
    if (t.J) pwrite_all(t, b.data(), total, o, 218);
    else held_write(t, b.data(), total, o);
  } else {
    o = space_alloc(t, total);
    uint64_t limit = t.h64(H_SIZE_LIMIT);
    if (limit && limit != ALL_ONES && o + total > limit) fail(FE_FULL, 219, __LINE__);
    block_write(t, b.data(), total, o);
  }
  if (t.extended) {
    t.set64(H_UPDATER, static_cast<uint64_t>(user_number()));
    t.set64(H_UPDATED_S, secs);
    t.set64(H_UPDATED_F, t.wide ? us % 1000000 : us % 1000000 / 1000);
  }
  return o;
}

RecordInfo record_info_of(Tie& t, const uint8_t* h, uint64_t off) {
  uint64_t total = record_total(t, h);
  uint64_t least = t.C ? t.node_size + t.trailer_size : t.node_size;
  if (total < least || !fits(t, off, total)) fail(FE_COMPONENT_DAMAGED, 213, __LINE__);
  const bool other = record_other(t, h);
  if (!t.wide) {
    // Milliseconds and the user: two 16-bit numbers.
    uint16_t ms, user;
    std::memcpy(&ms, h + 8, 2);
    std::memcpy(&user, h + 10, 2);
    if (other) ms = __builtin_bswap16(ms), user = __builtin_bswap16(user);
    return RecordInfo{total, user, record_word(t, h, 4), ms * 1000u, true, other, false};
  }
  const uint8_t arch = record_arch(h);
  return RecordInfo{total, record_word(t, h, 12), record_word(t, h, 16), record_word(t, h, 20), !(arch & 4), other, (arch & 0x20) != 0};
}

RecordInfo record_info(Tie& t, uint64_t off) {
  uint8_t h[RECORD_HEADER];
  if (!offset_ok(t, off, t.node_size)) damaged(204, __LINE__);
  pread_all(t, h, t.rec_header, off);
  return record_info_of(t, h, off);
}

bool record_verify(Tie& t, uint64_t off, int32_t number, uint64_t* total) {
  if (!offset_ok(t, off, t.node_size + t.trailer_size)) return false;
  uint8_t h[RECORD_HEADER];
  if (platform::fd_pread64(t.fd, h, t.rec_header, static_cast<int64_t>(off)) != t.rec_header) return false;
  uint64_t tot = record_total(t, h);
  if (tot < t.node_size + t.trailer_size || !fits(t, off, tot)) return false;
  if (total) *total = tot;
  std::vector<uint8_t> b(tot);
  if (platform::fd_pread64(t.fd, b.data(), tot, static_cast<int64_t>(off)) != static_cast<int64_t>(tot))
    return false;
  return trailer_ok(t, b.data(), tot, number, true);
}

namespace {

// A body written by a machine of the other byte order or with 64-bit words
// becomes this machine's stream: read as that machine wrote it, then
// written again (characters keep their form). A compressed body of the
// other order keeps its wrap marker and compression header, turned into
// this order: the length swapped, and the flags word, which holds its bit 0
// on top once swapped, rotated to bring it down. The header's values are
// checked where the body is expanded.
void body_convert(const uint8_t* p, uint64_t n, const RecordInfo& ri, std::vector<uint32_t>& out) {
  LocalRoots roots(1);
  size_t used = 0;
  out.clear();
  if (ri.other_order && !ri.wide_words && n >= 4 * WRAP_WORDS && rd32(p) == __builtin_bswap32(WRAP_MARK[0]) &&
      rd32(p + 4) == __builtin_bswap32(WRAP_MARK[1])) {
    const uint64_t len = __builtin_bswap64(rd64(p + 8));
    const uint32_t flags = __builtin_bswap32(rd32(p + 16));
    out = {WRAP_MARK[0], WRAP_MARK[1], static_cast<uint32_t>(len), static_cast<uint32_t>(len >> 32),
           flags << 1 | flags >> 31, __builtin_bswap32(rd32(p + 20))};
    p += 4 * WRAP_WORDS;
    n -= 4 * WRAP_WORDS;
  }
  {
    PartnerInvalidAs damaged(FE_COMPONENT_DAMAGED);
    partner_read_foreign(roots.slot(0), p, n, &used, ri.other_order, ri.wide_words, true);
  }
  partner_write(roots.slot(0), out);
}

}  // namespace

void record_read(Tie& t, uint64_t off, int32_t number, std::vector<uint32_t>& out, bool* classic) {
  RecordInfo ri = record_info(t, off);
  if (classic) *classic = ri.classic;
  if (ri.seconds == 0) fail(FE_COMPONENT_DAMAGED, 205, __LINE__);
  std::vector<uint8_t> b(ri.total);
  pread_all(t, b.data(), ri.total, off);
  uint64_t end = ri.total;
  if (t.C) {
    end -= t.trailer_size;
    if (g_verify_checksums && !trailer_ok(t, b.data(), ri.total, number, false))
      fail(FE_COMPONENT_DAMAGED, 255, __LINE__);
  }
  if (ri.other_order || ri.wide_words) return body_convert(b.data() + t.rec_header, end - t.rec_header, ri, out);
  out.resize((end - t.rec_header) / 4);
  if (!out.empty()) std::memcpy(out.data(), b.data() + t.rec_header, 4 * out.size());
}

// The bytes the first read of a record takes at least, and the most it
// takes whole.
constexpr uint64_t kReadFirst = 128, kReadWhole = 4096;

bool record_read_simple(Tie& t, uint64_t off, int32_t number, Ref slot) {
  if (!t.wide) return false;  // classic characters are mapped on the way
  if (!offset_ok(t, off, t.node_size)) damaged(204, __LINE__);
  // One read takes a small record whole, and the head of a large one: as
  // many bytes as the record read last on this tie had (records read one
  // after another tend to be alike), at least a small record's. A record
  // longer than that and still small has its rest read after its head.
  uint8_t buf[kReadWhole];
  const uint64_t guess = std::clamp<uint64_t>(t.read_guess, kReadFirst, sizeof buf);
  uint64_t got = std::min<uint64_t>(guess, static_cast<uint64_t>(t.file_size) - off);
  if (view_holds(t, got, off)) {
    std::memcpy(buf, t.view + off, got);
    view_check(t);
  } else if (platform::fd_pread64(t.fd, buf, got, static_cast<int64_t>(off)) != static_cast<int64_t>(got)) {
    // The file may have shrunk since its size was last asked.
    if (!size_refreshed(t) || !offset_ok(t, off, t.node_size)) damaged(210, __LINE__);
    got = std::min<uint64_t>(guess, static_cast<uint64_t>(t.file_size) - off);
    pread_all(t, buf, got, off);
  }
  if (got < t.rec_header) damaged(210, __LINE__);
  const RecordInfo ri = record_info_of(t, buf, off);
  t.read_guess = static_cast<uint32_t>(std::min<uint64_t>(ri.total, sizeof buf));
  if (ri.total > got && ri.total <= sizeof buf) {
    pread_all(t, buf + got, ri.total - got, off + got);
    got = ri.total;
  }
  if (ri.seconds == 0) fail(FE_COMPONENT_DAMAGED, 205, __LINE__);
  if (ri.classic || ri.other_order || ri.wide_words) return false;
  const uint32_t rh = t.rec_header;
  const uint64_t end = ri.total - (t.C ? t.trailer_size : 0);
  const uint64_t first = std::min(got, ri.total);  // the record's bytes in buf
  if (end < rh + 12) return false;
  // The array's length, type and shape.
  const uint32_t len = rd32(buf + rh), type = rd32(buf + rh + 4);
  const uint32_t rank = tw_rank(type);
  const uint64_t at = rh + 8 + 4ull * rank;
  if ((type & ~0xFFFu) || tw_kind(type) != KIND_SIMPLE || at > std::min(first, end)) return false;
  uint32_t sh[15];
  std::memcpy(sh, buf + rh + 8, 4ull * rank);
  const uint64_t words = array_pocket_words(type, sh);
  // Exactly one array, filling the body (a body padded to the free node's
  // size has room after it).
  if (!words || words != len || at + 4 * (words - 3 - rank) > end) return false;
  if (rh + 4 * (words - 1) != end && std::max<uint64_t>(rh + 4 * (words - 1), t.node_size) != end) return false;
  const uint64_t data = 4 * (words - 3 - rank), pad = end - at - data;
  LocalRoots roots(1);
  roots.set(0, array_alloc(tw_etype(type), rank, sh));
  uint8_t* dst = reinterpret_cast<uint8_t*>(wp(roots.get(0)) + 3 + rank);
  // The checksum runs over the record up to the trailer's sum, as the
  // bytes lie in the file: the head, the data where it now lies, any
  // padding, then the trailer. The data is summed a piece at a time as it
  // arrives, while the piece is still in the cache.
  // A record read whole is summed in buf at once.
  const bool verify = t.C && g_verify_checksums, whole = ri.total <= first;
  Checksum c;
  const uint64_t have = std::min(first - at, data) & ~uint64_t{3};
  std::memcpy(dst, buf + at, have);
  if (verify && !whole) {
    c.add(buf, at);
    c.add(dst, have);
  }
  constexpr uint64_t kPiece = 128u << 10;
  for (uint64_t done = have; done < data;) {
    const uint64_t n = verify ? std::min(kPiece, data - done) : data - done;
    pread_all(t, dst + done, n, off + at + done);
    if (verify) c.add(dst + done, n);
    done += n;
  }
  if (verify) {
    uint8_t tr[TRAILER_SIZE + NODE_SIZE];
    const uint8_t* tail = buf + at + data;
    if (ri.total > first) {
      pread_all(t, tr, pad + t.trailer_size, off + at + data);
      tail = tr;
    }
    const TrailerLayout L = trailer_layout(t);
    const uint8_t* trl = tail + pad;
    bool ok = true;
    for (uint32_t i = 0; i < L.marks; ++i) ok &= trl[i] == 0xCC;
    if (number && static_cast<int32_t>(file32(t, rd32(trl + L.number_at))) != number) ok = false;
    if (whole) c.add(buf, at + data + pad + L.sum_at);
    else c.add(tail, pad + L.sum_at);
    if (!ok || c.value() != sum_stored(trl + L.sum_at)) fail(FE_COMPONENT_DAMAGED, 255, __LINE__);
  }
  // A NaN or an infinity never enters the workspace.
  check_finite_array(roots.get(0), pocket_count(roots.get(0)));
  slot_set(slot, roots.take(0));
  return true;
}

// ---- access -----------------------------------------------------------------------------

void access_check(Tie& t, int32_t pass, int32_t mask) {
  // A thread's own user number counts on files with the extended header.
  int u = g_thread_user && t.extended ? static_cast<int>(g_thread_user) : aplnid_for(t);
  if (u == 0 || t.number < 0) return;
  if (pass != t.pass) fail(FE_ACCESS, 206, __LINE__);
  uint64_t am = t.h64(H_ACCESS_MATRIX);
  int32_t code;
  if (!am) {
    code = static_cast<uint32_t>(u) == t.owner && pass == 0 ? -1 : 0;
  } else if (t.access_code != -1 && t.access_serial_seen == t.h32(H_ACCESS_SERIAL)) {
    code = t.access_code;
  } else {
    std::vector<uint32_t> words;
    record_read(t, am, -1, words);
    // The matrix: a simple integer matrix of three columns, stored as
    // rows of int32 (checked here rather than deserialised).
    code = 0;
    bool named = false, matched = false;
    if (words.size() >= 4 && words[1] == (ET_INT32 << 8 | 2 << 4 | KIND_SIMPLE) && words[3] == 3) {
      uint32_t rows = words[2];
      if (words.size() >= 4 + 3ull * rows) {
        const int32_t* m = reinterpret_cast<const int32_t*>(words.data() + 4);
        for (uint32_t r = 0; r < rows; ++r) {
          int32_t ru = m[3 * r], rc = m[3 * r + 1], rp = m[3 * r + 2];
          named |= ru == u;
          if (!matched && rp == pass && (ru == u || (ru == 0 && static_cast<uint32_t>(u) != t.owner))) {
            code = rc;
            matched = true;
          }
        }
      }
    }
    if (!matched && static_cast<uint32_t>(u) == t.owner && pass == 0) code = named ? 0 : -1;
    t.access_code = code;
    t.access_serial_seen = t.h32(H_ACCESS_SERIAL);
  }
  if (!(code & mask)) fail(FE_ACCESS, 207, __LINE__);
}

// ---- holds ------------------------------------------------------------------------------

void hold_release_all() {
  for (Tie* t : g_in_use) {
    if (!t->held) continue;
    if (t->mode != TM_EXCLUSIVE) lock_release(*t, LB_HOLD);
    t->held = false;
  }
  g_holds = 0;
}

void hold_acquire(const std::vector<Tie*>& ties, const std::vector<int32_t>& passes) {
  for (size_t i = 0; i < ties.size(); ++i) access_check(*ties[i], passes[i], 2048);
  for (int round = 0;; ++round) {
    bool busy = false;
    for (size_t i = 0; i < ties.size() && !busy; ++i) {
      Tie& t = *ties[i];
      if (t.held) continue;
      if (t.mode != TM_EXCLUSIVE && lock_try(t, LB_HOLD, t.read_only ? (i ? 3 : 1) : (i ? 4 : 2))) {
        busy = true;
        break;
      }
      t.held = true;
      ++g_holds;
    }
    if (!busy) return;
    hold_release_all();
    wait_a_little(round);
  }
}

// ---- creating and tying ----------------------------------------------------------------------

namespace {

int os_error_event(int e) {
  return e == ENOENT ? FE_NAME : (e == EACCES || e == EPERM || e == EROFS) ? FE_ACCESS
         : (e == EMFILE || e == ENFILE) ? FE_TIE_QUOTA : FE_SYSTEM;
}

}  // namespace

namespace {
Tie& file_make(Tie& t, int format, uint64_t size_limit, bool keep_nascent, bool compress, bool unicode);
}

Tie& file_create(const std::u32string& name, int32_t number, int format, uint64_t size_limit, bool keep_nascent,
                 bool compress, bool unicode) {
  views_left_end();
  Tie* slot = tie_slot_free();
  if (!slot) fail(FE_TIE_QUOTA, 191, __LINE__);
  Tie& t = *slot;
  std::u16string n16 = name_to_u16(name);
  int fd = platform::os_open(n16.c_str(), platform::FO_RDWR | platform::FO_CREAT | platform::FO_EXCL, 0666);
  if (fd < 0) {
    int e = errno;
    fail(e == EEXIST ? FE_NAME : os_error_event(e), e == EEXIST ? 195 : 196, __LINE__, e);
  }
  t = Tie{};
  t.fd = fd;
  t.number = number;
  t.name = name;
  t.mode = TM_EXCLUSIVE;
  t.nascent = true;
  rebuild_in_use();
  // A file that could not be made whole goes again, with its tie.
  try {
    return file_make(t, format, size_limit, keep_nascent, compress, unicode);
  } catch (...) {
    const std::u32string made = t.name;
    tie_close(t);
    platform::os_remove(name_to_u16(made).c_str());
    throw;
  }
}

namespace {

// The new file's lock, header and first free node (the tie holds the new
// descriptor).
Tie& file_make(Tie& t, int format, uint64_t size_limit, bool keep_nascent, bool compress, bool unicode) {
  if (lock_try(t, LB_TIE, 4)) fail(FE_SYSTEM, 229, __LINE__);
  uint8_t* h = t.header;
  h[H_CHECK] = 0xAA;
  h[H_FORMAT] = static_cast<uint8_t>(format);
  h[H_VERSION] = 14;
  h[H_VERSION + 1] = 1;
  h[H_ARCH] = unicode ? ARCH_BYTE : ARCH_BYTE & ~uint8_t{4};
  t.set32(H_INDEX_BASE, 1);
  t.set32(H_FIRST, 1);
  t.set32(H_NEXT, 1);
  t.set64(H_SIZE_LIMIT, size_limit);
  int u = user_number();
  t.set32(H_OWNER, (u == 0 ? 0x0FFFFFFFu : static_cast<uint32_t>(u)) << 4 | 13);
  t.owner = static_cast<uint32_t>(u);
  layout(t);
  if (!t.wide) {
    h[H_ARCH] = ARCH_BYTE & ~uint8_t{0x24};
    t.set64(H_SIZE_LIMIT, 0);
  }
  t.set64(H_HEADER_LENGTH, t.header_size);
  if (compress && t.extended) t.set32(H_FILE_FLAGS, 1);
  uint64_t us = now_micros();
  if (t.extended) {
    t.set64(H_CREATOR, static_cast<uint64_t>(u));
    t.set64(H_CREATED_S, us / 1000000);
    t.set64(H_CREATED_F, us % 1000000);
    t.set64(H_UPDATER, static_cast<uint64_t>(u));
    t.set64(H_UPDATED_S, us / 1000000);
    t.set64(H_UPDATED_F, us % 1000000);
  }
  g_current = &t;
  t.in_op = true;
  t.writing = true;
  t.file_size = 0;
  std::memcpy(t.saved, t.header, EXTENDED_HEADER);
  space_build(t, t.header_size);
  // The free node first, then the header, still nascent; then the real code.
  t.file_size = t.header_size + t.node_size;
  cache_write_back(t);
  header_write(t);
  cache_clear(t);
  t.in_op = false;
  t.writing = false;
  g_current = nullptr;
  if (keep_nascent) return t;
  t.nascent = false;
  uint8_t code = h[H_FORMAT];
  if (platform::fd_pwrite64(t.fd, &code, 1, H_FORMAT) != 1) fail(FE_NO_SPACE, 218, __LINE__, errno);
  return t;
}

}  // namespace

Tie& file_tie(const std::u32string& name, int32_t number, TieMode mode, int32_t pass, bool frozen) {
  views_left_end();
  Tie* slot = tie_slot_free();
  if (!slot) fail(FE_TIE_QUOTA, 191, __LINE__);
  std::u16string n16 = name_to_u16(name);
  platform::FileStat st{};
  if (platform::os_stat(n16.c_str(), &st) != 0) fail(FE_NAME, 197, __LINE__, errno);
  if (platform::stat_is_dir(st)) fail(FE_NAME, 197, __LINE__);
  bool read_only = false;
  int fd = -1;
  if (mode != TM_CONCURRENT) fd = platform::os_open(n16.c_str(), platform::FO_RDWR, 0);
  if (fd < 0) {
    fd = platform::os_open(n16.c_str(), platform::FO_RDONLY, 0);
    read_only = true;
    if (fd < 0) {
      int e = errno;
      fail(os_error_event(e), 197, __LINE__, e);
    }
  }
  if (mode == TM_EXCLUSIVE && read_only) {
    platform::os_close(fd);
    fail(FE_ACCESS, 214, __LINE__);
  }
  Tie& t = *slot;
  t = Tie{};
  t.fd = fd;
  t.number = number;
  t.name = name;
  t.mode = mode;
  t.read_only = read_only || frozen;
  t.frozen = frozen;
  t.pass = pass;
  rebuild_in_use();
  // The header is checked before any lock is taken: a file that is not a
  // component file is never locked.
  try {
    header_read(t);
  } catch (...) {
    close_fd(t);
    t = Tie{};
    rebuild_in_use();
    throw;
  }
  auto refuse = [&](int en, int msg, int line) {
    tie_close(t);
    fail(en, msg, line);
  };
  if (mode != TM_CONCURRENT) {
    // A lock the system refuses (not one another tie holds) gives the
    // number back too.
    bool busy;
    try {
      busy = lock_try(t, LB_TIE, mode == TM_SHARED ? 3 : 4) || (mode == TM_SHARED && lock_try(t, LB_SHARE, 1));
    } catch (...) {
      tie_close(t);
      throw;
    }
    if (busy) refuse(FE_TIED, 190, __LINE__);
  }
  // A tie refused from here on (its access, its journal) gives its number
  // and its locks back.
  try {
    begin_op(t, 1);
    // An exclusive tie reads its header once, under its tie lock.
    if (mode == TM_EXCLUSIVE) {
      header_read(t);
      std::memcpy(t.saved, t.header, EXTENDED_HEADER);
      if (t.J && t.h64(H_JOURNAL_OFFSET) && !t.frozen) {
        if (t.read_only) fail(FE_ACCESS, 215, __LINE__);
        t.writing = true;
        journal_replay(t);
        t.writing = false;
      }
    }
    access_check(t, pass, mode == TM_SHARED || mode == TM_CONCURRENT ? -1 : 2);
    end_op(t);
  } catch (...) {
    tie_close(t);
    throw;
  }
  return t;
}

}  // namespace tv::cfile
