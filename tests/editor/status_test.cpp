// Status texts of edit windows: state and type, position, who fixed a
// function and when, and the value's shape and depth.
#include <string>

#include "editor/edit.h"
#include "editor/search.h"
#include "editor/status.h"
#include "support/engine_lines.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

using namespace tv::editor;

class StatusTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    edit_reset();
    search_wrapped() = false;  // a search run before may have wrapped
  }
  void TearDown() override {
    edit_reset();
    search_wrapped() = false;
    EngineLinesTest::TearDown();
  }
};

TEST_F(StatusTest, StateTypePositionAndValue) {
  run({U"m←3 4⍴⍳12", U"n←1 (2 (3 4))", U"s←5", U"⎕FX 'r←f' 'r←1'"});
  struct {
    const char32_t* name;
    std::u32string status, value;
  } cases[] = {
      {U"m", U" Readonly Numeric Array", U"Shape: 3x4 (Depth: 1)"},
      {U"n", U" Readonly Nested Array", U"Shape: 2 (Depth: 3)"},
      {U"s", U" Readonly Numeric Array", U"Shape: (scalar)1 (Depth: 0)"},
      {U"f", U" Function", U""},
      {U"newname", U" New Function", U""},
  };
  for (auto& c : cases) {
    int w = edit_open(c.name, 0);
    ASSERT_NE(0, w);
    EXPECT_EQ(c.status, edit_status_text(*edit_record(w))) << (&c - cases);
    EXPECT_EQ(c.value, edit_value_text(*edit_record(w), 15)) << (&c - cases);
  }
  int w = edit_open(U"f", 0);
  edit_record(w)->buf.set_caret(1, 2);
  EXPECT_EQ(U" Pos: 1/2,2", edit_position_text(*edit_record(w)));
  edit_key(w, U'x');
  EXPECT_EQ(U" Modified Function", edit_status_text(*edit_record(w)));
  search_wrapped() = true;
  EXPECT_EQ(U"  Search wrapped", edit_status_text(*edit_record(w)));
  // Without labels: the bare shape and depth.
  EXPECT_EQ(U" 3x4 (1)", edit_value_text(*edit_record(edit_open(U"m", 0)), 5));
}

TEST_F(StatusTest, SavedByHasTheLabelOnlyWithRoom) {
  run({U"⎕FX 'r←g' 'r←1'"});
  Ref sym = symtab_lookup_utf16(u"g", symbol_find_only);
  ASSERT_NE(0u, sym);
  Ref fn = W(sym, 5);
  std::u32string full = edit_saved_by_text(fn, 255, 2);
  EXPECT_EQ(0u, full.find(U" Last saved by: "));
  EXPECT_EQ(std::u32string::npos, edit_saved_by_text(fn, 16, 2).find(U"Last saved")) << "no label at 16";
  EXPECT_EQ(U"", edit_saved_by_text(0, 255, 0));
}

// The colon parts an author from the time: a function fixed by no one known
// reads the label, then the time (never "by: : "), or the time alone.
TEST_F(StatusTest, SavedByWithoutAnAuthorHasNoEmptyPart) {
  run({U"⎕FX 'r←g' 'r←1'", U"⎕FX 'r←h' 'r←2'", U"((1 0 0)(2001 2 3 4 5 6 0)0 'ann') 1159⌶'h'"});
  struct Case {
    const char16_t* name;
    uint32_t flags;
    std::u32string starts;
  } cases[] = {
      {u"g", 2, U" Last saved by: "}, {u"g", 0, U""}, {u"h", 2, U" Last saved by: ann: "}, {u"h", 0, U"ann: "}};
  for (auto& c : cases) {
    Ref fn = W(symtab_lookup_utf16(c.name, symbol_find_only), 5);
    std::u32string t = edit_saved_by_text(fn, 255, c.flags);
    EXPECT_EQ(0u, t.find(c.starts)) << (&c - cases);
    ASSERT_GT(t.size(), c.starts.size()) << (&c - cases) << ": the time is there";
    EXPECT_TRUE(t[c.starts.size()] >= U'0' && t[c.starts.size()] <= U'9') << (&c - cases) << ": the time follows";
  }
}

}  // namespace
}  // namespace tv::test
