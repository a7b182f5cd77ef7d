// Which context a call on .NET handles goes to, and when the library is
// asked whether two handles are the same object.
#include <gtest/gtest.h>

#include "dotnet/net.h"
#include "base/error.h"

namespace tv::dotnet {
namespace {

int g_same_calls = 0;
int same_yes(BridgeContext*, STarvok*, NetHandle*, NetHandle*) {
  ++g_same_calls;
  return 1;
}

struct NetRouting : ::testing::Test {
  BridgeContext c1{}, c2{};
  void SetUp() override {
    c1.usable = c2.usable = 1;
    c1.m43_same = c2.m43_same = same_yes;
    g_same_calls = 0;
  }
  NetHandle handle(BridgeContext* c, int32_t domain, uint32_t flags = 0) {
    return NetHandle{0x4e455448, domain, c, flags, 0, nullptr};
  }
};

TEST_F(NetRouting, ACallGoesToTheFirstHandlesContextAndNeverAcrossTwo) {
  NetHandle a = handle(&c1, 0), b = handle(&c2, 1), a2 = handle(&c1, 0);
  EXPECT_EQ(&c1, ctx_of_pair(&a, nullptr));
  EXPECT_EQ(&c2, ctx_of_pair(nullptr, &b));
  EXPECT_EQ(&c1, ctx_of_pair(&a, &a2));
  EXPECT_EQ(nullptr, ctx_of_pair(nullptr, nullptr));
  try {
    ctx_of_pair(&a, &b);
    ADD_FAILURE() << "handles of two contexts were accepted";
  } catch (const AplError& e) {
    EXPECT_EQ(EN_DOMAIN, e.en);
  }
  // A context no longer usable (its domain unloaded): no call is made.
  c1.usable = 0;
  EXPECT_EQ(nullptr, ctx_of_pair(&a, &a2));
}

TEST_F(NetRouting, TheLibraryComparesOnlyObjectsOfOneDomain) {
  NetHandle a = handle(&c1, 0), a2 = handle(&c1, 0), other = handle(&c1, 1), elsewhere = handle(&c2, 0),
            never = handle(&c1, 0, 8);
  struct Case {
    NetHandle *x, *y;
    int same, calls;
  } cases[] = {
      {&a, &a, 1, 0},          // one handle
      {&a, &a2, 1, 1},         // asked
      {&a, &other, 0, 0},      // another domain
      {&a, &elsewhere, 0, 0},  // another context
      {&a, &never, 0, 0},      // never equal
      {&never, &a, 0, 0},
  };
  for (const Case& c : cases) {
    g_same_calls = 0;
    EXPECT_EQ(c.same, same_object(c.x, c.y));
    EXPECT_EQ(c.calls, g_same_calls);
  }
  // A null context yields 0 without a call.
  c1.usable = 0;
  g_same_calls = 0;
  EXPECT_EQ(0, same_object(&a, &a2));
  EXPECT_EQ(0, g_same_calls);
}

}  // namespace
}  // namespace tv::dotnet
