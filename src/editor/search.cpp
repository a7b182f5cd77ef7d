// Search and replace in edit windows; the Find dialog's state.
#include "editor/search.h"

#include <algorithm>

#include "editor/commands.h"
#include "editor/host.h"
#include "base/config.h"
#include "base/keys.h"
#include "text/edmatch.h"

namespace tv::editor {

namespace {

// One state serves every edit window, so a text or an option set in one also applies to searches
// in the others.
struct State {
  uint32_t options = SO_MATCH_CASE | SO_WRAP;
  std::u32string text, replace;
  std::vector<uint32_t> program;
  bool wrapped = false;
};

State& st() {
  static State s;
  return s;
}

// Compiles the text with the options (again before each search: the
// matcher keeps the state of the last pattern it compiled).
int compile() {
  State& s = st();
  // Zero means success, also for an empty text, which leaves the old program in place. Callers
  // therefore test the text themselves before they search.
  if (s.text.empty()) return 0;
  s.program.assign(3 * s.text.size() + 256, 0);
  // The matcher is told to ignore case, hence the negated option.
  return re_compile(s.text.data(), s.program.data(), s.program.data() + s.program.size(), s.text.size(),
                    !(s.options & SO_MATCH_CASE), (s.options & SO_REGEX) != 0, (s.options & SO_WHOLE_WORD) != 0);
}

// A pattern that must match at the start of a line.
bool anchored() {
  const State& s = st();
  return (s.options & SO_REGEX) && !s.text.empty() && (s.text[0] == U'∧' || s.text[0] == U'^');
}

// The match in one line: forwards from `from` to the end, or backwards
// over the characters before it.
bool match_in(const std::u32string& t, int32_t from, bool forwards, int32_t* at, int32_t* length) {
  size_t n = t.size();
  size_t f = std::min<size_t>(static_cast<size_t>(std::max(from, 0)), n);
  size_t len = 0;
  const char32_t* hit = nullptr;
  if (forwards) {
    // At the end of a line that has text there is nothing left to match. An empty line goes on,
    // with its length raised to 1 below, so a pattern can still be tried on it.
    if (f == n && n) return false;
    hit = re_search(st().program.data(), t.data() + f, std::max<size_t>(n - f, 1), &len, true, t.data(), n);
  } else {
    // Searching backwards looks at the characters before the column, and column 0 has none.
    if (f == 0) return false;
    hit = re_search(st().program.data(), t.data(), f, &len, false, t.data(), n);
  }
  if (!hit) return false;
  *at = static_cast<int32_t>(hit - t.data());
  *length = static_cast<int32_t>(len);
  // A search begun in mid-line could take its starting point for the line's start, so an anchored
  // pattern counts only at column 0. The outputs are already written when this returns false.
  return *at == 0 || !anchored();
}

void notify(const std::u32string& text) {
  if (editor_host().message) editor_host().message(text.substr(0, 80));
}

}  // namespace

uint32_t search_options() { return st().options; }

void search_set_options(uint32_t options) { st().options = options; }

int search_set_text(const std::u32string& text) {
  st().text = text;
  int rc = compile();
  // A text that does not compile is forgotten, so later searches behave as if none had been set.
  // The caller learns of it from the nonzero code.
  if (rc) st().text.clear();
  return rc;
}

const std::u32string& search_text() { return st().text; }
void search_set_replace(const std::u32string& text) { st().replace = text; }
const std::u32string& search_replace() { return st().replace; }
// edit_search sets this flag but does not clear it; the reference lets a caller do so.
bool& search_wrapped() { return st().wrapped; }

int edit_search(EditRecord& r, bool silent, int step, int direction, int32_t line, int32_t column, SearchMatch* out) {
  EditBuffer& b = r.buf;
  // Without a usable pattern the starting place is reported as a match of length 0, so a result of
  // 1 alone does not prove that text was found.
  if (st().text.empty() || compile()) {
    *out = {line, column, 0};
    return 1;
  }
  int32_t n = static_cast<int32_t>(b.line_count());
  // The buffer must have at least one line, or the range of this clamp would be empty.
  int32_t start = std::clamp<int32_t>(line, 0, n - 1);
  bool forwards = direction > 0, wrapped = false, full_circle = false;
  Selection sel = text_selection(r);
  for (int32_t i = start, visit = 0;; ++visit) {
    int32_t col;
    if (visit == 0) {
      col = column;
      // Steps past the start of the current selection, so that the match already selected is not
      // found again.
      if (forwards && r.text_sel && sel.first_line == i && sel.first_column == column) ++col;
    } else if (i == start && wrapped) {
      if (full_circle) return 0;
      // After wrapping, the starting line is searched once more, this time whole, for the part the
      // first visit skipped. With three lines and a start at 1, a forward search visits 1, 2, 0
      // and 1, then gives up.
      full_circle = true;
      col = forwards ? 0 : static_cast<int32_t>(b.line(static_cast<size_t>(i)).size());
    } else {
      col = forwards ? 0 : static_cast<int32_t>(b.line(static_cast<size_t>(i)).size());
    }
    int32_t at = 0, len = 0;
    // Lines inside a collapsed fold are passed over unless the options include hidden text.
    bool hidden = !(st().options & SO_HIDDEN) && fold_depth(b, i) != 0;
    if (!hidden && match_in(b.line(static_cast<size_t>(i)), col, forwards, &at, &len)) {
      *out = {i, at, len};
      if (wrapped && !silent) {
        if (config_int("WrapSearchMsgBox", 0)) {
          notify(U" Search wrapping");
        } else {
          st().wrapped = true;
          r.status = U"  Search wrapped";
        }
      }
      return 1;
    }
    if (!full_circle) i += step;
    if (i < 0 || i >= n) {
      // A silent search does not wrap, which is what lets edit_replace_all come to an end.
      if (silent || !(st().options & SO_WRAP)) return 0;
      i = i < 0 ? n - 1 : 0;
      wrapped = true;
    }
  }
}

bool edit_find(EditRecord& r, bool forwards) {
  EditBuffer& b = r.buf;
  SearchMatch m;
  int found = edit_search(r, false, forwards ? 1 : -1, forwards ? 1 : -1, b.caret_line(), b.caret_column(), &m);
  if (found != 1) {
    notify(forwards ? U" No Match " : U" No Match");
    return false;
  }
  // With no text edit_search still answers 1; the caret and the selection must then stay as they
  // are.
  if (st().text.empty()) return true;
  // The caret goes behind the match and the selection starts at its front, so the next search
  // forwards continues after it.
  b.set_caret(m.line, m.column + m.length);
  r.sel_extent = 0;
  r.text_sel = m.length > 0;
  r.column_block = false;
  r.tsel_line = m.line;
  r.tsel_column = m.column;
  // Opens the folds around the line, since a search through hidden text may end inside one.
  fold_unfold_around(b, m.line);
  return true;
}

bool edit_replace_here(EditRecord& r) {
  EditBuffer& b = r.buf;
  if (st().text.empty() || compile()) return false;
  Selection sel = text_selection(r);
  int32_t line = b.caret_line(), col = b.caret_column();
  // edit_find leaves the caret at the end of its match, so the place to replace is taken from the
  // start of the selection.
  if (r.text_sel && !sel.empty() && sel.first_line == sel.last_line) {
    line = sel.first_line;
    col = sel.first_column;
  }
  const std::u32string& t = b.line(static_cast<size_t>(line));
  int32_t at = 0, len = 0;
  // The match must begin exactly at that column; one further along the line is left alone and
  // nothing changes.
  if (!match_in(t, col, true, &at, &len) || at != col) return false;
  std::u32string now = t.substr(0, static_cast<size_t>(at)) + st().replace + t.substr(static_cast<size_t>(at + len));
  b.replace_line(line, std::move(now));
  clear_selection(r);
  b.set_caret(line, at + static_cast<int32_t>(st().replace.size()));
  return true;
}

int edit_replace_all(EditRecord& r) {
  EditBuffer& b = r.buf;
  if (st().text.empty() || compile()) return 0;
  int32_t line = b.caret_line(), col = b.caret_column();
  int count = 0;
  b.group_open();
  int32_t at_line = 0, at_col = 0;
  SearchMatch m;
  // The search starts from the top of the buffer, not from the caret, which is put back at the
  // end.
  while (edit_search(r, true, 1, 1, at_line, at_col, &m) == 1) {
    std::u32string t = b.line(static_cast<size_t>(m.line));
    t = t.substr(0, static_cast<size_t>(m.column)) + st().replace + t.substr(static_cast<size_t>(m.column + m.length));
    b.replace_line(m.line, t);
    ++count;
    at_line = m.line;
    // Going on behind the inserted text keeps a replacement from being matched again: replacing A
    // by AA in the line AA gives AAAA after two replacements.
    at_col = m.column + static_cast<int32_t>(st().replace.size());
    // An empty match, or one that takes the whole line, goes on at the next line.
    if (m.length == 0 || at_col >= static_cast<int32_t>(t.size())) {
      ++at_line;
      at_col = 0;
      if (at_line >= static_cast<int32_t>(b.line_count())) break;
    }
    if (count > 10000000) break;
  }
  b.group_close();
  clear_selection(r);
  b.set_caret(line, col);
  return count;
}

std::vector<SearchEntry>& search_history() {
  static std::vector<SearchEntry> h;
  return h;
}

std::vector<SearchEntry>& replace_history() {
  static std::vector<SearchEntry> h;
  return h;
}

// The newest entry comes first and a text appears once, with the options of its last use. The text
// must not be a reference into h itself, because the erase would change it before it is copied.
void search_history_add(std::vector<SearchEntry>& h, const std::u32string& text, uint32_t options) {
  if (text.empty()) return;
  auto same = std::find_if(h.begin(), h.end(), [&](const SearchEntry& e) { return e.text == text; });
  if (same != h.end()) h.erase(same);
  h.insert(h.begin(), {text, options});
  if (h.size() > 10) h.resize(10);
}

// Takes over the lowest six option bits of the entry and keeps the higher ones as they are now.
void search_history_pick(const SearchEntry& e) { st().options = (st().options & ~63u) | (e.options & 63u); }

uint32_t find_buttons(int kind, bool read_only, bool can_undo, bool can_redo) {
  switch (kind) {
    case 1: return 7;
    case 2: {
      // The two masks share no bits. A read-only window with nothing to undo or redo is left with
      // 199 - 64 - 128 = 7, the same as kind 1.
      uint32_t m = 199 | (read_only ? 0 : 312);
      if (!can_undo) m &= ~64u;
      if (!can_redo) m &= ~128u;
      return m;
    }
    case 3: return 319;
    default: return 0;
  }
}

int32_t find_next_key(bool shift) {
  bool up = (st().options & SO_UP) != 0;
  // Shift reverses the direction set in the options: with SO_UP on, it gives the key for the next
  // match.
  return up != shift ? -40 : -39;  // PV, NX
}

}  // namespace tv::editor
