// ⎕FCHK: the structural check of a component file and its repair.
//
// The check collects every region the file's structures account for (the
// header, records, index blocks and free blocks from both trees), verifies
// each record, and walks the regions in offset order for gaps and overlaps.
// Nothing read here signals: damage becomes a problem code or a damaged
// component number. The repair scans the file for intact records by their
// trailers and builds the index and the free space afresh from them.
#include <algorithm>
#include <cstring>
#include <map>

#include "base/error.h"
#include "files/cfile.h"
#include "platform/blockio.h"

namespace tv::cfile {

namespace {

constexpr uint64_t ALL_ONES = ~uint64_t{0};

enum RegionKind : int { RK_HEADER = 0, RK_RECORD = 1, RK_BLOCK = 2, RK_FREE_ADDR = 3, RK_FREE_SIZE = 4 };

struct Region {
  uint64_t start, end;
  int kind;
  int64_t number;
};

struct Check {
  Tie& t;
  uint64_t lo, hi;  // the data area
  std::vector<Region> regions;
  std::vector<int64_t> damaged;
  uint32_t bits = 0;

  bool in_area(uint64_t off) const { return off % 4 == 0 && off >= lo && off <= hi; }

  // Components the index lacks: listed while there can be so many records in
  // the file; a damaged header claiming billions is not walked number by
  // number.
  bool room() const { return damaged.size() <= hi / t.node_size + 16; }
  // Blocks visited by the index walk: no more than the file can hold apart
  // (an index whose slots lead back to its own blocks would never end).
  uint64_t visits = 0;

  bool read(void* p, uint64_t n, uint64_t off) {
    return platform::fd_pread64(t.fd, p, n, static_cast<int64_t>(off)) == static_cast<int64_t>(n);
  }

  bool read_node(uint64_t off, FreeNode* n) {
    uint8_t b[NODE_SIZE];
    if (!in_area(off) || !read(b, t.node_size, off)) return false;
    *n = node_from_disk(t, b, off);
    return n->size != 0;
  }

  // Height of the subtree, or -1 when it is malformed.
  int tree(int which, uint64_t off, int depth, uint64_t low, uint64_t high) {
    if (off == 0) return depth;
    FreeNode n;
    if (depth >= 64 || !read_node(off, &n)) return -1;
    uint64_t key = which ? n.size : off;
    if (key < low || key > high) return -1;
    regions.push_back({off, off + n.size, which ? RK_FREE_SIZE : RK_FREE_ADDR, 0});
    if (which) {
      if (n.equal == ALL_ONES) return -1;
      uint64_t prev = off;
      for (uint64_t c = n.equal, k = 0; c; ++k) {
        FreeNode m;
        if (k > (1u << 20) || !read_node(c, &m) || m.equal != ALL_ONES || m.left[1] != prev || m.size != n.size)
          return -1;
        regions.push_back({c, c + m.size, RK_FREE_SIZE, 0});
        prev = c;
        c = m.right[1];
      }
    }
    // Address keys are unique; in the size tree a left child is smaller and
    // a right child not smaller.
    int hl = tree(which, n.left[which], depth + 1, low, key == 0 ? 0 : key - 1);
    int hr = tree(which, n.right[which], depth + 1, which ? key : key + 1, high);
    if (hl < 0 || hr < 0 || hl - hr > 1 || hr - hl > 1) return -1;
    int want = hl == hr ? 2 : hr > hl ? 1 : 0;
    if (n.bal[which] != want) return -1;
    return std::max(hl, hr);
  }

  void record(uint64_t off, int64_t number, bool in_range) {
    bool bad = false;
    uint64_t total = 0;
    if (t.C) {
      bad = !record_verify(t, off, static_cast<int32_t>(number), &total);
      if (bad) bits |= 0x04;
    } else {
      uint8_t h[RECORD_HEADER];
      if (!read(h, t.rec_header, off)) {
        bad = true;
      } else {
        total = std::max<uint64_t>(record_total(t, h), t.node_size);
      }
    }
    if (!bad) {
      uint32_t secs;
      uint8_t h[RECORD_HEADER];
      if (read(h, t.rec_header, off)) {
        secs = record_word(t, h, t.wide ? 16 : 4);
        bad = secs == 0;
      }
      regions.push_back({off, off + std::max<uint64_t>(total, t.node_size), RK_RECORD, number});
    }
    if (!in_range) bits |= 0x02;
    else if (bad) damaged.push_back(number == -1 ? 0 : number);
  }

  // Walks the stored value of an external variable's file (records and
  // nodes, see xvar.cpp) without recursion; damage sets the index bit.
  void value_walk(uint64_t root) {
    std::vector<uint64_t> todo{root};
    while (!todo.empty()) {
      uint64_t off = todo.back();
      todo.pop_back();
      uint8_t b[8];
      if (!off || !in_area(off) || !read(b, 8, off)) {
        bits |= 0x02;
        continue;
      }
      if (++visits > hi / t.node_size + 16) {
        bits |= 0x10;
        return;
      }
      int32_t head;
      uint32_t r;
      std::memcpy(&head, b, 4);
      std::memcpy(&r, b + 4, 4);
      head = static_cast<int32_t>(file32(t, static_cast<uint32_t>(head)));
      r = file32(t, r);
      if (head > 0) {
        uint8_t h[RECORD_HEADER];
        uint64_t total = read(h, t.rec_header, off) ? record_total(t, h) : 0;
        if (total < t.node_size || total > hi - off) {
          bits |= 0x02;
          continue;
        }
        regions.push_back({off, off + total, RK_RECORD, 1});
        continue;
      }
      uint64_t n = 0u - static_cast<uint32_t>(head);
      uint64_t bytes = 8 + 4 * (n + r);
      if (n == 0 || n > 0x3FFFFFFFu || r > 15 || bytes > hi - off) {
        bits |= 0x02;
        continue;
      }
      std::vector<uint32_t> slots(n);
      if (!read(slots.data(), 4 * n, off + 8)) {
        bits |= 0x02;
        continue;
      }
      regions.push_back({off, off + std::max<uint64_t>((bytes + 3) & ~uint64_t{3}, t.node_size), RK_BLOCK, 0});
      for (uint32_t s : slots) todo.push_back(file32(t, s));
    }
  }

  // Walks the index: number is the component number of the subtree's first
  // position.
  void walk(uint64_t off, int depth, int64_t& number, int64_t first, int64_t next) {
    const int64_t span = int64_t{1} << (4 * depth);
    if (off == 0 || !in_area(off)) {
      if (off) bits |= 0x02;
      for (int64_t n = std::max(number, first); n < std::min(number + span, next) && room(); ++n) {
        damaged.push_back(n);
        bits |= 0x02;
      }
      number += span;
      return;
    }
    if (++visits > hi / t.node_size + 16) {
      bits |= 0x10;
      number += span;
      return;
    }
    if (depth == 0) {
      record(off, number, number >= first && number < next);
      ++number;
      return;
    }
    uint64_t slots[16];
    uint8_t raw[BLOCK_SIZE];
    if (!read(raw, t.block_size, off)) {
      bits |= 0x02;
      walk(0, depth, number, first, next);
      return;
    }
    block_from_disk(t, raw, slots);
    regions.push_back({off, off + t.block_size, RK_BLOCK, 0});
    for (int i = 0; i < 16; ++i) walk(slots[i], depth - 1, number, first, next);
  }
};

// The tail free block: the last node of the address tree (0 when broken).
uint64_t tail_block(Check& c) {
  uint64_t at = c.t.h64(H_FREE_ADDR);
  for (int d = 0; d < 64; ++d) {
    FreeNode n;
    if (!c.read_node(at, &n)) return 0;
    if (!n.right[0]) return at;
    at = n.right[0];
  }
  return 0;
}

std::vector<int64_t> run_check(Tie& t, std::vector<Region>* map) {
  Check c{t, 0, 0, {}, {}, 0};
  const uint64_t hl = t.h64(H_HEADER_LENGTH) ? t.h64(H_HEADER_LENGTH) : t.header_size;
  c.lo = hl;
  c.hi = (static_cast<uint64_t>(platform::fd_size64(t.fd)) + 3) & ~uint64_t{3};
  uint64_t tail = tail_block(c);
  if (t.J && tail && t.h64(H_FREE_BASE) != tail) c.bits |= 0x01;
  c.regions.push_back({0, hl, RK_HEADER, 0});
  const int64_t first = t.h32(H_FIRST), next = t.h32(H_NEXT);
  int d = 0;
  if (first != next) {
    uint64_t need = t.h32(H_INDEX_BASE) + static_cast<uint64_t>(next - first);
    while (d < 16 && (uint64_t{1} << (4 * d)) < need) ++d;
    // Trimming keeps a root block for a single component at position 0.
    if (d == 0) d = 1;
  }
  uint32_t depth = t.header[H_DEPTH];
  const bool xvar = is_xvar_code(t.header[H_FORMAT]);
  if (xvar) {
    // The value, and one an unfinished assignment left pending.
    if (uint64_t r = t.h64(H_INDEX_ROOT)) c.value_walk(r);
    if (uint64_t p = t.h64(H_ACCESS_MATRIX)) c.value_walk(p);
  }
  if (!xvar && static_cast<uint32_t>(d) != depth) c.bits |= 0x40;
  if (uint64_t am = xvar ? 0 : t.h64(H_ACCESS_MATRIX)) {
    if (c.in_area(am)) c.record(am, -1, true);
    else c.bits |= 0x02;
  }
  if (xvar) {
  } else if (depth <= MAX_DEPTH) {
    int64_t number = first - static_cast<int64_t>(t.h32(H_INDEX_BASE));
    if (depth == 0) {
      if (uint64_t r = t.h64(H_INDEX_ROOT)) c.walk(r, 0, number, first, next);
    } else {
      c.walk(t.h64(H_INDEX_ROOT), static_cast<int>(depth), number, first, next);
    }
    for (int64_t n = std::max(number, first); n < next && c.room(); ++n) {
      c.damaged.push_back(n);
      c.bits |= 0x02;
    }
  } else {
    c.bits |= 0x02;
  }
  // A transaction's snapshot: its header copy and what only it holds.
  Snapshot snap;
  if (snapshot_of(t, &snap)) {
    uint64_t alt = t.h64(H_ALT_HEADER);
    c.regions.push_back({alt, alt + t.header_size, RK_HEADER, 0});
    std::vector<uint64_t> seen;
    for (const Region& r : c.regions) seen.push_back(r.start);
    std::sort(seen.begin(), seen.end());
    Check s{t, c.lo, c.hi, {}, {}, 0};
    int64_t number = static_cast<int64_t>(snap.first) - snap.base;
    if (snap.depth == 0) {
      if (snap.root) s.walk(snap.root, 0, number, snap.first, snap.next);
    } else {
      s.walk(snap.root, static_cast<int>(snap.depth), number, snap.first, snap.next);
    }
    if (snap.am) s.record(snap.am, -1, true);
    for (const Region& r : s.regions)
      if (!std::binary_search(seen.begin(), seen.end(), r.start)) c.regions.push_back(r);
    c.bits |= s.bits & 0x04;  // records appended since lie outside its range
  }
  if (c.tree(0, t.h64(H_FREE_ADDR), 0, 0, ALL_ONES) < 0) c.bits |= 0x01;
  if (c.tree(1, t.h64(H_FREE_SIZE), 0, 0, ALL_ONES) < 0) c.bits |= 0x01;
  std::sort(c.regions.begin(), c.regions.end(), [](const Region& a, const Region& b) {
    return a.start != b.start ? a.start < b.start : a.kind < b.kind;
  });
  uint64_t end = 0;
  int prev = -1;
  uint64_t prev_start = 0, prev_end = 0;
  for (const Region& r : c.regions) {
    if (r.kind == RK_FREE_SIZE) {
      if (prev != RK_FREE_ADDR || prev_start != r.start || prev_end != r.end) c.bits |= 0x01;
    } else {
      if (prev == RK_FREE_ADDR) c.bits |= 0x01;
      if (r.start < end) c.bits |= 0x10;
      if (r.start > end) c.bits |= 0x08;
      end = std::max(end, r.end);
      if (map) map->push_back(r);
    }
    prev = r.kind;
    prev_start = r.start;
    prev_end = r.end;
  }
  if (prev == RK_FREE_ADDR) c.bits |= 0x01;
  if (end != ALL_ONES) c.bits |= 0x08;
  std::vector<int64_t> out;
  for (int b = 0; b < 7; ++b)
    if (c.bits & (1u << b)) out.push_back(-(b + 1));
  out.insert(out.end(), c.damaged.begin(), c.damaged.end());
  return out;
}

struct Found {
  uint64_t start, end;
  int32_t number;
  uint64_t seq;
  bool head_differs;
  std::vector<uint8_t> head;
};

// The file read through a window, so a scan costs a read per window rather
// than one per position.
class Window {
 public:
  Window(int fd, uint64_t size) : fd_(fd), size_(size) {}
  // n bytes at p (n far below the window), or nullptr past the end.
  const uint8_t* at(uint64_t p, uint32_t n) {
    if (p + n > size_) return nullptr;
    if (p < start_ || p + n > start_ + len_) {
      start_ = p;
      len_ = std::min<uint64_t>(kSize, size_ - p);
      buf_.resize(len_);
      if (platform::fd_pread64(fd_, buf_.data(), len_, static_cast<int64_t>(p)) != static_cast<int64_t>(len_)) {
        len_ = 0;
        return nullptr;
      }
    }
    return buf_.data() + (p - start_);
  }

 private:
  static constexpr uint64_t kSize = 1u << 20;
  int fd_;
  uint64_t size_, start_ = 0, len_ = 0;
  std::vector<uint8_t> buf_;
};

// The intact records of the file, found by their trailers. Holes (a sparse
// file) hold no trailer marks and are stepped over.
std::vector<Found> scan_records(Tie& t, uint64_t from) {
  std::vector<Found> out;
  const uint64_t size = static_cast<uint64_t>(platform::fd_size64(t.fd));
  Window win(t.fd, size);
  std::vector<uint8_t> buf;
  uint64_t last_end = from;
  const TrailerLayout L = trailer_layout(t);
  const uint32_t ts = t.trailer_size, ns = t.node_size;
  uint64_t data_end = 0;  // the end of the extent of data p lies in
  for (uint64_t p = from; p + ts <= size; p += 4) {
    if (p >= data_end) {
      int64_t d, h;
      if (!platform::fd_data_extent(t.fd, static_cast<int64_t>(p), &d, &h)) break;
      if (static_cast<uint64_t>(d) > p) p += (static_cast<uint64_t>(d) - p + 3) & ~uint64_t{3};
      data_end = static_cast<uint64_t>(h);
      if (p + ts > size) break;
    }
    const uint8_t* marks = win.at(p, L.marks);
    if (!marks) break;
    static const uint8_t cc[8] = {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
    if (std::memcmp(marks, cc, L.marks) != 0) continue;
    const uint8_t* trp = win.at(p, ts);
    if (!trp) break;
    uint8_t tr[TRAILER_SIZE];
    std::memcpy(tr, trp, ts);
    uint64_t total = record_total(t, tr + L.copy_at);
    if (total < ns + ts || total > p + ts) continue;
    uint64_t start = p + ts - total;
    if (start < last_end || start % 4) continue;
    buf.resize(total);
    if (platform::fd_pread64(t.fd, buf.data(), total, static_cast<int64_t>(start)) != static_cast<int64_t>(total))
      continue;
    bool differs = std::memcmp(buf.data(), tr + L.copy_at, ns) != 0;
    std::memcpy(buf.data(), tr + L.copy_at, ns);
    uint32_t sum = checksum(buf.data(), total - ts + L.sum_at);
    const uint8_t* st = tr + L.sum_at;
    uint32_t stored = uint32_t{st[0]} << 24 | uint32_t{st[1]} << 16 | uint32_t{st[2]} << 8 | st[3];
    if (sum != stored) continue;
    int32_t number;
    uint64_t seq = 0;
    std::memcpy(&number, tr + L.number_at, 4);
    std::memcpy(&seq, tr + L.seq_at, t.wide ? 8 : 4);
    number = static_cast<int32_t>(file32(t, static_cast<uint32_t>(number)));
    seq = t.wide ? file64(t, seq) : file32(t, static_cast<uint32_t>(seq));
    out.push_back({start, start + total, number, seq, differs, std::vector<uint8_t>(tr + L.copy_at, tr + L.copy_at + ns)});
    last_end = start + total;
    p = last_end - 4;
  }
  return out;
}

}  // namespace

void rebuild(Tie& t, const std::vector<uint32_t>& placeholder) {
  const uint64_t hl = t.h64(H_HEADER_LENGTH) ? t.h64(H_HEADER_LENGTH) : t.header_size;
  int64_t first = t.h32(H_FIRST);
  const int64_t next = t.h32(H_NEXT);
  const bool had_matrix = t.h64(H_ACCESS_MATRIX) != 0;
  std::vector<Found> all = scan_records(t, hl);
  // The most recent record of each number within the file's range.
  const uint64_t now_seq = t.h64(H_WRITE_SEQ);
  std::sort(all.begin(), all.end(), [&](const Found& a, const Found& b) {
    if (a.number != b.number) return a.number < b.number;
    return now_seq - a.seq < now_seq - b.seq;
  });
  // Every component from the first to the last took a record, so a file of
  // this length holds at most `room` of them: a record numbered further on
  // has a damaged number (or the header's first number is too small, when
  // the records found all fit in the room from the lowest of them).
  const uint64_t length = (static_cast<uint64_t>(platform::fd_size64(t.fd)) + 3) & ~uint64_t{3};
  const int64_t room = static_cast<int64_t>(length / t.node_size) + 16;
  int64_t lowest = next, highest = first - 1;
  for (const Found& f : all)
    if (f.number >= first && f.number < next) {
      lowest = std::min<int64_t>(lowest, f.number);
      highest = std::max<int64_t>(highest, f.number);
    }
  if (highest >= first + room && highest - lowest < room) first = lowest;
  std::vector<Found> keep;
  for (const Found& f : all) {
    if (!keep.empty() && keep.back().number == f.number) continue;
    if (f.number != -1 && (f.number < first || f.number >= next || f.number >= first + room)) continue;
    keep.push_back(f);
  }
  std::sort(keep.begin(), keep.end(), [](const Found& a, const Found& b) { return a.start < b.start; });
  const int journal = t.J;
  t.J = 0;
  begin_op(t, 2);
  // Free space from the gaps between the records; a record behind a gap too
  // small for a free node moves to the end.
  uint64_t file_end = (static_cast<uint64_t>(platform::fd_size64(t.fd)) + 3) & ~uint64_t{3};
  uint64_t move_to = std::max(file_end, keep.empty() ? hl : keep.back().end) + t.node_size;
  const uint64_t move_base = move_to;
  bool moved = false;
  std::vector<std::pair<uint64_t, uint64_t>> gaps;
  uint64_t cursor = hl;
  std::vector<uint8_t> copy;
  for (Found& f : keep) {
    uint64_t gap = f.start - cursor;
    if (gap == 0) {
      cursor = f.end;
      continue;
    }
    if (gap >= t.node_size) {
      gaps.push_back({cursor, gap});
      cursor = f.end;
      continue;
    }
    uint64_t len = f.end - f.start;
    copy.resize(len);
    if (platform::fd_pread64(t.fd, copy.data(), len, static_cast<int64_t>(f.start)) != static_cast<int64_t>(len) ||
        platform::fd_pwrite64(t.fd, copy.data(), len, static_cast<int64_t>(move_to)) != static_cast<int64_t>(len)) {
      f.number = -2;  // lost: the component gets a placeholder
      continue;
    }
    f.start = move_to;
    f.end = move_to + len;
    move_to = f.end;
    moved = true;
  }
  uint64_t tail = moved ? move_to : cursor;
  if (moved) gaps.push_back({cursor, move_base - cursor});
  t.file_size = static_cast<int64_t>(std::max(tail, file_end));
  t.set64(H_INDEX_ROOT, 0);
  t.header[H_DEPTH] = 0;
  t.set32(H_INDEX_BASE, 1);
  t.set64(H_ACCESS_MATRIX, 0);
  t.set64(H_JOURNAL_OFFSET, 0);
  space_build(t, tail);
  for (auto [a, n] : gaps) space_free(t, a, n);
  std::map<int64_t, const Found*> by_number;
  for (const Found& f : keep)
    if (f.number != -2) by_number[f.number] = &f;
  t.set32(H_FIRST, static_cast<uint32_t>(first));
  t.set32(H_NEXT, static_cast<uint32_t>(first));
  // A damaged header may claim billions of components: placeholders are
  // written only as far as the file could have held records.
  const int64_t top = std::min(next, first + room);
  for (int64_t n = first; n < top; ++n) {
    auto it = by_number.find(n);
    uint64_t off;
    if (it != by_number.end()) {
      off = it->second->start;
      if (it->second->head_differs &&
          platform::fd_pwrite64(t.fd, it->second->head.data(), t.node_size, static_cast<int64_t>(off)) != t.node_size)
        off = record_write(t, placeholder, static_cast<int32_t>(n), true);
    } else {
      off = record_write(t, placeholder, static_cast<int32_t>(n), true);
    }
    index_append(t, off);
    t.set32(H_NEXT, static_cast<uint32_t>(n + 1));
  }
  auto m = by_number.find(-1);
  if (m != by_number.end() && !m->second->head_differs) t.set64(H_ACCESS_MATRIX, m->second->start);
  else if (m != by_number.end()) space_free(t, m->second->start, m->second->end - m->second->start);
  else if (had_matrix) t.set64(H_ACCESS_MATRIX, record_write(t, placeholder, -1, true));
  t.header_dirty = true;
  end_op(t);
  t.J = journal;
  // The free base is the start of the tail block again.
  begin_op(t, 2);
  uint64_t at = t.h64(H_FREE_ADDR);
  for (int d = 0; d < 64 && at; ++d) {
    uint8_t b[NODE_SIZE];
    if (platform::fd_pread64(t.fd, b, t.node_size, static_cast<int64_t>(at)) != t.node_size) break;
    uint64_t r = node_from_disk(t, b, at).right[0];
    if (!r) break;
    at = r;
  }
  t.set64(H_FREE_BASE, at);
  t.header_dirty = true;
  end_op(t);
}

bool free_trees_check(Tie& t, std::vector<std::pair<uint64_t, uint64_t>>* blocks) {
  Check c{t, t.header_size, (static_cast<uint64_t>(platform::fd_size64(t.fd)) + 3) & ~uint64_t{3}, {}, {}, 0};
  if (c.tree(0, t.h64(H_FREE_ADDR), 0, 0, ALL_ONES) < 0) return false;
  std::vector<Region> by_addr = c.regions;
  c.regions.clear();
  if (c.tree(1, t.h64(H_FREE_SIZE), 0, 0, ALL_ONES) < 0) return false;
  auto order = [](const Region& a, const Region& b) { return a.start < b.start; };
  std::sort(by_addr.begin(), by_addr.end(), order);
  std::sort(c.regions.begin(), c.regions.end(), order);
  if (by_addr.size() != c.regions.size()) return false;
  for (size_t i = 0; i < by_addr.size(); ++i) {
    if (by_addr[i].start != c.regions[i].start || by_addr[i].end != c.regions[i].end) return false;
    if (i && by_addr[i].start < by_addr[i - 1].end) return false;
    if (blocks) blocks->push_back({by_addr[i].start, by_addr[i].end - by_addr[i].start});
  }
  return true;
}

std::vector<int64_t> file_check(Tie& t, bool repair, const std::vector<uint32_t>& placeholder) {
  std::vector<int64_t> r = run_check(t, nullptr);
  if (!repair || r.empty()) return r;
  if (!t.C) fail(EN_DOMAIN, 241, __LINE__);
  rebuild(t, placeholder);
  return run_check(t, nullptr);
}

std::vector<int64_t> file_map(Tie& t) {
  std::vector<Region> map;
  run_check(t, &map);
  std::vector<int64_t> out;
  int64_t size = platform::fd_size64(t.fd);
  for (const Region& r : map) {
    int64_t what = r.kind == RK_HEADER ? -1 : r.kind == RK_BLOCK ? -2 : r.kind == RK_FREE_ADDR ? -3
                   : r.number == -1 ? 0 : r.number;
    uint64_t len = r.end == ALL_ONES - 0 && r.kind == RK_FREE_ADDR ? static_cast<uint64_t>(size) - r.start
                                                                   : r.end - r.start;
    out.insert(out.end(), {static_cast<int64_t>(r.start), static_cast<int64_t>(len), what, 0});
  }
  return out;
}

}  // namespace tv::cfile
