// What the in-process fuzz targets share: the interpreter's layers set up
// once, and a scratch file of the process's own for targets whose bytes are
// read as a file.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/engine.h"
#include "engine/state.h"
#include "host/install.h"
#include "base/syserror.h"
#include "platform/eventloop.h"
#include "support/line_feed.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/compact.h"

namespace tv::fuzz {

// The layers installed over a workspace of maxws bytes; no system error is
// trapped, so a fault reaches the fuzzer. Once per process.
inline void interpreter_once(uint64_t maxws = 16ull << 20) {
  static bool ready = false;
  if (ready) return;
  g_maxws = maxws;
  install_subsystems();
  g_syserror_trapped = 0;
  ready = true;
}

// Ends any wait the coming line starts (⎕DL, ⎕TGET, :Hold, a read): after
// ms milliseconds it is interrupted, as by Ctrl-C. end_waits() after the
// line disarms it.
struct WaitLimit {
  static inline uint64_t timer = 0;
  static void fire(void*) noexcept {
    timer = 0;
    g_interrupt_pending = 1;
  }
};
inline void end_waits() {
  if (WaitLimit::timer) loop::timer_cancel(WaitLimit::timer);
  WaitLimit::timer = 0;
  g_interrupt_pending = 0;
}
inline void limit_waits(int ms = 100) {
  static bool ready = false;
  if (!ready) {
    loop::init();
    loop::set_interrupt_test([] { return g_interrupt_pending != 0; });
    ready = true;
  }
  end_waits();
  WaitLimit::timer = loop::timer_at(loop::now_ns() + ms * int64_t{1000000}, WaitLimit::fire, nullptr);
}

// "tarvok_STEM_PID.EXT" in TMPDIR (or /tmp).
inline std::string temp_path(const char* stem, const char* ext) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/tarvok_" + stem + "_" + std::to_string(getpid()) + "." + ext;
}

inline bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// (⎕UCS n n …) for bytes read as characters of an alphabet: bytes from F0
// up are code points of their own, FF the lone surrogate D800.
template <size_t N>
std::u32string ucs_field(const uint8_t* d, size_t n, const char32_t (&alphabet)[N]) {
  std::u32string s = U"(⎕UCS ⍬";
  for (size_t i = 0; i < n; ++i) {
    char32_t c = d[i] < 0xF0 ? alphabet[d[i] % (N - 1)] : d[i] == 0xFF ? 0xD800 : d[i];
    std::string num = std::to_string(static_cast<uint32_t>(c));
    s += U",";
    s.append(num.begin(), num.end());
  }
  return s + U")";
}

// Runs one session line, in a fresh workspace, whose first shown value says
// that its input was accepted and whose second tells whether a round trip
// gave back what it should (1): an error after the first, or a second that
// is 0, is a fault and aborts.
inline void run_checked_line(const std::u32string& line) {
  static tv::test::LineFeed feed;
  static int shown;
  ws_clear();  // as )CLEAR: GUI objects and instances of the last line go too
  feed = {};
  feed.token_budget = 20000;
  feed.lines.push_back(line);
  shown = 0;
  g_services.read_line = [](bool) { return feed.read(); };
  g_services.session_input = nullptr;
  g_services.show_value = [] {
    double x = 1;
    Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
    if (++shown == 2 && !(is_array_value(v) && number_at(v, 0, x) && x == 1)) {
      std::fprintf(stderr, "round trip differs\n");
      std::abort();
    }
  };
  g_services.report_error = [](int en, bool) {
    if (shown && en != EN_INTERRUPT && en != EN_WS_FULL) {  // the token budget or the workspace ran out
      std::fprintf(stderr, "error %d after the input was accepted\n", en);
      std::abort();
    }
  };
  limit_waits();
  engine_run(ACT_TOP);
  end_waits();
  g_eng.token_budget = 0;
  ws_check(1);
  ws_clear();  // nothing of the line outlives it (a leak check may come next)
}

}  // namespace tv::fuzz
