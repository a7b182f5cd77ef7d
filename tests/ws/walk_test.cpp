// The per-kind walkers, the graph walk and the descriptor-driven traversal.
#include <vector>

#include "support/ws_fixture.h"
#include "ws/walk.h"

namespace tv::test {
namespace {

using WalkTest = WsTest;

// The items are stored without a pocket_ref, so each element takes over a reference the caller
// already holds. An item listed twice therefore needs an extra pocket_ref beforehand, as the graph
// walk test does for shared.
Ref nested_of(std::initializer_list<Ref> items) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(items.size())));
  uint32_t i = 0;
  // The data address is looked up through the root on each pass instead of being kept in a local.
  for (Ref it : items) W(pocket_data(r.get(0)), i++) = it;
  return r.take(0);
}

// The result is a rank 0 pocket that nothing roots yet, so the caller has to store it or release
// it.
Ref small_int(int32_t v) {
  Ref p = pocket_alloc(ET_INT32, 0, 1);
  *pocket_data_as<int32_t>(p) = v;
  return p;
}

TEST_F(WalkTest, EmptyNestedVectorVisitsItsPrototypeOnce) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 0));
  // With rank 1 the shape takes word 3, so word 4 is the first data word. It holds the prototype
  // even though the element count is 0, and that is the one child the walker must report.
  W(r.get(0), 4) = small_int(5);
  int visits = 0;
  pocket_children([&](Ref) { ++visits; }, r.get(0));
  EXPECT_EQ(1, visits);
}

TEST_F(WalkTest, GraphWalkEntersEachPocketOnceAndRestoresCounts) {
  LocalRoots r(1);
  Ref shared = small_int(1);
  pocket_ref(shared);
  r.set(0, nested_of({shared, shared}));
  // Rank 0 has no shape word, so the single element sits at word 3.
  Ref self = pocket_alloc(ET_NESTED, 0, 1);
  W(self, 3) = self;  // refers to itself
  W(pocket_data(r.get(0)), 0) = self;
  pocket_release(shared);  // one of the two references went to `self`'s slot
  uint32_t before_counts[2] = {ref_count(shared), ref_count(self)};
  struct Ctx {
    std::vector<Ref> seen;
  } ctx;
  // Four references lead to pockets here: the root, outer to self, self to itself, and outer to
  // shared. Only three pockets are entered, because the self reference must not start a second
  // visit.
  uint32_t n = pocket_graph_walk(
      r.get(0),
      [](Ref p, void* c) {
        // The lambda captures nothing, so its state comes back through the void pointer.
        static_cast<Ctx*>(c)->seen.push_back(p);
        return 1;
      },
      &ctx, 0);
  EXPECT_EQ(3u, n);  // outer, self, shared
  EXPECT_EQ(before_counts[0], ref_count(shared));
  EXPECT_EQ(before_counts[1], ref_count(self));
  EXPECT_EQ(self, W(self, 3));
  EXPECT_LT(size_word(self), 0);
  EXPECT_EQ(shared, W(pocket_data(r.get(0)), 1));
  W(self, 3) = 0;  // break the cycle so the fixture's check sees no leak
  pocket_release(self);
}

struct Visit {
  // Two later tests store an element's integer value here instead of a depth, to reuse the same
  // list.
  uint32_t depth;
  uint32_t kind;
  bool post;
};
// Global because the traversal callbacks receive no context pointer. Each test that uses it clears
// it first.
std::vector<Visit> g_visits;

// The slot is the word holding the reference, so the pocket itself is W(slot, 0). Returning the
// mask unchanged keeps the same kinds open for descent further down.
uint64_t record_pre(Ref slot, uint32_t depth, uint64_t mask, uint32_t) {
  Ref p = W(slot, 0);
  // The type word is read only for a real pocket reference; anything else is recorded as kind 99.
  g_visits.push_back({depth, is_pocket_ref(p) ? tw_kind(type_word(p)) : 99, false});
  return mask;
}
uint32_t record_post(Ref slot, uint32_t depth, uint64_t, uint32_t) {
  Ref p = W(slot, 0);
  g_visits.push_back({depth, is_pocket_ref(p) ? tw_kind(type_word(p)) : 99, true});
  return depth;
}

TEST_F(WalkTest, TraversalVisitsNestedArraysDepthFirst) {
  g_visits.clear();
  Ref slot = sys_slot(SLOT_WORK0);
  slot_pocket(slot) = nested_of({small_int(1), nested_of({small_int(2)})});
  // The mask selects the kinds to descend into, not the kinds to report: the simple integers still
  // get their pre and post calls although only KIND_NESTED is set.
  pocket_traverse(record_pre, record_post, {slot, 1u << KIND_NESTED, 0});
  // pre/post pairs: outer(0) [int(1) ] [inner(1) [int(2)] ]
  std::vector<std::pair<uint32_t, bool>> got;
  for (auto& v : g_visits) got.push_back({v.depth, v.post});
  std::vector<std::pair<uint32_t, bool>> want = {{0, false}, {1, false}, {1, true}, {1, false},
                                                 {2, false}, {2, true},  {1, true}, {0, true}};
  EXPECT_EQ(want, got);
  EXPECT_EQ(KIND_NESTED, tw_kind(type_word(slot_pocket(slot))));
  slot_release(slot);
}

TEST_F(WalkTest, TraversalSurvivesCompactionInCallbacks) {
  Ref slot = sys_slot(SLOT_WORK0);
  {
    LocalRoots gap(1);
    // This block is allocated before the tree and dropped when the scope ends, which gives
    // compaction free space to close up while the tree is live.
    gap.set(0, pocket_alloc(ET_INT32, 1, 5000));
    slot_pocket(slot) = nested_of({nested_of({small_int(7), small_int(8)}), small_int(9)});
  }
  auto pre = [](Ref, uint32_t, uint64_t mask, uint32_t) -> uint64_t {
    pocket_release(pocket_alloc(ET_INT32, 1, 100));
    // Compacting in the pre callback can move pockets between a parent's visit and its children's,
    // so the traversal cannot rely on addresses it read earlier.
    compact(0, -1);
    return mask;
  };
  uint32_t sum = 0;
  g_visits.clear();
  auto post = [](Ref s, uint32_t, uint64_t, uint32_t) -> uint32_t {
    // The pocket is fetched from its slot at this moment, since earlier callbacks may have moved
    // it.
    Ref p = W(s, 0);
    if (tw_kind(type_word(p)) == KIND_SIMPLE) g_visits.push_back({static_cast<uint32_t>(*pocket_data_as<int32_t>(p)), 0, true});
    return 0;
  };
  pocket_traverse(pre, post, {slot, 1u << KIND_NESTED, 0});
  for (auto& v : g_visits) sum += v.depth;
  // The sum is 24 in whatever order the leaves come; a skipped leaf or one visited twice changes
  // it.
  EXPECT_EQ(7u + 8u + 9u, sum);
  Ref outer = slot_pocket(slot);
  EXPECT_EQ(9, *pocket_data_as<int32_t>(W(pocket_data(outer), 1)));
  slot_release(slot);
}

TEST_F(WalkTest, FunctionValueFieldOrderDependsOnWord4) {
  struct Case {
    // Word 4 of the function pocket decides the order of its fields: 69 gives word 5 before word
    // 3, and 0 gives ascending order.
    uint32_t w4;
    std::vector<int32_t> order;
  } cases[] = {{69, {5, 3}}, {0, {3, 5}}};
  for (const Case& c : cases) {
    Ref slot = sys_slot(SLOT_WORK0);
    Ref fn = getspace(6);
    W(fn, 1) = 1;
    W(fn, 2) = KIND_FUNCTION;
    W(fn, 3) = small_int(3);
    fn = slot_pocket(slot) = fn;  // keep it rooted while allocating
    W(fn, 4) = c.w4;               // immediate: skipped
    // Goes through the slot rather than fn, because small_int allocates.
    W(slot_pocket(slot), 5) = small_int(5);
    g_visits.clear();
    pocket_traverse(
        [](Ref, uint32_t, uint64_t m, uint32_t) { return m; },
        [](Ref s, uint32_t d, uint64_t, uint32_t) -> uint32_t {
          Ref p = W(s, 0);
          // Depth 0 is the function pocket itself, which holds no integer to read; its fields
          // arrive at depth 1.
          if (d == 1 && is_pocket_ref(p)) g_visits.push_back({static_cast<uint32_t>(*pocket_data_as<int32_t>(p)), 0, true});
          return 0;
        },
        {slot, 1u << KIND_FUNCTION, 0});
    std::vector<int32_t> got;
    for (auto& v : g_visits) got.push_back(static_cast<int32_t>(v.depth));
    EXPECT_EQ(c.order, got) << c.w4;
    slot_release(slot);
  }
}

TEST_F(WalkTest, SpecialWithoutDescriptorIsNonce) {
  Ref slot = sys_slot(SLOT_WORK0);
  Ref sp = getspace(5);
  W(sp, 1) = 1;
  // The shift binds tighter than the or, so the subtype 3 lands above the low four kind bits. It
  // is also the index of the table entry emptied below.
  W(sp, 2) = 3u << 4 | KIND_SPECIAL;
  W(sp, 3) = W(sp, 4) = 0;
  slot_pocket(slot) = sp;
  g_special_release[3] = {0, nullptr};
  // error_of hands the failure back as a number, so the test carries on and can release the slot.
  int en = error_of([&] {
    pocket_traverse([](Ref, uint32_t, uint64_t m, uint32_t) { return m; },
                    [](Ref, uint32_t, uint64_t, uint32_t) -> uint32_t { return 0; },
                    {slot, 1u << KIND_SPECIAL, 0});
  });
  EXPECT_EQ(EN_NONCE, en);
  slot_release(slot);
}

}  // namespace
}  // namespace tv::test
