// The output hooks of base/output.h: defined here, set by the layers above
// (the session, a host program, a service's run), and the default writers
// that serve until the session's are installed.
#include "base/output.h"

#include "base/config.h"
#include "platform/console.h"
#include "platform/utf16.h"
#include "platform/utf8.h"

namespace tv {

void (*g_before_session_output)() = nullptr;
void (*g_status_forward)(const std::u16string& text, int category) = nullptr;
int (*g_unattended_exit)() = nullptr;
void (*g_session_queue_line)(const std::u32string& line) = nullptr;

namespace {

// The default streams: the terminal stream is standard error, the result
// stream standard output (the session's own choice when both are not the
// same file). A failed write is dropped: there is nowhere to tell it.
bool g_default_mid_line = false;

void default_term_char(uint32_t c) {
  platform::stream_write_char(2, c == 0 ? 127 : c);
  g_default_mid_line = c != 13 && c != 10;
}

void default_result_char(uint32_t c) { platform::stream_write_char(1, c == 0 ? 127 : c); }

void default_line_start() {
  if (g_default_mid_line) default_term_char(13);
}

}  // namespace

constinit OutputWriters g_writers = {default_term_char, default_result_char, default_line_start, status_line};

void status_line(const std::u16string&, int, const std::u32string& shown) {
  term_line_start();
  term_write(shown);
  term_write_char(13);
}

void term_write(const std::u32string& s) {
  for (char32_t c : s) term_write_char(c);
}

void term_write_utf8(const char* s) { term_write(utf8_decode(s)); }

void print_text(const char* s) {
  std::u32string line;
  for (char32_t c : utf8_decode(s)) {
    if (c == '\n' || c == 13) {
      line += U'\r';
    } else if (c == '\t') {
      do line += U' ';
      while (line.size() % 8);
    } else if (c == 8) {
      if (!line.empty()) line.pop_back();
    } else {
      line += c < 32 ? U'⌷' : static_cast<char32_t>(c);
    }
  }
  term_write(line);
}

void status_output(const std::u16string& text, int flags) {
  // StatusFlags (default 7: information, errors, warnings) keeps the
  // categories shown; a message of none of them is dropped.
  static int kept = -1;
  if (kept < 0) kept = config_int("StatusFlags", 7);
  const int category = flags ? flags : 1;
  if (!(category & kept)) return;
  if (g_status_forward) g_status_forward(text, category);
  std::u32string shown = utf32_of(text);
  for (char32_t& c : shown)
    if (c < 32) c = U' ';
  g_writers.status(text, flags, shown);
}

void session_exit(int code) {
  platform::console_restore();
  throw EngineExit{code};
}

}  // namespace tv
