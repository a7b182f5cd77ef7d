// Enumerating .NET collections (:For over a reference, all items at once)
// and indexing a .NET object with brackets through its default member.
#include <cstdlib>
#include <new>
#include <vector>

#include "dotnet/net.h"
#include "engine/ctrl.h"
#include "engine/error.h"
#include "engine/loop.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "struct/index.h"
#include "ws/handles.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"

namespace tv::dotnet {

namespace {

bool (*g_index_before)(int use) = nullptr;

void release(BridgeContext* c, NetHandle* h) {
  if (h && c) c->m7_release(c, starvok(), h);
}

// Every remaining item of the enumerator as one vector (a new reference).
// An APL thread other than 0 is parked while the items are read.
Ref take_all(BridgeContext* c, NetHandle* e) {
  std::vector<NetValue> items;
  bool full = false;
  int ev = bridge_call(c, nullptr, kParkEnumerate, [&] {
    for (;;) {
      NetValue item{};
      int got = 0;
      int ev = c->m55_next(c, starvok(), e, &item, &got);
      if (ev || !got) {
        value_drop_handles(&item);
        net_value_clear(&item);
        return ev;
      }
      try {
        items.push_back(item);
      } catch (const std::bad_alloc&) {
        value_drop_handles(&item);
        net_value_clear(&item);
        full = true;
        return 0;
      }
    }
  });
  if (ev || full) {
    for (NetValue& v : items) {
      value_drop_handles(&v);
      net_value_clear(&v);
    }
    release(c, e);
    if (ev) signal_event(c, ev);
    TV_SIGNAL(EN_WS_FULL, 0, "enumerators", 3);
  }
  release(c, e);
  NetValue all{};
  all.tag = NV_ARRAY;
  all.elem = 0;
  all.rank = 1;
  all.count = static_cast<int64_t>(items.size());
  all.shape[0] = all.count;
  all.data = std::malloc(items.empty() ? 1 : items.size() * sizeof(NetValue));
  if (!all.data) {
    for (NetValue& v : items) {
      value_drop_handles(&v);
      net_value_clear(&v);
    }
    TV_SIGNAL(EN_WS_FULL, 0, "enumerators", 1);
  }
  for (size_t i = 0; i < items.size(); ++i) static_cast<NetValue*>(all.data)[i] = items[i];
  if (items.empty()) return pocket_alloc(ET_INT8, 1, 0);
  return value_from_net(&all);
}

bool for_enumerate(Ref slot, bool lazy) {
  NetHandle* h = handle_of_value(slot_pocket(slot), true);
  BridgeContext* c = ctx_of(h);
  if (!c) return false;
  NetHandle* e = nullptr;
  bridge_call(c, nullptr, kParkEnumerate, [&] {
    e = c->m54_enum(c, starvok(), h);
    return 0;
  });
  if (!e) return false;
  if (lazy) {
    // The enumerator in the handle table: released with the last pocket
    // that holds it (the loop's end, or an error unwinding it).
    uint32_t number = net_handle_enter(e);
    slot_set(slot, handle_pocket_new(HANDLE_DATA, number));
    return true;
  }
  slot_set(slot, take_all(c, e));
  return true;
}

// The next item of an enumerator for_enumerate made, or 0 at the end.
Ref for_take_next(Ref enumerator) {
  uint32_t number = is_pocket_ref(enumerator) && tw_kind(type_word(enumerator)) == KIND_HANDLE
                        ? handle_pocket_number(enumerator)
                        : 0;
  NetHandle* e = net_handle_of(number);
  BridgeContext* c = ctx_of(e);
  if (!c) TV_SIGNAL(EN_VALUE, 0, "enumerators", 2);  // its domain went
  NetValue item{};
  int got = 0;
  int ev = bridge_call(c, nullptr, kParkEnumerate, [&] { return c->m55_next(c, starvok(), e, &item, &got); });
  if (ev || !got) {
    value_drop_handles(&item);
    net_value_clear(&item);
    signal_event(c, ev);
    return 0;
  }
  Ref z = value_from_net(&item);
  return z ? z : null_value();
}

// The indices of a bracket (the right slot) as a vector, one item an axis.
Ref bracket_indices() {
  Ref spec = slot_pocket(sys_slot(SLOT_RIGHT));
  uint32_t n = 1;
  bool list = is_pocket_ref(spec) && pocket_kind(spec) == KIND_RECORD &&
              tw_record_code(type_word(spec)) == eng::REC_INDEX_LIST;
  if (list) n = W(spec, 4);
  Ref z = pocket_alloc(ET_NESTED, 1, n);
  for (uint32_t k = 0; k < n; ++k) {
    Ref ix = list ? W(slot_pocket(sys_slot(SLOT_RIGHT)), 5 + k) : slot_pocket(sys_slot(SLOT_RIGHT));
    if (!is_pocket_ref(ix)) {
      pocket_release(z);
      TV_SIGNAL(EN_INDEX, 0, "complus", 90);  // an elided axis
    }
    pocket_ref(ix);
    W(pocket_data(z), k) = ix;
  }
  return z;
}

bool is_member_ref(Ref v) {
  return is_special(v) && tw_special_subtype(type_word(v)) == SPECIAL_NET_MEMBER_REF;
}

// obj[i…] and obj.P[i…] read: the default member (an indexer) or the
// indexed property, called with the indices.
bool index_read(Ref left) {
  bool member_ref = is_member_ref(left);
  NetHandle* h = handle_of_value(member_ref ? W(left, 5) : left, member_ref);
  NetHandle* member = member_ref ? net_handle_of(handle_pocket_number(W(left, 4))) : nullptr;
  BridgeContext* c = member_ref ? ctx_of(member) : ctx_of(h);
  if (!c) {
    if (member_ref) TV_SIGNAL(EN_VALUE, 0, "complus", 92);  // its domain went
    return false;
  }
  LocalRoots r(2);
  r.set(0, bracket_indices());
  left = slot_pocket(sys_slot(SLOT_LEFT));
  if (member_ref) {
    h = handle_of_value(W(left, 5), false);
  } else {
    h = handle_of_value(left, false);
    member = c->m77_default(c, starvok(), h);
    if (!member) TV_SIGNAL(EN_DOMAIN, 0, "complus", 91);
    r.set(1, handle_pocket_new(HANDLE_DATA, net_handle_enter(member)));
  }
  NetValue a{}, res{};
  value_to_net(r.get(0), &a, true);
  int ev = c->m9_call(c, starvok(), h, member, &a, &res);
  net_value_clear(&a);
  if (ev) {
    value_drop_handles(&res);
    net_value_clear(&res);
    signal_event(c, ev);
  }
  Ref z = value_from_net(&res);
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
  slot_set(sys_slot(SLOT_RESULT), z ? z : null_value());
  return true;
}

// obj[i…]←v and obj.P[i…]←v: the default member or the property set with
// the indices. The target symbol is in the left slot: a variable holding
// the object, or the chain's symbol holding the property's special.
bool index_assign(Ref sym) {
  Ref v = W(sym, 5);
  bool property = is_special(v) && tw_special_subtype(type_word(v)) == SPECIAL_NET_PROPERTY;
  NetHandle* h = nullptr;
  NetHandle* member = nullptr;
  if (property) {
    Ref m = W(v, 4);
    if (!is_pocket_ref(m) || tw_kind(type_word(m)) != KIND_HANDLE) return false;  // an event's special
    member = net_handle_of(handle_pocket_number(m));
  } else {
    h = handle_of_value(v, false);
    if (!h) return false;
  }
  LocalRoots r(5);  // 0 the indices, 1 the value, 2 the object's handle pocket, 3 the member's, 4 the symbol
  pocket_ref(sym);
  r.set(4, sym);
  if (property) {
    if (uint32_t o = take_target_object()) r.set(2, handle_pocket_new(HANDLE_DATA, o));  // takes the attached user
    h = r.get(2) ? net_handle_of(handle_pocket_number(r.get(2))) : nullptr;  // none: a static property
  }
  BridgeContext* c = property ? ctx_of(member) : ctx_of(h);
  if (!c) TV_SIGNAL(EN_VALUE, 0, "complus", 93);  // its domain went
  Ref x = W(si_top(), CF_RIGHT);
  pocket_ref(x);
  r.set(1, x);
  special_force_value(r.slot(1));
  r.set(0, bracket_indices());
  if (!property) {
    h = handle_of_value(W(r.get(4), 5), false);
    member = c->m77_default(c, starvok(), h);
    if (!member) TV_SIGNAL(EN_DOMAIN, 0, "complus", 91);
    r.set(3, handle_pocket_new(HANDLE_DATA, net_handle_enter(member)));
  }
  NetValue value{}, index{};
  value_to_net(r.get(1), &value, true);
  try {
    value_to_net(r.get(0), &index, true);
  } catch (...) {
    net_value_clear(&value);
    throw;
  }
  int ev = bridge_call(c, h, &value, kParkCall, [&] { return c->m15_set(c, starvok(), h, member, &value, &index); });
  net_value_clear(&value);
  net_value_clear(&index);
  signal_event(c, ev);
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
  // The member took the value: the assignment has nothing left to store.
  Ref target = r.get(4);
  Ref ph = placeholder_new(target, W(target, 5));
  W(ph, 2) |= PH_STORED;
  pocket_ref(W(r.get(4), 5));
  W(ph, PH_INDEX) = W(r.get(4), 5);
  slot_set(sys_slot(SLOT_RESULT), ph);
  return true;
}

bool index_object(int use) {
  Ref left = slot_pocket(sys_slot(SLOT_LEFT));
  if (use != BR_ASSIGN && index_read(left)) return true;
  if (use == BR_ASSIGN && tw_kind(type_word(left)) == KIND_SYMBOL && index_assign(left)) return true;
  return g_index_before && g_index_before(use);
}

// The end of a :Disposable block: its .NET objects are disposed (what
// Dispose throws is dropped: the block may end on the error path).
void block_disposed(Ref v) {
  std::vector<NetHandle*> items;
  if (NetHandle* h = handle_of_value(v, false)) items.push_back(h);
  if (is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED)
    for (uint32_t i = 0, n = pocket_count(v); i < n; ++i)
      if (NetHandle* h = handle_of_value(W(pocket_data(v), i), false)) items.push_back(h);
  if (items.empty()) return;
  BridgeContext* c = ctx_of(items[0]);
  if (!c) return;
  std::vector<NetHandle*> same;
  for (NetHandle* h : items)
    if (h->context == items[0]->context) same.push_back(h);
  c->m94_dispose(c, starvok(), same.data(), static_cast<int>(same.size()));
  failure_drop(c);
}

}  // namespace

[[gnu::cold]] void collections_install() {
  g_for_enumerate = for_enumerate;
  g_for_take_next = for_take_next;
  g_block_disposed = block_disposed;
  g_index_before = g_index_object;
  g_index_object = index_object;
}

}  // namespace tv::dotnet
