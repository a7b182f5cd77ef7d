// The one interface between the GUI objects and a windowing system.
//
// The object store (src/gui) decides what exists and what each property
// holds; a backend only shows it. Every native object a backend makes is
// entered in the handle table of ws/handles.h and named by that number: the
// store keeps numbers, never pointers, and a number made stale by a closed
// window names nothing. Geometry crosses the interface in pixels of the
// parent's client area; conversions between coordinate systems are the
// store's.
//
// Two backends implement it: headless (widgets in memory, painted into
// images that tests read, input given through the same entry a real
// windowing system uses) and a toolkit backend loaded as a module. One
// instance is chosen on first use: GUI=headless, or the toolkit when it
// loads, else headless.
//
// Events flow the other way: the backend gives each native event to the
// Sink that the event layer installs; without one they are dropped. Sink
// handlers only record or queue: APL code never runs inside them.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tv::gui {

// The clipboard's text format (UTF-8).
inline constexpr const char kClipText[] = "text/plain;charset=utf-8";

struct LocatorSpec;  // locator_track.h

// What a native object is made from.
struct CreateSpec {
  int kind = 0;             // the object's type number
  uint32_t parent = 0;      // the parent's native number (0: the screen)
  int x = 0, y = 0, w = 0, h = 0;  // pixels in the parent's client area
  uint32_t style[3] = {0, 0, 0};   // the style words: the style table's positions
  std::u32string text;      // caption or text
  uint32_t object = 0;      // the object's handle in the store (given back with events)
  bool visible = true;
  bool enabled = true;
  int position = 0;         // a menu's or menu item's place among its parent's (1 first; 0 last)
  // A NetControl: the widget made by the toolkit's .NET binding in this
  // process (a GtkWidget* of the same toolkit), shown as the object.
  void* foreign = nullptr;
};

// A native event: the object's handle in the store, an event number and
// its integer arguments. A backend that can hold back its own handling of
// the event (a key's delivery, a window's move) gives it a token; the sink
// then says whether the handling waits, and the backend performs or drops
// it when replay() is called with that token.
struct NativeEvent {
  uint32_t object = 0;
  int event = 0;
  std::vector<int32_t> args;
  std::u32string text;
  uint32_t token = 0;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // True when the backend must hold its own handling back until replay()
  // (the event went to APL); false when it goes on as usual. Runs on the
  // interpreter thread, inside a wait of the event loop, and runs no APL.
  virtual bool on_native(const NativeEvent& e) = 0;
  // The window changed what an object shows by itself (text typed or
  // pasted, an item chosen, a window moved or sized by the user): the store
  // takes the new state without giving it back to the window. e.event is a
  // StateChange; runs no APL.
  virtual void on_state(const NativeEvent& /*e*/) {}
  // A file chooser's answer for a FileBox: the chosen paths as the file
  // system gives them (bytes; none: cancelled) and the filter chosen
  // (from 0). The sink checks them and raises FileBoxOK or FileBoxCancel.
  virtual void on_files(uint32_t /*object*/, const std::vector<std::string>& /*paths*/, int /*filter_index*/) {}
  // A window draws: the graphical children of `object` are painted onto
  // the cairo context (its client area, w × h pixels). Runs no APL.
  virtual void on_paint(uint32_t /*object*/, void* /*cairo_context*/, int /*w*/, int /*h*/) {}
  // Text about to go into an edit field by other means than its key (pasted,
  // dropped, put by an input method): may it go in at that position (in
  // characters)? A typed field's rules decide; runs no APL.
  virtual bool insert_allowed(uint32_t /*object*/, const std::u32string& /*text*/, size_t /*position*/) { return true; }
  // The pointer came to rest over an object's window at (x, y), pixels of
  // the screen: its tip may show (Backend::show_tip). Runs no APL.
  virtual void on_rest(uint32_t /*object*/, int /*x*/, int /*y*/) {}
};

// What on_state reports: the text (in e.text); the chosen items (e.args:
// their positions from 0); the rectangle (e.args: x y w h in pixels of the
// parent's client area); a check box's State (e.args[0]; a TreeView's or
// ListView's item's box: the item from 0, then 1 ticked); the value the user
// chose (e.args: a Scroll's Thumb; a Calendar's SelDate, two day numbers; a
// DateTimePicker's DateTime, day number, hours, minutes, seconds; a
// ColorButton's CurrentColor, red, green, blue).
enum StateChange : int { STATE_TEXT = 1, STATE_SELECTION = 2, STATE_RECT = 3, STATE_CHECK = 4, STATE_VALUE = 5 };

// Fixed colours the system offers (index 0 to 30), as 0xRRGGBB.
constexpr int SYSTEM_COLOUR_COUNT = 31;

// A TrackBar's or ProgressBar's look beyond its range and position.
struct RangeLook {
  bool vertical = false;       // a TrackBar given VScroll ¯1, a ProgressBar of Style Vert
  int line = 1, page = 5;      // a TrackBar's steps (Step)
  bool ticks = false;          // HasTicks
  int tick_spacing = 1;        // TickSpacing (0: no ticks)
  int tick_side = 0;           // TickAlign: 0 below (right), 1 above (left), 2 both
  bool show_thumb = true;      // ShowThumb
  int sel_start = -1, sel_end = -1;  // SelRange (¯1 ¯1: none)
  bool marquee = false;        // a ProgressBar's ProgressStyle Marquee: moving without a position
  int interval = 100;          // its moves' period in milliseconds (Interval)
};

// What a Calendar or a DateTimePicker's drop-down calendar shows beyond the
// chosen day: the days that can be chosen (MinDate, MaxDate; IDN_NOT_SET
// for no limit; a day chosen outside them is brought to the nearest
// limit), the days shown in bold (day numbers, ascending), and for a
// picker the text of its value and the time of day it keeps when a day is
// chosen (seconds since midnight).
struct DateLook {
  int32_t min = INT32_MIN, max = INT32_MIN;
  std::vector<int32_t> bold;
  std::u32string text;
  int32_t seconds = 0;
  bool week_numbers = false;  // WeekNumbers: the weeks' numbers shown beside them
  // The month grid (controls/monthgrid.h): the first day of the week (0
  // Monday .. 6 Sunday), today's day number, the today line and its
  // circle, a range of days chosen (Style Multi, at most max_sel days), the
  // months the arrows move by (0: as many as are shown), the six colours
  // (background, month, text, title, title text, days of other months:
  // 0xRRGGBB) and the names of months and weekdays (Monday first).
  int first_day = 6;
  int32_t today = INT32_MIN;
  bool has_today = true, circle_today = true;
  bool multi = false;
  int max_sel = 7;
  int32_t sel_first = INT32_MIN, sel_last = INT32_MIN;  // SelDate
  int month_delta = 0;
  int months = 1;  // how many months the object's Size holds
  uint32_t colours[6] = {0xFFFFFF, 0xFFFFFF, 0x000000, 0x3C6EB4, 0xFFFFFF, 0x808080};
  std::u32string month_names[12], day_names[7];
  // A picker's text: where each part of its value lies (start, length and
  // the picture's letter: d M y h H m s t, three numbers a part).
  std::vector<int32_t> parts;
};

// A picture for a window's look (a cursor, an icon, a button's face): w × h
// pixels 0xAARRGGBB (alpha 0: clear), top row first; a cursor's hot spot.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> argb;
  int hot_x = 0, hot_y = 0;
};

// What a ListView or TreeView shows beyond its items' texts (set_items).
// A ListView's View (0 Icon, 1 SmallIcon, 2 List, 3 Report, 4 Tile): in
// Report the items are the first column and `cells` (ReportInfo, a row an
// item) the next ones under the column titles (ColTitles; none: no
// header), each title with its sort arrow (HeaderImageIndex: 1 ascending,
// 2 descending, 0 none). `group_titles` are the item groups' headers and
// `group_of` each item's group (-1: none): the items of a group follow its
// header, in item order, those of no group last. A TreeView's items are
// nested by `depth` (each at most one deeper than the one before). With
// `checks` each item has a check box, ticked where `checked` is 1.
// A TreeView's items with children show theirs unless `retracted` is 1.
// With `edit_labels` the user may ask to edit an item's label (reported
// as BeginEditLabel, 300); `edit` is the item whose label editing starts
// as the look is shown (-1: none). With `drag_items` the user may drag an
// item (reported as SetItemPosition, 322, when dropped).
struct ViewLook {
  int view = 3;
  std::vector<std::u32string> titles;
  std::vector<int> sort;
  std::vector<std::vector<std::u32string>> cells;
  std::vector<std::u32string> group_titles;
  std::vector<int> group_of;
  std::vector<int> depth;
  bool checks = false;
  std::vector<char> checked;
  std::vector<char> retracted;
  bool edit_labels = false, drag_items = false;
  int edit = -1;
  // The pictures of the view's ImageList and each item's picture and its
  // picture while selected (indices into `images`, -1 for none).
  std::vector<Picture> images;
  std::vector<int> image_of, selected_image_of;
};

// A SysTrayItem's balloon tip: its text and title, a standard icon (0
// none, 1 information, 2 warning, 3 error) or an Icon object's native
// object, and the other flag bits.
struct Balloon {
  std::u32string text, title;
  int icon = 0;
  uint32_t icon_native = 0;
  Picture picture;  // the Icon object's (w 0: none)
  int flags = 0;
};

// A dialog object shown by ⎕DQ (MsgBox, FileBox, BrowseBox). The backend
// shows it without waiting and reports the answer as a NativeEvent for
// `object`: MsgBtn1-3 (61-63) by button position; FileBoxOK (71) with the
// chosen paths in `text` (see dialogs.h: filebox_answer), FileBoxCancel (72);
// for a BrowseBox 71 with the chosen folder in `text`, or 72.
struct DialogSpec {
  int kind = 0;                        // the object's type number
  uint32_t object = 0, native = 0;
  uint32_t owner = 0;                  // the native number of the window it belongs to (0: none)
  std::u32string caption, text;        // MsgBox: title and message
  std::vector<std::u32string> buttons; // MsgBox: captions, 1 to 3
  int default_button = 1;              // MsgBox: 1 to 3
  int cancel_button = 0;               // MsgBox: the button Escape answers (0: none)
  std::u32string icon;                 // MsgBox: Style ("Msg" "Info" "Warn" "Error" "Query")
  std::u32string directory, file;      // FileBox: start folder and name; BrowseBox: StartIn
  std::vector<std::u32string> filters; // FileBox: pattern, description, pattern, ...
  int filter_index = 0;                // FileBox: counted from 0
  bool save = false, multi = false;    // FileBox: Save As; several names
};

// A font chosen in the toolkit's font dialog (ChooseFont): what it starts
// from and what the user chose.
struct FontChoice {
  std::u32string family;    // face name ("": the dialog's own)
  double px = 0;            // character height in pixels (0: the dialog's own)
  int weight = 400;         // 100 to 900
  bool italic = false;
  bool fixed_only = false;  // offer fixed-pitch faces only; chosen: the face is fixed-pitch
  uint32_t owner = 0;       // the native number of the window it belongs to (0: none)
};

// A printer's setup as its dialog shows it: the CUPS options of the
// settings record as name=value words (copies, collate, media, sides,
// orientation-requested, print-color-mode, print-quality), and the
// destination's name.
struct PrintSetup {
  std::string destination;
  std::vector<std::pair<std::string, std::string>> options;
  uint32_t owner = 0;       // the native number of the window it belongs to (0: none)
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* name() const = 0;
  // A native object; 0 when it cannot be made.
  virtual uint32_t create(const CreateSpec& spec) = 0;
  // Whether window objects of the type are shown (⎕WC refuses the others
  // with NONCE ERROR; a loaded workspace's get a native record without a
  // window).
  virtual bool shows(int /*kind*/) const { return true; }
  // Let go of a native object (nothing for a stale number).
  virtual void destroy(uint32_t native) = 0;
  virtual void set_geometry(uint32_t native, int x, int y, int w, int h) = 0;
  virtual void set_visible(uint32_t native, bool on) = 0;
  virtual void set_enabled(uint32_t native, bool on) = 0;
  virtual void set_focus(uint32_t native) = 0;
  // The native object that has the keyboard focus (or holds the window
  // that has it); 0 when none has.
  virtual uint32_t focused() const { return 0; }
  virtual void set_text(uint32_t native, const std::u32string& text) = 0;
  virtual void set_items(uint32_t native, const std::vector<std::u32string>& items) = 0;
  // The rows of a list the program chose (SelItems; origin 0, ascending).
  virtual void set_selection(uint32_t /*native*/, const std::vector<int32_t>& /*rows*/) {}
  // A property the window shows beyond text and geometry, as a number:
  // Default (63), Cancel (64), Checked (149), TabIndex (421), State (62);
  // Range (131) and Thumb (130) of a Scroll (Thumb of an UpDown); SelDate
  // (117, its first day number) of a Calendar; DateTime (118, its day
  // number) of a DateTimePicker; CurrentColor (21, 0xRRGGBB) of a
  // ColorButton; PageActive (105, from 0), Style (52, 1 a wizard),
  // Changed (224, a page not yet applied) and the wizard buttons (365,
  // SetWizard's: Back 1, Next 2, Finish 4) of a PropertySheet; TabObj (216)
  // of a TabBtn made current and its Align (60: 1 to 4, tabshape.h);
  // Sizeable (140) as the size of the drag handles it shows after a press
  // (pixels; 0 none: controls/handleshape.h), a handle let go reported as
  // Configure with 1, then y x h w in pixels of the parent's client area.
  // DockStart (480) of an object dragged by the user to dock it: 0 when
  // the program refused (the rest of that drag is a plain move, with no
  // outline), 1 when it took the refusal back.
  virtual void set_flag(uint32_t /*native*/, int /*code*/, int /*value*/) {}
  // A TipField's window shows the text near the pointer at (x, y), pixels
  // of the screen (see controls/tipshape.h: tip_rect); an empty text hides
  // it. It hides by itself when a key or button is pressed or the pointer
  // leaves the object it was shown for.
  virtual void show_tip(uint32_t /*native*/, const std::u32string& /*text*/, int /*x*/, int /*y*/) {}
  // A RichEdit's rich text (RTF bytes, gui/rtf.h) to show with its
  // fonts, colours and styles, wrapped at `wrap` pixels (0: the window's
  // width).
  virtual void set_rich_text(uint32_t /*native*/, const std::string& /*rtf*/, int /*wrap*/) {}
  // A ListView's or TreeView's look (see ViewLook), given after its items.
  virtual void set_view(uint32_t /*native*/, const ViewLook& /*look*/) {}
  // An Animation's clip (the bytes of a GIF; empty: none) and the frame
  // of it to show (from 0).
  virtual void anim_open(uint32_t /*native*/, const std::string& /*gif*/) {}
  virtual void anim_frame(uint32_t /*native*/, int /*frame*/) {}
  // An Animation given a clip of pictures (another kind than GIF): w × h
  // colours 0xRRGGBB each, top row first; anim_frame then shows one.
  virtual void anim_pictures(uint32_t /*native*/, int /*w*/, int /*h*/,
                             const std::vector<std::vector<uint32_t>>& /*frames*/) {}
  // A TrackBar's or ProgressBar's range and position (Limits and Thumb).
  virtual void set_range(uint32_t /*native*/, int /*minimum*/, int /*maximum*/, int /*position*/) {}
  // How it looks beyond them (see RangeLook).
  virtual void set_range_look(uint32_t /*native*/, const RangeLook& /*look*/) {}
  // A Calendar's or DateTimePicker's look (see DateLook).
  virtual void set_date_look(uint32_t /*native*/, const DateLook& /*look*/) {}
  // The year and month (1 to 12) of the first month a Calendar shows; false
  // when this backend shows none (the selection's month is taken).
  virtual bool shown_month(uint32_t /*native*/, int* /*year*/, int* /*month*/) { return false; }
  // A TrackBar's channel (which 0) or thumb (which 1) as top, left, height
  // and width in pixels of the control; false when this backend has none.
  virtual bool range_rect(uint32_t /*native*/, int /*which*/, int* /*out4*/) { return false; }
  // Draw a part of a drawn control in the window system's theme (see
  // draw/themes.h) into a picture of w × h colours 0xRRGGBB at the box x y
  // w h; false when this backend has no theme (the caller draws it flat).
  // With no picture: whether it draws themed parts at all.
  virtual bool draw_themed(uint32_t* /*px*/, int /*w*/, int /*h*/, int /*part*/, int /*state*/,
                           const int* /*box4*/) {
    return false;
  }
  // A window of another client of the display (an XEmbed client) shown in
  // the place of native object n, a record the backend shows nothing for
  // (an OCXControl whose control has a window of its own): a socket made
  // there once, taking `client` (a window id; 0: none yet) when it holds
  // none. Answers the socket's window id, in which a client may make its
  // window; 0 when the backend embeds nothing.
  virtual uintptr_t embed_socket(uint32_t /*native*/, uintptr_t /*client*/) { return 0; }
  // Native object n (an ActiveXControl) shown in the window of another
  // program (an XEmbed socket's window id) instead of its parent: its
  // plug's window id, 0 when the backend embeds nothing.
  virtual uintptr_t embed_plug(uint32_t /*native*/, uintptr_t /*socket*/) { return 0; }
  // The interpreter inside a program that runs its own main loop of the
  // toolkit (a container of an exported control): that loop serves the
  // event loop from now on, on the calling thread only. It wakes when the
  // event loop's descriptor `loop_fd` is readable or `ready` answers 1, and
  // then calls `round`, which serves without blocking; `ready` answers -1
  // while the interpreter must not be served (APL runs), else 0 or 1.
  // Installed once; later calls do nothing.
  virtual void serve_in_host_loop(int /*loop_fd*/, int (* /*ready*/)(), void (* /*round*/)()) {}
  // A window as the window system shows it (its frame, background and
  // children) drawn into a picture of w × h colours 0xRRGGBB, its top-left
  // corner at x y of the picture (what falls outside is clipped); false,
  // the picture left alone, when it cannot be drawn (not shown yet).
  virtual bool draw_window(uint32_t /*native*/, uint32_t* /*px*/, int /*w*/, int /*h*/, int /*x*/, int /*y*/) {
    return false;
  }
  // What a window shows of its graphical children is out of date: it is
  // painted again (Sink::on_paint) when the window system next draws.
  virtual void invalidate(uint32_t /*native*/) {}
  // The screen: size in pixels, and dots per inch.
  virtual void screen(int* w, int* h, int* dpi) const = 0;
  // Size in pixels of a line of text in the default font.
  virtual void text_extent(const std::u32string& text, int* w, int* h) = 0;
  // The room in pixels that a Button of the style (its position in the
  // style table: 0 Push, 1 Toggle, 2 Check, 3 Radio ...) takes around its
  // caption: a Button's default size is its caption's extent and this.
  virtual void button_room(int /*style*/, int* w, int* h) { *w = *h = 10; }
  virtual uint32_t system_colour(int index) const = 0;
  // The clipboard's text lines.
  virtual std::vector<std::u32string> clipboard_text() = 0;
  virtual void set_clipboard_text(const std::vector<std::u32string>& lines) = 0;
  // The system clipboard (gui/clipboard.h is its interface for the rest of
  // the interpreter). A format is a MIME type; kClipText is the text in
  // UTF-8 (whichever text target the owner offers). clip_put replaces the
  // clipboard's content by the formats given (type, bytes); clip_request
  // asks for one format and clip_formats for the list of those present (one
  // type a line): the answer comes to fn later, in a round of the event
  // loop, never inside the call; ok false when the format is absent or the
  // owner did not answer. clip_watch: changed() runs, in a round of the
  // loop, when another program takes the clipboard (never for clip_put).
  using ClipReply = void (*)(void* ctx, bool ok, const std::string& bytes);
  virtual void clip_put(const std::vector<std::pair<std::string, std::string>>& /*formats*/) {}
  // Delayed rendering: clip_offer replaces the clipboard's content by the
  // types given without their bytes; render(type, &bytes) makes a type's
  // bytes when it is asked for (false: the requester gets no data). render
  // runs on the interpreter thread, inside a round of the loop or inside
  // clip_request, and never lets an exception out. A backend that cannot
  // wait renders every type at once.
  using ClipRender = bool (*)(const std::string& type, std::string* bytes) noexcept;
  virtual void clip_offer(const std::vector<std::string>& types, ClipRender render) {
    std::vector<std::pair<std::string, std::string>> f;
    for (const std::string& t : types)
      if (std::string b; render(t, &b)) f.emplace_back(t, std::move(b));
    clip_put(f);
  }
  virtual void clip_request(const std::string& /*type*/, ClipReply fn, void* ctx) { fn(ctx, false, {}); }
  virtual void clip_formats(ClipReply fn, void* ctx) { fn(ctx, false, {}); }
  virtual void clip_watch(void (*/*changed*/)()) {}
  // Run a Locator over its parent window (see locator_track.h): the pointer
  // is grabbed, the shape drawn inverted as it moves, and the run ends with
  // the Locator event reported to the sink. False when this backend cannot
  // (the caller ends the run at once).
  virtual bool track_locator(const LocatorSpec&) { return false; }
  // The handling held back for a token: performed (perform true) or dropped.
  // Nothing for a token that names nothing.
  virtual void replay(uint32_t token, bool perform) = 0;
  // Native objects alive (tests, and the check that closing let go of each).
  virtual uint32_t live_count() const = 0;
  // Show a dialog object (see DialogSpec); false when this backend shows
  // none, and the caller answers in its place.
  virtual bool show_dialog(const DialogSpec&) { return false; }
  // Pictures of an ImageList on a control's parts: a ToolButton's,
  // TabButton's or CoolBand's own and a ButtonEdit's button's (one, or
  // none), a ComboEx's items' (one an item; an empty picture: none).
  virtual void set_part_pictures(uint32_t /*native*/, const std::vector<Picture>& /*pictures*/) {}
  // A SysTrayItem's icon in the desktop's notification area (its picture
  // comes through set_icon): its tip and the native number of the Menu its
  // left button opens (0: none). The icon reports MouseDown and MouseUp
  // with the button's message (513 and 514 left, 516 and 517 right, 519
  // and 520 middle) and the shift state; the default processing of the
  // left button's MouseDown opens the menu at the pointer.
  virtual void set_tray(uint32_t /*native*/, const std::u32string& /*tip*/, uint32_t /*menu*/) {}
  // A Menu of a MenuBar in a ToolControl is one of the tool bar's buttons,
  // whose drop-down pops under it (one menu open at a time). Step 0 opens
  // this Menu's; -1 and 1, when this Menu's is open, open the previous or
  // next button's instead: the nearest one that is shown, enabled and has
  // items, wrapping from the first to the last and the last to the first.
  // Step 2 opens this Menu's as the user's click or mnemonic does. A menu
  // opened by a step other than 0 (or by the user) is reported as DropDown
  // on its Menu; one opened by step 0 is not (the program asked for it).
  virtual void tool_menu(uint32_t /*menu_native*/, int /*step*/) {}
  // Show a SysTrayItem's balloon tip; false when it could not be shown.
  virtual bool show_balloon(uint32_t /*native*/, const Balloon& /*b*/) { return false; }
  // A window of the interpreter's own that lists a report (the heading
  // over the lines of text) and does not wait: it stays until its Close
  // button or the window's close button. False when this backend shows none.
  virtual bool show_report(const std::u32string& /*title*/, const std::u32string& /*heading*/,
                           const std::u32string& /*text*/) {
    return false;
  }
  // A modal message box of the interpreter's own (see popups.h): the
  // position of the button pressed (1 to 3), with *checked set when its
  // "don't ask again" box (shown when checked is not null) was ticked; 0
  // when no box can be shown.
  virtual int message_box(const std::u32string& /*text*/, const std::u32string& /*caption*/,
                          const std::vector<std::u32string>& /*buttons*/, int /*default_button*/,
                          bool* /*checked*/) {
    return 0;
  }
  // A modal font dialog started from *io, answered while rounds of the one
  // event loop wait: true with the face, height, weight and slant chosen in
  // *io; false when cancelled or when no dialog can be shown.
  virtual bool choose_font(FontChoice* /*io*/) { return false; }
  // A printer's modal setup dialog, the same way: true with the settings
  // chosen in *io (a destination the dialog does not know is kept).
  virtual bool print_setup(PrintSetup* /*io*/) { return false; }
  // The mouse cursor over a window: one of the standard shapes (0 to 15:
  // arrow, wait, cross, I-beam, size, NE-SW, N-S, NW-SE, W-E, up arrow, icon,
  // size all, no, starting, hand, arrow), or the picture (standard -1), or
  // none of its own (standard -2: its parent's).
  virtual void set_cursor(uint32_t /*native*/, int /*standard*/, const Picture* /*picture*/) {}
  // A window's icon (null: the toolkit's default).
  virtual void set_icon(uint32_t /*native*/, const Picture* /*picture*/) {}
  // A Button's pictures: one (Picture) or one for each state (BtnPix:
  // normal, pressed, disabled; an empty one draws no picture in its state)
  // in a mode (0 top-left, 1 tiled, 2 scaled, 3 centred), drawn on its face
  // with the caption over them; none: the caption alone.
  virtual void set_button_pictures(uint32_t /*native*/, const std::vector<Picture>& /*pictures*/, int /*mode*/) {}
  // An edit field's selection as the window holds it now, in characters
  // from the start of its text: [*from, *to), both the caret where nothing
  // is selected; false when this backend keeps none (a key goes at the end).
  virtual bool text_selection(uint32_t /*native*/, size_t* /*from*/, size_t* /*to*/) { return false; }
  // Where events go (nullptr: dropped).
  void set_sink(Sink* s) { sink_ = s; }
  Sink* sink() const { return sink_; }

 protected:
  Sink* sink_ = nullptr;
};

// The backend in use, chosen on first call: GUI=headless; GUI=gtk, or
// GUI=auto (the default) with DISPLAY set, loads the toolkit module
// (tarvok-gtk3.so beside the program or in TARVOK_MODULE_DIR) and falls
// back on headless with one warning line when it cannot.
Backend& backend();
// Where every backend's events go (set before any backend is chosen).
void set_event_sink(Sink* s);
// From now on the toolkit module is entered on the interpreter thread's own
// stack only, whichever APL thread calls it (own_stack.h): a binding of a
// managed runtime uses the toolkit in this process and is called back from
// inside it. Around the outermost entry, begin() and end(its word) make the
// thread ready for such callbacks. Nothing without the toolkit module.
void toolkit_on_own_stack(void* (*begin)(), void (*end)(void* word));

// ---- the toolkit module's interface
//
// The module links no part of the interpreter: what it needs of it comes
// through this table, and it gives back its backend from one entry point,
//   extern "C" Backend* tarvok_gui_backend_v1(const ModuleHost*, char* why, size_t n)
// which returns nullptr (with the reason in why) when the toolkit cannot
// start (no display, a toolkit too old, a host of another version).
constexpr uint32_t MODULE_HOST_VERSION = 1;
struct ModuleHost {
  uint32_t version = MODULE_HOST_VERSION;
  uint32_t size = sizeof(ModuleHost);
  // The handle table (ws/handles.h).
  uint32_t (*handle_new)(void* object, void (*release)(void*)) = nullptr;
  void* (*handle_object)(uint32_t h) = nullptr;
  void (*handle_detach)(uint32_t h) = nullptr;
  // The event loop (platform/eventloop.h): the toolkit's main loop blocks
  // in its place (set_host takes a loop::LoopHost*), dispatch_ready serves
  // what is ready, set_gui_hook installs the GUI dispatch hook.
  void (*set_host)(void* loop_host) = nullptr;
  void (*dispatch_ready)() = nullptr;
  void (*set_gui_hook)(void (*fn)()) = nullptr;
  // A line for the session's log of the GUI (warnings).
  void (*warn)(const char* utf8) = nullptr;
  // One round of the event loop, waiting at most ms milliseconds: how a
  // modal box of the interpreter's own waits for its answer.
  void (*wait_round)(int ms) = nullptr;
  // The AutoDPI setting: non-zero, the toolkit takes the display's own
  // resolution (its size in pixels over its size in millimetres) in place
  // of the desktop's font resolution, so ScaledPixel, DevCaps and the
  // toolkit's text follow the display's dots per inch.
  int auto_dpi = 0;
};
using ModuleEntry = Backend* (*)(const ModuleHost*, char* why, unsigned long n);
// The headless backend (also what backend() gives under GUI=headless).
Backend& headless_backend();

}  // namespace tv::gui
