// The version dialog of bound files as a model: a grid of (identifier,
// value) rows with a current cell, its pop-up menu (add a row, delete the
// current row, and an "&Add" submenu of the kind's standard identifiers, an
// identifier already in the grid grayed), OK storing the rows and Cancel
// leaving them, and the layout of the grid and its buttons.
#pragma once
#include <string>
#include <vector>

#include "persist/verinfo.h"

namespace tv::devtools {

class VersionDialog {
 public:
  enum Command : int {
    VD_OK = 1, VD_CANCEL = 2, VD_ADD_ROW = 8192, VD_DELETE_ROW = 8193, VD_FIRST_IDENTIFIER = 8208,
  };
  static constexpr const char* kRectKey = "VersionDialog";  // the window rectangle's settings name
  static constexpr int kIdentifierWidth = 170, kValueWidth = 200;

  VersionDialog(int bind_type, VersionRows rows);
  const VersionRows& rows() const { return rows_; }
  int current_row() const { return row_; }
  int current_column() const { return column_; }
  // A cell made current (a row outside the grid: none).
  void set_current(int row, int column);
  // A cell edited in the grid.
  void set_cell(int row, int column, const std::u32string& text);

  struct MenuItem {
    int command = 0;  // 0 for the "&Add" submenu itself
    std::u32string text;
    bool enabled = true;
  };
  // The pop-up: "&Add" first, then add and delete (delete only with a
  // current row).
  std::vector<MenuItem> popup() const;
  // The "&Add" submenu: the kind's identifiers, each grayed when it agrees
  // with an identifier of the grid (case ignored, over the shorter
  // length); a row whose identifier is still empty grays nothing.
  std::vector<MenuItem> add_menu() const;
  // Carries out a command: 0 while the dialog stays, else its result (1
  // after OK, the rows then being the ones to store; 0 after Cancel, the
  // rows as they came in). -1: the dialog stays.
  int command(int cmd);

  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
  };
  struct Layout {
    Rect grid, ok, cancel;
    int value_width = 0;  // the last column, widened to fill the grid
  };
  // The grid fills the client area but a 40-pixel band at the bottom; the
  // buttons (80 × 25) sit 7 pixels below the grid, Cancel 20 pixels from
  // the right edge and OK 20 pixels to its left.
  static Layout layout(int width, int height, int identifier_width = kIdentifierWidth);

 private:
  int type_;
  VersionRows rows_, original_;
  int row_ = -1, column_ = 0;
};

}  // namespace tv::devtools
