// Dfns fixed from lines: the record's positions, the links through a
// token block, the continuation offsets of lines that end inside a dfn
// (in defined functions too), and the dfn text system functions and
// listing under the moving-block stress.
#include <memory>
#include <string>
#include <vector>

#include "engine/dfn.h"
#include "engine/engine.h"
#include "engine/state.h"
#include "fndef/ctlwalk.h"
#include "fndef/deffn.h"
#include "fndef/fntext.h"
#include "fndef/keywords.h"
#include "fndef/token.h"
#include "host/install.h"
#include "support/engine_lines.h"
#include "support/ws_fixture.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

using Lines = std::vector<std::u32string>;

class DfnFixTest : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    held_ = std::make_unique<LocalRoots>(kHeld);
  }
  void TearDown() override {
    held_.reset();
    WsTest::TearDown();
  }
  // The fixed function or dfn, held until the test ends (held(k) reads the
  // k-th again after an allocation); 0 when the fix failed, *bad then the
  // failing line.
  Ref fix(const Lines& texts, uint32_t* bad = nullptr) {
    uint32_t b = 99;
    held_->set(count_, fix_lines(texts, &b));
    if (bad) *bad = b;
    return held_->get(count_++);
  }
  Ref held(uint32_t k) const { return held_->get(k); }

 private:
  static constexpr uint32_t kHeld = 16;
  std::unique_ptr<LocalRoots> held_;
  uint32_t count_ = 0;
};

Ref body_of(Ref fn) { return is_dfn_record(fn) ? W(fn, DFR_BODY) : deffn_block(fn); }
const uint8_t* bytes_of(Ref fn) { return at<uint8_t>(body_of(fn)); }
// Code of the keyword whose last byte is at pos.
int keyword_at(Ref fn, uint32_t pos) { return bytes_of(fn)[pos] == TK_KEYWORD ? bytes_of(fn)[pos - 1] : -1; }
// The continuation offset of line i when it ends with keyword 35 (a final
// separator aside), else -1.
int64_t continuation(Ref fn, uint32_t i) {
  const uint8_t* d = bytes_of(fn);
  uint32_t end = block_line_end(body_of(fn), i);
  if (d[end] == TK_DIAMOND) end -= 3;
  if (keyword_at(fn, end) != KW_DFN_CONTINUED) return -1;
  return d[end - 6] << 8 | d[end - 5];
}

struct DfnCase {
  Lines lines;
  uint32_t role;
};

// The record of a dfn: its name, its role from the right brace (⍺⍺ or ⍵⍵
// on any line), and its positions: the braces pair up, the first
// statement's end is the left brace's link.
TEST_F(DfnFixTest, RecordOfADfn) {
  const DfnCase cases[] = {
      {{U"f←{⍵+1}"}, 2},
      {{U"f←{⍵=0:1 ⋄ ⍵}"}, 2},
      {{U"f←{", U"⍵+1", U"}"}, 2},
      {{U"op←{", U"⍺⍺ ⍵", U"}"}, 4},
      {{U"op←{⍵⍵", U"⍺⍺ ⍵}"}, 5},
      {{U"f←{", U"{⍺⍺ ⍵}", U"}"}, 2},
  };
  for (const DfnCase& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    Ref d = fix(c.lines);
    ASSERT_TRUE(is_dfn_record(d));
    EXPECT_EQ(c.role, dfn_role(d));
    std::u32string name = c.lines[0].substr(0, c.lines[0].find(U'←'));
    EXPECT_EQ(name, pocket_chars(W(d, DFR_NAME)));
    Ref body = W(d, DFR_BODY);
    ASSERT_EQ(uint32_t(KIND_TOKENS), tw_kind(type_word(body)));
    EXPECT_EQ(c.lines.size(), block_line_count(body));
    EXPECT_EQ(uint32_t(KIND_LIST), tw_kind(type_word(W(d, DFR_SYMBOLS))));
    uint32_t open = W(d, DFR_OPEN), close = W(d, DFR_CLOSE);
    EXPECT_EQ(KW_DFN_OPEN, keyword_at(d, open));
    EXPECT_EQ(0u, dfn_body_line(body, open));
    EXPECT_EQ(block_line_end(body, block_line_count(body) - 1), close);
    EXPECT_GE(keyword_at(d, close), KW_DFN_CLOSE);
    EXPECT_LE(keyword_at(d, close), KW_DFN_CLOSE_OP2);
    EXPECT_EQ(open, keyword_link_read(bytes_of(d), close));
    EXPECT_EQ(keyword_link_read(bytes_of(d), open), W(d, DFR_START));
    EXPECT_EQ(0u, W(d, DFR_DEPTH));
    EXPECT_TRUE(is_pocket_ref(W(d, DFR_FIX_TIME)));
    EXPECT_EQ(0u, W(d, DFR_AUTHOR));
    // ⎕NR's lines are the lines fixed, each as the detokeniser writes it.
    EXPECT_EQ(c.lines, dfn_lines(d));
  }
}

// Every line that ends inside a dfn holds the offset of the end of the line
// after it; a line ending in a separator of the function is read past it.
TEST_F(DfnFixTest, ContinuationOffsets) {
  Ref fn = fix({U"Z←F X", U"a←1 ⋄ G←{", U"⍵+1 ⋄", U"⍵}", U"Z←G X"});
  ASSERT_EQ(uint32_t(KIND_DEFFN), tw_kind(type_word(fn)));
  Ref b = deffn_block(fn);
  EXPECT_EQ(-1, continuation(fn, 0));
  EXPECT_EQ(block_line_end(b, 2), continuation(fn, 1));
  EXPECT_EQ(block_line_end(b, 3), continuation(fn, 2));
  EXPECT_EQ(-1, continuation(fn, 3));
  // One chain through the lines: the dfn's keywords link line to line,
  // and its right brace back to its left.
  uint32_t end1 = block_line_end(b, 1);
  const uint8_t* d = bytes_of(fn);
  EXPECT_EQ(TK_DIAMOND, d[end1]);
  uint32_t k35 = end1 - 3, open = keyword_link_read(d, block_line_end(b, 3));
  EXPECT_EQ(KW_DFN_OPEN, keyword_at(fn, open));
  EXPECT_EQ(1u, dfn_body_line(b, open));
  EXPECT_EQ(k35, keyword_link_read(d, open));
  uint32_t diamond = keyword_link_read(d, k35);
  EXPECT_EQ(KW_DFN_DIAMOND, keyword_at(fn, diamond));
  EXPECT_EQ(block_line_end(b, 2), keyword_link_read(d, diamond));

  Ref dfn = fix({U"f←{", U"a←⍵", U"a+1}"});
  ASSERT_TRUE(is_dfn_record(dfn));
  Ref body = W(dfn, DFR_BODY);
  EXPECT_EQ(block_line_end(body, 1), continuation(dfn, 0));
  EXPECT_EQ(block_line_end(body, 2), continuation(dfn, 1));
  EXPECT_EQ(block_line_end(body, 0), W(dfn, DFR_START));
}

// The fix fails at the header unless the last line ends with the brace that
// pairs with the header's; blanks and a comment may follow it. A
// traditional header with an optional left argument is not a dfn's.
TEST_F(DfnFixTest, WhatIsADfnText) {
  const Lines bad[] = {
      {U"f←{⍵+1"}, {U"f←{⍵}", U"1"}, {U"f←{⍵}{⍵}"}, {U"f←{", U"⍵"}, {U"f←{⍵}}"}, {U"f←{⍵}", U"}"},
  };
  for (const Lines& l : bad) {
    SCOPED_TRACE("case " + std::to_string(&l - bad));
    uint32_t line = 99;
    EXPECT_EQ(0u, fix(l, &line));
    EXPECT_EQ(0u, line);
  }
  EXPECT_TRUE(is_dfn_record(fix({U"f←{", U"⍵", U"}   ⍝ done"})));
  EXPECT_TRUE(is_dfn_record(fix({U"f←{⍵}  "})));
  Ref fn = fix({U"R←{L} F R", U"R←L R"});
  ASSERT_NE(0u, fn);
  EXPECT_EQ(uint32_t(KIND_DEFFN), tw_kind(type_word(fn)));
  EXPECT_EQ(U"R←{L}F R", deffn_lines(fn)[0]);
}

TEST_F(DfnFixTest, FixingUnderTheMovingBlockStress) {
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  const Lines text = {U"op←{⍵⍵", U"a←⍺⍺ ⍵", U"a}"};
  ASSERT_TRUE(is_dfn_record(fix(text)));
  EXPECT_EQ(text, dfn_lines(held(0)));
  Ref fn = fix({U"Z←F", U"G←{", U"⍵}", U"Z←G 1"});
  ASSERT_EQ(uint32_t(KIND_DEFFN), tw_kind(type_word(fn)));
  EXPECT_EQ(block_line_end(deffn_block(held(1)), 2), continuation(held(1), 1));
  g_debug_flags = 0;
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

// ---- Through the session's lines.

std::vector<std::u32string> g_shown;

class DfnLinesTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    g_shown.clear();
    g_services.show_value = [] {
      std::u32string text;
      if (function_text(slot_pocket(sys_slot(SLOT_RIGHT)), text)) g_shown.push_back(text);
    };
    g_services.report_error = [](int, bool) { g_shown.push_back(U"error"); };
  }
};

// ⎕FX, the name an assignment gives, ⎕NR, ⎕CR, ⎕VR, ⎕AT and the listing,
// with every block moving at every allocation: nothing stale, nothing
// leaked.
TEST_F(DfnLinesTest, FixListAndNameUnderTheMovingBlockStress) {
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  run({U"⎕FX 'f←{' 'a←⍵+1' 'a×2' '}'", U"f", U"g←{⍵×2}", U"g", U"x←⎕NR¨'f' 'g'",
       U"x←⎕CR 'f'", U"x←⎕VR 'g'", U"x←⎕AT 'f' 'g'", U"⎕FX ,⊂'op←{⍺⍺ ⍵}'", U"x←-op 3",
       U"x←⎕FX ⎕NR 'g'", U"⎕FX 'Z←F X' 'G←{0:0 ⋄ a←⍵' '⍵+1' '}' 'Z←G X'", U"x←F 3",
       U"x←⎕NR 'G'", U"G¨"});
  g_debug_flags = 0;
  EXPECT_EQ((std::vector<std::u32string>{U"     ∇f←{\r[1]   a←⍵+1\r[2]   a×2\r[3]   }\r     ∇",
                                         U"     ∇g←{⍵×2}\r     ∇", U"{0:0 ⋄ a←⍵ ⋄ ⍵+1}¨"}),
            g_shown);
}

}  // namespace
}  // namespace tv::test
