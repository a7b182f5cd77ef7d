// Touch gestures the window reports, as the events' messages give them.
#include <string>

#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/controls/gesture.h"
#include "gui/events.h"
#include "gui/store.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::gui;

class GesturesTest : public EngineLinesTest {
 protected:
  void TearDown() override {
    queue_clear();
    natives_drop_all();
    EngineLinesTest::TearDown();
  }
  uint32_t object(const char16_t* name) { return object_of_ns(ns_of_ref(W(ns_symbol(ns_root(), name, false), 5))); }
  std::string shown() {
    std::string s;
    for (const std::string& l : engine_lines_shown()) s += l + "\n";
    engine_lines_shown().clear();
    return s;
  }
  void report(uint32_t h, int ev, int32_t flags, int32_t y, int32_t x, double a, double b) {
    backend().sink()->on_native(NativeEvent{h, ev, gesture_words(flags, y, x, a, b), U"", 0});
  }
};

TEST_F(GesturesTest, PinchRotationAndPressAndTapReachTheProgram) {
  run({U"'F'⎕WC'Form'('Coord' 'Pixel') ⋄ 'F.X'⎕WC'Button'('Event' 'Select' 1) ⋄ seen←⍬ ⋄ cb←{seen,←⊂2↓⍵ ⋄ 1}",
       U"F.onGestureZoom←'cb' ⋄ F.onGestureRotate←'cb' ⋄ F.onGesturePressAndTap←'cb'"});
  uint32_t h = object(u"F");
  // A pinch: begins, goes on, ends; the distance 70000 is 4464 and 1 in 16-bit halves.
  report(h, GESTURE_ZOOM, GESTURE_BEGIN, 10, 20, 100, 0);
  report(h, GESTURE_ZOOM, 0, 11, 21, 150, 0);
  report(h, GESTURE_ZOOM, GESTURE_END, 12, 22, 70000, 0);
  // A quarter turn, in millionths of a radian.
  report(h, GESTURE_ROTATE, GESTURE_END, 5, 6, 1570796, 0);
  // A tap 3 down and 4 left of the pressing finger.
  report(h, GESTURE_PRESSANDTAP, GESTURE_BEGIN, 30, 40, 3, -4);
  run({U"⎕NQ'F.X' 'Select' ⋄ _←⎕DQ'F' ⋄ ⍪seen"});
  EXPECT_EQ(
      " 1  10 20  100 0   \n"
      " 0  11 21  150 0   \n"
      " 4  12 22  4464 1  \n"
      " 4  5 6  1.570796  \n"
      " 1  30 40  0 3 ¯4  \n",
      shown());
}

TEST_F(GesturesTest, WordsOutOfRangeAreClamped) {
  struct Case {
    double a;
    int32_t want;
  } cases[] = {{1e12, 2147483647}, {-1e12, -2147483647 - 1}, {std::nan(""), 0}, {2.6, 3}};
  for (const Case& c : cases) EXPECT_EQ(gesture_words(0, 0, 0, c.a, 0)[3], c.want) << c.a;
  // A negative distance is none.
  EXPECT_EQ(gesture_argument(GESTURE_PAN, -5, 0), (std::vector<double>{0, 0}));
}

// The toolkit's gestures as the reports the window sends: two fingers
// zooming, a turn about a point, a one-finger pan and a long press.
TEST(GestureWords, ToolkitGesturesBecomeReports) {
  struct Case {
    const char* what;
    std::vector<int32_t> got, want;
  } cases[] = {
      {"zoom begins", zoom_words(0, 10, 20, 40, 60), {GESTURE_BEGIN, 40, 25, 50, 0}},
      {"zoom goes on", zoom_words(1, 0, 0, 0, 70000), {0, 35000, 0, 70000, 0}},
      {"zoom ends", zoom_words(2, 5, 5, 5, 5), {GESTURE_END, 5, 5, 0, 0}},
      {"a quarter turn", rotate_words(2, 30, 40, 1.5707963), {GESTURE_END, 40, 30, 1570796, 0}},
      {"a turn back", rotate_words(1, 0, 0, -0.5), {0, 0, 0, -500000, 0}},
      {"pan", pan_words(1, 12.4, 7.6), {0, 8, 12, 0, 0}},
      {"press and tap", press_tap_words(10, 20, 14, 17), {GESTURE_BEGIN | GESTURE_END, 20, 10, -3, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// A pinch made of those reports reaches the program as flags 1, 0, 4 with
// the distance in its 16-bit halves.
TEST_F(GesturesTest, APinchFromTheToolkitReachesTheProgram) {
  run({U"'F'⎕WC'Form'('Coord' 'Pixel') ⋄ 'F.X'⎕WC'Button'('Event' 'Select' 1) ⋄ seen←⍬ ⋄ cb←{seen,←⊂2↓⍵ ⋄ 1}",
       U"F.onGestureZoom←'cb'"});
  uint32_t h = object(u"F");
  for (const std::vector<int32_t>& w : {zoom_words(0, 0, 0, 30, 40), zoom_words(1, 0, 0, 60, 80), zoom_words(2, 0, 0, 0, 0)})
    backend().sink()->on_native(NativeEvent{h, GESTURE_ZOOM, w, U"", 0});
  run({U"⎕NQ'F.X' 'Select' ⋄ _←⎕DQ'F' ⋄ seen≡(1 (20 15) (50 0))(0 (40 30) (100 0))(4 (0 0) (0 0))"});
  EXPECT_EQ("1\n", shown());
}

}  // namespace
}  // namespace tv::test
