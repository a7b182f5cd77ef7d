// The line-mode ∇ editor.
//
// Lines are kept by number in units of 1/10000 (line 3.25 is 32500), the
// header at 0. Every line read starts with the prompt, itself the bracket
// command of the current number, so a line is always "commands, then text".
#include "session/nabla.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/si.h"
#include "fndef/compile.h"
#include "fndef/deffn.h"
#include "session/session.h"
#include "struct/assign.h"
#include "ws/pocket.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv {

namespace {

constexpr int64_t UNIT = 10000;
constexpr int64_t MAX_NUMBER = 9999 * UNIT + 9999;

struct Editor {
  std::map<int64_t, std::u32string> lines;
  int64_t current = 0;
  int state = 0;  // 0 not editing, 1 editing, 2 close after this line
  // A line offered as typed input for the next read ([n⎕0], character
  // editing, a refused line), with the position typing goes on at.
  std::u32string offer;
  size_t offer_cursor = 0;
};
Editor g_ed;

struct Refused {};

std::u32string number_text(int64_t n) {
  std::u32string s;
  for (char c : std::to_string(n / UNIT)) s += static_cast<char32_t>(c);
  int64_t f = n % UNIT;
  if (f) {
    std::string d = std::to_string(UNIT + f).substr(1);
    while (!d.empty() && d.back() == '0') d.pop_back();
    s += U'.';
    for (char c : d) s += static_cast<char32_t>(c);
  }
  return s;
}

std::u32string prompt_text(int64_t n) {
  std::u32string s = U"[" + number_text(n) + U"]";
  size_t width = s.size() <= 5 ? 5 : 12;
  while (s.size() < width) s += U' ';
  return s;
}

// One unit of the last significant digit further on.
int64_t next_number(int64_t n) {
  int64_t f = n % UNIT;
  if (!f) return n + UNIT;
  int64_t unit = 1;
  while (f % (unit * 10) == 0) unit *= 10;
  return n + unit;
}

void print(const char* s) { print_text(s); }

void show_line(int64_t n) {
  term_write(prompt_text(n) + g_ed.lines[n]);
  term_write_char(13);
}

// A line number inside brackets, from i: at most 4 integer digits and 4
// significant decimals.
int64_t parse_number(const std::u32string& s, size_t& i) {
  auto digit = [&](size_t k) { return k < s.size() && s[k] >= U'0' && s[k] <= U'9'; };
  if (!digit(i) && !(i < s.size() && s[i] == U'.')) throw Refused{};
  while (digit(i) && s[i] == U'0' && digit(i + 1)) ++i;
  int64_t whole = 0;
  int count = 0;
  for (; digit(i); ++i, ++count) whole = whole * 10 + (s[i] - U'0');
  if (count > 4) throw Refused{};
  int64_t frac = 0, scale = 1000;
  if (i < s.size() && s[i] == U'.') {
    for (++i; digit(i); ++i) {
      if (s[i] != U'0' && scale == 0) throw Refused{};
      frac += (s[i] - U'0') * scale;
      scale /= 10;
    }
  }
  return whole * UNIT + frac;
}

void skip_blanks(const std::u32string& s, size_t& i) {
  while (i < s.size() && s[i] == U' ') ++i;
}

// A count or position after the second mark: at most 255.
int parse_count(const std::u32string& s, size_t& i) {
  int v = 0, digits = 0;
  for (; i < s.size() && s[i] >= U'0' && s[i] <= U'9'; ++i, ++digits) {
    v = v * 10 + static_cast<int>(s[i] - U'0');
    if (v > 255) throw Refused{};
  }
  return digits ? v : -1;
}

// Offers text as typed input for the next read, typing going on at cursor.
void offer(const std::u32string& text, size_t cursor) {
  g_ed.offer = text;
  g_ed.offer_cursor = cursor < text.size() ? cursor : text.size();
}

// Character editing of line n from column m (of the shown line, its
// bracketed number included): each character of the edit line acts on the
// character above it. "/" deletes it, a digit d inserts d blanks before it,
// the k-th letter A to Z inserts 5k blanks, "." inserts the rest of the
// edit line there, "," too, and then the new line is shown and a further
// edit line is read from the comma's column; any other character keeps it.
// The result is offered as the next input, typing going on at the first
// insertion.
void char_edit(int64_t n, int m) {
  std::u32string shown = prompt_text(n) + g_ed.lines[n];
  show_line(n);
  size_t column = static_cast<size_t>(m - 1);
  size_t first_insert = std::u32string::npos;
  for (;;) {
    std::u32string edit = session_read_prompted(std::u32string(column, U' '));
    std::u32string out;
    size_t k = 0;
    bool again = false;
    auto insert = [&](const std::u32string& t) {
      if (first_insert == std::u32string::npos) first_insert = out.size();
      out += t;
    };
    for (; k < edit.size(); ++k) {
      char32_t e = edit[k];
      if (e == U'.' || e == U',') {
        insert(edit.substr(k + 1));
        again = e == U',';
        break;
      }
      if (e >= U'1' && e <= U'9')
        insert(std::u32string(static_cast<size_t>(e - U'0'), U' '));
      else if (e >= U'A' && e <= U'Z')
        insert(std::u32string(5 * static_cast<size_t>(e - U'A' + 1), U' '));
      if (k >= shown.size() || e == U'/') continue;
      out += shown[k];
    }
    column = out.size() < k ? out.size() : k;
    if (k < shown.size()) out += shown.substr(k);
    shown = out;
    if (shown.size() > 255) return;  // longer than a line: dropped
    if (!again) break;
    term_write(shown);
    term_write_char(13);
  }
  offer(shown, first_insert == std::u32string::npos ? shown.size() : first_insert);
}

// Bracket commands at the start of the line; returns the position after
// them. Acts on the last one: [⎕] [⎕n] show, [∆n] [n∆] [n∆m] delete m lines
// from n, [n⎕] show line n, [n⎕0] offer it as typed input, [n⎕m] edit it
// from column m.
size_t process_commands(const std::u32string& s) {
  size_t i = 0;
  bool any = false, show = false, del = false, edit = false, given = false;
  int count = -1;
  int64_t number = g_ed.current;
  for (;;) {
    size_t j = i;
    skip_blanks(s, j);
    if (j >= s.size() || s[j] != U'[') break;
    ++j;
    show = del = edit = given = false;
    count = -1;
    skip_blanks(s, j);
    if (j < s.size() && s[j] == U'⎕') show = true, ++j;
    else if (j < s.size() && s[j] == U'∆') del = true, ++j;
    skip_blanks(s, j);
    if (!(show && j < s.size() && s[j] == U']')) {
      number = parse_number(s, j);
      given = true;
      skip_blanks(s, j);
      if (!show && j < s.size() && (s[j] == U'⎕' || s[j] == U'∆')) {
        (s[j] == U'⎕' ? edit : del) = true;
        ++j;
        skip_blanks(s, j);
        count = parse_count(s, j);
        skip_blanks(s, j);
      }
    }
    if (j >= s.size() || s[j] != U']') throw Refused{};
    i = j + 1;
    any = true;
  }
  if (!any) return 0;
  if (given) g_ed.current = number;
  if (show) {
    int64_t from = given ? number : 0;
    int64_t last = -1;
    for (auto it = g_ed.lines.lower_bound(from); it != g_ed.lines.end(); ++it) {
      show_line(it->first);
      last = it->first;
    }
    if (last >= 0) g_ed.current = next_number(last);
  } else if (del) {
    int64_t k = number;
    for (int c = count < 0 ? 1 : count; c > 0 && k <= MAX_NUMBER; --c, k = next_number(k))
      if (k != 0) g_ed.lines.erase(k);
  } else if (edit && g_ed.lines.count(number)) {
    if (count <= 0) {
      if (count < 0) show_line(number);
      else offer(prompt_text(number) + g_ed.lines[number], std::u32string::npos);
    } else if (count > 255 || prompt_text(number).size() + g_ed.lines[number].size() > 255) {
      show_line(number);
    } else {
      char_edit(number, count);
    }
    if (count >= 0) throw Refused{};  // the rest of the line is not used
  }
  return i;
}

// What the tokeniser would say of a line: an unbalanced quote, and
// parentheses or brackets left open (outside quotes and comments).
struct LineCheck {
  bool open_quote = false;
  int parens = 0, brackets = 0;
};
LineCheck check_line(const std::u32string& t) {
  LineCheck c;
  for (char32_t ch : t) {
    if (c.open_quote) {
      if (ch == U'\'') c.open_quote = false;
      continue;
    }
    if (ch == U'⍝') break;
    if (ch == U'\'') c.open_quote = true;
    else if (ch == U'(') ++c.parens;
    else if (ch == U')') --c.parens;
    else if (ch == U'[') ++c.brackets;
    else if (ch == U']') --c.brackets;
  }
  return c;
}

// The names of a header: the function, its result, its arguments, its
// locals.
std::vector<std::u32string> header_names(const std::u32string& h) {
  std::vector<std::u32string> names;
  std::u32string cur;
  auto end_name = [&] {
    if (!cur.empty()) names.push_back(cur);
    cur.clear();
  };
  for (char32_t ch : h) {
    if (ch == U'⍝') break;
    if (ch == U'←' || ch == U';' || ch == U'(' || ch == U')' || ch == U'{' || ch == U'}' || ch == U' ' ||
        ch == U'[' || ch == U']')
      end_name();
    else
      cur += ch;
  }
  end_name();
  return names;
}

// Whether a header names anything twice.
bool header_has_duplicate(const std::u32string& h) {
  std::vector<std::u32string> names = header_names(h);
  for (size_t a = 0; a < names.size(); ++a)
    for (size_t b = a + 1; b < names.size(); ++b)
      if (names[a] == names[b]) return true;
  return false;
}

void process_line(std::u32string s) {
  while (!s.empty() && s.back() == U' ') s.pop_back();
  size_t i = process_commands(s);
  std::u32string rest = s.substr(i);
  size_t a = rest.find_first_not_of(U' ');
  rest = a == std::u32string::npos ? U"" : rest.substr(a);
  if (!rest.empty() && rest.back() == U'∇') {
    rest.pop_back();
    while (!rest.empty() && rest.back() == U' ') rest.pop_back();
    g_ed.state = 2;
  }
  if (rest.empty()) return;
  if (g_ed.current > MAX_NUMBER) throw Refused{};
  LineCheck c = check_line(rest);
  if (c.open_quote) {
    // Given back with its prompt for correction; nothing is stored.
    print("open quote error\n");
    exit_if_input_ended();
    g_ed.state = 1;
    std::u32string back = prompt_text(g_ed.current) + rest;
    offer(back, back.size());
    return;
  }
  if (g_ed.current == 0 && header_has_duplicate(rest)) print("warning duplicate name\n");
  if (c.parens) print("warning unmatched parentheses\n");
  if (c.brackets) print("warning unmatched brackets\n");
  g_ed.lines[g_ed.current] = rest;
  g_ed.current = next_number(g_ed.current);
}

// Opens the function named by the opening text, or starts a new one whose
// header it is. Returns the text left for the line processor.
std::u32string open_lines(const std::u32string& text) {
  size_t a = text.find(U'∇');
  std::u32string rest = text.substr(a + 1);
  size_t b = rest.find_first_not_of(U' ');
  rest = b == std::u32string::npos ? U"" : rest.substr(b);
  size_t end = rest.find_first_of(U"[∇ ");
  std::u32string name = rest.substr(0, end);
  Ref sym = name.empty() ? 0
                         : symtab_lookup(name.data(), static_cast<uint32_t>(name.size()), 4,
                                         symbol_find_only, 0);
  if (sym && name_class(sym) == NC_FUNCTION && is_pocket_ref(W(sym, 5)) &&
      tw_kind(type_word(W(sym, 5))) == KIND_DEFFN) {
    std::vector<std::u32string> lines = deffn_lines(W(sym, 5));
    for (size_t i = 0; i < lines.size(); ++i) g_ed.lines[static_cast<int64_t>(i) * UNIT] = lines[i];
    g_ed.current = static_cast<int64_t>(lines.size()) * UNIT;
    return rest.substr(name.size());
  }
  // A new header: the text up to the first bracket command or ∇.
  size_t stop = rest.find_first_of(U"[∇");
  std::u32string header = rest.substr(0, stop);
  while (!header.empty() && header.back() == U' ') header.pop_back();
  if (!header.empty()) {
    if (header_has_duplicate(header)) print("warning duplicate name\n");
    g_ed.lines[0] = header;
    g_ed.current = UNIT;
  }
  return stop == std::u32string::npos ? U"" : rest.substr(stop);
}

// Fixes the stored lines; false (after "defn error") when they are not a
// function.
// The label of a line (the name before a single colon that starts it), or
// nothing.
std::u32string line_label(const std::u32string& t) {
  size_t a = t.find_first_not_of(U' ');
  if (a == std::u32string::npos) return U"";
  size_t c = t.find(U':', a);
  if (c == std::u32string::npos || c == a || (c + 1 < t.size() && t[c + 1] == U':')) return U"";
  std::u32string name = t.substr(a, c - a);
  while (!name.empty() && name.back() == U' ') name.pop_back();
  for (char32_t ch : name)
    if (!(ch == U'_' || ch == U'∆' || ch == U'⍙' || (ch >= U'0' && ch <= U'9') || ch >= 0x80 ||
          (ch >= U'A' && ch <= U'Z') || (ch >= U'a' && ch <= U'z')))
      return U"";
  return name;
}

// Whether fn is on the SI as a running (pendent) level.
bool is_pendent(Ref fn) {
  for (Ref f = si_top(); is_pocket_ref(f); f = W(f, 3))
    if (frame_class(f) == SI_FUNCTION && frame_code(f) == FN_RUNNING && W(f, FF_FUNCTION) == fn) return true;
  return false;
}

bool close_fix() {
  std::vector<std::u32string> texts;
  for (auto& [n, t] : g_ed.lines) texts.push_back(t);
  // Labels named like a header name, and labels given twice.
  std::vector<std::u32string> header = header_names(texts.empty() ? U"" : texts[0]);
  std::vector<std::u32string> labels;
  bool duplicate_label = false;
  for (size_t i = 1; i < texts.size(); ++i) {
    std::u32string l = line_label(texts[i]);
    if (l.empty()) continue;
    for (const std::u32string& h : header)
      if (h == l) {
        print("warning label name present in line 0\n");
        break;
      }
    for (const std::u32string& seen : labels) duplicate_label |= seen == l;
    labels.push_back(l);
  }
  uint32_t bad = 0;
  Ref fn = texts.empty() ? 0 : fix_lines(texts, &bad);
  if (fn) {
    LocalRoots keep(1);
    keep.set(0, fn);
    Ref sym = deffn_name_symbol(keep.get(0));
    Ref old = sym ? W(sym, 5) : 0;
    bool pendent = is_pocket_ref(old) && tw_kind(type_word(old)) == KIND_DEFFN && is_pendent(old);
    if (deffn_bind(keep.get(0))) {
      compile_on_fix(keep.get(0));
      if (duplicate_label) print("warning duplicate label\n");
      if (pendent) print("warning pendent operation\n");
      return true;
    }
  }
  print("defn error\n");
  exit_if_input_ended();
  return false;
}

}  // namespace

bool nabla_active() { return g_ed.state != 0; }

void nabla_edit(const std::u32string& text) {
  g_ed = Editor{};
  g_ed.state = 1;
  try {
    std::u32string rest;
    try {
      rest = open_lines(text);
      process_line(rest);
    } catch (const Refused&) {
    }
    for (;;) {
      if (g_ed.state == 2) {
        if (close_fix()) break;
        g_ed.state = 1;
      }
      std::u32string line;
      if (!g_ed.offer.empty()) {
        std::u32string text;
        text.swap(g_ed.offer);
        line = session_read_prompted(text, g_ed.offer_cursor);
      } else {
        line = session_read_prompted(prompt_text(g_ed.current));
      }
      try {
        process_line(line);
      } catch (const Refused&) {
      }
    }
  } catch (...) {
    g_ed = Editor{};
    throw;
  }
  g_ed = Editor{};
}

[[gnu::cold]] void nabla_install() { g_nabla_hook = nabla_edit; }

}  // namespace tv
