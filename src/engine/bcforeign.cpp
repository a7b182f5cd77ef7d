// The outcomes of foreign calls compiled runs made (bcforeign.h). They are
// kept outside the workspace (a run that gives up leaves them after its
// roots are gone): arrays as copies of their words, rebuilt when taken.
#include "engine/bcforeign.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "struct/structural.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/roots.h"

namespace tv {

Ref (*g_bc_foreign_call)(Ref fn, Ref arg) = nullptr;

size_t si_records() {
  size_t d = 0;
  for (Ref f = si_top(); is_pocket_ref(f); f = W(f, 3)) ++d;
  return d;
}

namespace {

// An array copied out of the workspace: its type word, shape and data
// words; a nested array's items as copies of their own (a word that is no
// item's reference kept as it is).
struct Copy {
  uint32_t type = 0;
  std::vector<uint32_t> shape, data;
  std::vector<Copy> items;
  std::vector<bool> is_item;
};

void copy_out(Ref v, Copy* c) {
  c->type = type_word(v);
  const uint32_t rank = pocket_rank(v);
  c->shape.assign(pocket_shape(v), pocket_shape(v) + rank);
  const uint32_t words = block_words(v) - 3 - rank;
  const Ref d = pocket_data(v);
  if (pocket_kind(v) != KIND_NESTED) {
    c->data.assign(at<uint32_t>(d), at<uint32_t>(d) + words);
    return;
  }
  // (an empty array keeps its prototype first)
  const uint32_t n = std::min(words, std::max(pocket_count(v), 1u));
  c->data.resize(n);
  c->is_item.resize(n);
  for (uint32_t k = 0; k < n; ++k) {
    const Ref e = W(d, k);
    c->is_item[k] = is_pocket_ref(e) && kind_is_array(pocket_kind(e));
    if (!c->is_item[k]) {
      c->data[k] = e;
      continue;
    }
    c->items.emplace_back();
    copy_out(e, &c->items.back());
  }
}

// A new array of the copy.
Ref rebuild(const Copy& c) {
  const uint32_t rank = static_cast<uint32_t>(c.shape.size());
  LocalRoots r(1);
  r.set(0, array_alloc(tw_etype(c.type), rank, c.shape.data()));
  const uint32_t room = block_words(r.get(0)) - 3 - rank;
  const uint32_t n = std::min(room, static_cast<uint32_t>(c.data.size()));
  if (tw_kind(c.type) != KIND_NESTED) {
    std::copy(c.data.begin(), c.data.begin() + n, at<uint32_t>(pocket_data(r.get(0))));
  } else {
    for (uint32_t k = 0; k < room; ++k) W(pocket_data(r.get(0)), k) = 0;
    for (uint32_t k = 0, item = 0; k < n; ++k) {
      const Ref e = c.is_item[k] ? rebuild(c.items[item++]) : c.data[k];
      W(pocket_data(r.get(0)), k) = e;
    }
  }
  W(r.get(0), 2) = c.type;
  return r.take(0);
}

struct ForeignOutcome {
  uint32_t key = 0;
  size_t depth = 0;  // the interpreted run lies above it
  bool has_arg = false;
  Copy arg, result;
  int en = 0;  // an error's
};

// The outcomes the running compiled runs made, and those waiting for an
// interpreted run (the next to take first).
std::vector<ForeignOutcome> g_made;
std::deque<ForeignOutcome> g_waiting;

void made(uint32_t key, Ref arg, ForeignOutcome&& o) {
  o.key = key;
  o.has_arg = is_pocket_ref(arg);
  if (o.has_arg) copy_out(arg, &o.arg);
  g_made.push_back(std::move(o));
}

}  // namespace

bool bc_foreign_waiting() { return !g_waiting.empty(); }

bool bc_foreign_take(uint32_t key, Ref arg, Ref* z) {
  if (g_waiting.empty()) return false;
  // Those of interpreted runs that have ended are stale.
  const size_t depth = si_records();
  while (!g_waiting.empty() && g_waiting.front().depth >= depth) g_waiting.pop_front();
  if (g_waiting.empty()) return false;
  const ForeignOutcome& o = g_waiting.front();
  bool same = o.key == key && o.has_arg == is_pocket_ref(arg);
  if (same && o.has_arg) {
    LocalRoots r(2);
    pocket_ref(arg);
    r.set(0, arg);
    r.set(1, rebuild(o.arg));
    same = match_arrays(r.get(0), r.get(1)) == 1;
  }
  if (!same) {
    // Another call than the run made: the interpreted run has gone
    // another way, and what waits is no longer its own.
    g_waiting.clear();
    return false;
  }
  ForeignOutcome taken = std::move(g_waiting.front());
  g_waiting.pop_front();
  if (taken.en) TV_SIGNAL(taken.en, 0, "bytecode", 10);
  *z = rebuild(taken.result);
  return true;
}

void bc_foreign_made(uint32_t key, Ref arg, Ref result) {
  ForeignOutcome o;
  copy_out(result, &o.result);
  made(key, arg, std::move(o));
}

void bc_foreign_failed(uint32_t key, Ref arg, int en) {
  ForeignOutcome o;
  o.en = en;
  made(key, arg, std::move(o));
}

size_t bc_foreign_mark() { return g_made.size(); }

void bc_foreign_end(size_t mark, bool keep, size_t depth) {
  if (mark >= g_made.size()) return;
  if (keep) {
    // Taken before any that waited already: the interpreted run of this
    // call comes first.
    for (size_t k = g_made.size(); k-- > mark;) {
      g_made[k].depth = depth;
      g_waiting.push_front(std::move(g_made[k]));
    }
  }
  g_made.resize(mark);
}

}  // namespace tv
