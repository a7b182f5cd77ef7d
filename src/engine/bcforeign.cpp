// The outcomes of foreign calls compiled runs made (bcforeign.h). They are
// kept outside the workspace (a run that gives up leaves them after its
// roots are gone): arrays as copies of their words, rebuilt when taken.
#include "engine/bcforeign.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "struct/structural.h"
#include "threads/aplthreads.h"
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
// item's reference kept as it is). A simple scalar or vector of up to three
// data words (a call's number) is held in place, anything else on the heap.
struct Copy;
struct BigCopy {
  std::vector<uint32_t> shape, data;
  std::vector<Copy> items;
  std::vector<bool> is_item;
};
struct Copy {
  uint32_t type = 0, extent = 0, words[3] = {};
  uint8_t rank = 0, used = 0;
  std::unique_ptr<BigCopy> big;
};

void copy_out(Ref v, Copy* c) {
  c->type = type_word(v);
  const uint32_t rank = pocket_rank(v);
  const uint32_t words = block_words(v) - 3 - rank;
  const Ref d = pocket_data(v);
  c->rank = static_cast<uint8_t>(rank);
  if (pocket_kind(v) != KIND_NESTED && rank <= 1 && words <= 3) {
    c->extent = rank ? pocket_shape(v)[0] : 0;
    c->used = static_cast<uint8_t>(words);
    for (uint32_t k = 0; k < words; ++k) c->words[k] = W(d, k);
    return;
  }
  c->big = std::make_unique<BigCopy>();
  BigCopy& g = *c->big;
  g.shape.assign(pocket_shape(v), pocket_shape(v) + rank);
  if (pocket_kind(v) != KIND_NESTED) {
    g.data.assign(at<uint32_t>(d), at<uint32_t>(d) + words);
    return;
  }
  // (an empty array keeps its prototype first)
  const uint32_t n = std::min(words, std::max(pocket_count(v), 1u));
  g.data.resize(n);
  g.is_item.resize(n);
  for (uint32_t k = 0; k < n; ++k) {
    const Ref e = W(d, k);
    g.is_item[k] = is_pocket_ref(e) && kind_is_array(pocket_kind(e));
    if (!g.is_item[k]) {
      g.data[k] = e;
      continue;
    }
    g.items.emplace_back();
    copy_out(e, &g.items.back());
  }
}

// A new array of the copy.
Ref rebuild(const Copy& c) {
  const uint32_t rank = c.rank;
  LocalRoots r(1);
  if (!c.big) {
    r.set(0, array_alloc(tw_etype(c.type), rank, &c.extent));
    const uint32_t room = block_words(r.get(0)) - 3 - rank;
    for (uint32_t k = 0; k < c.used && k < room; ++k) W(pocket_data(r.get(0)), k) = c.words[k];
    W(r.get(0), 2) = c.type;
    return r.take(0);
  }
  const BigCopy& g = *c.big;
  r.set(0, array_alloc(tw_etype(c.type), rank, g.shape.data()));
  const uint32_t room = block_words(r.get(0)) - 3 - rank;
  const uint32_t n = std::min(room, static_cast<uint32_t>(g.data.size()));
  if (tw_kind(c.type) != KIND_NESTED) {
    std::copy(g.data.begin(), g.data.begin() + n, at<uint32_t>(pocket_data(r.get(0))));
  } else {
    for (uint32_t k = 0; k < room; ++k) W(pocket_data(r.get(0)), k) = 0;
    for (uint32_t k = 0, item = 0; k < n; ++k) {
      const Ref e = g.is_item[k] ? rebuild(g.items[item++]) : g.data[k];
      W(pocket_data(r.get(0)), k) = e;
    }
  }
  W(r.get(0), 2) = c.type;
  return r.take(0);
}

struct ForeignOutcome {
  uint32_t key = 0;
  int32_t tid = 0;  // the APL thread whose run it waits for
  size_t depth = 0;  // the interpreted run lies above it
  bool has_arg = false;
  Copy arg, result;
  int en = 0;  // an error's
};

// The outcomes the running compiled runs made, and those waiting for an
// interpreted run (the next to take first).
std::vector<ForeignOutcome> g_made;
std::deque<ForeignOutcome> g_waiting;

}  // namespace

// Outcomes kept at most (a run that would make more calls gives up first).
constexpr size_t kMostKept = size_t{1} << 20;

bool bc_foreign_room() { return g_made.size() + g_waiting.size() < kMostKept; }

bool bc_foreign_waiting() { return !g_waiting.empty(); }

bool bc_foreign_take(uint32_t key, Ref arg, Ref* z) {
  if (g_waiting.empty()) return false;
  // This thread's first; those of its interpreted runs that have ended
  // are stale.
  const int32_t tid = thread_current_tid();
  const size_t depth = si_records();
  const auto mine = [tid](const ForeignOutcome& o) { return o.tid == tid; };
  auto it = std::find_if(g_waiting.begin(), g_waiting.end(), mine);
  while (it != g_waiting.end() && it->depth >= depth) it = std::find_if(g_waiting.erase(it), g_waiting.end(), mine);
  if (it == g_waiting.end()) return false;
  bool same = it->key == key && it->has_arg == is_pocket_ref(arg);
  if (same && it->has_arg) {
    LocalRoots r(2);
    r.hold(0, arg);
    r.set(1, rebuild(it->arg));
    same = match_arrays(r.get(0), r.get(1)) == 1;
  }
  if (!same) {
    // Another call than the run made: the interpreted run has gone
    // another way, and what waits is no longer its own.
    std::erase_if(g_waiting, mine);
    return false;
  }
  ForeignOutcome taken = std::move(*it);
  g_waiting.erase(it);
  if (taken.en) TV_SIGNAL(taken.en, 0, "bytecode", 10);
  *z = rebuild(taken.result);
  return true;
}

size_t bc_foreign_begin(uint32_t key, Ref arg) {
  ForeignOutcome& o = g_made.emplace_back();
  o.key = key;
  o.has_arg = is_pocket_ref(arg);
  if (o.has_arg) copy_out(arg, &o.arg);
  return g_made.size() - 1;
}

void bc_foreign_finish(size_t at, Ref result, int en) {
  if (at >= g_made.size()) return;
  if (en < 0) {
    g_made.resize(at);
  } else if (en) {
    g_made[at].en = en;
  } else {
    copy_out(result, &g_made[at].result);
  }
}

size_t bc_foreign_mark() { return g_made.size(); }

void bc_foreign_end(size_t mark, bool keep, size_t depth) {
  if (mark >= g_made.size()) return;
  if (keep) {
    // Taken before any that waited already: the interpreted run of this
    // call comes first.
    const int32_t tid = thread_current_tid();
    for (size_t k = g_made.size(); k-- > mark;) {
      g_made[k].depth = depth;
      g_made[k].tid = tid;
      g_waiting.push_front(std::move(g_made[k]));
    }
  }
  g_made.resize(mark);
}

}  // namespace tv
