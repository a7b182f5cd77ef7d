// I-beams that run APL as native code does, in a nested run: 800 calls a
// function by name, 667 and 801 give prime factors and 802 interval indices by
// functions written in APL; 50100 the line numbers of the newest levels of
// the SI.
#include "engine/runnow.h"

#include <string>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/magic.h"
#include "engine/nested.h"
#include "engine/siquery.h"
#include "struct/assign.h"
#include "sysfn/ibeam.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv {

namespace {

[[noreturn]] void fail(int en, int line) { TV_SIGNAL(en, 0, "run_now", line); }

inline bool is_simple_chars(Ref v) {
  return is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_SIMPLE &&
         (kElementTypes[tw_etype(type_word(v))].flags & ETF_CHAR);
}

// Applies the function held in keep's slot 0 to the left slot (when there is
// a value) and the value in keep's slot 1 (when there is one); the result
// goes to the result slot. An error that ended the run is signalled here.
// With own_left the left argument is keep's slot 3, else the left slot's
// value when there is one.
void run_fn(LocalRoots& keep, bool own_left = false) {
  Ref left = slot_pocket(sys_slot(SLOT_LEFT)) ? sys_slot(SLOT_LEFT) : 0;
  if (own_left) left = keep.slot(3);
  int en = apl_run_fn(keep.slot(0), left, keep.slot(1), keep.slot(2));
  if (en == RUN_LEAVE) run_pass_leave();
  if (en) TV_SIGNAL(en, 0, "run_now", 100);
  slot_set(sys_slot(SLOT_RESULT), keep.take(2));
}

// 800⌶ (name [right argument] [label]): the named function's result.
void ib_call_by_name(bool) {
  LocalRoots keep(4);
  Ref r = slot_pocket(sys_slot(SLOT_RIGHT));
  keep.hold(3, r);
  if (is_simple_chars(r)) {
    Ref z = pocket_alloc(ET_NESTED, 1, 1);
    W(pocket_data(z), 0) = keep.take(3);
    keep.set(3, z);
    r = z;
  }
  if (!is_pocket_ref(r) || tw_kind(type_word(r)) != KIND_NESTED) fail(EN_DOMAIN, 309);
  if (pocket_rank(r) > 1) fail(EN_RANK, 310);
  uint32_t n = pocket_count(r);
  if (n == 0 || n > 3) fail(EN_LENGTH, 311);
  Ref name = W(pocket_data(r), 0);
  if (!is_simple_chars(name) || pocket_rank(name) > 1) fail(EN_DOMAIN, 314);
  if (n == 3) {
    Ref label = W(pocket_data(r), 2);
    if (!is_simple_chars(label) || pocket_count(label) > 256) fail(EN_DOMAIN, 315);
  }
  std::u32string text = pocket_chars(name);
  std::u16string u(text.begin(), text.end());
  Ref sym = u.empty() ? 0 : symtab_find_text(u.data(), static_cast<uint32_t>(u.size()));
  if (!sym || name_class(sym) != NC_FUNCTION || !is_pocket_ref(W(sym, 5))) fail(EN_DOMAIN, 317);
  Ref fn = W(sym, 5);
  keep.hold(0, fn);
  if (n >= 2) {
    Ref arg = W(pocket_data(keep.get(3)), 1);
    keep.hold(1, arg);
  }
  run_fn(keep);
}

// 667⌶ n and 801⌶ n: the prime factors of n.
void ib_prime_factors(bool) {
  LocalRoots keep(3);
  Ref fn = magic_fn(magic_source(MAGIC_FACTORS));
  keep.hold(0, fn);
  Ref r = slot_pocket(sys_slot(SLOT_RIGHT));
  keep.hold(1, r);
  run_fn(keep);
}

// 802⌶: interval index, by ⎕IO and by whether the right argument is a
// vector.
constexpr MagicSource kIntervalIndex[4] = {
    {802000, "ii←{(⍴⍵)⍴(≢⍺)↓i⊣i[i]←+⍀(≢⍺)>i←⍋⍺,,⍵}"},
    {802001, "ii←{(⍴⍵)⍴(≢⍺)↓i⊣i[i]←1++⍀(1+≢⍺)>i←⍋⍺,,⍵}"},
    {802002, "ii←{⊢(≢⍺)↓i⊣i[i]←+⍀(≢⍺)>i←⍋⍺,⍵}"},
    {802003, "ii←{⊢(≢⍺)↓i⊣i[i]←1++⍀(1+≢⍺)>i←⍋⍺,⍵}"},
};

void ib_interval_index(bool) {
  Ref l = slot_pocket(sys_slot(SLOT_LEFT));
  if (!is_pocket_ref(l) || !kind_is_array(tw_kind(type_word(l))) || pocket_rank(l) != 1) fail(EN_RANK, 383);
  Ref r = slot_pocket(sys_slot(SLOT_RIGHT));
  bool vector = is_pocket_ref(r) && kind_is_array(tw_kind(type_word(r))) && pocket_rank(r) == 1;
  // The left argument is held apart: fixing the function text uses the slots.
  LocalRoots keep(4);
  keep.hold(3, l);
  Ref fn = magic_fn(kIntervalIndex[(vector ? 2 : 0) + (quad_io() ? 1 : 0)]);
  keep.hold(0, fn);
  r = slot_pocket(sys_slot(SLOT_RIGHT));
  keep.hold(1, r);
  run_fn(keep, true);
}

}  // namespace

[[gnu::cold]] void runnow_install() {
  ibeam_register(800, ib_call_by_name);
  ibeam_register(667, ib_prime_factors);
  ibeam_register(801, ib_prime_factors);
  ibeam_register(802, ib_interval_index, IBEAM_DYADIC);
  ibeam_register(50100, [](bool) { si_lines(); }, IBEAM_MONADIC);
}

}  // namespace tv
