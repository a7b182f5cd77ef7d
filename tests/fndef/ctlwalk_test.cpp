// The control-structure walk on small hand-built keyword chains.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "fndef/ctlwalk.h"
#include "fndef/keywords.h"
#include "fndef/token.h"
#include "support/ws_fixture.h"

namespace tv {
namespace {

// A chain as the tokeniser leaves it: keywords with a name between each
// pair, laid out so that positions are link values.
struct Chain {
  // A keyword is known by the position of its last byte: its code is read one byte before that and
  // its nesting depth four bytes before.
  TokenLineWriter w;
  std::vector<uint8_t> buf;
  std::vector<uint32_t> kw;  // positions of the keywords' code bytes

  explicit Chain(std::initializer_list<uint8_t> codes) {
    for (uint8_t c : codes) {
      w.name(0);
      w.keyword(c);
      kw.push_back(w.pos() - 1 + TL_LINK_BIAS);
    }
    // The zero bytes in front stand for the link bias, so a link value indexes buf directly, with
    // no subtraction.
    buf.assign(TL_LINK_BIAS, 0);
    buf.insert(buf.end(), w.bytes().begin(), w.bytes().end());
  }
  // The writer leaves each keyword linked to the one before it, with the header naming the last.
  // The chain is therefore reversed first, and the walk then starts from the first keyword; an
  // empty chain gives 0.
  void walk(uint8_t state = KWALK_FUNCTION) {
    uint32_t first = keyword_chain_reverse(w.header().kw_head, buf.data());
    ASSERT_EQ(kw.empty() ? 0 : kw.front(), first);
    keyword_walk(first, buf.data(), state);
  }
  // Index of the keyword a link names (-1 for 0).
  int link(size_t i) const {
    uint32_t l = keyword_link_read(buf.data(), kw[i]);
    for (size_t j = 0; j < kw.size(); ++j)
      if (kw[j] == l) return static_cast<int>(j);
    // -2 marks a link that is not 0 yet hits no keyword of the chain, so a stray link can't pass
    // for a cleared one.
    return l ? -2 : -1;
  }
  int depth(size_t i) const { return buf[kw[i] - 4]; }
  int code(size_t i) const { return buf[kw[i] - 1]; }
  std::vector<int> links() const {
    std::vector<int> r;
    for (size_t i = 0; i < kw.size(); ++i) r.push_back(link(i));
    return r;
  }
  std::vector<int> depths() const {
    std::vector<int> r;
    for (size_t i = 0; i < kw.size(); ++i) r.push_back(depth(i));
    return r;
  }
};

using V = std::vector<int>;

// Only the reversal runs here, so the last keyword keeps link 0, shown as -1.
TEST(ControlWalk, ReverseMakesTheChainRunForward) {
  Chain c{KW_GOTO, KW_GOTO, KW_RETURN};
  uint32_t first = keyword_chain_reverse(c.w.header().kw_head, c.buf.data());
  EXPECT_EQ(c.kw[0], first);
  EXPECT_EQ((V{1, 2, -1}), c.links());
}

TEST(ControlWalk, IfNestedThreeDeep) {
  Chain c{KW_IF, KW_IF, KW_IF, KW_ENDIF, KW_ENDIF, KW_ENDIF};
  c.walk();
  EXPECT_EQ((V{0, 1, 2, 2, 1, 0}), c.depths());
  // Each :If links to its own :EndIf, each :EndIf back to its :If.
  EXPECT_EQ((V{5, 4, 3, 2, 1, 0}), c.links());
}

// A nested structure is skipped: the keyword before it links past it.
TEST(ControlWalk, NestedStructuresAreSkipped) {
  // The :If (0) links to the :Else (4) past the whole loop, while 1 and 2 link to each other. The
  // :GoTo (3) lies in the :If's body, so it has depth 1 and links on to 4.
  Chain c{KW_IF, KW_WHILE, KW_ENDWHILE, KW_GOTO, KW_ELSE, KW_ENDIF};
  c.walk();
  EXPECT_EQ((V{0, 1, 1, 1, 0, 0}), c.depths());
  EXPECT_EQ((V{4, 2, 1, 4, 5, 0}), c.links());
}

// Conditions after :Until take codes of their own, and the last of them, not the :Until, closes
// the loop: in d the links run 1, 2, 3 and then back to 0. With no condition, as in e, the :Until
// itself links back.
TEST(ControlWalk, UntilConditionRecodesAndLinksBack) {
  Chain c{KW_REPEAT, KW_UNTIL, KW_ANDIF};
  c.walk();
  EXPECT_EQ(KW_UNTIL_ANDIF, c.code(2));
  EXPECT_EQ((V{1, 2, 0}), c.links());
  Chain d{KW_WHILE, KW_UNTIL, KW_ORIF, KW_ORIF, KW_GOTO};
  d.walk();
  EXPECT_EQ(KW_UNTIL_ORIF, d.code(2));
  EXPECT_EQ(KW_UNTIL_ORIF, d.code(3));
  EXPECT_EQ((V{1, 2, 3, 0, -1}), d.links());
  EXPECT_EQ(0, d.depth(4)) << "the keyword after the loop is back at the outer level";
  // Inside an :If the loop is nested: the :If links past it.
  Chain e{KW_IF, KW_REPEAT, KW_UNTIL, KW_ENDIF};
  e.walk();
  EXPECT_EQ((V{3, 2, 1, 0}), e.links());
  EXPECT_EQ((V{0, 1, 1, 0}), e.depths());
}

TEST(ControlWalk, LeaveAndContinueLinkToTheInnermostLoop) {
  Chain c{KW_WHILE, KW_IF, KW_LEAVE, KW_ENDIF, KW_FOR, KW_IN, KW_CONTINUE, KW_ENDFOR,
          KW_ENDWHILE};
  c.walk();
  EXPECT_EQ(0, c.link(2));
  EXPECT_EQ(4, c.link(6));
  EXPECT_EQ(2, c.depth(2));
  EXPECT_EQ(2, c.depth(6));
  EXPECT_EQ(3, c.link(1)) << ":If skips the :Leave";
  // The :For (4) runs through :In (5) to :EndFor (7), past the :Continue, and both :Continue and
  // :EndFor link back to 4. The :While goes straight to 8.
  EXPECT_EQ((V{8, 3, 0, 1, 5, 7, 4, 4, 0}), c.links());
  Chain top{KW_LEAVE, KW_GOTO};
  top.walk();
  EXPECT_EQ((V{-1, -1}), top.links()) << "no loop: link 0";
}

// Clauses stay at the depth of their :Select and form one chain through the implied condition
// ends; the closing keyword links back to the start.
TEST(ControlWalk, SelectCasesAndImpliedConditionEnds) {
  Chain c{KW_SELECT, KW_CASE, KW_COND_END, KW_CASELIST, KW_COND_END, KW_ELSE, KW_ENDSELECT};
  c.walk();
  EXPECT_EQ((V{1, 2, 3, 4, 5, 6, 0}), c.links());
  EXPECT_EQ((V{0, 0, 0, 0, 0, 0, 0}), c.depths());
}

// The keyword before the unexpected one keeps its link to it. From there on every link is 0, even
// for the :If and :EndIf at 2 and 3, which would pair on their own.
TEST(ControlWalk, UnexpectedKeywordClearsTheRest) {
  Chain c{KW_GOTO, KW_ENDIF, KW_IF, KW_ENDIF};
  c.walk();
  EXPECT_EQ((V{1, -1, -1, -1}), c.links());
  // :Else of a :Repeat body is not allowed either.
  Chain d{KW_REPEAT, KW_ELSE, KW_UNTIL};
  d.walk();
  EXPECT_EQ((V{1, -1, -1}), d.links());
}

TEST(ControlWalk, ImmediateLineStructuresOnlyDfns) {
  Chain c{KW_DFN_OPEN, KW_DFN_GUARD, KW_DFN_DIAMOND, KW_DFN_OPEN, KW_DFN_CLOSE,
          KW_DFN_CLOSE_OP1};
  c.walk(KWALK_IMMEDIATE);
  EXPECT_EQ((V{1, 2, 5, 4, 3, 0}), c.links());
  EXPECT_EQ((V{0, 0, 0, 1, 1, 0}), c.depths());
  // The :If is refused at once, so the well-formed dfn inside it is left unlinked too.
  Chain d{KW_IF, KW_DFN_OPEN, KW_DFN_CLOSE, KW_ENDIF};
  d.walk(KWALK_IMMEDIATE);
  EXPECT_EQ((V{-1, -1, -1, -1}), d.links());
}

TEST(ControlWalk, ScriptBodies) {
  // The same code opens and closes a function body, so the two KW_DEL at 2 and 5 pair with each
  // other, and the :If between them is at depth 2.
  Chain c{KW_CLASS, KW_FIELD, KW_DEL, KW_IF, KW_ENDIF, KW_DEL, KW_ENDCLASS};
  c.walk();
  EXPECT_EQ((V{0, 1, 1, 2, 2, 1, 0}), c.depths());
  EXPECT_EQ((V{6, 2, 5, 4, 3, 2, 0}), c.links());
  Chain d{KW_INTERFACE, KW_IF, KW_ENDINTERFACE};  // :If is not allowed in an interface
  d.walk();
  EXPECT_EQ((V{1, -1, -1}), d.links());
}

// Nesting thousands deep uses no machine stack; depths wrap in their byte.
TEST(ControlWalk, DeepNestingWalksIteratively) {
  // The chain is built by hand without names, so keywords lie exactly 5 bytes apart and positions
  // can be computed. kw stays empty, which rules out walk() and link() here.
  Chain c{};
  const int n = 5000;
  for (int i = 0; i < n; ++i) c.w.keyword(KW_IF);
  for (int i = 0; i < n; ++i) c.w.keyword(KW_ENDIF);
  c.buf.assign(TL_LINK_BIAS, 0);
  c.buf.insert(c.buf.end(), c.w.bytes().begin(), c.w.bytes().end());
  uint32_t first = keyword_chain_reverse(c.w.header().kw_head, c.buf.data());
  keyword_walk(first, c.buf.data(), KWALK_FUNCTION);
  uint32_t inner_if = first + 5 * (n - 1), inner_end = inner_if + 5;
  // The innermost depth is 4999, stored as 4999 - 19 × 256 = 135.
  EXPECT_EQ((n - 1) & 0xFF, c.buf[inner_if - 4]);
  EXPECT_EQ(inner_end, keyword_link_read(c.buf.data(), inner_if));
  EXPECT_EQ(inner_if, keyword_link_read(c.buf.data(), inner_end));
  uint32_t outer_end = first + 5 * (2 * n - 1);
  EXPECT_EQ(first, keyword_link_read(c.buf.data(), outer_end));
}

// The link routines get only a buffer and a position, so the map reaches them through this
// pointer, which must be set before a rewalk.
std::map<uint32_t, uint32_t>* g_side;
// A position not in the map reads as link 0 and is added to it.
uint32_t side_read(const uint8_t*, uint32_t pos) { return (*g_side)[pos]; }
void side_write(uint8_t*, uint32_t pos, uint32_t link) { (*g_side)[pos] = link; }

class ControlWalkWs : public test::WsTest {};

TEST_F(ControlWalkWs, LineLinkDfnsWalksAPocket) {
  TokenLineWriter w;
  w.keyword(KW_DFN_OPEN);
  // The name takes one byte and a keyword five, hence the right brace's position is 6 past the
  // left one's.
  w.name(0);
  w.keyword(KW_DFN_CLOSE);
  uint32_t open = 1 + 4 + TL_LINK_BIAS, close = open + 6;
  LocalRoots r(1);
  r.set(0, w.alloc());
  line_link_dfns(r.get(0));
  uint8_t* d = at<uint8_t>(r.get(0));
  EXPECT_EQ(close, keyword_link_read(d, open));
  EXPECT_EQ(open, keyword_link_read(d, close));
}

// The rewalk reads and writes links only through the caller's routines.
TEST_F(ControlWalkWs, RewalkUsesTheCallersLinks) {
  TokenLineWriter w;
  w.keyword(KW_IF);
  w.keyword(KW_ENDIF);
  LocalRoots r(1);
  r.set(0, w.alloc());
  uint8_t* d = at<uint8_t>(r.get(0));
  uint32_t a = 5 + TL_LINK_BIAS, b = a + 5;
  // The side links start as the writer leaves a line's own: the second keyword points back to the
  // first, which ends the chain. The rewalk must turn a's 0 into b, while the line itself keeps
  // its backward links.
  std::map<uint32_t, uint32_t> side{{a, 0}, {b, a}};
  g_side = &side;
  keyword_links_rewalk(r.get(0), side_read, side_write);
  EXPECT_EQ(b, side[a]);
  EXPECT_EQ(a, side[b]);
  EXPECT_EQ(a, keyword_link_read(d, b)) << "the line's own links are untouched";
  EXPECT_EQ(0u, keyword_link_read(d, a));
}

}  // namespace
}  // namespace tv
