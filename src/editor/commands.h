// Edit window commands beyond typing and fixing: collapsed blocks
// (folding), line and text selections, comments, aligning comments,
// copy, cut and paste, and jumps inside a window.
//
// Folding. A line's fold depth (bits 8-15 of its flags) is the number of
// collapsed outline blocks that hide it; 0 is visible. Collapsing a block
// adds 1 to lines start+1 … end and expanding subtracts 1, so nested blocks
// keep their own state: expanding an outer block leaves an inner collapsed
// one collapsed. Lines that count for the user (caret moves, searching,
// painting) skip hidden lines, and the caret never rests on one: a command
// that puts it there opens the blocks around it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "editor/edit.h"

namespace tv::editor {

constexpr uint32_t FOLD_SHIFT = 8, FOLD_MASK = 0xFF00;

int fold_depth(EditBuffer& b, int32_t line);
// Adds amount (1, or 255 to subtract 1) to the depth of lines first … last.
void fold_add(EditBuffer& b, int32_t first, int32_t last, int amount);
// The line is not the last and its depth is below the next line's.
bool fold_is_start(EditBuffer& b, int32_t line);
// The first visible line after `line` (the line count when none), and the
// nearest visible line before it (-1 when none).
int32_t fold_next_visible(EditBuffer& b, int32_t line);
int32_t fold_prev_visible(EditBuffer& b, int32_t line);
// Makes a hidden line visible, opening one level of the blocks around it
// at a time.
void fold_unfold_around(EditBuffer& b, int32_t line);
// TO: collapses the innermost block around the caret line by one level,
// or expands it when it is collapsed. False when no block is there.
bool fold_toggle_block(EditRecord& r);
// With all: every depth 0, then (unless expand) every block of more than
// one line collapsed. Without all and with expand: the block around the
// caret opened fully.
void fold_control(EditRecord& r, bool expand, bool all);

// The lines a command works on: the line selection, else the lines of the
// text selection, else the caret line.
void selected_lines(const EditRecord& r, int32_t* first, int32_t* last);
// The text selection in order (empty when there is none).
Selection text_selection(const EditRecord& r);
// The selected text as lines (whole lines for a line selection); empty
// when nothing is selected.
std::vector<std::u32string> selection_texts(const EditRecord& r);
bool has_selection(const EditRecord& r);
// Removes the selected lines or characters as one undo step.
void delete_selection(EditRecord& r);
void clear_selection(EditRecord& r);

// Codes of the selection-extending moves, and the plain move each makes
// (0 for any other code).
int32_t extending_move(int32_t code);

// The commands of this file: true when the code was one of them.
// `opened` is set when the command opened another window.
bool edit_command(int number, EditRecord& r, int32_t code, bool* opened);
// The clipboard every window and the screen session share: the screen's
// when it has one (editor/host.h), else the editor's own.
void clipboard_put(const std::vector<std::u32string>& lines);
// Lines put in at the caret as a paste puts them (the first into the
// caret's line, the rest as lines after it), becoming the selection; false
// without lines.
bool insert_texts(EditRecord& r, const std::vector<std::u32string>& texts);
std::vector<std::u32string> clipboard_take();
// The TabStops setting: 4 unless it is a number in 0…32 (0: no tabbing).
int tab_stops();

}  // namespace tv::editor
