// The layout of printed text (see printlayout.h).
#include "gui/printlayout.h"

#include <algorithm>

namespace tv::gui {

namespace {

// MAX_LINE bounds both the template text read and the line built from it. MAX_SOURCE bounds a
// source line: characters past the first 4096 are not printed.
constexpr size_t MAX_LINE = 2049, MAX_SOURCE = 4096;

std::u32string number_text(int n) {
  std::string s = std::to_string(n);
  return std::u32string(s.begin(), s.end());
}

char32_t upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }

// The field a name stands for: compared without case over the length of the
// name given, with the full names first.
int field_of(std::u32string name) {
  // A name's position here is the field number: kFields, kShort and the cases in expand_template
  // must keep the same order, and both loops count 13.
  static const char32_t* const kFields[] = {U"WSNAME",  U"OBJNAME",    U"NSNAME",     U"PRINTDATE",      U"PRINTTIME",
                                            U"FIXDATE", U"FIXTIME",    U"CURRENTPAGE", U"TOTALPAGES",    U"AUTHOR",
                                            U"RIGHTJUSTIFY", U"CARRIAGERETURN", U"HORIZONTALLINE"};
  static const char32_t* const kShort[] = {U"WS", U"OB", U"NS", U"PD", U"PT", U"FD", U"FT", U"CP", U"TP", U"AU", U"RJ", U"CR", U"HL"};
  size_t a = name.find_first_not_of(U' '), b = name.find_last_not_of(U' ');
  if (a == std::u32string::npos) return -1;
  name = name.substr(a, b - a + 1);
  for (char32_t& c : name) c = upper(c);
  // Two-letter names must match whole. The prefix search below would not find CP, which does not
  // begin CURRENTPAGE.
  for (int i = 0; i < 13; ++i)
    if (name == kShort[i]) return i;
  // The first table entry that begins with the name wins: PRINT gives PRINTDATE (3), C gives
  // CURRENTPAGE (7).
  for (int i = 0; i < 13; ++i) {
    std::u32string f = kFields[i];
    if (name.size() <= f.size() && f.compare(0, name.size(), name) == 0) return i;
  }
  return -1;
}

}  // namespace

TemplateLines expand_template(const std::u32string& text, const PrintFields& f, int page, int total, int cols) {
  TemplateLines out;
  std::u32string t = text.substr(0, MAX_LINE);
  std::u32string line;
  // Where in line the right-justified part starts; npos when there is none.
  size_t mark = std::u32string::npos;
  // Set once the line has had text or a field, so a field with an empty value still yields a
  // printed line.
  bool pending = false;
  auto emit = [&]() {
    std::u32string l = line;
    // With cols 20, line "abcXY" and mark 3, the gap is 20 - 3 - 2 = 15 blanks. The size test
    // keeps the unsigned subtraction from wrapping.
    if (mark != std::u32string::npos && static_cast<int>(l.size()) < cols) {
      std::u32string right = l.substr(mark);
      l = l.substr(0, mark);
      l += std::u32string(static_cast<size_t>(cols) - l.size() - right.size(), U' ');
      l += right;
    }
    if (static_cast<int>(l.size()) > cols) l.resize(static_cast<size_t>(std::max(cols, 0)));
    out.lines.push_back(l);
    line.clear();
    mark = std::u32string::npos;
    pending = false;
  };
  for (size_t i = 0; i < t.size();) {
    char32_t c = t[i];
    // An opening brace in the last two places of the template is plain text.
    if (c == U'{' && i + 2 < t.size()) {
      if (t[i + 1] == U'{') {
        line += U'{';
        pending = true;
        i += 2;
        continue;
      }
      size_t close = t.find(U'}', i + 1);
      if (close == std::u32string::npos) {
        line += t.substr(i);
        pending = true;
        break;
      }
      int k = field_of(t.substr(i + 1, close - i - 1));
      // Step past the field before the switch: its cases continue the outer loop directly, and the
      // line-end case tests i for the end of the template.
      i = close + 1;
      std::u32string v;
      switch (k) {
        case 0: v = f.wsname; break;
        case 1: v = f.objname.substr(0, 50); break;
        case 2: v = f.nsname.empty() ? U"#" : f.nsname; break;
        case 3: v = f.printdate; break;
        case 4: v = f.printtime; break;
        case 5: v = f.fixdate; break;
        case 6: v = f.fixtime; break;
        case 7: v = number_text(page); break;
        case 8: v = number_text(total); break;
        case 9: v = f.author; break;
        case 10:
          // Only the first such field in a line sets the mark; later ones leave it.
          if (mark == std::u32string::npos) mark = line.size();
          pending = true;
          continue;
        case 11: {
          emit();
          // The last thing of the template: one blank line more.
          if (i >= t.size()) out.lines.push_back(U"");
          continue;
        }
        case 12:
          // Finish the text in progress first, so that the rule gets a row of its own and the
          // index recorded next is that row's.
          if (pending || !line.empty()) emit();
          out.rules.push_back(static_cast<int>(out.lines.size()));
          out.lines.push_back(U"");
          continue;
        default: continue;
      }
      line += v.substr(0, 2050);
      pending = true;
      if (line.size() > MAX_LINE) {
        line.resize(MAX_LINE);
        emit();
        // The rest of an overlong line is skipped up to the next field spelled exactly {CR}, or to
        // the end of the template.
        size_t cr = t.find(U"{CR}", i);
        i = cr == std::u32string::npos ? t.size() : cr;
      }
      continue;
    }
    line += c;
    pending = true;
    ++i;
  }
  if (pending || !line.empty()) emit();
  return out;
}

// `from` must not exceed the clipped length n, or the unsigned n - from wraps. An empty line gives
// 0.
size_t next_segment(const std::u32string& line, size_t from, int width, bool first_line) {
  size_t n = std::min(line.size(), MAX_SOURCE);
  if (width <= 0) return from;
  if (n - from <= static_cast<size_t>(width)) return n;
  size_t limit = from + static_cast<size_t>(width);
  size_t half = from + static_cast<size_t>(width) / 2;
  // With from 0 and width 10, k runs from 10 down to 6; a blank at index 7 returns 8, so the blank
  // stays on the earlier segment. line[k] exists even at the limit, because more than width
  // characters remain.
  for (size_t k = limit; k > half; --k) {
    char32_t before = line[k - 1], at = line[k];
    if (before == U' ' || (first_line && before == U';')) return k;
    if (at == U'⋄' || at == U'(') return k;
  }
  return limit;
}

int print_lines(const std::vector<std::u32string>& lines, const PrintSettings& s, const PrintFields& f, PageSink* sink) {
  int cols = s.cols, rows = s.rows;
  if (cols <= 0 || rows <= 0) return 0;
  int numw = s.line_numbers ? 6 : 0;
  int width = cols - numw;
  std::u32string lead;
  if (s.wrap_with_text) {
    lead = s.lead_text.substr(0, 4095);
    // At most half the width goes to the lead, so continuation lines keep room for text.
    if (static_cast<int>(lead.size()) > width / 2) lead.resize(static_cast<size_t>(width / 2));
  } else if (s.wrap_with_spaces) {
    int k = s.lead_spaces > width ? width / 2 : s.lead_spaces;
    lead.assign(static_cast<size_t>(std::max(k, 0)), U' ');
  }
  // Continuation segments need at least one cell: with none, next_segment would return `from` and
  // the body loop would never advance.
  if (width - static_cast<int>(lead.size()) <= 0 || width <= 0) return 0;
  int total = 0;
  for (int pass = 0; pass < 2; ++pass) {
    bool counting = pass == 0;
    // With no sink, rows and pages are still counted, so every step that moves row, li or at must
    // stay outside the tests of out.
    PageSink* out = counting ? nullptr : sink;
    int page = 0;
    size_t li = 0, at = 0;  // the source line and where in it printing goes on
    bool done = lines.empty();
    // The body runs at least once, so an empty list of lines still makes one page with its header
    // and footer.
    do {
      ++page;
      if (out) out->start_page(page);
      int row = 0;
      if (s.header) {
        TemplateLines h = expand_template(s.header_text, f, page, counting ? 0 : total, cols);
        for (size_t k = 0; k < h.lines.size(); ++k) {
          if (out) {
            if (std::find(h.rules.begin(), h.rules.end(), static_cast<int>(k)) != h.rules.end()) out->rule(row);
            else out->line(row, h.lines[k]);
          }
          ++row;
        }
      }
      int body_end = rows;
      TemplateLines foot;
      if (s.footer) {
        foot = expand_template(s.footer_text, f, page, counting ? 0 : total, cols);
        // The footer takes the bottom rows: 60 rows and 2 footer lines leave the body rows up to
        // 57.
        body_end = rows - static_cast<int>(foot.lines.size());
      }
      if (row >= body_end) {
        if (out) out->end_page();
        break;  // no body line left: the object stops
      }
      while (!done && row < body_end) {
        const std::u32string& src = lines[li];
        // Zero means a line's start; it cannot mistake a continuation, since a segment of a
        // non-empty line ends past 0.
        bool first_seg = at == 0;
        std::u32string text;
        int w = first_seg ? width : width - static_cast<int>(lead.size());
        size_t end = next_segment(src, at, w, li == 0);
        if (!first_seg) text = lead;
        text += src.substr(at, end - at);
        if (numw) {
          std::u32string num;
          if (first_seg) {
            num = U"[" + number_text(s.first_number + static_cast<int>(li)) + U"]";
          }
          // The number is padded or cut to six cells: 0 gives "[0]" and three blanks, and a
          // continuation gets six blanks, so the text stays aligned.
          num.resize(6, U' ');
          text = num.substr(0, 6) + text;
        }
        if (out) out->line(row, text);
        ++row;
        at = end;
        // An empty line meets this at once, after taking one blank row.
        if (at >= std::min(src.size(), MAX_SOURCE)) {
          at = 0;
          if (++li >= lines.size()) done = true;
        }
      }
      if (s.footer) {
        int r = body_end;
        for (size_t k = 0; k < foot.lines.size(); ++k, ++r) {
          if (!out) continue;
          if (std::find(foot.rules.begin(), foot.rules.end(), static_cast<int>(k)) != foot.rules.end()) out->rule(r);
          else out->line(r, foot.lines[k]);
        }
      }
      if (out) out->end_page();
    } while (!done);
    // The counting pass leaves its page count here for the total-pages field of the printing pass.
    total = page;
  }
  return total;
}

}  // namespace tv::gui
