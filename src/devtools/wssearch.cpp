// The workspace search of Find Objects.
#include "devtools/wssearch.h"

#include <climits>
#include <ctime>

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "devtools/wsaccess.h"
#include "engine/dfn.h"
#include "engine/ns.h"
#include "fndef/deffn.h"
#include "fndef/fntext.h"
#include "oo/oo.h"
#include "struct/assign.h"
#include "sysfn/names.h"
#include "sysfn/values.h"
#include "text/edmatch.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/symtab.h"

namespace tv::devtools {

namespace {

constexpr int kNoStart = 99, kTooDeep = 100;

// A compiled pattern with the matcher's anchored flag of its own.
struct Pattern {
  std::vector<uint32_t> program;
  bool anchored = false;
  bool on = false;
  int compile(const std::u32string& text, bool caseless, bool regex, bool whole) {
    program.assign(3 * text.size() + 256, 0);
    int rc = re_compile(text.data(), program.data(), program.data() + program.size(), text.size(), caseless, regex,
                        whole);
    if (rc) return rc;
    anchored = re_anchored();
    on = true;
    return 0;
  }
  bool matches(const char32_t* text, size_t n) const {
    re_set_anchored(anchored);
    size_t length = 0;
    return re_search(program.data(), text, n + 1, &length, true, text, n) != nullptr;
  }
  bool matches(const std::u32string& s) const { return matches(s.data(), s.size()); }
  // A name: a pattern of whole words (or ".*") can match a name only from
  // its first character, every character of a name being a word's.
  bool matches_name(const std::u32string& s) const {
    re_set_anchored(anchored);
    size_t length = 0;
    return re_search(program.data(), s.data(), 1, &length, true, s.data(), s.size()) != nullptr;
  }
};

struct Patterns {
  Pattern name, content, author;
};

// A simple character array: as one text when of rank 0 or 1, else row by
// row along its last axis.
bool char_array_matches(const Pattern& p, Ref a) {
  std::u32string all = pocket_chars(a);
  uint32_t rank = pocket_rank(a);
  if (rank <= 1) return p.matches(all);
  size_t width = pocket_shape(a)[rank - 1];
  if (width == 0) return p.matches(U"", 0);
  for (size_t i = 0; i < all.size(); i += width)
    if (p.matches(all.data() + i, width)) return true;
  return false;
}

// A value: a nested array matches when any item does (in order, at any
// depth); a simple character array by its text; nothing else.
bool value_matches(const Pattern& p, uint32_t value) {
  std::vector<uint32_t> todo{value};
  size_t seen = 0;
  while (!todo.empty()) {
    uint32_t v = todo.back();
    todo.pop_back();
    if (++seen > 10000000) return false;
    if (!is_array_value(v)) continue;
    if (is_simple_char(v)) {
      if (char_array_matches(p, v)) return true;
      continue;
    }
    if (pocket_kind(v) != KIND_NESTED) continue;
    uint32_t n = pocket_count(v);
    for (uint32_t i = n; i-- > 0;) todo.push_back(W(pocket_data(v), i));
  }
  return false;
}

// A symbol's name into out (read where it lies).
void name_into(Ref sym, std::u32string& out) {
  out.clear();
  Ref a = symbol_name_address(sym);
  if (type_word(sym) & SYM_UTF16) {
    for (const char16_t* p = at<char16_t>(a); *p; ++p) out.push_back(*p);
  } else {
    for (const uint8_t* p = at<uint8_t>(a); *p; ++p) out.push_back(*p);
  }
}

// The walk allocates nothing in the workspace, so the references it holds
// stay good; the one criterion that allocates (the text of a function's
// lines) is tried after it, on the candidates it gathered, each found again
// by its path. The callbacks must not allocate in the workspace either.
struct Walk {
  const SearchSpec& spec;
  const Patterns& pat;
  std::unordered_set<Ref> visited;
  std::vector<SearchHit> pending;  // functions whose lines are still to search
  std::u32string name_;            // the name examined

  void report(const std::u32string& location, const std::u32string& name, uint32_t cls) {
    if (!spec.found) return;
    SearchHit h;
    h.location = location;
    h.name = name;
    h.name_class = cls;
    spec.found(h);
  }

  // The filters of one name in their order; a function that needs its
  // lines searched goes to `pending`.
  bool passes(Ref sym, const std::u32string& location, const std::u32string& name, uint32_t cls) {
    bool fn = cls == NC_FUNCTION || cls == NC_OPERATOR;
    if (spec.earliest >= 0 && spec.latest >= 0) {
      if (!fn) return false;
      int64_t t = symbol_fix_time(sym);
      if (t < spec.earliest || t > spec.latest) return false;
    }
    if (pat.author.on && (!fn || !pat.author.matches(symbol_author(sym)))) return false;
    if (spec.largest > 0) {
      auto size = static_cast<int64_t>(value_size(W(sym, 5)));
      if (size < spec.smallest || size > spec.largest) return false;
    }
    if (!pat.name.matches_name(name)) return false;
    if (!pat.content.on) return true;
    if (cls == NC_VARIABLE) return value_matches(pat.content, W(sym, 5));
    if (fn) pending.push_back({location, name, cls});
    return false;
  }

  // A scripted namespace or class is found by its script too.
  void script_check(Ref ns, const std::u32string& path) {
    if (!(spec.class_mask & SEARCH_SPACES) || parent_path(path).empty()) return;
    Ref src = class_info_item(ns, CI_SOURCE);
    if (!is_pocket_ref(src)) return;
    if (pat.content.on && !value_matches(pat.content, src)) return;
    // The name pattern holds here too: a search by name lists no other
    // scripted space.
    if (!pat.name.matches_name(short_name(path))) return;
    report(parent_path(path), short_name(path), NC_NSREF);
  }

  struct Frame {
    Ref ns;
    Ref last;
    std::u32string path;
    uint32_t depth;
  };

  // The walk of the namespace `ns` at `path` and of those below it.
  int run(Ref start, const std::u32string& path) {
    std::vector<Frame> stack;
    stack.push_back({start, 0, path, 0});
    visited.insert(start);
    script_check(start, path);
    while (!stack.empty()) {
      Frame& f = stack.back();
      Ref sym = symtab_next_in(W(f.ns, NSW_SYMTAB), f.last);
      if (!sym) {
        stack.pop_back();
        continue;
      }
      f.last = sym;
      uint32_t cls = name_class(sym);
      if (cls != NC_VARIABLE && cls != NC_FUNCTION && cls != NC_OPERATOR && cls != NC_NSREF) continue;
      if (spec.stop && spec.stop()) return 0;
      name_into(sym, name_);
      if ((spec.class_mask & (1u << cls)) && passes(sym, f.path, name_, cls)) report(f.path, name_, cls);
      if (cls != NC_NSREF) continue;
      Ref space = ns_of_ref(W(sym, 5));
      if (!space || space == ns_root() || space == ns_session() || !visited.insert(space).second) continue;
      uint32_t depth = f.depth;
      if (depth + 1 > SEARCH_DEPTH_LIMIT) return kTooDeep;
      std::u32string inner = join_path(f.path, name_);
      if (spec.enter && !spec.enter(inner)) continue;
      stack.push_back({space, 0, inner, depth + 1});
      script_check(space, inner);
    }
    return 0;
  }

  // The functions whose lines were to be searched, each found again.
  void finish() {
    for (const SearchHit& h : pending) {
      if (spec.stop && spec.stop()) return;
      std::vector<std::u32string> lines;
      if (!function_lines(h.full_name(), &lines)) continue;
      for (const auto& l : lines)
        if (pat.content.matches(l)) {
          report(h.location, h.name, h.name_class);
          break;
        }
    }
  }
};

bool is_root_text(const std::u32string& s) { return s.empty() || s == U"#"; }

}  // namespace

// The lines of a defined function or dfn bound to the symbol at `full`
// (found again: what the lines' writer allocates may move it). A function
// of another kind has none.
bool function_lines(const std::u32string& full, std::vector<std::u32string>* lines) {
  Ref sym = symbol_of_path(full);
  if (!sym) return false;
  uint32_t v = W(sym, 5);
  if (!is_pocket_ref(v)) return false;
  if (tw_kind(type_word(v)) == KIND_DEFFN) {
    *lines = deffn_lines(v);
    return true;
  }
  if (Ref d = value_dfn(v)) {
    *lines = dfn_lines(d);
    return true;
  }
  return false;
}

namespace {

std::u32string trimmed(const std::u32string& t) {
  size_t a = t.find_first_not_of(U' '), b = t.find_last_not_of(U' ');
  return a == std::u32string::npos ? U"" : t.substr(a, b - a + 1);
}

// Digits only, at most 12 of them; -1 otherwise.
int64_t whole_number(const std::u32string& t) {
  if (t.empty() || t.size() > 12) return -1;
  int64_t n = 0;
  for (char32_t c : t) {
    if (c < U'0' || c > U'9') return -1;
    n = n * 10 + (c - U'0');
  }
  return n;
}

// The local midnight starting the day YYYY-MM-DD (days_after days later),
// or -1 for a text that names no day.
int64_t day_start(const std::u32string& t, int days_after) {
  if (t.size() != 10 || t[4] != U'-' || t[7] != U'-') return -1;
  int64_t y = whole_number(t.substr(0, 4)), m = whole_number(t.substr(5, 2)), d = whole_number(t.substr(8, 2));
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1970 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return -1;
  if (m == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return -1;
  std::tm tm{};
  tm.tm_year = static_cast<int>(y - 1900);
  tm.tm_mon = static_cast<int>(m - 1);
  tm.tm_mday = static_cast<int>(d) + days_after;
  tm.tm_isdst = -1;
  std::time_t when = std::mktime(&tm);
  return when == static_cast<std::time_t>(-1) ? -1 : static_cast<int64_t>(when);
}

}  // namespace

bool search_spec_limits(const std::u32string& owner, const std::u32string& from_text, const std::u32string& to_text,
                        const std::u32string& least_text, const std::u32string& most_text, SearchSpec* spec,
                        std::u32string* why) {
  std::u32string from = trimmed(from_text), to = trimmed(to_text), least = trimmed(least_text),
                 most = trimmed(most_text);
  int64_t earliest = -1, latest = -1;
  if (!from.empty() || !to.empty()) {
    // A function without a fix time (0) is outside every range.
    earliest = from.empty() ? 1 : day_start(from, 0);
    latest = to.empty() ? INT64_MAX : day_start(to, 1);
    if (earliest < 0 || latest < 0) {
      *why = U"Not a date (YYYY-MM-DD): " + (earliest < 0 ? from : to);
      return false;
    }
    if (latest != INT64_MAX) --latest;  // the last second of the day `to`
  }
  int64_t smallest = 0, largest = 0;
  if (!least.empty() || !most.empty()) {
    int64_t a = least.empty() ? 0 : whole_number(least), b = most.empty() ? INT64_MAX / 1024 : whole_number(most);
    if (a < 0 || b < 0) {
      *why = U"Not a size in kilobytes: " + (a < 0 ? least : most);
      return false;
    }
    // Given the wrong way round they still bound the sizes; 0 to 0 sets
    // no limit.
    if (a > b) std::swap(a, b);
    smallest = a * 1024, largest = b == INT64_MAX / 1024 ? INT64_MAX : b * 1024;
  }
  spec->author_pattern = owner;
  spec->earliest = earliest, spec->latest = latest;
  spec->smallest = smallest, spec->largest = largest;
  return true;
}

int search_run(const SearchSpec& in) {
  SearchSpec spec = in;
  if (spec.largest < spec.smallest) std::swap(spec.largest, spec.smallest);
  Patterns pat;
  bool caseless = spec.options & SEARCH_IGNORE_CASE;
  int rc = spec.name_pattern.empty() ? pat.name.compile(U".*", caseless, true, false)
                                     : pat.name.compile(spec.name_pattern, caseless, true, true);
  if (rc) return rc;
  if (!spec.content_pattern.empty() &&
      (rc = pat.content.compile(spec.content_pattern, caseless, spec.options & SEARCH_REGEX,
                                spec.options & SEARCH_WHOLE_WORDS)))
    return rc;
  if (!spec.author_pattern.empty() && (rc = pat.author.compile(spec.author_pattern, true, true, true))) return rc;
  std::u32string start = is_root_text(spec.start) ? U"#" : spec.start;
  Ref ns = space_of_path(start);
  if (!ns) return kNoStart;
  // The start as the results name it ("ns" is "#.ns").
  start = ns_path(ns);
  Walk walk{spec, pat, {}, {}, {}};
  bool stopped = false;
  if (is_root_text(spec.start) && (spec.options & SEARCH_SESSION_FIRST) && ns_session()) {
    if (!spec.enter || spec.enter(U"⎕SE")) rc = walk.run(ns_session(), U"⎕SE");
    stopped = spec.stop && spec.stop();
  }
  if (!rc && !stopped) {
    if (spec.enter) spec.enter(start);
    rc = walk.run(ns, start);
  }
  walk.finish();
  return rc;
}

std::u32string search_error_text(int code) {
  if (code == 0) return U"";
  if (code == kNoStart) return U"Initial path does not exist";
  if (code == kTooDeep) return U"Namespace depth limits reached.  Aborting search.";
  std::u32string out;
  for (const char* s = re_error_text(code); s && *s; ++s) out.push_back(static_cast<unsigned char>(*s));
  return out;
}

std::vector<SearchHit> search_collect(const SearchSpec& spec, int* code) {
  std::vector<SearchHit> hits;
  std::set<std::u32string> seen;
  SearchSpec s = spec;
  s.found = [&](const SearchHit& h) {
    if (seen.insert(h.full_name()).second) hits.push_back(h);
    if (spec.found) spec.found(h);
  };
  int rc = search_run(s);
  if (code) *code = rc;
  return hits;
}

}  // namespace tv::devtools
