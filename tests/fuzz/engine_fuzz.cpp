// Random lines through the whole interpreter: tokeniser, engine, primitives,
// display. Errors are expected; crashes, sanitizer reports and an
// inconsistent workspace are not. Every line gets a budget of tokens, so a
// line that would run for ever is interrupted. Built with
// TARVOK_FUZZ_MOVING (the engine_moving_fuzz target) every allocation moves
// every block of a small workspace and checks every count.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/state.h"
#include "format/display.h"
#include "host/install.h"
#include "base/syserror.h"
#include "fuzz_support.h"
#include "support/line_feed.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/ws.h"

#ifndef TARVOK_FUZZ_MOVING
#define TARVOK_FUZZ_MOVING 0
#endif

namespace {

using namespace tv;

tv::test::LineFeed g_feed;
bool read_line(bool) { return g_feed.read(); }

// Whether v and the arrays nested in it hold at most `cap` items in all.
bool items_within(Ref v, uint64_t cap) {
  std::vector<Ref> todo{v};
  uint64_t total = 0;
  while (!todo.empty()) {
    Ref p = todo.back();
    todo.pop_back();
    if (!is_pocket_ref(p) || !kind_is_array(tw_kind(type_word(p)))) continue;
    const uint32_t n = pocket_count(p);
    total += n;
    if (total > cap) return false;
    if (tw_kind(type_word(p)) == KIND_NESTED)
      for (uint32_t i = 0; i < n; ++i) todo.push_back(W(pocket_data(p), i));
  }
  return true;
}

void show_value() {
  // Lay the value out as the session would, to an output that discards it.
  static const DisplayOutput out{nullptr, [](void*, int, const char32_t*, size_t, bool) {}, nullptr, nullptr};
  DisplayOptions o;
  o.output = &out;
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  // (A value of a great many items, counting those of the arrays nested in
  // it, takes seconds to lay out under the sanitizers and shows nothing new:
  // the workspace's cross-reference, 20⌶⍬, is a few items holding millions.)
  if (is_pocket_ref(v) && kind_is_array(tw_kind(type_word(v))) && items_within(v, 20000))
    display_value(DISPLAY_SESSION, o);
}

void report_error(int, bool) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    g_maxws = (TARVOK_FUZZ_MOVING ? 4ull : 16ull) << 20;
    install_subsystems();
    g_syserror_trapped = 0;
    ready = true;
  }
  g_debug_flags = 0;
  ws_clear();
  if (TARVOK_FUZZ_MOVING) {
    g_debug_flags = 0x20;
    g_debug_countdown = 0;
    // Every move visits every live block: a line gets so many allocations
    // (then WS FULL), or one that makes tens of thousands of pockets would
    // take minutes.
    g_debug_fail_after = 1000;
  }
  g_feed = {};
  g_feed.token_budget = TARVOK_FUZZ_MOVING ? 2000 : 20000;
  std::u32string text = tv::test::decode_utf8_bytes(data, size);
  size_t start = 0;
  for (size_t i = 0; i <= text.size() && g_feed.lines.size() < 8; ++i) {
    if (i == text.size() || text[i] == U'\n') {
      g_feed.lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  g_services.read_line = read_line;
  g_services.session_input = nullptr;
  g_services.show_value = show_value;
  g_services.report_error = report_error;
  tv::fuzz::limit_waits();
  engine_run(ACT_TOP);
  tv::fuzz::end_waits();
  g_debug_fail_after = 0;
  g_eng.token_budget = 0;
  ws_check(1);
  return 0;
}
