// Per-kind walkers and the allocation-free graph walk.
#include "ws/walk.h"

#include <initializer_list>
#include <vector>

#include "base/syserror.h"
#include "ws/accessor_rec.h"
#include "ws/arena.h"
#include "ws/pocket.h"

namespace tv {

namespace {

// Carries one visit through the walkers. The visitor gets the address of the field, not the pocket
// it refers to, so it can replace the reference in place.
struct Walk {
  FieldVisitor v;
  void* ctx;
  bool all;  // also fields that hold immediates or 0
  void field(Ref p, uint32_t w) const {
    // Field numbers count 4-byte words from the start of the pocket.
    Ref f = p + 4 * w;
    if (all || is_pocket_ref(W(f, 0))) v(f, ctx);
  }
  void range(Ref p, uint32_t from, uint32_t n) const {
    for (uint32_t i = 0; i < n; ++i) field(p, from + i);
  }
};

// Declared ahead of its body because the walker table names it first.
void walk_system(const Walk& w, Ref p);

void walk_none(const Walk&, Ref) {}

void walk_symbol(const Walk& w, Ref p) {
  w.range(p, 3, 3);
  // Word 6 is a field only when the top bit of the type word is set.
  if (type_word(p) & 0x80000000u) w.field(p, 6);
}

void walk_list(const Walk& w, Ref p) { w.range(p, 3, tw_list_count(type_word(p))); }

// Switches walk_deffn and walk_special to the older field layouts. It is global state, so it must
// match the pockets being walked.
bool g_old_format = false;

void walk_deffn(const Walk& w, Ref p) {
  if (!g_old_format) {
    // Words 3 to 6 and 8 to 10 are fields; word 7 is passed over.
    w.range(p, 3, 4);
    w.range(p, 8, 3);
    return;
  }
  uint32_t t = type_word(p);
  w.range(p, 3, 3);
  if (t & 0x200000) w.field(p, 6);
  if (t & 0x4000000) w.field(p, 8);
  uint32_t top = t >> 28;
  // The top four bits work cumulatively: 1 adds word 9, and 2 or more adds words 9 and 10.
  if (top >= 1) w.field(p, 9);
  if (top >= 2) w.field(p, 10);
}

void walk_selective(const Walk& w, Ref p) { w.range(p, 3, 4); }

void walk_record(const Walk& w, Ref p) {
  uint32_t t = type_word(p);
  w.field(p, 3);
  switch (tw_record_class(t)) {
    case 2:
      w.range(p, 4, 4);
      break;
    case 3: {
      static constexpr uint32_t order[] = {9, 7, 6, 4, 12, 11};
      for (uint32_t i : order) w.field(p, i);
      // Word 25 is visited only when the top four bits of the type word are not zero.
      if (t >> 28) w.field(p, 25);
      uint32_t code = tw_record_code(t);
      if (code == 8 || code == 9) {
        w.field(p, 19);
        w.field(p, 18);
      } else if (code == 5 || code == 6) {
        w.field(p, 18);
      }
      break;
    }
    case 4: {
      // Word 4 counts groups of three words from word 5, of which the first two are fields. A
      // count of 2 visits words 5, 6, 8 and 9.
      uint32_t n = W(p, 4);
      for (uint32_t i = 0; i < n; ++i) {
        w.field(p, 5 + 3 * i);
        w.field(p, 6 + 3 * i);
      }
      break;
    }
    case 5:
    case 9: {
      uint32_t n = W(p, 4);
      // Runs from the last field to the first; the test before the decrement lets the unsigned
      // index stop at 0.
      for (uint32_t i = n; i-- > 0;) w.field(p, 5 + i);
      break;
    }
    case 7:
      w.field(p, 4);
      break;
    case 8: {
      static constexpr uint32_t order[] = {4, 5, 6, 8, 9, 10, 12, 13, 16, 17, 18};
      for (uint32_t i : order) w.field(p, i);
      break;
    }
    default:
      break;
  }
}

void walk_extfn(const Walk& w, Ref p) {
  uint32_t t = type_word(p);
  w.range(p, 3, 2);
  switch ((t >> 20) & 0xF) {
    case 1:
      w.range(p, 5, 2);
      // Here word 8 is a count, not a reference, and the fields it counts start at word 9.
      if (((t >> 24) & 0xF) == 1) w.range(p, 9, W(p, 8));
      break;
    case 2:
    case 4:
      w.range(p, 5, 2);
      break;
    case 3:
    case 5:
      w.field(p, 5);
      break;
    default:
      break;
  }
}

void walk_nested(const Walk& w, Ref p) {
  uint32_t rank = pocket_rank(p);
  uint32_t n = pocket_count(p);
  // The items follow the shape, which takes one word per axis from word 3: a 2 by 3 matrix has
  // them in words 5 to 10. An empty array still holds one item, which must be visited too.
  w.range(p, 3 + rank, n ? n : 1);
}

void walk_handle(const Walk& w, Ref p) {
  switch ((type_word(p) >> 4) & 0xF) {
    case 0:
    case 1:
      w.range(p, 3, 2);
      break;
    case 2:
      w.range(p, 3, 3);
      break;
    case 3:
      w.field(p, 3);
      break;
    default:
      break;
  }
}

void walk_function(const Walk& w, Ref p) { w.range(p, 3, 3); }

void walk_special(const Walk& w, Ref p) {
  uint32_t t = type_word(p);
  w.field(p, 3);
  auto list = [&](std::initializer_list<uint32_t> ws) {
    for (uint32_t i : ws) w.field(p, i);
  };
  uint32_t st = tw_special_subtype(t);
  // Such a block ends at word 4, so the word 5 listed for this subtype below would lie outside it.
  if (g_old_format && st == 22 && block_words(p) == 5) return;
  switch (st) {
    case 2: case 9: case 10: case 14: case 19: case 23: case 11: case 15:
      list({4, 5, 6});
      break;
    case 5:
      // A GUI property's words 4 and 5 are its property code and event
      // number plus 1, numbers that may lie past the immediates.
      break;
    case 4: case 6: case 7: case 8: case 18:
      list({5, 4});
      break;
    case 12:
      list({5, 4, 6, 8});
      // Words 9 to 12 count as fields only when bits 16 to 23 of the type word are not all zero.
      if ((t >> 16) & 0xFF) list({9, 10, 11, 12});
      break;
    case 13:
      list({4, 5});
      break;
    case 16: case 20:
      list({4});
      break;
    case 17:
      list({8, 4, 5, 6});
      break;
    case 22:
      list({5});
      break;
    case 24:
      list({6, 7, 9, 10});
      break;
    case 25:
      list({4, 7});
      break;
    case 26:
      list({8, 9, 10, 11, 12});
      break;
    default:
      break;
  }
}

void walk_display(const Walk& w, Ref p) {
  if (((type_word(p) >> 8) & 0xFF) != 6) return;
  w.field(p, 3);
  uint32_t len = block_words(p);
  // Each group of four words begins with two fields. The bound i + 1 < len keeps a cut-off group
  // from being read past the block: with 12 words, the fields are 6, 7, 10 and 11.
  for (uint32_t i = 6; i + 1 < len; i += 4) {
    w.field(p, i);
    w.field(p, i + 1);
  }
}

void walk_smfields(const Walk& w, Ref p) {
  static constexpr uint32_t row_words[4] = {6, 10, 12, 9};
  // Bits 12 and 13 of the type word choose how many words a row takes.
  uint32_t rw = row_words[(type_word(p) >> 12) & 3];
  uint16_t rows = at<uint16_t>(p)[6];
  uint16_t refs = at<uint16_t>(p)[5];
  uint32_t first = 4;
  // Rows are searched from the last one, and the search ends early once the recorded number of
  // references has been found.
  for (uint32_t r = rows; r-- > 0 && refs;) {
    Ref row = p + 4 * (first + r * rw);
    if ((W(row, 0) & 0xF) == 6) {
      w.field(row, 1);
      --refs;
    }
  }
}

using Walker = void (*)(const Walk&, Ref);
// ORDER PocketKind
Walker g_walkers[16] = {walk_system, walk_symbol,   walk_list,     walk_deffn,
                        walk_selective, walk_record, walk_extfn,   walk_nested,
                        walk_handle, walk_function, walk_special,  walk_none,
                        walk_display, walk_smfields, walk_none,    walk_none};

// An accessor record contributes its first word only when it holds a nested value; acc may be 0
// for no accessor.
void walk_accessor_item(const Walk& w, Ref acc) {
  if (acc && W(acc, ACC_W_KIND) == ET_NESTED) {
    Ref f = acc;  // value word 0
    if (w.all || is_pocket_ref(W(f, 0))) w.v(f, w.ctx);
  }
}

void walk_system(const Walk& w, Ref p) {
  // The system kind is valid for the one system block only; another pocket carrying it means
  // damage.
  if (p != SYSBLOCK) syserror(212);
  for (uint32_t k = SLOT_COUNT; k-- > 0;) {
    Ref s = sys_slot(k);
    w.field(s, 0);
    walk_accessor_item(w, slot_accessor(s));
  }
  w.field(p, SW_SCRATCH1);
  w.field(p, SW_SYMNEW2);
  for (Ref chain : {g_local_head, g_parked_locals})
    for (Ref r = chain; r; r = W(r, 4)) {
      // Locals are filtered even in a walk that asks for all fields, so their immediates are not
      // reported. Records are linked through word 4.
      if (is_pocket_ref(W(r, 0))) w.v(r, w.ctx);
      walk_accessor_item(w, W(r, 2));
    }
  for (uint32_t i = 36; i <= SW_LAST; ++i) {
    // The two words handled above are left out here, so they are not visited twice.
    if (sysword_is_plain(i) || i == SW_SCRATCH1 || i == SW_SYMNEW2) continue;
    w.field(p, i);
  }
}

}  // namespace

void pocket_children(FieldVisitor v, void* ctx, Ref pocket) {
  if (!pocket) return;
  Walk w{v, ctx, false};
  // The kind alone selects the walker, so the type word must be intact before a pocket is passed
  // in.
  g_walkers[tw_kind(type_word(pocket))](w, pocket);
}

void pocket_children_all(FieldVisitor v, void* ctx, Ref pocket) {
  if (!pocket) return;
  Walk w{v, ctx, true};
  g_walkers[tw_kind(type_word(pocket))](w, pocket);
}

void walker_set_old_format(bool on) { g_old_format = on; }

// Visits the slots and the two scratch words, but not the accessor items that walk_system adds.
void slots_each(FieldVisitor v, void* ctx) {
  Walk w{v, ctx, false};
  for (uint32_t k = SLOT_COUNT; k-- > 0;) w.field(sys_slot(k), 0);
  w.field(SYSBLOCK, SW_SCRATCH1);
  w.field(SYSBLOCK, SW_SYMNEW2);
}

void locals_each(FieldVisitor v, void* ctx) {
  for (Ref chain : {g_local_head, g_parked_locals})
    for (Ref r = chain; r; r = W(r, 4))
      if (is_pocket_ref(W(r, 0))) v(r, ctx);
}

// Treats the system block as an ordinary pocket, which brings in slots, locals, their accessor
// items and the remaining system words.
void roots_each(FieldVisitor v, void* ctx) { pocket_children(v, ctx, SYSBLOCK); }

// ---------------------------------------------------------------- graph walk
//
// Marks live in the size words (bit 31 of a used block's size word is set;
// clearing it marks the pocket visited). The breadth-first queue is a vector
// kept between walks, so a walk does not touch the workspace allocator.

namespace {
// One queue serves each walk, so a visitor must not start another graph walk: that would clear the
// queue under the running one.
std::vector<Ref>& walk_queue() {
  static std::vector<Ref> q;
  return q;
}
}  // namespace

uint32_t pocket_graph_walk(Ref root, PocketVisitor visitor, void* ctx, int mode) {
  (void)mode;
  // A root that the visitor refuses ends the walk before a mark is changed.
  if (!root || !visitor(root, ctx)) return 0;
  std::vector<Ref>& q = walk_queue();
  q.clear();
  q.push_back(root);
  W(root, 0) &= 0x7FFFFFFFu;
  struct Ctx {
    PocketVisitor visitor;
    void* vctx;
    std::vector<Ref>* q;
  } c{visitor, ctx, &q};
  // Goes by index because the queue grows during the loop, and growth would invalidate an
  // iterator.
  for (size_t i = 0; i < q.size(); ++i) {
    pocket_children(
        [](Ref f, void* cp) {
          Ctx& c = *static_cast<Ctx*>(cp);
          Ref P = W(f, 0);
          if (!(W(P, 0) & 0x80000000u)) return;  // visited, or not a used block
          // A refused pocket keeps its bit, so the visitor is asked about it again for each
          // further reference that leads to it.
          if (!c.visitor(P, c.vctx)) return;
          // Cleared before the pocket's own fields are walked, so cycles and shared pockets are
          // queued once.
          W(P, 0) &= 0x7FFFFFFFu;
          c.q->push_back(P);
        },
        &c, q[i]);
  }
  // The queue holds exactly the pockets whose bit was cleared, so this restores them. A visitor
  // must therefore return normally; leaving by a jump would keep the size words altered.
  for (Ref p : q) W(p, 0) |= 0x80000000u;
  uint32_t n = static_cast<uint32_t>(q.size());
  // The queue keeps its room for the next walk of a workspace of about this
  // size (fresh memory costs a fault a page); it is given back when far
  // larger than what the walk needed.
  if (q.capacity() > (1u << 20) && q.capacity() / 4 > n) std::vector<Ref>().swap(q);
  return n;
}

}  // namespace tv
