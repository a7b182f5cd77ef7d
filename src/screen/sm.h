// The screen manager in the workspace: ⎕SM's value and screen state, the
// terminal that shows them, and the services ⎕SR builds on.
//
// The screen state (workspace cell WSCELL_SM_STATE) is a nested vector of
// two buffers: the screen shown now, and the outer screen a localisation of
// ⎕SM draws over (or the scalar 0). A buffer is a never-squeezed int32
// vector: rows, columns, then two words a cell (character, packed
// attribute). The field table is not kept: it is read again from ⎕SM when
// needed (validation allocates nothing).
#pragma once
#include <cstdint>
#include <vector>

#include "screen/buffer.h"
#include "screen/smform.h"
#include "ws/ws.h"

namespace tv::sm {

// Screen size (sm_rows by sm_cols, at most the terminal window) and ⎕PP.
Env current_env();
// The terminal can show forms.
bool terminal_usable();

// ⎕SM's value (new reference; 0 when there is none).
Ref sm_value();
// The shown buffer into b (blank when there is no state), at the screen size.
void state_image(screen::Buffer* b);
// Stores b as the shown buffer (a state is made when there is none).
void state_store(const screen::Buffer& b);
// Shows b on the terminal (the forms' screen), placing the cursor at (row,
// col) when row ≥ 0, in cursor style style.
void show(const screen::Buffer& b, int row = -1, int col = -1, int style = 1);
// Redraws the whole terminal image next time.
void show_forget();
// Back to the session's screen.
void show_session();

// Stores value (held in value_slot) into column col of the field at path
// (rows of each form from the top) of the matrix held in top_slot, making
// each matrix on the way private first.
void store_field_item(Ref top_slot, const std::vector<int>& path, int col, Ref value_slot);
// The rows of each form from the top to field i.
std::vector<int> field_path(const Form& form, int i);

// A window that shows the forms' screen in place of the terminal (the GTK
// session's ⎕SM window): given each image with the cursor (row < 0: none)
// and its style, closed at the return to the session's screen.
struct FormsWindow {
  void (*show)(const screen::Buffer& b, int row, int col, int style) = nullptr;
  void (*close)() = nullptr;
};
// Installs the window (null: the terminal again).
void forms_window_set(const FormsWindow* w);

void quadsm_install();

}  // namespace tv::sm
