// Defined-function calls and the error path when memory runs short: values
// shown are compared, and every run leaves the workspace consistent.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "support/engine_lines.h"

namespace tv::test {
namespace {

std::vector<std::string>& shown() {
  static std::vector<std::string> v;
  return v;
}
std::vector<int>& reported() {
  static std::vector<int> v;
  return v;
}

// A value as a line of text: numbers and characters of a simple array,
// items of a nested one in parentheses.
std::string call_text_of(Ref v) {
  if (!is_pocket_ref(v) || !kind_is_array(tw_kind(type_word(v)))) return "?";
  uint32_t n = pocket_count(v);
  std::string s;
  if (tw_kind(type_word(v)) == KIND_NESTED) {
    for (uint32_t i = 0; i < n; ++i) {
      Ref it = W(pocket_data(v), i);
      bool simple = !is_pocket_ref(it) || pocket_rank(it) == 0 || tw_kind(type_word(it)) != KIND_NESTED;
      bool scalar = is_pocket_ref(it) && pocket_rank(it) == 0;
      s += (i ? " " : "") + (scalar || !simple ? call_text_of(it) : "(" + call_text_of(it) + ")");
    }
    return s;
  }
  uint32_t e = pocket_etype(v);
  if (e == ET_CHAR8 || e == ET_WCHAR8 || e == ET_WCHAR16 || e == ET_WCHAR32) {
    for (char32_t c : pocket_chars(v)) s += static_cast<char>(c);
    return s;
  }
  for (uint32_t i = 0; i < n; ++i) {
    char buf[32];
    if (e == ET_FLOAT64)
      std::snprintf(buf, sizeof buf, "%.10g", pocket_data_as<double>(v)[i]);
    else
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(int_item(v, i)));
    s += (i ? " " : "") + std::string(buf);
  }
  return s;
}

class FnCallTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    shown().clear();
    reported().clear();
    g_services.show_value = [] { shown().push_back(call_text_of(slot_pocket(sys_slot(SLOT_RIGHT)))); };
    g_services.report_error = [](int en, bool) { reported().push_back(en); };
  }
  void TearDown() override {
    g_debug_flags = 0;
    EngineLinesTest::TearDown();
  }
  using Shown = std::vector<std::string>;
};

// A traditional function's localisation record and a dfn's list of error
// guards are int32 vectors that no compaction may narrow.
TEST_F(FnCallTest, CompactionKeepsWhatCallsRead) {
  run({U"⎕FX 'r←j n' 'r←n+1'", U"⎕FX '(P Q)←PAIR' 'P←1' 'Q←2 3'"});
  compact_full(0);
  run({U"j 5", U"PAIR", U"{0::'caught' ⋄ ⍳⍵}1e9", U"{1::'ws full' ⋄ 11::'domain' ⋄ ⍳⍵}1e9"});
  EXPECT_EQ((Shown{"j", "PAIR", "6", "1 (2 3)", "caught", "ws full"}), shown());
  EXPECT_TRUE(reported().empty());
}

// Every allocation moves every block: calls, lines, branches and exits,
// results of one name or several, keep no stale reference.
TEST_F(FnCallTest, CallsAndReturnsUnderTheMovingBlockMode) {
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  run({U"⎕FX 'r←k n' 'a←⍳n' 'a←⍳n' 'r←0'", U"k 1000",
       U"⎕FX 'r←g n' 'r←n'", U"+/g¨⍳100",
       U"⎕FX 'r←h n' 'r←0' '→(n=0)⍴0' 'r←1+h n-1'", U"h 30",
       U"⎕FX '(P Q)←PAIR' 'P←1' 'Q←2 3'", U"PAIR", U"P Q←PAIR ⋄ Q",
       U"fa←(⍳100)÷100", U"⎕FX 'r←rep k;i' 'i←0' 'r←0' 'l:→0×⍳i≥k' 'r←fa+1' 'i←i+1' '→l'", U"+/rep 5",
       U"{0::'caught' ⋄ ÷⍵}0"});
  EXPECT_EQ((Shown{"k", "0", "g", "5050", "h", "30", "PAIR", "1 (2 3)", "2 3", "rep", "150.5", "caught"}),
            shown());
  EXPECT_TRUE(reported().empty());
}

// Filling the workspace by recursion: WS FULL is reported once, at once,
// from the reserve kept for it, and the session goes on.
class FnCallSmallWsTest : public FnCallTest {
 protected:
  uint64_t maxws() const override { return 4ull << 20; }
};

TEST_F(FnCallSmallWsTest, WsFullIsReportedOnceAndTheSessionGoesOn) {
  run({U"f←{⍵=0:0 ⋄ 1+∇ ⍵-1}", U"f 30000", U"1+1", U"→", U"f 10", U"{0::'full' ⋄ f ⍵}30000",
       U"{0::'caught' ⋄ ⍳⍵}1e8 ⋄ f 30000", U"2+2"});
  EXPECT_EQ((Shown{"2", "10", "full", "caught", "4"}), shown());
  EXPECT_EQ((std::vector<int>{EN_WS_FULL, EN_WS_FULL}), reported());
}

// std::bad_alloc from a host container is WS FULL, not the end of the process.
TEST_F(FnCallTest, HostMemoryExhaustedIsWsFull) {
  g_services.show_value = [] { throw std::bad_alloc(); };
  run({U"1+1"});
  g_services.show_value = [] { shown().push_back(call_text_of(slot_pocket(sys_slot(SLOT_RIGHT)))); };
  run({U"2+2"});
  EXPECT_EQ((std::vector<int>{EN_WS_FULL}), reported());
  EXPECT_EQ(Shown{"4"}, shown());
}

// An exhausted root stack is a system error, never an abort.
TEST_F(FnCallTest, RootStackExhaustedIsASystemError) {
  try {
    LocalRoots r((ROOTSTACK_END - ROOTSTACK_BASE) / (4 * LOCALROOT_WORDS) + 1);
    ADD_FAILURE() << "no system error";
  } catch (const SysErrorTrap& t) {
    EXPECT_EQ(197, t.number);
  }
}

}  // namespace
}  // namespace tv::test
