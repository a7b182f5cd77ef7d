// The 4 GiB reservation and the root stack.
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/syserror.h"
#include "platform/vmem.h"
#include "ws/arena.h"
#include "ws/ws.h"

namespace tv {

// Sets up the one reserved address range in which a Ref is a byte offset from g_ws_base, then
// hands out root stack space in it. Records are taken by moving g_rootstack_top up, and holders
// such as LocalRoots put the saved top back. Separate stack pieces come from a free list, refilled
// from the pool. reservation_init must run before rootstack_alloc.
char* g_ws_base = nullptr;
Ref g_local_head = 0;
Ref g_local_base_mark = 0;
Ref g_rootstack_top = ROOTSTACK_BASE;
Ref g_rootstack_end = ROOTSTACK_END;
Ref g_parked_locals = 0;
uint32_t g_debug_flags = 0;
int64_t g_debug_countdown = 0;
int64_t g_debug_period = 0;
int64_t g_debug_fail_after = 0;

bool reservation_ready() { return g_ws_base != nullptr; }

void reservation_init(uint64_t preferred_base) {
  if (g_ws_base) return;
  void* p = platform::vm_reserve(RESERVATION_BYTES, preferred_base);
  if (!p && preferred_base) p = platform::vm_reserve(RESERVATION_BYTES, 0);
  if (!p) {
    std::fprintf(stderr,
                 "There is insufficient free contiguous memory to obtain a workspace.\n");
    std::exit(1);
  }
  g_ws_base = static_cast<char*>(p);
  // The fixed low part: system block, save areas, shared accessors, root stack.
  if (!platform::vm_commit(g_ws_base + RES_GUARD, POOL_BASE - RES_GUARD)) {
    std::fprintf(stderr, "Unable to commit workspace memory.\n");
    std::exit(1);
  }
}

void rootstack_exhausted() { syserror(197); }

Ref rootstack_alloc(uint32_t words) {
  // Rounds up to a 16-byte boundary: a top of 0x1004 gives 0x1010, and 3 words then end at 0x101C.
  Ref r = (g_rootstack_top + 15) & ~15u;
  Ref top = r + 4 * words;
  if (top > g_rootstack_end || top < r) rootstack_exhausted();
  std::memset(g_ws_base + r, 0, 4 * static_cast<size_t>(words));
  g_rootstack_top = top;
  return r;
}

namespace {

// The pool's areas of thread root stacks, and the pieces free in them and
// in the fixed area.
constexpr uint64_t kPieceArea = 2ull << 20;
std::vector<std::pair<Ref, Ref>> g_piece_areas;
std::vector<Ref> g_free_pieces;
bool g_pieces_ready = false;

}  // namespace

Ref rootstack_piece_take() {
  if (!g_pieces_ready) {
    g_pieces_ready = true;
    // Pushed from the highest piece down, so pop_back hands out the lowest first.
    for (Ref p = THREAD_ROOTSTACKS_END; p > THREAD_ROOTSTACKS; p -= THREAD_ROOTSTACK_BYTES)
      g_free_pieces.push_back(p - THREAD_ROOTSTACK_BYTES);
  }
  if (g_free_pieces.empty()) {
    uint64_t at = ws_pool_take(kPieceArea);
    if (!at) return 0;
    if (!platform::vm_commit(g_ws_base + at, kPieceArea)) {
      // The range goes back to the pool, and the caller must handle the 0.
      ws_pool_give(at, kPieceArea);
      return 0;
    }
    const Ref base = static_cast<Ref>(at);
    // Areas stay listed even when their pieces are free, so in_rootstack keeps recognising them.
    g_piece_areas.push_back({base, static_cast<Ref>(base + kPieceArea)});
    for (Ref p = static_cast<Ref>(base + kPieceArea); p > base; p -= THREAD_ROOTSTACK_BYTES)
      g_free_pieces.push_back(p - THREAD_ROOTSTACK_BYTES);
  }
  Ref p = g_free_pieces.back();
  g_free_pieces.pop_back();
  return p;
}

// Ignores 0, so the result of a failed take can be passed in. Each piece must be given back once,
// or two takers would share it.
void rootstack_piece_give(Ref piece) {
  if (piece) g_free_pieces.push_back(piece);
}

bool in_rootstack(Ref r) {
  if (r >= ROOTSTACK_BASE && r < THREAD_ROOTSTACKS_END) return true;
  for (auto [from, to] : g_piece_areas)
    if (r >= from && r < to) return true;
  return false;
}

}  // namespace tv
