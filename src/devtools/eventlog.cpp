// The Event Viewer's filter and rows.
#include "devtools/eventlog.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "devtools/help.h"
#include "engine/ns.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "base/config.h"
#include "platform/console.h"
#include "platform/localtime.h"
#include "platform/utf8.h"
#include "sysfn/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv::devtools {

// Indexed by SpyColumn, so the titles must stand in the order of that enum; a column added or
// moved there needs the same change here.
const char* const kSpyColumnTitles[SPY_COLUMNS] = {"ObjectName", "ObjectType", "EventName", "EventNumber", "Parameters",
                                                   "Action",     "ThreadID",   "NQed",      "EventID",     "Timestamp"};

namespace {

// The one viewer's state, shared by the filter, the row list and the log file. Closing it empties
// rows and target but leaves settings and the log path.
struct Viewer {
  bool open = false;
  EventViewerSettings settings;
  uint32_t target = 0;
  std::deque<EventRow> rows;
  std::string log_path;  // EVENT_LOG
  // Set by the first failed write and then stops further tries, so a bad path gives one message
  // and not one for each event.
  bool log_failed = false;
};
// A function-local static is built on first use, so the hook and the installer can reach it
// without depending on the order of static initialisation.
Viewer& viewer() {
  static Viewer v;
  return v;
}

std::u32string ascii_text(const std::string& s) { return std::u32string(s.begin(), s.end()); }
std::u32string decimal(int64_t v) { return ascii_text(std::to_string(v)); }

// A number as APL shows it: a high minus, integers without a point.
std::u32string number_text(double d) {
  char buf[64];
  if (d == static_cast<double>(static_cast<int64_t>(d)) && d > -1e15 && d < 1e15)
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(d));
  else
    std::snprintf(buf, sizeof buf, "%.10g", d);
  std::u32string s;
  // The minus of an exponent is replaced as well as a leading one: 1e-20 prints as "1e-20" and
  // comes out as 1e¯20.
  for (const char* p = buf; *p; ++p) s.push_back(*p == '-' ? U'¯' : static_cast<char32_t>(*p));
  return s;
}

// One argument of an event message.
std::u32string item_text(uint32_t v) {
  // The text is for reading only: "?" stands for anything that is no array value or holds an item
  // that is no number, and a nested argument is not opened.
  if (!is_pocket_ref(v) || !is_array_value(v)) return U"?";
  if (is_simple_char(v)) return pocket_chars(v);
  if (pocket_kind(v) != KIND_SIMPLE) return U"[nested]";
  std::u32string s;
  uint32_t n = pocket_count(v);
  // At most 64 numbers are written, which bounds the work for a long vector; the text does not
  // mark that more followed.
  for (uint32_t i = 0; i < n && i < 64; ++i) {
    double d;
    if (!number_at(v, i, d)) return U"?";
    if (i) s += U" ";
    s += number_text(d);
  }
  return s;
}

std::u32string params_text(const gui::EventReport& r) {
  std::u32string s;
  // A nested message is preferred; its first two items are left out, so the parameters start at
  // index 2. Without one the parameters are the numbers in args.
  if (r.message && is_pocket_ref(r.message) && pocket_kind(r.message) == KIND_NESTED) {
    uint32_t n = pocket_count(r.message);
    for (uint32_t i = 2; i < n; ++i) {
      if (i > 2) s += U" ";
      s += item_text(W(pocket_data(r.message), i));
    }
  } else {
    for (int i = 0; i < r.nargs; ++i) {
      if (i) s += U" ";
      s += number_text(r.args[i]);
    }
  }
  return s;
}

std::u32string object_name(uint32_t h) {
  if (h == gui::ROOT_HANDLE) return U".";
  Ref ns = gui::ns_of_object(h);
  return ns ? ns_path(ns) : U"";
}

// The six local time parts and the milliseconds, separated by spaces. The milliseconds come from
// the full clock value: 5123456789 ns is 5 whole seconds and 5123 ms, of which % 1000 leaves 123.
std::u32string timestamp() {
  int64_t ns = platform::wall_clock_ns();
  int p[6];
  platform::local_time_parts(ns / 1000000000, p);
  std::u32string s;
  for (int i = 0; i < 6; ++i) s += decimal(p[i]) + U" ";
  return s + decimal((ns / 1000000) % 1000);
}

// The action bound to the event: a callback's or expression's text, or
// the number of a plain action (1 ends ⎕DQ, ¯1 refuses).
std::u32string action_text(uint32_t h, int event) {
  // No binding gives an empty text. Otherwise the callback's text is tried first, then the first
  // item of a nested callback, and the action number is the last resort.
  int i = gui::binding_index(h, event);
  if (i < 0) return U"";
  Ref cb = gui::binding_item(h, i, gui::B_CALLBACK);
  if (is_pocket_ref(cb) && is_simple_char(cb)) return pocket_chars(cb);
  if (is_pocket_ref(cb) && pocket_kind(cb) == KIND_NESTED && pocket_count(cb) > 0) {
    Ref first = W(pocket_data(cb), 0);
    if (is_pocket_ref(first) && is_simple_char(first)) return pocket_chars(first);
  }
  int a = gui::binding_action(h, event);
  return a == gui::A_REFUSE ? U"¯1" : number_text(a);
}

// Bounds a cell to 255 characters, so that one huge argument cannot fill the list; the rest is
// dropped.
std::u32string cut(std::u32string s) {
  if (s.size() > 255) s.resize(255);
  return s;
}

// The function installed as gui::g_event_report. The filter is asked first, so an event nobody
// wants costs no text building.
void report(const gui::EventReport& r) {
  if (!event_viewer_wants(r.h, r.event, r.point)) return;
  EventRow row;
  row.text[COL_OBJECT] = cut(object_name(r.h));
  int type = gui::type_of(r.h);
  row.text[COL_TYPE] = type >= 0 && type < gui::TYPE_COUNT ? gui::to_u32(gui::kTypeNames[type]) : U"";
  row.text[COL_EVENT] = cut(gui::event_name(r.event));
  row.text[COL_NUMBER] = decimal(r.event);
  row.text[COL_ACTION] = cut(action_text(r.h, r.event));
  row.text[COL_THREAD] = U"0";
  row.text[COL_NQED] = r.nqed ? U"1" : U"0";
  row.text[COL_ID] = decimal(r.seq);
  row.text[COL_TIME] = timestamp();
  std::u32string params = params_text(r);
  size_t nl = params.find_first_of(U"\r\n");
  row.text[COL_PARAMS] = cut(params.substr(0, nl));
  event_viewer_add(row, nl == std::u32string::npos ? U"" : params.substr(nl + 1));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 folds A-F onto a-f, so both cases are read.
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// 128 bytes from 256 hexadecimal digits; false (nothing changed) for
// anything else.
bool bytes_from_hex(const char* text, uint8_t* out) {
  if (!text || std::string(text).size() != 256) return false;
  uint8_t b[128];
  for (int i = 0; i < 128; ++i) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    b[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  std::copy(b, b + 128, out);
  return true;
}

// The inverse of bytes_from_hex: the high half of each byte comes first, so 0x0F is written "0F".
std::string hex_of(const uint8_t* b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < 128; ++i) {
    s.push_back(d[b[i] >> 4]);
    s.push_back(d[b[i] & 15]);
  }
  return s;
}

void append_log(const std::deque<EventRow>& rows) {
  Viewer& v = viewer();
  if (v.log_path.empty() || v.log_failed) return;
  // Opened for appending at each call, so earlier rows stay in the file. Binary mode keeps the
  // "\n" row ends as they are on every platform.
  std::ofstream out(v.log_path, std::ios::app | std::ios::binary);
  if (out) out << event_rows_text(rows, "\n");
  if (!out) {
    v.log_failed = true;
    std::fprintf(stderr, "Event Viewer: cannot write the EVENT_LOG file %s\n", v.log_path.c_str());
  }
}

}  // namespace

EventViewerSettings event_viewer_settings_load() {
  EventViewerSettings s;
  // A value out of range is replaced by the default and not clamped: a maxentries of 1000001 gives
  // 500.
  auto in_range = [](int v, int lo, int hi, int def) { return v >= lo && v <= hi ? v : def; };
  s.mode = config_int("Event Viewer\\mode", 2);
  // Only a single report point is accepted, although the filter tests the mode as a bit mask.
  if (s.mode != 1 && s.mode != 2 && s.mode != 4) s.mode = 2;
  s.flags = in_range(config_int("Event Viewer\\flags", 8), 0, 127, 8);
  s.paused = config_int("Event Viewer\\paused", 0) != 0;
  s.topmost = config_int("Event Viewer\\topmost", 0) != 0;
  s.aplfont = config_int("Event Viewer\\aplfont", 1) != 0;
  s.maxentries = in_range(config_int("Event Viewer\\maxentries", 500), 0, 1000000, 500);
  uint8_t b[128];
  // Event n is bit n % 8 of byte n / 8, lowest bit first: event 35 is bit 3 of byte 4. Without a
  // valid text the set keeps all events on, as its constructor left it.
  if (bytes_from_hex(getconfig("Event Viewer\\events"), b))
    for (int n = 0; n < 1000; ++n) s.events[n] = (b[n / 8] >> (n % 8)) & 1;
  bytes_from_hex(getconfig("Event Viewer\\types"), s.types.data());
  return s;
}

void event_viewer_settings_save(const EventViewerSettings& s) {
  settings_write("Event Viewer\\mode", std::to_string(s.mode));
  settings_write("Event Viewer\\flags", std::to_string(s.flags));
  settings_write("Event Viewer\\paused", s.paused ? "1" : "0");
  settings_write("Event Viewer\\topmost", s.topmost ? "1" : "0");
  settings_write("Event Viewer\\aplfont", s.aplfont ? "1" : "0");
  uint8_t b[128];
  // Starts with all bits set and clears those of events switched off. The 1000 events fill 125
  // bytes, so the last three are written as FF.
  std::fill(b, b + 128, 0xFF);
  for (int n = 0; n < 1000; ++n)
    if (!s.events[n]) b[n / 8] = static_cast<uint8_t>(b[n / 8] & ~(1 << (n % 8)));
  settings_write("Event Viewer\\events", hex_of(b));
  settings_write("Event Viewer\\types", hex_of(s.types.data()));
}

// Opening an open viewer does nothing, which keeps its rows and any settings changed since. A real
// opening replaces the settings with those of the settings file.
void event_viewer_open() {
  Viewer& v = viewer();
  if (v.open) return;
  v.open = true;
  v.settings = event_viewer_settings_load();
  v.rows.clear();
}

// Settings changed while it was open are not written here; the caller must call
// event_viewer_settings_save, or the next opening loads the old ones over them.
void event_viewer_close() {
  Viewer& v = viewer();
  v.open = false;
  v.rows.clear();
  v.target = 0;
}

bool event_viewer_is_open() { return viewer().open; }
// A live reference: a change made through it affects the very next event, and a smaller maxentries
// takes effect when the next row is added.
EventViewerSettings& event_viewer_settings() { return viewer().settings; }
void event_viewer_set_target(uint32_t h) { viewer().target = h; }

// Tests run from the cheapest to the walk up the object tree: viewer state and report point, then
// the event number, then the object. An event must pass all three.
bool event_viewer_wants(uint32_t h, int event, int point) {
  Viewer& v = viewer();
  const EventViewerSettings& s = v.settings;
  if (!v.open || s.paused || !(s.mode & point)) return false;
  if (event < 0) return false;
  // The set has bits for 0 to 999 only, so higher numbers share one flag; the range test must come
  // before the set is indexed.
  if (event < 1000 ? !s.events[static_cast<size_t>(event)] : !(s.flags & SPY_HIGH_EVENTS)) return false;
  if (s.flags & SPY_OBJ_ALL) return true;
  // The type set decides alone: once this flag is set, the target and its flags are not looked at.
  if (s.flags & SPY_OBJ_BY_TYPE) {
    int t = gui::type_of(h);
    return t >= 0 && t < 128 && s.types[static_cast<size_t>(t)] != 0;
  }
  // A target the GUI no longer has an entry for counts as none, and without a target the remaining
  // flags match nothing.
  uint32_t target = v.target && gui::entry_of(v.target) ? v.target : 0;
  // The target itself passes whatever the other object flags are.
  if (target && h == target) return true;
  if (!target) return false;
  if ((s.flags & SPY_OBJ_PARENT) && h == gui::parent_of(target)) return true;
  if (s.flags & SPY_OBJ_WITHIN) {
    uint32_t p = h;
    // Climbs from the event's object towards the root until it meets the target. The hop limit
    // ends the walk even if the parent links form a circle.
    for (int hops = 0; p && p != gui::ROOT_HANDLE && hops < 100000; ++hops) {
      if (p == target) return true;
      p = gui::parent_of(p);
    }
  }
  // Every object belongs to the interpreter's one thread.
  return (s.flags & SPY_OBJ_SAME_THREAD) != 0;
}

// Does not ask whether the viewer is open or wants the event; report() has done that before it
// calls.
void event_viewer_add(const EventRow& row, const std::u32string& more_params) {
  Viewer& v = viewer();
  std::deque<EventRow> added{row};
  size_t from = 0;
  while (from < more_params.size()) {
    size_t nl = more_params.find_first_of(U"\r\n", from);
    std::u32string line = more_params.substr(from, nl == std::u32string::npos ? std::u32string::npos : nl - from);
    // CR LF counts as one break: in "x\r\ny" the break is found at 1, moves to 2, and the next
    // line starts at 3. A break at the very end adds no empty row.
    if (nl != std::u32string::npos && more_params[nl] == U'\r' && nl + 1 < more_params.size() && more_params[nl + 1] == U'\n')
      ++nl;
    EventRow more;
    more.text[COL_PARAMS] = cut(line);
    added.push_back(more);
    if (nl == std::u32string::npos) break;
    from = nl + 1;
  }
  // Must come before the rows are moved into the list, which leaves them without their texts, and
  // before trimming, so the file gets rows even when maxentries is 0.
  append_log(added);
  for (auto& r : added) v.rows.push_back(std::move(r));
  while (v.rows.size() > static_cast<size_t>(v.settings.maxentries)) v.rows.pop_front();
}

const std::deque<EventRow>& event_viewer_rows() { return viewer().rows; }
void event_viewer_clear() { viewer().rows.clear(); }

// Tabs go between cells, not after the last one, and the end is written after the final row too,
// so that appended blocks join correctly.
std::string event_rows_text(const std::deque<EventRow>& rows, const char* end) {
  std::string out;
  for (const EventRow& r : rows) {
    for (int c = 0; c < SPY_COLUMNS; ++c) {
      if (c) out.push_back('\t');
      for (char32_t ch : r.text[static_cast<size_t>(c)]) utf8_append(out, ch);
    }
    out += end;
  }
  return out;
}

[[gnu::cold]] void devtools_install() {
  help_install();
  gui::g_event_report = report;
  // An unset or empty variable leaves the viewer closed. The path is stored before opening, so the
  // first row logged already reaches the file.
  if (const char* path = std::getenv("EVENT_LOG"); path && *path) {
    viewer().log_path = path;
    viewer().log_failed = false;  // a file that could not be written was another
    event_viewer_open();
  }
}

}  // namespace tv::devtools
