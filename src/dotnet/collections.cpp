// Enumerating .NET collections (:For over a reference, all items at once)
// and indexing a .NET object with brackets through its default member.
#include <cstdlib>
#include <new>
#include <vector>

#include "dotnet/net.h"
#include "engine/ctrl.h"
#include "base/error.h"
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
      TV_SIGNAL(EN_NONCE, 0, "complus", 90);  // an elided axis
    }
    pocket_ref(ix);
    W(pocket_data(z), k) = ix;
  }
  return z;
}

bool is_member_ref(Ref v) {
  return is_special(v) && tw_special_subtype(type_word(v)) == SPECIAL_NET_MEMBER_REF;
}

// Indices that list indices: an index that is an array (not a scalar, nor
// an object) stands for each of its elements; the member is called for each
// combination, the last index varying fastest, and the results take the
// indices' shapes one after another.
struct IndexLists {
  bool lists = false;
  std::vector<uint32_t> shape, lengths;
  uint64_t total = 1;
};

bool is_list_index(Ref ix) { return !ns_of_ref(ix) && pocket_rank(ix) > 0; }

IndexLists index_lists(Ref indices) {
  IndexLists l;
  const uint32_t n = pocket_count(indices);
  l.lengths.assign(n, 1);
  for (uint32_t k = 0; k < n; ++k) {
    Ref ix = W(pocket_data(indices), k);
    if (!is_list_index(ix)) continue;
    l.lists = true;
    l.lengths[k] = pocket_count(ix);
    for (uint32_t d = 0; d < pocket_rank(ix); ++d) l.shape.push_back(pocket_shape(ix)[d]);
  }
  if (!l.lists) return l;
  if (l.shape.size() > 15) TV_SIGNAL(EN_LIMIT, 46, "complus", 94);
  for (uint32_t len : l.lengths) l.total *= len;
  if (l.total > 0x7FFFFFFF) TV_SIGNAL(EN_WS_FULL, 0, "complus", 95);
  return l;
}

// The indices of one combination (positions `at`) as a new nested vector.
Ref index_combination(Ref indices_slot, const std::vector<uint32_t>& at) {
  const uint32_t n = static_cast<uint32_t>(at.size());
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t k = 0; k < n; ++k) W(pocket_data(r.get(0)), k) = 0;
  for (uint32_t k = 0; k < n; ++k) {
    Ref ix = W(pocket_data(slot_pocket(indices_slot)), k);
    Ref e;
    if (is_list_index(ix)) {
      e = array_item(ix, at[k]);
    } else {
      pocket_ref(ix);
      e = ix;
    }
    W(pocket_data(r.get(0)), k) = e;
  }
  return r.take(0);
}

// The next combination's positions; false after the last.
bool index_advance(std::vector<uint32_t>& at, const IndexLists& l) {
  for (size_t k = at.size(); k-- > 0;) {
    if (++at[k] < l.lengths[k]) return true;
    at[k] = 0;
  }
  return false;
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
  LocalRoots r(4);  // 0 the indices, 1 the default member's handle pocket, 2 the result, 3 one call's indices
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
  // One call with these indices, its value (a new reference).
  auto call = [&](Ref indices) {
    NetValue a{}, res{};
    value_to_net(indices, &a, true);
    int ev = c->m9_call(c, starvok(), h, member, &a, &res);
    net_value_clear(&a);
    if (ev) {
      value_drop_handles(&res);
      net_value_clear(&res);
      signal_event(c, ev);
    }
    Ref z = value_from_net(&res);
    return z ? z : null_value();
  };
  const IndexLists l = index_lists(r.get(0));
  if (!l.lists) {
    r.set(2, call(r.get(0)));
  } else if (l.total == 0) {
    r.set(2, pocket_alloc(ET_INT8, 1, 0));
  } else {
    r.set(2, array_alloc(ET_NESTED, static_cast<uint32_t>(l.shape.size()), l.shape.data()));
    Ref zero = sysw(SW_ZERO);
    for (uint32_t i = 0; i < l.total; ++i) W(pocket_data(r.get(2)), i) = zero;
    W(zero, 1) += static_cast<uint32_t>(l.total);
    std::vector<uint32_t> at(l.lengths.size(), 0);
    for (uint32_t i = 0; i < l.total; ++i, index_advance(at, l)) {
      r.set(3, index_combination(r.slot(0), at));
      Ref z = call(r.get(3));
      Ref d = pocket_data(r.get(2)) + 4 * i;
      Ref old = W(d, 0);
      W(d, 0) = z;
      pocket_release(old);
    }
    nested_to_simple(r.slot(2));
  }
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
  slot_set(sys_slot(SLOT_RESULT), r.take(2));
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
  r.hold(4, sym);
  if (property) {
    if (uint32_t o = take_target_object()) r.set(2, handle_pocket_new(HANDLE_DATA, o));  // takes the attached user
    h = r.get(2) ? net_handle_of(handle_pocket_number(r.get(2))) : nullptr;  // none: a static property
  }
  BridgeContext* c = property ? ctx_of(member) : ctx_of(h);
  if (!c) TV_SIGNAL(EN_VALUE, 0, "complus", 93);  // its domain went
  Ref x = W(si_top(), CF_RIGHT);
  r.hold(1, x);
  special_force_value(r.slot(1));
  r.set(0, bracket_indices());
  if (!property) {
    h = handle_of_value(W(r.get(4), 5), false);
    member = c->m77_default(c, starvok(), h);
    if (!member) TV_SIGNAL(EN_DOMAIN, 0, "complus", 91);
    r.set(3, handle_pocket_new(HANDLE_DATA, net_handle_enter(member)));
  }
  // One set of the value with these indices.
  auto set = [&](Ref v, Ref indices) {
    NetValue value{}, index{};
    value_to_net(v, &value, true);
    try {
      value_to_net(indices, &index, true);
    } catch (...) {
      net_value_clear(&value);
      throw;
    }
    int ev = bridge_call(c, h, &value, kParkCall, [&] { return c->m15_set(c, starvok(), h, member, &value, &index); });
    net_value_clear(&value);
    net_value_clear(&index);
    signal_event(c, ev);
  };
  const IndexLists l = index_lists(r.get(0));
  if (!l.lists) {
    set(r.get(1), r.get(0));
  } else {
    // Each combination takes its element of the value, which has the
    // indices' shapes, or the one value there is.
    Ref v = r.get(1);
    const bool one = !is_pocket_ref(v) || ns_of_ref(v) || pocket_count(v) == 1;
    if (!one) {
      if (pocket_rank(v) != l.shape.size()) TV_SIGNAL(EN_RANK, 0, "complus", 96);
      for (uint32_t d = 0; d < l.shape.size(); ++d)
        if (pocket_shape(v)[d] != l.shape[d]) TV_SIGNAL(EN_LENGTH, 0, "complus", 97);
    }
    LocalRoots e(2);  // 0 one combination's indices, 1 its value
    std::vector<uint32_t> at(l.lengths.size(), 0);
    for (uint32_t i = 0; i < l.total; ++i, index_advance(at, l)) {
      e.set(0, index_combination(r.slot(0), at));
      Ref x = r.get(1);
      if (is_pocket_ref(x) && !ns_of_ref(x)) {
        e.set(1, array_item(x, one ? 0 : i));
      } else {
        if (is_pocket_ref(x)) pocket_ref(x);
        e.set(1, x);
      }
      set(e.get(1), e.get(0));
    }
  }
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
