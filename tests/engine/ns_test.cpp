// Namespaces: freed despite their cycles when nothing outside holds them,
// functions stored across spaces hold their namespace as the storage rule
// says; also when every allocation moves every block.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/chain.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "fndef/deffn.h"
#include "support/engine_lines.h"
#include "ws/compact.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

class NsTest : public EngineLinesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    if (GetParam()) {
      g_debug_flags |= 0x20;
      g_debug_countdown = 0;
    }
  }
  void TearDown() override {
    g_debug_flags &= ~0x20u;
    EngineLinesTest::TearDown();
  }
  uint64_t used() {
    compact_full(0);
    uint64_t u = 0, f = 0;
    block_counts(&u, &f);
    return u;
  }
  // The line run twice leaves the workspace as the first run left it.
  void expect_no_growth(const std::u32string& line) {
    run({line});
    uint64_t first = used();
    run({line});
    EXPECT_EQ(first, used()) << "after a second run of the line";
  }
};

TEST_P(NsTest, NamespaceHeldByAVariableIsFreedWhenReassigned) {
  expect_no_growth(U"x←⎕NS'' ⋄ x.a←⍳10 ⋄ x.me←x ⋄ 'x.c.d'⎕NS'' ⋄ x.c.d.up←x ⋄ x←0");
  expect_no_growth(U"'y'⎕NS'' ⋄ y.v←2 ⋄ y←0");
}

// A child that lives elsewhere (unnamed, held by a variable of another
// space) keeps its parent and the parent's ancestors; when the child goes,
// they go with it.
TEST_P(NsTest, AChildHeldElsewhereKeepsItsParent) {
  run({U"p←⎕NS'' ⋄ p.x←⍳3 ⋄ k←p.⎕NS'' ⋄ j←k.⎕NS'' ⋄ ⎕EX'p' ⋄ ⎕EX'k'", U"j.##.##.x", U"(j.##.##≡j.##),j.##≡#"});
  EXPECT_EQ((std::vector<std::string>{"1 2 3", "0 0"}), engine_lines_shown());
  expect_no_growth(U"p←⎕NS'' ⋄ p.x←⍳10 ⋄ k←p.⎕NS'' ⋄ ⎕EX'p' ⋄ y←k.##.x ⋄ k←0");
  expect_no_growth(U"p←⎕NS'' ⋄ k←p.⎕NS'' ⋄ j←k.⎕NS'' ⋄ j.k←k ⋄ ⎕EX'p' ⋄ ⎕EX'k' ⋄ j←0");
  expect_no_growth(U"p←⎕NS'' ⋄ p.kids←(p.⎕NS'')(p.⎕NS'') ⋄ k←⊃p.kids ⋄ ⎕EX'p' ⋄ k.up←k.## ⋄ k←0");
}

TEST_P(NsTest, ARepeatedNameInANewNamespaceGivesBackTheValueItHeld) {
  // As a JSON object with a key twice fills its namespace.
  run({U"n←⎕NS''"});
  auto fill = [] {
    si_push_space_frame();
    Ref n = ns_of_ref(W(symtab_lookup_utf16(u"n", symbol_find_only), 5));
    ASSERT_NE(0u, n);
    ns_switch(n);
    for (int i = 0; i < 2; ++i) {
      LocalRoots v(1);
      v.set(0, pocket_alloc(ET_INT32, 1, 1000));
      std::fill_n(pocket_data_as<int32_t>(v.get(0)), 1000, i);
      ns_assign_new(u"a", 1, v.get(0));
    }
    si_pop_space_frame();
  };
  fill();
  uint64_t first = used();
  fill();
  EXPECT_EQ(first, used());
  run({U"+/n.a"});
  EXPECT_EQ("1000", engine_lines_shown().back());
}

TEST_P(NsTest, RootFunctionStoredInAChildIsHeldWeakly) {
  run({U"⎕FX 'r←f x' 'r←x+1'", U"c←⎕NS''", U"c.g←#.f", U"c.g 1"});
  EXPECT_EQ((std::vector<std::string>{"f", "2"}), engine_lines_shown());
  Ref c = ns_of_ref(W(symtab_lookup_utf16(u"c", symbol_find_only), 5));
  ASSERT_NE(0u, c);
  Ref g = ns_symbol(c, u"g", false);
  ASSERT_NE(0u, g);
  Ref v = W(g, 5);
  ASSERT_EQ(KIND_FUNCTION, tw_kind(type_word(v)));
  EXPECT_EQ(69u, W(v, 4));
  EXPECT_EQ(NSREF_TYPE_WORD, type_word(W(v, 5)));  // the root's reference, not the root
  expect_no_growth(U"c←⎕NS'' ⋄ c.g←#.f ⋄ c←0");
}

TEST_P(NsTest, QualifiedPrimitiveStoredInItsSpaceIsAPlainFunctionValue) {
  run({U"'n'⎕NS''", U"n.p←n.⎕UCS", U"n.p 65"});
  EXPECT_EQ((std::vector<std::string>{"A"}), engine_lines_shown());
  Ref n = ns_of_ref(W(symtab_lookup_utf16(u"n", symbol_find_only), 5));
  Ref v = W(ns_symbol(n, u"p", false), 5);
  ASSERT_EQ(KIND_FUNCTION, tw_kind(type_word(v)));
  EXPECT_EQ(0u, W(v, 4));
  EXPECT_FALSE(is_pocket_ref(W(v, 3)));  // the system function's code
}

// An operator of another space, alone or in a derived function, stored in
// its own space is the operator itself, and in a space inside its own holds
// that space weakly; calls through it and stores leave nothing behind.
TEST_P(NsTest, OperatorOfAnotherSpaceIsStoredAsItsOwnOrWeakly) {
  const std::u32string fix = U"x←⎕NS'' ⋄ x.⎕FX'r←(f op)y' 'r←f y' ⋄ 'x.c'⎕NS'' ⋄ ";
  const std::vector<std::u32string> stores = {U"x.o←x.op", U"x.d←-x.op", U"x.e←{⍵} x.op",
                                               U"x.c.o←x.op ⋄ x.c.d←-x.op", U"y←-x.op 3 ⋄ y←{⍵+1}x.op 4"};
  for (size_t i = 0; i < stores.size(); ++i) {
    SCOPED_TRACE(i);
    expect_no_growth(fix + stores[i] + U" ⋄ x←0");
  }
  run({U"x←⎕NS''", U"x.⎕FX'r←(f op)y' 'r←f y'", U"'x.c'⎕NS''", U"x.d←-x.op", U"x.c.d←-x.op", U"x.c.d 3"});
  EXPECT_EQ("¯3", engine_lines_shown().back());
  Ref x = ns_of_ref(W(symtab_lookup_utf16(u"x", symbol_find_only), 5));
  Ref own = W(ns_symbol(x, u"d", false), 5);
  ASSERT_EQ(KIND_FUNCTION, tw_kind(type_word(own)));
  EXPECT_TRUE(is_defined_operator(W(own, 4)));  // the operator itself
  Ref c = ns_of_ref(W(ns_symbol(x, u"c", false), 5));
  Ref inner = W(ns_symbol(c, u"d", false), 5);
  ASSERT_EQ(KIND_FUNCTION, tw_kind(type_word(inner)));
  ASSERT_TRUE(is_qualified_operator(W(inner, 4)));
  EXPECT_EQ(NSREF_TYPE_WORD, type_word(W(W(inner, 4), 5)));  // x's reference, not x
}

// A chain across namespaces that hold arrays of namespaces walks each level
// item by item, stopping for the functions it calls and the expressions it
// runs; an error in the middle leaves nothing behind either.
TEST_P(NsTest, AWalkWithinAWalkLeavesNothingBehind) {
  run({U"'n1'⎕NS'' ⋄ 'n2'⎕NS'' ⋄ 'n1.a'⎕NS'' ⋄ 'n1.b'⎕NS'' ⋄ 'n2.a'⎕NS'' ⋄ n1.s←n1.a n1.b ⋄ n2.s←,n2.a",
       U"n1.a.x←1 ⋄ n1.b.x←2 ⋄ n2.a.x←3 ⋄ n1.a.⎕FX'r←k' 'r←⎕THIS' ⋄ n1.b.⎕FX'r←k' 'r←⎕THIS'",
       U"n2.a.⎕FX'r←k' 'r←⎕THIS' ⋄ n1.b.⎕FX'r←e' 'r←÷0' ⋄ n1.a.⎕FX'r←e' 'r←⎕THIS' ⋄ n2.a.⎕FX'r←e' 'r←⎕THIS'",
       U"n1.a.w←{⍵} ⋄ n1.b.w←n2.a.w←1 ⋄ n1.a.⎕FX'g' 'y←0' ⋄ n1.b.⎕FX'g' 'y←1' ⋄ n2.a.⎕FX'r←g' 'r←2'"});
  engine_lines_shown().clear();
  run({U"(n1 n2).s.k.x ⋄ (n1 n2).(s).(x+1)"});
  EXPECT_EQ((std::vector<std::string>{" 1 2  3 ", " 2 3  4 "}), engine_lines_shown());
  expect_no_growth(U"(n1 n2).s.k.x←(n1 n2).s.(x+1) ⋄ z←(n1 n2).(s).k.(x-1)");
  const std::vector<std::u32string> errors = {U"(n1 n2).s.k.e.x", U"→", U"(n1 n2).s.(÷x-4)",
                                               U"(n1 n2).s.k.x←(n1 n2).s.e", U"→", U"(n1 n2).s.k.w",
                                               U"(n1 n2).s.k.g", U"⍴⎕SI ⋄ ⍕⎕THIS"};
  run(errors);
  uint64_t first = used();
  engine_lines_shown().clear();
  run(errors);
  EXPECT_EQ((std::vector<std::string>{"ERROR 11", "ERROR 11", "ERROR 11", "ERROR 2", "ERROR 6", "0", "#"}),
            engine_lines_shown());
  EXPECT_EQ(first, used());
  run({U"(n1 n2).s.x"});
  EXPECT_EQ(" 3 4  5 ", engine_lines_shown().back());  // the failed assignment changed nothing
}

TEST_P(NsTest, APathIsLookedUpWithoutAskingWhetherItIsWellFormed) {
  run({U"'n.k'⎕NS'' ⋄ n.k.v←1"});
  EXPECT_NE(0u, ns_lookup_path(u"n.k.v", nullptr));
  EXPECT_EQ(0u, ns_lookup_path(u"n..v", nullptr));
  EXPECT_EQ(0u, ns_lookup_path(u"", nullptr));
  bool valid = true;
  EXPECT_EQ(0u, ns_lookup_path(u"n.k.w", &valid));
  EXPECT_TRUE(valid);
}

INSTANTIATE_TEST_SUITE_P(Moving, NsTest, ::testing::Bool());

// WS FULL at each allocation in turn of a line that makes names in another
// space: the session stays in the space it was in.
class NsWsFullTest : public EngineLinesTest {
 protected:
  std::vector<std::string> shows(const std::u32string& line) {
    engine_lines_shown().clear();
    run({line});
    return engine_lines_shown();
  }
};

TEST_F(NsWsFullTest, AFailedAllocationLeavesTheSessionInItsSpace) {
  const std::u32string setup =
      U"'n'⎕NS'' ⋄ 'm'⎕NS'' ⋄ s←':Class C' ':Field Public F←1 2' '∇make' ':Access Public' "
      U"':Implements Constructor' 'G←⍳3' '∇' ':EndClass' ⋄ ⎕FIX s ⋄ n.⎕FX 'r←q' 'r←⍳2' ⋄ m.⎕FX 'r←q' 'r←m' "
      U"⋄ ⎕FX 'r←h' 'r←n m' ⋄ 'n.p'⎕NS'' ⋄ n.p.⎕FX 'r←q' 'r←m' ⋄ n.s←n.p m ⋄ m.s←,m";
  const std::vector<std::u32string> lines = {
      U"n.x←⍳5",   U"n.a.b.c←1",          U"(n m).v←1 2", U"n⍎'y←2 ⋄ z←3'",
      U"'n.k'⎕NS'w'", U"n.⎕FX 'r←f' 'r←1'", U"c←⎕NEW C",     U"h.q",
      U"m.q.q.x←⍳3", U"(n m).s.q.(v←⍳3)",
  };
  for (const std::u32string& line : lines) {
    std::string text;
    for (char32_t c : line) utf8_append(text, c);
    bool through = false;
    for (int k = 1; k <= 400 && !through; ++k) {
      ws_clear_init();
      shows(U"w←1");
      shows(setup);
      g_debug_fail_after = k;
      shows(line);
      through = g_debug_fail_after > 0;
      g_debug_fail_after = 0;
      shows(U"→");
      ASSERT_EQ(std::vector<std::string>{"#"}, shows(U"⍕⎕THIS")) << "failing allocation " << k << " of " << text;
    }
    EXPECT_TRUE(through) << text;
  }
}

}  // namespace
}  // namespace tv::test
