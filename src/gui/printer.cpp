// Printer objects: the graphical children made under a Printer are shapes
// of its current page (points of an A4 page, 1 pixel = 1 point); NewPage
// starts the next, Print writes the pages to the PDF or PostScript file of
// PName `name,file:/path.pdf`, or hands a PDF to the CUPS destination of
// `name,cups` (libcups opened with dlopen at the first need), Abort drops
// them. A Printer that closes with pages not printed writes them.
//
// The Root's and the Printer's FontList (fontconfig's families) and the
// Root's PrintList (the CUPS destinations, the default first) are read here.
#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "gui/backend/backend.h"
#include "gui/canvas.h"
#include "gui/nethooks.h"
#include "base/output.h"
#include "gui/printlayout.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"
#include "platform/utf16.h"
#include "platform/utf8.h"

namespace tv::gui {

namespace {

// The keyword of a list a text names (case aside), or empty.
std::u32string keyword_named(const std::u32string& t, std::initializer_list<const char32_t*> words) {
  auto lower = [](std::u32string x) {
    for (char32_t& c : x) c = c >= U'A' && c <= U'Z' ? c + 32 : c;
    return x;
  };
  for (const char32_t* w : words)
    if (lower(w) == lower(t)) return w;
  return U"";
}
constexpr double A4_W = 595, A4_H = 842;

struct Job {
  std::vector<std::vector<draw::Shape>> pages;
  std::vector<draw::Shape> page;
  std::deque<draw::Pixels> pictures;
  bool drawn = false;  // the current page has something
};
std::map<uint32_t, Job> g_jobs;

// ---- CUPS, opened when first needed

struct CupsOption {
  char* name;
  char* value;
};
struct CupsDest {
  char* name;
  char* instance;
  int is_default;
  int num_options;
  CupsOption* options;
};
struct Cups {
  bool tried = false;
  int (*get_dests)(CupsDest**) = nullptr;
  void (*free_dests)(int, CupsDest*) = nullptr;
  int (*print_file2)(void*, const char*, const char*, const char*, int, CupsOption*) = nullptr;
  int (*parse_options)(const char*, int, CupsOption**) = nullptr;
  void (*free_options)(int, CupsOption*) = nullptr;
} g_cups;

bool cups() {
  if (!g_cups.tried) {
    g_cups.tried = true;
    std::string err;
    if (void* lib = platform::dl_open("libcups.so.2", &err)) {
      g_cups.get_dests = reinterpret_cast<int (*)(CupsDest**)>(platform::dl_symbol(lib, "cupsGetDests"));
      g_cups.free_dests = reinterpret_cast<void (*)(int, CupsDest*)>(platform::dl_symbol(lib, "cupsFreeDests"));
      g_cups.print_file2 = reinterpret_cast<int (*)(void*, const char*, const char*, const char*, int, CupsOption*)>(
          platform::dl_symbol(lib, "cupsPrintFile2"));
      g_cups.parse_options =
          reinterpret_cast<int (*)(const char*, int, CupsOption**)>(platform::dl_symbol(lib, "cupsParseOptions"));
      g_cups.free_options = reinterpret_cast<void (*)(int, CupsOption*)>(platform::dl_symbol(lib, "cupsFreeOptions"));
    }
  }
  return g_cups.get_dests && g_cups.free_dests && g_cups.print_file2;
}

std::vector<std::u32string> cups_destinations() {
  std::vector<std::u32string> out;
  if (!cups()) return out;
  CupsDest* d = nullptr;
  int n = g_cups.get_dests(&d);
  for (int i = 0; i < n; ++i) {
    std::string name = d[i].name ? d[i].name : "";
    std::u32string u(name.begin(), name.end());
    if (d[i].is_default) out.insert(out.begin(), u + U",cups");
    else out.push_back(u + U",cups");
  }
  if (d) g_cups.free_dests(n, d);
  return out;
}

Ref texts(const std::vector<std::u32string>& rows) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(rows.size())));
  for (uint32_t i = 0; i < rows.size(); ++i) W(pocket_data(r.get(0)), i) = 0;
  for (uint32_t i = 0; i < rows.size(); ++i) {
    Ref t = chars_pocket(rows[i]);
    W(pocket_data(r.get(0)), i) = t;
  }
  if (rows.empty()) {
    // An empty list's prototype: the empty text.
    Ref t = chars_pocket(U"");
    W(pocket_data(r.get(0)), 0) = t;
  }
  return r.take(0);
}

Ref font_list() {
  std::vector<std::u32string> rows;
  for (const std::string& f : drawing().families()) {
    std::u32string u;
    for (size_t i = 0; i < f.size();) {
      unsigned char c = static_cast<unsigned char>(f[i]);
      char32_t cp = c;
      int k = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (k > 1) cp = c & (0x3F >> (k - 1));
      for (int j = 1; j < k && i + j < f.size(); ++j) cp = cp << 6 | (f[i + j] & 0x3F);
      u += cp;
      i += static_cast<size_t>(k);
    }
    rows.push_back(u);
  }
  return texts(rows);
}

// Where a PName sends the pages: a file (with PostScript when it ends in
// .ps), a CUPS destination, or nowhere.
struct Target {
  bool ok = false, ps = false, is_cups = false;
  std::string path, dest;
};

Target target_of(const std::u32string& pname) {
  Target t;
  size_t comma = pname.find(U',');
  if (comma == std::u32string::npos) return t;
  std::u32string name = pname.substr(0, comma), where = pname.substr(comma + 1);
  if (where.rfind(U"file:", 0) == 0) {
    t.path = utf8_string(where.substr(5));
    if (t.path.empty()) return t;
    std::string lower = t.path;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    t.ps = lower.size() > 3 && lower.compare(lower.size() - 3, 3, ".ps") == 0;
    t.ok = true;
  } else if (where == U"cups") {
    t.is_cups = true;
    t.dest = utf8_string(name);
    t.ok = !name.empty();
  }
  return t;
}

std::u32string pname_of(uint32_t h) {
  Ref v = held_value(h, props::kPName);
  if (v && is_chars(v) && pocket_count(v)) return pocket_chars(v);
  std::vector<std::u32string> d = cups_destinations();
  return d.empty() ? U"" : d[0];
}

bool flag_held(uint32_t h, int code, bool* on) {
  Ref v = held_value(h, code);
  double d;
  if (!v || !is_num(v) || pocket_count(v) != 1 || !num_at(v, 0, &d)) return false;
  *on = d != 0;
  return true;
}

}  // namespace

// The Printer's settings as CUPS options, made from the properties it holds
// (saved with it): copies, collate, media, InputSlot, colour, quality or
// resolution, sides and orientation.
std::string printer_cups_options(uint32_t h) {
  std::string out;
  auto add = [&](const std::string& o) { out += (out.empty() ? "" : " ") + o; };
  auto text = [&](int code) {
    Ref v = held_value(h, code);
    return v && is_chars(v) ? utf8_string(pocket_chars(v)) : std::string();
  };
  auto nums = [&](int code, double* a, double* b) {
    Ref v = held_value(h, code);
    return v && is_num(v) && pocket_count(v) == 2 && num_at(v, 0, a) && num_at(v, 1, b);
  };
  double a, b;
  if (Ref c = held_value(h, props::kCopies); c && is_num(c) && pocket_count(c) == 1 && num_at(c, 0, &a))
    add("copies=" + std::to_string(static_cast<long>(a)));
  bool on;
  if (flag_held(h, props::kCollate, &on)) add(on ? "collate=true" : "collate=false");
  if (std::string m = text(props::kPaperSize); !m.empty())
    add("media=" + m);
  else if (nums(props::kPaperSize, &a, &b))  // height width in tenths of a millimetre
  {
    char m[64];
    std::snprintf(m, sizeof m, "media=Custom.%.1fx%.1fmm", b / 10, a / 10);
    add(m);
  }
  if (std::string m = text(props::kPaperSource); !m.empty()) add("InputSlot=" + m);
  if (flag_held(h, props::kColorMode, &on)) add(on ? "print-color-mode=color" : "print-color-mode=monochrome");
  if (std::string q = text(props::kResolution); !q.empty())
    add(q == "High" ? "print-quality=5" : q == "Medium" ? "print-quality=4" : "print-quality=3");
  else if (nums(props::kResolution, &a, &b) && a > 0)
    add("printer-resolution=" + std::to_string(static_cast<long>(a)) + "x" +
        std::to_string(static_cast<long>(b > 0 ? b : a)) + "dpi");
  if (std::string d = text(props::kDuplex); !d.empty())
    add(d == "Simplex" ? "sides=one-sided" : d == "Vertical" ? "sides=two-sided-long-edge" : "sides=two-sided-short-edge");
  if (std::string o = text(props::kOrientation); !o.empty())
    add(o == "Landscape" ? "orientation-requested=4" : "orientation-requested=3");
  return out;
}

namespace {

// Write the job's pages where the PName says; the job is empty afterwards.
void print_job(uint32_t h) {
  auto it = g_jobs.find(h);
  if (it == g_jobs.end()) return;
  Job job = std::move(it->second);
  g_jobs.erase(it);
  if (job.drawn) job.pages.push_back(std::move(job.page));
  if (job.pages.empty()) return;
  Target t = target_of(pname_of(h));
  if (!t.ok) return;
  double pw, ph;
  printer_extent(h, &ph, &pw);
  std::string path = t.path;
  if (t.is_cups) {
    std::u16string tmp = platform::os_temp_name("tarvok-print");
    path = platform::utf16_to_utf8(tmp.c_str()) + ".pdf";
  }
  std::string why;
  void* doc = drawing().doc_open(path, pw, ph, t.ps, &why);
  if (!doc) {
    std::u32string w(why.begin(), why.end());
    signal_msg(EN_DOMAIN, U"Unable to print: ", w);
  }
  for (const auto& page : job.pages) drawing().doc_page(doc, page);
  drawing().doc_close(doc, true);
  if (t.is_cups) {
    if (cups()) {
      // The settings go with the file as its options.
      CupsOption* opts = nullptr;
      int n = 0;
      const std::string text = printer_cups_options(h);
      if (g_cups.parse_options && !text.empty()) n = g_cups.parse_options(text.c_str(), 0, &opts);
      g_cups.print_file2(nullptr, t.dest.c_str(), path.c_str(), "tarvok", n, opts);
      if (opts && g_cups.free_options) g_cups.free_options(n, opts);
    }
    std::remove(path.c_str());
  }
}

// ---- the owner

bool pr_parse(int code, Ref value_slot, Ref out_slot) {
  Ref v = slot_pocket(value_slot);
  switch (code) {
    case props::kPName: {
      if (!is_chars(v) && !(is_pocket_ref(v) && pocket_count(v) == 0)) gui_fail(EN_DOMAIN, 970);
      if (pocket_rank(v) > 1) gui_fail(EN_RANK, 971);
      std::u32string t = pocket_count(v) ? pocket_chars(v) : U"";
      // A printer that can not be found is said in the Status window; the
      // Printer stays, without a device, and the program goes on.
      if (!t.empty() && !target_of(t).ok) status_output(utf16_of((U"Invalid PName value: " + t).substr(0, 335)), 2);
      slot_set(out_slot, chars_pocket(t));
      return true;
    }
    case props::kPrintRange: {
      // 'All', or ('Pages' first last) with 1 ≤ first ≤ last.
      if (is_chars(v)) {
        std::u32string t = pocket_chars(v);
        if (t != U"All") gui_fail(EN_DOMAIN, 972);
      } else {
        if (!is_nested(v) || pocket_count(v) != 3 || !is_chars(item(v, 0)) || pocket_chars(item(v, 0)) != U"Pages")
          gui_fail(EN_DOMAIN, 973);
        double a, b;
        if (!is_num(item(v, 1)) || !is_num(item(v, 2)) || !num_at(item(v, 1), 0, &a) || !num_at(item(v, 2), 0, &b))
          gui_fail(EN_DOMAIN, 974);
        if (a < 1 || b < a || a != std::floor(a) || b != std::floor(b)) gui_fail(EN_DOMAIN, 975);
      }
      pocket_ref(v);
      slot_set(out_slot, v);
      return true;
    }
    case props::kOrientation:
    case props::kDuplex: {
      const std::u32string t = is_chars(v) && pocket_rank(v) <= 1 ? pocket_chars(v) : U"";
      const std::u32string k = code == props::kOrientation ? keyword_named(t, {U"Portrait", U"Landscape"})
                                                           : keyword_named(t, {U"Simplex", U"Vertical", U"Horizontal"});
      if (k.empty())
        signal_msg(EN_DOMAIN, code == props::kOrientation ? U"Invalid orientation type: " : U"Invalid duplex mode: ",
                   t);
      slot_set(out_slot, chars_pocket(k));
      return true;
    }
    case props::kResolution: {
      // A quality keyword, or two non-zero whole numbers (x y) of dots per inch.
      if (is_chars(v)) {
        const std::u32string t = pocket_rank(v) <= 1 ? pocket_chars(v) : U"";
        const std::u32string k = keyword_named(t, {U"Draft", U"Low", U"Medium", U"High"});
        if (k.empty()) signal_msg(EN_DOMAIN, U"Invalid printer resolution: ", t);
        slot_set(out_slot, chars_pocket(k));
        return true;
      }
      double x, y;
      if (!is_num(v) || pocket_rank(v) != 1 || pocket_count(v) != 2 || !num_at(v, 0, &x) || !num_at(v, 1, &y) ||
          x == 0 || y == 0 || x != std::floor(x) || y != std::floor(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6)
        gui_fail(EN_DOMAIN, 977);
      pocket_ref(v);
      slot_set(out_slot, v);
      return true;
    }
    case props::kPaperSize:
    case props::kPaperSource: {
      // A name (at most 64 or 24 characters), or for PaperSize two positive
      // whole numbers: height and width in tenths of a millimetre.
      if (pocket_rank(v) > 1) gui_fail(EN_RANK, 978);
      if (is_chars(v)) {
        const std::u32string t = pocket_chars(v);
        if (t.empty() || t.size() > (code == props::kPaperSize ? 64u : 24u) ||
            t.find_first_of(U" \t'\"=") != std::u32string::npos)
          gui_fail(EN_DOMAIN, 979);
      } else {
        double hh, ww;
        if (code != props::kPaperSize || !is_num(v) || pocket_count(v) != 2 || !num_at(v, 0, &hh) ||
            !num_at(v, 1, &ww) || hh < 1 || ww < 1 || hh > 1e5 || ww > 1e5 || hh != std::floor(hh) ||
            ww != std::floor(ww))
          gui_fail(EN_DOMAIN, 980);
      }
      pocket_ref(v);
      slot_set(out_slot, v);
      return true;
    }
    case props::kCopies: {
      double d;
      if (!is_num(v) || pocket_count(v) != 1 || !num_at(v, 0, &d) || d < 1 || d != std::floor(d)) gui_fail(EN_DOMAIN, 976);
      pocket_ref(v);
      slot_set(out_slot, v);
      return true;
    }
    default: return false;
  }
}

bool pr_holds(int code) { return code == props::kFontList || code == props::kDevCaps; }
void pr_check(uint32_t, const std::vector<int>&, Ref) {}
void pr_created(uint32_t h) { g_jobs[h]; }
void pr_changed(uint32_t) {}
Ref pr_read(uint32_t h, int code) {
  if (code == props::kFontList) return font_list();
  // DevCaps: (height width) in pixels, in millimetres, and the colours.
  double ph, pw;
  printer_extent(h, &ph, &pw);
  double mm = 25.4 / 72;
  return devcaps_value(static_cast<int32_t>(ph), static_cast<int32_t>(pw), static_cast<int32_t>(std::lround(ph * mm)),
                       static_cast<int32_t>(std::lround(pw * mm)));
}
void pr_closed(uint32_t h) {
  // Pages not printed are written as the object goes; no error escapes.
  auto it = g_jobs.find(h);
  if (it == g_jobs.end()) return;
  Target t = target_of(pname_of(h));
  if (!t.ok || t.is_cups) {
    g_jobs.erase(it);
    return;
  }
  Job job = std::move(it->second);
  g_jobs.erase(it);
  if (job.drawn) job.pages.push_back(std::move(job.page));
  if (job.pages.empty()) return;
  double pw, ph;
  printer_extent(h, &ph, &pw);
  std::string why;
  if (void* doc = drawing().doc_open(t.path, pw, ph, t.ps, &why)) {
    for (const auto& page : job.pages) drawing().doc_page(doc, page);
    drawing().doc_close(doc, true);
  }
}

// The path of a file URI's path part: %XX escapes decoded.
std::string uri_path(const std::string& p) {
  std::string o;
  auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '%' && i + 2 < p.size() && hex(p[i + 1]) >= 0 && hex(p[i + 2]) >= 0) {
      o.push_back(static_cast<char>(hex(p[i + 1]) * 16 + hex(p[i + 2])));
      i += 2;
    } else {
      o.push_back(p[i]);
    }
  }
  return o;
}

// Give the Printer the value in the slot as property code, as ⎕WS does.
void set_printer_prop(uint32_t h, int code, Ref value_slot) {
  LocalRoots r(1);
  parse_prop(T_PRINTER, h, code, value_slot, r.slot(0));
  hold_value(h, code, r.slot(0));
  prop_applied(h, code);
}

// Setup: the window system's printer dialog, started from the Printer's
// settings (its CUPS options and destination); what the user accepts
// becomes its properties. Without a dialog (headless) nothing changes.
void printer_setup(uint32_t h) {
  PrintSetup ps;
  Target t = target_of(pname_of(h));
  if (t.is_cups) ps.destination = t.dest;
  std::u32string pname = pname_of(h);
  std::u32string name_part = pname.substr(0, pname.find(U','));
  if (t.ok && !t.is_cups) {
    // A file: the dialog's printer of files, at that file.
    ps.destination = "Print to File";
    ps.options.emplace_back("output-uri", "file://" + t.path);
  }
  const std::string text = printer_cups_options(h);
  for (size_t a = 0; a < text.size();) {
    size_t b = text.find(' ', a);
    if (b == std::string::npos) b = text.size();
    std::string word = text.substr(a, b - a);
    if (size_t eq = word.find('='); eq != std::string::npos) ps.options.emplace_back(word.substr(0, eq), word.substr(eq + 1));
    a = b + 1;
  }
  if (!backend().print_setup(&ps)) return;
  auto opt = [&](const char* name) {
    for (const auto& [k, v] : ps.options)
      if (k == name) return v;
    return std::string();
  };
  LocalRoots r(1);
  auto set_text = [&](int code, const std::string& v) {
    if (v.empty() || !entry_of(h)) return;
    r.set(0, chars_pocket(utf8_decode(v.c_str())));
    set_printer_prop(h, code, r.slot(0));
  };
  auto set_num = [&](int code, int v) {
    if (!entry_of(h)) return;
    r.set(0, scalar_int(v));
    set_printer_prop(h, code, r.slot(0));
  };
  if (std::string c = opt("copies"); !c.empty() && std::atoi(c.c_str()) >= 1)
    set_num(props::kCopies, std::atoi(c.c_str()));
  if (std::string c = opt("collate"); !c.empty()) set_num(props::kCollate, c == "true");
  if (std::string c = opt("print-color-mode"); !c.empty()) set_num(props::kColorMode, c == "color");
  std::string sides = opt("sides");
  set_text(props::kDuplex, sides == "two-sided-long-edge"    ? "Vertical"
                           : sides == "two-sided-short-edge" ? "Horizontal"
                           : sides.empty()                   ? ""
                                                             : "Simplex");
  std::string o = opt("orientation-requested");
  set_text(props::kOrientation, o == "4" ? "Landscape" : o.empty() ? "" : "Portrait");
  std::string q = opt("print-quality");
  set_text(props::kResolution, q == "5" ? "High" : q == "4" ? "Medium" : q.empty() ? "" : "Draft");
  // A paper name the Printer keeps (no blanks, quotes or '=').
  if (std::string m = opt("media"); !m.empty() && m.size() <= 64 && m.find_first_of(" \t'\"=") == std::string::npos)
    set_text(props::kPaperSize, m);
  // The destination: a CUPS printer, or a file the dialog's file printer
  // names (PDF or PostScript).
  std::string dest = ps.destination;
  if (opt("virtual") == "true") {
    std::string uri = opt("output-uri");
    if (uri.rfind("file://", 0) == 0) {
      std::string path = uri_path(uri.substr(7));
      std::string lower = path;
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      bool pdf = lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".pdf") == 0;
      bool psf = lower.size() > 3 && lower.compare(lower.size() - 3, 3, ".ps") == 0;
      if ((pdf || psf) && path.find(',') == std::string::npos && !(t.ok && !t.is_cups && path == t.path))
        set_text(props::kPName, utf8_string(name_part.empty() ? U"File" : name_part) + ",file:" + path);
    }
  } else if (!dest.empty() && dest.find(',') == std::string::npos) {
    set_text(props::kPName, dest + ",cups");
  }
}

int pr_process(uint32_t h, int ev, bool enabled, Ref, Ref) {
  if (ev < 100 || ev > 103) return -1;
  if (!enabled) return 1;
  switch (ev) {
    case 100: print_job(h); break;
    case 102: {
      Job& j = g_jobs[h];
      j.pages.push_back(std::move(j.page));
      j.page.clear();
      j.drawn = false;
      break;
    }
    case 103: g_jobs.erase(h); break;
    default: printer_setup(h); break;
  }
  return 1;
}

TypeOwner g_printer = {pr_parse, pr_check, pr_holds, pr_created, pr_changed, pr_read, pr_closed, pr_process};

// The Root: FontList and PrintList.
bool root_parse(int, Ref, Ref) { return false; }
bool root_holds(int code) { return code == props::kFontList || code == props::kPrintList; }
void root_check(uint32_t, const std::vector<int>&, Ref) {}
void root_nothing(uint32_t) {}
Ref root_read(uint32_t, int code) {
  if (code == props::kFontList) return font_list();
  return texts(cups_destinations());
}
TypeOwner g_root = {root_parse, root_check, root_holds, root_nothing, root_nothing, root_read, root_nothing};

}  // namespace

void printer_extent(uint32_t h, double* ph, double* pw) {
  Ref o = held_value(h, props::kOrientation);
  bool landscape = o && is_chars(o) && pocket_chars(o) == U"Landscape";
  *ph = landscape ? A4_W : A4_H;
  *pw = landscape ? A4_H : A4_W;
}

namespace {

// The printed lines of text as shapes of pages: each line a Text at its
// cell row, a horizontal line as a thin Poly through the middle of its row.
class ShapePages : public PageSink {
 public:
  ShapePages(const draw::Font& font, double x, double y, double cell_w, double cell_h, int cols)
      : font_(font), x_(x), y_(y), cw_(cell_w), ch_(cell_h), cols_(cols) {}
  void start_page(int) override { page_.clear(); }
  void line(int row, const std::u32string& text) override {
    if (text.find_first_not_of(U' ') == std::u32string::npos) return;
    draw::Shape sh;
    sh.kind = draw::SK_TEXT;
    sh.x = x_;
    sh.y = y_ + row * ch_;
    sh.text = utf8_string(text);
    sh.font = font_;
    page_.push_back(std::move(sh));
  }
  void rule(int row) override {
    draw::Shape sh;
    sh.kind = draw::SK_POLY;
    double y = std::round(y_ + row * ch_ + ch_ / 2);
    sh.pts = {x_, y, x_ + cols_ * cw_, y};
    page_.push_back(std::move(sh));
  }
  void end_page() override { pages.push_back(std::move(page_)); }
  std::vector<std::vector<draw::Shape>> pages;

 private:
  draw::Font font_;
  double x_, y_, cw_, ch_;
  int cols_;
  std::vector<draw::Shape> page_;
};

}  // namespace

// Pages written as one document to the target's file, or to a temporary PDF
// handed to its CUPS printer; "" when done, else why not.
static std::u32string write_document(const Target& t, draw::Module* m, const std::vector<std::vector<draw::Shape>>& pages) {
  std::string why;
  std::string path = t.path;
  if (t.is_cups) {
    if (!cups()) return U"Printing is not available (no CUPS library)";
    std::u16string tmp = platform::os_temp_name("tarvok-print");
    path = platform::utf16_to_utf8(tmp.c_str()) + ".pdf";
  }
  void* doc = m->doc_open(path, A4_W, A4_H, t.ps, &why);
  if (!doc) return U"Unable to print: " + utf8_decode(why.c_str());
  for (const auto& page : pages) m->doc_page(doc, page);
  m->doc_close(doc, true);
  if (t.is_cups) {
    int job = g_cups.print_file2(nullptr, t.dest.c_str(), path.c_str(), "tarvok", 0, nullptr);
    std::remove(path.c_str());
    if (job <= 0) return U"The printer " + utf8_decode(t.dest.c_str()) + U" did not take the job";
  }
  return U"";
}

std::u32string print_text(const std::vector<std::u32string>& lines, PrintSettings s, const PrintFields& f,
                          const PrintDocument& d, int* pages) {
  *pages = 0;
  std::u32string pname = d.printer;
  if (pname.empty()) {
    std::vector<std::u32string> dests = cups_destinations();
    if (dests.empty()) return U"No printer: there is no default printer and none is configured";
    pname = dests[0];
  }
  Target t = target_of(pname);
  if (!t.ok) return U"Invalid printer: " + pname;
  std::string why;
  draw::Module* m = drawing_module(&why);
  if (!m) return U"Drawing is not available: " + utf8_decode(why.c_str());
  // The page less a printer's unprintable edge of a quarter inch, or less
  // the margins asked for.
  constexpr double kEdge = 18;
  double left = kEdge, top = kEdge, right = kEdge, bottom = kEdge;
  if (d.use_margins) {
    left = d.margin_left * 72, right = d.margin_right * 72, top = d.margin_top * 72, bottom = d.margin_bottom * 72;
  }
  draw::Font font;
  font.family = "DejaVu Sans Mono";
  font.px = std::clamp(d.font_points, 4.0, 72.0);
  double cw = 0, ch = 0;
  m->text_size(font, "MMMMMMMMMM", &cw, &ch);
  cw /= 10;
  if (cw <= 0 || ch <= 0) return U"The printing font has no size";
  double w = A4_W - left - right, h = A4_H - top - bottom;
  s.cols = w > 0 ? static_cast<int>(w / cw) : 0;
  s.rows = h > 0 ? static_cast<int>(h / ch) : 0;
  if (s.cols <= 0 || s.rows <= 0) return U"Unable to print using the current print settings.";
  ShapePages sink(font, std::round(left), std::round(top), cw, ch, s.cols);
  int n = print_lines(lines, s, f, &sink);
  if (n <= 0) return U"Unable to print using the current print settings.";
  std::u32string failed = write_document(t, m, sink.pages);
  if (failed.empty()) *pages = n;
  return failed;
}

void printer_add_pages(uint32_t printer, std::vector<std::vector<draw::Shape>> pages) {
  Job& j = g_jobs[printer];
  for (auto& page : pages) {
    if (j.drawn || !j.page.empty()) j.pages.push_back(std::move(j.page));
    j.page = std::move(page);
    j.drawn = true;
  }
}

std::u32string print_pages(const std::u32string& pname, const std::vector<std::vector<draw::Shape>>& pages) {
  Target t = target_of(pname);
  if (!t.ok) return U"Invalid printer: " + pname;
  std::string why;
  draw::Module* m = drawing_module(&why);
  if (!m) return U"Drawing is not available: " + utf8_decode(why.c_str());
  return write_document(t, m, pages);
}

void printer_child_drawn(uint32_t printer, uint32_t child) {
  Job& j = g_jobs[printer];
  object_shapes(child, &j.page, &j.pictures);
  j.drawn = true;
}

[[gnu::cold]] void printer_install() {
  set_type_owner(T_PRINTER, &g_printer);
  if (!type_owner(T_ROOT)) set_type_owner(T_ROOT, &g_root);
}

}  // namespace tv::gui
