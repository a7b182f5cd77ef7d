// Operations that restructure a component file while keeping its
// components: compaction, relocating single blocks, resizing the header,
// adding checksums to every record, and changing the format code.
//
// Compaction never trusts the free-space trees: it finds the used blocks
// from the index, parks the free space in one fresh tail block beyond
// them, and moves blocks down in batches. Each batch is written to space
// no live block uses and flushed; only then are the index slots and the
// header that point to it written and flushed; only after that are the old
// places reused. A crash at any point leaves every component readable; the
// space not yet given back is then merely unaccounted for, and the next
// compaction finishes the job.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "engine/error.h"
#include "files/cfile.h"
#include "platform/blockio.h"
#include "platform/files.h"
#include "platform/process.h"
#include "ws/arena.h"

namespace tv::cfile {

namespace {

constexpr uint64_t ALL_ONES = ~uint64_t{0};

uint64_t round4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

long g_crash_at = -1;
long g_crash_count = 0;

}  // namespace

void crash_point() {
  if (g_crash_at < 0) {
    const char* e = platform::os_getenv("TARVOK_CFILE_CRASH_AT");
    g_crash_at = e ? std::atol(e) : 0;
  }
  if (g_crash_at > 0 && ++g_crash_count >= g_crash_at) platform::kill_self();
}

void crash_at(long k) {
  g_crash_at = k;
  g_crash_count = 0;
}

namespace {

void flush(Tie& t) {
  crash_point();
  platform::fd_flush_data(t.fd);
}

void write_at(Tie& t, const void* p, uint64_t n, uint64_t off) {
  crash_point();
  pwrite_all(t, p, n, off, 218);
}

// Copies n bytes inside the file, through a buffer.
void copy_bytes(Tie& t, uint64_t from, uint64_t to, uint64_t n) {
  static constexpr uint64_t kBuf = 1u << 20;
  std::vector<uint8_t> buf(std::min(n, kBuf));
  for (uint64_t done = 0; done < n;) {
    uint64_t k = std::min(n - done, kBuf);
    pread_all(t, buf.data(), k, from + done);
    write_at(t, buf.data(), k, to + done);
    done += k;
  }
}

// A lone free node at off that reaches to the end of the address range.
void node_bytes(const Tie& t, uint64_t off, uint8_t* out) {
  FreeNode n{};
  n.size = ALL_ONES - off;
  n.bal[0] = n.bal[1] = 2;
  node_to_disk(t, n, out);
}

// An index block's slots as the file holds them, at off.
void write_block(Tie& t, const std::array<uint64_t, 16>& slots, uint64_t off) {
  uint8_t raw[BLOCK_SIZE];
  block_to_disk(t, slots.data(), raw);
  write_at(t, raw, t.block_size, off);
}

// The used blocks of the file, found from the index and the access matrix.
struct Used {
  uint64_t off, size;
  int32_t parent;  // index of the parent block; -1 index_root, -2 access_matrix
  int32_t slot;
  int32_t block;   // index into Layout::slots for an index block, else -1
};

struct Layout {
  std::vector<Used> used;
  std::vector<std::array<uint64_t, 16>> slots;
};

void walk(Tie& t, Layout& l, uint64_t off, uint32_t level, int32_t parent, int32_t slot) {
  // More blocks than the file has room for: slots lead back to blocks met.
  if (l.used.size() > static_cast<uint64_t>(t.file_size) / t.node_size + 16) fail(FE_DAMAGED, 254, __LINE__);
  if (level == 0) {
    RecordInfo ri = record_info(t, off);
    l.used.push_back({off, round4(std::max<uint64_t>(ri.total, t.node_size)), parent, slot, -1});
    return;
  }
  if (!offset_ok(t, off, t.block_size)) fail(FE_DAMAGED, 254, __LINE__);
  std::array<uint64_t, 16> s;
  uint8_t raw[BLOCK_SIZE];
  pread_all(t, raw, t.block_size, off);
  block_from_disk(t, raw, s.data());
  int32_t me = static_cast<int32_t>(l.used.size());
  l.used.push_back({off, t.block_size, parent, slot, static_cast<int32_t>(l.slots.size())});
  l.slots.push_back(s);
  for (int k = 0; k < 16; ++k)
    if (s[k]) walk(t, l, s[k], level - 1, me, k);
}

Layout layout_of(Tie& t) {
  Layout l;
  if (uint64_t am = t.h64(H_ACCESS_MATRIX)) {
    RecordInfo ri = record_info(t, am);
    l.used.push_back({am, round4(std::max<uint64_t>(ri.total, t.node_size)), -2, 0, -1});
  }
  uint32_t d = t.header[H_DEPTH];
  if (uint64_t root = t.h64(H_INDEX_ROOT)) walk(t, l, root, d, -1, 0);
  return l;
}

struct Move {
  int32_t which;  // into Layout::used
  uint64_t to;
};

// Writes a batch of moves: the data at the new places, flushed; then the
// slots and header fields that point there, flushed.
void commit_moves(Tie& t, Layout& l, std::vector<Move>& batch) {
  if (batch.empty()) return;
  // Contiguous runs of records that keep their distance move as one.
  for (size_t i = 0; i < batch.size();) {
    const Used& u = l.used[batch[i].which];
    if (u.block >= 0) {
      ++i;
      continue;
    }
    uint64_t from = u.off, to = batch[i].to, n = u.size;
    size_t j = i + 1;
    while (j < batch.size()) {
      const Used& v = l.used[batch[j].which];
      if (v.block >= 0 || v.off != from + n || batch[j].to != to + n) break;
      n += v.size;
      ++j;
    }
    copy_bytes(t, from, to, n);
    i = j;
  }
  std::vector<int32_t> dirty;
  bool header = false;
  for (const Move& m : batch) {
    const Used& u = l.used[m.which];
    if (u.parent >= 0) {
      l.slots[l.used[u.parent].block][u.slot] = m.to;
      dirty.push_back(u.parent);
    } else {
      t.set64(u.parent == -1 ? H_INDEX_ROOT : H_ACCESS_MATRIX, m.to);
      header = true;
    }
  }
  std::vector<char> moved(l.used.size(), 0);
  for (const Move& m : batch) {
    const Used& u = l.used[m.which];
    moved[m.which] = 1;
    if (u.block >= 0) write_block(t, l.slots[u.block], m.to);
  }
  flush(t);
  std::sort(dirty.begin(), dirty.end());
  dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
  for (int32_t p : dirty)
    if (!moved[p]) write_block(t, l.slots[l.used[p].block], l.used[p].off);
  if (header) {
    crash_point();
    header_write(t);
  }
  flush(t);
  for (const Move& m : batch) l.used[m.which].off = m.to;
  std::memcpy(t.saved, t.header, EXTENDED_HEADER);
  batch.clear();
}

// Points the header at one fresh free block at off: every other free byte
// is then unaccounted for until the trees are rebuilt.
void single_free_block(Tie& t, uint64_t off) {
  uint8_t nb[NODE_SIZE];
  node_bytes(t, off, nb);
  write_at(t, nb, t.node_size, off);
  flush(t);
  t.set64(H_FREE_ADDR, off);
  t.set64(H_FREE_SIZE, off);
  if (t.extended) t.set64(H_FREE_BASE, off);
  crash_point();
  header_write(t);
  flush(t);
  std::memcpy(t.saved, t.header, EXTENDED_HEADER);
}

// Test hook: TARVOK_CFILE_INTERRUPT_AT=k raises an interrupt before the
// k-th step of a conversion.
void interrupt_hook(uint64_t step) {
  static long at = -1;
  if (at < 0) {
    const char* e = platform::os_getenv("TARVOK_CFILE_INTERRUPT_AT");
    at = e ? std::atol(e) : 0;
  }
  if (at > 0 && step + 1 == static_cast<uint64_t>(at)) {
    g_interrupt_pending = 1;
    at = 0;  // once
  }
}

void interrupt_check() {
  if (g_interrupt_pending && g_interrupts_enabled) {
    g_interrupt_pending = 0;
    fail(EN_INTERRUPT, 0, __LINE__);
  }
}

}  // namespace

void compact(Tie& t) {
  cache_clear(t);
  Layout l = layout_of(t);
  std::vector<int32_t> order(l.used.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return l.used[a].off < l.used[b].off; });
  uint64_t end = t.header_size;
  bool holes = false;
  for (int32_t i : order) {
    const Used& u = l.used[i];
    if (u.off < end) fail(FE_DAMAGED, 254, __LINE__);  // blocks overlap
    holes |= u.off != end;
    end = u.off + u.size;
  }
  uint64_t tail = tail_of(t);
  cache_clear(t);
  if (tail < end) fail(FE_DAMAGED, 254, __LINE__);
  if (!holes && tail == end && t.h64(H_FREE_ADDR) == tail && node(t, tail).size == ALL_ONES - tail) {
    // Only the tail is free: the data stays where it is.
    cache_clear(t);
    if (t.file_size > static_cast<int64_t>(tail + t.node_size)) {
      platform::fd_set_length64(t.fd, static_cast<int64_t>(tail + t.node_size));
      t.file_size = static_cast<int64_t>(tail + t.node_size);
    }
    return;
  }
  cache_clear(t);
  // Plan: each block slides down to the cursor when the free space before
  // it holds it whole; otherwise it is parked beyond the used data and
  // brought down at the end.
  std::vector<Move> slides, parked;
  uint64_t cursor = t.header_size, park = end;
  for (int32_t i : order) {
    const Used& u = l.used[i];
    if (u.off == cursor) {
      cursor += u.size;
    } else if (u.off - cursor >= u.size) {
      slides.push_back({i, cursor});
      cursor += u.size;
    } else {
      parked.push_back({i, park});
      park += u.size;
    }
  }
  uint64_t fresh = std::max(park, tail + t.node_size);
  single_free_block(t, fresh);
  // Slides in batches: no destination may overlap a source of its batch.
  static constexpr uint64_t kBatchBytes = 64u << 20;
  static constexpr size_t kBatchMoves = 8192;
  std::vector<Move> batch;
  uint64_t low_source = ALL_ONES, bytes = 0;
  size_t pi = 0;
  auto flush_batch = [&] {
    commit_moves(t, l, batch);
    low_source = ALL_ONES;
    bytes = 0;
    interrupt_check();
  };
  // Parked blocks leave first (in address order, interleaved with the
  // slides that need their room).
  std::vector<Move> plan;
  {
    size_t si = 0;
    while (si < slides.size() || pi < parked.size()) {
      bool take_park = pi < parked.size() &&
                       (si == slides.size() || l.used[parked[pi].which].off < l.used[slides[si].which].off);
      plan.push_back(take_park ? parked[pi++] : slides[si++]);
    }
  }
  for (const Move& m : plan) {
    const Used& u = l.used[m.which];
    if ((m.to < end && m.to + u.size > low_source) || bytes >= kBatchBytes || batch.size() >= kBatchMoves)
      flush_batch();
    batch.push_back(m);
    low_source = std::min(low_source, u.off);
    bytes += u.size;
  }
  flush_batch();
  // The parked blocks come down behind the slid ones.
  for (const Move& p : parked) {
    batch.push_back({p.which, cursor});
    cursor += l.used[p.which].size;
    bytes += l.used[p.which].size;
    if (bytes >= kBatchBytes || batch.size() >= kBatchMoves) flush_batch();
  }
  flush_batch();
  // The free space becomes one tail block at the new end.
  single_free_block(t, cursor);
  crash_point();
  platform::fd_set_length64(t.fd, static_cast<int64_t>(cursor + t.node_size));
  t.file_size = static_cast<int64_t>(cursor + t.node_size);
  t.header_dirty = false;
  cache_clear(t);
}

// ---- relocating blocks and resizing the header ---------------------------------

namespace {

// The change so far reaches the file (through the journal when journaled).
void commit_step(Tie& t) {
  op_commit(t);
  std::memcpy(t.saved, t.header, EXTENDED_HEADER);
}

// Finds the used block at off: its parent's index (-1 root, -2 matrix), slot
// and size. False when no used block starts there.
bool find_used(Tie& t, const Layout& l, uint64_t off, Used* out) {
  (void)t;
  for (const Used& u : l.used)
    if (u.off == off) {
      *out = u;
      return true;
    }
  return false;
}

}  // namespace

uint64_t block_relocate(Tie& t, uint64_t off) {
  cache_clear(t);
  Layout l = layout_of(t);
  Used u;
  if (!find_used(t, l, off, &u)) fail(FE_DAMAGED, 220, __LINE__);
  uint64_t extra = 184;
  uint64_t to = space_alloc(t, u.size + extra);
  space_free(t, to + u.size, extra);
  if (u.block >= 0) {
    CacheEntry& e = cache_get(t, to, false, true, true);
    std::memcpy(e.slots, l.slots[u.block].data(), sizeof e.slots);
  } else {
    // The free node at the new place stays until the step commits.
    const uint32_t ns = t.node_size;
    uint8_t head[NODE_SIZE];
    pread_all(t, head, ns, off);
    block_write(t, head, ns, to);
    copy_bytes(t, off + ns, to + ns, u.size - ns);
  }
  if (u.parent >= 0) {
    cache_get(t, l.used[u.parent].off, false, true, false).slots[u.slot] = to;
  } else {
    t.set64(u.parent == -1 ? H_INDEX_ROOT : H_ACCESS_MATRIX, to);
  }
  t.header_dirty = true;
  cache_drop(t, off);
  space_free(t, off, u.size);
  commit_step(t);
  return u.size;
}

namespace {

// The free block starting exactly at off (0: none) and its size.
uint64_t free_at(Tie& t, uint64_t off, uint64_t* size) {
  uint64_t at = t.h64(H_FREE_ADDR);
  for (int depth = 0; at && depth < 64; ++depth) {
    if (at == off) {
      *size = node(t, at).size;
      return at;
    }
    at = off > at ? node(t, at).right[0] : node(t, at).left[0];
  }
  return 0;
}

// Makes the space from start on free for at least needed bytes.
void space_clear_at(Tie& t, uint64_t start, uint64_t needed) {
  for (int guard = 0;; ++guard) {
    if (guard > 1000000) fail(FE_DAMAGED, 220, __LINE__);
    uint64_t size = 0;
    if (free_at(t, start, &size)) {
      if (size >= needed) return;
      block_relocate(t, start + size);
    } else {
      block_relocate(t, start);
    }
  }
}

}  // namespace

void header_resize(Tie& t, bool extended) {
  uint32_t want = t.wide ? (extended ? EXTENDED_HEADER : BASIC_HEADER)
                         : (extended ? SMALL_EXTENDED_HEADER : SMALL_BASIC_HEADER);
  if (t.header_size == want) return;
  if (t.mode != TM_EXCLUSIVE) fail(FE_ACCESS, 217, __LINE__);
  uint32_t have = t.header_size;
  if (want > have) {
    space_clear_at(t, have, t.node_size + (want - have));
    // The header grows over the start of the free block behind it.
    space_take_front(t, have, want - have);
    std::memset(t.header + have, 0, want - have);
  } else {
    space_clear_at(t, have, t.node_size);
    std::memset(t.header + want, 0, have - want);
    t.header_size = want;  // the freed header bytes join the free block
    space_free(t, want, have - want);
  }
  t.header_size = want;
  t.extended = extended;
  // The layout follows the request, whatever the format code says.
  if (extended) t.header[H_FLAGS5] |= 1;
  else t.header[H_FLAGS5] &= ~1;
  t.set64(H_HEADER_LENGTH, want);
  if (extended) t.set64(H_FREE_BASE, tail_of(t));
  t.header_dirty = true;
  commit_step(t);
}

// Rewrites every record with a checksum trailer.
int checksums_add(Tie& t) {
  if (t.C) return 1;
  span_check(t);
  uint64_t first = t.h32(H_FIRST), next = t.h32(H_NEXT);
  t.C = 1;
  auto convert = [&](uint64_t off, int32_t number, int32_t parent_pos, bool matrix) {
    if (record_verify(t, off, number, nullptr)) return;
    // The record has no trailer yet: read it as the unchecksummed file it is.
    t.C = 0;
    RecordInfo ri = record_info(t, off);
    std::vector<uint32_t> body;
    record_read(t, off, number, body);
    t.C = 1;
    uint64_t now = record_write(t, body, number, false, &ri);
    if (matrix) t.set64(H_ACCESS_MATRIX, now);
    else index_set(t, static_cast<uint64_t>(parent_pos), now);
    t.header_dirty = true;
    space_free(t, off, ri.total);
    commit_step(t);
  };
  if (uint64_t am = t.h64(H_ACCESS_MATRIX)) convert(am, -1, 0, true);
  for (uint64_t n = first; n < next; ++n) {
    interrupt_hook(n - first);
    interrupt_check();
    uint64_t p = component_position(t, static_cast<int64_t>(n));
    uint64_t off = index_get(t, p);
    if (off) convert(off, static_cast<int32_t>(n), static_cast<int32_t>(p), false);
  }
  return 0;
}

void format_change(Tie& t, int J, int C, int B) {
  if (C == 0 && J > 1) J = 1;
  int code = format_encode(Props{B, t.wide ? 1 : 0, C, J});
  if (code < 0) fail(EN_DOMAIN, 250, __LINE__);
  t.header[H_FORMAT] = static_cast<uint8_t>(code);
  t.C = C;
  t.J = J;
  if (t.extended) t.set64(H_FREE_BASE, tail_of(t));
  t.header_dirty = true;
}

// ---- transactions ----------------------------------------------------------------

bool snapshot_of(Tie& t, Snapshot* s) {
  uint64_t alt = t.h64(H_ALT_HEADER);
  if (!alt || !t.h64(H_TRANSACTION_ID) || !offset_ok(t, alt, t.header_size)) return false;
  uint8_t h[EXTENDED_HEADER];
  if (platform::fd_pread64(t.fd, h, t.header_size, static_cast<int64_t>(alt)) != t.header_size) return false;
  if (t.swapped) header_swap(h, true);
  uint64_t w;
  uint32_t v;
  std::memcpy(&w, h + H_INDEX_ROOT, 8);
  s->root = w;
  std::memcpy(&w, h + H_ACCESS_MATRIX, 8);
  s->am = w;
  s->depth = h[H_DEPTH];
  std::memcpy(&v, h + H_FIRST, 4);
  s->first = v;
  std::memcpy(&v, h + H_NEXT, 4);
  s->next = v;
  std::memcpy(&v, h + H_INDEX_BASE, 4);
  s->base = v;
  return s->depth <= MAX_DEPTH && s->first <= s->next;
}

namespace {

void transaction_start(Tie& t) {
  uint64_t off = space_alloc(t, t.header_size);
  t.set64(H_ALT_HEADER, off);
  t.set64(H_TRANSACTION_ID, 0);
  t.header_dirty = true;
  // The space is accounted for before the copy is written into it.
  commit_step(t);
  uint8_t copy[EXTENDED_HEADER];
  std::memcpy(copy, t.header, EXTENDED_HEADER);
  std::memset(copy + H_ALT_HEADER, 0, 16);
  if (t.swapped) header_swap(copy, false);
  pwrite_all(t, copy, t.header_size, off, 218);
  if (t.J >= 2) platform::fd_flush_data(t.fd);
  t.set64(H_TRANSACTION_ID, g_transaction_id);
  t.header_dirty = true;
}

// Every block and record the index rooted at root reaches.
void reach(Tie& t, uint64_t root, uint32_t level, std::vector<uint64_t>& out, int guard = 0) {
  if (!root || guard > static_cast<int>(MAX_DEPTH)) return;
  out.push_back(root);
  if (level == 0) return;
  uint64_t s[16];
  std::memcpy(s, cache_get(t, root, false, false, false).slots, BLOCK_SIZE);
  for (uint64_t c : s) reach(t, c, level - 1, out, guard + 1);
}

void transaction_end(Tie& t) {
  Snapshot s;
  if (snapshot_of(t, &s)) {
    std::vector<uint64_t> now;
    reach(t, t.h64(H_INDEX_ROOT), t.header[H_DEPTH], now);
    if (uint64_t am = t.h64(H_ACCESS_MATRIX)) now.push_back(am);
    std::sort(now.begin(), now.end());
    auto shared = [&](uint64_t off) { return std::binary_search(now.begin(), now.end(), off); };
    // Blocks only the snapshot holds go, children before their block.
    std::vector<std::pair<uint64_t, uint32_t>> stack;
    std::vector<std::pair<uint64_t, bool>> to_free;
    if (s.root) stack.push_back({s.root, s.depth});
    while (!stack.empty()) {
      auto [off, level] = stack.back();
      stack.pop_back();
      if (shared(off)) continue;
      if (level > 0) {
        uint64_t sl[16];
        std::memcpy(sl, cache_get(t, off, false, false, false).slots, BLOCK_SIZE);
        for (uint64_t c : sl)
          if (c) stack.push_back({c, level - 1});
      }
      to_free.push_back({off, level > 0});
    }
    if (s.am && !shared(s.am)) to_free.push_back({s.am, false});
    for (auto [off, block] : to_free) {
      if (block) {
        cache_drop(t, off);
        space_free(t, off, t.block_size);
      } else {
        space_free(t, off, record_info(t, off).total);
      }
    }
  }
  if (uint64_t alt = t.h64(H_ALT_HEADER)) space_free(t, alt, t.header_size);
  t.set64(H_ALT_HEADER, 0);
  t.set64(H_TRANSACTION_ID, 0);
  t.header_dirty = true;
}

}  // namespace

void transaction_step(Tie& t) {
  Props p;
  if (!format_decode(t.header[H_FORMAT], &p) || !t.extended) {
    if (g_transaction_id && !t.transaction_tie) fail(FE_ACCESS, 277, __LINE__);
    return;
  }
  bool holds = t.h64(H_TRANSACTION_ID) != 0;
  if (g_transaction_id && !t.transaction_tie) {
    if (!p.B) fail(FE_ACCESS, 277, __LINE__);
    if (holds && t.h64(H_TRANSACTION_ID) != g_transaction_id) {
      transaction_end(t);
      holds = false;
    }
    if (!holds) transaction_start(t);
  } else if (p.B && (holds || t.h64(H_ALT_HEADER))) {
    transaction_end(t);
  }
}

bool transaction_keep(Tie& t, int64_t n) {
  if (!g_transaction_id || t.transaction_tie) return false;
  Snapshot s;
  if (!snapshot_of(t, &s)) return false;
  std::vector<uint64_t> snap;
  reach(t, s.root, s.depth, snap);
  std::sort(snap.begin(), snap.end());
  auto in_snap = [&](uint64_t off) { return std::binary_search(snap.begin(), snap.end(), off); };
  // Copy on write along the current path.
  uint64_t p = component_position(t, n);
  uint32_t d = t.header[H_DEPTH];
  uint64_t record = 0;
  if (d == 0) {
    record = t.h64(H_INDEX_ROOT);
  } else {
    uint64_t parent = 0;
    int parent_digit = 0;
    uint64_t blk = t.h64(H_INDEX_ROOT);
    for (int level = static_cast<int>(d) - 1; blk; --level) {
      if (in_snap(blk)) {
        uint64_t copy = space_alloc(t, t.block_size);
        uint64_t sl[16];
        std::memcpy(sl, cache_get(t, blk, false, false, false).slots, BLOCK_SIZE);
        std::memcpy(cache_get(t, copy, false, true, true).slots, sl, BLOCK_SIZE);
        if (parent) cache_get(t, parent, false, true, false).slots[parent_digit] = copy;
        else t.set64(H_INDEX_ROOT, copy);
        t.header_dirty = true;
        blk = copy;
      }
      int digit = static_cast<int>((p >> (4 * level)) & 15);
      uint64_t next = cache_get(t, blk, false, false, false).slots[digit];
      if (level == 0) {
        record = next;
        break;
      }
      parent = blk;
      parent_digit = digit;
      blk = next;
    }
  }
  if (n < s.first || n >= s.next || !record) return false;
  return in_snap(record);
}

}  // namespace tv::cfile
