// The remote development environment's editor and tracer windows: the
// editor's windows are shown by the environment (it is the editor's host
// while the channel runs), each described by an entity; the environment
// edits, fixes, closes and marks them through commands, and steps tracers
// by keys queued for their windows.
#include <algorithm>
#include <cstring>

#include "editor/colour.h"
#include "editor/complete.h"
#include "editor/edit.h"
#include "editor/host.h"
#include "editor/tracer.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "base/config.h"
#include "devtools/ide_channel.h"
#include "net/ide_message.h"
#include "base/keys.h"
#include "threads/aplthreads.h"
#include "ws/roots.h"

namespace tv::ide {

using editor::EditRecord;

namespace {

// Raises an APL error from a handler and does not come back, so callers need no return after it.
// Each caller in this code passes its own `line`, 20 to 24, which tells which conversion failed.
[[noreturn]] void fail(int en, int line) { signal_error_at(en, 0, 0, "vorn", line); }

constexpr uint32_t kAttrTypes = 0x701;  // functions and scripts carry line attributes
struct Attribute {
  const char* name;
  uint32_t bit;
};
// The bits are those of the buffer's line flags, so one line can carry several: flags 5 means Stop
// and Monitor. The same table serves writing attributes out and reading them in.
constexpr Attribute kAttributes[] = {{"Stop", 1}, {"Trace", 2}, {"Monitor", 4}};

std::string attributes_text(EditRecord& r) {
  std::string t = "<attributes>\n";
  for (const Attribute& a : kAttributes) {
    bool any = false;
    for (size_t i = 0; i < r.buf.line_count(); ++i) {
      if (!(r.buf.flags(i) & a.bit)) continue;
      if (!any) {
        t += "<LineAttribute>\n<attribute>";
        t += a.name;
        t += "</attribute><values>";
        any = true;
      }
      t += "\n<LineAttributeValue><row>" + std::to_string(i) + "</row><value>1</value></LineAttributeValue>\n";
    }
    if (any) t += "</values></LineAttribute>";
  }
  t += "</attributes>";
  return t;
}

std::string entity(EditRecord& r) {
  std::vector<std::u32string> lines = r.buf.texts();
  // The thread the window is shown for: the one running (the session's).
  const int32_t tid = thread_current_tid();
  const std::string digits = std::to_string(tid);
  // Name and text go as base64, so characters such as < in the user's code cannot break the
  // surrounding markup.
  std::string e = "<name>" + b64_text(r.name) + "</name><text>" + b64_lines(lines.data(), lines.size()) +
                  "</text><cur_pos>" + std::to_string(r.buf.caret_line()) + "</cur_pos><token>" +
                  std::to_string(r.number) + "</token><bugger>" + (r.kind == 1 ? "1" : "0") +
                  "</bugger><sub_offset>0</sub_offset><sub_size>0</sub_size><type>" + std::to_string(r.type) +
                  "</type><ReadOnly>" + (r.read_only ? "1" : "0") + "</ReadOnly><tid>" + std::to_string(tid) +
                  "</tid><tid_name>" + b64_text(U"Tid:" + std::u32string(digits.begin(), digits.end())) + "</tid_name>";
  if (r.type & kAttrTypes) e += attributes_text(r);
  return e;
}

void send_window(int row, EditRecord& r) { send_field(row, "entity", entity(r)); }

// A window turned from tracer to editor or back: its new type and entity,
// and its read-only state when that changed.
void send_type_change(EditRecord& now, bool was_read_only) {
  const std::string w = std::to_string(now.number);
  send_text(reply(command_name(47), {{"Win", w}, {"bugger", now.kind == 1 ? "1" : "0"}}));
  send_window(ROW_UPDATE_WINDOW, now);
  // The caller must read the old state before the operation that changes the record; here only the
  // new one is left to compare with.
  if ((now.read_only != 0) != was_read_only)
    send_text(reply(command_name(ROW_MAKE_WINDOW_READ_ONLY), {{"win", w}, {"ReadOnly", now.read_only ? "1" : "0"}}));
}

void send_highlight(EditRecord& r) {
  std::string info = "<win>" + std::to_string(r.number) + "</win><line>" + std::to_string(r.buf.caret_line()) + "</line>";
  send_field(ROW_HIGHLIGHT_LINE, "info", info);
}

void send_attributes(EditRecord& r) {
  std::string w = std::to_string(r.number);
  std::string a = attributes_text(r);
  send_text(reply(command_name(ROW_SET_LINE_ATTRIBUTES), {{"win", w}, {"", a}}));
}

// The sense is inverted on the wire: a successful fix sends err 0, a failed one err 1.
void send_save_result(int number, bool fixed) {
  std::string w = std::to_string(number);
  send_text(reply(command_name(ROW_SAVE_CHANGES), {{"win", w}, {"err", fixed ? "0" : "1"}}));
}

// ---- the editor's host ------------------------------------------------------------------

bool host_add(int number) {
  EditRecord* r = editor::edit_record(number);
  if (!r) return false;
  // Without a client the window is still accepted. A client that logs in later can obtain it
  // through cmd_get_window_layout.
  if (!ide_connected()) return true;
  // A window of exactly the limit is still shown; one line more is refused, and the client gets a
  // notification carrying the window's number.
  if (static_cast<int64_t>(r->buf.line_count()) > edit_line_limit()) {
    notify("Object too large to edit", number);
    return false;
  }
  send_window(ROW_OPEN_WINDOW, *r);
  return true;
}

void host_close(int number) {
  if (ide_connected()) send_field(ROW_CLOSE_WINDOW, "win", std::to_string(number));
}

void host_focus(int number) {
  if (ide_connected()) send_field(ROW_FOCUS_WINDOW, "win", std::to_string(number));
}

void host_message(const std::u32string& text) {
  if (ide_connected()) notify(utf8_of(text), 0);
}

// ---- windows --------------------------------------------------------------------------------

EditRecord* window_arg(const Command& c, const char* name, int64_t* number = nullptr) {
  Arg a{name, true};
  if (!get_args(c.text, &a, 1)) return nullptr;
  // Stored before the range check, so a caller may see a number even when the result is null. It
  // stays untouched if the argument is missing.
  if (number) *number = a.value;
  // Window numbers run from 1 to 255. The test is made on the 64-bit value, so a huge number
  // cannot turn into a valid window when narrowed to int.
  if (a.value <= 0 || a.value > 255) return nullptr;
  return editor::edit_record(static_cast<int>(a.value));
}

// Replaces the window's text as one undo step, so that a fix sees a change.
void replace_text(EditRecord& r, std::string_view b64) {
  std::u32string text;
  // Decoding comes before any change to the buffer, so a failure leaves the window's text as it
  // was.
  if (!text_from_b64(b64, &text)) fail(EN_LIMIT, 20);
  std::vector<std::u32string> lines = split_lines(text);
  auto old = static_cast<int32_t>(r.buf.line_count());
  r.buf.group_open();
  r.buf.insert_lines(0, lines);
  r.buf.delete_lines(static_cast<int32_t>(lines.size()), old);
  r.buf.group_close();
  r.buf.modified = true;
}

// The line attributes of a message applied to a window's lines.
bool apply_attributes(EditRecord& r, std::string_view msg) {
  if (!(r.type & kAttrTypes)) return false;
  Arg a[2] = {{"attribute"}, {"values"}};
  if (get_args(msg, a, 2) < 2) return false;
  // Zero means no known attribute was named. The match is on the beginning of the text, so
  // anything after the name, such as a line break, does no harm.
  uint32_t bit = 0;
  for (const Attribute& at : kAttributes)
    if (a[0].text.substr(0, std::strlen(at.name)) == at.name) bit = at.bit;
  if (!bit) return false;
  std::string_view rest = a[1].text;
  // Each LineAttributeValue with its row and value; the next is looked for
  // after the one just read.
  for (;;) {
    std::string_view e;
    if (!find_element(rest, "LineAttributeValue", &e)) break;
    // get_args reads the fields inside a root element, here named v, so the bare content is
    // wrapped in one first.
    std::string wrapped = "<v>" + std::string(e) + "</v>";
    Arg rv[2] = {{"row", true}, {"value", true}};
    if (get_args(wrapped, rv, 2, "v") < 2) break;
    // A row outside the buffer is skipped and the loop goes on, whereas an element lacking row or
    // value ends it. What was applied before stays applied.
    if (rv[0].value >= 0 && static_cast<uint64_t>(rv[0].value) < r.buf.line_count()) {
      uint32_t& f = r.buf.flags(static_cast<size_t>(rv[0].value));
      // Value 1 sets the bit and any other value clears it; the line's other attributes are kept.
      // Clearing Monitor (4) in flags 5 leaves 1, Stop. Lines the message does not mention keep
      // their flags.
      f = rv[1].value == 1 ? (f | bit) : (f & ~bit);
      r.marks_changed = true;
    }
    // `e` must be a view into `rest` for this pointer difference to hold. It gives the end of the
    // element's content, and the closing tag adds 21 characters: content ending at 60 resumes at
    // 81. The min keeps substr within the text.
    size_t used = static_cast<size_t>(e.data() + e.size() - rest.data());
    rest = rest.substr(std::min(rest.size(), used + std::strlen("</LineAttributeValue>")));
  }
  return true;
}

// The name at a position of a line: letters, digits, _ ∆ ⍙ ⎕ and dots.
std::u32string name_at(const std::u32string& line, size_t pos) {
  // The range 0xC0 to 0x24F admits accented letters, but × (0xD7) and ÷ (0xF7) lie within it and
  // are APL functions, so they end a name.
  auto part = [](char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_' ||
           c == U'∆' || c == U'⍙' || c == U'⎕' || c == U'.' || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
  };
  if (pos > line.size()) pos = line.size();
  // Grows both ways from the position, so a cursor just behind a name still finds it. In
  // `r←foo.bar 3` position 4 gives b=2 and e=9, the name foo.bar.
  size_t b = pos, e = pos;
  while (b > 0 && part(line[b - 1])) --b;
  while (e < line.size() && part(line[e])) ++e;
  // Dots at the ends and leading digits are then removed: `3.foo` becomes foo, and a plain number
  // becomes empty, which cmd_edit takes as nothing to open.
  std::u32string n = line.substr(b, e - b);
  while (!n.empty() && n.back() == U'.') n.pop_back();
  while (!n.empty() && (n.front() == U'.' || (n.front() >= U'0' && n.front() <= U'9'))) n.erase(0, 1);
  return n;
}

}  // namespace

int64_t edit_line_limit() {
  // Read from the configuration at the first call and kept, so a later change of the setting has
  // no effect in this process.
  static int64_t limit = config_int("VORN_EDITLINELIMIT", 1000000);
  return limit;
}

// Replaces the callbacks of the one shared host. They may be called with no client logged in, so
// each tests ide_connected() before it sends.
[[gnu::cold]] void ide_editor_host_install() {
  editor::EditorHost& h = editor::editor_host();
  h.add_window = host_add;
  h.close_window = host_close;
  h.focus = host_focus;
  h.message = host_message;
  // The environment shows its own message boxes, and no terminal serves a
  // waiting ⎕ED's windows.
  h.beep = nullptr;
  h.modal_loop = nullptr;
}

// Tracers for the traced frames that have none, each with its frame's line;
// those of frames gone are closed. Run before the session waits for a line.
void tracers_refresh() {
  editor::tracers_refresh([](EditRecord& r) {
    if (ide_connected()) send_highlight(r);
  });
}

int32_t window_key(int32_t window, int32_t code) {
  // Numbers outside 1 to 255 are refused, including the -1 that cmd_debug_key queues when its
  // message names no window.
  EditRecord* r = window > 0 && window <= 255 ? editor::edit_record(window) : nullptr;
  if (!r) return 0;
  if (r->kind == 1) {
    const bool was_read_only = r->read_only != 0;
    int t = editor::trace_key(window, code);
    if (t == editor::TRACE_RESUME) return code;
    // The key may have closed the window or changed its kind, so the record is looked up again and
    // `r` is not used after trace_key.
    if (EditRecord* now = editor::edit_record(window)) {
      if (t == editor::TRACE_OPENED) {
        send_type_change(*now, was_read_only);
      } else if (now->kind == 1) {
        send_highlight(*now);
      }
    }
    return 0;
  }
  // From here on the window is not a tracer, and each case returns 0 because no function is
  // resumed.
  switch (code) {
    case IC_FX: {
      bool ok = editor::edit_fix(window, IC_FX);
      send_save_result(window, ok);
      return 0;
    }
    case IC_EP: {
      bool ok = editor::edit_fix(window, IC_EP);
      send_save_result(window, ok);
      // A failed fix leaves the window open with its text, so the user can correct it. The save
      // result goes out before the close.
      if (ok) editor::edit_close(window);
      return 0;
    }
    case IC_QT:
      editor::edit_close(window);
      return 0;
    default:
      editor::edit_key(window, code);
      return 0;
  }
}

// ---- commands ---------------------------------------------------------------------------------

void cmd_edit(const Command& c) {
  // The destructor sends the empty reply on each return below, after any window messages, so the
  // client gets its answer even when nothing is opened.
  struct Reply {
    ~Reply() { send_empty(ROW_EDIT); }
  } always;
  Arg a[3] = {{"Text"}, {"Pos", true}, {"Win", true}};
  if (get_args(c.text, a, 3) < 3) return;
  // Win 0 stands for no edit window and passes; another number must belong to an existing one.
  if (a[2].value != 0 && !editor::edit_record(static_cast<int>(a[2].value))) return;
  std::u32string line;
  if (!text_from_b64(a[0].text, &line)) fail(EN_LIMIT, 21);
  std::u32string name = name_at(line, a[1].value < 0 ? 0 : static_cast<size_t>(a[1].value));
  // A name that opens ends the command. Otherwise, with no name or a failed opening, the tracer
  // case below is tried.
  if (!name.empty() && editor::edit_open(name, 0)) return;
  // Nothing to open at the position: a tracer window becomes an edit window
  // on its function.
  int win = static_cast<int>(a[2].value);
  EditRecord* r = win ? editor::edit_record(win) : nullptr;
  if (!r || r->kind != 1) return;
  const bool was_read_only = r->read_only != 0;
  if (!editor::trace_to_edit(win)) return;
  if (EditRecord* now = editor::edit_record(win)) send_type_change(*now, was_read_only);
}

void cmd_fix_and_close(const Command& c) {
  int64_t n = 0;
  EditRecord* r = window_arg(c, "win", &n);
  if (!r) return;
  Arg t{"Text"};
  get_args(c.text, &t, 1);
  // Missing or empty text leaves the buffer alone, and the fix then works on what the window
  // already holds.
  if (t.found && !t.text.empty()) replace_text(*r, t.text);
  // The fix is not run here: window_key does it when the key is taken from the type-ahead, sends
  // the save result and closes the window if the fix succeeded.
  queue_window_key(static_cast<int32_t>(n), IC_EP);
}

void cmd_save_changes(const Command& c) {
  int64_t n = 0;
  EditRecord* r = window_arg(c, "win", &n);
  if (!r) return;
  Arg t{"Text"};
  get_args(c.text, &t, 1);
  if (t.found && !t.text.empty()) replace_text(*r, t.text);
  // Must follow replace_text, because the rows count lines of the new text. The result is ignored:
  // a message without attributes is still saved.
  apply_attributes(*r, c.text);
  queue_window_key(static_cast<int32_t>(n), IC_FX);
}

void cmd_close_window(const Command& c) {
  int64_t n = 0;
  EditRecord* r = window_arg(c, "win", &n);
  if (!r) return;
  if (r->kind == 2) {
    const bool was_read_only = r->read_only != 0;
    // Edit windows are closed at once, not through the queue, so that the record can be looked at
    // straight afterwards. For other windows IC_QT is queued, and a tracer gets it through
    // trace_key.
    editor::edit_close(static_cast<int>(n));
    // An edit window made from a tracer goes back to tracing.
    if (EditRecord* now = editor::edit_record(static_cast<int>(n)); now && now->kind == 1) {
      send_type_change(*now, was_read_only);
      send_highlight(*now);
    }
    return;
  }
  queue_window_key(static_cast<int32_t>(n), IC_QT);
}

void cmd_fix_function(const Command& c) {
  // The reply is empty on each return, so it tells the client that the command ended, not whether
  // the function was fixed.
  struct Reply {
    ~Reply() { send_empty(ROW_FIX_FUNCTION); }
  } always;
  Arg a[3] = {{"Name"}, {"Text"}, {"token"}};
  if (get_args(c.text, a, 3) < 3) return;
  std::u32string text;
  // Plain UTF-8 here, unlike the base64 text of the window commands.
  if (!text_from_utf8(a[1].text, &text)) fail(EN_LIMIT, 22);
  size_t first = text.find_first_not_of(U' ');
  // Text of nothing but spaces finds no first character and is erased whole.
  text.erase(0, first == std::u32string::npos ? text.size() : first);
  std::vector<std::u32string> lines = split_lines(text);
  uint32_t bad = 0;
  fx_lines(lines, &bad, nullptr);
}

void cmd_get_window_layout(const Command&) {
  for (int n : editor::edit_windows()) {
    EditRecord* r = editor::edit_record(n);
    if (!r || r->type == editor::EDT_SESSION) continue;
    send_window(ROW_OPEN_WINDOW, *r);
    if (r->kind == 1) send_highlight(*r);
  }
}

void cmd_set_line_attributes(const Command& c) {
  EditRecord* r = window_arg(c, "win");
  if (!r || !apply_attributes(*r, c.text)) return;
  // Answers with the window's complete attributes, not just the one changed, so the client can
  // replace its own set.
  send_attributes(*r);
}

void cmd_get_syntax_colours(const Command& c) {
  Arg a[2] = {{"Text"}, {"Win", true}};
  if (get_args(c.text, a, 2) < 2) return;
  std::u32string text;
  if (!text_from_b64(a[0].text, &text)) fail(EN_LIMIT, 23);
  uint32_t type = 0;
  if (a[1].value != 0)
    if (EditRecord* r = editor::edit_record(static_cast<int>(a[1].value))) type = r->type == editor::EDT_FUNCTION ? 1 : 0;
  std::vector<std::u32string> lines = split_lines(text);
  std::vector<std::vector<uint8_t>> classes = editor::colour_text_lines(lines, type);
  std::string bytes;
  // One class byte for each character, then a zero byte for the line's end: lines of 3 and 2
  // characters give 4 + 3 = 7 bytes. A character without a class gets 0, which keeps bytes and
  // characters in step.
  for (size_t i = 0; i < lines.size(); ++i) {
    for (size_t k = 0; k < lines[i].size(); ++k)
      bytes += static_cast<char>(i < classes.size() && k < classes[i].size() ? classes[i][k] : 0);
    bytes += '\0';
  }
  send_field(ROW_GET_SYNTAX_COLOURS, "colours", b64(bytes));
}

void cmd_get_autocomplete(const Command& c) {
  Arg a[3] = {{"line"}, {"pos", true}, {"token", true}};
  if (get_args(c.text, a, 3) < 3) return;
  if (a[2].value != 0 && !editor::edit_record(static_cast<int>(a[2].value))) return;
  std::u32string line;
  if (!text_from_b64(a[0].text, &line)) fail(EN_LIMIT, 24);
  // A position before the line counts as 0 and one beyond it as its end.
  size_t pos = a[1].value < 0 ? 0 : std::min(line.size(), static_cast<size_t>(a[1].value));
  // Filled by completion_context and handed on to complete_candidates, so the two calls must stay
  // in this order.
  uint32_t flags = 0;
  std::u32string context =
      editor::completion_context(line, pos, a[2].value ? editor::CS_EDITOR : editor::CS_SESSION, &flags);
  uint32_t skip = 0;
  std::vector<std::u32string> found = editor::complete_candidates(context, flags, &skip);
  // Duplicates are dropped by a linear search that keeps the first of each, so the order of the
  // candidates is preserved.
  std::vector<std::u32string> unique;
  for (auto& f : found)
    if (std::find(unique.begin(), unique.end(), f) == unique.end()) unique.push_back(f);
  std::string options = "<token>" + std::to_string(a[2].value) + "</token>\n<skip>" + std::to_string(skip) +
                        "</skip>\n<options>" + b64_lines(unique.data(), unique.size()) + "</options>";
  send_field(ROW_GET_AUTOCOMPLETE, "options", options);
}

}  // namespace tv::ide
