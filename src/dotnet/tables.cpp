// Data tables: 2010⌶ writes the rows of a matrix into a System.Data
// DataTable (cells that match their column's null value become DBNull),
// 2011⌶ reads a table back into a matrix (DBNull cells become the column's
// null value). The arguments are checked here before anything reaches .NET;
// the library moves the cells.
#include <cstdlib>
#include <cstring>

#include "dotnet/net.h"
#include "base/error.h"
#include "engine/ns.h"
#include "struct/structural.h"
#include "sysfn/ibeam.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::dotnet {

namespace {

bool is_array(Ref v) {
  return is_pocket_ref(v) && !ns_of_ref(v) && (pocket_kind(v) == KIND_SIMPLE || pocket_kind(v) == KIND_NESTED);
}

bool is_numeric_vector_kind(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && !kElementTypes[pocket_etype(v)].char_class;
}

// The table behind a reference to a .NET object (DOMAIN ERROR otherwise).
NetHandle* table_of(Ref v, int line) {
  NetHandle* h = ns_of_ref(v) ? handle_of_value(v, true) : nullptr;
  if (!h) TV_SIGNAL(EN_DOMAIN, 0, "datatables", line);
  return h;
}

// The optional left argument: the table's rows (from 0), a simple numeric
// vector; its length must be `want` when want ≥ 0.
void rows_of(bool dyadic, int64_t want, NetValue* out) {
  if (!dyadic) return;
  Ref l = slot_pocket(sys_slot(SLOT_LEFT));
  if (!is_numeric_vector_kind(l)) TV_SIGNAL(EN_DOMAIN, 0, "datatables", 20);
  if (pocket_rank(l) != 1) TV_SIGNAL(EN_RANK, 0, "datatables", 21);
  if (want >= 0 && pocket_count(l) != want) TV_SIGNAL(EN_LENGTH, 0, "datatables", 22);
  value_to_net(l, out, true);
  if (out->tag == NV_ARRAY && out->elem == NV_FLOAT) {
    net_value_clear(out);
    TV_SIGNAL(EN_DOMAIN, 0, "datatables", 23);  // row numbers are whole
  }
}

// The context of a table's handle; VALUE ERROR when its domain went,
// DOMAIN ERROR when the library has no data tables (no System.Data).
BridgeContext* context_for_table(NetHandle* t, bool write) {
  BridgeContext* c = ctx_of(t);
  if (!c) TV_SIGNAL(EN_VALUE, 0, "datatables", 24);
  if (write ? !c->m87_table_write : !c->m88_table_read) TV_SIGNAL(EN_DOMAIN, 0, "datatables", 25);
  return c;
}

// 2010⌶ (table data [nulls [fourth]]); the fourth item is accepted and
// has no use.
void ibeam_2010(bool dyadic) {
  Ref right = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_pocket_ref(right) || pocket_kind(right) != KIND_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "datatables", 1);
  if (pocket_rank(right) != 1) TV_SIGNAL(EN_RANK, 0, "datatables", 2);
  uint32_t n = pocket_count(right);
  if (n < 1 || n > 4) TV_SIGNAL(EN_DOMAIN, 0, "datatables", 3);
  NetHandle* table = table_of(W(pocket_data(right), 0), 4);
  if (n < 2) TV_SIGNAL(EN_DOMAIN, 0, "datatables", 5);
  Ref data = W(pocket_data(right), 1);
  if (!is_array(data)) TV_SIGNAL(EN_DOMAIN, 0, "datatables", 6);
  if (pocket_rank(data) != 2) TV_SIGNAL(EN_RANK, 0, "datatables", 7);
  uint32_t rows = pocket_shape(data)[0], cols = pocket_shape(data)[1];
  Ref nulls = n >= 3 ? W(pocket_data(right), 2) : 0;
  if (nulls && !(is_pocket_ref(nulls) && !ns_of_ref(nulls) && pocket_count(nulls) == 0)) {
    if (!is_array(nulls)) TV_SIGNAL(EN_DOMAIN, 0, "datatables", 8);
    if (pocket_rank(nulls) != 1) TV_SIGNAL(EN_RANK, 0, "datatables", 9);
    if (pocket_count(nulls) != cols) TV_SIGNAL(EN_LENGTH, 0, "datatables", 10);
  } else {
    nulls = 0;
  }
  BridgeContext* c = context_for_table(table, true);
  NetValue at{}, mask{}, cells{};
  rows_of(dyadic, rows, &at);
  try {
    if (nulls) {
      // Both items stay held by the argument's slot.
      LocalRoots hold(1);
      hold.set(0, null_mask(data, nulls));
      value_to_net(hold.get(0), &mask, true);
    }
    columns_to_net(W(pocket_data(slot_pocket(sys_slot(SLOT_RIGHT))), 1), &cells);
  } catch (...) {
    net_value_clear(&at);
    net_value_clear(&mask);
    net_value_clear(&cells);
    throw;
  }
  int ev = bridge_call(c, &cells, kParkCall,
                       [&] { return c->m87_table_write(c, starvok(), table, &cells, &mask, &at); });
  net_value_clear(&at);
  net_value_clear(&mask);
  net_value_clear(&cells);
  signal_event(c, ev);
}

// 2011⌶ table, or (table [nulls]).
void ibeam_2011(bool dyadic) {
  Ref right = slot_pocket(sys_slot(SLOT_RIGHT));
  Ref nulls = 0;
  NetHandle* table = nullptr;
  if (ns_of_ref(right)) {
    table = table_of(right, 11);
  } else {
    if (!is_pocket_ref(right) || pocket_kind(right) != KIND_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "datatables", 12);
    if (pocket_rank(right) != 1) TV_SIGNAL(EN_RANK, 0, "datatables", 13);
    uint32_t n = pocket_count(right);
    if (n < 1 || n > 2) TV_SIGNAL(EN_DOMAIN, 0, "datatables", 14);
    table = table_of(W(pocket_data(right), 0), 15);
    if (n == 2) nulls = W(pocket_data(right), 1);
  }
  BridgeContext* c = context_for_table(table, false);
  NetValue at{}, none{}, r{};
  rows_of(dyadic, -1, &at);
  try {
    if (nulls) value_to_net(nulls, &none, true);
  } catch (...) {
    net_value_clear(&at);
    throw;
  }
  int ev = bridge_call(c, &none, kParkCall, [&] { return c->m88_table_read(c, starvok(), table, &none, &at, &r); });
  net_value_clear(&at);
  net_value_clear(&none);
  if (ev) {
    value_drop_handles(&r);
    net_value_clear(&r);
    signal_event(c, ev);
  }
  LocalRoots z(1);
  z.set(0, value_from_net(&r));
  if (!z.get(0)) TV_SIGNAL(EN_DOMAIN, 0, "datatables", 17);
  nested_to_simple(z.slot(0));
  slot_set(sys_slot(SLOT_RESULT), z.take(0));
}

}  // namespace

Ref null_mask(Ref data, Ref nulls) {
  LocalRoots r(5);
  r.hold(0, data);
  r.hold(1, nulls);
  uint32_t rows = pocket_shape(data)[0], cols = pocket_shape(data)[1];
  uint32_t shape[2] = {rows, cols};
  r.set(2, array_alloc(ET_BOOLEAN, 2, shape));
  std::memset(pocket_data_as<uint8_t>(r.get(2)), 0, (static_cast<size_t>(rows) * cols + 7) / 8);
  for (uint32_t j = 0; j < cols; ++j) {
    r.set(3, array_item(r.get(1), j));
    for (uint32_t i = 0; i < rows; ++i) {
      uint32_t k = i * cols + j;
      r.set(4, array_item(r.get(0), k));
      if (match_arrays(r.get(4), r.get(3))) at<uint8_t>(pocket_data(r.get(2)))[k >> 3] |= 0x80 >> (k & 7);
    }
  }
  return r.take(2);
}

[[gnu::cold]] void tables_install() {
  ibeam_register(2010, ibeam_2010);
  ibeam_register(2011, ibeam_2011);
}

}  // namespace tv::dotnet
