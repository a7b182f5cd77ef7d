// Scalar functions, match and grading on .NET references: the operators a
// .NET type defines (op_Addition, op_LessThan …), .NET's equality and its
// ordering.
#include <cstdlib>
#include <vector>

#include "dotnet/net.h"
#include "base/error.h"
#include "engine/ns.h"
#include "scalar/scalar.h"
#include "sort/grade.h"
#include "struct/structural.h"
#include "ws/util.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::dotnet {

namespace {

[[noreturn]] void no_operator() {
  signal_text(EN_DOMAIN, U"The .NET framework does not provide a function for this operation", "refarith");
}

// The truth of a result's first item (0 when it is not numeric).
bool truth(NetValue* v) {
  // Only a number's own value is looked at: an NV_NULL, NV_STRING or NV_HANDLE result counts as
  // false, so ⌈ and ⌊ then take the right argument.
  switch (v->tag) {
    case NV_BOOL:
    case NV_INT:
      return v->i != 0;
    case NV_FLOAT:
      return v->f != 0;
    default:
      return false;
  }
}

// Returns false, with nothing done, when no argument is a .NET reference; true means the result
// slot has been set. Errors leave by a signal.
bool scalar(uint32_t fn, bool dyadic) {
  Ref sl = sys_slot(SLOT_LEFT), sr = sys_slot(SLOT_RIGHT);
  if (!dyadic) {
    NetHandle* h = handle_of_value(slot_pocket(sr), false);
    BridgeContext* c = ctx_of(h);
    if (!h) return false;
    if (!c) TV_SIGNAL(EN_VALUE, 0, "refarith", 1);
    NetValue a{}, r{};
    value_to_net(slot_pocket(sr), &a, true);
    int found = 0;
    int ev = c->m58_monadic(c, starvok(), &a, static_cast<int>(fn), &r, &found);
    net_value_clear(&a);
    if (ev) {
      // r may hold handles even on failure, so it is emptied before the signal ends the call.
      value_drop_handles(&r);
      net_value_clear(&r);
      signal_event(c, ev);
    }
    if (!found) no_operator();
    Ref z = value_from_net(&r);
    // value_from_net gives 0 for a result tagged NV_NONE; the null value then stands in for it.
    slot_set(sys_slot(SLOT_RESULT), z ? z : null_value());
    return true;
  }
  Ref first = slot_pocket(sl), second = slot_pocket(sr);
  if (fn == 10) std::swap(first, second);  // |: the right argument is the first operand
  NetHandle* lh = handle_of_value(first, false);
  NetHandle* rh = handle_of_value(second, false);
  if (!lh && !rh) return false;
  BridgeContext* c = ctx_of_pair(lh, rh);
  if (!c) TV_SIGNAL(EN_VALUE, 0, "refarith", 3);
  NetValue a{}, b{}, r{};
  value_to_net(first, &a, true);
  // The second conversion can signal while a already owns memory, so a is cleared on the way out.
  try {
    value_to_net(second, &b, true);
  } catch (...) {
    net_value_clear(&a);
    throw;
  }
  int found = 0;
  int ev = c->m57_dyadic(c, starvok(), &a, &b, static_cast<int>(fn), &r, &found);
  net_value_clear(&a);
  net_value_clear(&b);
  if (ev) {
    value_drop_handles(&r);
    net_value_clear(&r);
    signal_event(c, ev);
  }
  if (!found) no_operator();
  if (fn == 6 || fn == 7) {
    // ⌈ ⌊: the comparison chooses one of the arguments as it stands.
    bool left = truth(&r);
    value_drop_handles(&r);
    net_value_clear(&r);
    Ref z = slot_pocket(left ? sl : sr);
    // The chosen argument still belongs to its own slot, so the result slot needs a further
    // reference.
    pocket_ref(z);
    slot_set(sys_slot(SLOT_RESULT), z);
    return true;
  }
  Ref z = value_from_net(&r);
  slot_set(sys_slot(SLOT_RESULT), z ? z : null_value());
  return true;
}

// -1 says that at least one side is not a .NET reference; otherwise the answer is 1 or 0.
int match_refs(Ref a, Ref b) {
  NetHandle* x = handle_of_value(a, true);
  NetHandle* y = handle_of_value(b, true);
  if (!x || !y) return -1;
  return same_object(x, y);
}

// False when no item is a reference, which includes an empty array. Once one item is, the array
// must be a vector holding nothing but references of one context.
bool grade_refs(int32_t direction) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  uint32_t n = pocket_count(v);
  bool any = false;
  for (uint32_t i = 0; i < n && !any; ++i) any = handle_of_value(W(pocket_data(v), i), true) != nullptr;
  if (!any) return false;
  if (pocket_rank(v) != 1) TV_SIGNAL(EN_RANK, 0, "refarith", 10);
  std::vector<NetHandle*> items(n);
  for (uint32_t i = 0; i < n; ++i) {
    items[i] = handle_of_value(W(pocket_data(v), i), true);
    if (!items[i]) TV_SIGNAL(EN_DOMAIN, 0, "refarith", 11);
    // One context does the whole comparison, so each item is held against the first.
    if (items[i]->context != items[0]->context) TV_SIGNAL(EN_DOMAIN, 0, "refarith", 12);
  }
  BridgeContext* c = ctx_of(items[0]);
  if (!c) TV_SIGNAL(EN_VALUE, 0, "refarith", 13);
  std::vector<int32_t> out(n);
  int ev = c->m52_grade(c, starvok(), items.data(), static_cast<int>(n), direction > 0 ? 1 : 0, out.data());
  signal_event(c, ev);
  const int32_t io = quad_io();
  Ref z = pocket_alloc(ET_INT32, 1, n);
  // The library's positions count from 0: with an index origin of 1, 2 0 1 becomes 3 1 2.
  for (uint32_t i = 0; i < n; ++i) pocket_data_as<int32_t>(z)[i] = out[i] + io;
  pocket_squeeze(z);
  slot_set(sys_slot(SLOT_RESULT), z);
  return true;
}

}  // namespace

// The same handle matches itself whatever its flags. A different domain or context, or flag bit 8
// on either side, gives 0 without asking the library, and so does a context that is gone.
int same_object(NetHandle* x, NetHandle* y) {
  if (x == y) return 1;
  if (x->domain_id != y->domain_id || x->context != y->context || (x->flags & 8) || (y->flags & 8)) return 0;
  BridgeContext* c = ctx_of(x);
  return c && c->m43_same(c, starvok(), x, y) ? 1 : 0;
}

[[gnu::cold]] void refarith_install() {
  g_nsref_scalar = scalar;
  g_match_refs = match_refs;
  g_grade_refs = grade_refs;
}

}  // namespace tv::dotnet
