// Search and replace in edit windows, and the Find dialog's state: the
// histories, the buttons a window allows and the key Find Next sends.
#include <string>
#include <vector>

#include "editor/commands.h"
#include "editor/edit.h"
#include "editor/host.h"
#include "editor/search.h"
#include "base/keys.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::editor;
using L = std::vector<std::u32string>;

enum : int32_t { NX = -39, PV = -40, RT = -41, RA = -42, TO_TOP = -101 };

class SearchTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    edit_reset();
    host_log() = {};
    search_set_options(SO_MATCH_CASE | SO_WRAP);
    search_wrapped() = false;
  }
  void TearDown() override {
    edit_reset();
    search_set_text(U"");
    search_set_options(SO_MATCH_CASE | SO_WRAP);
    search_wrapped() = false;
    EngineLinesTest::TearDown();
  }
  int window(L lines, int32_t line, int32_t col) {
    int w = edit_open(U"f", 0);
    edit_record(w)->buf.set_lines(std::move(lines));
    edit_record(w)->buf.set_caret(line, col);
    return w;
  }
  static EditRecord& rec(int w) { return *edit_record(w); }
  static std::u32string last_message() { return host_log().messages.empty() ? U"" : host_log().messages.back(); }
};

const L kText = {U"r←f x", U"a←find", U"b←x", U"c←find find", U"d←x"};

TEST_F(SearchTest, WrappingNoMatchAndTheStartLineSearchedAgain) {
  // Only above the caret: found after wrapping, "  Search wrapped" until the caret moves.
  int w = window(kText, 4, 0);
  ASSERT_EQ(0, search_set_text(U"a←"));
  edit_key(w, NX);
  EXPECT_EQ(1, rec(w).buf.caret_line());
  EXPECT_EQ(U"  Search wrapped", rec(w).status);
  edit_key(w, IC_RC);
  EXPECT_EQ(U"", rec(w).status);
  // Wrap off: " No Match ".
  search_set_options(SO_MATCH_CASE);
  rec(w).buf.set_caret(4, 0);
  clear_selection(rec(w));
  edit_key(w, NX);
  EXPECT_EQ(U" No Match ", last_message());
  EXPECT_EQ(U" No Match", (edit_key(w, PV), search_set_text(U"zzz"), edit_key(w, PV), last_message()));
  // Wrap on: a text only before the caret on its own line is found after
  // going round; one found nowhere ends after the second visit.
  search_set_options(SO_MATCH_CASE | SO_WRAP);
  search_set_text(U"c←");
  rec(w).buf.set_caret(3, 5);
  clear_selection(rec(w));
  edit_key(w, NX);
  EXPECT_EQ(3, rec(w).buf.caret_line());
  EXPECT_EQ(2, rec(w).buf.caret_column());
  search_set_text(U"nowhere");
  host_log().messages.clear();
  edit_key(w, NX);
  EXPECT_EQ(U" No Match ", last_message());
}

TEST_F(SearchTest, NextFromASelectedMatchAnchorsCaseAndFolds) {
  int w = window(kText, 3, 0);
  search_set_text(U"find");
  edit_key(w, NX);
  EXPECT_EQ(6, rec(w).buf.caret_column());  // the match selected: the caret at its end
  EXPECT_EQ((L{U"find"}), selection_texts(rec(w)));
  edit_key(w, NX);
  EXPECT_EQ(7, text_selection(rec(w)).first_column) << "the next one, not the same";
  // A pattern anchored to the line start never matches inside a line.
  search_set_options(SO_MATCH_CASE | SO_WRAP | SO_REGEX);
  ASSERT_EQ(0, search_set_text(U"^find"));
  host_log().messages.clear();
  edit_key(w, NX);
  EXPECT_EQ(U" No Match ", last_message());
  // Case: ignored unless asked for.
  search_set_options(SO_WRAP);
  search_set_text(U"FIND");
  rec(w).buf.set_caret(0, 0);
  clear_selection(rec(w));
  edit_key(w, NX);
  EXPECT_EQ(1, rec(w).buf.caret_line());
  // A match in a collapsed block is skipped unless hidden lines are searched.
  int v = window({U"r←f", U":If 1", U"x←needle", U":EndIf", U"y←needle"}, 1, 0);
  edit_key(v, TO_TOP);
  rec(v).buf.set_caret(0, 0);
  search_set_text(U"needle");
  edit_key(v, NX);
  EXPECT_EQ(4, rec(v).buf.caret_line());
  search_set_options(SO_WRAP | SO_HIDDEN);
  rec(v).buf.set_caret(0, 0);
  clear_selection(rec(v));
  edit_key(v, NX);
  EXPECT_EQ(2, rec(v).buf.caret_line());
  EXPECT_EQ(0, fold_depth(rec(v).buf, 2)) << "opened";
  // An empty pattern: the caret itself.
  search_set_text(U"");
  rec(v).buf.set_caret(3, 1);
  SearchMatch m;
  EXPECT_EQ(1, edit_search(rec(v), false, 1, 1, 3, 1, &m));
  EXPECT_EQ(3, m.line);
  EXPECT_EQ(1, m.column);
  EXPECT_EQ(0, m.length);
}

TEST_F(SearchTest, ReplaceHereAndEverywhereAsOneUndoStep) {
  int w = window(kText, 0, 0);
  search_set_text(U"find");
  search_set_replace(U"seek");
  edit_key(w, NX);
  edit_key(w, RT);
  EXPECT_EQ(U"a←seek", rec(w).buf.line(1));
  edit_key(w, RA);
  EXPECT_EQ(U"c←seek seek", rec(w).buf.line(3));
  edit_key(w, IC_BK);
  EXPECT_EQ(U"c←find find", rec(w).buf.line(3));
  EXPECT_EQ(U"a←seek", rec(w).buf.line(1));
  // A replacement holding the pattern does not run away; read-only windows beep.
  search_set_text(U"x");
  search_set_replace(U"xx");
  edit_key(w, RA);
  EXPECT_EQ(U"r←f xx", rec(w).buf.line(0));
  EXPECT_EQ(U"d←xx", rec(w).buf.line(4));
  rec(w).read_only = RO_ASKED;
  int beeps = host_log().beeps;
  edit_key(w, RA);
  EXPECT_EQ(beeps + 1, host_log().beeps);
}

TEST(FindDialogTest, HistoriesButtonsAndKeys) {
  std::vector<SearchEntry> h;
  for (int i = 0; i < 11; ++i) search_history_add(h, std::u32string(1, U'a' + i), static_cast<uint32_t>(i));
  ASSERT_EQ(10u, h.size());
  EXPECT_EQ(U"k", h.front().text);
  EXPECT_EQ(U"b", h.back().text) << "the oldest went";
  search_history_add(h, U"e", 99);
  EXPECT_EQ(U"e", h.front().text);
  EXPECT_EQ(99u, h.front().options);
  EXPECT_EQ(10u, h.size());
  search_history_add(h, U"", 1);
  EXPECT_EQ(U"e", h.front().text);
  // A remembered text brings back its options (the low six bits).
  search_set_options(SO_HIDDEN);
  search_history_pick({U"x", SO_REGEX | SO_UP});
  EXPECT_EQ(SO_HIDDEN | SO_REGEX | SO_UP, search_options());
  // Up: PV, Shift the other way.
  EXPECT_EQ(-40, find_next_key(false));
  EXPECT_EQ(-39, find_next_key(true));
  search_set_options(SO_WRAP);
  EXPECT_EQ(-39, find_next_key(false));
  // Buttons: none, tracer, a read-only edit window without undo, session.
  EXPECT_EQ(0u, find_buttons(0, false, true, true));
  EXPECT_EQ(7u, find_buttons(1, true, true, true));
  EXPECT_EQ(7u, find_buttons(2, true, false, false));
  EXPECT_EQ(511u, find_buttons(2, false, true, true));
  EXPECT_EQ(319u, find_buttons(3, false, false, false));
  search_set_options(SO_MATCH_CASE | SO_WRAP);
}

}  // namespace
}  // namespace tv::test
