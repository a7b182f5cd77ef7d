// The layout of printed text: an object's lines (a function, a variable, the
// session log) in character cells on pages, with a header and a footer made
// from templates with fields, line numbers, and long lines wrapped with a
// lead. Every job is laid out twice: a counting pass that draws nothing and
// learns the page total, then the printing pass. The session's print
// commands hand their lines here; a PageSink draws them (on a Printer's
// pages, or in tests into memory).
#pragma once
#include <string>
#include <vector>

namespace tv::gui {

struct PrintSettings {
  int cols = 80, rows = 60;        // character cells of a page's printable area
  bool header = false, footer = false;
  std::u32string header_text, footer_text;
  bool wrap_with_text = false;     // continuation lines start with lead_text
  std::u32string lead_text;
  bool wrap_with_spaces = false;   // else with lead_spaces blanks
  int lead_spaces = 0;
  bool line_numbers = false;
  int first_number = 0;            // the number of the first line ([0] for a function's header)
};

// The texts of the template fields that do not change from page to page.
struct PrintFields {
  std::u32string wsname, objname, nsname, printdate, printtime, fixdate, fixtime, author;
};

class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void start_page(int page) = 0;
  // A printed line in row `row` (from 0), at most the page's columns.
  virtual void line(int row, const std::u32string& text) = 0;
  // A horizontal line through row `row`.
  virtual void rule(int row) = 0;
  virtual void end_page() = 0;
};

// One template laid out for a page: its printed lines ("" a horizontal
// line is marked by rules). `total` is 0 while counting.
struct TemplateLines {
  std::vector<std::u32string> lines;
  std::vector<int> rules;  // rows (indices into lines) with a horizontal line
};
TemplateLines expand_template(const std::u32string& text, const PrintFields& f, int page, int total, int cols);

// Where the printed segment of a line that starts at `from` ends (one past
// its last character): the whole rest when it fits in `width`, else after a
// blank (or a ";" in the object's first line) or before a "⋄" or "(" found
// searching back from the limit to half of it, else at the limit.
size_t next_segment(const std::u32string& line, size_t from, int width, bool first_line);

// Lay out the lines and print them through the sink (counting first);
// returns the number of pages, 0 when the settings leave no room.
int print_lines(const std::vector<std::u32string>& lines, const PrintSettings& s, const PrintFields& f, PageSink* sink);

// Where and how the session's print commands print: the printer as a
// Printer's PName names it (`name,file:/path.pdf` or `.ps`, `name,cups`;
// empty: the default CUPS destination), the fixed-pitch font's size in
// points and, when use_margins, the margins in inches.
struct PrintDocument {
  std::u32string printer;
  double font_points = 10;
  bool use_margins = false;
  double margin_left = 0, margin_right = 0, margin_top = 0, margin_bottom = 0;
};

// The lines laid out on A4 pages in DejaVu Sans Mono (the page's
// columns and rows of `s` come from the font and the margins) and written
// where the document's printer says, as the Printer object writes its
// pages. Empty when printed (*pages the page count), else why nothing was.
std::u32string print_text(const std::vector<std::u32string>& lines, PrintSettings s, const PrintFields& f,
                          const PrintDocument& d, int* pages);

}  // namespace tv::gui
