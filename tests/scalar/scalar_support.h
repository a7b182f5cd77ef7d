// Building arguments, running the scalar drivers and reading results.
#pragma once
#include <cstring>
#include <initializer_list>
#include <vector>

#include "scalar/scalar.h"
#include "support/ws_fixture.h"
#include "ws/constants.h"
#include "ws/util.h"

namespace tv::test {

// A value read back from the workspace.
struct Val {
  // It decides which of the two lists is filled: items for ET_NESTED, num for the other types.
  uint32_t type = 0;  // element type (ET_NESTED for nested)
  // Empty for a scalar, which has rank 0.
  std::vector<uint32_t> shape;
  std::vector<double> num;  // simple elements as numbers
  std::vector<Val> items;   // nested items
  // Kept without taking a reference, so once the slots are cleared it serves for identity checks
  // only, unless something else still holds the pocket.
  Ref pocket = 0;
};

// Booleans are packed with the first element in the highest bit: element 10 is bit 5 of byte 1,
// since 10 >> 3 is 1 and 7 - (10 & 7) is 5. Types without a case, such as ET_DECF_DPD, read as the
// marker -12345, so their values can't be compared through it.
inline double elem_number(Ref p, uint32_t i) {
  Ref d = pocket_data(p);
  switch (pocket_etype(p)) {
    case ET_BOOLEAN: return (at<uint8_t>(d)[i >> 3] >> (7 - (i & 7))) & 1;
    case ET_INT8: return at<int8_t>(d)[i];
    case ET_INT16: return at<int16_t>(d)[i];
    case ET_INT32: return at<int32_t>(d)[i];
    case ET_FLOAT64: return at<double>(d)[i];
    case ET_CHAR8: case ET_WCHAR8: return at<uint8_t>(d)[i];
    case ET_WCHAR16: return at<uint16_t>(d)[i];
    case ET_WCHAR32: return at<uint32_t>(d)[i];
    default: return -12345;
  }
}

// Reads a value; nested structure is walked with an explicit work list
// would be tidier, but test values are shallow.
inline Val read_val(Ref p) {
  Val v;
  v.pocket = p;
  v.type = pocket_kind(p) == KIND_NESTED ? ET_NESTED : pocket_etype(p);
  uint32_t r = pocket_rank(p);
  v.shape.assign(pocket_shape(p), pocket_shape(p) + r);
  uint32_t n = pocket_count(p);
  for (uint32_t i = 0; i < n; ++i) {
    if (v.type == ET_NESTED) v.items.push_back(read_val(W(pocket_data(p), i)));
    else v.num.push_back(elem_number(p, i));
  }
  // An empty nested array still has one item in cell 0, which is read too; items then has size 1
  // although the shape contains a 0.
  if (v.type == ET_NESTED && n == 0) v.items.push_back(read_val(W(pocket_data(p), 0)));
  return v;
}

// With scalar set the pocket has rank 0 and no length word is written, so x should hold exactly
// one number. Values are cast to the element type without a range check, and a type without a case
// leaves the data unwritten.
inline Ref make_array(uint32_t type, const std::vector<double>& x, bool scalar = false) {
  uint32_t n = static_cast<uint32_t>(x.size());
  Ref p = pocket_alloc(type, scalar ? 0 : 1, n);
  if (!scalar) W(p, 3) = n;
  Ref d = pocket_data(p);
  // The loop only ORs bits in, so the bytes must start at zero; 13 elements take (13 + 7) / 8 = 2
  // bytes, and the three spare bits stay 0.
  if (type == ET_BOOLEAN) std::memset(at<uint8_t>(d), 0, (n + 7) / 8);
  for (uint32_t i = 0; i < n; ++i) {
    switch (type) {
      case ET_BOOLEAN: if (x[i] != 0) at<uint8_t>(d)[i >> 3] |= 0x80 >> (i & 7); break;
      case ET_INT8: at<int8_t>(d)[i] = static_cast<int8_t>(x[i]); break;
      case ET_INT16: at<int16_t>(d)[i] = static_cast<int16_t>(x[i]); break;
      case ET_INT32: at<int32_t>(d)[i] = static_cast<int32_t>(x[i]); break;
      case ET_FLOAT64: at<double>(d)[i] = x[i]; break;
      case ET_CHAR8: case ET_WCHAR8: at<uint8_t>(d)[i] = static_cast<uint8_t>(x[i]); break;
      case ET_WCHAR16: at<uint16_t>(d)[i] = static_cast<uint16_t>(x[i]); break;
      case ET_WCHAR32: at<uint32_t>(d)[i] = static_cast<uint32_t>(x[i]); break;
      default: break;
    }
  }
  return p;
}
inline Ref make_scalar(uint32_t type, double x) { return make_array(type, {x}, true); }

// A nested vector of the given items (references taken over).
inline Ref make_nested(std::initializer_list<Ref> items) {
  uint32_t n = static_cast<uint32_t>(items.size());
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  W(r.get(0), 3) = n;
  uint32_t i = 0;
  for (Ref it : items) W(pocket_data(r.get(0)), i++) = it;
  return r.take(0);
}

// Sets item `item` of the system-variable vector in system pointer k,
// creating the vector with clear-workspace values when it is missing.
inline void set_sysvar(uint32_t k, uint32_t item, Ref value) {
  if (!is_pocket_ref(sysptr(k))) {
    const double defaults_c[8] = {1e-14, 0, 1, 1, 10, 0, 0, 3};
    Ref v = pocket_alloc(ET_NESTED, 1, 8);
    W(v, 3) = 8;
    for (uint32_t i = 0; i < 8; ++i) W(pocket_data(v), i) = 0;
    // Stored with zeroed cells before the scalars are made, so the vector can be reached during
    // those allocations; its data address is looked up afresh for each store because an allocation
    // may move blocks.
    sysptr(k) = v;
    for (uint32_t i = 0; i < 8; ++i) {
      double x = k == SP_SYSVARS_C ? defaults_c[i] : (i == SV_FR ? 645 : 0);
      // In the SP_SYSVARS_C vector every item but SV_CT becomes int32. In another vector the
      // starting values 645 and 0 are whole, so they become int32 as well.
      Ref s = (x == static_cast<int32_t>(x) && k != SP_SYSVARS_C) || (k == SP_SYSVARS_C && i != SV_CT)
                  ? make_scalar(ET_INT32, x)
                  : make_scalar(ET_FLOAT64, x);
      W(pocket_data(sysptr(k)), i) = s;
    }
  }
  // Refs count bytes and a cell is one 4-byte word, hence the factor 4.
  Ref cell = pocket_data(sysptr(k)) + 4 * item;
  // The new value goes in before the old one is released, so the cell never names a released
  // pocket. The caller's reference to value passes to the vector.
  Ref old = W(cell, 0);
  W(cell, 0) = value;
  pocket_release(old);
}
inline void set_ct(double ct) { set_sysvar(SP_SYSVARS_C, SV_CT, make_scalar(ET_FLOAT64, ct)); }
inline void set_div(int d) { set_sysvar(SP_SYSVARS_C, SV_DIV, make_scalar(ET_INT32, d)); }
// Changes the stored item and the active tables together; SetUp and TearDown touch only the
// tables.
inline void set_fr(int fr) {
  set_sysvar(SP_SYSVARS_B, SV_FR, make_scalar(ET_INT32, fr));
  set_fr_tables(fr);
}

// Each helper loads the argument slots, runs a driver, copies out what the test needs and releases
// the slots. The fast-path flag and the tables are global, so they are reset on both sides of a
// test.
class ScalarTest : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    scalar_tables_init();
    set_fr_tables(645);
    g_scalar_fast_path = true;
  }
  void TearDown() override {
    for (uint32_t s : {SLOT_LEFT, SLOT_RIGHT, SLOT_RESULT}) slot_release(sys_slot(s));
    set_fr_tables(645);
    g_scalar_fast_path = true;
    WsTest::TearDown();
  }
  // Runs left fn right (both references taken over); the result is read
  // before the slots are cleared.
  Val dyadic(uint32_t fn, Ref l, Ref r) {
    slot_set(sys_slot(SLOT_LEFT), l);
    slot_set(sys_slot(SLOT_RIGHT), r);
    try {
      scalar_dyadic_fn(fn);
    } catch (const AplError& e) {
      ADD_FAILURE() << "fn " << fn << " signalled " << e.en << " at " << e.file << " " << e.line;
      clear();
      return Val{};
    }
    return finish();
  }
  Val monadic(uint32_t fn, Ref r) {
    slot_set(sys_slot(SLOT_RIGHT), r);
    try {
      scalar_monadic_fn(fn);
    } catch (const AplError& e) {
      ADD_FAILURE() << "fn " << fn << " signalled " << e.en << " at " << e.file << " " << e.line;
      clear();
      return Val{};
    }
    return finish();
  }
  // The error a call signals (0 for none), with its message number.
  int dyadic_error(uint32_t fn, Ref l, Ref r, int* msgno = nullptr) {
    slot_set(sys_slot(SLOT_LEFT), l);
    slot_set(sys_slot(SLOT_RIGHT), r);
    try {
      scalar_dyadic_fn(fn);
    } catch (const AplError& e) {
      // Written only when an error is signalled; otherwise the caller's value stays as it was.
      if (msgno) *msgno = e.msgno;
      clear();
      return e.en;
    }
    clear();
    return 0;
  }
  int monadic_error(uint32_t fn, Ref r) {
    slot_set(sys_slot(SLOT_RIGHT), r);
    int en = error_of([&] { scalar_monadic_fn(fn); });
    clear();
    return en;
  }
  void clear() {
    for (uint32_t s : {SLOT_LEFT, SLOT_RIGHT, SLOT_RESULT}) slot_release(sys_slot(s));
  }

 private:
  // The result is copied into v first, because releasing its slot may free the pocket.
  Val finish() {
    Val v = read_val(slot_pocket(sys_slot(SLOT_RESULT)));
    clear();
    return v;
  }
};

}  // namespace tv::test
