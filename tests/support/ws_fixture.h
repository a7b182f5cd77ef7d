// A clear workspace for each test.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "base/syserror.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"
#include "ws/ws.h"

namespace tv::test {

class WsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_debug_flags = 0;
    g_debug_countdown = 0;
    g_syserror_trapped = 1;
    g_maxws = maxws();
    signals_reset();  // no interrupt left waiting by an earlier test
    ws_install();
    ws_clear_init();
  }
  void TearDown() override {
    g_debug_flags = 0;
    EXPECT_EQ(0, ws_check_trapped(1)) << "workspace inconsistent after the test\n" << ws_count_mismatches();
  }
  virtual uint64_t maxws() const { return 16ull << 20; }
};

// The event number a statement signals (0 when it signals nothing).
template <class F>
int error_of(F f) {
  try {
    f();
  } catch (const AplError& e) {
    return e.en;
  }
  return 0;
}

// Item i of a simple integer array, for the stand-in primitives of engine
// tests; any other type is a DOMAIN ERROR.
inline int64_t int_item(Ref v, uint32_t i) {
  switch (pocket_etype(v)) {
    case ET_BOOLEAN: return (pocket_data_as<uint8_t>(v)[i / 8] >> (7 - i % 8)) & 1;
    case ET_INT8: return pocket_data_as<int8_t>(v)[i];
    case ET_INT16: return pocket_data_as<int16_t>(v)[i];
    case ET_INT32: return pocket_data_as<int32_t>(v)[i];
    default: TV_SIGNAL(EN_DOMAIN, 0, "test", 1);
  }
}

// A NUL-terminated 16-bit text as 32-bit characters.
inline std::u32string wide(const char16_t* s) {
  std::u32string r;
  for (; *s; ++s) r += static_cast<char32_t>(*s);
  return r;
}

}  // namespace tv::test
