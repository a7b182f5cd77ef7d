// Translate files of the terminal.
#include "screen/translate.h"

#include <unistd.h>

#include "base/config.h"
#include "platform/console.h"
#include "screen/filesearch.h"

namespace tv::sm {

namespace {

// Finds the terminal's translate file, reads it with the files it modifies, and compiles their
// lines into one table. translate_load takes a name from the settings, read_chain collects the
// sources with the modified file ahead of its modifier, and trans_compile feeds them in that order
// to table_line, so later lines override earlier ones. The parsers return 0 or an index into
// kErrors, which trans_report turns into a message. g_sm_table counts only while g_have is set,
// and a table given to translate_set goes before it.
TransTable g_sm_table;
bool g_have = false;
const TransTable* g_test = nullptr;

// Bounds each file and also the sum over a chain of them.
constexpr size_t kReadLimit = 32768;
constexpr size_t kTableLimit = 131072;

// The position is the error number returned by the parsers, so entries can't be moved; the last
// one also serves numbers out of range.
const char* const kErrors[] = {"",
                               "digit expected",
                               "number exceeds 255",
                               "non-mode line starts with '-'",
                               "unrecognised line code",
                               "file too big",
                               "can't open",
                               "can't read",
                               "file not ASCII / not terminated by newline",
                               "invalid syntax",
                               "string exceeds 30 chars!",
                               "file contains embedded nulls",
                               "duplicate string",
                               "colon expected",
                               "invalid PROG mode",
                               "invalid USER mode",
                               "invalid utf code",
                               "too many strings",
                               "caps exchange value must exceed 4",
                               "already specified as upper case",
                               "can't read scan file",
                               "can't allocate memory",
                               "MOD: filename too long",
                               "too many characters in unicode table",
                               "unknown error"};

// Carriage return is a blank, so lines ending in CR LF parse like the others.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A line's meaningful part: up to its "+".
std::string meaningful(const std::string& line) {
  size_t p = line.find('+');
  return p == std::string::npos ? line : line.substr(0, p);
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    // Empty lines are kept, which keeps the line numbers in error reports right.
    if (c == '\n' || c == '\f') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// A line parser: a position in the meaningful part.
struct Cursor {
  // A reference: the string must outlive the cursor.
  const std::string& s;
  size_t i = 0;
  void skip() {
    while (i < s.size() && blank(s[i])) ++i;
  }
  bool at_end() {
    skip();
    return i >= s.size();
  }
  bool digit() const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
  // A number, decimal or 0x hexadecimal; false (error 1) without a digit.
  bool number(int64_t* v) {
    skip();
    if (!digit()) return false;
    int64_t x = 0;
    if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      i += 2;
      size_t start = i;
      for (; i < s.size(); ++i) {
        char c = s[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        // Past 2^40 further digits are consumed but not added, so a long number can't overflow and
        // still fails the callers' range checks.
        if (x < (int64_t{1} << 40)) x = x * 16 + d;
      }
      if (i == start) return false;
    } else {
      for (; digit(); ++i)
        if (x < (int64_t{1} << 40)) x = x * 10 + (s[i] - '0');
    }
    *v = x;
    return true;
  }
};

// The byte lists after a ":" for the modes: 0 or the error.
int byte_lists(Cursor& c, int modes, bool single, std::vector<std::string>* out) {
  // One list per mode, split at commas. A closing "*" repeats the lists over the remaining modes:
  // "1,2*" with 4 modes gives 1, 2, 1, 2. Without it the remaining modes get empty lists.
  std::vector<std::string> lists(1);
  bool star = false;
  for (;;) {
    c.skip();
    if (c.i >= c.s.size()) break;
    char ch = c.s[c.i];
    if (ch == ',') {
      if (single || star) return 9;
      lists.emplace_back();
      ++c.i;
      continue;
    }
    if (ch == '*') {
      if (star) return 9;
      star = true;
      ++c.i;
      continue;
    }
    // Nothing may follow the "*".
    if (star) return 9;
    int64_t v;
    if (!c.number(&v)) return 1;
    if (v > 255) return 2;
    // A number must end at a blank, a comma, a "*" or the end of the line, so 12a is an error and
    // not 12.
    if (c.i < c.s.size() && !blank(c.s[c.i]) && c.s[c.i] != ',' && c.s[c.i] != '*') return 1;
    lists.back() += static_cast<char>(v);
  }
  // Reached only when the whole line parsed; on an error out is left untouched.
  out->assign(static_cast<size_t>(modes), std::string());
  size_t k = lists.size();
  for (size_t m = 0; m < static_cast<size_t>(modes); ++m) {
    if (m < k) (*out)[m] = lists[m];
    else if (star) (*out)[m] = lists[m % k];
  }
  return 0;
}

bool colon(Cursor& c) {
  c.skip();
  if (c.i >= c.s.size() || c.s[c.i] != ':') return false;
  ++c.i;
  return true;
}

bool word(Cursor& c, const char* w) {
  size_t n = std::char_traits<char>::length(w);
  // Matches a prefix only; what follows is left to the caller, mostly to colon.
  if (c.s.compare(c.i, n, w) != 0) return false;
  c.i += n;
  return true;
}

// One line into the table: 0 or the error.
int table_line(const std::string& line, TransTable* t) {
  std::string m = meaningful(line);
  Cursor c{m};
  if (c.at_end()) return 0;
  // Tested before the single letters below, as CC is: otherwise the M or C would be taken as a
  // line code and the missing number reported. The name itself was handled by read_chain.
  if (word(c, "MOD:")) return 0;
  std::vector<std::string> lists;
  if (word(c, "UTF")) {
    if (!colon(c)) return 13;
    int64_t v;
    if (!c.number(&v) || (v != 8 && v != 16)) return 16;
    if (!c.at_end()) return 9;
    t->utf = static_cast<int>(v);
    return 0;
  }
  if (c.digit()) {
    int64_t code;
    c.number(&code);
    if (code > 0x10FFFF) return 9;
    if (!colon(c)) return 13;
    if (int e = byte_lists(c, t->modes, false, &lists)) return e;
    // A code seen before has its row replaced, which is how a modifying file overrides the one it
    // modifies. chars and row_bytes must stay parallel.
    size_t row = 0;
    while (row < t->chars.size() && t->chars[row] != static_cast<char32_t>(code)) ++row;
    if (row == t->chars.size()) {
      if (row >= 256) return 23;
      t->chars.push_back(static_cast<char32_t>(code));
      t->row_bytes.emplace_back();
    }
    t->row_bytes[row] = lists;
    return 0;
  }
  if (word(c, "CC")) {
    if (!colon(c)) return 13;
    if (int e = byte_lists(c, t->modes, false, &lists)) return e;
    t->cc = lists;
    return 0;
  }
  int code;
  char kind = 0;
  if (word(c, "INIT")) {
    code = TC_INIT;
  } else if (word(c, "RESET")) {
    code = TC_RESET;
  } else if (c.i < m.size() && (m[c.i] == 'B' || m[c.i] == 'C' || m[c.i] == 'V' || m[c.i] == 'M')) {
    kind = m[c.i++];
    int64_t n;
    if (!c.number(&n)) return 1;
    if (n > 255) return 2;
    int k = static_cast<int>(n);
    // M numbers stay as they are because they go to mode_rows, apart from the entries the other
    // codes index.
    code = kind == 'B' ? tc_back(k) : kind == 'C' ? tc_fore(k) : kind == 'V' ? tc_video(k) : k;
  } else {
    return 4;
  }
  if (!colon(c)) return 13;
  if (kind == 'M') {
    if (int e = byte_lists(c, t->modes, false, &lists)) return e;
    t->mode_rows[code] = lists;
    return 0;
  }
  // These strings don't depend on the mode, so a comma is an error here.
  if (int e = byte_lists(c, 1, true, &lists)) return e;
  t->entries[code] = lists[0];
  return 0;
}

// Steps 2 to 5 of the search: the path of a name (empty: none).
std::string search(std::string name, const std::string& skip) {
  static constexpr ScreenFileKind kTranslate{".TOT", "/\\:", "/\\:", "APLTRANS", ";", "apltrans"};
  return screen_file_search(std::move(name), kTranslate, skip);
}

// Reads a file and, in front of it, the files it modifies. 0 or the error
// (the failing file named in *failed).
[[gnu::cold]] int read_chain(const std::string& path, std::vector<TransSource>* out, size_t* total, int depth, std::string* failed) {
  // Besides the kErrors numbers, -1 means this file isn't there and -2 that a file it modifies
  // can't be had; translate_load treats the two differently.
  std::string text;
  int r = platform::file_read_small(path.c_str(), kReadLimit, &text);
  if (r == platform::READ_TOO_LARGE) return 5;
  if (r != platform::READ_OK) {
    *failed = path;
    return r == platform::READ_MISSING || r == platform::READ_NOT_REGULAR ? -1 : 7;
  }
  // End-of-file marks and trailing blanks go; the text ends with a line feed.
  while (!text.empty() && (text.back() == 26 || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.pop_back();
  if (text.empty() || text.back() != '\n' || text.find('\0') != std::string::npos) {
    *failed = path;
    return 8;
  }
  *total += text.size() + 1;
  // Each file counts one byte more than its text, and the total runs over the whole chain.
  if (*total > kReadLimit) return 5;
  // A first line "MOD: name" names the file modified.
  for (const std::string& line : split_lines(text)) {
    std::string m = line;
    size_t a = m.find_first_not_of(" \t\r");
    // Blank lines and comment lines may stand before the MOD: line; the first other line ends the
    // search, whatever it is.
    if (a == std::string::npos || m[a] == '+') continue;
    if (m.compare(a, 4, "MOD:") == 0) {
      size_t b = m.find_first_not_of(" \t", a + 4);
      // The name ends at a blank, a carriage return or the "+" of a comment.
      size_t e = b == std::string::npos ? b : m.find_first_of(" \t\r+", b);
      std::string name = b == std::string::npos ? "" : m.substr(b, e == std::string::npos ? std::string::npos : e - b);
      if (name.size() > 259) return 22;
      std::string mod = search(name, path);
      // The depth limit also ends a chain of files that modify each other.
      if (depth >= 8 || mod.empty()) {
        *failed = name;
        return -2;
      }
      int k = read_chain(mod, out, total, depth + 1, failed);
      // A missing file further down is an error of the chain, not the harmless absence of the
      // first file.
      if (k == -1) return -2;
      if (k) return k;
    }
    break;
  }
  // Pushed after the recursion, so the modified file comes first and the starting file is last in
  // out.
  out->push_back({path, std::move(text)});
  return 0;
}

}  // namespace

const char* trans_error_text(int number) { return number >= 0 && number <= 24 ? kErrors[number] : kErrors[24]; }

bool trans_compile(const std::vector<TransSource>& sources, TransTable* out, TransError* err) {
  *out = TransTable{};
  // The mode count: one more than the most commas after a ":".
  int commas = 0;
  // Done over all sources before any line is parsed, because byte_lists sizes its result by modes.
  // A line "65: 1,2,3" has 2 commas and makes 3 modes.
  for (const TransSource& s : sources) {
    for (const std::string& line : split_lines(s.text)) {
      std::string m = meaningful(line);
      size_t c = m.find(':');
      // MOD: lines are left out, since a comma there belongs to a file name.
      if (c == std::string::npos || m.compare(m.find_first_not_of(" \t\r") == std::string::npos ? 0 : m.find_first_not_of(" \t\r"), 4, "MOD:") == 0)
        continue;
      int n = 0;
      for (size_t i = c; i < m.size(); ++i) n += m[i] == ',';
      commas = std::max(commas, n);
    }
  }
  out->modes = commas + 1;
  size_t bytes = 0;
  for (size_t k = 0; k < sources.size(); ++k) {
    int number = 0;
    for (const std::string& line : split_lines(sources[k].text)) {
      ++number;
      // Stops at the first error with out partly filled; the caller must not use it then.
      if (int e = table_line(line, out)) {
        err->number = e;
        err->source = k;
        err->line = number;
        err->text = line;
        return false;
      }
      // An estimate of the table's size: the source bytes times the modes.
      bytes += line.size() * static_cast<size_t>(out->modes);
    }
  }
  if (bytes > kTableLimit) {
    err->number = 5;
    err->source = sources.empty() ? 0 : sources.size() - 1;
    err->line = 0;
    err->text.clear();
    return false;
  }
  return true;
}

std::string trans_report(int stream, const std::vector<TransSource>& sources, const TransError& e) {
  std::string file = sources.empty() ? "" : sources.back().name;
  std::string mod;
  // The last source is the file asked for; an error in an earlier one also names that modified
  // file.
  if (e.source + 1 < sources.size()) mod = " MOD: " + sources[e.source].name;
  std::string line = e.text.substr(0, e.text.find_first_of("\r\n\f"));
  if (line.size() > 80) line.resize(80);
  return "Stream " + std::to_string(stream) + ": " + file + mod + " line : " + std::to_string(e.line) + " " +
         trans_error_text(e.number) + ". \"" + line + "\"";
}

[[gnu::cold]] std::string translate_load(bool* fatal) {
  *fatal = false;
  // Cleared first, so a failed load leaves no earlier table in use.
  g_have = false;
  g_sm_table = TransTable{};
  char name[1024];
  // APLT2 goes before APLT, then TERM, then "default"; only the first two count as named by a
  // setting.
  bool named = config_str("APLT2", "", name, sizeof name) || config_str("APLT", "", name, sizeof name);
  if (!named && !config_str("TERM", "", name, sizeof name)) std::snprintf(name, sizeof name, "default");
  std::string path = search(name, "");
  if (path.empty()) return "";
  std::vector<TransSource> sources;
  size_t total = 0;
  std::string failed;
  int r = read_chain(path, &sources, &total, 0, &failed);
  if (r == -1) {
    // No file: the built-in table; said only for a file a setting names.
    return named ? "Stream 2: Can't access " + path : "";
  }
  if (r) {
    TransError e;
    // With -2 the number is 0, whose text is empty, so the message has the file name but no
    // reason.
    e.number = r == -2 ? 0 : r;
    // The failing file is added as the last source, because trans_report takes its file name from
    // there.
    e.source = sources.size();
    sources.push_back({failed.empty() ? path : failed, ""});
    *fatal = true;
    return trans_report(2, sources, e);
  }
  TransError e;
  if (!trans_compile(sources, &g_sm_table, &e)) {
    *fatal = true;
    return trans_report(2, sources, e);
  }
  // Set only after a full compile.
  g_have = true;
  return "";
}

const TransTable* translate_table() {
  if (g_test) return g_test;
  // Null tells the caller that no file's table is in force.
  return g_have ? &g_sm_table : nullptr;
}

// Keeps the pointer, not a copy, so the table must live as long as it is set; null goes back to
// the loaded one.
void translate_set(const TransTable* t) { g_test = t; }

}  // namespace tv::sm
