// Building arguments and reading results of the structural handlers.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "support/ws_fixture.h"
#include "ws/constants.h"

namespace tv::test {

inline Ref ivec(std::vector<int32_t> v, std::vector<uint32_t> shape = {}) {
  if (shape.empty()) shape = {static_cast<uint32_t>(v.size())};
  Ref p = array_alloc(ET_INT32, static_cast<uint32_t>(shape.size()), shape.data());
  if (!v.empty()) std::memcpy(pocket_data_as<int32_t>(p), v.data(), 4 * v.size());
  return p;
}
inline Ref iscalar(int32_t v) {
  Ref p = pocket_alloc(ET_INT32, 0, 1);
  *pocket_data_as<int32_t>(p) = v;
  return p;
}
inline Ref cvec(const std::string& s) {
  Ref p = pocket_alloc(ET_WCHAR8, 1, static_cast<uint32_t>(s.size()));
  if (!s.empty()) std::memcpy(pocket_data_as<char>(p), s.data(), s.size());
  return p;
}
inline Ref bvec(std::vector<int> bits) {
  Ref p = pocket_alloc(ET_BOOLEAN, 1, static_cast<uint32_t>(bits.size()));
  uint8_t* d = pocket_data_as<uint8_t>(p);
  std::memset(d, 0, (bits.size() + 7) / 8);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) d[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
  return p;
}
// A nested vector of the given items (references taken over).
inline Ref nvec(std::vector<Ref> items) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(items.size())));
  for (size_t i = 0; i < items.size(); ++i) W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = items[i];
  return r.take(0);
}

inline void set_left(Ref p) { slot_set(sys_slot(SLOT_LEFT), p); }
inline void set_right(Ref p) { slot_set(sys_slot(SLOT_RIGHT), p); }
inline void set_axis(Ref p) { slot_set(axis_slot(), p); }
inline Ref result() { return slot_pocket(sys_slot(SLOT_RESULT)); }

// Element i of a simple numeric or character array as a 64-bit integer.
inline int64_t elem(Ref p, uint32_t i) {
  Ref d = pocket_data(p);
  switch (pocket_etype(p)) {
    case ET_BOOLEAN: return at<uint8_t>(d)[i >> 3] >> (7 - (i & 7)) & 1;
    case ET_INT8: return at<int8_t>(d)[i];
    case ET_INT16: return at<int16_t>(d)[i];
    case ET_INT32: return at<int32_t>(d)[i];
    case ET_FLOAT64: return static_cast<int64_t>(at<double>(d)[i]);
    case ET_CHAR8: case ET_WCHAR8: return at<uint8_t>(d)[i];
    case ET_WCHAR16: return at<uint16_t>(d)[i];
    case ET_WCHAR32: return at<uint32_t>(d)[i];
    default: return -999999;
  }
}
inline std::vector<int64_t> elems(Ref p) {
  std::vector<int64_t> v;
  for (uint32_t i = 0; i < pocket_count(p); ++i) v.push_back(elem(p, i));
  return v;
}
inline std::vector<uint32_t> shape(Ref p) {
  return std::vector<uint32_t>(pocket_shape(p), pocket_shape(p) + pocket_rank(p));
}

// Calls a handler and clears the argument slots as the engine does.
template <class F>
void call(F f) {
  f();
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
}

// A dyadic call that must fail: makers of its arguments and axis (none when
// null), and the event expected.
struct DyadicErrorCase {
  Ref (*l)();
  Ref (*r)();
  Ref (*axis)();
  int en;
};
template <size_t N, class F>
void expect_errors(const DyadicErrorCase (&cases)[N], F prim) {
  for (const DyadicErrorCase& c : cases) {
    set_left(c.l());
    set_right(c.r());
    if (c.axis) set_axis(c.axis());
    EXPECT_EQ(c.en, error_of(prim));
    slot_release(axis_slot());
  }
}

class StructTest : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    struct_install();  // the primitives reach each other through the tables
  }
  void TearDown() override {
    for (uint32_t k = 0; k < SLOT_COUNT; ++k) slot_release(sys_slot(k));
    WsTest::TearDown();
  }
};

}  // namespace tv::test
