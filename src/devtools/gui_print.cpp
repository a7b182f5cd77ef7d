/*
 * Turns the "Printing\" settings into a layout and a document, and prints lines of text with them.
 * session_print reads the settings afresh for each job, fills the fields for the header and footer
 * templates from the workspace, the clock and the object's name, and hands everything to the
 * toolkit's print_text. A separate pair of functions translates between the printer setting's text
 * and the printer dialog's setup, in both directions.
 */
#include "devtools/gui_print.h"

#include <cstdlib>
#include <ctime>

#include "devtools/wsaccess.h"
#include "engine/ns.h"
#include "base/config.h"
#include "platform/console.h"
#include "platform/utf8.h"
#include "session/caption.h"

namespace tv {

namespace {

// A missing setting counts as off; settings that are on by default must call config_int
// themselves.
bool flag(const char* name) { return config_int(name, 0) != 0; }

std::string text(const char* name) {
  char buf[4096];
  size_t n = config_str(name, "", buf, sizeof buf);
  return std::string(buf, n);
}

std::u32string text32(const char* name) { return utf8_decode(text(name).c_str()); }

// Uses the local time zone. strftime returns 0 when the result does not fit the buffer, which
// gives an empty text.
std::u32string local_time(const char* format) {
  time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  char buf[128];
  size_t n = strftime(buf, sizeof buf, format, &t);
  return utf8_decode(std::string(buf, n).c_str());
}

}  // namespace

// Checks the whole text before converting, because strtod alone would take a sign, an exponent or
// trailing letters. ".5" gives 0.5, "." has no digit and gives 0, and "2.54" in centimetres gives
// 1.
double print_margin_inches(const std::string& t, bool cm) {
  // Digits with at most one ".", nothing else.
  int dots = 0, digits = 0;
  for (char c : t) {
    if (c == '.') ++dots;
    else if (c >= '0' && c <= '9') ++digits;
    else return 0;
  }
  if (!digits || dots > 1) return 0;
  double v = std::strtod(t.c_str(), nullptr);
  return cm ? v / 2.54 : v;
}

// Both structures are reset first, so nothing set by the caller survives; neither pointer may be
// null.
void print_settings_read(int kind, gui::PrintSettings* s, gui::PrintDocument* d) {
  *s = gui::PrintSettings{};
  *d = gui::PrintDocument{};
  d->printer = text32("Printing\\PrinterField");
  s->header = flag("Printing\\DoHeader");
  s->header_text = text32("Printing\\HeaderText");
  s->footer = flag("Printing\\DoFooter");
  s->footer_text = text32("Printing\\FooterText");
  s->wrap_with_text = flag("Printing\\WrapWithText");
  s->lead_text = text32("Printing\\WrapLeadText");
  // On unless the settings say otherwise, unlike the flags around it.
  s->wrap_with_spaces = config_int("Printing\\WrapWithSpaces", 1) != 0;
  s->lead_spaces = config_int("Printing\\WrapLeadSpaces", 0);
  s->line_numbers = kind == PRINT_FUNCTION ? flag("Printing\\LineNumsFns")
                    : kind == PRINT_VARIABLE ? flag("Printing\\LineNumsVars")
                                             : false;
  // A function's header is line [0]; a variable's rows count from ⎕IO.
  s->first_number = kind == PRINT_VARIABLE ? config_int("default_io", 1) : 0;
  d->use_margins = flag("Printing\\UseMargins");
  bool cm = flag("Printing\\MarginCM");
  // Margins are filled in even when use_margins is off; the flag travels with them in the
  // document.
  d->margin_left = print_margin_inches(text("Printing\\MarginLeft"), cm);
  d->margin_right = print_margin_inches(text("Printing\\MarginRight"), cm);
  d->margin_top = print_margin_inches(text("Printing\\MarginTop"), cm);
  d->margin_bottom = print_margin_inches(text("Printing\\MarginBottom"), cm);
  d->font_points = 12;
}

std::u32string session_print(const std::vector<std::u32string>& lines, int kind, const std::u32string& name) {
  gui::PrintSettings s;
  gui::PrintDocument d;
  print_settings_read(kind, &s, &d);
  gui::PrintFields f;
  f.wsname = wsid_text();
  f.printdate = local_time("%A, %d %B %Y");
  f.printtime = local_time("%H:%M:%S");
  if (kind == PRINT_LOG) {
    f.objname = U"Session Log";
    f.author = utf8_decode(platform::account_name().c_str());
  } else {
    // Cuts the whole name, path included, to its first 50 characters.
    f.objname = name.substr(0, 50);
  }
  // The namespace is what precedes the last dot: "#.util.sort" gives "#.util". A name without a
  // dot, and the log, take the current namespace instead.
  size_t dot = name.rfind(U'.');
  if (kind != PRINT_LOG && dot != std::u32string::npos) f.nsname = name.substr(0, dot);
  else f.nsname = ns_display_name(ns_current());
  if (f.nsname.empty()) f.nsname = U"#";
  if (kind == PRINT_FUNCTION) {
    // When the name leads to no symbol, the fix date, fix time and author stay empty and printing
    // goes on.
    if (Ref sym = devtools::symbol_of_path(name)) {
      int64_t when = devtools::symbol_fix_time(sym);
      f.fixdate = devtools::fix_date_text(when, 0x1);
      if (when > 0) {
        auto t = static_cast<time_t>(when);
        struct tm lt {};
        localtime_r(&t, &lt);
        char buf[32];
        size_t n = strftime(buf, sizeof buf, "%H:%M:%S", &lt);
        f.fixtime = utf8_decode(std::string(buf, n).c_str());
      }
      f.author = devtools::symbol_author(sym);
    }
  }
  int pages = 0;
  return gui::print_text(lines, s, f, d, &pages);
}

gui::PrintSetup print_setup_of_field(const std::u32string& printer) {
  gui::PrintSetup ps;
  size_t comma = printer.find(U',');
  if (comma == std::u32string::npos) return ps;
  std::u32string where = printer.substr(comma + 1);
  if (where == U"cups") {
    ps.destination = utf8_string(printer.substr(0, comma));
  } else if (where.rfind(U"file:", 0) == 0) {
    ps.destination = "Print to File";
    ps.options.emplace_back("output-uri", "file://" + utf8_string(where.substr(5)));
  }
  return ps;
}

std::u32string print_field_of_setup(const gui::PrintSetup& ps) {
  auto opt = [&](const char* name) {
    for (const auto& [k, v] : ps.options)
      if (k == name) return v;
    return std::string();
  };
  // The dialog's file printer is recognised by this option, not by its name.
  if (opt("virtual") == "true") {
    std::string uri = opt("output-uri");
    if (uri.rfind("file://", 0) != 0) return U"";
    // The path of the URI: %XX escapes decoded.
    std::string path;
    auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (size_t i = 7; i < uri.size(); ++i) {
      if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
        path.push_back(static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2])));
        i += 2;
      } else {
        path.push_back(uri[i]);
      }
    }
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    auto ends = [&](const char* e) {
      size_t n = std::char_traits<char>::length(e);
      // Something must precede the suffix, so a path of just ".pdf" is refused. Only the copy is
      // in lower case; the path returned keeps its capitals.
      return lower.size() > n && lower.compare(lower.size() - n, n, e) == 0;
    };
    if (!ends(".pdf") && !ends(".ps")) return U"";
    return U"Session,file:" + utf8_decode(path.c_str());
  }
  // A comma in the name would make print_setup_of_field split in the wrong place, so such a
  // printer is refused.
  if (ps.destination.empty() || ps.destination.find(',') != std::string::npos) return U"";
  return utf8_decode(ps.destination.c_str()) + U",cups";
}

}  // namespace tv
