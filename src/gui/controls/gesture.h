// Touch gestures as the window reports them (header only: the toolkit
// module uses it too). A gesture is reported as its event (GestureZoom 493,
// GesturePan 494, GestureRotate 495, GestureTwoFingerTap 496,
// GesturePressAndTap 497) with five words: its flags (1 it begins, 2 it
// goes on by inertia, 4 it ends, 0 in between), the location y x in pixels
// of the object's window, and two numbers: for a zoom, a pan and a
// two-finger tap the distance between the fingers in pixels; for a
// rotation the angle turned in millionths of a radian; for a press and tap
// the tapping finger's offset from the location, y x in pixels.
//
// The message's third item: the angle in radians for a rotation; the
// offset y x (after a 0) for a press and tap; else the distance split
// into its low 16 bits and the next 16 bits.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

namespace tv::gui {

enum GestureEvent : int {
  GESTURE_ZOOM = 493, GESTURE_PAN = 494, GESTURE_ROTATE = 495, GESTURE_TWOFINGERTAP = 496, GESTURE_PRESSANDTAP = 497,
};
enum GestureFlag : int32_t { GESTURE_BEGIN = 1, GESTURE_INERTIA = 2, GESTURE_END = 4 };

inline bool is_gesture_event(int ev) { return ev >= GESTURE_ZOOM && ev <= GESTURE_PRESSANDTAP; }

// The five words of a gesture report.
inline std::vector<int32_t> gesture_words(int32_t flags, int32_t y, int32_t x, double a, double b) {
  auto clamp32 = [](double v) {
    if (!std::isfinite(v)) return int32_t{0};
    return static_cast<int32_t>(std::fmax(std::fmin(std::lround(v), 2147483647.0), -2147483648.0));
  };
  return {flags, y, x, clamp32(a), clamp32(b)};
}

// The toolkit's gestures as reports. A phase is 0 as the gesture begins,
// 1 while it goes on and 2 as it ends. Points are pixels of the object's
// window.
inline int32_t gesture_phase_flags(int phase) { return phase == 0 ? GESTURE_BEGIN : phase == 2 ? GESTURE_END : 0; }

// A zoom of two fingers at (x1, y1) and (x2, y2): located midway, with the
// distance between them.
inline std::vector<int32_t> zoom_words(int phase, double x1, double y1, double x2, double y2) {
  return gesture_words(gesture_phase_flags(phase), static_cast<int32_t>(std::lround((y1 + y2) / 2)),
                       static_cast<int32_t>(std::lround((x1 + x2) / 2)), std::hypot(x2 - x1, y2 - y1), 0);
}

// A rotation about (x, y) by the angle turned since it began (radians,
// counter-clockwise positive as the screen shows it).
inline std::vector<int32_t> rotate_words(int phase, double x, double y, double turned) {
  return gesture_words(gesture_phase_flags(phase), static_cast<int32_t>(std::lround(y)),
                       static_cast<int32_t>(std::lround(x)), turned * 1e6, 0);
}

// A pan of one finger now at (x, y): no second finger, no distance.
inline std::vector<int32_t> pan_words(int phase, double x, double y) {
  return gesture_words(gesture_phase_flags(phase), static_cast<int32_t>(std::lround(y)),
                       static_cast<int32_t>(std::lround(x)), 0, 0);
}

// A finger held at (x, y) and a second one tapping at (tx, ty): a press and
// tap, begun and ended at once, with the tap's offset.
inline std::vector<int32_t> press_tap_words(double x, double y, double tx, double ty) {
  return gesture_words(GESTURE_BEGIN | GESTURE_END, static_cast<int32_t>(std::lround(y)),
                       static_cast<int32_t>(std::lround(x)), ty - y, tx - x);
}

// The third item of a gesture's message from its two numbers (the offset
// of a press and tap already in the object's units).
inline std::vector<double> gesture_argument(int ev, int32_t a, int32_t b) {
  if (ev == GESTURE_ROTATE) return {a / 1e6};
  if (ev == GESTURE_PRESSANDTAP) return {0, static_cast<double>(a), static_cast<double>(b)};
  uint32_t d = static_cast<uint32_t>(a < 0 ? 0 : a);
  return {static_cast<double>(d & 0xFFFF), static_cast<double>((d >> 16) & 0xFFFF)};
}

}  // namespace tv::gui
