// Edit and trace windows on the character terminal.
#include "editor/termwin.h"

#include <algorithm>
#include <map>

#include "editor/colour.h"
#include "editor/commands.h"
#include "editor/search.h"
#include "editor/status.h"
#include "editor/complete.h"
#include "editor/edit.h"
#include "editor/host.h"
#include "editor/pfkey.h"
#include "editor/termkeys.h"
#include "editor/tracer.h"
#include "editor/wintable.h"
#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "base/config.h"
#include "platform/console.h"
#include "platform/eventloop.h"
#include "platform/term.h"
#include "platform/utf8.h"
#include "screen/sm.h"
#include "base/keyq.h"
#include "base/keys.h"
#include "session/caption.h"
#include "session/session.h"
#include "session/urls.h"
#include "ws/util.h"

namespace tv::editor {

namespace {

// What the terminal shows of a window: its first line and column.
struct View {
  int32_t top = 0, left = 0;
};

// The status row's prompt of Find and Replace.
enum PromptMode { PROMPT_NONE, PROMPT_FIND, PROMPT_REPLACE_WHAT, PROMPT_REPLACE_WITH };

struct TermScreen {
  WindowTable table;
  std::map<int, View> views;
  std::u32string message;  // shown until the next key
  PromptMode prompt = PROMPT_NONE;
  std::u32string typed;    // the prompt's text so far
  std::u32string search, replace;
  std::string caption;     // the title last sent
  // The completion box under the caret (no candidates: closed).
  std::vector<std::u32string> comp;
  size_t comp_sel = 0;
  uint32_t comp_prefix = 0;
};
TermScreen& ts() {
  static TermScreen s;
  return s;
}

// The scheme's colours of the syntax classes (colour numbers of the
// screen's built-in rows: 129 + the ANSI colour).
uint32_t class_attr(uint8_t cls) {
  int fg = 0;
  switch (cls) {
    case 1: fg = 129 + 2; break;                        // comment: green
    case 2: case 4: fg = 129 + 6; break;                // strings: cyan
    case 5: fg = 129 + 1; break;                        // numbers: red
    case 6: fg = 129 + 3; break;                        // labels: yellow
    case 12: case 13: case 14: case 24: case 39: fg = 129 + 5; break;  // system names: magenta
    case 15: case 20: case 255: fg = 129 + 9; break;    // unknown: bright red
    default:
      if (cls >= 119 && cls < 187) fg = 129 + 4;        // control keywords: blue
      else if (cls >= 187) fg = 129 + 9;
  }
  return static_cast<uint32_t>(fg) << 8;
}

TextColours g_termwin_colours = nullptr;
std::vector<uint32_t> g_termwin_row_attrs;

void put_text(screen::Buffer& b, int row, int col, const std::u32string& s, uint32_t attr) {
  for (size_t i = 0; i < s.size() && col + static_cast<int>(i) < b.cols(); ++i) {
    char32_t c = s[i] < 32 ? U' ' : s[i];
    b.at(row, col + static_cast<int>(i)) = {c, attr};
  }
}

std::u32string number_text(int64_t v) {
  std::string s = std::to_string(v);
  return std::u32string(s.begin(), s.end());
}

// Keeps the caret inside the rows and columns shown.
// Rows count visible lines only: lines hidden in collapsed blocks take none.
void scroll_to_caret(View& v, EditBuffer& buf, int rows, int cols) {
  int32_t line = buf.caret_line(), col = buf.caret_column();
  if (fold_depth(buf, v.top)) v.top = std::max(0, fold_prev_visible(buf, v.top));
  if (line < v.top) v.top = line;
  if (rows > 0) {
    // The visible lines from the top to the caret line, the caret's included.
    int32_t shown = 0;
    for (int32_t i = v.top; i <= line; i = fold_next_visible(buf, i)) ++shown;
    while (shown > rows) {
      v.top = fold_next_visible(buf, v.top);
      --shown;
    }
  }
  if (col < v.left) v.left = col;
  if (cols > 0 && col >= v.left + cols) v.left = col - cols + 1;
}

void send_caption(const std::u32string& title) {
  std::string t;
  for (char32_t c : title) utf8_append(t, c < 32 ? U' ' : c);
  if (t == ts().caption) return;
  ts().caption = t;
  platform::term_write("\x1b]2;" + t + "\x07");
}

// The window to serve: the one that has the keyboard, or the first window
// of the chain when the session has it.
int serve_index() {
  WindowTable& t = ts().table;
  if (t.current() <= 0 || t.current() >= t.count()) t.set_current(t.count() > 1 ? t.chain_neighbour(IC_BT_KEY, 0) : 0);
  return t.current();
}

// Moves the keyboard along the chain, past the session window.
void move_window(int32_t code) {
  WindowTable& t = ts().table;
  if (t.count() < 2) return;
  int i = t.chain_neighbour(code, serve_index());
  if (i == 0) i = t.chain_neighbour(code, 0);
  t.set_current(i);
}

// ---------------------------------------------------------------- Find and Replace

// The next match of the search text from the caret (forwards: after it),
// wrapping round the buffer; the caret goes to its start. False when there
// is none.
bool find_next(EditRecord& r, bool forwards) {
  if (search_set_text(ts().search) || ts().search.empty()) return false;
  EditBuffer& b = r.buf;
  SearchMatch m;
  int32_t col = forwards ? b.caret_column() + 1 : b.caret_column();
  if (edit_search(r, false, forwards ? 1 : -1, forwards ? 1 : -1, b.caret_line(), col, &m) != 1) return false;
  b.set_caret(m.line, m.column);
  fold_unfold_around(b, m.line);
  return true;
}

// A key while the status row asks for a text.
void prompt_key(EditRecord& r, int32_t code) {
  TermScreen& s = ts();
  if (code >= 0) {
    s.typed += static_cast<char32_t>(code);
    return;
  }
  if (code == IC_DB) {
    if (!s.typed.empty()) s.typed.pop_back();
    return;
  }
  if (code != IC_ER) {  // anything else gives the prompt up
    s.prompt = PROMPT_NONE;
    return;
  }
  switch (s.prompt) {
    case PROMPT_FIND:
      s.prompt = PROMPT_NONE;
      s.search = s.typed;
      if (!find_next(r, true)) s.message = U"Not found";
      break;
    case PROMPT_REPLACE_WHAT:
      s.search = s.typed;
      s.typed.clear();
      s.prompt = PROMPT_REPLACE_WITH;
      break;
    case PROMPT_REPLACE_WITH: {
      s.prompt = PROMPT_NONE;
      s.replace = s.typed;
      if (r.read_only) {
        editor_host().beep();
        break;
      }
      search_set_text(s.search);
      search_set_replace(s.replace);
      int n = s.search.empty() ? 0 : edit_replace_all(r);
      s.message = number_text(n) + U" replaced";
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------- completion

// After a character typed in an edit window: the names that complete what
// stands before the caret, in a box (none when only what is typed fits, or
// when AutoComplete\Enabled is 0).
void complete_after_typing(EditRecord& r) {
  TermScreen& s = ts();
  s.comp.clear();
  if (r.kind != 2 || r.read_only || config_int("AutoComplete\\Enabled", 1) == 0) return;
  const std::u32string& line = r.buf.line(static_cast<size_t>(r.buf.caret_line()));
  size_t caret = std::min(static_cast<size_t>(r.buf.caret_column()), line.size());
  uint32_t flags = 0;
  std::u32string text = completion_context(line, caret, CS_EDITOR, &flags);
  if (text.size() < 2) return;
  uint32_t prefix = 0;
  std::vector<std::u32string> c = complete_candidates(text, flags, &prefix);
  if (c.empty() || prefix == 0 || prefix > caret) return;
  std::u32string typed = line.substr(caret - prefix, prefix);
  if (c.size() == 1 && c[0] == typed) return;
  if (c.size() > 100) c.resize(100);
  s.comp = std::move(c);
  s.comp_sel = 0;
  s.comp_prefix = prefix;
}

// The text typed takes the place of what the box completes.
void complete_insert(EditRecord& r, const std::u32string& name) {
  TermScreen& s = ts();
  int32_t li = r.buf.caret_line();
  std::u32string line = r.buf.line(static_cast<size_t>(li));
  size_t caret = std::min(static_cast<size_t>(r.buf.caret_column()), line.size());
  size_t from = caret - std::min<size_t>(s.comp_prefix, caret);
  r.buf.replace_line(li, line.substr(0, from) + name + line.substr(caret));
  r.buf.set_caret(li, static_cast<int32_t>(from + name.size()));
}

// The accept key: the chosen name, and the box closes.
void complete_accept(EditRecord& r) {
  TermScreen& s = ts();
  complete_insert(r, s.comp[s.comp_sel]);
  s.comp.clear();
}

// The common key: what the chosen name shares with the next one, and the
// box is filled again for the longer text. Nothing on the last name.
void complete_common(EditRecord& r) {
  TermScreen& s = ts();
  if (s.comp_sel + 1 >= s.comp.size()) return;
  std::u32string common = completion_common(s.comp[s.comp_sel], s.comp[s.comp_sel + 1]);
  if (common.size() < s.comp_prefix) return;
  complete_insert(r, common);
  complete_after_typing(r);
}

// The box: under the caret's row (above it at the bottom), as many rows as
// AutoComplete\Rows (3) and as wide as the longest name, at least 6 and at
// most AutoComplete\Cols (32) characters; the chosen name in reverse video.
void paint_completion(screen::Buffer& b, int rows, int crow, int ccol) {
  TermScreen& s = ts();
  if (s.comp.empty() || rows < 2) return;
  int most_rows = std::clamp(config_int("AutoComplete\\Rows", 3), 1, 999);
  int most_cols = std::clamp(config_int("AutoComplete\\Cols", 32), 6, 999);
  int h = static_cast<int>(std::min<size_t>(s.comp.size(), static_cast<size_t>(most_rows)));
  h = std::min(h, rows - 1);
  size_t w = 0;
  for (const std::u32string& c : s.comp) w = std::max(w, c.size());
  int width = std::min(std::clamp(static_cast<int>(w), 6, most_cols) + 2, b.cols());
  int top = crow + 1 + h <= rows ? crow + 1 : std::max(0, crow - h);
  int left = std::max(0, std::min(ccol - static_cast<int>(s.comp_prefix), b.cols() - width));
  size_t first = s.comp_sel >= static_cast<size_t>(h) ? s.comp_sel - static_cast<size_t>(h) + 1 : 0;
  const uint32_t box = static_cast<uint32_t>(129 + 4) << 16;
  for (int k = 0; k < h; ++k) {
    size_t i = first + static_cast<size_t>(k);
    uint32_t attr = i == s.comp_sel ? screen::MODE_REVERSE : box;
    b.fill(top + k, left, top + k, left + width - 1, {U' ', attr});
    put_text(b, top + k, left + 1, s.comp[i].substr(0, static_cast<size_t>(width - 2)), attr);
  }
}

// ---------------------------------------------------------------- the host

bool host_add(int number) {
  EditRecord* r = edit_record(number);
  int kind = r && r->kind == 1 ? WINDOW_TRACE : WINDOW_EDIT;
  if (ts().table.add(kind, number) < 0) {
    ts().message = U"WINDOW LIMIT";
    return false;
  }
  ts().table.set_current(ts().table.index_of(number));
  ts().views[number] = View{};
  return true;
}

void host_close(int number) {
  int i = ts().table.index_of(number);
  if (i > 0) ts().table.remove(i, IC_TB_KEY);
  ts().views.erase(number);
}

void host_focus(int number) {
  int i = ts().table.index_of(number);
  if (i >= 0) ts().table.set_current(i);
}

void host_message(const std::u32string& text) { ts().message = text.substr(0, 80); }
void host_beep() { platform::term_beep(); }
void host_modal() { termwin_serve(true); }

// The next key: a running function key's codes first, then the queue; a
// resize gives WC_REDRAW.
int32_t next_key() {
  for (;;) {
    if (int32_t pf = pfkey_next()) return pf;
    if (keyq_peek() != KEYQ_NO_KEY) return keyq_get(false);
    if (platform::term_resized()) return WC_REDRAW;
    if (pump_one_message(loop::kNever) < 0) return KEYQ_INTERRUPTED;
    if (keyq_peek() == KEYQ_NO_KEY) {
      int32_t g = keyq_get(false);
      if (g != KEYQ_EMPTY) return g;
    }
  }
}

// The serving loop's terminal: character mode and the key feed while it
// lives; the session's screen and title afterwards.
struct Served {
  WindowKeyDecoder decoder;
  TtyFeed* feed = nullptr;
  Served() {
    platform::streams_flush();
    platform::console_raw();
    platform::term_resize_watch();
    int fd = platform::console_fd();
    feed = new TtyFeed(fd >= 0 ? fd : 0, &decoder);
    sm::show_forget();
  }
  ~Served() {
    delete feed;
    platform::console_restore();
    sm::show_session();
    send_caption(session_caption());
    ts().caption.clear();
  }
};

void screen_size(int* rows, int* cols) {
  if (!platform::term_window_size(rows, cols)) {
    *rows = 24;
    *cols = 80;
  }
  *rows = std::max(*rows, 2);
  *cols = std::max(*cols, 10);
}

// A message box in the session's screen: the text in reverse video on the
// bottom row, answered by y or n (Esc: no); without a question any key
// closes it. The row is cleared afterwards.
bool ask_box(const std::u32string& text, bool question) {
  // One row: the text is cut to the terminal's width.
  size_t width = static_cast<size_t>(std::max(platform::console_columns(), 20)) - (question ? 8 : 2);
  std::string out = "\r\x1b[K\x1b[7m";
  for (char32_t c : text.substr(0, width)) utf8_append(out, c < 32 ? U' ' : c);
  out += question ? " (y/n)" : "";
  out += "\x1b[0m ";
  platform::stream_write_bytes(g_session.term_fd, out.data(), out.size());
  platform::streams_flush();
  platform::console_raw();
  WindowKeyDecoder decoder;
  bool yes = false;
  {
    int fd = platform::console_fd();
    TtyFeed feed(fd >= 0 ? fd : 0, &decoder);
    for (;;) {
      int32_t k = keyq_get(true);
      if (k == KEYQ_ENDED || k == KEYQ_INTERRUPTED || k == IC_QT || k == 'n' || k == 'N') break;
      if (!question || k == 'y' || k == 'Y') {
        yes = question;
        break;
      }
    }
  }
  platform::console_restore();
  out = "\r\x1b[K";
  platform::stream_write_bytes(g_session.term_fd, out.data(), out.size());
  platform::streams_flush();
  return yes;
}

// After an error suspended execution, under Trace_on_error: whether to open
// a tracer for each suspended call. Up to Trace_level_warn of them open at
// once; more are asked for, and more than the window table holds are not
// opened.
bool tracers_after_error() {
  if (config_int("Trace_on_error", 0) == 0) return false;
  int depth = trace_windows_needed();
  if (depth == 0) return false;
  int warn = std::clamp(config_int("Trace_level_warn", 16), 0, 255);
  if (depth <= warn) return true;
  std::u32string d = number_text(depth);
  if (depth > 256) {
    ask_box(U"The current trace stack is " + d + U" levels deep. This many windows cannot be opened as a trace stack.",
            false);
    return false;
  }
  return ask_box(U"The current trace stack is " + d + U" levels deep. Do you want to open all the trace windows?", true);
}

// Before the session reads a line: the windows first. A tracer's step
// resumes the suspended function as the line →⎕LC would (its trace key
// also traces the calls of the line).
bool serve_before_line(std::u32string& line) {
  if (g_eng.error_reported) {
    g_eng.error_reported = false;
    if (tracers_after_error()) trace_windows_refresh();
  }
  // The tracers first, the most recent call's with the keyboard; another
  // thread's would keep it from the session, which cannot serve them.
  trace_windows_set_aside();
  if (int newest = tracers_refresh()) host_focus(newest);
  int32_t code = termwin_serve(false);
  if (!code) return false;
  g_eng.trace_next_call = code == WC_TC;
  line = U"→⎕LC";
  return true;
}

}  // namespace

bool termwin_open() { return ts().table.count() > 1; }

int termwin_current() {
  if (!termwin_open()) return 0;
  return ts().table.at(serve_index()).number;
}

std::u32string termwin_message() { return ts().message; }

void termwin_paint(screen::Buffer& b, int* crow, int* ccol) { termwin_paint_window(termwin_current(), b, crow, ccol); }

void termwin_set_text_colours(TextColours f) { g_termwin_colours = f; }

namespace {

// The selected part of a window's line in reverse video on its row: the
// whole row of a selected line, the columns of a text selection (from its
// first column on its first line to its last on its last; the same
// columns on each line of a column block).
void termwin_paint_selection(const EditRecord& r, int32_t line, int left, screen::Buffer& b, int row) {
  int32_t from = 0, to = 0;  // the line's selected columns [from, to)
  if (r.sel_extent != 0) {
    int32_t first = 0, last = 0;
    selected_lines(r, &first, &last);
    if (line < first || line > last) return;
    to = INT32_MAX;
  } else {
    Selection s = text_selection(r);
    if (s.empty() || line < s.first_line || line > s.last_line) return;
    if (r.column_block) {
      from = std::min(s.first_column, s.last_column);
      to = std::max(s.first_column, s.last_column);
    } else {
      from = line == s.first_line ? s.first_column : 0;
      // A line the selection runs past shows one cell more: its line end.
      to = line == s.last_line ? s.last_column : static_cast<int32_t>(r.buf.line(static_cast<size_t>(line)).size()) + 1;
    }
  }
  for (int col = std::max(0, from - left); col < b.cols() && static_cast<int64_t>(col) + left < to; ++col)
    b.at(row, col).attr |= screen::MODE_REVERSE;
}

}  // namespace

void termwin_paint_window(int number, screen::Buffer& b, int* crow, int* ccol, std::vector<int32_t>* lines) {
  edit_reload_pending();
  b.clear();
  *crow = *ccol = 0;
  if (lines) lines->assign(static_cast<size_t>(std::max(b.rows() - 1, 0)), -1);
  EditRecord* r = edit_record(number);
  if (!r) return;
  int rows = b.rows() - 1, cols = b.cols();
  View& v = ts().views[number];
  scroll_to_caret(v, r->buf, rows, cols);
  bool tracer = r->kind == 1;
  std::vector<std::vector<uint8_t>> classes;
  if (r->type == EDT_FUNCTION || (r->type & EDT_SCRIPTS)) {
    std::vector<std::u32string> shown;
    int32_t last = v.top;
    for (int row = 1; row < rows && last < static_cast<int32_t>(r->buf.line_count()); ++row)
      last = fold_next_visible(r->buf, last);
    size_t end = std::min(r->buf.line_count(), static_cast<size_t>(last) + 1);
    for (size_t i = 0; i < end; ++i) shown.push_back(r->buf.line(i));
    // GUI property and event names take their own colours where the
    // window's painter shows them, while ⎕WX is on.
    classes = colour_text_lines(shown, r->type == EDT_FUNCTION ? 1 : 0, g_termwin_colours && quad_wx() != 0);
  }
  int caret_row = 0;
  size_t line = static_cast<size_t>(v.top);
  for (int row = 0; row < rows; ++row, line = static_cast<size_t>(fold_next_visible(r->buf, static_cast<int32_t>(line)))) {
    if (line >= r->buf.line_count()) break;
    if (static_cast<int32_t>(line) == r->buf.caret_line()) caret_row = row;
    if (lines) (*lines)[static_cast<size_t>(row)] = static_cast<int32_t>(line);
    const std::u32string& t = r->buf.line(line);
    bool marked = tracer && static_cast<int32_t>(line) == r->buf.caret_line();
    if (g_termwin_colours) g_termwin_colours(*r, t, line < classes.size() ? &classes[line] : nullptr, marked, g_termwin_row_attrs);
    for (int col = 0; col < cols; ++col) {
      size_t k = static_cast<size_t>(v.left) + static_cast<size_t>(col);
      char32_t c = k < t.size() ? t[k] : U' ';
      uint32_t attr = line < classes.size() && k < classes[line].size() ? class_attr(classes[line][k]) : 0;
      if (marked) attr = screen::MODE_REVERSE;
      if (g_termwin_colours && !g_termwin_row_attrs.empty()) attr = g_termwin_row_attrs[std::min(k, g_termwin_row_attrs.size() - 1)];
      if (c < 32) c = U' ';
      b.at(row, col) = {c, attr};
    }
    if ((r->buf.flags(line) & 1) && v.left == 0 && cols > 0) b.at(row, 0).attr |= screen::MODE_UNDERLINE;
    termwin_paint_selection(*r, static_cast<int32_t>(line), v.left, b, row);
    if (url_highlight_enabled() && !marked) {
      for (auto [at, n] : url_spans(t)) {
        for (size_t k = at; k < at + n; ++k) {
          if (k < static_cast<size_t>(v.left) || k - static_cast<size_t>(v.left) >= static_cast<size_t>(cols)) continue;
          b.at(row, static_cast<int>(k) - v.left).attr |= screen::ATTR_LINK | screen::MODE_UNDERLINE;
        }
      }
    }
  }
  // The status row.
  const uint32_t status = screen::MODE_REVERSE;
  b.fill(rows, 0, rows, cols - 1, {U' ', status});
  TermScreen& s = ts();
  std::u32string left = U" " + r->name + (tracer ? U" [trace]" : r->read_only ? U" [read only]" : U"");
  put_text(b, rows, 0, left, status);
  std::u32string right = U"[" + number_text(r->buf.caret_line()) + U"," + number_text(r->buf.caret_column()) +
                         U"] " + (EditBuffer::insert_mode() ? U"Ins " : U"Rep ");
  int rcol = std::max(0, cols - static_cast<int>(right.size()));
  put_text(b, rows, rcol, right, status);
  std::u32string middle;
  // The prompt, the message and the completion box are the keyboard's window's.
  bool keyboard = number == termwin_current();
  if (keyboard && s.prompt != PROMPT_NONE) {
    middle = (s.prompt == PROMPT_FIND ? U"Find: " : s.prompt == PROMPT_REPLACE_WHAT ? U"Replace: " : U"With: ") + s.typed;
  } else {
    middle = keyboard && !s.message.empty() ? s.message : !r->status.empty() ? r->status : edit_status_text(*r);
  }
  int mcol = static_cast<int>(left.size()) + 2;
  if (!middle.empty() && mcol < rcol) put_text(b, rows, mcol, middle.substr(0, static_cast<size_t>(rcol - mcol - 1)), status);
  if (keyboard && s.prompt != PROMPT_NONE) {
    *crow = rows;
    *ccol = std::min(cols - 1, mcol + static_cast<int>(middle.size()));
  } else {
    *crow = caret_row;
    *ccol = r->buf.caret_column() - v.left;
    if (keyboard) paint_completion(b, rows, *crow, *ccol);
  }
}

int32_t termwin_key(int32_t code, int rows, int cols) {
  TermScreen& s = ts();
  int number = termwin_current();
  EditRecord* r = edit_record(number);
  if (!r) return 0;
  s.message.clear();
  if (s.prompt != PROMPT_NONE) {
    prompt_key(*r, code);
    return 0;
  }
  // The completion box: the arrows and the page keys choose; then the keys
  // of the AutoComplete settings accept, close, take the common part or
  // fill the box again; any other key closes it and acts.
  if (!s.comp.empty()) {
    if (code == IC_UC || code == IC_DC) {
      if (code == IC_UC && s.comp_sel > 0) --s.comp_sel;
      if (code == IC_DC && s.comp_sel + 1 < s.comp.size()) ++s.comp_sel;
      return 0;
    }
    if (code == WC_US || code == WC_DS) {
      size_t page = static_cast<size_t>(std::clamp(config_int("AutoComplete\\Rows", 3), 1, 999));
      s.comp_sel = code == WC_US ? s.comp_sel - std::min(s.comp_sel, page)
                                 : std::min(s.comp_sel + page, s.comp.size() - 1);
      return 0;
    }
    switch (completion_key_action(completion_keys(), window_key_word(code))) {
      case CA_ACCEPT: complete_accept(*r); return 0;
      case CA_CLOSE: s.comp.clear(); return 0;
      case CA_COMMON: complete_common(*r); return 0;
      case CA_EVALUATE: complete_after_typing(*r); return 0;
      case CA_NONE: break;
    }
    s.comp.clear();
  }
  int text_rows = std::max(1, rows - 1);
  (void)cols;
  switch (code) {
    case WC_TB: case WC_BT: move_window(code); return 0;
    case WC_REDRAW: sm::show_forget(); return 0;
    case WC_LOG: return 0;  // the session's log file: not an edit window's
    case IC_WI: case KEYQ_INTERRUPTED: host_beep(); return 0;
    case WC_SC: s.prompt = PROMPT_FIND; s.typed.clear(); return 0;
    case WC_RP:
      s.prompt = PROMPT_REPLACE_WHAT;
      s.typed.clear();
      return 0;
    case WC_NX: case WC_PV:
      if (!find_next(*r, code == WC_NX)) s.message = U"Not found";
      return 0;
    case WC_US: case WC_DS:
      for (int k = 0; k < text_rows; ++k) {
        int32_t at = r->buf.caret_line();
        int32_t to = code == WC_US ? fold_prev_visible(r->buf, at) : fold_next_visible(r->buf, at);
        if (to < 0 || to >= static_cast<int32_t>(r->buf.line_count())) break;
        r->buf.set_caret(to, r->buf.caret_column());
      }
      return 0;
    default: break;
  }
  if (code <= -256 && code > -512) {  // a function key: its definition, as if typed
    pfkey_start(-256 - code);
    return 0;
  }
  if (r->kind == 1) {
    int t = trace_key(number, code);
    return t == TRACE_RESUME ? code : 0;
  }
  if (code == WC_CT) {
    if (r->read_only) host_beep();
    else r->buf.cut_tail();
    return 0;
  }
  edit_key(number, code);
  if (code > 0 && code != IC_NONE) complete_after_typing(*r);
  return 0;
}

void termwin_click(int number, int32_t line, int col) {
  EditRecord* r = edit_record(number);
  if (!r || r->buf.line_count() == 0 || col < 0) return;
  line = std::clamp<int32_t>(line, 0, static_cast<int32_t>(r->buf.line_count()) - 1);
  r->sel_extent = 0;
  r->marking = false;
  r->text_sel = false;
  r->buf.set_caret(line, ts().views[number].left + col);
}

bool termwin_drop(int number, int32_t line, int col, const std::vector<std::u32string>& lines, bool refused) {
  EditRecord* r = edit_record(number);
  if (refused || lines.empty() || !r || r->read_only || r->buf.line_count() == 0) return false;
  termwin_click(number, line, col);
  return insert_texts(*r, lines);
}

void termwin_set_search(const std::u32string& text) { ts().search = text; }

int32_t termwin_serve(bool modal) {
  if (!termwin_open()) return 0;
  Served served;
  screen::Buffer b;
  for (;;) {
    if (modal ? edit_modal_count() == 0 : !termwin_open()) return 0;
    int rows = 0, cols = 0;
    screen_size(&rows, &cols);
    if (b.rows() != rows || b.cols() != cols) b.resize(rows, cols);
    int crow = 0, ccol = 0;
    termwin_paint(b, &crow, &ccol);
    if (edit_record(termwin_current())) send_caption(edit_caption(termwin_current()));
    sm::show(b, crow, ccol, EditBuffer::insert_mode() ? 2 : 1);
    int32_t code = next_key();
    if (code == KEYQ_ENDED) {
      // The terminal went away: nothing more can be typed into the windows.
      edit_reset();
      return 0;
    }
    if (code == KEYQ_INTERRUPTED) signals_reset();
    keylog_write(code);
    if (int32_t resume = termwin_key(code, rows, cols)) return resume;
  }
}

[[gnu::cold]] void termwin_install() {
  EditorHost& h = editor_host();
  h.add_window = host_add;
  h.close_window = host_close;
  h.focus = host_focus;
  h.message = host_message;
  h.beep = host_beep;
  h.modal_loop = host_modal;
  g_serve_windows = serve_before_line;
}

}  // namespace tv::editor
