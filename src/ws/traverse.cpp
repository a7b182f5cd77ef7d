// The descriptor-driven traversal.
//
// Each row of the descriptor table names one group of fields of one kind of
// pocket; consecutive rows with the same key are that pocket's groups in
// order. A row with a key-refining routine ends its run: the routine computes
// a finer key from the pocket and the search starts again there. Every entered
// level is a frame on the frame chain (code 11), so nothing of the traversal's
// state lives on the machine stack across a callback.
#include <algorithm>
#include <vector>

#include "base/error.h"
#include "base/syserror.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/walk.h"

namespace tv {

// Walks a pocket and what hangs on it without recursion: pocket_traverse takes a pocket from the
// slot, pushes a level frame for it, and runs its fields one at a time through the same slot. The
// pocket's kind is the first key into kRows; setup_group turns a row into a byte offset and a
// count of fields left, and next_group moves to the next row of the run. Count routines also carry
// side effects, such as flattening and rebalancing a name table around its visit, so row order
// matters. The symbol layer is reached through hooks, each tested for null before its call.
TraverseSymtabHooks g_trav_symtab = {};
uint32_t (*g_trav_object_code)(Ref entry) = nullptr;

namespace {

// Level frame words.
constexpr uint32_t LV_PARENT = 5, LV_MASK_LO = 6, LV_MASK_HI = 7, LV_ROW = 8, LV_OFFSET = 9,
                   LV_LEFT = 10, LV_DEPTH = 11, LV_DATA = 12;

uint64_t level_mask(Ref f) { return static_cast<uint64_t>(W(f, LV_MASK_HI)) << 32 | W(f, LV_MASK_LO); }
// The mask is split because frames hold 32-bit words. The bit numbered by a pocket's kind lets
// that kind be entered; further bits carry the traversal's state. Whatever is stored here is what
// the level's later fields start with.
void set_level_mask(Ref f, uint64_t m) {
  W(f, LV_MASK_LO) = static_cast<uint32_t>(m);
  W(f, LV_MASK_HI) = static_cast<uint32_t>(m >> 32);
}

using KeyFn = uint32_t (*)(Ref parent);
using StartFn = uint32_t (*)(Ref parent);
using CountFn = uint32_t (*)(Ref frame, Ref parent, uint32_t offset, uint32_t count);
using AfterFn = void (*)(Ref frame, Ref slot, Ref parent, uint32_t offset);
using StepFn = uint32_t (*)(uint32_t offset);

// One group of fields. A row with refine set uses nothing but its key and that routine. Otherwise
// start_fn and count_fn, when present, decide in place of the constants, with count passed to
// count_fn as a default. A null after means after_default, and a null step means the next word.
struct Row {
  uint32_t key;
  KeyFn refine;
  uint32_t start;  // bytes
  StartFn start_fn;
  uint32_t count;
  CountFn count_fn;
  AfterFn after;
  StepFn step;
};

// ---- key-refining routines
uint32_t key_record_class(Ref p) { return 16 * tw_record_class(type_word(p)) + 21; }
// The listed codes have rows of their own, for example code 15 gives 256 * 15 + 357 = 4197; the
// others share key 357. Code 8 gives 2405, itself a refining row, so key_object is then asked for
// a still finer key.
uint32_t key_record_code(Ref p) {
  uint32_t code = tw_record_code(type_word(p));
  switch (code) {
    case 8: case 15: case 20: case 141: case 165: return 256 * code + 357;
    default: return 357;
  }
}
// Without the hook an object record cannot be laid out, so the traversal signals instead of
// guessing. A code of 10 gives (160 + 8) * 256 + 0x1165 = 47461, which is in the table; a code
// without rows fails later in find_row.
uint32_t key_object(Ref p) {
  if (!g_trav_object_code) TV_SIGNAL(EN_NONCE, 0, "trav", 1055);
  uint32_t c = g_trav_object_code(p);
  return (16 * c + 8) * 256 + 0x1165;
}
uint32_t key_extfn(Ref p) { return 16 * ((type_word(p) >> 20) & 0xF) + 22; }
uint32_t key_handle(Ref p) { return 16 * ((type_word(p) >> 4) & 0xF) + 24; }
// Both keys visit words 3, 4 and 5; only the order differs. Key 25 goes upwards, key 41 goes 5, 4,
// 3.
uint32_t key_fnvalue(Ref p) {
  uint32_t w4 = W(p, 4);
  return w4 == 69 || w4 == 45 ? 41 : 25;
}
// Each key is 16 * subtype + 26 for the lowest subtype of its group, so 4 gives 90 and 9 gives
// 170. A new subtype needs both a case here and rows under its key.
uint32_t key_special(Ref p) {
  uint32_t st = tw_special_subtype(type_word(p));
  switch (st) {
    case 4: case 5: case 6: case 7: case 8: case 18: return 90;
    case 9: case 10: case 19: return 170;
    case 12: return 218;
    case 13: return 234;
    case 16: return 282;
    case 17: return 298;
    case 22: return 378;
    case 23: return 394;
    case 24: return 410;
    case 26: return 442;
    default: TV_SIGNAL(EN_NONCE, 0, "trav", 139);
  }
}

// ---- start and count routines
uint32_t start_rank(Ref p) { return 4 * tw_rank(type_word(p)) + 12; }
// An empty nested array still holds one reference, its prototype, so at least one item is visited.
uint32_t count_elements(Ref, Ref p, uint32_t, uint32_t) {
  uint32_t n = pocket_count(p);
  return n ? n : 1;
}
uint32_t count_list(Ref, Ref p, uint32_t, uint32_t) { return tw_list_count(type_word(p)); }
uint32_t count_pairs(Ref, Ref p, uint32_t, uint32_t) { return 2 * W(p, 4); }
// Word 4 counts slots from word 5 on, and the group may start later. With word 4 = 6, offset 20
// gives 6 and offset 32 gives (24 + 20 - 32) / 4 = 3. Signed 64-bit arithmetic lets a start beyond
// the last slot come out negative and become 0 instead of wrapping.
uint32_t count_slots(Ref, Ref p, uint32_t off, uint32_t) {
  int64_t n = (static_cast<int64_t>(W(p, 4)) * 4 + 20 - off) / 4;
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}
// A field holding an immediate from 1 to 511 is skipped. Zero still counts, so the callbacks see
// an empty field.
uint32_t count_immediate(Ref, Ref p, uint32_t off, uint32_t) {
  uint32_t v = W(p + off, 0);
  return v >= 1 && v < IMMEDIATE_LIMIT ? 0 : 1;
}
// Compares only the group's first word with the block's length, for pockets whose block may end
// before these fields.
uint32_t count_in_pocket(Ref, Ref p, uint32_t off, uint32_t c) { return off / 4 < block_words(p) ? c : 0; }
uint32_t count_unchanged(Ref, Ref, uint32_t, uint32_t c) { return c; }
uint32_t count_table_switch(Ref, Ref, uint32_t, uint32_t c) {
  // Re-linking of tables walked as vines is the symbol layer's business; the
  // traversal itself needs only the count.
  return c;
}
uint32_t count_value_sort(Ref f, Ref p, uint32_t, uint32_t) {
  uint64_t m = level_mask(f);
  if ((m & TRAV_RESORT) && !(m & TRAV_RESORTED) && g_trav_symtab.resort) {
    // Mark the enclosing symbol-node levels as re-sorted, then re-sort.
    for (Ref g = f; is_pocket_ref(g); g = W(g, 3)) {
      uint32_t t = type_word(g);
      if (tw_kind(t) != KIND_RECORD || tw_record_code(t) != REC_TRAVERSE) break;
      Ref gp = W(g, LV_PARENT);
      if (!is_pocket_ref(gp) || tw_kind(type_word(gp)) != KIND_SYMBOL) break;
      set_level_mask(g, level_mask(g) | TRAV_RESORTED);
    }
  }
  // The level's mask is inherited by what is entered next, so the value is walked without the
  // symbol bits that applied to the left child.
  set_level_mask(f, level_mask(f) & ~(TRAV_RESORTED | TRAV_SYMBOLS));
  // A node of name class 0 has its value skipped, unless it is a table's root. Without the class
  // hook the value is visited.
  bool root = g_trav_symtab.is_table_root && g_trav_symtab.is_table_root(p);
  bool cls = g_trav_symtab.name_class ? g_trav_symtab.name_class(p) != 0 : true;
  return root || cls ? 1 : 0;
}
// Runs before the table's field is read for descent, so the walk meets the table already
// flattened. The hook receives the position of the field, not the table itself.
uint32_t count_table_to_vine(Ref f, Ref p, uint32_t off, uint32_t c) {
  if (g_trav_symtab.to_vine) g_trav_symtab.to_vine(p + off);
  if ((level_mask(f) & TRAV_RESERVE) && g_trav_symtab.table_words) {
    Ref table = W(p + off, 0);
    if (is_pocket_ref(table)) {
      uint32_t nodes = g_trav_symtab.table_nodes ? g_trav_symtab.table_nodes(table) : 0;
      // For a table of 500 words and 20 nodes this asks for 500 + 200 + 10 = 710 words, before any
      // of its names is visited.
      space_reserve(g_trav_symtab.table_words(table) + 10 * nodes + 10);
    }
  }
  // Flipped so that count_table_rebalance, flipping again, restores the bit as it was.
  set_level_mask(f, level_mask(f) ^ TRAV_SYMBOLS);
  return c;
}
// Its rows have a count of 0 and exist for this side effect: they are set up once the table's
// group is finished. They start one word past the table's field, hence off - 4; a row at word 7
// rebalances the table in word 6. Moving such a row away from its partner breaks both the address
// and the mask bit.
uint32_t count_table_rebalance(Ref f, Ref p, uint32_t off, uint32_t c) {
  if (g_trav_symtab.rebalance) g_trav_symtab.rebalance(p + off - 4);
  set_level_mask(f, level_mask(f) ^ TRAV_SYMBOLS);
  return c;
}
// The bit holds for this group alone, words 5 and 6; the next row, count_dfn_back, flips it before
// the remaining slots are counted.
uint32_t count_dfn_set(Ref f, Ref, uint32_t, uint32_t c) {
  set_level_mask(f, level_mask(f) | TRAV_IN_DFN);
  return c;
}
uint32_t count_dfn_back(Ref f, Ref p, uint32_t off, uint32_t c) {
  set_level_mask(f, level_mask(f) ^ TRAV_IN_DFN);
  return count_slots(f, p, off, c);
}
// Paired with count_frame_back on the following row, so word 6 is walked with the bit set and word
// 7 after it has been flipped.
uint32_t count_frame_set(Ref f, Ref, uint32_t, uint32_t c) {
  set_level_mask(f, level_mask(f) | TRAV_IN_FRAME);
  return c;
}
uint32_t count_frame_back(Ref f, Ref, uint32_t, uint32_t c) {
  set_level_mask(f, level_mask(f) ^ TRAV_IN_FRAME);
  return c;
}
// The row starts at word 9, four slots past word 5, so four are taken off. The test keeps a count
// of 4 or less from wrapping to a huge number.
uint32_t count_ns_relink(Ref, Ref p, uint32_t, uint32_t) {
  uint32_t n = W(p, 4);
  return n > 4 ? n - 4 : 0;
}

// ---- after routines
void after_release(Ref, Ref slot, Ref, uint32_t) { release_word(slot); }

// ---- steps
uint32_t step_12_or_8(uint32_t off) {
  uint32_t rel = off - 20;
  switch (rel % 12) {
    case 0: return 4;
    case 4: return 8;
    default: syserror(301);
  }
}

// Starts are given in words here and stored in bytes, so R(3, 8, 3) begins at byte 32.
#define R(key, start, count) Row{key, nullptr, 4 * (start), nullptr, count, nullptr, nullptr, nullptr}
#define RC(key, start, count, fn) Row{key, nullptr, 4 * (start), nullptr, count, fn, nullptr, nullptr}
#define REFINE(key, fn) Row{key, fn, 0, nullptr, 0, nullptr, nullptr, nullptr}

// ORDER of groups within a key is the visiting order.
const Row kRows[] = {
    Row{1, nullptr, 12, nullptr, 1, count_table_switch, after_release, nullptr},
    RC(1, 5, 1, count_value_sort),
    Row{2, nullptr, 12, nullptr, 0, count_list, nullptr, nullptr},
    R(3, 3, 4), R(3, 8, 3),
    REFINE(5, key_record_class),
    R(69, 4, 1), R(69, 6, 1), R(69, 7, 1), R(69, 9, 1), RC(69, 11, 1, count_immediate),
    Row{85, nullptr, 20, nullptr, 0, count_pairs, nullptr, step_12_or_8},
    REFINE(101, key_record_code),
    R(357, 3, 1), RC(357, 5, 0, count_slots),
    R(4197, 3, 0),
    R(5477, 3, 1), RC(5477, 5, 2, count_dfn_set), RC(5477, 7, 0, count_dfn_back),
    RC(42597, 3, 1, count_unchanged), R(42597, 5, 1), R(42597, 8, 1),
    RC(42597, 6, 1, count_table_to_vine), RC(42597, 7, 0, count_table_rebalance),
    RC(36453, 5, 1, count_table_to_vine), RC(36453, 6, 0, count_table_rebalance),
    RC(36453, 6, 1, count_frame_set), RC(36453, 7, 1, count_frame_back),
    RC(36453, 9, 0, count_ns_relink),
    REFINE(2405, key_object),
    R(47461, 3, 1), R(47461, 6, 1), RC(47461, 8, 0, count_slots),
    R(6338917, 3, 1), R(6338917, 6, 1), R(6338917, 8, 5), RC(6338917, 15, 0, count_slots),
    R(33601893, 3, 1), R(33601893, 5, 1), R(33601893, 8, 9), RC(33601893, 18, 0, count_slots),
    R(33605989, 5, 1), R(33605989, 8, 9), RC(33605989, 18, 0, count_slots),
    R(12630373, 3, 1), R(12630373, 6, 1), R(12630373, 8, 6), RC(12630373, 16, 0, count_slots),
    R(6, 3, 1), R(6, 4, 1), REFINE(6, key_extfn),
    R(22, 3, 0),
    R(38, 5, 1), R(38, 6, 1),
    R(54, 5, 2),
    R(70, 5, 1),
    R(86, 5, 2),
    R(102, 5, 1),
    Row{7, nullptr, 0, start_rank, 0, count_elements, nullptr, nullptr},
    REFINE(8, key_handle),
    R(72, 3, 0),
    R(24, 4, 1),
    R(40, 4, 1),
    R(56, 4, 1), R(56, 5, 1),
    REFINE(9, key_fnvalue),
    RC(25, 3, 1, count_immediate), RC(25, 4, 1, count_immediate), RC(25, 5, 1, count_immediate),
    RC(41, 5, 1, count_immediate), RC(41, 4, 1, count_immediate), RC(41, 3, 1, count_immediate),
    REFINE(10, key_special),
    R(90, 4, 2),
    R(298, 3, 4), R(298, 8, 1),
    R(218, 3, 4), R(218, 8, 1), RC(218, 9, 4, count_in_pocket),
    R(170, 4, 3),
    R(234, 3, 3),
    R(282, 3, 2),
    R(378, 3, 1), R(378, 5, 1),
    R(394, 4, 3),
    R(410, 6, 2),
    R(442, 8, 5),
};
constexpr uint32_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

#undef R
#undef RC
#undef REFINE

// Index of the first row of every run of equal keys, sorted by key.
const std::vector<std::pair<uint32_t, uint32_t>>& key_index() {
  static const std::vector<std::pair<uint32_t, uint32_t>> index = [] {
    std::vector<std::pair<uint32_t, uint32_t>> v;
    // Rows of one key must stand together. A key split over two places would get two entries, and
    // the look-up would find just the earlier run.
    for (uint32_t i = 0; i < kRowCount; ++i)
      if (i == 0 || kRows[i - 1].key != kRows[i].key) v.push_back({kRows[i].key, i});
    std::sort(v.begin(), v.end());
    return v;
  }();
  return index;
}

uint32_t find_row(uint32_t key) {
  const auto& idx = key_index();
  // Row indexes are never below 0, so the pair (key, 0) lands on the key's own entry. A kind the
  // mask lets in but the table lacks, such as KIND_SIMPLE, ends in the signal below.
  auto it = std::lower_bound(idx.begin(), idx.end(), std::make_pair(key, 0u));
  if (it == idx.end() || it->first != key) TV_SIGNAL(EN_NONCE, 0, "trav", 1055);
  return it->second;
}

// Set the level up at row r (refining as needed): offset and count.
void setup_group(Ref f, uint32_t r) {
  Ref p = W(f, LV_PARENT);
  while (kRows[r].refine) r = find_row(kRows[r].refine(p));
  const Row& row = kRows[r];
  uint32_t off = row.start_fn ? row.start_fn(p) : row.start;
  // Row and offset are stored before the count routine runs; the row kept is the refined one, so
  // next_group continues in the finer run.
  W(f, LV_ROW) = r;
  W(f, LV_OFFSET) = off;
  uint32_t n = row.count_fn ? row.count_fn(f, W(f, LV_PARENT), off, row.count) : row.count;
  W(f, LV_LEFT) = n;
}

// Advance to the next group of the level; false when none is left.
bool next_group(Ref f) {
  uint32_t r = W(f, LV_ROW);
  // A run may end in a refining row. For kind 6, words 3 and 4 are visited first, then the third
  // row leads to a key such as 38 with words 5 and 6. True means a group was set up, even one with
  // no fields.
  if (r + 1 < kRowCount && kRows[r + 1].key == kRows[r].key) {
    setup_group(f, r + 1);
    return true;
  }
  return false;
}

bool is_level(Ref f) {
  if (!is_pocket_ref(f)) return false;
  uint32_t t = type_word(f);
  return tw_kind(t) == KIND_RECORD && tw_record_class(t) == SI_RECORD &&
         tw_record_code(t) == REC_TRAVERSE;
}

// Put the child back into its field: by default the field takes the slot's
// pocket and what it held is released; a special pocket (not a future) whose
// value is the slot's pocket stays.
void after_default(Ref, Ref slot, Ref parent, uint32_t off) {
  Ref field = parent + off;
  Ref held = W(field, 0);
  Ref child = W(slot, 0);
  // This arises when a callback has replaced a special pocket in the slot by that pocket's value.
  // The field keeps the special pocket, and just the slot's reference is dropped.
  if (is_pocket_ref(held) && held != child && tw_kind(type_word(held)) == KIND_SPECIAL &&
      tw_special_subtype(type_word(held)) != 24 && W(held, 3) == child) {
    release_word(slot);
    return;
  }
  // The slot's reference moves to the field, and the field's former one is released last. For an
  // unchanged child this undoes the count added at descent; for a replaced one it lets the old
  // pocket go once nothing in the field refers to it.
  W(field, 0) = child;
  W(slot, 0) = 0;
  pocket_release(held);
}

}  // namespace

// pre runs before a node is entered and returns the mask for it and its fields; post runs once the
// node is back in the slot, entered or not. Either may replace what the slot holds. The result is
// that of the last post, the one for the starting node or, on resuming, for the resumed level.
uint32_t pocket_traverse(TravPre pre, TravPost post, TravArgs a) {
  (void)key_index();
  const Ref slot = a.slot;
  uint64_t mask = a.mask & ~TRAV_RESUME;
  uint32_t depth = 0, root_depth = 0, result = 0;
  bool entering = true;
  // Resuming continues the level on top of the frame chain with its remaining fields and returns
  // when that level is finished, leaving outer levels on the chain. If the top is not a level, the
  // call starts afresh from the slot.
  if ((a.mask & TRAV_RESUME) && is_level(sysw(SW_SI_TOP))) {
    root_depth = W(sysw(SW_SI_TOP), LV_DEPTH);
    entering = false;
  }
  for (;;) {
    if (entering) {
      mask = pre(slot, depth, mask, a.data);
      Ref node = W(slot, 0);
      // Zero, immediates and kinds whose bit is clear are not entered and go straight to post.
      if (is_pocket_ref(node) && (mask >> tw_kind(type_word(node)) & 1)) {
        Ref f = frame_push_record(REC_TRAVERSE, 8, 1);
        // The slot is read again after the push instead of using node. The reference then moves to
        // the frame without a change of count, leaving the slot free for the fields.
        W(f, LV_PARENT) = W(slot, 0);
        W(slot, 0) = 0;
        set_level_mask(f, mask);
        W(f, LV_DEPTH) = depth;
        W(f, LV_DATA) = a.data;
        setup_group(f, find_row(tw_kind(type_word(W(f, LV_PARENT)))));
      } else {
        result = post(slot, depth, mask, a.data);
        if (depth == root_depth) return result;
        // Back in the parent's level: put the child back.
        Ref f = sysw(SW_SI_TOP);
        const Row& row = kRows[W(f, LV_ROW)];
        // The offset is saved because the put-back and the step both need the position of the
        // field just finished.
        uint32_t off = W(f, LV_OFFSET);
        (row.after ? row.after : after_default)(f, slot, W(f, LV_PARENT), off);
        W(f, LV_OFFSET) = off + (row.step ? row.step(off) : 4);
        --W(f, LV_LEFT);
      }
      entering = false;
    }
    Ref f = sysw(SW_SI_TOP);
    if (!is_level(f)) syserror(301);
    // Groups with no fields are passed over, but setting them up still runs their count routines,
    // which is how tables get rebalanced.
    while (W(f, LV_LEFT) == 0) {
      if (!next_group(f)) break;
    }
    if (W(f, LV_LEFT) == 0) {
      // The level is done: its parent goes back into the slot.
      uint32_t d = W(f, LV_DEPTH);
      uint64_t m = level_mask(f);
      Ref parent = W(f, LV_PARENT);
      // Cleared so that the parent has one owner, the slot, by the time the frame is popped.
      W(f, LV_PARENT) = 0;
      release_word(slot);
      W(slot, 0) = parent;
      frame_pop();
      // Depth and mask come from the finished frame, since the loop's own variables still describe
      // the last field visited.
      result = post(slot, d, m, a.data);
      if (d == root_depth) return result;
      Ref g = sysw(SW_SI_TOP);
      const Row& row = kRows[W(g, LV_ROW)];
      uint32_t off = W(g, LV_OFFSET);
      (row.after ? row.after : after_default)(g, slot, W(g, LV_PARENT), off);
      W(g, LV_OFFSET) = off + (row.step ? row.step(off) : 4);
      --W(g, LV_LEFT);
      continue;
    }
    // Descend into the next field.
    Ref parent = W(f, LV_PARENT);
    Ref child = W(parent + W(f, LV_OFFSET), 0);
    // Field and slot both hold the child during the visit, so a callback can release or replace
    // the slot's reference while the field's stays valid.
    if (is_pocket_ref(child)) ++W(child, 1);
    W(slot, 0) = child;
    depth = W(f, LV_DEPTH) + 1;
    // Every field starts from its parent's mask, so a change made by pre reaches that node's own
    // fields but not its siblings.
    mask = level_mask(f);
    entering = true;
  }
}

}  // namespace tv
