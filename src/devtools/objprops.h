// Object Properties without a window: which pages a name's sheet shows,
// and the texts of its "Properties" page and its value page.
#pragma once
#include <string>
#include <vector>

namespace tv::devtools {

// The pages of a name's sheet in order: "PROPERTIES" always, "DISPVALUE"
// for a variable, function, operator or system name, "EVENTS" for a GUI
// object with event bindings, "MONITOR" for a function or operator,
// "OLEEVENTS", "OLEFNS" and "OLEVARS" for an OLEServer or ActiveXControl
// (devtools/exports.h), "NETFNS" and "NETVARS" for a NetType (it raises no
// events of its own), "XOLEFN" for a function of one and "XNETFN" for a
// function of a NetType (its signature), "XOLEVAR" and "XNETVAR" for a
// variable of either (its settings as a property). Empty
// when the name does not exist ("One of the selected object(s) does not
// exist.").
std::vector<std::string> object_property_pages(const std::u32string& full_name);

struct ObjectProperties {
  std::u32string name;         // the short name
  std::u32string full_name;
  std::u32string kind;         // "Function", "Variable" …
  std::u32string description;  // the value's summary
  std::u32string size;         // "1.5Kb (1536 bytes)"
  std::u32string modified;     // fix date and time
  std::u32string author;
  bool locked = false;
  // Shown as greyed boxes: a special value or a library's function; a
  // shared variable (or a conversation's); the function's export state
  // (⎕EXPORT: 0 clear, 1 set, more neither).
  bool external = false;
  bool shared = false;
  int exported = 0;
  // A function or operator (fields 1105 and 1106 are greyed for anything
  // else): the lines of a defined one that stop and those traced, as ⎕STOP
  // and ⎕TRACE give them ("1 3"), and whether any line is monitored (box
  // 120, greyed).
  bool function = false;
  std::u32string stops, traces;
  bool monitored = false;
};
// False when the name does not exist.
bool object_properties(const std::u32string& full_name, ObjectProperties* out);
// Fields 1105 and 1106 changed: the function's stop (or trace) lines set
// to the numbers of the text (blanks between them; empty: none), as ⎕STOP
// or ⎕TRACE sets them. False, and nothing changes, when the name is no
// defined function or operator, it is locked, or the text holds anything
// but numbers.
enum LineMark { LINES_STOP, LINES_TRACE };
bool set_function_lines(const std::u32string& full_name, LineMark which, const std::u32string& text);
// The value page's text for what it does not format itself: "--Locked--"
// for a locked function, "--Shared--" for a shared variable (looking at its
// value would take it from its partner); empty otherwise.
std::u32string object_value_mark(const std::u32string& full_name);

using PageRows = std::vector<std::vector<std::u32string>>;
// The "MONITOR" page's rows, one per monitored line of the function: its
// number, count, CPU and elapsed milliseconds (the first four columns of
// ⎕MONITOR's answer); none for a locked function.
PageRows monitor_rows(const std::u32string& full_name);
// The page's buttons: counters back to 0 on the lines monitored, every line
// of the function monitored, or none. Edit windows open on the function
// then show its monitor marks as they now are. A locked function is left
// as it is. False when the name is no defined function.
enum MonitorCommand { MONITOR_RESET, MONITOR_SET_ALL, MONITOR_CLEAR_ALL };
bool monitor_command(const std::u32string& full_name, MonitorCommand command);
// The "EVENTS" page's rows, one per event binding of the GUI object (as
// ⎕WG 'Event' gives them): event, action and, when set, left argument,
// each formatted.
PageRows event_rows(const std::u32string& full_name);
// The function an "EVENTS" row's action names, as a full name, looked up
// where the callback runs (the namespace its binding was made in); empty
// when the event has no binding calling a function that exists.
std::u32string event_callback(const std::u32string& full_name, const std::u32string& event);

}  // namespace tv::devtools
