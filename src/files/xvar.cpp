// External variables: a value kept in a component file of its own (format
// code 2, 32-bit offsets, no checksums, no journal), tied with number -1.
//
// The file's index root holds the offset of the value. A simple array is an
// ordinary record (its first word, the record length, is positive); a nested
// array is a node of 32-bit words: -n (n items, 1 for an empty array whose
// one slot is its prototype), the rank r, n slots holding the offsets of the
// items in ravel order, then the r axis lengths. A new value is built while
// an assignment runs under the pending root (the header's access-matrix
// word) and replaces the old one only when it is complete.
//
// The workspace sees the file through the owner routines of the file-array
// special pockets (ws/special.h): a record number there is Tie::xvar here.
#include "files/xvar.h"

#include <cstring>
#include <vector>

#include "base/error.h"
#include "files/cfile.h"
#include "platform/files.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"

namespace tv {

using namespace cfile;

namespace {

constexpr uint32_t MAX_RANK = 15;
uint32_t g_next_record = 0;
uint64_t g_record_reads = 0;

[[noreturn]] void err(int en, int line) { signal_error_at(en, 0, 0, "xvar", line); }

Tie* tie_of(uint32_t record) {
  if (!record) return nullptr;
  for (Tie* t : ties_in_use())
    if (t->xvar == record) return t;
  return nullptr;
}

// A word of the file, in its byte order.
uint32_t rd32(const Tie& t, const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return file32(t, v);
}

// Every change reaches the file only when the assignment commits: one
// abandoned part-way leaves the free nodes under its new nodes intact.
void put32(Tie& t, uint64_t at, uint32_t v) {
  v = file32(t, v);
  held_write(t, &v, 4, at);
}

// A node's count and rank, checked: n at least 1, r at most 15, and the
// whole node inside the data area.
struct NodeHead {
  uint32_t n, r;
};
bool node_head(Tie& t, uint64_t off, NodeHead* h) {
  if (!offset_ok(t, off, 8)) damaged_at(__LINE__);
  uint8_t b[8];
  held_read(t, b, 8, off);
  int32_t first = static_cast<int32_t>(rd32(t, b));
  if (first > 0) return false;  // a record
  uint32_t n = 0u - static_cast<uint32_t>(first), r = rd32(t, b + 4);
  if (n == 0 || n > 0x3FFFFFFFu || r > MAX_RANK || !offset_ok(t, off, 8 + 4ull * (n + r))) damaged_at(__LINE__);
  h->n = n;
  h->r = r;
  return true;
}

uint64_t slot_at(Tie& t, uint64_t node, uint32_t p) {
  uint8_t b[4];
  held_read(t, b, 4, node + 8 + 4ull * p);
  return rd32(t, b);
}

// The offset of the slot the path's last position selects, from root.
uint64_t path_slot(Tie& t, uint64_t root, const uint32_t* path, uint32_t depth) {
  uint64_t at = root;
  for (uint32_t k = 0;; ++k) {
    NodeHead h;
    if (!at || !node_head(t, at, &h) || path[k] >= h.n) damaged_at(__LINE__);
    if (k + 1 == depth) return at + 8 + 4ull * path[k];
    at = slot_at(t, at, path[k]);
  }
}

// The bytes a node or record takes in the file.
uint64_t node_bytes(const Tie& t, const NodeHead& h) {
  uint64_t b = 8 + 4ull * (h.n + h.r);
  return b < t.node_size ? t.node_size : (b + 3) & ~uint64_t{3};
}

// Frees a stored value in post-order (items last to first, then the node),
// without recursion.
void tree_release(Tie& t, uint64_t off) {
  struct Frame {
    uint64_t node;
    uint32_t left;
    NodeHead h;
  };
  std::vector<Frame> stack;
  uint64_t visits = 0;
  const uint64_t most = static_cast<uint64_t>(t.file_size) / 4 + 1;
  uint64_t cur = off;
  for (;;) {
    if (cur) {
      if (++visits > most) damaged_at(__LINE__);  // slots that lead back into the tree
      NodeHead h;
      if (node_head(t, cur, &h)) {
        stack.push_back({cur, h.n, h});
        cur = 0;
      } else {
        RecordInfo ri = record_info(t, cur);
        space_free(t, cur, ri.total);
        cur = 0;
      }
    }
    if (stack.empty()) return;
    Frame& f = stack.back();
    if (f.left == 0) {
      space_free(t, f.node, node_bytes(t, f.h));
      stack.pop_back();
      continue;
    }
    --f.left;
    cur = slot_at(t, f.node, f.left);
  }
}

// ---- the owner routines -------------------------------------------------------

Ref owner_read(uint32_t record, const uint32_t* path, uint32_t depth, uint32_t* rank, uint32_t* shape) {
  Tie* tp = tie_of(record);
  if (!tp) {
    *rank = FILE_ARRAY_NONE;
    return 0;
  }
  Tie& t = *tp;
  const bool own = !t.in_op;  // an access already open on the tie takes no further lock
  if (own) begin_op(t, 1);
  uint64_t at = t.h64(H_INDEX_ROOT);
  if (!at) {
    if (own) end_op(t);
    *rank = FILE_ARRAY_NONE;
    return 0;
  }
  for (uint32_t k = 0; k < depth; ++k) {
    NodeHead h;
    if (!node_head(t, at, &h) || path[k] >= h.n) damaged_at(__LINE__);
    at = slot_at(t, at, path[k]);
    if (!at) damaged_at(__LINE__);
  }
  NodeHead h;
  Ref out = 0;
  if (node_head(t, at, &h)) {
    *rank = h.r;
    uint8_t b[4 * MAX_RANK];
    if (h.r) held_read(t, b, 4ull * h.r, at + 8 + 4ull * h.n);
    uint64_t count = 1;
    for (uint32_t i = 0; i < h.r; ++i) {
      shape[i] = rd32(t, b + 4 * i);
      count *= shape[i];
      if (count > 0x3FFFFFFFu) damaged_at(__LINE__);
    }
    if ((count == 0 ? 1 : count) != h.n) damaged_at(__LINE__);
  } else {
    std::vector<uint32_t> words;
    record_read(t, at, -2, words);
    ++g_record_reads;
    LocalRoots roots(1);
    value_from(t, words, roots.slot(0));
    out = roots.take(0);
  }
  if (own) end_op(t);
  return out;
}

// Another process may change the file at any time: nothing read is kept.
bool owner_stale(uint32_t) { return true; }

// The write under way: the tie, the path of the value being replaced, and
// the new value's offset (the pending root).
struct Write {
  Tie* t = nullptr;
  std::vector<uint32_t> top;
  bool started = false;
  uint64_t pending = 0;
};
Write g_write;

Tie& writing_tie(uint32_t record) {
  Tie* t = tie_of(record);
  if (!t || g_write.t != t || !t->in_op) err(EN_VALUE, __LINE__);
  return *t;
}

// Links a stored value at the path: the first one written is the new value
// itself (the pending root); the rest go into slots below it.
void link(Tie& t, const uint32_t* path, uint32_t depth, uint64_t off) {
  if (off >= 0xFFFFFFFFu) err(EN_LIMIT, __LINE__);
  if (!g_write.started) {
    g_write.started = true;
    g_write.top.assign(path, path + depth);
    g_write.pending = off;
    t.set64(H_ACCESS_MATRIX, off);
    t.header_dirty = true;
    return;
  }
  uint32_t base = static_cast<uint32_t>(g_write.top.size());
  if (depth <= base) err(EN_DOMAIN, __LINE__);
  put32(t, path_slot(t, g_write.pending, path + base, depth - base), static_cast<uint32_t>(off));
}

// A new node for the nested array v: head and shape written, slots zero.
uint64_t node_store(Tie& t, Ref v) {
  uint32_t r = pocket_rank(v);
  uint64_t n = pocket_count(v);
  if (n == 0) n = 1;
  if (n > 0x3FFFFFF0u) err(EN_LIMIT, __LINE__);
  NodeHead h{static_cast<uint32_t>(n), r};
  std::vector<uint32_t> w(node_bytes(t, h) / 4, 0);
  w[0] = 0u - h.n;
  w[1] = r;
  for (uint32_t i = 0; i < r; ++i) w[2 + n + i] = pocket_shape(v)[i];
  for (uint32_t& x : w) x = file32(t, x);
  uint64_t off = space_alloc(t, node_bytes(t, h));
  block_write(t, reinterpret_cast<const uint8_t*>(w.data()), 4 * w.size(), off);
  return off;
}

// Stores the value in the slot, nodes before their items, without recursion;
// its offset.
uint64_t value_store(Tie& t, Ref slot) {
  LocalRoots roots(1);
  struct Frame {
    uint64_t node;
    uint32_t next, n;
  };
  std::vector<Frame> stack;
  std::vector<uint32_t> path;  // the positions from the value to the item
  uint64_t top = 0;
  // The item at the path, from the value down.
  auto item_at = [&]() {
    Ref v = W(slot, 0);
    for (uint32_t p : path) v = W(pocket_data(v), p);
    return v;
  };
  for (;;) {
    Ref v = item_at();
    uint64_t off;
    const bool nested = is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED;
    if (nested) {
      off = node_store(t, v);
    } else {
      if (is_pocket_ref(v)) pocket_ref(v);
      roots.set(0, v);
      off = record_write(t, value_body(t, roots.slot(0)), -2);
      roots.set(0, 0);
    }
    if (off >= 0xFFFFFFFFu) err(EN_LIMIT, __LINE__);
    if (stack.empty()) top = off;
    else put32(t, stack.back().node + 8 + 4ull * path.back(), static_cast<uint32_t>(off));
    // The next item: the first of a new node, else the next of the node
    // above, else up.
    if (nested) {
      uint32_t n = pocket_count(item_at());
      stack.push_back({off, 1, n == 0 ? 1u : n});
      path.push_back(0);
      continue;
    }
    while (!stack.empty() && stack.back().next == stack.back().n) {
      stack.pop_back();
      path.pop_back();
    }
    if (stack.empty()) return top;
    path.back() = stack.back().next++;
  }
}

void owner_begin(uint32_t record) {
  Tie* t = tie_of(record);
  if (!t) err(EN_VALUE, __LINE__);
  if (t->in_op) err(EN_DOMAIN, __LINE__);  // an assignment inside one to the same file
  begin_op(*t, 2);
  g_write = Write{};
  g_write.t = t;
}

void owner_node(uint32_t record, Ref slot, const uint32_t* path, uint32_t depth) {
  Tie& t = writing_tie(record);
  link(t, path, depth, node_store(t, W(slot, 0)));
}

void owner_whole(uint32_t record, Ref slot, const uint32_t* path, uint32_t depth) {
  Tie& t = writing_tie(record);
  link(t, path, depth, value_store(t, slot));
}

// The new value takes the old one's place, which is then freed.
void owner_finish(uint32_t record) {
  Tie& t = writing_tie(record);
  if (!g_write.started) err(EN_DOMAIN, __LINE__);
  uint64_t old;
  if (g_write.top.empty()) {
    old = t.h64(H_INDEX_ROOT);
    t.set64(H_INDEX_ROOT, g_write.pending);
  } else {
    uint64_t at = path_slot(t, t.h64(H_INDEX_ROOT), g_write.top.data(), static_cast<uint32_t>(g_write.top.size()));
    uint8_t b[4];
    held_read(t, b, 4, at);
    old = rd32(t, b);
    put32(t, at, static_cast<uint32_t>(g_write.pending));
  }
  if (old) tree_release(t, old);
  t.set64(H_ACCESS_MATRIX, 0);
  t.header_dirty = true;
  g_write = Write{};
  end_op(t);
}

void owner_release(uint32_t record) {
  if (Tie* t = tie_of(record)) tie_close(*t);
}

// A pending value left by an assignment that never finished is freed.
void pending_drop(Tie& t) {
  if (!t.h64(H_ACCESS_MATRIX) || t.read_only) return;
  begin_op(t, 2);
  if (uint64_t p = t.h64(H_ACCESS_MATRIX)) {
    t.set64(H_ACCESS_MATRIX, 0);
    t.header_dirty = true;
    tree_release(t, p);
  }
  end_op(t);
}

}  // namespace

[[noreturn]] void damaged_at(int line) { cfile::fail(FE_DAMAGED, 204, line); }

uint32_t xvar_open(const std::u32string& name) {
  Tie* t = nullptr;
  bool temporary = name.empty();
  std::u32string path = name;
  if (temporary) {
    std::u16string n16 = platform::os_temp_name("APL.TEMP");
    if (n16.empty()) cfile::fail(FE_NAME, 196, __LINE__, errno);
    path.assign(n16.begin(), n16.end());
  }
  platform::FileStat st{};
  if (temporary || platform::os_stat(name_to_u16(path).c_str(), &st) != 0) {
    Tie& c = file_create(path, -1, XVAR_CODE, 0);
    tie_close(c);
  }
  t = &file_tie(path, -1, TM_SHARED, 0, false);
  if (!is_xvar_code(t->header[H_FORMAT])) {
    tie_close(*t);
    cfile::fail(FE_NAME, 198, __LINE__);
  }
  t->temporary = temporary;
  t->xvar = ++g_next_record;
  if (!t->xvar) t->xvar = ++g_next_record;
  try {
    pending_drop(*t);
  } catch (...) {
    tie_close(*t);
    throw;
  }
  return t->xvar;
}

std::u32string xvar_file_name(uint32_t record) {
  Tie* t = tie_of(record);
  return t ? t->name : std::u32string();
}

int64_t xvar_file_size(uint32_t record) {
  Tie* t = tie_of(record);
  if (!t) return -1;
  return platform::fd_size64(t->fd);
}

uint64_t xvar_record_reads() { return g_record_reads; }

[[gnu::cold]] void xvar_install() {
  g_file_array_owner = {owner_read, owner_stale, owner_begin, owner_node, owner_whole, owner_finish, owner_release};
}

}  // namespace tv
