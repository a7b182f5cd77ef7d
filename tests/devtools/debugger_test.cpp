// The Debugger's refresh requests: they wait for the session's loop and are
// merged into one refresh with the OR of their flags.
#include <gtest/gtest.h>

#include <vector>

#include "devtools/debugger.h"

namespace tv::test {
namespace {

std::vector<int> g_made;  // the flags of each refresh made
void count_refresh(int flags) { g_made.push_back(flags); }

struct DebuggerRefresh : ::testing::Test {
  void SetUp() override {
    g_made.clear();
    debugger_set_refresh(count_refresh);
  }
  void TearDown() override { debugger_set_refresh(nullptr); }
};

TEST_F(DebuggerRefresh, PendingRequestsGiveOneRefreshWithAllTheirFlags) {
  debugger_request_refresh(kRefreshThreads);
  debugger_request_refresh(kRefreshStack);
  debugger_request_refresh(4);
  EXPECT_TRUE(g_made.empty()) << "a request waits for the loop";
  EXPECT_TRUE(debugger_serve());
  EXPECT_EQ(std::vector<int>{7}, g_made);
  EXPECT_FALSE(debugger_serve()) << "served once";
  // A request of no flags still asks for a refresh.
  debugger_request_refresh(0);
  EXPECT_TRUE(debugger_serve());
  EXPECT_EQ((std::vector<int>{7, 0}), g_made) << "the flags served do not come again";
}

TEST_F(DebuggerRefresh, RequestOfTheRefreshItselfWaitsForTheNextRound) {
  debugger_set_refresh([](int flags) {
    g_made.push_back(flags);
    if (g_made.size() == 1) debugger_request_refresh(kRefreshStack);
  });
  debugger_request_refresh(kRefreshThreads);
  EXPECT_TRUE(debugger_serve());
  EXPECT_EQ(std::vector<int>{1}, g_made);
  EXPECT_TRUE(debugger_serve());
  EXPECT_EQ((std::vector<int>{1, 2}), g_made);
}

TEST_F(DebuggerRefresh, NoDebuggerNoRefresh) {
  debugger_request_refresh(kRefreshAll);
  debugger_set_refresh(nullptr);
  EXPECT_FALSE(debugger_serve()) << "a Debugger gone forgets its requests";
  debugger_request_refresh(kRefreshAll);
  debugger_set_refresh(count_refresh);
  EXPECT_FALSE(debugger_serve()) << "a request made with no Debugger is dropped";
  EXPECT_TRUE(g_made.empty());
}

}  // namespace
}  // namespace tv::test
