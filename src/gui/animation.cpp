// Animation objects: GIF and silent AVI clips. AnimOpen [file] reads the
// clip (its argument, else File): a file that is not there is the
// no-such-file error; an AVI file with sound, or whose frames are neither
// uncompressed nor Motion JPEG, says so on the status window and gives 0
// (a DOMAIN ERROR); other bytes that are no GIF a DOMAIN ERROR. AnimPlay [repeat [from
// [to]]] shows the frames from..to (from 0; to ¯1 the last), each for its
// time, repeat times (default 1; ¯1 until AnimStop): AnimStarted as it
// starts, AnimStopped when it ends or is stopped. AnimStop stops it where it
// is; AnimClose also lets the clip go. The window is given the clip and
// then the frame to show; the timing is the object's, through the event
// loop's timers.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/output.h"
#include "gui/aviclip.h"
#include "gui/backend/backend.h"
#include "gui/canvas.h"
#include "gui/events.h"
#include "gui/fileio.h"
#include "gui/gifclip.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "platform/eventloop.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv::gui {

namespace {

constexpr size_t kMaxClip = size_t{1} << 26;
// The most pixels of all an AVI clip's frames together (64 MB of colours).
constexpr uint64_t kMaxClipPixels = uint64_t{1} << 24;

struct Clip {
  std::vector<int> delays;  // each frame's time (ms)
  int frame = 0, from = 0, to = 0, repeats = 0;  // repeats left (¯1: until stopped)
  uint64_t timer = 0;
  bool playing = false;
};
std::map<uint32_t, Clip> g_clips;

int t_animation() { return types::kAnimation; }

void show_frame(uint32_t h, int frame) {
  if (uint32_t n = native_of(h)) backend().anim_frame(n, frame);
}

void on_frame(void* ctx) noexcept;

void arm(uint32_t h, Clip& c) {
  c.timer = loop::timer_at(loop::now_ns() + int64_t{c.delays[static_cast<size_t>(c.frame)]} * 1000000, on_frame,
                           reinterpret_cast<void*>(static_cast<uintptr_t>(h)));
}

void stop(uint32_t h, bool report) {
  auto it = g_clips.find(h);
  if (it == g_clips.end() || !it->second.playing) return;
  if (it->second.timer) loop::timer_cancel(it->second.timer);
  it->second.timer = 0;
  it->second.playing = false;
  if (report && entry_of(h)) fire_native(h, events::kAnimStopped, nullptr, 0, 0);
}

// The next frame is due: past the last of the run, another round or the end.
void on_frame(void* ctx) noexcept {
  uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx));
  auto it = g_clips.find(h);
  if (it == g_clips.end() || !entry_of(h)) return;
  Clip& c = it->second;
  c.timer = 0;
  if (c.frame < c.to) {
    ++c.frame;
  } else {
    if (c.repeats > 0) --c.repeats;
    if (c.repeats == 0) {
      c.playing = false;
      fire_native(h, events::kAnimStopped, nullptr, 0, 0);
      return;
    }
    c.frame = c.from;
  }
  show_frame(h, c.frame);
  arm(h, c);
}

Ref arg(Ref rec_slot, uint32_t i) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  return m && is_nested(m) && i < pocket_count(m) ? item(m, i) : 0;
}
int int_arg(Ref rec_slot, uint32_t i, int def) {
  Ref a = arg(rec_slot, i);
  if (!a) return def;
  double d = 0;
  if (!is_num(a) || pocket_count(a) != 1 || !num_at(a, 0, &d) || d != std::floor(d) || std::fabs(d) > 1e9)
    gui_fail(EN_DOMAIN, 1830);
  return static_cast<int>(d);
}

std::u32string lower(std::u32string s) {
  for (char32_t& c : s)
    if (c >= U'A' && c <= U'Z') c += 32;
  return s;
}

// An AVI clip's frames decoded (uncompressed ones here, Motion JPEG ones
// as pictures by the drawing module) and given to the window; false, with
// the reason on the status window, for a clip the object cannot show.
bool open_avi(uint32_t h, const std::string& bytes) {
  avi::Clip clip;
  avi::Read r = avi::read(bytes, &clip);
  if (r == avi::Read::not_avi) gui_fail(EN_DOMAIN, 1832);
  std::vector<std::vector<uint32_t>> frames;
  bool ok = r == avi::Read::ok && !clip.sound &&
            static_cast<uint64_t>(clip.w) * static_cast<uint64_t>(clip.h) * clip.frames.size() <= kMaxClipPixels;
  for (size_t i = 0; ok && i < clip.frames.size(); ++i) {
    std::vector<uint32_t> px;
    if (clip.codec == avi::Codec::raw) {
      ok = avi::raw_frame(bytes, clip, i, &px);
    } else {
      draw::Pixels pic;
      std::string why;
      auto [at, n] = clip.frames[i];
      ok = drawing().decode(reinterpret_cast<const uint8_t*>(bytes.data()) + at, n, &pic, nullptr, &why) &&
           pic.w == clip.w && pic.h == clip.h;
      px = std::move(pic.px);
    }
    frames.push_back(std::move(px));
  }
  if (!ok) {
    status_output(u"AVI file includes sound data or is in a format not supported by the Animation object.", 2);
    return false;
  }
  stop(h, false);
  Clip& c = g_clips[h];
  c = Clip{};
  c.delays.assign(frames.size(), clip.frame_ms);
  if (uint32_t n = native_of(h)) backend().anim_pictures(n, clip.w, clip.h, frames);
  show_frame(h, 0);
  return true;
}

bool open_clip(uint32_t h, Ref rec_slot) {
  Ref a = arg(rec_slot, 2);
  std::u32string name;
  if (a && is_chars(a)) name = pocket_chars(a);
  else if (Ref f = held_value(h, props::kFile); f && is_chars(f))
    name = pocket_chars(f);
  if (name.empty()) gui_fail(EN_DOMAIN, 1831);
  std::u32string l = lower(name);
  std::string bytes;
  if (!read_whole_file(name, &bytes, kMaxClip)) signal_enoent();
  if (l.size() >= 4 && l.compare(l.size() - 4, 4, U".avi") == 0) return open_avi(h, bytes);
  std::vector<int> delays;
  if (!gif::frames(bytes, &delays)) gui_fail(EN_DOMAIN, 1832);
  stop(h, false);
  Clip& c = g_clips[h];
  c = Clip{};
  c.delays = std::move(delays);
  if (uint32_t n = native_of(h)) backend().anim_open(n, bytes);
  show_frame(h, 0);
  return true;
}

int an_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  if (ev < events::kAnimOpen || ev > events::kAnimStop) return -1;
  if (!enabled) return 1;
  switch (ev) {
    case events::kAnimOpen:
      // A clip it cannot show: the method's 0, which ⎕NQ reports as a
      // DOMAIN ERROR.
      if (!open_clip(h, rec_slot)) gui_fail(EN_DOMAIN, 1835);
      break;
    case events::kAnimClose:
      stop(h, true);
      g_clips.erase(h);
      if (uint32_t n = native_of(h)) backend().anim_open(n, std::string());
      break;
    case events::kAnimStop: stop(h, true); break;
    case events::kAnimPlay: {
      auto it = g_clips.find(h);
      if (it == g_clips.end()) gui_fail(EN_DOMAIN, 1833);
      int repeat = int_arg(rec_slot, 2, 1), from = int_arg(rec_slot, 3, 0), to = int_arg(rec_slot, 4, -1);
      int last = static_cast<int>(it->second.delays.size()) - 1;
      if (to < 0) to = last;
      if (repeat == 0 || repeat < -1 || from < 0 || from > last || to > last || from > to) gui_fail(EN_DOMAIN, 1834);
      stop(h, true);
      Clip& c = it->second;
      c.from = c.frame = from, c.to = to, c.repeats = repeat, c.playing = true;
      fire_native(h, events::kAnimStarted, nullptr, 0, 0);
      show_frame(h, c.frame);
      arm(h, c);
      break;
    }
    default: break;
  }
  slot_set(work_slot, scalar_int(1));
  return 1;
}

bool no_parse(int, Ref, Ref) { return false; }
void no_check(uint32_t, const std::vector<int>&, Ref) {}
bool holds_nothing(int) { return false; }
void nothing(uint32_t) {}
Ref no_read(uint32_t, int) { return chars_pocket(U""); }
// A closed Animation's clip goes with it (nothing is made in the workspace).
void an_closed(uint32_t h) {
  stop(h, false);
  g_clips.erase(h);
}

TypeOwner g_animation = {no_parse, no_check, holds_nothing, nothing, nothing, no_read, an_closed, an_process};

}  // namespace

int animation_frame(uint32_t h) {
  auto it = g_clips.find(h);
  return it == g_clips.end() ? -1 : it->second.frame;
}

[[gnu::cold]] void animation_install() { set_type_owner(t_animation(), &g_animation); }

}  // namespace tv::gui
