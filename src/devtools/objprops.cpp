// Object Properties' pages and texts.
#include "devtools/objprops.h"

#include <algorithm>

#include "devtools/exports.h"
#include "devtools/wsaccess.h"
#include "editor/describe.h"
#include "editor/edit.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "engine/quiet.h"
#include "fndef/deffn.h"
#include "platform/utf8.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "struct/assign.h"
#include "sysfn/lineattrs.h"
#include "sysfn/names.h"
#include "sysfn/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"

namespace tv::devtools {

namespace {

// The symbol must not be null, since its class is read at once; callers test it first. The value
// is known to be a pocket before its type word is read.
bool is_locked(Ref sym) {
  uint32_t c = name_class(sym);
  if (c != NC_FUNCTION && c != NC_OPERATOR) return false;
  uint32_t v = W(sym, 5);
  return is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_DEFFN && (type_word(v) & FN_LOCKED);
}

// Unlike is_locked this takes a null symbol, so callers can pass a lookup's result straight in and
// test is_locked after it.
bool is_deffn_sym(Ref sym) {
  uint32_t c = sym ? name_class(sym) : 0;
  if (c != NC_FUNCTION && c != NC_OPERATOR) return false;
  uint32_t v = W(sym, 5);
  return is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_DEFFN;
}

// A variable whose value its owner gives when asked (a special value: a
// property, a shared variable …), or a function or operator of a library
// (⎕NA).
bool props_is_external(Ref sym) {
  uint32_t c = name_class(sym);
  uint32_t v = W(sym, 5);
  if (c == NC_VARIABLE) return is_special(v);
  return (c == NC_FUNCTION || c == NC_OPERATOR) && is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_EXTFN;
}

// A variable shared with another process or held by a conversation.
bool props_is_shared(Ref sym) {
  uint32_t v = W(sym, 5);
  if (name_class(sym) != NC_VARIABLE || !is_special(v)) return false;
  // The subtype is the twelve bits above the type word's lowest four.
  uint32_t subtype = (type_word(v) >> 4) & 0xFFF;
  return subtype == SPECIAL_SHARED_VAR || subtype == SPECIAL_DDE_CONVERSATION;
}

// A function's export state as ⎕EXPORT keeps it (a defined function's or a
// named dfn's; two bits: 0 or 1 as it sets them, anything else shown as
// neither); 0 for any other name.
int props_export_state(Ref sym) {
  const uint32_t cls = name_class(sym);
  if (cls != NC_FUNCTION && cls != NC_OPERATOR) return 0;
  const Ref def = fn_export_definition(W(sym, 5));
  return def ? static_cast<int>(fn_export_state(def)) : 0;
}

// An APL text quoted.
std::u32string props_quoted(const std::u32string& s) {
  // Quotes inside are doubled, so a text like it's stays one APL literal and cannot end early in
  // the line that is run.
  std::u32string q = U"'";
  for (char32_t c : s) {
    q += c;
    if (c == U'\'') q += c;
  }
  return q + U"'";
}

// A system function applied in the name's own namespace: "#.ns.⎕MONITOR 'f'".
std::u32string props_call_in(const std::u32string& full, const std::u32string& quad) {
  // The split is at the last dot: "#.a.f" gives the space "#.a" and the name "f". A name with no
  // dot is taken to be in the root.
  size_t dot = full.rfind(U'.');
  std::u32string space = dot == std::u32string::npos ? U"#" : full.substr(0, dot);
  return space + U"." + quad + U" " + props_quoted(short_name(full));
}

// Runs a line in a nested run, its errors shown to nobody; the character
// vector it gave (empty for any other answer or an error).
std::u32string props_run_text(const std::u32string& line) {
  // The result is held in a root slot, and only a simple character array is read from it. Callers
  // get the same empty text for an error as for an empty answer.
  LocalRoots h(1);
  int en;
  {
    QuietErrors q;
    en = apl_run_text(line, h.slot(0), true);
  }
  Ref v = h.get(0);
  return en == 0 && v && is_simple_char(v) ? pocket_chars(v) : U"";
}

// Rows of a text: lines of fields split at `sep`.
PageRows props_rows(const std::u32string& text, char32_t sep) {
  // With a blank as separator, runs of blanks count as one. With any other, an empty field between
  // two separators is kept, so that fields keep their places: "a", tab, tab, "b" gives three
  // fields. A separator at the very end of a line adds no field.
  PageRows rows;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find(U'\n', at);
    if (nl == std::u32string::npos) nl = text.size();
    std::vector<std::u32string> row;
    size_t f = at;
    while (f < nl) {
      size_t e = text.find(sep, f);
      if (e == std::u32string::npos || e > nl) e = nl;
      if (sep != U' ' || e > f) row.push_back(text.substr(f, e - f));
      f = e + 1;
    }
    rows.push_back(std::move(row));
    at = nl + 1;
  }
  return rows;
}

}  // namespace

// The APL line turns each row of the answer into its first four numbers and a newline, which
// props_rows then splits at blanks. An unknown, locked or not defined function gives no rows
// before anything is run.
PageRows monitor_rows(const std::u32string& full_name) {
  Ref sym = symbol_of_path(full_name);
  if (!is_deffn_sym(sym) || is_locked(sym)) return {};
  return props_rows(props_run_text(U"{∊{(⍕4↑⍵),⎕UCS 10}¨↓⍵}" + props_call_in(full_name, U"⎕MONITOR")), U' ');
}

// The change is made by running ⎕MONITOR with a left argument of line numbers, or ⍬ to clear. For
// all lines the count comes from ⎕NR less one, as that includes the header: a header and three
// lines give ⍳3. The edit windows are brought into step afterwards, from the function's own line
// words.
bool monitor_command(const std::u32string& full_name, MonitorCommand command) {
  Ref target = symbol_of_path(full_name);
  if (!is_deffn_sym(target)) return false;
  if (is_locked(target)) return true;
  std::u32string call = props_call_in(full_name, U"⎕MONITOR");
  std::u32string left = command == MONITOR_CLEAR_ALL ? U"⍬"
                        : command == MONITOR_SET_ALL ? U"(⍳¯1+≢" + props_call_in(full_name, U"⎕NR") + U")"
                                                     : U"((" + call + U")[;1])";
  props_run_text(U"{}" + left + U" " + call);
  // Open edit windows show the function's monitor marks (bit 2 of a line
  // word) as they now are.
  for (int n : editor::edit_windows()) {
    editor::EditRecord* r = editor::edit_record(n);
    if (!r || r->kind != 2) continue;
    // An edit record may hold a relative name, so it is made full before the comparison: "f" with
    // the space "#.a" becomes "#.a.f", and an empty space means the root.
    std::u32string name = r->name;
    if (!name.empty() && name[0] != U'#' && name[0] != U'⎕') name = join_path(r->space.empty() ? U"#" : r->space, name);
    if (name != full_name) continue;
    // Looked up again and not taken from target, as a reference from before the run may no longer
    // hold.
    Ref sym = symbol_of_path(full_name);
    if (!is_deffn_sym(sym)) break;
    Ref fn = W(sym, 5);
    // The text being edited may have more or fewer lines than the function as fixed; the smaller
    // count keeps both indexes in range. Only the monitor bit is replaced, the line's other flags
    // stay.
    uint32_t lines = std::min<uint32_t>(deffn_line_count(fn), static_cast<uint32_t>(r->buf.line_count()));
    for (uint32_t i = 0; i < lines; ++i) r->buf.flags(i) = (r->buf.flags(i) & ~4u) | (deffn_line_word(fn, i) & 4u);
  }
  return true;
}

// ⎕WG gives a lone binding as one simple list, not as a list of bindings. The line tells them
// apart by the depth of the first item and encloses a lone one, so both come out one binding a
// line.
PageRows event_rows(const std::u32string& full_name) {
  Ref sym = symbol_of_path(full_name);
  if (!sym || name_class(sym) != NC_NSREF) return {};
  // Fields a tab apart, a binding a line.
  std::u32string line = U"{∊{(∊{(⍕⍵),⎕UCS 9}¨⍵),⎕UCS 10}¨{1≥|≡⊃⍵:⊂⍵ ⋄ ⍵}⍵}" + props_quoted(full_name) + U" ⎕WG 'Event'";
  PageRows rows = props_rows(props_run_text(line), U'\t');
  // Each field is followed by a tab, so an empty last argument arrives as an empty field; it is
  // dropped to count as not set.
  for (auto& r : rows)
    if (!r.empty() && r.back().empty()) r.pop_back();
  return rows;
}

// The event's text is turned into a number, the number into a binding, and the binding's callback
// name into a full name. Each step that finds nothing ends in an empty text.
std::u32string event_callback(const std::u32string& full_name, const std::u32string& event) {
  Ref sym = symbol_of_path(full_name);
  if (!sym || name_class(sym) != NC_NSREF) return U"";
  Ref ns = ns_of_ref(W(sym, 5));
  uint32_t h = ns ? gui::object_of_ns(ns) : 0;
  if (!h) return U"";
  bool by_name = false;
  int number = gui::parse_event_spec(gui::type_of(h), event, true, &by_name);
  int index = number < 0 ? -1 : gui::binding_index(h, number);
  int action = index < 0 ? 0 : gui::binding_action(h, number);
  // Other actions run no function, so there is no callback to name.
  if (action != gui::A_CALL && action != gui::A_THREAD) return U"";
  Ref cb = gui::binding_item(h, index, gui::B_CALLBACK);
  Ref space = ns_of_ref(gui::binding_item(h, index, gui::B_SPACE));
  std::u32string name = cb && is_simple_char(cb) ? pocket_chars(cb) : U"";
  if (name.empty() || !space) return U"";
  // A name starting with # or with ⎕SE in either case is used as it is; or-ing 0x20 folds the
  // letters to lower case. Any other is joined to the binding's space: "cb" bound in "#.a" gives
  // "#.a.cb".
  bool absolute = name[0] == U'#' || (name.size() >= 3 && (name[0] == U'⎕') && (name[1] | 0x20) == U's' &&
                                      (name[2] | 0x20) == U'e');
  std::u32string full = absolute ? name : join_path(ns_path(space), name);
  Ref f = symbol_of_path(full);
  uint32_t c = f ? name_class(f) : 0;
  return c == NC_FUNCTION || c == NC_OPERATOR ? full : U"";
}

std::vector<std::string> object_property_pages(const std::u32string& full_name) {
  Ref sym = symbol_of_path(full_name);
  uint32_t c = sym ? name_class(sym) : 0;
  if (!c) return {};
  std::vector<std::string> pages{"PROPERTIES"};
  if ((c >= 1 && c <= 4) || c == NC_SYSVAR) pages.push_back("DISPVALUE");
  if (c == NC_NSREF) {
    Ref ns = ns_of_ref(W(sym, 5));
    uint32_t h = ns ? gui::object_of_ns(ns) : 0;
    if (h && gui::has_bindings(h)) pages.push_back("EVENTS");
  }
  if (c == NC_FUNCTION || c == NC_OPERATOR) pages.push_back("MONITOR");
  // A function (its signature) or variable (a property) of an exported
  // object: its own export settings.
  if (c == NC_FUNCTION || c == NC_VARIABLE) {
    // The type of the object holding the name decides here, not the name's own. Operators get no
    // export page.
    Ref ns = space_of_path(parent_path(full_name));
    int t = ns ? gui::type_of(gui::object_of_ns(ns)) : 0;
    bool fn = c == NC_FUNCTION;
    if (t == gui::T_OLESERVER || t == gui::T_ACTIVEXCONTROL) pages.push_back(fn ? "XOLEFN" : "XOLEVAR");
    if (t == gui::T_NETTYPE) pages.push_back(fn ? "XNETFN" : "XNETVAR");
  }
  if (c == NC_NSREF && ole_export_records(full_name))
    for (const char* p : {"OLEEVENTS", "OLEFNS", "OLEVARS"}) pages.push_back(p);
  if (c == NC_NSREF && net_export_records(full_name))
    for (const char* p : {"NETFNS", "NETVARS"}) pages.push_back(p);
  return pages;
}

bool object_properties(const std::u32string& full_name, ObjectProperties* out) {
  Ref sym = symbol_of_path(full_name);
  if (!sym || !name_class(sym)) return false;
  out->name = short_name(full_name);
  out->full_name = full_name;
  out->kind = editor::name_kind_text(sym);
  // Looked up again after each text is made, so that no reference from before those calls is used
  // after them.
  sym = symbol_of_path(full_name);
  out->description = editor::value_description(sym, 1024);
  sym = symbol_of_path(full_name);
  out->size = size_text(static_cast<int64_t>(value_size(W(sym, 5))), true);
  out->modified = fix_date_text(symbol_fix_time(sym), 0x1 | 0x4 | 0x8);
  out->author = symbol_author(sym);
  out->locked = is_locked(sym);
  out->external = props_is_external(sym);
  out->shared = props_is_shared(sym);
  out->exported = props_export_state(sym);
  uint32_t c = name_class(sym);
  out->function = c == NC_FUNCTION || c == NC_OPERATOR;
  // Emptied first because the caller may pass a structure already filled for another name, and
  // only defined functions fill these below.
  out->stops.clear();
  out->traces.clear();
  out->monitored = false;
  if (is_deffn_sym(sym)) {
    // The marks of its lines: 1 stop, 2 trace, 4 monitor.
    Ref fn = W(sym, 5);
    for (uint32_t i = 0, n = deffn_line_count(fn); i < n; ++i) {
      uint32_t w = deffn_line_word(fn, i);
      std::u32string at = utf8_decode(std::to_string(i).c_str());
      if (w & 1) out->stops += (out->stops.empty() ? U"" : U" ") + at;
      if (w & 2) out->traces += (out->traces.empty() ? U"" : U" ") + at;
      out->monitored = out->monitored || (w & 4);
    }
  }
  return true;
}

bool set_function_lines(const std::u32string& full_name, LineMark which, const std::u32string& text) {
  Ref sym = symbol_of_path(full_name);
  if (!is_deffn_sym(sym) || is_locked(sym)) return false;
  // Only digits and blanks reach the line run: the numbers, or ⍬.
  std::u32string nums;
  // Runs of blanks and tabs shrink to one blank and leading ones vanish, so " 1", tab, "3 "
  // becomes "1 3". Any other character ends the call before a line is run.
  for (char32_t ch : text) {
    if (ch == U' ' || ch == U'\t') {
      if (!nums.empty() && nums.back() != U' ') nums += U' ';
    } else if (ch >= U'0' && ch <= U'9') {
      nums += ch;
    } else {
      return false;
    }
  }
  while (!nums.empty() && nums.back() == U' ') nums.pop_back();
  if (nums.size() > 4096) return false;
  // The comma makes a single number a vector too: "5" is passed as (,5).
  std::u32string left = nums.empty() ? U"⍬" : U"(," + nums + U")";
  props_run_text(U"{}" + left + U" " + props_call_in(full_name, which == LINES_STOP ? U"⎕STOP" : U"⎕TRACE"));
  return true;
}

std::u32string object_value_mark(const std::u32string& full_name) {
  Ref sym = symbol_of_path(full_name);
  if (!sym) return U"";
  // Both helpers read the symbol, hence the null test above. One accepts only functions and
  // operators, the other only variables, so the two marks never compete.
  return is_locked(sym) ? U"--Locked--" : props_is_shared(sym) ? U"--Shared--" : U"";
}

}  // namespace tv::devtools
