// ⎕TRAP validation and the trap search (see trap.h).
#include "engine/trap.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/ctrl.h"
#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/localise.h"
#include "engine/si.h"
#include "struct/assign.h"
#include "sysfn/sysvars.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

[[noreturn]] void fail(int en, int line) { TV_SIGNAL(en, 0, "trap", line); }

inline bool is_array(Ref v) { return is_pocket_ref(v) && kind_is_array(tw_kind(type_word(v))); }
inline bool is_chars(Ref v) {
  return is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_SIMPLE &&
         (kElementTypes[tw_etype(type_word(v))].flags & ETF_CHAR);
}

// Element i of a simple array as a number; false when it is not an integer.
bool int_at(Ref v, uint32_t i, int64_t& out) {
  switch (tw_etype(type_word(v))) {
    case ET_BOOLEAN: out = (pocket_data_as<uint8_t>(v)[i / 8] >> (7 - i % 8)) & 1; return true;
    case ET_INT8: out = pocket_data_as<int8_t>(v)[i]; return true;
    case ET_INT16: out = pocket_data_as<int16_t>(v)[i]; return true;
    case ET_INT32: out = pocket_data_as<int32_t>(v)[i]; return true;
    case ET_INT64: out = pocket_data_as<int64_t>(v)[i]; return true;
    case ET_FLOAT64: {
      double x = pocket_data_as<double>(v)[i];
      if (x != std::floor(x) || std::fabs(x) > 2147483647.0) return false;
      out = static_cast<int64_t>(x);
      return true;
    }
    default: return false;
  }
}

// Character element i of a simple character array.
uint32_t char_at(Ref v, uint32_t i) {
  switch (kElementTypes[tw_etype(type_word(v))].bytes) {
    case 1: return pocket_data_as<uint8_t>(v)[i];
    case 2: return pocket_data_as<uint16_t>(v)[i];
    default: return pocket_data_as<uint32_t>(v)[i];
  }
}

// The depth of a value (0 for a simple scalar; negative when its items
// differ in depth), counted no further than 4 levels.
int depth_of(Ref v, int limit = 4) {
  if (!is_array(v) || tw_kind(type_word(v)) == KIND_SIMPLE) return is_array(v) && pocket_rank(v) > 0 ? 1 : 0;
  if (limit == 1) return 2;
  int d = 0;
  bool even = true;
  uint32_t n = pocket_count(v);
  for (uint32_t i = 0; i < (n ? n : 1); ++i) {
    int e = depth_of(W(pocket_data(v), i), limit - 1);
    if (i > 0 && std::abs(e) != d) even = false;
    if (e < 0) even = false;
    d = std::max(d, std::abs(e));
  }
  return even ? d + 1 : -(d + 1);
}

// A new item i of v (a simple element as a scalar).
Ref item_of(Ref v, uint32_t i) { return array_item(v, i); }

// One normalised specification from spec (held by the caller).
Ref spec_normalise(const LocalRoots& keep, uint32_t at) {
  Ref spec = keep.get(at);
  if (pocket_rank(spec) != 1) fail(EN_RANK, 60);
  uint32_t n = pocket_count(spec);
  if (n < 2 || n > 3) fail(EN_LENGTH, 61);
  LocalRoots items(4);
  for (uint32_t i = 0; i < n; ++i) items.set(i, item_of(keep.get(at), i));
  // The event numbers.
  Ref nums = items.get(0);
  if (!is_array(nums) || tw_kind(type_word(nums)) != KIND_SIMPLE || is_chars(nums)) fail(EN_DOMAIN, 71);
  if (pocket_rank(nums) > 1) fail(EN_RANK, 86);
  std::vector<int32_t> codes;
  for (uint32_t i = 0; i < pocket_count(nums); ++i) {
    int64_t c;
    if (!int_at(nums, i, c)) fail(EN_DOMAIN, 71);
    if (c < 0) fail(EN_DOMAIN, 82);
    codes.push_back(static_cast<int32_t>(c));
  }
  // The action.
  Ref act = items.get(1);
  if (!is_array(act) || pocket_rank(act) != 0) fail(EN_RANK, 93);
  uint32_t a = is_chars(act) ? char_at(act, 0) : 0;
  if (a != U'C' && a != U'E' && a != U'N' && a != U'S' && a != U':') fail(EN_DOMAIN, 106);
  if (a == U':') {
    // Only the form a :Trap makes.
    if (n != 3) fail(EN_DOMAIN, 1493);
    Ref where = items.get(2);
    if (!is_array(where) || tw_etype(type_word(where)) != ET_INT32) fail(EN_DOMAIN, 1495);
    if (!(type_word(where) & POCKET_FIXED)) fail(EN_DOMAIN, 1496);
  }
  bool three = a == U'C' || a == U'E' || a == U':';
  if (three != (n == 3)) fail(EN_LENGTH, 110);
  if (n == 3 && a != U':') {
    Ref text = items.get(2);
    if (!is_chars(text) && !(is_array(text) && tw_kind(type_word(text)) == KIND_SIMPLE && pocket_count(text) == 0))
      fail(EN_DOMAIN, 116);
    if (pocket_rank(text) > 1) fail(EN_RANK, 126);
  }
  Ref z = pocket_alloc(ET_NESTED, 1, n);
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(z), i) = 0;
  items.set(3, z);
  Ref cv = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(codes.size()));
  for (size_t i = 0; i < codes.size(); ++i) pocket_data_as<int32_t>(cv)[i] = codes[i];
  W(pocket_data(items.get(3)), 0) = cv;
  W(pocket_data(items.get(3)), 1) = items.take(1);
  if (n == 3) {
    Ref text = items.take(2);
    if (a != U':' && pocket_rank(text) == 0) {
      LocalRoots t(1);
      t.set(0, text);
      Ref v = chars_pocket(std::u32string(1, static_cast<char32_t>(char_at(t.get(0), 0))));
      text = v;
    }
    W(pocket_data(items.get(3)), 2) = text;
  }
  return items.take(3);
}

// ⎕TRAP←v: validated and normalised; nothing changes on an error.
void trap_set(Ref v) {
  Ref cell = sysvar_cell(SYSVAR_TRAP);
  if (!cell) return;
  LocalRoots keep(3);
  Ref z;
  if (!v || (is_array(v) && pocket_count(v) == 0 && tw_kind(type_word(v)) == KIND_SIMPLE)) {
    z = pocket_alloc(ET_NESTED, 1, 0);
    Ref proto = sysw(SW_EMPTY_NUM);
    pocket_ref(proto);
    W(pocket_data(z), 0) = proto;
    keep.set(2, z);
  } else {
    if (!is_array(v)) fail(EN_DOMAIN, 44);
    keep.hold(0, v);
    int d = depth_of(v);
    if (d == 1 || d == -2) {
      // One specification.
      Ref list = pocket_alloc(ET_NESTED, 1, 1);
      W(pocket_data(list), 0) = keep.take(0);
      keep.set(0, list);
    } else if (d != 2 && d != -3) {
      fail(EN_DOMAIN, 44);
    }
    Ref list = keep.get(0);
    if (pocket_rank(list) > 1) fail(EN_RANK, 53);
    uint32_t n = pocket_count(list);
    z = pocket_alloc(ET_NESTED, 1, n);
    for (uint32_t i = 0; i < (n ? n : 1); ++i) W(pocket_data(z), i) = 0;
    keep.set(2, z);
    for (uint32_t i = 0; i < n; ++i) {
      keep.set(1, item_of(keep.get(0), i));
      if (!is_array(keep.get(1)) || pocket_rank(keep.get(1)) != 1) fail(EN_RANK, 60);
      Ref s = spec_normalise(keep, 1);
      W(pocket_data(keep.get(2)), i) = s;
    }
  }
  cell = sysvar_cell(SYSVAR_TRAP);
  Ref old = W(cell, 0);
  W(cell, 0) = keep.take(2);
  pocket_release(old);
}

// The action character of specification s.
uint32_t spec_action(Ref s) { return char_at(W(pocket_data(s), 1), 0); }

// ⎕TRAP as read: a :Trap's own specification shows without its positions.
Ref trap_get() {
  Ref cell = sysvar_cell(SYSVAR_TRAP);
  Ref v = cell ? W(cell, 0) : 0;
  if (!is_pocket_ref(v)) return 0;
  if (tw_kind(type_word(v)) == KIND_NESTED && pocket_count(v) == 1) {
    Ref s = W(pocket_data(v), 0);
    if (is_array(s) && tw_kind(type_word(s)) == KIND_NESTED && pocket_count(s) == 3 && spec_action(s) == U':') {
      LocalRoots keep(2);
      keep.hold(0, s);
      Ref z = pocket_alloc(ET_NESTED, 1, 2);
      s = keep.get(0);
      for (uint32_t i = 0; i < 2; ++i) {
        W(pocket_data(z), i) = W(pocket_data(s), i);
        pocket_ref(W(pocket_data(s), i));
      }
      keep.set(1, z);
      Ref list = pocket_alloc(ET_NESTED, 1, 1);
      W(pocket_data(list), 0) = keep.take(1);
      return list;
    }
  }
  pocket_ref(v);
  return v;
}

// ---------------------------------------------------------------- search

inline bool is_trap_symbol(Ref sym) {
  return is_pocket_ref(sym) && tw_kind(type_word(sym)) == KIND_SYMBOL && name_class(sym) == NC_SYSVAR &&
         ((type_word(sym) >> 4) & 0x3F) == SYSVAR_TRAP;
}

bool spec_catches(Ref s, int en) {
  Ref nums = W(pocket_data(s), 0);
  for (uint32_t i = 0; i < pocket_count(nums); ++i) {
    int64_t c;
    if (!int_at(nums, i, c)) continue;
    if (c == en || c == en / 1000 * 1000) return true;
  }
  return false;
}

// Does the function frame f hold the armed :Trap that specification s names?
bool trap_owned_by(Ref s, Ref f) {
  if (!f || frame_class(f) != SI_FUNCTION || frame_code(f) != FN_RUNNING) return false;
  const int32_t* where = pocket_data_as<int32_t>(W(pocket_data(s), 2));
  for (Ref b = W(f, FF_CTRL_STATE); b; b = W(b, 3))
    if (W(b, CB_KIND) == CB_TRAP && ctrl_block_depth(b) == static_cast<uint32_t>(where[1])) return true;
  return false;
}

// Pops the frames of ⎕SIGNAL's own level (the error is raised in its caller).
void cut_signal_level(int n) {
  for (int i = 0; i < n && !si_is_floor(si_top()); ++i) si_pop_any();
}

enum Outcome { GO_ON, STOP, PENDING };

// Searches one ⎕TRAP value owned by frame `owner` (0: the top level).
// `live` is false past a suspended level (':' then never resumes), `own_level`
// while the owner is the level that called ⎕SIGNAL (only ':' applies there).
Outcome search_value(Ref value, int en, Ref owner, bool live, bool own_level, int own_frames) {
  if (!is_pocket_ref(value) || tw_kind(type_word(value)) != KIND_NESTED) return GO_ON;
  for (uint32_t i = 0; i < pocket_count(value); ++i) {
    Ref s = W(pocket_data(value), i);
    if (!is_array(s) || tw_kind(type_word(s)) != KIND_NESTED || pocket_count(s) < 2) continue;
    uint32_t a = spec_action(s);
    if (own_level && a != U':') continue;
    if (!spec_catches(s, en)) continue;
    switch (a) {
      case U':': {
        if (!live || !trap_owned_by(s, owner)) return GO_ON;
        const int32_t* where = pocket_data_as<int32_t>(W(pocket_data(s), 2));
        ctrl_trap_resume(owner, static_cast<uint32_t>(where[0]), static_cast<uint32_t>(where[1]));
      }
      case U'N':
        return GO_ON;
      case U'S':
        return STOP;
      default: {
        // 'E' and 'C': the expression runs as a line of immediate execution.
        Ref text = W(pocket_data(s), 2);
        pocket_ref(text);
        Ref old = sysw(SW_TRAP_LINE);
        sysw(SW_TRAP_LINE) = text;
        pocket_release(old);
        if (a == U'C') {
          LocalRoots hold(1);
          if (owner) {
            hold.hold(0, owner);
            si_cut_to(owner);
          } else {
            while (!si_is_floor(si_top())) si_pop_any();
          }
        } else {
          cut_signal_level(own_frames);
        }
        return PENDING;
      }
    }
  }
  return GO_ON;
}

}  // namespace

namespace {

bool trap_search_in_si(int en, int& own_frames) {
  Ref cell = sysvar_cell(SYSVAR_TRAP);
  Ref value = cell ? W(cell, 0) : 0;  // the value in force above the walk's position
  bool live = true;
  Ref candidate = 0;
  int idx = 0;
  auto search = [&](Ref owner) {
    Outcome o = search_value(value, en, owner, live, idx < own_frames, own_frames);
    return o;
  };
  // Past ⎕SIGNAL's own level the event is its caller's: the level's frames
  // go and the error's location is made again (which may move blocks: the
  // value searched is held meanwhile, the walk goes on from the new top).
  LocalRoots keep(1);
  auto leave_own_level = [&]() {
    if (is_pocket_ref(value)) pocket_ref(value);
    keep.set(0, is_pocket_ref(value) ? value : 0);
    signal_raise_in_caller(own_frames);
    own_frames = 0;
    idx = 0;
    value = keep.get(0);
    return si_top();
  };
  for (Ref f = si_top(); is_pocket_ref(f) && !si_is_floor(f); f = frame_link(f), ++idx) {
    if (own_frames && idx == own_frames) {
      f = leave_own_level();
      if (!is_pocket_ref(f) || si_is_floor(f)) break;
    }
    uint32_t cls = frame_class(f);
    if (is_dfn_frame(f)) {
      uint32_t flags = W(f, DFR_FLAGS);
      if (flags & DFF_SUSPENDED) live = false;
      if (live) dfn_guard_catch(f, en);
      if (!(flags & DFF_TRANSPARENT)) candidate = f;
      continue;
    }
    if (cls == SI_FUNCTION) {
      uint32_t code = frame_code(f);
      if (code == FN_SUSPENDED || code == FN_INPUT) live = false;
      if (code != FN_RUNNING && code != FN_SUSPENDED) continue;
      candidate = f;
      for (Ref b = W(f, FF_CTRL_STATE); b; b = W(b, 3)) {
        if (W(b, CB_KIND) != CB_TRAP) continue;
        Outcome o = search(f);
        if (o == STOP) return false;
        if (o == PENDING) return true;
        value = W(b, CB_SLOT0);
      }
      continue;
    }
    if (cls == SI_LOCAL) {
      for (uint32_t e = W(f, 4); e-- > 0;) {
        Ref entry = f + 4 * (5 + LOCAL_ENTRY_WORDS * e);
        if (!is_trap_symbol(W(entry, 0))) continue;
        Outcome o = search(candidate);
        if (o == STOP) return false;
        if (o == PENDING) return true;
        value = W(entry, 1);
      }
    }
  }
  if (own_frames) leave_own_level();
  idx = own_frames;  // the top level is never ⎕SIGNAL's own
  return search(0) == PENDING;
}

// The record of the error being handled goes back into the thread's ⎕DMX
// slot: the frames and :Trap blocks the search cut away have put back the
// ⎕DMX they saved when they were entered.
void dmx_put_back(Ref rec) {
  Ref cell = sysvar_cell(SYSVAR_DMX);
  if (!cell || !is_pocket_ref(rec)) return;
  Ref old = W(cell, 0);
  if (old == rec) return;
  pocket_ref(rec);
  W(cell, 0) = rec;
  pocket_release(old);
}

}  // namespace

bool trap_search(int en, int& own_frames) {
  LocalRoots keep(1);
  Ref cell = sysvar_cell(SYSVAR_DMX);
  if (cell && is_pocket_ref(W(cell, 0))) {
    pocket_ref(W(cell, 0));
    keep.set(0, W(cell, 0));
  }
  bool pending;
  try {
    pending = trap_search_in_si(en, own_frames);
  } catch (const EngineResume&) {
    // A :Trap or a dfn guard caught the error and resumes.
    dmx_put_back(keep.get(0));
    throw;
  }
  dmx_put_back(keep.get(0));
  return pending;
}

[[gnu::cold]] void trap_install() {
  g_sysvar_owners.trap_get = trap_get;
  g_sysvar_owners.trap_set = trap_set;
}

}  // namespace tv
