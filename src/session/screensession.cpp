// The screen session: the log on the terminal's second screen.
#include "session/screensession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "editor/clearmarks.h"
#include "editor/commands.h"
#include "editor/edit.h"
#include "editor/pfkey.h"
#include "editor/termkeys.h"
#include "editor/termwin.h"
#include "base/error.h"
#include "engine/state.h"
#include "base/config.h"
#include "persist/copy.h"
#include "persist/wsfile.h"
#include "platform/console.h"
#include "platform/eventloop.h"
#include "platform/filereplace.h"
#include "platform/term.h"
#include "platform/utf8.h"
#include "screen/buffer.h"
#include "screen/sm.h"
#include "session/interrupt.h"
#include "base/keyq.h"
#include "base/keys.h"
#include "session/session.h"
#include "session/urls.h"
#include "ws/util.h"

namespace tv {

// ---------------------------------------------------------------- the log file

namespace {

// Added to four bytes a character wherever a line is counted, by the file reader and by ScreenLog
// alike, so both measure against the same budget: a line of 10 characters costs 60 + 40 = 100.
constexpr uint64_t kLineCost = 60;  // a line's record, in bytes

// The low byte goes first whatever the machine's own byte order: 148 is written as 94 00 00 00 in
// hexadecimal.
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The mirror of put32. It does no bounds check of its own: the caller must have made sure that at
// + 4 is within the string.
uint32_t get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

}  // namespace

// The header is 12 bytes: three marking bytes with the version last, a zero, the word 148 and the
// line count. A line then takes a type word, its length and four bytes a character, so a log
// holding just "ab" makes 12 + 8 + 8 = 28 bytes. log_file_read_bytes must agree with this layout.
std::string log_file_bytes(const std::vector<std::u32string>& newest_first) {
  std::string out = "\xAA\x07\x02";
  // Appended by itself because a string made from a literal ends at the first zero byte, so a zero
  // written inside the literal would be lost.
  out += '\0';
  put32(out, 148);
  put32(out, static_cast<uint32_t>(newest_first.size()));
  for (const std::u32string& t : newest_first) {
    // The product is 0x9000009: 9 in the lowest and in the highest byte. The reader looks at the
    // low four bits, where 9 stands for four-byte characters.
    put32(out, 9u * 0x1000001u);
    put32(out, static_cast<uint32_t>(t.size()));
    for (char32_t c : t) put32(out, static_cast<uint32_t>(c));
  }
  return out;
}

// Reads lines until the count, the budget or the bytes run out. False means the bytes do not hold
// together; the lines read before that point stay in out, and callers do use them. Because the
// newest line comes first, a budget that is too small costs the oldest lines.
bool log_file_read_bytes(const std::string& bytes, uint64_t budget, std::vector<std::u32string>* out) {
  out->clear();
  if (bytes.size() < 12) return true;  // shorter than its header: nothing, silently
  if (get32(bytes, 4) != 148) return false;
  int version = static_cast<unsigned char>(bytes[2]);
  // Read as signed, so that a count of 2^31 or more turns negative and is refused on the next
  // line. The line lengths below are treated the same way.
  int64_t count = static_cast<int32_t>(get32(bytes, 8));
  if (count < 0) return false;
  size_t at = 12;
  uint64_t used = 0;
  for (int64_t k = 0; k < count; ++k) {
    // Before version 2 a line has no type word, and its characters are taken as four bytes wide.
    int type = 9;
    if (version >= 2) {
      if (at + 4 > bytes.size()) return false;
      type = static_cast<int>(get32(bytes, at) & 0xF);
      at += 4;
    }
    if (at + 4 > bytes.size()) return false;
    int64_t n = static_cast<int32_t>(get32(bytes, at));
    at += 4;
    // Bytes per character for the types accepted. Another type leaves 0 and ends the read, since
    // the length of its data is not known and the next line could not be found.
    int w = type == 0 || type == 7 ? 1 : type == 8 ? 2 : type == 9 ? 4 : 0;
    if (w == 0 || n < 0) return false;
    // What the line costs, in 64 bits, before anything is made for it.
    uint64_t size = static_cast<uint64_t>(n) * static_cast<uint64_t>(w);
    // The checks above keep at within the bytes, so this subtraction cannot wrap. It must stay
    // ahead of the reserve below, or a false length could ask for a huge allocation.
    if (size > bytes.size() - at) return false;
    // Counted at four bytes a character even when the file stores one or two, because that is what
    // the line takes in memory. With a budget of 819200, lines of 85 characters cost 400 each and
    // 2048 of them fit.
    uint64_t cost = kLineCost + static_cast<uint64_t>(n) * 4;
    if (used + cost > budget) return true;  // the older lines do not fit
    used += cost;
    std::u32string t;
    t.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      uint32_t c = 0;
      for (int b = w - 1; b >= 0; --b) c = c << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(b)]);
      at += static_cast<size_t>(w);
      // Surrogates and values past the last Unicode code point are replaced, so that the log holds
      // valid characters.
      t += c > 0x10FFFF || (c >= 0xD800 && c < 0xE000) ? U'\uFFFD' : static_cast<char32_t>(c);
    }
    out->push_back(std::move(t));
  }
  return true;
}

// A missing file, or one that is not a regular file, is an empty log and counts as success. Other
// failures to read give false with no lines, while damaged contents give false with the lines that
// came before the damage.
bool log_file_read(const std::string& path, uint64_t budget, std::vector<std::u32string>* out) {
  std::string bytes;
  int r = platform::file_read_small(path.c_str(), 512u << 20, &bytes);
  out->clear();
  if (r == platform::READ_MISSING || r == platform::READ_NOT_REGULAR) return true;
  if (r != platform::READ_OK) return false;
  return log_file_read_bytes(bytes, budget, out);
}

bool log_file_write(const std::string& path, const std::vector<std::u32string>& newest_first) {
  return platform::file_write_replace(path.c_str(), log_file_bytes(newest_first));
}

// ---------------------------------------------------------------- the log

void ScreenLog::output(char32_t c) {
  // open_ says that the last line is still being written. The line is made when a character
  // arrives, not when the previous one ends, so a carriage return with no line open leaves an
  // empty line in the log.
  if (!open_) {
    lines_.push_back(Line{});
    used_ += kLineCost;
    open_ = true;
  }
  // A carriage return starts a new line at column 0, a line feed one at the
  // same column; a backspace moves the column back; characters overwrite.
  if (c == 13 || c == 10) {
    // The column survives a line feed and the next character pads up to it: "abc", a line feed and
    // "d" give a second line of three blanks and "d". Old lines are shed here, at the end of a
    // line, not at each character.
    open_ = false;
    if (c == 13) ocol_ = 0;
    shed();
    return;
  }
  if (c == 8) {
    if (ocol_ > 0) --ocol_;
    return;
  }
  std::u32string& t = lines_.back().text;
  // A line longer than half the log keeps its first half and "…".
  size_t limit = static_cast<size_t>(budget_ / 8);
  // An eighth of the budget in characters is half of it in bytes: 102400 characters for a budget
  // of 819200. The column stays at the limit from here on, and the size test lets the "…" be added
  // a single time.
  if (ocol_ >= limit) {
    if (t.size() == limit) {
      t += U'…';
      used_ += 4;
    }
    return;
  }
  if (t.size() <= ocol_) {
    // Pays for the padding as well as the character: with 3 characters there and the column at 5,
    // two blanks and the new character add 12 bytes.
    used_ += 4 * (ocol_ + 1 - t.size());
    t.resize(ocol_, U' ');
    t += c < 32 ? U' ' : c;
  } else if (c != U' ') {
    // A blank over existing text leaves it as it is and just moves the column on. Control
    // characters are stored as blanks.
    t[ocol_] = c < 32 ? U' ' : c;
  }
  ++ocol_;
}

// Drops the oldest lines until the log fits its budget. It stops at a modified line, whose change
// has not run yet, and keeps the last line whatever it costs. The indexes cur_ and start_ move
// down with the lines so that they go on naming the same ones.
void ScreenLog::shed() {
  while (used_ > budget_ && lines_.size() > 1 && !lines_.front().modified) {
    // The amount is capped at used_ because the count is unsigned and would wrap to a huge value,
    // which would empty the log.
    used_ -= std::min<uint64_t>(used_, kLineCost + 4 * lines_.front().text.size());
    lines_.pop_front();
    if (cur_) --cur_;
    if (start_) --start_;
  }
}

// Turns the newest line into the input line. A line that output left open, such as the prompt, is
// continued; otherwise an empty one is added. Typing starts after what is already there.
void ScreenLog::begin_input() {
  if (!open_) {
    lines_.push_back(Line{});
    used_ += kLineCost;
    open_ = true;
  }
  cur_ = lines_.size() - 1;
  col_ = lines_.back().text.size();
  // One past the newest history entry stands for the line being typed, so the first step back
  // gives the latest entry.
  hist_ = history_.size();
  ocol_ = 0;
}

// Puts another log in place of this one. The history of entered lines is kept, but positions,
// queue and selection refer to the old lines and are reset. used_ must be zero before load, which
// adds to it.
void ScreenLog::replace_lines(const std::vector<std::u32string>& newest_first) {
  lines_.clear();
  queue_.clear();
  used_ = 0;
  cur_ = col_ = ocol_ = start_ = left_ = 0;
  sel_ = false;
  open_ = false;
  hist_ = history_.size();
  load(newest_first);
}

// Takes the open input line off the log, so that output can be added before resume_input puts it
// back at the end. With no line open the result has held false, and resume_input does nothing with
// it.
ScreenLog::HeldInput ScreenLog::hold_input() {
  HeldInput h;
  if (!open_ || lines_.empty()) return h;
  h.held = true;
  // Must be worked out before the line is removed: it records that the cursor was on the input
  // line itself, which resume_input then follows to its new place.
  h.newest = cur_ + 1 == lines_.size();
  h.cur = cur_;
  h.col = col_;
  h.line = std::move(lines_.back());
  lines_.pop_back();
  used_ -= std::min<uint64_t>(used_, kLineCost + 4 * h.line.text.size());
  open_ = false;
  ocol_ = 0;
  // The cursor moves up if its line was the one removed. A cursor at 0 is left alone, since the
  // log may now be empty and its size minus one would wrap.
  if (cur_ && cur_ >= lines_.size()) cur_ = lines_.size() - 1;
  return h;
}

void ScreenLog::resume_input(const HeldInput& h) {
  if (!h.held) return;
  // Output that did not end its line is ended here, so that the held line goes below it and not
  // onto it.
  if (open_) output(13);
  used_ += kLineCost + 4 * h.line.text.size();
  lines_.push_back(h.line);
  open_ = true;
  ocol_ = 0;
  // A cursor on an older line returns to its index, capped because lines may have been shed in the
  // meantime.
  cur_ = h.newest ? lines_.size() - 1 : std::min(h.cur, lines_.size() - 1);
  col_ = h.col;
}

// After an error the lines still waiting do not run, and changes made to older lines are dropped,
// leaving the text the log had for them.
void ScreenLog::reset_after_error() {
  queue_.clear();
  for (Line& l : lines_) {
    l.modified = false;
    l.edit.clear();
  }
}

// Puts the lines of a file in front of those already in the log. The file is newest first and the
// log oldest first, hence the reverse walk: c, b, a loaded before an existing x give a, b, c, x.
void ScreenLog::load(const std::vector<std::u32string>& newest_first) {
  std::deque<Line> old;
  old.swap(lines_);
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
    lines_.push_back(Line{*it, false, {}});
    used_ += kLineCost + 4 * it->size();
  }
  // The number of lines loaded, which is the index of the first line of this session. Code that
  // adds or removes lines before it has to adjust it.
  start_ = lines_.size();
  for (Line& l : old) lines_.push_back(std::move(l));
  cur_ = lines_.empty() ? 0 : lines_.size() - 1;
  shed();
}

// The lines in the order of the log file. It takes the text of a line, not its pending edit, so
// changes that have not run are not saved.
std::vector<std::u32string> ScreenLog::newest_first() const {
  std::vector<std::u32string> out;
  for (size_t i = lines_.size(); i-- > 0;) {
    // The last line is left out when it is blank, as a waiting prompt is; otherwise each save and
    // load would add one more blank line.
    if (i + 1 == lines_.size() && lines_[i].text.find_first_not_of(U' ') == std::u32string::npos) continue;
    out.push_back(lines_[i].text);
  }
  return out;
}

// Blank lines and a repeat of the entry just before are not kept: a, a, b, a is stored as a, b, a.
// Beyond 1000 entries the oldest goes.
void ScreenLog::add_history(const std::u32string& line) {
  if (line.find_first_not_of(U' ') == std::u32string::npos) return;
  if (!history_.empty() && history_.back() == line) return;
  history_.push_back(line);
  if (history_.size() > 1000) history_.erase(history_.begin());
}

bool ScreenLog::find(const std::u32string& text, bool forward) {
  if (text.empty() || lines_.empty()) return false;
  size_t n = lines_.size();
  for (size_t k = 0; k <= n; ++k) {
    size_t i = forward ? (cur_ + k) % n : (cur_ + n - k % n) % n;
    const std::u32string& t = shown(i);
    size_t at = std::u32string::npos;
    if (forward) {
      // One past the cursor, because the cursor stands on the previous match and repeating the
      // search would otherwise find it again at once.
      size_t from = k == 0 ? col_ + 1 : 0;
      if (from <= t.size()) at = t.find(text, from);
      if (k == n && at != std::u32string::npos && at > col_) at = std::u32string::npos;
    } else if (k == 0) {
      // Takes matches that start before the cursor. In column 0 there are none, and col_ - 1 would
      // wrap.
      if (col_ > 0) at = t.rfind(text, col_ - 1);
    } else {
      at = t.rfind(text);
    }
    if (at != std::u32string::npos) {
      cur_ = i;
      col_ = at;
      return true;
    }
  }
  return false;
}

// The name the cursor is on or directly after. In "a←foo.bar+1" with the cursor on the "+", the
// character before it belongs to a name, and the result is "foo.bar". Symbols from 0x2000 up, such
// as the arrow, end a name except for the few listed.
std::u32string ScreenLog::name_at_cursor() const {
  if (lines_.empty()) return {};
  const std::u32string& t = shown(std::min(cur_, lines_.size() - 1));
  auto name_char = [](char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_' ||
           c == U'∆' || c == U'⍙' || c == U'⎕' || c == U'.' || (c >= 0xC0 && c < 0x2000);
  };
  size_t at = std::min(col_, t.size());
  if (at == t.size() || !name_char(t[at])) {
    if (at == 0 || !name_char(t[at - 1])) return {};
    --at;
  }
  size_t b = at, e = at;
  while (b > 0 && name_char(t[b - 1])) --b;
  while (e < t.size() && name_char(t[e])) ++e;
  std::u32string n = t.substr(b, e - b);
  while (!n.empty() && n.back() == U'.') n.pop_back();
  while (!n.empty() && n.front() == U'.') n.erase(0, 1);
  // What starts with a digit is a number such as 3.14, not a name.
  if (n.empty() || (n[0] >= U'0' && n[0] <= U'9')) return {};
  return n;
}

// The string to change for line i. The input line is changed directly; an older line gets a copy
// on its first change, so that the log keeps the original and Enter knows which lines to run. The
// reference must not be used after a line has been inserted, since inserting into a deque
// invalidates it.
std::u32string& ScreenLog::editable(size_t i) {
  Line& l = L(i);
  if (i + 1 == lines_.size() && open_) return l.text;  // the input line
  if (!l.modified) {
    l.modified = true;
    l.edit = l.text;
  }
  return l.edit;
}

void ScreenLog::finish_line() {
  if (!open_) return;
  open_ = false;
  shed();
}

// Records text as the line entered, closes the line and leaves the text in run_ for the caller. A
// queued line takes over the open input line, or gets a new line if none is open.
void ScreenLog::run_line(const std::u32string& text) {
  if (!open_) begin_input();
  // text may be this very line's own string, as key() passes it. It stays valid to the end of the
  // method because shed() keeps the last line.
  Line& in = lines_.back();
  uint64_t before = 4 * in.text.size();
  used_ = used_ > before ? used_ - before : 0;
  used_ += 4 * text.size();
  in.text = text;
  add_history(text);
  finish_line();
  // The line is closed, so output of the running line begins on a new line, in the first column.
  ocol_ = 0;
  cur_ = lines_.size() - 1;
  run_ = text;
}

// Hands out the waiting lines one at a time. screen_read asks here before it reads a key, so
// several modified lines run one after another from a single Enter.
bool ScreenLog::next_queued(std::u32string* line) {
  if (queue_.empty()) return false;
  std::u32string t = queue_.front();
  queue_.pop_front();
  run_line(t);
  *line = run_;
  return true;
}

bool ScreenLog::selection(size_t* l1, size_t* c1, size_t* l2, size_t* c2) const {
  if (!sel_ || (sel_line_ == cur_ && sel_col_ == col_)) return false;
  if (block_) {
    if (sel_col_ == col_) return false;
    *l1 = std::min(sel_line_, cur_);
    *l2 = std::max(sel_line_, cur_);
    *c1 = std::min(sel_col_, col_);
    *c2 = std::max(sel_col_, col_);
    return true;
  }
  bool anchor_first = sel_line_ < cur_ || (sel_line_ == cur_ && sel_col_ < col_);
  *l1 = anchor_first ? sel_line_ : cur_;
  *c1 = anchor_first ? sel_col_ : col_;
  *l2 = anchor_first ? cur_ : sel_line_;
  *c2 = anchor_first ? col_ : sel_col_;
  return true;
}

bool ScreenLog::selected_at(size_t line, size_t col) const {
  size_t l1, c1, l2, c2;
  if (!selection(&l1, &c1, &l2, &c2) || line < l1 || line > l2) return false;
  if (block_) return col >= c1 && col < c2;
  // In a stream the start column matters on the first line and the end column on the last; lines
  // between are selected at whatever column, also past their end.
  return (line > l1 || col >= c1) && (line < l2 || col < c2);
}

std::vector<std::u32string> ScreenLog::selected_texts() const {
  size_t l1, c1, l2, c2;
  if (!selection(&l1, &c1, &l2, &c2)) return {};
  auto part = [](const std::u32string& t, size_t from, size_t to) {
    // Selections may reach past the end of a line. With both ends cut to its length, a shorter
    // line gives an empty part and the length cannot wrap.
    from = std::min(from, t.size());
    return t.substr(from, std::min(to, t.size()) - from);
  };
  std::vector<std::u32string> out;
  for (size_t i = l1; i <= l2; ++i) {
    if (block_) {
      std::u32string t = part(shown(i), c1, c2);
      // Rows are padded to the block's width, so that pasting them keeps the columns lined up;
      // paste_block and drop rely on the first row having the width of the block.
      t.resize(c2 - c1, U' ');
      out.push_back(std::move(t));
      continue;
    }
    out.push_back(part(shown(i), i == l1 ? c1 : 0, i == l2 ? c2 : std::u32string::npos));
  }
  return out;
}

// Lines are limited to the log, columns are not: the cursor may stand past the end of a line,
// which is padded when something is typed there.
void ScreenLog::select_to(size_t anchor_line, size_t anchor_col, size_t line, size_t col, bool block) {
  if (lines_.empty()) return;
  size_t last = lines_.size() - 1;
  sel_ = true;
  block_ = block;
  sel_line_ = std::min(anchor_line, last);
  sel_col_ = anchor_col;
  cur_ = std::min(line, last);
  col_ = col;
}

// Copies the selection to another place. It refuses a place inside the selection, and one below
// the last line.
bool ScreenLog::drop(size_t line, size_t col) {
  if (lines_.empty() || line >= lines_.size() || selected_at(line, col)) return false;
  // Must come before sel_ is cleared, because without a selection there are no texts. Clearing it
  // in turn keeps paste from deleting the original, which makes this a copy and not a move.
  std::vector<std::u32string> texts = selected_texts();
  if (texts.empty()) return false;
  bool block = block_;
  sel_ = false;
  size_t n = lines_.size();
  // Noted before the paste, which can add lines and change which one is the last.
  bool input = line + 1 == n && open_;
  cur_ = line;
  col_ = col;
  paste(texts, block);
  // The copy becomes the selection: from the drop place to the end of what
  // went in (a stream's several lines above the input line start where the
  // input line was).
  sel_ = true;
  block_ = block;
  sel_line_ = line;
  sel_col_ = col;
  // paste_block leaves the cursor on the first row, so the far corner is set here. Several rows
  // dropped on the input line went in as ordinary lines, and there the cursor paste left is
  // already the end.
  if (block && !(input && texts.size() > 1)) {
    cur_ = line + texts.size() - 1;
    col_ = col + texts[0].size();
  }
  return true;
}

// Removes the selected text and puts the cursor where it began. In a stream over several lines the
// first takes what is left of the last: "abcdef" from column 2 to column 4 of "uvwxyz" becomes
// "abyz". The number of lines does not change.
void ScreenLog::delete_selected() {
  size_t l1, c1, l2, c2;
  if (!selection(&l1, &c1, &l2, &c2)) return;
  sel_ = false;
  if (block_) {
    // The block's columns go from every line that reaches them.
    for (size_t i = l1; i <= l2; ++i)
      if (shown(i).size() > c1) {
        std::u32string& t = editable(i);
        t.erase(c1, std::min(c2, t.size()) - c1);
      }
    cur_ = l1;
    col_ = c1;
    return;
  }
  // Copied before anything is edited, because the last line is cleared further down.
  std::u32string tail = shown(l2);
  tail = c2 < tail.size() ? tail.substr(c2) : U"";
  std::u32string& first = editable(l1);
  // A selection can start beyond the end of its first line; the padding keeps what follows at the
  // right column.
  if (first.size() < c1) first.resize(c1, U' ');
  first = first.substr(0, c1) + (l1 == l2 ? (c2 < first.size() ? first.substr(c2) : U"") : tail);
  // The lines after the first are left empty (modified, so that nothing of
  // the log is lost until they run).
  for (size_t i = l1 + 1; i <= l2; ++i) editable(i).clear();
  cur_ = l1;
  col_ = c1;
}

// Puts the rows one below the other, each at the cursor's column. The first goes on the cursor
// line itself, so texts must not be empty; paste() sees to that.
void ScreenLog::paste_block(const std::vector<std::u32string>& texts) {
  size_t col = col_, line = cur_;
  for (size_t k = 0; k < texts.size(); ++k, ++line) {
    bool input_line = line + 1 == lines_.size() && open_;
    if (k > 0 && (line >= lines_.size() || input_line)) {
      // Past the newest line, or onto the input line from above it: a new
      // modified line above the input line.
      Line l;
      l.modified = true;
      l.edit = std::u32string(col, U' ') + texts[k];
      used_ += kLineCost + 4 * l.edit.size();
      // Inserting here pushes the input line down by one, so the next row meets it again and is
      // inserted in its turn, below this one.
      size_t at = std::min(line, lines_.size() - (open_ ? 1 : 0));
      lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
      if (at < start_) ++start_;
      continue;
    }
    std::u32string& t = editable(line);
    if (t.size() < col) t.resize(col, U' ');
    // With "XY" at column 2 of "abcdef", insert mode gives "abXYcdef" and replace mode "abXYef".
    // The replaced length is cut at the end of the line.
    if (insert_) t.insert(col, texts[k]);
    else t.replace(col, std::min(texts[k].size(), t.size() - col), texts[k]);
  }
  col_ = col + texts[0].size();
}

// Puts texts in at the cursor, in place of the selection if there is one. A single text goes into
// the line; several split it at the cursor, so "X" and "Y" at column 2 of "abcd" give "abX" and
// "Ycd" with the cursor after the "Y".
void ScreenLog::paste(const std::vector<std::u32string>& texts, bool block) {
  if (texts.empty()) return;
  delete_selected();
  // Tested after the deletion, which may have moved the cursor to another line.
  bool input = cur_ + 1 == lines_.size() && open_;
  // A block of several lines on the input line goes as lines do (above it).
  if (block && !(input && texts.size() > 1)) {
    paste_block(texts);
    return;
  }
  std::u32string& line = editable(cur_);
  if (line.size() < col_) line.resize(col_, U' ');
  std::u32string head = line.substr(0, col_), rest = line.substr(col_);
  if (texts.size() == 1) {
    line = head + texts[0] + rest;
    col_ += texts[0].size();
    return;
  }
  std::vector<std::u32string> add(texts);
  add[0] = head + add[0];
  // Taken before the rest of the split line is added, so that the cursor ends up after the pasted
  // text and not after the rest.
  size_t last_col = add.back().size();
  add.back() += rest;
  // Several lines: each its own modified line, so that Enter runs them all,
  // oldest first. On the input line they go above it (the newest line stays
  // the input line) and it is left empty.
  size_t at = cur_;
  if (input) {
    line.clear();
  } else {
    // Written before the loop below inserts lines, which makes the reference line invalid.
    line = add[0];
    add.erase(add.begin());
    at = cur_ + 1;
  }
  for (size_t k = 0; k < add.size(); ++k) {
    Line l;
    l.modified = true;
    l.edit = add[k];
    used_ += kLineCost + 4 * add[k].size();
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at + k), std::move(l));
  }
  if (at < start_) start_ += add.size();
  // The last line added. On the input line that is the one directly above the input line.
  cur_ = at + add.size() - 1;
  col_ = last_col;
}

// Replaces in the whole log and returns how many places changed. Older lines become modified, so
// the next Enter away from the input line runs them.
size_t ScreenLog::replace_all(const std::u32string& find, const std::u32string& with) {
  if (find.empty()) return 0;
  size_t n = 0;
  for (size_t i = 0; i < lines_.size(); ++i) {
    // Tested first because editable() marks an older line as modified, and lines without a match
    // must not run.
    if (shown(i).find(find) == std::u32string::npos) continue;
    std::u32string& t = editable(i);
    // The search goes on behind the replacement, not inside it. Replacing "a" by "aa" in "aaa"
    // therefore ends after three changes with six characters.
    for (size_t at = t.find(find); at != std::u32string::npos; at = t.find(find, at + with.size())) {
      t.replace(at, find.size(), with);
      ++n;
    }
  }
  // The selection's columns may no longer cover the same text.
  sel_ = false;
  return n;
}

// A click below the last line is ignored. The column is taken as it is, even past the end of the
// line.
void ScreenLog::place(size_t line, size_t col) {
  if (line >= lines_.size()) return;
  sel_ = false;
  cur_ = line;
  col_ = col;
}

bool ScreenLog::insert_at(size_t line, size_t col, const std::vector<std::u32string>& texts) {
  if (texts.empty() || line >= lines_.size()) return false;
  place(line, col);
  paste(texts);
  return true;
}

// Splits at a carriage return, a line feed or the two together, and stops at a zero character. The
// result has at least one line, and a final line end leaves an empty last one: "a\r\nb\n" gives
// "a", "b" and "". Other control characters become blanks.
std::vector<std::u32string> dropped_lines(const std::u32string& text) {
  std::vector<std::u32string> lines(1);
  for (size_t i = 0; i < text.size() && text[i] != 0; ++i) {
    char32_t c = text[i];
    if (c == U'\r' || c == U'\n') {
      if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += c < 32 || c == 127 ? U' ' : c;
    }
  }
  return lines;
}

// Returns the number under which take() hands the drop out later. Numbers rise by one and drops
// are stored in that order, which take() relies on.
int DropQueue::push(int row, int col, const std::u32string& text) {
  q_.push_back(Drop{++next_, row, col, text});
  return next_;
}

// Gives the drop of that number and forgets it along with the older ones. If it is no longer there
// the result is empty and row and col are not set.
std::vector<std::u32string> DropQueue::take(int number, int* row, int* col) {
  while (!q_.empty() && q_.front().number < number) q_.pop_front();
  if (q_.empty() || q_.front().number != number) return {};
  *row = q_.front().row, *col = q_.front().col;
  std::vector<std::u32string> lines = dropped_lines(q_.front().text);
  q_.pop_front();
  return lines;
}

// Removes the cursor line from the log itself. It refuses the newest line, where input goes, and a
// modified line, whose change would be lost. The cursor then stands on the line that followed.
bool ScreenLog::delete_line() {
  if (lines_.size() <= 1 || cur_ + 1 >= lines_.size() || lines_[cur_].modified) return false;
  used_ -= std::min<uint64_t>(used_, kLineCost + 4 * lines_[cur_].text.size());
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(cur_));
  if (cur_ < start_) --start_;
  return true;
}

// Scrolls sideways just far enough to show the cursor. With a width of 80 and the cursor at column
// 100, left_ goes from 0 to 21 and the cursor is in the last column.
void ScreenLog::set_width(size_t cols) {
  width_ = std::max<size_t>(cols, 1);
  if (col_ < left_) left_ = col_;
  if (col_ >= left_ + width_) left_ = col_ - width_ + 1;
}

// Acts on one key and returns 1 when a line is to run, with its text in line(), otherwise 0. The
// order matters: keys that extend the selection come first, then those that use it, and what gets
// past them ends the selection before it acts.
int ScreenLog::key(int32_t code) {
  message_.clear();
  // Shift with a move extends the selection; another move ends it.
  // With Alt too, a block.
  static constexpr int32_t kExtending[][2] = {{-66, IC_LC}, {-67, IC_RC}, {-72, IC_UC},
                                              {-73, IC_DC}, {-74, IC_LL}, {-75, IC_RL},
                                              {editor::WC_BLOCK_LC, IC_LC}, {editor::WC_BLOCK_RC, IC_RC},
                                              {editor::WC_BLOCK_UC, IC_UC}, {editor::WC_BLOCK_DC, IC_DC}};
  for (const auto& e : kExtending)
    if (code == e[0]) {
      // The range test depends on the four block codes running downwards from WC_BLOCK_LC to
      // WC_BLOCK_DC without others in between.
      bool block = code <= editor::WC_BLOCK_LC && code >= editor::WC_BLOCK_DC;
      // Switching between a stream and a block starts a new selection at the cursor.
      if (!sel_ || block_ != block) {
        sel_ = true;
        block_ = block;
        sel_line_ = cur_;
        sel_col_ = col_;
      }
      // The plain move called next ends the selection like other keys do, so the anchor is kept
      // aside and the selection put back afterwards.
      size_t al = sel_line_, ac = sel_col_;
      key(e[1]);
      sel_ = true;
      block_ = block;
      sel_line_ = al;
      sel_col_ = ac;
      return 0;
    }
  auto copy = [this] {
    std::vector<std::u32string> t = selected_texts();
    // Plain lines on the clipboard do not tell that they were a block. The copy kept here lets the
    // paste key recognise them, and goes empty when a stream is copied.
    block_clip_ = block_ ? t : std::vector<std::u32string>{};
    editor::clipboard_put(t);
  };
  switch (code) {
    case IC_CP:
      if (sel_) copy();
      return 0;
    case IC_CT:
      // Without a selection the same key goes on to the second switch, where it deletes from the
      // cursor to the end of the line.
      if (!sel_) break;
      copy();
      delete_selected();
      return 0;
    case -81:  // DH
      delete_selected();
      return 0;
    case IC_PT: {
      std::vector<std::u32string> t = editor::clipboard_take();
      // Pasted as a block just when the clipboard still holds the rows copied as one; if something
      // else was put there since, it goes in as lines.
      paste(t, !block_clip_.empty() && t == block_clip_);
      return 0;
    }
    default:
      break;
  }
  sel_ = false;
  size_t last = lines_.empty() ? 0 : lines_.size() - 1;
  if (lines_.empty()) begin_input();
  if (code > 0 && code != IC_NONE) {
    std::u32string& t = editable(cur_);
    // Moving right has no limit, so the cursor can be past the end of the text; the gap is filled
    // with blanks.
    if (t.size() < col_) t.resize(col_, U' ');
    if (insert_ || col_ >= t.size()) t.insert(col_, 1, static_cast<char32_t>(code));
    else t[col_] = static_cast<char32_t>(code);
    ++col_;
    return 0;
  }
  const std::u32string& shown_text = shown(cur_);
  switch (code) {
    case IC_LC: if (col_ > 0) --col_; return 0;
    case IC_RC: ++col_; return 0;
    case IC_UC: if (cur_ > 0) --cur_; return 0;
    case IC_DC: if (cur_ < last) ++cur_; return 0;
    case IC_LL: col_ = 0; return 0;
    case IC_RL: col_ = shown_text.size(); return 0;
    case IC_IN: insert_ = !insert_; return 0;
    case -14: case -15: {  // RS, LS: a quarter of the width sideways
      size_t step = std::max<size_t>(1, width_ / 4), widest = 0;
      for (size_t i = 0; i < lines_.size(); ++i) widest = std::max(widest, shown(i).size());
      if (code == -14) left_ = std::min(left_ + step, std::max(widest, left_));
      else left_ = left_ > step ? left_ - step : 0;
      // The cursor is brought into the new view, because set_width would otherwise scroll back to
      // it at the next draw. At width 80, a step right from left 0 with the cursor at column 5
      // gives left 20 and column 20, if there are lines that wide.
      col_ = std::clamp(col_, left_, left_ + width_ - 1);
      return 0;
    }
    // Beyond the end of the text this moves the cursor back without deleting, so the line does not
    // become modified.
    case IC_DB:
      if (col_ == 0) return 0;
      --col_;
      if (col_ < shown_text.size()) editable(cur_).erase(col_, 1);
      return 0;
    case IC_DI:
      if (col_ < shown_text.size()) editable(cur_).erase(col_, 1);
      return 0;
    case IC_CT:
      if (col_ < shown_text.size()) editable(cur_).erase(col_);
      return 0;
    case IC_QT:
      // The cursor line's modification is undone.
      if (L(cur_).modified) {
        L(cur_).modified = false;
        L(cur_).edit.clear();
      }
      return 0;
    case editor::WC_CB:
      // Every stop, trace and monitor of the workspace goes.
      message_ = editor::marks_cleared_text(editor::marks_clear_all(), true);
      return 0;
    case IC_BK: case IC_FD: {
      if (code == IC_BK ? hist_ == 0 : hist_ >= history_.size()) {
        message_ = code == IC_BK ? U"There is no previous line" : U"There is no next line";
        return 0;
      }
      hist_ += code == IC_BK ? -1 : 1;
      if (!open_) begin_input();
      cur_ = lines_.size() - 1;
      // Going forward past the newest entry gives an empty prompt of six blanks.
      L(cur_).text = hist_ < history_.size() ? history_[hist_] : std::u32string(6, U' ');
      col_ = L(cur_).text.size();
      return 0;
    }
    case IC_ER: case IC_TC: {
      // Enter on the input line runs that line alone; lines modified further up keep their changes
      // until Enter is pressed elsewhere.
      if (cur_ == last && open_) {
        run_line(L(last).text);
        return 1;
      }
      // The modified lines that hold more than blanks run, oldest first;
      // without any, the cursor line. The log keeps the lines as they were.
      for (size_t i = 0; i < lines_.size(); ++i) {
        Line& l = L(i);
        if (l.modified && l.edit.find_first_not_of(U' ') != std::u32string::npos) queue_.push_back(l.edit);
        l.modified = false;
        l.edit.clear();
      }
      // Enter on an older line that was not changed runs it again.
      if (queue_.empty()) queue_.push_back(L(cur_).text);
      std::u32string t;
      // Takes the first of the lines; the others stay queued for the reads that follow.
      if (!next_queued(&t)) return 0;
      return 1;
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- on the terminal

void start_log(ScreenLog& log, const std::vector<std::u32string>& newest_first) {
  // The input line is taken off just to see whether it began with the six blanks of a prompt. What
  // was typed on it is not carried over; the new log gets a fresh prompt if there was one.
  ScreenLog::HeldInput held = log.hold_input();
  bool prompt = held.held && held.line.text.compare(0, 6, U"      ") == 0;
  log.replace_lines(newest_first);
  if (prompt)
    for (int k = 0; k < 6; ++k) log.output(U' ');
  log.begin_input();
}


namespace {

// A log file's name: ".TLF" goes on a name without an extension.
std::string log_name_with_extension(std::string n) {
  // Only the part after the last slash is looked at, so a dot in a directory name does not count:
  // "/a.b/log" becomes "/a.b/log.TLF", and "x.txt" stays.
  size_t slash = n.find_last_of('/');
  std::string last = slash == std::string::npos ? n : n.substr(slash + 1);
  if (last.find('.') == std::string::npos) n += ".TLF";
  return n;
}

// The name save-as and open start from: LOG_FILE's (even when the log file
// is not in use), none for "nul".
std::string log_save_name() {
  char name[2048];
  config_str("LOG_FILE", "nul", name, sizeof name);
  std::string n = name;
  if (n.empty() || n == "nul" || n == "NUL") return {};
  return log_name_with_extension(n);
}

// What the screen session keeps between reads, shared by the drawing, the key loop and the hooks.
// finding, replacing and log_cmd decide who gets the next key, and all of them collect text in
// typed, so it is cleared or preset when one of them starts. search outlives them for the
// find-next and find-previous keys.
struct ScreenState {
  bool on = false;
  ScreenLog log;
  std::string path;  // the log file ("" none)
  // The first log line on the screen. draw() sets it, and screen_read uses it to turn a mouse row
  // into a log line.
  size_t top = 0;
  int64_t drawn_ns = 0;
  // Ctrl+F: the text to find is typed on the last row.
  bool finding = false;
  int replacing = 0;  // Ctrl+R: 1 the text to replace is typed, 2 its replacement
  bool asking_delete = false;  // DK asked whether to change the log for good
  // Ctrl+X: 1 the action is asked (S save as, O open, N new, F save the
  // session file), 2 the name to save the log as is typed, 3 the name of the
  // log to open, 4 the name to save the session file as.
  int log_cmd = 0;
  std::string save_name;  // where save-as and open start ("" none)
  std::u32string session_name;  // where the session file's save starts
  // The first button is down: a drag from (press_line, press_col) selects
  // (a block with Alt), or, begun inside the selection, drops it where the
  // button comes up.
  bool pressed = false, dropping = false, press_block = false;
  size_t press_line = 0, press_col = 0;
  uint64_t log_budget = 819200;  // LOG_SIZE in bytes
  std::u32string typed, search;
};
ScreenState& st() {
  static ScreenState s;
  return s;
}

// Builds the whole screen: the log in all rows but the last, and there the message or the text
// being typed, with the insert mode at the right. It also settles the scroll position, both down
// and sideways.
void draw() {
  ScreenState& s = st();
  int rows = 24, cols = 80;
  if (!platform::term_window_size(&rows, &cols)) rows = 24, cols = 80;
  // At least one row of text above the status row, and room for the insert mode.
  rows = std::max(rows, 2);
  cols = std::max(cols, 10);
  screen::Buffer b(rows, cols);
  const ScreenLog& log = s.log;
  int text_rows = rows - 1;
  size_t n = log.count();
  size_t cur = std::min(log.cursor_line(), n ? n - 1 : 0);
  // The cursor line stays in view; the newest line ends the view when the
  // cursor is on it.
  if (n <= static_cast<size_t>(text_rows)) s.top = 0;
  else if (cur + 1 >= n) s.top = n - static_cast<size_t>(text_rows);
  else if (cur < s.top) s.top = cur;
  else if (cur >= s.top + static_cast<size_t>(text_rows)) s.top = cur - static_cast<size_t>(text_rows) + 1;
  // Must come before left() is read, because it may scroll the line sideways to the cursor.
  s.log.set_width(static_cast<size_t>(cols));
  size_t left = log.left();
  for (int r = 0; r < text_rows && s.top + static_cast<size_t>(r) < n; ++r) {
    size_t i = s.top + static_cast<size_t>(r);
    const std::u32string& t = log.shown(i);
    uint32_t attr = log.at(i).modified ? screen::attr_pack(65536 * (129 + 3)) | screen::MODE_BOLD : 0;
    size_t from = left;
    for (int c = 0; c < cols; ++c) {
      size_t k = from + static_cast<size_t>(c);
      char32_t ch = k < t.size() ? t[k] : U' ';
      b.at(r, c) = {ch < 32 ? U' ' : ch, log.selected_at(i, k) ? attr | screen::MODE_REVERSE : attr};
    }
    if (url_highlight_enabled()) {
      // The spans count from the start of the line, so the scrolled part is taken off and what
      // falls outside the screen is skipped. The bits are added to the cell, which keeps the
      // marking of a selection.
      for (auto [at, len] : url_spans(t)) {
        for (size_t k = at; k < at + len; ++k)
          if (k >= from && k - from < static_cast<size_t>(cols))
            b.at(r, static_cast<int>(k - from)).attr |= screen::ATTR_LINK | screen::MODE_UNDERLINE;
      }
    }
  }
  const uint32_t status = screen::MODE_REVERSE;
  b.fill(text_rows, 0, text_rows, cols - 1, {U' ', status});
  std::u32string right = log.insert_mode() ? U"Ins " : U"Rep ";
  std::u32string msg = s.finding            ? U" Find: " + s.typed
                       : s.replacing == 1 ? U" Replace: " + s.typed
                       : s.replacing == 2 ? U" With: " + s.typed
                       : s.log_cmd == 2   ? U" Save log as: " + s.typed
                       : s.log_cmd == 3   ? U" Open log: " + s.typed
                       : s.log_cmd == 4   ? U" Save session file as: " + s.typed
                                          : U" " + log.message();
  // Stops short of the last five columns, so that a long message does not reach the insert mode.
  for (size_t k = 0; k < msg.size() && static_cast<int>(k) < cols - 5; ++k) b.at(text_rows, static_cast<int>(k)) = {msg[k], status};
  for (size_t k = 0; k < right.size(); ++k) b.at(text_rows, cols - 4 + static_cast<int>(k)) = {right[k], status};
  int crow = static_cast<int>(cur - std::min(cur, s.top));
  int ccol = static_cast<int>(log.cursor_col() - left);
  // While text is typed on the status row the cursor is shown there. Value 1 of log_cmd waits for
  // a single letter and leaves the cursor in the log.
  if (s.finding || s.replacing || s.log_cmd >= 2) {
    crow = text_rows;
    ccol = std::min(cols - 1, static_cast<int>(msg.size()));
  }
  sm::show(b, crow, ccol, log.insert_mode() ? 2 : 1);
  s.drawn_ns = loop::now_ns();
}

// Output to the terminal goes into the log.
bool screen_output(int fd, uint32_t c) {
  // Returns whether the character was taken: not while the session is off, nor for a descriptor
  // that is not a terminal, such as output sent to a file.
  ScreenState& s = st();
  if (!s.on || !platform::fd_is_terminal(fd)) return false;
  s.log.output(static_cast<char32_t>(c));
  // Long output shows as it comes, a few times a second.
  if ((c == 13 || c == 10) && loop::now_ns() - s.drawn_ns > 100'000'000) draw();
  return true;
}

// Save as (save) or open the log file of that name, which becomes where
// the next save-as or open starts.
void log_file_command(bool save, const std::string& name) {
  ScreenState& s = st();
  std::u32string shown = utf8_decode(name.c_str());
  if (save) {
    if (!log_file_write(name, s.log.newest_first())) {
      s.log.set_message(U"Failed to complete write of log file " + shown);
      return;
    }
    s.save_name = name;
    s.log.set_message(U"Log saved as " + shown);
    return;
  }
  // A file that cannot be read leaves the log as it is.
  std::string bytes;
  // The file is read completely before the log is touched; once start_log has run, the old lines
  // are gone.
  if (platform::file_read_small(name.c_str(), 512u << 20, &bytes) != platform::READ_OK) {
    s.log.set_message(U"Can't read the log file " + shown);
    return;
  }
  std::vector<std::u32string> lines;
  // Damaged contents still replace the log with the lines read up to the damage, and the message
  // below says that the reading was not completed.
  bool ok = log_file_read_bytes(bytes, s.log_budget, &lines);
  start_log(s.log, lines);
  s.save_name = name;
  if (!ok) s.log.set_message(U"Failed to complete read of log file " + shown);
}

// Saves the session namespace to the session file of that name, which
// becomes where the next save starts.
void session_file_command(const std::u32string& typed) {
  ScreenState& s = st();
  std::u32string shown;
  bool saved = false;
  s.log.set_message(session_file_save_named(typed, &shown, &saved));
  // The name changes just after a successful save, so a failed one leaves the old name to start
  // from.
  if (saved) s.session_name = shown;
}

// Reads one line for the session. Queued lines come back at once. Otherwise the loop draws, takes
// a key and passes it down a chain of tests where the first match uses it up: questions and typed
// prompts stand before the ordinary editing keys, so moving a test changes which keys reach them.
// The line comes back when the log says that one is to run.
void screen_read(std::u32string& line) {
  ScreenState& s = st();
  s.finding = false;
  s.replacing = 0;
  s.log_cmd = 0;
  ScreenLog& log = s.log;
  // Tested before the terminal is switched to raw mode, so queued lines run without waiting for a
  // key.
  if (log.next_queued(&line)) {
    draw();
    return;
  }
  // The prompt is on the newest line; a line given back for correction is
  // not yet in the log.
  if (!line.empty() && !log.line_open()) {
    for (char32_t c : line) log.output(c);
  }
  log.begin_input();
  platform::streams_flush();
  platform::console_raw();
  platform::term_resize_watch();
  // Clicks place the cursor and drags select while a line is read.
  platform::term_mouse(true, true);
  editor::WindowKeyDecoder decoder;
  int fd = platform::console_fd();
  // Puts the terminal back whether the loop is left by a return or an exception. Its destructor
  // body runs before feed is destroyed, so the terminal is restored first and the feed goes last.
  struct Raw {
    std::unique_ptr<TtyFeed> feed;
    ~Raw() {
      platform::term_mouse(false);
      platform::console_restore();
    }
  } raw;
  if (fd < 0) fd = 0;
  raw.feed = std::make_unique<TtyFeed>(fd, &decoder);
  for (;;) {
    draw();
    // Keys from a function key's definition come before the terminal; 0 means there are none
    // waiting.
    int32_t code = editor::pfkey_next();
    if (!code) {
      if (platform::term_resized()) {
        sm::show_forget();
        continue;
      }
      code = keyq_get(true);
    }
    if (code == KEYQ_ENDED) {
      // Ends the open line in the log before the session exits.
      log.output(13);
      session_exit(2);
    }
    if (code == KEYQ_INTERRUPTED || code == IC_WI) {
      // Ctrl-C while typing abandons the line.
      log.output(13);
      signals_reset();
      TV_SIGNAL(EN_INTERRUPT, 0, "iofun", 3);
    }
    // Codes from -256 down to -511 are the function keys 0 to 255: -259 is key 3.
    if (code <= -256 && code > -512) {
      if (!editor::pfkey_start(-256 - code)) log.set_message(U"No definition for this key");
      continue;
    }
    if (code == editor::WC_REDRAW) {
      sm::show_forget();
      continue;
    }
    if (code == editor::WC_US || code == editor::WC_DS) {
      int rows = 24, cols = 80;
      platform::term_window_size(&rows, &cols);
      // Moves the cursor one line at a time, so that it stops at the ends of the log as the arrow
      // keys do: 22 steps on a 24-row screen.
      for (int k = 0; k < std::max(1, rows - 2); ++k) log.key(code == editor::WC_US ? IC_UC : IC_DC);
      continue;
    }
    if (s.asking_delete) {
      // The question is over whatever the key was: y or Y deletes, and another key cancels without
      // doing its usual work.
      s.asking_delete = false;
      log.set_message(U"");
      if (code == U'y' || code == U'Y') log.delete_line();
      continue;
    }
    if (code == editor::WC_DK) {
      char confirm[16];
      config_str("CONFIRM_SESSION_DELETE", "1", confirm, sizeof confirm);
      if (std::string(confirm) != "1") {
        log.delete_line();
      } else {
        s.asking_delete = true;
        log.set_message(U"This will permanently modify the session log. Are you sure? (y/n)");
      }
      continue;
    }
    if (s.log_cmd == 1) {
      // Reset first, so that a letter without a meaning here leaves the menu.
      s.log_cmd = 0;
      log.set_message(U"");
      // Setting the bit 0x20 makes a capital letter small, so "S" (0x53) and "s" (0x73) do the
      // same.
      char32_t k = code > 0 && code < 128 ? static_cast<char32_t>(code | 0x20) : 0;
      if (k == U's' || k == U'o') {
        s.log_cmd = k == U's' ? 2 : 3;
        s.typed = utf8_decode(s.save_name.c_str());
      } else if (k == U'f') {
        s.log_cmd = 4;
        s.typed = s.session_name;
      } else if (k == U'n') {
        start_log(log, {});
        // The next save-as starts from the configured name again. The file written at the end of
        // the session is s.path, which saving as, opening and starting anew leave unchanged.
        s.save_name = log_save_name();
      }
      continue;
    }
    if (s.log_cmd) {
      if (code > 0 && code != IC_NONE) {
        s.typed += static_cast<char32_t>(code);
      } else if (code == IC_DB) {
        if (!s.typed.empty()) s.typed.pop_back();
      } else {
        // A key that is neither a character nor a backspace ends the prompt; Enter carries the
        // command out first, unless the name is empty.
        if (code == IC_ER && !s.typed.empty()) {
          if (s.log_cmd == 4) session_file_command(s.typed);
          else log_file_command(s.log_cmd == 2, log_name_with_extension(utf8_string(s.typed)));
        }
        s.log_cmd = 0;
      }
      continue;
    }
    if (code == editor::WC_LOG) {
      s.log_cmd = 1;
      log.set_message(U"Log file: S save as, O open, N new; F save the session file as");
      continue;
    }
    if (s.replacing) {
      if (code > 0 && code != IC_NONE) {
        s.typed += static_cast<char32_t>(code);
      } else if (code == IC_DB) {
        if (!s.typed.empty()) s.typed.pop_back();
      } else if (code == IC_ER && s.replacing == 1 && !s.typed.empty()) {
        // typed is needed again for the second text, so the first moves to search. An empty first
        // text ends the command, whereas an empty second one is accepted and deletes the text
        // found.
        s.search = s.typed;
        s.typed.clear();
        s.replacing = 2;
      } else {
        if (code == IC_ER && s.replacing == 2 && !log.replace_all(s.search, s.typed)) log.set_message(U"Not found");
        s.replacing = 0;
      }
      continue;
    }
    if (code == editor::WC_RP) {
      s.replacing = 1;
      s.typed.clear();
      continue;
    }
    if (s.finding) {
      if (code > 0 && code != IC_NONE) {
        s.typed += static_cast<char32_t>(code);
      } else if (code == IC_DB) {
        if (!s.typed.empty()) s.typed.pop_back();
      } else {
        s.finding = false;
        if (code == IC_ER) {
          s.search = s.typed;
          // A new search looks backwards, from the cursor towards the older lines.
          if (!log.find(s.search, false)) log.set_message(U"Not found");
        }
      }
      continue;
    }
    if (code == editor::WC_SC) {
      s.finding = true;
      s.typed.clear();
      continue;
    }
    if (code == editor::WC_NX || code == editor::WC_PV) {
      if (!log.find(s.search, code == editor::WC_NX)) log.set_message(U"Not found");
      continue;
    }
    editor::WindowKeyDecoder::MouseAt m;
    // The code tells the kind of mouse event and the decoder holds its position. Without a
    // position there is nothing to act on, so the code is dropped.
    if (((code <= -56 && code >= -65) || code == KEY_DRAG1) && !decoder.take_mouse(&m)) continue;
    if (code == -56 || code == KEY_DRAG1 || code == -61) {
      // The first button: a press puts the cursor there (or, inside the
      // selection, picks it up), a drag selects, a release ends either.
      int rows = 24, cols = 80;
      platform::term_window_size(&rows, &cols);
      // A drag or release on the status row counts as the last row of text: row 22 on a 24-row
      // screen.
      int row = std::min(m.row, rows - 2);
      size_t at_line = s.top + static_cast<size_t>(std::max(row, 0));
      size_t at_col = log.left() + static_cast<size_t>(m.col);
      if (code == -56) {
        if (m.row >= rows - 1) continue;
        s.pressed = true;
        // A press inside the selection must not place the cursor, because that would end the
        // selection before it can be dropped.
        s.dropping = log.selected_at(at_line, at_col);
        s.press_block = m.mods & 2;
        s.press_line = at_line;
        s.press_col = at_col;
        if (!s.dropping) log.place(at_line, at_col);
      } else if (s.pressed && code == KEY_DRAG1) {
        if (!s.dropping) log.select_to(s.press_line, s.press_col, at_line, at_col, s.press_block);
      } else if (s.pressed) {
        s.pressed = false;
        // Released where it was pressed, the button made a plain click: the cursor goes there and
        // the selection ends.
        if (s.dropping && (at_line != s.press_line || at_col != s.press_col)) log.drop(at_line, at_col);
        else if (s.dropping) log.place(at_line, at_col);
        s.dropping = false;
      }
      continue;
    }
    if (code <= -57 && code >= -65) continue;  // other buttons and releases
    if (code == editor::WC_ED) {
      // Ctrl+O: an edit window on the name under the cursor.
      std::u32string name = log.name_at_cursor();
      if (name.empty() || !editor::edit_open(name, 0)) {
        log.set_message(name.empty() ? U"No name under the cursor" : U"Can't edit " + name);
        continue;
      }
      // The windows read the terminal themselves meanwhile.
      raw.feed.reset();
      platform::term_mouse(false);
      editor::termwin_serve(false);
      platform::term_mouse(true, true);
      platform::console_raw();
      raw.feed = std::make_unique<TtyFeed>(fd, &decoder);
      sm::show_forget();
      continue;
    }
    code = session_line_key(code);
    if (log.key(code) == 1) {
      line = log.line();
      draw();
      return;
    }
  }
}

}  // namespace

bool screen_session_on() { return st().on; }

void screen_hooks_clear() {
  g_screen_output = nullptr;
  g_screen_read = nullptr;
  g_screen_error = nullptr;
  g_screen_status = nullptr;
}

// Translates keys for the session line before ScreenLog sees them. The trace key sets its flag
// here and is passed on unchanged, and the log then treats it like Enter.
int32_t session_line_key(int32_t code) {
  if (code == IC_EP) return IC_QT;  // Escape undoes the line's change
  if (code == IC_HT) return U' ';
  if (code == IC_TC) g_eng.trace_next_call = true;
  return code;
}

// Makes the log and fills it from the log file. path stays empty when no log file is in use, which
// later tells session_log_end to write nothing.
void session_log_begin(ScreenLog* log, std::string* path) {
  char name[2048];
  config_str("LOG_FILE", "nul", name, sizeof name);
  std::string n = name;
  // In kilobytes, and not below 80 whatever is configured; the default of 800 makes 819200 bytes.
  uint64_t kb = static_cast<uint64_t>(std::max(config_int("LOG_SIZE", 800), 80));
  *log = ScreenLog(kb * 1024);
  path->clear();
  if (!n.empty() && n != "nul" && n != "NUL" && config_int("LOG_FILE_INUSE", 1) != 0) {
    n = log_name_with_extension(n);
    *path = n;
    std::vector<std::u32string> lines;
    bool ok = log_file_read(n, kb * 1024, &lines);
    // Loaded even after a failed read, to keep the lines that came before the damage; the message
    // then follows as output in the log.
    log->load(lines);
    if (!ok) {
      for (char32_t c : std::u32string(U"Failed to complete read of log file.")) log->output(c);
      log->output(13);
    }
  }
  char file[2048];
  if (config_str("SESSION_FILE", "", file, sizeof file)) {
    std::u32string name = utf8_decode(file);
    if (name.size() > 256) name.resize(256);
    session_file_load(std::u16string(name.begin(), name.end()));
  }
}

// Does nothing for an empty path. A failed write is reported on descriptor 2, and the session goes
// on ending.
void session_log_end(const ScreenLog& log, const std::string& path) {
  if (!path.empty() && !log_file_write(path, log.newest_first())) {
    const char* m = "Failed to complete write of log file.\nProbably because the file cannot be accessed.\n";
    platform::stream_write_bytes(2, m, std::strlen(m));
  }
}

// Loads the log before the hooks are set, so that output and reads find it complete. A second call
// while the session is on changes nothing.
void screen_session_start() {
  ScreenState& s = st();
  if (s.on) return;
  session_log_begin(&s.log, &s.path);
  s.save_name = log_save_name();
  char file[2048];
  s.session_name = config_str("SESSION_FILE", "", file, sizeof file) ? utf8_decode(file) : U"";
  if (s.session_name.size() > 256) s.session_name.resize(256);
  // The same sum as in session_log_begin, so that a log opened later is read under the limit of
  // the first one.
  s.log_budget = static_cast<uint64_t>(std::max(config_int("LOG_SIZE", 800), 80)) * 1024;
  s.on = true;
  g_screen_output = screen_output;
  g_screen_read = screen_read;
  // After an error, queued lines and changes to older lines are dropped, so that the rest of a
  // group of lines does not go on running.
  g_screen_error = [] { st().log.reset_after_error(); };
  g_screen_status = [](const std::u32string& text) { st().log.set_message(text); };
}

void screen_session_end() {
  ScreenState& s = st();
  if (!s.on) return;
  // The session is switched off and its hooks removed before the log is written, so nothing more
  // goes into the log while it is saved.
  s.on = false;
  screen_hooks_clear();
  sm::show_session();
  session_log_end(s.log, s.path);
}

}  // namespace tv
