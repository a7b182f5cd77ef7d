// The SI as text: the frame texts of the SI-stack lists, a thread's
// location, and the texts an error gives.
#include "devtools/stacktext.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/si.h"
#include "platform/eventloop.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::devtools;
using T = std::vector<std::u32string>;

// Runs short APL programs that stop in an error or wait in a thread, then reads the state
// indicator they leave behind as text. run() leaves the halted functions on the stack, and the
// calls under test describe them newest first, by thread or for an error number. The frames
// outlive the line that made them, so the fixture has to clear them after each case. The last test
// needs no engine and checks only when opening the trace windows asks first.
class StackTextTest : public EngineLinesTest {
 protected:
  // Halted frames are popped down to the floor before the base class tears down, or a following
  // test such as NoStack would find them. The reference is tested before the floor is asked about.
  void TearDown() override {
    while (is_pocket_ref(si_top()) && !si_is_floor(si_top())) si_pop_any();
    EngineLinesTest::TearDown();
  }
};

TEST_F(StackTextTest, FramesNewestFirstWithTheirLines) {
  run({U"⎕FX 'r←f3 x' 'a←1' '   r←x÷0'", U"⎕FX 'r←f2 x' 'r←f3 x'", U"'ns'⎕NS''", U"ns.⎕FX 'r←g x' 'r←#.f2 x'",
       U"ns.g 1"});
  EXPECT_EQ((T{U"f3[2]*r←x÷0", U"f2[1] r←f3 x", U"g[1] r←#.f2 x"}), si_frame_texts(false));
  EXPECT_EQ((T{U"#.f3[2]*r←x÷0", U"#.f2[1] r←f3 x", U"#.ns.g[1] r←#.f2 x"}), si_frame_texts(true))
      << "the space each level runs in";
  // Here the star comes first instead of after the line number; a thread that is not in error has
  // a blank in its place.
  EXPECT_EQ(U"*f3[2] r←x÷0", thread_location_text());
  EXPECT_EQ(1u, si_frame_texts(false, 1).size());
  // Locking a function already on the stack hides its line text at once, while its name and line
  // number stay.
  run({U"1 ⎕LOCK 'f2'"});
  EXPECT_EQ(U"f2[1] [Locked]", si_frame_texts(false)[1]);
}

TEST_F(StackTextTest, DfnFrames) {
  run({U"⎕FX 'd←{' 'a←⍵' '÷a' '}'", U"d 0"});
  EXPECT_EQ(T{U"d[2]*÷a"}, si_frame_texts(false));
}

TEST_F(StackTextTest, NoStack) {
  EXPECT_TRUE(si_frame_texts(false).empty());
  EXPECT_EQ(U"(no stack)", thread_location_text());
  // 11 is the number of DOMAIN ERROR. Without a stack only the error's name can be given; the
  // other two texts explain what is missing.
  ErrorInfo e = error_info(11);
  EXPECT_EQ(U"DOMAIN ERROR", e.error);
  EXPECT_EQ(U"Stack not available.\r\n On line zero of a function?\r\n Error has been []Signalled?", e.stack);
  EXPECT_EQ(U"Source not available (On line zero of a function?)\r\n", e.source);
}

// Another thread's SI as it left it when it was switched out; a thread
// that does not exist has no stack.
TEST_F(StackTextTest, OtherThreads) {
  loop::init();  // the threads wait in rounds of the loop
  // The thread stops in ⎕TGET until a token 7 exists, and the short ⎕DL gives it time to get
  // there.
  run({U"⎕FX 'r←w x' 'r←⎕TGET x'", U"⎕FX 'r←v x' 'a←1' 'r←w x'", U"t←v&7", U"⎕DL 0.1"});
  engine_lines_shown().clear();
  run({U"t"});
  ASSERT_EQ(1u, engine_lines_shown().size());
  int32_t t = std::stoi(engine_lines_shown()[0]);
  EXPECT_EQ((T{U"w[1] r←⎕TGET x", U"v[2] r←w x"}), si_frame_texts(t, false));
  EXPECT_EQ((T{U"#.w[1] r←⎕TGET x", U"#.v[2] r←w x"}), si_frame_texts(t, true));
  EXPECT_EQ(U" w[1] r←⎕TGET x", thread_location_text(t));
  EXPECT_EQ(U"(no stack)", thread_location_text(0));
  EXPECT_TRUE(si_frame_texts(0, false).empty());
  EXPECT_EQ(U"(no stack)", thread_location_text(t + 100));
  // The token lets w return, and ⎕TSYNC waits for the thread to end so that it does not outlast
  // the test.
  run({U"7 ⎕TPUT 7", U"⎕TSYNC t"});
  // A thread made on a line that has not yet given way has never run.
  engine_lines_shown().clear();
  // ⊢ makes the assignment show the thread's number, which the test needs to ask for its location.
  run({U"⊢u←v&8"});
  ASSERT_EQ(1u, engine_lines_shown().size());
  int32_t u = std::stoi(engine_lines_shown()[0]);
  std::u32string at = thread_location_text(u);
  EXPECT_EQ("--Not Yet Started--", std::string(at.begin(), at.end()));
  run({U"8 ⎕TPUT 8", U"⎕TSYNC u"});
}

TEST_F(StackTextTest, ErrorInformation) {
  run({U"⎕FX 'r←f3 x' 'a←1' 'r←x÷0'", U"⎕FX 'r←f2 x' 'r←f3 x'", U"f2 1"});
  ErrorInfo e = error_info(11);
  EXPECT_EQ(U"Function \"f3\" caused a \"DOMAIN ERROR\" on line 2", e.error);
  EXPECT_EQ(U"f3[2]\r\nf2[1]\r\n", e.stack);
  // Trailing blanks and line breaks are cut off before comparing, so only the listing itself is
  // fixed.
  EXPECT_EQ(U"     ∇r←f3 x\r\n[1]   a←1\r\n[2]   r←x÷0\r\n     ∇", e.source.substr(0, e.source.find_last_not_of(U"\r\n ") + 1));
}

TEST(TraceStackConfirm, AsksOnlyBetweenTheWarningAndTheLimit) {
  struct Case {
    int depth, warn;
    int answer;  // the box's answer: 1 Yes, 0 No, -1 no box expected
    bool open;
    const char32_t* says;
  } cases[] = {
      {0, 16, -1, false, U""},
      {3, 16, -1, true, U""},
      {16, 16, -1, true, U""},
      {17, 16, 1, true, U"The current trace stack is 17 levels deep.\r\nDo you want to open all the trace windows?"},
      {17, 16, 0, false, U"The current trace stack is 17 levels deep.\r\nDo you want to open all the trace windows?"},
      {256, 0, 1, true, U"The current trace stack is 256 levels deep.\r\nDo you want to open all the trace windows?"},
      {257, 16, 1, false, U"The current trace stack is 257 levels deep.\r\nThis many windows cannot be opened as a trace stack."},
  };
  // With a warning at 16, a depth of 16 opens unasked and 17 asks. 256 is the last depth that may
  // be opened; at 257 the box only informs, so even a yes opens nothing.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::u32string shown;
    bool asked = false;
    bool open = trace_stack_confirm(c.depth, c.warn, [&](const std::u32string& t, bool question) {
      shown = t;
      asked = question;
      return c.answer == 1;
    });
    EXPECT_EQ(c.open, open) << i;
    EXPECT_EQ(std::u32string(c.says), shown) << i;
    EXPECT_EQ(c.depth > c.warn && c.depth <= 256, asked) << i;
  }
}

}  // namespace
}  // namespace tv::test
