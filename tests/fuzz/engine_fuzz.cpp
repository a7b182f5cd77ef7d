// Random lines through the whole interpreter: tokeniser, engine, primitives,
// display. Errors are expected; crashes, sanitizer reports and an
// inconsistent workspace are not. Every line gets a budget of tokens, so a
// line that would run for ever is interrupted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/state.h"
#include "format/display.h"
#include "host/install.h"
#include "host/syserror.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"

namespace {

using namespace tv;

std::vector<std::u32string> g_lines;
size_t g_next = 0;

std::u32string decode(const uint8_t* p, size_t n) {
  std::u32string out;
  for (size_t i = 0; i < n;) {
    uint8_t c = p[i];
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t v = len == 1 ? c : c & (0x7F >> len);
    for (int k = 1; k < len; ++k) v = v << 6 | (p[i + k] & 0x3F);
    if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) v = 0xFFFD;
    out.push_back(v);
    i += len;
  }
  return out;
}

bool read_line(bool) {
  if (g_next >= g_lines.size()) return false;
  const std::u32string& t = g_lines[g_next++];
  Ref v = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(t.size()));
  for (size_t i = 0; i < t.size(); ++i) pocket_data_as<char32_t>(v)[i] = t[i];
  slot_set(sys_slot(SLOT_RIGHT), v);
  g_eng.token_budget = 20000;
  return true;
}

void show_value() {
  // Lay the value out as the session would, to an output that discards it.
  static const DisplayOutput out{nullptr, [](void*, int, const char32_t*, size_t, bool) {}, nullptr, nullptr};
  DisplayOptions o;
  o.output = &out;
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (is_pocket_ref(v) && kind_is_array(tw_kind(type_word(v)))) display_value(DISPLAY_SESSION, o);
}

void report_error(int, bool) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    g_maxws = 16ull << 20;
    install_subsystems();
    g_syserror_trapped = 0;
    ready = true;
  }
  ws_clear_init();
  g_lines.clear();
  g_next = 0;
  std::u32string text = decode(data, size);
  size_t start = 0;
  for (size_t i = 0; i <= text.size() && g_lines.size() < 8; ++i) {
    if (i == text.size() || text[i] == U'\n') {
      g_lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  g_services.read_line = read_line;
  g_services.session_input = nullptr;
  g_services.show_value = show_value;
  g_services.report_error = report_error;
  engine_run(ACT_TOP);
  g_eng.token_budget = 0;
  ws_check(1);
  return 0;
}
