// ⎕SIGNAL: raise an event chosen by the program, from an event number or
// from a list of ⎕DMX property names and values.
#include <cmath>
#include <string>

#include "base/error.h"
#include "engine/si.h"
#include "sysfn/dmx.h"
#include "sysfn/errfns.h"
#include "sysfn/values.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/roots.h"

namespace tv {

void (*g_signal_exception)() = nullptr;

namespace {

[[noreturn]] void fail(int en, int line, int msgno) { TV_SIGNAL(en, msgno, "quadsignal", line); }

enum : int {
  MSG_BAD_EN = 9, MSG_BAD_NAME = 10, MSG_DUPLICATE = 11, MSG_BAD_VALUE = 12, MSG_BAD_SPEC = 13,
  MSG_NESTED_AND_LEFT = 14, MSG_BAD_MESSAGE = 15,
};

bool is_numeric_scalar(Ref v) {
  double x;
  return is_array_value(v) && pocket_kind(v) == KIND_SIMPLE && pocket_rank(v) == 0 &&
         !is_char_etype(pocket_etype(v)) && number_at(v, 0, x);
}

std::u32string text_of(Ref v) {
  std::u32string s;
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) s.push_back(char_at(v, i));
  return s;
}

// Validates a property's value; returns false when an EN is empty (nothing
// is raised then).
bool check_value(uint32_t index, Ref v, int32_t& en) {
  switch (index) {
    case DMXP_EN: {
      bool empty;
      en = signal_en_of(v, empty);
      return !empty;
    }
    case DMXP_ENX:
      if (!is_array_value(v)) fail(EN_DOMAIN, 40, MSG_BAD_VALUE);
      if (pocket_rank(v) != 0) fail(EN_RANK, 41, MSG_BAD_VALUE);
      if (!is_numeric_scalar(v)) fail(EN_DOMAIN, 42, MSG_BAD_VALUE);
      return true;
    case DMXP_OS_ERROR: {
      if (!is_array_value(v)) fail(EN_DOMAIN, 50, MSG_BAD_VALUE);
      if (pocket_rank(v) != 1) fail(EN_RANK, 51, MSG_BAD_VALUE);
      if (pocket_kind(v) != KIND_NESTED || pocket_count(v) != 3) fail(EN_DOMAIN, 52, MSG_BAD_VALUE);
      Ref d = pocket_data(v);
      Ref t = W(d, 2);
      if (!is_numeric_scalar(W(d, 0)) || !is_numeric_scalar(W(d, 1)) || !is_simple_char(t) ||
          pocket_rank(t) != 1)
        fail(EN_DOMAIN, 53, MSG_BAD_VALUE);
      return true;
    }
    default:
      if (!is_array_value(v)) fail(EN_DOMAIN, 60, MSG_BAD_VALUE);
      if (pocket_rank(v) > 1) fail(EN_RANK, 61, MSG_BAD_VALUE);
      if (!is_simple_char(v) && !(pocket_kind(v) == KIND_SIMPLE && pocket_count(v) == 0))
        fail(EN_DOMAIN, 62, MSG_BAD_VALUE);
      return true;
  }
}

// Checks ⎕SIGNAL's name/value pairs and builds the property vector into hold
// (item i the value of property i); returns the EN, or -1 when nothing is to
// be raised.
int32_t signal_spec(LocalRoots& hold) {
  if (is_pocket_ref(slot_pocket(sys_slot(SLOT_LEFT)))) fail(EN_DOMAIN, 10, MSG_NESTED_AND_LEFT);
  Ref right = slot_pocket(sys_slot(SLOT_RIGHT));
  if (pocket_rank(right) > 1) fail(EN_RANK, 11, MSG_BAD_SPEC);
  if (pocket_count(right) == 0) return -1;
  Ref first = W(pocket_data(right), 0);
  if (!is_array_value(first) || pocket_kind(first) == KIND_SIMPLE) {
    bool empty;
    int32_t en = signal_en_of(first, empty);
    return empty ? -1 : en;
  }
  hold.set(0, pocket_alloc(ET_NESTED, 1, DMX_PROPERTY_COUNT));
  first = W(pocket_data(slot_pocket(sys_slot(SLOT_RIGHT))), 0);
  // The rows: a scalar is one row, a vector is mixed (each item a row of
  // two), a matrix gives its rows.
  uint32_t rank = pocket_rank(first);
  if (rank > 2) fail(EN_RANK, 20, MSG_BAD_SPEC);
  bool matrix = rank == 2;
  uint32_t rows = matrix ? W(first, 3) : rank == 0 ? 1 : pocket_count(first);
  if (matrix && W(first, 4) != 2) fail(EN_LENGTH, 21, MSG_BAD_SPEC);
  auto row = [&](uint32_t i) { return W(pocket_data(first), rank == 0 ? 0 : i); };
  if (!matrix) {
    for (uint32_t i = 0; i < rows; ++i) {
      Ref r = row(i);
      if (!is_array_value(r)) fail(EN_DOMAIN, 22, MSG_BAD_SPEC);
      if (pocket_rank(r) > 1) fail(EN_RANK, 23, MSG_BAD_SPEC);
      if (pocket_count(r) != 2) fail(EN_LENGTH, 24, MSG_BAD_SPEC);
    }
  }
  // A simple row or matrix has scalars for names, which no property has.
  auto name_of = [&](uint32_t i) -> Ref {
    if (matrix) return pocket_kind(first) == KIND_NESTED ? W(pocket_data(first), 2 * i) : 0;
    Ref r = row(i);
    return pocket_kind(r) == KIND_NESTED ? W(pocket_data(r), 0) : 0;
  };
  auto value_of = [&](uint32_t i) -> Ref {
    return matrix ? W(pocket_data(first), 2 * i + 1) : W(pocket_data(row(i)), 1);
  };
  int32_t en = 0;
  bool seen[DMX_PROPERTY_COUNT] = {};
  for (uint32_t i = 0; i < rows; ++i) {
    Ref name = name_of(i);
    if (!name || !is_simple_char(name) || pocket_rank(name) > 1) fail(EN_DOMAIN, 30, MSG_BAD_NAME);
    uint32_t index = dmx_property_index(text_of(name));
    if (index == 0 || index == DMXP_INTERNAL_LOCATION || index == DMXP_DM)
      fail(EN_DOMAIN, 31, MSG_BAD_NAME);
    if (seen[index]) fail(EN_DOMAIN, 32, MSG_DUPLICATE);
    seen[index] = true;
    Ref value = value_of(i);
    if (!check_value(index, value, en)) return -1;
    pocket_ref(value);
    W(pocket_data(hold.get(0)), index) = value;
  }
  // Properties not given take their empty values, EM the event's text.
  for (uint32_t index : kDmxCreationOrder) {
    if (seen[index]) continue;
    Ref v;
    if (index == DMXP_EM) {
      v = text_vector(apl_event_text(en));
    } else if (index == DMXP_EN || index == DMXP_ENX) {
      v = scalar_int(index == DMXP_EN ? en : 0);
    } else {
      v = shared_empty_char();
      pocket_ref(v);
    }
    W(pocket_data(hold.get(0)), index) = v;
  }
  return en;
}

// The left argument as the message to record (into hold), after validation.
void signal_message(int32_t en, LocalRoots& hold) {
  Ref left = slot_pocket(sys_slot(SLOT_LEFT));
  if (!is_pocket_ref(left)) return;
  if (en == 90) {
    // A .NET exception with the text as its message becomes the current one.
    if (!g_signal_exception) fail(EN_NONCE, 70, 0);
    g_signal_exception();
    left = slot_pocket(sys_slot(SLOT_LEFT));
  }
  if (!is_array_value(left)) fail(EN_DOMAIN, 71, MSG_BAD_MESSAGE);
  if (pocket_count(left) == 0) return;
  pocket_squeeze(left);
  // Characters beyond the 16-bit range are kept (each stays one character
  // wherever the message is shown).
  if (pocket_kind(left) == KIND_SIMPLE && pocket_rank(left) >= 2) fail(EN_RANK, 72, MSG_BAD_MESSAGE);
  if (!is_simple_char(left)) fail(EN_DOMAIN, 73, MSG_BAD_MESSAGE);
  hold.hold(0, left);
}

// The frame in whose function the event is raised: the caller of the
// function that used ⎕SIGNAL.
Ref raise_frame() {
  int count = 2;
  Ref f = si_top();
  while (is_pocket_ref(f)) {
    uint32_t cls = frame_class(f);
    uint32_t code = frame_code(f);
    if (cls == SI_BOTTOM) break;
    if (si_is_run_barrier(f) || (cls == SI_RECORD && (code == 142 || code == 143))) break;
    if (cls == SI_DIAMOND && count < 2) break;
    // A suspended function is where immediate execution stands: the
    // caller of what runs there.
    if (cls == SI_FUNCTION && code == FN_SUSPENDED) break;
    if (cls == SI_FUNCTION || is_dfn_frame(f)) {
      if (--count == 0) break;
    }
    f = frame_link(f);
  }
  return f;
}

}  // namespace

int32_t signal_en_of(Ref v, bool& empty) {
  empty = false;
  if (!is_array_value(v)) fail(EN_DOMAIN, 80, MSG_BAD_EN);
  if (pocket_rank(v) > 1) fail(EN_RANK, 81, MSG_BAD_EN);
  if (pocket_count(v) == 0) {
    empty = true;
    return 0;
  }
  double x;
  if (pocket_kind(v) != KIND_SIMPLE || !number_at(v, 0, x)) fail(EN_DOMAIN, 82, MSG_BAD_EN);
  if (x != std::floor(x) || x < -32768 || x > 32767) fail(EN_DOMAIN, 83, MSG_BAD_EN);
  return static_cast<int32_t>(x);
}

int quadsignal() {
  Ref right = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_array_value(right)) fail(EN_DOMAIN, 1, MSG_BAD_EN);
  LocalRoots hold(1);
  int32_t en;
  if (pocket_kind(right) == KIND_NESTED) {
    en = signal_spec(hold);
    if (en < 0) return 0;
  } else {
    bool empty;
    en = signal_en_of(right, empty);
    if (empty) return 0;
  }
  if (en < 1 || en > 999) fail(EN_DOMAIN, 2, MSG_BAD_EN);
  if (!is_pocket_ref(hold.get(0))) signal_message(en, hold);
  // The event is raised in the caller, but a :Trap or dfn guard of the
  // function that used ⎕SIGNAL sees it first: the error path cuts back.
  int own = 0;
  for (Ref f = si_top(), to = raise_frame(); is_pocket_ref(f) && f != to; f = frame_link(f)) ++own;
  slots_release(SLOT_WORK0, SLOT_COUNT - SLOT_WORK0);
  Ref old = sysw(SW_PENDING_SIGNAL);
  sysw(SW_PENDING_SIGNAL) = hold.take(0);
  pocket_release(old);
  g_eng.signal_frames = own;
  TV_SIGNAL(en, 0, "quadsignal", 3);
}

}  // namespace tv
