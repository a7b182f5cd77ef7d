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

#include "base/error.h"
#include "files/blocktree.h"
#include "files/cfile.h"
#include "platform/blockio.h"
#include "platform/files.h"
#include "platform/process.h"
#include "ws/arena.h"

namespace tv::cfile {

namespace {

constexpr uint64_t ALL_ONES = ~uint64_t{0};

uint64_t round4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

// A crash hook: the setting names the count at which it kills (0 never).
struct CrashHook {
  const char* setting;
  long at = -1, count = 0;
  void pass() {
    if (at < 0) {
      const char* e = platform::os_getenv(setting);
      at = e ? std::atol(e) : 0;
    }
    if (at > 0 && ++count >= at) platform::kill_self();
  }
  void set(long k) {
    at = k;
    count = 0;
  }
};
CrashHook g_crash{"TARVOK_CFILE_CRASH_AT"};
CrashHook g_crash_premark{"TARVOK_CFILE_CRASH_BEFORE_MARK"};

}  // namespace

void crash_point() { g_crash.pass(); }
void crash_at(long k) { g_crash.set(k); }
void crash_point_before_mark() { g_crash_premark.pass(); }
void crash_before_mark_at(long k) { g_crash_premark.set(k); }

namespace {

// A flush to disk between the steps of a restructuring. A failure is the
// error of a failed write and abandons the operation there: the blocks
// written since the last flush lie in space no live block uses (or are what
// the header the tie keeps names), so every component stays readable.
void flush(Tie& t) {
  crash_point();
  flush_before(t, 218, __LINE__);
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
  // The file holds this header now: an operation abandoned from here keeps it.
  std::memcpy(t.saved, t.header, EXTENDED_HEADER);
  flush(t);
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

namespace {

uint32_t g_compact_pool = 4096;

// One block to move: its place, where it goes, its size, the block that
// refers to it (0: the header) and whether it is a leaf.
struct Move {
  uint64_t from, to, size, parent;
  bool leaf;
};

uint64_t parent_of(const BlockNode* n) { return (uint64_t{n->p2} << 32 | n->p1) & ~uint64_t{1}; }

uint64_t block_bytes(Tie& t, const BlockNode* n) {
  if (!(n->p1 & 1)) return t.block_size;
  RecordInfo ri = record_info(t, n->key);
  return round4(std::max<uint64_t>(ri.total, t.node_size));
}

std::array<uint64_t, 16> read_slots(Tie& t, uint64_t off) {
  if (!offset_ok(t, off, t.block_size)) fail(FE_DAMAGED, 254, __LINE__);
  std::array<uint64_t, 16> s;
  uint8_t raw[BLOCK_SIZE];
  pread_all(t, raw, t.block_size, off);
  block_from_disk(t, raw, s.data());
  return s;
}

// Writes a batch of moves: the data at the new places, flushed; then the
// slots and header fields that point there, flushed. The tree's children
// of a moved index block then name its new place.
void commit_moves(Tie& t, std::vector<Move>& batch, BlockNode* root) {
  if (batch.empty()) return;
  // Contiguous runs of records that keep their distance move as one.
  for (size_t i = 0; i < batch.size();) {
    uint64_t from = batch[i].from, to = batch[i].to, n = batch[i].size;
    size_t j = i + 1;
    while (batch[i].leaf && j < batch.size() && batch[j].leaf && batch[j].from == from + n && batch[j].to == to + n) {
      n += batch[j].size;
      ++j;
    }
    copy_bytes(t, from, to, n);
    i = j;
  }
  flush(t);
  // Index blocks of this batch: a child's slot is rewritten in the new copy.
  std::unordered_map<uint64_t, uint64_t> moved;
  for (const Move& m : batch)
    if (!m.leaf) moved[m.from] = m.to;
  std::vector<std::pair<uint64_t, std::array<uint64_t, 16>>> dirty;  // a handful: searched in line
  bool header = false;
  for (const Move& m : batch) {
    if (m.parent == 0) {
      if (t.h64(H_INDEX_ROOT) == m.from) t.set64(H_INDEX_ROOT, m.to);
      else if (t.h64(H_ACCESS_MATRIX) == m.from) t.set64(H_ACCESS_MATRIX, m.to);
      else fail(FE_DAMAGED, 254, __LINE__);
      header = true;
      continue;
    }
    auto it = moved.find(m.parent);
    uint64_t at = it == moved.end() ? m.parent : it->second;
    auto d = std::find_if(dirty.begin(), dirty.end(), [&](const auto& e) { return e.first == at; });
    if (d == dirty.end()) {
      dirty.push_back({at, read_slots(t, at)});
      d = dirty.end() - 1;
    }
    uint64_t* slot = std::find(d->second.begin(), d->second.end(), m.from);
    if (slot == d->second.end()) fail(FE_DAMAGED, 254, __LINE__);
    *slot = m.to;
  }
  for (const auto& [at, slots] : dirty) write_block(t, slots, at);
  flush(t);
  if (header) {
    crash_point();
    header_write(t);
  }
  std::memcpy(t.saved, t.header, EXTENDED_HEADER);
  flush(t);
  for (const Move& m : batch) {
    if (m.leaf) continue;
    for (uint64_t e : read_slots(t, m.to))
      if (e) blocktree_update(root, e, static_cast<uint32_t>(m.to), static_cast<uint32_t>(m.to >> 32));
  }
  batch.clear();
}

// Visits the used blocks above `from` in ascending order, a tree of at most
// the pool's size at a time: visit(node, size) returns false to stop.
template <class F>
void each_block_from(Tie& t, std::vector<BlockNode>& pool, uint64_t from, F visit) {
  uint64_t limit = from;
  for (;;) {
    BlockNode* root = blocktree_build(t, pool.data(), static_cast<uint32_t>(pool.size()), limit);
    if (!root) return;
    bool go = true;
    uint64_t last = limit;
    blocktree_walk(root, [&](uint64_t acc, BlockNode* n) {
      if (go) {
        go = visit(root, n, block_bytes(t, n));
        last = n->key;
      }
      return acc;
    }, 0);
    if (!go) return;
    limit = last;
  }
}

}  // namespace

void compact_pool_size(uint32_t nodes) { g_compact_pool = std::max<uint32_t>(nodes, 1); }

void compact(Tie& t) {
  cache_clear(t);
  // Test hook: TARVOK_CFILE_COMPACT_POOL=n gathers n blocks at a time.
  if (const char* e = platform::os_getenv("TARVOK_CFILE_COMPACT_POOL")) compact_pool_size(static_cast<uint32_t>(std::atol(e)));
  std::vector<BlockNode> pool(g_compact_pool);
  // A first pass plans without moving: each block slides down to the
  // cursor when the free space before it holds it whole; otherwise it is
  // parked beyond the used data and brought down at the end. It finds
  // overlapping blocks (a damaged file) and what parking needs.
  const uint64_t start = t.header_size;
  uint64_t cursor = start, end = start, parked_bytes = 0;
  bool holes = false;
  each_block_from(t, pool, start - 1, [&](BlockNode*, BlockNode* n, uint64_t size) {
    if (n->key < end) fail(FE_DAMAGED, 254, __LINE__);  // blocks overlap
    holes |= n->key != end;
    end = n->key + size;
    if (n->key == cursor || n->key - cursor >= size) cursor += size;
    else parked_bytes += size;
    return true;
  });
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
  uint64_t fresh = std::max(end + parked_bytes, tail + t.node_size);
  single_free_block(t, fresh);
  // Moves in batches: no destination may overlap a source of its batch.
  static constexpr uint64_t kBatchBytes = 64u << 20;
  static constexpr size_t kBatchMoves = 8192;
  std::vector<Move> batch;
  uint64_t low_source = ALL_ONES, bytes = 0;
  auto add = [&](BlockNode* root, const BlockNode* n, uint64_t size, uint64_t to) {
    if ((to < end && to + size > low_source) || bytes >= kBatchBytes || batch.size() >= kBatchMoves) {
      commit_moves(t, batch, root);
      low_source = ALL_ONES;
      bytes = 0;
      interrupt_check();
    }
    batch.push_back({n->key, to, size, parent_of(n), (n->p1 & 1) != 0});
    low_source = std::min(low_source, n->key);
    bytes += size;
  };
  // The used data, in address order; parked blocks lie at or beyond `end`.
  cursor = start;
  uint64_t park = end;
  each_block_from(t, pool, start - 1, [&](BlockNode* root, BlockNode* n, uint64_t size) {
    if (n->key >= end) return false;
    if (n->key == cursor) {
      cursor += size;
    } else if (n->key - cursor >= size) {
      add(root, n, size, cursor);
      cursor += size;
    } else {
      add(root, n, size, park);
      park += size;
    }
    return true;
  });
  // The tree walked last is gone: its children's places need no update.
  commit_moves(t, batch, nullptr);
  interrupt_check();
  low_source = ALL_ONES;
  bytes = 0;
  // The parked blocks come down behind the slid ones.
  each_block_from(t, pool, cursor - 1, [&](BlockNode* root, BlockNode* n, uint64_t size) {
    add(root, n, size, cursor);
    cursor += size;
    return true;
  });
  commit_moves(t, batch, nullptr);
  interrupt_check();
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
  // The copy lasts before the header says the transaction holds it.
  if (t.J >= 2) flush_before(t, 218, __LINE__);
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
