// Message boxes of the interpreter's own (see popups.h).
#include "gui/popups.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui/backend/backend.h"
#include "gui/gui.h"
#include "base/config.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace tv::gui {

int (*g_message_box_hook)(const std::u32string&, const std::u32string&, int, bool*) = nullptr;

namespace {

// At most three characters of an environment value read as a decimal
// number; a longer value counts as 0. Without the variable, the setting.
int env_or_setting(const char* name) {
  if (const char* v = platform::os_getenv(name)) {
    if (std::strlen(v) > 3) return 0;
    return std::atoi(v);
  }
  return config_int(name, 0);
}

// The answers of each button set, by position.
const int kAnswers[6][3] = {
    {ID_OK, 0, 0}, {ID_OK, ID_CANCEL, 0}, {ID_ABORT, ID_RETRY, ID_IGNORE},
    {ID_YES, ID_NO, ID_CANCEL}, {ID_YES, ID_NO, 0}, {ID_RETRY, ID_CANCEL, 0},
};
const char32_t* const kCaptions[6][3] = {
    {U"OK"}, {U"OK", U"Cancel"}, {U"Abort", U"Retry", U"Ignore"},
    {U"Yes", U"No", U"Cancel"}, {U"Yes", U"No"}, {U"Retry", U"Cancel"},
};

// The box shown: the answer, or 0 when none could be.
int ask(const std::u32string& text, const std::u32string& title, int buttons, int default_answer, bool* checked) {
  if (buttons < 0 || buttons > 5) buttons = MB_OK;
  int pos = 0;
  if (g_message_box_hook) {
    pos = g_message_box_hook(text, title, buttons, checked);
  } else {
    std::vector<std::u32string> caps;
    int def = 1;
    for (int i = 0; i < 3 && kCaptions[buttons][i]; ++i) {
      caps.push_back(kCaptions[buttons][i]);
      if (kAnswers[buttons][i] == default_answer) def = i + 1;
    }
    pos = backend().message_box(text, title, caps, def, checked);
  }
  return pos >= 1 && pos <= 3 ? kAnswers[buttons][pos - 1] : 0;
}

}  // namespace

const char32_t* box_caption(int set, int i) { return set >= 0 && set < 6 && i >= 0 && i < 3 ? kCaptions[set][i] : nullptr; }

namespace {

// The log of a box: always when nothing is shown, else when the logging
// level asks for it.
void log_box(const std::u32string& text, const std::u32string& title, bool suppressed) {
  if (!suppressed && config_int("TARVOK_EVENTLOGGINGLEVEL", 0) <= 0) return;
  std::u32string line = title.empty() ? text : title + U": " + text;
  if (suppressed) line += U" (answered by default)";
  gui_report_line(utf8_string(line));
}

}  // namespace

bool popups_suppressed() {
  if (env_or_setting("TARVOK_NOPOPUPS")) return true;
  if (env_or_setting("RunAsService")) return true;
  if (g_message_box_hook) return false;
  // No display to show a box on: nothing is interactive.
  const char* d = platform::os_getenv("DISPLAY");
  const char* w = platform::os_getenv("WAYLAND_DISPLAY");
  if (!(d && *d) && !(w && *w)) return true;
  return std::strcmp(backend().name(), "headless") == 0;
}

void (*g_box_opening)() = nullptr;

void show_rebuild_errors(const std::vector<std::u32string>& lines) {
  if (lines.empty()) return;
  gui_report_line("Load failed to rebuild objects");
  std::u32string text;
  for (const std::u32string& l : lines) text += l + U"\n";
  if (!popups_suppressed() &&
      backend().show_report(U"Tarvok APL/V Load Error", U"The following objects could not be rebuilt:", text))
    return;
  for (const std::u32string& l : lines) gui_report_line(utf8_string(l));
}

int show_message_box(const std::u32string& text, const std::u32string& title, int buttons, int default_answer) {
  bool suppressed = popups_suppressed();
  log_box(text, title, suppressed);
  if (suppressed) return default_answer;
  if (g_box_opening) g_box_opening();
  int a = ask(text, title, buttons, default_answer, nullptr);
  return a ? a : default_answer;
}

int dont_ask_message_box(const std::u32string& text, const std::u32string& title, int buttons, int default_answer,
                         const std::string& name) {
  std::string key = "Confirmations\\" + name;
  if (!name.empty()) {
    int stored = config_int(key.c_str(), -1);
    if (stored != -1) return stored;
  }
  bool suppressed = popups_suppressed();
  log_box(text, title, suppressed);
  if (suppressed) return default_answer;
  if (g_box_opening) g_box_opening();
  bool checked = false;
  int a = ask(text, title, buttons, default_answer, name.empty() ? nullptr : &checked);
  if (!a) return default_answer;
  if (checked && !name.empty()) settings_write(key, std::to_string(a));
  return a;
}

}  // namespace tv::gui
