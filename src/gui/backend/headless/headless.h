// The headless backend: every native object is a record in memory with the
// state a window system would hold (rectangle, visibility, enabling, text,
// items). The screen is 1280 × 1024 pixels at 96 dots per inch unless
// GUI_SCREEN (WxH) and GUI_DPI say otherwise; text is measured as cells of
// 7 × 16 pixels. Tests read the records back and feed input through the
// sink as a window system would.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gui/backend/backend.h"

namespace tv::gui {

struct HeadlessWidget {
  int kind = 0;
  uint32_t parent = 0;
  uint32_t object = 0;
  int x = 0, y = 0, w = 0, h = 0;
  bool visible = true, enabled = true;
  std::u32string text;
  std::vector<std::u32string> items;
  std::u32string typed;  // keys delivered to it
  std::map<int, int> flags;  // what set_flag last gave for each code
  std::string rich;          // a RichEdit's rich text and its wrap width (an Animation's clip)
  int wrap = 0;
  int frame = -1;            // the frame an Animation shows
  DateLook date;             // a Calendar's or DateTimePicker's look
  ViewLook view;             // a ListView's or TreeView's look
  std::vector<Picture> parts;  // the pictures of its parts (set_part_pictures)
  Balloon balloon;           // a SysTrayItem's last balloon tip
  // A SysTrayItem's tip, its Menu's native number, its picture (w 0:
  // none) and the times its left button opened the menu.
  std::u32string tip;
  uint32_t menu = 0;
  Picture icon;
  int menus_opened = 0;
};

// The record of a live native number of the headless backend, or nullptr.
const HeadlessWidget* headless_widget(uint32_t native);
// The native number of a store handle's object, or 0.
uint32_t headless_native_of_object(uint32_t object);

// The driver: input as a window system would give it, on the interpreter
// thread. Each reports its event to the sink; what the window itself does
// (a key typed into the text, a new size, a closed window) happens at once
// when the sink lets it, else when the event layer replays it.
void headless_input(const NativeEvent& e);
void headless_click(uint32_t native);                  // Select
void headless_close(uint32_t native);                  // Close
void headless_key(uint32_t native, char32_t c);        // KeyPress
void headless_resize(uint32_t native, int w, int h);   // Configure
void headless_index(uint32_t native, int a, int b);    // IndexChanged
// Another program takes the clipboard with these formats (type, bytes).
void headless_clip_foreign(const std::vector<std::pair<std::string, std::string>>& formats);
// The report windows shown (title, heading, text, three items each),
// handed over and forgotten.
std::vector<std::u32string> headless_take_reports();
// From any thread: the event is reported in a later round of the loop.
bool headless_post_from_thread(uint32_t native, int event);

}  // namespace tv::gui
