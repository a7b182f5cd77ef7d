// The SI as text for the debugging tools.
#include "devtools/stacktext.h"

#include <string>

#include "engine/dfn.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "fndef/deffn.h"
#include "fndef/fntext.h"
#include "sysfn/lineattrs.h"
#include "sysfn/messages.h"
#include "threads/aplthreads.h"
#include "threads/tstate.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv::devtools {

namespace {

// The thread whose SI the walks read (-1: the running one).
int32_t g_thread = -1;
// Sets g_thread for the lifetime of one object. `saved` takes the old value before the
// constructor's body overwrites it, and the destructor puts it back, so nested uses and early
// returns leave the earlier choice in force.
struct OfThread {
  int32_t saved = g_thread;
  explicit OfThread(int32_t tid) { g_thread = tid; }
  ~OfThread() { g_thread = saved; }
};
// The walks built on frame_at and level_depths start here, so a depth is valid only under the
// g_thread it was counted with.
Ref stack_top() { return g_thread < 0 ? si_top() : thread_si_top(g_thread); }

std::u32string num(uint64_t v) {
  std::string s = std::to_string(v);
  return std::u32string(s.begin(), s.end());
}

// A frame counts when its code says running or suspended and its function slot holds a defined
// function. The slot is checked to be a pocket reference before its type word is read.
bool is_fn_level(Ref f) {
  if (frame_class(f) != SI_FUNCTION) return false;
  uint32_t code = frame_code(f);
  Ref fn = W(f, FF_FUNCTION);
  return (code == FN_RUNNING || code == FN_SUSPENDED) && is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN;
}
bool is_level(Ref f) { return is_fn_level(f) || (is_dfn_frame(f) && dfn_is_level(f)); }

// The frame `depth` frames below the top (frames move when anything
// allocates; their order does not).
Ref frame_at(uint32_t depth) {
  // Depth 0 is the top frame. A depth past the end of the chain gives the link that ended it,
  // which is no pocket reference.
  Ref f = stack_top();
  for (uint32_t i = 0; i < depth && is_pocket_ref(f); ++i) f = frame_link(f);
  return f;
}

// The levels' distances from the top, newest first.
std::vector<uint32_t> level_depths(size_t limit) {
  // Depths count frames of every class, not just levels: with a level, some other frame and a
  // level from the top, the result is 0 and 2. That is what lets frame_at find them again.
  std::vector<uint32_t> out;
  uint32_t depth = 0;
  for (Ref f = stack_top(); is_pocket_ref(f) && frame_class(f) != SI_BOTTOM && out.size() < limit;
       f = frame_link(f), ++depth)
    if (is_level(f)) out.push_back(depth);
  return out;
}

// The namespace a level runs in: a defined function's frame records it;
// a dfn's is taken as the current one.
std::u32string level_path(uint32_t depth) {
  Ref space = ns_current();
  Ref f = frame_at(depth);
  // A frame whose space slot resolves to no namespace keeps the current one.
  if (frame_class(f) == SI_FUNCTION && ns_of_ref(W(f, FF_SPACE))) space = ns_of_ref(W(f, FF_SPACE));
  return space ? ns_path(space) : U"#";
}

// Leading blanks go first, so the 255 characters kept are counted from the first visible one. A
// line of blanks gives an empty text.
std::u32string trimmed_line(std::u32string t) {
  size_t a = t.find_first_not_of(U' ');
  t = a == std::u32string::npos ? U"" : t.substr(a);
  if (t.size() > 255) t.resize(255);
  return t;
}

// One level's text (may allocate: the frame is found again by its depth).
std::u32string level_text(uint32_t depth, bool with_path, bool star_before) {
  std::u32string out = with_path ? level_path(depth) + U"." : U"";
  // Fetched after level_path, since building the path may move the frames.
  Ref f = frame_at(depth);
  if (is_dfn_frame(f)) {
    out += dfn_display_name(f);
    uint32_t line = dfn_current_line(f, stack_top());
    // This form leaves out the line number and the suspension mark.
    if (line == 0 && dfn_line_count(f) <= 1) return out + U"{ Single-Line Dfn }";
    bool suspended = (W(f, DFR_FLAGS) & DFF_SUSPENDED) != 0;
    out += U"[" + num(line) + U"]" + (suspended ? U"*" : U" ");
    Ref body = W(f, DFR_BODY);
    if (is_token_block(body)) {
      uint32_t open = dfn_body_line(body, W(f, DFR_OPEN));
      if (open + line < block_line_count(body))
        out += trimmed_line(block_line_text(body, W(f, DFR_SYMBOLS), open + line));
    }
    return out;
  }
  Ref fn = W(f, FF_FUNCTION);
  // The line and the suspended state are plain values read before deffn_name, so they hold even if
  // the frame moves.
  uint32_t line = W(f, FF_LINE);
  bool suspended = frame_code(f) == FN_SUSPENDED;
  std::u32string name = deffn_name(fn);
  if (star_before) out = (suspended ? U"*" : U" ") + out + name + U"[" + num(line) + U"] ";
  else out += name + U"[" + num(line) + U"]" + (suspended ? U"*" : U" ");
  // The function is fetched anew through the depth, since making the name may have moved it.
  fn = W(frame_at(depth), FF_FUNCTION);
  if (type_word(fn) & FN_LOCKED) return out + U"[Locked]";
  if (line < deffn_line_count(fn)) out += trimmed_line(deffn_line_text(fn, line));
  return out;
}

}  // namespace

std::vector<std::u32string> si_frame_texts(bool with_path, size_t limit) {
  std::vector<std::u32string> out;
  for (uint32_t depth : level_depths(limit)) out.push_back(level_text(depth, with_path, false));
  return out;
}

std::u32string thread_location_text() {
  std::vector<uint32_t> d = level_depths(1);
  if (d.empty()) return U"(no stack)";
  // The mark goes in front for a defined function; a dfn keeps it after the bracket.
  return level_text(d[0], false, !is_dfn_frame(frame_at(d[0])));
}

std::vector<std::u32string> si_frame_texts(int32_t tid, bool with_path, size_t limit) {
  OfThread of(tid);
  // Without an SI for this thread there is nothing to walk.
  if (!stack_top()) return {};
  return si_frame_texts(with_path, limit);
}

std::u32string thread_location_text(int32_t tid) {
  // A pending thread is reported by its state before its stack is looked at, so it doesn't read as
  // "(no stack)".
  for (const ThreadRow& r : thread_rows())
    if (r.tid == tid && r.state == TS_PENDING) return U"--Not Yet Started--";
  OfThread of(tid);
  if (!stack_top()) return U"(no stack)";
  return thread_location_text();
}

ErrorInfo error_info(int error_number) {
  ErrorInfo info;
  std::u16string e16 = apl_event_text(error_number);
  std::u32string text(e16.begin(), e16.end());
  bool known = !text.empty();
  // An unknown number 999 becomes "Error 999", which also changes the sentence below from "a" with
  // quotes to "an" without.
  if (!known) text = U"Error " + num(static_cast<uint64_t>(error_number));
  // The newest defined function on the SI.
  uint32_t depth = 0;
  Ref f = si_top();
  // Dfns are passed over here, though they do appear in the stack text. The depth is counted along
  // so that the function can be found again for its source.
  for (; is_pocket_ref(f) && frame_class(f) != SI_BOTTOM && !is_fn_level(f); f = frame_link(f)) ++depth;
  bool have = is_pocket_ref(f) && frame_class(f) != SI_BOTTOM;
  if (have) {
    std::u32string name = deffn_name(W(f, FF_FUNCTION));
    if (name.size() > 255) name.resize(255);
    std::u32string line = num(W(f, FF_LINE));
    info.error = known ? U"Function \"" + name + U"\" caused a \"" + text + U"\" on line " + line
                       : U"Function \"" + name + U"\" caused an " + text + U" on line " + line;
  } else {
    info.error = text;
  }
  std::vector<uint32_t> levels = level_depths(100000);
  for (uint32_t d : levels) {
    Ref g = frame_at(d);
    std::u32string name = is_dfn_frame(g) ? dfn_display_name(g) : deffn_name(W(g, FF_FUNCTION));
    // Found again because making the name may have moved the frame.
    g = frame_at(d);
    uint32_t line = is_dfn_frame(g) ? dfn_current_line(g) : W(g, FF_LINE);
    info.stack += name + U"[" + num(line) + U"]\r\n";
  }
  if (levels.empty())
    info.stack = U"Stack not available.\r\n On line zero of a function?\r\n Error has been []Signalled?";
  if (!have) {
    info.source = U"Source not available (On line zero of a function?)\r\n";
    return info;
  }
  std::u32string listing = fn_listing(deffn_lines(W(frame_at(depth), FF_FUNCTION)));
  for (char32_t c : listing) {
    info.source.push_back(c);
    // The listing breaks lines with CR alone, so an LF is added after each.
    if (c == U'\r') info.source.push_back(U'\n');
  }
  if (info.source.empty()) info.source = U"Source not available\r\n";
  return info;
}

// With warn 10, a depth of 8 opens at once, 11 to 256 asks, and 257 shows the refusal. An empty
// `box` counts as No.
bool trace_stack_confirm(int depth, int warn, const TraceBox& box) {
  if (depth <= 0) return false;
  if (depth <= warn) return true;
  std::u32string n;
  for (char c : std::to_string(depth)) n += static_cast<char32_t>(c);
  std::u32string head = U"The current trace stack is " + n + U" levels deep.\r\n";
  if (depth <= 256) return box && box(head + U"Do you want to open all the trace windows?", true);
  if (box) box(head + U"This many windows cannot be opened as a trace stack.", false);
  return false;
}

}  // namespace tv::devtools
