// Function headers as text, and the TL command.
#include "editor/local.h"

#include "editor/edit.h"

namespace tv::editor {

namespace {

bool name_start(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'_' || c == U'∆' || c == U'⍙' ||
         (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= U'Ⓐ' && c <= U'Ⓩ');
}
bool name_char(char32_t c) { return name_start(c) || (c >= U'0' && c <= U'9') || c == U'⎕'; }

std::u32string trim(const std::u32string& s) {
  size_t a = s.find_first_not_of(U' '), b = s.find_last_not_of(U' ');
  return a == std::u32string::npos ? U"" : s.substr(a, b - a + 1);
}

// A ⎕ counts only as the first character and needs something after it: ⎕IO passes, a lone ⎕ and
// a⎕b fail. name_char accepts ⎕, so the loop has to reject it again.
bool is_name(const std::u32string& s) {
  if (s.empty()) return false;
  size_t i = 0;
  if (s[0] == U'⎕') {
    if (s.size() == 1) return false;
    i = 1;
  } else if (!name_start(s[0])) {
    return false;
  }
  for (; i < s.size(); ++i)
    if (!name_char(s[i]) || s[i] == U'⎕') return false;
  return true;
}

// One item of a header: a name, or names in {} or ().
struct Item {
  char32_t bracket = 0;  // 0, '{' or '('
  std::vector<std::u32string> names;
};

// Splits at blanks and opening brackets, so {l}f r gives {l}, f and r though no blank follows the
// brace. A bracket ends at the first matching closer; a nested one stays inside a name and fails
// is_name. On false, out may already hold earlier items.
bool items_of(const std::u32string& s, std::vector<Item>& out) {
  size_t i = 0, n = s.size();
  while (i < n) {
    char32_t c = s[i];
    if (c == U' ') {
      ++i;
      continue;
    }
    Item it;
    if (c == U'{' || c == U'(') {
      char32_t close = c == U'{' ? U'}' : U')';
      size_t e = s.find(close, i);
      if (e == std::u32string::npos) return false;
      it.bracket = c;
      std::u32string inner = s.substr(i + 1, e - i - 1);
      size_t k = 0;
      while (k < inner.size()) {
        while (k < inner.size() && inner[k] == U' ') ++k;
        size_t st = k;
        while (k < inner.size() && inner[k] != U' ') ++k;
        if (k > st) it.names.push_back(inner.substr(st, k - st));
      }
      i = e + 1;
    } else {
      size_t st = i;
      while (i < n && s[i] != U' ' && s[i] != U'{' && s[i] != U'(') ++i;
      it.names.push_back(s.substr(st, i - st));
    }
    for (auto& nm : it.names)
      if (!is_name(nm)) return false;
    if (it.names.empty()) return false;
    out.push_back(std::move(it));
  }
  return true;
}

}  // namespace

HeaderParts header_parts(const std::u32string& header) {
  HeaderParts h;
  std::u32string t = header.substr(0, header.find(U'⍝'));
  size_t last = t.find_last_not_of(U' ');
  // Measured with the comment cut off, so that a new local goes in front of the blanks and the
  // comment: for "r←f x  ⍝ note" it is 5.
  h.locals_end = last == std::u32string::npos ? 0 : last + 1;
  size_t semi = t.find(U';');
  std::u32string main = t.substr(0, semi);
  if (semi != std::u32string::npos) {
    std::u32string rest = t.substr(semi + 1);
    size_t k = 0;
    while (true) {
      size_t e = rest.find(U';', k);
      std::u32string nm = trim(rest.substr(k, e == std::u32string::npos ? std::u32string::npos : e - k));
      // Each part between semicolons must be one name, so f x;a;;b or a trailing semicolon gives
      // no valid header. The parts read so far stay in h, so callers must test valid first.
      if (!is_name(nm)) return h;
      h.locals.push_back(nm);
      if (e == std::u32string::npos) break;
      k = e + 1;
    }
  }
  size_t arrow = main.find(U'←');
  std::u32string rhs = main;
  if (arrow != std::u32string::npos) {
    std::u32string lhs = trim(main.substr(0, arrow));
    rhs = main.substr(arrow + 1);
    std::u32string r = trim(rhs);
    // name←{…, unless the brace holds an optional left argument: {l}f r.
    size_t close = r.find(U'}');
    // In r←{l}f x the brace holds one name and a function name follows, so it is an optional left
    // argument. In f←{⍵+1} the content is no name, and in f←{x} nothing follows the brace, so both
    // are dfns.
    bool optional_left = !r.empty() && r[0] == U'{' && close != std::u32string::npos &&
                         is_name(trim(r.substr(1, close - 1))) && close + 1 < r.size() &&
                         (r[close + 1] == U' ' || name_start(r[close + 1]) || r[close + 1] == U'(');
    if (!r.empty() && r[0] == U'{' && !optional_left) {  // name←{…
      if (!is_name(lhs) || semi != std::u32string::npos) return h;
      h.dfn = true;
      h.name = lhs;
      h.valid = true;
      return h;
    }
    std::vector<Item> res;
    // The result must be a single item: r, {r} for a shy result, or (a b) with two names or more.
    if (!items_of(lhs, res) || res.size() != 1 || (res[0].bracket == U'(' && res[0].names.size() < 2)) return h;
    h.shy = res[0].bracket == U'{';
    h.result = res[0].names;
  }
  std::vector<Item> items;
  if (!items_of(rhs, items) || items.empty() || items.size() > 3) return h;
  auto single = [](const Item& it) { return it.bracket == 0 && it.names.size() == 1; };
  const Item* fn = nullptr;
  if (items.size() == 1) {
    fn = &items[0];
  } else {
    // Counted from the end because the right argument comes last: in l f r the function is
    // items[1] and the left argument items[0]; in f r the function is items[0].
    fn = &items[items.size() - 2];
    const Item& right = items.back();
    if (right.bracket == U'{') return h;
    if (right.bracket == U'(') h.right_strand = right.names;
    else h.right = right.names[0];
    if (items.size() == 3) {
      const Item& left = items[0];
      if (left.names.size() != 1 || left.bracket == U'(') return h;
      h.left = left.names[0];
      h.optional_left = left.bracket == U'{';
    }
  }
  if (single(*fn)) {
    h.name = fn->names[0];
  } else if (fn->bracket == U'(' && (fn->names.size() == 2 || fn->names.size() == 3) && items.size() > 1) {
    h.left_operand = fn->names[0];
    h.name = fn->names[1];
    if (fn->names.size() == 3) h.right_operand = fn->names[2];
  } else {
    return h;
  }
  if (h.name[0] == U'⎕') return h;
  h.valid = true;
  return h;
}

std::u32string header_defined_name(const std::u32string& header) {
  HeaderParts h = header_parts(header);
  return h.valid ? h.name : U"";
}

std::u32string name_at(const std::u32string& text, int32_t col) {
  int32_t n = static_cast<int32_t>(text.size());
  if (col < 0) return U"";
  int32_t i = std::min(col, n);
  auto part = [&](int32_t k) { return k >= 0 && k < n && (name_char(text[k]) || text[k] == U'.'); };
  // A caret just behind a name still finds it: in foo+bar, column 3 is the +, so the search steps
  // back to column 2 and returns foo.
  if (!part(i) && part(i - 1)) --i;
  if (!part(i)) return U"";
  int32_t a = i, b = i;
  while (part(a - 1)) --a;
  while (part(b + 1)) ++b;
  std::u32string s = text.substr(a, b - a + 1);
  while (!s.empty() && s[0] == U'.') s.erase(0, 1);
  while (!s.empty() && s.back() == U'.') s.pop_back();
  // Digits are name characters too, so a number such as 12 gets this far and is turned away here.
  if (!s.empty() && s[0] >= U'0' && s[0] <= U'9') return U"";
  return s;
}

bool toggle_local(EditRecord& r) {
  EditBuffer& b = r.buf;
  if (r.read_only || !(r.type & (EDT_FUNCTION | EDT_SCRIPTS)) || b.caret_line() == 0) return false;
  std::u32string name = name_at(b.line(b.caret_line()), b.caret_column());
  if (name.empty() || name.find(U'.') != std::u32string::npos) return false;
  if (name[0] == U'⎕') {
    std::u32string up;
    for (char32_t c : name) up += c >= U'a' && c <= U'z' ? c - 32 : c;
    if (up == U"⎕SE" || up == U"⎕") return false;
  }
  // The header: line 0 of a function.
  if (r.type != EDT_FUNCTION) return false;
  const std::u32string header = b.line(0);
  HeaderParts h = header_parts(header);
  if (!h.valid || h.dfn) return false;
  // System names match in either letter case, so ⎕io and ⎕IO are one name; other names must match
  // exactly.
  auto same = [&](const std::u32string& a) {
    if (a.size() != name.size()) return false;
    if (name[0] != U'⎕') return a == name;
    for (size_t i = 0; i < a.size(); ++i) {
      char32_t x = a[i] >= U'a' && a[i] <= U'z' ? a[i] - 32 : a[i];
      char32_t y = name[i] >= U'a' && name[i] <= U'z' ? name[i] - 32 : name[i];
      if (x != y) return false;
    }
    return true;
  };
  // Names that the header already binds as result, argument or operand cannot become locals as
  // well, so the command refuses them.
  std::vector<std::u32string> others = h.result;
  for (auto* s : {&h.left, &h.right, &h.left_operand, &h.right_operand})
    if (!s->empty()) others.push_back(*s);
  for (auto& s : h.right_strand) others.push_back(s);
  for (auto& o : others)
    if (same(o)) return false;
  std::u32string text;
  bool local = false;
  for (auto& l : h.locals) local |= same(l);
  if (local) {
    // Remove ";name" and the blanks before it.
    size_t semi = header.find(U';');
    // Compares the whole name behind each semicolon, since a plain search could hit part of a
    // longer one. With f x;ab;a and the name a, the first pass reads ab, the second matches, and f
    // x;ab is left.
    size_t pos = semi;
    while (pos != std::u32string::npos) {
      size_t e = pos + 1;
      while (e < header.size() && header[e] == U' ') ++e;
      size_t ne = e;
      while (ne < header.size() && name_char(header[ne])) ++ne;
      if (same(header.substr(e, ne - e))) {
        size_t from = pos;
        while (from > 0 && header[from - 1] == U' ') --from;
        text = header.substr(0, from) + header.substr(ne);
        break;
      }
      pos = header.find(U';', pos + 1);
    }
    if (text.empty()) return false;
  } else {
    text = header.substr(0, h.locals_end) + U";" + name + header.substr(h.locals_end);
  }
  int32_t line = b.caret_line(), col = b.caret_column();
  b.group_open();
  b.replace_line(0, text);
  b.group_close();
  // The header stays one line, so the position taken before the change still fits and the user
  // stays at the name.
  b.set_caret(line, col);
  return true;
}

}  // namespace tv::editor
