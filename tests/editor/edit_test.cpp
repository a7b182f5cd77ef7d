// Edit windows without a screen: opening names, typing, undo, fixing back
// through ⎕FX's path and the script fixer, and ⎕ED.
#include <random>
#include <string>
#include <vector>

#include "editor/edit.h"
#include "editor/host.h"
#include "editor/local.h"
#include "engine/si.h"
#include "fndef/deffn.h"
#include "base/keys.h"
#include "struct/assign.h"
#include "support/engine_lines.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

using namespace tv::editor;

// Drives edit windows without a screen: a test puts values in the workspace with run, opens a name
// with edit_open, feeds it key codes through edit_key, and compares the window's record or what
// the engine then prints. Typed text and commands take the same path, characters as their code
// points and many commands as plain negative numbers. Windows, the host log and insert mode
// outlive a single test, so the fixture resets them around each one. Typing changes just the
// window's buffer; the workspace sees it when a key such as IC_EP (fix and close) or IC_FX (fix
// and stay) fixes the text.
class EditTest : public EngineLinesTest {
 protected:
  // The engine must be up before the editor is reset. The log is emptied so that beep counts and
  // messages.back() speak of this test alone.
  void SetUp() override {
    EngineLinesTest::SetUp();
    edit_reset();
    host_log() = {};
    EditBuffer::insert_mode() = true;
  }
  // Windows go while the engine is still up, and the modal loop is cleared because one test
  // installs its own, which would otherwise serve later tests.
  void TearDown() override {
    edit_reset();
    editor_host().modal_loop = nullptr;
    EngineLinesTest::TearDown();
  }
  // Output collected earlier is dropped first, so the result holds just what these lines print.
  std::vector<std::string> shown(std::vector<std::u32string> lines) {
    engine_lines_shown().clear();
    run(std::move(lines));
    return engine_lines_shown();
  }
  // Each character is a key press of its own, so a refused text beeps once a character.
  static void type(int w, const std::u32string& text) {
    for (char32_t c : text) edit_key(w, static_cast<int32_t>(c));
  }
  // The window must still be open: edit_record gives null once it has closed, and that is not
  // checked here.
  static std::vector<std::u32string> lines(int w) { return edit_record(w)->buf.texts(); }
  // Looks the name up without creating it and gives 0 when there is no symbol. The result is a
  // reference, so comparing two of them tests for the same object, not for equal contents.
  static Ref value_of(const char16_t* name) {
    Ref sym = symtab_lookup_utf16(name, symbol_find_only);
    return sym ? W(sym, 5) : 0;
  }
  using L = std::vector<std::u32string>;
  using S = std::vector<std::string>;
};

// The header grows from the name the window starts with: "foo", then "r←foo", then "r←foo x". The
// fix defines the function, so foo 41 gives 42.
TEST_F(EditTest, NewFunctionTypedAndFixedByExit) {
  int w = edit_open(U"foo", 0);
  ASSERT_NE(0, w);
  EXPECT_EQ(EDT_FUNCTION, edit_record(w)->type);
  EXPECT_EQ(L{U"foo"}, lines(w));
  edit_key(w, IC_LL);
  type(w, U"r←");
  edit_key(w, IC_RL);
  type(w, U" x");
  edit_key(w, IC_ER);
  type(w, U"r←x+1");
  EXPECT_EQ(KEY_CLOSED, edit_key(w, IC_EP));
  EXPECT_EQ(nullptr, edit_record(w));
  EXPECT_EQ(S{"42"}, shown({U"foo 41"}));
}

// The two keys are told apart by the function's reference: IC_EP on unchanged text leaves the same
// object in place, while IC_FX builds a new one from the same text.
TEST_F(EditTest, ExitOnUnchangedFunctionDoesNotFixAgainButFxDoes) {
  run({U"⎕FX 'r←foo x' 'r←x'"});
  Ref before = value_of(u"foo");
  int w = edit_open(U"foo", 0);
  EXPECT_EQ((L{U"r←foo x", U"r←x"}), lines(w));
  EXPECT_EQ(w, edit_open(U"foo", 0)) << "one window a name";
  edit_key(w, IC_EP);
  EXPECT_EQ(before, value_of(u"foo"));
  w = edit_open(U"foo", 0);
  edit_key(w, IC_FX);
  EXPECT_NE(before, value_of(u"foo"));
  EXPECT_NE(nullptr, edit_record(w)) << "FX stays";
}

TEST_F(EditTest, FixFailuresKeepTheWindowAndTheObject) {
  int w = edit_open(U"foo", 0);
  edit_key(w, IC_LL);
  type(w, U"r←");
  edit_key(w, -27);  // the caret is after "r←": remove the arrow and the name
  // The caret now stands after the r of "rfoo", so three deletions take f, o and o.
  for (int i = 0; i < 3; ++i) edit_key(w, IC_DI);
  EXPECT_EQ(L{U"r"}, lines(w));
  edit_key(w, IC_RL);
  type(w, U"←");
  // "r←" defines no name. KEY_DONE instead of KEY_CLOSED tells the caller that the window is still
  // there.
  EXPECT_EQ(KEY_DONE, edit_key(w, IC_EP));
  EXPECT_EQ(U"Cannot fix object without a name", host_log().messages.back());
  ASSERT_NE(nullptr, edit_record(w));
  // A name that holds a variable cannot take the function: "Can't Fix",
  // the variable stays.
  edit_key(w, IC_LL);
  // Two deletions empty the line "r←" before the new header is typed.
  for (int i = 0; i < 2; ++i) edit_key(w, IC_DI);
  type(w, U"foo x");
  run({U"foo←1"});
  EXPECT_EQ(KEY_DONE, edit_key(w, IC_EP));
  EXPECT_EQ(U"Can't Fix", host_log().messages.back());
  EXPECT_EQ(S{"1"}, shown({U"foo"}));
}

TEST_F(EditTest, TrailingBlanksAndLinesAreTrimmedWhenFixing) {
  int w = edit_open(U"f", 0);
  type(w, U"   ");
  edit_key(w, IC_ER);
  type(w, U"⎕←1   ");
  edit_key(w, IC_ER);
  edit_key(w, IC_ER);
  type(w, U"  ");
  edit_key(w, IC_EP);
  // The lengths are 1 for "f" and 3 for "⎕←1"; the empty line and the line of blanks after them
  // are gone.
  EXPECT_EQ((S{"1 3"}), shown({U"≢¨⎕NR'f'"})) << "no trailing blanks, two lines";
}

TEST_F(EditTest, TextVariablesOpenByTheirFormAndAssignBack) {
  run({U"v←'ab' 'cd'", U"cv←'ab',(⎕UCS 13),'cd'", U"m←2 3⍴⍳6", U"cm←2 2⍴'abcd'", U"mixed←1 'a' 2"});
  int w = edit_open(U"v", 0);
  EXPECT_EQ(EDT_NESTED, edit_record(w)->type);
  edit_key(w, -17);  // DL: last line
  edit_key(w, IC_RL);
  edit_key(w, IC_ER);
  type(w, U"ef");
  edit_key(w, IC_EP);
  EXPECT_EQ(S{"3"}, shown({U"≢v"}));

  // The carriage return in the vector is the line separator, so 'ab',(⎕UCS 13),'cd' shows as two
  // lines.
  w = edit_open(U"cv", 0);
  EXPECT_EQ(EDT_CHAR_VECTOR, edit_record(w)->type);
  EXPECT_EQ((L{U"ab", U"cd"}), lines(w));
  edit_key(w, IC_QT);

  w = edit_open(U"m", 0);
  EXPECT_EQ(EDT_NUMERIC, edit_record(w)->type);
  EXPECT_EQ((L{U"1 2 3", U"4 5 6"}), lines(w));
  type(w, U"9");
  EXPECT_EQ(1, host_log().beeps) << "read-only";
  edit_key(w, IC_EP);

  w = edit_open(U"cm", 0);
  EXPECT_EQ(EDT_CHAR_MATRIX, edit_record(w)->type);
  type(w, U"x");
  edit_key(w, IC_EP);
  // The first line is now three characters long, so the matrix becomes 2 by 3 and its second row
  // is padded with a blank.
  EXPECT_EQ((S{"xab", "cd "}), shown({U"cm"}));

  w = edit_open(U"mixed", 0);
  EXPECT_EQ(EDT_MIXED, edit_record(w)->type);
  EXPECT_NE(0u, edit_record(w)->read_only);
}

TEST_F(EditTest, ExitOnAnUnchangedVariableAssignsNothing) {
  run({U"v←'ab' 'cd'", U"m←2 2⍴'abcd'"});
  for (const char16_t* name : {u"v", u"m"}) {
    Ref before = value_of(name);
    // Widens a name of exactly one UTF-16 unit; a longer name in the list would be cut to its
    // first character.
    int w = edit_open(std::u32string(name, name + 1), 0);
    ASSERT_NE(0, w);
    // Moving the caret is not a change, so the fix that follows has nothing to assign.
    edit_key(w, IC_DC);
    edit_key(w, IC_RL);
    EXPECT_EQ(KEY_CLOSED, edit_key(w, IC_EP));
    EXPECT_EQ(before, value_of(name)) << "the same value, not an assignment of an equal one";
  }
}

TEST_F(EditTest, TheCaptionNamesTheNamespaceCurrentAtOpening) {
  run({U"'ns'⎕NS''", U"⎕CS 'ns'"});
  int w = edit_open(U"foo", 0);
  ASSERT_NE(0, w);
  EXPECT_EQ(U"ns.foo", edit_caption(w));
  edit_key(w, IC_LL);
  edit_key(w, -74);  // select to the line's end
  // Typing replaces the selection, so the header becomes "r←bar x" and the caption follows it
  // while keeping the namespace.
  type(w, U"r←bar x");
  EXPECT_EQ(U"ns.bar", edit_caption(w)) << "the name the text defines";
  run({U"⎕CS '#'"});
  int g = edit_open(U"goo", 0);
  EXPECT_EQ(U"goo", edit_caption(g)) << "nothing for the root";
  // Going back to the root does not move a window already open: it keeps the namespace it was
  // opened in.
  EXPECT_EQ(U"ns.bar", edit_caption(w));
  int d = edit_open(U"ns.v", 0);
  EXPECT_EQ(U"ns.v", edit_caption(d));
  run({U"⎕CS 'ns'"});
  EXPECT_EQ(U"ns.w", edit_caption(edit_open(U"#.ns.w", 0))) << "a path from the root";
  run({U"⎕CS '#'"});
}

TEST_F(EditTest, ATextWindowWhoseNameNowHoldsAFunctionCannotFix) {
  run({U"v←'ab' 'cd'"});
  int w = edit_open(U"v", 0);
  // The change is needed: on an unchanged text IC_EP would assign nothing and the refusal would
  // not be reached.
  type(w, U"x");
  run({U"⎕EX'v'", U"⎕FX 'v' '1'"});
  EXPECT_EQ(KEY_DONE, edit_key(w, IC_EP));
  EXPECT_EQ(U"Can't Fix", host_log().messages.back());
  EXPECT_NE(nullptr, edit_record(w));
}

TEST_F(EditTest, AClassMemberOpensItsWholeScript) {
  run({U"⎕FIX ':Class C' '∇ r←foo' ':Access Public Shared' 'r←1' '∇' ':EndClass'"});
  int w = edit_open(U"C.foo", 0);
  ASSERT_NE(0, w);
  EXPECT_EQ(EDT_CLASS, edit_record(w)->type);
  EXPECT_EQ(U":Class C", lines(w)[0]);
  EXPECT_EQ(6u, lines(w).size());
  // Changing the member and fixing refixes the class.
  edit_key(w, IC_DC);
  edit_key(w, IC_DC);
  edit_key(w, IC_DC);
  edit_key(w, IC_RL);
  type(w, U"+1");
  edit_key(w, IC_EP);
  EXPECT_EQ(S{"2"}, shown({U"C.foo"}));
}

TEST_F(EditTest, AScriptShowsTheMarksOfItsFunctionsAtTheirLines) {
  run({U"⎕FIX ':Class C' '∇ r←foo' ':Access Public Shared' 'r←1' '∇' '∇ goo' 'x←2' '∇' ':EndClass'",
       U"C.(2 ⎕STOP 'foo')", U"C.(1 ⎕TRACE 'goo')"});
  for (std::u32string name : {U"C.foo", U"C"}) {
    int w = edit_open(name, 0);
    ASSERT_NE(0, w) << name.size();
    std::vector<uint32_t> marks;
    // The low three bits are the marks: 1 a stop, 2 a trace, 4 a monitor.
    for (size_t i = 0; i < edit_record(w)->buf.line_count(); ++i) marks.push_back(edit_record(w)->buf.flags(i) & 7);
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 1, 0, 0, 2, 0, 0}), marks) << name.size();
    edit_close(w);
  }
  // BP on a line of a member function reaches it when the script is fixed;
  // a line outside every function takes no stop.
  int w = edit_open(U"C", 0);
  edit_key(w, IC_DC);
  edit_key(w, IC_DC);
  edit_key(w, -83);
  edit_key(w, -17);
  edit_key(w, -83);
  EXPECT_EQ(0u, edit_record(w)->buf.flags(8) & 7);
  edit_key(w, IC_EP);
  EXPECT_EQ((S{"1 2"}), shown({U"C.(⎕STOP 'foo')"})) << "line 1 added to line 2";
}

TEST_F(EditTest, NewScriptsStartWithTheirSkeleton) {
  int w = edit_open(U"N", EDT_NAMESPACE);
  EXPECT_EQ((L{U":Namespace N", U":EndNamespace"}), lines(w));
  edit_key(w, IC_RL);
  edit_key(w, IC_ER);
  type(w, U"x←5");
  edit_key(w, IC_EP);
  EXPECT_EQ(S{"5"}, shown({U"N.x"}));
}

TEST_F(EditTest, QuadEdArguments) {
  EXPECT_EQ((S{"ERROR 4", "ERROR 16", "ERROR 11", "ERROR 11"}),
            shown({U"'∇∇'⎕ED'f'", U"'$'⎕ED'f'", U"'x'⎕ED'f'", U"⎕ED 1 2"}));
  // A refused call must not leave a window behind.
  EXPECT_TRUE(edit_windows().empty());
  EXPECT_EQ(S{}, shown({U"'○'⎕ED'K'"})) << "at the prompt: opens and returns at once";
  ASSERT_EQ(1u, edit_windows().size());
  EXPECT_EQ(EDT_CLASS, edit_record(edit_windows()[0])->type);
}

// The host's loop while a ⎕ED waits: the windows are served in number order,
// each by the keys in the script.
std::vector<std::vector<int32_t>>& modal_keys() {
  // Shared through a static because the loop's lambda captures nothing; the test fills it before
  // each call.
  static std::vector<std::vector<int32_t>> k;
  return k;
}

TEST_F(EditTest, ModalQuadEdReturnsTheNamesFixedByExit) {
  editor_host().modal_loop = [] {
    size_t i = 0;
    // Stops when the script runs out as well, so a script that is too short cannot hang the test.
    // The front window is read again on each pass, since the keys before it closed the last one.
    while (edit_modal_count() && i < modal_keys().size()) {
      int w = edit_windows().front();
      for (int32_t k : modal_keys()[i++]) edit_key(w, k);
    }
  };
  // ⎕ED is called inside a function because at the prompt it returns at once, without waiting.
  run({U"⎕FX 'r←g' 'r←⎕ED ''aa'' ''bb'' ''cc'''"});
  // Names are opened last to first: cc, bb, aa.
  modal_keys() = {{IC_EP}, {IC_QT}, {IC_EP}};
  EXPECT_EQ((S{" cc  aa "}), shown({U"g"}));
  EXPECT_EQ(0u, edit_modal_count());
  modal_keys() = {{IC_QT}, {IC_QT}, {IC_QT}};
  // Shape 0 and depth 2 show an empty vector that still has a text as its prototype, not a plain
  // empty one.
  EXPECT_EQ((S{"0 2"}), shown({U"(⍴g),≡g"})) << "none: 0⍴⊂''";
}

TEST_F(EditTest, ToggleLocalAddsAndRemovesInOneUndoStep) {
  run({U"⎕FX 'r←foo x' 'tmp←x' 'r←tmp'"});
  int w = edit_open(U"foo", 0);
  edit_key(w, IC_DC);
  edit_key(w, -92);  // TL on tmp
  EXPECT_EQ(U"r←foo x;tmp", lines(w)[0]);
  edit_key(w, -92);
  EXPECT_EQ(U"r←foo x", lines(w)[0]);
  edit_key(w, -92);
  // The third toggle had added ";tmp" again; a single undo must take the whole of it back.
  edit_key(w, IC_BK);
  EXPECT_EQ(U"r←foo x", lines(w)[0]) << "one undo";
  edit_key(w, IC_RL);
  edit_key(w, -92);  // on x, the argument
  EXPECT_EQ(1, host_log().beeps);
  edit_key(w, IC_UC);
  edit_key(w, -92);  // on line 0
  EXPECT_EQ(2, host_log().beeps);
}

// An operator's name is the second word in the parentheses, whether it has one operand or two. An
// empty result means that the line defines no function: no name after the arrow, an expression,
// four bare words, or a system name.
TEST_F(EditTest, HeaderNames) {
  struct Case {
    const char32_t* header;
    const char32_t* name;
  } cases[] = {
      {U"r←foo x", U"foo"},       {U"foo", U"foo"},          {U"{r}←{l}foo r;a;b ⍝ c", U"foo"},
      {U"z←(f op g) y", U"op"},   {U"z←x (f op) y", U"op"},  {U"foo←{⍵}", U"foo"},
      {U"r←", U""},               {U"r←1+2", U""},           {U"(a b)←f (c d e)", U"f"},
      {U"a b c d", U""},          {U"r←⎕IO x", U""},
  };
  for (const Case& c : cases) EXPECT_EQ(std::u32string(c.name), header_defined_name(c.header)) << (int)c.header[0];
}

TEST_F(EditTest, UndoAllChangesAndItsMessage) {
  run({U"⎕FX 'r←foo x' 'r←x'"});
  int w = edit_open(U"foo", 0);
  // Nothing has been changed yet, so there is nothing to undo and the host gets a message instead.
  edit_key(w, -93);
  EXPECT_EQ(U"Cannot undo all changes on object.", host_log().messages.back());
  type(w, U"zz");
  edit_key(w, -30);
  edit_key(w, -93);
  EXPECT_EQ((L{U"r←foo x", U"r←x"}), lines(w));
  // Undoing everything also uses up the history, so one more undo finds none.
  edit_key(w, IC_BK);
  EXPECT_EQ(U"There is no more undo history", host_log().messages.back());
}

TEST_F(EditTest, ReformatListsTheFunctionAsOneUndoStep) {
  int w = edit_open(U"f", 0);
  edit_key(w, IC_ER);
  type(w, U":If 1");
  edit_key(w, IC_ER);
  type(w, U"2");
  edit_key(w, IC_ER);
  type(w, U":EndIf");
  edit_key(w, -28);
  EXPECT_EQ((L{U"f", U":If 1", U"    2", U":EndIf"}), lines(w));
  edit_key(w, IC_BK);
  EXPECT_EQ((L{U"f", U":If 1", U"2", U":EndIf"}), lines(w));
}

// An assignment to a name with a window shows the new value there (from
// the loop, as an edit window on a variable or a function); the window's
// own fix does not reload it, nor is a window's unfixed typing lost.
TEST_F(EditTest, AssigningANameWithAWindowReloadsIt) {
  run({U"v←'ab' 'cd'", U"m←2 2⍴⍳4"});
  int w = edit_open(U"v", 0);
  int k = edit_open(U"m", 0);
  edit_key(w, IC_DC);
  run({U"v←'xy' 'zz' 'ww'", U"m←⍳3", U"other←1"});
  // The assignments alone do not touch the windows; the new values are shown when this runs.
  edit_reload_pending();
  EXPECT_EQ((L{U"xy", U"zz", U"ww"}), lines(w));
  EXPECT_EQ(0, edit_record(w)->buf.caret_line());
  EXPECT_EQ(L{U"1 2 3"}, lines(k));
  // Fix and stay keeps the caret where it was.
  edit_key(w, IC_DC);
  type(w, U"q");
  edit_key(w, IC_FX);
  edit_reload_pending();
  EXPECT_EQ(1, edit_record(w)->buf.caret_line());
  EXPECT_EQ((S{"qzz"}), shown({U"2⊃v"}));
  // A window with changes not yet fixed keeps them.
  type(w, U"!");
  run({U"v←'a' 'b'"});
  edit_reload_pending();
  EXPECT_EQ((L{U"xy", U"q!zz", U"ww"}), lines(w));
  // Fixing the typed text leaves the window with no pending changes, so that later assignments
  // reload it again.
  edit_key(w, IC_FX);
  // A function assigned to the name shows; an array assigned in a loop is
  // still seen (the fast assignment path is not taken while windows are open).
  run({U"⎕FX 'r←f x' 'r←x'"});
  int f = edit_open(U"f", 0);
  run({U"f←{⍵+1}", U"⎕FX 'g' ':For i :In ⍳3' 'v←i' ':EndFor'", U"g"});
  edit_reload_pending();
  EXPECT_EQ((L{U"f←{⍵+1}"}), lines(f));
  // The loop ran v←1, v←2, v←3; the window shows the last value.
  EXPECT_EQ((L{U"3"}), lines(w));
  // Indexed, appending and modified assignment.
  struct {
    const char32_t* line;
    L want;
  } cases[] = {{U"v←'ab' 'cd' ⋄ v[1]←⊂'pq'", {U"pq", U"cd"}},
               {U"v,←⊂'rs'", {U"pq", U"cd", U"rs"}},
               {U"v←⍳2 ⋄ v+←1", {U"2 3"}}};
  // The order of the cases matters: the second appends to the value the first one left.
  for (auto& c : cases) {
    run({c.line});
    edit_reload_pending();
    EXPECT_EQ(c.want, lines(w)) << (&c - cases);
  }
  edit_close(w);
  edit_close(k);
  edit_close(f);
  EXPECT_EQ(nullptr, g_assign_watch) << "no window, no watch";
}

// RD on a script lays out each of its functions, as one undo step (it
// recorded nothing, so undo could not bring the text back); a function
// that does not fix is left as it is.
TEST_F(EditTest, ReformatOfAScriptIsOneUndoStep) {
  L before = {U":Namespace N", U"∇ r←f", U":If 1", U"r←2", U":EndIf", U"∇", U"  ∇ g", U":If", U"∇",
              U":EndNamespace", U""};
  int w = edit_open(U"N", static_cast<uint32_t>(EDT_NAMESPACE));
  ASSERT_NE(0, w);
  edit_record(w)->type = EDT_NAMESPACE;
  // The text is put straight into the buffer, so the reformat is the one step to undo.
  edit_record(w)->buf.set_lines(before);
  edit_key(w, -28);
  // The body of f is indented. The :If in g has no :EndIf, so g keeps even the blanks before its
  // header. The empty last line goes, and the undo must bring it back.
  L after = {U":Namespace N", U"∇ r←f", U":If 1", U"    r←2", U":EndIf", U"∇", U"  ∇ g", U":If", U"∇",
             U":EndNamespace"};
  EXPECT_EQ(after, lines(w));
  edit_key(w, IC_BK);
  EXPECT_EQ(before, lines(w));
}

// Random keys into a function's window, then FX: when it fixes, the
// function is the one ⎕FX makes of the window's final text.
TEST_F(EditTest, RandomKeysThenFixGiveWhatQuadFxGives) {
  const int32_t keys[] = {'a', 'b', ' ', U'←', U'⍵', '1', ':', '{', '}', '\'', U'⍝', IC_ER, IC_DB, IC_DI,
                          IC_LC, IC_RC, IC_UC, IC_DC, IC_LL, IC_RL, -30, -31, IC_BK, IC_FD, -23, -24, IC_HT};
  // A fixed seed gives the same keys on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  int compared = 0;
  for (int round = 0; round < 100; ++round) {
    run({U"⎕EX 'f'", U"⎕FX 'r←f x' 'r←x'"});
    int w = edit_open(U"f", 0);
    for (int i = 0; i < 30; ++i) edit_key(w, keys[rng() % (sizeof keys / sizeof keys[0])]);
    // Insert mode is shared by the buffers, so it is put back whatever the random keys did to it.
    EditBuffer::insert_mode() = true;
    // The trimming is done on a copy, giving the text a fix would use without touching the window.
    EditBuffer copy = edit_record(w)->buf;
    copy.trim_trailing();
    std::vector<std::u32string> text = copy.texts();
    size_t before = host_log().messages.size();
    edit_key(w, IC_FX);
    // Success is read from the log: a fix that fails adds a message.
    bool fixed = host_log().messages.size() == before;
    std::u32string name = header_defined_name(text[0]);
    edit_close(w);
    // Rounds that did not fix, or whose header now names something other than f, have nothing to
    // compare.
    if (!fixed || name.empty() || name != U"f") continue;
    // The listing of the window's function is saved before fx_lines defines f again from the same
    // text.
    run({U"nr←⎕NR 'f'"});
    uint32_t bad = 0;
    ASSERT_TRUE(fx_lines(text, &bad)) << "⎕FX refuses what the window fixed";
    EXPECT_EQ(std::vector<std::string>{"1"}, shown({U"nr≡⎕NR 'f'"}));
    ++compared;
  }
  // Guards against passing with nearly every round skipped.
  EXPECT_GT(compared, 10);
}

// Stop marks: read from the function, toggled with BP, cleared with CB,
// given back by a fix even when the text did not change.
TEST_F(EditTest, StopMarksTravelWithTheFix) {
  run({U"⎕FX 'f' 'a←1' 'b←2'", U"2 ⎕STOP 'f'"});
  int w = edit_open(U"f", 0);
  EXPECT_EQ(1u, edit_record(w)->buf.flags(2) & 7);
  edit_key(w, IC_DC);
  edit_key(w, -83);
  edit_key(w, IC_EP);
  EXPECT_EQ(std::vector<std::string>{"1 2"}, shown({U"⎕STOP 'f'"}));
  w = edit_open(U"f", 0);
  edit_key(w, -88);
  edit_key(w, IC_EP);
  EXPECT_EQ(std::vector<std::string>{""}, shown({U"⎕STOP 'f'"}));
}

TEST_F(EditTest, OnlyAFunctionsLinesTakeAStop) {
  run({U"v←'ab' 'cd'"});
  int w = edit_open(U"v", 0);
  edit_key(w, -83);
  EXPECT_EQ(0u, edit_record(w)->buf.flags(0) & 7);
  // Besides showing no mark, the refused toggle must not count as a change waiting to be fixed.
  EXPECT_FALSE(edit_record(w)->marks_changed);
  edit_key(w, IC_EP);
  EXPECT_EQ(S{"1"}, shown({U"v≡'ab' 'cd'"}));
}

TEST_F(EditTest, MarksOfShownLinesAndTheirToggles) {
  run({U"⎕FX 'r←f x' 'r←x' 'r←r+1'", U"1 ⎕STOP 'f'"});
  int w = edit_open(U"f", 0);
  // A line number of -1 stands for no line and gives MARKS_NONE, which differs from 0, a line that
  // can take marks but has none.
  EXPECT_EQ((std::vector<uint8_t>{0, 1, 0, MARKS_NONE}), edit_line_marks(w, {0, 1, 2, -1}));
  EXPECT_TRUE(edit_toggle_line_marks(w, 2, 2));  // a trace
  EXPECT_TRUE(edit_toggle_line_marks(w, 1, 1));  // the stop goes
  EXPECT_TRUE(edit_toggle_line_marks(w, 2, 4));  // a monitor
  EXPECT_TRUE(edit_toggle_line_marks(w, 2, 4));
  EXPECT_FALSE(edit_toggle_line_marks(w, 3, 1)) << "past the last line";
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 2}), edit_line_marks(w, {0, 1, 2}));
  EXPECT_EQ(S{"1"}, shown({U"⎕STOP 'f'"})) << "an edit window's marks wait for the fix";
  edit_key(w, IC_EP);
  EXPECT_EQ((S{"", "2"}), shown({U"⎕STOP 'f'", U"⎕TRACE 'f'"}));
  // A variable's lines, and a script's lines outside its functions, take none.
  run({U"v←'ab' 'cd'"});
  int v = edit_open(U"v", 0);
  EXPECT_EQ((std::vector<uint8_t>{MARKS_NONE, MARKS_NONE}), edit_line_marks(v, {0, 1}));
  EXPECT_FALSE(edit_toggle_line_marks(v, 0, 1));
  edit_key(v, IC_EP);
  run({U"⎕FIX ':Namespace n' 'a←1' '∇r←g' 'r←1' '∇' ':EndNamespace'"});
  int n = edit_open(U"n", 0);
  std::vector<uint8_t> m = edit_line_marks(n, {0, 1, 2, 3, 4, 5});
  EXPECT_EQ((std::vector<uint8_t>{MARKS_NONE, MARKS_NONE, 0, 0}), std::vector<uint8_t>(m.begin(), m.begin() + 4));
}

TEST_F(EditTest, OpeningPicksTheFormAndTheWindow) {
  run({U"sv←'ab',⎕UCS 13", U"nv←'ab' 1 'cd'"});
  int w = edit_open(U"sv", 0);
  EXPECT_EQ((L{U"ab", U""}), lines(w)) << "a closing separator leaves an empty last line";
  EXPECT_EQ(w, edit_open(U"sv", 0)) << "an open name gives its window again";
  EXPECT_EQ(1u, edit_windows().size());
  w = edit_open(U"nv", 0);
  EXPECT_EQ(EDT_NESTED, edit_record(w)->type);
  EXPECT_NE(0u, edit_record(w)->read_only & RO_NO_TEXT) << "a number among the texts";
  EXPECT_EQ(S{}, shown({U"⎕ED 'p1' 7 'p2'"}));
  // The windows are sv, nv, p1 and p2.
  EXPECT_EQ(4u, edit_windows().size()) << "the numeric item is passed over";
}

TEST_F(EditTest, AFunctionLocalisedOnTheSiIsReadOnlyUntilTheCallEnds) {
  run({U"⎕FX 'r←foo' 'r←1'", U"⎕FX 'g;foo' '÷0'"});
  int w = edit_open(U"foo", 0);
  // The error in g leaves its call suspended, so foo now means the local name of g, not the
  // function the window was opened on.
  run({U"g"});
  type(w, U"x");
  EXPECT_EQ(1, host_log().beeps);
  EXPECT_EQ(KEY_DONE, edit_key(w, IC_EP));
  EXPECT_EQ(U"Can't Fix", host_log().messages.back());
  ASSERT_NE(nullptr, edit_record(w)) << "the window stays open";
  while (is_pocket_ref(si_top()) && !si_is_floor(si_top())) si_pop_any();
  edit_key(w, IC_DC);
  edit_key(w, IC_RL);
  type(w, U"+1");
  edit_key(w, IC_EP);
  EXPECT_EQ(S{"2"}, shown({U"foo"}));
}

// Opening and fixing with every block moved at every allocation.
TEST_F(EditTest, OpenAndFixUnderMovingBlocks) {
  run({U"v←'ab' 'cd'", U"⎕FX 'r←foo x' 'r←x'"});
  // Set after the values exist, so that the opening, typing and fixing run under it. Both windows
  // are open at once, so each must survive the moves caused by work on the other.
  g_debug_flags = 0x20;
  int f = edit_open(U"foo", 0);
  int v = edit_open(U"v", 0);
  edit_key(f, IC_DC);
  edit_key(f, IC_RC);
  edit_key(f, IC_RC);
  type(f, U"1+");
  type(v, U"z");
  edit_key(f, IC_EP);
  edit_key(v, IC_EP);
  EXPECT_EQ((S{"2", " zab  cd "}), shown({U"foo 1", U"v"}));
  // The flag is global and TearDown does not clear it, so later tests would run with it too.
  g_debug_flags = 0;
}

}  // namespace
}  // namespace tv::test
