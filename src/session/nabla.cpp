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

#include "engine/error.h"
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

// Bracket commands at the start of the line; returns the position after
// them. Acts on the last one.
size_t process_commands(const std::u32string& s) {
  size_t i = 0;
  bool any = false, show = false, del = false, edit = false, given = false;
  int64_t number = g_ed.current;
  for (;;) {
    size_t j = i;
    skip_blanks(s, j);
    if (j >= s.size() || s[j] != U'[') break;
    ++j;
    show = del = edit = given = false;
    skip_blanks(s, j);
    if (j < s.size() && s[j] == U'⎕') show = true, ++j;
    else if (j < s.size() && s[j] == U'∆') del = true, ++j;
    skip_blanks(s, j);
    if (!(show && j < s.size() && s[j] == U']')) {
      number = parse_number(s, j);
      given = true;
      skip_blanks(s, j);
      if (!show && !del && j < s.size() && s[j] == U'⎕') edit = true, ++j;
      skip_blanks(s, j);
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
    if (number != 0) g_ed.lines.erase(number);
  } else if (edit) {
    if (g_ed.lines.count(number)) show_line(number);
  }
  return i;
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
    g_ed.lines[0] = header;
    g_ed.current = UNIT;
  }
  return stop == std::u32string::npos ? U"" : rest.substr(stop);
}

// Fixes the stored lines; false (after "defn error") when they are not a
// function.
bool close_fix() {
  std::vector<std::u32string> texts;
  for (auto& [n, t] : g_ed.lines) texts.push_back(t);
  uint32_t bad = 0;
  Ref fn = texts.empty() ? 0 : fix_lines(texts, &bad);
  if (fn) {
    LocalRoots keep(1);
    keep.set(0, fn);
    if (deffn_bind(keep.get(0))) return true;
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
      std::u32string line = session_read_prompted(prompt_text(g_ed.current));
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

void nabla_install() { g_nabla_hook = nabla_edit; }

}  // namespace tv
