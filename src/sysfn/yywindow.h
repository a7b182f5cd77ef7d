// The window that expands a two-digit year into a four-digit one, from the
// setting YY_WINDOW: "first" or "first,second", each a year of 1000 or more
// (absolute) or a smaller, possibly negative, offset from the current year.
// One number covers 100 years from it; two must lie less than 100 years
// apart, the second not before the first. Without a window, a two-digit
// year stands for the latest year up to the system's maximum (2029).
#pragma once
#include <string>

namespace tv {

struct YyWindow {
  bool set = false;
  int first = 0, second = 0;
  bool first_relative = false, second_relative = false;
};

constexpr int YY_SYSTEM_MAX = 2029;

// Reads a setting; false when it is malformed (the window is then unset).
// An empty text leaves the window unset and is not an error.
bool yy_window_parse(const std::string& text, int current_year, YyWindow* out);
// The four-digit year of y (0 to 99), or 0 when the window excludes it.
int yy_expand(const YyWindow& w, int y, int current_year, int system_max = YY_SYSTEM_MAX);

// The process's window, read from the settings once ("Invalid YY_WINDOW
// entry" on the terminal stream when malformed), and its expansion with
// the current year.
void read_yy_window();
int expand_two_digit_year(int y);
int current_year();

}  // namespace tv
