// Rich text on printed pages (see rtfpages.h).
#include "gui/rtfpages.h"

#include <algorithm>
#include <cmath>

#include "platform/utf8.h"

namespace tv::gui {

namespace {

constexpr double kTab = 36;  // points: half an inch

// Part of one run on the line being filled. x counts from the box's left edge, and w includes
// trailing blanks.
struct Piece {
  size_t run;
  std::u32string text;
  double x = 0, w = 0, h = 0;
};

class Layout {
 public:
  Layout(const rtf::Doc& d, const RtfPageBox& box, const RtfMeasure& m) : d_(d), box_(box), m_(m) {}

  void run() {
    for (size_t r = 0; r < d_.runs.size(); ++r) {
      const std::u32string& t = d_.runs[r].text;
      size_t i = 0;
      while (i < t.size()) {
        char32_t c = t[i];
        if (c == U'\n') {
          end_line(r);
          ++i;
        } else if (c == U'\t') {
          // The next stop strictly to the right: from 40 it is 72, and from 36 also 72.
          double next = (std::floor(x_ / kTab) + 1) * kTab;
          // A stop past the width moves to the first stop of a new line. With no pieces on the
          // line there is nothing to break, and the position is held at the width instead.
          if (next > box_.width && !line_.empty()) end_line(r), next = kTab;
          x_ = std::min(next, box_.width);
          ++i;
        } else {
          // A word and the blanks after it.
          size_t j = i;
          while (j < t.size() && t[j] != U' ' && t[j] != U'\n' && t[j] != U'\t') ++j;
          while (j < t.size() && t[j] == U' ') ++j;
          word(r, t.substr(i, j - i));
          i = j;
        }
      }
    }
    // Closes a last line that no '\n' ended, also one holding just a tab.
    if (!line_.empty() || x_ > 0) end_line(d_.runs.empty() ? 0 : d_.runs.size() - 1);
    if (!page_.empty()) pages_.push_back(std::move(page_));
  }
  std::vector<std::vector<draw::Shape>> pages() { return std::move(pages_); }

 private:
  // A width or height that is negative, infinite or not a number becomes 0, so the comparisons and
  // sums of the layout stay meaningful.
  void measure(size_t r, const std::u32string& s, double* w, double* h) {
    *w = *h = 0;
    m_(rtf_font(d_, d_.runs[r].style), utf8_string(s), w, h);
    if (!std::isfinite(*w) || *w < 0) *w = 0;
    if (!std::isfinite(*h) || *h < 0) *h = 0;
  }

  void word(size_t r, std::u32string s) {
    std::u32string bare = s;
    while (!bare.empty() && bare.back() == U' ') bare.pop_back();
    double w, h, bw, bh;
    // Measured twice: the width with blanks moves the position on, but the one without decides the
    // wrap, so blanks at a line's end may hang over the edge.
    measure(r, s, &w, &h);
    measure(r, bare, &bw, &bh);
    if (x_ + bw > box_.width && x_ > 0) end_line(r);
    // Wider than a whole line: cut between characters.
    while (bw > box_.width && s.size() > 1) {
      // At least one character is placed per turn, even if it is wider than the line, so the loop
      // always ends.
      size_t k = 1;
      double kw = 0, kh = 0;
      for (size_t n = 2; n <= s.size(); ++n) {
        double nw, nh;
        measure(r, s.substr(0, n), &nw, &nh);
        if (nw > box_.width) break;
        k = n, kw = nw, kh = nh;
      }
      if (k == 1) measure(r, s.substr(0, 1), &kw, &kh);
      place(r, s.substr(0, k), kw, kh);
      end_line(r);
      s = s.substr(k);
      bare = s;
      while (!bare.empty() && bare.back() == U' ') bare.pop_back();
      measure(r, s, &w, &h);
      measure(r, bare, &bw, &bh);
    }
    if (!s.empty()) place(r, s, w, h);
  }

  void place(size_t r, const std::u32string& s, double w, double h) {
    // Pieces of one run next to each other join.
    if (!line_.empty() && line_.back().run == r && std::fabs(line_.back().x + line_.back().w - x_) < 1e-9) {
      // The joined text is measured as a whole, as its width need not be the sum of its parts.
      // After a tab x_ lies beyond the piece's end, so text there starts a new piece.
      Piece& p = line_.back();
      p.text += s;
      double nw, nh;
      measure(r, p.text, &nw, &nh);
      p.w = nw, p.h = std::max(p.h, nh);
      x_ = p.x + p.w;
      return;
    }
    line_.push_back({r, s, x_, w, h});
    x_ += w;
  }

  // The line ends: an empty one is as high as its run's font.
  void end_line(size_t r) {
    double lh = 0;
    for (const Piece& p : line_) lh = std::max(lh, p.h);
    if (line_.empty() && !d_.runs.empty()) {
      double w;
      measure(r, U"X", &w, &lh);
    }
    // The y_ > 0 test keeps a line taller than the page from breaking again and again: at the top
    // of a page it is placed anyway.
    if (y_ + lh > box_.height && y_ > 0) {
      pages_.push_back(std::move(page_));
      page_.clear();
      y_ = 0;
    }
    for (Piece& p : line_) {
      std::u32string t = p.text;
      while (!t.empty() && t.back() == U' ') t.pop_back();
      // A piece of blanks alone draws nothing, but its height has already counted for the line.
      if (t.empty()) continue;
      draw::Shape sh;
      sh.kind = draw::SK_TEXT;
      sh.x = box_.left + p.x;
      sh.y = box_.top + y_;
      sh.text = utf8_string(t);
      sh.font = rtf_font(d_, d_.runs[p.run].style);
      int c = d_.runs[p.run].style.colour;
      sh.pen_col = c > 0 && c <= static_cast<int>(d_.colours.size()) && d_.colours[c - 1] != rtf::kAuto ? d_.colours[c - 1] : 0;
      sh.fill_col = sh.pen_col;
      page_.push_back(std::move(sh));
    }
    y_ += lh;
    line_.clear();
    x_ = 0;
  }

  // This and the measuring function are held by reference and must outlive the layout.
  const rtf::Doc& d_;
  RtfPageBox box_;
  const RtfMeasure& m_;
  std::vector<Piece> line_;
  double x_ = 0, y_ = 0;
  std::vector<draw::Shape> page_;
  std::vector<std::vector<draw::Shape>> pages_;
};

}  // namespace

// A font index outside the table, or an empty name, leaves the family at the Font's own default.
// Sizes are halved, so 25 half points give 12.5.
draw::Font rtf_font(const rtf::Doc& d, const rtf::Style& s) {
  draw::Font f;
  if (s.font >= 0 && s.font < static_cast<int>(d.fonts.size()) && !d.fonts[s.font].empty()) f.family = utf8_string(d.fonts[s.font]);
  f.px = std::clamp(s.half_points / 2.0, 1.0, 1638.0);
  f.weight = s.bold ? 700 : 400;
  f.italic = s.italic;
  f.underline = s.underline;
  return f;
}

std::vector<std::vector<draw::Shape>> rtf_pages(const rtf::Doc& d, const RtfPageBox& box, const RtfMeasure& measure) {
  Layout l(d, box, measure);
  l.run();
  return l.pages();
}

}  // namespace tv::gui
