// Random bytes as a workspace image, read both ways a file is read: copied
// from (every name, as ⎕CY takes them) and loaded into the workspace. Each
// ends in a refusal or in values that pass the workspace check; a crash, a
// sanitizer report or a failed check is a fault. A workspace that loads is
// then used: every name it lists shown, asked about, assigned and added to,
// every function it has run within a token budget, its lists of names, the
// expunge of every name, and a save and a load of its own image.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "fuzz_support.h"
#include "host/install.h"
#include "base/syserror.h"
#include "persist/copy.h"
#include "persist/wsfile.h"
#include "platform/utf8.h"
#include "support/line_feed.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/ws.h"

namespace {

using namespace tv;

std::string g_path;
tv::test::LineFeed g_feed;
std::vector<std::u32string> g_shown;

// Runs the lines as the session would, each within a small token budget;
// what they show is kept as text, errors are expected.
void run_lines(std::vector<std::u32string> lines) {
  g_feed = {};
  g_feed.token_budget = 20000;
  g_feed.lines = std::move(lines);
  g_services.read_line = [](bool) { return g_feed.read(); };
  g_services.session_input = nullptr;
  g_services.show_value = [] {
    Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
    if (!is_pocket_ref(v) || !is_simple_char(v)) return;
    uint32_t rows = pocket_rank(v) == 2 ? pocket_shape(v)[0] : 1;
    uint32_t cols = pocket_rank(v) == 2 ? pocket_shape(v)[1] : pocket_count(v);
    for (uint32_t i = 0; i < rows; ++i) {
      std::u32string s;
      for (uint32_t j = 0; j < cols; ++j) s.push_back(static_cast<char32_t>(char_at(v, i * cols + j)));
      g_shown.push_back(s);
    }
  };
  g_services.report_error = [](int, bool) {};
  engine_run(ACT_TOP);
  g_eng.token_budget = 0;
  ws_check(1);
}

// Uses the workspace just loaded in every way a user would.
void use_workspace() {
  g_shown.clear();
  run_lines({U"⎕NL ⍳10"});
  std::vector<std::u32string> lines;
  for (std::u32string name : g_shown) {
    while (!name.empty() && name.back() == U' ') name.pop_back();
    if (name.empty()) continue;
    lines.push_back(name);
    lines.push_back(name + U" 1");
    lines.push_back(U"1 " + name + U" 1");
    lines.push_back(name + U".⎕NL ⍳10");
    lines.push_back(U"⎕NC⊂'" + name + U"'");
    lines.push_back(U"⎕CR '" + name + U"'");
    lines.push_back(U"x←" + name + U" ⋄ " + name + U"←x ⋄ " + name + U",←0");
  }
  for (const char32_t* l : {U"⎕SI", U"⎕LC", U"→⎕LC", U"⎕NL ⍳10", U"⎕EX¨↓⎕NL ⍳10", U"⎕NL ⍳10"})
    lines.push_back(l);
  run_lines(std::move(lines));
  std::vector<uint8_t> again = ws_image_bytes(WS_KIND_WORKSPACE);
  if (ws_load_bytes(again.data(), again.size()) != 0) {
    std::fprintf(stderr, "the image of a loaded workspace is refused\n");
    std::abort();
  }
  ws_check(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::interpreter_once();
  if (g_path.empty()) g_path = fuzz::temp_path("image_fuzz", "tws");
  ws_clear_init();
  if (fuzz::write_file(g_path, data, size)) {
    std::u32string name(g_path.begin(), g_path.end());
    try {
      ws_copy(name, nullptr, COPY_QUAD);
    } catch (const AplError&) {
    }
    slots_release_all();
    ws_check(1);
    std::remove(g_path.c_str());
  }
  if (ws_load_bytes(data, size) == 0) {
    ws_check(1);
    use_workspace();
  }
  ws_check(1);
  return 0;
}
