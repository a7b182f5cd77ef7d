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
#include "struct/index.h"
#include "ws/handles.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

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

// obj[i…]: the default member (an indexer) read with the indices.
bool index_object(int use) {
  Ref left = slot_pocket(sys_slot(SLOT_LEFT));
  NetHandle* h = use != BR_ASSIGN ? handle_of_value(left, false) : nullptr;
  BridgeContext* c = ctx_of(h);
  if (!c) return g_index_before && g_index_before(use);
  LocalRoots r(2);
  Ref spec = slot_pocket(sys_slot(SLOT_RIGHT));
  uint32_t n = 1;
  bool list = is_pocket_ref(spec) && pocket_kind(spec) == KIND_RECORD &&
              tw_record_code(type_word(spec)) == eng::REC_INDEX_LIST;
  if (list) n = W(spec, 4);
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t k = 0; k < n; ++k) {
    Ref ix = list ? W(slot_pocket(sys_slot(SLOT_RIGHT)), 5 + k) : slot_pocket(sys_slot(SLOT_RIGHT));
    if (!is_pocket_ref(ix)) TV_SIGNAL(EN_INDEX, 0, "complus", 90);  // an elided axis
    pocket_ref(ix);
    W(pocket_data(r.get(0)), k) = ix;
  }
  h = handle_of_value(slot_pocket(sys_slot(SLOT_LEFT)), false);
  NetHandle* member = c->m77_default(c, starvok(), h);
  if (!member) TV_SIGNAL(EN_DOMAIN, 0, "complus", 91);
  uint32_t number = net_handle_enter(member);
  r.set(1, handle_pocket_new(HANDLE_DATA, number));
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
