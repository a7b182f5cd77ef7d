// Search and replace in edit and tracer windows, and the state of the Find
// and Replace dialog that screens show: the pattern, its options, the
// texts entered before, and which of the dialog's buttons apply.
//
// The pattern is compiled by the editor's matcher (text/edmatch.h) from the
// text and the option word; a window's lines are searched one at a time
// from the caret, forwards or backwards, wrapping when the options ask.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "editor/edit.h"

namespace tv::editor {

// Bits of the option word.
enum SearchOption : uint32_t {
  SO_MATCH_CASE = 1,
  SO_WHOLE_WORD = 2,
  SO_REGEX = 4,
  SO_UP = 8,
  SO_SYMBOL = 0x10,
  SO_WRAP = 0x20,
  SO_HIDDEN = 0x80,  // hidden (folded) lines are searched too
};

uint32_t search_options();
void search_set_options(uint32_t options);
// The text to search for: compiled with the options; 0, or the matcher's
// error number (the text is then forgotten).
int search_set_text(const std::u32string& text);
const std::u32string& search_text();
void search_set_replace(const std::u32string& text);
const std::u32string& search_replace();
// "  Search wrapped" shows in the status until the caret next moves.
bool& search_wrapped();

struct SearchMatch {
  int32_t line = 0, column = 0, length = 0;
};
// From (line, column): 1 found (or no pattern: the start itself), 0 not
// found. step orders the lines (+1, -1); direction > 0 searches each line
// left to right. silent never wraps and reports nothing.
int edit_search(EditRecord& r, bool silent, int step, int direction, int32_t line, int32_t column, SearchMatch* out);
// NX (forwards) or PV: the next match from the caret selected, else " No
// Match " / " No Match" in the message box.
bool edit_find(EditRecord& r, bool forwards);
// RT: the match at the caret replaced. RA: every match from the start,
// one undo step; the number replaced.
bool edit_replace_here(EditRecord& r);
int edit_replace_all(EditRecord& r);

// Texts entered in the dialog, most recent first (ten kept), each with the
// options in force when it was entered.
struct SearchEntry {
  std::u32string text;
  uint32_t options;
};
std::vector<SearchEntry>& search_history();
std::vector<SearchEntry>& replace_history();
void search_history_add(std::vector<SearchEntry>& h, const std::u32string& text, uint32_t options);
// A remembered text chosen: its options become the low six bits of the
// option word.
void search_history_pick(const SearchEntry& e);

// The dialog's buttons for the current window (bits 1 Find Next, 2, 4
// search box, 8 replace box, 16 Replace All, 32 Replace, 64 Undo, 128
// Redo, 256 the Replace dialog): kind 0 none, 1 tracer, 2 edit, 3 session.
uint32_t find_buttons(int kind, bool read_only, bool can_undo, bool can_redo);
// The key Find Next sends: NX down, PV up, the other with Shift held.
int32_t find_next_key(bool shift);

}  // namespace tv::editor
