// More kinds of the GTK backend: the Scroll (a scroll bar), the UpDown
// (two drawn arrows), the Calendar (month.h's month grid), the DateTimePicker
// (an entry whose button drops that month grid down), the ColorButton (a drawn
// colour swatch that opens a colour chooser) and the StatusField (a sunken
// text field of a status bar).
//
// Each widget keeps what it shows in object data; what the user does comes
// back through the two functions given to kinds_init, with the native
// number: an event (number and its integer arguments) and a state change
// (the new value, which the store takes as the object's property).
#pragma once
#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

#include "gui/backend/backend.h"

namespace tv::gui::gtk3 {

using KindEvent = void (*)(uint32_t native, int event, const std::vector<int32_t>& args);
using KindState = void (*)(uint32_t native, const std::vector<int32_t>& value);
void kinds_init(KindEvent event, KindState state);

GtkWidget* scroll_new(uint32_t native, bool vertical);
// A Scroll's Range (positions 1 to range) and Thumb.
void scroll_show(GtkWidget* bar, int range, int thumb);

GtkWidget* updown_new(uint32_t native, bool horizontal);
void updown_value(GtkWidget* updown, int thumb);

GtkWidget* calendar_new(uint32_t native);
// The calendar's chosen day (a day number; nothing outside the range).
void calendar_show(GtkWidget* calendar, int32_t idn);

// The picker's box; *entry is its text field.
GtkWidget* datepicker_new(uint32_t native, GtkWidget** entry);
void datepicker_show(GtkWidget* box, int32_t idn);

// A Calendar's or picker's look: limits, bold days, week numbers and a
// picker's text (see DateLook).
void date_look(GtkWidget* calendar_or_picker, const DateLook& look);
// The year and month (1 to 12) a Calendar shows.
bool calendar_month(GtkWidget* calendar, int* year, int* month);

GtkWidget* colorbutton_new(uint32_t native, const char* caption);
// 0xRRGGBB.
void colorbutton_show(GtkWidget* button, uint32_t rgb);

// The frame; *label its text.
GtkWidget* statusfield_new(const char* text, GtkWidget** label);

}  // namespace tv::gui::gtk3
