// The month calendar the Calendar and a DateTimePicker's drop-down show: a
// drawing area of our own month grid (controls/monthgrid.h: as many months
// as its size holds, the first day of the week, week numbers, the today
// line and circle, the six CalendarCols colours, bold days, the days that
// may be chosen), used by the mouse and the keys. The interpreter's numbers
// (GetMinSize, GetVisibleRange) come from the same grid, so they agree with
// what is drawn.
//
// What the user does comes back through the functions given to
// month_init, with the native number: CalendarDown, CalendarUp,
// CalendarDblClick and CalendarMove (value, button, shift state, area);
// a new choice is SelDateChange (first and last day) and the state; other
// months shown are GetDayStates (the first and last day shown). A picker's
// drop-down gives the chosen day to its `chosen` function instead.
#pragma once
#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

#include "gui/backend/backend.h"

namespace tv::gui::gtk3 {

using MonthEvent = void (*)(uint32_t native, int event, const std::vector<int32_t>& args);
using MonthState = void (*)(uint32_t native, const std::vector<int32_t>& value);
void month_init(MonthEvent event, MonthState state);

// chosen: null for a Calendar; for a picker's drop-down, called with the
// day the user chose (and data).
GtkWidget* month_new(uint32_t native, void (*chosen)(gpointer data, int32_t day) = nullptr, gpointer data = nullptr);
void month_look(GtkWidget* month, const DateLook& look);
// The program's choice (first and last day; the last may be IDN_NOT_SET):
// the months move to show it when they do not.
void month_select(GtkWidget* month, int32_t first, int32_t last);
// The first month shown.
bool month_first(GtkWidget* month, int* year, int* month_number);
// The size of one month with its today line (height, width).
void month_min_size(GtkWidget* month, int* h, int* w);

}  // namespace tv::gui::gtk3
