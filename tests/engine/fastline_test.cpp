// Lines of defined functions that are one assignment or branch on integer
// scalars run without the token loop. Random functions of such lines (and
// of lines the quick path must leave alone: other functions, non-integer
// values, results past the int32 range, strands, errors) run both ways and
// must show the same values, types and errors, also when every allocation
// moves every block.
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/fastline.h"
#include "engine/si.h"
#include "fndef/deffn.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

class FastLineTest : public EngineLinesTest {
 protected:
  void TearDown() override {
    g_fast_lines = true;
    g_debug_flags = 0;
    EngineLinesTest::TearDown();
  }
  std::vector<std::string> shown(const std::vector<std::u32string>& lines, bool fast, bool moving) {
    return shown_with({&g_fast_lines}, lines, fast, moving);
  }
  // Each case, run in a clear workspace, shows with the quick path (blocks
  // moving or not) what it shows without.
  void each_shows_what_the_token_loop_shows(const std::vector<std::vector<std::u32string>>& cases) {
    for (size_t k = 0; k < cases.size(); ++k) {
      SCOPED_TRACE("case " + std::to_string(k));
      const auto fresh = [&](bool fast, bool moving) {
        ws_clear_init();
        return shown(cases[k], fast, moving);
      };
      const std::vector<std::string> slow = fresh(false, false);
      EXPECT_EQ(slow, fresh(true, false));
      EXPECT_EQ(slow, fresh(true, true));
    }
  }
};

// A random function of six lines on the locals a b c: ⎕IO and the values
// set on a line of several statements, then four lines of assignments and forward
// branches, then the values and their types as the result.
std::vector<std::u32string> random_function(std::mt19937& rng) {
  static const char* const kStart[] = {"0",     "1",          "¯5",   "100",     "200",   "40000", "2147483647",
                                       "¯2147483647", "0.5", "''x''", "1 2", "32767", "¯32768", "127"};
  static const char* const kOperands[] = {"a",   "b",     "c",      "0",     "1",          "2",           "¯1",
                                          "127", "¯128",  "128",    "300",   "32767",      "¯32768",      "32768",
                                          "2147483647", "¯2147483647", "1000000", "46341", "0.5", "(a)"};
  static const char* const kFns[] = {"+", "-", "×", "<", "≤", "=", "≥", ">", "≠", "+", "-", "×", "⌈", "÷"};
  auto pick = [&rng](const auto& table) { return std::string(table[rng() % std::size(table)]); };
  auto chain = [&] {
    std::string e = pick(kOperands);
    for (uint32_t n = rng() % 4; n > 0; --n) e = pick(kOperands) + pick(kFns) + e;
    return e;
  };
  std::string fx = "⎕FX 'r←F;a;b;c;⎕IO' '⎕IO←" + std::to_string(rng() % 2) + " ⋄ a←" + pick(kStart) + " ⋄ b←" +
                   pick(kStart) + " ⋄ c←" + pick(kStart) + "'";
  for (uint32_t line = 2; line <= 5; ++line) {
    std::string l;
    const std::string ahead = std::to_string(line + 1 + rng() % 2);
    switch (rng() % 12) {
      case 10: case 11: {
        // A branch whose condition assigns a name inside its chain.
        const std::string inner = std::string(1, "abc"[rng() % 3]) + "←" + chain();
        l = rng() % 2 ? "→" + ahead + "×⍳" + pick(kOperands) + pick(kFns) + inner
                      : "→(" + pick(kOperands) + pick(kFns) + inner + ")/" + ahead;
        break;
      }
      case 0: l = "→" + ahead + "×⍳" + chain(); break;
      case 1: l = "→0×⍳" + chain(); break;
      case 2: l = "→" + ahead; break;
      case 3: l = "→(" + chain() + ")/" + ahead; break;
      case 4: l = "→" + pick(kOperands) + (rng() % 2 ? "/" : "⍴") + ahead; break;
      case 5: l = std::string(1, "abc"[rng() % 3]) + pick(kFns) + "←" + chain(); break;
      default: l = std::string(1, "abc"[rng() % 3]) + "←" + chain(); break;
    }
    if (rng() % 4 == 0) l = "l" + std::to_string(line) + ": " + l + " ⍝ c";
    fx += " '" + l + "'";
  }
  fx += " 'r←a b c,⎕DR¨a b c'";
  return {utf8_decode(fx.c_str()), U"F", U"→"};
}

TEST_F(FastLineTest, RandomLinesShowWhatTheTokenLoopShows) {
  std::mt19937 rng(29);
  uint64_t before = g_fast_lines_run;
  for (int k = 0; k < 400; ++k) {
    std::vector<std::u32string> lines = random_function(rng);
    std::string text;
    for (char32_t c : lines[0]) utf8_append(text, c);
    SCOPED_TRACE(text);
    std::vector<std::string> slow = shown(lines, false, false);
    EXPECT_EQ(slow, shown(lines, true, false));
    if (k % 8 == 0) {
      EXPECT_EQ(slow, shown(lines, true, true));
    }
  }
  EXPECT_GT(g_fast_lines_run - before, 400u);
}

// A loop of the quick path's own lines runs to its end with the types the
// token loop gives (int8, int16, then int32 as the count grows), and a
// value another name shares is not changed in place.
TEST_F(FastLineTest, LoopsCountAndKeepSharedValues) {
  const std::vector<std::u32string> lines = {
      U"⎕FX 'r←L n;i;j' 'i←0 ⋄ j←⍬' 'l:i←i+1' '→m×⍳i≠1000' 'j←i' 'm:→l×⍳i<n' 'r←i j,⎕DR¨i j'",
      U"L 5", U"L 200", U"L 40000"};
  for (bool moving : {false, true}) {
    uint64_t before = g_fast_lines_run;
    EXPECT_EQ((std::vector<std::string>{"L", "5    83 83", "200    163 83", "40000 1000 323 163"}),
              shown(lines, true, moving));
    EXPECT_GT(g_fast_lines_run - before, 3 * 40000u);
  }
}

// A branch whose condition assigns a name: the name takes the value (and
// its type) as the token loop gives it, and a name read to the left of the
// assignment on the same line reads the new value (here the count of
// passes tells: n>i+i←i+1 stops at half of n).
TEST_F(FastLineTest, AssignmentsInsideBranchesAsTheTokenLoopDoes) {
  const std::vector<std::u32string> lines = {
      U"⎕FX 'r←B n;i;j' 'i←0 ⋄ j←0' 'l:j←j+1' '→l×⍳n>i+i←i+1' 'm:→m×⍳n>j×j←j+2' "
      U"'k:→(n>j+j←j+1)/k' 'r←i j,⎕DR¨i j'",
      U"B 10", U"B 300", U"B 70000"};
  const std::vector<std::string> slow = shown(lines, false, false);
  EXPECT_EQ("5 8 83 83", slow[1]);
  for (bool moving : {false, true}) {
    const uint64_t before = g_fast_lines_run;
    EXPECT_EQ(slow, shown(lines, true, moving));
    EXPECT_GT(g_fast_lines_run - before, 2 * 35000u);
  }
}

// :For loops whose passes the line sequencer starts itself (one name, a
// simple array of Boolean to int32 items, :EndFor or :End alone on its
// line) and loops it leaves to the engine (names in a strand, other items,
// statements after the :For, blocks left inside): the values and types of
// the names, the passes and the loops' ends as the engine gives them.
TEST_F(FastLineTest, ForLoopsAsTheTokenLoopDoes) {
  const std::vector<std::u32string> lines = {
      U"⎕FX 'r←F n;i;j;s;x' 's←0 ⋄ x←⍬' ':For i :In ⍳n' 's←s+i' ':EndFor' 'r←s i(⎕DR i)'",
      U"F 5", U"F 300", U"F 40000", U"F 0",
      U"⎕FX 'r←G v;i;j;x' 'x←⍬' ':For i :In v' ':For j :In ⍳|i' ':If j>2' ':Leave' ':EndIf' "
      U"'x,←j' ':End' ':If i=0' ':Continue' ':EndIf' 'x,←i,⎕DR i' 'i←''c''' ':EndFor' 'r←x,⎕DR i'",
      U"G 2 3⍴1 0 1 ¯200 40000 7", U"G 1 0 1", U"G 1 1 0 1 1", U"G 5", U"G ⍬", U"G 1 2.5 3", U"G 'ab'", U"G (1 2)(3 4)",
      U"⎕FX 'r←H;a;b;x' 'x←⍬' ':For a b :In (1 2)(3 4)' 'x,←a+b' ':EndFor' ':For a :In 1 2 ⋄ x,←a' ':EndFor' "
      U"':For a :In 3 4' ':Select a' ':Case 3' 'x,←a' ':EndSelect' ':EndFor' 'r←x'",
      U"H"};
  const std::vector<std::string> slow = shown(lines, false, false);
  EXPECT_EQ("15 5 83", slow[1]);
  for (bool moving : {false, true}) {
    const uint64_t before = g_fast_lines_run;
    EXPECT_EQ(slow, shown(lines, true, moving));
    EXPECT_GT(g_fast_lines_run - before, 2 * 40000u);
  }
}

// A quick line or :EndFor pass whose allocation fails (WS FULL here; an
// interrupt the allocator takes goes the same way) is reported within the
// line it stops at, nothing of the line done: resumed, the function gives
// what an undisturbed run gives. (x holds each item, so that every pass
// of :EndFor makes a new one.)
uint32_t g_reported_at = 0;

TEST_F(FastLineTest, FailedAllocationsStopAtTheirLineAndResume) {
  g_services.report_error = [](int en, bool) {
    g_reported_at = g_eng.error_pos;
    engine_lines_shown().push_back("ERROR " + std::to_string(en));
  };
  const std::u32string fx =
      U"⎕FX 'r←F n;i;j;s;x' 's←0 ⋄ j←0' ':For i :In ⍳n' 's←s+i' 'x←i' ':EndFor' 'l:→l×⍳n>j←j+1' 'r←s i j'";
  run({fx});
  const std::vector<std::string> want = shown({U"F 300"}, true, false);
  ASSERT_EQ((std::vector<std::string>{"45150 300 300"}), want);
  int stopped = 0;
  for (int k = 1; k <= 600; k += 3) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    ws_clear_init();
    run({fx});
    engine_lines_shown().clear();
    g_debug_fail_after = k;
    run({U"F 300"});
    g_debug_fail_after = 0;
    if (engine_lines_shown() == want) continue;
    ASSERT_EQ((std::vector<std::string>{"ERROR 1"}), engine_lines_shown());
    const Ref f = si_top();
    if (frame_class(f) != SI_FUNCTION) continue;  // before F ran
    ++stopped;
    const Ref fn = W(f, FF_FUNCTION);
    const uint32_t line = W(f, FF_LINE);
    EXPECT_LE(deffn_line_start(fn, line), g_reported_at);
    EXPECT_LE(g_reported_at, deffn_line_end(fn, line));
    EXPECT_EQ(want, shown({U"→⎕LC"}, true, false));
  }
  EXPECT_GT(stopped, 20);
}

// Each line is read once into a plan that later passes run by: what
// changes under a plan between passes (the function fixed again while it
// runs or while suspended and resumed by →⎕LC, a name it reads changing
// class or type, a stop, a monitor, the :For name's item shared or
// replaced) must show what the token loop shows, blocks moving or not; a
// loop of 40000 passes reads its lines a few times, not at every pass.
TEST_F(FastLineTest, LinePlansFollowWhatChangesUnderThem) {
  const std::vector<std::vector<std::u32string>> cases = {
      // F fixed again by a line of its own: the running call goes on in
      // the text it started with, the next call runs the new one.
      {U"⎕FX 'r←F n;i' 'r←0 ⋄ i←0' 'l:r←r+i' '→m×⍳i≠3' 'R' 'm:→l×⍳n>i←i+1'",
       U"⎕FX 'R' '⎕FX ''r←F n;i'' ''r←0 ⋄ i←0'' ''l:r←r+10×i'' ''→m×⍳i≠3'' ''R'' ''m:→l×⍳n>i←i+1'''",
       U"F 6", U"F 6"},
      // Suspended, fixed again with other lines and resumed there.
      {U"⎕FX 'r←F n;i' 'r←0 ⋄ i←0' 'l:r←r+i' '→m×⍳i≠3' 'r←r÷0' 'm:→l×⍳n>i←i+1'", U"F 6", U"r",
       U"⎕FX 'r←F n;i' 'r←0 ⋄ i←0' 'l:r←r+100×i' '→m×⍳i≠3' 'r←r+0' 'm:→l×⍳n>i←i+1'", U"→⎕LC", U"F 4"},
      // A global the loop reads becomes a function, a vector, a character,
      // then a variable again; the error on the way resumed by →⎕LC.
      {U"g←1", U"⎕FX 'r←F n;i' 'r←0 ⋄ i←0' 'l:r←r+g' '→(i≠2)/a' '⎕EX''g'' ⋄ ⎕FX''z←g'' ''z←100''' "
       U"'a:→(i≠4)/b' '⎕EX''g'' ⋄ g←1 2' 'b:→(i≠6)/m' 'g←''x''' 'm:→l×⍳n>i←i+1'",
       U"F 9", U"r", U"g←5", U"→⎕LC"},
      // The branch's target becomes a vector, then a character.
      {U"⎕FX 'r←F n;i;t' 'r←0 ⋄ i←0 ⋄ t←2' 'l:r←r+i' '→m×⍳i≠3' 't←2 3' '→m×⍳i≠5' 't←''x''' 'm:→(n>i←i+1)⍴t'",
       U"F 4", U"F 9"},
      // A stop set on a line the loop runs, taken and resumed; a monitor
      // started inside the loop counts every pass after it.
      {U"⎕FX 'r←F n;i' 'r←0 ⋄ i←0' 'l:r←r+i' '→m×⍳i≠3' '2 ⎕STOP''F''' 'm:→l×⍳n>i←i+1'", U"F 6", U"r i",
       U"⍬ ⎕STOP 'F'", U"→⎕LC"},
      {U"⎕FX 'r←F n;i' 'r←0 ⋄ i←0' 'l:r←r+i' '→m×⍳i≠3' '(0,⍳5) ⎕MONITOR''F''' 'm:→l×⍳n>i←i+1'", U"F 9",
       U"1↓(⎕MONITOR 'F')[;1 2]≠0", U"(⎕MONITOR 'F')[;2]"},
      // ⎕IO changed inside the loop: ⍳1 of the branch is ,0 from then on;
      // localised and then unset by the return.
      {U"⎕FX 'r←F n;i;⎕IO' 'r←0 ⋄ i←0' 'l:r←r+i' '→(i≠3)/m' '⎕IO←0' 'm:→l×⍳n>i←i+1'", U"F 9", U"⎕IO",
       U"⎕IO←0", U"F 9", U"⎕IO←1"},
      // The function changes the space its names are read in: a global of
      // each space of the same name, read and assigned on each side.
      {U"g←1000 ⋄ 'ns'⎕NS'' ⋄ ns.g←7", U"⎕FX 'r←F n;i' 'r←0 ⋄ i←0' 'l:r←r+g' 'g←g+1' '→(i≠2)/a' '⎕CS''ns''' "
       U"'a:→(i≠4)/m' '⎕CS''#''' 'm:→l×⍳n>i←i+1'",
       U"F 6", U"g ns.g", U"⎕CS 'ns' ⋄ #.F 3", U"⎕CS '#' ⋄ g ns.g"},
      // :For over large items: an item another name holds stays as it
      // was, an item replaced by a vector or a character is replaced again
      // by the next; over nested, empty and mixed arrays.
      {U"⎕FX 'r←F v;i;j;x' 'x←⍬ ⋄ j←0' ':For i :In v' 'x,←j' 'j←i' ':If 40001≡i' 'i←1 2' ':ElseIf 40003≡i' "
       U"'i←''c''' ':EndIf' ':EndFor' 'r←x j i(⎕DR i)'",
       U"F 40000+⍳5", U"F 1000 ¯40000 200000", U"F ⍬", U"F 0⍴⊂1 2", U"F (1 2)(40000 3)", U"F 1 (2 3) 40000"}};
  each_shows_what_the_token_loop_shows(cases);
  const std::vector<std::u32string> loop = {U"⎕FX 'r←L n;i' 'r←0 ⋄ i←0' 'l:r←r+i' '→l×⍳n>i←i+1'",
                                            U"⎕FX 'r←M n;i' 'r←0' ':For i :In ⍳n' 'r←r+i' ':EndFor'",
                                            U"L 40000", U"M 40000"};
  const uint64_t made = g_line_plans_made, before = g_fast_lines_run;
  EXPECT_EQ((std::vector<std::string>{"L", "M", "799980000", "800020000"}), shown(loop, true, false));
  EXPECT_GT(g_fast_lines_run - before, 4 * 39000u);
  EXPECT_LT(g_line_plans_made - made, 20u);
}

// Quick lines run one after another without the line runner between them:
// what the runner would see to between two of them must stop that run at
// the line it would stop at. An error on the nth pass (a square leaving
// the float range) with ⎕LC and the names, re-run, mended and resumed; a
// trace and a stop set in mid-loop on lines the loop runs and cleared
// again; a name read by one of them becoming a function; a :For loop
// whose body is quick lines, stopped by the error on its nth pass.
TEST_F(FastLineTest, LinesRunBackToBackStopWhereTheRunnerStops) {
  // An error shows where it is reported; a stop shows its line only (⎕LC).
  g_services.report_error = [](int en, bool) {
    engine_lines_shown().push_back("ERROR " + std::to_string(en) +
                                   (en == 1001 ? "" : " at " + std::to_string(g_eng.error_pos)));
  };
  const std::vector<std::vector<std::u32string>> cases = {
      {U"⎕FX 'r←F n;i;a' 'i←0 ⋄ a←2' 'l:a←a×a' '→l×⍳n>i←i+1' 'r←i a'", U"F 20", U"⎕LC", U"i a", U"→⎕LC",
       U"⎕LC", U"a←2 ⋄ →⎕LC", U"F 5"},
      {U"⎕FX 'r←F n;i' 'r←0 ⋄ i←0' 'l:r←r+i' 'r←r+1' '→m×⍳i≠3' '(2 3) ⎕TRACE''F''' '→m×⍳i≠6' "
       U"'⍬ ⎕TRACE''F''' 'm:→l×⍳n>i←i+1'",
       U"F 9", U"⎕TRACE 'F'"},
      {U"⎕FX 'r←F n;i' 'r←0 ⋄ i←0' 'l:r←r+i' 'r←r+1' '→m×⍳i≠3' '3 ⎕STOP''F''' 'm:→l×⍳n>i←i+1'", U"F 9",
       U"⎕LC", U"r i", U"⍬ ⎕STOP 'F'", U"→⎕LC", U"⎕LC"},
      {U"g←1", U"⎕FX 'r←F n;i' 'r←0 ⋄ i←0' 'l:r←r+g' 'r←r+i' '→m×⍳i≠4' '⎕EX''g'' ⋄ ⎕FX''z←g'' ''z←100''' "
       U"'m:→l×⍳n>i←i+1'",
       U"F 9"},
      {U"⎕FX 'r←F n;i;a;s' 'a←2 ⋄ s←0' ':For i :In ⍳n' 's←s+i' 'a←a×a' ':EndFor' 'r←s a'", U"F 20", U"⎕LC",
       U"i s", U"a←2 ⋄ →⎕LC", U"⎕LC"}};
  each_shows_what_the_token_loop_shows(cases);
  ws_clear_init();
  // (62: the start of line 2)
  EXPECT_EQ((std::vector<std::string>{"F", "ERROR 11 at 62", "2", "9 1.340780793E154"}),
            shown({cases[0][0], U"F 20", U"⎕LC", U"i a"}, true, false));
}

// An interrupt reaches a loop of quick lines between two of them: the
// function is suspended at the line about to run, the names as the lines
// before it left them, and goes on from there.
TEST_F(FastLineTest, InterruptStopsLinesRunBackToBack) {
  run({U"⎕FX 'r←F n;i;j' 'i←j←0' 'l:i←i+1' 'j←j+2' '→l×⍳n>i' 'r←i j'"});
  const int enabled = g_interrupts_enabled;
  g_interrupts_enabled = 1;
  const uint64_t start = g_fast_lines_run;
  std::atomic<bool> done{false};
  std::thread ctrl_c([&done, start] {
    // Once the loop has run a few thousand quick lines.
    while (!done.load() && __atomic_load_n(&g_fast_lines_run, __ATOMIC_RELAXED) < start + 3000)
      std::this_thread::yield();
    g_interrupt_pending = 1;
  });
  engine_lines_shown().clear();
  run({U"F 1000000000"}, 4000000000u);
  done = true;
  ctrl_c.join();
  g_interrupt_pending = 0;
  g_interrupts_enabled = enabled;
  ASSERT_EQ((std::vector<std::string>{"ERROR 1003"}), engine_lines_shown())
      << "the loop of 1e9 passes ended without the interrupt";
  // Between lines j is 2×i, but i←i+1 has run when j←j+2 is next; the
  // interrupt came after the 1000th pass, and long before the token limit
  // (about 1.7E8 passes) would have let the runner see it.
  EXPECT_EQ((std::vector<std::string>{"1", "1", "1000000000 2000000000"}),
            shown({U"(⎕LC∊2 3 4)∧j=2×i-⎕LC=3", U"(i>900)∧i<1E8", U"i←n-5 ⋄ j←2×i ⋄ →2"}, true, false));
}

// Floats on the quick path: a sum that leaves the int32 range goes on in
// float64, a float is written over the one only its name holds, appended
// to a float vector and modified, as the token loop does them.
TEST_F(FastLineTest, FloatsAsTheTokenLoopDoes) {
  const std::vector<std::u32string> lines = {
      U"⎕FX 'r←S n;i;s;h;x' 'i←0 ⋄ s←0 ⋄ h←0.5 ⋄ x←,0.25' 'l:i←i+1' 's←s+i×1000000' 'h←h+0.5' 'x,←h' "
      U"'h+←i' '→l×⍳i<n' 'r←s h(+/x)(≢x),⎕DR¨s h x'",
      U"S 10", U"S 3000"};
  const std::vector<std::string> slow = shown(lines, false, false);
  EXPECT_EQ("55000000 60.5 197.75 11 323 645 645", slow[1]);
  for (bool moving : {false, true}) {
    const uint64_t before = g_fast_lines_run;
    EXPECT_EQ(slow, shown(lines, true, moving));
    EXPECT_GT(g_fast_lines_run - before, 5 * 3000u);
  }
}

// Appends in a loop: in place while only the name holds the vector and the
// item's type fits it, through the general road otherwise (an empty start,
// a wider item, a character or matrix target, a copy another name holds),
// with the values, types and sharing the token loop gives.
TEST_F(FastLineTest, AppendsAsTheTokenLoopDoes) {
  const std::vector<std::u32string> lines = {
      U"⎕FX 'r←A n;i;x;y;c;m;f' 'i←0 ⋄ x←⍬ ⋄ y←⍬ ⋄ c←''ab'' ⋄ m←2 2⍴0 ⋄ f←0.5' "
      U"'l:i←i+1' 'x,←i' 'f,←i' '→t×⍳i≠3' 'y←x' 'c,←i' 'm,←i' 't:→l×⍳i<n' "
      U"'r←(+/x)(⎕DR x)(≢x)y(⎕DR f)(+/f)(≢c)(⍴m)'",
      U"A 5", U"A 300", U"A 40000"};
  const std::vector<std::string> slow = shown(lines, false, false);
  uint64_t before = g_fast_lines_run;
  EXPECT_EQ(slow, shown(lines, true, false));
  EXPECT_GT(g_fast_lines_run - before, 3 * 40000u);
  EXPECT_EQ("15 83 5  1 2 3  645 15.5 3  2 3 ", slow[1]);
  // Under the moving-block mode, the short runs only (every allocation
  // checks the whole workspace there).
  const std::vector<std::u32string> short_lines(lines.begin(), lines.begin() + 3);
  EXPECT_EQ(shown(short_lines, false, true), shown(short_lines, true, true));
}

// Random dfns of a few statements: chains on ⍵, ⍺, a local or global a and
// constants (the quick path's and others), guards, assignments to a local,
// error guards, a default ⍺, chains given to a monadic function and to a
// recursive call, on one line or fixed from lines, under ⎕CT 0 or not; each
// called on scalars of every type, on edges of int32, on characters,
// monadically (⍺ has no value) and under each. What is shown, with the type
// of each value shown, the errors with the place they are shown at and ⎕LC
// after them, must be the token loop's.
std::vector<std::u32string> random_dfn(std::mt19937& rng) {
  static const char* const kOperands[] = {"⍵",      "⍵",     "⍵",          "⍵",           "⍵",     "⍵",
                                          "⍺",      "⍺",     "a",          "0",           "1",     "2",
                                          "¯1",     "127",   "¯128",       "128",         "32767", "¯32768",
                                          "32768",  "2147483647", "¯2147483647", "46341", "0.5",   "¯2.5",
                                          "1E300",  "(⍵)",   "1.00000000000001", "0.99999999999999"};
  static const char* const kFns[] = {"+", "-", "×", "<", "≤", "=", "≥", ">", "≠", "+", "-", "×", "⌈", "⌊", "÷"};
  static const char* const kValues[] = {"0",   "1",     "2",      "¯1",     "5",    "127",         "128",
                                        "¯129", "32767", "32768", "2147483647", "¯2147483648", "0.5", "1.5",
                                        "¯0.5", "1E300", "''x''", "1 2",  "⍬",   "(⍳6)",        "(¯3+⍳6)",
                                        "(0.5×⍳4)", "(2147483640+⍳9)", "1.00000000000001"};
  auto pick = [&rng](const auto& table) { return std::string(table[rng() % std::size(table)]); };
  auto chain = [&] {
    std::string e = pick(kOperands);
    for (uint32_t n = rng() % 4; n > 0; --n) e = pick(kOperands) + pick(kFns) + e;
    return e;
  };
  std::vector<std::string> statements;
  for (uint32_t n = 1 + rng() % 4; n > 0; --n) {
    switch (rng() % 10) {
      case 0: case 1: statements.push_back(chain() + ":" + chain()); break;
      case 2: statements.push_back("a←" + chain()); break;
      case 3: statements.push_back("11::" + chain()); break;
      case 4: statements.push_back("⍺←" + pick(kValues)); break;
      case 5: statements.push_back("(⍵≥1)∧⍵≤9:" + chain() + pick(kFns) + "∇⍵-1"); break;
      case 6: statements.push_back(pick(kFns) + chain()); break;
      default: statements.push_back(chain()); break;
    }
  }
  std::string fx;
  if (rng() % 3 == 0) {
    fx = "⎕FX 'F←{'";
    for (const std::string& st : statements) fx += " '" + st + "'";
    fx += " '}'";
  } else {
    fx = "F←{";
    for (size_t i = 0; i < statements.size(); ++i) fx += (i ? " ⋄ " : "") + statements[i];
    fx += "}";
  }
  std::vector<std::u32string> lines = {rng() % 3 ? U"a←3 ⋄ ⎕CT←1E¯14" : U"a←3 ⋄ ⎕CT←0", utf8_decode(fx.c_str())};
  for (uint32_t n = 3; n > 0; --n) {
    std::string call;
    switch (rng() % 6) {
      case 0: call = "F " + pick(kValues); break;
      case 1: call = "F¨" + pick(kValues) + " " + pick(kValues); break;
      case 2: call = pick(kValues) + " F¨" + pick(kValues) + " " + pick(kValues); break;
      case 3: call = pick(kValues) + " F¨" + pick(kValues); break;
      default: call = pick(kValues) + " F " + pick(kValues); break;
    }
    for (const char* line : {call.c_str(), "⎕LC", "→"}) lines.push_back(utf8_decode(line));
  }
  return lines;
}

TEST_F(FastLineTest, RandomDfnsShowWhatTheTokenLoopShows) {
  // Each value shown is preceded by its element type.
  // Errors show where they are reported.
  g_services.report_error = [](int en, bool) {
    engine_lines_shown().push_back("ERROR " + std::to_string(en) + " at " + std::to_string(g_eng.error_pos));
  };
  g_services.show_value = [] {
    const Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
    engine_lines_shown().push_back("type " + std::to_string(is_pocket_ref(v) ? tw_etype(type_word(v)) : 0));
    engine_lines_show_value();
  };
  std::mt19937 rng(17);
  const uint64_t before = g_fast_dfn_run;
  for (int k = 0; k < 400; ++k) {
    const std::vector<std::u32string> lines = random_dfn(rng);
    std::string text;
    for (const std::u32string& l : lines) {
      for (char32_t c : l) utf8_append(text, c);
      text += " / ";
    }
    SCOPED_TRACE(text);
    const std::vector<std::string> slow = shown(lines, false, false);
    EXPECT_EQ(slow, shown(lines, true, false));
    if (k % 8 == 0) {
      EXPECT_EQ(slow, shown(lines, true, true));
    }
  }
  EXPECT_GT(g_fast_dfn_run - before, 500u);
}

// Comparisons of floats near each other: tolerant under ⎕CT as the scalar
// functions compare, exact under ⎕CT 0, in results and in guards.
TEST_F(FastLineTest, FloatComparisonsTieAsTheScalarFunctionsTie) {
  std::vector<std::u32string> lines;
  for (const char32_t* ct : {U"⎕CT←1E¯14", U"⎕CT←0", U"⎕CT←1E¯10"}) {
    lines.push_back(ct);
    for (const char32_t* fn : {U"<", U"≤", U"=", U"≥", U">", U"≠"}) {
      const std::u32string f(fn);
      lines.push_back(U"{⍵" + f + U"1}¨1.00000000000001 0.99999999999999 1.0000000001 1 0.5");
      lines.push_back(U"{1" + f + U"⍵}¨1.00000000000001 0.99999999999999 1.0000000001 1 0.5");
      lines.push_back(U"{⍵" + f + U"1:10 ⋄ 20}¨1.00000000000001 ¯1.00000000000001 1E¯300 0");
      lines.push_back(U"{¯1" + f + U"⍵}¨¯1.00000000000001 ¯0.99999999999999 0");
    }
  }
  const uint64_t before = g_fast_dfn_run;
  const std::vector<std::string> fast = shown(lines, true, false);
  EXPECT_GT(g_fast_dfn_run - before, 200u);
  EXPECT_EQ(shown(lines, false, false), fast);
}

}  // namespace
}  // namespace tv::test
