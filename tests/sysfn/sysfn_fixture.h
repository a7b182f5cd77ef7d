// A clear workspace with the system variables installed, and helpers that
// build argument values and read results.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "struct/assign.h"
#include "support/ws_fixture.h"
#include "sysfn/dmx.h"
#include "sysfn/sysvars.h"
#include "sysfn/values.h"
#include "ws/constants.h"

namespace tv::test {

class SysTest : public WsTest {
 protected:
  void SetUp() override {
    sysvars_install();
    // The system variables' own rules: none of the owners other subsystems
    // install (tests before this one may have installed them).
    saved_owners_ = g_sysvar_owners;
    g_sysvar_owners = {};
    WsTest::SetUp();
  }
  void TearDown() override {
    slots_release_all();
    WsTest::TearDown();
    g_sysvar_owners = saved_owners_;
  }
  SysvarOwners saved_owners_{};
};

inline Ref ints(std::initializer_list<int32_t> v, bool scalar = false) {
  Ref p = scalar ? pocket_alloc(ET_INT32, 0, 1) : pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(v.size()));
  int32_t* d = at<int32_t>(pocket_data(p));
  for (int32_t x : v) *d++ = x;
  return p;
}
inline Ref ints(const std::vector<int32_t>& v) {
  Ref p = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) at<int32_t>(pocket_data(p))[i] = v[i];
  return p;
}
inline Ref num(double x) { return scalar_float(x); }
inline Ref chars(const std::u32string& s, bool scalar = false) {
  Ref p = scalar ? pocket_alloc(ET_WCHAR32, 0, 1) : pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(s.size()));
  for (size_t i = 0; i < s.size(); ++i) at<uint32_t>(pocket_data(p))[i] = s[i];
  return p;
}
inline Ref reshape(Ref p, std::initializer_list<uint32_t> shape) {
  // Same data, new shape (element count kept by the caller).
  uint32_t n = pocket_count(p);
  uint32_t rank = static_cast<uint32_t>(shape.size());
  std::vector<uint32_t> s(shape);
  Ref q = array_alloc(pocket_etype(p), rank, s.data());
  uint32_t bytes = kElementTypes[pocket_etype(p)].bytes;
  std::memcpy(at<char>(pocket_data(q)), at<char>(pocket_data(p)), size_t(n) * bytes);
  // The items now belong to both arrays until the old one goes.
  if (pocket_etype(p) == ET_NESTED)
    for (uint32_t i = 0; i < n; ++i)
      if (is_pocket_ref(W(pocket_data(q), i))) pocket_ref(W(pocket_data(q), i));
  pocket_release(p);
  return q;
}
// A nested vector (or scalar) of the items, taking their references over.
inline Ref nest(std::initializer_list<Ref> items, bool scalar = false) {
  Ref p = pocket_alloc(ET_NESTED, scalar ? 0 : 1, static_cast<uint32_t>(items.size()));
  uint32_t i = 0;
  for (Ref r : items) W(pocket_data(p), i++) = r;
  return p;
}

inline void set_right(Ref p) { slot_set(sys_slot(SLOT_RIGHT), p); }
inline void set_left(Ref p) { slot_set(sys_slot(SLOT_LEFT), p); }
inline Ref result() { return slot_pocket(sys_slot(SLOT_RESULT)); }

inline std::u32string text(Ref v) {
  std::u32string s;
  if (!is_simple_char(v)) return s;
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) s.push_back(char_at(v, i));
  return s;
}
inline std::vector<int64_t> numbers(Ref v) {
  std::vector<int64_t> out;
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
    double x = 0;
    number_at(v, i, x);
    out.push_back(static_cast<int64_t>(x));
  }
  return out;
}
inline std::u32string u32(const std::u16string& s) { return std::u32string(s.begin(), s.end()); }

// Assign a system variable as the engine does; the event number (0: none).
inline int assign(uint32_t n, Ref value) {
  set_right(value);
  int en = error_of([&] { g_sysvar_assign(n); });
  slot_release(sys_slot(SLOT_RIGHT));
  return en;
}
// A system variable's current value (owned by the caller).
inline Ref get(uint32_t n) { return sysvar_get(n); }

// Runs f; an error is recorded as the engine records it. The event number.
template <class F>
int record(F f) {
  try {
    f();
  } catch (const AplError& e) {
    g_services.build_dmx(e.en, e.msgno, e.oserr, e.file, e.line);
    return e.en;
  }
  return 0;
}
// A ⎕DMX property as text or number.
inline std::u32string dmx_text(uint32_t p) {
  Ref v = dmx_property(p);
  std::u32string s = text(v);
  pocket_release(v);
  return s;
}
inline int64_t dmx_number(uint32_t p) {
  Ref v = dmx_property(p);
  int64_t x = numbers(v).at(0);
  pocket_release(v);
  return x;
}

}  // namespace tv::test
