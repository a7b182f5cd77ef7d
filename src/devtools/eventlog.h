// The Event Viewer's engine: which GUI events it logs (the mode: the point
// at which the GUI reports an event; the event numbers; the objects) and
// the rows it keeps, ten texts each. The GUI tells it of every event
// through gui::g_event_report; nothing is logged while the viewer is
// closed. With EVENT_LOG=FILE in the environment the viewer is open from
// the start without a window and writes each row to FILE as well (its
// texts separated by tabs), so a session without a display logs the same
// rows.
#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <string>

namespace tv::devtools {

enum : int { SPY_QUEUE_VIEW = 1, SPY_FIRED = 2, SPY_QUEUED = 4 };
enum : int {
  SPY_OBJ_PARENT = 1,      // the target's parent
  SPY_OBJ_WITHIN = 2,      // the target or an object inside it
  SPY_OBJ_SAME_THREAD = 4, // the target's thread
  SPY_OBJ_ALL = 8,
  SPY_OBJ_BY_TYPE = 16,    // an object of a type in the type set
  SPY_HIGH_EVENTS = 64,    // event numbers of 1000 and above
};

struct EventViewerSettings {
  int mode = SPY_FIRED;
  int flags = SPY_OBJ_ALL;
  bool paused = false;
  bool topmost = false;
  bool aplfont = true;
  int maxentries = 500;
  std::bitset<1000> events;        // event numbers 0 to 999 logged
  std::array<uint8_t, 128> types;  // object types logged (SPY_OBJ_BY_TYPE)
  EventViewerSettings() {
    events.set();
    types.fill(0xFF);
  }
};

enum SpyColumn { COL_OBJECT, COL_TYPE, COL_EVENT, COL_NUMBER, COL_PARAMS, COL_ACTION, COL_THREAD, COL_NQED, COL_ID, COL_TIME, SPY_COLUMNS };
extern const char* const kSpyColumnTitles[SPY_COLUMNS];
struct EventRow {
  std::array<std::u32string, SPY_COLUMNS> text;
};

// The settings as the settings file holds them ("Event Viewer\mode" …;
// the two sets as 256 hexadecimal digits, byte by byte); a value the file
// cannot give keeps its default. Saving writes every one but maxentries.
EventViewerSettings event_viewer_settings_load();
void event_viewer_settings_save(const EventViewerSettings& s);

// Open: events are logged from now on (the list starts empty). Close:
// nothing is logged.
void event_viewer_open();
void event_viewer_close();
bool event_viewer_is_open();
EventViewerSettings& event_viewer_settings();
// The object the object filter is relative to (0: none).
void event_viewer_set_target(uint32_t h);

// Would an event of this object, at this report point, be logged?
bool event_viewer_wants(uint32_t h, int event, int point);
// Add the rows of one event: its parameters' further lines take rows of
// their own; the oldest rows go while there are more than maxentries.
void event_viewer_add(const EventRow& row, const std::u32string& more_params);
const std::deque<EventRow>& event_viewer_rows();
void event_viewer_clear();
// The rows as the copy command and the EVENT_LOG file write them: the ten
// texts separated by TAB, each row ended by end (CR LF for the clipboard).
std::string event_rows_text(const std::deque<EventRow>& rows, const char* end);

// Installs the GUI's hook and help's I-beam (911), and opens the viewer
// when EVENT_LOG is set.
void devtools_install();

}  // namespace tv::devtools
